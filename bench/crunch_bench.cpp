// The whole per-entry path of a processing run on one thread: the
// 1,000,000-line corpus (the shared log replayed 100 times, made by the shared
// make-corpus.py into the build folder when missing) is read from its file
// through the catalogue and the merge reader, parsed, normalised and crunched
// into one sub-report with the default settings, every report on; the open
// visits are ended at the close. Prints what it counted, a digest of the
// records (in their portable form, texts in place of ids) and of the texts'
// reference counts, so a faster build can be shown to count exactly as
// before, the peak resident memory and, last, the lines per second of the
// whole loop.
//
// Usage: crunch_bench [log]   (another plain log instead of the corpus)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <vector>

#include "common/dates.h"
#include "common/filespec.h"
#include "common/pool.h"
#include "config/cfgdesc.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/isformat.h"
#include "database/itemstream.h"
#include "database/strtable.h"
#include "process/crunch.h"
#include "process/entries.h"
#include "process/logcatalogue.h"
#include "process/membership.h"
#include "process/mergereader.h"
#include "process/visits.h"

namespace {

std::string Corpus() {
  const std::string path = QEL_BINARY_DIR "/corpus-1m.log";
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return path;
  const std::string cmd = "python3 '" QEL_SHARED_DATA "/make-corpus.py' '" QEL_SHARED_DATA
                          "/access-combined-10k.log' 100 '" +
                          path + ".tmp' && mv '" + path + ".tmp' '" + path + "'";
  std::fprintf(stderr, "making the corpus: %s\n", cmd.c_str());
  if (std::system(cmd.c_str()) != 0) return "";
  return path;
}

// Sends the run's progress lines to /dev/null while it lasts.
struct QuietStdout {
  int saved;
  QuietStdout() {
    std::fflush(stdout);
    saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

// FNV-1a over the sorted portable records, then the sorted texts with their
// reference counts: independent of where records and texts lie. The Log File
// record is left out, as it holds the wall-clock time the log was read.
uint64_t Digest(DataTable* dt, StringTable* st) {
  std::vector<std::string> items;
  std::vector<char> buffer(kISRecordRoom);
  for (long id = dt->First(); id; id = dt->Next(id)) {
    if (dt->Get(id)->h.type == kLogFile) continue;
    const int n = DataPack(st, dt->Get(id), 0, buffer.data(), kISRecordRoom);
    items.emplace_back(buffer.data(), static_cast<size_t>(n));
  }
  std::sort(items.begin(), items.end());
  std::vector<std::string> texts;
  for (STID id = st->First(); id; id = st->Next(id))
    texts.push_back(std::string(st->Get(id)) + '\0' + std::to_string(st->GetRef(id)));
  std::sort(texts.begin(), texts.end());
  items.insert(items.end(), texts.begin(), texts.end());
  uint64_t h = 0xcbf29ce484222325ull;
  for (const std::string& item : items) {
    for (unsigned char c : item) h = (h ^ c) * 0x100000001b3ull;
    h = (h ^ 0xFF) * 0x100000001b3ull;
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  MPInit();
  const std::string log = argc > 1 ? argv[1] : Corpus();
  if (log.empty() || access(log.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "cannot read the log %s\n", log.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/crunch-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string root = tmpl;
  const std::string target = log[0] == '/' ? log : std::string(getenv("PWD")) + "/" + log;
  if (mkdir((root + "/logs").c_str(), 0700) != 0 ||
      symlink(target.c_str(), (root + "/logs/access.log").c_str()) != 0)
    return 1;

  CFGReset();
  CFGSetDefPath(0);
  _CFGSet(cfg::WorkDir, 0, (root + "/").c_str());

  void* pool = MPNew();
  FilterBuild(pool);
  auto* st = new StringTable(pool);
  auto* dt = new DataTable(pool, *st);
  st->AllowLarge(true);
  dt->AllowLarge(true);
  uint32_t *first = nullptr, *last = nullptr;
  if (!RunStringsInit(*st) || !FigureDateWindows(pool, true, GetGMTNow(), &first, &last) ||
      !VisitInit(pool, false, dt, st, VisitSettingsFromView(FileSpec())) ||
      !CrunchBegin(pool, dt, st)) {
    std::fprintf(stderr, "the run could not start\n");
    return 1;
  }

  unsigned long lines = 0, counted = 0;
  double seconds = 0;
  {
    QuietStdout quiet;
    LMInit(pool);
    LMScan(dt, st);
    const auto start = std::chrono::steady_clock::now();
    LMPreLoad(0, 0xFFFFFFFF);
    LogTransaction t{};
    const bool single = FlNumSets() == 1;
    uint32_t last_time = 0;
    for (LMEntry* entry; (entry = LMGetEntry()) != nullptr; LMNext()) {
      ++lines;
      if (!PrePRtoE(entry, &t, first[0], last[0])) continue;
      // One sub-report counts every entry, as the run takes it.
      t.set = static_cast<int16_t>(single ? 1 : FigureSet(entry, 0, first, last, entry->time));
      if (!PRtoE(entry, &t, *st)) continue;
      st->Ref(t.path);
      const uint32_t path = t.path;
      last_time = t.time;
      ++counted;
      while (t.set) {
        if (LogEvent(&t, entry) == 1) break;
        t.set =
            static_cast<int16_t>(single ? 0 : FigureSet(entry, t.set, first, last, entry->time));
      }
      st->UnRef(path);
    }
    LMFini();
    VisitExpire(last_time + 86400, st);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  VisitFini(false);
  CrunchEnd();
  RunStringsRelease(*st);

  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  // After the memory figure: the digest's copies are no part of the run.
  const uint64_t digest = Digest(dt, st);
  std::printf("%lu lines read, %lu counted, in %.3f s; %d records, %d texts\n", lines, counted,
              seconds, dt->Count(), st->Count());
  std::printf("records digest %016llx\n", static_cast<unsigned long long>(digest));
  std::printf("peak RSS %.1f MB\n", usage.ru_maxrss / 1024.0);
  FilterBuild(nullptr);
  delete dt;
  delete st;
  MPDelete(pool);
  std::system(("rm -rf '" + root + "'").c_str());
  std::printf("%.0f lines/s\n", seconds > 0 ? lines / seconds : 0.0);
  return 0;
}
