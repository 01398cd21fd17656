// Backup slots, restores (whole, damaged, emergency), expiry, parse-error
// pruning and sub-report deletion over a real data folder in a temporary
// working folder, and the start-up load that restores an empty database.
#include "process/backup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/dates.h"
#include "common/errqueue.h"
#include "common/filespec.h"
#include "config/cfgdesc.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/holder.h"
#include "database/records.h"
#include "database/strtable.h"
#include "process/parser.h"
#include "process/startup.h"
#include "process/visits.h"
#include "tests/pool_environment.h"
#include "tests/process/work_folder.h"

namespace {

namespace fs = std::filesystem;

// Every test starts from this text, and the copies in the slots are compared with it byte for
// byte.
constexpr const char* kConfig = "NumSets: 1\nIncremental: 1\n";

// A file that can't be opened reads as an empty text, so a missing file and an empty one look
// alike here; tests that must tell them apart ask for existence.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

using qel_test::WorkFolder;
// googletest sets this up before the first test and owns the object, so nothing here deletes it.
testing::Environment* const work_env = testing::AddGlobalTestEnvironment(new WorkFolder(kConfig));

// The three parts that LoadDatabase hands out and UnloadDatabase takes back together.
struct Db {
  void* pool = nullptr;
  StringTable* st = nullptr;
  DataTable* dt = nullptr;
};

// Each test starts with an empty data folder, the plain configuration and a new status block.
// Fill, Records and HasRequest acquire and give back the database themselves, so the tests call
// them while holding nothing.
class BackupTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const auto& entry : fs::directory_iterator("data")) fs::remove_all(entry.path());
    // The file has to be in place before CFGLoad reads it, since an earlier test may have left
    // another configuration on disk and in memory.
    WriteAll("config/qelvora.conf", kConfig);
    CFGLoad();
    FileSpec base;
    base.SetPath("./");
    SetDatabaseFolder(base);
    // Tests repeat this call after DatabaseHolderReset when they imitate a new start of the
    // program.
    PRStatusInit(block_);
    ErrReset();
  }
  void TearDown() override {
    // An assertion that ends a test between Acquire and GiveBack leaves the database held; it is
    // let go here before the holder is reset.
    if (DatabaseHeldByMe()) UnloadDatabase(nullptr, nullptr, nullptr);
    DatabaseHolderReset();
  }

  Db Acquire() {
    Db db;
    // A null result means success, otherwise it is an error text. The check can't be an ASSERT,
    // which needs a function that returns nothing.
    EXPECT_EQ(LoadDatabase(&db.pool, &db.st, &db.dt), nullptr);
    return db;
  }
  // Changes given back without SaveDatabase are still there at the next Acquire; several tests
  // insert, give back and then make a backup of what they inserted.
  void GiveBack(const Db& db) { UnloadDatabase(db.pool, db.st, db.dt); }

  // A Report record, sub-reports 1..sets with a Request per sub-report
  // (hits = 10 * set) and a Phrase with one hit and one with three.
  void Fill(int sets) {
    Db db = Acquire();
    AnyEntry* report = db.dt->Insert(0, kReport, db.st->Insert("Report"));
    ASSERT_NE(report, nullptr);
    report->report.num_sets = static_cast<uint16_t>(sets);
    report->report.incremental = 1;
    for (int s = 1; s <= sets; ++s) {
      // Sub-report records lie in set 0 and are named by their number. The flag, shifted into the
      // byte above the type, says that the name is a number and not a string id.
      AnyEntry* set = db.dt->Insert(0, kSubReport | (FLAG_NUMBER << 8), s);
      ASSERT_NE(set, nullptr);
      set->set.site_name = db.st->Insert(("site" + std::to_string(s)).c_str());
      AnyEntry* r = db.dt->Insert(s, kRequest, db.st->Insert(("/page" + std::to_string(s)).c_str()));
      ASSERT_NE(r, nullptr);
      r->file.hits.hits = 10 * s;
    }
    db.dt->Insert(1, kPhrase, db.st->Insert("once"))->phrase.count = 1;
    db.dt->Insert(1, kPhrase, db.st->Insert("thrice"))->phrase.count = 3;
    // Saved while still held, so the records are also on disk for the tests that reset the holder
    // and load again.
    ASSERT_EQ(SaveDatabase(db.pool, db.st, db.dt), nullptr);
    GiveBack(db);
  }

  // Every record as "type set name hits", names spelled out.
  std::multiset<std::string> Records() {
    Db db = Acquire();
    std::multiset<std::string> out;
    // Id 0 is no record: it ends the walk, and an empty database gives it at once.
    for (long id = db.dt->First(); id != 0; id = db.dt->Next(id)) {
      const DataHeader& h = db.dt->Get(id)->h;
      uint32_t first;
      // Takes the four bytes at offset 12 whatever the type. They are the hits for a Request, but
      // in a record with two keys the count lies further on, at 16.
      memcpy(&first, reinterpret_cast<const uint8_t*>(&h) + 12, 4);
      // A restore may give a text another string id, so the text itself is what can be compared
      // before and after.
      std::string name = (h.flags & FLAG_NUMBER) ? std::to_string(h.name) : db.st->Get(h.name);
      out.insert(std::to_string(h.type) + " " + std::to_string(h.set) + " " + name + " " +
                 std::to_string(first));
    }
    GiveBack(db);
    return out;
  }

  bool HasRequest(int set, const char* name) {
    Db db = Acquire();
    STID id = db.st->Find(name);
    // An id of 0 means that the text is not in the string table, so no record can be named by it.
    bool found = id != 0 && db.dt->Find(set, kRequest, id) != nullptr;
    GiveBack(db);
    return found;
  }

  // Slot(3, "report.gz") gives "data/back3-report.gz".
  static std::string Slot(int n, const char* suffix) {
    return "data/back" + std::to_string(n) + "-" + suffix;
  }

  // The memory behind PRStatusInit. It belongs to the fixture, which googletest makes anew for
  // each test, so no claim carries over from one test to the next.
  alignas(4) unsigned char block_[524];
};

TEST(BackupSlotTest, PeriodGivesEachSlotItsShareOfDays) {
  int counts[9] = {};
  // One full period: 64 + 64 + 16 + 16 + 4 + 4 + 1 + 1 = 170 days.
  for (uint32_t d = 0; d < 170; ++d) {
    int slot = PRBackupSlot(d);
    ASSERT_GE(slot, 1);
    ASSERT_LE(slot, 8);
    ++counts[slot];
  }
  // Slots count from 1, so element 0 is left out of the comparison.
  EXPECT_EQ(std::vector<int>(counts + 1, counts + 9), (std::vector<int>{64, 64, 16, 16, 4, 4, 1, 1}));
  EXPECT_EQ(PRBackupSlot(169), 8);
  EXPECT_EQ(PRBackupSlot(84), 7);
  // The four days of slot 6 lie 42 or 43 days apart, also across the end of the period: after 168
  // comes 170 + 41 = 211.
  for (uint32_t d : {41u, 83u, 126u, 168u}) EXPECT_EQ(PRBackupSlot(d), 6) << d;
  EXPECT_EQ(PRBackupSlot(170 + 169), 8);  // the period repeats
  // Two days in a row use different slots, so today's backup does not overwrite yesterday's.
  EXPECT_NE(PRBackupSlot(0), PRBackupSlot(1));
}

TEST_F(BackupTest, BackupThenRestoreGivesTheSameRecordsAndFiles) {
  Fill(2);
  WriteAll("data/curvisits.gz", "visits of the first day");
  const auto before = Records();
  // PRStart claims the processing and gives null on success. The backup is made under that claim,
  // but PRRestore makes its own and is refused while another stands, so PRStop has to come first.
  ASSERT_EQ(PRStart(), nullptr);
  EXPECT_TRUE(PRBackup(3));
  PRStop();
  for (const char* suffix : {"report.gz", "visits.gz", "config.conf"}) {
    struct stat st {};
    ASSERT_EQ(stat(Slot(3, suffix).c_str(), &st), 0) << suffix;
    // The mask drops the file type bits; what is left must be reading and writing for the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
  EXPECT_EQ(ReadAll(Slot(3, "config.conf")), kConfig);
  for (const auto& entry : fs::directory_iterator("data"))  // no staging left behind
    EXPECT_EQ(entry.path().filename().string().find("backup-"), std::string::npos);

  // Change everything the slot holds, then bring the slot back.
  Db db = Acquire();
  // One record is added, one count altered, and the visits and the configuration replaced, so each
  // of the slot's three files has something to undo.
  db.dt->Insert(2, kRequest, db.st->Insert("/later"));
  db.dt->Find(1, kRequest, db.st->Find("/page1"))->file.hits.hits = 99;
  GiveBack(db);
  WriteAll("data/curvisits.gz", "visits of the second day");
  WriteAll("config/qelvora.conf", "NumSets: 1\nIncremental: 0\n");

  PRRestore(3);
  EXPECT_FALSE(PRInProgress());
  EXPECT_EQ(Records(), before);
  EXPECT_FALSE(HasRequest(2, "/later"));
  EXPECT_EQ(ReadAll("data/curvisits.gz"), "visits of the first day");
  EXPECT_EQ(ReadAll("config/qelvora.conf"), kConfig);
  EXPECT_EQ(CFGLong(cfg::Incremental, 0), 1);  // the configuration was reloaded
  DatabaseHolderReset();  // the restore was saved: a fresh load has it too
  PRStatusInit(block_);
  EXPECT_EQ(Records(), before);
}

TEST_F(BackupTest, RestoreKeepsTheTextsOfSavedVisitsForTheNextRun) {
  Fill(1);  // incremental
  {
    Db db = Acquire();
    VisitSettings settings;
    settings.data_folder.SetPath("./data/");
    VisitInit(db.pool, false, db.dt, db.st, settings);
    AnyEntry* host = db.dt->Insert(1, kHost, db.st->Insert("visitor.example"));
    ParseResult entry{};
    // This opens a visit whose agent text is interned here alone, without an Agent record, so
    // after the restore only the saved visit can account for the text.
    ASSERT_NE(VisitFind(&host->host, db.st->Insert("Agent/OnlyInVisits"), 1700000000, &entry, db.st),
              nullptr);
    ASSERT_TRUE(VisitFini(true));
    GiveBack(db);
  }
  ASSERT_EQ(PRStart(), nullptr);
  ASSERT_TRUE(PRBackup(2));
  PRStop();
  PRRestore(2);
  Db db = Acquire();
  const STID agent = db.st->Find("Agent/OnlyInVisits");
  EXPECT_NE(agent, 0u);  // no record names it: only the visits' reference keeps it
  GiveBack(db);
}

TEST_F(BackupTest, DailyBackupWritesTodaysSlotOnce) {
  Fill(1);
  // Days are counted from 1970 in GMT, 86400 seconds each, and this number picks the slot.
  const uint32_t today = GetGMTNow() / 86400;
  const std::string report = Slot(PRBackupSlot(today), "report.gz");
  ASSERT_EQ(PRStart(), nullptr);
  PRDoBackup();
  ASSERT_TRUE(fs::exists(report));
  // Marked as written earlier today: no second copy.
  FileSpec spec;
  spec.SetPath(report.c_str());
  ASSERT_EQ(spec.SetModDate(static_cast<time_t>(today) * 86400 + 1), 0);
  PRDoBackup();
  // An unchanged time shows that the file was not written again.
  EXPECT_EQ(spec.GetModDate(), static_cast<time_t>(today) * 86400 + 1);
  // Written yesterday: today's backup replaces it.
  ASSERT_EQ(spec.SetModDate(static_cast<time_t>(today) * 86400 - 10), 0);
  PRDoBackup();
  EXPECT_GE(spec.GetModDate(), static_cast<time_t>(today) * 86400);
  PRStop();
}

TEST_F(BackupTest, FailedBackupKeepsTheOlderSlotWhole) {
  Fill(1);
  ASSERT_EQ(PRStart(), nullptr);
  ASSERT_TRUE(PRBackup(2));
  WriteAll("config/qelvora.conf", "NumSets: 1\nIncremental: 0\n");
  // The slot's database copy can't be replaced (a folder with a file stands there).
  fs::remove(Slot(2, "report.gz"));
  // A file can't be renamed over a folder, and the file inside keeps the folder from being removed
  // as an empty one.
  fs::create_directory(Slot(2, "report.gz"));
  WriteAll(Slot(2, "report.gz") + "/x", "x");
  EXPECT_FALSE(PRBackup(2));
  // The configuration on disk now differs from the slot's copy, so finding the old text shows that
  // the new one was not put in place.
  EXPECT_EQ(ReadAll(Slot(2, "config.conf")), kConfig);  // not paired with a failed copy
  EXPECT_FALSE(PRBackup(9));  // slot 9 is only read
  // Slots 1 to 8 can be written, the same range that PRBackupSlot gives.
  EXPECT_FALSE(PRBackup(0));
  EXPECT_FALSE(fs::exists(Slot(9, "report.gz")));
  PRStop();
}

TEST_F(BackupTest, DamagedSlotLeavesTheDatabaseUsable) {
  Fill(2);
  const auto before = Records();
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"missing", ""},
      {"not a stream", "this is not an item stream at all"},
      {"empty", std::string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(Slot(5, "report.gz"));
    // The rows "missing" and "empty" both have no bytes; the name decides whether a file is made
    // at all.
    if (std::string(c.what) != "missing") WriteAll(Slot(5, "report.gz"), c.bytes);
    // Empties the queue so that ErrGet(0) is an error of this round.
    ErrReset();
    PRRestore(5);
    EXPECT_FALSE(PRInProgress());
    ASSERT_GE(ErrCount(), 1);
    EXPECT_STREQ(ErrGet(0), "Restore failed on merge!");
    EXPECT_EQ(Records(), before);
  }
  ErrReset();
  PRRestore(10);  // no such slot: no file name is made from it
  ASSERT_GE(ErrCount(), 1);
  EXPECT_NE(std::string(ErrGet(0)).find("Restore failed"), std::string::npos);
  EXPECT_EQ(Records(), before);

  // A copy cut short merges what it holds; the database stays sound.
  ASSERT_EQ(PRStart(), nullptr);
  ASSERT_TRUE(PRBackup(5));
  PRStop();
  std::string whole = ReadAll(Slot(5, "report.gz"));
  WriteAll(Slot(5, "report.gz"), whole.substr(0, whole.size() / 2));
  PRRestore(5);
  EXPECT_FALSE(PRInProgress());
  Db db = Acquire();
  // How much is merged depends on where the cut falls, so the records are not compared, only the
  // soundness of both tables.
  EXPECT_TRUE(db.st->Validate());
  EXPECT_TRUE(db.dt->Validate());
  GiveBack(db);
}

TEST_F(BackupTest, RestoreWhileProcessingIsRefused) {
  Fill(1);
  ASSERT_EQ(PRStart(), nullptr);
  ASSERT_TRUE(PRBackup(1));
  ErrReset();
  // Slot 1 was written just now and is whole, so the refusal can come only from the claim.
  PRRestore(1);
  ASSERT_GE(ErrCount(), 1);
  EXPECT_STREQ(ErrGet(0), "Restore failed: Processing currently in progress!");
  EXPECT_TRUE(PRInProgress());  // the claim of the other work stays
  PRStop();
}

TEST_F(BackupTest, EmergencyRestorePicksTheNewestMatchingSlot) {
  Fill(1);
  ASSERT_EQ(PRStart(), nullptr);
  // The requests pile up: slot 2 holds /slot2, slot 4 also /slot4, and slot 6 all three. Whether
  // /slot4 is there after a restore therefore tells slot 2 from slot 4.
  for (int slot : {2, 4, 6}) {
    Db db = Acquire();
    db.dt->Insert(1, kRequest, db.st->Insert(("/slot" + std::to_string(slot)).c_str()));
    GiveBack(db);
    ASSERT_TRUE(PRBackup(slot));
  }
  PRStop();
  WriteAll(Slot(6, "config.conf"), "NumSets: 1\nIncremental: 0\n");  // no longer matches
  // The age of a slot is judged by its copy of the configuration, so that is the file whose time
  // is set.
  auto touch = [](int slot, time_t when) {
    FileSpec spec;
    spec.SetPath(Slot(slot, "config.conf").c_str());
    ASSERT_EQ(spec.SetModDate(when), 0);
  };
  touch(2, 1000000);
  touch(4, 1000000);  // equal times: the lower slot wins
  // Slot 6 is the newest, but its configuration differs from the present one; matching counts
  // before age.
  touch(6, 2000000);
  EXPECT_EQ(PREmergencyRestore(), 1);
  EXPECT_FALSE(HasRequest(1, "/slot4"));
  EXPECT_TRUE(HasRequest(1, "/slot2"));

  touch(4, 1000001);  // strictly newer: it wins
  EXPECT_EQ(PREmergencyRestore(), 1);
  EXPECT_TRUE(HasRequest(1, "/slot4"));

  // No slot holds this configuration now, so nothing is restored and the answer is 0.
  WriteAll("config/qelvora.conf", "NumSets: 1\nIncremental: 1\nVisitMin: 20\n");
  EXPECT_EQ(PREmergencyRestore(), 0);
}

TEST_F(BackupTest, StartupRestoresAnEmptyOrDamagedDatabase) {
  Fill(2);
  const auto before = Records();
  ASSERT_EQ(PRStart(), nullptr);
  ASSERT_TRUE(PRBackup(1));
  PRStop();

  // No saved database at all.
  DatabaseHolderReset();
  PRStatusInit(block_);
  fs::remove("data/report.dat");
  fs::remove("data/report.str");
  PreLoadDatabase(1, 1);  // init: nothing validated, nothing restored
  EXPECT_EQ(Records().size(), 0u);
  DatabaseHolderReset();
  PRStatusInit(block_);
  PreLoadDatabase(0, 1);
  EXPECT_EQ(Records(), before);
  EXPECT_EQ(DatabaseSetCnt(), 2);

  // A damaged string table: reset, then restored.
  DatabaseHolderReset();
  PRStatusInit(block_);
  std::string str = ReadAll("data/report.str");
  ASSERT_GT(str.size(), 100u);
  // Inverts 64 bytes in the middle and leaves the size as it was, so the damage can't be told from
  // the length.
  for (size_t i = str.size() / 2; i < str.size() / 2 + 64; ++i) str[i] = static_cast<char>(~str[i]);
  WriteAll("data/report.str", str);
  PreLoadDatabase(0, 1);
  EXPECT_EQ(Records(), before);
}

TEST_F(BackupTest, PruneKeepsTheFirstTwentyErrorsOfEachLog) {
  Db db = Acquire();
  // Pairs of log number and line number, which become the set and the name of each record.
  std::vector<std::pair<int, uint32_t>> errors;
  for (int log : {3, 7})
    for (uint32_t line = 1; line <= 35; ++line) errors.emplace_back(log, line * 10);
  errors.emplace_back(9, 5);
  // Mixes the order of insertion, so that pruning has to go by the line number. The fixed seed
  // repeats the same mix.
  std::shuffle(errors.begin(), errors.end(), std::mt19937(7));
  for (auto [log, line] : errors)
    ASSERT_NE(db.dt->Insert(log, kParseError | (FLAG_NUMBER << 8), line), nullptr);
  PR_PruneErrors(db.dt);
  std::map<int, std::vector<uint32_t>> kept;
  for (long id = db.dt->First(); id != 0; id = db.dt->Next(id)) {
    const DataHeader& h = db.dt->Get(id)->h;
    if (h.type == kParseError) kept[h.set].push_back(h.name);
  }
  GiveBack(db);
  std::vector<uint32_t> first20;
  for (uint32_t line = 1; line <= 20; ++line) first20.push_back(line * 10);
  for (auto& [log, lines] : kept) std::sort(lines.begin(), lines.end());
  EXPECT_EQ(kept[3], first20);
  EXPECT_EQ(kept[7], first20);
  EXPECT_EQ(kept[9], std::vector<uint32_t>{5});
}

TEST_F(BackupTest, MonthlyExpiryDropsSingleHitsAndOldDates) {
  void* view = MPNew();
  // The limits are read through this view, which lives in its own pool until the end of the test.
  FilterBuild(view);
  const int32_t hour_max = FlLong(cfg::HourMax, 1);
  const int32_t day_max = FlLong(cfg::DayMax, 1);
  ASSERT_GT(hour_max, 0);
  ASSERT_GT(day_max, 0);
  Db db = Acquire();
  const uint32_t last = 1700000000;
  AnyEntry* set1 = db.dt->Insert(0, kSubReport | (FLAG_NUMBER << 8), 1);
  set1->set.last_time = last;
  // Hours and days are counted from 1970: 1700000000 / 3600 is 472222 and 1700000000 / 86400 is
  // 19675, each less its limit.
  const uint32_t hour_cut = last / 3600 - hour_max;
  const uint32_t day_cut = last / 86400 - day_max;
  // The hour at the cut itself is kept and the one just before it goes.
  for (uint32_t h : {hour_cut - 1, hour_cut, hour_cut + 5})
    db.dt->Insert(1, kHour | (FLAG_NUMBER << 8), h);
  for (uint32_t d : {day_cut - 3, day_cut}) db.dt->Insert(1, kDay | (FLAG_NUMBER << 8), d);
  db.dt->Insert(1, kPhrase, db.st->Insert("once"))->phrase.count = 1;
  db.dt->Insert(1, kPhrase, db.st->Insert("twice"))->phrase.count = 2;
  db.dt->Insert(1, kPath, db.st->Insert("1,2"))->count.count = 1;
  // Engine/Phrase: the hit count lies after the second key.
  Data2Header key{};
  key.set = 1;
  key.type = kEnginePhrase;
  key.flags = FLAG_KEY2;
  key.name = db.st->Insert("engine");
  key.key2 = db.st->Insert("phrase");
  AnyEntry* pair = db.dt->Insert(&key);
  ASSERT_NE(pair, nullptr);
  uint32_t one = 1;
  // The count follows the 12 bytes of the header and the 4 of the second key.
  memcpy(reinterpret_cast<uint8_t*>(pair) + 16, &one, 4);

  // Indexed by sub-report number, so place 0 stays empty.
  SetEntry* sets[2] = {nullptr, &set1->set};
  PR_MonthlyExpire(db.dt, nullptr, false);  // nothing asked
  EXPECT_NE(db.dt->Find(1, kPhrase, db.st->Find("once")), nullptr);
  PR_MonthlyExpire(db.dt, sets, true);
  EXPECT_EQ(db.dt->Find(1, kPhrase, db.st->Find("once")), nullptr);
  EXPECT_NE(db.dt->Find(1, kPhrase, db.st->Find("twice")), nullptr);
  std::set<uint32_t> hours, days;
  int pairs = 0, paths = 0;
  for (long id = db.dt->First(); id != 0; id = db.dt->Next(id)) {
    const DataHeader& h = db.dt->Get(id)->h;
    if (h.type == kHour) hours.insert(h.name);
    if (h.type == kDay) days.insert(h.name);
    pairs += h.type == kEnginePhrase;
    paths += h.type == kPath;
  }
  GiveBack(db);
  // The view is let go before its pool is deleted, so the filter is not left pointing into freed
  // memory.
  FilterBuild(nullptr);
  MPDelete(view);
  EXPECT_EQ(hours, (std::set<uint32_t>{hour_cut, hour_cut + 5}));
  EXPECT_EQ(days, (std::set<uint32_t>{day_cut}));
  EXPECT_EQ(pairs, 0);
  EXPECT_EQ(paths, 0);
}

TEST_F(BackupTest, MajorExpiryRebuildsTheDatabaseWithoutDroppedRecords) {
  Fill(1);
  EXPECT_EQ(PRMajorExpire(), nullptr);
  EXPECT_FALSE(PRInProgress());
  auto records = Records();
  // The blanks on both sides match the name as a whole field, because Records writes it between
  // the set and the hits.
  EXPECT_EQ(std::count_if(records.begin(), records.end(),
                          [](const std::string& r) { return r.find(" once ") != std::string::npos; }),
            0);
  EXPECT_TRUE(HasRequest(1, "/page1"));
  EXPECT_TRUE(fs::exists(Slot(1, "report.gz")));

  // Its backup failing must not bring back an older copy of slot 1.
  Db db = Acquire();
  db.dt->Insert(1, kPhrase, db.st->Insert("again"))->phrase.count = 1;
  db.dt->Insert(1, kRequest, db.st->Insert("/newer"));
  GiveBack(db);
  fs::remove(Slot(1, "report.gz"));
  fs::create_directory(Slot(1, "report.gz"));
  WriteAll(Slot(1, "report.gz") + "/x", "x");
  EXPECT_EQ(PRMajorExpire(), nullptr);
  EXPECT_TRUE(HasRequest(1, "/newer"));
  db = Acquire();
  // The single hit is gone although the backup failed, so the expiry itself still ran to its end.
  EXPECT_EQ(db.dt->Find(1, kPhrase, db.st->Find("again")), nullptr);
  GiveBack(db);
}

TEST_F(BackupTest, DeletingASubReportRenumbersTheHigherOnes) {
  // The configuration file says one sub-report, so the count is raised to the four that Fill
  // makes.
  CFGLoadSetCount(4);
  Fill(4);
  {
    // Open visits of sub-reports 2, 3 and 4, saved for the next run.
    Db db = Acquire();
    VisitSettings settings;
    settings.data_folder.SetPath("./data/");
    VisitInit(db.pool, false, db.dt, db.st, settings);
    // One visit in the sub-report to be deleted and one in each of the two that move down.
    for (int s = 2; s <= 4; ++s) {
      AnyEntry* host = db.dt->Insert(s, kHost, db.st->Insert(("host" + std::to_string(s)).c_str()));
      ParseResult entry{};
      ASSERT_NE(VisitFind(&host->host, db.st->Insert("Agent"), 1700000000, &entry, db.st), nullptr);
    }
    ASSERT_TRUE(VisitFini(true));
    ASSERT_EQ(SaveDatabase(db.pool, db.st, db.dt), nullptr);
    GiveBack(db);
  }
  const auto before = Records();
  EXPECT_STREQ(PRDeleteSet(0), "No such sub-report!");  // would renumber every one
  EXPECT_EQ(Records(), before);
  EXPECT_EQ(PRDeleteSet(2), nullptr);
  EXPECT_FALSE(PRInProgress());
  EXPECT_TRUE(HasRequest(1, "/page1"));
  // Each higher sub-report moves down by one: /page3 goes from 3 to 2 and /page4 from 4 to 3,
  // which leaves 4 empty.
  EXPECT_TRUE(HasRequest(2, "/page3"));
  EXPECT_TRUE(HasRequest(3, "/page4"));
  EXPECT_FALSE(HasRequest(2, "/page2"));
  EXPECT_FALSE(HasRequest(4, "/page4"));
  Db db = Acquire();
  for (uint32_t s : {1u, 2u, 3u}) EXPECT_NE(db.dt->Find(0, kSubReport | (FLAG_NUMBER << 8), s), nullptr);
  EXPECT_EQ(db.dt->Find(0, kSubReport | (FLAG_NUMBER << 8), 4), nullptr);
  // The sub-report's own record moved along with its contents.
  EXPECT_STREQ(db.st->Get(db.dt->Find(0, kSubReport | (FLAG_NUMBER << 8), 2)->set.site_name), "site3");
  VisitSettings settings;
  settings.data_folder.SetPath("./data/");
  // Here true reads the saved visits back, where false above began without them.
  VisitInit(db.pool, true, db.dt, db.st, settings);
  std::map<std::string, int> visit_sets;
  for (VisitEntry* v = VisitFirstActive(); v; v = VisitNextActive(v))
    visit_sets[db.st->Get(v->host_name)] = v->set;
  VisitFini(false);
  // host2 went with its sub-report, and the other two visits follow their renumbered ones.
  EXPECT_EQ(visit_sets, (std::map<std::string, int>{{"host3", 2}, {"host4", 3}}));
  GiveBack(db);

  // The last one: nothing else moves.
  CFGLoadSetCount(3);
  EXPECT_EQ(PRDeleteSet(3), nullptr);
  EXPECT_TRUE(HasRequest(1, "/page1"));
  EXPECT_TRUE(HasRequest(2, "/page3"));
  EXPECT_FALSE(HasRequest(3, "/page4"));
  // The count outlasts this test object, so it is put back to the configured one.
  CFGLoadSetCount(1);
}

TEST_F(BackupTest, DisablingIncrementalClearsTheRecordAndTheSetting) {
  Fill(1);
  ASSERT_EQ(CFGLong(cfg::Incremental, 0), 1);
  ASSERT_EQ(PRStart(), nullptr);
  // Refused while another claim stands; nothing is changed until PRStop has released it.
  EXPECT_STREQ(PRDisableIncr(), "Processing currently in progress!");
  PRStop();
  EXPECT_EQ(PRDisableIncr(), nullptr);
  EXPECT_FALSE(PRInProgress());
  EXPECT_EQ(CFGLong(cfg::Incremental, 0), 0);
  CFGLoad();  // and the saved file says so
  EXPECT_EQ(CFGLong(cfg::Incremental, 0), 0);
  DatabaseHolderReset();  // saved: a fresh load sees the cleared flag
  PRStatusInit(block_);
  Db db = Acquire();
  // Finds the Report record by its type, without the string id of its name.
  AnyEntry* report = reinterpret_cast<AnyEntry*>(db.dt->DTSortType(kReport, nullptr));
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->report.incremental, 0);
  GiveBack(db);
}

TEST_F(BackupTest, CopyFileReplacesWholeAndHandlesMissingSources) {
  std::vector<char> buffer(1024);
  FileSpec src, dst;
  src.SetPath("data/src");
  dst.SetPath("data/dst");
  struct Case {
    const char* what;
    size_t size;
  };
  // Sizes on and off the 1024-byte buffer: 2500 is two full blocks and a rest of 452.
  for (const Case& c : std::vector<Case>{{"empty", 0}, {"one block", 1024}, {"three blocks", 3072},
                                           {"partial block", 2500}}) {
    SCOPED_TRACE(c.what);
    std::string bytes;
    for (size_t i = 0; i < c.size; ++i) bytes.push_back(static_cast<char>(i * 7 + 3));
    WriteAll("data/src", bytes);
    // Bytes left over from the longer target would show in the comparison.
    WriteAll("data/dst", std::string(5000, 'z'));  // longer than any source
    EXPECT_EQ(CopyFile(src, dst, buffer.data(), 1024), 1);
    EXPECT_EQ(ReadAll("data/dst"), bytes);
    EXPECT_EQ(FilesMatch(src, dst), 1);
    struct stat st {};
    ASSERT_EQ(stat("data/dst", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  fs::remove("data/src");
  EXPECT_EQ(CopyFile(src, dst, buffer.data(), 1024), 1);  // counts as copied
  EXPECT_EQ(ReadAll("data/dst").size(), 2500u);           // and leaves the older file
  EXPECT_EQ(FilesMatch(src, dst), 0);
  FileSpec bad;
  bad.SetPath("no-such-folder/dst");
  WriteAll("data/src", "abc");
  // Unlike a missing source, a target that can't be written is a failure.
  EXPECT_EQ(CopyFile(src, bad, buffer.data(), 1024), 0);
}

TEST_F(BackupTest, FilesMatchComparesEveryByte) {
  FileSpec a, b;
  a.SetPath("data/a");
  b.SetPath("data/b");
  std::string big(4096 + 100, 'q');
  WriteAll("data/a", big);
  WriteAll("data/b", big);
  EXPECT_EQ(FilesMatch(a, b), 1);
  big[4100] = 'r';  // differs in the last, short block
  WriteAll("data/b", big);
  EXPECT_EQ(FilesMatch(a, b), 0);
  // The ten bytes both files share are equal, so only the difference in length can tell them
  // apart.
  WriteAll("data/b", big.substr(0, 10));
  EXPECT_EQ(FilesMatch(a, b), 0);
  std::string exact(4096, 'e');  // exactly two blocks
  WriteAll("data/a", exact);
  WriteAll("data/b", exact);
  EXPECT_EQ(FilesMatch(a, b), 1);
}

}  // namespace
