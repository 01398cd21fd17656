// The pooled hash table: bucket counts, chains with duplicates and collisions,
// deletion, node recycling and retirement.
#include "common/hashtable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/pool.h"
#include "tests/pool_environment.h"

namespace {

struct Item {
  int key;
  int tag;
};

uint32_t HashKey(const void* item) { return static_cast<uint32_t>(static_cast<const Item*>(item)->key) * 2654435761u; }
// Every item in one chain, so lookups walk past others.
uint32_t HashConstant(const void*) { return 12345; }
int EqualKey(const void* key, const void* item) {
  return static_cast<const Item*>(key)->key == static_cast<const Item*>(item)->key;
}

uint32_t Buckets(void* table) {
  uint32_t count;
  std::memcpy(&count, table, sizeof count);
  return count;
}

class HashTableTest : public ::testing::Test {
 protected:
  void SetUp() override { pool_ = MPNew(); }
  void TearDown() override { MPDelete(pool_); }
  void* pool_;
};

TEST_F(HashTableTest, BucketCountFollowsExpectedItems) {
  const struct {
    uint32_t expected;
    uint32_t buckets;
  } cases[] = {
      {0, 71},       {213, 71},       {216, 173},     {1000, 409},
      {1227, 409},   {1230, 541},     {4096, 1811},   {211971, 70657},
      {211972, 70657}, {10000000, 70657}, {UINT32_MAX, 70657},
  };
  for (const auto& c : cases) {
    void* table = HashInit(c.expected, pool_, HashKey, EqualKey);
    EXPECT_EQ(Buckets(table), c.buckets) << c.expected;
  }
}

TEST_F(HashTableTest, LargestTableHoldsItemsInEveryBucket) {
  void* table = HashInit(10000000, pool_, HashKey, EqualKey);
  std::vector<Item> items(200000);
  for (int i = 0; i < 200000; ++i) {
    items[i] = {i, i};
    ASSERT_TRUE(HashInsert(table, &items[i]));
  }
  for (int i = 0; i < 200000; i += 997) {
    Item key{i, -1};
    void* found = nullptr;
    ASSERT_TRUE(HashCheck(table, &key, &found)) << i;
    EXPECT_EQ(found, &items[i]);
  }
}

TEST_F(HashTableTest, CheckInsertAndDuplicates) {
  for (HashFunction hash : {HashKey, HashConstant}) {
    void* table = HashInit(10, pool_, hash, EqualKey);
    Item a{1, 1}, b{2, 2}, c{3, 3}, a_again{1, 10};
    for (Item* item : {&a, &b, &c}) ASSERT_TRUE(HashInsert(table, item));
    void* found = &a;
    Item missing{4, 0};
    EXPECT_FALSE(HashCheck(table, &missing, &found));
    EXPECT_EQ(found, nullptr);
    Item key{2, 0};
    EXPECT_TRUE(HashCheck(table, &key, &found));
    EXPECT_EQ(found, &b);
    // A second equal item is stored too and found first until it is deleted.
    ASSERT_TRUE(HashInsert(table, &a_again));
    key.key = 1;
    EXPECT_TRUE(HashCheck(table, &key, &found));
    EXPECT_EQ(found, &a_again);
    EXPECT_TRUE(HashDelete(table, &key, &found));
    EXPECT_EQ(found, &a_again);
    EXPECT_TRUE(HashCheck(table, &key, &found));
    EXPECT_EQ(found, &a);
    // Deleting from the middle of a chain keeps the rest reachable.
    key.key = 2;
    EXPECT_TRUE(HashDelete(table, &key));
    for (int k : {1, 3}) {
      key.key = k;
      EXPECT_TRUE(HashCheck(table, &key, nullptr)) << k;
    }
    key.key = 2;
    EXPECT_FALSE(HashCheck(table, &key, nullptr));
  }
}

TEST_F(HashTableTest, DeletingAMissingItemIsReportedOnce) {
  void* table = HashInit(10, pool_, HashKey, EqualKey);
  Item a{1, 1};
  HashInsert(table, &a);
  Item key{9, 0};
  void* found = &a;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(HashDelete(table, &key, &found));
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Hash table entry not found on delete!\n");
  EXPECT_EQ(found, nullptr);
  key.key = 1;
  EXPECT_TRUE(HashCheck(table, &key, &found));
  EXPECT_EQ(found, &a);
}

TEST_F(HashTableTest, ResetRecyclesNodesWithoutNewMemory) {
  void* table = HashInit(300, pool_, HashKey, EqualKey);
  std::vector<Item> items(500);
  for (int i = 0; i < 500; ++i) {
    items[i] = {i, 0};
    ASSERT_TRUE(HashInsert(table, &items[i]));
  }
  HashReset(table);
  Item key{7, 0};
  EXPECT_FALSE(HashCheck(table, &key, nullptr));
  EXPECT_EQ(items[7].key, 7);  // items are not touched

  // Nothing is taken from the pool between two markers.
  unsigned char* before = static_cast<unsigned char*>(MPAlloc(pool_, 4));
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(HashInsert(table, &items[i]));
  unsigned char* after = static_cast<unsigned char*>(MPAlloc(pool_, 4));
  EXPECT_EQ(after, before + 4);
  EXPECT_TRUE(HashCheck(table, &key, nullptr));

  // Nodes freed by delete are reused the same way.
  for (int i = 0; i < 100; ++i) {
    key.key = i;
    ASSERT_TRUE(HashDelete(table, &key));
  }
  before = static_cast<unsigned char*>(MPAlloc(pool_, 4));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(HashInsert(table, &items[i]));
  after = static_cast<unsigned char*>(MPAlloc(pool_, 4));
  EXPECT_EQ(after, before + 4);
}

TEST_F(HashTableTest, RetiredTableFindsNothing) {
  void* table = HashInit(10, pool_, HashKey, EqualKey);
  Item a{1, 1};
  HashInsert(table, &a);
  HashFini(table);
  EXPECT_EQ(Buckets(table), 0u);
  void* found = &a;
  EXPECT_FALSE(HashCheck(table, &a, &found));
  EXPECT_EQ(found, nullptr);
  HashReset(table);
}

// Fills a table until its pool can give no node; the exit code tells whether it
// ever stopped inserting.
[[noreturn]] void InsertUntilFull() {
  void* pool = MPNew();
  void* table = HashInit(10, pool, HashKey, EqualKey);
  MPSetMaxMapped(1);
  void* hog = MPNew();
  for (int i = 0; i < 64 && MPAllocPage(hog) != nullptr; ++i) {
  }
  static Item item{1, 1};
  int inserted = 0;
  while (inserted < 1000000 && HashInsert(table, &item)) ++inserted;
  std::_Exit(inserted < 1000000 ? 0 : 1);
}

// A pool that can give no more memory makes an insert fail, not stop.
TEST(HashTableLimitTest, InsertFailsWhenThePoolIsExhausted) {
  EXPECT_EXIT(InsertUntilFull(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
