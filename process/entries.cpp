#include "process/entries.h"

#include <cstring>
#include <utility>

#include "common/assert.h"
#include "common/text.h"
#include "config/cfgdesc.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/agentcache.h"

uint32_t str_unresolved = 0;
uint32_t str_200 = 0;
uint32_t str_unknown = 0;
uint32_t str_robots = 0;
uint32_t str_none = 0;

namespace {

// Texts referenced for the run without a global of their own.
uint32_t run_slash = 0, run_any = 0, run_others = 0;

struct RunText {
  uint32_t* id;
  const char* text;
};
const RunText kRunTexts[] = {
    {&str_unresolved, "(Unresolved)"}, {&str_200, "200"},     {&str_unknown, "(Unknown)"},
    {&str_robots, "/robots.txt"},      {&str_none, "(None)"}, {&run_slash, "/"},
    {&run_any, "(Any)"},               {&run_others, "(All Others)"},
};

// The rewritten path lives here until the next entry.
char alias_path[kAliasBuffer];
// The constant request every "*" is counted as.
char any_path[] = "(Any)";

uint32_t ie_lookups = 0;

using insert_detail::CacheSlot;
using insert_detail::CacheKey;
using insert_detail::RecentPair;

// Pair records by their two keys, the set and type, direct-mapped: the pairs
// of a page and the graphics it shows come back with every visitor of it.
struct PairSlot {
  uint32_t name;  // 0: empty (no pair has name 0)
  uint32_t key2;
  uint32_t key;   // set << 16 | type
  PairEntry* record;
};
constexpr int kPairBits = 11;
PairSlot pair_cache[1 << kPairBits];

// Ids of texts by the hash the string table files them under, for the hosts,
// paths and referrers of entries: a log has a few thousand distinct ones of
// each, so nearly every entry's was interned a moment ago. A hash has a pair of slots, the
// latest used first. A slot's id is taken only while it names the text
// (Names, the index search's own test), so the answer is Insert's and the
// index search is spent only on a text not met a moment ago.
struct TextSlot {
  uint32_t hash;    // StringTable::Hash of the text
  uint32_t length;  // its length; 0 with an empty slot
  uint32_t id;      // its id when last interned
  uint32_t spare;   // keeps a pair of slots in half a cache line
};
struct TextCache {
  static constexpr int kBits = 12;  // slots; pairs are half as many
  alignas(64) TextSlot slots[1 << kBits];

  // Insert's id of the `length` bytes at text, whose hash is `hash`. Inline:
  // the answer is nearly always the first slot's.
  [[gnu::always_inline]] uint32_t Intern(StringTable& strings, const char* text, uint32_t length, uint32_t hash) {
    TextSlot* pair = &slots[(hash & ((1u << (kBits - 1)) - 1)) * 2];
    if (pair[0].hash == hash && pair[0].length == length && strings.Names(pair[0].id, text, length))
      return pair[0].id;
    return InternAgain(strings, text, length, hash, pair);
  }
  // Intern past the first slot of the pair.
  static uint32_t InternAgain(StringTable& strings, const char* text, uint32_t length, uint32_t hash,
                              TextSlot* pair) {
    if (pair[1].hash == hash && pair[1].length == length && strings.Names(pair[1].id, text, length)) {
      std::swap(pair[0], pair[1]);
      return pair[0].id;
    }
    const uint32_t id = strings.Insert(text, static_cast<int>(length), hash);
    if (id != 0) {  // a refusal is not kept: the next entry asks Insert again
      pair[1] = pair[0];
      pair[0] = {hash, length, id, 0};
    }
    return id;
  }
};
TextCache host_cache, path_cache, referrer_cache;

// With the entry's hashes from its reading thread the host and path are not
// hashed here.
uint32_t InternHost(StringTable& strings, const LMEntry& e) {
  if (e.hashed & kLMHashHost) return host_cache.Intern(strings, e.host, e.host_len, e.host_hash);
  if (!e.host) return 0;
  const uint32_t length = static_cast<uint32_t>(std::strlen(e.host));
  return host_cache.Intern(strings, e.host, length, StringTable::Hash(e.host, length));
}
uint32_t InternPath(StringTable& strings, const LMEntry& e) {
  const uint32_t hash = e.hashed & kLMHashPath ? e.path_hash : StringTable::Hash(e.path, e.path_len);
  return path_cache.Intern(strings, e.path, e.path_len, hash);
}

// The last ids PostPRtoE got for user, domain, server and language: the next
// entry nearly always has the same texts.
uint32_t last_texts[4];

// Insert's id of a referrer: the visit's memo when given (a visitor's referrer
// is mostly the page met before), else through the referrer cache, hashed
// here unless `hashed` says its reading thread did; the memo takes the answer.
uint32_t InternReferrer(StringTable& strings, const char* text, uint32_t length, bool hashed, uint32_t hash,
                        uint32_t* memo) {
  if (memo && strings.Names(*memo, text, length)) return *memo;
  if (!hashed) hash = StringTable::Hash(text, length);
  const uint32_t id = referrer_cache.Intern(strings, text, length, hash);
  if (memo) *memo = id;
  return id;
}

// The ids of the last two texts of a field a log mixes few of and mostly one
// (method, protocol, a status other than 200), the latest first.
struct RecentTexts {
  uint32_t id[2];
  uint64_t word[2];  // StringTable::ShortWord of id's text when taken by word, else 0
  uint64_t epoch;    // the table's Epoch() when the words were taken
};
RecentTexts recent_methods, recent_protocols, recent_statuses;

// True when the NUL-terminated text is exactly `kept`.
inline bool SameText(const char* text, const char* kept) {
  size_t i = 0;
  while (text[i] != 0 && text[i] == kept[i]) ++i;
  return text[i] == kept[i];
}

// Moves the second id (and its word) to the front.
inline void TakeSecond(RecentTexts& recent) {
  std::swap(recent.id[0], recent.id[1]);
  std::swap(recent.word[0], recent.word[1]);
}
// Puts a new answer in front; a refusal (0) is not kept, so the next entry
// asks Insert again.
inline uint32_t TakeNew(RecentTexts& recent, uint32_t id, uint64_t word) {
  if (id != 0) {
    recent.id[1] = recent.id[0];
    recent.word[1] = recent.word[0];
    recent.id[0] = id;
    recent.word[0] = word;
  }
  return id;
}

// Insert's id of the text, taken from `recent` while one of its ids names the
// text now (an id freed and handed to another text names that one), which
// Insert's answer then is too: the table holds each text under one id.
uint32_t InternRecent(StringTable& strings, const char* text, RecentTexts& recent) {
  if (*text == 0) return 0;  // Insert takes no empty text
  if (recent.id[0] != 0 && SameText(text, strings.Get(recent.id[0]))) return recent.id[0];
  if (recent.id[1] != 0 && SameText(text, strings.Get(recent.id[1]))) {
    TakeSecond(recent);
    return recent.id[0];
  }
  return TakeNew(recent, strings.Insert(text), 0);
}

// InternRecent for a text whose ShortWord (not 0) its reading thread worked
// out. A word names one text, and an id taken for it still names that text
// while the table's epoch is the one the words were taken in, so an equal
// word gives the id InternRecent would find by comparing the texts, without
// reading them. InternShort has tried the latest word already.
uint32_t InternWord(StringTable& strings, const char* text, uint64_t word, RecentTexts& recent) {
  if (recent.epoch == strings.Epoch()) {
    if (recent.word[1] == word) {
      TakeSecond(recent);
      return recent.id[0];
    }
  } else {
    recent = RecentTexts{};
    recent.epoch = strings.Epoch();
  }
  return TakeNew(recent, strings.Insert(text), word);
}

// The id of a method, protocol or status text, by its word when the entry
// brings one. Inline: the answer is nearly always the latest word's.
inline uint32_t InternShort(StringTable& strings, const LMEntry& e, const char* text, uint64_t word,
                            RecentTexts& recent) {
  if (!(e.hashed & kLMHashShort) || word == 0) return InternRecent(strings, text, recent);
  if (recent.word[0] == word && recent.epoch == strings.Epoch()) return recent.id[0];
  return InternWord(strings, text, word, recent);
}
uint32_t InternAgain(StringTable& strings, const char* text, uint32_t* last) {
  if (!text) return 0;
  // The reader's own constant for an absent field is "(Unknown)", which the
  // run holds under str_unknown.
  if (text == kTextUnknown && str_unknown != 0) return str_unknown;
  return strings.InsertAgain(text, last);
}

// The view's settings entry conversion reads, taken once per view.
struct ConvertSettings {
  uint32_t serial = 0;       // FlViewSerial() they were read from; 0 never
  bool alias_query = false;  // AliasQuery
  bool req_aliases = false;  // ALReqTo has items
  bool pre_local_ref = false;  // PreLocalRef
};
ConvertSettings convert;

void ReadSettings() {
  convert.serial = FlViewSerial();
  convert.alias_query = FlLong(cfg::AliasQuery, 0) != 0;
  convert.req_aliases = FlListCnt(cfg::ALReqTo, 0) > 0;
  convert.pre_local_ref = FlLong(cfg::PreLocalRef, 0) != 0;
}
inline const ConvertSettings& Settings() {
  if (convert.serial != FlViewSerial() || convert.serial == 0) ReadSettings();
  return convert;
}

}  // namespace

bool RunStringsInit(StringTable& strings) {
  bool ok = true;
  for (const RunText& r : kRunTexts) {
    *r.id = strings.Insert(r.text);
    if (*r.id == 0) ok = false;
    strings.Ref(*r.id);
  }
  return ok;
}

void RunStringsRelease(StringTable& strings) {
  for (const RunText& r : kRunTexts) {
    strings.UnRef(*r.id);
    *r.id = 0;
  }
}

namespace {

// The query joined for the request aliases and the aliases applied, for
// PrePRtoE: out of line, so an entry of a run without them takes no stack
// frame for the joining buffer.
[[gnu::noinline]] void ApplyAliases(LMEntry* entry, const ConvertSettings& settings) {
  const bool alias_query = settings.alias_query;
  const char* text = entry->path;
  char joined[kAliasBuffer];
  if (alias_query && entry->query) {
    if (entry->query == entry->path + entry->path_len + 1) {
      entry->path[entry->path_len] = '?';
    } else if (entry->path_len <= kAliasBuffer - 1) {
      size_t query_len = std::strlen(entry->query);
      size_t room = kAliasBuffer - 1 - entry->path_len;
      std::memcpy(joined, entry->path, entry->path_len);
      size_t n = entry->path_len;
      if (room > 0) {
        joined[n++] = '?';
        --room;
        if (query_len > room) query_len = room;
        std::memcpy(joined + n, entry->query, query_len);
        n += query_len;
      }
      joined[n] = '\0';
      text = joined;
    }
  }
  if (settings.req_aliases && FlPatReplace(cfg::ALReqTo, 0, text, alias_path, sizeof(alias_path))) {
    alias_path[sizeof(alias_path) - 1] = '\0';
    entry->path = alias_path;
    entry->hashed &= static_cast<uint8_t>(~kLMHashPath);
    if (alias_query) {
      char* mark = std::strchr(alias_path, '?');
      if (mark) {
        *mark = '\0';
        entry->path_len = static_cast<uint32_t>(mark - alias_path);
        entry->query = mark[1] ? mark + 1 : nullptr;
      } else {
        entry->path_len = static_cast<uint32_t>(std::strlen(alias_path));
        entry->query = nullptr;
      }
    } else {
      entry->path_len = static_cast<uint32_t>(std::strlen(alias_path));
    }
  }
}

}  // namespace

int PrePRtoE(LMEntry* entry, LogTransaction* t, uint32_t from, uint32_t until) {
  if (entry->time < from || entry->time >= until) {
    if (entry->log) ++entry->log->filtered;
    return 0;
  }
  t->flags = 0;
  t->time = entry->time;
  t->month = static_cast<int16_t>(entry->month_index);
  if (entry->host_ip != 0) {
    t->host = entry->host_ip;
    t->flags |= kLTNumericHost;
  }
  if (!entry->path) return 1;

  const ConvertSettings& settings = Settings();
  if ((settings.alias_query && entry->query) || settings.req_aliases) ApplyAliases(entry, settings);
  if (entry->path_len == 1 && entry->path[0] == '*') {
    entry->path = any_path;
    entry->path_len = 5;
    entry->hashed &= static_cast<uint8_t>(~kLMHashPath);
  }
  return 1;
}

int PRtoE(LMEntry* entry, LogTransaction* t, StringTable& strings) {
  if (t->set == 0) {
    if (entry->log) ++entry->log->not_in_report;
    return 0;
  }
  if (!(t->flags & kLTNumericHost)) t->host = InternHost(strings, *entry);
  t->path = entry->path ? InternPath(strings, *entry) : 0;
  if (entry->referrer) {
    t->ref_query = entry->ref_query;
    t->ref_len = entry->ref_len;
  } else {
    t->ref_query = nullptr;
    t->ref_len = 0;
  }
  if (entry->agent_slot != nullptr)
    t->agent = ACStringId(entry->agent_slot, strings);
  else
    t->agent = !entry->agent                       ? 0
               : entry->hashed & kLMHashAgent ? strings.Insert(entry->agent, static_cast<int>(entry->agent_len),
                                                               entry->agent_hash)
                                              : strings.Insert(entry->agent, static_cast<int>(entry->agent_len));
  t->texts_done = 0;
  return 1;
}

void PostPRtoE(LMEntry* entry, LogTransaction* t, StringTable& strings, uint32_t* referrer_memo) {
  t->texts_done = 1;
  const LMEntry& e = *entry;
  t->status = e.status == 200   ? str_200
              : e.status_text ? InternShort(strings, e, e.status_text, e.status_word, recent_statuses)
                              : 0;
  // A log repeats these few texts on nearly every line.
  t->method = e.method ? InternShort(strings, e, e.method, e.method_word, recent_methods) : str_none;
  t->protocol = e.protocol ? InternShort(strings, e, e.protocol, e.protocol_word, recent_protocols) : str_none;
  if (!Settings().pre_local_ref) {
    // The reading thread's hash is of the referrer as it cut it.
    const bool hashed = entry->hashed & kLMHashRef && t->ref_len == entry->ref_len;
    t->referrer = !entry->referrer || t->ref_len == 0
                      ? 0
                      : InternReferrer(strings, entry->referrer, t->ref_len, hashed, entry->ref_hash, referrer_memo);
  }
  t->user = InternAgain(strings, entry->user, &last_texts[0]);
  t->domain = InternAgain(strings, entry->domain, &last_texts[1]);
  t->server = InternAgain(strings, entry->server, &last_texts[2]);
  t->language = InternAgain(strings, entry->language, &last_texts[3]);
}

namespace insert_detail {

CacheSlot last[NumberOfTypes];
alignas(64) CacheSlot recent[1 << kRecentBits];
DataTable* table = nullptr;

AnyEntry* InsertSlow(int set, int type_word, uint32_t name) {
  if (name == 0 || !table) return nullptr;
  const int type = type_word & 0xFF;
  if (type >= NumberOfTypes) return nullptr;  // no such record type
  ++ie_lookups;
  AnyEntry* record = table->Insert(set, type_word, name);
  // A refusal is not kept: the next call asks the table again.
  if (record) {
    const uint32_t key = CacheKey(set, type_word);
    CacheSlot* pair = RecentPair(name, key);
    pair[1] = pair[0];
    last[type] = pair[0] = {SlotWord(name, key), record};
  }
  return record;
}

}  // namespace insert_detail

void InsertPrefetch(int type_word, uint32_t name) {
  using namespace insert_detail;
  const int type = type_word & 0xFF;
  if (name == 0 || type >= NumberOfTypes || !table) return;
  const uint32_t key = CacheKey(static_cast<int>(last[type].word >> 48), type_word);
  const CacheSlot* pair = RecentPair(name, key);
  const uint64_t word = SlotWord(name, key);
  const CacheSlot* slot = pair[0].word == word ? &pair[0] : pair[1].word == word ? &pair[1] : nullptr;
  if (slot) {
    const char* record = reinterpret_cast<const char*>(slot->record);
    __builtin_prefetch(record);
    __builtin_prefetch(record + 64);
  }
}

namespace {
// The insert cache's table's move watch. A table the cache left keeps the
// watch (it may be gone: the cache never touches it again) and is ignored.
void TableMoved(const DataTable* moved, bool gone) {
  if (moved != insert_detail::table) return;
  InsertReset();
  if (gone) insert_detail::table = nullptr;
}
}  // namespace

void InsertUseTable(DataTable* table) {
  insert_detail::table = table;
  if (table) table->SetMoveWatch(TableMoved);
  InsertReset();
}

void InsertReset() {
  std::memset(insert_detail::last, 0, sizeof(insert_detail::last));
  std::memset(insert_detail::recent, 0, sizeof(insert_detail::recent));
  std::memset(pair_cache, 0, sizeof(pair_cache));
  ACForgetRecords();
}

uint32_t InsertLookups() { return ie_lookups; }

namespace {
PairEntry* PairRecord(int type, uint32_t name, uint32_t key2, int set) {
  DataTable* const table = insert_detail::table;
  if (!table || name == 0) return nullptr;
  const uint32_t k = static_cast<uint32_t>(set) << 16 | static_cast<uint32_t>(type & 0xFF);
  const uint32_t h = name * 0x9E3779B1u ^ key2 * 0x85EBCA77u ^ k * 0xC2B2AE3Du;
  PairSlot& slot = pair_cache[(h ^ (h >> 16)) & ((1u << kPairBits) - 1)];
  if (slot.name == name && slot.key2 == key2 && slot.key == k) return slot.record;
  Data2Header key{};
  key.set = static_cast<uint16_t>(set);
  key.type = static_cast<uint8_t>(type);
  key.flags = FLAG_KEY2;
  key.name = name;
  key.key2 = key2;
  AnyEntry* record = table->Insert(&key);
  if (!record) return nullptr;
  slot = {name, key2, k, &record->pair};
  return &record->pair;
}
}  // namespace

PairEntry* DualHit(int type, uint32_t name, uint32_t key2, int set) {
  PairEntry* pair = PairRecord(type, name, key2, set);
  if (pair) ++pair->count;
  return pair;
}

PairEntry* DualDate(int type, uint32_t name, uint32_t key2, int set, uint32_t time) {
  PairEntry* pair = PairRecord(type, name, key2, set);
  if (pair && time > pair->count) pair->count = time;
  return pair;
}

ReportEntry* GetReport(DataTable& table) {
  DataHeader* uptr = table.DTSortType(kReport, nullptr);
  QEL_CHECK("Process", uptr!=0, "uptr!=0");
  return reinterpret_cast<ReportEntry*>(uptr);
}

uint32_t MakeTagRef(StringTable& strings, uint32_t id) {
  char text[5 + 99 + 2];
  const char* name = strings.Get(id);
  size_t n = std::strlen(name);
  if (n > 99) n = 99;
  std::memcpy(text, "(Tag ", 5);
  std::memcpy(text + 5, name, n);
  text[5 + n] = ')';
  text[6 + n] = '\0';
  return strings.Insert(text);
}
