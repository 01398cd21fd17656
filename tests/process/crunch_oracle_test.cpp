// The crunching engine against an independent computation: a real combined log
// (and a million-line corpus made from it) is read through the merge reader
// and crunched into one sub-report; a separate script computes the same
// figures from the log file itself, and every figure must agree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/pool.h"
#include "config/cfgdesc.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/crunch.h"
#include "process/logcatalogue.h"
#include "process/mergereader.h"
#include "process/visits.h"
#include "tests/pool_environment.h"
#include "tests/process/crunch_logrun.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

using Figures = std::map<std::string, std::string>;

void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

uint64_t VL(const VeryLong& v) { return (uint64_t{v.hi} << 30) + v.lo; }

std::string TopCounts(std::vector<uint64_t> counts) {
  std::sort(counts.rbegin(), counts.rend());
  if (counts.size() > 20) counts.resize(20);
  std::string out;
  for (uint64_t n : counts) out += (out.empty() ? "" : ",") + std::to_string(n);
  return out;
}

// Starts the independent count of the log; it runs while the log is crunched.
FILE* StartOracle(const std::string& log) {
  const std::string command =
      std::string("python3 ") + QEL_TEST_DIR + "/process/crunch_oracle.py '" + log + "'";
  FILE* p = popen(command.c_str(), "r");
  EXPECT_NE(p, nullptr);
  return p;
}

Figures OracleFigures(FILE* p) {
  Figures out;
  if (!p) return out;
  char key[128], value[4096];
  while (std::fscanf(p, "%127s %4095s", key, value) == 2) out[key] = value;
  EXPECT_EQ(pclose(p), 0);
  return out;
}

// Crunches every log of root/logs into sub-report 1, as a processing run does
// with one sub-report, and reads the figures off the records.
Figures Crunch(const std::string& root) {
  Figures out;
  CFGReset(1);
  CFGSetDefPath(0);
  EXPECT_TRUE(_CFGSet(cfg::WorkDir, 0, (root + "/").c_str()));
  // Proxy farms folded into one host would make the host figures differ.
  EXPECT_TRUE(_CFGSet(cfg::ClustTran, 0, "0"));
  EXPECT_TRUE(_CFGSet(cfg::DNS, 0, "0"));
  void* pool = MPNew();
  FilterBuild(pool);
  {
    qel_test::LogRun run(pool);
    run.Crunch(1, 0xFFFFFFFF);
    run.Finish();
    StringTable& st = run.st;
    DataTable& dt = run.dt;

    uint64_t hits = 0, bytes = 0, pages = 0, graphics = 0, hosts = 0;
    for (DataHeader* r = dt.DTSortType(kCode, nullptr); r; r = dt.ListNext(r)) {
      const Hits& h = reinterpret_cast<HitsEntry*>(r)->hits;
      hits += h.hits + h.errors;
      bytes += VL(h.bytes);
      out["status." + std::string(st.Get(r->name))] = std::to_string(h.hits + h.errors);
    }
    std::vector<uint64_t> paths, host_counts;
    for (DataHeader* r = dt.DTSortType(kRequest, nullptr); r; r = dt.ListNext(r)) {
      const FileEntry* f = reinterpret_cast<FileEntry*>(r);
      if (f->hits.hits + f->hits.errors) paths.push_back(f->hits.hits + f->hits.errors);
      if ((f->file_flags & 15) == 1) pages += f->hits.hits;
      if ((f->file_flags & 15) == 2) graphics += f->hits.hits;
    }
    for (DataHeader* r = dt.DTSortType(kHost, nullptr); r; r = dt.ListNext(r)) {
      const HostEntry* h = reinterpret_cast<HostEntry*>(r);
      if (h->hits.hits + h->hits.errors == 0) continue;
      host_counts.push_back(h->hits.hits + h->hits.errors);
      ++hosts;
    }
    for (DataHeader* r = dt.DTSortType(kDay, nullptr); r; r = dt.ListNext(r)) {
      const Hits& h = reinterpret_cast<DateEntry*>(r)->hits;
      out["day." + std::to_string(r->name)] = std::to_string(h.hits + h.errors);
    }
    for (DataHeader* r = dt.DTSortType(kHourDay, nullptr); r; r = dt.ListNext(r)) {
      const Hits& h = reinterpret_cast<DateEntry*>(r)->hits;
      out["hour." + std::to_string(r->name)] = std::to_string(h.hits + h.errors);
    }
    const SetEntry* set = &dt.Find(0, kTWSubReport, 1)->set;
    out["hits"] = std::to_string(hits);
    out["bytes"] = std::to_string(bytes);
    out["pages"] = std::to_string(pages);
    out["graphics"] = std::to_string(graphics);
    out["top_paths"] = TopCounts(paths);
    out["top_hosts"] = TopCounts(host_counts);
    out["hosts"] = std::to_string(hosts);
    EXPECT_EQ(set->hosts, hosts);
    out["visits"] = std::to_string(set->visits);
  }
  FilterBuild(nullptr);
  MPDelete(pool);
  return out;
}

void Compare(const Figures& got, const Figures& want) {
  EXPECT_GT(want.size(), 20u);
  for (const auto& [key, value] : want) {
    auto it = got.find(key);
    EXPECT_TRUE(it != got.end()) << key << " missing";
    if (it != got.end()) {
      EXPECT_EQ(it->second, value) << key;
    }
  }
  for (const auto& [key, value] : got) EXPECT_TRUE(want.count(key)) << key << " only crunched";
}

// A working folder under the build folder whose logs/ holds one log.
std::string Folder(const std::string& name) {
  const std::string root = std::string(QEL_BINARY_DIR) + "/" + name;
  mkdir(root.c_str(), 0755);
  mkdir((root + "/logs").c_str(), 0755);
  return root;
}

TEST(CrunchOracle, RealLogAgreesWithAnIndependentCount) {
  const std::string root = Folder("crunch-oracle-10k");
  const std::string log = root + "/logs/access.log";
  Shell("cp '" + std::string(QEL_SHARED_DATA) + "/access-combined-10k.log' '" + log + "'");
  FILE* oracle = StartOracle(log);
  const Figures got = Crunch(root);
  Compare(got, OracleFigures(oracle));
}

TEST(CrunchOracle, MillionLineCorpusAgreesWithAnIndependentCount) {
  // Under the sanitizers the million lines take minutes; the real log above
  // runs there, this case in the plain build.
  if (kSanitized) GTEST_SKIP() << "the plain build runs the million-line case";
  const std::string root = Folder("crunch-oracle-1m");
  const std::string log = root + "/logs/corpus.log";
  struct stat info;
  if (stat(log.c_str(), &info) != 0 || info.st_size < 200000000) {
    Shell("python3 '" + std::string(QEL_SHARED_DATA) + "/make-corpus.py' '" +
        std::string(QEL_SHARED_DATA) + "/access-combined-10k.log' 100 '" + log + ".part' && mv '" +
        log + ".part' '" + log + "'");
  }
  FILE* oracle = StartOracle(log);
  const Figures got = Crunch(root);
  Compare(got, OracleFigures(oracle));
}

}  // namespace
