// Merges three copies of the shared access log (plain, gzip and bzip2), each
// shifted in time by a few seconds so that their entries interleave, through
// the catalogue and the merge reader. Prints entries per second of the merge.
// With a file name argument it reads that one plain log instead (the
// million-line corpus, say), so the reader's own cost shows without the
// decompressors'. QEL_RA_WORKERS=n sets the workers each log's reading
// thread hands its lines to (0: the log is parsed on its reading thread).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "common/dates.h"
#include "common/pool.h"
#include "config/cfgdesc.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/logcatalogue.h"
#include "process/mergereader.h"
#include "process/readahead.h"

namespace {

constexpr int kRounds = 5;

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The line with its "[dd/Mon/yyyy:HH:MM:SS" date moved by shift seconds.
std::string Shift(const std::string& line, int shift) {
  size_t at = line.find('[');
  if (at == std::string::npos || line.size() < at + 21) return line;
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  char month[4] = {};
  if (std::sscanf(line.c_str() + at, "[%2d/%3s/%4d:%2d:%2d:%2d", &day, month, &year, &hour,
                  &minute, &second) != 6)
    return line;
  int m = 0;
  while (m < 12 && std::strcmp(kMonths[m], month) != 0) ++m;
  if (m == 12) return line;
  uint32_t t = MakeGMT(year, m, day, hour, minute, second) + static_cast<uint32_t>(shift);
  ExtractGMT(t, &year, &m, &day, &hour, &minute, &second);
  char date[32];
  std::snprintf(date, sizeof(date), "[%02d/%s/%04d:%02d:%02d:%02d", day, kMonths[m], year, hour,
                minute, second);
  return line.substr(0, at) + date + line.substr(at + 21);
}

}  // namespace

int main(int argc, char** argv) {
  MPInit();
  const char* single = argc > 1 ? argv[1] : nullptr;
  std::ifstream in(QEL_SHARED_DATA "/access-combined-10k.log", std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read the shared log\n");
    return 1;
  }
  char tmpl[] = "/tmp/merge-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string root = tmpl;
  if (std::system(("mkdir -p '" + root + "/logs/a' '" + root + "/logs/b' '" + root + "/logs/c'")
                      .c_str()) != 0)
    return 1;
  if (single != nullptr) {
    const std::string target = single[0] == '/' ? single : std::string(getenv("PWD")) + "/" + single;
    if (symlink(target.c_str(), (root + "/logs/a/access.log").c_str()) != 0) return 1;
  } else {
    std::ofstream a(root + "/logs/a/access.log", std::ios::binary);
    std::ofstream b(root + "/logs/b/access.log", std::ios::binary);
    std::ofstream c(root + "/logs/c/access.log", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      a << line << '\n';
      b << Shift(line, 7) << '\n';
      c << Shift(line, 13) << '\n';
    }
  }
  if (single == nullptr && std::system(("gzip '" + root + "/logs/b/access.log' && bzip2 '" + root +
                   "/logs/c/access.log'")
                      .c_str()) != 0)
    return 1;

  if (const char* workers = std::getenv("QEL_RA_WORKERS")) RASetWorkers(std::atoi(workers));
  CFGReset();
  CFGSetDefPath(0);
  _CFGSet(cfg::WorkDir, 0, (root + "/").c_str());

  double seconds = 0;
  unsigned long entries = 0;
  const int rounds = single != nullptr ? 2 : kRounds;
  for (int round = 0; round < rounds; ++round) {
    void* pool = MPNew();
    FilterBuild(pool);
    auto st = std::make_unique<StringTable>(pool);
    auto dt = std::make_unique<DataTable>(pool, *st);
    // The reader's progress lines go to /dev/null.
    std::fflush(stdout);
    int saved = dup(1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    LMInit(pool);
    LMScan(dt.get(), st.get());
    auto start = std::chrono::steady_clock::now();
    LMPreLoad(0, 0xFFFFFFFF);
    while (LMGetEntry() != nullptr) {
      ++entries;
      LMNext();
    }
    LMFini();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    FilterBuild(nullptr);
    dt.reset();
    st.reset();
    MPDelete(pool);
  }
  std::system(("rm -rf '" + root + "'").c_str());
  std::printf("merged %lu entries of %d logs in %.3f s\n", entries, single ? 1 : 3, seconds);
  std::printf("%.0f entries per second\n", seconds > 0 ? entries / seconds : 0.0);
  std::printf("%llu batches parsed again\n", static_cast<unsigned long long>(RAReparsed()));
  return 0;
}
