// Report headings: the naming helpers, report URLs and hidden fields, the
// sub-heading block and the heading row with its re-sort and help links.
#include "server/repheads.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../pool_environment.h"
#include "common/dates.h"
#include "config/config.h"
#include "server/links.h"
#include "server/pageout.h"
#include "server/repdef.h"

namespace {

// What a builder appends to an empty page text, in a bound page buffer.
std::string Page(const std::function<void(char*)>& build, size_t room = 1 << 16) {
  std::vector<char> buffer(room, 'X');
  buffer[0] = '\0';
  PageBufferScope scope(buffer.data(), buffer.size());
  build(buffer.data());
  return buffer.data();
}

class RepHeadsTest : public ::testing::Test {
 protected:
  void SetUp() override { CFGReset(1); }
  void TearDown() override { CFGReset(1); }
};

TEST_F(RepHeadsTest, HourNamesHaveBothClocks) {
  EXPECT_STREQ(hour_names[0], "Midnight");
  EXPECT_STREQ(hour_names[1], "1&#160;AM");
  EXPECT_STREQ(hour_names[11], "11&#160;AM");
  EXPECT_STREQ(hour_names[12], "Noon");
  EXPECT_STREQ(hour_names[23], "11&#160;PM");
  EXPECT_STREQ(hour_names[24], "0000");
  EXPECT_STREQ(hour_names[47], "2300");
}

TEST_F(RepHeadsTest, CountsAreVisitsForReferrerKindsBrowserFactsAndReferEntries) {
  struct Case {
    uint32_t type = 0;
    uint32_t defType = 0;
    uint32_t filter = 0;
    bool visits = false;
  } cases[] = {
      {.type = 8, .defType = 8, .filter = 0, .visits = true},     // referrers
      {.type = 8, .defType = 8, .filter = 11, .visits = false},   // local referrers count hits
      {.type = 27, .defType = 27, .filter = 0, .visits = true},   // engine/phrase
      {.type = 50, .defType = 50, .filter = 0, .visits = true},   // first visit histogram
      {.type = 56, .defType = 56, .filter = 0, .visits = true},
      {.type = 49, .defType = 49, .filter = 0, .visits = false},  // a hit histogram
      {.type = 89, .defType = 89, .filter = 0, .visits = true},   // screen sizes
      {.type = 95, .defType = 95, .filter = 0, .visits = true},
      {.type = 96, .defType = 96, .filter = 0, .visits = false},
      {.type = 99, .defType = 99, .filter = 0, .visits = true},   // campaigns
      {.type = 1, .defType = 1, .filter = 0, .visits = false},    // requests
      {.type = 43, .defType = 45, .filter = 0, .visits = true},   // refer entry pairs
      {.type = 43, .defType = 44, .filter = 0, .visits = false},
  };
  for (const Case& c : cases) {
    Report rep{};
    rep.type = c.type;
    rep.defType = c.defType;
    rep.filter = c.filter;
    EXPECT_EQ(HitsAreVisits(&rep), c.visits) << c.type << "/" << c.defType << " filter " << c.filter;
  }
}

TEST_F(RepHeadsTest, GoalNamesAreEscapedPerThreadAndFallBack) {
  EXPECT_STREQ(Goal1sName(0, false), "Goal Ones");
  EXPECT_STREQ(Goal2sName(1, false), "Goal Twos");
  ASSERT_TRUE(CFGSet("GoalLabel", 1, "Sales<s>"));
  EXPECT_STREQ(Goal1sName(1, false), "Sales&#60;s&#62;");
  EXPECT_STREQ(Goal1sName(1, true), "sales&#60;s&#62;");
  EXPECT_STREQ(Goal1sName(0, false), "Goal Ones");  // set 0 never takes a label
  // Each thread has its own buffer: a name taken on another thread does not
  // change the one this thread holds.
  const char* mine = Goal1sName(1, false);
  std::string theirs;
  std::thread([&theirs] { theirs = Goal1sName(0, true); }).join();
  EXPECT_EQ(theirs, "goal ones");
  EXPECT_STREQ(mine, "Sales&#60;s&#62;");
}

TEST_F(RepHeadsTest, ValueHeadingTakesAShortCurrency) {
  struct Case {
    const char* currency = nullptr;
    const char* heading = nullptr;
  } cases[] = {
      {.currency = "$", .heading = "$&#160;Value"},
      {.currency = "", .heading = "Value"},
      {.currency = "12345678901", .heading = "12345678901&#160;Value"},  // 11 characters
      {.currency = "123456789012", .heading = "Value"},                  // 12 characters
      {.currency = "&#8364;", .heading = "&#8364;&#160;Value"},          // an entity stays
      {.currency = "<b>\"", .heading = "&#60;b&#62;&#34;&#160;Value"},   // markup does not
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(CFGSet("Currency", 0, c.currency));
    char out[128];
    ValueName(out);
    EXPECT_STREQ(out, c.heading) << c.currency;
  }
}

TEST_F(RepHeadsTest, MonthDayFollowsEuroDates) {
  const uint32_t t = MakeGMT(2010, 6, 22, 13, 0, 0);  // 22 July 2010
  int first = 0, second = 0;
  EXPECT_EQ(MonthDayEuro(t, &first, &second), 2010);
  EXPECT_EQ(first, 7);
  EXPECT_EQ(second, 22);
  ASSERT_TRUE(CFGSet("EuroDates", 0, "1"));
  EXPECT_EQ(MonthDayEuro(t, &first, &second), 2010);
  EXPECT_EQ(first, 22);
  EXPECT_EQ(second, 7);
}

TEST_F(RepHeadsTest, TimeValuedRowNames) {
  const uint32_t day = MakeGMT(2010, 6, 22, 0, 0, 0) / 86400;  // a Thursday
  struct Case {
    uint32_t value = 0;
    int type = 0;
    char special = 0;
    int weekStart = 0;
    bool euro = false;
    bool mil = false;
    const char* shown = nullptr;
  } cases[] = {
      {.value = day * 24 + 13, .type = 77, .shown = "07/22/10&#160;1&#160;PM"},
      {.value = day * 24 + 13, .type = 77, .special = 'Q', .shown = "07/22/10&#160;1&#160;PM&#160;-&#160;7&#160;PM"},
      {.value = day * 24 + 22, .type = 77, .special = 'Q', .shown = "07/22/10&#160;10&#160;PM&#160;-&#160;4&#160;AM"},
      {.value = day * 24 + 13, .type = 77, .mil = true, .shown = "07/22/10&#160;1300"},
      {.value = 1, .type = 78, .shown = "Midnight"},
      {.value = 24, .type = 78, .shown = "11&#160;PM"},
      {.value = 1, .type = 78, .special = 'Q', .shown = "Midnight&#160;-&#160;6&#160;AM"},
      {.value = 19, .type = 78, .special = 'Q', .shown = "6&#160;PM&#160;-&#160;Midnight"},
      {.value = day, .type = 79, .shown = "07/22/10"},
      {.value = day, .type = 79, .euro = true, .shown = "22/07/10"},
      {.value = 1, .type = 80, .shown = "Sunday"},
      {.value = 7, .type = 80, .shown = "Saturday"},
      // Weeks since 1970 count from the Thursday 1 January: with weekStart 0
      // week n starts on the Sunday n weeks after 28 December 1969.
      {.value = (day + 4) / 7, .type = 81, .shown = "07/18/10"},
      {.value = (day + 3) / 7, .type = 81, .weekStart = 1, .shown = "07/19/10"},
      {.value = 110 * 4 + 2, .type = 82, .shown = "July&#160;2010"},
      {.value = 110 * 12 + 6, .type = 84, .shown = "July&#160;2010"},
      {.value = 12, .type = 85, .shown = "December"},
      {.value = 110, .type = 86, .shown = "2010"},
      {.value = day * 86400 + 13 * 3600 + 5 * 60, .type = 88, .shown = "Jul 22, 2010 01:05PM"},
      {.value = day * 86400 + 13 * 3600 + 5 * 60, .type = 88, .mil = true, .shown = "Jul 22, 2010 13:05"},
      {.value = day * 86400 + 5, .type = 1, .shown = "07/22/10"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(CFGSet("EuroDates", 0, c.euro ? "1" : "0"));
    ASSERT_TRUE(CFGSet("MilTime", 0, c.mil ? "1" : "0"));
    char out[128];
    FormatDate(out, c.value, c.type, c.special, c.weekStart);
    EXPECT_STREQ(out, c.shown) << "type " << c.type << " value " << c.value;
  }
}

TEST_F(RepHeadsTest, ReportURLs) {
  struct Case {
    const char* what = nullptr;
    const char* context = nullptr;
    const char* command = nullptr;
    const char* code = nullptr;
    int kind = 0;
    const char* name = nullptr;
    const char* sort = nullptr;
    char filter = 0;
    int page = 0;
    const char* search = nullptr;
    const char* url = nullptr;
  } cases[] = {
      {.what = "plain", .context = "h/", .command = "report", .code = "10", .url = "/report/10"},
      {.what = "all items", .context = "h/", .command = "report", .code = "10", .kind = 3, .name = "/a b",
       .sort = "H", .filter = 'K', .page = 21, .search = "*x*",
       .url = "/report/10?M=3&N=%2Fa+b&O=H&P=21&F=K&S=x"},
      {.what = "no filter letter", .context = "h/", .command = "report", .code = "10", .filter = '-',
       .url = "/report/10"},
      {.what = "repxls page 0", .context = "h/", .command = "repxls", .code = "10", .url = "/repxls/10.0.xls"},
      {.what = "repxls page 4", .context = "h/", .command = "repxls", .code = "10", .page = 4,
       .url = "/repxls/10.4.xls?P=4"},
      {.what = "reptext", .context = "h/", .command = "reptext", .code = "10", .url = "/reptext/10.txt"},
      {.what = "fullxls", .context = "h/", .command = "fullxls", .code = "10", .sort = "D",
       .url = "/fullxls/10.xls?O=D"},
      {.what = "static page 3", .context = "./", .command = "report", .code = "10", .page = 3,
       .url = "./report-10.3.html"},
      {.what = "static page 0", .context = "./", .command = "report", .code = "10", .url = "./report-10.html"},
      {.what = "negated regular expression", .context = "h/", .command = "report", .code = "10",
       .search = "~'.*abc.*", .url = "/report/10?S=%7E%27abc"},
      {.what = "negated wildcards", .context = "h/", .command = "report", .code = "10", .search = "~*a&b*",
       .url = "/report/10?S=%7Ea%26b"},
      {.what = "history sort", .context = "h/", .command = "report", .code = "10", .sort = "Zz",
       .url = "/report/10?O=Zz"},
      {.what = "quotes in names and codes are encoded", .context = "h/", .command = "report",
       .code = "_A\"<b>#?&'", .kind = 1, .name = "x\"><script>'", .search = "*\"'*",
       .url = "/report/_A%22%3Cb%3E%23%3F%26%27?M=1&N=x%22%3E%3Cscript%3E%27&S=%22%27"},
      {.what = "a filter letter that is no URL character", .context = "h/", .command = "report", .code = "10",
       .filter = '\'', .url = "/report/10?F=%27"},
  };
  for (const Case& c : cases) {
    std::string url = Page([&](char* out) {
      RepName(out, 1, c.context, c.command, c.code, c.kind, c.name, c.sort, c.filter, c.page, c.search);
    });
    EXPECT_EQ(url, c.url) << c.what;
  }
}

TEST_F(RepHeadsTest, ReportURLsOfASubReportAndAppendAfterText) {
  CFGReset(3);
  ASSERT_TRUE(CFGSet("SetKey", 2, "shop"));
  EXPECT_EQ(Page([](char* out) {
              std::strcpy(out, "<a href=\"");
              RepName(out, 2, "h/", "report", "1A", 0, nullptr, "B", 0, 0, nullptr);
            }),
            "<a href=\"/~shop/report/1A?O=B");
  EXPECT_EQ(Page([](char* out) { RepName(out, 3, "h/", "report", "1A", 0, "", "", 0, 0, ""); }), "/3/report/1A");
}

TEST_F(RepHeadsTest, LongNamesAndSearchesAreCutAndTheURLKeepsItsRoom) {
  const std::string name(600, 'n');
  const std::string search = "*" + std::string(600, '"') + "*";
  const std::string code = "_" + std::string(300, 'c');
  std::string url = Page([&](char* out) {
    RepName(out, 1, "h/", "report", code.c_str(), 2, name.c_str(), "H", 0, 0, search.c_str());
  });
  EXPECT_LT(url.size(), static_cast<size_t>(kLinkRoom));
  const size_t n = url.find("&N=");
  ASSERT_NE(n, std::string::npos);
  EXPECT_EQ(url.substr(n + 3, url.find('&', n + 3) - n - 3), std::string(400, 'n'));
  const size_t s = url.find("&S=");
  ASSERT_NE(s, std::string::npos);
  EXPECT_EQ(url.size() - s - 3, 399u);  // 133 whole "%22"
  EXPECT_EQ(url.find("%2"), url.find("&S=") + 3);
  EXPECT_EQ(url.rfind("/report/_c", 0), 0u);  // the code gave up its tail, not its start
}

TEST_F(RepHeadsTest, HiddenFieldsRepeatTheQuery) {
  EXPECT_EQ(Page([](char* out) { RepArgs(out, 3, "a\"<b>", "Z0", 'K', 11, "~'.*x&y.*"); }),
            "<input type=hidden name=M value=3>\n"
            "<input type=hidden name=N value=\"a&#34;&#60;b&#62;\">\n"
            "<input type=hidden name=O value=Z0>\n"
            "<input type=hidden name=P value=11>\n"
            "<input type=hidden name=F value=K>\n"
            "<input type=hidden name=S value=\"~'x&#38;y\">\n");
  EXPECT_EQ(Page([](char* out) { RepArgs(out, 3, "", "", '0', 0, ""); }), "");
  EXPECT_EQ(Page([](char* out) { RepArgs(out, 3, nullptr, nullptr, '-', 0, nullptr); }), "");
  EXPECT_EQ(Page([](char* out) { RepArgs(out, 0, nullptr, "x y", '\'', 0, "*a*"); }),
            "<input type=hidden name=O value=\"x y\">\n"
            "<input type=hidden name=F value=&#39;>\n"
            "<input type=hidden name=S value=\"a\">\n");
  // A name escapes to at most 1024 bytes, never half an entity.
  const std::string name(400, '<');
  std::string fields = Page([&](char* out) { RepArgs(out, 1, name.c_str(), nullptr, 0, 0, nullptr); });
  const size_t start = fields.find("value=\"", 30) + 7;
  const std::string value = fields.substr(start, fields.find('"', start) - start);
  EXPECT_EQ(value.size(), 1020u);  // 204 whole "&#60;" in 1024 bytes
  EXPECT_EQ(value.substr(value.size() - 5), "&#60;");
}

}  // namespace
