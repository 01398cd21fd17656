// The interactive report page through the real REPORT, REPTEXT and REPXLS
// handlers of a server in this program, over a database that "-Process"
// made from a log of exactly 1000 pages: rows per page, the page bar's
// numbers, the query's bad arguments, searches held and shown, sub-selections,
// unknown reports, the text forms, the output limit, hostile names and
// searches, and the busy page while the database is held elsewhere.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/errqueue.h"
#include "common/filespec.h"
#include "config/config.h"
#include "database/datatable.h"
#include "database/holder.h"
#include "database/sortkeys.h"
#include "database/strtable.h"
#include "page_fixture.h"
#include "process_run.h"
#include "report_server.h"
#include "server/dispatch.h"
#include "server/namekeys.h"
#include "server/pageout.h"
#include "server/repdef.h"
#include "server/reppage.h"
#include "server/request.h"

namespace qel_test {
namespace {

constexpr int kPages = 1000;
constexpr int kDomains = 40;
constexpr int kLongNames = 40;

std::string PageName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "/p%04d.html", i);
  return name;
}
std::string DomainName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "ref%02d.com", i);
  return name;
}
// Graphics whose names fill a page's buffer long before its rows end.
std::string LongName(int i) {
  char head[32];
  std::snprintf(head, sizeof head, "/long%02d-", i);
  return head + std::string(900, 'a') + "&b=<c>.gif";
}

// One combined-format line at second `second` of the day.
std::string Line(int host, const std::string& path, const std::string& referrer, int second) {
  return CombinedLine("10.0." + std::to_string(host / 250) + "." + std::to_string(host % 250 + 1), second, path, 200,
                      1000 + host, referrer);
}

class ReportPageTest : public ReportServer {
 protected:
  static void SetUpTestSuite() {
    std::string log;
    int second = 0;
    for (int i = 0; i < kPages; i++)
      log += Line(i, PageName(i), "http://www." + DomainName(i % kDomains) + "/from.html", second++);
    for (int i = 0; i < kLongNames; i++) log += Line(i, LongName(i), "-", second++);
    // Names for the searches: one that takes a bad expression a long way.
    log += Line(7, "/" + std::string(40, 'a') + "!.gif", "-", second++);
    ServeLog(log);
  }

  // A page's status line and body.
  struct Page {
    std::string status, body, head;
  };
  Page Fetch(const std::string& uri) {
    const std::string reply = Get(uri);
    return Page{StatusLine(reply), Body(reply), reply.substr(0, reply.find("\r\n\r\n"))};
  }
  void Lines(int lines) { ASSERT_TRUE(CFGSet("ReportLines", 0, std::to_string(lines).c_str())); }

  // How many of the names the page shows.
  static int Shown(const std::string& body, const std::vector<std::string>& names) {
    int n = 0;
    for (const std::string& name : names) n += body.find(name) != std::string::npos;
    return n;
  }
  static std::vector<std::string> Pages() {
    std::vector<std::string> v;
    for (int i = 0; i < kPages; i++) v.push_back(PageName(i));
    return v;
  }
  static std::vector<std::string> Domains() {
    std::vector<std::string> v;
    for (int i = 0; i < kDomains; i++) v.push_back(DomainName(i));
    return v;
  }
  // The page numbers of the page bar, in order; the current one in brackets.
  static std::string BarNumbers(const std::string& body) {
    const size_t at = body.find("Page:&#160;");
    if (at == std::string::npos) return "(no bar)";
    const std::string bar = body.substr(at, body.find("</td>", at) - at);
    std::string out;
    std::regex entry(R"(<strong>(\d+)</strong>|>(\d+)</A>)");
    for (auto it = std::sregex_iterator(bar.begin(), bar.end(), entry); it != std::sregex_iterator(); ++it) {
      if (!out.empty()) out += ' ';
      out += (*it)[1].matched ? "[" + (*it)[1].str() + "]" : (*it)[2].str();
    }
    return out;
  }
};

// Pages sorted by name, the page filter: exactly the 1000 pages of the log.
constexpr char kByName[] = "/report/_Pages.FN1.NS.HN";

TEST_F(ReportPageTest, RowsPerPageFollowReportLinesAndTheColumns) {
  struct Case {
    int lines;
    const char* uri;
    bool domains;
    int rows;
  };
  for (const Case& c : {Case{.lines = 3, .uri = kByName, .domains = false, .rows = 5},
                        Case{.lines = 500, .uri = kByName, .domains = false, .rows = 120},
                        Case{.lines = 60, .uri = kByName, .domains = false, .rows = 60},
                        Case{.lines = 100, .uri = "/report/_Domains.XN0.NC.HN.ZS", .domains = true, .rows = 20},
                        Case{.lines = 100, .uri = "/report/_Graph.FN1.NS.HN.$o", .domains = false, .rows = 33}}) {
    SCOPED_TRACE(std::string(c.uri) + " at " + std::to_string(c.lines));
    Lines(c.lines);
    const Page page = Fetch(c.uri);
    ASSERT_EQ(page.status, "HTTP/1.0 200 OK") << page.body;
    EXPECT_EQ(Shown(page.body, c.domains ? Domains() : Pages()), c.rows);
    const int total = c.domains ? kDomains : kPages;
    char line[96];
    std::snprintf(line, sizeof line, "<nobr>Displaying items 1-%d of %s</nobr> <nobr>by name", c.rows,
                  total == 1000 ? "1,000" : "40");
    EXPECT_NE(page.body.find(line), std::string::npos) << line;
  }
}

TEST_F(ReportPageTest, PageBarListsNearPagesOneByOneAndFarOnesInSteps) {
  Lines(10);
  Page page = Fetch(kByName);
  EXPECT_EQ(BarNumbers(page.body), "[1] 2 3 4 5 6 7 17 27 37 47 57 67 77 87 97 100");
  EXPECT_NE(page.body.find("Displaying items 1-10 of 1,000"), std::string::npos);
  EXPECT_EQ(page.body.find(">Previous</A>"), std::string::npos);
  EXPECT_NE(page.body.find("?P=11\">Next</A>"), std::string::npos);
  page = Fetch(std::string(kByName) + "?P=501");
  EXPECT_EQ(BarNumbers(page.body),
            "1 11 21 31 41 42 43 44 45 46 47 48 49 50 [51] 52 53 54 55 56 57 67 77 87 97 100");
  EXPECT_NE(page.body.find("Displaying items 501-510 of 1,000"), std::string::npos);
  EXPECT_NE(page.body.find("?P=491\">Previous</A>"), std::string::npos);
  EXPECT_NE(page.body.find("?P=491\">&#60;&#60;prev</A>"), std::string::npos);
  EXPECT_NE(page.body.find("?P=511\">next&#62;&#62;</A>"), std::string::npos);
  EXPECT_EQ(Shown(page.body, {PageName(499), PageName(500), PageName(509), PageName(510)}), 2);
  // The last page: no next, and its rows end with the report.
  page = Fetch(std::string(kByName) + "?P=991");
  EXPECT_NE(page.body.find("Displaying items 991-1000 of 1,000"), std::string::npos);
  EXPECT_EQ(page.body.find(">Next</A>"), std::string::npos);
  EXPECT_EQ(page.body.find("next&#62;&#62;"), std::string::npos);
}

TEST_F(ReportPageTest, FirstRowAndBadArguments) {
  Lines(10);
  Page page = Fetch(std::string(kByName) + "?P=0");
  EXPECT_EQ(page.status, "HTTP/1.0 200 OK");
  EXPECT_NE(page.body.find("Displaying items 1-10 of 1,000"), std::string::npos);
  EXPECT_NE(page.body.find(PageName(0)), std::string::npos);
  // Each of these queues the message and the page becomes the error page.
  for (const char* query : {"P=x", "M=x&N=a", "O=", "O=%25", "O=t", "O=Z", "F=", "G=", "Q=1", "P"}) {
    SCOPED_TRACE(query);
    page = Fetch(std::string(kByName) + "?" + query);
    EXPECT_EQ(page.status, "HTTP/1.0 500 Internal Error");
    EXPECT_NE(page.body.find("Invalid argument to report!"), std::string::npos);
    EXPECT_EQ(page.body.find("Displaying items"), std::string::npos);
  }
  // The image button's coordinates and a sort the type has are taken.
  for (const char* query : {"X=3&Y=4", "O=H", "o=N&p=1", "O=%48", "P=99999999999999", "M=99&N=x", "&&P=2&"}) {
    SCOPED_TRACE(query);
    EXPECT_EQ(Fetch(std::string(kByName) + "?" + query).status, "HTTP/1.0 200 OK");
  }
  // Hits of a report of pages are named as pages.
  EXPECT_NE(Fetch(std::string(kByName) + "?O=H").body.find("<nobr>by pages."), std::string::npos);
}

TEST_F(ReportPageTest, SearchesAreHeldShownAndWrittenBack) {
  Lines(10);
  // A negated regular expression for foo keeps every page.
  Page page = Fetch(std::string(kByName) + "?S=%7E%27foo");
  EXPECT_NE(page.body.find("Displaying items 1-10 of 1,000</nobr> <nobr>by name</nobr> \n<nobr><b>not</b> "
                           "matching regex search for: &quot;foo&quot;.</nobr>"),
            std::string::npos)
      << page.body.substr(0, 4000);
  EXPECT_NE(page.body.find("S=%7E%27foo"), std::string::npos);  // in the links
  // A wildcard search of the pages ending in 7 of the first hundred.
  page = Fetch(std::string(kByName) + "?S=p00%3F7.");
  EXPECT_NE(page.body.find("Displaying items 1-10 of 10</nobr> <nobr>by name</nobr> \n<nobr>matching search "
                           "for: &quot;p00?7.&quot;.</nobr>"),
            std::string::npos);
  EXPECT_EQ(Shown(page.body, {PageName(7), PageName(17), PageName(97), PageName(8)}), 3);
  // Nothing found: the empty report explains itself.
  page = Fetch(std::string(kByName) + "?S=no-such-page");
  EXPECT_EQ(page.status, "HTTP/1.0 200 OK");
  EXPECT_NE(page.body.find("<nobr>No items to display</nobr> \n<nobr>matching search"), std::string::npos);
  EXPECT_NE(page.body.find("<tr class=one><td>&#160;&#160;&#160;</td>\n<td colspan="), std::string::npos);
}

// A hostile search reaches the page escaped and the links form-encoded; a
// pathological expression gives up under the match limits instead of
// holding the worker.
TEST_F(ReportPageTest, HostileSearchesAreEscapedAndBounded) {
  Lines(10);
  Page page = Fetch("/report/_All.FN0.NS.HN?S=%3Cscript%3E%22x%27%26");
  EXPECT_EQ(page.status, "HTTP/1.0 200 OK");
  EXPECT_EQ(page.body.find("<script>\"x"), std::string::npos);
  EXPECT_NE(page.body.find("search for: &quot;&#60;script&#62;&#34;x&#39;&#38;&quot;"), std::string::npos);
  // Written back into the links form-encoded, quotes and '&' included.
  EXPECT_NE(page.body.find("S=%3Cscript%3E%22x%27%26"), std::string::npos);
  EXPECT_EQ(page.body.find("S=<"), std::string::npos);
  auto t0 = std::chrono::steady_clock::now();
  page = Fetch("/report/_All.FN0.NS.HN?S=%27(a%2B)%2B%24");
  EXPECT_EQ(page.status, "HTTP/1.0 200 OK");
  EXPECT_NE(page.body.find("regex search for: &quot;(a+)+$&quot;"), std::string::npos);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 60.0);
}

TEST_F(ReportPageTest, SubSelectionNeedsBothKindAndText) {
  Lines(10);
  // M without N: the whole report, no phrase naming an item.
  Page page = Fetch(std::string(kByName) + "?M=1");
  EXPECT_EQ(page.status, "HTTP/1.0 200 OK");
  EXPECT_NE(page.body.find("Displaying items 1-10 of 1,000</nobr> <nobr>by name.</nobr>"), std::string::npos);
  EXPECT_EQ(page.body.find("with directory of"), std::string::npos);
  // A name the log never had: the phrase shows it escaped, links encode it.
  page = Fetch(std::string(kByName) + "?M=16&N=%3Cb%3E%22q%27");
  EXPECT_EQ(page.status, "HTTP/1.0 200 OK");
  EXPECT_NE(page.body.find("<nobr>with tag of '&#60;b&#62;&#34;q&#39;'"), std::string::npos)
      << page.body.substr(0, 3000);
  EXPECT_EQ(page.body.find("<b>\"q"), std::string::npos);
  EXPECT_NE(page.body.find("M=16&#38;N=%3Cb%3E%22q%27"), std::string::npos);
}

// The words after "by": the comparator's name, varied by the row and report
// types and the filters; a host report sorted by name says "name" unless
// its rows are cities.
TEST(ReportSortName, NamesTheSortAsTheRowsAre) {
  CFGReset(1);
  struct Case {
    DTCompare sort;
    int type, defType;
    char special;
    unsigned filter;
    const char* want;
  };
  for (const Case& c : {Case{.sort = DTByHits, .type = 1, .defType = 1, .special = 0, .filter = 0, .want = "hits"},
                        Case{.sort = DTByHits, .type = 1, .defType = 1, .special = 0, .filter = 1, .want = "pages"},
                        Case{.sort = DTByHits, .type = 8, .defType = 8, .special = 0, .filter = 0, .want = "visits"},
                        Case{.sort = DTByHits, .type = 50, .defType = 50, .special = 0, .filter = 0, .want = "count"},
                        Case{.sort = DTByCurHits, .type = 1, .defType = 1, .special = 0, .filter = 1,
                             .want = "recent pages"},
                        Case{.sort = ByName, .type = 3, .defType = 3, .special = 0, .filter = 0, .want = "name"},
                        Case{.sort = ByName, .type = 3, .defType = 3, .special = 'h', .filter = 0, .want = "city"},
                        Case{.sort = ByName, .type = 19, .defType = 19, .special = 0, .filter = 0, .want = "code"},
                        Case{.sort = DTByNameNum, .type = 78, .defType = 78, .special = 0, .filter = 0, .want = "hour"},
                        Case{.sort = ByDescription, .type = 3, .defType = 3, .special = 'g', .filter = 0,
                             .want = "state/province"},
                        Case{.sort = DTByGoal1Percent, .type = 1, .defType = 1, .special = 0, .filter = 0,
                             .want = "goal ones percentage"},
                        Case{.sort = DTByValueGoal2s, .type = 1, .defType = 1, .special = 0, .filter = 0,
                             .want = "value per goal two"},
                        Case{.sort = DTByLogSize, .type = 102, .defType = 102, .special = 0, .filter = 0,
                             .want = "bytes read"},
                        Case{.sort = ByHistCol, .type = 2, .defType = 2, .special = 0, .filter = 0,
                             .want = "selected column"},
                        Case{.sort = DTBySet, .type = 1, .defType = 1, .special = 0, .filter = 0, .want = "unknown"}}) {
    Report rep{};
    rep.set = 1;
    rep.sort = c.sort;
    rep.type = static_cast<uint32_t>(c.type);
    rep.defType = static_cast<uint32_t>(c.defType);
    rep.special = c.special;
    rep.filter = c.filter;
    EXPECT_STREQ(SortName(&rep), c.want) << c.want;
  }
}

// A definition with a pop-up filter (here "Only Errors", which no hit of the
// log is) writes its form; the title chosen in it, or F, replaces it, and the
// page's links carry the choice on.
TEST_F(ReportPageTest, PopUpFilterFormAndItsChoice) {
  Lines(10);
  Page page = Fetch("/report/_Pop.FN1006.NS.HN");
  EXPECT_EQ(page.status, "HTTP/1.0 200 OK");
  EXPECT_NE(page.body.find("<FORM METHOD=\"GET\" ACTION=\"/report/_Pop.FN1006.NS.HN\">\nFilter: <select name=g>\n"),
            std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("<option selected>Only Errors</option>"), std::string::npos);
  EXPECT_EQ(page.body.find("<option>Pages</option>"), std::string::npos);  // the first filter already
  EXPECT_NE(page.body.find("<input type=submit value=\"Apply\">\n</form>\n\n"), std::string::npos);
  EXPECT_NE(page.body.find("<nobr>No items to display."), std::string::npos);
  page = Fetch("/report/_Pop.FN1006.NS.HN?G=None");
  EXPECT_NE(page.body.find("Displaying items 1-10 of 1,000"), std::string::npos);
  EXPECT_NE(page.body.find("<option selected>None</option>"), std::string::npos);
  EXPECT_NE(page.body.find("?P=11&#38;F=0\">Next</A>"), std::string::npos);
  page = Fetch("/report/_Pop.FN1006.NS.HN?F=0&P=11");
  EXPECT_NE(page.body.find("Displaying items 11-20 of 1,000"), std::string::npos);
  page = Fetch("/report/_Pop.FN1006.NS.HN?G=Has+Errors");
  EXPECT_NE(page.body.find("<option selected>Has Errors</option>"), std::string::npos);
  EXPECT_NE(page.body.find("/reptext/_Pop.FN1006.NS.HN.txt?F=4"), std::string::npos);
}

TEST_F(ReportPageTest, UnknownReportIsNotFoundAndEscaped) {
  Page page = Fetch("/report/ZZ");
  EXPECT_EQ(page.status, "HTTP/1.0 404 File Not Found");
  EXPECT_NE(page.body.find("Unknown report &#39;ZZ&#39;."), std::string::npos);
  page = Fetch("/report/%3Cimg%20src=x%3E");
  EXPECT_EQ(page.status, "HTTP/1.0 404 File Not Found");
  EXPECT_NE(page.body.find("Unknown report &#39;&#60;img src=x&#62;&#39;."), std::string::npos);
  EXPECT_EQ(page.body.find("<img src=x>"), std::string::npos);
  EXPECT_EQ(Fetch("/report/").status, "HTTP/1.0 404 File Not Found");
}

TEST_F(ReportPageTest, TextAndSpreadsheetForms) {
  Lines(10);
  Page text = Fetch("/reptext/_Pages.FN1.NS.HN");
  EXPECT_EQ(text.status, "HTTP/1.0 200 OK");
  EXPECT_NE(text.head.find("Content-type: text/plain"), std::string::npos) << text.head;
  EXPECT_EQ(text.body.find('<'), std::string::npos) << text.body;
  EXPECT_EQ(Shown(text.body, Pages()), 10);
  Page sheet = Fetch("/repxls/_Pages.FN1.NS.HN?P=11");
  EXPECT_NE(sheet.head.find("Content-type: application/vnd.ms-excel"), std::string::npos) << sheet.head;
  EXPECT_EQ(Shown(sheet.body, Pages()), 10);
  EXPECT_NE(sheet.body.find(PageName(10) + "\t"), std::string::npos) << sheet.body;
  EXPECT_EQ(sheet.body.find(PageName(9)), std::string::npos);
}

// The rows of long names fill the buffer: the page stops cleanly with the
// message, and what was written ends after a whole row.
TEST_F(ReportPageTest, OutputStopsAtTheBufferLimit) {
  Lines(120);
  Page page = Fetch("/report/_Long.FN0.NS.NG.NS.NG.NS.NG.NS.NG.NS.NG.NS.NG.NS.NG?S=/long*");
  EXPECT_EQ(page.status, "HTTP/1.0 500 Internal Error") << page.body.substr(0, 2000);
  std::smatch m;
  const std::regex message(R"(Output buffer overflow \(line (\d+)/(\d+)\)!)");
  ASSERT_TRUE(std::regex_search(page.body, m, message)) << page.body.substr(0, 2000);
  EXPECT_GT(std::stoi(m[1]), 1);
  EXPECT_EQ(std::stoi(m[2]), kLongNames);

  // The same page built directly: the text ends after the last whole row.
  void* pool = nullptr;
  StringTable* st = nullptr;
  DataTable* dt = nullptr;
  ASSERT_EQ(LoadDatabase(&pool, &st, &dt), nullptr);
  std::vector<char> buffer(kResponseBufferSize, '\0');
  {
    PageBufferScope bound(buffer.data(), buffer.size());
    Report rep;
    ASSERT_TRUE(SelectReport(&rep, 1, "_Long.FN0.NS.NG.NS.NG.NS.NG.NS.NG.NS.NG.NS.NG.NS.NG", 1));
    CGIHeadRec head{};
    char code[] = "_Long.FN0.NS.NG.NS.NG.NS.NG.NS.NG.NS.NG.NS.NG.NS.NG";
    char query[] = "S=/long*";
    ErrReset();
    Set_ST(dt, st);
    SubItemReport(buffer.data(), &head, &rep, code, 0, query, "host/", st, dt);
  }
  UnloadDatabase(pool, st, dt);
  ASSERT_EQ(ErrCount(), 1);
  EXPECT_NE(std::string(ErrGet(0)).find("Output buffer overflow"), std::string::npos);
  const std::string text(buffer.data());
  EXPECT_LT(text.size(), static_cast<size_t>(kMaxPageLength));
  const size_t last_row = text.rfind("<tr");
  ASSERT_NE(last_row, std::string::npos);
  EXPECT_NE(text.find("</tr>", last_row), std::string::npos) << text.substr(last_row);
  EXPECT_EQ(text.back(), '\n');
}

// Rows within the limit and a footer that takes the page past it: the page
// still ends with the same message, not the dispatcher's bare notice.
TEST_F(ReportPageTest, APageThatOutgrowsTheLimitAfterItsRowsSaysSo) {
  Lines(10);
  ASSERT_TRUE(CFGSet("Footer", 0, std::string(165000, 'x').c_str()));
  const Page page = Fetch(kByName);
  EXPECT_EQ(page.status, "HTTP/1.0 500 Internal Error");
  EXPECT_NE(page.body.find("Output buffer overflow (line 10/10)!"), std::string::npos) << page.body.substr(0, 300);
  EXPECT_EQ(page.body.find("Result overflow"), std::string::npos);
}

// Pages of the static copy count in pages: the bar lists the pages written
// (StaticPages of them at most) and the last one written has no next link.
TEST_F(ReportPageTest, StaticPagesLinkThePagesWritten) {
  Lines(15);  // 40 domains: pages of 15, 15 and 10 rows
  struct Case {
    int staticPages;
    int page;
    const char* bar;
    bool next;
    bool more;  // rows remain after the page
  };
  for (const Case& c : {Case{.staticPages = 3, .page = 0, .bar = "[1] 2 3", .next = true, .more = true},
                        Case{.staticPages = 3, .page = 2, .bar = "1 2 [3]", .next = false, .more = false},
                        Case{.staticPages = 2, .page = 1, .bar = "1 [2]", .next = false, .more = true}}) {
    SCOPED_TRACE(std::to_string(c.staticPages) + " pages, page " + std::to_string(c.page));
    ASSERT_TRUE(CFGSet("StaticPages", 0, std::to_string(c.staticPages).c_str()));
    void* pool = nullptr;
    StringTable* st = nullptr;
    DataTable* dt = nullptr;
    ASSERT_EQ(LoadDatabase(&pool, &st, &dt), nullptr);
    std::vector<char> buffer(kResponseBufferSize, '\0');
    bool more;
    {
      PageBufferScope bound(buffer.data(), buffer.size());
      Report rep;
      ASSERT_TRUE(SelectReport(&rep, 1, "_Domains.XN0.NC.HN", 1));
      rep.staticOutput = 1;
      CGIHeadRec head{};
      char code[] = "_Domains.XN0.NC.HN";
      ErrReset();
      Set_ST(dt, st);
      more = SubItemReport(buffer.data(), &head, &rep, code, c.page, nullptr, "./", st, dt);
    }
    UnloadDatabase(pool, st, dt);
    EXPECT_EQ(ErrCount(), 0);
    const std::string page(buffer.data());
    EXPECT_EQ(BarNumbers(page), c.bar);
    EXPECT_EQ(page.find("\">Next</A>") != std::string::npos, c.next);
    EXPECT_EQ(page.find("next&#62;&#62;</A>") != std::string::npos, c.next);
    EXPECT_EQ(page.find("&#60;&#60;prev</A>") != std::string::npos, c.page > 0);
    EXPECT_EQ(more, c.more);
    EXPECT_EQ(Shown(page, Domains()), c.page == 2 ? 10 : 15);
    // Nothing in the static copy needs the server: no search box, no exports.
    EXPECT_EQ(page.find("name=S type=text"), std::string::npos);
    EXPECT_EQ(page.find("xls"), std::string::npos);
  }
}

// While another holds the database, the page waits its ten seconds and then
// answers with the busy page, which reloads the report with its query when
// the query is short enough.
TEST_F(ReportPageTest, BusyPageReloadsTheReportWithItsQuery) {
  void* pool = nullptr;
  StringTable* st = nullptr;
  DataTable* dt = nullptr;
  ASSERT_EQ(LoadDatabase(&pool, &st, &dt), nullptr);
  const std::string short_query = "S=" + std::string(237, 'q');  // 239 characters
  const std::string long_query = "S=" + std::string(238, 'q');   // 240
  auto first = std::async(std::launch::async, [&] { return Fetch("/report/10?" + short_query); });
  auto second = std::async(std::launch::async, [&] { return Fetch("/report/10?" + long_query); });
  const Page with = first.get(), without = second.get();
  UnloadDatabase(pool, st, dt);
  EXPECT_EQ(with.status, "HTTP/1.0 200 OK");
  EXPECT_NE(with.body.find("<H2>Processing . . .</H2>"), std::string::npos) << with.body;
  EXPECT_NE(with.body.find("CONTENT=\"15; URL=/report/10?" + short_query + "\">"), std::string::npos);
  EXPECT_NE(without.body.find("CONTENT=\"15; URL=/report/10\">"), std::string::npos) << without.body;
}

}  // namespace
}  // namespace qel_test
