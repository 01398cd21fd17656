/*
 * Checks the report catalogue and the code around it: lookups by report id, user definitions that
 * replace the defaults, expansion of # marks in titles, the menu and tab tables, the vocabulary of
 * columns, filters and sorts, and the grammar of a definition. The catalogue and the configuration
 * are process-wide state that the tests change through CFRSet and _CFGSet, so the fixture resets
 * both before each test. Titles and option lists read that configuration, which is why a label set
 * in one step shows up in the text the next step expects.
 */
#include "config/catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "common/pool.h"
#include "config/config.h"
#include "config/reportdef.h"
#include "config/vocabulary.h"
#include "tests/pool_environment.h"

namespace {

// Keeps the tests independent of their order. TitleExpansion, for one, ends with a 40-letter user
// name in set 0, and UserDefinitions works by replacing a layout; both would leak into the next
// test without these two calls.
class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CFGReset(1);
    CFRClearUser();
  }
};

TEST_F(CatalogueTest, RowsAndOptions) {
  int rows = 0;
  std::set<int> ids;
  // The table has no stored length: a row whose id_options is -1 ends it. The low 12 bits of
  // id_options are the report id, so the mask finds two rows with the same id even when their
  // higher bits differ.
  for (const CFReportRow* row = reports; row->id_options != -1; row++) {
    rows++;
    EXPECT_TRUE(ids.insert(row->id_options & 0xFFF).second) << std::hex << row->id_options;
    EXPECT_LE(std::strlen(row->title), 24u);
  }
  EXPECT_EQ(rows, kReportRows);
  // An unknown id gives a negative result, while a known report without options gives 0, as 0x010
  // does below. Callers must therefore test for less than zero, not for zero.
  EXPECT_LT(CFROptions(0x999), 0);
  EXPECT_EQ(CFROptions(0x0A2), 0x3);
  EXPECT_EQ(CFROptions(0x0F3), 0x7);
  EXPECT_EQ(CFROptions(0x1FD), 0x14);
  EXPECT_EQ(CFROptions(0x205), 0x200);
  EXPECT_EQ(CFROptions(0x010), 0);
  EXPECT_STREQ(CFRTitle(0x017, 0), " Over Time");
  EXPECT_EQ(CFRTitle(0x999, 0), nullptr);
  EXPECT_EQ(CFReport(0x999), nullptr);
  EXPECT_STREQ(CFReport(0x0A0), "/overview");
}

TEST_F(CatalogueTest, UserDefinitions) {
  const char* standard = CFReport(0x010);
  ASSERT_NE(standard, nullptr);
  // The default text is copied because CFRSet changes what CFReport returns, and the later steps
  // need the default to compare with and to restore.
  std::string original = standard;
  CFGClearModified();
  // CFRSet returns 1 only when the stored definition changes, and only then does the configuration
  // count as modified. An unknown id, as in the 0x999 case below, also returns 0, so the result
  // alone doesn't tell a refusal from no change.
  EXPECT_EQ(CFRSet(0x010, "Pages.FH1.HN.NG"), 1);
  EXPECT_STREQ(CFReport(0x010), "Pages.FH1.HN.NG");
  EXPECT_STREQ(CFRUserDef(0x010), "Pages.FH1.HN.NG");
  EXPECT_TRUE(CFGModified());
  CFGClearModified();
  EXPECT_EQ(CFRSet(0x010, "Pages.FH1.HN.NG"), 0);  // unchanged
  EXPECT_FALSE(CFGModified());
  EXPECT_EQ(CFRSet(0x010, original.c_str()), 1);  // back to the default clears it
  // With no definition of the user's own, CFRUserDef gives an empty string rather than null.
  EXPECT_STREQ(CFRUserDef(0x010), "");
  EXPECT_EQ(CFReport(0x010), original);
  EXPECT_TRUE(CFGModified());
  EXPECT_EQ(CFRSet(0x999, "X.FH1"), 0);
  EXPECT_EQ(CFRSet(0x010, original.c_str()), 0);
}

TEST_F(CatalogueTest, TitleExpansion) {
  char buffer[64];
  EXPECT_STREQ(CFRTitle(0x02B, 0), " by Goal Ones");
  ASSERT_TRUE(_CFGSet(cfg::GoalLabel, 1, "Sign-ups"));
  EXPECT_STREQ(CFRTitle(0x02B, 1), " by Sign-ups");
  ASSERT_TRUE(_CFGSet(cfg::Goal2Label, 1, "<b>&"));
  // Goal2sName escapes its label with numeric character references. With a second argument of 1,
  // as in the Goal1sName call below, the name starts in lower case for use inside a sentence.
  EXPECT_STREQ(Goal2sName(1, 0), "&#60;b&#62;&#38;");
  // Titles take the label as given; the page escapes a title once.
  ASSERT_TRUE(_CFGSet(cfg::GoalLabel, 2 - 1, "Sign&Up"));
  EXPECT_STREQ(CFRTitle(0x02B, 1), " by Sign&Up");
  ASSERT_TRUE(_CFGSet(cfg::GoalLabel, 1, "Sign-ups"));
  EXPECT_STREQ(Goal1sName(1, 1), "sign-ups");
  ASSERT_TRUE(_CFGSet(cfg::UName3, 0, "A<B"));
  // A '<' in a user name comes out of the expansion as a space.
  EXPECT_STREQ(ExpandName(buffer, "#3", 0), "A B");
  // Two digits after the mark are read together, so #12 is user name twelve and not user name one
  // followed by a 2.
  EXPECT_STREQ(ExpandName(buffer, "#1 and #12", 0), "User One and User Twelve");
  ASSERT_TRUE(_CFGSet(cfg::FilterN, 0, "25"));
  EXPECT_STREQ(ExpandName(buffer, "At Least #N", 0), "At Least 25");
  // A FilterN of 0 reads as five. Small numbers such as 5 and 19 are spelled as words, while 25
  // above stays in digits.
  ASSERT_TRUE(_CFGSet(cfg::FilterN, 0, "0"));
  EXPECT_STREQ(ExpandName(buffer, "At Least #N", 0), "At Least Five");
  ASSERT_TRUE(_CFGSet(cfg::FilterN, 0, "19"));
  EXPECT_STREQ(ExpandName(buffer, "#N", 0), "Ninteen");
  // A # that starts no known mark is dropped and the text after it is kept; a # at the very end is
  // dropped too.
  EXPECT_STREQ(ExpandName(buffer, "a#xb#", 0), "axb");
  const char* plain = "No marks";
  // Without a mark the argument itself comes back, so callers must use the returned pointer and
  // not assume that the text is in the buffer.
  EXPECT_EQ(ExpandName(buffer, plain, 0), plain);
  // Inserted names keep 24 characters; the title 63.
  ASSERT_TRUE(_CFGSet(cfg::UName1, 0, std::string(40, 'n').c_str()));
  EXPECT_EQ(std::string(ExpandName(buffer, "#1", 0)), std::string(24, 'n'));
  // Four insertions of 24 characters would make 96; the result is cut at 63, which with the
  // terminating null fills the 64-byte buffer.
  EXPECT_EQ(std::strlen(ExpandName(buffer, "#1#1#1#1", 0)), 63u);
  // User names run from 1 to 12. A higher number ends the process through an assertion, whose text
  // is matched here; the death test runs in a child process, so this one carries on.
  EXPECT_DEATH(ExpandName(buffer, "#13", 0), "indx>=1 && indx<=CFG_NUM_USER");
}

TEST_F(CatalogueTest, MenusAndTabs) {
  EXPECT_EQ(CFMenuRep(0, 0), 0x000);
  EXPECT_EQ(CFMenuRep(0, 7), 0x132);
  // Menu 0 has items 0 to 7, and the menus are 0 to 11. An index past either end gives -1 or null
  // instead of reading beyond the tables.
  EXPECT_EQ(CFMenuRep(0, 8), -1);
  EXPECT_EQ(CFMenuRep(12, 0), -1);
  EXPECT_STREQ(CFRGroup(0), "Time");
  EXPECT_STREQ(CFRGroup(11), "Tools");
  EXPECT_EQ(CFRGroup(12), nullptr);
  EXPECT_STREQ(CFRCfgGroup(20), "Details-3");
  EXPECT_EQ(CFRCfgGroup(21), nullptr);
  EXPECT_STREQ(CFMenuTitle(0, 7, 0), "Compare");
  EXPECT_EQ(CFMenuTitle(0, -1, 0), nullptr);
  EXPECT_STREQ(CFMenuTitle(9, 0, 0), "Goals");
  EXPECT_EQ(_CFMenuDef(11, 5)->code, 0xFFFF);  // after the last item: the end entry
  // Index 5 lies past the end entry of menu 10, so the result is null. Code that walks a menu has
  // to check for null before it reads the code field.
  EXPECT_EQ(_CFMenuDef(10, 5), nullptr);

  // CFRFindTab returns a position in the tab table, and 0 means not found. CFRFindRep gives the
  // position of the tab that holds a report, so both lookups agree for 0x017, the second report of
  // this tab.
  int pages = CFRFindTab(8);
  ASSERT_GT(pages, 0);
  EXPECT_EQ(CFRFindRep(0x017), pages);
  EXPECT_EQ(CFRIndxTab(pages, 0), 0x010);
  EXPECT_EQ(CFRIndxTab(pages, 1), 0x017);
  EXPECT_EQ(CFRIndxTab(pages, 5), -1);
  EXPECT_EQ(CFRFindTab(58), 0);
  EXPECT_EQ(CFRFindRep(0x999), 0);
  EXPECT_EQ(CFRGroupByOffset(1, 0), 0x010);
  EXPECT_EQ(CFRGroupByOffset(1, 1), 0x017);
  // A negative offset is held at the first report of the group, but one past the end gives -1.
  EXPECT_EQ(CFRGroupByOffset(1, -3), 0x010);
  EXPECT_EQ(CFRGroupByOffset(1, 100), -1);
  EXPECT_EQ(CFRGroupByOffset(0x30, 0), -1);

  // Every menu item names a tab or report that exists.
  for (int m = 0; m < 12; m++)
    for (int i = 0; _CFMenuDef(m, i) && _CFMenuDef(m, i)->code != 0xFFFF; i++) {
      int id = CFMenuRep(m, i);
      EXPECT_GE(CFROptions(id), 0) << m << "/" << i;
    }
  // Every tab's report is in the catalogue.
  int tabs = 0;
  for (int i = 0; rep_tabs[i] != 0xFFFF; i++) {
    // Values from 0xFF00 up open a tab and the others are report ids. The end mark 0xFFFF falls in
    // the same range, so the loop condition has to catch it first.
    if (rep_tabs[i] >= 0xFF00)
      tabs++;
    else
      EXPECT_GE(CFROptions(rep_tabs[i]), 0) << std::hex << rep_tabs[i];
  }
  EXPECT_EQ(tabs, 57);
}

TEST_F(CatalogueTest, Vocabulary) {
  EXPECT_TRUE(ValidColumn(3, 0, "NI"));
  EXPECT_FALSE(ValidColumn(1, 0, "NI"));
  EXPECT_TRUE(ValidColumn(77, 0, "ND"));
  EXPECT_FALSE(ValidColumn(1, 0, "ND"));
  EXPECT_FALSE(ValidColumn(101, 0, "VN"));
  EXPECT_TRUE(ValidColumn(1, 0, "HN"));
  for (int type : {0, 112, 116}) EXPECT_FALSE(ValidSort(type, "H")) << type;
  for (int type = 0; type <= 116; type++) {
    EXPECT_FALSE(ValidFilter(type, "-"));
    // Types 0, 112 and 116 take no filter, the same three that refuse a sort above.
    EXPECT_EQ(ValidFilter(type, "0"), type >= 1 && type <= 115 && type != 112) << type;
  }
  // Names are matched whole: "hits" is also the beginning of "hits-bar", yet each finds its own
  // tag.
  EXPECT_STREQ(FindColumnTag("hits-bar"), "HB");
  EXPECT_STREQ(FindColumnTag("hits"), "HN");
  EXPECT_EQ(FindColumnTag("no-such-name"), nullptr);
  EXPECT_STREQ(FindFilterTag("pages"), "1");
  // Turning a tag into a name never fails with null here, unlike the search in the other
  // direction: an unknown tag reads "Unknown".
  EXPECT_STREQ(ColumnProgName("??"), "Unknown");
  EXPECT_STREQ(SortProgName("H"), "hits");
  EXPECT_TRUE(HasHist(1));
  EXPECT_FALSE(HasHist(3));
  EXPECT_TRUE(ValidSpecial(3, 'G'));
  EXPECT_FALSE(ValidSpecial(1, 'G'));
  EXPECT_TRUE(ValidSpecial(1, '0'));
  EXPECT_STREQ(CFGTypeName(113), "Sub-Report");
  EXPECT_STREQ(CFGTypeName(200), "Unknown");

  char html[65536] = "";
  // The returned pointer stands on the terminating null, so a caller can go on writing from there.
  char* end = WriteSelect(html, sizeof html, "sort", sorts, 2, 0, "D", nullptr, 0);
  EXPECT_EQ(static_cast<size_t>(end - html), std::strlen(html));
  std::string out = html;
  EXPECT_EQ(out.rfind("<select name=sort>\n", 0), 0u);
  size_t selected = out.find(" selected");
  ASSERT_NE(selected, std::string::npos);
  EXPECT_EQ(out.find(" selected", selected + 1), std::string::npos);
  EXPECT_NE(out.find("<option selected>Hits, Least</option>\n"), std::string::npos) << out;
  html[0] = '\0';
  // "HNVN" is a run of two-character tags to leave out. It drops Hits and Visits but not Percent
  // of Hits, which has a tag of its own.
  WriteSelect(html, sizeof html, "col", columns, 0x20002, 0, nullptr, "HNVN", 0);
  out = html;
  EXPECT_EQ(out.find(">Hits<"), std::string::npos);
  EXPECT_EQ(out.find(">Visits<"), std::string::npos);
  EXPECT_NE(out.find(">Percent of Hits<"), std::string::npos);
  html[0] = '\0';
  WriteSelect(html, sizeof html, "none", columns, 0, 0, nullptr, nullptr, 0);
  EXPECT_STREQ(html, "<select name=none>\n</select>\n");
  // A small buffer keeps the list inside it: options that don't fit are
  // left out, the list is still closed, nothing is written past the end.
  for (long size : {1L, 20L, 40L, 60L, 200L}) {
    // The 64 '#' characters past the given size are a guard zone: a write beyond the size changes
    // one of them. An empty list needs 19 + 10 characters and a null, 30 bytes, so sizes 1 and 20
    // can't hold even that.
    std::string room(size + 64, '#');
    room[0] = '\0';
    char* cut = WriteSelect(room.data(), size, "sort", sorts, 2, 0, "D", nullptr, 0);
    size_t len = std::strlen(room.data());
    EXPECT_EQ(static_cast<size_t>(cut - room.data()), len);
    EXPECT_LT(static_cast<long>(len), size);
    EXPECT_EQ(room.substr(size), std::string(64, '#')) << size;
    std::string text = room.data();
    if (!text.empty()) {
      EXPECT_EQ(text.substr(text.size() - 10), "</select>\n") << size;
    }
  }
  // Option texts are escaped, and the list parses as HTML.
  ASSERT_TRUE(_CFGSet(cfg::GoalLabel, 1, "Buy <now> & \"save\""));
  html[0] = '\0';
  WriteSelect(html, sizeof html, "f", filters, 0x100480, 0, "N", nullptr, 1);
  out = html;
  EXPECT_NE(out.find("Has Buy &#60;now&#62; &#38; &#34;save&#34;"), std::string::npos) << out;
  std::string script = std::string(QEL_TEST_DIR) + "/config/catalogue_select_check.py";
  // The script reads the list from its standard input, and pclose returns its exit status, so 0
  // means that it accepted the HTML.
  FILE* check = popen(("/usr/bin/python3 " + script).c_str(), "w");
  ASSERT_NE(check, nullptr);
  std::fputs(html, check);
  EXPECT_EQ(pclose(check), 0) << html;
  // GetSelect goes the other way, from the plain, unescaped title to the tag. The label belongs to
  // set 1, so the same tag is found under "Has Goal Ones" when set 0 is asked below.
  EXPECT_STREQ(GetSelect(filters, "Has Buy <now> & \"save\"", 1, 1, 0), "N");
  EXPECT_STREQ(GetSelect(sorts, "Hits, Least", 1, 0, 0), "D");
  EXPECT_EQ(GetSelect(sorts, "No such title", 1, 0, 0), nullptr);
  EXPECT_STREQ(GetSelect(filters, "Has Goal Ones", 1, 0, 0), "N");
}

TEST_F(CatalogueTest, DefinitionGrammar) {
  // A definition is a title followed by parts separated by dots. The first part is the selector,
  // read by position: in HH0G, H is the type, H the sort, 0 the filter and G the special. The
  // parts after it are mostly two-character columns. Many refused cases differ from an accepted
  // one in a single character, which shows the rule at work.
  const struct {
    const char* definition;
    bool valid;
  } cases[] = {
      {"Hourly+Report.1/0.ND.PN.HN.RN.UN.BV.VN.VB", true},
      {"Page+Requests.FI1.IP.IE.HE.HN.VN.ir.FD.NG", true},
      {"Search+Phrases+by+#G.V^N.^P.^N.^X.HN.KN.vN.NS", true},
      {"Countries+(Using+GeoIP).HV0G.DC.VP.VN.HN.RN.BV", true},
      {"#1+Requests.FHH.IP.IE.HP.HN.$O.NG", true},
      {"Log+Files.-!R.gN.cA.xN.bV.FQ.AQ./J", true},
      {"Steps+through+Visit.FKA0K.KN.EN.XN.SN.HN.TT.NG", true},
      {"Title only", true},
      {"Title.", true},
      {".FH0.HN", false},                                  // empty title
      {"T.FH", false},                                     // selector too short
      {"T.FH0000X", false},                                // too long
      {"T.&H0.HN", false},                                 // no such type
      {"T.FD0.HN", true},
      {"T.FZ0.HN", false},                                 // 'Z' sorts nothing here
      {"T.FH-.HN", false},                                 // '-' is no filter
      {"T.HHG.HN", true},                                  // robots.txt filter on hosts
      {"T.FHG.HN", false},                                 // but not on requests
      {"T.FH0G.HN", false},                                // special G only for hosts
      {"T.HH0G.HN", true},
      {"T.FH0.HNN", false},                                // column of three characters
      {"T.FH0.NI", false},                                 // host column on requests
      {"T.FH0.ZS.HN", false},                              // details not last
      {"T.yH0.HN.ZS", true},
      {"T.FH0.HN.ZS", false},                              // no details for requests
      {"T.FH000-.HN", false},                              // no '-' pop-up when stored
      {"T.FH000K.HN", true},
      {"T.FH00K", true},                                   // second filter K
      {"T.FH00K-", false},
      {"T.iH00W", false},                                  // structural filters: 32,
      {"T.iH0", true},
      {"T.FH00a", false},                                  // 36,
      {"T.FH000p", false},                                 // 51
      {"T.FH0.HN..xyz", true},                             // an empty part ends the check
      {"T.FH0.HNX", false},
      {"Two\nlines.FH0.HN", false},                       // one line only
      {"Tab\there.FH0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidReport(c.definition), c.valid) << c.definition;
  // Fifteen columns are the limit; the sixteenth makes the definition invalid.
  std::string columns15 = "T.FH0";
  for (int i = 0; i < 15; i++) columns15 += ".HN";
  EXPECT_TRUE(ValidReport(columns15.c_str()));
  EXPECT_FALSE(ValidReport((columns15 + ".HN").c_str()));
  EXPECT_FALSE(ValidReport(std::string(64, 'T').c_str()));
  // The title stays below the 64 characters refused above, and the dots after FH0 make an empty
  // part, which ends the check. What is refused is the total length, 60 + 4 + 64.
  EXPECT_FALSE(ValidReport((std::string(60, 'T') + ".FH0" + std::string(64, '.')).c_str()));  // 128 characters
  EXPECT_FALSE(ValidReport(nullptr));

  // Filter numbers 0 to 67 survive the trip to a character and back. Outside that range '-' reads
  // as 0, and a number too large becomes '0'.
  for (int n = 0; n < 68; n++) EXPECT_EQ(FlCharToBy(FlByToChar(n)), n) << n;
  EXPECT_EQ(FlCharToBy('-'), 0);
  EXPECT_EQ(FlCharToBy('\''), 68);
  EXPECT_EQ(FlByToChar(100), '0');
  EXPECT_EQ(TypeOfLetter('F'), 1);
  EXPECT_EQ(TypeOfLetter('`'), 113);
  // 0 is the answer for a character that names no type.
  EXPECT_EQ(TypeOfLetter('.'), 0);
}

}  // namespace
