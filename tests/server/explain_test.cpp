// The explanations of an empty report (each branch over records made in
// memory, the sub-report and filter sentences outweighing the rest) and of a
// failed request (known probes, outside and local referrers, only web links
// made links, everything from the log escaped, and a cut that never leaves a
// link open).
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "../pool_environment.h"
#include "config/config.h"
#include "database/datatable.h"
#include "database/records.h"
#include "database/strtable.h"
#include "server/geoip.h"
#include "server/pageout.h"
#include "server/repdef.h"
#include "server/reptabs.h"
#include "server/request.h"
#include "table_fixture.h"

namespace {

using qel_test::TableTest;

// The result is the number of the user list behind a filter, counted from 1, or 0 when the filter
// has no such list. The numbering is not one run: 39 to 48 fit filter minus 36 (44 gives 8), 49
// and 50 fit filter minus 46, and from 53 to 60 it is filter minus 48 (57 gives 9). Filters 51 and
// 52 lie in the gap and give 0.
TEST(UserFilterNumTest, ListFiltersAndTheirLists) {
  struct Case {
    unsigned filter;
    int list;
  };
  const Case cases[] = {
      {0, 0},   {15, 0},  {16, 0},  {17, 1},  {18, 2},  {19, 0},  {29, 0},  {30, 1},  {31, 2},
      {32, 0},  {38, 0},  {39, 3},  {44, 8},  {48, 12}, {49, 3},  {50, 4},  {51, 0},  {52, 0},
      {53, 5},  {57, 9},  {60, 12}, {61, 0},  {67, 0},  {68, 0},  {1000, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(UserFilterNum(c.filter), c.list) << c.filter;
}

// Builds a small database by hand in the table of TableTest and asks ExplainEmpty what it would
// say about an empty report. A case usually starts from Standard, changes one record or setting,
// and compares the whole sentence.
class ExplainTest : public TableTest {
 protected:
  void SetUp() override {
    TableTest::SetUp();
    // Leaves no geographic database loaded, which the region and city cases depend on.
    GeoIPLoadBytes(nullptr, 0);
  }

  // A database as a run leaves it: the Report record, one readable log and
  // sub-report 1 with visits.
  void Standard() {
    // The counts are chosen to keep the log sentences quiet: 5 errors in 1000 lines and 10
    // filtered of 900 entries are far below the limits, and 7 visits make the sub-report
    // non-empty. What a case then gets comes from its own change.
    ASSERT_NE(dt_->Insert(0, kReport, st_->Insert("Report")), nullptr);
    Log(dt_.get(), 1000, 900, 5, 10);
    SubReport(1, 7);
  }
  // Log records are keyed by a number, so the flag for numeric names goes in the byte above the
  // type. Calling this again with the same id rewrites the counts of the same record; a second log
  // needs another id. The assertion leaves only this helper, not the calling test.
  void Log(DataTable* table, uint32_t lines, uint32_t entries, uint32_t errors, uint32_t filtered, int id = 1) {
    AnyEntry* log = table->Insert(1, kLogFile | (FLAG_NUMBER << 8), id);
    ASSERT_NE(log, nullptr);
    log->log.lines = lines;
    log->log.valid_entries = entries;
    log->log.parse_errors = errors;
    log->log.filtered = filtered;
  }
  // Without an explicit last_time the record gets a fixed time if it has visits and zero if it has
  // none. Zero visits with a zero time is an empty sub-report; zero visits with a time stands for
  // visits that are still open.
  void SubReport(int set, uint32_t visits, uint32_t last_time = 0) {
    AnyEntry* sub = dt_->Insert(0, kSubReport | (FLAG_NUMBER << 8), set);
    ASSERT_NE(sub, nullptr);
    sub->set.visits = visits;
    sub->set.last_time = last_time ? last_time : visits ? 1800000000 : 0;
  }
  // The type and index go into each name, for example "r5-0" and "r5-1" for a type numbered 5, so
  // the names stay distinct and the table really holds count records.
  void Records(int type, int count) {
    for (int i = 0; i < count; i++)
      ASSERT_NE(dt_->Insert(1, type, st_->Insert(("r" + std::to_string(type) + "-" + std::to_string(i)).c_str())),
                nullptr);
  }

  // The defaults describe a plain Host report of sub-report 1. Cases override fields with
  // designated initialisers, which must follow the order of declaration here, so a reordering
  // breaks the cases.
  struct Args {
    int type = kHost;
    bool searching = false;
    unsigned filter = 0, filter2 = 0;
    char special = 0;
    int set = 1;
    // Any nonzero value means that the site has an address; zero brings out the sentence about the
    // local domain.
    uint32_t site = 1;
    DataTable* calculated = nullptr;
  };
  std::string Explain(const Args& a) {
    // ExplainEmpty is handed the start of the buffer and must add its text behind what is there.
    // The cell tag lets the checks below prove that it was kept, and its four characters are then
    // removed from the result.
    std::strcpy(page_.data(), "<td>");
    char* end = ExplainEmpty(dt_.get(), a.calculated, a.type, a.searching, a.filter, a.filter2, a.special, a.set,
                             a.site, page_.data());
    EXPECT_EQ(end, page_.data() + std::strlen(page_.data()));
    std::string text = page_.data();
    EXPECT_EQ(text.rfind("<td>", 0), 0u);
    return text.substr(4);
  }

  // Declared before the scope, which takes its address and size.
  std::vector<char> page_ = std::vector<char>(kResponseBufferSize);
  PageBufferScope scope_{page_.data(), page_.size()};
};

// The limits are tested on both sides. Of 100 lines, 10 parse errors still pass and 11 do not. Of
// 90 valid entries, 81 filtered is exactly nine tenths and passes, while 82 does not. One log that
// passes is enough, even beside one that was nearly all filtered.
TEST_F(ExplainTest, DatabaseAndLogSentences) {
  struct LogCounts {
    uint32_t lines, entries, errors, filtered;
  };
  struct Case {
    const char* what;
    bool report;  // the database has its Report record
    std::vector<LogCounts> logs;
    const char* said;
  };
  const Case cases[] = {
      {"no report record", false, {{10, 10, 0, 0}}, "Invalid binary report database (no report record).\n"},
      {"no log record", true, {}, "No log files were detected in the Logs folder.\n"},
      {"more than a tenth parse errors", true, {{100, 80, 11, 0}}, "Unable to read the log file(s).\n"},
      {"a tenth is still readable", true, {{100, 80, 10, 0}}, "There is no Host information in the log file(s).\n"},
      {"nearly all filtered", true, {{100, 90, 0, 82}}, "Most, or all, log entries were filtered out.\n"},
      {"one useful log of two", true, {{100, 90, 0, 82}, {100, 90, 0, 81}},
       "There is no Host information in the log file(s).\n"},
  };
  for (const Case& c : cases) {
    // Each case needs an empty database, so the fixture is torn down and set up by hand. Teardown
    // comes first because the framework has already called SetUp, and its own TearDown will follow
    // the last case.
    TearDown();
    SetUp();
    if (c.report) {
      ASSERT_NE(dt_->Insert(0, kReport, st_->Insert("R")), nullptr);
    }
    int id = 1;
    // A new id for each log keeps the second from overwriting the first.
    for (const LogCounts& l : c.logs) Log(dt_.get(), l.lines, l.entries, l.errors, l.filtered, id++);
    EXPECT_EQ(Explain({}), c.said) << c.what;
  }
}

TEST_F(ExplainTest, LogRecordsOfTheCalculatedTable) {
  ASSERT_NE(dt_->Insert(0, kReport, st_->Insert("R")), nullptr);
  StringTable strings(pool_);
  DataTable calculated(pool_, strings);
  Log(&calculated, 100, 90, 50, 0);
  // The main table has no log record here, so reading it alone would give "No log files were
  // detected". The 50 errors in 100 lines are found only in the calculated table.
  EXPECT_EQ(Explain({.calculated = &calculated}), "Unable to read the log file(s).\n");
}

// Some types are judged by other records than their own: domains by hosts, browsers by agents.
// When such records exist, the data was there and only the general "No items to display." is left.
// A single host still counts as no Host information; two are enough.
TEST_F(ExplainTest, RecordTypeSentences) {
  struct Case {
    const char* what;
    Args args;
    // Runs after Standard and may be null, which makes an empty function; the loop tests for that
    // because calling an empty std::function throws.
    std::function<void()> make;
    std::string said;
  };
  // The region and city sentences end alike, so their common tail is kept in one place. For those
  // two cases the special letter decides the sentence, although the type is still Host.
  const std::string geo_link = "available from <a href=\"https://www.maxmind.com/\">MaxMind</a>, to work.";
  const Case cases[] = {
      {"cookies off", {.type = kCookie}, nullptr, "The Cookie report is disabled on the Memory configuration page.\n"},
      {"cookies on, none seen", {.type = kCookie}, [] { ASSERT_TRUE(_CFGSet(cfg::Cookies, 0, "1")); },
       "There is no Cookie information in the log file(s).\n"},
      {"arguments off", {.type = kCGIArgument}, nullptr,
       "The CGI Argument report is disabled on the Memory configuration page.\n"},
      {"arguments in the request", {.type = kRequestCGIArg},
       [] {
         // The report has to be switched on first, so that the sentence about arguments inside the
         // request is reached and not the one about a disabled report.
         ASSERT_TRUE(_CFGSet(cfg::CGIArgs, 0, "1"));
         ASSERT_TRUE(_CFGSet(cfg::URIQuest, 0, "1"));
       },
       "CGI arguments are being included as part of the request.\n"},
      {"phrases by engine off", {.type = kEnginePhrase},
       [] { ASSERT_TRUE(_CFGSet(cfg::EngPhrase, 0, "0")); },
       "The search engine by search prhase reports are disabled on the Memory configuration page.\n"},
      {"referrer pairs off", {.type = kFailedReferrer},
       [] { ASSERT_TRUE(_CFGSet(cfg::FileRef, 0, "0")); },
       "The by Source, by Dest, and Bad Links reports are disabled on the Memory configuration page.\n"},
      {"paths off", {.type = kPath}, [] { ASSERT_TRUE(_CFGSet(cfg::Paths, 0, "0")); },
       "The Paths : Paths report is disabled on the Memory configuration page.\n"},
      {"groups", {.type = kGroup}, nullptr, "There is no content group information available.\n"},
      {"gaps", {.type = kServerDown}, nullptr, "No gaps in service were detected.\n"},
      {"two hosts: nothing said", {.type = kHost}, [this] { Records(kHost, 2); },
       "No items to display."},
      {"one host", {.type = kHost}, [this] { Records(kHost, 1); },
       "There is no Host information in the log file(s).\n"},
      {"domains without hosts", {.type = kTopLevelDomain}, nullptr,
       "There is no Host information in the log file(s).\n"},
      {"domains with hosts", {.type = kTopLevelDomain}, [this] { Records(kHost, 2); },
       "No items to display."},
      {"browsers with agents", {.type = kBrowser}, [this] { Records(kAgent, 3); },
       "No items to display."},
      {"days without hours", {.type = kDay}, nullptr, "There is no Date and Time information in the log file(s).\n"},
      {"local links without a site address", {.type = kBadLink, .site = 0}, nullptr,
       "Local domain not correctly defined."},
      {"local links", {.type = kBadLink}, nullptr, "There is no Referrer information in the log file(s).\n"},
      {"status codes", {.type = kCode}, nullptr, "There is no Status information in the log file(s).\n"},
      {"regions without a database", {.type = kHost, .special = 'g'}, nullptr,
       "This report requires the GeoLite or GeoIP Region or City database, " + geo_link},
      {"cities without a database", {.type = kHost, .special = 'h'}, nullptr,
       "This report requires the GeoLite or GeoIP City database, " + geo_link},
      {"threshold of requests", {.type = kRequestHistory}, [this] { Records(kRequestHistory, 3); },
       "No requests met the threshold."},
      {"threshold of domains", {.type = kReferrerHistory}, nullptr, "No referring domains met the threshold."},
      {"threshold of campaigns", {.type = kTrackTagHistory}, nullptr, "No campaigns met the threshold."},
      {"threshold of phrases", {.type = kPhraseHistory}, nullptr, "No search phrases met the threshold."},
      {"above 99", {.type = kLogFile}, nullptr, "No items to display."},
      {"a type without words", {.type = kHighMemoryOne}, nullptr, "No items to display."},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    Standard();
    if (c.make) c.make();
    EXPECT_EQ(Explain(c.args), c.said) << c.what;
  }
}

// The cases fix an order of precedence: an empty sub-report comes before the search sentence, the
// search before the filters, and a filter without its list before the sentences about record
// types. Once the filter's list is filled, the type sentence returns.
TEST_F(ExplainTest, SubReportSearchAndFiltersOutweighTheRest) {
  struct Case {
    const char* what;
    Args args;
    std::function<void()> make;
    std::string said;
  };
  const Case cases[] = {
      {"sub-report without visits though the log is unreadable", {.type = kHost},
       [this] {
         // Standard has already made this record with 7 visits; the same key is written again with
         // none.
         SubReport(1, 0);
         // With 90 errors in 100 lines this log would be called unreadable on its own, so the
         // expected sentence shows that the sub-report is looked at first.
         Log(dt_.get(), 100, 0, 90, 0);
       },
       "No log entries were included in this sub-report.\n"},
      {"sub-report without visits before the search", {.searching = true},
       [this] { SubReport(1, 0); }, "No log entries were included in this sub-report.\n"},
      // Entries whose visits are still open: the sub-report is not empty.
      {"sub-report with open visits only", {.searching = true}, [this] { SubReport(1, 0, 1800000000); },
       "Search string not found."},
      {"search", {.searching = true, .filter = 35}, nullptr, "Search string not found."},
      {"significant", {.filter = 35}, nullptr, "Nothing was deemed significant.\n"},
      {"first user list empty", {.filter = 17}, nullptr,
       "The 'User One' filter is not configured (on the Report Filters configuration page).\n"},
      {"second filter's list, by second name", {.filter = 5, .filter2 = 57}, nullptr,
       "The 'User Nine' filter is not configured (on the Report Filters configuration page).\n"},
      {"list configured", {.type = kHost, .filter = 39},
       [] {
         // Filter 39 belongs to user list 3, so one entry in User3 is enough to count as
         // configured.
         const char* items[] = {"*.example.com"};
         CFGSetListItems(cfg::User3, 1, items, 1);
       },
       "There is no Host information in the log file(s).\n"},
      {"named list, name escaped", {.filter = 18},
       [] { ASSERT_TRUE(_CFGSet(cfg::UName2, 1, "R&D <team>")); },
       "The 'R&#38;D &#60;team&#62;' filter is not configured (on the Report Filters configuration page).\n"},
      {"featured without a list", {.filter2 = 15}, nullptr,
       "The 'Featured' filter is not configured (on the Details configuration page).\n"},
      {"featured with a list", {.type = kHost, .filter = 15},
       [] {
         // The featured filter, 15, has no user list number; its entries are in Ads, and its
         // sentence points to a different configuration page.
         const char* items[] = {"/index.html"};
         CFGSetListItems(cfg::Ads, 1, items, 1);
       },
       "There is no Host information in the log file(s).\n"},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    Standard();
    // Has to follow Standard, since several cases overwrite records that Standard has made.
    if (c.make) c.make();
    EXPECT_EQ(Explain(c.args), c.said) << c.what;
  }
}

// ---------------------------------------------------------------- ExplainProblem

class ProblemTest : public TableTest {
 protected:
  // The report is selected from its text form, then tied to the test's own table and site address,
  // from which local referrers are turned into links. A failed assertion here keeps the test body
  // from running.
  void SetUp() override {
    TableTest::SetUp();
    ASSERT_TRUE(SelectReport(&rep_, 1, "_Failures.FR6.RN.AD", 1));
    rep_.table = dt_.get();
    rep_.siteUrl = st_->Insert("http://www.example.com");
  }
  // Stores how often a referrer led to a request as one record with two string keys: the referrer
  // is the name and the request is key2, which FLAG_KEY2 announces. Starting from a zeroed key
  // leaves no stray values in the other fields.
  void Pair(int type, const char* referrer, const char* request, uint32_t hits, int set = 1) {
    Data2Header key{};
    key.set = static_cast<uint16_t>(set);
    key.type = static_cast<uint8_t>(type);
    key.flags = FLAG_KEY2;
    key.name = st_->Insert(referrer);
    key.key2 = st_->Insert(request);
    AnyEntry* pair = dt_->Insert(&key);
    ASSERT_NE(pair, nullptr);
    pair->pair.count = hits;
  }
  std::string Explain(const char* request, int size = 2048) {
    // The buffer is 16 bytes longer than the size passed on and filled with a marker, so a write
    // beyond the allowed room shows up as a changed byte instead of damaging other memory.
    std::vector<char> out(size + 16, 'Z');
    char* end = ExplainProblem(out.data(), size, &rep_, st_.get(), request);
    // The end must lie strictly below size, which leaves room for the terminating zero.
    EXPECT_LT(end - out.data(), size);
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(out[size + 1], 'Z');
    return std::string(out.data(), end);
  }
  Report rep_{};
};

// Exact names are compared with case, so "/ROBOTS.TXT" is unknown, but patterns are not:
// "/NULL.IDA" is still recognised. The backslashes in the long request are doubled for C++; the
// name contains the text \x02 and not the byte 2.
TEST_F(ProblemTest, KnownProbes) {
  struct Case {
    const char* request;
    std::string said;  // after the name and its break
  };
  const Case cases[] = {
      {"/robots.txt", "<a href=\"https://www.robotstxt.org/robotstxt.html\">Robots exclusion rules</A>"},
      {"/img/favicon.ico", "<a href=\"https://en.wikipedia.org/wiki/Favicon\">Logo icon for favorites menu</A>"},
      {"/scripts/root.exe", "<a href=\"https://www.kb.cert.org/vuls/id/111677\">NIMDA worm</A>"},
      {"/c/winnt/system32/cmd.exe?/c+dir", "<a href=\"https://www.kb.cert.org/vuls/id/111677\">NIMDA worm</A>"},
      {"/MSOffice/cltreq.asp", "<a href=\"https://www.kb.cert.org/vuls/id/111677\">NIMDA worm</A>"},
      {"/default.ida?NNNN", "<a href=\"https://learn.microsoft.com/en-us/security-updates/securitybulletins/2001/"
                            "ms01-033\">Code Red worm</A>"},
      {"/\\X90\\x02\\xB1\\x02\\xb1\\x02\\xb1\\x02", "<a href=\"https://learn.microsoft.com/en-us/security-updates/"
                                                  "securitybulletins/2003/ms03-007\">Welchia Worm Microsoft "
                                                  "IIS/WebDAV buffer overflow attack</A>"},
      {"/_VTI_BIN/OWSSVR.DLL?x", "Possible check for support of the Microsoft IE discussion feature."},
      {"/_vti_inf.html", "Possible FrontPage attack"},
      {"/cgi-bin/formmail.pl", "Possible FormMail attack"},
      {"/NULL.IDA", "<a href=\"https://learn.microsoft.com/en-us/security-updates/securitybulletins/2001/"
                    "ms01-033\">Possible Microsoft IIS attack</A>"},
      {"prxjdg.cgi", "Possible attempt to use your machine to test proxy server anonimity."},
      {"/Scripts/Abhisek.asp", "Possible probe to check for write access vulnerabilty."},
      // Exact names count case, and a wildcard covers the whole name.
      {"/ROBOTS.TXT", "No information available"},
      {"/scripts/root.exe.bak", "No information available"},
      {"/a#b", "'#' is not a valid character in URLs"},
  };
  for (const Case& c : cases) {
    std::string name(c.request);
    const std::string text = Explain(c.request);
    const std::string lead = "<br>&#160;&#160;&#160;";
    const size_t at = text.find(lead);
    ASSERT_NE(at, std::string::npos) << text;
    // Compares to the end of the text, so an additional line after the explanation would fail as
    // well.
    EXPECT_EQ(text.substr(at + lead.size()), c.said) << c.request;
  }
}

// The busiest referrer is named, and the second only with more than half of its hits. For
// "/gone.html" 6 is more than half of 10, so the second appears, while the third with 3 does not.
// The 50 hits belong to sub-report 2 and must not count. In a link the quote becomes %22 in the
// address but &#34; in the visible text.
TEST_F(ProblemTest, OutsideReferrersOnlyWebLinksAreLinks) {
  Pair(kFailedReferrer, "http://a.example/page?x=\"1\"", "/gone.html", 10);
  Pair(kFailedReferrer, "javascript:alert(1)", "/gone.html", 6);
  Pair(kFailedReferrer, "http://c.example/", "/gone.html", 3);
  Pair(kFailedReferrer, "http://other-set.example/", "/gone.html", 50, 2);
  Pair(kBadLink, "/local.html", "/gone.html", 4);
  EXPECT_EQ(Explain("/gone.html"),
            "/gone.html<br>&#160;&#160;&#160;External refer problem:<br>&#160;&#160;&#160;"
            "<a href=\"http://a.example/page?x=%221%22\">http://a.example/page?x=&#34;1&#34;</a>"
            "<br>&#160;&#160;&#160;javascript:alert(1)");
  // Without more than half the hits the second is not named.
  Pair(kFailedReferrer, "ftp://b.example/", "/other.html", 10);
  // Exactly half of 10 is not enough, so this referrer stays out.
  Pair(kFailedReferrer, "HTTPS://d.example/<x>", "/other.html", 5);
  EXPECT_EQ(Explain("/other.html"),
            "/other.html<br>&#160;&#160;&#160;External refer problem:<br>&#160;&#160;&#160;"
            "<a href=\"ftp://b.example/\">ftp://b.example/</a>");
}

// Local pages are named here although the outside referrer has as many hits as the busiest of
// them. The second page passes the half rule with 3 against 5.
TEST_F(ProblemTest, LocalReferrersThroughTheSiteAddress) {
  Pair(kBadLink, "/index.html", "/gone.html", 5);
  Pair(kBadLink, "/<b>\".html", "/gone.html", 3);
  Pair(kBadLink, "menu.html", "/gone2.html", 5);
  Pair(kFailedReferrer, "http://a.example/", "/gone.html", 5);
  const std::string lead = "/gone.html<br>&#160;&#160;&#160;Local refer problem:<br>&#160;&#160;&#160;";
  EXPECT_EQ(Explain("/gone.html"),
            lead + "<a href=\"http://www.example.com/index.html\">/index.html</a><br>&#160;&#160;&#160;"
                   "<a href=\"http://www.example.com/%3Cb%3E%22.html\">/&#60;b&#62;&#34;.html</a>");
  rep_.embedded = 1;
  EXPECT_EQ(Explain("/gone.html"),
            lead + "<a href=\"http://www.example.com/index.html\">/index.html</a><br>&#160;&#160;&#160;"
                   "<a href=\"http://www.example.com/%3Cb%3E%22.html\" rel=\"nofollow\">/&#60;b&#62;&#34;.html</a>");
  // A page not under the root, or a site address that is no web address, gives no link.
  EXPECT_EQ(Explain("/gone2.html"),
            "/gone2.html<br>&#160;&#160;&#160;Local refer problem:<br>&#160;&#160;&#160;menu.html");
  // The site address forms the start of each local link, so one with a script scheme must turn
  // both links into plain text.
  rep_.siteUrl = st_->Insert("javascript:alert(1)//");
  rep_.embedded = 0;
  EXPECT_EQ(Explain("/gone.html"), lead + "/index.html<br>&#160;&#160;&#160;/&#60;b&#62;&#34;.html");
}

// Escaping, clipping and the size limit meet here: the name must be escaped, a name of 211
// characters must shrink to fewer than 80 before the break, with dots marking the cut, and no tag
// may be left half written.
TEST_F(ProblemTest, NameEscapedAndClippedAndCutsWhole) {
  const std::string hostile = "/<script>alert(\"x\")</script>.asp";
  std::string text = Explain(hostile.c_str());
  EXPECT_EQ(text.find("<script>"), std::string::npos);
  EXPECT_EQ(text.rfind("/&#60;script&#62;alert(&#34;x&#34;)&#60;/script&#62;.asp<br>", 0), 0u) << text;
  const std::string long_name = "/" + std::string(200, 'a') + "/page.html";
  text = Explain(long_name.c_str());
  EXPECT_LT(text.find("<br>"), 80u) << text;
  EXPECT_NE(text.find("..."), std::string::npos);
  // In a small room the referrer link is left out whole, never cut inside.
  Pair(kFailedReferrer, ("http://a.example/" + std::string(300, 'q')).c_str(), "/gone.html", 10);
  // The referrer alone has 317 characters, so at the sizes up to 300 its link cannot fit; 420
  // leaves room for the address once but not for two full copies.
  for (int size : {40, 230, 260, 300, 420}) {
    text = Explain("/gone.html", size);
    // Angle brackets from names are escaped, so those left belong to tags, and unequal counts mean
    // that a tag was cut.
    EXPECT_EQ(std::count(text.begin(), text.end(), '<'), std::count(text.begin(), text.end(), '>')) << size;
    // Equal brackets do not prove that the link was closed, so the closing tag is looked for
    // separately.
    if (text.find("<a href") != std::string::npos) {
      EXPECT_NE(text.find("</a>"), std::string::npos) << size;
    }
  }
}

}  // namespace
