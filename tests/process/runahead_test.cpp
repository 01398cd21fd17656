// Whole processing runs with the logs read directly and read ahead on
// threads of their own (one per log, or a reading thread and workers, in
// batches as large as fit or of a few lines) save the same database: every record, texts in place
// of ids, over the shared log and a hostile log beside it (broken and
// mutated lines, NUL runs, a header that changes the format, steps back in
// time, long silences, lines past the look-ahead), plain and gzipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/filespec.h"
#include "common/pool.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "database/datatable.h"
#include "database/holder.h"
#include "database/itemstream.h"
#include "database/records.h"
#include "database/strtable.h"
#include "process/mergereader.h"
#include "process/readahead.h"
#include "process/run.h"
#include "tests/pool_environment.h"
#include "tests/process/hostile_log.h"
#include "tests/process/work_folder.h"

namespace {

namespace fs = std::filesystem;

testing::Environment* const work_env =
    testing::AddGlobalTestEnvironment(new qel_test::WorkFolder("NumSets: 1\n"));

using qel_test::HostileLog;
using qel_test::LinesOf;
using qel_test::SharedLogText;

// The records of the saved database but the run's own, packed with their
// texts and sorted.
std::vector<std::string> SavedRecords(const std::string& data) {
  void* pool = MPNew();
  FileSpec str, dat;
  str.SetPath((data + "/report.str").c_str());
  dat.SetPath((data + "/report.dat").c_str());
  std::vector<std::string> all;
  {
    StringTable st(str, pool, true);
    DataTable dt(dat, pool, st, true);
    std::vector<char> buffer(kISRecordRoom);
    for (long id = dt.First(); id; id = dt.Next(id)) {
      const AnyEntry* r = dt.Get(id);
      if (r->h.type == kLogFile || r->h.type == kReport) continue;
      const int n = DataPack(&st, r, 0, reinterpret_cast<unsigned char*>(buffer.data()), kISRecordRoom);
      all.emplace_back(buffer.data(), static_cast<size_t>(n));
    }
  }
  MPDelete(pool);
  std::sort(all.begin(), all.end());
  return all;
}

class RunAheadTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"data", "logs", "direct"}) fs::remove_all(folder);
    fs::create_directory("logs");
    fs::create_directory("data");
    std::ofstream("config/qelvora.conf", std::ios::binary | std::ios::trunc)
        << "NumSets: 1\nIncremental: 0\nDNS: 0\n";
    CFGLoad();
    FileSpec base;
    base.SetPath("./");
    SetDatabaseFolder(base);
  }
  void TearDown() override {
    LMSetReadAhead(true);
    RASetWorkers(-1);
    RASetBatchLines(0);
    if (DatabaseHeldByMe()) UnloadDatabase(nullptr, nullptr, nullptr);
    DatabaseHolderReset();
  }
  // One whole run; its printed lines with the times taken out.
  std::string Run(bool ahead) {
    LMSetReadAhead(ahead);
    DatabaseHolderReset();
    PRStatusInit(block_);
    testing::internal::CaptureStdout();
    EXPECT_EQ(Process(false, false, false), RunResult::kOk);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    DatabaseHolderReset();
    std::string kept;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("Read ", 0) != 0 && line.find("entries/sec") == std::string::npos) kept += line + "\n";
    return kept;
  }
  void ExpectSameBothWays() {
    const std::string direct_out = Run(false);
    fs::create_directory("direct");
    for (const char* f : {"report.dat", "report.str"}) fs::copy_file(std::string("data/") + f, std::string("direct/") + f);
    const std::vector<std::string> direct = SavedRecords("direct");
    EXPECT_GT(direct.size(), 1000u);
    // Workers per log and lines per batch.
    for (const auto& [workers, lines] : {std::pair{0, 0}, std::pair{3, 0}, std::pair{2, 7}}) {
      SCOPED_TRACE("workers " + std::to_string(workers) + ", batch lines " + std::to_string(lines));
      RASetWorkers(workers);
      RASetBatchLines(lines);
      // Each run starts from the same empty folder (its backup included).
      fs::remove_all("data");
      fs::create_directory("data");
      const std::string ahead_out = Run(true);
      EXPECT_EQ(direct_out, ahead_out);
      const std::vector<std::string> ahead = SavedRecords("data");
      ASSERT_EQ(direct.size(), ahead.size());
      size_t differ = 0;
      for (size_t i = 0; i < direct.size(); i++) differ += direct[i] != ahead[i];
      EXPECT_EQ(differ, 0u);
    }
  }
  alignas(4) unsigned char block_[524] = {};
};

TEST_F(RunAheadTest, SharedAndHostileLogsSaveTheSameDatabase) {
  std::ofstream("logs/access.log", std::ios::binary) << SharedLogText();
  std::ofstream("logs/hostile.log", std::ios::binary) << HostileLog(LinesOf(SharedLogText()), 4, 1616);
  ExpectSameBothWays();
}

TEST_F(RunAheadTest, GzippedLogsSaveTheSameDatabase) {
  std::ofstream("logs/access.log", std::ios::binary) << SharedLogText();
  std::ofstream("logs/hostile.log", std::ios::binary) << HostileLog(LinesOf(SharedLogText()), 4, 1616);
  ASSERT_EQ(std::system("gzip -9 logs/access.log logs/hostile.log"), 0);
  ExpectSameBothWays();
}

}  // namespace
