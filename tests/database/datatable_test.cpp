// The data table: keys and ids, per-type lists, deletion, compaction,
// validation, and "report.dat" written, read back and refused when damaged.
#include "database/datatable.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/coding.h"
#include "common/filespec.h"
#include "common/pool.h"
#include "database/strtable.h"
#include "tests/database/table_fixture.h"
#include "tests/test_files.h"

namespace {

class PoolEnv : public testing::Environment {
 public:
  // Tables and their strings take memory from pools, so the pool system must be ready before the
  // first fixture is set up.
  void SetUp() override { MPInit(); }
};
testing::Environment* const env = testing::AddGlobalTestEnvironment(new PoolEnv);

// The low byte of a typeflags argument is the record type and the bits above it are the flags.
// With this flag the name is a number itself, not the id of a string.
constexpr int kNum = FLAG_NUMBER << 8;

// The file's bytes, decompressed with gunzip.
std::vector<uint8_t> ReadAll(const std::string& path, bool gunzip) {
  // Without gunzip the compressed bytes come back as they stand on disk, which shows whether a
  // file was rewritten at all.
  if (gunzip) return qel_test::Gunzip(path);
  const std::string bytes = qel_test::ReadFile(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}
using qel_test::Gzip;


// Adds a temporary folder for the database files to the base fixture, which supplies the table
// dt_, the strings st_ and the pool pool_. One test calls TearDown and SetUp itself between its
// cases, so the pair must leave the fixture ready for use again.
class Table : public qel_test::TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char tmpl[] = "/tmp/qel-datatable-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    TableTest::TearDown();
    system(("rm -rf '" + dir_ + "'").c_str());
  }
  STID Text(const std::string& s) { return st_->Insert(s.c_str()); }
  // Inserts the path as a string and then a record keyed by its id. The cast fits because kRequest
  // records have the FileEntry layout. Keep the id instead of the pointer across calls that may
  // move records, such as Idle.
  FileEntry* Request(const std::string& path, int set = 1) {
    return reinterpret_cast<FileEntry*>(dt_->Insert(set, kRequest, Text(path)));
  }
  FileSpec Spec(const std::string& name) {
    FileSpec f;
    f.SetPath((dir_ + "/" + name).c_str());
    return f;
  }
  // Loads a file into a fresh table, returning what the load printed.
  std::string Load(const std::string& name, DataTable** out) {
    FileSpec f = Spec(name);
    // The capture surrounds just the constructor, where the file is read. The caller owns the new
    // table and must delete it, also when the load failed and left it empty.
    testing::internal::CaptureStdout();
    *out = new DataTable(f, pool_, *st_, true);
    // Text still held in the stdio buffer has to be out before the capture is read.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
  // A table with records of several layouts, strings, numbers, second keys,
  // open links and a deleted record.
  void Populate() {
    for (int i = 0; i < 300; ++i) {
      FileEntry* r = Request("/page/" + std::to_string(i) + ".html");
      r->hits.hits = i;
      // The cast keeps the low 8 bits: for i = 299 the value 43 goes to entry 11.
      r->history.hist.day_counts[i % 32] = static_cast<uint8_t>(i);
      r->ext = Text("html");
      // The table itself takes a reference on the name of a record; a string id stored in another
      // field gets its reference here.
      st_->Ref(r->ext);
      auto* h = reinterpret_cast<HostEntry*>(dt_->Insert(1, kHost | kNum, 0x0A000000u + i));
      h->hits.bytes = {static_cast<uint32_t>(i), 12345};
      // Means something in memory alone: the round-trip test expects it to be 0 after a load.
      h->open_visit = 777;  // an in-memory link
      h->last_month = 1385;
      h->domain = Text("example.com");
      st_->Ref(h->domain);
    }
    // A record with a second key is described by a whole header, as the short form of Insert takes
    // just one name. Starting from zeros leaves no stray flags in the key.
    Data2Header key{};
    key.set = 2;
    key.type = kEnginePhrase;
    key.flags = FLAG_KEY2;
    key.name = Text("engine");
    key.key2 = Text("phrase words");
    reinterpret_cast<PairEntry*>(dt_->Insert(&key))->count = 5;
    auto* day = reinterpret_cast<DateEntry*>(dt_->Insert(3, kDay | kNum, 16572));
    // A negative value, so that the sign has to survive the byte order conversion too.
    day->value = -25;
    // Exactly one request has 7 hits, so one record is deleted and its gap becomes part of the
    // saved page.
    dt_->DropType(kRequest, [](DataHeader* r, void*) -> unsigned char {
      return reinterpret_cast<FileEntry*>(r)->hits.hits == 7;
    }, nullptr);
  }

  std::string dir_;
};

// Follows the list from its head and turns records into ids, which can still be compared after
// records have moved. A null head, as an empty type or selection gives, yields an empty vector.
std::vector<long> ListIds(DataTable* dt, DataHeader* head) {
  std::vector<long> ids;
  for (DataHeader* r = head; r; r = dt->ListNext(r)) ids.push_back(dt->IdOf(r));
  return ids;
}

TEST_F(Table, KeysIdsAndPositions) {
  const STID sid = Text("/index.html");
  AnyEntry* a = dt_->Insert(1, kRequest, sid);
  ASSERT_NE(a, nullptr);
  // Inserting a key that exists returns its record, so the count stays at 1.
  EXPECT_EQ(dt_->Insert(1, kRequest, sid), a);
  EXPECT_EQ(dt_->Count(), 1);
  EXPECT_EQ(dt_->Find(1, kRequest, sid), a);
  // The set belongs to the key: the same name in set 2 is another record.
  EXPECT_EQ(dt_->Find(2, kRequest, sid), nullptr);
  EXPECT_EQ(dt_->IdOf(&a->h), 1);
  // Positions in a page start at 1 and count units of 4 bytes. A request takes 184 bytes, so the
  // second record stands at 1 + 46 = 47.
  EXPECT_EQ(dt_->Page(0)->slot[0], 1);
  // The table holds a reference on the name: Insert's 1 plus its own.
  EXPECT_EQ(st_->GetRef(sid), 2);
  // Name 0 is refused and leaves the count as it was.
  EXPECT_EQ(dt_->Insert(1, kRequest, 0), nullptr);
  EXPECT_EQ(dt_->Count(), 1);
  // A number and a string id of the same value are different keys.
  AnyEntry* numeric = dt_->Insert(1, kRequest | kNum, sid);
  ASSERT_NE(numeric, nullptr);
  EXPECT_NE(numeric, a);
  EXPECT_EQ(dt_->Count(), 2);
  EXPECT_EQ(dt_->Page(0)->slot[1], 1 + 184 / 4);
  EXPECT_EQ(st_->GetRef(sid), 2);  // no reference for a number
  // Id 0, an id not yet given out and one far past the last page all give null.
  EXPECT_EQ(dt_->Get(0), nullptr);
  EXPECT_EQ(dt_->Get(3), nullptr);
  EXPECT_EQ(dt_->Get(1 << 20), nullptr);
  // Second keys take part in the key.
  Data2Header key{};
  key.set = 1;
  key.type = kBadLink;
  key.flags = FLAG_KEY2 | FLAG_NUMBER2;
  key.name = sid;
  key.key2 = 4;
  AnyEntry* pair = dt_->Insert(&key);
  key.key2 = 5;
  // The two keys differ in key2 alone, 4 against 5, and still make two records, which brings the
  // count to 4.
  EXPECT_NE(dt_->Insert(&key), pair);
  EXPECT_EQ(dt_->Count(), 4);
  EXPECT_EQ(dt_->First(), 1);
  EXPECT_EQ(dt_->Next(1), 2);
  // 0 ends the walk, which is why loops over First and Next can test the id itself.
  EXPECT_EQ(dt_->Next(4), 0);
  EXPECT_TRUE(dt_->Validate());
}

TEST_F(Table, ManyKeysGrowTheIndexAndStayFindable) {
  dt_->AllowLarge(true);
  for (uint32_t i = 1; i <= 60000; ++i)
    ASSERT_NE(dt_->Insert(1 + i % 3, kHost | kNum, i), nullptr) << i;
  EXPECT_EQ(dt_->Count(), 60000);
  // More than two entries for each record, so a search for a missing key soon meets an empty entry
  // and stops.
  EXPECT_GT(dt_->IndexSize(), 2u * 60000);
  // The index was rebuilt at larger sizes while the records came in, so keys from before each
  // growth have to be found again. The name is compared as well, since a wrong record would also
  // be non-null.
  for (uint32_t i = 1; i <= 60000; ++i) {
    AnyEntry* r = dt_->Find(1 + i % 3, kHost | kNum, i);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->h.name, i);
  }
  EXPECT_EQ(dt_->Find(1, kHost | kNum, 60001), nullptr);
  EXPECT_TRUE(dt_->Validate());
}

TEST_F(Table, ListsSelectionAndLateRecords) {
  std::vector<long> ids;
  for (int i = 0; i < 5; ++i) {
    FileEntry* r = Request("/r" + std::to_string(i));
    // The hits are 10, 9, 8, 10, 9, so two pairs of equal counts test whether sorting keeps their
    // order.
    r->hits.hits = 10 - i % 3;
    ids.push_back(dt_->IdOf(&r->h));
  }
  Request("/host-type-is-separate");
  dt_->Insert(1, kHost | kNum, 5);
  // Newest first until sorted; every record of the type, none of another.
  EXPECT_EQ(ListIds(dt_, dt_->DTSortType(kRequest, nullptr)).size(), 6u);
  EXPECT_EQ(ListIds(dt_, dt_->DTSortType(kHost, nullptr)).size(), 1u);
  // A type without records has no list at all.
  EXPECT_EQ(dt_->DTSortType(kAgent, nullptr), nullptr);
  // A record made after the list was built stands at its end.
  FileEntry* late = Request("/late");
  late->hits.hits = 100;
  std::vector<long> all = ListIds(dt_, dt_->DTSortType(kRequest, nullptr));
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all.back(), dt_->IdOf(&late->h));
  // Sorted by hits: the late one first, equal counts keep their order.
  std::vector<long> sorted = ListIds(dt_, dt_->DTSortType(kRequest, DTByHits));
  EXPECT_EQ(sorted.front(), dt_->IdOf(&late->h));
  // A selection that keeps nothing gives null; the next DTSortType has all again.
  auto none = [](DataHeader*, void*) -> unsigned char { return 0; };
  // Selecting nothing must not lose the type's records: the next line still finds all seven.
  EXPECT_EQ(dt_->SortSelect(kRequest, DTByHits, none, nullptr), nullptr);
  EXPECT_EQ(ListIds(dt_, dt_->DTSortType(kRequest, nullptr)).size(), 7u);
  // Select the records of 10 hits; sort only the selection afterwards.
  auto ten = [](DataHeader* r, void* arg) -> unsigned char {
    return reinterpret_cast<FileEntry*>(r)->hits.hits == *static_cast<uint32_t*>(arg);
  };
  uint32_t want = 10;
  std::vector<long> sel = ListIds(dt_, dt_->SortSelect(kRequest, nullptr, ten, &want));
  // The list began with the newest record, so r3 stood before r0, and the sort by hits left these
  // two equals in that order. The late record has 100 hits and is not selected.
  EXPECT_EQ(sel, (std::vector<long>{ids[3], ids[0]}));  // in their sorted order
  // DTSortOnly in place of a test keeps the current selection of two and just reorders it; the
  // null below brings back all seven.
  EXPECT_EQ(ListIds(dt_, dt_->SortSelect(kRequest, DTByNameNum, DTSortOnly(), nullptr)).size(), 2u);
  EXPECT_EQ(ListIds(dt_, dt_->SortSelect(kRequest, nullptr, nullptr, nullptr)).size(), 7u);
}

TEST_F(Table, DropTypeDeletesReleasesAndReindexes) {
  std::vector<STID> names;
  for (int i = 0; i < 2000; ++i) {
    FileEntry* r = Request("/d" + std::to_string(i));
    r->hits.hits = i;
    names.push_back(r->h.name);
  }
  // Taken before the drop, as the record cannot be asked for its id afterwards.
  const long id5 = dt_->IdOf(&dt_->Find(1, kRequest, names[5])->h);
  auto small = [](DataHeader* r, void*) -> unsigned char {
    return reinterpret_cast<FileEntry*>(r)->hits.hits < 10;
  };
  EXPECT_TRUE(dt_->DropType(kRequest, small, nullptr));
  EXPECT_EQ(dt_->Count(), 1990);
  // Ten deleted entries are too few for a rebuild and remain in the index, where searches pass
  // over them.
  EXPECT_EQ(dt_->Deleted(), 10);
  EXPECT_EQ(dt_->Get(id5), nullptr);
  EXPECT_EQ(dt_->Find(1, kRequest, names[5]), nullptr);
  // Insert's reference and the table's are both gone: the text is freed.
  EXPECT_EQ(st_->Find("/d5"), 0u);
  // /d10 has 10 hits, the first count that the test "below 10" lets live.
  EXPECT_NE(st_->Find("/d10"), 0u);
  // Returns false because the ten are already gone and nothing else matches.
  EXPECT_FALSE(dt_->DropType(kRequest, small, nullptr));
  EXPECT_TRUE(dt_->Validate());
  // More than size / 16 deleted ids: the index is rebuilt.
  auto most = [](DataHeader* r, void*) -> unsigned char {
    return reinterpret_cast<FileEntry*>(r)->hits.hits < 1500;
  };
  EXPECT_TRUE(dt_->DropType(kRequest, most, nullptr));
  EXPECT_EQ(dt_->Count(), 500);
  // The first drop left 10 deleted entries and this one adds 1490, together 1500. A sixteenth of
  // the starting index of 21845 entries is 1365, so the rebuild takes place and clears the count.
  EXPECT_EQ(dt_->Deleted(), 0);
  EXPECT_EQ(ListIds(dt_, dt_->DTSortType(kRequest, nullptr)).size(), 500u);
  EXPECT_NE(dt_->Find(1, kRequest, names[1999]), nullptr);
  // A freed slot is taken again by the next record.
  EXPECT_NE(Request("/new"), nullptr);
  EXPECT_TRUE(dt_->Validate());
}

TEST_F(Table, PagePackerMovesOnlyFullPagesWithManyDeletions) {
  // 1346 Request records leave 2180 bytes free: too much room to pack.
  for (int i = 0; i < 1346; ++i) Request("/p" + std::to_string(i))->hits.hits = i;
  ASSERT_EQ(dt_->ChunkCount(), 1);
  // Matches 3, 53 and so on up to 1303, which is 27 of the 1346 records.
  auto every50 = [](DataHeader* r, void*) -> unsigned char {
    return reinterpret_cast<FileEntry*>(r)->hits.hits % 50 == 3;
  };
  dt_->DropType(kRequest, every50, nullptr);
  ASSERT_GE(dt_->Page(0)->freed, 20);
  // Enough records are deleted, but 2180 free bytes are more than the 1820 below which a page
  // counts as full.
  EXPECT_FALSE(dt_->Idle());
  // Fill the page to its last 1820 bytes: now it is packed.
  for (int i = 1346; i < 1357; ++i) Request("/p" + std::to_string(i))->hits.hits = i;
  // Eleven more records take 2024 of the 2180 bytes and leave 156. They go to the free end of the
  // page; the gaps of the dropped records are not filled.
  ASSERT_LE(dt_->Page(0)->avail_data, 1820u);
  ASSERT_EQ(dt_->ChunkCount(), 1);
  const uint32_t before = dt_->Page(0)->avail_data;
  EXPECT_TRUE(dt_->Idle());
  EXPECT_EQ(dt_->Page(0)->freed, 0);
  // Packing wins back exactly the gaps, 27 * 184 = 4968 bytes.
  EXPECT_EQ(dt_->Page(0)->avail_data, before + 27 * 184);
  // Every record keeps its id and reads the same.
  for (int i = 0; i < 1357; ++i) {
    // The text of a dropped name may be freed, in which case sid is 0; a search for name 0 finds
    // nothing, as the check expects.
    const STID sid = st_->Find(("/p" + std::to_string(i)).c_str());
    AnyEntry* r = dt_->Find(1, kRequest, sid);
    // The bound matters for 1353, which also leaves 3 but was added after the drop and so must be
    // present.
    if (i < 1346 && i % 50 == 3) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_NE(r, nullptr) << i;
    EXPECT_EQ(r->file.hits.hits, static_cast<uint32_t>(i));
  }
  EXPECT_EQ(ListIds(dt_, dt_->DTSortType(kRequest, nullptr)).size(), 1357u - 27);
  EXPECT_TRUE(dt_->Validate());
  // A full page without live records is cleared but does not count as a move.
  for (int i = 0; i < 18; ++i) Request("/q" + std::to_string(i));
  ASSERT_EQ(dt_->ChunkCount(), 1);
  // After packing 156 + 4968 = 5124 bytes were free; 18 records of 184 bytes leave 1812, just
  // within the limit again.
  ASSERT_LE(dt_->Page(0)->avail_data, 1820u);
  dt_->DropType(kRequest, [](DataHeader*, void*) -> unsigned char { return 1; }, nullptr);
  EXPECT_FALSE(dt_->Idle());
  // With no live record in it, the page gets its whole record area back without anything being
  // copied, hence the false from Idle.
  EXPECT_EQ(dt_->Page(0)->avail_data, kDTRecordArea);
  EXPECT_EQ(dt_->Page(0)->freed, 0);
  EXPECT_NE(Request("/after"), nullptr);
  EXPECT_TRUE(dt_->Validate());
}

// The move watch hears each growth of Moves() as it happens, and the table's
// end; inserts and drops that drop nothing move no record and are not told.
std::vector<std::pair<uint32_t, bool>> heard;  // (Moves() when told, gone)
TEST_F(Table, MoveWatchHearsEveryMoveAndTheEnd) {
  // The vector is global because the watch cannot capture anything, so entries of an earlier run
  // have to be cleared.
  heard.clear();
  // Static for the same reason: the lambda can reach it without a capture.
  static const DataTable* watched;
  watched = dt_;
  dt_->SetMoveWatch([](const DataTable* table, bool gone) {
    EXPECT_EQ(table, watched);
    // Reads the counter inside the call, which shows that it has already grown when the watch is
    // told.
    heard.push_back({table->Moves(), gone});
  });
  const uint32_t start = dt_->Moves();
  for (int i = 0; i < 1346; ++i) Request("/p" + std::to_string(i))->hits.hits = i;
  auto every50 = [](DataHeader* r, void*) -> unsigned char {
    return reinterpret_cast<FileEntry*>(r)->hits.hits % 50 == 3;
  };
  auto none = [](DataHeader*, void*) -> unsigned char { return 0; };
  EXPECT_FALSE(dt_->DropType(kRequest, none, nullptr));
  EXPECT_TRUE(heard.empty());
  // A drop that deletes something raises the counter once, however many records go: 27 here, and
  // start becomes start + 1.
  EXPECT_TRUE(dt_->DropType(kRequest, every50, nullptr));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], std::make_pair(start + 1, false));
  EXPECT_FALSE(dt_->Idle());
  for (int i = 1346; i < 1357; ++i) Request("/p" + std::to_string(i));
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_TRUE(dt_->Idle());
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1], std::make_pair(start + 2, false));
  delete dt_;
  // Cleared at once, because a failed assertion below leaves the test early and the fixture would
  // keep a pointer to a deleted table.
  dt_ = nullptr;
  ASSERT_EQ(heard.size(), 3u);
  EXPECT_TRUE(heard[2].second);
  // Gives the fixture a live table again.
  dt_ = new DataTable(pool_, *st_);
  EXPECT_EQ(heard.size(), 3u) << "a new table has no watch";
}

TEST_F(Table, ValidateFindsDamage) {
  Populate();
  ASSERT_TRUE(dt_->Validate());
  struct Case {
    const char* what;
    // Each function spoils one field of a healthy table. The casts to FileEntry hold because the
    // first record that Populate makes is a request, and it is not the one dropped.
    void (*damage)(DataTable*, StringTable*);
  } cases[] = {
      {"tally_day", [](DataTable* dt, StringTable*) {
         dt->DTSortType(kRequest, nullptr);
         reinterpret_cast<FileEntry*>(dt->Get(dt->First()))->history.hist.tally_day = 40;
       }},
      {"day_shift", [](DataTable* dt, StringTable*) {
         reinterpret_cast<FileEntry*>(dt->Get(dt->First()))->history.hist.day_shift = 200;
       }},
      {"string field", [](DataTable* dt, StringTable*) {
         // A string id that was not given out, so the check of string fields has to refuse it.
         reinterpret_cast<FileEntry*>(dt->Get(dt->First()))->ext = 0x7FFF0000;
       }},
      {"used_indx", [](DataTable* dt, StringTable*) { dt->Page(0)->used_indx += 1; }},
      {"page type", [](DataTable* dt, StringTable*) { dt->Page(0)->page_type = 9; }},
      {"record type", [](DataTable* dt, StringTable*) {
         reinterpret_cast<DataHeader*>(dt->Get(dt->First()))->type = 200;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Damage stays in the table, so each case starts from a new one; otherwise a later case could
    // pass because of an earlier fault.
    TearDown();
    SetUp();
    Populate();
    c.damage(dt_, st_);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dt_->Validate());
    fflush(stdout);
    // A false result is not enough: the message must be printed as well.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Datatable validation error"), std::string::npos);
  }
}

TEST_F(Table, FileHeaderRoundTripAndRecompression) {
  Populate();
  FileSpec file = Spec("report.dat");
  ASSERT_TRUE(dt_->Write(file));
  // The data goes to a temporary name first; after a successful save that name is gone.
  EXPECT_FALSE(Spec("report.dat.tmp").IsFile());
  const std::vector<uint8_t> first = ReadAll(dir_ + "/report.dat", true);
  // The file is the header followed by whole pages, however little of the last page is used. It
  // holds no index, so a load has to build that from the records.
  ASSERT_EQ(first.size(), kDTHeaderSize + dt_->ChunkCount() * sizeof(DtData));
  EXPECT_EQ(DecodeFixed32BE(first.data() + kDTMagicAt), 0xC4544CC2u);
  EXPECT_EQ(DecodeFixed32BE(first.data() + kDTVersionAt), 0x600u);
  EXPECT_EQ(DecodeFixed32BE(first.data() + kDTPagesAt), static_cast<uint32_t>(dt_->ChunkCount()));
  EXPECT_EQ(DecodeFixed32BE(first.data() + kDTCountAt), static_cast<uint32_t>(dt_->Count()));
  // The first record, big-endian: its set and type.
  const uint8_t* record = first.data() + kDTHeaderSize + kDTPageRecordsAt;
  EXPECT_EQ(DecodeFixed16BE(record + offsetof(DataHeader, set)), 1);
  EXPECT_EQ(record[offsetof(DataHeader, type)], kRequest);

  DataTable* loaded = nullptr;
  EXPECT_EQ(Load("report.dat", &loaded), "");
  EXPECT_EQ(loaded->Count(), dt_->Count());
  EXPECT_TRUE(loaded->Validate());
  for (long id = dt_->First(); id; id = dt_->Next(id)) {
    AnyEntry* a = dt_->Get(id);
    AnyEntry* b = loaded->Get(id);
    ASSERT_NE(b, nullptr);
    const int size = DTItemSize(&a->h);
    if (a->h.type == kHost) {
      // The value 777 set by Populate must not come back from disk.
      EXPECT_EQ(b->host.open_visit, 0u);
    }
    // The first 4 bytes of a record are left out. For a host the comparison also stops after 48
    // bytes, which keeps it off open_visit, cleared by the load. String ids can be compared as raw
    // numbers because both tables use the same st_.
    EXPECT_EQ(memcmp(reinterpret_cast<uint8_t*>(a) + 4, reinterpret_cast<uint8_t*>(b) + 4,
                     a->h.type == kHost ? 48 : size - 4), 0) << "record " << id;
  }
  EXPECT_NE(loaded->Find(1, kHost | kNum, 0x0A000005u), nullptr);
  // Written again: the same bytes, but for the count of deleted ids, which
  // the load's re-index clears (the deleted record's bytes stay as they were).
  FileSpec again = Spec("again.dat");
  ASSERT_TRUE(loaded->Write(again));
  std::vector<uint8_t> second = ReadAll(dir_ + "/again.dat", true);
  EXPECT_EQ(DecodeFixed32BE(first.data() + 16), 1u);
  EXPECT_EQ(DecodeFixed32BE(second.data() + 16), 0u);
  // Puts the one expected difference back, so that the rest of the file can be compared byte for
  // byte.
  EncodeFixed32BE(second.data() + 16, 1);
  EXPECT_EQ(second, first);
  delete loaded;

  // Recompressed by gzip -9, it still loads.
  ASSERT_EQ(system(("gzip -dc '" + dir_ + "/report.dat' | gzip -9 > '" + dir_ + "/nine.dat'").c_str()), 0);
  // Shows first that gzip really produced other bytes; the load must depend on the content, not on
  // the way it was compressed.
  EXPECT_NE(ReadAll(dir_ + "/nine.dat", false), ReadAll(dir_ + "/report.dat", false));
  EXPECT_EQ(Load("nine.dat", &loaded), "");
  EXPECT_EQ(loaded->Count(), dt_->Count());
  EXPECT_TRUE(loaded->Validate());
  delete loaded;

  // An empty table writes the header only.
  DataTable empty(pool_, *st_);
  FileSpec e = Spec("empty.dat");
  ASSERT_TRUE(empty.Write(e));
  EXPECT_EQ(ReadAll(dir_ + "/empty.dat", true).size(), 20u);
  EXPECT_EQ(Load("empty.dat", &loaded), "");
  EXPECT_EQ(loaded->Count(), 0);
  delete loaded;
}

TEST_F(Table, DamagedFilesGiveAMessageAndAnEmptyTable) {
  Populate();
  FileSpec file = Spec("good.dat");
  ASSERT_TRUE(dt_->Write(file));
  // Decompressed, so that the cases can change single fields at known offsets.
  const std::vector<uint8_t> good = ReadAll(dir_ + "/good.dat", true);
  // Offsets into the decompressed file: the first page follows the header, and its slots and
  // records lie at fixed places within it. slot0 and slot1 hold the positions of the first two
  // records, and type0 is the type byte at the start of the record area.
  constexpr size_t page0 = kDTHeaderSize;
  constexpr size_t slot0 = page0 + kDTPageSlotsAt, slot1 = slot0 + kDTSlotSize;
  constexpr size_t type0 = page0 + kDTPageRecordsAt + offsetof(DataHeader, type);
  struct Case {
    const char* what;
    void (*change)(std::vector<uint8_t>&);
    // Part of the expected output. The cases follow the order of the file: the header, then the
    // fields of the page, its slots and the records.
    const char* message;
  } cases[] = {
      {"newer version", [](std::vector<uint8_t>& b) { EncodeFixed32BE(b.data() + kDTVersionAt, 0x601); },
       "Report database is from incompatible version (6.1/6.0), not loaded!\n"},
      {"bad magic", [](std::vector<uint8_t>& b) { EncodeFixed32BE(b.data() + kDTMagicAt, 0x12345678); },
       "Report database is from incompatible version"},
      {"short header", [](std::vector<uint8_t>& b) { b.resize(10); }, "Read error on binary report"},
      {"truncated page", [](std::vector<uint8_t>& b) { b.resize(b.size() - 1000); }, "Read error on DataTable"},
      {"page count beyond the limit", [](std::vector<uint8_t>& b) { EncodeFixed32BE(b.data() + kDTPagesAt, 7001); },
       "validation error (chunk_count)"},
      {"more pages than the file", [](std::vector<uint8_t>& b) { EncodeFixed32BE(b.data() + kDTPagesAt, 5); }, "Read error on DataTable"},
      {"record count", [](std::vector<uint8_t>& b) { EncodeFixed32BE(b.data() + kDTCountAt, 3); }, "validation error (count)"},
      {"used_indx", [](std::vector<uint8_t>& b) { EncodeFixed32BE(b.data() + page0 + kDTPageUsedAt, 9); },
       "validation error (data used_indx"},
      {"avail_data", [](std::vector<uint8_t>& b) { EncodeFixed32BE(b.data() + page0 + kDTPageAvailAt, 249900); },
       "validation error (data avail_data)"},
      {"position past the area", [](std::vector<uint8_t>& b) {
         // Position 65520 means (65520 - 1) * 4 = 262076 bytes into the record area, well past its
         // end.
         EncodeFixed16BE(b.data() + slot0, 0xFFF0);
       }, "validation error (ID offset)"},
      {"overlapping records", [](std::vector<uint8_t>& b) {
         // One unit is 4 bytes, so the second record would begin inside the first.
         EncodeFixed16BE(b.data() + slot1, DecodeFixed16BE(b.data() + slot0) + 1);
       }, "validation error (ID offset)"},
      {"record type", [](std::vector<uint8_t>& b) { b[type0] = 150; },
       "validation error (invalid rec 150)"},
      {"free type in a live slot", [](std::vector<uint8_t>& b) { b[type0] = 0; },
       "validation error (invalid rec 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = good;
    c.change(bytes);
    // Compressed again after the change, so the gzip data is sound and the damage reaches the
    // table's own checks.
    Gzip(dir_ + "/bad.dat", bytes);
    DataTable* loaded = nullptr;
    const std::string out = Load("bad.dat", &loaded);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    // Nothing of a refused file may remain, neither the records nor the pages read before the
    // damage was met.
    EXPECT_EQ(loaded->Count(), 0);
    EXPECT_EQ(loaded->ChunkCount(), 0);
    // Still a working table.
    EXPECT_NE(loaded->Insert(1, kHost | kNum, 42), nullptr);
    EXPECT_TRUE(loaded->Validate());
    delete loaded;
  }
  // Not gzip at all, and no file.
  FILE* f = fopen((dir_ + "/plain.dat").c_str(), "w");
  fputs("not a database\n", f);
  fclose(f);
  DataTable* loaded = nullptr;
  // The 15 bytes of text are fewer than the 20 of a header.
  EXPECT_NE(Load("plain.dat", &loaded).find("Read error on binary report"), std::string::npos);
  delete loaded;
  EXPECT_NE(Load("missing.dat", &loaded).find("Unable to open DataTable for input"), std::string::npos);
  EXPECT_EQ(loaded->Count(), 0);
  delete loaded;
}

// Empty pages compress to nearly nothing, so a small file can declare more
// pages than the process may have: the load refuses it before taking memory.
TEST_F(Table, DeclaredPagesBeyondTheMemoryLimitAreRefused) {
  Populate();
  FileSpec file = Spec("good.dat");
  ASSERT_TRUE(dt_->Write(file));
  std::vector<uint8_t> bytes = ReadAll(dir_ + "/good.dat", true);
  EncodeFixed32BE(bytes.data() + 8, 500);  // 125 MiB of pages
  Gzip(dir_ + "/big.dat", bytes);
  // The limit is process-wide, so it is set for this one load and taken away right after it,
  // before any expectation is checked.
  MPSetMaxMapped(100);
  DataTable* loaded = nullptr;
  const std::string out = Load("big.dat", &loaded);
  MPSetMaxMapped(0);
  EXPECT_NE(out.find("declares 500 pages, more than the memory limit allows; not loaded!"), std::string::npos)
      << out;
  // Refused as a whole: not even the pages that are really in the file are kept.
  EXPECT_EQ(loaded->ChunkCount(), 0);
  delete loaded;
  EXPECT_GE(MPMemoryLimit(), uint64_t{1} << 20);  // half the machine without a cap
}

TEST_F(Table, FailedSaveIsReportedAndKeepsTheOldFile) {
  Populate();
  FileSpec nowhere = Spec("no-such-folder/report.dat");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(dt_->Write(nowhere));
  fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Error opening report file for output"),
            std::string::npos);
  // The temporary name is taken by a folder: the old file stays untouched.
  FileSpec file = Spec("report.dat");
  ASSERT_TRUE(dt_->Write(file));
  // The compressed bytes, so that even a rewrite with the same content could be noticed.
  const std::vector<uint8_t> before = ReadAll(dir_ + "/report.dat", false);
  ASSERT_EQ(system(("mkdir '" + dir_ + "/report.dat.tmp'").c_str()), 0);
  // Gives the table something new to save; without it, a wrongly replaced file might look the same
  // as the old one.
  dt_->Insert(1, kHost | kNum, 99999);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(dt_->Write(file));
  fflush(stdout);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadAll(dir_ + "/report.dat", false), before);
}

TEST_F(Table, PreAllocateAndTheSecondPage) {
  EXPECT_TRUE(dt_->PreAllocate(750));
  EXPECT_TRUE(dt_->HasSpare());
  // The index is sized for the announced records at once, more than two entries for each of the
  // 750.
  EXPECT_GT(dt_->IndexSize(), 2u * 750);
  Request("/first");
  EXPECT_FALSE(dt_->HasSpare());  // the first page was the spare one
  EXPECT_TRUE(dt_->PreAllocate(1));
  EXPECT_FALSE(dt_->HasSpare());  // room enough in the current page
  // 1357 Request records fill a page; the next one opens page 1 at slot 0.
  for (int i = 1; i < 1357; ++i) Request("/fill" + std::to_string(i));
  ASSERT_EQ(dt_->ChunkCount(), 1);
  FileEntry* next = Request("/second-page");
  EXPECT_EQ(dt_->ChunkCount(), 2);
  // Each page owns 8192 ids, so page 1 begins at 8193 even though page 0 used only 1357. Next has
  // to skip the unused ids between them.
  EXPECT_EQ(dt_->IdOf(&next->h), 8193);
  EXPECT_EQ(dt_->Next(1357), 8193);
  EXPECT_TRUE(dt_->PreAllocate(100000));
  EXPECT_TRUE(dt_->HasSpare());
  FileSpec file = Spec("report.dat");
  ASSERT_TRUE(dt_->Write(file));
  EXPECT_FALSE(dt_->HasSpare());  // given back before saving
  EXPECT_TRUE(dt_->Validate());
}

TEST_F(Table, TypesOutsideTheTableStop) {
  // Type 0 and type 112 lie just outside the accepted range at its two ends. EXPECT_DEATH runs
  // each call in a child process, so the table of this process is untouched and the test can go
  // on.
  Data2Header key{};
  key.type = 0;
  key.name = 5;
  EXPECT_DEATH(dt_->Insert(&key), "key_ptr->type>0 && key_ptr->type<NumberOfTypes");
  key.type = 112;
  EXPECT_DEATH(dt_->Insert(&key), "key_ptr->type>0");
  EXPECT_DEATH(dt_->DTSortType(0, nullptr), "type>NoType && type<NumberOfTypes");
  EXPECT_DEATH(dt_->SortSelect(112, nullptr, nullptr, nullptr), "type>NoType");
  EXPECT_DEATH(dt_->DropType(0, nullptr, nullptr), "type>NoType");
}

TEST_F(Table, NormAllShiftsHistoriesOfOneSet) {
  FileEntry* r = Request("/n", 1);
  r->history.hist.newest_day = 16000;
  r->history.hist.day_counts[0] = 9;
  FileEntry* other = Request("/n", 2);
  other->history.hist.newest_day = 16000;
  // Five seconds into day 16003, three days after the newest day on record. The count of 9
  // therefore moves from entry 0 to entry 3: an entry's index is its distance in days from
  // newest_day.
  NormAll(dt_, 1, kRequest, 16003u * 86400 + 5, 0);
  r = reinterpret_cast<FileEntry*>(dt_->Find(1, kRequest, st_->Find("/n")));
  EXPECT_EQ(r->history.hist.newest_day, 16003);
  EXPECT_EQ(r->history.hist.day_counts[3], 9);
  // The same path in set 2 has its own record, which keeps its old day because the call names set
  // 1.
  EXPECT_EQ(reinterpret_cast<FileEntry*>(dt_->Find(2, kRequest, st_->Find("/n")))->history.hist.newest_day, 16000);
}

}  // namespace
