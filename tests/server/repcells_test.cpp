// Report cells: each format's output form, shares and bars against their
// denominators, byte columns in the table's unit, rates, names with their
// links and escapes, detail sub-lines, parent rows, repeated values and the
// text output that has no pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../pool_environment.h"
#include "cell_fixture.h"
#include "common/dates.h"
#include "common/errqueue.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "common/text.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "server/repcells.h"

namespace {

using qel_test::CellTest;

// Every test builds one report row by hand and compares the HTML that DoItem writes for a column
// with the expected text. Layout sets the row type and the columns from a dotted list of
// two-character codes; row_, totals_, maxima_ and cumulative_ then supply the value and its
// denominators, and rep_ the switches of the report. Cell returns a column with its table tags,
// Bare the content alone. These objects are kept between calls, so within a test the order of the
// assignments matters: a later check sees what the earlier ones left.
constexpr const char* kServed = "localhost:9000/";
// The end of a cell followed by a spacer cell of three blanks; left-aligned columns that aren't
// the last of the layout close with it too.
constexpr const char* kRight = "</td><td>&#160;&#160;&#160;</td>\n";

// Wraps DoItem for the tests below: a test names just the arguments that differ from the defaults
// of Call, and the entries come from the fixture's own members.
class Cells : public CellTest {
 protected:
  // The defaults describe a set of 30 days, which is 3000 hundredths of a day, and a recent window
  // of 2100 hundredths, or three weeks. Passing details also turns on the flag for detail
  // sub-lines.
  struct Call {
    int column = 0;
    const char* context = kServed;
    bool cell = true;
    const OtherHits* details = nullptr;
    int days = 30;
    int hundredths = 3000;
    int bytesScale = 0;
    int recentBytesScale = 0;
    int window = 2100;
  };
  std::string Cell(const Call& c) {
    char* out = Page();
    char* end = DoItem(out, &rep_, row_.get(), totals_.get(), maxima_.get(), cumulative_.get(), c.days,
                       c.hundredths, c.bytesScale, c.recentBytesScale, c.context, st_.get(),
                       c.details != nullptr, c.cell, c.column, c.window, c.details, false);
    // DoItem must return the address of the terminating zero, because a caller that appends the
    // next cell goes on writing there.
    EXPECT_EQ(end, out + std::strlen(out));
    return out;
  }
  std::string Cell(int column = 0) { return Cell(Call{.column = column}); }
  std::string Bare(int column = 0, const char* context = kServed) {
    return Cell(Call{.column = column, .context = context, .cell = false});
  }
  // A Request row of 50 hits among 200, the largest 100, 150 so far, in a
  // set of 400.
  void Requests() {
    row_.Clear(kRequest, Str("/index.html"));
    row_->file.hits.hits = 50;
    row_->file.visits = 20;
    row_->file.enters = 40;
    totals_.Clear(kRequest);
    totals_->file.hits.hits = 200;
    totals_->file.enters = 80;
    maxima_.Clear(kRequest);
    maxima_->file.hits.hits = 100;
    cumulative_.Clear(kRequest);
    cumulative_->file.hits.hits = 150;
    set_.visit_hits = 400;
  }
};

// The shares differ in their denominator: HP divides the 50 hits by the table's 200, Ht by the
// set's 400 and HM by the largest row's 100, while HF divides the running 150 by 200.
TEST_F(Cells, EachNumberAndShareFormatHasItsForm) {
  Requests();
  struct Case {
    const char* column;
    const char* cell;
  } cases[] = {
      {"HN", "<td align=right>50"},
      {"HP", "<td align=right>25.00%"},
      {"Hd", "<td align=right>25%"},
      {"Ht", "<td align=right>12.50%"},
      {"HM", "<td align=right>50.00%"},
      {"HF", "<td align=right>75.00%"},
      {"VX", "<td align=right>40.00%"},  // 20 visits of the row's 50 hits
      {"VZ", "<td align=right>25.00%"},  // requests: against the table's 80 entries
      {"Ve", "<td align=right>50.00%"},  // the row's own 40 entries
      {"Hp", "<td align=right>&#160;"},  // no pair record
      {"Hn", "<td align=right>50"},
      {"rN", "<td align=right>7"},
  };
  rep_.rowCount = 7;
  for (const Case& c : cases) {
    // The added HN keeps the tested column from being the last of the layout.
    Layout(kRequest, (std::string(c.column) + ".HN").c_str());
    EXPECT_EQ(Cell(0), std::string(c.cell) + kRight) << c.column;
  }
}

// A full bar is 200 pixels wide: 50 of 100 hits give 100. Nothing still draws 1 pixel, and 999 of
// 1000 give 199 since the fraction is cut off. HB draws from the left, Hf from the right.
TEST_F(Cells, BarsStandAgainstTheMaximum) {
  Requests();
  Layout(kRequest, "HB.Hf");
  struct Case {
    uint32_t hits;
    int width;
  } cases[] = {{50, 100}, {100, 200}, {0, 1}, {999, 199}};
  maxima_->file.hits.hits = 100;
  for (const Case& c : cases) {
    // The 999 marks the case that raises the maximum to 1000; it has to stay last, since the
    // maximum isn't set back.
    if (c.hits == 999) {
      maxima_->file.hits.hits = 1000;  // 99.9 percent of the maximum
      row_->file.hits.hits = 999;
    } else {
      row_->file.hits.hits = c.hits;
    }
    const std::string width = "\" width=" + std::to_string(c.width) + " height=8>";
    EXPECT_EQ(Cell(0), "<td width=200><IMG src=\"/art/b.gif" + width + kRight) << c.hits;
    EXPECT_EQ(Cell(1), "<td align=right width=200><IMG src=\"/art/b.gif" + width +
                           "</td><td>&#160;&#160;&#160;</td>\n")
        << c.hits;
  }
  // Share bars stand against 10000: 20 visits of 50 hits is 40 percent.
  Layout(kRequest, "Vb.HN");
  // The loop left 999 hits in the row; with 50 again, the 20 visits are 40 percent, which is 80 of
  // the 200 pixels.
  row_->file.hits.hits = 50;
  EXPECT_NE(Cell(0).find("width=80 height=8>"), std::string::npos) << Cell(0);
}

TEST_F(Cells, WeekendDaysGetTheirOwnBar) {
  Layout(kDay, "HB.HN");
  maxima_.Clear(kDay);
  maxima_->date.hits.hits = 10;
  for (uint32_t day : {0u, 2u, 3u}) {  // Thursday 1 January 1970, Saturday, Sunday
    row_.Clear(kDay, day, FLAG_NUMBER);
    row_->date.hits.hits = 5;
    // Day 0 is the Thursday, so the condition picks the weekend picture for the two other days.
    EXPECT_NE(Cell(0).find(day ? "/art/bl.gif" : "/art/b.gif"), std::string::npos) << day;
  }
}

// The row's three weekly counts add up to 300; over a window of 21 days that is 100 a week. Totals
// and maxima hold such rates already, so the shares are 100 of 400 and 100 of 200.
TEST_F(Cells, RecentCountsArePerWeekOverTheWindow) {
  Layout(kRequest, "IN.IP.IM");
  row_.Clear(kRequest, Str("/a"));
  row_->file.history.hist.week_hits[0] = 100;
  row_->file.history.hist.week_hits[1] = 120;
  row_->file.history.hist.week_hits[2] = 80;
  totals_.Clear(kRequest);
  totals_->file.history.hist.week_hits[0] = 400;  // already a rate per week
  maxima_.Clear(kRequest);
  maxima_->file.history.hist.week_hits[0] = 200;
  EXPECT_EQ(Cell(Call{.column = 0, .window = 2100}), std::string("<td align=right>100") + kRight);
  EXPECT_EQ(Cell(Call{.column = 1, .window = 2100}), std::string("<td align=right>25.00%") + kRight);
  EXPECT_EQ(Cell(Call{.column = 2, .window = 2100}), std::string("<td align=right>50.00%") + kRight);
  EXPECT_EQ(Bare(0), "100");
}

// The row's own type and number give the length of its period. An hour's 10 hits are multiplied by
// 24, a week's 70 divided by 7. Months and quarters are counted from January 1900, so month 1201
// is 100 years and one month on, and its leap day counts.
TEST_F(Cells, RatesPerDayFollowThePeriodOfTheRow) {
  struct Case {
    int type;
    uint32_t name;
    uint32_t hits;
    int hundredths;
    const char* shown;
  } cases[] = {
      {kHour, 100, 10, 0, "240.0"},
      {kYear, 100, 1000, 0, "2.7"},     // 1000 * 6000 / 219000 = 27 tenths
      {kDay, 100, 30, 0, "30.0"},
      {kWeek, 100, 70, 0, "10.0"},
      {kMonth, 1201, 290, 0, "10.0"},   // February 2000: 29 days
      {kMonth, 1200, 310, 0, "10.0"},   // January 2000
      {kQuarter, 400, 910, 0, "10.0"},  // first quarter of 2000: 91 days
  };
  for (const Case& c : cases) {
    Layout(c.type, "HE");
    row_.Clear(c.type, c.name, FLAG_NUMBER);
    row_->date.hits.hits = c.hits;
    EXPECT_EQ(Bare(0), c.shown) << c.type << " " << c.name;
  }
  // Other rows: the set's length in hundredths of a day, at least 48 units.
  Layout(kExtension, "HE");
  row_.Clear(kExtension, Str(".gif"));
  row_->ext.hits.hits = 50;
  EXPECT_EQ(Cell(Call{.column = 0, .cell = false, .hundredths = 1000}), "5.0");
  // A day has 600 units here, so one hundredth of a day is 6 units and is raised to 48. The result
  // is 50 * 6000 / 48 = 6250 tenths; without the floor a very short set would show absurd rates.
  EXPECT_EQ(Cell(Call{.column = 0, .cell = false, .hundredths = 1}), "625.0");
}

// The limit itself is no longer new: 2799 hundredths still say so, while at exactly 2800 the row,
// which has no counts, shows a growth of zero.
TEST_F(Cells, GrowthOfANewRowShowsNewUntilTwentyEightDays) {
  Layout(kRequest, "iP");
  row_.Clear(kRequest, Str("/a"));
  EXPECT_EQ(Cell(Call{.column = 0, .cell = false, .hundredths = 2700}), "(New)");
  EXPECT_EQ(Cell(Call{.column = 0, .cell = false, .hundredths = 2799}), "(New)");
  EXPECT_EQ(Cell(Call{.column = 0, .cell = false, .hundredths = 2800}), "0.00%");
}

TEST_F(Cells, SignedValuesShowTheirMinus) {
  Layout(kDay, "vN.vP.vB");
  row_.Clear(kDay, 100, FLAG_NUMBER);
  // The value is kept in hundredths, so -1234 reads -12.34; against the total of 2468 it is minus
  // one half.
  row_->date.value = -1234;
  totals_.Clear(kDay);
  totals_->date.value = 2468;
  maxima_.Clear(kDay);
  maxima_->date.value = -5;  // a negative maximum counts as 0
  EXPECT_EQ(Bare(0), "-12.34");
  EXPECT_EQ(Bare(1), "-50.00%");
  EXPECT_NE(Cell(2).find("width=1 height=8>"), std::string::npos);  // a negative bar is 1 pixel
}

// BV takes its unit from the table's total so that all rows of the column can be compared: 3 MiB
// is 3,072K beside a total of 12 MiB. BN writes the bytes in full, and Bh divides by the 4 hits
// first, giving 786,432 bytes.
TEST_F(Cells, ByteColumnsUseTheTableUnit) {
  Layout(kRequest, "BV.BP.BN.Bh");
  row_.Clear(kRequest, Str("/a"));
  row_->file.hits.hits = 4;
  VLAddS64(&row_->file.hits.bytes, 3 * 1048576);
  totals_.Clear(kRequest);
  VLAddS64(&totals_->file.hits.bytes, 12 * 1048576);
  char unit[kVLUnitNameSize];
  int scale;
  VLScale(&totals_->file.hits.bytes, unit, &scale);
  EXPECT_STREQ(unit, "KBytes");
  EXPECT_EQ(Cell(Call{.column = 0, .cell = false, .bytesScale = scale}), "3,072K");
  EXPECT_EQ(Cell(Call{.column = 1, .cell = false, .bytesScale = scale}), "25.00%");
  EXPECT_EQ(Bare(2), "3,145,728");
  EXPECT_EQ(Bare(3), "768.00K");  // per hit, in a unit of its own
  // A spreadsheet needs plain numbers, so unit letters, thousands separators and scaling all go.
  rep_.spreadsheet = 1;
  EXPECT_EQ(Cell(Call{.column = 0, .cell = false, .bytesScale = scale}), "3145728");
  EXPECT_EQ(Bare(3), "786432");
}

TEST_F(Cells, BitsPerSecondDropTheByteLetter) {
  Layout(kDay, "BR");
  row_.Clear(kDay, 100, FLAG_NUMBER);
  // A day has 86400 seconds, so this row averages 1000 bytes a second.
  VLAddS64(&row_->date.hits.bytes, 86400LL * 1000);
  const std::string shown = Bare(0);
  EXPECT_EQ(shown.substr(shown.size() - 3), "bps") << shown;
  EXPECT_EQ(shown.find('B'), std::string::npos) << shown;
  rep_.spreadsheet = 1;
  EXPECT_EQ(Bare(0).find("bps"), std::string::npos);
}

// S writes the whole name, s a clipped one on served pages. Markup characters and both kinds of
// quote become numeric entities, so a name from a log can't open a tag or end an attribute.
TEST_F(Cells, NamesAreEscapedAndClippedOnlyOnServedPages) {
  const std::string hostile = "/a<script>alert(\"x\")</script>&'b";
  Layout(kRequest, "NS.Ns.NS");
  row_.Clear(kRequest, Str(hostile.c_str()));
  EXPECT_EQ(Cell(0), "<td>/a&#60;script&#62;alert(&#34;x&#34;)&#60;/script&#62;&#38;&#39;b" +
                         std::string(kRight));
  // The last left-aligned column closes with one blank.
  EXPECT_EQ(Cell(2).substr(Cell(2).size() - 21), "</td><td>&#160;</td>\n");
  const std::string longName = "/" + std::string(200, 'x') + ".html";
  row_.Clear(kRequest, Str(longName.c_str()));
  // The name has 206 characters; the bound of 90 leaves room for whatever marks the cut.
  EXPECT_LT(Bare(1).size(), 90u);                      // clipped to about 70 on a served page
  EXPECT_EQ(Bare(1, "@"), longName);                   // whole in text output
  EXPECT_EQ(Bare(0), longName);                        // S never clips
  // Nothing is left of this name, and a blank entity stands in for it.
  row_.Clear(kRequest, Str("\x01\x02  "));
  EXPECT_EQ(Bare(0), "&#160;");                        // leading blanks and controls skipped
}

TEST_F(Cells, OnlyWebAddressesBecomeLinks) {
  Layout(kReferrer, "NL");
  struct Case {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://ex.org/a b\"c", "<A HREF=\"http://ex.org/a%20b%22c\">http://ex.org/a b&#34;c</A>"},
      {"HTTPS://ex.org/", "<A HREF=\"HTTPS://ex.org/\">HTTPS://ex.org/</A>"},
      {"ftp://ex.org/f", "<A HREF=\"ftp://ex.org/f\">ftp://ex.org/f</A>"},
      {"javascript://%0Aalert(1)", "javascript://%0Aalert(1)"},
      {"data://x", "data://x"},
      {"\"><img src=x onerror=alert(1)>", "&#34;&#62;&#60;img src=x onerror=alert(1)&#62;"},
  };
  for (const Case& c : cases) {
    row_.Clear(kReferrer, Str(c.url));
    EXPECT_EQ(Bare(0), c.shown) << c.url;
  }
  // On embedded pages the same link also carries rel="nofollow".
  rep_.embedded = 1;
  row_.Clear(kReferrer, Str("http://ex.org/"));
  EXPECT_EQ(Bare(0), "<A HREF=\"http://ex.org/\" rel=\"nofollow\">http://ex.org/</A>");
}

// A request holds just a path, so its link is the site address with the path added. Without a web
// address as siteUrl the name stays text, and so does "(none)", which is no path.
TEST_F(Cells, LocalLinksNeedAWebSiteAddress) {
  Layout(kRequest, "NG");
  row_.Clear(kRequest, Str("/a b.html"));
  EXPECT_EQ(Bare(0), "/a b.html");  // no site address
  rep_.siteUrl = Str("javascript:");
  EXPECT_EQ(Bare(0), "/a b.html");
  rep_.siteUrl = Str("http://www.ex.org");
  EXPECT_EQ(Bare(0), "<A HREF=\"http://www.ex.org/a%20b.html\">/a b.html</A>");
  row_.Clear(kRequest, Str("(none)"));
  EXPECT_EQ(Bare(0), "(none)");
}

TEST_F(Cells, RepeatedValuesAreBlankedAgainstThePreviousRowOnly) {
  Layout(kReferrer, "NK.Nl");
  const uint32_t a = Str("http://a.example/"), b = Str("http://b.example/");
  const uint32_t names[] = {a, a, b, a};
  const bool blank[] = {false, true, false, false};
  // What was shown last is remembered between calls, for each column apart. Every column is
  // therefore asked once per row: a second call would find its own value and come out blank. The
  // last a shows again because b stood between.
  for (int i = 0; i < 4; ++i) {
    row_.Clear(kReferrer, names[i]);
    const bool kBlank = Bare(0) == "&#160;";
    EXPECT_EQ(kBlank, blank[i]) << i;
    EXPECT_EQ(Bare(1) == "&#160;", blank[i]) << i;
  }
}

// The lines under a row split its count: 30, 20, 5 and 5 for all others make up the 60. The number
// column and the name column write the same number of lines, so that counts and names stay side by
// side.
TEST_F(Cells, DetailListsAddSubLinesAndCounts) {
  Layout(kReferrer, "HN.NS.NL");
  row_.Clear(kReferrer, Str("http://ex.org/search"));
  row_->refer.hits.hits = 60;
  OtherHits& list = row_->refer.urls;
  list.top[0] = {Str("q=a"), 30};
  list.top[1] = {Str("q=<b>"), 20};
  list.top[2] = {Str("q=c"), 5};
  list.others = 5;
  EXPECT_EQ(Cell(Call{.column = 0, .details = &list}),
            "<td align=right>60<br>\n30<br>\n20<br>\n5<br>\n5" + std::string(kRight));
  EXPECT_EQ(Cell(Call{.column = 1, .details = &list}),
            "<td>http://ex.org/search<br>\n&#160;&#160;&#160;q=a<br>\n&#160;&#160;&#160;q=&#60;b&#62;"
            "<br>\n&#160;&#160;&#160;q=c<br>\n&#160;&#160;&#160;All&#160;others" +
                std::string(kRight));
  const std::string links = Cell(Call{.column = 2, .details = &list});
  // The link joins the referrer and the query with nothing between them, percent-coding the query
  // in the address and escaping it in the text.
  EXPECT_NE(links.find("<A HREF=\"http://ex.org/searchq=%3Cb%3E\"><NOBR>q=&#60;b&#62;</NOBR></A>"),
            std::string::npos)
      << links;
  // Without the detail sub-lines a referrer's link carries its first query.
  EXPECT_EQ(Bare(2), "<A HREF=\"http://ex.org/searchq=a\">http://ex.org/search</A>");
}

TEST_F(Cells, ParentRowsOfPairReports) {
  Layout(kEnginePhrase, "NS.LS.Hp.Hn.nN");
  const uint32_t engine = Str("engine.example"), phrase = Str("blue shoes");
  row_.Clear(kEnginePhrase, engine);  // a parent row: no second key
  // Without FLAG_KEY2 this field holds a count, so it must not be looked up as a string.
  row_->pair.key2 = 40;               // its group total
  rep_.nestedRows = 0;                // grouped by second key
  EXPECT_EQ(Bare(0), "&#160;");
  EXPECT_EQ(Bare(1), "engine.example");
  EXPECT_EQ(Bare(2), "&#160;");
  // nestedRows decides which of the two name columns shows the parent's name; the other stays
  // blank.
  rep_.nestedRows = 1;
  EXPECT_EQ(Bare(0), "engine.example");
  EXPECT_EQ(Bare(1), "&#160;");
  row_.Clear(kEnginePhrase, engine, FLAG_KEY2);
  row_->pair.key2 = phrase;
  row_->pair.count = 10;
  // The share of a pair is taken within its parent: 10 of 40.
  rep_.parentHits = 40;
  EXPECT_EQ(Bare(1), "blue shoes");
  EXPECT_EQ(Bare(2), "25.00%");
  EXPECT_EQ(Bare(3), "&#160;");
  EXPECT_EQ(Bare(4), "&#160;");  // pair records count no group
}

// In both text contexts the six picture columns write nothing at all, not even an empty cell; the
// number column after them, index 6, is written as usual.
TEST_F(Cells, TextOutputHasNoPictures) {
  Requests();
  Layout(kRequest, "HB.Hf.Hb.Hv.$o.$O.HN");
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Cell(Call{.column = i, .context = "@"}), "") << i;
    EXPECT_EQ(Cell(Call{.column = i, .context = "+"}), "") << i;
  }
  EXPECT_EQ(Cell(Call{.column = 6, .context = "@"}), "<td align=right>50" + std::string(kRight));
}

TEST_F(Cells, TimesDatesAndDurations) {
  Layout(kServerDown, "MT.NQ.Nq");
  // The time is 365 days after the start of 1970, which had no leap day, so it falls on midnight
  // of 1 January 1971. The gap of 3725 seconds is 3600 + 2 * 60 + 5.
  row_.Clear(kServerDown, 86400 * 365, FLAG_NUMBER);
  row_->server_down.gap = 3725;
  EXPECT_EQ(Bare(0), "1:02:05");
  EXPECT_EQ(Bare(1), "Jan 01, 1971 12:00AM");
  CFGSet("MilTime", 0, "1");
  EXPECT_EQ(Bare(1), "Jan 01, 1971 00:00");
}

// Bucket k above 1 starts at 2^(k-2): bucket 11 runs from 512 to 1023. From 1K on, the upper end
// is written as the start of the next bucket, so bucket 12 reads 1K-2K.
TEST_F(Cells, HistogramBucketsAreRanges) {
  Layout(kLog2Size, "NH");
  struct Case {
    uint32_t k;
    const char* range;
  } cases[] = {{1, "0"}, {2, "1"}, {3, "2-3"}, {11, "512-1023"}, {12, "1K-2K"}, {21, "512K-1024K"},
               {22, "1M-2M"}};
  for (const Case& c : cases) {
    row_.Clear(kLog2Size, c.k, FLAG_NUMBER);
    EXPECT_EQ(Bare(0), c.range) << c.k;
  }
}

TEST_F(Cells, HistorySeriesWriteOneCellPerCounter) {
  Layout(kRequestHistory, "dN");
  row_.Clear(kRequestHistory, Str("/a"));
  set_.last_time = 86400 * 100 + 3600;
  row_->history.last_time = set_.last_time;
  // The row begins ten days before the end of the set, so all eight daily counters lie within its
  // lifetime.
  row_->history.first_time = 86400 * 90;
  row_->history.last_month = static_cast<int16_t>(840);
  for (int i = 0; i < 8; ++i) row_->history.days[i] = static_cast<uint32_t>(10 + i);
  const std::string cells = Cell(0);
  size_t count = 0;
  // The search for "<td" doesn't match closing tags, so it counts each value cell and each spacer
  // once.
  for (size_t at = cells.find("<td"); at != std::string::npos; at = cells.find("<td", at + 1)) ++count;
  EXPECT_EQ(count, 8u + 8u) << cells;  // eight counters, each with its spacer
  EXPECT_EQ(cells.find("<td align=right>10</td><td>&#160;</td>\n"), 0u) << cells;
  EXPECT_NE(cells.find("<td align=right>17" + std::string(kRight)), std::string::npos) << cells;
  EXPECT_EQ(Bare(0), "10 11 12 13 14 15 16 17");
}

// With this special report the hit fields of an agent hold visits by platform, and each is a share
// of the 200 visits: 100, 50, 20, 20 and 10. The jM column writes whole percents for the first two
// alone.
TEST_F(Cells, PlatformSharesOfAnAgent) {
  rep_.special = 'A';
  Layout(kAgent, "jP");
  row_.Clear(kAgent, Str("MSIE 6.0 / Windows"));
  row_->agent.visits = 200;
  row_->agent.hits.hits = 100;     // Windows
  row_->agent.hits.pages = 50;     // Macintosh
  row_->agent.hits.downloads = 20; // Mobile
  row_->agent.hits.errors = 20;    // Linux/Unix
  row_->agent.hits.bytes.hi = 10;  // Others: the word after Linux/Unix
  EXPECT_EQ(Bare(0), "50.00% 25.00% 10.00% 10.00% 5.00%");
  Layout(kAgent, "jM");
  EXPECT_EQ(Bare(0), "50% 25%");
}

// The cA column tells the state of a log, and the checks change one or two fields at a time. A log
// with a time and parse errors links to those errors; without a time, errors lead to the format
// guesser and no errors mean Empty; a time but no lines means InProcess.
TEST_F(Cells, LogFileDetails) {
  Layout(kLogFile, "/J.cA.GN");
  row_.Clear(kLogFile, 7, FLAG_NUMBER);
  row_->log.folder1 = Str("ex.org");
  row_->log.folder2 = Str("<srv>");
  row_->log.file_name = Str("access.log");
  row_->log.earliest_time = 1000;
  row_->log.lines = 10;
  row_->log.parse_errors = 3;
  EXPECT_EQ(Bare(0), "ex.org / &#60;srv&#62; / access.log");
  EXPECT_EQ(Bare(1), "<A HREF=\"/report/_Parse+Errors._L0.NN.LS?M=3&N=7\">3</A>");
  row_->log.earliest_time = kNoTime;
  EXPECT_EQ(Bare(1), "<A HREF=\"/guess-format?7\">ParseErr</A>");
  row_->log.parse_errors = 0;
  EXPECT_EQ(Bare(1), "Empty");
  row_->log.earliest_time = 1000;
  row_->log.lines = 0;
  EXPECT_EQ(Bare(1), "InProcess");
  // Embedded pages get the bare number of errors without the link.
  rep_.embedded = 1;
  row_->log.parse_errors = 2;
  row_->log.lines = 5;
  EXPECT_EQ(Bare(1), "2");
  // A gap in service names the log it was found in.
  AnyEntry* log = dt_->Insert(1, kLogFile | (FLAG_NUMBER << 8), 7);
  ASSERT_NE(log, nullptr);
  log->log.file_name = Str("error.log");
  Layout(kServerDown, "/J");
  row_.Clear(kServerDown, 1000, FLAG_NUMBER);
  // For a gap this field is the number of the log, which the cell looks up among the log entries.
  // Log 7 was inserted above, while 8 has no entry and gives a blank.
  row_->h.set = 7;
  EXPECT_EQ(Bare(0), "error.log");
  row_->h.set = 8;
  EXPECT_EQ(Bare(0), "&#160;");
}

// All columns read the same row. Differences stop at zero: 3 exits less 4 single-page visits would
// be negative. In the KN quotient the 6 is half of 12 and rounds to the nearest tenth: 256 / 12 is
// 21, shown as 2.1.
TEST_F(Cells, ValuesOfTheVisitColumns) {
  row_.Clear(kRequest, Str("/a"));
  FileEntry& f = row_->file;
  f.hits.hits = 10;
  f.hits.errors = 2;
  f.steps = 25;
  f.enters = 10;
  f.exits = 3;
  f.one_page = 4;
  f.reloads = 3;
  f.views = 4;
  f.view_time = 100;
  struct Case {
    const char* column;
    const char* shown;
  } cases[] = {
      {"KN", "2.1"},  // (25 * 10 + 6) / 12 tenths
      {"EN", "6"},    // entries less single-page visits
      {"XN", "0"},    // exits less single-page visits, never below 0
      {"SN", "4"},  {"4N", "12"}, {"ON", "3"}, {"QN", "7"},
      {"TN", "25"},   // 100 seconds over 4 timed views
      {"YT", "1:40"},
  };
  for (const Case& c : cases) {
    Layout(kRequest, c.column);
    EXPECT_EQ(Bare(0), c.shown) << c.column;
  }
  // The average time per view has no divisor now, so the cell is blank rather than a number.
  f.views = 0;
  Layout(kRequest, "TN");
  EXPECT_EQ(Bare(0), "&#160;");  // no timed view
}

TEST_F(Cells, HijackedBytesAndSizesOnDisk) {
  Layout(kRefDomain, "0N");
  row_.Clear(kRefDomain, Str("ex.org"));
  row_->refdomain.hits.hits = 4;
  row_->refdomain.hijacks = 1;
  VLAddS64(&row_->refdomain.hits.bytes, 1000);
  // The bytes are taken in proportion: 1000 for 4 hits, of which 1 counts as hijacked.
  EXPECT_EQ(Bare(0), "250");
  Layout(kLogFile, "oV");
  row_.Clear(kLogFile, 1, FLAG_NUMBER);
  row_->log.size_lo = 5 * 1048576;
  EXPECT_EQ(Cell(Call{.column = 0, .cell = false, .bytesScale = 0}), "5,120.0K");  // its own unit
  // The size is kept in two halves with the sign in the upper one, so -1 there makes the whole
  // negative.
  row_->log.size_hi = -1;  // a negative size counts as nothing
  EXPECT_EQ(Bare(0), "0B");
}

// A name from the settings is escaped like one from a log; a group without a name is shown by its
// number.
TEST_F(Cells, GroupNamesComeFromTheSettings) {
  Layout(kGroup, "NW");
  ASSERT_TRUE(CFGSet("Grp2Name", 1, "Shop & <Cart>"));
  row_.Clear(kGroup, 2, FLAG_NUMBER);
  EXPECT_EQ(Bare(0), "Shop &#38; &#60;Cart&#62;");
  row_.Clear(kGroup, 3, FLAG_NUMBER);
  EXPECT_EQ(Bare(0), "(Group-3)");
  row_.Clear(kGroup, 40, FLAG_NUMBER);
  EXPECT_EQ(Bare(0), "(Group-40)");
}

TEST_F(Cells, DrillDownsNarrowACatalogueReport) {
  Layout(kExtension, "NC");
  row_.Clear(kExtension, Str(".gif\"x"));
  const std::string link = Bare(0);
  const char* def = CFReport(0x14);
  ASSERT_NE(def, nullptr);
  // The link repeats the columns of the catalogue report, from the first dot of its definition on.
  // They are read from the catalogue here, so the test needs no change when that report gets other
  // columns.
  const std::string selector = std::strchr(def, '.');
  EXPECT_EQ(link, "<A HREF=\"/report/_Selected+Requests" + selector + "?M=8&#38;N=.gif%22x\">.gif&#34;x</A>");
  rep_.embedded = 1;
  EXPECT_EQ(Bare(0), ".gif&#34;x");
}

TEST_F(Cells, DrillDownOnARowWithoutOneQueuesAMessage) {
  // The queue is emptied before, so that the count is this cell's own, and again at the end for
  // the tests that follow.
  ErrReset();
  Layout(kCookie, "NC");
  row_.Clear(kCookie, Str("id=1"));
  EXPECT_EQ(Bare(0), "id=1");
  EXPECT_EQ(ErrCount(), 1);
  EXPECT_STREQ(ErrGet(0), "Invalid use of CF_STR_SRCH (23)!");
  ErrReset();
}

TEST_F(Cells, RequestsInADirectoryReportLinkToThemselvesToo) {
  rep_.reportId = 0x15;
  Layout(kDirectory, "NC.HN");
  // The type changes after Layout, so the columns are those of a directory report while the rows
  // are requests. Such a row gets two links: its name leads to the directories below it, the star
  // to the requests.
  rep_.type = kRequest;  // a directory report built from requests
  row_.Clear(kRequest, Str("/dir/"));
  const std::string link = Bare(0);
  EXPECT_EQ(link.find("<A HREF=\"/report/_Selected+Directories."), 0u) << link;
  EXPECT_NE(link.find("M=10&#38;N=%2Fdir%2F\">/dir/</A>&#160;<A HREF=\"/report/_Selected+Requests."),
            std::string::npos)
      << link;
  EXPECT_NE(link.find("M=1&#38;N=%2Fdir%2F\">*</A>"), std::string::npos) << link;
}

// Codes out of range still give a complete cell with a blank in it; a missing cell would move the
// rest of the row by one column.
TEST_F(Cells, InvalidCodesKeepTheCell) {
  Layout(kRequest, "HN");
  rep_.columnSlots[0].how = 46;
  EXPECT_EQ(Cell(0), "<td align=right>&#160;" + std::string(kRight));
  // The first code is set back, so that the second check fails on the other one alone.
  rep_.columnSlots[0].how = 1;
  rep_.columnSlots[0].what = 67;
  EXPECT_EQ(Bare(0), "&#160;");
}

// The M number of the link depends on the row and the report: 0 for Others, 9 for a named engine,
// 19 once special is 'e'. The second character of the column code picks the target, so Na leads to
// the search phrases with 21.
TEST_F(Cells, SearchEngineRowsDrillByTheirName) {
  rep_.defType = 103;
  Layout(kSearchEngine, "NC");
  rep_.defType = 103;
  row_.Clear(kSearchEngine, Str("Others"));
  EXPECT_EQ(Bare(0).find("<A HREF=\"/report/_Selected+Referring+Domains."), 0u) << Bare(0);
  EXPECT_NE(Bare(0).find("?M=0&#38;N=Others\">Others</A>"), std::string::npos) << Bare(0);
  row_.Clear(kSearchEngine, Str("www.search.example"));
  EXPECT_NE(Bare(0).find("?M=9&#38;N=www.search.example\">"), std::string::npos) << Bare(0);
  rep_.special = 'e';
  EXPECT_NE(Bare(0).find("?M=19&#38;N="), std::string::npos) << Bare(0);
  Layout(kSearchEngine, "Na");
  rep_.defType = 103;
  EXPECT_EQ(Bare(0).find("<A HREF=\"/report/_Search+Phrases+for+Selected+Search+Engine."), 0u) << Bare(0);
  EXPECT_NE(Bare(0).find("?M=21&#38;N="), std::string::npos) << Bare(0);
}

TEST_F(Cells, HostsByCountryDrillToTheirHosts) {
  rep_.special = 'G';
  Layout(kHost, "DC");
  row_.Clear(kHost, Str("de"));
  const std::string link = Bare(0);
  EXPECT_EQ(link.find("<A HREF=\"/report/_Selected+Hosts."), 0u) << link;
  EXPECT_NE(link.find("?M=15&#38;N=de\">"), std::string::npos) << link;
}

// The row's set number becomes the first part of the address, here 2; the two column codes differ
// in the page they open.
TEST_F(Cells, SubReportListsLinkToTheSubReport) {
  CFGReset(3);
  Layout(kDomain, "NC.Na");
  rep_.defType = 104;
  row_.Clear(kDomain, Str("Shop"));
  row_->h.set = 2;
  EXPECT_EQ(Bare(0), "<A HREF=\"/2/menu\">Shop</A>");
  EXPECT_EQ(Bare(1), "<A HREF=\"/2/overview\">Shop</A>");
}

// A path known from a worm gets an explanation beside it. The tests look for a part of the text,
// so the rest of the wording may change; the name itself is escaped in either case.
TEST_F(Cells, FailedRequestsAreExplained) {
  Layout(kRequest, "DS");
  row_.Clear(kRequest, Str("/scripts/root.exe"));
  EXPECT_NE(Bare(0).find("NIMDA worm"), std::string::npos) << Bare(0);
  row_.Clear(kRequest, Str("/<b>x"));
  EXPECT_EQ(Bare(0).find("/&#60;b&#62;x"), 0u) << Bare(0);
}

TEST_F(Cells, TemplateTablesAlignAndWrapTheirNames) {
  Layout(kExtension, "NS.HN.NS");
  row_.Clear(kExtension, Str(".gif"));
  rep_.nowrapNames = 1;
  EXPECT_EQ(Cell(0).find("<td nowrap>.gif"), 0u) << Cell(0);
  // The last left-aligned column takes the remaining width of the table.
  EXPECT_EQ(Cell(2).find("<td width=100% nowrap>.gif"), 0u) << Cell(2);
  EXPECT_EQ(Cell(1).find("<td align=right>"), 0u);
  rep_.rightNames = 1;
  // nowrapNames is still on, yet a right-aligned name gets the plain tag of the number columns.
  EXPECT_EQ(Cell(0).find("<td align=right>.gif"), 0u) << Cell(0);
}

// The link goes to the engine's own host with the phrase as the query, blanks as plus signs and
// the rest percent-coded. An engine name that isn't a host name makes no link, so a forged one
// can't put a script into the address.
TEST_F(Cells, PhrasesLinkToASearchOnTheirEngine) {
  Layout(kEnginePhrase, "Lj");
  row_.Clear(kEnginePhrase, Str("www.google.de"), FLAG_KEY2);
  row_->pair.key2 = Str("blue \"shoes\" & <socks>");
  EXPECT_EQ(Bare(0), "<A HREF=\"http://www.google.de/search?q=blue+%22shoes%22+%26+%3Csocks%3E\">"
                     "blue &#34;shoes&#34; &#38; &#60;socks&#62;</A>");
  row_.Clear(kEnginePhrase, Str("javascript:alert(1)//"), FLAG_KEY2);
  row_->pair.key2 = Str("x");
  EXPECT_EQ(Bare(0), "x");
}

TEST_F(Cells, PathsListTheirPages) {
  Layout(kPath, "NY");
  // A path is stored as one string: the numbers of its pages in base 128, with commas between. The
  // empty item made by the two commas in a row is shown as ". . .", standing for pages left out.
  char list[64], *p = list;
  p = PrintBase128(p, Str("/a"));
  *p++ = ',';
  p = PrintBase128(p, Str("/b<"));
  *p++ = ',';
  *p++ = ',';
  p = PrintBase128(p, Str("/z"));
  *p = '\0';
  row_.Clear(kPath, Str(list));
  EXPECT_EQ(Cell(0), "<td>/a<br>&#160;&#160;&#160;/b&#60;<br>&#160;&#160;&#160;. . .<br>&#160;&#160;&#160;/z"
                     "</td><td>&#160;</td>\n");
}

TEST_F(Cells, NumericHostsShowTheirResolvedNameOrAddress) {
  Layout(kHost, "NI.Ni.NS");
  // The first part of the address is in the highest byte, so this number reads 192.0.2.7. The
  // translation record is inserted under the same number, which is how the cell finds the name.
  const uint32_t ip = (192u << 24) | (0u << 16) | (2u << 8) | 7u;
  row_.Clear(kHost, ip, FLAG_NUMBER);
  AnyEntry* dns = dt_->Insert(1, kDNSTranslation | (FLAG_NUMBER << 8), ip);
  ASSERT_NE(dns, nullptr);
  dns->dns.host_name = Str("gw.<ex>.org");
  EXPECT_EQ(Bare(0), "gw.&#60;ex&#62;.org");
  EXPECT_EQ(Bare(1), "192.0.2.7");
  // Without FLAG_NUMBER the key is a string, and both columns show it as it is.
  row_.Clear(kHost, Str("named.example"));
  EXPECT_EQ(Bare(0), "named.example");
  EXPECT_EQ(Bare(1), "named.example");
}

TEST_F(Cells, SubReportListsShowFourteenMonthsOfBytes) {
  CFGReset(2);
  Layout(kDomain, "mV");
  rep_.defType = 104;
  // The newest month of any sub-report is May 2015 (month 1384 since 1900).
  for (int s = 1; s <= 2; ++s) {
    AnyEntry* e = dt_->Insert(0, kSubReport | (FLAG_NUMBER << 8), static_cast<unsigned long>(s));
    ASSERT_NE(e, nullptr);
    e->set.last_time = s == 2 ? 1431907200u : 1420070400u;  // 18 May 2015, 1 January 2015
  }
  // Just three of the fourteen months get an entry, with 1000, 2000 and 14000 bytes. The columns
  // run from the newest month back, so the last amount lands in the fourteenth, and the eleven
  // months without an entry show 0B.
  for (uint32_t back : {0u, 1u, 13u}) {
    AnyEntry* m = dt_->Insert(2, kMonth | (FLAG_NUMBER << 8), 1384 - back);
    ASSERT_NE(m, nullptr);
    VLAddS64(&m->date.hits.bytes, 1000 * (back + 1));
  }
  row_.Clear(kDomain, Str("Shop"));
  row_->h.set = 2;
  const std::string months = Bare(0);
  EXPECT_EQ(months, "1,000B 2,000B 0B 0B 0B 0B 0B 0B 0B 0B 0B 0B 0B 14,000B") << months;
  EXPECT_EQ(Cell(0).find("<td align=right>1,000B</td><td>&#160;</td>\n<td align=right>2,000B</td>"), 0u);
}

TEST_F(Cells, HistoryNotesOfARow) {
  Layout(kRequest, "$S");
  row_.Clear(kRequest, Str("/a"));
  EXPECT_EQ(Cell(0), "<td>&#160;</td><td>&#160;</td>\n");  // nothing stands out
}

TEST_F(Cells, AFullPageBufferCutsNoEntity) {
  Layout(kRequest, "NS.NL");
  row_.Clear(kRequest, Str(("http://ex.org/" + std::string(400, '<')).c_str()));
  // An escaped "<" takes five characters, so five sizes in a row, 64 to 68, let the buffer end at
  // each possible place within an entity.
  for (size_t room : {64u, 65u, 66u, 67u, 68u, 100u, 257u}) {
    std::vector<char> small(room, 'X');
    small[0] = '\0';
    // The scope gives the page code the size of this buffer; it is declared after the vector, so
    // it ends before the memory is freed.
    PageBufferScope scope(small.data(), small.size());
    for (int column = 0; column < 2; ++column) {
      small[0] = '\0';
      char* end = DoItem(small.data(), &rep_, row_.get(), totals_.get(), maxima_.get(), cumulative_.get(), 30,
                         3000, 0, 0, kServed, st_.get(), false, true, column, 2100, nullptr, false);
      // The end lies inside the buffer, which leaves room for the terminating zero.
      ASSERT_LT(end, small.data() + room);
      EXPECT_EQ(*end, '\0');
      const std::string text(small.data());
      const size_t amp = text.rfind('&');
      EXPECT_TRUE(amp == std::string::npos || text.find(';', amp) != std::string::npos) << room << ": " << text;
    }
  }
}

}  // namespace
