// Entry conversion and the insert cache: the per-entry working record of a
// processing run and the steps that fill it, the string ids a run keeps for
// its whole length, the find-or-create call through which crunching reaches
// every record (a cache of recent answers), the rule that counts one hit
// into a Hits block, and the pair records.
//
// Processing thread only, while the run holds the database: the transaction,
// the cache and the alias buffer are module state serving one run at a time.
#pragma once

#include <cstdint>

#include "database/datatable.h"
#include "database/records.h"
#include "process/mergereader.h"

class StringTable;

// Per-entry working record, reused for every entry of a run.
struct LogTransaction {
  int16_t set;        // the sub-report being counted
  uint16_t flags;     // kLTNumericHost
  int16_t month;      // months since January 1900
  uint32_t time;      // seconds since 1970
  uint32_t host;      // string id, or the IPv4 number with kLTNumericHost
  uint32_t path;      // string id of the first path_len bytes of the path
  uint32_t ref_len;   // referrer length up to its query; 0 without one
  char* ref_query;    // the referrer's query separator in the line, or null
  uint32_t agent;     // string id of the agent
  uint8_t texts_done; // 1 once PostPRtoE filled the ids below
  uint32_t status;
  uint32_t method;
  uint32_t protocol;
  uint32_t referrer;  // only while PreLocalRef is off
  uint32_t user;
  uint32_t domain;
  uint32_t server;
  uint32_t language;
};

constexpr uint16_t kLTNumericHost = 1;

// Record types with their flags in one word: flags * 256 + type.
constexpr int TypeWord(int type, int flags) { return flags * 256 + type; }
constexpr int kTWNumericHost = TypeWord(kHost, FLAG_NUMBER);       // 259
constexpr int kTWGroup = TypeWord(kGroup, FLAG_NUMBER);            // 352
constexpr int kTWSubReport = TypeWord(kSubReport, FLAG_NUMBER);    // 357
constexpr int kTWDNSTranslation = TypeWord(kDNSTranslation, FLAG_NUMBER);  // 360
constexpr int kTWSetMask = TypeWord(kSetMask, FLAG_NUMBER);        // 361

// Size of the alias buffer PrePRtoE rewrites the path into.
constexpr int kAliasBuffer = 1024;

// String ids a run holds one reference on from its database load to its end.
extern uint32_t str_unresolved;  // "(Unresolved)"
extern uint32_t str_200;         // "200"
extern uint32_t str_unknown;     // "(Unknown)"
extern uint32_t str_robots;      // "/robots.txt"
extern uint32_t str_none;        // "(None)"

// Interns and references the run's texts (also "/", "(Any)", "(All Others)").
// False when the table could not take one; what was taken stays referenced
// until RunStringsRelease.
bool RunStringsInit(StringTable& strings);
// Gives back every reference RunStringsInit took.
void RunStringsRelease(StringTable& strings);

// 1 when the entry lies in [from, until) (until 0xFFFFFFFF: no end); the
// transaction is then started and the global request aliases applied to the
// path. 0 when outside: the log's filtered count grows.
int PrePRtoE(LMEntry* entry, LogTransaction* t, uint32_t from, uint32_t until);
// 1 with the host, path and agent interned; 0 when t->set is 0 (the log's
// not-in-any-report count grows). Adds no references.
int PRtoE(LMEntry* entry, LogTransaction* t, StringTable& strings);
// Interns the remaining texts and sets texts_done. referrer_memo, when
// given, holds the id of a referrer met before (the visit's last), which is
// taken without hashing while it names this entry's referrer, and is updated;
// any value in it is safe.
void PostPRtoE(LMEntry* entry, LogTransaction* t, StringTable& strings,
               uint32_t* referrer_memo = nullptr);

// The table InsertEntry and the pair functions work on; also resets the
// cache. The table's move watch then resets the cache whenever the table
// moves or drops records, and forgets the table when it is destroyed.
void InsertUseTable(DataTable* table);
// Forgets every cache slot (the agent cache's records too).
void InsertReset();
// The record (set, type word, name), found or made; null for name 0 or when
// the table refuses it. Recent answers are cached by key, so a key asked
// again soon is answered without the table; refusals are not kept.
inline AnyEntry* InsertEntry(int set, int type_word, uint32_t name);
// Starts fetching the record InsertEntry(set, type_word, name) would give,
// for the set of the type's last answer, when the cache knows it; a hint
// for an entry soon to come, which changes nothing.
void InsertPrefetch(int type_word, uint32_t name);
// Table look-ups InsertEntry made (tests see the cache work).
uint32_t InsertLookups();

// Saturating counter steps for the stored widths of records and visits. The
// add's carry says the counter was at its largest already: an add and a jump
// not taken, where a comparison costs three instructions more.
inline void SatInc(uint32_t& c) {
  uint32_t next;
  if (!__builtin_add_overflow(c, 1u, &next)) c = next;
}
inline void SatInc(uint16_t& c) {
  uint16_t next;
  if (!__builtin_add_overflow(c, uint16_t{1}, &next)) c = next;
}
inline void SatAdd(uint32_t& c, uint64_t n) { c = n >= UINT32_MAX - c ? UINT32_MAX : c + static_cast<uint32_t>(n); }
inline void SatAdd(int32_t& c, int64_t n) {
  const int64_t sum = int64_t{c} + n;
  c = sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum);
}

// v += bytes, kept in normal form (lo below 2^30); saturates at hi 0xFFFFFFFF.
inline void VLAddBytes(VeryLong* v, uint32_t bytes) {
  const uint64_t lo = uint64_t{v->lo} + bytes;
  // Most sums stay below the low word's unit: hi is then left as it is.
  if (lo < kVLUnit && v->hi != UINT32_MAX) {
    v->lo = static_cast<uint32_t>(lo);
    return;
  }
  if (v->hi == UINT32_MAX) return;  // saturated: the largest total it can hold
  const uint64_t hi = uint64_t{v->hi} + (lo >> 30);
  if (hi >= UINT32_MAX) {
    v->hi = UINT32_MAX;
    v->lo = kVLUnit - 1;
    return;
  }
  v->hi = static_cast<uint32_t>(hi);
  v->lo = static_cast<uint32_t>(lo & (kVLUnit - 1));
}

// Counts one hit: kind is the request kind (1 page, 2 graphic, 4 download,
// 8 other), error a status of 400 or above. Bytes count for errors too.
// Every counter saturates at its largest value. Inline: an entry counts a
// dozen of them.
[[gnu::always_inline]] inline void CountHit(Hits* hits, uint32_t bytes, int kind, bool error) {
  if (error) {
    SatInc(hits->errors);
  } else {
    SatInc(hits->hits);
    if (kind == 1) SatInc(hits->pages);
    else if (kind == 4) SatInc(hits->downloads);
  }
  VLAddBytes(&hits->bytes, bytes);
}

// The pair record (set, type, name, key2) with its count raised by one.
// Pair records are cached beside the insert cache and reset with it.
PairEntry* DualHit(int type, uint32_t name, uint32_t key2, int set);
// The same pair with its count raised to time when later.
PairEntry* DualDate(int type, uint32_t name, uint32_t key2, int set, uint32_t time);

// The one Report record; its absence stops the program.
ReportEntry* GetReport(DataTable& table);
// The id of "(Tag " + text of id (at most 99 bytes) + ")".
uint32_t MakeTagRef(StringTable& strings, uint32_t id);

// --- The insert cache's two levels, inline: nearly every answer comes from them ---

namespace insert_detail {

struct CacheSlot {
  uint64_t word;  // SlotWord of the key; 0: empty (no record has name 0)
  AnyEntry* record;
};
// The last answer per record type: an entry's code, method, protocol,
// domain or hour is nearly always the previous entry's.
extern CacheSlot last[NumberOfTypes];
// The second level: the records an entry names are mostly those of the few
// sizes, extensions and visit buckets a log keeps coming back to, or a host
// or request seen a moment ago, so recent answers kept by key answer most of
// what the first level cannot. A key has a pair of slots (one cache line
// holds both), the latest used first: two keys meeting in a pair both stay.
constexpr int kRecentBits = 14;  // slots; pairs are half as many
alignas(64) extern CacheSlot recent[1 << kRecentBits];
// Null: no table, and every slot empty. While it is set, its move watch
// empties the slots whenever its records move or go, so a slot holding a key
// holds that key's record.
extern DataTable* table;

inline uint32_t CacheKey(int set, int type_word) {
  return static_cast<uint32_t>(set) << 16 | (static_cast<uint32_t>(type_word) & 0xFF'FF);
}
// The key (set, type word, name) as one word, compared at once.
inline uint64_t SlotWord(uint32_t name, uint32_t key) { return uint64_t{key} << 32 | name; }
// The pair of slots of the key.
inline CacheSlot* RecentPair(uint32_t name, uint32_t key) {
  const uint32_t h = (name * 0x9E3779B1u) ^ (key * 0x85EBCA77u);
  return &recent[((h ^ (h >> 15)) & ((1u << (kRecentBits - 1)) - 1)) * 2];
}
// The table's answer, kept in both levels; null for name 0, types past the
// last and without a table.
AnyEntry* InsertSlow(int set, int type_word, uint32_t name);

}  // namespace insert_detail

inline AnyEntry* InsertEntry(int set, int type_word, uint32_t name) {
  using namespace insert_detail;
  if (name == 0) return nullptr;  // an entry without the text: no record
  const int type = type_word & 0xFF;
  if (type < NumberOfTypes) {
    const uint32_t key = CacheKey(set, type_word);
    const uint64_t word = SlotWord(name, key);
    CacheSlot& first = last[type];
    if (first.word == word) return first.record;
    CacheSlot* pair = RecentPair(name, key);
    if (pair[0].word == word) {
      first = pair[0];
      return first.record;
    }
    if (pair[1].word == word) {
      first = pair[1];
      pair[1] = pair[0];
      pair[0] = first;
      return first.record;
    }
  }
  return InsertSlow(set, type_word, name);
}
