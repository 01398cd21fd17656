// Report tabs over the real catalogue: one row or two, the marked tab and its
// neighbours' images, unavailable reports left out, links and titles escaped;
// whether an overview tab shows; and the explanations of empty reports and of
// failed requests over records made in memory.
#include "server/reptabs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/catalogue.h"
#include "config/config.h"
#include "database/datatable.h"
#include "database/records.h"
#include "database/strtable.h"
#include "server/pageout.h"
#include "server/repdef.h"
#include "server/request.h"
#include "server/upcalls.h"
#include "../pool_environment.h"
#include "table_fixture.h"

namespace {

constexpr char kServed[] = "host:8080/";
constexpr int kFeaturedTab[] = {0x90, 0x127, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99};

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// Switches catalogue reports off for the set, as the report settings do.
void Disable(int set, std::initializer_list<int> ids) {
  for (int id : ids) {
    const int key = cfg::Disable0 + id / 32;
    const uint32_t word = static_cast<uint32_t>(CFGLong(key, set)) | (1u << (id % 32));
    ASSERT_TRUE(_CFGSet(key, set, std::to_string(static_cast<int32_t>(word)).c_str()));
  }
}

class TabsTest : public ::testing::Test {
 protected:
  void SetUp() override { CFGReset(1); }
  void TearDown() override { CFGReset(1); }

  std::string Tabs(int reportId, const char* title, int set, bool menu, bool overview, bool mark, bool admin,
                   const char* context = kServed) {
    std::strcpy(page_.data(), "before");
    char* end = PutRepTabs(page_.data(), reportId, title, set, menu, overview, mark, admin, context);
    EXPECT_EQ(end, page_.data() + std::strlen(page_.data()));
    const std::string page = page_.data();
    EXPECT_EQ(page.rfind("before", 0), 0u);
    return page.substr(6);
  }
  // The user filter names the Featured tab's titles show (#1 to #8).
  void NameUserLists(const std::string& name) {
    for (int n = 1; n <= 8; n++) ASSERT_TRUE(_CFGSet(cfg::UName1 + 2 * (n - 1), 0, (name + std::to_string(n)).c_str()));
  }

  std::vector<char> page_ = std::vector<char>(kResponseBufferSize);
  PageBufferScope scope_{page_.data(), page_.size()};
};

std::string Cell(const char* link, const char* title) {
  return std::string("<td valign=middle height=20 bgcolor=\"#CCCCCC\"><A class=tabs HREF=\"") + link + "\">" + title +
         "</A></td>\n";
}
std::string Image(int rowspan, const char* art, int width, int height, const char* alt = "|") {
  return "<td rowspan=" + std::to_string(rowspan) + "><IMG SRC=\"/art/" + art + "\" width=" + std::to_string(width) +
         " height=" + std::to_string(height) + " alt=\"" + alt + "\"></td>\n";
}
std::string Foot(int tabs) {
  std::string out = "<tr>\n";
  for (int i = 0; i < tabs; i++)
    out += "<td height=1 bgcolor=\"#000000\">\n<IMG width=1 height=1 SRC=\"/art/clear.gif\" alt=\"\"></td>\n";
  out += "</tr>\n";
  for (const char* colour : {"#E7E0E0", "#EDD6D6", "#E6D6D6"})
    out += std::string("<tr><td height=1 bgcolor=\"") + colour + "\" colspan=" + std::to_string(2 * tabs - 1) +
           ">\n<IMG width=1 height=1 SRC=\"/art/clear.gif\" alt=\"\"></td></tr>\n";
  return out + "</table>\n\n";
}

TEST_F(TabsTest, ToolsPageBarExactly) {
  // The Tools tab is no report and not available itself, yet drawn as the
  // current one; Configure is offered to the administrator only.
  const std::string expected = "\n<table cellpadding=0 cellspacing=0 border=0>\n<tr valign=bottom>\n" +
                               Image(5, "tab_left.gif", 31, 24, "&lt;") + Cell("/menu", "Menu") +
                               Image(2, "tab_div.gif", 29, 21) + Cell("/overview", "Overview") +
                               Image(2, "tab_div.gif", 29, 21) + Cell("/config", "Configure") +
                               Image(2, "tab_div_lsel.gif", 29, 21) +
                               "<td class=tabs valign=middle height=20>Tools</td>\n" +
                               Image(5, "tab_right_sel.gif", 31, 24, "&gt;") + "</tr>\n" + Foot(4);
  EXPECT_EQ(Tabs(510, "Tools", 1, true, true, true, true), expected);
  const std::string visitor = Tabs(510, "Tools", 1, true, true, true, false);
  EXPECT_EQ(visitor.find("Configure"), std::string::npos);
  EXPECT_NE(visitor.find("<td class=tabs valign=middle height=20>Tools</td>\n"), std::string::npos);
}

TEST_F(TabsTest, MarkedTabImagesByPosition) {
  NameUserLists("U");
  // First and marked: the selected left end; the next tab's divider is the right-selected one.
  const std::string first = Tabs(0x90, "x", 1, false, false, true, false);
  EXPECT_EQ(first.find(Image(5, "tab_left_sel.gif", 31, 24) +
                       "<td class=tabs valign=middle height=20>Featured</td>\n" +
                       Image(2, "tab_div_rsel.gif", 29, 21) + Cell("/report/127", "Monthly")),
            first.find("<td rowspan"))
      << first;
  // After another tab: the left-selected divider.
  const std::string second = Tabs(0x127, "x", 1, false, false, true, false);
  EXPECT_NE(second.find(Image(5, "tab_left.gif", 31, 24) + Cell("/report/90", "Featured") +
                        Image(2, "tab_div_lsel.gif", 29, 21) +
                        "<td class=tabs valign=middle height=20>Monthly</td>\n" + Image(2, "tab_div_rsel.gif", 29, 21)),
            std::string::npos)
      << second;
  // Not marking: the current report is an ordinary link.
  const std::string plain = Tabs(0x127, "x", 1, false, false, false, false);
  EXPECT_EQ(plain.find("tab_left_sel"), std::string::npos);
  EXPECT_EQ(plain.find("class=tabs valign"), std::string::npos);
  EXPECT_NE(plain.find(Cell("/report/127", "Monthly")), std::string::npos);
  EXPECT_NE(plain.find("tab_right.gif"), std::string::npos);
}

TEST_F(TabsTest, OneRowOrTwo) {
  struct Case {
    const char* what;
    std::string names;                // the user filter names, numbered
    std::vector<int> disabled;        // reports of the Featured tab switched off
    bool menu, overview;
    int rows;
    int tabs_in_first;                // tabs drawn in the first row
  };
  const Case cases[] = {
      {.what = "seven short tabs", .names = "U", .disabled = {0x97, 0x98, 0x99}, .menu = false, .overview = false,
       .rows = 1, .tabs_in_first = 7},
      {.what = "seven with the menu tab", .names = "U", .disabled = {0x96, 0x97, 0x98, 0x99}, .menu = true,
       .overview = false, .rows = 1, .tabs_in_first = 7},
      {.what = "eight tabs", .names = "U", .disabled = {0x98, 0x99}, .menu = false, .overview = false, .rows = 2,
       .tabs_in_first = 4},
      {.what = "seven and the menu and overview tabs", .names = "U", .disabled = {0x97, 0x98, 0x99}, .menu = true,
       .overview = true, .rows = 2, .tabs_in_first = 6},
      {.what = "all ten", .names = "U", .disabled = {}, .menu = false, .overview = false, .rows = 2,
       .tabs_in_first = 5},
      // Four tabs of 16-character titles need exactly 80: still one row.
      {.what = "four tabs width 80", .names = "Sixteen-chars--", .disabled = {0x90, 0x127, 0x96, 0x97, 0x98, 0x99},
       .menu = false, .overview = false, .rows = 1, .tabs_in_first = 4},
      // ... and 84 two, split after the second shown tab though reports before them are left out.
      {.what = "four tabs width 84", .names = "Seventeen-chars-", .disabled = {0x90, 0x127, 0x96, 0x97, 0x98, 0x99},
       .menu = false, .overview = false, .rows = 2, .tabs_in_first = 2},
      {.what = "three wide tabs", .names = "Twenty-three-characters",
       .disabled = {0x90, 0x127, 0x95, 0x96, 0x97, 0x98, 0x99}, .menu = false, .overview = false, .rows = 1,
       .tabs_in_first = 3},
  };
  for (const Case& c : cases) {
    CFGReset(1);
    NameUserLists(c.names);
    for (int id : c.disabled) Disable(1, {id});
    const int current = c.disabled.empty() || c.disabled[0] != 0x90 ? 0x90 : 0x92;
    const std::string bar = Tabs(current, "x", 1, c.menu, c.overview, true, false);
    EXPECT_EQ(Count(bar, "<table cellpadding=0 cellspacing=0 border=0>"), c.rows) << c.what;
    EXPECT_EQ(Count(bar, "<img src=\"/art/clear.gif\" height=5 width=1 alt=\"\"><br>\n"), c.rows - 1) << c.what;
    const std::string first_row = bar.substr(0, bar.find("</table>"));
    EXPECT_EQ(Count(first_row, "<td height=1 bgcolor=\"#000000\">"), c.tabs_in_first) << c.what;
    for (int id : c.disabled) {
      char link[32];
      std::snprintf(link, sizeof link, "/report/%X\"", id);
      EXPECT_EQ(bar.find(link), std::string::npos) << c.what << " shows " << link;
    }
    EXPECT_EQ(Count(bar, "<td class=tabs valign=middle"), 1) << c.what;
  }
}

TEST_F(TabsTest, TwoRowsHoldTheCurrentReportsRow) {
  NameUserLists("U");
  // Twelve tabs with the menu and overview split at (12 + 1) / 2 - 1 = 5: a
  // report in the second half draws the first row unmarked.
  const std::string late = Tabs(0x97, "x", 1, true, true, true, false);
  const size_t split = late.find("</table>");
  ASSERT_NE(split, std::string::npos);
  const std::string first = late.substr(0, split), second = late.substr(split);
  EXPECT_NE(first.find(">Menu</A>"), std::string::npos);
  EXPECT_NE(first.find(">Overview</A>"), std::string::npos);
  EXPECT_EQ(second.find(">Menu</A>"), std::string::npos);
  EXPECT_EQ(first.find("sel.gif"), std::string::npos) << first;
  EXPECT_NE(first.find(Cell("/report/94", "U3")), std::string::npos);
  EXPECT_EQ(first.find("/report/95\""), std::string::npos);
  EXPECT_NE(second.find(Image(5, "tab_left.gif", 31, 24) + Cell("/report/95", "U4")), std::string::npos) << second;
  EXPECT_NE(second.find("<td class=tabs valign=middle height=20>U6</td>\n"), std::string::npos);
  EXPECT_NE(second.find("tab_right.gif"), std::string::npos);
  // A report in the first half keeps its mark in the first row.
  const std::string early = Tabs(0x92, "x", 1, true, true, true, false);
  const std::string early_first = early.substr(0, early.find("</table>"));
  EXPECT_NE(early_first.find("<td class=tabs valign=middle height=20>U1</td>\n"), std::string::npos);
  EXPECT_EQ(early.substr(early.find("</table>")).find("sel.gif"), std::string::npos);
}

TEST_F(TabsTest, PagesOutsideTheCatalogueAndStaticLinks) {
  const std::string fan = Tabs(-1, "Fan <In/Out>", 1, true, true, true, false);
  EXPECT_NE(fan.find(Image(2, "tab_div_lsel.gif", 29, 21) +
                     "<td class=tabs valign=middle height=20>\nFan &#60;In/Out&#62;</td>\n" +
                     Image(5, "tab_right_sel.gif", 31, 24, "&gt;")),
            std::string::npos)
      << fan;
  EXPECT_NE(fan.find(Foot(3)), std::string::npos);
  // Alone in its row the page's tab is the left end.
  const std::string alone = Tabs(-1, "Guess", 1, false, false, true, false);
  EXPECT_NE(alone.find(Image(5, "tab_left_sel.gif", 31, 24) + "<td class=tabs"), std::string::npos) << alone;

  const std::string statik = Tabs(0x1F1, "x", 1, true, true, true, false, "./");
  EXPECT_NE(statik.find("HREF=\"./menu.html\">Menu</A>"), std::string::npos) << statik;
  EXPECT_NE(statik.find("HREF=\"./overview.html\">Overview</A>"), std::string::npos);
  EXPECT_NE(statik.find("HREF=\"./overview_1.html\">Sources of Visitors</A>"), std::string::npos);
  EXPECT_NE(statik.find("HREF=\"./overview.html\">Overview</A>"), std::string::npos);
  EXPECT_NE(statik.find("SRC=\"./art/tab_left.gif\""), std::string::npos);
}

TEST_F(TabsTest, SubReportTabAndTitlesEscaped) {
  CFGReset(3);
  ASSERT_TRUE(_CFGSet(cfg::SetKey, 2, "shop"));
  // The sub-report's settings tab ("#S") shows for a sub-report, not globally;
  // the current entry's empty catalogue title gives way to the page's.
  const std::string two = Tabs(507, "Log <Files>", 2, false, false, true, true);
  EXPECT_NE(two.find(Cell("/~shop/config", "Configure") + Image(2, "tab_div.gif", 29, 21) +
                     Cell("/~shop/config?2", "Sub-report") + Image(2, "tab_div_lsel.gif", 29, 21) +
                     "<td class=tabs valign=middle height=20>Log &#60;Files&#62;</td>\n"),
            std::string::npos)
      << two;
  const std::string global = Tabs(507, "Log Files", 0, false, false, true, true);
  EXPECT_EQ(global.find("Sub-report"), std::string::npos) << global;
  EXPECT_NE(global.find(Cell("/config", "Configure")), std::string::npos) << global;
  // A goal label reaches the tab escaped.
  ASSERT_TRUE(_CFGSet(cfg::GoalLabel, 0, "<b>\"Sales\"</b>"));
  ASSERT_TRUE(_CFGSet(cfg::GoalLabel, 2, "<b>\"Sales\"</b>"));
  const std::string named = Tabs(0x20, "x", 2, false, false, true, false);
  EXPECT_NE(named.find(Cell("/~shop/report/C5", "by &#60;b&#62;&#34;Sales&#34;&#60;/b&#62;")), std::string::npos)
      << named;
  EXPECT_EQ(named.find("<b>"), std::string::npos);
}

TEST_F(TabsTest, RowWithNothingToDrawIsEmpty) {
  for (int id : kFeaturedTab) Disable(1, {id});
  EXPECT_EQ(SubRepTabs(page_.data(), 0x90, "x", 1, 0, 999, false, false, false, false, kServed), page_.data());
  EXPECT_STREQ(page_.data(), "");
  // The marked current report still gets its tab.
  const std::string marked = Tabs(0x90, "x", 1, false, false, true, false);
  EXPECT_EQ(Count(marked, "<td height=1 bgcolor=\"#000000\">"), 1) << marked;
}

TEST(OverAvailableTest, OverviewTabsFollowTheirMenus) {
  CFGReset(2);
  EXPECT_TRUE(OverAvailable(0x1F0, 1, false, false));
  EXPECT_TRUE(OverAvailable(0x1F7, 1, false, false));
  EXPECT_TRUE(OverAvailable(0x1FF, 1, false, false));
  EXPECT_FALSE(OverAvailable(0x1FF, 0, false, true));
  EXPECT_FALSE(OverAvailable(0x1FE, 1, false, true));
  EXPECT_FALSE(OverAvailable(0x1FD, 1, false, true));
  EXPECT_FALSE(OverAvailable(0x1F9, 1, false, true));
  // Program Status follows the status page's own availability.
  EXPECT_EQ(OverAvailable(0x1F8, 1, false, false), ReportAvailable(0xA1, 1, false, false));
  EXPECT_EQ(OverAvailable(0x1F8, 1, true, false), ReportAvailable(0xA1, 1, true, false));
  // A topic overview whose menu has nothing available has nothing to show.
  for (int menu = 0; menu < 12; menu++)
    for (int i = 0; _CFMenuDef(menu, i); i++) {
      const int id = CFMenuRep(menu, i);
      if (id < 0 || id >= 17 * 32) continue;
      Disable(2, {id});
      const int tab = CFRFindRep(id);
      for (int n = 0, other; tab && (other = CFRIndxTab(tab, n)) >= 0; n++)
        if (other < 17 * 32) Disable(2, {other});
    }
  for (int tab = 0x1F0; tab <= 0x1F7; tab++) {
    EXPECT_FALSE(OverAvailable(tab, 2, false, false)) << std::hex << tab;
    EXPECT_TRUE(OverAvailable(tab, 2, false, true)) << std::hex << tab;
    EXPECT_TRUE(OverAvailable(tab, 1, false, false)) << std::hex << tab;
  }
}

}  // namespace
