// The agent cache of a processing run. A log names few distinct agents (a
// site's busiest day rarely has more than a few thousand) but every entry
// carries one, often a hundred bytes and more, so cleaning, interning and
// classifying each of them again would be most of an entry's cost. The cache
// maps an agent's raw text, as the log writes it, to its cleaned text (kept
// here, so the entry can point at it), the cleaned text's string-table hash
// and id, and the Agent, Browser and Platform records last used for it.
//
// Nothing in it is trusted blindly: the id is used only while the string
// table still holds the cleaned text under it, and the records only while no
// InsertReset came since they were stored (records may have moved or gone).
// The cache has a fixed capacity; once it is full, or for an agent longer
// than kACMaxAgent, the caller cleans and interns as if it did not exist.
//
// Processing thread only; one cache serves one run (ACBegin to ACEnd). Each
// thread that parses a log read ahead (its reading thread and each of its
// workers) keeps an ACTable of its own (raw and cleaned texts only), so each
// agent is cleaned once per thread off the processing thread, and the run's
// cache adopts the cleaned text.
#pragma once

#include <cstdint>

#include "database/records.h"
#include "process/entries.h"

class StringTable;

// Longest raw agent kept in the cache.
constexpr uint32_t kACMaxAgent = 2048;
// Agents the cache holds at most.
constexpr uint32_t kACSlots = 8192;

// The records a slot remembers, by kind.
enum ACRecord { kACAgent, kACBrowser, kACPlatform, kACRecords };

struct AgentSlot {
  uint64_t key;         // fast hash of the raw text
  uint32_t raw_len;     // bytes of the raw text
  uint32_t clean_len;   // bytes of the cleaned text
  uint32_t clean_hash;  // StringTable::Hash of the cleaned text
  uint32_t id;          // its string id when last interned, 0 before
  uint32_t generation;  // the record generation of `records`
  int32_t set;          // the sub-report of `records`
  struct {
    uint32_t name;  // the record's name (string id), 0 for none stored
    AnyEntry* record;
  } records[kACRecords];  // the Agent, Browser and Platform records last used
  uint8_t trim;           // the trimming setting the text was cleaned with
  char* raw;              // the raw text, NUL-terminated
  char* clean;            // the cleaned text, NUL-terminated
};

// Starts the run's cache (empty). Idempotent while a cache is active.
void ACBegin();
// Drops the cache and its memory; slots handed out before are invalid.
void ACEnd();

// Cleans the NUL-terminated agent of a log line as CleanAgent(agent, trim)
// does. With the cache: returns the agent's slot, whose `clean` text (valid
// until ACEnd) the caller uses instead of the line's; the line is left as it
// was. Without (no cache, cache full, agent too long): cleans the line's text
// in place and returns null. *length is the cleaned text's length.
AgentSlot* ACClean(char* agent, bool trim, uint32_t* length);

// The run's cache's slot for an agent another table has cleaned: found by its
// raw text, or made from the slot's texts without cleaning again; null when
// there is no cache or it is full.
AgentSlot* ACAdopt(const AgentSlot& cleaned);

// A table of raw agents and their cleaned texts for one thread; the run's
// cache is one of them. Slots never move and their texts never change, so a
// slot handed to another thread (after a hand-off that orders the memory)
// stays readable there while the owner adds more.
struct ACTable;
// A new empty table; null when there is no memory.
ACTable* ACNewTable();
void ACDeleteTable(ACTable* table);
// The table's slot of the NUL-terminated raw agent (raw_len bytes), made when
// new by cleaning a copy; null when the table is full or the agent longer
// than kACMaxAgent (the caller then cleans the agent itself).
AgentSlot* ACFind(ACTable* table, const char* agent, uint32_t raw_len, bool trim);
// The slot's number in its table, and the slot of a number.
uint32_t ACSlotNumber(const ACTable* table, const AgentSlot* slot);
const AgentSlot* ACSlotAt(const ACTable* table, uint32_t number);

// The string id of the slot's cleaned text, interned through `strings` with
// the cached hash when the cached id no longer names it. The id is taken
// without a look at the text while the Agent record the slot stored for it
// still stands in the insert cache's table (its name holds the text).
uint32_t ACStringId(AgentSlot* slot, StringTable& strings);

// The record (set, type, name) for the slot's agent, as InsertEntry gives
// it: the one the slot stored when it is still valid for that set and name,
// else InsertEntry's answer, which the slot then stores. `kind` names the
// slot's place for the type (kAgent, kBrowser or kPlatform records). A null
// slot asks InsertEntry directly.
inline AnyEntry* ACInsertEntry(AgentSlot* slot, ACRecord kind, int set, int type, uint32_t name);

// Records may have moved or gone: every slot's record pointers are forgotten
// (InsertReset calls this).
void ACForgetRecords();

// --- ACInsertEntry's answer from the slot, inline ---

namespace ac_detail {
// Grows with every ACForgetRecords: a slot's records stand only while its
// generation is this one.
extern uint32_t generation;
// The rest of ACInsertEntry: InsertEntry's answer, stored in the slot.
AnyEntry* InsertSlow(AgentSlot* slot, ACRecord kind, int set, int type, uint32_t name);
}  // namespace ac_detail

inline AnyEntry* ACInsertEntry(AgentSlot* slot, ACRecord kind, int set, int type, uint32_t name) {
  if (slot != nullptr && name != 0) {
    const auto& r = slot->records[kind];
    if (slot->generation == ac_detail::generation && slot->set == set && r.name == name &&
        r.record != nullptr)
      return r.record;
  }
  return ac_detail::InsertSlow(slot, kind, set, type, name);
}
