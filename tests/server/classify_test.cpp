// The classifiers and figures the calculated reports share.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../pool_environment.h"
#include "table_fixture.h"
#include "common/dates.h"
#include "common/pool.h"
#include "config/config.h"
#include "database/datatable.h"
#include "database/records.h"
#include "database/strtable.h"
#include "server/classify.h"

namespace {

// The label is not always the number in the name: Firefox 2.x is expected as 8.x and Safari 2 as
// 7.x, while Safari 5 falls to (Others). A number inside parentheses does not count, so "IE (AOL
// 4.x)" has no version but "IE 4.x (AOL 9)" has 4.x.
TEST(Classify, BrowserVersion) {
  struct Case {
    const char* name;
    const char* version;
  };
  const Case cases[] = {
      {.name = "Mozilla Firefox 2.x", .version = "8.x"},
      {.name = "Opera", .version = "(Others)"},
      {.name = "Microsoft Internet Explorer 6.x", .version = "6.x"},
      {.name = "Netscape Navigator 10.x", .version = "10.x"},
      {.name = "Mozilla 5.(compatible)", .version = "5.x"},
      {.name = "Mozilla (5.(x)", .version = "(Others)"},
      {.name = "Opera 9.5", .version = "(Others)"},
      {.name = "Microsoft IE (AOL 4.x)", .version = "(Others)"},
      {.name = "Microsoft IE 4.x (AOL 9)", .version = "4.x"},
      {.name = "Safari 2", .version = "7.x"},
      {.name = "Safari 5", .version = "(Others)"},
      {.name = "Lynx 2.x", .version = "(Others)"},
  };
  for (const Case& c : cases) EXPECT_STREQ(BrowserVersion(c.name), c.version) << c.name;
}

// The word phone has to win over the Windows prefix, or "Windows Smartphone" would be grouped with
// "Windows XP". "(Unknown)" keeps its own label and does not fall into "(Others)".
TEST(Classify, PlatformSimple) {
  struct Case {
    const char* name;
    const char* simple;
  };
  const Case cases[] = {
      {.name = "Windows XP", .simple = "Windows"},
      {.name = "Windows Smartphone", .simple = "Phones"},
      {.name = "Macintosh PPC", .simple = "Macintosh"},
      {.name = "Linux", .simple = "Linux/Unix"},
      {.name = "FreeBSD", .simple = "Linux/Unix"},
      {.name = "HP Unix", .simple = "Linux/Unix"},
      {.name = "iPhone", .simple = "Phones"},
      {.name = "Nokia phone", .simple = "Phones"},
      {.name = "OS/2", .simple = "(Others)"},
      {.name = "(Unknown)", .simple = "(Unknown)"},
  };
  for (const Case& c : cases) EXPECT_STREQ(PlatformSimple(c.name), c.simple) << c.name;
}

// Time 0 is Thursday 1 January 1970, four days into a week that begins on Sunday, so 14 + 4 = 18
// days give 1800.
TEST(Classify, Cur100s) {
  // Never below 100, never above the limit; 14 days plus the week so far.
  EXPECT_EQ(Cur100s(0, 10000, 0), 1800);  // a Thursday
  EXPECT_EQ(Cur100s(0, 150, 0), 150);
  // When the limit itself is below 100, the floor of 100 wins.
  EXPECT_EQ(Cur100s(0, 50, 0), 100);
  // MakeGMT counts months from zero, so 5 is June.
  const uint32_t sunday_noon = MakeGMT(2024, 5, 2, 12, 0, 0);  // Sunday 2 June 2024
  EXPECT_EQ(Cur100s(sunday_noon, 10000, 0), 1500);  // 14.5 days rounds up to 15
  // With a Monday start, Sunday noon is 6.5 days into the week: 14 + 6.5 = 20.5 rounds up to 21.
  EXPECT_EQ(Cur100s(sunday_noon, 10000, 1), 2100);  // a week that began on Monday
}

using ClassifyTable = qel_test::TableTest;

TEST_F(ClassifyTable, CountCountries) {
  auto count = [&](std::initializer_list<const char*> names) {
    // A fresh table for each list keeps the names of earlier calls out of the count; the string
    // table is shared by the calls.
    dt_ = std::make_unique<DataTable>(pool_, *st_);
    for (const char* n : names) dt_->Insert(1, kTopLevelDomain, st_->Insert(n));
    dt_->Insert(2, kTopLevelDomain, st_->Insert("de"));  // another sub-report
    return CountCountries(dt_.get(), st_.get(), 1);
  };
  // Here us and com make one country, uk and gb another.
  EXPECT_EQ(count({"us", "com", "uk", "gb"}), 2);
  EXPECT_EQ(count({"com", "net"}), 1);
  EXPECT_EQ(count({"su", "ru", "fr", "fx"}), 2);
  EXPECT_EQ(count({"com", "vi", "um"}), 1);
  // Old and new codes pair up: zr with cd, tp with tl. With vg on its own that makes three.
  EXPECT_EQ(count({"zr", "cd", "tp", "tl", "vg"}), 3);
  // Only the "de" of sub-report 2 is in the table, so a count that ignored the sub-report would
  // give 1.
  EXPECT_EQ(count({}), 0);
}

TEST_F(ClassifyTable, BrowserSimpleAndSpeed) {
  auto browser = [&](const char* name, const char* robot) {
    AnyEntry* r = dt_->Insert(1, kBrowser, st_->Insert(name));
    // The robot string decides first: a robot's name gives known, "(Unknown)" gives likely, and
    // only with "(None)" does the browser name matter.
    r->browser.robot = st_->Insert(robot);
    return BrowserSimple(&r->browser, st_.get());
  };
  EXPECT_STREQ(browser("Googlebot", "Googlebot"), "(Known Robots)");
  EXPECT_STREQ(browser("SomeBot", "(Unknown)"), "(Likely Robots)");
  EXPECT_STREQ(browser("(Unknown)", "(None)"), "(Not Specified)");
  EXPECT_STREQ(browser("NoSuchBrowser 1.x", "(None)"), "(Unknown)");

  // Without hour records the suggestion is zero.
  EXPECT_EQ(SuggestBPS(1, dt_.get()), 0u);
  // The 100 and 1 must drop out; averaging over five hours would give about 140 instead of 234.
  const uint32_t bytes[] = {3600, 7200, 36000, 100, 1};
  for (uint32_t h = 0; h < 5; h++) {
    AnyEntry* r = dt_->Insert(1, kHour | (FLAG_NUMBER << 8), 470000 + h);
    r->date.hits.bytes.lo = bytes[h];
  }
  // The three busiest hours: (36000 + 7200 + 3600) * 54 / (3 * 3600).
  EXPECT_EQ(SuggestBPS(1, dt_.get()), 234u);
}

}  // namespace
