// The agent cache gives what cleaning, interning and the insert cache give
// without it: the same cleaned texts for real and hostile agents, hit or not,
// a string id that still names the text after it was freed, and records that
// are asked again once records may have moved.
#include "process/agentcache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/pool.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "log_agents.h"
#include "process/agents.h"
#include "process/entries.h"

namespace {

std::vector<char> Buffer(const std::string& text) {
  std::vector<char> b(text.begin(), text.end());
  b.push_back(0);
  return b;
}

// Cleans through the cache and checks the answer against CleanAgent; true
// when the cache answered.
bool CleanedAlike(const std::string& raw, bool trim) {
  std::vector<char> expected = Buffer(raw), line = Buffer(raw);
  const uint32_t n = static_cast<uint32_t>(CleanAgent(expected.data(), trim));
  uint32_t length = 0;
  AgentSlot* slot = ACClean(line.data(), trim, &length);
  EXPECT_EQ(length, n) << raw;
  if (slot == nullptr) {
    EXPECT_EQ(line, expected) << "cleaned in place: " << raw;
    return false;
  }
  EXPECT_EQ(std::string(slot->clean), std::string(expected.data())) << raw;
  EXPECT_EQ(slot->clean_len, n);
  EXPECT_EQ(slot->clean_hash, StringTable::Hash(expected.data(), n));
  EXPECT_EQ(line, Buffer(raw)) << "the line keeps its raw text: " << raw;
  return true;
}

class AgentCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { ACBegin(); }
  void TearDown() override { ACEnd(); }
};

TEST_F(AgentCacheTest, RealAndHostileAgentsCleanAsWithoutTheCache) {
  std::vector<std::string> agents = qel_test::LogAgents();
  ASSERT_GT(agents.size(), 100u);
  for (const char* hostile :
       {"", " ", "+", "a+b", "Agent via proxy", "Agent%41", "x; 0123456789abcdef)", "a\\\"b",
        "Mozilla/5.0 (X11) Gecko/20100101 Firefox/1.0", "\xff\xfe\x80", "trailing   "})
    agents.push_back(hostile);
  for (int round = 0; round < 2; round++)  // the second round answers from the slots
    for (const std::string& a : agents)
      for (const bool trim : {false, true}) EXPECT_TRUE(CleanedAlike(a, trim));
  // Too long for the cache: cleaned in place, as always.
  EXPECT_FALSE(CleanedAlike("Mozilla/5.0 (" + std::string(kACMaxAgent, 'A') + "; x+y)", false));
  EXPECT_FALSE(CleanedAlike(std::string(65536, '+'), true));
}

TEST_F(AgentCacheTest, FullCacheCleansInPlace) {
  for (uint32_t i = 0; i < kACSlots; i++)
    ASSERT_TRUE(CleanedAlike("agent+" + std::to_string(i), false));
  EXPECT_FALSE(CleanedAlike("one agent too many+", false));
  EXPECT_TRUE(CleanedAlike("agent+17", false));  // the kept ones still answer
  ACEnd();
  EXPECT_FALSE(CleanedAlike("no cache at all+", false));
}

struct Tables {
  void* pool = (MPInit(), MPNew());
  StringTable* st = new StringTable(pool);
  DataTable* dt = new DataTable(pool, *st);
  Tables() { InsertUseTable(dt); }
  ~Tables() {
    InsertUseTable(nullptr);
    delete dt;
    delete st;
    MPDelete(pool);
  }
};

// The slot of an agent the cache takes (it keeps its own copy of the text).
AgentSlot* SlotOf(const std::string& raw) {
  std::vector<char> line = Buffer(raw);
  uint32_t length = 0;
  return ACClean(line.data(), false, &length);
}

TEST_F(AgentCacheTest, StringIdFollowsTheTable) {
  Tables t;
  AgentSlot* slot = SlotOf("Mozilla/5.0+(X11)");
  ASSERT_NE(slot, nullptr);
  const uint32_t id = ACStringId(slot, *t.st);
  EXPECT_EQ(id, t.st->Find("Mozilla/5.0 (X11)"));
  EXPECT_EQ(ACStringId(slot, *t.st), id);
  // Freed, and the id handed to another text: the slot interns its text again.
  t.st->Ref(id);
  t.st->UnRef(id);
  ASSERT_EQ(t.st->Find("Mozilla/5.0 (X11)"), 0u);
  const uint32_t other = t.st->Insert("another text");
  const uint32_t again = ACStringId(slot, *t.st);
  EXPECT_STREQ(t.st->Get(again), "Mozilla/5.0 (X11)");
  EXPECT_STREQ(t.st->Get(other), "another text");
  // An empty cleaned agent has no id, as Insert gives none.
  AgentSlot* empty = SlotOf("+ +");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->clean_len, 0u);
  EXPECT_EQ(ACStringId(empty, *t.st), 0u);
}

// The id is taken unchecked only while the slot's Agent record stands: once
// the record is dropped (no reset in between) and the text freed, its id
// handed to another text, the slot interns its text again.
TEST_F(AgentCacheTest, StringIdFollowsTheTableOnceItsRecordIsDropped) {
  Tables t;
  AgentSlot* slot = SlotOf("Agent/2.0");
  ASSERT_NE(slot, nullptr);
  const uint32_t id = ACStringId(slot, *t.st);
  ASSERT_NE(ACInsertEntry(slot, kACAgent, 1, kAgent, id), nullptr);
  EXPECT_EQ(ACStringId(slot, *t.st), id);
  EXPECT_EQ(t.st->GetRef(id), 2) << "the record's reference";
  ASSERT_TRUE(t.dt->DropType(kAgent, [](DataHeader*, void*) -> unsigned char { return 1; }, nullptr));
  ASSERT_EQ(t.st->Find("Agent/2.0"), 0u) << "freed with its record";
  t.st->Idle();
  const uint32_t other = t.st->Insert("another text");
  ASSERT_EQ(other, id) << "the freed id goes to the next text";
  const uint32_t again = ACStringId(slot, *t.st);
  EXPECT_STREQ(t.st->Get(again), "Agent/2.0");
  EXPECT_STREQ(t.st->Get(other), "another text");
  // A table other than the insert cache's is asked, never answered from the record.
  Tables second;
  InsertUseTable(t.dt);
  ASSERT_NE(ACInsertEntry(slot, kACAgent, 1, kAgent, again), nullptr);
  const uint32_t in_second = ACStringId(slot, *second.st);
  EXPECT_NE(in_second, 0u);
  EXPECT_EQ(in_second, second.st->Find("Agent/2.0"));
}

TEST_F(AgentCacheTest, RecordsAreThoseOfTheInsertCacheUntilReset) {
  Tables t;
  AgentSlot* slot = SlotOf("Agent/1.0");
  ASSERT_NE(slot, nullptr);
  const uint32_t id = ACStringId(slot, *t.st);
  AnyEntry* agent = ACInsertEntry(slot, kACAgent, 1, kAgent, id);
  ASSERT_NE(agent, nullptr);
  EXPECT_EQ(agent, t.dt->Find(1, kAgent, id));
  const uint32_t lookups = InsertLookups();
  EXPECT_EQ(ACInsertEntry(slot, kACAgent, 1, kAgent, id), agent);
  EXPECT_EQ(InsertLookups(), lookups) << "answered from the slot";
  // Another set, another name, or a reset: asked again.
  AnyEntry* other_set = ACInsertEntry(slot, kACAgent, 2, kAgent, id);
  EXPECT_EQ(other_set, t.dt->Find(2, kAgent, id));
  const uint32_t platform = t.st->Insert("Plat");
  AnyEntry* plat = ACInsertEntry(slot, kACPlatform, 2, kPlatform, platform);
  EXPECT_EQ(plat, t.dt->Find(2, kPlatform, platform));
  InsertReset();
  const uint32_t before = InsertLookups();
  EXPECT_EQ(ACInsertEntry(slot, kACAgent, 2, kAgent, id), other_set);
  EXPECT_GT(InsertLookups(), before);
  EXPECT_EQ(ACInsertEntry(nullptr, kACAgent, 1, kAgent, id), agent);
  // Records dropped without a reset: the table's move count tells.
  EXPECT_EQ(ACInsertEntry(slot, kACAgent, 1, kAgent, id), agent);
  t.st->Ref(id);  // the text outlives its records, as a visit's reference keeps it
  ASSERT_TRUE(t.dt->DropType(kAgent, [](DataHeader*, void*) -> unsigned char { return 1; }, nullptr));
  ASSERT_EQ(t.dt->Find(1, kAgent, id), nullptr);
  AnyEntry* remade = ACInsertEntry(slot, kACAgent, 1, kAgent, id);
  ASSERT_NE(remade, nullptr);
  EXPECT_EQ(remade, t.dt->Find(1, kAgent, id));
  EXPECT_EQ(ACInsertEntry(slot, kACAgent, 1, kAgent, 0), nullptr);
}

}  // namespace
