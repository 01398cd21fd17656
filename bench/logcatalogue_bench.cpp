// Catalogues a "logs" tree of a few hundred logs (plain and gzip, in folders
// two levels deep): a first scan that finds every log, then scans of the
// unchanged tree. Prints logs per second of each.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "common/pool.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/logcatalogue.h"

namespace {

// Makes 10 folders of 30 logs with 200 lines each, 300 logs in all, and catalogues them with
// LMScan under the timer of Quiet. The rescans use the same tables as the first scan, so they meet
// the records it left. At the end the log file records are counted and must match the number of
// logs written, or no rates are printed.
constexpr int kFolders = 10;
constexpr int kPerFolder = 30;
constexpr int kLines = 200;
constexpr int kRescans = 5;

std::string Line(int log, int n) {
  char buf[256];
  std::snprintf(buf, sizeof(buf),
                "10.%d.%d.%d - - [%02d/Oct/2025:%02d:%02d:%02d +0000] \"GET /page%d.html "
                "HTTP/1.0\" 200 %d \"-\" \"Mozilla/5.0\"\n",
                log % 250, n / 250 % 250, n % 250, 1 + log % 28, n / 3600 % 24, n / 60 % 60,
                n % 60, n, 1000 + n);
  return buf;
}

// Runs fn with the catalogue's progress lines sent to /dev/null; its seconds.
template <typename F>
double Quiet(F fn) {
  // Flushed before the switch so that earlier output still reaches the real stdout; the flush
  // after fn sends its buffered lines to /dev/null before descriptor 1 is put back.
  std::fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  auto start = std::chrono::steady_clock::now();
  fn();
  std::fflush(stdout);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  dup2(saved, 1);
  close(saved);
  close(null);
  return seconds;
}

}  // namespace

int main() {
  MPInit();
  char tmpl[] = "/tmp/logcat-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string root = tmpl;
  int logs = 0;
  for (int f = 0; f < kFolders; ++f) {
    std::string folder = root + "/logs/site" + std::to_string(f) + "/www";
    if (std::system(("mkdir -p '" + folder + "'").c_str()) != 0) return 1;
    for (int i = 0; i < kPerFolder; ++i, ++logs) {
      std::string path = folder + "/access" + std::to_string(i) + ".log";
      // The stream is closed at the end of each pass, so every log is complete on disk when gzip
      // runs.
      std::ofstream out(path, std::ios::binary);
      for (int n = 0; n < kLines; ++n) out << Line(logs, n);
    }
    // A third of each folder compressed, as rotated logs are.
    if (std::system(("gzip " + folder + "/access1?.log").c_str()) != 0) return 1;
  }

  CFGReset();
  CFGSetDefPath(0);
  _CFGSet(cfg::WorkDir, 0, (root + "/").c_str());
  void* pool = MPNew();
  FilterBuild(pool);
  auto st = std::make_unique<StringTable>(pool);
  auto dt = std::make_unique<DataTable>(pool, *st);
  LMInit(pool);

  double first = Quiet([&] { LMScan(dt.get(), st.get()); });
  double again = Quiet([&] {
    for (int i = 0; i < kRescans; ++i) LMScan(dt.get(), st.get());
  });
  int records = 0;
  for (DataHeader* r = dt->DTSortType(kLogFile, nullptr); r; r = dt->ListNext(r)) ++records;

  // The order matters: the filter view, the catalogue's pool pointer and both tables are let go
  // before the pool itself. Left to the end of main, the tables would be destroyed after it.
  FilterBuild(nullptr);
  lm_pool = nullptr;
  dt.reset();
  st.reset();
  MPDelete(pool);
  // The tree is removed before the count is checked, so a mismatch leaves no files behind.
  if (std::system(("rm -rf '" + root + "'").c_str()) != 0) return 1;
  if (records != logs) {
    std::printf("catalogued %d of %d logs\n", records, logs);
    return 1;
  }
  std::printf("first scan: %d logs in %.3f s\n", logs, first);
  std::printf("rescans: %d x %d logs in %.3f s (%.0f logs/s)\n", kRescans, logs, again,
              kRescans * logs / again);
  std::printf("log catalogue: %.0f logs/s (first scan)\n", logs / first);
  return 0;
}
