// The agent cache: an open-addressed index of slot numbers over a fixed array
// of slots, and one arena for the texts, all taken at ACBegin and given back
// at ACEnd.
#include "process/agentcache.h"

#include <cstring>
#include <memory>
#include <new>

#include "common/text.h"
#include "database/strtable.h"
#include "process/agents.h"
#include "process/entries.h"

constexpr uint32_t kIndexSize = 2 * kACSlots;  // a power of two: at most half full
constexpr size_t kArenaBytes = size_t{4} << 20;

struct ACTable {
  AgentSlot slots[kACSlots];
  uint16_t index[kIndexSize];  // slot number + 1, 0 empty
  uint32_t count = 0;          // slots in use
  size_t used = 0;             // arena bytes in use
  char arena[kArenaBytes];
};

namespace {

std::unique_ptr<ACTable> cache;

static_assert(kACSlots < 65536, "slot numbers fit the index entries");

// The cache's own hash of a raw agent: eight bytes a step, so looking an agent
// up costs far less than cleaning it; the raw text is compared on a match.
uint64_t RawKey(const char* text, size_t length, bool trim) { return TextKey(text, length, trim ? 1 : 0); }

char* Keep(ACTable* t, const char* text, size_t length) {
  char* at = t->arena + t->used;
  std::memcpy(at, text, length);
  at[length] = '\0';
  t->used += length + 1;
  return at;
}

void Clear(ACTable* t) {
  // Left uninitialised: only the index needs clearing, and untouched slots
  // and arena cost no memory.
  t->count = 0;
  t->used = 0;
  std::memset(t->index, 0, sizeof t->index);
}

// The slot of the raw agent in t, made when new: its cleaned text is `clean`
// (clean_len bytes) when given, else a cleaned copy of the raw text. Null
// when t is full or the agent too long.
AgentSlot* Lookup(ACTable* t, const char* agent, size_t raw_len, bool trim, const char* clean,
                  uint32_t clean_len) {
  if (raw_len > kACMaxAgent) return nullptr;
  const uint64_t key = RawKey(agent, raw_len, trim);
  uint32_t at = static_cast<uint32_t>(key) & (kIndexSize - 1);
  for (; t->index[at] != 0; at = (at + 1) & (kIndexSize - 1)) {
    AgentSlot& s = t->slots[t->index[at] - 1];
    if (s.key == key && s.raw_len == raw_len && s.trim == trim &&
        std::memcmp(s.raw, agent, raw_len) == 0)
      return &s;
  }
  // A new agent: kept only while the slots and the arena have room for it
  // (the cleaned text is never longer than the raw one).
  if (t->count == kACSlots || t->used + 2 * (raw_len + 1) > kArenaBytes) return nullptr;
  AgentSlot& s = t->slots[t->count];
  s = AgentSlot{};
  s.key = key;
  s.raw_len = static_cast<uint32_t>(raw_len);
  s.trim = trim;
  s.raw = Keep(t, agent, raw_len);
  if (clean != nullptr) {
    s.clean = Keep(t, clean, clean_len);
    s.clean_len = clean_len;
  } else {
    // Cleaned in the table's copy: the line keeps its raw text.
    s.clean = Keep(t, agent, raw_len);
    s.clean_len = static_cast<uint32_t>(CleanAgent(s.clean, trim));
  }
  s.clean_hash = StringTable::Hash(s.clean, s.clean_len);
  t->index[at] = static_cast<uint16_t>(++t->count);
  return &s;
}

}  // namespace

void ACBegin() {
  if (!cache) cache.reset(new ACTable);
  Clear(cache.get());
}

void ACEnd() { cache.reset(); }

AgentSlot* ACClean(char* agent, bool trim, uint32_t* length) {
  const size_t raw_len = std::strlen(agent);
  AgentSlot* s = cache ? Lookup(cache.get(), agent, raw_len, trim, nullptr, 0) : nullptr;
  *length = s != nullptr ? s->clean_len : static_cast<uint32_t>(CleanAgent(agent, trim));
  return s;
}

AgentSlot* ACAdopt(const AgentSlot& cleaned) {
  if (!cache) return nullptr;
  return Lookup(cache.get(), cleaned.raw, cleaned.raw_len, cleaned.trim != 0, cleaned.clean,
                cleaned.clean_len);
}

ACTable* ACNewTable() {
  ACTable* t = new (std::nothrow) ACTable;
  if (t != nullptr) Clear(t);
  return t;
}

void ACDeleteTable(ACTable* table) { delete table; }

AgentSlot* ACFind(ACTable* table, const char* agent, uint32_t raw_len, bool trim) {
  return Lookup(table, agent, raw_len, trim, nullptr, 0);
}

uint32_t ACSlotNumber(const ACTable* table, const AgentSlot* slot) {
  return static_cast<uint32_t>(slot - table->slots);
}

const AgentSlot* ACSlotAt(const ACTable* table, uint32_t number) { return &table->slots[number]; }

uint32_t ACStringId(AgentSlot* slot, StringTable& strings) {
  // While the Agent record the slot stored stands, it holds a reference to
  // its name, so the id still names the text; a record can go only in a drop
  // or reset, which ends the slot's generation.
  const auto& agent = slot->records[kACAgent];
  if (slot->generation == ac_detail::generation && slot->id != 0 && agent.record != nullptr &&
      agent.name == slot->id && insert_detail::table && &insert_detail::table->Strings() == &strings)
    return slot->id;
  // Else the text may have been freed and its id handed to another text since.
  return strings.InsertAgain(slot->clean, static_cast<int>(slot->clean_len), slot->clean_hash,
                             &slot->id);
}

namespace ac_detail {

uint32_t generation = 1;

AnyEntry* InsertSlow(AgentSlot* slot, ACRecord kind, int set, int type, uint32_t name) {
  if (slot == nullptr || name == 0) return InsertEntry(set, type, name);
  if (slot->generation != generation || slot->set != set) {
    for (auto& r : slot->records) r = {0, nullptr};
    slot->generation = generation;
    slot->set = set;
  }
  auto& r = slot->records[kind];
  AnyEntry* record = InsertEntry(set, type, name);
  r = {name, record};
  return record;
}

}  // namespace ac_detail

void ACForgetRecords() { ++ac_detail::generation; }
