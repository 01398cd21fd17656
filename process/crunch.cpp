#include "process/crunch.h"

#include <cstring>
#include <strings.h>
#include <utility>

#include "common/assert.h"
#include "common/numbers.h"
#include "common/pool.h"
#include "config/cfgdesc.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/hitcounters.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/agentcache.h"
#include "process/classify.h"
#include "process/cleaners.h"
#include "process/crunch_run.h"
#include "process/pagetag.h"
#include "process/requests.h"
#include "process/visits.h"

CrunchRun crunch;

namespace {

constexpr int kGroupValues[12] = {cfg::Grp1Value, cfg::Grp2Value,  cfg::Grp3Value,  cfg::Grp4Value,
                                  cfg::Grp5Value, cfg::Grp6Value,  cfg::Grp7Value,  cfg::Grp8Value,
                                  cfg::Grp9Value, cfg::Grp10Value, cfg::Grp11Value, cfg::Grp12Value};
// Requests with no separate query that are page-tag requests start so.
constexpr char kTagImage[] = "/log____image.gif?";
constexpr size_t kTagImageLen = sizeof kTagImage - 1;
constexpr char kTagQuery[] = "qelvoralog";
// Alias chains are followed this far (a chain is one step; more is a loop
// the table could only have by damage).
constexpr int kAliasSteps = 4;

// The query starts with kTagQuery in any case. Its first byte decides most
// queries without the call: only 'q' and 'Q' fold to 'q'.
bool IsTagQuery(const char* query) {
  return (query[0] | 0x20) == kTagQuery[0] && strncasecmp(query, kTagQuery, sizeof kTagQuery - 1) == 0;
}

const char* NonEmpty(const char* text) { return text && *text ? text : nullptr; }

uint32_t InternRef(StringTable* st, const char* text) {
  const uint32_t id = text && *text ? st->Insert(text) : 0;
  st->Ref(id);
  return id;
}

// Finds the Sub-Report records again after the table moved records.
void FindSetRecords() {
  for (int s = 1; s <= crunch.num_sets; ++s) {
    AnyEntry* r = crunch.dt->Insert(0, kTWSubReport, static_cast<unsigned long>(s));
    crunch.sets[s].record = r ? &r->set : nullptr;
  }
  crunch.moves = crunch.dt->Moves();
}

// What a hit needs of its request beyond the record, kept per Request record
// for the run: an entry's request is nearly always one met a moment ago (a
// site has a few thousand), so one look-up here stands for the look-ups of
// the record, of its Request History, Extension and size-bucket records, and
// for the test of its text against the tag image's. Every pointer is the one
// the insert cache gave for that key, good while the table moves nothing
// (the insert cache's own rule); the lazy ones are filled the first time a
// hit asks for them, so each record is still made exactly when the general
// path would make it, and a refusal is not kept.
struct RequestFacts {
  uint32_t request;    // the record's name; 0: an empty slot
  int32_t set;
  FileEntry* file;
  AnyEntry* history;   // Request History record of (set, request), null until asked
  AnyEntry* ext;       // Extension record of (set, file->ext), null until asked
  AnyEntry* size;      // Size record of (set, Log2(size_bytes)), null until asked
  PairEntry* entered;  // the (request, "(Enter)") internal-referrer pair, null until asked
  PairEntry* left;     // the ("(Leave)", request) internal-referrer pair, null until asked
  uint32_t size_bytes;
  bool tag_image;      // the text starts with kTagImage (fixed with the text)
};
// Two slots a set, the latest used first: requests whose keys meet in a set
// both stay (one slot a key left a site's few thousand requests taking each
// other's places all the time).
constexpr int kFactBits = 10;
static_assert(sizeof(RequestFacts) == 64, "a set of two slots is two cache lines");
alignas(64) RequestFacts fact_slots[2 << kFactBits];
uint32_t facts_moves = 0;  // crunch.dt->Moves() when the slots were last valid

void ForgetRequestFacts() {
  std::memset(fact_slots, 0, sizeof fact_slots);
  facts_moves = crunch.dt ? crunch.dt->Moves() : 0;
}

// The Sub-Report record of a set of the run: the pointer found last unless
// records moved since.
SetEntry* SetRecord(int set) {
  if (set >= 1 && set <= crunch.num_sets && crunch.dt->Moves() == crunch.moves)
    return crunch.sets[set].record;
  return CrunchSetRecord(set);
}

// Counted with history: the hit and the record's recent activity. Always
// inline, as the two below: an entry counts half a dozen of them.
[[gnu::always_inline]] inline void CountWithHistory(Hits* hits, HitHistory* history, uint32_t time, uint32_t bytes, int kind,
                      bool error) {
  CountHit(hits, bytes, kind, error);
  CountHitHist(history, time, bytes, error, 0, crunch.week1day);
}

// Counted with history, and visited once per visit (at its first hit,
// first_hit: the visit's hits are 1).
[[gnu::always_inline]] inline void CountVisitRecord(AnyEntry* r, bool first_hit, uint32_t time, uint32_t bytes, int kind,
                      bool error) {
  if (!r) return;
  CountWithHistory(&r->hitvisit.hits, &r->hitvisit.history, time, bytes, kind, error);
  if (first_hit) SatInc(r->hitvisit.visits);
}

// Strips `count` leading directories from the request; a new id is temporary.
uint32_t StripDirectories(uint32_t request, int count, uint32_t* temporary) {
  const char* text = crunch.st->Get(request);
  const char* p = text;
  while (count > 0) {
    if (*p == '/') ++p;
    while (*p && *p != '/' && *p != '?' && *p != ';') ++p;
    --count;
    if (*p != '/') return request;  // the name ended at '?', ';' or the end
  }
  if (p == text) return request;
  const uint32_t id = TakeTemporary(p, temporary);
  return id ? id : request;
}

// The two slots of the request's set.
RequestFacts* FactSlots(int set, uint32_t request) {
  const uint32_t h = (request * 0x9E3779B1u) ^ (static_cast<uint32_t>(set) * 0x85EBCA77u);
  return &fact_slots[2 * ((h ^ (h >> 16)) & ((1u << kFactBits) - 1))];
}

bool Names(const RequestFacts& m, int set, uint32_t request) { return m.request == request && m.set == set; }

// Fills the first of the two slots with a request met in neither since the
// slots were last valid; the first one's facts move to the second.
RequestFacts* FillRequestFacts(RequestFacts* slots, int set, uint32_t request) {
  AnyEntry* r = InsertEntry(set, kRequest, request);
  if (!r) return nullptr;
  FileEntry* f = &r->file;
  if (f->file_flags == 0) {
    f->ext = InternRef(crunch.st, FigureExtension(crunch.st->Get(request)));
    f->file_flags = FigureFileFlags(f);
    if (crunch.dir_alias) CheckDirNoSlash(set, f);
  }
  const bool tag_image = std::strncmp(crunch.st->Get(request), kTagImage, kTagImageLen) == 0;
  slots[1] = slots[0];
  slots[0] = RequestFacts{request, set, f, nullptr, nullptr, nullptr, nullptr, nullptr, 0, tag_image};
  return &slots[0];
}

// Starts fetching every cache line of an object (a plain fetch: the fetch
// for writing is no part of the base instruction set). Always inline, as a
// call to a function that only prefetches is dropped by the compiler.
[[gnu::always_inline]] inline void Prefetch(const void* object, size_t size) {
  const char* p = static_cast<const char*>(object);
  for (size_t at = 0; at < size; at += 64) __builtin_prefetch(p + at);
  __builtin_prefetch(p + size - 1);
}

// The Request record of request, with its flags fixed when new, and its
// facts, kept in slots, the request's FactSlots. The slot is the caller's
// until the next call. A slot met again starts fetching the whole record and
// its Request History record, which the hit counts into some way on.
[[gnu::always_inline]] inline RequestFacts* RequestRecord(int set, uint32_t request, RequestFacts* slots) {
  if (crunch.dt->Moves() != facts_moves) ForgetRequestFacts();
  if (!Names(slots[0], set, request)) {
    if (!Names(slots[1], set, request)) return FillRequestFacts(slots, set, request);
    std::swap(slots[0], slots[1]);
  }
  RequestFacts& m = slots[0];
  Prefetch(m.file, sizeof(FileEntry));
  if (m.history) Prefetch(m.history, sizeof(HistoryEntry));
  return &m;
}

// The record (set, type_word, name) a fact slot keeps: the slot's when it has
// one, else the insert cache's, kept when given.
AnyEntry* FactRecord(AnyEntry** slot, int set, int type_word, uint32_t name) {
  if (!*slot) *slot = InsertEntry(set, type_word, name);
  return *slot;
}

// The facts of (set, request) while its slot holds them and they are
// valid, else null. Nothing is filled: a visit's end asks for pages met
// before, whose records the general path finds in the table.
RequestFacts* KeptFacts(int set, uint32_t request) {
  if (!crunch.dt || crunch.dt->Moves() != facts_moves) return nullptr;
  RequestFacts* slots = FactSlots(set, request);
  if (Names(slots[0], set, request)) return &slots[0];
  return Names(slots[1], set, request) ? &slots[1] : nullptr;
}

}  // namespace

void CrunchExitPage(int set, uint32_t page, bool one_page, bool leave) {
  // The slot's record is the one the insert cache gave for the key, and the
  // table has moved and dropped nothing since; the pair is the one DualHit
  // gave, counted as DualHit counts it.
  RequestFacts* m = KeptFacts(set, page);
  AnyEntry* r = m ? reinterpret_cast<AnyEntry*>(m->file) : InsertEntry(set, kRequest, page);
  if (r) {
    SatInc(r->file.exits);
    if (one_page) SatInc(r->file.one_page);
  }
  if (!leave) return;
  if (!m) DualHit(kInternalReferrer, crunch.str_leave, page, set);
  else if (m->left) ++m->left->count;
  else m->left = DualHit(kInternalReferrer, crunch.str_leave, page, set);
}

bool CrListMatch(int key, int set, const char* text) {
  return (CFGFlags(key) & CFF_PATTERNS) ? FlPatMatch(key, set, text) : FlMatchList(key, set, text);
}

bool CrunchBegin(void* pool, DataTable* dt, StringTable* st) {
  CrunchRun& c = crunch;
  c = CrunchRun{};
  c.dt = dt;
  c.st = st;
  c.num_sets = FlNumSets();
  if (c.num_sets < 1) c.num_sets = 1;
  InsertUseTable(dt);
  c.sets = static_cast<CrunchSetOpts*>(MPAlloc(pool, sizeof(CrunchSetOpts) * (c.num_sets + 1)));
  if (!c.sets) return false;
  std::memset(c.sets, 0, sizeof(CrunchSetOpts) * (c.num_sets + 1));
  if (!DateHitRealloc(pool)) return false;

  c.pre_local_ref = FlLong(cfg::PreLocalRef, 0) != 0;
  c.cgi_args = FlLong(cfg::CGIArgs, 0) != 0;
  c.cookies = FlLong(cfg::Cookies, 0) != 0;
  c.file_ref = FlLong(cfg::FileRef, 0) != 0;
  c.eng_phrase = FlLong(cfg::EngPhrase, 0) != 0;
  c.paths = FlLong(cfg::Paths, 0) != 0;
  c.dir_alias = FlLong(cfg::DirAlias, 0) != 0;
  c.clust_tran = FlLong(cfg::ClustTran, 0) != 0;
  c.lowercase = FlLong(cfg::Lowercase, 0) != 0;
  c.uri_quest = FlLong(cfg::URIQuest, 0) != 0;
  c.alias_query = FlLong(cfg::AliasQuery, 0) != 0;
  c.has_word_exclude = FlListCnt(cfg::WordExclude, 0) > 0;
  c.dns = FlLong(cfg::DNS, 0);
  c.week1day = FlLong(cfg::Week1Day, 0);
  const int32_t thresh = FlLong(cfg::FileThresh, 0), phrase = FlLong(cfg::PhraseThresh, 0);
  c.file_thresh = thresh > 0 ? static_cast<uint32_t>(thresh) : 0;
  c.phrase_thresh = phrase > 0 ? static_cast<uint32_t>(phrase) : 0;
  c.str_enter = InternRef(st, "(Enter)");
  c.str_leave = InternRef(st, "(Leave)");

  for (int s = 0; s <= c.num_sets; ++s) {
    CrunchSetOpts& o = c.sets[s];
    o.req_tag = NonEmpty(FlStr(cfg::ReqTag, s));
    o.loc_search = NonEmpty(FlStr(cfg::LocSearch, s));
    o.track_tag = NonEmpty(FlStr(cfg::TrackTag, s));
    o.goal_value_tag = NonEmpty(FlStr(cfg::GoalValueTag, s));
    o.page_value = FlLong(cfg::PageValue, s);
    o.goal1_value = FlLong(cfg::Goal1Value, s);
    o.goal2_value = FlLong(cfg::Goal2Value, s);
    bool groups = false;
    for (int g = 0; g < 12; ++g) {
      o.grp_value[g] = FlLong(kGroupValues[g], s);
      groups |= FlListCnt(kGroupPatterns[g], s) > 0;
    }
    o.has_goals = groups || FlListCnt(cfg::Goal, s) > 0 || FlListCnt(cfg::GoalTwo, s) > 0;
    o.dir_strip = FlLong(cfg::SDirStrip, s);
    o.robot_ign = FlLong(cfg::RobotIgn, s) != 0;
    o.browser_ign = FlLong(cfg::BrowserIgn, s) != 0;
    o.goal_enter = FlLong(cfg::GoalEnter, s) != 0;
    o.no_val_robots = FlLong(cfg::NoValRobots, s) != 0;
    o.has_vquery_ign = FlListCnt(cfg::VQueryIgn, s) > 0;
    o.query_ignore = o.has_vquery_ign && CrListMatch(cfg::VQueryIgn, s, "(None)");
    o.has_ref_ign = FlListCnt(cfg::RefIgn, s) > 0;
    o.has_aliases = s > 0 && FlListCnt(cfg::ALReqFrom, s) > 0;
    o.renames_requests = o.req_tag || o.has_aliases;
    if (s > 0) {
      o.leak_page = InternRef(st, FlStr(cfg::LeakPage, s));
      o.leak_graphic = InternRef(st, FlStr(cfg::LeakGraphic, s));
    }
  }
  FindSetRecords();
  ForgetRequestFacts();
  for (int s = 1; s <= c.num_sets; ++s) {
    if (!c.sets[s].record) return false;
    if (c.sets[s].record->first_time == 0) c.sets[s].record->first_time = 0xFFFFFFFF;
  }
  VisitSetEndHandler(LogVisitEnd, ReleaseDateFamily);
  return true;
}

void CrunchEnd() {
  CrunchRun& c = crunch;
  if (c.st) {
    for (int s = 1; c.sets && s <= c.num_sets; ++s) {
      c.st->UnRef(c.sets[s].leak_page);
      c.st->UnRef(c.sets[s].leak_graphic);
    }
    c.st->UnRef(c.str_enter);
    c.st->UnRef(c.str_leave);
  }
  VisitSetEndHandler(nullptr);
  c = CrunchRun{};
  ForgetRequestFacts();
}

SetEntry* CrunchSetRecord(int set) {
  if (!crunch.dt || !crunch.sets || set < 1 || set > crunch.num_sets) return nullptr;
  if (crunch.dt->Moves() != crunch.moves) FindSetRecords();
  return crunch.sets[set].record;
}

void CrunchSetMemType(int slot, int type) {
  if (slot >= 1 && slot <= kMemSlots) crunch.memtypes[slot] = type;
}

int LogEvent(LogTransaction* t, LMEntry* entry) {
  StringTable& st = *crunch.st;
  const int s = t->set;
  const CrunchSetOpts& o = CrOpts(s);
  const CrunchSetOpts& global = crunch.sets[0];
  const uint32_t time = t->time;
  const uint32_t bytes = entry->bytes;
  const bool error = entry->status >= 400;
  // The request's slot is seldom still in the cache: fetch it while the
  // host, agent and visit are found.
  RequestFacts* const path_slots = FactSlots(s, t->path);
  Prefetch(path_slots, 2 * sizeof(RequestFacts));

  // Host, agent and visit.
  const int host_word = (t->flags & kLTNumericHost) ? kTWNumericHost : kHost;
  AnyEntry* hr = InsertEntry(s, host_word, t->host);
  if (!hr) return 1;
  HostEntry* host = &hr->host;
  if (host->domain == 0) CompleteHost(host, true);
  if (host->host_flags & HOST_PROXY_MEMBER) {
    hr = InsertEntry(s, host_word, host->domain);
    if (!hr) return 1;
    host = &hr->host;
    if (host->domain == 0) CompleteHost(host, false);
  }
  // The agent cache keeps these three records per agent.
  AgentSlot* const slot = entry->agent_slot;
  AnyEntry* ar = ACInsertEntry(slot, kACAgent, s, kAgent, t->agent);
  if (!ar) return 0;
  AgentEntry* agent = &ar->agent;
  if (agent->platform == 0) ParseAgent(agent);
  VisitEntry* v = VisitFind(host, t->agent, time, entry, &st);
  if (!v) return 1;
  if ((global.has_ref_ign || o.has_ref_ign) && !v->referred && entry->referrer &&
      (CrListMatch(cfg::RefIgn, 0, entry->referrer) || CrListMatch(cfg::RefIgn, s, entry->referrer)))
    v->state = kVisitIgnoredHere;
  if (v->state == kVisitIgnoredHere) return 0;
  if (v->state == kVisitIgnoredAll) return 1;

  // Request name.
  uint32_t temporary = 0;
  uint32_t request = t->path;
  if (o.dir_strip > 0 && request) request = StripDirectories(request, o.dir_strip, &temporary);
  if (request == str_robots) {
    host->host_flags |= HOST_ROBOTS_TXT;
    v->visit_flags |= 4;
    if (global.robot_ign || o.robot_ign) {
      ReleaseTemporary(temporary);
      v->state = global.robot_ign ? kVisitIgnoredAll : kVisitIgnoredHere;
      return global.robot_ign ? 1 : 0;
    }
  }
  if (o.renames_requests && request) {
    if (entry->query && o.req_tag) request = FixupOneQueryArg(request, entry->query, o.req_tag, &temporary);
    if (request && o.has_aliases) request = FixupSubAlias(request, s, &temporary);
  }
  if (!request) request = str_unknown;
  RequestFacts* facts = RequestRecord(s, request, request == t->path ? path_slots : FactSlots(s, request));
  for (int step = 0; facts && facts->file->alias && step < kAliasSteps; ++step) {
    request = facts->file->alias;
    facts = RequestRecord(s, request, FactSlots(s, request));
  }
  if (!facts) {
    ReleaseTemporary(temporary);
    return 0;
  }
  FileEntry* const file = facts->file;
  const uint32_t file_flags = file->file_flags;
  const int kind = static_cast<int>(file_flags & 15);
  if (o.has_vquery_ign && v->steps == 0) {
    int result = -1;
    if (kind == 2) {
      if (o.query_ignore) result = 0;
    } else if (CrListMatch(cfg::VQueryIgn, s, entry->query ? entry->query : "(None)")) {
      v->state = kVisitIgnoredHere;
      result = 0;
    }
    if (result == 0) {
      ReleaseTemporary(temporary);
      return 0;
    }
  }

  // Browser and robot.
  AnyEntry* br = ACInsertEntry(slot, kACBrowser, s, kBrowser, agent->browser);
  BrowserEntry* browser = br ? &br->browser : nullptr;
  if (browser && browser->robot == 0) CompleteBrowser(browser);
  if (browser) {
    if (browser->robot == str_none) {
      if (global.browser_ign || o.browser_ign) {
        ReleaseTemporary(temporary);
        v->state = global.browser_ign ? kVisitIgnoredAll : kVisitIgnoredHere;
        return global.browser_ign ? 1 : 0;
      }
    } else {
      if (agent->platform == str_unknown) {
        agent->platform = InternRef(&st, browser->robot == str_unknown ? "(Likely Robots)" : "(Known Robots)");
        st.UnRef(str_unknown);
      }
      if (global.robot_ign || o.robot_ign) {
        ReleaseTemporary(temporary);
        v->state = global.robot_ign ? kVisitIgnoredAll : kVisitIgnoredHere;
        return global.robot_ign ? 1 : 0;
      }
      v->visit_flags |= 4;
    }
  }

  // Per-hit records.
  if (!t->texts_done) PostPRtoE(entry, t, st, VisitMemo(v));
  if (AnyEntry* r = InsertEntry(s, kCode, t->status)) CountHit(&r->hitsonly.hits, bytes, kind, error);
  if (AnyEntry* r = InsertEntry(s, kMethod, t->method)) CountHit(&r->hitsonly.hits, bytes, kind, error);
  if (AnyEntry* r = InsertEntry(s, kProtocol, t->protocol)) CountHit(&r->hitsonly.hits, bytes, kind, error);
  if (AnyEntry* r = InsertEntry(s, kUser, t->user)) {
    CountWithHistory(&r->hitvisit.hits, &r->hitvisit.history, time, bytes, kind, error);
    if (!(v->visit_flags & 2)) {
      v->visit_flags |= 2;
      SatInc(r->hitvisit.visits);
    }
    if (crunch.memtypes[1]) DualHit(crunch.memtypes[1], t->user, request, s);
  }
  if (AnyEntry* r = InsertEntry(s, kLanguage, t->language)) SatInc(r->count.count);
  SetEntry* sptr = SetRecord(s);
  if (sptr && host->hits.hits == 0 && host->hits.errors == 0) SatInc(sptr->hosts);

  // Visit update.
  const uint32_t old_flags = v->req_flags;
  const bool same_page = request == v->last_page;
  const bool page_hit = !error && kind == 1;
  uint32_t released = 0;
  if (v->start_time != 0) {
    SatInc(v->hits);
    if (error) SatInc(v->errors);
    if (page_hit) SatInc(v->page_hits);
    if (same_page) SatInc(file->reloads);
    v->last_time = time;
    if (kind != 2 && !same_page) {
      LogViewDuration(v, time);
      const uint16_t n = v->steps;
      if (n >= 1 && n <= 3) v->path[n - 1] = v->last_page;
      else released = v->last_page;
      SatInc(v->steps);
      if (v->steps == 1) SatInc(file->enters);
      v->last_page = request;
      st.Ref(request);
      v->page_time = time;
    }
    uint32_t flags = file_flags;
    if (v->steps < 2 && o.goal_enter) flags &= ~48u;
    v->req_flags |= flags;
    VLAddBytes(&v->bytes, bytes);
  } else {
    v->month = static_cast<uint16_t>(t->month);
    v->errors = error ? 1 : 0;
    v->start_time = time;
    v->hits = 1;
    v->ref_domain = 0;
    v->phrase = 0;
    if (kind == 2) {
      v->last_page = 0;
      v->steps = 0;
      v->page_time = 0;
    } else {
      v->page_time = time;
      v->last_page = request;
      st.Ref(request);
      v->steps = 1;
      SatInc(file->enters);
    }
    v->page_hits = page_hit ? 1 : 0;
    v->req_flags = o.goal_enter ? (file_flags & ~48u) : file_flags;
    v->bytes = VeryLong{};
    VLAddBytes(&v->bytes, bytes);
    if (host->last_visit != 0 && sptr) {
      SatInc(sptr->repeat_visits);
      // Entries out of time order can start a visit before the host's last.
      if (time > host->last_visit) VLAddBytes(&sptr->between_time, time - host->last_visit);
    }
  }
  const uint32_t hit_flags = (v->steps < 2 && o.goal_enter) ? (file_flags & ~48u) : file_flags;
  // The visit's hits are final for this entry from here on.
  const bool first_hit = v->hits == 1;
  CountVisitRecord(InsertEntry(s, kDomain, t->domain), first_hit, time, bytes, kind, error);
  CountVisitRecord(InsertEntry(s, kServer, t->server), first_hit, time, bytes, kind, error);

  // Referrer and query.
  ReferEntry* ref = nullptr;
  {
    uint32_t ref_id = 0;
    if (crunch.pre_local_ref) ref_id = FixupLocalRef(entry->referrer, t->ref_len, t->ref_query, s);
    else ref_id = t->referrer;
    if (AnyEntry* r = InsertEntry(s, kReferrer, ref_id)) ref = &r->refer;
  }
  if (!entry->query) {
    if (facts->tag_image) LogSpecialFile(s, st.Get(request) + kTagImageLen, v);
  } else if (IsTagQuery(entry->query)) {
    LogSpecialFile(s, entry->query, v);
  } else {
    FigureQuery(entry->query, s, v);
    if (crunch.cgi_args) FigureArgs(request, entry->query, s, bytes, kind, error);
    if ((hit_flags & 48) && !same_page) FigureExtraValue(entry->query, v);
  }
  if (ref) {
    if (ref->ref_kind == 0) ParseRef(ref, s);
    if (ref->ref_kind == 1) {
      CountWithHistory(&ref->hits, &ref->history, time, bytes, kind, error);
      if (crunch.cgi_args && t->ref_query)
        CountOther(&ref->urls, st.Insert(t->ref_query), 1, &st);
      if (crunch.file_ref) {
        if (!error) DualHit(kInternalReferrer, request, ref->local_page, s);
        else DualHit(kBadLink, ref->local_page, request, s);
      }
    } else if (ref->ref_kind == 2 || ref->ref_kind == 3) {
      if (crunch.file_ref) {
        if (error) DualHit(kFailedReferrer, ref->h.name, request, s);
        else if (facts->entered) ++facts->entered->count;  // DualHit's step
        else facts->entered = DualHit(kInternalReferrer, request, crunch.str_enter, s);
      }
      if (v->referred) {
        if (time > ref->history.last_time) ref->history.last_time = time;
      } else {
        v->referred = 1;
        CountWithHistory(&ref->hits, &ref->history, time, bytes, kind, error);
        uint32_t phrase = 0;
        bool pair = false;
        if (t->ref_query && t->ref_query[0]) {
          CountOther(&ref->urls, st.Insert(t->ref_query), 1, &st);
          if (t->ref_query[1]) {
            phrase = FigureRefSearch(t->ref_query + 1, s, time, t->month);
            if (phrase) {
              st.UnRef(v->phrase);
              v->phrase = phrase;
              st.Ref(phrase);
              AnyEntry* pr = crunch.phrase_thresh ? InsertEntry(s, kPhrase, phrase) : nullptr;
              pair = crunch.phrase_thresh == 0 || (pr && pr->phrase.count > crunch.phrase_thresh);
              if (pair && crunch.memtypes[4]) DualHit(crunch.memtypes[4], phrase, request, s);
            }
          }
        }
        st.UnRef(v->ref_domain);
        v->ref_domain = v->campaign ? MakeTagRef(st, v->campaign) : ref->ref_domain;
        st.Ref(v->ref_domain);
        if (AnyEntry* dr = InsertEntry(s, kRefDomain, v->ref_domain)) {
          RefDomainEntry& d = dr->refdomain;
          CountHit(&d.hits, 0, kind, error);
          CountHitHist(&d.history, time, 0, error, 0, crunch.week1day);
          CountOther(&d.pages, request, 1, &st);
          if (phrase && crunch.eng_phrase && pair) DualHit(kEnginePhrase, ref->ref_domain, phrase, s);
          if (d.hits.hits >= crunch.file_thresh && !error) {
            if (AnyEntry* h = InsertEntry(s, kReferrerHistory, ref->ref_domain))
              HistoryHit(&h->history, time, t->month, crunch.week1day);
          }
          if (crunch.memtypes[2]) DualHit(crunch.memtypes[2], dr->h.name, request, s);
        }
      }
    }
  }
  st.UnRef(released);

  // Request, host and domains.
  CountHit(&file->hits, bytes, kind, error);
  CountHitHist(&file->history.hist, time, bytes, error, 1, crunch.week1day);
  if (file->hits.hits >= crunch.file_thresh && !error) {
    if (AnyEntry* h = FactRecord(&facts->history, s, kRequestHistory, request)) {
      HistoryHit(&h->history, time, t->month, crunch.week1day);
      h->history.req_flags = static_cast<uint16_t>(file_flags & 0xFFFF);
    }
  }
  SatAdd(file->steps, v->steps);
  if (!error && VisitUnique(v, request, &st)) SatInc(file->visits);
  CountHit(&host->hits, bytes, kind, error);
  if (AnyEntry* r = InsertEntry(s, kSecondLevelDomain, host->domain)) {
    if (r->sld.tld == 0) CompleteSLD(&r->sld, host);
    CountHit(&r->sld.hits, bytes, kind, error);
    if (AnyEntry* tld = InsertEntry(s, kTopLevelDomain, r->sld.tld)) CountHit(&tld->hitsonly.hits, bytes, kind, error);
  }
  if (!error) {
    // The extension is fixed when the record is made; the name check keeps
    // the slot honest should anything set it again.
    if (facts->ext && facts->ext->h.name != file->ext) facts->ext = nullptr;
    if (AnyEntry* r = FactRecord(&facts->ext, s, kExtension, file->ext)) {
      CountHit(&r->ext.hits, bytes, kind, false);
      CountHitHist(&r->ext.history, time, bytes, 0, 0, crunch.week1day);
    }
  }
  if (sptr) {
    if (time < sptr->first_time) sptr->first_time = time;
    if (time > sptr->last_time) sptr->last_time = time;
  }
  CountHit(&agent->hits, bytes, kind, error);
  if (browser) {
    CountVisitRecord(reinterpret_cast<AnyEntry*>(browser), first_hit, time, bytes, kind, error);
    if (browser->robot != str_none && browser->robot != str_unknown) {
      CountVisitRecord(InsertEntry(s, kRobot, browser->robot), first_hit, time, bytes, kind, error);
      if (kind == 1 && crunch.memtypes[3]) DualDate(crunch.memtypes[3], browser->robot, request, s, time);
    }
  }
  CountVisitRecord(ACInsertEntry(slot, kACPlatform, s, kPlatform, agent->platform), first_hit, time, bytes,
                   kind, error);

  // Dates, sizes and groups.
  int leak_page = 0, leak_graphic = 0;
  // Both stay 0 without a LeakPage or LeakGraphic, as they mostly are.
  if ((o.leak_page || o.leak_graphic) && entry->status == 200 && !(host->host_flags & HOST_ROBOTS_TXT)) {
    leak_page = o.leak_page && request == o.leak_page;
    leak_graphic = o.leak_graphic && request == o.leak_graphic &&
                   ((ref && ref->local_page == o.leak_page) ||
                    ((!ref || ref->local_page == o.leak_graphic) && v->last_page == o.leak_page));
  }
  DoDateHits(s, time, t->month, bytes, leak_page, leak_graphic, kind, error);
  // A request is mostly served at one size: its bucket's record is kept with it.
  if (facts->size_bytes != bytes) {
    facts->size = nullptr;
    facts->size_bytes = bytes;
  }
  if (AnyEntry* r = FactRecord(&facts->size, s, TypeWord(kLog2Size, FLAG_NUMBER), static_cast<uint32_t>(Log2(bytes))))
    CountHit(&r->hitsonly.hits, bytes, kind, error);
  const uint32_t xfer = entry->xfer_time > 0 ? static_cast<uint32_t>(entry->xfer_time) : 0;
  if (xfer) {
    const uint32_t tenths = static_cast<uint32_t>((uint64_t{xfer} + 30) / 60);
    if (AnyEntry* r = InsertEntry(s, TypeWord(kLog2Duration, FLAG_NUMBER), static_cast<uint32_t>(Log10thSecs(tenths))))
      CountHit(&r->hitsonly.hits, bytes, kind, error);
    if (bytes > 36863 && xfer > 29) {
      if (AnyEntry* r = InsertEntry(s, TypeWord(kLog2BPS, FLAG_NUMBER), static_cast<uint32_t>(LogBPS(bytes, xfer))))
        CountHit(&r->hitsonly.hits, bytes, kind, error);
    }
  }
  if (crunch.cookies && entry->cookie) FigureCookie(entry->cookie, s, bytes, kind, error);
  if (file_flags >> 10) {
    for (uint32_t g = 1; g <= 16; ++g) {
      const uint32_t bit = 1u << (9 + g);
      if (!(file_flags & bit)) continue;
      AnyEntry* r = InsertEntry(s, kTWGroup, g);
      if (!r) continue;
      CountWithHistory(&r->hitvisit.hits, &r->hitvisit.history, time, bytes, kind, error);
      if (!(old_flags & bit)) SatInc(r->hitvisit.visits);
    }
  }
  if (temporary) ReleaseTemporary(temporary);
  return 0;
}
