// The data table's index: keys hashed once (DTKey) and Prefetch answer as the
// plain calls do through growth, drops, re-made keys and packing; probe runs
// that cross from one index block into the next and from the last entry to
// the first; second keys that share a key word; IdOf of every record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "database/datatable.h"
#include "database/strtable.h"
#include "tests/database/table_fixture.h"
#include "tests/pool_environment.h"

namespace {

constexpr int kNum = FLAG_NUMBER << 8;

class Index : public qel_test::TableTest {
 protected:
  // Every live record's id, found by walking the pages, against IdOf.
  void ExpectIdsFromTheIndex() {
    long n = 0;
    for (long id = dt_->First(); id; id = dt_->Next(id), ++n)
      ASSERT_EQ(dt_->IdOf(&dt_->Get(id)->h), id);
    EXPECT_EQ(n, dt_->Count());
  }
};

// The entry where the search for a key begins: the hash spread over the
// entries in use, as the table does.
uint32_t HomeOf(const DataTable& dt, const DTKey& key) {
  return static_cast<uint32_t>((uint64_t{key.hash} * dt.IndexSize()) >> 32);
}

// The first n numeric host names of set 1 whose search begins at `home`.
std::vector<uint32_t> NamesAt(const DataTable& dt, uint32_t home, int n) {
  std::vector<uint32_t> names;
  for (uint32_t name = 1; static_cast<int>(names.size()) < n; ++name)
    if (HomeOf(dt, DataTable::KeyOf(1, kHost | kNum, name)) == home) names.push_back(name);
  return names;
}

// A full run of entries at the end of the first index block goes on in the
// second; one at the last entry goes on at the first. Each record is found,
// knows its id, goes when dropped and is made again past its deleted entry.
TEST_F(Index, RunsCrossIntoTheNextBlockAndWrapToTheFirstEntry) {
  ASSERT_EQ(dt_->IndexSize(), 21845u);  // blocks of 16384 entries: 16384 + 5461
  const uint32_t homes[] = {16383, 21844};
  std::vector<std::vector<uint32_t>> runs;
  for (uint32_t home : homes) runs.push_back(NamesAt(*dt_, home, 5));
  for (const auto& run : runs)
    for (uint32_t name : run) ASSERT_NE(dt_->Insert(1, kHost | kNum, name), nullptr);
  ASSERT_EQ(dt_->IndexSize(), 21845u);
  for (const auto& run : runs) {
    for (uint32_t name : run) {
      AnyEntry* r = dt_->Find(1, kHost | kNum, name);
      ASSERT_NE(r, nullptr) << name;
      EXPECT_EQ(r->h.name, name);
      EXPECT_EQ(dt_->Find(DataTable::KeyOf(1, kHost | kNum, name)), r);
    }
  }
  ExpectIdsFromTheIndex();
  EXPECT_TRUE(dt_->Validate());  // every entry lies among the entries in use
  // A key of the same home not in the table: its run ends at the empty entry.
  const std::vector<uint32_t> more = NamesAt(*dt_, 21844, 6);
  EXPECT_EQ(dt_->Find(1, kHost | kNum, more[5]), nullptr);

  // Drop the first of each run: its entry stays, deleted, inside the run.
  static std::vector<uint32_t> drop;
  drop = {runs[0][0], runs[1][0]};
  ASSERT_TRUE(dt_->DropType(kHost, [](DataHeader* r, void*) -> unsigned char {
    return r->name == drop[0] || r->name == drop[1];
  }, nullptr));
  ASSERT_EQ(dt_->Deleted(), 2);
  for (const auto& run : runs) {
    EXPECT_EQ(dt_->Find(1, kHost | kNum, run[0]), nullptr);
    for (size_t i = 1; i < run.size(); ++i) EXPECT_NE(dt_->Find(1, kHost | kNum, run[i]), nullptr);
  }
  // Made again, the record takes a new entry past the run; the deleted entry
  // with the same key matches nothing.
  for (const auto& run : runs) {
    AnyEntry* again = dt_->Insert(DataTable::KeyOf(1, kHost | kNum, run[0]));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->h.name, run[0]);
    EXPECT_EQ(dt_->Find(1, kHost | kNum, run[0]), again);
    EXPECT_EQ(dt_->Get(dt_->IdOf(&again->h)), again);
  }
  ExpectIdsFromTheIndex();
  EXPECT_TRUE(dt_->Validate());
}

// Keys made and prefetched before the table grew, dropped records and keys
// made again, packed pages: the hashed calls answer as the plain ones, and
// every record's id comes from the index.
TEST_F(Index, HashedKeysAnswerAsPlainKeysThroughGrowthDropsAndPacking) {
  dt_->AllowLarge(true);
  struct Key {
    int set, typeflags;
    uint32_t name;
    DTKey hashed;
  };
  std::vector<Key> keys;
  for (uint32_t i = 1; i <= 30000; ++i) keys.push_back({1 + static_cast<int>(i % 3), kHost | kNum, i, {}});
  for (int i = 0; i < 3000; ++i) {
    const STID sid = st_->Insert(("/page/" + std::to_string(i)).c_str());
    keys.push_back({1, kRequest, sid, {}});
  }
  // FLAG_KEY2 in the plain key's flags: the key with key2 0.
  keys.push_back({1, kBadLink | (FLAG_KEY2 | FLAG_NUMBER2) << 8, keys[30000].name, {}});
  for (Key& k : keys) {
    k.hashed = DataTable::KeyOf(k.set, k.typeflags, k.name);
    dt_->Prefetch(k.hashed);
  }
  const uint32_t first_size = dt_->IndexSize();
  for (size_t i = 0; i < keys.size(); ++i) {
    const Key& k = keys[i];
    AnyEntry* r = i % 2 ? dt_->Insert(k.hashed) : dt_->Insert(k.set, k.typeflags, k.name);
    ASSERT_NE(r, nullptr) << i;
    ASSERT_EQ(r->h.name, k.name);
  }
  EXPECT_EQ(dt_->IndexSize(), 4 * first_size);  // grown twice
  EXPECT_EQ(dt_->Count(), static_cast<int>(keys.size()));
  // Second keys on the key word of one request: told apart by their key2.
  std::vector<AnyEntry*> pairs;
  for (uint32_t k2 = 0; k2 < 40; ++k2) {
    Data2Header key{};
    key.set = 1;
    key.type = kBadLink;
    key.flags = FLAG_KEY2 | FLAG_NUMBER2;
    key.name = keys[30000].name;
    key.key2 = k2;
    pairs.push_back(dt_->Insert(&key));
    ASSERT_NE(pairs.back(), nullptr);
  }
  EXPECT_EQ(pairs[0], dt_->Find(keys.back().hashed)) << "key2 0 is the plain key's record";
  EXPECT_EQ(dt_->Count(), static_cast<int>(keys.size()) + 39);

  auto expect_same = [&](const char* when) {
    SCOPED_TRACE(when);
    for (const Key& k : keys) {
      AnyEntry* plain = dt_->Find(k.set, k.typeflags, k.name);
      dt_->Prefetch(k.hashed);
      ASSERT_EQ(dt_->Find(k.hashed), plain) << k.name;
      if (plain) {
        ASSERT_EQ(dt_->Insert(k.hashed), plain);
      }
    }
    ExpectIdsFromTheIndex();
    EXPECT_TRUE(dt_->Validate());
  };
  expect_same("grown");

  // Few enough dropped that their entries stay (deleted) until a re-index.
  auto every20 = [](DataHeader* r, void*) -> unsigned char { return r->name % 20 == 7; };
  ASSERT_TRUE(dt_->DropType(kHost, every20, nullptr));
  ASSERT_GT(dt_->Deleted(), 1000);
  for (const Key& k : keys)
    if (k.typeflags == (kHost | kNum)) {
      ASSERT_EQ(dt_->Find(k.hashed) == nullptr, k.name % 20 == 7);
    }
  expect_same("dropped");
  // Made again past their deleted entries, through both calls.
  for (const Key& k : keys) {
    if (k.typeflags != (kHost | kNum) || k.name % 20 != 7) continue;
    AnyEntry* r = k.name % 40 == 7 ? dt_->Insert(k.hashed) : dt_->Insert(k.set, k.typeflags, k.name);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->h.name, k.name);
  }
  ASSERT_GT(dt_->Deleted(), 1000);
  expect_same("made again");

  // Pack full pages: drop many records everywhere, then Idle moves the rest.
  auto every4 = [](DataHeader* r, void*) -> unsigned char { return r->name % 4 == 1; };
  ASSERT_TRUE(dt_->DropType(kHost, every4, nullptr));
  const uint32_t moves = dt_->Moves();
  ASSERT_TRUE(dt_->Idle());
  EXPECT_GT(dt_->Moves(), moves);
  expect_same("packed");
}

// IdOf finds a record by its key: a copy of a record's key names the record,
// a key not in the table names nothing.
TEST_F(Index, IdOfGoesByTheKey) {
  AnyEntry* r = dt_->Insert(2, kHost | kNum, 77);
  ASSERT_NE(r, nullptr);
  HostEntry copy = r->host;
  EXPECT_EQ(dt_->IdOf(&copy.h), dt_->IdOf(&r->h));
  copy.h.name = 78;
  EXPECT_EQ(dt_->IdOf(&copy.h), 0);
  EXPECT_EQ(dt_->Insert(DataTable::KeyOf(2, kHost | kNum, 0)), nullptr) << "name 0 makes nothing";
  EXPECT_EQ(dt_->Count(), 1);
}

}  // namespace
