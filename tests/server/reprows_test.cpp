// Report rows and day graphs: row colours and pie colours, the cells of a
// row in served and text output, the row's own life, and the bars of the
// day graph with their heights, weekend images and labels.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "../pool_environment.h"
#include "cell_fixture.h"
#include "config/config.h"
#include "config/vocabulary.h"
#include "server/repheads.h"
#include "server/reprows.h"
#include "server/upcalls.h"

namespace {

using qel_test::CellTest;

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Rows : public CellTest {
 protected:
  std::string Line(int lineNumber, const char* context = "localhost:9000/", bool heading = false,
                   int headingColumn = 0) {
    char* out = Page();
    DoLine(out, &rep_, row_.get(), totals_.get(), maxima_.get(), cumulative_.get(), 30, 3000, set_.last_time, 0, 0,
           lineNumber, context, st_.get(), false, heading, headingColumn);
    return out;
  }
  std::string Graph(int days, bool labels) {
    char* out = Page();
    PutDayGraph(out, &row_->ext.history, &rep_, days, 1, labels, "localhost:9000/");
    return out;
  }
  void Extension() {
    row_.Clear(kExtension, Str(".gif"));
    row_->ext.hits.hits = 10;
    maxima_.Clear(kExtension);
    maxima_->ext.hits.hits = 20;
    totals_.Clear(kExtension);
    totals_->ext.hits.hits = 40;
  }
};

TEST_F(Rows, LinesAlternateTheirClasses) {
  Extension();
  Layout(kExtension, "NS.HN");
  EXPECT_EQ(Line(1), "<tr class=one><td>&#160;&#160;&#160;</td>\n<td>.gif</td><td>&#160;&#160;&#160;</td>\n"
                     "<td align=right>10</td><td>&#160;&#160;&#160;</td>\n</tr>\n\n");
  EXPECT_EQ(Line(2).find("<tr class=two>"), 0u);
  EXPECT_EQ(Line(3).find("<tr class=one>"), 0u);
  EXPECT_EQ(Line(1, "localhost:9000/", true).find("<tr class=head>"), 0u);
  EXPECT_NE(Line(1, "localhost:9000/", false, 2).find("<td class=head align=right>10"), std::string::npos);
  Layout(kExtension, "");
  EXPECT_EQ(Line(1), "<tr class=one><td>&#160;&#160;&#160;</td>\n</tr>\n\n");
}

TEST_F(Rows, PieRowsTakeTheSliceColours) {
  Extension();
  Layout(kExtension, "NS");
  rep_.pieColours = 1;
  EXPECT_EQ(Line(1).find("<tr bgcolor=\"#80FF80\">"), 0u);
  EXPECT_EQ(Line(12).find("<tr bgcolor=\"#FFBB80\">"), 0u);
  EXPECT_EQ(Line(13).find("<tr bgcolor=\"#CCCCCC\">"), 0u);
  EXPECT_EQ(Line(14).find("<tr class=two>"), 0u);
  EXPECT_EQ(Line(15).find("<tr class=one>"), 0u);
}

TEST(PieColor, PaletteThenNothing) {
  const char* expected[] = {"#FFBB80", "#80FF80", "#8080FF", "#FF8080", "#80EEEE", "#FFFF80", "#FF80FF",
                            "#80FFBB", "#80BBFF", "#FF80BB", "#BBFF80", "#BB80FF", "#FFBB80", "#CCCCCC"};
  for (int row = 0; row <= 13; ++row) EXPECT_STREQ(PieColor(row), expected[row]) << row;
  EXPECT_STREQ(PieColor(-3), "#FFBB80");
  EXPECT_EQ(PieColor(14), nullptr);
}

TEST_F(Rows, TextOutputLeavesOutPictureColumns) {
  Extension();
  Layout(kExtension, "NS.HB.HN.$o");
  // The row's spacer, then each cell with the spacer after it.
  EXPECT_EQ(Count(Line(1), "<td"), 1 + 2 * 4);
  EXPECT_EQ(Count(Line(1, "@"), "<td"), 1 + 2 * 2);  // one cell fewer per picture column
  EXPECT_EQ(Count(Line(1, "+"), "<td"), 1 + 2 * 2);
  EXPECT_EQ(Line(1, "@").find("<IMG"), std::string::npos);
}

// The heading and the cells of a column stand on the same side, so the last
// column's heading and cell close with the same spacer: one blank after a
// left-aligned one, three after a right-aligned one.
TEST_F(Rows, HeadingAndCellsCloseTheLastColumnAlike) {
  const std::string kLeft = "</td><td>&#160;</td>\n</tr>\n\n";
  const std::string kRight = "</td><td>&#160;&#160;&#160;</td>\n</tr>\n\n";
  struct Case {
    int type;
    const char* columns;
    uint32_t name;  // 0: a text name
    bool left;
  } cases[] = {
      {.type = kLog2Size, .columns = "HN.NH", .name = 12, .left = true},
      {.type = kHost, .columns = "HN.NI", .name = 0, .left = true},
      {.type = kHost, .columns = "HN.Ni", .name = 0, .left = true},
      {.type = kGroup, .columns = "HN.NW", .name = 3, .left = true},
      {.type = kParseError, .columns = "LS.NN", .name = 7, .left = false},
      {.type = kLog2Duration, .columns = "HN.NU", .name = 5, .left = false},
      {.type = kExtension, .columns = "HN.NS", .name = 0, .left = true},
      {.type = kExtension, .columns = "NS.HN", .name = 0, .left = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.columns);
    Layout(c.type, c.columns);
    rep_.sort = SortByCKey('H');
    if (c.name)
      row_.Clear(c.type, c.name, FLAG_NUMBER);
    else
      row_.Clear(c.type, Str("www.example.com"));
    row_->hitsonly.hits.hits = 4;
    char* out = Page();
    DoHeading(out, &rep_, "Bytes", "Bytes", "10", true, "localhost:9000/", 0, nullptr, nullptr, 0);
    const std::string heading = out;
    const std::string line = Line(1);
    EXPECT_TRUE(heading.ends_with(c.left ? kLeft : kRight)) << heading;
    EXPECT_TRUE(line.ends_with(c.left ? kLeft : kRight)) << line;
  }
}

TEST_F(Rows, RowsWithAHistoryAreMeasuredOverTheirLife) {
  // 10 hits over a row's own 5 days show as 2.0 a day whatever the set's length.
  Layout(kExtension, "HE");
  ASSERT_TRUE(HasHist(kExtension));
  Extension();
  set_.last_time = 86400 * 1000;
  row_->ext.history.first_time = set_.last_time - 5 * 86400;
  EXPECT_NE(Line(1).find("<td align=right>2.0</td>"), std::string::npos) << Line(1);
}

TEST_F(Rows, DayGraphsHaveOneBarPerDayUpToThirtyTwo) {
  Extension();
  set_.last_time = 86400 * 1000;
  for (int i = 0; i < 32; ++i) row_->ext.history.day_counts[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(Count(Graph(10, false), "<img src=\"/art/b"), 10);
  EXPECT_EQ(Count(Graph(400, false), "<img src=\"/art/b"), 32);
  EXPECT_EQ(Graph(0, false), "<nobr>\n</nobr>\n");
  const std::string g = Graph(3, false);
  EXPECT_EQ(g.find("<nobr>\n<img src=\"/art/"), 0u);
  EXPECT_NE(g.find("<img src=\"/art/clear.gif\" width=1 height=40 alt=\"\"\n></nobr>\n"), std::string::npos) << g;
  // Even indexes (the last day is index 0) get the spacing.
  EXPECT_EQ(Count(g, " hspace=1\n>"), 2);
}

TEST_F(Rows, BarHeightsStandAgainstThePeak) {
  Extension();
  set_.last_time = 86400 * 1000;
  uint8_t* days = row_->ext.history.day_counts;
  days[0] = 200;  // the peak
  days[1] = 0;
  days[2] = 199;
  days[3] = 100;
  const std::string g = Graph(4, false);
  std::vector<int> heights;
  const std::regex height("width=4 height=(\\d+)");
  for (auto it = std::sregex_iterator(g.begin(), g.end(), height);
       it != std::sregex_iterator(); ++it)
    heights.push_back(std::stoi((*it)[1]));
  ASSERT_EQ(heights.size(), 4u);  // oldest first
  EXPECT_EQ(heights[0], 20);
  EXPECT_EQ(heights[1], 39);  // just below the peak
  EXPECT_EQ(heights[2], 1);   // nothing that day
  EXPECT_EQ(heights[3], 40);
}

TEST_F(Rows, WeekendBarsAndLabels) {
  Extension();
  // 10 January 1970, a Saturday, is day 9.
  set_.last_time = 9 * 86400 + 3600;
  row_->ext.history.newest_day = 9;
  row_->ext.history.day_shift = 2;
  for (int i = 0; i < 7; ++i) row_->ext.history.day_counts[i] = 5;
  const std::string g = Graph(7, true);
  // Sunday 4 January to Saturday 10 January: weekend bars first and last.
  const size_t first = g.find("<img src=\"/art/bl.gif\" title=\"About 20 on 01/04/70\"");
  EXPECT_EQ(first, std::string("<nobr>\n").size()) << g;
  EXPECT_NE(g.find("<img src=\"/art/bl.gif\" title=\"About 20 on 01/10/70\" width=4 height=40 hspace=1\n>"),
            std::string::npos)
      << g;
  EXPECT_EQ(Count(g, "/art/bl.gif"), 2);
  EXPECT_EQ(Count(g, "/art/b.gif"), 5);
  row_->ext.history.day_shift = 0;
  EXPECT_NE(Graph(7, true).find("title=\"5 on 01/07/70\""), std::string::npos);
  ASSERT_TRUE(CFGSet("EuroDates", 0, "1"));
  EXPECT_NE(Graph(7, true).find("title=\"5 on 07/01/70\""), std::string::npos);
}

}  // namespace
