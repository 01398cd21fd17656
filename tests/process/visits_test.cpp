/*
 * Checks the open-visit tracker through its public calls: hits enter by VisitFind, visits end
 * through an idle gap or VisitExpire, and VisitFini or VisitSave writes the open ones to
 * curvisits.gz for VisitInit to load. The fixture builds a pool, a string table and a data table
 * in a temporary folder, and its end handler logs ended visits in globals that SetUp clears.
 * Settings have to be filled in before Start or Restart, which hand them to the tracker. Tests of
 * loading either save real visits first or write the file byte by byte and hold its texts in the
 * string table, because a file is checked against that table. The expiry tests at the end reuse
 * the fixture to see which records RecordExpire drops.
 */
#include "process/visits.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/coding.h"
#include "common/pool.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/expire.h"
#include "process/parser.h"
#include "tests/pool_environment.h"
#include "tests/test_files.h"

namespace {

// Times are in seconds, so gaps in the tests are written as multiples of this.
constexpr uint32_t kMin = 60;
constexpr uint32_t kT0 = 1700000000;

std::vector<std::string> g_cookie;  // IDCookie by set, index 0 the global value
// A set outside g_cookie gives an empty name, so a test that never fills the vector configures no
// cookie. The pointer stays good only until g_cookie is assigned again.
const char* Cookie(int set) {
  return set >= 0 && set < static_cast<int>(g_cookie.size()) ? g_cookie[set].c_str() : "";
}

int g_ended = 0;
std::vector<VisitEntry> g_ended_visits;
// The tracker leaves it to this handler to give back the strings of an ended visit. The record is
// copied before the release, so g_ended_visits shows the fields as they stood at the end.
void CountEnd(VisitEntry* v, StringTable* st) {
  g_ended++;
  g_ended_visits.push_back(*v);
  VisitReleaseRefs(v, st);
}

// Big-endian bytes for hand-made visit files.
struct Bytes {
  std::string b;
  // The writers return the object itself, so a header or record can be chained in file order.
  Bytes& u32(uint32_t v) {
    PutFixed32BE(&b, v);
    return *this;
  }
  Bytes& u16(uint16_t v) {
    PutFixed16BE(&b, v);
    return *this;
  }
  // The NUL is part of the stored text, so an empty text still takes one byte; a visit's unused
  // text fields are written that way.
  Bytes& text(const std::string& t) {
    b += t;
    b.push_back(0);
    return *this;
  }
  Bytes& zeros(size_t n) {
    b.append(n, '\0');
    return *this;
  }
};

// The tracker keeps its state outside this class, so a test works on whatever the last VisitInit
// set up. Pointers to hosts and visits belong to the current tables and pool and must not be used
// after Restart.
class VisitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    pool_ = MPNew();
    st_ = new StringTable(pool_);
    dt_ = new DataTable(pool_, *st_);
    settings_.data_folder.SetPath((dir_ + "/").c_str());
    g_cookie.clear();
    g_ended = 0;
    g_ended_visits.clear();
    // Set again for every test, because the handlers are global and one test installs a second one
    // beside it.
    VisitSetEndHandler(CountEnd);
  }
  // Shut down in the reverse order of SetUp: the tracker was given the tables and the pool, and
  // both tables were built on the pool. The false means nothing is saved.
  void TearDown() override {
    VisitFini(false);
    delete dt_;
    delete st_;
    MPDelete(pool_);
  }
  void Start(bool load = false) { VisitInit(pool_, load, dt_, st_, settings_); }
  // A fresh tracker, as the next run has it. With load the string table is
  // saved and loaded again, as the database saved with the visits would be
  // (the visits file belongs to it); the data table starts empty.
  void Restart(bool load) {
    // Nothing is saved here: the visits to load must already be in the file, from VisitFini(true),
    // VisitSave or WriteFile.
    VisitFini(false);
    FileSpec texts;
    texts.SetPath((dir_ + "/report.str").c_str());
    if (load) {
      // The string table is written before it is deleted, so that the ids and reference counts the
      // visits file relies on are there to load.
      ASSERT_TRUE(st_->Write(texts));
    }
    delete dt_;
    delete st_;
    MPDelete(pool_);
    pool_ = MPNew();
    st_ = load ? new StringTable(texts, pool_, true) : new StringTable(pool_);
    dt_ = new DataTable(pool_, *st_);
    Start(load);
  }
  // The texts a hand-made visits file uses, held once each as a saved
  // database would hold them for one visit.
  void Hold(std::initializer_list<const char*> texts) {
    // One reference per call and text. Two visits that share a text need it held twice, as the
    // duplicate session test does with "A" by calling this once per visit.
    for (const char* t : texts) st_->Ref(Text(t));
  }
  // The record is keyed by set and name, so one name in sets 1 and 2 gives two hosts, each with
  // its own open visits.
  HostEntry* Host(const char* name, int set = 1) {
    const STID id = st_->Insert(name);
    AnyEntry* r = dt_->Insert(set, kHost, id);
    return &r->host;
  }
  // A numeric host has the address itself as its key and no text in the string table. FLAG_NUMBER
  // sits in the byte above the type, which keeps such a key apart from a string id of the same
  // value.
  HostEntry* NumericHost(uint32_t ip, int set = 1) {
    return &dt_->Insert(set, kHost | (FLAG_NUMBER << 8), ip)->host;
  }
  STID Text(const char* t) { return st_->Insert(t); }
  // Everything in the parse result but the session and the cookie stays zero. A hit on a visit
  // that is already open does not move its last_time, so tests that need a later one set it by
  // hand.
  VisitEntry* Hit(HostEntry* h, const char* agent, uint32_t time, const char* session = nullptr,
                  const char* cookie = nullptr) {
    ParseResult e{};
    e.session = const_cast<char*>(session);
    e.cookie = const_cast<char*>(cookie);
    return VisitFind(h, Text(agent), time, &e, st_);
  }
  std::string Path(const char* name) const { return dir_ + "/" + name; }
  // With gzip false the bytes are written as they are, to show that an uncompressed visits file is
  // read too.
  void WriteFile(const char* name, const std::string& bytes, bool gzip = true) {
    if (gzip) {
      gzFile f = gzopen(Path(name).c_str(), "wb");
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size())),
                static_cast<int>(bytes.size()));
      gzclose(f);
    } else {
      FILE* f = fopen(Path(name).c_str(), "wb");
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
  }
  // Loads whatever curvisits.gz holds at this moment and returns all that was printed. The flush
  // comes before the capture ends, or text still in the stdio buffer would be missed.
  std::string LoadMessages() {
    testing::internal::CaptureStdout();
    Restart(true);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }

  // Declared before dir_, which is initialised from it; members are initialised in the order of
  // their declaration.
  qel_test::TempFolder folder_{"visits_test"};
  const std::string dir_ = folder_.path();
  void* pool_ = nullptr;
  StringTable* st_ = nullptr;
  DataTable* dt_ = nullptr;
  VisitSettings settings_;
};

TEST_F(VisitsTest, IdleGapEndsVisitAndRestartsTheSameRecord) {
  Start();
  HostEntry* h = Host("a.example.com");
  VisitEntry* v1 = Hit(h, "Agent/1", kT0);
  VisitEntry* v2 = Hit(h, "Agent/1", kT0 + 29 * kMin);
  EXPECT_EQ(v1, v2);
  EXPECT_EQ(g_ended, 0);
  v2->last_time = kT0 + 29 * kMin;  // the engine keeps last_time
  // This hit is 60 minutes after the first but 31 after last_time, and the gap from last_time
  // decides: 29 minutes kept the visit open, 31 end it.
  VisitEntry* v3 = Hit(h, "Agent/1", kT0 + 29 * kMin + 31 * kMin);
  EXPECT_EQ(v3, v1);
  EXPECT_EQ(g_ended, 1);
  EXPECT_EQ(VisitOpenCount(), 1);
  EXPECT_EQ(VisitRecordCount(), 1);  // the ended record serves the new visit
  EXPECT_EQ(v3->last_time, kT0 + 60 * kMin);
  EXPECT_EQ(v3->host_name, h->h.name);
  // Hosts name their open visit by record number, the first record being 1, which leaves 0 to mean
  // no open visit.
  EXPECT_EQ(h->open_visit, 1u);
}

// The ends-done handler runs once after each call that ended visits, after
// their end handlers, and never for a call that ended none.
int g_done = 0;
// The number of ended visits as the done handler saw it, which proves that the end handlers had
// run before it.
int g_ended_at_done = 0;
void CountDone() {
  g_done++;
  g_ended_at_done = g_ended;
}

TEST_F(VisitsTest, EndsDoneFollowsEachCallThatEndedVisits) {
  VisitSetEndHandler(CountEnd, CountDone);
  g_done = 0;
  Start();
  HostEntry* a = Host("a.example.com");
  HostEntry* b = Host("b.example.com");
  VisitEntry* va = Hit(a, "A", kT0);
  Hit(b, "A", kT0);
  Hit(b, "B", kT0 + 10);
  // The oldest visit is 5 minutes idle here, so the call does its scan without ending anything.
  VisitExpire(kT0 + 5 * kMin, st_);  // ends none
  EXPECT_EQ(g_done, 0);
  va->last_time = kT0 - 40 * kMin;  // idle long enough: its next hit restarts it
  // The gap is 40 minutes and 20 seconds, so this one hit ends the old visit and starts a new one
  // in the same record. The done handler must follow here as well, not only after an expiry scan.
  EXPECT_EQ(Hit(a, "A", kT0 + 20), va);
  EXPECT_EQ(g_ended, 1);
  EXPECT_EQ(g_done, 1);
  EXPECT_EQ(g_ended_at_done, 1);
  // The restarted visit began at kT0 + 20 and is idle for 39 minutes 40 seconds, the others
  // slightly longer. Three ends bring g_ended from 1 to 4, while the done handler runs just once.
  VisitExpire(kT0 + 40 * kMin, st_);  // all three in one pass
  EXPECT_EQ(g_ended, 4);
  EXPECT_EQ(g_done, 2);
  EXPECT_EQ(g_ended_at_done, 4);
  // Time 0 ends whatever is open, however recent. Nothing is open by now, so the done count stays
  // at 2.
  VisitExpire(0, st_);
  EXPECT_EQ(g_done, 2);
  // Puts the single handler back, so that CountDone is not called in the tests that follow.
  VisitSetEndHandler(CountEnd);
}

TEST_F(VisitsTest, RestartedVisitMovesToTheEndOfTheActiveList) {
  Start();
  HostEntry* a = Host("a.example.com");
  HostEntry* b = Host("b.example.com");
  VisitEntry* va = Hit(a, "A", kT0);
  VisitEntry* vb = Hit(b, "A", kT0 + 10);
  VisitEntry* vc = Hit(b, "C", kT0 + 20);
  // Within the hour the window allows out of order, va has been idle 31
  // minutes at its next hit, which comes before any expiry scan.
  vb->last_time = vc->last_time = kT0 + 31 * kMin;
  EXPECT_EQ(Hit(b, "A", kT0 + 29 * kMin), vb);  // no scan yet: inside the window
  EXPECT_EQ(Hit(a, "A", kT0 + 29 * kMin + 1), va);
  va->last_time = kT0 + 29 * kMin + 1;
  // A hit at a later time than the window starts a scan; va stays (2 minutes).
  EXPECT_EQ(Hit(a, "A", kT0 + 31 * kMin + 2), va);
  EXPECT_EQ(g_ended, 0);
  va->last_time = kT0;  // as if it had been idle since the start
  // By last_time the visit has been idle for over 31 minutes, so it ends and restarts in the same
  // record.
  EXPECT_EQ(Hit(a, "A", kT0 + 31 * kMin + 3), va);
  EXPECT_EQ(g_ended, 1);
  std::vector<VisitEntry*> order;
  for (VisitEntry* v = VisitFirstActive(); v; v = VisitNextActive(v)) order.push_back(v);
  // va was opened first and stood at the head; its restart put it behind vb and vc, although its
  // record did not change.
  EXPECT_EQ(order, (std::vector<VisitEntry*>{vb, vc, va}));
  VisitExpire(0, st_);
  EXPECT_EQ(VisitFirstActive(), nullptr);
}

TEST_F(VisitsTest, StartWithoutLoadForgetsTheHostsLinks) {
  Start();
  HostEntry* h = Host("kept.example.com");
  Hit(h, "A", kT0);
  ASSERT_TRUE(VisitFini(true));  // kept for the next run: the host still names it
  EXPECT_NE(h->open_visit, 0u);
  // The same data table is used again, so the host still carries the number of a visit from the
  // previous tracker. Starting without a load has to zero it, or the next hit would follow a
  // number that no longer means anything.
  Start(false);
  EXPECT_EQ(h->open_visit, 0u);
  EXPECT_NE(Hit(h, "A", kT0 + 10), nullptr);
  EXPECT_EQ(VisitOpenCount(), 1);
}

TEST_F(VisitsTest, TwoAgentsHaveTwoVisitsAndExpiryEndsIdleOnes) {
  Start();
  HostEntry* h = Host("b.example.com");
  VisitEntry* a = Hit(h, "Agent/A", kT0);
  VisitEntry* b = Hit(h, "Agent/B", kT0 + 10);
  // Without session ids a visit is found by host and agent, so two agents on one host are two
  // visits.
  EXPECT_NE(a, b);
  EXPECT_EQ(VisitOpenCount(), 2);
  EXPECT_EQ(Hit(h, "Agent/A", kT0 + 20), a);
  b->last_time = kT0 + 40 * kMin;
  VisitExpire(kT0 + 45 * kMin, st_);  // a idle 45 minutes, b 5
  EXPECT_EQ(VisitOpenCount(), 1);
  EXPECT_EQ(VisitFirstActive(), b);
  EXPECT_EQ(g_ended, 1);
  VisitExpire(0, st_);
  EXPECT_EQ(VisitOpenCount(), 0);
  EXPECT_EQ(h->open_visit, 0u);
  // Ended records are reused.
  EXPECT_NE(Hit(h, "Agent/C", kT0 + 100 * kMin), nullptr);
  // Three visits were opened in all, but no more than two at a time, so two records are enough.
  EXPECT_EQ(VisitRecordCount(), 2);
}

TEST_F(VisitsTest, StringReferencesComeBackWhenVisitsEnd) {
  Start();
  HostEntry* h = Host("c.example.com");
  const STID agent = Text("Agent/R");
  const STID req = Text("/page.html");
  st_->Ref(agent);  // held elsewhere too, as records hold them
  st_->Ref(req);
  // The counts are taken before the first hit, so that what the visit adds and gives back can be
  // told from what was held already.
  const int agent_refs = st_->GetRef(agent), host_refs = st_->GetRef(h->h.name),
            req_refs = st_->GetRef(req);
  VisitEntry* v = Hit(h, "Agent/R", kT0);
  // The second hit finds the open visit and must not take another reference to the agent; the
  // check below allows one in total.
  Hit(h, "Agent/R", kT0 + 5);
  VisitUnique(v, req, st_);
  EXPECT_EQ(st_->GetRef(agent), agent_refs + 1);
  EXPECT_EQ(st_->GetRef(req), req_refs + 1);
  // The visit ends through CountEnd, whose VisitReleaseRefs brings the agent, the host name and
  // the visited page back to their first counts.
  VisitExpire(0, st_);
  EXPECT_EQ(st_->GetRef(agent), agent_refs);
  EXPECT_EQ(st_->GetRef(h->h.name), host_refs);
  EXPECT_EQ(st_->GetRef(req), req_refs);
}

TEST_F(VisitsTest, SessionIdsFollowTheSessionNotTheAgent) {
  settings_.visit_ids = true;
  Start();
  HostEntry* h1 = Host("d.example.com", 1);
  HostEntry* h1b = Host("e.example.com", 1);
  HostEntry* h2 = Host("d.example.com", 2);
  VisitEntry* v = Hit(h1, "Agent/1", kT0, "S123");
  // Another host and another agent of the same set, but the same session id, so the hit joins the
  // open visit. That visit keeps the agent and the host it started with.
  VisitEntry* same = Hit(h1b, "Agent/2", kT0 + 10, "S123");
  EXPECT_EQ(same, v);
  EXPECT_EQ(st_->Get(v->agent), std::string("Agent/1"));
  EXPECT_EQ(v->host, static_cast<uint32_t>(dt_->IdOf(&h1->h)));
  // Session ids are told apart by set: the same "S123" in set 2 opens a visit of its own.
  VisitEntry* other = Hit(h2, "Agent/1", kT0 + 20, "S123");
  EXPECT_NE(other, v);
  EXPECT_EQ(other->set, 2);
  EXPECT_STREQ(VisitSession(other), "S123");
  EXPECT_EQ(VisitOpenCount(), 2);
  VisitExpire(0, st_);
  EXPECT_EQ(VisitOpenCount(), 0);
  // The session table let go of them too.
  EXPECT_NE(Hit(h1, "Agent/3", kT0 + 9000, "S123"), nullptr);
  EXPECT_EQ(VisitOpenCount(), 1);
}

TEST_F(VisitsTest, NoIdIgnoreMarksVisitsWithoutAnId) {
  settings_.visit_ids = true;
  settings_.no_id_ign = true;
  Start();
  HostEntry* h = Host("f.example.com");
  // With no_id_ign set, a visit whose hit brought no id is still opened but marked as ignored. The
  // next hit comes from the same host and agent with an id, and gets a counted visit instead of
  // this one.
  EXPECT_EQ(Hit(h, "A", kT0, nullptr)->state, kVisitIgnoredHere);
  EXPECT_EQ(Hit(h, "A", kT0 + 1, "id")->state, kVisitCounted);
}

// The value of 100 characters is longer than an id may be, to test the cut at 63.
const std::string kLongCookie = "sid=" + std::string(100, 'q');

TEST_F(VisitsTest, FigureIdFromCookieOrSession) {
  settings_.id_cookie = Cookie;
  Start();
  // The name is matched without regard to case, and only where a cookie starts: at the head of the
  // text or after "; ". So "a=1; SID=xyz" gives xyz, "a=1;SID=xyz" falls back to the session, and
  // "xsid=1; sid=2" gives 2. A cookie found with an empty value before a separator gives an empty
  // id and does not fall back.
  struct Case {
    std::vector<std::string> cookies;  // global, set 1
    const char* cookie;
    const char* session;
    // Null stands for the long cookie's result, 63 times 'q'.
    const char* want;
  } cases[] = {
      {{"", "sid"}, "a=1; SID=xyz; b=2", nullptr, "xyz"},
      {{"", "sid"}, "a=1;SID=xyz", "fromlog", "fromlog"},
      {{"", "sid"}, "a=1;SID=xyz", nullptr, ""},
      {{"sid", ""}, "SID=abc;+c=3", nullptr, "abc"},   // the global name, '+' separator
      {{"", "sid"}, "sid=", "s2", "s2"},               // ends right after '='
      {{"", "sid"}, "sid=; b=2", "s2", ""},            // empty value before a separator
      {{"", "sid"}, "xsid=1; sid=2", nullptr, "2"},
      {{"", ""}, "sid=1", "plain", "plain"},
      {{"", "sid"}, nullptr, nullptr, ""},
      {{"", "sid"}, kLongCookie.c_str(), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Index 0 is the global name and index 1 that of set 1, the set passed below. The fourth case
    // leaves the set's name empty, and the global one is used.
    g_cookie = c.cookies;
    ParseResult e{};
    std::string cookie = c.cookie ? c.cookie : "";
    std::string session = c.session ? c.session : "";
    e.cookie = c.cookie ? cookie.data() : nullptr;
    e.session = c.session ? session.data() : nullptr;
    char out[kVisitIdSize];
    // Filled with a visible byte, so that a result without its terminating NUL would show up as
    // trailing X's instead of passing by luck.
    memset(out, 'X', sizeof out);
    FigureID(out, &e, 1);
    // 63 characters and the NUL fill the buffer of kVisitIdSize exactly.
    const std::string want = c.want ? c.want : std::string(63, 'q');
    EXPECT_EQ(std::string(out), want) << (c.cookie ? c.cookie : "(null)");
  }
}

TEST_F(VisitsTest, RequestSetGrowsByLevelsAndStopsStoringAtTheTop) {
  Start();
  HostEntry* h = Host("g.example.com");
  VisitEntry* v = Hit(h, "A", kT0);
  // Ids need not be live texts for the set itself: no string table here.
  struct Step {
    // Each step is a number of stored ids with the level expected at that point. The pairs 8 and
    // 9, then 32 and 33, stand on both sides of a level's limit: level 2 holds up to 8 ids and
    // level 3 up to 32. The last step is the most the set will store.
    uint32_t count;
    int level;
  } steps[] = {{1, 1}, {2, 2}, {8, 2}, {9, 3}, {32, 3}, {33, 4}, {43690, 13}};
  uint32_t added = 0;
  for (const Step& s : steps) {
    while (added < s.count) {
      added++;
      // The factor spreads the ids over the value range. The largest product, 43691 * 7919 =
      // 345989029, fits in 32 bits, so no two ids are equal.
      ASSERT_EQ(VisitUnique(v, added * 7919u, nullptr), 1);
    }
    EXPECT_EQ(v->req_tbl_level, s.level) << s.count;
    EXPECT_EQ(v->unique_count, s.count);
  }
  // The set is full: the id is reported as new, but neither stored nor counted, which is why
  // asking for it again gives 1 once more.
  EXPECT_EQ(VisitUnique(v, 43691u * 7919u, nullptr), 1);
  EXPECT_EQ(v->unique_count, 43690);
  EXPECT_EQ(VisitUnique(v, 43691u * 7919u, nullptr), 1);  // never stored: new again
  // A sample of every 997th id shows that what was stored before the limit is still found after
  // growing through the levels.
  for (uint32_t i = 1; i <= 43690; i += 997) EXPECT_EQ(VisitUnique(v, i * 7919u, nullptr), 0);
  // The ids of this test are plain numbers and not texts, so there is no string table to give
  // references back to.
  VisitExpire(0, nullptr);
  // The page of the top level went back; a new visit grows again from level 0.
  VisitEntry* w = Hit(h, "B", kT0 + 10);
  for (uint32_t i = 1; i <= 100; i++) EXPECT_EQ(VisitUnique(w, i, nullptr), 1);
  for (uint32_t i = 1; i <= 100; i++) EXPECT_EQ(VisitUnique(w, i, nullptr), 0);
  EXPECT_EQ(w->req_tbl_level, 5);
}

TEST_F(VisitsTest, SaveAndLoadKeepOpenVisits) {
  settings_.visit_ids = true;
  Start();
  HostEntry* h = Host("h.example.com", 2);
  HostEntry* n = NumericHost(0x0A000001, 1);
  VisitEntry* v = Hit(h, "Agent/S", kT0, "sess-1");
  v->ref_domain = Text("ref.example.org");
  // The test writes the field directly, so it must also take the reference that the visit would
  // own. On loading, the uses of a text are compared with its count, and a missing reference would
  // get the file refused.
  st_->Ref(v->ref_domain);
  // Only the second path slot is filled, to show that an empty slot before it comes back as 0 and
  // the texts do not shift.
  v->path[1] = Text("/second");
  st_->Ref(v->path[1]);
  v->hits = 7;
  v->bytes = VeryLong{3, 12345};
  // A negative value, and below it a flag word with a bit above the 16th, to catch a field saved
  // unsigned or too narrow.
  v->value = -250;
  v->req_flags = 0x10001;
  v->visit_flags = 5;
  for (int i = 0; i < 20; i++) VisitUnique(v, Text(("/r" + std::to_string(i)).c_str()), st_);
  VisitEntry* w = Hit(n, "Agent/N", kT0 + 5, "");
  VisitUnique(w, Text("/only"), st_);
  ASSERT_TRUE(VisitFini(true));
  // The save leaves no temporary file behind once it has succeeded.
  EXPECT_FALSE(access(Path("curvisits.gz.tmp").c_str(), F_OK) == 0);
  {
    // The file is a gzip stream of big-endian words: header, then the first
    // record with its texts.
    gzFile f = gzopen(Path("curvisits.gz").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // gzdirect gives 0 for a compressed stream. Without this check a plain file would pass, since
    // gzread copies such a file through unchanged.
    EXPECT_EQ(gzdirect(f), 0);
    std::string bytes(4096, '\0');
    bytes.resize(static_cast<size_t>(gzread(f, bytes.data(), 4096)));
    gzclose(f);
    auto be32 = [&](size_t at) { return DecodeFixed32BE(bytes.data() + at); };
    ASSERT_GT(bytes.size(), kVisitHeaderSize + kVisitRecordSize);
    EXPECT_EQ(be32(kVisitVersionAt), 0x203u);
    EXPECT_EQ(be32(kVisitCountAt), 2u);
    EXPECT_EQ(be32(kVisitFlagsAt), kVisitFlagIds);
    EXPECT_EQ(be32(kVisitSignatureAt), kVisitFileSignature);
    EXPECT_EQ(be32(kVisitRecordSizeAt), 104u);
    EXPECT_EQ(be32(kVisitReservedAt), 0u);
    const size_t record = kVisitHeaderSize;
    // The record in the file has the layout of VisitEntry, so offsetof finds the fields; only the
    // byte order differs. Moving a field in the struct therefore changes the file format.
    EXPECT_EQ(be32(record + offsetof(VisitEntry, last_time)), kT0);
    EXPECT_EQ(be32(record + offsetof(VisitEntry, bytes)), 3u);  // the high word
    EXPECT_EQ(DecodeFixed16BE(bytes.data() + record + offsetof(VisitEntry, set)), 2u);
    EXPECT_EQ(be32(record + offsetof(VisitEntry, value)), static_cast<uint32_t>(-250));
    EXPECT_EQ(DecodeFixed16BE(bytes.data() + record + offsetof(VisitEntry, unique_count)), 20u);
    EXPECT_EQ(DecodeFixed16BE(bytes.data() + record + offsetof(VisitEntry, req_tbl_level)), 3u);
    // The texts follow their record directly, beginning with the host name.
    EXPECT_STREQ(bytes.data() + record + kVisitRecordSize, "h.example.com");
  }

  // From here on h, n, v and w are dead, as their pool is gone. The visits are reached through the
  // active list, which keeps the order of the file.
  Restart(true);
  ASSERT_EQ(VisitOpenCount(), 2);
  VisitEntry* a = VisitFirstActive();
  VisitEntry* b = VisitNextActive(a);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(st_->Get(a->host_name), std::string("h.example.com"));
  EXPECT_EQ(a->set, 2);
  EXPECT_EQ(st_->Get(a->agent), std::string("Agent/S"));
  EXPECT_EQ(st_->Get(a->ref_domain), std::string("ref.example.org"));
  EXPECT_EQ(st_->Get(a->path[1]), std::string("/second"));
  EXPECT_EQ(a->path[0], 0u);
  EXPECT_EQ(a->hits, 7);
  EXPECT_EQ(a->bytes.hi, 3u);
  EXPECT_EQ(a->bytes.lo, 12345u);
  EXPECT_EQ(a->value, -250);
  EXPECT_EQ(a->req_flags, 0x10001u);
  EXPECT_EQ(a->visit_flags, 5);
  EXPECT_STREQ(VisitSession(a), "sess-1");
  EXPECT_EQ(a->unique_count, 20);
  EXPECT_EQ(a->req_tbl_level, 3);
  // The set of visited pages was rebuilt from the saved texts: a page seen before the save is
  // known, and a new one is added.
  EXPECT_EQ(VisitUnique(a, Text("/r7"), st_), 0);
  EXPECT_EQ(VisitUnique(a, Text("/new"), st_), 1);
  EXPECT_EQ(b->host_name, 0x0A000001u);
  EXPECT_EQ(b->host_numeric & FLAG_NUMBER, FLAG_NUMBER);
  EXPECT_EQ(b->req_tbl_level, 1);
  // At level 1 the single page id is kept in req_tbl itself, so the field can be read as a text
  // id.
  EXPECT_EQ(st_->Get(b->req_tbl), std::string("/only"));
  // Hosts were made and re-linked; the session table knows the visits.
  AnyEntry* host = dt_->Find(2, kHost, st_->Find("h.example.com"));
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(VisitGet(host->host.open_visit), a);
  // The agent differs, so the visit can only have been found by its session id. The numeric host's
  // visit has an empty id and is found by host and agent.
  EXPECT_EQ(Hit(&host->host, "Other", kT0 + 60, "sess-1"), a);
  EXPECT_EQ(Hit(&dt_->Find(1, kHost | (FLAG_NUMBER << 8), 0x0A000001)->host, "Agent/N", kT0 + 60, ""), b);
}

TEST_F(VisitsTest, LongTextsAreClippedOnSave) {
  Start();
  const std::string agent(40000, 'g');
  Hit(Host("m.example.com"), agent.c_str(), kT0);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(VisitFini(true));
  // The numbers in the message are the text's length and the longest that is written. Clipping
  // does not make the save fail: the visit comes back with the first 30720 characters.
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Save current visits: String too long, clipped (40000/30720)!\n");
  Restart(true);
  ASSERT_EQ(VisitOpenCount(), 1);
  EXPECT_EQ(std::string(st_->Get(VisitFirstActive()->agent)), std::string(30720, 'g'));
}

TEST_F(VisitsTest, ReindexAttachesVisitsToRebuiltHosts) {
  Start();
  HostEntry* h = Host("i.example.com");
  VisitEntry* v = Hit(h, "A", kT0);
  // Taken now, because h goes away with the data table. The visits themselves are not records of
  // that table, so they outlive it and can name their hosts again.
  const STID name = h->h.name;
  // A rebuilt table: the hosts come back through the visits.
  delete dt_;
  dt_ = new DataTable(pool_, *st_);
  VisitReindex(dt_);
  AnyEntry* r = dt_->Find(1, kHost, name);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(VisitGet(r->host.open_visit), v);
  EXPECT_EQ(Hit(&r->host, "A", kT0 + 10), v);
}

// A new visit takes its host's id from the one kept when the host's last
// visit ended, but only while no record moved: a packed page puts another
// host at the kept address, whose visit must name that host.
TEST_F(VisitsTest, NewVisitsNameTheirHostsIdAcrossPacking) {
  Start();
  // A full first page of hosts, so that packing it moves records.
  std::vector<HostEntry*> hosts;
  // Hosts are added until the table opens a second chunk, which means the first one is full. The
  // names are new each time, so their string ids rise in the order of the vector.
  for (int i = 0; dt_->ChunkCount() < 2; ++i)
    hosts.push_back(Host(("h" + std::to_string(i) + ".example.com").c_str()));
  ASSERT_GT(hosts.size(), 200u);
  HostEntry* kept = hosts[100];
  const long kept_id = dt_->IdOf(&kept->h);
  Hit(kept, "A", kT0);
  VisitExpire(0, st_);  // its id is now kept with its address
  struct Case {
    const char* what;
    HostEntry* host;
  };
  // One host has an id kept from its ended visit and the other has none, so both ways of getting
  // the id are compared with IdOf.
  const Case before[] = {{"the host whose visit ended", kept}, {"a host never visited", hosts[150]}};
  for (const Case& c : before) {
    SCOPED_TRACE(c.what);
    VisitEntry* v = Hit(c.host, "A", kT0 + 10);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->host, static_cast<uint32_t>(dt_->IdOf(&c.host->h)));
  }
  EXPECT_EQ(VisitGet(kept->open_visit)->host, static_cast<uint32_t>(kept_id));
  VisitExpire(0, st_);
  // Drop the first 30 hosts and pack: every later host of the page moves 30
  // records down, so the kept address now holds hosts[130].
  const STID first = hosts[0]->h.name, last = hosts[29]->h.name, next = hosts[130]->h.name;
  struct Range {
    STID first, last;
  } range{first, last};
  ASSERT_TRUE(dt_->DropType(kHost, [](DataHeader* r, void* arg) -> unsigned char {
    // Returning nonzero drops the record. The range test picks exactly hosts 0 to 29, as their
    // string ids were given out in that order.
    const Range* g = static_cast<const Range*>(arg);
    return r->name >= g->first && r->name <= g->last;
  }, &range));
  ASSERT_TRUE(dt_->Idle());
  HostEntry* moved_in = kept;  // the address, now another record's
  // Index 100 now holds what was at 130. Without this check the test could pass although nothing
  // had moved.
  ASSERT_EQ(moved_in->h.name, next);
  const long moved_id = dt_->IdOf(&moved_in->h);
  ASSERT_GT(moved_id, 0);
  ASSERT_NE(moved_id, kept_id);
  VisitEntry* v = Hit(moved_in, "A", kT0 + 20);
  ASSERT_NE(v, nullptr);
  // The address matches the one kept from the ended visit, but the record there is another. Had
  // the old id been reused, the visit would name kept_id, which belongs to a different host.
  EXPECT_EQ(v->host, static_cast<uint32_t>(moved_id));
  EXPECT_EQ(VisitGet(moved_in->open_visit), v);
  VisitExpire(0, st_);
  EXPECT_EQ(moved_in->open_visit, 0u);
}

// Builds a record field by field and cuts it to the size of the wanted version. The set lands at
// byte 76, the old flags at 78, the numeric mark at 81, the unique count at 96, the level at 98
// and req_tbl at 100. A size of 100 therefore drops just req_tbl, and 84 ends before the last
// counters.
std::string Record(uint32_t size, uint16_t set, uint16_t level, uint16_t unique, uint16_t old_flags = 0,
                   uint8_t numeric = 0) {
  Bytes r;
  // The fourth word is the host: 0x7F000001 for a numeric one, otherwise 0, as the name then
  // follows as a text.
  r.u32(0).u32(0).u32(0).u32(numeric ? 0x7F000001 : 0).u32(0).u32(kT0).u32(kT0);
  r.zeros(64 - r.b.size());
  r.u16(3).zeros(8).u16(0).u16(set).u16(old_flags);
  r.b.push_back(0);
  r.b.push_back(static_cast<char>(numeric));
  r.u16(0).u32(0).u32(0).u32(0).u16(unique).u16(level).u32(0);
  return r.b.substr(0, size);
}

TEST_F(VisitsTest, OldVersionsLoad) {
  // 0x202 with 100-byte records: the last four bytes (req_tbl) are zero.
  Bytes f;
  f.u32(0x202).u32(1).u32(0).u32(kVisitFileSignature).u32(100).u32(0);
  f.b += Record(100, 1, 1, 1, 0xFFFE);
  // Nine texts belong to the record, from the host name to the campaign. The unique count of 1 at
  // level 1 calls for one page text after them.
  for (const char* t : {"old.example.com", "", "Agent/Old", "/last", "", "", "", "", "camp", "/req"}) f.text(t);
  // Each text that is not empty is used once by the one visit, so one reference apiece lets the
  // file pass the check against the string table.
  Hold({"old.example.com", "Agent/Old", "/last", "camp", "/req"});
  WriteFile("curvisits.gz", f.b);
  std::string out = LoadMessages();
  EXPECT_EQ(out, "");
  ASSERT_EQ(VisitOpenCount(), 1);
  VisitEntry* v = VisitFirstActive();
  EXPECT_EQ(v->req_flags, 0xFFFFFFFEu);  // the old 16-bit flags, sign-extended
  EXPECT_EQ(v->unused, 0);
  EXPECT_EQ(st_->Get(v->campaign), std::string("camp"));
  EXPECT_EQ(st_->Get(v->req_tbl), std::string("/req"));

  // 0x100: 8-byte header, 84-byte records, no campaign text.
  Bytes g;
  // This header has only the version and the count, so no signature, flags or record size can be
  // checked.
  g.u32(kVisitVersion100).u32(1);
  g.b += Record(kVisitOldRecordSize, 1, 0, 0, 0, 1);
  // Seven texts: a numeric host has no name to store, and this version has no campaign.
  for (const char* t : {"", "Agent/Old", "/last", "", "", "", ""}) g.text(t);
  Hold({"Agent/Old", "/last"});
  WriteFile("curvisits.gz", g.b, false);  // plain files are read too
  out = LoadMessages();
  EXPECT_EQ(out, "");
  ASSERT_EQ(VisitOpenCount(), 1);
  EXPECT_EQ(VisitFirstActive()->host_name, 0x7F000001u);
  EXPECT_EQ(st_->Get(VisitFirstActive()->agent), std::string("Agent/Old"));
}

TEST_F(VisitsTest, HostileFilesGiveTheirMessage) {
  auto header = [](uint32_t version, uint32_t count, uint32_t flags, uint32_t sig, uint32_t size) {
    Bytes b;
    b.u32(version).u32(count).u32(flags).u32(sig).u32(size).u32(0);
    return b;
  };
  // The nine texts of a visit with a named host. The records below that are meant to be readable
  // have level 0, so no page texts follow.
  std::string good_texts;
  {
    Bytes t;
    for (const char* s : {"x.example.com", "", "A", "", "", "", "", "", ""}) t.text(s);
    good_texts = t.b;
  }
  struct Case {
    const char* what;
    std::string bytes;
    // The version is printed as its high and low bytes in decimal, so 0x150 reads as 1.80. In the
    // other pairs the file's value comes first and the expected one second.
    const char* message;
    // Visits read in full before an error are kept: a count of 1000000 with one record behind it
    // gives the error and one open visit.
    int visits;
  } cases[] = {
      {"short header", "\0\0\2", "Read error on current visits file header!\n", 0},
      {"version 0x204", header(0x204, 0, 0, kVisitFileSignature, kVisitRecordSize).b,
       "Current visits file wrong version (2.4/2.3), ignoring.\n", 0},
      {"version 0x150", header(0x150, 0, 0, kVisitFileSignature, kVisitRecordSize).b,
       "Current visits file wrong version (1.80/2.3), ignoring.\n", 0},
      {"cut 24-byte header", header(kVisitFileVersion, 0, 0, kVisitFileSignature, kVisitRecordSize).b.substr(0, 12),
       "Read error on current visits file header!\n", 0},
      {"signature", header(kVisitFileVersion, 0, 0, 1, 104).b, "Current visits file has invalid signature, ignoring.\n", 0},
      {"session flag", header(kVisitFileVersion, 0, 1, kVisitFileSignature, kVisitRecordSize).b,
       "Current visits file and configuration don't match on session IDs (1/0)!\n", 0},
      {"size 0", header(kVisitFileVersion, 0, 0, kVisitFileSignature, 0).b,
       "Invalid visit record size on current visits (0/104), ignoring.\n", 0},
      {"size 105", header(kVisitFileVersion, 0, 0, kVisitFileSignature, 105).b,
       "Invalid visit record size on current visits (105/104), ignoring.\n", 0},
      {"count beyond the records", header(kVisitFileVersion, 1000000, 0, kVisitFileSignature, kVisitRecordSize).b + Record(kVisitRecordSize, 1, 0, 0) + good_texts,
       "Read error on current visits file!\n", 1},
      {"cut record", header(kVisitFileVersion, 1, 0, kVisitFileSignature, kVisitRecordSize).b + Record(50, 1, 0, 0),
       "Read error on current visits file!\n", 0},
      {"level 14", header(kVisitFileVersion, 1, 0, kVisitFileSignature, kVisitRecordSize).b + Record(kVisitRecordSize, 1, 14, 0) + good_texts,
       "Read error on current visits file!\n", 0},
      {"count above the level", header(kVisitFileVersion, 1, 0, kVisitFileSignature, kVisitRecordSize).b + Record(kVisitRecordSize, 1, 2, 9) + good_texts,
       "Read error on current visits file!\n", 0},
      {"set 0", header(kVisitFileVersion, 1, 0, kVisitFileSignature, kVisitRecordSize).b + Record(kVisitRecordSize, 0, 0, 0) + good_texts,
       "Read error on current visits file!\n", 0},
      {"empty host name", header(kVisitFileVersion, 1, 0, kVisitFileSignature, kVisitRecordSize).b + Record(kVisitRecordSize, 1, 0, 0) + std::string(9, '\0'),
       "Read error on current visits file!\n", 0},
      {"text without end", header(kVisitFileVersion, 1, 0, kVisitFileSignature, kVisitRecordSize).b + Record(kVisitRecordSize, 1, 0, 0) + std::string(40000, 'a'),
       "Read error on current visits file!\n", 0},
  };
  // One hold serves all the cases, since each restart saves the string table and loads it again.
  Hold({"x.example.com", "A"});
  for (const Case& c : cases) {
    WriteFile("curvisits.gz", c.bytes);
    // The whole output is compared, so a second message after the right one would fail too.
    EXPECT_EQ(LoadMessages(), c.message) << c.what;
    EXPECT_EQ(VisitOpenCount(), c.visits) << c.what;
  }
  // A session id over 63 characters becomes "(Unknown)".
  settings_.visit_ids = true;
  // The session id comes after the other texts, and the header flag is 1 to agree with visit_ids.
  // 70 characters and the NUL make the 71 of the message, against room for 64. The visit is kept
  // under a replacement id.
  WriteFile("curvisits.gz", header(kVisitFileVersion, 1, 1, kVisitFileSignature, kVisitRecordSize).b + Record(kVisitRecordSize, 1, 0, 0) + good_texts +
                                std::string(70, 's') + std::string(1, '\0'));
  EXPECT_EQ(LoadMessages(), "Invalid visit ID in current visits file (71/64)!\n");
  ASSERT_EQ(VisitOpenCount(), 1);
  EXPECT_STREQ(VisitSession(VisitFirstActive()), "(Unknown)");
  // A missing file leaves the tracker empty, quietly.
  unlink(Path("curvisits.gz").c_str());
  EXPECT_EQ(LoadMessages(), "");
  EXPECT_EQ(VisitOpenCount(), 0);
}

// A visits file belongs to the database saved with it: one that lists a
// visit twice or names texts the tables do not hold for it is refused whole,
// so ending its visits can never release references they never held.
TEST_F(VisitsTest, VisitsThatDoNotBelongToTheTablesAreRefused) {
  // Every visit made here has the agent "A" and the path "/p"; they differ only in their hosts. A
  // numeric host gets no name text.
  auto file = [](std::initializer_list<std::pair<uint8_t, const char*>> visits) {
    Bytes f;
    f.u32(kVisitFileVersion).u32(static_cast<uint32_t>(visits.size())).u32(0).u32(kVisitFileSignature).u32(kVisitRecordSize).u32(0);
    for (const auto& [numeric, host] : visits) {
      f.b += Record(kVisitRecordSize, 1, 0, 0, 0, numeric);
      if (!numeric) f.text(host);
      for (const char* t : {"", "A", "/p", "", "", "", "", ""}) f.text(t);
    }
    return f.b;
  };
  std::string zero_host = file({{1, ""}});
  // The header takes 24 bytes and the host is at byte 12 of the record. In 7F 00 00 01 only the
  // first and last bytes are not zero, so clearing those two is enough.
  zero_host[24 + 12] = zero_host[24 + 15] = 0;  // host_name 0x7F000001 becomes 0
  // Each text is held once. Two visits from different hosts are no duplicates, but they use "A"
  // twice against a single reference, which is what the fourth case is refused for.
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
    int visits;
  } cases[] = {
      {.what = "each held once", .bytes = file({{0, "a.example.com"}}), .message = "", .visits = 1},
      {.what = "a visit listed twice",
       .bytes = file({{0, "a.example.com"}, {0, "a.example.com"}}),
       .message = "The current visits file lists a visit twice; starting without open visits.\n",
       .visits = 0},
      {.what = "a text the tables lack",
       .bytes = file({{0, "new.example.com"}}),
       .message = "The current visits file names a text the report database does not hold; starting "
                  "without open visits.\n",
       .visits = 0},
      {.what = "more uses than references",
       .bytes = file({{0, "a.example.com"}, {0, "b.example.com"}}),
       .message = "The current visits file uses a text more often than the report database counts; "
                  "starting without open visits.\n",
       .visits = 0},
      {.what = "numeric host 0", .bytes = zero_host, .message = "Read error on current visits file!\n", .visits = 0},
  };
  for (const Case& c : cases) {
    // Starts with an empty string table, so the references held for one case do not add up with
    // those of the next.
    Restart(false);
    Hold({"a.example.com", "b.example.com", "A", "/p"});
    WriteFile("curvisits.gz", c.bytes);
    EXPECT_EQ(LoadMessages(), c.message) << c.what;
    EXPECT_EQ(VisitOpenCount(), c.visits) << c.what;
    // Ending what was loaded gives back only the visits' own references.
    for (const char* t : {"a.example.com", "A", "/p"}) st_->Ref(st_->Find(t));
    VisitExpire(0, st_);
    for (const char* t : {"a.example.com", "b.example.com", "A", "/p"}) EXPECT_NE(st_->Find(t), 0u) << c.what << t;
    EXPECT_TRUE(st_->Validate()) << c.what;
  }
}

TEST_F(VisitsTest, FailedSaveIsReportedAndKeepsTheOldFile) {
  Start();
  Hit(Host("j.example.com"), "A", kT0);
  ASSERT_TRUE(VisitSave());
  settings_.data_folder.SetPath("/nonexistent-folder/");
  // Restarting hands the changed folder to the tracker. With load false the string table is not
  // written, so the missing folder matters only to the save below.
  Restart(false);
  Hit(Host("k.example.com"), "A", kT0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(VisitFini(true));
  fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Unable to open the current visit file for output!"),
            std::string::npos);
}

TEST_F(VisitsTest, DeletingASubReportDropsAndRenumbersSavedVisits) {
  Start();
  for (int set = 1; set <= 3; set++) {
    const std::string name = "host" + std::to_string(set);
    VisitEntry* v = Hit(Host(name.c_str(), set), ("Agent" + std::to_string(set)).c_str(), kT0 + set);
    VisitUnique(v, Text(("/page" + std::to_string(set)).c_str()), st_);
  }
  // VisitDelSet is tried on the saved file, so the visits are written and the tracker is shut down
  // first.
  ASSERT_TRUE(VisitFini(true));
  const STID page2 = st_->Find("/page2");
  // Two more references keep the count well above zero, so that the loss of exactly one can be
  // measured.
  st_->Ref(page2);
  st_->Ref(page2);
  const int refs = st_->GetRef(page2);
  ASSERT_TRUE(VisitDelSet(2, st_));
  // The dropped visit had visited this page, and its reference is given back although the visit
  // never ends through the handler's path.
  EXPECT_EQ(st_->GetRef(page2), refs - 1);
  EXPECT_NE(access(Path("tempvisits.gz").c_str(), F_OK), 0);
  Restart(true);
  ASSERT_EQ(VisitOpenCount(), 2);
  VisitEntry* a = VisitFirstActive();
  VisitEntry* b = VisitNextActive(a);
  EXPECT_EQ(a->set, 1);
  EXPECT_EQ(st_->Get(a->host_name), std::string("host1"));
  // Sets above the deleted one move down: the visit saved for set 3 now belongs to set 2, with its
  // host and page unchanged.
  EXPECT_EQ(b->set, 2);
  EXPECT_EQ(st_->Get(b->host_name), std::string("host3"));
  EXPECT_EQ(st_->Get(b->req_tbl), std::string("/page3"));
}

TEST_F(VisitsTest, VisitRefCountsSavedTexts) {
  Start();
  VisitEntry* v = Hit(Host("l.example.com"), "Agent/L", kT0);
  VisitUnique(v, Text("/l"), st_);
  ASSERT_TRUE(VisitFini(true));
  // A table that knows only the agent, so the page and the host name found later can have come
  // only from the saved file.
  StringTable other(pool_);
  const STID known = other.Insert("Agent/L");
  VisitRef(&other);
  EXPECT_EQ(other.GetRef(known), 2);
  EXPECT_NE(other.Find("/l"), 0u);
  EXPECT_NE(other.Find("l.example.com"), 0u);
}

TEST_F(VisitsTest, DuplicateSessionIdsInAFileStaySound) {
  settings_.visit_ids = true;
  Bytes f;
  // The flag word is 1 because the file carries session ids, and it must agree with visit_ids.
  f.u32(0x203).u32(2).u32(1).u32(kVisitFileSignature).u32(104).u32(0);
  for (const char* host : {"one.example.com", "two.example.com"}) {
    f.b += Record(kVisitRecordSize, 1, 0, 0);
    // The last text is the session id, the same for both. The hosts differ, so the file is not
    // refused for listing a visit twice.
    for (const char* t : {host, "", "A", "", "", "", "", "", "", "dup"}) f.text(t);
    Hold({host, "A"});
  }
  WriteFile("curvisits.gz", f.b);
  EXPECT_EQ(LoadMessages(), "");
  ASSERT_EQ(VisitOpenCount(), 2);
  VisitEntry* first = VisitFirstActive();
  AnyEntry* two = dt_->Find(1, kHost, st_->Find("two.example.com"));
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(Hit(&two->host, "A", kT0 + 10, "dup"), first);  // the first keeps the id
  // Both visits end although only one of them was registered under "dup". The hit that follows
  // must open a new visit and not find an ended one through a leftover entry.
  VisitExpire(0, st_);
  EXPECT_EQ(VisitOpenCount(), 0);
  VisitEntry* again = Hit(&two->host, "A", kT0 + 100, "dup");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(VisitOpenCount(), 1);
  VisitExpire(0, st_);
  EXPECT_EQ(VisitOpenCount(), 0);
}

// Host and request records with the fields the expiry reads.
class ExpiryTest : public VisitsTest {
 protected:
  HostEntry* SeenHost(const char* name, uint32_t last_visit) {
    HostEntry* h = Host(name);
    h->last_visit = last_visit;
    return h;
  }
  FileEntry* Request(const char* name, uint32_t hits, uint32_t first, uint32_t last) {
    FileEntry* f = &dt_->Insert(1, kRequest, Text(name))->file;
    f->hits.hits = hits;
    f->history.hist.first_time = first;
    f->history.hist.last_time = last;
    return f;
  }
  // The name is looked up and not inserted, so that asking leaves the table as it is. A text that
  // is gone means that no record can have it as its key, which counts as absent.
  bool Has(int type, const char* name, int flags = 0) {
    const STID id = st_->Find(name);
    return id && dt_->Find(1, type | (flags << 8), id);
  }
};

TEST_F(ExpiryTest, HostExpireDropsOldHostsWithoutOpenVisits) {
  settings_.host_expire = 2;
  settings_.dns = true;
  Start();
  const uint32_t now = kT0 + 100 * 86400;
  // With this setting the limit for hosts and failed requests lies between 6 and 8 days, so the
  // records stand on both sides of it.
  SeenHost("old.example.com", now - 8 * 86400);
  HostEntry* busy = SeenHost("busy.example.com", now - 8 * 86400);
  SeenHost("recent.example.com", now - 6 * 86400);
  // A last visit of 0 means that none is known, not that it was long ago, so this host stays.
  SeenHost("never.example.com", 0);
  // Opens a visit on a host as old as the one that is dropped; the open visit alone keeps it.
  Hit(busy, "A", now - 60);
  Request("/failed-old", 0, now - 30 * 86400, now - 8 * 86400);
  Request("/failed-new", 0, now - 30 * 86400, now - 6 * 86400);
  // As old as "/failed-old" but with 3 hits, so it is the lack of hits together with age that
  // removes a request here.
  Request("/fine-old", 3, now - 30 * 86400, now - 8 * 86400);
  ReferEntry* ref = &dt_->Insert(1, kReferrer, Text("http://r.example/"))->refer;
  ref->hits.hits = 2;
  ref->history.last_time = now - 15 * 86400;
  // DNS: a numeric host gets a waiting translation, an unneeded one goes.
  NumericHost(0x0A000002)->last_visit = now;
  // No host has this address, so the translation serves nobody and is dropped, while the host
  // added above gets one.
  dt_->Insert(1, kDNSTranslation | (FLAG_NUMBER << 8), 0x0A0000FF)->dns.lookup_time = 1000;
  RecordExpire(now, dt_, st_);
  EXPECT_FALSE(Has(kHost, "old.example.com"));
  EXPECT_TRUE(Has(kHost, "busy.example.com"));
  EXPECT_TRUE(Has(kHost, "recent.example.com"));
  EXPECT_TRUE(Has(kHost, "never.example.com"));
  EXPECT_FALSE(Has(kRequest, "/failed-old"));
  EXPECT_TRUE(Has(kRequest, "/failed-new"));
  EXPECT_TRUE(Has(kRequest, "/fine-old"));
  EXPECT_FALSE(Has(kReferrer, "http://r.example/"));
  EXPECT_NE(dt_->Find(1, kDNSTranslation | (FLAG_NUMBER << 8), 0x0A000002), nullptr);
  EXPECT_EQ(dt_->Find(1, kDNSTranslation | (FLAG_NUMBER << 8), 0x0A0000FF), nullptr);
}

TEST_F(ExpiryTest, NDayExpireKeepsRecordsHitOftenEnough) {
  settings_.nday_expire = 7;
  Start();
  const uint32_t now = kT0 + 100 * 86400;
  // The last hit of all three is now, so what counts is the age since the first, 30 days, against
  // 7 days times k, where k is the number of hits and errors plus one.
  Request("/three", 3, now - 30 * 86400, now);  // k = 4: 28 days < 30
  Request("/four", 4, now - 30 * 86400, now);   // k = 5: 35 days
  FileEntry* errs = Request("/errors", 1, now - 30 * 86400, now);
  // By its single hit alone k would be 2 and the limit 14 days, so the record survives only
  // because errors count too: 1 + 3 + 1 = 5, or 35 days.
  errs->hits.errors = 3;  // k = 5
  RecordExpire(now, dt_, st_);
  EXPECT_FALSE(Has(kRequest, "/three"));
  EXPECT_TRUE(Has(kRequest, "/four"));
  EXPECT_TRUE(Has(kRequest, "/errors"));
}

}  // namespace
