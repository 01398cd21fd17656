/*
 * Drives the hit-counting engine with made-up log entries and compares the records it leaves with
 * totals worked out by hand. A fixture test sets its options first, calls Begin, passes hits in
 * with Feed, lets End close the visits still open, and reads the records back with Req by request
 * text, Rec by type and text, Num by number, or Count. Hits from one host at most 30 minutes apart
 * share a visit, so many tests hand out a new host to get a new visit. Tests that loop over
 * different options call TearDown and SetUp themselves, so that no count leaks from one case into
 * the next. Several tests also drop or move records in mid-run, since the engine keeps addresses
 * of records between hits. One plain test checks the byte counter alone, without the engine.
 */
#include "process/crunch.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/text.h"
#include "database/hitcounters.h"
#include "process/cleaners.h"
#include "process/classify.h"
#include "process/pagetag.h"
#include "process/requests.h"
#include "process/search.h"
#include "tests/pool_environment.h"
#include "tests/process/crunch_fixture.h"
#include "tests/process/refbalance.h"

namespace {

using qel_test::Hit;
using qel_test::kRobotAgent;
using qel_test::kT0;

// Gives the fixture a name of its own for this suite and adds nothing to it. The table dt_ and the
// string table st_ that tests read directly come from the base class.
class CrunchTest : public qel_test::CrunchFixture {};

// Follows one visit of three page hits, at 0, 10 and 20 seconds, where the second repeats the
// first. The repeat is a hit and a page hit but no step, so the visit has 3 hits and 2 steps.
TEST_F(CrunchTest, PageSequenceCountsStepsReloadsAndEnters) {
  Begin();
  struct Step {
    const char* path;
    uint32_t at;
  } steps[] = {{"/a.html", 0}, {"/a.html", 10}, {"/b.html", 20}};
  // A result of 0 means that the hit was not rejected for the whole report. The cases with a
  // global robot rule further down show the other result, 1.
  for (const Step& s : steps) EXPECT_EQ(Feed(Hit{.path = s.path, .time = kT0 + s.at}), 0);
  // The visit is read before End, while it is still active; End closes it and adds its totals to
  // the records checked below.
  VisitEntry* v = VisitFirstActive();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->steps, 2);
  EXPECT_EQ(v->hits, 3);
  EXPECT_EQ(v->page_hits, 3);
  End();
  FileEntry* a = Req(1, "/a.html");
  FileEntry* b = Req(1, "/b.html");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->reloads, 1u);
  // Only the visit's first page is entered and only its last is exited, so '/a.html' gets the
  // enter and '/b.html' the exit.
  EXPECT_EQ(a->enters, 1u);
  EXPECT_EQ(b->enters, 0u);
  EXPECT_EQ(b->exits, 1u);
  EXPECT_EQ(a->hits.hits, 2u);
  EXPECT_EQ(a->visits, 1u);  // the reload is no new request of the visit
  EXPECT_EQ(a->views, 1u);
  EXPECT_EQ(a->view_time, 20u);  // from the first view of '/a.html' to '/b.html'
  // Sub-report totals are stored in set 0 under the sub-report's number, while the sub-report's
  // own records are stored in the set of that number.
  SetEntry* set = &Num(0, kTWSubReport, 1)->set;
  EXPECT_EQ(set->visits, 1u);
  EXPECT_EQ(set->visit_hits, 3u);
  EXPECT_EQ(set->timed_visits, 1u);
  // The visit's time runs from its first page at 0 to its last at 20 seconds; the 10 seconds up to
  // the reload are part of it and are not added twice.
  EXPECT_EQ(set->visit_time, 20u);
  EXPECT_EQ(set->first_time, kT0);
  EXPECT_EQ(set->last_time, kT0 + 20);
  EXPECT_EQ(set->hosts, 1u);
}

// A visit can open with images or style sheets. They make the visit active, but its path, its
// entry page and its step count begin with the first real page.
TEST_F(CrunchTest, GraphicsBeforeTheFirstPageDoNotStartThePath) {
  Begin();
  Feed(Hit{.path = "/logo.gif", .time = kT0});
  Feed(Hit{.path = "/style.css", .time = kT0 + 1});
  VisitEntry* v = VisitFirstActive();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->steps, 0);
  // A last_page of 0 stands for no page seen so far.
  EXPECT_EQ(v->last_page, 0u);
  Feed(Hit{.path = "/start.html", .time = kT0 + 2});
  EXPECT_EQ(v->steps, 1);
  End();
  EXPECT_EQ(Req(1, "/logo.gif")->enters, 0u);
  EXPECT_EQ(Req(1, "/start.html")->enters, 1u);
  EXPECT_EQ(Req(1, "/start.html")->one_page, 1u);  // one page view, then only graphics
  // With a single page there is no second page to measure to, so the visit is not timed, although
  // its hits span two seconds.
  EXPECT_EQ(Num(0, kTWSubReport, 1)->set.timed_visits, 0u);
}

// Asking for '/robots.txt' marks the visitor as a robot, and the option then drops the rest of the
// visit too. Set globally, the hit is rejected outright with 1; set for sub-report 1 alone,
// LogEvent still returns 0 and sub-report 2 goes on counting.
TEST_F(CrunchTest, RobotsTxtWithRobotIgnRejectsTheVisit) {
  struct Case {
    const char* name;
    const char* global;
    const char* set1;
    int first_result;    // LogEvent's result for "/robots.txt"
    int later_result;    // for the next hit of the visit
    bool counted_in_2;   // the later hit counts in sub-report 2
  } cases[] = {
      {.name = "global", .global = "1", .set1 = "1", .first_result = 1, .later_result = 1,
       .counted_in_2 = false},
      {.name = "set 1 only", .global = "0", .set1 = "1", .first_result = 0, .later_result = 0,
       .counted_in_2 = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // SetUp has just put the options back, so the two sub-reports have to be asked for again in
    // each case, before the options are set.
    CFGReset(2);
    Set(cfg::RobotIgn, 0, c.global);
    Set(cfg::RobotIgn, 1, c.set1);
    Set(cfg::RobotIgn, 2, c.global);
    Begin();
    EXPECT_EQ(Feed(Hit{.path = "/robots.txt"}), c.first_result);
    EXPECT_EQ(Feed(Hit{.path = "/page.html", .time = kT0 + 5}), c.later_result);
    End();
    FileEntry* in1 = Req(1, "/page.html");
  // Both outcomes are right: a rejected hit may leave no request record, or one made before the
  // rejection that counts nothing.
  EXPECT_TRUE(in1 == nullptr || in1->hits.hits == 0);
    FileEntry* in2 = Req(2, "/page.html");
    EXPECT_EQ(in2 != nullptr && in2->hits.hits == 1, c.counted_in_2);
    AnyEntry* host = Num(1, kTWNumericHost, 0x0A000001);
    ASSERT_NE(host, nullptr);
    // The host record keeps the mark in both cases, even where the visit's hits were dropped.
    EXPECT_TRUE(host->host.host_flags & HOST_ROBOTS_TXT);
  }
}

// The option belongs to sub-report 1 only. The browser's hit disappears there but counts in
// sub-report 2, which is why Feed returns 0 for it; the robot's hit counts in sub-report 1 as
// usual.
TEST_F(CrunchTest, BrowserIgnDropsRealBrowsersOfOneSubReport) {
  CFGReset(2);
  Set(cfg::BrowserIgn, 1, "1");
  Begin();
  EXPECT_EQ(Feed(Hit{.path = "/a.html"}), 0);
  EXPECT_EQ(Feed(Hit{.path = "/b.html", .host = "10.0.0.2", .agent = kRobotAgent}), 0);
  End();
  // The request's record is made before the browser is known; it counts nothing.
  EXPECT_EQ(Req(1, "/a.html")->hits.hits, 0u);
  EXPECT_EQ(Req(1, "/b.html")->hits.hits, 1u);
  EXPECT_EQ(Req(2, "/a.html")->hits.hits, 1u);
  EXPECT_NE(Rec(1, kRobot, "GoogleBot"), nullptr);
}

TEST_F(CrunchTest, GroupsCountHitsAndOneVisitPerVisit) {
  Set(cfg::Grp2Pat, 1, "/shop/*");
  Set(cfg::Grp5Pat, 1, "*.html");
  Begin();
  Feed(Hit{.path = "/shop/a.html", .time = kT0});
  Feed(Hit{.path = "/shop/b.html", .time = kT0 + 10});
  Feed(Hit{.path = "/shop/b.html", .host = "10.0.0.9", .time = kT0 + 20});
  End();
  FileEntry* a = Req(1, "/shop/a.html");
  ASSERT_NE(a, nullptr);
  // Group n has bit 9 + n in the request's flags, so group 2 is bit 11 and group 5 is bit 14.
  // CalcValue reads the same bits.
  EXPECT_EQ(a->file_flags, 1u | (1u << 11) | (1u << 14));
  for (uint32_t g : {2u, 5u}) {
    AnyEntry* r = Num(1, kTWGroup, g);
    ASSERT_NE(r, nullptr) << g;
    EXPECT_EQ(r->hitvisit.hits.hits, 3u) << g;
    EXPECT_EQ(r->hitvisit.visits, 2u) << g;
  }
  // A group that matched nothing gets no record at all, rather than one with zero counts.
  EXPECT_EQ(Num(1, kTWGroup, 1), nullptr);
}

// The first tagged hit of a visit settles its screen and browser facts. The second hit, five
// seconds later with another screen size, adds nothing to them.
TEST_F(CrunchTest, PageTagArgumentsCountOncePerVisit) {
  Begin();
  Feed(Hit{.path = "/tag.gif", .query = "qelvoralog&sw=1024&sh=768&sd=24&ww=1003&wh=640&js=t&la=en-us"});
  Feed(Hit{.path = "/tag.gif", .query = "qelvoralog&sw=800&sh=600", .time = kT0 + 5});
  End();
  EXPECT_EQ(Count(1, kScreenSize, "1024 x 768"), 1u);
  EXPECT_EQ(Count(1, kScreenSize, "800 x 600"), 0u);
  EXPECT_EQ(Count(1, kColorDepth, "Millions of colors"), 1u);
  // Window sizes are cut down to a full hundred: 1003 becomes 1000 and 640 becomes 600. The text
  // is padded to four characters, so the key for 600 starts with a space and would not be found
  // without it.
  EXPECT_EQ(Count(1, kWindowWidth, "1000"), 1u);
  EXPECT_EQ(Count(1, kWindowHeight, " 600"), 1u);
  EXPECT_EQ(Count(1, kJavaScript, "Enabled"), 1u);
  // The query has no cookie or plug-in argument. Missing yes-or-no facts are counted as
  // '(Unknown)' instead of being left out, while the total of hits with plug-ins stays at 0.
  EXPECT_EQ(Count(1, kCookieSupport, "(Unknown)"), 1u);
  EXPECT_EQ(Count(1, kJava, "(Unknown)"), 1u);
  EXPECT_EQ(Count(1, kLanguage, "en-us"), 1u);
  EXPECT_EQ(Count(1, kPlugin, "(Hits with plugins logged)"), 0u);
  EXPECT_EQ(Req(1, "/tag.gif")->hits.hits, 2u);  // still an ordinary request
}

// The tag query is known in any case, and only from its first byte on.
TEST_F(CrunchTest, PageTagQueryInAnyCase) {
  // Each query comes from its own host. Within one visit only the first tag would count, and the
  // later spellings would go unnoticed whether they were recognised or not.
  Begin();
  Feed(Hit{.path = "/tag.gif", .query = "QelvoraLOG&sw=1024&sh=768", .host = "10.3.0.1"});
  Feed(Hit{.path = "/tag.gif", .query = "qELVORALOG&sw=640&sh=480", .host = "10.3.0.2"});
  Feed(Hit{.path = "/tag.gif", .query = "xqelvoralog&sw=800&sh=600", .host = "10.3.0.3"});
  Feed(Hit{.path = "/tag.gif", .query = "qelvoralo&sw=320&sh=200", .host = "10.3.0.4"});
  End();
  EXPECT_EQ(Count(1, kScreenSize, "1024 x 768"), 1u);
  EXPECT_EQ(Count(1, kScreenSize, "640 x 480"), 1u);
  EXPECT_EQ(Count(1, kScreenSize, "800 x 600"), 0u);
  EXPECT_EQ(Count(1, kScreenSize, "320 x 200"), 0u);
}

// Here the arguments are part of the path itself, after its '?', and no query field is filled.
// They must be read just as those of the separate query are.
TEST_F(CrunchTest, ImageTagWithoutSeparateQuery) {
  Begin();
  Feed(Hit{.path = "/log____image.gif?x&sw=1280&sh=1024&co=t&je=f&p=Java Plug-in 1.5"});
  End();
  EXPECT_EQ(Count(1, kScreenSize, "1280 x 1024"), 1u);
  EXPECT_EQ(Count(1, kCookieSupport, "Enabled"), 1u);
  EXPECT_EQ(Count(1, kJava, "Disabled"), 1u);
  EXPECT_EQ(Count(1, kPlugin, "Java Plugin"), 1u);
  // Next to the record of each plug-in there is a total that counts the hit once for having
  // reported plug-ins.
  EXPECT_EQ(Count(1, kPlugin, "(Hits with plugins logged)"), 1u);
}

// Values are kept in hundredths. Three pages at 0.25 give 75 and the goal's fixed 10 gives 1000,
// so 1075; with 'amt=12.5' the goal is worth 1250 more, so 2325. With NoValRobots on, a robot's
// visit is worth 0.
TEST_F(CrunchTest, VisitValueFromPagesGoalsAndGroups) {
  struct Case {
    const char* name;
    const char* agent;
    const char* no_val_robots;
    const char* query;   // of the goal page
    int32_t value;
  } cases[] = {
      {.name = "browser", .agent = qel_test::kBrowserAgent, .no_val_robots = "1", .query = nullptr,
       .value = 1075},
      {.name = "goal value tag", .agent = qel_test::kBrowserAgent, .no_val_robots = "1",
       .query = "amt=12.5", .value = 2325},
      {.name = "robot, NoValRobots on", .agent = kRobotAgent, .no_val_robots = "1",
       .query = "amt=12.5", .value = 0},
      {.name = "robot, NoValRobots off", .agent = kRobotAgent, .no_val_robots = "0",
       .query = "amt=12.5", .value = 2325},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Set(cfg::PageValue, 1, "0.25");
    Set(cfg::Goal, 1, "/goal.html");
    Set(cfg::Goal1Value, 1, "10");
    Set(cfg::GoalValueTag, 1, "amt");
    Set(cfg::NoValRobots, 1, c.no_val_robots);
    Begin();
    Feed(Hit{.path = "/a.html", .agent = c.agent, .time = kT0});
    Feed(Hit{.path = "/b.html", .agent = c.agent, .time = kT0 + 10});
    Feed(Hit{.path = "/goal.html", .query = c.query, .agent = c.agent, .time = kT0 + 20});
    End();
    // Day records are keyed by the number of days since the epoch, hence the division by 86400.
    // FLAG_NUMBER in the type word says that the key is a number and not the id of a string.
    AnyEntry* day = Num(1, TypeWord(kDay, FLAG_NUMBER), kT0 / 86400);
    ASSERT_NE(day, nullptr);
    EXPECT_EQ(day->date.value, c.value);
    // Only the value is withheld from robots: the goal, the visit and its hits are counted in
    // every case.
    EXPECT_EQ(day->date.goal1s, 1u);
    EXPECT_EQ(day->date.visits, 1u);
    EXPECT_EQ(day->date.hits.hits, 3u);
  }
}

TEST_F(CrunchTest, CalcValueAddsGroupsPagesAndGoals) {
  Set(cfg::PageValue, 1, "0.25");
  Set(cfg::Goal1Value, 1, "10");
  Set(cfg::Goal2Value, 1, "1");
  Set(cfg::Grp1Value, 1, "2");
  Set(cfg::Grp12Value, 1, "3");
  Begin();
  // The arguments are the flags, the number of pages and the sub-report. Bit 16 is goal 1, so this
  // is 1000 for the goal plus 3 pages at 25.
  EXPECT_EQ(CalcValue(16, 3, 1), 1075);
  // Goal 2 is 32, and groups 1 and 12 are bits 10 and 21, the first and last terms of the 9 + n
  // rule used here. With no pages the sum is 1600.
  EXPECT_EQ(CalcValue(16 | 32 | (1u << 10) | (1u << 21), 0, 1), 1000 + 100 + 200 + 300);
  // 4294967295 pages at 25 come to over 107 billion, far beyond 32 bits, so the sum must be formed
  // in a wider type before it is cut.
  EXPECT_EQ(CalcValue(0, 0xFFFFFFFF, 1), INT32_MAX);  // saturates, no overflow
}

// A path key joins the codes of its pages with commas. Up to four pages are all listed; from the
// fifth on, an empty field stands for those left out between the third page and the last.
TEST_F(CrunchTest, PathKeysHoldTheFirstThreePagesAndTheLast) {
  struct Case {
    int pages;
    std::vector<int> fields;  // page numbers of the key's fields, 0 an empty field
  } cases[] = {{.pages = 2, .fields = {1, 2}},
               {.pages = 4, .fields = {1, 2, 3, 4}},
               {.pages = 5, .fields = {1, 2, 3, 0, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages);
    TearDown();
    SetUp();
    Begin();
    for (int p = 1; p <= c.pages; ++p)
      Feed(Hit{.path = ("/p" + std::to_string(p) + ".html").c_str(),
               .time = kT0 + static_cast<uint32_t>(p)});
    End();
    std::string key;
    for (size_t i = 0; i < c.fields.size(); ++i) {
      if (i) key += ',';
      if (c.fields[i]) {
        // Five base-128 digits hold 35 bits, enough for any 32-bit string id, and the sixth byte
        // is for the terminator.
        char code[6];
        // Pages appear in the key by their string id, so the expected key can be built only after
        // the hits have put the names into the string table.
        PrintBase128(code, st_->Find(("/p" + std::to_string(c.fields[i]) + ".html").c_str()));
        key += code;
      }
    }
    EXPECT_EQ(Count(1, kPath, key.c_str()), 1u);
  }
}

// One visit arrives with two outside referrers. Only the first is credited with it; the second
// just has its time brought up to date, and the 404 naming the first referrer again adds neither a
// hit nor an error to it.
TEST_F(CrunchTest, ExternalReferrersCountOncePerVisit) {
  Begin();
  Feed(Hit{.path = "/a.html", .referrer = "http://www.other.org/links.html", .time = kT0});
  Feed(Hit{.path = "/b.html", .referrer = "http://www.search.net/find?q=red+shoes", .time = kT0 + 30});
  Feed(Hit{.path = "/c.html", .referrer = "http://www.other.org/links.html", .status = 404,
           .time = kT0 + 40});
  End();
  AnyEntry* first = Rec(1, kReferrer, "http://www.other.org/links.html");
  AnyEntry* second = Rec(1, kReferrer, "http://www.search.net/find");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->refer.hits.hits, 1u);
  EXPECT_EQ(first->refer.hits.errors, 0u);
  EXPECT_EQ(second->refer.hits.hits, 0u);
  EXPECT_EQ(second->refer.history.last_time, kT0 + 30);
  AnyEntry* domain = Rec(1, kRefDomain, "other.org");
  ASSERT_NE(domain, nullptr);
  EXPECT_EQ(domain->refdomain.hits.hits, 1u);
  // The referring domain is credited with the whole visit, so its three pages include those that
  // came with the other referrer and the one that failed.
  EXPECT_EQ(domain->refdomain.visit_pages, 3u);
  EXPECT_EQ(domain->refdomain.hits.bytes.lo, 3000u);  // the visit's bytes, at its end
  // The second referrer has a record of its own, but its domain never started a visit and so gets
  // no domain record.
  EXPECT_EQ(Rec(1, kRefDomain, "search.net"), nullptr);
  // The error hit makes a Failed Referrer pair; the first hit an "(Enter)" pair.
  Data2Header key{};
  key.set = 1;
  key.type = kFailedReferrer;
  key.flags = FLAG_KEY2;
  key.name = st_->Find("http://www.other.org/links.html");
  key.key2 = st_->Find("/c.html");
  EXPECT_NE(dt_->Insert(&key), nullptr);
}

// A campaign argument on the visit's first hit takes the place of the real referring domain, which
// becomes '(Tag spring)'. The visit then belongs to that campaign: 'cid=other' on a later hit
// changes nothing.
TEST_F(CrunchTest, CampaignTagBecomesTheReferringDomain) {
  Set(cfg::TrackTag, 1, "cid");
  Begin();
  Feed(Hit{.path = "/land.html", .query = "cid=spring", .referrer = "http://news.example.org/x"});
  Feed(Hit{.path = "/next.html", .query = "cid=other", .time = kT0 + 5});
  End();
  EXPECT_NE(Rec(1, kRefDomain, "(Tag spring)"), nullptr);
  AnyEntry* campaign = Rec(1, kCampaign, "spring");
  ASSERT_NE(campaign, nullptr);
  EXPECT_EQ(campaign->phrase.count, 1u);
  // Both pages of the visit are credited to the campaign, including the one that carried another
  // tag.
  EXPECT_EQ(campaign->phrase.visit_pages, 2u);
  EXPECT_EQ(Rec(1, kCampaign, "other"), nullptr);
  AnyEntry* day = Num(1, TypeWord(kDay, FLAG_NUMBER), kT0 / 86400);
  EXPECT_EQ(day->date.tracked, 1u);
  EXPECT_EQ(day->date.searches, 0u);
  // MakeTagRef works on string ids: given the id of 'spring', it must return the id of the text
  // that the hits already stored.
  EXPECT_EQ(MakeTagRef(*st_, st_->Insert("spring")), st_->Find("(Tag spring)"));
}

// The limit belongs to the visit: a gap of 1800 seconds, exactly 30 minutes, still continues it.
// The next test uses 1801, the first gap that splits it.
TEST_F(CrunchTest, AGapOfExactlyVisitMinKeepsTheVisit) {
  Begin();
  Feed(Hit{.time = kT0});
  Feed(Hit{.time = kT0 + 1800});
  End();
  EXPECT_EQ(Num(0, kTWSubReport, 1)->set.visits, 1u);
}

// The host's visit count and last visit are written when a visit closes, not when it opens. The
// second hit closes the first visit, so the host shows 1 visit and the first time until End closes
// the second one.
TEST_F(CrunchTest, HostLastVisitIsSetWhenTheVisitEnds) {
  Begin();
  Feed(Hit{.time = kT0});
  Feed(Hit{.time = kT0 + 1801});  // more than 30 minutes later: a new visit
  AnyEntry* host = Num(1, kTWNumericHost, 0x0A000001);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->host.last_visit, kT0);
  EXPECT_EQ(host->host.visits, 1u);
  End();
  EXPECT_EQ(host->host.visits, 2u);
  EXPECT_EQ(host->host.last_visit, kT0 + 1801);
  SetEntry* set = &Num(0, kTWSubReport, 1)->set;
  EXPECT_EQ(set->repeat_visits, 1u);
  // The gap runs from the host's stored last visit to the start of the new one. That is why the
  // old time must still be there when the second visit is reckoned.
  EXPECT_EQ(set->between_time.lo, 1801u);
  // Hour and day: the second visit's hour is another one, its day is not.
  AnyEntry* day = Num(1, TypeWord(kDay, FLAG_NUMBER), kT0 / 86400);
  EXPECT_EQ(day->date.visits, 2u);
  // A host is unique once per period: the second visit falls on the same day and adds no host to
  // it, but is the first in its own hour.
  EXPECT_EQ(day->date.unique_hosts, 1u);
  AnyEntry* hour2 = Num(1, TypeWord(kHour, FLAG_NUMBER), (kT0 + 1801) / 3600);
  EXPECT_EQ(hour2->date.unique_hosts, 1u);
}

// Records that move or go must never be reached through a cached address.
TEST_F(CrunchTest, CachesForgetRecordsThatWereDropped) {
  Begin();
  Feed(Hit{.time = kT0});
  const uint32_t hour = kT0 / 3600;
  // The callback picks the records to drop; returning 1 each time empties the type.
  ASSERT_TRUE(dt_->DropType(kHour, [](DataHeader*, void*) -> unsigned char { return 1; }, nullptr));
  ASSERT_TRUE(dt_->DropType(kCode, [](DataHeader*, void*) -> unsigned char { return 1; }, nullptr));
  Feed(Hit{.time = kT0 + 1});
  AnyEntry* h = Num(1, TypeWord(kHour, FLAG_NUMBER), hour);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->date.hits.hits, 1u);
  AnyEntry* code = Rec(1, kCode, "200");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->hitsonly.hits.hits, 1u);
  End();
}

// A request's history, extension and size records are kept with it between
// hits: each is still made on the hit that first asks for it, follows a
// change of size, and is found again once records were dropped.
TEST_F(CrunchTest, RecordsKeptWithARequestFollowTheTable) {
  Set(cfg::FileThresh, 0, "2");
  Begin();
  const int kSize = TypeWord(kLog2Size, FLAG_NUMBER);
  // The three readers return 0 for a missing record, so the steps below can expect 0 both before a
  // record exists and while it has counted nothing.
  auto size_hits = [&](uint32_t bytes) {
    AnyEntry* r = Num(1, kSize, static_cast<uint32_t>(Log2(bytes)));
    return r ? r->hitsonly.hits.hits : 0u;
  };
  auto history_total = [&](const char* path) {
    AnyEntry* r = Rec(1, kRequestHistory, path);
    return r ? r->history.total : 0u;
  };
  auto ext_hits = [&](const char* ext) {
    AnyEntry* r = Rec(1, kExtension, ext);
    return r ? r->ext.hits.hits : 0u;
  };
  // The totals are checked after each hit, since the point is on which hit a record first appears.
  // The threshold of 2 is reached by the second successful request, so the history starts there
  // with 1 and the first success is not added later.
  struct Step {
    const char* host;
    int status;
    uint32_t bytes;
    uint32_t history;  // the Request History total after the hit
    uint32_t ext;      // the Extension record's hits after the hit
  } steps[] = {
      {"10.0.0.1", 404, 1000, 0, 0},  // an error makes no history or extension record
      {"10.0.0.1", 200, 1000, 0, 1},  // under the threshold: no history yet
      {"10.0.0.2", 200, 1000, 1, 2},
      {"10.0.0.3", 200, 2000, 2, 3},  // another size bucket
      {"10.0.0.4", 404, 1000, 2, 3},
      {"10.0.0.5", 200, 1000, 3, 4},
  };
  for (const Step& step : steps) {
    Feed(Hit{.path = "/a.gif", .host = step.host, .status = step.status, .bytes = step.bytes});
    EXPECT_EQ(history_total("/a.gif"), step.history) << step.host;
    EXPECT_EQ(ext_hits("gif"), step.ext) << step.host;
  }
  // Three of the four successful hits had 1000 bytes and one had 2000; the change of size in the
  // middle must not leave later hits in the wrong bucket. The two 404s are in the same bucket, but
  // as errors.
  EXPECT_EQ(size_hits(1000), 3u);
  EXPECT_EQ(size_hits(2000), 1u);
  AnyEntry* size = Num(1, kSize, static_cast<uint32_t>(Log2(1000)));
  EXPECT_EQ(size->hitsonly.hits.errors, 2u);

  // Dropped records are made again, never counted where they were.
  for (int type : {kRequestHistory, kExtension, kLog2Size}) {
    ASSERT_TRUE(dt_->DropType(type, [](DataHeader*, void*) -> unsigned char { return 1; }, nullptr));
  }
  Feed(Hit{.path = "/a.gif", .host = "10.0.0.6", .bytes = 1000});
  // The request record was not dropped, so its four successful hits become five. It is therefore
  // already past the threshold, and the new history starts at once with 1.
  EXPECT_EQ(Req(1, "/a.gif")->hits.hits, 5u);
  EXPECT_EQ(history_total("/a.gif"), 1u);
  EXPECT_EQ(ext_hits("gif"), 1u);
  EXPECT_EQ(size_hits(1000), 1u);
  End();
}

// The tag image is known by its request's text whether the request is new or
// met before, and a request that only starts like it is an ordinary one.
TEST_F(CrunchTest, ImageTagRequestsMetAgain) {
  Begin();
  const char* hosts[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  for (const char* host : hosts) {
    Feed(Hit{.path = "/log____image.gif?x&sw=1280&sh=1024", .host = host});
    Feed(Hit{.path = "/log____image.gif", .host = host});
    Feed(Hit{.path = "/log____image.gif?", .host = host});
  }
  End();
  EXPECT_EQ(Count(1, kScreenSize, "1280 x 1024"), 3u);
  // One bare request from each host makes three: the two forms with a '?' are not counted under
  // the bare name.
  EXPECT_EQ(Req(1, "/log____image.gif")->hits.hits, 3u);
}

// The byte total's steps, quick (the sum stays in the low word) and with a
// carry: normal form, several units at once, saturation and what stays so.
TEST(VLAddBytes, StepsCarryAndSaturate) {
  constexpr uint32_t kMax = UINT32_MAX;
  struct Case {
    VeryLong v;
    uint32_t bytes;
    VeryLong want;
  } cases[] = {
      {{0, 0}, 0, {0, 0}},
      {{0, 0}, 1000, {0, 1000}},
      {{5, kVLUnit - 1001}, 1000, {5, kVLUnit - 1}},      // one short of the unit
      {{5, kVLUnit - 1000}, 1000, {6, 0}},                // exactly the unit: carries
      {{0, kVLUnit - 1}, kMax, {4, kVLUnit - 2}},         // several units at once
      {{kMax - 1, kVLUnit - 1}, 1, {kMax, kVLUnit - 1}},  // the carry saturates
      {{kMax - 2, 0}, kMax, {kMax, kVLUnit - 1}},         // three units short: saturates
      {{kMax, kVLUnit - 1}, 0, {kMax, kVLUnit - 1}},      // saturated stays so
      {{kMax, kVLUnit - 1}, 5, {kMax, kVLUnit - 1}},
      {{kMax, 7}, 5, {kMax, 7}},                          // a saturated high word takes nothing
      {{3, kVLUnit + 5}, 1, {4, 6}},                      // a low word out of its range carries
  };
  // The input is copied because VLAddBytes changes the total in place, and the messages print the
  // value from before.
  for (const Case& c : cases) {
    VeryLong got = c.v;
    VLAddBytes(&got, c.bytes);
    EXPECT_EQ(got.hi, c.want.hi) << c.v.hi << "," << c.v.lo << " + " << c.bytes;
    EXPECT_EQ(got.lo, c.want.lo) << c.v.hi << "," << c.v.lo << " + " << c.bytes;
  }
}

// Counters stop at the limit of their type instead of wrapping round, both when called directly
// and when real hits push them there.
TEST_F(CrunchTest, CountersSaturateInTheirStoredWidth) {
  Hits h{};
  h.hits = UINT32_MAX;
  h.bytes = {UINT32_MAX - 1, kVLUnit - 1};
  // The first call fills the high byte word and the second must leave it so. The hit counter is
  // full from the start, while pages still rises to 2, so a full counter does not hold up the
  // others.
  CountHit(&h, UINT32_MAX, 1, false);
  CountHit(&h, UINT32_MAX, 1, false);
  EXPECT_EQ(h.hits, UINT32_MAX);
  EXPECT_EQ(h.pages, 2u);
  EXPECT_EQ(h.bytes.hi, UINT32_MAX);
  EXPECT_EQ(h.bytes.lo, kVLUnit - 1);
  int32_t value = INT32_MAX - 1;
  SatAdd(value, int64_t{5});
  EXPECT_EQ(value, INT32_MAX);
  // INT32_MAX plus twice INT32_MIN is -2147483649, one below the lowest value. The sum fits in 64
  // bits and is cut only when stored.
  SatAdd(value, int64_t{INT32_MIN} * 2);
  EXPECT_EQ(value, INT32_MIN);

  Set(cfg::GoalValueTag, 1, "amt");
  Set(cfg::Goal, 1, "/buy*");
  Begin();
  // Each 'amt' is worth 9999999900 hundredths, more than 32 bits hold, so one alone fills the
  // value. The two pages take turns so that no hit is the reload of the page before it; the
  // pattern '/buy*' matches both.
  for (int i = 0; i < 4; ++i)
    Feed(Hit{.path = i % 2 ? "/buy.html" : "/buy2.html", .query = "amt=99999999&amt=99999999",
             .time = kT0 + static_cast<uint32_t>(i)});
  VisitEntry* v = VisitFirstActive();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->value, INT32_MAX);
  // The counters are put at the 16-bit limit by hand, since getting there would take 65535 hits.
  // One more page would turn them to 0 if they wrapped.
  v->hits = 65535;
  v->steps = 65535;
  Feed(Hit{.path = "/more.html", .time = kT0 + 10});
  EXPECT_EQ(v->hits, 65535);
  EXPECT_EQ(v->steps, 65535);
  End();
}

// With ReqTag set to 'id', that argument becomes part of the request's name, so '/show.cgi' with
// 'id=7' is a request of its own. The tag must be a whole argument name with a value: 'xid=7' and
// an empty 'id=' both leave the plain name.
TEST_F(CrunchTest, RequestNameFixups) {
  Set(cfg::ReqTag, 1, "id");
  Set(cfg::CGIArgs, 0, "1");
  Set(cfg::Cookies, 0, "1");
  Begin();
  struct Case {
    const char* path;
    const char* query;
    const char* request;
  } cases[] = {{.path = "/show.cgi", .query = "a=1&id=7", .request = "/show.cgi?id=7"},
               {.path = "/show.cgi", .query = "xid=7", .request = "/show.cgi"},
               {.path = "/show.cgi", .query = "id=", .request = "/show.cgi"},
               {.path = "*", .query = nullptr, .request = "(Any)"}};
  uint32_t at = 0;
  for (const Case& c : cases) {
    Feed(Hit{.path = c.path, .query = c.query, .time = kT0 + at++});
    EXPECT_NE(Req(1, c.request), nullptr) << c.request;
  }
  // These are the hits with 'xid=7' and 'id=', which fell back to the same plain name.
  EXPECT_EQ(Req(1, "/show.cgi")->hits.hits, 2u);
  // Arguments are split at '&' and also at its HTML-escaped form, and the empty one between two
  // '&' is skipped. Cookies are split at ';', with a leading space or '+' removed, so 'c=3' and
  // 'u=3' are found under their bare text.
  Feed(Hit{.path = "/f.cgi", .query = "e=1&amp;b=2&&c=3", .cookie = "s=1; t=2;+u=3",
           .time = kT0 + at++});
  for (const char* arg : {"e=1", "b=2", "c=3"})
    EXPECT_EQ(Rec(1, kCGIArgument, arg)->hitsonly.hits.hits, 1u) << arg;
  for (const char* cookie : {"s=1", "t=2", "u=3"})
    EXPECT_EQ(Rec(1, kCookie, cookie)->hitsonly.hits.hits, 1u) << cookie;
  End();
}

// A referrer is sorted into kind 1 for the site itself, 2 for outside and 3 for a bookmark. For
// the first case the user name before '@' and the dot after the host have to go before the host
// equals the configured domain.
TEST_F(CrunchTest, ReferrerKinds) {
  Set(cfg::Domain, 1, "www.mysite.com");
  Begin();
  struct Case {
    const char* referrer;
    int kind;
    const char* domain;
    const char* local_page;  // null: none
  } cases[] = {
      {.referrer = "http://user@www.mysite.com./docs/a.html", .kind = 1, .domain = "www.mysite.com",
       .local_page = "/docs/a.html"},
      {.referrer = "http://192.168.1.20/x.html", .kind = 2, .domain = "(Numeric)", .local_page = "(External)"},
      {.referrer = "http://abc/x.html", .kind = 2, .domain = "(Unknown)", .local_page = "(External)"},
      {.referrer = "http://www.other.co.uk/", .kind = 2, .domain = "other.co.uk", .local_page = "(External)"},
      {.referrer = "(Unknown)", .kind = 2, .domain = "(Unknown)", .local_page = nullptr},
      {.referrer = "bookmarks", .kind = 3, .domain = "(Bookmark)", .local_page = nullptr},
  };
  uint32_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.referrer);
    // The hits are a second apart and share a visit, yet each referrer gets its own record with
    // its kind, domain and local page filled in.
    Feed(Hit{.referrer = c.referrer, .time = kT0 + at++});
    AnyEntry* r = Rec(1, kReferrer, c.referrer);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->refer.ref_kind, c.kind);
    EXPECT_STREQ(st_->Get(r->refer.ref_domain), c.domain);
    EXPECT_STREQ(st_->Get(r->refer.local_page), c.local_page ? c.local_page : "");
  }
  End();
  StringTable& st = *st_;
  // FigureTLD takes just the last label, after removing a port. A name with no dot, or one ending
  // in a dot, has no such label and gives '(Invalid)'.
  EXPECT_STREQ(st.Get(FigureTLD("www.example.co.uk", st)), "uk");
  EXPECT_STREQ(st.Get(FigureTLD("host.example.com:8080", st)), "com");
  EXPECT_STREQ(st.Get(FigureTLD("localhost", st)), "(Invalid)");
  EXPECT_STREQ(st.Get(FigureTLD("example.com.", st)), "(Invalid)");
}

// The graphic counts as loaded when its referrer is the site's own leak page, so the Domain option
// is needed for that referrer to be seen as local.
TEST_F(CrunchTest, LeakageGraphicWithItsPageAsReferrer) {
  Set(cfg::Domain, 1, "www.mysite.com");
  Set(cfg::LeakPage, 1, "/leak.html");
  Set(cfg::LeakGraphic, 1, "/leak.gif");
  Begin();
  Feed(Hit{.path = "/leak.html", .time = kT0});
  Feed(Hit{.path = "/leak.gif", .referrer = "http://www.mysite.com/leak.html", .time = kT0 + 1});
  End();
  AnyEntry* day = Num(1, TypeWord(kDay, FLAG_NUMBER), kT0 / 86400);
  ASSERT_NE(day, nullptr);
  EXPECT_EQ(day->date.leak_pages, 1u);
  EXPECT_EQ(day->date.leak_graphics, 1u);
}

TEST_F(CrunchTest, TransferTimesCountDurationAndSpeed) {
  Begin();
  Feed(Hit{.bytes = 100, .xfer = 1});
  Feed(Hit{.bytes = 40000, .time = kT0 + 1, .xfer = 600});
  End();
  // A transfer time of 1 lands in the bucket that Log10thSecs gives for 0, so a very short
  // transfer is still counted.
  EXPECT_NE(Num(1, TypeWord(kLog2Duration, FLAG_NUMBER), static_cast<uint32_t>(Log10thSecs(0))), nullptr);
  // The speed bucket is worked out from the bytes and the time of the same hit, 40000 and 600.
  EXPECT_NE(Num(1, TypeWord(kLog2BPS, FLAG_NUMBER), static_cast<uint32_t>(LogBPS(40000, 600))), nullptr);
}

// Tries odd tag arguments one at a time. Reading starts after the first '&', so in the first case
// the leading 'sw' is lost and the size is unknown. Numbers are held in 32 bits: 4294967297 wraps
// to 1, and 2147483648 turns negative and counts as unknown. Larger ones are cut to 99999, as
// 123456 is.
TEST_F(CrunchTest, PageTagNumbersAndPluginNames) {
  struct Case {
    const char* arguments;  // after "/log____image.gif?"
    int type;
    const char* text;       // the record that counts one
  } cases[] = {
      {.arguments = "sw=1024&sh=768", .type = kScreenSize, .text = "(Unknown)"},
      {.arguments = "x&ww=5", .type = kWindowWidth, .text = "(Invalid)"},
      {.arguments = "x&wh=1499", .type = kWindowHeight, .text = "1400"},
      {.arguments = "x&sw=4294967297&sh=768", .type = kScreenSize, .text = "1 x 768"},  // wraps
      {.arguments = "x&sw=2147483648&sh=768", .type = kScreenSize, .text = "(Unknown)"},
      {.arguments = "x&sw=123456&sh=100", .type = kScreenSize, .text = "99999 x 100"},
      {.arguments = "x&sd=2147483647", .type = kColorDepth, .text = "Depth 99999"},
      {.arguments = "x&ww=99999999999999999999", .type = kWindowWidth, .text = "(Invalid)"},
      {.arguments = "x&p=Shockwave%20Flash", .type = kPlugin, .text = "Shockwave%20Flash"},
      {.arguments = "x&p=Shockwave Flash 9.0 r45", .type = kPlugin, .text = "Shockwave Flash 9.X"},
      {.arguments = "x&p=Java Plug-in 1.5", .type = kPlugin, .text = "Java Plugin"},
      {.arguments = "x&p=<b>Acrobat</b>  Reader", .type = kPlugin, .text = "Acrobat Reader"},
  };
  Begin();
  uint32_t host = 0;
  for (const Case& c : cases) {
    const std::string path = std::string("/log____image.gif?") + c.arguments;
    const std::string address = "10.1.0." + std::to_string(++host);
    // Some cases share a record, such as the '(Unknown)' screen size, so the growth by one is
    // checked rather than the total. The new host per case matters for the same count, since a
    // visit's tag is counted once.
    const uint32_t before = Count(1, c.type, c.text);
    Feed(Hit{.path = path.c_str(), .host = address.c_str()});
    EXPECT_EQ(Count(1, c.type, c.text), before + 1) << c.arguments;
  }
  End();
  // The value that wrapped below zero must not turn up as a size with a minus sign.
  EXPECT_EQ(Count(1, kScreenSize, "-2147483648 x 768"), 0u);
}

// Entries no log line could carry through the reader (which takes 32 KB a
// line), straight into the engine.
TEST_F(CrunchTest, HostileEntriesStraightIntoTheEngine) {
  Set(cfg::CGIArgs, 0, "1");
  Set(cfg::Cookies, 0, "1");
  Set(cfg::TrackTag, 1, "cid");
  Set(cfg::GoalValueTag, 1, "amt");
  Begin();
  const std::string agent(65536, 'A');
  std::string plugins = "/log____image.gif?x", args, cookie, referrer = "http://www.bing.com/s?";
  for (int i = 0; i < 10000; ++i) {
    plugins += "&p=P" + std::to_string(i);
    args += "a" + std::to_string(i) + "=1&";
    cookie += "c" + std::to_string(i) + "=1; ";
    referrer += "q=w" + std::to_string(i) + "&";
  }
  Feed(Hit{.path = plugins.c_str(), .agent = agent.c_str()});
  Feed(Hit{.path = "/s.cgi", .query = args.c_str(), .agent = agent.c_str(), .referrer = referrer.c_str(),
           .cookie = cookie.c_str(), .time = kT0 + 1});
  // Combines a number too long for any integer type, a campaign tag that is a lone '%', and a time
  // 30 days before the hits that came earlier.
  Feed(Hit{.path = "/s.cgi", .query = "amt=99999999999999999999&cid=%", .time = kT0 - 86400 * 30});
  End();
  int counted = 0;
  // The plug-ins sent are all named 'P' and a number; the first letter keeps the record that
  // totals hits with plug-ins out of the count.
  for (DataHeader* r = dt_->DTSortType(kPlugin, nullptr); r; r = dt_->ListNext(r))
    if (st_->Get(r->name)[0] == 'P') ++counted;
  EXPECT_EQ(counted, kPluginsMax);
  EXPECT_EQ(Rec(1, kCGIArgument, "a9999=1")->hitsonly.hits.hits, 1u);
  EXPECT_EQ(Rec(1, kCookie, "c9999=1")->hitsonly.hits.hits, 1u);
  // Every string reference still has to be accounted for after so many records were made from a
  // few hits.
  EXPECT_GT(qel_test::CheckReferenceBalance(*dt_, *st_), 30000);
}

// InsertEntry keeps the address of the record it returned last. Packing a page changes such
// addresses, so asking again for number 1300 must give the new place, the same one that a plain
// Find gives.
TEST_F(CrunchTest, InsertCacheForgetsRecordsACompactionMoved) {
  Begin();
  // Fill one page with Request records, drop enough of them that the page is
  // packed, and ask again for a record that moved.
  const int kWord = TypeWord(kRequest, FLAG_NUMBER);
  for (uint32_t n = 1; n <= 1400; ++n) ASSERT_NE(InsertEntry(1, kWord, n), nullptr);
  // The record is asked for once more so that its address is fresh in the cache. Afterwards this
  // pointer is only compared and never read through, as the record has moved away from it.
  AnyEntry* cached = InsertEntry(1, kWord, 1300);
  ASSERT_TRUE(dt_->DropType(kRequest, [](DataHeader* r, void*) -> unsigned char {
    return r->name <= 40;
  }, nullptr));
  // The drop takes out numbers 1 to 40 and leaves gaps; Idle then does the packing that moves the
  // records behind them.
  ASSERT_TRUE(dt_->Idle());
  AnyEntry* found = dt_->Find(1, kWord, 1300);
  ASSERT_NE(found, nullptr);
  EXPECT_NE(found, cached);  // it moved
  EXPECT_EQ(InsertEntry(1, kWord, 1300), found);
  End();
}

// With GoalEnter on, the page a visit starts on does not score a goal, so the same two kinds of
// page give 0 or 1 depending on their order.
TEST_F(CrunchTest, GoalEnterCountsGoalsFromTheSecondPageOn) {
  struct Case {
    const char* name;
    std::vector<const char*> pages;
    uint32_t goal1s;
  } cases[] = {
      {.name = "goal first", .pages = {"/goal.html", "/b.html"}, .goal1s = 0},
      {.name = "goal second", .pages = {"/a.html", "/goal.html"}, .goal1s = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Set(cfg::Goal, 1, "/goal.html");
    Set(cfg::GoalEnter, 1, "1");
    Begin();
    uint32_t at = 0;
    for (const char* page : c.pages) Feed(Hit{.path = page, .time = kT0 + at++});
    End();
    EXPECT_EQ(Num(1, TypeWord(kDay, FLAG_NUMBER), kT0 / 86400)->date.goal1s, c.goal1s);
  }
}

// With '(None)' the visits whose first page has no query are ignored. The decision waits for that
// page, and then holds for the visit: '/b.html' has a query but is dropped along with '/a.html',
// while the second host starts with a query and counts.
TEST_F(CrunchTest, VisitQueryIgnoreWithNone) {
  Set(cfg::VQueryIgn, 1, "(None)");
  Begin();
  EXPECT_EQ(Feed(Hit{.path = "/pic.gif", .time = kT0}), 0);
  VisitEntry* v = VisitFirstActive();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->state, kVisitCounted);  // a graphic is dropped without marking the visit
  Feed(Hit{.path = "/a.html", .time = kT0 + 1});
  EXPECT_EQ(v->state, kVisitIgnoredHere);
  Feed(Hit{.path = "/b.html", .query = "x=1", .time = kT0 + 2});
  Feed(Hit{.path = "/c.html", .query = "x=1", .host = "10.0.0.2", .time = kT0 + 3});
  End();
  EXPECT_EQ(Req(1, "/b.html"), nullptr);  // the visit is ignored before its request is looked up
  EXPECT_EQ(Req(1, "/c.html")->hits.hits, 1u);
  // The graphic came before the decision, so it has a request record, but nothing was counted in
  // it.
  EXPECT_EQ(Req(1, "/pic.gif")->hits.hits, 0u);
}

// The name without a slash becomes an alias of the directory, whichever of the two is met first.
// For '/docs' the directory is already known and simply receives the hit; for '/img' the earlier
// count has to be carried over when '/img/' appears.
TEST_F(CrunchTest, DirAliasPairsSlashlessRequestsWithTheirDirectory) {
  Set(cfg::DirAlias, 0, "1");
  Begin();
  Feed(Hit{.path = "/docs/", .time = kT0});
  Feed(Hit{.path = "/docs", .time = kT0 + 1});
  Feed(Hit{.path = "/img", .host = "10.0.0.2", .time = kT0 + 2});
  Feed(Hit{.path = "/img/", .host = "10.0.0.2", .time = kT0 + 3});
  End();
  EXPECT_EQ(Req(1, "/docs")->alias, st_->Find("/docs/"));
  EXPECT_EQ(Req(1, "/docs/")->hits.hits, 2u);
  EXPECT_EQ(Req(1, "/img")->alias, st_->Find("/img/"));
  EXPECT_EQ(Req(1, "/img/")->hits.hits, 2u);  // took over the counts of '/img'
}

// Fills two optional pair slots: slot 2 pairs the referring domain with the page, and slot 3 the
// robot with the page. In slot 3 the count field holds a time, not a number of hits.
TEST_F(CrunchTest, HighMemoryPairSlots) {
  Begin();
  CrunchSetMemType(2, kHighMemoryTwo);
  CrunchSetMemType(3, kHighMemoryThree);
  Feed(Hit{.path = "/a.html", .referrer = "http://www.other.org/x.html", .time = kT0});
  Feed(Hit{.path = "/r.html", .agent = kRobotAgent, .time = kT0 + 50});
  Feed(Hit{.path = "/r.html", .agent = kRobotAgent, .time = kT0 + 40});  // earlier: keeps the latest
  End();
  // Find returns 0 for a text that is not in the string table. The lambda then gives back null at
  // once instead of using 0 as part of a key.
  auto pair = [&](int type, const char* name, const char* key2) -> PairEntry* {
    Data2Header key{};
    key.set = 1;
    key.type = static_cast<uint8_t>(type);
    key.flags = FLAG_KEY2;
    key.name = st_->Find(name);
    key.key2 = st_->Find(key2);
    AnyEntry* r = key.name && key.key2 ? dt_->Insert(&key) : nullptr;
    return r ? &r->pair : nullptr;
  };
  ASSERT_NE(pair(kHighMemoryTwo, "other.org", "/a.html"), nullptr);
  EXPECT_EQ(pair(kHighMemoryTwo, "other.org", "/a.html")->count, 1u);
  ASSERT_NE(pair(kHighMemoryThree, "GoogleBot", "/r.html"), nullptr);
  // The robot's hits arrive out of order, at 50 and then 40 seconds. The later time stays, so the
  // field holds the greatest time and not the last one written.
  EXPECT_EQ(pair(kHighMemoryThree, "GoogleBot", "/r.html")->count, kT0 + 50);
}

// A query text the engine once walked without finding a search phrase is not
// walked again. Phrase-free texts, texts a byte away that hold a phrase, and
// enough others to share every slot of the memory of phrase-free texts, each
// met three times as a request's query and a referrer's: the phrase records
// count what the plain walk of each text finds.
TEST_F(CrunchTest, QueriesKnownPhraseFreeCountAsWalked) {
  Begin();
  std::vector<std::string> queries = {"flav=rss20", "q=", "q=a",  "q=%20", "q=b",     "x=1&q=",
                                      "x=1&q=z",    "s=12", "s=1a", "page=2", "qs=ab", "qs=abc",
                                      "Q=", "Q=x", "cache:x", "q=cache:x+y"};
  for (int i = 0; i < 2400; ++i)
    queries.push_back(i % 3 ? "page=" + std::to_string(i) : "utm_source=feed&q=w" + std::to_string(i));
  // What the walk finds in each text, counted as the engine counts it.
  std::map<std::string, uint32_t> expected;
  for (const std::string& q : queries) {
    for (const char* p = q.c_str(); *p;) {
      int value, end, next;
      QueryToken(p, &value, &end, &next);
      char phrase[kPhraseSize];
      CleanPhrase(phrase, p + value, end - value, sizeof phrase);
      // Adds 3 because each text is sent in three rounds. Texts that yield the same phrase add up
      // under it.
      if (SearchTermP(p, end - value) && phrase[0]) expected[phrase] += 3;
      // A step below 1 means there is no further argument; without this check the walk would stay
      // on the same spot for ever.
      if (next < 1) break;
      p += next;
    }
  }
  // The generated texts alone give 800 phrases, so more than that proves that the short ones above
  // contributed as well.
  ASSERT_GT(expected.size(), 800u);
  int visitor = 0;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& q : queries) {
      // A host of its own: a referrer's phrases count once per visit.
      const std::string host = "10.1." + std::to_string(visitor / 250) + "." + std::to_string(visitor % 250);
      const std::string ref = "http://www.search.net/find?" + q;
      ++visitor;
      Feed(Hit{.path = "/p.html", .query = q.c_str(), .host = host.c_str(), .referrer = ref.c_str(),
               .time = kT0 + static_cast<uint32_t>(round)});
    }
  }
  End();
  // Each text was sent as a query and as a referrer's query, so the site's own phrases and the
  // outside ones must reach the same counts.
  for (const auto& [phrase, count] : expected) {
    EXPECT_EQ(Count(1, kLocalPhrase, phrase.c_str()), count) << phrase;
    EXPECT_EQ(Count(1, kPhrase, phrase.c_str()), count) << phrase;
  }
}

// With a search argument of the site's own, a request's query is walked for
// it even when the same text was found phrase-free as a referrer's query.
TEST_F(CrunchTest, SiteSearchArgumentIsWalkedInTextsKnownPhraseFree) {
  Set(cfg::LocSearch, 1, "find");
  Begin();
  Feed(Hit{.path = "/a.html", .host = "10.2.0.1", .referrer = "http://www.search.net/go?find=red"});
  Feed(Hit{.path = "/b.html", .query = "find=red", .host = "10.2.0.2", .time = kT0 + 1});
  End();
  EXPECT_EQ(Count(1, kPhrase, "red"), 0u);
  EXPECT_EQ(Count(1, kLocalPhrase, "red"), 1u);
}

// A hit counts its request and the (request, "(Enter)") pair, and a visit's
// end its exit page and the ("(Leave)", page) pair, through the facts kept
// with the request while they name it. Hits and visit ends on pages whose
// facts are kept, whose slots other requests took (more pages than slots,
// met in changing order) and whose records moved since (a drop between
// rounds) all count what the table's own records say.
TEST_F(CrunchTest, ExitPagesCountThroughTheFactsKeptWithThem) {
  Begin();
  constexpr int kVisits = 3000, kExitPages = 2500;
  std::map<std::string, uint32_t> exits, one_page, hits;
  const char* kRef = "http://www.other.org/links.html";
  // Numbered requests are put in first, to share the table's pages with the real ones. Dropping
  // them later is what makes the real records move.
  for (uint32_t n = 1; n <= 1400; ++n) ASSERT_NE(InsertEntry(1, TypeWord(kRequest, FLAG_NUMBER), n), nullptr);
  int visitor = 0;
  for (int round = 0; round < 4; ++round) {
    // An hour apart: the visits of the round before end during this one.
    const uint32_t at = kT0 + 3600u * static_cast<uint32_t>(round);
    if (round == 2) {
      // Most of the numbered requests go and their pages are packed: the
      // pages' other records move.
      ASSERT_TRUE(dt_->DropType(kRequest, [](DataHeader* r, void*) -> unsigned char {
        return (r->flags & FLAG_NUMBER) && r->name % 8 != 0;
      }, nullptr));
      ASSERT_TRUE(dt_->Idle());
    }
    for (int i = 0; i < kVisits; ++i, ++visitor) {
      const std::string host = "10.4." + std::to_string(visitor / 250) + "." + std::to_string(visitor % 250);
      // 7 and 2500 have no common factor, so the first 2500 visits of a round reach each exit page
      // once and the other 500 repeat some. Adding the round shifts the order each time.
      const std::string last = "/x" + std::to_string((i * 7 + round) % kExitPages) + ".html";
      // Odd visits see two pages and even ones a single page, which counts as entry and exit at
      // once.
      if (i % 2) {
        // With i odd and 300 even, the number is odd too, so there are just 150 of these first
        // pages. They have names of their own and are never the last page of a visit.
        const std::string first = "/f" + std::to_string(i % 300) + ".html";
        Feed(Hit{.path = first.c_str(), .host = host.c_str(), .referrer = kRef, .time = at});
        ++hits[first];
      } else {
        ++one_page[last];
      }
      Feed(Hit{.path = last.c_str(), .host = host.c_str(), .referrer = kRef, .time = at + 1});
      ++exits[last];
      ++hits[last];
    }
  }
  End();
  // Returns 0 when one of the texts was never stored, so a pair that cannot exist reads as not
  // counted.
  auto pair = [&](const char* name, const char* key2) -> uint32_t {
    Data2Header key{};
    key.set = 1;
    key.type = kInternalReferrer;
    key.flags = FLAG_KEY2;
    key.name = st_->Find(name);
    key.key2 = st_->Find(key2);
    AnyEntry* r = key.name && key.key2 ? dt_->Insert(&key) : nullptr;
    return r ? r->pair.count : 0;
  };
  for (const auto& [page, count] : hits) {
    FileEntry* f = Req(1, page.c_str());
    ASSERT_NE(f, nullptr) << page;
    EXPECT_EQ(f->hits.hits, count) << page;
    // Both hits of a visit carry the outside referrer, and each such hit counts an '(Enter)' pair.
    // The pair therefore equals the page's hits and not the number of visits that began there.
    EXPECT_EQ(pair(page.c_str(), "(Enter)"), count) << page;
    // For a first page the tally has no entry, and the map's index operator then supplies 0, the
    // expected number of exits.
    EXPECT_EQ(f->exits, exits[page]) << page;
    EXPECT_EQ(f->one_page, one_page[page]) << page;
    EXPECT_EQ(pair("(Leave)", page.c_str()), exits[page]) << page;
  }
  // Checks directly that a page which was only ever followed by another has no exits, without
  // relying on the tally.
  EXPECT_EQ(Req(1, "/f1.html")->exits, 0u);
}

}  // namespace
