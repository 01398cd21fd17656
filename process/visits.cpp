/*
 * Tracks the open visits of a run in one shared Tracker: pool records named by ids that count from
 * 1, linked into an active list and a list per host, and with session ids also entered in a hash
 * table. VisitInit empties the tracker and may load saved visits; after that each hit goes to
 * VisitFind, which continues, restarts or starts a visit, and VisitUnique notes its request.
 * VisitExpire ends stale visits through the end handler, and VisitFini saves what is still open.
 * Visits hold references on their texts in the string table; a null table skips the counting.
 */
#include "process/visits.h"


#include <cstdio>
#include <cstring>
#include <vector>

#include "common/assert.h"
#include "common/hashtable.h"
#include "common/pool.h"
#include "common/text.h"
#include "config/cfgdesc.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/parser.h"
#include "process/visits_internal.h"

namespace visit_detail {

namespace {

constexpr uint32_t kVisitHashInit = 0x9374FEBC;

}  // namespace

Tracker tracker;

// The trailer sits at this offset, so settings.visit_ids must be set before the first record is
// made and stay the same while records exist.
size_t RecordBytes() { return T().settings.visit_ids ? sizeof(VisitEntry) + kVisitIdSize : sizeof(VisitEntry); }

// Beside each record, after its session room: its own id and the id of the
// visit before it in the active list (the file image has only `next`), so a
// restarted visit moves to the end without a walk.
struct Trailer {
  // Given once, when the record is made; it stays through the free list and reuse.
  uint32_t id;
  uint32_t prev;
  uint32_t memo;  // see VisitMemo()
};
Trailer* TrailerOf(const VisitEntry* v) {
  return reinterpret_cast<Trailer*>(const_cast<char*>(reinterpret_cast<const char*>(v)) + RecordBytes());
}
uint32_t IdOf(const VisitEntry* v) { return TrailerOf(v)->id; }
uint32_t* MemoOf(VisitEntry* v) { return &TrailerOf(v)->memo; }

// --- Session table ---

uint32_t VHash(const void* item) {
  const VisitEntry* v = static_cast<const VisitEntry*>(item);
  const char* s = VisitSession(v);
  // Equal sessions in different sub-reports get different hashes: set 1 flips with 4, set 2 with
  // 8. The hash uses just the two things VCompare compares, so equal visits hash alike.
  return hash(s, strlen(s) + 1, kVisitHashInit) ^ (static_cast<uint32_t>(v->set) * 4);
}

// Nonzero means equal, the reverse of strcmp.
int VCompare(const void* key, const void* item) {
  const VisitEntry* a = static_cast<const VisitEntry*>(key);
  const VisitEntry* b = static_cast<const VisitEntry*>(item);
  return a->set == b->set && strcmp(VisitSession(a), VisitSession(b)) == 0;
}

// --- Request sets ---

inline uint32_t SlotOf(const uint32_t* table, uint32_t mask, uint32_t s) {
  // Open addressing with linear probing. With a mask of 15, say, request 300 gives m = 2700, and
  // 12 ^ 2 puts it at slot 14; if that is taken, 15 and then 0 follow. The mask must be a power of
  // two less one for the wrap to work, and since 0 marks an empty slot, 0 cannot be a request.
  const uint32_t m = s * 9;
  uint32_t h = (m & mask) ^ (static_cast<uint32_t>(static_cast<int32_t>(m) >> 10) & mask);
  for (uint32_t probes = 0; probes <= mask; probes++) {
    if (table[h] == s || table[h] == 0) return h;
    h = (h + 1) & mask;
  }
  QEL_CHECK(kAssert, false, "!\"request table slot not found\"");
  return 0;
}

// A zeroed table of the level, reused or new; 0 when memory is out.
uint32_t TakeTable(int level) {
  // Table ids are the index in t.tables plus one, so 0 is free to mean failure.
  Tracker& t = T();
  const size_t bytes = (kReqMask[level] + 1) * sizeof(uint32_t);
  uint32_t id;
  if (!t.tbl_free[level].empty()) {
    id = t.tbl_free[level].back();
    t.tbl_free[level].pop_back();
  } else {
    void* mem = nullptr;
    // Tables of the top level are whole pages that GiveTable hands back to the pool; smaller ones
    // stay allocated and wait on the free list of their level.
    if (level == kVisitMaxLevel) mem = MPAllocPage(t.pool);
    else if (MPPreAlloc(t.pool, bytes)) mem = MPAlloc(t.pool, bytes);
    if (!mem) return 0;
    // The page of this id was freed, but its place in t.tables was kept; filling it again stops
    // the vector from growing with each page taken.
    if (level == kVisitMaxLevel && !t.tbl_unused.empty()) {
      id = t.tbl_unused.back();
      t.tbl_unused.pop_back();
      t.tables[id - 1] = static_cast<uint32_t*>(mem);
    } else {
      t.tables.push_back(static_cast<uint32_t*>(mem));
      id = static_cast<uint32_t>(t.tables.size());
    }
  }
  // A reused table still holds the requests of its last visit, which SlotOf would take for
  // members.
  memset(t.tables[id - 1], 0, bytes);
  return id;
}

// The level must be the one the table was taken at, because it selects the free list and with it
// the size the next user expects.
void GiveTable(uint32_t id, int level) {
  Tracker& t = T();
  if (level == kVisitMaxLevel) {
    MPFreePage(t.pool, t.tables[id - 1]);
    t.tables[id - 1] = nullptr;
    t.tbl_unused.push_back(id);
  } else {
    t.tbl_free[level].push_back(id);
  }
}

void ReleaseSet(VisitEntry* v, StringTable* st) {
  // The level tells what req_tbl means: nothing at 0, the single request itself at 1, a table id
  // from 2 up. With a null st the storage is given back and the references are left alone.
  const int level = v->req_tbl_level;
  if (level == 1) {
    if (st) st->UnRef(v->req_tbl);
  } else if (level >= 2) {
    uint32_t* table = Table(v->req_tbl);
    // The set holds unique_count requests (AddToSet counts each it stores):
    // the walk stops after the last one, in the same slot order.
    uint32_t left = v->unique_count;
    if (st)
      for (uint32_t i = 0; left && i <= kReqMask[level]; i++)
        if (table[i]) {
          st->UnRef(table[i]);
          --left;
        }
    GiveTable(v->req_tbl, level);
  }
  v->req_tbl_level = 0;
  v->req_tbl = 0;
  v->unique_count = 0;
}

// The set of v, full at its level, grown to the next with request added; 1
// (the request is new), with *stored false when it cannot grow.
[[gnu::noinline]] int GrowSet(VisitEntry* v, uint32_t request, bool* stored) {
  const int level = v->req_tbl_level;
  if (level == kVisitMaxLevel) return 1;
  // The new table is taken before the old one is touched, so running out of memory leaves the set
  // as it was.
  const uint32_t id = TakeTable(level + 1);
  if (!id) {
    printf("Out of memory in request table grow!\n");
    return 1;
  }
  uint32_t* grown = Table(id);
  const uint32_t mask = kReqMask[level + 1];
  if (level == 1) {
    grown[SlotOf(grown, mask, v->req_tbl)] = v->req_tbl;
  } else {
    const uint32_t* old = Table(v->req_tbl);
    // Slots depend on the mask, so the requests are placed anew rather than copied across.
    for (uint32_t i = 0; i <= kReqMask[level]; i++)
      if (old[i]) grown[SlotOf(grown, mask, old[i])] = old[i];
    GiveTable(v->req_tbl, level);
  }
  grown[SlotOf(grown, mask, request)] = request;
  v->req_tbl = id;
  v->req_tbl_level = static_cast<int16_t>(level + 1);
  v->unique_count++;
  *stored = true;
  return 1;
}

// AddToSet, inline where a hit asks (VisitUnique): only a set that must
// grow takes a call.
[[gnu::always_inline]] inline int AddToSetInline(VisitEntry* v, uint32_t request, bool* stored) {
  *stored = false;
  // Requests 7, 7, 9 on an empty set: the first 7 is kept in req_tbl itself and gives 1, the
  // second gives 0, and 9 goes to GrowSet, which builds a level 2 table of both with unique_count
  // 2.
  const int level = v->req_tbl_level;
  if (level == 0) {
    v->req_tbl = request;
    v->req_tbl_level = 1;
    v->unique_count = 1;
    *stored = true;
    return 1;
  }
  if (level == 1) {
    if (v->req_tbl == request) return 0;
  } else {
    uint32_t* table = Table(v->req_tbl);
    const uint32_t slot = SlotOf(table, kReqMask[level], request);
    if (table[slot] == request) return 0;
    // The limit is checked after the lookup, so a full set still recognises the requests it holds.
    if (v->unique_count < kReqLimit[level]) {
      table[slot] = request;
      v->unique_count++;
      *stored = true;
      return 1;
    }
  }
  return GrowSet(v, request, stored);
}

int AddToSet(VisitEntry* v, uint32_t request, bool* stored) { return AddToSetInline(v, request, stored); }

// --- Lists ---

HostEntry* HostOf(const VisitEntry* v) {
  // v->host is a record id in the current data table; when that table is replaced, VisitReindex
  // must renew it first.
  AnyEntry* r = T().dt->Get(v->host);
  QEL_CHECK(kAssert, r && r->h.type == kHost, "r && r->h.type == kHost");
  return &r->host;
}

void AppendActive(VisitEntry* v) {
  Tracker& t = T();
  const uint32_t id = IdOf(v);
  // New and restarted visits go to the end, so the list is in order of start, not of last hit.
  v->next = 0;
  TrailerOf(v)->prev = t.last_active;
  if (t.last_active) RecordOf(t.last_active)->next = id;
  else t.active = id;
  t.last_active = id;
}

void UnlinkActive(VisitEntry* v) {
  Tracker& t = T();
  const uint32_t id = IdOf(v);
  // The stored predecessor spares a walk from the head. A visit that is not in the list fails the
  // check below.
  const uint32_t prev = TrailerOf(v)->prev;
  QEL_CHECK(kAssert, (prev ? RecordOf(prev)->next : t.active) == id,
            "(prev ? RecordOf(prev)->next : t.active) == id");
  if (prev) RecordOf(prev)->next = v->next;
  else t.active = v->next;
  if (v->next) TrailerOf(RecordOf(v->next))->prev = prev;
  else t.last_active = prev;
  v->next = 0;
  TrailerOf(v)->prev = 0;
}

void UnlinkHost(VisitEntry* v, HostEntry* host) {
  const uint32_t id = IdOf(v);
  // Walking the links rather than the records lets the first visit and a later one be removed by
  // the same assignment.
  uint32_t* link = &host->open_visit;
  while (*link && *link != id) link = &RecordOf(*link)->host_next;
  QEL_CHECK(kAssert, *link == id, "*link == id");
  *link = v->host_next;
  v->host_next = 0;
}

// --- Host ids ---

Tracker::HostIdSlot& HostIdSlot(const HostEntry* host) {
  // The top kHostIdBits bits of the product pick the slot. Two hosts can share one and the later
  // overwrites the earlier, so a reader must compare the host address before using the id.
  const uint32_t h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(host) >> 3) * 0x9E3779B1u;
  return T().host_ids[h >> (32 - Tracker::kHostIdBits)];
}

void ForgetHostIds() {
  Tracker& t = T();
  memset(t.host_ids, 0, sizeof t.host_ids);
  t.host_ids_table = t.dt;
  t.host_ids_moves = t.dt ? t.dt->Moves() : 0;
}

// The slots hold only ids kept since the table last moved or dropped records:
// until it does, the record at an address is the one whose id was kept
// there, and a standing record keeps its id.
void CheckHostIds() {
  const Tracker& t = T();
  if (t.host_ids_table != t.dt || t.host_ids_moves != t.dt->Moves()) ForgetHostIds();
}

void KeepHostId(const HostEntry* host, uint32_t id) {
  // Checked before storing; otherwise the next check would find the old move count and wipe the
  // fresh id with the stale ones.
  CheckHostIds();
  HostIdSlot(host) = {host, id};
}

long HostIdOf(const HostEntry* host) {
  CheckHostIds();
  Tracker::HostIdSlot& slot = HostIdSlot(host);
  if (slot.host == host) return slot.id;
  const long id = T().dt->IdOf(&host->h);
  // An id of 0 or less means no record and is not kept, so the next call asks the table again.
  if (id > 0) slot = {host, static_cast<uint32_t>(id)};
  return id;
}

// Moves v to the end of the active list (a restarted visit).
void MoveToEnd(VisitEntry* v) {
  Tracker& t = T();
  const uint32_t id = IdOf(v);
  if (t.last_active == id) return;
  UnlinkActive(v);
  AppendActive(v);
}

// A cleared record with its id; null when the pool has no memory.
VisitEntry* NewRecord() {
  Tracker& t = T();
  VisitEntry* v;
  if (t.free) {
    // On the free list `next` links the free records; it has to be read before the memset below
    // clears it.
    v = RecordOf(t.free);
    t.free = v->next;
  } else {
    const size_t bytes = RecordBytes() + sizeof(Trailer);
    if (!MPPreAlloc(t.pool, bytes)) return nullptr;
    v = static_cast<VisitEntry*>(MPAlloc(t.pool, bytes));
    if (!v) return nullptr;
    t.visits.push_back(v);
    // Taken after the push, so the first record gets id 1 and 0 can end the lists.
    TrailerOf(v)->id = static_cast<uint32_t>(t.visits.size());
    t.count++;
  }
  // Stops short of the trailer, which keeps the id; `prev` is set when AppendActive links the
  // record.
  memset(v, 0, RecordBytes());
  TrailerOf(v)->memo = 0;
  return v;
}

void TakeHost(VisitEntry* v, const HostEntry* host, StringTable* st) {
  // For a numeric host the name is the address, not a text id, so no reference is taken on it.
  v->host_numeric = host->h.flags;
  v->host_name = host->h.name;
  v->set = host->h.set;
  if (!(v->host_numeric & FLAG_NUMBER) && st) st->Ref(v->host_name);
}

// Enters v into the session table unless a visit with its id and set is there
// already (only a damaged visits file holds two): that one keeps the id.
void EnterSession(VisitEntry* v) {
  void* item = nullptr;
  if (HashCheck(T().ht, v, &item)) return;
  if (!HashInsert(T().ht, v)) printf("Out of memory in session table!\n");
}

// Ends v: releases its set, hands it to the end handler, unlinks it and puts
// it on the free list.
void EndVisit(VisitEntry* v, StringTable* st) {
  Tracker& t = T();
  // The set goes first, so the end handler sees a visit with unique_count 0 and has no request
  // references to release.
  ReleaseSet(v, st);
  if (t.on_end) t.on_end(v, st);
  HostEntry* host = HostOf(v);
  // The host's next visit, after this one, finds its id here.
  KeepHostId(host, v->host);
  UnlinkHost(v, host);
  UnlinkActive(v);
  void* item = nullptr;
  // Another visit may hold the same session and set, as EnterSession leaves the earlier one in
  // place; its entry must survive the end of this one.
  if (t.ht && HashCheck(t.ht, v, &item) && item == v) HashDelete(t.ht, v, &item);
  // Last, because UnlinkActive still needs `next` as the active link.
  v->next = t.free;
  t.free = IdOf(v);
  t.act_count--;
}

}  // namespace visit_detail

using namespace visit_detail;

// --- Settings ---

namespace {
const char* ViewCookie(int set) { return FlStr(cfg::IDCookie, set); }
}  // namespace

VisitSettings VisitSettingsFromView(const FileSpec& data_folder) {
  VisitSettings s;
  // In minutes: VisitFind and VisitExpire multiply by 60, so 30 gives a span of 1800 seconds.
  s.visit_min = static_cast<uint32_t>(FlLong(cfg::VisitMin, 0));
  s.visit_ids = FlLong(cfg::VisitIDs, 0) != 0;
  s.no_id_ign = FlLong(cfg::NoIDIgn, 0) != 0;
  s.host_expire = FlLong(cfg::HostExpire, 0);
  s.nday_expire = FlLong(cfg::NDayExpire, 0);
  s.dns = FlLong(cfg::DNS, 0) != 0;
  s.id_cookie = ViewCookie;
  s.data_folder = data_folder;
  return s;
}

void VisitSetEndHandler(VisitEndHandler handler, VisitEndsDone done) {
  // A handler replaces VisitReleaseRefs, so releasing the visit's text references, or calling that
  // function, falls to it.
  T().on_end = handler ? handler : VisitReleaseRefs;
  T().on_done = done;
}

void VisitReleaseRefs(VisitEntry* v, StringTable* st) {
  // Covers the host name and the fixed texts; the requests are released by ReleaseSet.
  if (!st) return;
  // Most of these are 0 in most visits, which UnRef ignores anyway.
  auto drop = [st](uint32_t id) {
    if (id) st->UnRef(id);
  };
  if (!(v->host_numeric & FLAG_NUMBER)) drop(v->host_name);
  drop(v->ref_domain);
  drop(v->agent);
  drop(v->last_page);
  for (uint32_t p : v->path) drop(p);
  drop(v->phrase);
  drop(v->campaign);
}

// --- Lifecycle ---

bool VisitInit(void* pool, bool load, DataTable* dt, StringTable* st, const VisitSettings& settings) {
  Tracker& t = T();
  // The handlers outlive the rebuild of the tracker, so they may be set before VisitInit.
  const VisitEndHandler handler = t.on_end;
  const VisitEndsDone done = t.on_done;
  t.~Tracker();
  new (&t) Tracker();
  t.on_end = handler;
  t.on_done = done;
  t.running = true;
  t.pool = pool;
  t.dt = dt;
  t.st = st;
  // Must precede VisitLoad, whose records take their size from these settings.
  t.settings = settings;
  if (settings.visit_ids) t.ht = HashInit(3000, pool, VHash, VCompare);
  bool loaded = true;
  // A missing file is no failure: no visits are taken and the result is true.
  if (load) loaded = VisitLoad();
  if ((!load || !loaded) && dt) {
    // Links a kept database still holds name visits of the emptied tracker.
    for (DataHeader* r = dt->DTSortType(kHost, nullptr); r; r = dt->ListNext(r))
      reinterpret_cast<HostEntry*>(r)->open_visit = 0;
  }
  return loaded;
}

bool VisitFini(bool save) {
  Tracker& t = T();
  bool ok = true;
  // A failed save is reported in the result but does not hold up the teardown.
  if (save) ok = VisitSave();
  if (t.ht) HashFini(t.ht);
  t.ht = nullptr;
  t.running = false;
  return ok;
}

// --- Finding visits ---

void FigureID(char* out, const ParseResult* entry, int set) {
  // Writes at most kVisitIdSize bytes with the NUL. The sub-report's cookie is tried first, under
  // the name for set 0 if it has none of its own, then the session field of the entry; with
  // neither, the result is empty.
  out[0] = 0;
  const VisitSettings& s = T().settings;
  const char* name = s.id_cookie ? s.id_cookie(set) : nullptr;
  if ((!name || !*name) && s.id_cookie) name = s.id_cookie(0);
  const char* id = nullptr;
  size_t id_length = 0;
  const size_t name_length = name ? strlen(name) : 0;
  const char* cookie = entry ? entry->cookie : nullptr;
  if (name_length && cookie) {
    const char* item = cookie;
    while (item) {
      // With name "SID" and cookie "a=1; SID=x9; b=2", the first item fails, the next begins after
      // "; " and gives "x9". The '=' test keeps "SIDE=5" from matching.
      if (strncasecmp(item, name, name_length) == 0 && item[name_length] == '=') {
        const char* value = item + name_length + 1;
        const char* end = value;
        while (*end && !(end[0] == ';' && (end[1] == ' ' || end[1] == '+'))) end++;
        // "SID=" at the very end counts as no id and leaves the entry's session to be tried;
        // "SID=; b=2" is an empty id, and the session is not tried.
        if (end != value || *end) {
          id = value;
          id_length = static_cast<size_t>(end - value);
          if (id_length > 64) id_length = 64;
        }
        break;
      }
      // The next item begins after "; " or ";+".
      const char* next = item;
      while (*next && !(next[0] == ';' && (next[1] == ' ' || next[1] == '+'))) next++;
      item = *next ? next + 2 : nullptr;
    }
  }
  if (!id && entry && entry->session) {
    id = entry->session;
    id_length = strlen(id);
  }
  if (!id) return;
  if (id_length > kVisitIdSize - 1) id_length = kVisitIdSize - 1;
  memcpy(out, id, id_length);
  out[id_length] = 0;
}

VisitEntry* VisitFind(HostEntry* host, uint32_t agent, uint32_t time, const ParseResult* entry,
                      StringTable* st) {
  Tracker& t = T();
  QEL_CHECK(kAssert, t.running, "t.running");
  // Taken before VisitExpire, which could otherwise drop the last reference on this agent's text.
  // Each path below either leaves this reference with the visit or gives it back.
  if (st) st->Ref(agent);
  const uint32_t span = t.settings.visit_min * 60;
  // Spares most hits the walk over all visits. With 30 minutes and a walk at time 10000, the next
  // comes after 11800, or below 6400 when the log jumps back by more than an hour.
  if (time > t.expire_time || time < t.expire_floor) {
    VisitExpire(time, st);
    t.expire_time = time + span;
    t.expire_floor = time > 3600 ? time - 3600 : 0;
  }
  VisitEntry* v = nullptr;
  alignas(VisitEntry) char key_room[sizeof(VisitEntry) + kVisitIdSize];
  VisitEntry* key = reinterpret_cast<VisitEntry*>(key_room);
  if (t.settings.visit_ids) {
    memset(key_room, 0, sizeof key_room);
    key->set = host->h.set;
    FigureID(VisitSession(key), entry, host->h.set);
    void* item = nullptr;
    if (HashCheck(t.ht, key, &item)) {
      v = static_cast<VisitEntry*>(item);
      // The session decides, and the visit keeps its own agent. The reference moves to that agent,
      // so the code below holds one on `agent` in either case.
      if (v->agent != agent && st) {
        st->Ref(v->agent);
        st->UnRef(agent);
      }
      agent = v->agent;
    }
  } else {
    for (uint32_t id = host->open_visit; id; id = RecordOf(id)->host_next) {
      VisitEntry* c = RecordOf(id);
      if (c->agent == agent) {
        v = c;
        break;
      }
    }
  }
  bool fresh = false;
  if (v) {
    // Added in 64 bits so that a late time cannot wrap. A gap of exactly the span continues the
    // visit: last hit 1000 and span 1800 still take 2800, while 2801 restarts.
    if (static_cast<uint64_t>(v->last_time) + span < time) {
      // The old visit ends for the handler, but its record stays in the host list and the session
      // table and is filled again.
      ReleaseSet(v, st);
      if (t.on_end) t.on_end(v, st);
      if (t.on_done) t.on_done();
      const uint32_t keep_host = v->host;
      memset(&v->host_name, 0,
             offsetof(VisitEntry, req_tbl) + sizeof v->req_tbl - offsetof(VisitEntry, host_name));
      v->agent = agent;
      TakeHost(v, HostOf(v), st);
      v->host = keep_host;
      v->set = host->h.set;
      MoveToEnd(v);
      fresh = true;
    } else if (st) {
      // The continuing visit already has its own reference on the agent.
      st->UnRef(agent);
    }
  } else {
    const long host_id = HostIdOf(host);
    if (host_id <= 0) {
      if (st) st->UnRef(agent);
      return nullptr;
    }
    v = NewRecord();
    if (!v) {
      if (st) st->UnRef(agent);
      return nullptr;
    }
    v->agent = agent;
    v->host = static_cast<uint32_t>(host_id);
    TakeHost(v, host, st);
    AppendActive(v);
    t.act_count++;
    v->host_next = host->open_visit;
    host->open_visit = IdOf(v);
    if (t.settings.visit_ids) {
      // The session must be in the record before EnterSession, which hashes it.
      memcpy(VisitSession(v), VisitSession(key), kVisitIdSize);
      EnterSession(v);
    }
    fresh = true;
  }
  if (fresh && t.settings.visit_ids && t.settings.no_id_ign && !VisitSession(v)[0])
    v->state = kVisitIgnoredHere;
  // Zero stands for not set. A continuing visit keeps its times; last_time is not moved forward
  // here.
  if (!v->page_time) v->page_time = time;
  if (!v->last_time) v->last_time = time;
  return v;
}

int VisitUnique(VisitEntry* v, uint32_t request, StringTable* st) {
  bool stored = false;
  const int fresh = AddToSetInline(v, request, &stored);
  // References follow what the set holds, as ReleaseSet drops one per stored request. A full set
  // that cannot grow still answers 1 but takes none.
  if (stored && st) st->Ref(request);
  return fresh;
}

void VisitExpire(uint32_t time, StringTable* st) {
  Tracker& t = T();
  const uint32_t span = t.settings.visit_min * 60;
  // Time 0 ends all open visits, whatever their last hit.
  const bool all = time == 0;
  bool ended = false;
  for (uint32_t id = t.active; id;) {
    VisitEntry* v = RecordOf(id);
    // Read first, since EndVisit reuses `next` for the free list.
    const uint32_t next = v->next;
    // The walk goes on past a visit that is still current, because a later one in start order may
    // have had its last hit earlier.
    if (all || static_cast<uint64_t>(v->last_time) + span < time) {
      EndVisit(v, st);
      ended = true;
    }
    id = next;
  }
  if (ended && t.on_done) t.on_done();
}

void VisitReindex(DataTable* dt) {
  Tracker& t = T();
  t.dt = dt;
  // The kept ids belong to the old table.
  ForgetHostIds();
  for (DataHeader* r = dt->DTSortType(kHost, nullptr); r; r = dt->ListNext(r))
    reinterpret_cast<HostEntry*>(r)->open_visit = 0;
  for (uint32_t id = t.active; id; id = RecordOf(id)->next) {
    VisitEntry* v = RecordOf(id);
    // Host record ids may differ in the new table, so each visit looks its host up by set, type
    // and name and links itself in again.
    AnyEntry* r = dt->Insert(v->set, kHost | (v->host_numeric << 8), v->host_name);
    QEL_CHECK(kAssert, r != nullptr, "r != nullptr");
    v->host = static_cast<uint32_t>(dt->IdOf(&r->h));
    v->host_next = r->host.open_visit;
    r->host.open_visit = id;
  }
}

// --- Figures ---

int VisitOpenCount() { return T().act_count; }
// Counts records made, those on the free list included; it does not fall when visits end.
int VisitRecordCount() { return T().count; }
VisitEntry* VisitGet(uint32_t id) { return RecordOf(id); }
uint32_t* VisitMemo(VisitEntry* v) { return MemoOf(v); }
VisitEntry* VisitFirstActive() { return VisitGet(T().active); }
VisitEntry* VisitNextActive(const VisitEntry* v) { return VisitGet(v->next); }
