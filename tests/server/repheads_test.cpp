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
#include "database/holder.h"
#include "database/records.h"
#include "server/codetables.h"
#include "common/pool.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "server/namekeys.h"
#include "server/links.h"
#include "server/pageout.h"
#include "server/repdef.h"

namespace {

// What a builder appends to an empty page text, in a bound page buffer.
std::string Page(const std::function<void(char*)>& build, size_t room = 1 << 16) {
  // The buffer is filled with X instead of zeros, so a builder that forgets to write its
  // terminating null leaves stray X characters in the result and the comparison fails. Only the
  // first byte is cleared, which makes the starting text empty for builders that append.
  std::vector<char> buffer(room, 'X');
  buffer[0] = '\0';
  // The scope is declared after the buffer and so ends before it. The bound page buffer therefore
  // points to live memory for as long as the builder runs, and build has to be called while the
  // scope exists.
  PageBufferScope scope(buffer.data(), buffer.size());
  build(buffer.data());
  // The return converts the char pointer to a std::string, copying up to the first null byte
  // before the vector is freed.
  return buffer.data();
}

// Settings are process-wide state that many of these tests change with CFGSet, so they are reset
// on both sides of each test. Without the second reset, a label or date style set here would carry
// into whatever test runs next in the same process.
class RepHeadsTest : public ::testing::Test {
 protected:
  // Tests that need more than one set call CFGReset again with a higher number before they use set
  // 2 or 3.
  void SetUp() override { CFGReset(1); }
  void TearDown() override { CFGReset(1); }
};

// The table holds both clocks one after the other: entries 0 to 23 are the 12-hour names and 24 to
// 47 the 24-hour ones. Hour h in the second form is therefore at h + 24, as 23 + 24 = 47 gives
// 2300.
TEST_F(RepHeadsTest, HourNamesHaveBothClocks) {
  EXPECT_STREQ(hour_names[0], "Midnight");
  EXPECT_STREQ(hour_names[1], "1&#160;AM");
  EXPECT_STREQ(hour_names[11], "11&#160;AM");
  EXPECT_STREQ(hour_names[12], "Noon");
  EXPECT_STREQ(hour_names[23], "11&#160;PM");
  EXPECT_STREQ(hour_names[24], "0000");
  EXPECT_STREQ(hour_names[47], "2300");
}

// The answer depends on three fields together. Type 8 counts visits until filter 11 turns it back
// to hits, and type 43 is decided by defType, where 45 gives visits and 44 does not. Changing the
// rule for one type means checking its filter and defType variants too.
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
    // Value initialization zeroes the rest of the report, so the result can depend on nothing but
    // the three fields set below.
    Report rep{};
    rep.type = c.type;
    rep.defType = c.defType;
    rep.filter = c.filter;
    EXPECT_EQ(HitsAreVisits(&rep), c.visits) << c.type << "/" << c.defType << " filter " << c.filter;
  }
}

// The second argument asks for the lower-case form, which applies to a configured label as well as
// to the built-in name: Sales becomes sales. Escaping makes the result ready to go into a page, so
// callers must not escape it a second time.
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
  // The other thread copies its name into this string before it ends, since the buffer behind the
  // returned pointer belongs to that thread and must not be read after it.
  std::string theirs;
  // The join comes before the comparison, so theirs is completely written when it is read and the
  // held pointer is checked after the other thread has used its own buffer.
  std::thread([&theirs] { theirs = Goal1sName(0, true); }).join();
  EXPECT_EQ(theirs, "goal ones");
  EXPECT_STREQ(mine, "Sales&#60;s&#62;");
}

// A currency of up to 11 characters is placed before the word, and a longer one is dropped whole,
// not cut. The limit applies to the text as configured: the markup case has 4 characters and is
// kept, although escaping makes it 5 + 1 + 5 + 5 = 16.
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
    // The setting is written in every round, including the empty string, so no case depends on
    // what the one before left behind.
    ASSERT_TRUE(CFGSet("Currency", 0, c.currency));
    char out[128];
    ValueName(out);
    EXPECT_STREQ(out, c.heading) << c.currency;
  }
}

// The function returns the year and hands back the other two parts in display order, so first is
// the month by default and the day once EuroDates is on. Callers can print first and second in
// turn without looking at the setting themselves.
TEST_F(RepHeadsTest, MonthDayFollowsEuroDates) {
  // MakeGMT takes the month from 0, so 6 is July, while the month handed back by MonthDayEuro
  // counts from 1 and is 7.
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

// The same number means something different by type: hours since 1970 for 77, an hour from 1 to 24
// for 78, days for 79, weeks for 81, quarters for 82 and months for 84, the last two counted from
// 1900. Quarter 110 * 4 + 2 is the third of 2010, so it is named by its first month, July.
TEST_F(RepHeadsTest, TimeValuedRowNames) {
  // This is day 14812 since 1 January 1970. It divides evenly by 7, and day 0 was a Thursday, so
  // this day is one too.
  const uint32_t day = MakeGMT(2010, 6, 22, 0, 0, 0) / 86400;  // a Thursday
  struct Case {
    uint32_t value = 0;
    int type = 0;
    // The letter Q turns an hour into a span of six. The end wraps at midnight: hour 22 plus 6 is
    // 28, shown as 4 AM. For type 78 the value counts from 1, so 19 is hour 18 and its span ends
    // at Midnight.
    char special = 0;
    // Weeks are counted from the chosen first day. With 0, (14812 + 4) / 7 is 2116, and 2116 * 7 -
    // 4 is day 14808, Sunday 18 July. With 1 the offset is 3, which also gives week 2116 but
    // starts on day 14809, Monday 19 July.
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
    // Both switches are written for each case, on or off, because settings from the previous round
    // stay in force until they are overwritten.
    ASSERT_TRUE(CFGSet("EuroDates", 0, c.euro ? "1" : "0"));
    ASSERT_TRUE(CFGSet("MilTime", 0, c.mil ? "1" : "0"));
    char out[128];
    // The function writes into the caller's array. The longest expected text, a date with an hour
    // span, fits well inside the 128 bytes given here.
    FormatDate(out, c.value, c.type, c.special, c.weekStart);
    EXPECT_STREQ(out, c.shown) << "type " << c.type << " value " << c.value;
  }
}

// The context chooses the form of the address: h/ gives a served path from the root with a query,
// while ./ gives a relative file name in which the page number replaces the query. Served
// parameters come in the fixed order M, N, O, P, F, S, and those with nothing to say are left out.
TEST_F(RepHeadsTest, ReportURLs) {
  struct Case {
    const char* what = nullptr;
    const char* context = nullptr;
    // The command also decides the file ending. A repxls address carries the page in its name even
    // when it is 0, giving 10.0.xls, and repeats it as P when it is not 0. The reptext and fullxls
    // forms have no page in the name.
    const char* command = nullptr;
    const char* code = nullptr;
    int kind = 0;
    const char* name = nullptr;
    const char* sort = nullptr;
    // Both 0 and a hyphen mean no filter and add no F parameter. Another character is
    // percent-encoded where a URL needs it.
    char filter = 0;
    int page = 0;
    // Wildcards at the two ends are stripped before encoding: a star at each end of a plain
    // search, or dot and star after the quote mark of a regular expression. A leading tilde, which
    // negates, stays, so ~'.*abc.* becomes ~'abc and then %7E%27abc.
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
    // Each case gets a fresh page buffer because RepName appends. A shared buffer would join the
    // addresses together.
    std::string url = Page([&](char* out) {
      RepName(out, 1, c.context, c.command, c.code, c.kind, c.name, c.sort, c.filter, c.page, c.search);
    });
    EXPECT_EQ(url, c.url) << c.what;
  }
}

// With several sets the path names the set: set 2 has a key and appears as ~shop, while set 3 has
// none and appears by number. The first call starts from existing text, which must remain in front
// of the address. The second passes empty strings where the first passes null, and neither form
// adds a parameter.
TEST_F(RepHeadsTest, ReportURLsOfASubReportAndAppendAfterText) {
  // Three sets must exist before a key is given to set 2 or an address is built for set 3.
  CFGReset(3);
  ASSERT_TRUE(CFGSet("SetKey", 2, "shop"));
  EXPECT_EQ(Page([](char* out) {
              std::strcpy(out, "<a href=\"");
              RepName(out, 2, "h/", "report", "1A", 0, nullptr, "B", 0, 0, nullptr);
            }),
            "<a href=\"/~shop/report/1A?O=B");
  EXPECT_EQ(Page([](char* out) { RepName(out, 3, "h/", "report", "1A", 0, "", "", 0, 0, ""); }), "/3/report/1A");
}

// The name, search and code are all longer than an address may hold, and each is shortened in its
// own way while the whole stays below kLinkRoom. The parameters behind the code must survive, so
// the code gives up its tail instead of pushing them out.
TEST_F(RepHeadsTest, LongNamesAndSearchesAreCutAndTheURLKeepsItsRoom) {
  const std::string name(600, 'n');
  // Each quote mark takes three characters once encoded, so 600 of them would need 1800. This
  // tests that the cut falls between encoded characters and not inside one.
  const std::string search = "*" + std::string(600, '"') + "*";
  const std::string code = "_" + std::string(300, 'c');
  std::string url = Page([&](char* out) {
    RepName(out, 1, "h/", "report", code.c_str(), 2, name.c_str(), "H", 0, 0, search.c_str());
  });
  // The comparison is strict, which leaves at least one byte of kLinkRoom for the terminating
  // null.
  EXPECT_LT(url.size(), static_cast<size_t>(kLinkRoom));
  const size_t n = url.find("&N=");
  // The test stops here if the parameter is absent. Otherwise npos + 3 would wrap round to a small
  // index and the next check would read the wrong part of the address.
  ASSERT_NE(n, std::string::npos);
  // The value runs from just after the three characters of the parameter's start to the next
  // ampersand. The 600 letters must come out as exactly 400.
  EXPECT_EQ(url.substr(n + 3, url.find('&', n + 3) - n - 3), std::string(400, 'n'));
  const size_t s = url.find("&S=");
  ASSERT_NE(s, std::string::npos);
  // S is the last parameter, so what follows its three leading characters is the value. A 134th
  // encoded quote would bring it from 399 to 402.
  EXPECT_EQ(url.size() - s - 3, 399u);  // 133 whole "%22"
  // The first encoded character of the whole address stands right at the start of the search
  // value. This shows that the leading star was stripped and that nothing before it needed
  // encoding.
  EXPECT_EQ(url.find("%2"), url.find("&S=") + 3);
  EXPECT_EQ(url.rfind("/report/_c", 0), 0u);  // the code gave up its tail, not its start
}

// These fields carry the same state as the query of RepName, in the same order and with the same
// trimming of the search, but escaped for HTML and not for a URL. A form can therefore send the
// current page state back along with its own input.
TEST_F(RepHeadsTest, HiddenFieldsRepeatTheQuery) {
  EXPECT_EQ(Page([](char* out) { RepArgs(out, 3, "a\"<b>", "Z0", 'K', 11, "~'.*x&y.*"); }),
            "<input type=hidden name=M value=3>\n"
            "<input type=hidden name=N value=\"a&#34;&#60;b&#62;\">\n"
            "<input type=hidden name=O value=Z0>\n"
            "<input type=hidden name=P value=11>\n"
            "<input type=hidden name=F value=K>\n"
            "<input type=hidden name=S value=\"~'x&#38;y\">\n");
  // Without a name the kind is dropped too, so 3 alone writes no M field. The filter 0 digit
  // counts as no filter, just as the hyphen and the null character do, and the next call shows
  // that null strings act like empty ones.
  EXPECT_EQ(Page([](char* out) { RepArgs(out, 3, "", "", '0', 0, ""); }), "");
  EXPECT_EQ(Page([](char* out) { RepArgs(out, 3, nullptr, nullptr, '-', 0, nullptr); }), "");
  // The sort is quoted here because it holds a space, while Z0 above needs no quotes. The filter
  // stays unquoted and its quote mark is written as an entity.
  EXPECT_EQ(Page([](char* out) { RepArgs(out, 0, nullptr, "x y", '\'', 0, "*a*"); }),
            "<input type=hidden name=O value=\"x y\">\n"
            "<input type=hidden name=F value=&#39;>\n"
            "<input type=hidden name=S value=\"a\">\n");
  // A name escapes to at most 1024 bytes, never half an entity.
  const std::string name(400, '<');
  // The 400 characters would need 2000 bytes at 5 each. 204 of them take 1020, and one more would
  // need 1025, which is past the limit of 1024.
  std::string fields = Page([&](char* out) { RepArgs(out, 1, name.c_str(), nullptr, 0, 0, nullptr); });
  // The M field has an unquoted value, so the first match is the one in the N field. Adding 7
  // skips the matched text itself.
  const size_t start = fields.find("value=\"", 30) + 7;
  const std::string value = fields.substr(start, fields.find('"', start) - start);
  EXPECT_EQ(value.size(), 1020u);  // 204 whole "&#60;" in 1024 bytes
  EXPECT_EQ(value.substr(value.size() - 5), "&#60;");
}

// --- The heading row ---

// A report of row type `type` sorted by `sort` (default sort `defSort`, the
// same when not given) with the columns written as "HN.BV..." pairs.
Report MakeReport(int type, char sort, const char* columns, char defSort = 0, int defType = 0) {
  // Zeroing leaves the report without a filter, special letter, set entry or table, and neither
  // embedded nor a spreadsheet. Tests switch on afterwards what they need.
  Report rep{};
  rep.set = 1;
  rep.type = type;
  rep.defType = defType ? defType : type;
  rep.sort = SortByCKey(sort);
  // With no default given, the default sort equals the current one. Several re-sort links depend
  // on the two being different, so such cases must pass defSort explicitly.
  rep.defSort = SortByCKey(defSort ? defSort : sort);
  // Each column is two letters, and the step is 3 when a dot follows. For HN.BV the first round
  // reads H and N and moves to B, the second reads B and V and stops at the end of the text. An
  // empty string gives no columns at all.
  for (const char* c = columns; c[0] && c[1]; c += c[2] == '.' ? 3 : 2) {
    ReportColumn& slot = rep.columnSlots[rep.columnCount++];
    // The letters are turned into table indexes here, so a test that needs an invalid column has
    // to overwrite the index after the report is built.
    slot.what = static_cast<uint8_t>(CDefByKey(c[0]));
    slot.how = static_cast<uint8_t>(CFormatByHow(c[1]));
    if (!c[2]) break;
  }
  rep.cellCount = rep.columnCount;
  return rep;
}

// This holds the arguments of DoHeading with the defaults of an ordinary served page, so that a
// test names just the ones it is about. Designated initializers must follow the order of these
// members.
struct Row {
  Report rep;
  bool singleLine = true;
  const char* context = "h/";
  const char* code = "10";
  int kind = 0;
  const char* name = nullptr;
  const char* search = nullptr;
  // This is the letter from the page address that goes into the re-sort links. It is separate from
  // the numeric filter inside the report, which changes the heading text.
  char filter = 0;
  // These two captions are used where a column is shown in a scaled unit: bytes for columns such
  // as BV, recentBytes for CV. They may differ, as they do here, so that a mix-up shows.
  const char* bytes = "KBytes";
  const char* recentBytes = "MBytes";
};

// The row is taken by value, so DoHeading gets the address of a copy that lives for the whole
// call, and the report held by the test stays as it was.
std::string Heading(Row row) {
  return Page([&](char* out) {
    DoHeading(out, &row.rep, row.bytes, row.recentBytes, row.code, row.singleLine, row.context, row.kind,
              row.name, row.search, row.filter);
  });
}

// The anchor appears twice, as the tag in the query and as the fragment, and must be passed
// already encoded, for example %24S for the dollar column. The path fits a single set on a served
// page; other contexts put a different prefix before docs.
std::string Help(const char* anchor) {
  return std::string("&#160;<A class=qu HREF=\"/docs/columns.html?tag=") + anchor + "#" + anchor +
         "\" onClick=\"return DoPopup(this.href)\">?</A>";
}

const std::string kRowStart = "<tr class=subhead>\n<td>&#160;&#160;&#160;</td>\n";

// The first heading cell after the row's spacer: its text (without a link),
// its help anchor and its re-sort text ("" for no link).
struct Head {
  std::string text, anchor, sort;
};
// The parser depends on the exact markup of a served row: it ends the heading text at the help
// link, so it suits rows that have one. It looks at the first column alone, which is why the
// tables of cases use one column per report.
Head FirstHead(const std::string& row) {
  Head h;
  // The search begins after the opening of the row, since the spacer there is a cell as well and
  // would be found first.
  size_t at = row.find("<td", kRowStart.size());
  // Moving to the closing bracket handles both a plain cell and one with an align attribute.
  at = row.find('>', at) + 1;
  size_t help = row.find("&#160;<A class=qu", at);
  std::string cell = row.substr(at, help - at);
  if (cell.rfind("<A HREF=\"", 0) == 0) {
    const size_t o = cell.find("O=");
    // The sort value ends at an ampersand when more parameters follow it, or at the closing quote
    // of the link when it is the last one. The 2 skips the O and the equals sign.
    h.sort = cell.substr(o + 2, cell.find_first_of("&\"", o) - o - 2);
    cell = cell.substr(cell.find("\">") + 2);
    cell = cell.substr(0, cell.size() - 4);  // "</A>"
  }
  h.text = cell;
  const size_t tag = row.find("?tag=", help);
  // The anchor lies between the tag parameter, whose name takes five characters, and the number
  // sign that begins the fragment. It is returned in its encoded form.
  if (tag != std::string::npos) h.anchor = row.substr(tag + 5, row.find('#', tag) - tag - 5);
  return h;
}

// Headings depend on two more pieces of shared state: the installed name keys and the history
// column in use for sorting. Both are set before each test, as one of the tests selects a column
// and would otherwise affect those after it.
class HeadingTest : public RepHeadsTest {
 protected:
  void SetUp() override {
    RepHeadsTest::SetUp();
    InstallNameKeys();
    SetHistCol(-1);
  }
};

// Full rows are compared here, so spacing and line breaks count as well. A report with no columns
// still gets the opening spacer and a closed row, while the + context writes nothing, not even the
// row tags.
TEST_F(HeadingTest, ARowOfOneColumnWhole) {
  EXPECT_EQ(Heading({.rep = MakeReport(kRequest, 'H', "JN"), .singleLine = false}),
            kRowStart + "<td align=right><A HREF=\"/report/10?O=J\">Down<br>loads</A>" + Help("JN") +
                "\n</td><td>&#160;&#160;&#160;</td>\n</tr>\n\n");
  EXPECT_EQ(Heading({.rep = MakeReport(kRequest, 'H', "")}), kRowStart + "</tr>\n\n");
  EXPECT_EQ(Heading({.rep = MakeReport(kRequest, 'H', "JN"), .context = "+"}), "");
}

// Most headings have a break that a single-line table turns into a space. Non-breaking spaces
// inside View Time also become plain ones in that form. The last case keeps its break whichever
// form is asked for.
TEST_F(HeadingTest, TwoLineFormsUnlessSingleLine) {
  struct Case {
    const char* columns;
    const char* twoLine;
    const char* single;
  } cases[] = {
      {.columns = "JN", .twoLine = "Down<br>loads", .single = "Down loads"},
      {.columns = "KN", .twoLine = "Avg.<br>Steps", .single = "Avg. Steps"},
      {.columns = "YT", .twoLine = "Total&#160;&#160;<br>View&#160;Time", .single = "Total View Time"},
      {.columns = "HP", .twoLine = "%&#160;of<br>Hits", .single = "%&#160;of Hits"},
      {.columns = "Ht", .twoLine = "%&#160;of<br>all<br>Hits", .single = "%&#160;of all Hits"},
      {.columns = "IN", .twoLine = "Recent Hits<br><nobr>/Week</nobr>", .single = "Recent Hits <nobr>/Week</nobr>"},
      {.columns = "0N", .twoLine = "Hijack<br>KBytes", .single = "Hijack<br>KBytes"},  // always two lines
  };
  // The sort is by bytes, which is none of the columns listed, so the choice of sort has no part
  // in the text.
  for (const Case& c : cases) {
    EXPECT_EQ(FirstHead(Heading({.rep = MakeReport(kRequest, 'B', c.columns), .singleLine = false})).text,
              c.twoLine)
        << c.columns;
    EXPECT_EQ(FirstHead(Heading({.rep = MakeReport(kRequest, 'B', c.columns)})).text, c.single) << c.columns;
  }
}

// The same two columns are built under both sorts. The one in use is plain text, followed directly
// by its help link, and the other carries a link with its own sort letter, so the link moves from
// one column to the other.
TEST_F(HeadingTest, TheCurrentSortHasNoLink) {
  std::string sorted = Heading({.rep = MakeReport(kRequest, 'H', "HN.BN")});
  EXPECT_NE(sorted.find("<td align=right>Hits" + Help("HN")), std::string::npos) << sorted;
  EXPECT_NE(sorted.find("<A HREF=\"/report/10?O=B\">Bytes</A>"), std::string::npos) << sorted;
  std::string other = Heading({.rep = MakeReport(kRequest, 'B', "HN.BN")});
  EXPECT_NE(other.find("<A HREF=\"/report/10?O=H\">Hits</A>"), std::string::npos) << other;
  EXPECT_NE(other.find("<td align=right>Bytes" + Help("BN")), std::string::npos) << other;
}

TEST_F(HeadingTest, LastColumnSpacers) {
  // A left-aligned last heading closes with one blank, a right-aligned one with three.
  std::string left = Heading({.rep = MakeReport(kRequest, 'H', "HN.NS")});
  EXPECT_TRUE(left.ends_with("?</A>\n</td><td>&#160;</td>\n</tr>\n\n")) << left;
  EXPECT_NE(left.find(Help("HN") + "\n</td><td>&#160;&#160;&#160;</td>\n"), std::string::npos);
  std::string right = Heading({.rep = MakeReport(kRequest, 'H', "NS.HN")});
  EXPECT_TRUE(right.ends_with("?</A>\n</td><td>&#160;&#160;&#160;</td>\n</tr>\n\n")) << right;
  EXPECT_NE(right.find("<td><A HREF=\"/report/10?O=N\">Request</A>" + Help("NSF") + "\n</td><td>&#160;&#160;&#160;</td>"),
            std::string::npos)
      << right;
}

// The value-per-goal headings are formed from the goal label by dropping a final s, so Sales gives
// Sale. The label is escaped in both uses, and the currency comes before the word Value as in
// ValueName.
TEST_F(HeadingTest, GoalAndValueHeadings) {
  ASSERT_TRUE(CFGSet("GoalLabel", 1, "Sales"));
  ASSERT_TRUE(CFGSet("Goal2Label", 1, "<i>Signups"));
  struct Case {
    const char* columns;
    const char* text;
  } cases[] = {
      {.columns = "^N", .text = "Sales"},
      {.columns = "yN", .text = "$&#160;Value /Sale"},
      {.columns = "~N", .text = "&#60;i&#62;Signups"},
      {.columns = "_N", .text = "$&#160;Value /&#60;i&#62;Signup"},
      {.columns = "vN", .text = "$&#160;Value"},
      {.columns = "qN", .text = "$&#160;Value /Hit"},
      {.columns = "uN", .text = "$&#160;Value /Visit"},
      {.columns = "^X", .text = "Sales %&#160;of Hits"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FirstHead(Heading({.rep = MakeReport(kRequest, 'H', c.columns)})).text, c.text) << c.columns;
  // At 15 characters the currency is over the limit of 11, so the heading falls back to the bare
  // word while the goal part is unchanged.
  ASSERT_TRUE(CFGSet("Currency", 0, "Pounds Sterling"));  // 15 characters
  EXPECT_EQ(FirstHead(Heading({.rep = MakeReport(kRequest, 'H', "yN")})).text, "Value /Sale");
  // Dropping the s from this label would leave an empty heading, so a label of one character is
  // kept whole.
  ASSERT_TRUE(CFGSet("GoalLabel", 1, "s"));  // one character: the s stays
  EXPECT_EQ(FirstHead(Heading({.rep = MakeReport(kRequest, 'H', "^N")})).text, "s");
}

// The link passes through two encodings. Values are percent-encoded for the address first, and
// then the ampersands between parameters are written as entities because the address stands in an
// HTML attribute. Only the sort differs from the page being shown, so M, N, F and S all return
// unchanged.
TEST_F(HeadingTest, TheResortLinkKeepsThePageQueryEncoded) {
  std::string row = Heading({.rep = MakeReport(kRequest, 'H', "BN"),
                             .kind = 3,
                             .name = "x\"><script>alert(1)</script>",
                             .search = "~'.*abc.*",
                             .filter = 'K'});
  EXPECT_NE(row.find("<A HREF=\"/report/10?M=3&#38;N=x%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E&#38;O=B&#38;F=K&#38;"
                     "S=%7E%27abc\">Bytes</A>"),
            std::string::npos)
      << row;
  // The row as a whole must hold no raw tag from the name, wherever in the row the name might have
  // been used.
  EXPECT_EQ(row.find("<script"), std::string::npos);
}

// In the text context, six of the seven columns are drawn as graphics and vanish together with
// their spacers, leaving the hit count. Help links are dropped as well, and the re-sort address
// becomes relative, without its leading slash.
TEST_F(HeadingTest, TextOutputSkipsBarsAndDayGraphs) {
  const Report rep = MakeReport(kDay, 'L', "NB.Hb.Hv.Bf.Ho.HO.HN");
  std::string text = Heading({.rep = rep, .context = "@"});
  EXPECT_EQ(text, kRowStart + "<td align=right><A HREF=\"report/10?O=H\">Hits</A>\n</td><td>&#160;&#160;&#160;</td>\n</tr>\n\n");
  // Served, each is there, bars with the image that holds them 200 pixels wide.
  std::string served = Heading({.rep = rep});
  EXPECT_NE(served.find(Help("NB3") + "\n<BR><IMG src=\"/art/clear.gif\" width=200 height=1 alt=\"\"></td>"),
            std::string::npos)
      << served;
  // The served row is checked by help anchor, which identifies a column even where several share
  // the same heading text. A trailing 2 or 3 belongs to the variant for reports by period.
  for (const char* anchor : {"Hbb2", "Hvv2", "Bff", "Hoo2", "HO2", "HN2"}) EXPECT_NE(served.find(Help(anchor)), std::string::npos) << anchor;
}

// Three kinds of page are told apart: a served table has links, an embedded one has none, and a
// static one has none but keeps its help links, now relative to the copied files.
TEST_F(HeadingTest, EmbeddedAndStaticTablesHaveNoResortLinks) {
  Report rep = MakeReport(kRequest, 'H', "BN");
  rep.embedded = 1;
  EXPECT_EQ(Heading({.rep = rep}).find("<A HREF"), std::string::npos);
  rep.embedded = 0;
  // A static copy has one file per page in the catalogue order: a re-sort
  // link would name a file that is never written.
  std::string statik = Heading({.rep = rep, .context = "./"});
  EXPECT_EQ(statik.find("<A HREF"), std::string::npos) << statik;
  EXPECT_NE(statik.find("./docs/columns.html?tag=BN#BN"), std::string::npos) << statik;
}

// A known letter that is not a column is reported on standard output and still gets a cell with
// its help link, so later headings stay above their own columns. An index that is no usable column
// at all stops the program on an assertion.
TEST_F(HeadingTest, InvalidColumnsGetAnEmptyHeadingOrStop) {
  Report rep = MakeReport(kRequest, 'H', "HN");
  rep.columnSlots[0].what = 62;  // 'f', a sort letter only
  // Capture has to begin before the row is built, and reading the captured text ends it, so the
  // later death check runs with normal output.
  testing::internal::CaptureStdout();
  std::string row = Heading({.rep = rep});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid item in DoHeading (62)!\n");
  EXPECT_EQ(row, kRowStart + "<td align=right>" + Help("ffN") + "\n</td><td>&#160;&#160;&#160;</td>\n</tr>\n\n");
  rep.columnSlots[0].what = 51;  // '!'
  // The statement runs in a child process, which leaves this one alive after the assertion. The
  // text is matched against what the child writes to standard error.
  EXPECT_DEATH(Heading({.rep = rep}), "failed assertion");
}

// The heading text, help anchor and re-sort text of one column by row type,
// sort, special and filters.
TEST_F(HeadingTest, HeadingsByColumnAndRow) {
  // Each case lists the expected text, anchor and re-sort letter, with an empty letter for no
  // link. In the anchors a lower-case letter is doubled, so Hq becomes Hqq, which keeps it
  // distinct from the upper-case form, and a digit at the end picks a variant of the help text for
  // that kind of row.
  struct Case {
    const char* what;
    int type;
    char sort;
    const char* columns;
    // A re-sort letter can depend on the current sort. Days sorted forward by L offer / for the
    // reverse, and days sorted by / offer L again. Under a different sort the default matters:
    // weeks sorted by hits offer L, but / when that is the default.
    Head head;
    // Zero makes the default the same as the current sort. The back to reverse case needs them
    // apart: sorted by H with default D, the Hits heading offers D, whereas it has no link when D
    // is already in use.
    char defSort = 0;
    // Zero means the same as type. Where it is given, it changes the heading for rows of one type:
    // type 43 shows User under 44 and Phrase under 115.
    int defType = 0;
    char special = 0;
    uint32_t filter = 0;
  } cases[] = {
      {.what = "hits", .type = kRequest, .sort = 'B', .columns = "HN", .head = {"Hits", "HN", "H"}},
      {.what = "pages filter", .type = kRequest, .sort = 'B', .columns = "HN", .head = {"Pages", "HN4", "H"}, .filter = 1},
      {.what = "visits", .type = kReferrer, .sort = 'B', .columns = "HN", .head = {"Visits", "HN3", "H"}},
      {.what = "period hits", .type = kDay, .sort = 'L', .columns = "HN", .head = {"Hits", "HN2", "H"}},
      {.what = "histogram", .type = 47, .sort = 'L', .columns = "HN", .head = {"Count", "HN1", "H"}},
      {.what = "crawl", .type = kRequest, .sort = 'B', .columns = "Hq", .head = {"Crawl Date - Hits", "Hqq", "H"}},
      {.what = "pairs by phrase", .type = kEnginePhrase, .sort = 'd', .columns = "HN", .head = {"Visits", "HN3", "n"}},
      {.what = "pairs by hits in phrase", .type = kEnginePhrase, .sort = 'n', .columns = "HN", .head = {"Visits", "HN3", ""}},
      {.what = "reverse hits", .type = kRequest, .sort = 'D', .columns = "HN", .head = {"Hits", "HN", ""}},
      {.what = "back to reverse", .type = kRequest, .sort = 'H', .columns = "HN", .head = {"Hits", "HN", "D"}, .defSort = 'D'},
      {.what = "hits a day", .type = kRequest, .sort = 'H', .columns = "HE", .head = {"Hits /Day", "HE", "p"}},
      {.what = "hits a day sorted", .type = kRequest, .sort = 'p', .columns = "HE", .head = {"Hits /Day", "HE", ""}},
      {.what = "recent visits", .type = kReferrer, .sort = 'H', .columns = "IB", .head = {"Recent Visits", "IB1", "I"}},
      {.what = "first hit of logs", .type = kLogFile, .sort = 'H', .columns = "FS", .head = {"First&#160;Hit", "FS", "!"}},
      {.what = "first hit of logs sorted", .type = kLogFile, .sort = '!', .columns = "FS", .head = {"First&#160;Hit", "FS", ""}},
      {.what = "latest visit", .type = kHost, .sort = 'H', .columns = "AS", .head = {"Latest&#160;Visit", "AS1", "A"}},
      {.what = "bps", .type = kHour, .sort = 'L', .columns = "BR", .head = {"BPS", "BR", "B"}},
      {.what = "unit", .type = kRequest, .sort = 'H', .columns = "BV", .head = {"KBytes", "BV", "B"}},
      {.what = "bytes a hit", .type = kRequest, .sort = 'H', .columns = "Bh", .head = {"Bytes /Hit", "Bhh2", "+"}},
      {.what = "bytes a visit", .type = kReferrer, .sort = '+', .columns = "Bh", .head = {"Bytes /Visit", "Bhh1", ""}},
      {.what = "recent unit", .type = kRequest, .sort = 'H', .columns = "CV", .head = {"Recent MBytes <nobr>/Week</nobr>", "CV", "C"}},
      {.what = "recent bps", .type = kRequest, .sort = 'H', .columns = "CR", .head = {"Recent BPS", "CR", "C"}},
      {.what = "line", .type = kParseError, .sort = 'H', .columns = "NN", .head = {"Line", "NN", ""}},
      {.what = "group", .type = kRequest, .sort = 'H', .columns = "NW", .head = {"Group", "NW", "L"}},
      {.what = "range", .type = 47, .sort = 'H', .columns = "NH", .head = {"Range", "NH", "L"}},
      {.what = "range sorted", .type = 47, .sort = 'L', .columns = "NU", .head = {"Range", "NU", ""}},
      {.what = "window width", .type = kWindowWidth, .sort = 'H', .columns = "NS", .head = {"Window Width at least", "NS%2A", "$"}},
      {.what = "region", .type = kTopLevelDomain, .sort = 'H', .columns = "NS", .head = {"Region", "NST", "N"}, .defType = 100},
      {.what = "domain", .type = kTopLevelDomain, .sort = 'H', .columns = "NS", .head = {"Top Level Domain", "NST", "N"}},
      {.what = "engine", .type = kEnginePhrase, .sort = 'H', .columns = "NS", .head = {"Search&#160;Engine", "NSss", "N"}},
      {.what = "tag", .type = kRequestCGIArg, .sort = 'H', .columns = "NS", .head = {"Tag", "NScc", "N"}, .special = 'C'},
      {.what = "directory", .type = kDirectory, .sort = 'H', .columns = "NS", .head = {"Directory", "NSzz", "N"}, .defType = 101},
      {.what = "sub-report", .type = kDomain, .sort = 'H', .columns = "NS", .head = {"Sub-report", "NS1", "N"}, .defType = 104},
      {.what = "pair user", .type = 43, .sort = 'H', .columns = "NS", .head = {"User", "NSuu", "N"}, .defType = 44},
      {.what = "phrase", .type = 43, .sort = 'H', .columns = "NS", .head = {"Phrase", "NSoo", "N"}, .defType = 115},
      {.what = "host from log", .type = kHost, .sort = 'H', .columns = "Ni", .head = {"Host (from log)", "NiiH", ""}},
      {.what = "browser of agents", .type = kAgent, .sort = 'H', .columns = "NS", .head = {"Browser", "NSB", "N"}, .special = 'A'},
      {.what = "agents", .type = kAgent, .sort = 'H', .columns = "NS", .head = {"Agent", "NSA", "N"}},
      {.what = "browser", .type = kBrowser, .sort = 'H', .columns = "NS", .head = {"Agent", "NSA", "N"}},
      {.what = "city", .type = kHost, .sort = 'H', .columns = "NS", .head = {"City", "NSH", "N"}, .special = 'h'},
      {.what = "time of day", .type = kHourDay, .sort = 'H', .columns = "ND", .head = {"Time of Day", "ND1", "L"}},
      {.what = "days forward", .type = kDay, .sort = 'L', .columns = "ND", .head = {"Date", "ND", "/"}},
      {.what = "days back", .type = kDay, .sort = '/', .columns = "ND", .head = {"Date", "ND", "L"}},
      {.what = "days by hits", .type = kDay, .sort = 'H', .columns = "ND", .head = {"Date", "ND", "/"}},
      {.what = "weeks by hits", .type = kWeek, .sort = 'H', .columns = "ND", .head = {"Week Starting", "ND4", "L"}},
      {.what = "default back", .type = kWeek, .sort = 'H', .columns = "ND", .head = {"Week Starting", "ND4", "/"}, .defSort = '/'},
      {.what = "weekdays", .type = kDayWeek, .sort = 'H', .columns = "ND", .head = {"Day of the Week", "ND2", "h"}},
      {.what = "weekdays in order", .type = kDayWeek, .sort = 'h', .columns = "ND", .head = {"Day of the Week", "ND2", ""}},
      {.what = "parse error text", .type = kParseError, .sort = 'H', .columns = "LS", .head = {"Text on Line", "LS1", ""}},
      {.what = "search phrase", .type = kEnginePhrase, .sort = 'H', .columns = "LS", .head = {"Search Phrase", "LS2", "d"}},
      {.what = "entry point", .type = 43, .sort = 'd', .columns = "LS", .head = {"Entry Point", "LS4", ""}, .defType = 45},
      {.what = "growth", .type = kRequest, .sort = 'i', .columns = "iN", .head = {"Growth", "iiN", "j"}},
      {.what = "error growth", .type = kRequest, .sort = 'H', .columns = "kN", .head = {"Error Growth", "kkN", "k"}},
      {.what = "growth share", .type = kRequest, .sort = 'H', .columns = "iP", .head = {"Growth", "iiP", "i"}},
      {.what = "country", .type = kHost, .sort = 'H', .columns = "DS", .head = {"Country", "DS3", "a"}, .special = 'G'},
      {.what = "description", .type = kCode, .sort = 'a', .columns = "DS", .head = {"Description", "DS", ""}},
      {.what = "errors over time", .type = kRequest, .sort = 'H', .columns = "$o", .head = {"Errors Over Time", "%24oo2", ""}, .filter = 6},
      {.what = "behaviour", .type = kRequest, .sort = 'H', .columns = "$S", .head = {"Behavior", "%24S", ""}},
      {.what = "hijack share", .type = kRequest, .sort = 'H', .columns = "*X", .head = {"Hijacks %&#160;of Hits", "%2AX", "w"}},
      {.what = "goal share sorted", .type = kRequest, .sort = 'm', .columns = "^b", .head = {"Goal Ones %&#160;of Hits", "%5Ebb", ""}},
      {.what = "goal two share", .type = kRequest, .sort = 'H', .columns = "~Z", .head = {"Goal Twos %&#160;of Visits", "~Z", "-"}},
      {.what = "visit share", .type = kRequest, .sort = 'H', .columns = "VZ", .head = {"Visits %&#160;of Visits", "VZ", ""}},
      {.what = "cumulative", .type = kRequest, .sort = 'B', .columns = "HF", .head = {"Cum. %&#160;of Hits", "HF", ""}},
      {.what = "of enters", .type = kRequest, .sort = 'B', .columns = "Xe", .head = {"Exits %&#160;of Enters", "Xee", ""}},
      {.what = "one page visits", .type = kDay, .sort = 'L', .columns = "SN", .head = {"1&#160;Page Visits", "SN1", "S"}},
      {.what = "one page visits elsewhere", .type = kRequest, .sort = 'L', .columns = "SN", .head = {"1&#160;Page Visits", "SN2", "S"}},
      {.what = "log names", .type = kLogFile, .sort = 'H', .columns = "/S", .head = {"Log File Name", "%2FS", ""}},
      {.what = "unique values", .type = kRequest, .sort = 'H', .columns = "nN", .head = {"Unique Values", "nnN", ""}},
  };
  for (const Case& c : cases) {
    // The special letter and the filter are not arguments of MakeReport, so they are added to the
    // finished report before the row is built.
    Report rep = MakeReport(c.type, c.sort, c.columns, c.defSort, c.defType);
    rep.special = c.special;
    rep.filter = c.filter;
    std::string row = Heading({.rep = rep});
    Head h = FirstHead(row);
    // The whole row is printed when the text differs, because a change in the markup can make
    // FirstHead cut at the wrong place and the pieces alone would not show it.
    EXPECT_EQ(h.text, c.head.text) << c.what << "\n" << row;
    EXPECT_EQ(h.anchor, c.head.anchor) << c.what;
    EXPECT_EQ(h.sort, c.head.sort) << c.what;
  }
}

// One history column expands into many cells counted back from the last time of the set. Each has
// a two-character sort, Z and a digit or letter: months use 0 to d, weeks e to r and days s to z.
// The help link comes once, after the last cell.
TEST_F(HeadingTest, DayWeekAndMonthHistories) {
  SetEntry set{};
  set.h.name = 1;
  set.last_time = MakeGMT(2010, 1, 3, 12, 0, 0);  // Wednesday 3 February 2010
  Report rep = MakeReport(kRequest, 'H', "dP");
  // The report keeps a pointer to the entry, so the entry must outlive the calls to Heading. Dates
  // come from its last time and not from the clock, which keeps the expected text fixed.
  rep.setEntry = &set;
  std::string days = Heading({.rep = rep});
  const char* shown[] = {"Wednesday 2/3", "Tuesday 2/2", "Monday 2/1", "Sunday 1/31",
                         "Saturday 1/30", "Friday 1/29", "Thursday 1/28"};
  // The first seven days run back from 3 February, crossing into January at the fourth. Their
  // letters follow in order, so the day k steps back has the letter k places after s.
  for (int k = 0; k < 7; k++) {
    const std::string cell = std::string("<td align=right><A HREF=\"/report/10?O=Z") + "stuvwxy"[k] + "\">" +
                             shown[k] + "</A></td>\n<td>&#160;&#160;&#160;</td>\n";
    EXPECT_NE(days.find(cell), std::string::npos) << k << "\n" << days;
  }
  // The eighth day, a week before the first, closes the group. It is the one that carries the
  // percent wording and the help link.
  EXPECT_NE(days.find("<A HREF=\"/report/10?O=Zz\">%&#160;of Wednesday 1/27</A>" + Help("ddP")), std::string::npos)
      << days;
  // Sorted by the third day: that cell has no link; two lines without single-line form.
  SetHistCol(30);
  // Z says merely that the sort is by some history column; SetHistCol says which. Counting digits
  // 0 to 9 and then letters from 10, u is 30, the third day, so Monday loses its link while
  // Tuesday keeps one.
  rep.sort = SortByCKey('Z');
  days = Heading({.rep = rep, .singleLine = false});
  EXPECT_NE(days.find("<td align=right>Monday<br>2/1</td>\n"), std::string::npos) << days;
  EXPECT_NE(days.find("O=Zt\">Tuesday<br>2/2</A>"), std::string::npos);

  // The history column is shared state and stays selected until it is cleared, so it is reset
  // before the week and month rows, which expect links in their cells.
  SetHistCol(-1);
  rep = MakeReport(kRequest, 'H', "wN");
  // Assigning a new report cleared the pointer, so it has to be set again before the headings can
  // be dated.
  rep.setEntry = &set;
  // With weeks starting on Monday, Wednesday 3 February belongs to the week of 1 February. The
  // last cell, r, lies 13 weeks or 91 days earlier, on 2 November.
  rep.weekStart = 1;  // Monday
  std::string weeks = Heading({.rep = rep});
  EXPECT_NE(weeks.find("O=Ze\">2/1</A></td>"), std::string::npos) << weeks;
  EXPECT_NE(weeks.find("O=Zf\">1/25</A></td>"), std::string::npos) << weeks;
  EXPECT_NE(weeks.find("O=Zr\">11/2</A>" + Help("wwN")), std::string::npos) << weeks;

  rep = MakeReport(kRequest, 'H', "mN");
  rep.setEntry = &set;
  // The European date order has no effect on these headings, since a month is written by name with
  // its year. The last key, d, is 13 months back from February 2010, which is January 2009.
  ASSERT_TRUE(CFGSet("EuroDates", 0, "1"));
  std::string months = Heading({.rep = rep});
  EXPECT_NE(months.find("O=Z0\">February 2010</A></td>"), std::string::npos) << months;
  EXPECT_NE(months.find("O=Z2\">December 2009</A></td>"), std::string::npos) << months;
  EXPECT_NE(months.find("O=Zd\">January 2009</A>" + Help("mmN")), std::string::npos) << months;
  // The week row must not contain month keys, which would appear if the groups of history columns
  // were mixed up.
  EXPECT_EQ(weeks.find("O=Z0"), std::string::npos);
}

// A report over sub-reports covers several sets, so its months are counted from the latest time
// found in the table and not from the entry of the set it belongs to. That entry ends in December
// 2009 here, and the headings must nevertheless start at April 2010.
TEST_F(HeadingTest, SubReportMonthsFollowTheLatestSetAndHaveNoLinks) {
  CFGReset(2);
  // The string and data tables draw on this pool. The inner block ends their lives before the pool
  // is deleted at the bottom, and that order must be kept.
  void* pool = MPNew();
  {
    StringTable strings(pool);
    DataTable table(pool, strings);
    // Months count from 0, so these are 20 December 2009 and 2 April 2010. The later one belongs
    // to set 2, which shows that the table is searched beyond the first set.
    const uint32_t times[] = {MakeGMT(2009, 11, 20, 0, 0, 0), MakeGMT(2010, 3, 2, 0, 0, 0)};
    for (int s = 1; s <= 2; s++) {
      // The shift binds tighter than the bar, so the number flag goes into the second byte above
      // the row type, and the key is the set number itself. The returned record is used as a
      // SetEntry.
      auto* entry = reinterpret_cast<SetEntry*>(table.Insert(0, kSubReport | FLAG_NUMBER << 8, s));
      ASSERT_NE(entry, nullptr);
      entry->last_time = times[s - 1];
    }
    SetEntry own{};
    own.last_time = times[0];
    Report rep = MakeReport(kDomain, 'H', "mN", 0, 104);
    rep.setEntry = &own;
    rep.table = &table;
    std::string months = Heading({.rep = rep});
    EXPECT_EQ(months.find("<A HREF"), std::string::npos) << months;
    EXPECT_NE(months.find("<td align=right>April 2010</td>"), std::string::npos) << months;
    // Thirteen months before April 2010 is March 2009. With two sets configured the help address
    // contains the set number, so the Help function, which has no such prefix, cannot be used
    // here.
    EXPECT_NE(months.find(">March 2009&#160;<A class=qu HREF=\"/1/docs/columns.html?tag=mmN#mmN\""), std::string::npos)
        << months;
  }
  MPDelete(pool);
}

// One platform column spreads over several cells, and each repeats the help link. The P form shows
// four named platforms and Others, while the M form stops after two. The last cell has a line
// break before its end that the earlier ones lack, which is why it is checked apart.
TEST_F(HeadingTest, PlatformColumns) {
  std::string row = Heading({.rep = MakeReport(kAgent, 'H', "jP")});
  for (const char* name : {"Windows", "Macintosh", "Mobile", "Linux/Unix"})
    EXPECT_NE(row.find(std::string("<td align=right>") + name + Help("jjP") + "</td><td>&#160;&#160;&#160;</td>\n"),
              std::string::npos)
        << name << "\n" << row;
  EXPECT_NE(row.find("<td align=right>Others" + Help("jjP") + "\n</td>"), std::string::npos) << row;
  row = Heading({.rep = MakeReport(kAgent, 'H', "jM")});
  EXPECT_NE(row.find("<td align=right>Windows" + Help("jjM") + "</td>"), std::string::npos) << row;
  EXPECT_NE(row.find("<td align=right>Macintosh" + Help("jjM") + "\n</td>"), std::string::npos) << row;
  EXPECT_EQ(row.find("Mobile"), std::string::npos);
}

// In a spreadsheet the numbers are written in full, so the scaled captions passed in, KBytes and
// MBytes, are set aside for plain Bytes. The line break directly after the link shows that the
// text context adds no help link.
TEST_F(HeadingTest, SpreadsheetsNamePlainBytes) {
  Report rep = MakeReport(kRequest, 'H', "BV.CE");
  rep.spreadsheet = 1;
  std::string row = Heading({.rep = rep, .context = "@"});
  EXPECT_NE(row.find(">Bytes</A>\n"), std::string::npos) << row;
  EXPECT_NE(row.find(">Recent Bytes /Day</A>\n"), std::string::npos) << row;
}

// --- The sub-heading ---

class SubHeadTest : public RepHeadsTest {
 protected:
  // The run status is kept in a block that the caller supplies, so it is set up here before any
  // test asks whether a run is in progress.
  void SetUp() override {
    RepHeadsTest::SetUp();
    PRStatusInit(block_);
  }
  // A test may leave a run in progress, so it is stopped here before the database holder and the
  // settings are reset. Otherwise the next test would see a processing warning.
  void TearDown() override {
    if (PRInProgress()) PRStop();
    DatabaseHolderReset();
    RepHeadsTest::TearDown();
  }
  // The title and site name contain characters that need escaping, so every expected text that
  // includes them also checks that. The login flag decides how much detail about a run or a
  // failure is shown.
  std::string SubHead(const char* context, bool login, const ReportEntry* report = nullptr) {
    SetEntry set{};
    set.h.name = 1;
    return Page([&](char* out) { PutRepSubHead(out, report, &set, "Hits <by> Day", "A&B's site", login, context); });
  }
  // The status block is a member so that it lasts through TearDown, which still asks for the run
  // state. The test framework creates a new fixture for each test, so the block starts zeroed each
  // time.
  alignas(4) unsigned char block_[600] = {};
};

const std::string kSubHeadStart = "<table cellpadding=0 cellspacing=0 border=0>\n<tr><td align=center>\n";
// This is built from the constant above it. Both are set up at run time, in the order they are
// defined within this file, so their order must not be swapped.
const std::string kTitled = kSubHeadStart +
                            "<span class=title>Hits &#60;by&#62; Day<SPAN class=hilight>\n<i class=plain> for</i> "
                            "A&#38;B&#39;s site</SPAN></SPAN><br>\n";

// The + context stops after opening the table, with no title. The other two give the same text, so
// with no run in progress the login flag adds nothing.
TEST_F(SubHeadTest, TitleAndSetNameEscaped) {
  EXPECT_EQ(SubHead("+", false), kSubHeadStart);
  EXPECT_EQ(SubHead("h/", false), kTitled);
  EXPECT_EQ(SubHead("./", true), kTitled);
}

// The warning goes to everyone on a served page, but the status line needs either a login or the
// SubList setting. Once lookups begin, their warning replaces the processing one, and the status
// line remains as it was written.
TEST_F(SubHeadTest, RunWarningsAndTheStatusLine) {
  // PRStart returns null on success, and the rest of the test makes no sense without a run in
  // progress, so it ends here on failure.
  ASSERT_EQ(PRStart(), nullptr);
  // The status text contains markup on purpose: it is stored raw and must be escaped when it is
  // put on the page.
  std::snprintf(PRStatusStr(), 512, "Crunched <b>12</b> entries");
  const std::string processing =
      "<span class=warn>Warning! Processing is in progress, results may be incomplete!</span><br>\n\n";
  EXPECT_EQ(SubHead("h/", false), kTitled + processing);
  EXPECT_EQ(SubHead("h/", true), kTitled + processing + "Crunched &#60;b&#62;12&#60;/b&#62; entries<br>");
  EXPECT_EQ(SubHead("./", true), kTitled);  // static copies say nothing of a run
  PRSetDNS();
  const std::string dns = "<span class=warn>Warning! DNS lookups are in progress, results may be incomplete!</span><br>\n\n";
  EXPECT_EQ(SubHead("h/", false), kTitled + dns);
  // The setting is turned on last, so the same call without a login is seen both without and with
  // the status line.
  ASSERT_TRUE(CFGSet("SubList", 0, "1"));
  EXPECT_EQ(SubHead("h/", false), kTitled + dns + "Crunched &#60;b&#62;12&#60;/b&#62; entries<br>");
}

// Every reader of the served page learns that the results may be incomplete, but the pointer to
// possible solutions needs a login. In the + context the failed report adds nothing, as that form
// ends before the title.
TEST_F(SubHeadTest, OutOfMemoryWarning) {
  ReportEntry report{};
  report.out_of_memory = 1;
  const std::string warning =
      "<span class=warn>Warning!\nRan out of memory, results may be incomplete!</span><BR>\n";
  EXPECT_EQ(SubHead("h/", false, &report), kTitled + warning);
  EXPECT_EQ(SubHead("h/", true, &report),
            kTitled + warning +
                "See the <a href=\"/docs/faq.html#memorylack\">out of memory FAQ entry</a> for information on "
                "possible solutions.<br>\n");
  EXPECT_EQ(SubHead("+", true, &report), kSubHeadStart);
}

// This builds the page directly instead of using the helper, whose set entry has no times. From 1
// to 11 January is ten full days, shown with two decimals as 10.00.
TEST_F(SubHeadTest, TextOutputCarriesTheCalculatedRange) {
  ReportEntry report{};
  SetEntry set{};
  set.h.name = 1;
  set.first_time = MakeGMT(2010, 0, 1, 0, 0, 0);
  set.last_time = MakeGMT(2010, 0, 11, 0, 0, 0);
  std::string text = Page([&](char* out) { PutRepSubHead(out, &report, &set, "T", "S", false, "@"); });
  // Searching backwards from position 0 can match at the very start and nowhere else, so this
  // checks how the text begins without comparing the rest.
  EXPECT_EQ(text.rfind(kSubHeadStart + "<span class=title>T<SPAN class=hilight>", 0), 0u) << text;
  EXPECT_NE(text.find("<span class=calc> &#160; 10.00 days from "), std::string::npos) << text;
  // The last five characters are the break tag and its line feed. The end date between the two
  // checks is not compared.
  EXPECT_EQ(text.substr(text.size() - 5), "<br>\n");
}

}  // namespace
