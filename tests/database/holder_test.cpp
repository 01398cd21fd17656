// The database holder with real threads: one user at a time, the hand-over
// at a run's yield point, the 600-tick give-up, the pair save of report.dat
// and report.str with its crash recovery, and the processing-status block.
#include "database/holder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/filespec.h"
#include "common/pool.h"
#include "common/savefile.h"
#include "database/datatable.h"
#include "database/records.h"
#include "database/strtable.h"
#include "tests/limited_child.h"
#include "tests/test_files.h"

namespace {

class PoolEnv : public testing::Environment {
 public:
  void SetUp() override { MPInit(); }
};
testing::Environment* const env = testing::AddGlobalTestEnvironment(new PoolEnv);

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kAcquireFailed =
    "Unable to acquire database access, please try again in a moment!";

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Db {
  void* pool = nullptr;
  StringTable* st = nullptr;
  DataTable* dt = nullptr;
};

// Fills a database with a Report record for `sets` sub-reports and a Request
// record named `marker`, by which a test tells one saved pair from another.
void Fill(const Db& db, int sets, const char* marker) {
  AnyEntry* report = db.dt->Insert(0, kReport, db.st->Insert("Report"));
  ASSERT_NE(report, nullptr);
  report->report.num_sets = static_cast<uint16_t>(sets);
  ASSERT_NE(db.dt->Insert(1, kRequest, db.st->Insert(marker)), nullptr);
}

bool Holds(const Db& db, const char* marker) {
  STID id = db.st->Find(marker);
  return id != 0 && db.dt->Find(1, kRequest, id) != nullptr;
}

class HolderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(base_.empty());
    data_ = base_ + "/data/";
    ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
    FileSpec base;
    base.SetPath((base_ + "/").c_str());
    SetDatabaseFolder(base);
    PRStatusInit(&block_);
  }
  void TearDown() override {
    if (DatabaseHeldByMe()) UnloadDatabase(nullptr, nullptr, nullptr);
    DatabaseHolderReset();
    SetDatabaseSetCountSource(nullptr);
  }

  std::string Data(const char* name) const { return data_ + name; }
  bool Exists(const char* name) const { return access(Data(name).c_str(), F_OK) == 0; }

  // Saves a pair holding `marker` through the holder and forgets the
  // database, as a restarted process would.
  void SavePair(int sets, const char* marker) {
    Db db;
    ASSERT_EQ(LoadInitDatabase(&db.pool, &db.st, &db.dt), nullptr);
    Fill(db, sets, marker);
    ASSERT_EQ(SaveDatabase(db.pool, db.st, db.dt), nullptr);
    UnloadDatabase(db.pool, db.st, db.dt);
    Restart();
  }
  // Writes the tables as a save that a crash interrupted leaves them: both
  // new files whole, then maybe the marker, then maybe the first rename.
  void LeaveInterruptedSave(const Db& db, bool marker, bool str_renamed) {
    FileSpec dat, str;
    dat.SetPath(Data("report.dat.new").c_str());
    str.SetPath(Data(str_renamed ? "report.str" : "report.str.new").c_str());
    ASSERT_TRUE(db.dt->Write(dat));
    ASSERT_TRUE(db.st->Write(str));
    if (marker) {
      FILE* f = std::fopen(Data("report.pair").c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fclose(f);
    }
  }
  void Restart() {
    DatabaseHolderReset();
    PRStatusInit(&block_);
  }

  qel_test::TempFolder folder_{"qel-holder"};
  std::string base_ = folder_.path(), data_;
  PRStatusBlock block_{};
};

// --- Acquisition ---

TEST_F(HolderTest, SecondRequestGetsTheLoadedTablesAtOnce) {
  SavePair(2, "/first.html");
  EXPECT_EQ(DatabaseUseState(), 0);
  Db a;
  ASSERT_EQ(LoadDatabase(&a.pool, &a.st, &a.dt), nullptr);
  EXPECT_EQ(DatabaseUseState(), 3);
  EXPECT_TRUE(Holds(a, "/first.html"));
  UnloadDatabase(a.pool, a.st, a.dt);
  EXPECT_EQ(DatabaseUseState(), 2);

  // The files are read on first use only: with them gone the next request
  // still gets the same tables, without waiting.
  std::filesystem::remove(Data("report.str"));
  std::filesystem::remove(Data("report.dat"));
  Db b;
  auto start = Clock::now();
  std::thread page([&] {
    ASSERT_EQ(LoadDatabase(&b.pool, &b.st, &b.dt), nullptr);
    UnloadDatabase(b.pool, b.st, b.dt);
  });
  page.join();
  EXPECT_LT(Seconds(start), 5.0);  // no wait: a wait lasts 600 ticks (10 s)
  EXPECT_EQ(b.st, a.st);
  EXPECT_EQ(b.dt, a.dt);
  EXPECT_TRUE(Holds(b, "/first.html"));
}

TEST_F(HolderTest, InitReplacesTheLoadedTablesWithEmptyOnes) {
  SavePair(2, "/kept.html");
  Db db;
  ASSERT_EQ(LoadDatabase(&db.pool, &db.st, &db.dt), nullptr);
  ASSERT_TRUE(Holds(db, "/kept.html"));
  UnloadDatabase(db.pool, db.st, db.dt);
  ASSERT_EQ(LoadInitDatabase(&db.pool, &db.st, &db.dt), nullptr);
  EXPECT_EQ(db.dt->Count(), 0);
  EXPECT_EQ(db.st->Count(), 0);
  EXPECT_EQ(db.dt->Pool(), db.pool);
  EXPECT_EQ(&db.dt->Strings(), db.st);
  UnloadDatabase(db.pool, db.st, db.dt);
}

TEST_F(HolderTest, ReportDatWithoutReportStrStartsEmpty) {
  SavePair(2, "/orphan.html");
  std::filesystem::remove(Data("report.str"));
  ASSERT_TRUE(Exists("report.dat"));
  Db db;
  ASSERT_EQ(LoadDatabase(&db.pool, &db.st, &db.dt), nullptr);
  EXPECT_EQ(db.dt->Count(), 0);
  EXPECT_EQ(db.st->Count(), 0);
  EXPECT_EQ(CacheSetCount(), 0);  // loaded, but no Report record
  UnloadDatabase(db.pool, db.st, db.dt);
}

// A page request while a run holds the database waits; the run's next
// PRQuickYield hands over, and the run goes on only after the page is done.
TEST_F(HolderTest, PageWaitsForTheRunAndGetsItAtTheNextYield) {
  std::atomic<bool> run_holds{false}, page_got{false}, page_unloading{false};
  std::atomic<bool> run_resumed_early{false}, run_holds_after{false};
  Db run_db;
  std::thread run([&] {
    ASSERT_EQ(LoadInitDatabase(&run_db.pool, &run_db.st, &run_db.dt), nullptr);
    Fill(run_db, 1, "/run.html");
    run_holds = true;
    auto until = Clock::now() + 5s;
    while (DatabaseWaiting() == 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    while (!page_got && Clock::now() < until) {
      PRQuickYield();
      if (page_got && !page_unloading) run_resumed_early = true;
      std::this_thread::sleep_for(10ms);
    }
    run_holds_after = DatabaseHeldByMe();
    UnloadDatabase(run_db.pool, run_db.st, run_db.dt);
  });
  while (!run_holds) std::this_thread::sleep_for(1ms);
  Db page;
  auto start = Clock::now();
  ASSERT_EQ(LoadDatabase(&page.pool, &page.st, &page.dt), nullptr);
  const double waited = Seconds(start);
  page_got = true;
  EXPECT_TRUE(Holds(page, "/run.html"));
  std::this_thread::sleep_for(50ms);  // the run must not take it back meanwhile
  page_unloading = true;
  UnloadDatabase(page.pool, page.st, page.dt);
  run.join();
  EXPECT_LT(waited, 5.0);  // one yield interval (half a second), far from the 10 s give-up
  EXPECT_FALSE(run_resumed_early);
  EXPECT_TRUE(run_holds_after);
  EXPECT_EQ(DatabaseUseState(), 2);
  EXPECT_EQ(DatabaseWaiting(), 0);
}

// A run that never yields: the page gives up after 600 ticks (10 s) and is
// no longer counted as waiting.
TEST_F(HolderTest, PageGivesUpAfter600TicksWhenTheRunNeverYields) {
  std::atomic<bool> run_holds{false}, page_failed{false};
  std::atomic<int> waiting_seen{0};
  std::thread run([&] {
    Db db;
    ASSERT_EQ(LoadInitDatabase(&db.pool, &db.st, &db.dt), nullptr);
    run_holds = true;
    while (!page_failed) {
      waiting_seen = std::max(waiting_seen.load(), DatabaseWaiting());
      std::this_thread::sleep_for(20ms);
    }
    UnloadDatabase(db.pool, db.st, db.dt);
  });
  while (!run_holds) std::this_thread::sleep_for(1ms);
  Db page;
  auto start = Clock::now();
  const char* result = LoadDatabase(&page.pool, &page.st, &page.dt);
  const double waited = Seconds(start);
  page_failed = true;
  run.join();
  ASSERT_NE(result, nullptr);
  EXPECT_STREQ(result, kAcquireFailed);
  EXPECT_GE(waited, 9.8);
  EXPECT_LT(waited, 30.0);
  EXPECT_EQ(waiting_seen, 1);
  EXPECT_EQ(DatabaseWaiting(), 0);
  EXPECT_EQ(page.pool, nullptr);
}

// Many page threads and a yielding run: never two users at once, every
// request served, nobody left counted as waiting.
TEST_F(HolderTest, OneUserAtATimeUnderLoad) {
  std::atomic<int> inside{0}, overlaps{0}, served{0}, failures{0};
  std::atomic<bool> stop{false};
  auto use = [&] {
    if (inside.fetch_add(1) != 0) overlaps++;
    std::this_thread::sleep_for(1ms);
    inside.fetch_sub(1);
  };
  std::thread run([&] {
    Db db;
    ASSERT_EQ(LoadInitDatabase(&db.pool, &db.st, &db.dt), nullptr);
    auto until = Clock::now() + 1500ms;
    while (Clock::now() < until) {
      use();
      PRQuickYield();
    }
    UnloadDatabase(db.pool, db.st, db.dt);
  });
  std::vector<std::thread> pages;
  for (int i = 0; i < 4; i++)
    pages.emplace_back([&] {
      while (!stop) {
        Db db;
        if (LoadDatabase(&db.pool, &db.st, &db.dt) != nullptr) {
          failures++;
          continue;
        }
        use();
        served++;
        UnloadDatabase(db.pool, db.st, db.dt);
      }
    });
  run.join();
  stop = true;
  for (auto& t : pages) t.join();
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(failures, 0);
  EXPECT_GT(served, 4);
  EXPECT_EQ(DatabaseWaiting(), 0);
}

TEST_F(HolderTest, GivingBackFromAnotherThreadIsABrokenInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto from_other_thread = [](void (*give_back)(const Db&)) {
    Db db;
    if (LoadDatabase(&db.pool, &db.st, &db.dt) != nullptr) return;
    std::thread other([&] { give_back(db); });
    other.join();
  };
  EXPECT_DEATH(from_other_thread([](const Db& db) { UnloadDatabase(db.pool, db.st, db.dt); }),
               "failed assertion");
  EXPECT_DEATH(from_other_thread([](const Db& db) { ReleaseDatabase(db.pool, db.st, db.dt); }),
               "failed assertion");
  // Nobody holds it: a second give-back is the same fault.
  EXPECT_DEATH(
      {
        Db db;
        if (LoadDatabase(&db.pool, &db.st, &db.dt) == nullptr) {
          UnloadDatabase(db.pool, db.st, db.dt);
          UnloadDatabase(db.pool, db.st, db.dt);
        }
      },
      "failed assertion");
}

TEST_F(HolderTest, QuickYieldOfAThreadNotHoldingTheDatabaseHandsNothingOver) {
  Db db;
  ASSERT_EQ(LoadDatabase(&db.pool, &db.st, &db.dt), nullptr);
  std::thread other([] { PRQuickYield(); });
  other.join();
  EXPECT_TRUE(DatabaseHeldByMe());
  EXPECT_EQ(DatabaseUseState(), 3);
  UnloadDatabase(db.pool, db.st, db.dt);
}

// --- Saving ---

TEST_F(HolderTest, SaveAndLoadKeepTheRecordsAndTheSetCount) {
  EXPECT_EQ(CacheSetCount(), -1);  // nothing loaded yet
  SavePair(3, "/saved.html");
  EXPECT_TRUE(Exists("report.dat"));
  EXPECT_TRUE(Exists("report.str"));
  for (const char* leftover : {"report.dat.new", "report.str.new", "report.pair",
                               "report.dat.new.tmp", "report.str.new.tmp"})
    EXPECT_FALSE(Exists(leftover)) << leftover;
  Db db;
  ASSERT_EQ(LoadDatabase(&db.pool, &db.st, &db.dt), nullptr);
  EXPECT_TRUE(Holds(db, "/saved.html"));
  EXPECT_EQ(CacheSetCount(), 3);
  EXPECT_EQ(DatabaseSetCnt(), 3);
  UnloadDatabase(db.pool, db.st, db.dt);
}

// A save that cannot write either table says so and leaves the previous pair.
TEST_F(HolderTest, FailedSaveIsReportedAndKeepsThePreviousPair) {
  for (const char* blocked : {"report.dat.new", "report.str.new"}) {
    SCOPED_TRACE(blocked);
    SavePair(2, "/old.html");
    // A folder where the table wants its staged file makes the save fail.
    ASSERT_EQ(mkdir(Data(blocked).c_str(), 0700), 0);
    Db db;
    ASSERT_EQ(LoadDatabase(&db.pool, &db.st, &db.dt), nullptr);
    Fill(db, 2, "/new.html");
    testing::internal::CaptureStdout();
    const char* result = SaveDatabase(db.pool, db.st, db.dt);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(result, "Unable to save the report database!");
    UnloadDatabase(db.pool, db.st, db.dt);
    rmdir(Data(blocked).c_str());
    EXPECT_FALSE(Exists("report.pair"));
    EXPECT_FALSE(Exists("report.dat.new"));
    Restart();
    ASSERT_EQ(LoadDatabase(&db.pool, &db.st, &db.dt), nullptr);
    EXPECT_TRUE(Holds(db, "/old.html"));
    EXPECT_FALSE(Holds(db, "/new.html"));
    UnloadDatabase(db.pool, db.st, db.dt);
    Restart();
  }
}

// A save whose second rename failed leaves its marker; the next save, even a
// failing one, must not throw that pair away and leave old and new mixed.
TEST_F(HolderTest, SaveAfterAnUnfinishedPairKeepsTheFilesMatching) {
  SavePair(2, "/old.html");
  Db db;
  ASSERT_EQ(LoadDatabase(&db.pool, &db.st, &db.dt), nullptr);
  Fill(db, 2, "/new.html");
  LeaveInterruptedSave(db, true, true);
  Fill(db, 2, "/newest.html");
  // The new save fails writing its tables (files may not grow past 512 bytes).
  EXPECT_EQ(qel_test::WithFileLimit(512, [&] {
              testing::internal::CaptureStdout();
              const char* result = SaveDatabase(db.pool, db.st, db.dt);
              testing::internal::GetCapturedStdout();
              return result != nullptr;
            }),
            0);
  UnloadDatabase(db.pool, db.st, db.dt);
  Restart();
  ASSERT_EQ(LoadDatabase(&db.pool, &db.st, &db.dt), nullptr);
  EXPECT_TRUE(Holds(db, "/new.html"));
  EXPECT_FALSE(Holds(db, "/newest.html"));
  EXPECT_TRUE(db.dt->Validate());
  UnloadDatabase(db.pool, db.st, db.dt);
}

TEST_F(HolderTest, SaveWithoutDataFolderFails) {
  Db db;
  ASSERT_EQ(LoadInitDatabase(&db.pool, &db.st, &db.dt), nullptr);
  Fill(db, 1, "/x.html");
  std::filesystem::remove_all(data_);
  testing::internal::CaptureStdout();
  EXPECT_NE(SaveDatabase(db.pool, db.st, db.dt), nullptr);
  testing::internal::GetCapturedStdout();
  UnloadDatabase(db.pool, db.st, db.dt);
}

// A crash during a save: before the marker the previous pair loads, after it
// the new pair is completed, whichever of the two renames had happened.
TEST_F(HolderTest, CrashDuringSaveLeavesALoadablePair) {
  struct Case {
    const char* name;
    bool marker;
    bool str_renamed;  // the crash came between the two renames
    const char* expect;
  };
  const Case cases[] = {
      {"new files written, no marker", false, false, "/old.html"},
      {"marker written, no rename yet", true, false, "/new.html"},
      {"marker written, report.str renamed", true, true, "/new.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SavePair(2, "/old.html");
    Db db;
    ASSERT_EQ(LoadDatabase(&db.pool, &db.st, &db.dt), nullptr);
    Fill(db, 2, "/new.html");
    LeaveInterruptedSave(db, c.marker, c.str_renamed);
    UnloadDatabase(db.pool, db.st, db.dt);
    Restart();
    ASSERT_EQ(LoadDatabase(&db.pool, &db.st, &db.dt), nullptr);
    EXPECT_TRUE(Holds(db, c.expect));
    EXPECT_TRUE(db.st->Validate());
    EXPECT_TRUE(db.dt->Validate());
    UnloadDatabase(db.pool, db.st, db.dt);
    for (const char* leftover : {"report.dat.new", "report.str.new", "report.pair"})
      EXPECT_FALSE(Exists(leftover)) << leftover;
    Restart();
  }
}

// The open visits saved with a database join its pair: they are replaced
// under the same marker, and a save without them leaves the visits file alone.
std::string staged_text;
bool StageVisits(SaveFile& file) {
  if (staged_text == "fail") return false;
  return file.Write(staged_text.data(), staged_text.size()) && file.Stage();
}

TEST_F(HolderTest, VisitsSavedWithTheTablesAreOnePair) {
  auto visits = [&] {
    std::ifstream in(Data("curvisits.gz"));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  auto save = [&](const char* marker, const char* text, bool with_visits) {
    Db db;
    EXPECT_EQ(LoadDatabase(&db.pool, &db.st, &db.dt), nullptr);
    Fill(db, 1, marker);
    staged_text = text;
    testing::internal::CaptureStdout();
    const char* result = SaveDatabase(db.pool, db.st, db.dt, with_visits ? StageVisits : nullptr);
    testing::internal::GetCapturedStdout();
    UnloadDatabase(db.pool, db.st, db.dt);
    Restart();
    return result == nullptr;
  };
  EXPECT_TRUE(save("/one.html", "visits one", true));
  EXPECT_EQ(visits(), "visits one");
  EXPECT_FALSE(Exists("curvisits.gz.new"));
  EXPECT_TRUE(save("/two.html", "unused", false));
  EXPECT_EQ(visits(), "visits one");
  EXPECT_FALSE(save("/three.html", "fail", true));
  EXPECT_EQ(visits(), "visits one");
  EXPECT_FALSE(Exists("curvisits.gz.new"));
  Db db;
  ASSERT_EQ(LoadDatabase(&db.pool, &db.st, &db.dt), nullptr);
  EXPECT_FALSE(Holds(db, "/three.html"));
  // A crash after the staged files: the marker decides for all three.
  for (bool marker : {false, true}) {
    SCOPED_TRACE(marker);
    Fill(db, 1, marker ? "/crash-marked.html" : "/crash.html");
    LeaveInterruptedSave(db, marker, false);
    staged_text = "visits crash";
    std::ofstream(Data("curvisits.gz.new")) << staged_text;
    UnloadDatabase(db.pool, db.st, db.dt);
    Restart();
    ASSERT_EQ(LoadDatabase(&db.pool, &db.st, &db.dt), nullptr);
    EXPECT_EQ(Holds(db, marker ? "/crash-marked.html" : "/crash.html"), marker);
    EXPECT_EQ(visits(), marker ? "visits crash" : "visits one");
    EXPECT_FALSE(Exists("curvisits.gz.new"));
  }
  UnloadDatabase(db.pool, db.st, db.dt);
}

// --- Set count and path ---

TEST_F(HolderTest, SetCountBeforeLoadComesFromTheConfiguration) {
  EXPECT_EQ(DatabaseSetCnt(), 1);  // nothing configured
  SetDatabaseSetCountSource([]() -> int32_t { return 5; });
  EXPECT_EQ(DatabaseSetCnt(), 5);
  SetDatabaseSetCnt(2);
  EXPECT_EQ(DatabaseSetCnt(), 2);
  SetDatabaseSetCnt(0);  // a database built for no sub-report is a count too
  EXPECT_EQ(DatabaseSetCnt(), 0);
  SetDatabaseSetCnt(-1);
  EXPECT_EQ(DatabaseSetCnt(), 5);
}

TEST_F(HolderTest, DatabasePathIsAbsolute) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string here = cwd;
  struct Case {
    const char* base;
    std::string shown;
  } cases[] = {
      {"./", here + "/data/"},
      {"./work/", here + "/work/data/"},
      {"/srv/qel", "/srv/qel/data/"},
      {"/srv/qel/", "/srv/qel/data/"},
  };
  for (const Case& c : cases) {
    FileSpec base;
    base.SetPath(c.base);
    SetDatabaseFolder(base);
    testing::internal::CaptureStdout();
    ShowDatabasePath();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Database location is '" + c.shown + "'.\n")
        << c.base;
  }
}

// --- Processing status ---

TEST_F(HolderTest, StartTwiceIsRefusedUntilStopped) {
  EXPECT_FALSE(PRInProgress());
  ASSERT_EQ(PRStart(), nullptr);
  EXPECT_TRUE(PRInProgress());
  PRAbortable();
  PRSetDNS();
  EXPECT_STREQ(PRStart(), "Processing currently in progress!");
  EXPECT_TRUE(PRIsDNS());  // the refused claim changed nothing
  PRStop();
  EXPECT_FALSE(PRInProgress());
  ASSERT_EQ(PRStart(), nullptr);
  EXPECT_FALSE(PRIsDNS());
  EXPECT_FALSE(PRIsAbort());
  PRStop();
}

TEST_F(HolderTest, StartFromManyThreadsHasOneWinner) {
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&] {
      if (PRStart() == nullptr) winners++;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners, 1);
  PRStop();
}

TEST_F(HolderTest, AbortOfWorkThatIsNotAbortableReturnsAtOnce) {
  ASSERT_EQ(PRStart(), nullptr);
  auto start = Clock::now();
  PRAbort();
  EXPECT_LT(Seconds(start), 5.0);  // waiting for the work would last 599 ticks (10 s)
  EXPECT_FALSE(PRIsAbort());
  EXPECT_TRUE(PRInProgress());
  PRStop();
  PRAbort();  // nothing in progress
  EXPECT_FALSE(PRIsAbort());
}

TEST_F(HolderTest, AbortOfAbortableWorkWaitsForItToStop) {
  ASSERT_EQ(PRStart(), nullptr);
  PRAbortable();
  PRSetDNS();
  std::atomic<bool> stopped{false};
  std::thread lookups([&] {
    auto until = Clock::now() + 5s;
    while (!PRIsAbort() && Clock::now() < until) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(150ms);  // finishing the step in hand
    stopped = true;
    PRStop();
  });
  auto start = Clock::now();
  PRAbort();
  const double waited = Seconds(start);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(PRIsAbort());
  EXPECT_FALSE(PRInProgress());
  EXPECT_GE(waited, 0.15);
  EXPECT_LT(waited, 5.0);
  lookups.join();
}

TEST_F(HolderTest, StatusIsShownWhileInProgressAndWarnsWhenStale) {
  snprintf(PRStatusStr(), 512, "Crunched %d entries", 42);
  EXPECT_EQ(PRStatus(), nullptr);  // no run in progress
  ASSERT_EQ(PRStart(), nullptr);
  snprintf(PRStatusStr(), 512, "Crunched %d entries", 43);
  testing::internal::CaptureStdout();
  const char* shown = PRStatus();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_NE(shown, nullptr);
  EXPECT_STREQ(shown, "Crunched 43 entries");
  EXPECT_NE(shown, block_.status_text);  // the page reads its own copy

  block_.stamp = static_cast<uint32_t>(std::time(nullptr)) - 360;
  testing::internal::CaptureStdout();
  shown = PRStatus();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Status has not been updated in the last five minutes!\n");
  EXPECT_STREQ(shown, "Crunched 43 entries");
  PRStop();
}

TEST_F(HolderTest, StatusSlotStartsWithTheCurrentLine) {
  ASSERT_EQ(PRStart(), nullptr);
  std::strcpy(PRStatusStr(), "Looked up 10 of 20 IPs");
  std::strcat(PRStatusStr(), ", 2.5 lookups/second.");
  EXPECT_STREQ(PRStatus(), "Looked up 10 of 20 IPs, 2.5 lookups/second.");
  PRStop();
}

TEST_F(HolderTest, StatusTextIsCutTo511Characters) {
  ASSERT_EQ(PRStart(), nullptr);
  std::string longer(700, 'x');
  std::memcpy(static_cast<char*>(PRStatusStr()), longer.c_str(), 512);
  EXPECT_EQ(std::strlen(PRStatus()), 511u);
  PRStop();
}

// A page reading the status while the run rewrites it sees whole lines.
TEST_F(HolderTest, ReaderAlwaysSeesAWholeStatusLine) {
  ASSERT_EQ(PRStart(), nullptr);
  const std::string a(511, 'a'), b(97, 'b');
  std::strcpy(PRStatusStr(), a.c_str());
  std::atomic<bool> stop{false};
  std::thread run([&] {
    for (int i = 0; !stop; i++) std::strcpy(PRStatusStr(), (i % 2 ? a : b).c_str());
  });
  int torn = 0;
  auto until = Clock::now() + 300ms;
  while (Clock::now() < until) {
    std::string line = PRStatus();
    if (line != a && line != b) torn++;
  }
  stop = true;
  run.join();
  EXPECT_EQ(torn, 0);
  PRStop();
}

TEST_F(HolderTest, StatusWithoutBlockIsABrokenInvariant) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // PRStatusStr works without a block; the others need one.
  DatabaseHolderReset();
  std::strcpy(PRStatusStr(), "nowhere");
  EXPECT_DEATH(PRStart(), "db_status");
  EXPECT_DEATH(PRStatus(), "db_status");
  EXPECT_DEATH(PRStatusInit(nullptr), "data");
  PRStatusInit(&block_);
  EXPECT_DEATH(PRStatusInit(&block_), "!db_status");
  EXPECT_EQ(PRStatusSize(), 524);
}

}  // namespace
