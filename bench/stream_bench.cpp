// Reading rates of input streams: the shared log plain, gzip and bzip2 compressed,
// line by line through INGetStr; then a 100 MB gzip log against zcat > /dev/null
// on the same file. The last line is the ratio of the two (1.0: as fast as zcat).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/filespec.h"
#include "common/pool.h"
#include "common/stream.h"

namespace {

using Clock = std::chrono::steady_clock;

// The shared sample logs lie beside the source tree.
std::string SharedData() {
#ifdef QEL_SHARED_DATA
  return QEL_SHARED_DATA;
#else
  std::string source = __FILE__;
  return source.substr(0, source.rfind('/')) + "/../../shared/data";
#endif
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Decoded bytes of one pass over the file, line by line.
uint64_t ReadLines(const std::string& path) {
  void* pool = MPNew();
  FileSpec spec;
  spec.SetPath(path.c_str());
  INObj* in = INSpecOpen(spec, pool);
  if (in == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(1);
  }
  static char line[65536];
  uint64_t bytes = 0;
  int n;
  while ((n = INGetStr(line, sizeof line, nullptr, in)) > 0) bytes += static_cast<uint64_t>(n);
  INClose(in);
  MPDelete(pool);
  return bytes;
}

// MB/s of the best of `runs` passes.
double Rate(const std::string& path, int runs) {
  double best = 0;
  for (int i = 0; i < runs; ++i) {
    Clock::time_point start = Clock::now();
    uint64_t bytes = ReadLines(path);
    double rate = bytes / 1e6 / Seconds(start);
    if (rate > best) best = rate;
  }
  return best;
}

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

}  // namespace

int main() {
  MPInit();
  char folder[] = "/tmp/stream_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string dir = folder;
  const std::string log = SharedData() + "/access-combined-10k.log";
  Shell("cp '" + log + "' " + dir + "/log && gzip -c " + dir + "/log > " + dir +
        "/log.gz && bzip2 -c " + dir + "/log > " + dir + "/log.bz2");
  std::printf("shared log, plain: %.1f MB/s\n", Rate(dir + "/log", 20));
  std::printf("shared log, gzip: %.1f MB/s\n", Rate(dir + "/log.gz", 10));
  std::printf("shared log, bzip2: %.1f MB/s\n", Rate(dir + "/log.bz2", 3));

  // About 100 MB of log lines, compressed once.
  Shell("for i in $(seq 43); do cat " + dir + "/log; done > " + dir + "/big && gzip -c " + dir +
        "/big > " + dir + "/big.gz && rm " + dir + "/big");
  const std::string big = dir + "/big.gz";
  uint64_t bytes = ReadLines(big);  // also warms the page cache
  double ours = Rate(big, 3);
  double tool = 0;
  for (int i = 0; i < 3; ++i) {
    Clock::time_point start = Clock::now();
    Shell("zcat " + big + " > /dev/null");
    double rate = bytes / 1e6 / Seconds(start);
    if (rate > tool) tool = rate;
  }
  std::printf("%.0f MB gzip log, INGetStr line by line: %.1f MB/s\n", bytes / 1e6, ours);
  std::printf("%.0f MB gzip log, zcat > /dev/null: %.1f MB/s\n", bytes / 1e6, tool);
  Shell("rm -rf " + dir);
  std::printf("ratio INObj/zcat: %.2f\n", ours / tool);
  return 0;
}
