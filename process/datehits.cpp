#include "process/datehits.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "common/assert.h"
#include "common/numbers.h"
#include "common/pool.h"
#include "common/text.h"
#include "config/cfgdesc.h"
#include "database/hitcounters.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/crunch.h"
#include "process/classify.h"
#include "process/crunch_run.h"
#include "process/domains.h"
#include "process/entries.h"
#include "process/search.h"
#include "process/visits.h"

namespace {

constexpr int kDateRecords = 9;
// Type words of the nine date records, in counting order.
constexpr int kDateTypes[kDateRecords] = {
    TypeWord(kHour, FLAG_NUMBER),  TypeWord(kHourDay, FLAG_NUMBER), TypeWord(kDay, FLAG_NUMBER),
    TypeWord(kDayWeek, FLAG_NUMBER), TypeWord(kWeek, FLAG_NUMBER),  TypeWord(kMonth, FLAG_NUMBER),
    TypeWord(kMonthYear, FLAG_NUMBER), TypeWord(kQuarter, FLAG_NUMBER), TypeWord(kYear, FLAG_NUMBER)};
constexpr uint32_t kNoPeriod = 0xFFFFFFFF;

constexpr int TW(int type) { return TypeWord(type, FLAG_NUMBER); }

// The last hour, day and month counted per set and their nine records; and
// the start hour and month of the last visit ended per set with their nine
// names and records (visits end in about the order they started, so the
// next one nearly always shares them).
// Ended visits' counts held back for the nine visit records (visit_ptr): a
// pass of visit ends ends dozens of visits that started in one hour, so
// their counts are summed here and added to the records once. Adding a sum
// of amounts of one sign saturates as adding them one by one does (once at
// the limit, a counter stays there), so the records end up the same.
struct VisitHold {
  uint32_t visits;  // visits held; 0: nothing held
  // Unique hosts by the hour, day, week, month, quarter and year (the hour
  // of day, day of week and month of year count with the hour, day, month).
  uint32_t unique[6];
  uint64_t goal1s, goal2s, one_page, tracked, searches, robots, visit_time;
  int64_t value;  // the held values, all of one sign
};

struct DateCache {
  uint32_t prev_hour, prev_day, prev_month;
  DateEntry* ptr[kDateRecords];
  uint32_t room;  // hits ptr's records take before a limit check could matter (HitRoom)
  uint32_t visit_hour, visit_month;
  uint32_t visit_names[kDateRecords];
  DateEntry* visit_ptr[kDateRecords];
  bool visit_whole;  // none of visit_ptr is null
};

DateCache* caches = nullptr;
int cache_sets = 0;         // entries of caches: sets 0 .. cache_sets - 1
uint32_t cache_moves = 0;   // the table's Moves() when the caches were valid
// The visits held per set (beside the caches, which must fit a pool block),
// and the sets that held any since the last ReleaseDateFamily (a set can be
// listed twice; releasing it again does nothing).
std::vector<VisitHold> holds;
std::vector<int> held_sets;

// The nine record names of a time and month, in counting order.
void DateNames(uint32_t t, int m, uint32_t names[kDateRecords]) {
  const uint32_t hour = t / 3600, day = t / 86400;
  const uint32_t month = static_cast<uint32_t>(m < 0 ? 0 : m);
  names[0] = hour;
  names[1] = hour % 24 + 1;
  names[2] = day;
  names[3] = (day + 4) % 7 + 1;
  names[4] = HistWeek(day, crunch.week1day);
  names[5] = month;
  names[6] = month % 12 + 1;
  names[7] = month / 3;
  names[8] = month / 12;
}

DateEntry* DateRecord(int set, int index, uint32_t name) {
  AnyEntry* r = InsertEntry(set, kDateTypes[index], name);
  return r ? &r->date : nullptr;
}

// Where a hit's count goes when the table refused its date record (or the
// name is 0): counted into nothing, as if skipped, while the counting loop
// of every hit needs no test for a missing record. Nothing reads it.
DateEntry refused_date;

DateEntry* DateHitRecord(int set, int index, uint32_t name) {
  DateEntry* d = DateRecord(set, index, name);
  return d ? d : &refused_date;
}

bool check_every_limit = false;  // DateHitCheckEveryLimit

// How many hits the records can take with no limit check: a hit raises each
// of hits, pages, downloads and errors by at most one, and a byte total's
// count of units by at most 7 (a low word up to 2^32 - 1 plus the bytes), so
// below these margins no counter reaches its limit and the plain steps give
// what the saturating ones give. Other writers of these counters (none while
// a run crunches) would have to reset the caches. 0 for the scratch record,
// which every set counts into.
uint32_t HitRoom(DateEntry* const ptr[kDateRecords]) {
  uint32_t room = UINT32_MAX;
  for (int i = 0; i < kDateRecords; ++i) {
    const DateEntry* d = ptr[i];
    if (d == &refused_date) return 0;
    const Hits& h = d->hits;
    for (uint32_t c : {h.hits, h.pages, h.downloads, h.errors}) room = std::min(room, UINT32_MAX - c);
    room = std::min(room, h.bytes.hi >= UINT32_MAX - 1 ? 0 : (UINT32_MAX - 1 - h.bytes.hi) / 8);
  }
  return room;
}

// Goals, pages and value of an ended visit into a Phrase, Word or Campaign record.
void AddVisitTo(PhraseEntry* p, const VisitEntry* v, int32_t value) {
  SatAdd(p->visit_pages, v->steps);
  if (v->req_flags & 16) SatInc(p->goal1s);
  if (v->req_flags & 32) SatInc(p->goal2s);
  SatAdd(p->value, value);
}

// Records every visit end counts in, kept by address while the table neither
// moves nor drops records, so most ends find them without a look-up. A slot
// answers only the key it was filled for; any other key is looked up as
// before and takes the slot, so the records counted are InsertEntry's.
constexpr int kEndHistTypes = kLog2VisitUnique - kLog2VisitHit + 1;  // the visit histograms
constexpr uint32_t kEndHistBuckets = 64;  // Log2 and VLLog2 buckets, below 64
constexpr uint32_t kEndEngineSlots = 256;
constexpr int kEndPageBits = 10;  // path slots
struct VisitEndCache {
  const DataTable* table;  // the table the addresses are of, null: empty
  uint32_t moves;          // its Moves() when they were valid
  struct Hist {
    AnyEntry* record;  // null: empty
    int set;
  } hist[kEndHistTypes][kEndHistBuckets];  // by histogram type and bucket
  struct Engine {
    const AnyEntry* domain;  // a RefDomain record, null: empty
    uint32_t name;           // its name, the slot's key (name % slots)
    bool search;             // the domain is a search engine's
  } engines[kEndEngineSlots];
  // A path's Path record: the same pages give the same key text.
  struct Path {
    uint32_t pages[4];  // the first pages, 0 past `first`, and the last
    int set;
    int first;  // pages before the last; 0: empty
    bool gap;   // a gap mark before the last
    AnyEntry* record;
  } paths[1 << kEndPageBits];
};
VisitEndCache end_cache;

uint32_t EndSlot(uint32_t h) { return (h ^ (h >> 15)) * 0x9E3779B1u >> (32 - kEndPageBits); }

void VisitEndCacheCheck() {
  if (end_cache.table == crunch.dt && end_cache.moves == crunch.dt->Moves()) return;
  std::memset(&end_cache, 0, sizeof end_cache);
  end_cache.table = crunch.dt;
  end_cache.moves = crunch.dt->Moves();
}

// HistRecord past its slot: the look-up, kept in the slot when it has one.
[[gnu::noinline]] AnyEntry* HistLookUp(int set, int type, uint32_t bucket) {
  AnyEntry* r = InsertEntry(set, TW(type), bucket);
  if (r && bucket < kEndHistBuckets) end_cache.hist[type - kLog2VisitHit][bucket] = {r, set};
  return r;
}

// The record of a visit histogram (kLog2VisitHit .. kLog2VisitUnique) for
// the bucket, as InsertEntry gives it. REQUIRES: VisitEndCacheCheck() ran.
inline AnyEntry* HistRecord(int set, int type, uint32_t bucket) {
  if (bucket < kEndHistBuckets) {
    const VisitEndCache::Hist& slot = end_cache.hist[type - kLog2VisitHit][bucket];
    if (slot.record && slot.set == set) return slot.record;
  }
  return HistLookUp(set, type, bucket);
}

inline void CountHist(int set, int type, uint32_t bucket) {
  if (AnyEntry* r = HistRecord(set, type, bucket)) SatInc(r->count.count);
}

// Whether the referring domain `name` is a search engine's; domain is its
// RefDomain record or null. While that record stands (the cache's Moves()
// unchanged) its name keeps the text it was found with, so the answer
// kept beside its address holds. REQUIRES: VisitEndCacheCheck() ran.
bool SearchDomain(const AnyEntry* domain, uint32_t name, const StringTable* st) {
  if (!domain) return SrchEngTran(st->Get(name)) != nullptr;
  VisitEndCache::Engine& slot = end_cache.engines[name % kEndEngineSlots];
  if (slot.domain != domain || slot.name != name)
    slot = {domain, name, SrchEngTran(st->Get(name)) != nullptr};
  return slot.search;
}

}  // namespace

bool DateHitRealloc(void* pool) {
  const int sets = crunch.num_sets + 1;
  // Holds left in the caches given up went with them (a run releases its
  // holds as its visits end).
  held_sets.clear();
  holds.assign(static_cast<size_t>(sets), VisitHold{});
  caches = static_cast<DateCache*>(MPAlloc(pool, sizeof(DateCache) * static_cast<size_t>(sets)));
  cache_sets = caches ? sets : 0;
  if (caches) std::memset(caches, 0, sizeof(DateCache) * static_cast<size_t>(sets));
  DateHitReset();
  return caches != nullptr;
}

void DateHitReset() {
  ReleaseDateFamily();
  for (int s = 0; s < cache_sets; ++s) {
    caches[s].prev_hour = caches[s].prev_day = caches[s].prev_month = kNoPeriod;
    std::memset(caches[s].ptr, 0, sizeof caches[s].ptr);
    caches[s].room = 0;
    caches[s].visit_hour = caches[s].visit_month = kNoPeriod;
    std::memset(caches[s].visit_ptr, 0, sizeof caches[s].visit_ptr);
    caches[s].visit_whole = false;
  }
  if (crunch.dt) cache_moves = crunch.dt->Moves();
  end_cache.table = nullptr;
}

void DateHitCheckEveryLimit(bool on) {
  check_every_limit = on;
  DateHitReset();
}

void DoDateHits(int set, uint32_t t, int m, uint32_t bytes, int leak_page, int leak_graphic,
                int kind, bool error) {
  if (set < 0 || set >= cache_sets) return;
  if (crunch.dt->Moves() != cache_moves) DateHitReset();
  DateCache& c = caches[set];
  uint32_t names[kDateRecords];
  const uint32_t hour = t / 3600, month = static_cast<uint32_t>(m < 0 ? 0 : m);
  const bool refill = hour != c.prev_hour || month != c.prev_month;
  if (refill) DateNames(t, m, names);
  if (hour != c.prev_hour) {
    c.prev_hour = hour;
    for (int i = 0; i < 2; ++i) c.ptr[i] = DateHitRecord(set, i, names[i]);
    if (hour / 24 != c.prev_day) {
      c.prev_day = hour / 24;
      for (int i = 2; i < 5; ++i) c.ptr[i] = DateHitRecord(set, i, names[i]);
    }
  }
  if (month != c.prev_month) {
    c.prev_month = month;
    for (int i = 5; i < kDateRecords; ++i) c.ptr[i] = DateHitRecord(set, i, names[i]);
  }
  if (refill) c.room = HitRoom(c.ptr);
  // The nine records (never null here) count the same hit: its kind is
  // decided once. Within the room no counter can reach its limit, and the
  // units carried out of the low word are added without a test.
  if (c.room && !check_every_limit) {
    --c.room;
    auto count = [&c, bytes](auto bump) {
      for (DateEntry* d : c.ptr) {
        bump(d->hits);
        const uint64_t lo = uint64_t{d->hits.bytes.lo} + bytes;
        d->hits.bytes.hi += static_cast<uint32_t>(lo >> 30);
        d->hits.bytes.lo = static_cast<uint32_t>(lo & (kVLUnit - 1));
      }
    };
    if (error) count([](Hits& h) { ++h.errors; });
    else if (kind == 1) count([](Hits& h) { ++h.hits; ++h.pages; });
    else if (kind == 4) count([](Hits& h) { ++h.hits; ++h.downloads; });
    else count([](Hits& h) { ++h.hits; });
  } else {
    auto count = [&c, bytes](auto bump) {
      for (DateEntry* d : c.ptr) {
        bump(d->hits);
        VLAddBytes(&d->hits.bytes, bytes);
      }
    };
    if (error) count([](Hits& h) { SatInc(h.errors); });
    else if (kind == 1) count([](Hits& h) { SatInc(h.hits); SatInc(h.pages); });
    else if (kind == 4) count([](Hits& h) { SatInc(h.hits); SatInc(h.downloads); });
    else count([](Hits& h) { SatInc(h.hits); });
  }
  if (leak_page | leak_graphic) {
    for (DateEntry* d : c.ptr) {
      SatAdd(d->leak_pages, static_cast<uint32_t>(leak_page));
      SatAdd(d->leak_graphics, static_cast<uint32_t>(leak_graphic));
    }
  }
}

namespace {

// What one ended visit adds to each of the nine records of its start.
struct VisitCounts {
  uint32_t goal1, goal2, one_page, tracked, search, robot, secs;
  int32_t value;
};

// Bit i set: record i of a start named `names` is not record i of the
// host's previous visit (pt, pm), so the visit counts a unique host there.
// The same as comparing DateNames(pt, pm) name by name, with the hour of
// day, day of week and month of year new exactly when the hour, day or
// month is (another hour of the same hour of day is still another visit).
struct NewPeriods {
  uint32_t hour, day, week, month, quarter, year;  // 1: new
};
NewPeriods NewPeriodsOf(const uint32_t names[kDateRecords], uint32_t pt, int pm) {
  const uint32_t hour = pt / 3600, day = pt / 86400;
  const uint32_t month = static_cast<uint32_t>(pm < 0 ? 0 : pm);
  return {hour != names[0],     day != names[2],       HistWeek(day, crunch.week1day) != names[4],
          month != names[5], month / 3 != names[7], month / 12 != names[8]};
}
uint32_t UniqueBits(const uint32_t names[kDateRecords], uint32_t pt, int pm) {
  const NewPeriods n = NewPeriodsOf(names, pt, pm);
  return n.hour * 3u | n.day * 12u | n.week << 4 | n.month * 96u | n.quarter << 7 | n.year << 8;
}
// The unique-host counter of VisitHold each of the nine records takes.
constexpr int kUniqueOf[kDateRecords] = {0, 0, 1, 1, 2, 3, 3, 4, 5};

// One visit into the records at once; a null record is skipped.
void AddVisit(DateEntry* const records[kDateRecords], uint32_t unique, const VisitCounts& c) {
  for (int i = 0; i < kDateRecords; ++i) {
    DateEntry* d = records[i];
    if (!d) continue;
    SatInc(d->visits);
    if (unique >> i & 1) SatInc(d->unique_hosts);
  }
  // Most of a visit's figures are 0: each is added only when it is not.
  auto add = [records](auto field, auto amount) {
    if (amount == 0) return;
    for (int i = 0; i < kDateRecords; ++i)
      if (DateEntry* d = records[i]) SatAdd(d->*field, amount);
  };
  add(&DateEntry::value, c.value);
  add(&DateEntry::goal1s, c.goal1);
  add(&DateEntry::goal2s, c.goal2);
  add(&DateEntry::one_page, c.one_page);
  add(&DateEntry::tracked, c.tracked);
  add(&DateEntry::searches, c.search);
  add(&DateEntry::robots, c.robot);
  add(&DateEntry::visit_time, c.secs);
}

// Adds the set's held visits to its nine visit records and empties the
// hold. The records are those of the held counts: a hold is emptied before
// its start changes, and the table moves or drops no record while visits
// are held (a pass of visit ends only adds records); should it have, the
// records are looked up again rather than written through old addresses.
void ReleaseHold(int set) {
  const DateCache& c = caches[set];
  VisitHold& h = holds[static_cast<size_t>(set)];
  if (!h.visits) return;
  const bool moved = !crunch.dt || crunch.dt->Moves() != cache_moves;
  for (int i = 0; i < kDateRecords; ++i) {
    DateEntry* d = moved ? DateRecord(set, i, c.visit_names[i]) : c.visit_ptr[i];
    if (!d) continue;
    SatAdd(d->visits, h.visits);
    SatAdd(d->unique_hosts, h.unique[kUniqueOf[i]]);
    SatAdd(d->value, h.value);
    SatAdd(d->goal1s, h.goal1s);
    SatAdd(d->goal2s, h.goal2s);
    SatAdd(d->one_page, h.one_page);
    SatAdd(d->tracked, h.tracked);
    SatAdd(d->searches, h.searches);
    SatAdd(d->robots, h.robots);
    SatAdd(d->visit_time, h.visit_time);
  }
  h = VisitHold{};
}

// The nine records of the start (t, m) of the set, from its cache while its
// hour and month are the last visit's (the same names give the same
// records); a record not kept (new, or refused before) is asked for, in
// order, as without the cache. Null when the set has no cache.
DateCache* VisitRecords(int set, uint32_t t, int m) {
  if (!crunch.dt || set < 0 || set >= cache_sets) return nullptr;
  if (crunch.dt->Moves() != cache_moves) DateHitReset();
  DateCache& c = caches[set];
  const uint32_t hour = t / 3600, month = static_cast<uint32_t>(m < 0 ? 0 : m);
  if (hour != c.visit_hour || month != c.visit_month) {
    ReleaseHold(set);  // its counts belong to the records forgotten here
    c.visit_hour = hour;
    c.visit_month = month;
    DateNames(t, m, c.visit_names);
    std::memset(c.visit_ptr, 0, sizeof c.visit_ptr);
    c.visit_whole = false;
  }
  if (!c.visit_whole) {
    c.visit_whole = true;
    for (int i = 0; i < kDateRecords; ++i) {
      if (!c.visit_ptr[i]) c.visit_ptr[i] = DateRecord(set, i, c.visit_names[i]);
      c.visit_whole &= c.visit_ptr[i] != nullptr;
    }
  }
  return &c;
}

void CountVisitDates(int set, uint32_t t, int m, uint32_t pt, int pm, const VisitCounts& counts, bool hold) {
  DateCache* c = VisitRecords(set, t, m);
  if (!c) {
    uint32_t names[kDateRecords];
    DateEntry* records[kDateRecords];
    DateNames(t, m, names);
    for (int i = 0; i < kDateRecords; ++i) records[i] = DateRecord(set, i, names[i]);
    AddVisit(records, UniqueBits(names, pt, pm), counts);
    return;
  }
  VisitHold& h = holds[static_cast<size_t>(set)];
  // Held counts of the other sign are added first: values of both signs
  // summed could miss a limit that adding them in turn reaches. A start
  // with a record the table refused counts as it comes, as without a hold.
  const bool whole = c->visit_whole;
  if (!hold || !whole || (counts.value > 0 && h.value < 0) || (counts.value < 0 && h.value > 0))
    ReleaseHold(set);
  if (!hold || !whole) {
    AddVisit(c->visit_ptr, UniqueBits(c->visit_names, pt, pm), counts);
    return;
  }
  if (!h.visits) held_sets.push_back(set);
  ++h.visits;
  const NewPeriods n = NewPeriodsOf(c->visit_names, pt, pm);
  h.unique[0] += n.hour;
  h.unique[1] += n.day;
  h.unique[2] += n.week;
  h.unique[3] += n.month;
  h.unique[4] += n.quarter;
  h.unique[5] += n.year;
  h.value += counts.value;
  h.goal1s += counts.goal1;
  h.goal2s += counts.goal2;
  h.one_page += counts.one_page;
  h.tracked += counts.tracked;
  h.searches += counts.search;
  h.robots += counts.robot;
  h.visit_time += counts.secs;
}

VisitCounts Counts(int goal1, int goal2, int32_t value, int one_page, int tracked, int search, int robot,
                   uint32_t secs) {
  return {static_cast<uint32_t>(goal1), static_cast<uint32_t>(goal2), static_cast<uint32_t>(one_page),
          static_cast<uint32_t>(tracked), static_cast<uint32_t>(search), static_cast<uint32_t>(robot), secs,
          value};
}

}  // namespace

void DoDateFamily(int set, uint32_t t, int m, uint32_t pt, int pm, int goal1, int goal2,
                  int32_t value, int one_page, int tracked, int search, int robot, uint32_t secs) {
  CountVisitDates(set, t, m, pt, pm, Counts(goal1, goal2, value, one_page, tracked, search, robot, secs), false);
}

void HoldDateFamily(int set, uint32_t t, int m, uint32_t pt, int pm, int goal1, int goal2,
                    int32_t value, int one_page, int tracked, int search, int robot, uint32_t secs) {
  CountVisitDates(set, t, m, pt, pm, Counts(goal1, goal2, value, one_page, tracked, search, robot, secs), true);
}

void ReleaseDateFamily() {
  for (int set : held_sets) ReleaseHold(set);
  held_sets.clear();
}

void LogViewDuration(VisitEntry* v, uint32_t t) {
  if (!v->last_page) return;
  AnyEntry* r = InsertEntry(v->set, kRequest, v->last_page);
  if (!r || (r->file.file_flags & 15) == 2) return;
  if (v->page_time == 0 || v->page_time >= t) return;
  SatInc(r->file.views);
  SatAdd(r->file.view_time, t - v->page_time);
}

int32_t CalcValue(uint32_t flags, uint32_t pages, int set) {
  const CrunchSetOpts& o = CrOpts(set);
  int64_t value = 0;
  // Only the groups whose bits are set (most visits have none): the sum is
  // exact in 64 bits, so its order does not matter.
  for (uint32_t groups = (flags >> 10) & 0xFFF; groups; groups &= groups - 1)
    value += o.grp_value[std::countr_zero(groups)];
  value += int64_t{o.page_value} * pages;
  if (flags & 16) value += o.goal1_value;
  if (flags & 32) value += o.goal2_value;
  return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

void LogVisitEnd(VisitEntry* v, StringTable* st) {
  const int s = v->set;
  QEL_CHECK("Process", s != 0, "set!=0");
  if (!st) return;  // nothing can be counted or released without the texts
  AnyEntry* host_record = crunch.dt ? crunch.dt->Get(v->host) : nullptr;
  HostEntry* host = host_record && host_record->h.type == kHost ? &host_record->host : nullptr;
  if (v->hits && v->state != kVisitIgnoredHere && crunch.dt) {
    VisitEndCacheCheck();
    // Hosts by number of visits.
    if (host) {
      const int old_bucket = Log2(host->visits);
      SatInc(host->visits);
      const int new_bucket = Log2(host->visits);
      if (old_bucket != new_bucket) {
        if (old_bucket > 1) {
          AnyEntry* r = HistRecord(s, kLog2VisitHost, static_cast<uint32_t>(old_bucket));
          if (r && r->count.count) --r->count.count;
        }
        CountHist(s, kLog2VisitHost, static_cast<uint32_t>(new_bucket));
      }
    }
    // Exit page.
    if (v->last_page) {
      CrunchExitPage(s, v->last_page, v->steps <= 1, crunch.file_ref && v->last_page != str_unknown);
    }
    // Path: the first three pages, a gap mark past four, and the last page.
    // A slot keeps the record of the same pages, whose key text is the same.
    if (v->steps >= 2 && crunch.paths && v->last_page) {
      const int first = v->steps - 1 < 3 ? v->steps - 1 : 3;
      const bool gap = v->steps > 4;
      VisitEndCache::Path key{{}, s, first, gap, nullptr};
      for (int i = 0; i < first; ++i) key.pages[i] = v->path[i];
      key.pages[3] = v->last_page;
      uint32_t h = static_cast<uint32_t>(s);
      for (uint32_t page : key.pages) h = (h ^ page) * 0x85EBCA77u;
      VisitEndCache::Path& slot = end_cache.paths[EndSlot(h)];
      AnyEntry* r = slot.record;
      if (!r || slot.set != s || slot.first != first || slot.gap != gap ||
          std::memcmp(slot.pages, key.pages, sizeof key.pages) != 0) {
        char text[6 * 4 + 2];
        char* p = text;
        for (int i = 0; i < first; ++i) {
          p = PrintBase128(p, v->path[i]);
          *p++ = ',';
        }
        if (gap) *p++ = ',';
        PrintBase128(p, v->last_page);
        r = InsertEntry(s, kPath, st->Insert(text));
        if (r) {
          slot = key;
          slot.record = r;
        }
      }
      if (r) {
        if (r->count.count == 0) {
          for (int i = 0; i < first; ++i) st->Ref(v->path[i]);
          st->Ref(v->last_page);
        }
        SatInc(r->count.count);
      }
    }
    // Sub-report totals.
    SetEntry* sptr = CrunchSetRecord(s);
    QEL_CHECK("Process", sptr != nullptr, "sptr!=0");
    SatInc(sptr->visits);
    SatAdd(sptr->visit_hits, v->hits);
    SatAdd(sptr->visit_pages, v->page_hits);
    VLAdd(&sptr->visit_bytes, &v->bytes);
    // Histograms.
    CountHist(s, kLog2VisitHit, static_cast<uint32_t>(Log2(v->hits)));
    CountHist(s, kLog2VisitPage, static_cast<uint32_t>(Log2(v->page_hits)));
    CountHist(s, kLog2VisitError, static_cast<uint32_t>(Log2(v->errors)));
    CountHist(s, kLog2VisitUnique, static_cast<uint32_t>(Log2(v->unique_count)));
    CountHist(s, kLog2VisitSize, static_cast<uint32_t>(VLLog2(&v->bytes)));
    // Duration from the first hit to the last page view.
    uint32_t secs = 0;
    if (v->steps > 1 && v->page_time >= v->start_time) {
      secs = v->page_time - v->start_time;
      SatInc(sptr->timed_visits);
      SatAdd(sptr->visit_time, secs);
      const uint64_t tenths = uint64_t{secs} * 10;
      CountHist(s, kLog2VisitDuration,
                static_cast<uint32_t>(Log10thSecs(tenths > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(tenths))));
    }
    // Robots get no value at all when NoValRobots is on (its title's promise).
    const bool robot = (v->visit_flags & 4) != 0;
    int32_t value = 0;
    if (!(robot && CrOpts(s).no_val_robots)) {
      value = v->value;
      SatAdd(value, CalcValue(v->req_flags, v->page_hits, s));
    }
    // The phrase that brought the visit, and its words.
    if (v->phrase) {
      if (AnyEntry* r = InsertEntry(s, kPhrase, v->phrase)) AddVisitTo(&r->phrase, v, value);
      struct Visit {
        int set;
        const VisitEntry* v;
        int32_t value;
      } visit{s, v, value};
      EachPhraseWord(st->Get(v->phrase), [](uint32_t word, void* arg) {
        const Visit* w = static_cast<const Visit*>(arg);
        if (AnyEntry* r = InsertEntry(w->set, kWord, word)) AddVisitTo(&r->phrase, w->v, w->value);
      }, &visit);
    }
    // The referring domain: its bytes are the bytes of the visits it brought.
    AnyEntry* domain = v->ref_domain ? InsertEntry(s, kRefDomain, v->ref_domain) : nullptr;
    if (domain) {
      RefDomainEntry& d = domain->refdomain;
      VLAdd(&d.hits.bytes, &v->bytes);
      SatAdd(d.visit_pages, v->steps);
      if (v->req_flags & 16) SatInc(d.goal1s);
      if (v->req_flags & 32) SatInc(d.goal2s);
      if ((v->req_flags & 15) == 2 && v->hits > v->errors) SatInc(d.hijacks);
      SatAdd(d.value, value);
    }
    const bool search = !v->campaign && v->ref_domain && SearchDomain(domain, v->ref_domain, st);
    HoldDateFamily(s, v->start_time, v->month, host ? host->last_visit : 0, host ? host->last_month : 0,
                 (v->req_flags & 16) != 0, (v->req_flags & 32) != 0, value,
                 v->last_page && v->steps <= 1, v->campaign != 0, search, robot, secs);
    if (v->campaign) {
      if (AnyEntry* r = InsertEntry(s, kCampaign, v->campaign)) {
        SatInc(r->phrase.count);
        AddVisitTo(&r->phrase, v, value);
        if (r->phrase.count >= crunch.file_thresh) {
          if (AnyEntry* h = InsertEntry(s, kTrackTagHistory, v->campaign))
            HistoryHit(&h->history, v->start_time, v->month, crunch.week1day);
        }
      }
    }
    // Entry goals: path[0] holds the first page from the second page view on.
    if ((v->req_flags & 48) && v->steps && v->path[0]) {
      if (AnyEntry* r = InsertEntry(s, kRequest, v->path[0])) {
        if (v->req_flags & 16) SatInc(r->file.goal1_enters);
        if (v->req_flags & 32) SatInc(r->file.goal2_enters);
      }
    }
    if (AnyEntry* r = InsertEntry(s, kAgent, v->agent)) SatInc(r->agent.visits);
  }
  // A visit that never counted a hit has no start to remember.
  if (host && v->start_time) {
    host->last_month = v->month;
    host->last_visit = v->start_time;
  }
  VisitReleaseRefs(v, st);
}
