// Report definitions as pages read them: the parse into a Report, the letter
// tables behind it, the catalogue's access rules, and every catalogue report
// selected by its id.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../pool_environment.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "config/reportdef.h"
#include "database/records.h"
#include "server/codetables.h"
#include "server/frame.h"
#include "server/pageout.h"
#include "server/repdef.h"
#include "server/upcalls.h"

// The template pages fill these; the frame's report drop-down and dates name them.
const char* GetRepTitle(int, int) { return "Title"; }
char* PutSDateTime(char* out, uint32_t, bool) { return out + std::strlen(out); }

namespace {

class RepDefTest : public ::testing::Test {
 protected:
  void SetUp() override { CFGReset(2); }
  void TearDown() override { CFGReset(1); }
};

bool Select(Report* rep, const char* definition, unsigned char admin = 0, int set = 1) {
  return SelectReport(rep, set, definition, admin);
}

TEST_F(RepDefTest, CodeTables) {
  struct Case {
    int code;
    char letter;
  };
  for (Case c : {Case{.code = 1, .letter = 'H'}, Case{.code = 13, .letter = 'N'},
                 Case{.code = 58, .letter = 'h'}, Case{.code = 66, .letter = 'Z'}}) {
    EXPECT_EQ(KeyByCDef(c.code), c.letter);
    EXPECT_EQ(CDefByKey(c.letter), c.code);
  }
  EXPECT_EQ(KeyByCDef(0), '\0');
  EXPECT_EQ(KeyByCDef(67), '\0');
  EXPECT_EQ(CDefByKey('%'), 0);
  EXPECT_EQ(CDefByKey('\0'), 0);
  EXPECT_EQ(HowByCFormat(1), 'N');
  EXPECT_EQ(HowByCFormat(6), 'M');
  EXPECT_EQ(HowByCFormat(40), 'o');
  EXPECT_EQ(HowByCFormat(41), 'O');
  EXPECT_EQ(HowByCFormat(46), '\0');
  EXPECT_EQ(CFormatByHow('A'), 45);
  EXPECT_EQ(CFormatByHow('x'), 0);
  // Every type number and its letter go both ways; unused numbers hold '.'.
  for (int t = 1; t <= 115; t++) {
    if (t == 112) continue;
    char letter = TypeByRType(t);
    if (letter == '.') {
      EXPECT_EQ(RTypeByType(letter), 0);
      continue;
    }
    EXPECT_EQ(RTypeByType(letter), t) << t;
  }
  EXPECT_EQ(TypeByRType(112), '\0');
  EXPECT_EQ(TypeByRType(0), '\0');
  EXPECT_EQ(TypeByRType(116), '\0');
  EXPECT_EQ(TypeByRType(1), 'F');
  EXPECT_EQ(TypeByRType(113), '`');
  EXPECT_EQ(RTypeByType('o'), 115);
  for (int code = 1; code <= kColumnDefs; code++) {
    EXPECT_EQ(SortByCDef(code), sort_funct[code - 1]);
    EXPECT_EQ(SortByCKey(KeyByCDef(code)), sort_funct[code - 1]);
  }
  EXPECT_EQ(SortByCKey('N'), ByName);
  EXPECT_EQ(SortByCKey('Z'), ByHistCol);
  EXPECT_EQ(SortByCDef(0), nullptr);
  EXPECT_EQ(SortByCKey('%'), nullptr);
  EXPECT_EQ(IndxStr("abc", 'c'), 2);
  EXPECT_EQ(IndxStr("abc", 'd'), -1);
  EXPECT_EQ(IndxStr("abc", '\0'), -1);
  EXPECT_EQ(FlCharToBy('+'), 68);
  EXPECT_EQ(FlCharToBy('?'), 68);
  EXPECT_EQ(FlByToChar(90), '0');
}

TEST_F(RepDefTest, PlainDefinition) {
  Report rep;
  ASSERT_TRUE(Select(&rep, "_A+B.FH0"));
  EXPECT_STREQ(rep.title, "A B");
  EXPECT_EQ(rep.reportId, -1);
  EXPECT_EQ(rep.type, static_cast<uint32_t>(kRequest));
  EXPECT_EQ(rep.defType, rep.type);
  EXPECT_EQ(rep.sort, DTByHits);
  EXPECT_EQ(rep.defSort, DTByHits);
  EXPECT_EQ(rep.filter, 0u);
  EXPECT_EQ(rep.filter2, 0u);
  EXPECT_EQ(rep.popFilter, 0u);
  EXPECT_EQ(rep.hasPopFilter, 0);
  EXPECT_EQ(rep.special, '\0');
  EXPECT_EQ(rep.columnCount, 0u);
  EXPECT_EQ(rep.cellCount, 0u);
  EXPECT_EQ(rep.clipWidth, 70);
  EXPECT_EQ(rep.set, 1);
  // The query of a page URL is not part of the definition.
  ASSERT_TRUE(Select(&rep, "_A+B.FH0.HN?O=N"));
  EXPECT_EQ(rep.columnCount, 1u);
}

TEST_F(RepDefTest, SelectorsAndColumns) {
  Report rep;
  // A second filter the stored form refuses as structural is read here.
  EXPECT_FALSE(ValidReport("T.iH00W"));
  ASSERT_TRUE(Select(&rep, "_T.iH00W"));
  EXPECT_EQ(rep.type, static_cast<uint32_t>(kInternalReferrer));
  EXPECT_EQ(rep.filter2, 32u);
  // An empty part ends the columns; a three-character part is no column.
  EXPECT_TRUE(ValidReport("T.FH0.HN..xyz"));
  ASSERT_TRUE(Select(&rep, "_T.FH0.HN..xyz"));
  EXPECT_EQ(rep.columnCount, 1u);
  EXPECT_FALSE(ValidReport("T.FH0.HNx"));
  ASSERT_TRUE(Select(&rep, "_T.FH0.HNx.PN"));
  EXPECT_EQ(rep.columnCount, 0u);
  ASSERT_TRUE(Select(&rep, "_T.FH0.HN:.PN:.BV"));
  EXPECT_EQ(rep.columnCount, 3u);
  EXPECT_EQ(rep.columnSlots[2].what, CDefByKey('B'));
  EXPECT_EQ(rep.columnSlots[2].how, CFormatByHow('V'));

  // Selectors of 2 and 7 characters; a second filter and a pop-up filter.
  EXPECT_FALSE(Select(&rep, "_T.FH"));
  EXPECT_FALSE(Select(&rep, "_T.FH00KKK"));
  ASSERT_TRUE(Select(&rep, "_T.FH00K"));
  EXPECT_EQ(rep.filter2, 20u);
  EXPECT_EQ(rep.hasPopFilter, 0);
  ASSERT_TRUE(Select(&rep, "_T.FH00K-"));
  EXPECT_EQ(rep.hasPopFilter, 0);
  EXPECT_FALSE(ValidReport("T.FH00K-"));
  ASSERT_TRUE(Select(&rep, "_T.FH00KA"));
  EXPECT_EQ(rep.hasPopFilter, 1);
  EXPECT_EQ(rep.popFilter, 10u);
  EXPECT_FALSE(Select(&rep, "_T.%H0"));   // no type letter
  EXPECT_FALSE(Select(&rep, "_T.F%0"));   // no sort letter
  EXPECT_FALSE(Select(&rep, "_T.FH+"));   // '+' names no filter
  EXPECT_FALSE(Select(&rep, "_T.FH0G"));  // special G is for hosts
  ASSERT_TRUE(Select(&rep, "_T.HV0G.DC"));
  EXPECT_EQ(rep.special, 'G');
  EXPECT_FALSE(Select(&rep, "_T.FH0.%N"));  // no column letter
  EXPECT_FALSE(Select(&rep, "_T.FH0.H%"));  // no format letter

  // Sixteen columns: the parse keeps fifteen and stops; the stored form refuses it.
  std::string sixteen = "T.FH0";
  for (int i = 0; i < 16; i++) sixteen += ".HN";
  EXPECT_FALSE(ValidReport(sixteen.c_str()));
  ASSERT_TRUE(Select(&rep, ("_" + sixteen).c_str()));
  EXPECT_EQ(rep.columnCount, 15u);

  // Columns read but not kept, and the extra cells of the wide ones.
  ASSERT_TRUE(Select(&rep, "_T.AV0.NC.jP"));
  EXPECT_EQ(rep.columnCount, 1u);
  EXPECT_EQ(rep.cellCount, 1u);
  ASSERT_TRUE(Select(&rep, "_T.AV0A.NC.jM.jP"));
  EXPECT_EQ(rep.columnCount, 3u);
  EXPECT_EQ(rep.cellCount, 3u + 1 + 4);
  ASSERT_TRUE(Select(&rep, "_T.fH1.HN.dN.wN.mN"));
  EXPECT_EQ(rep.cellCount, 4u + 7 + 13 + 13);
}

TEST_F(RepDefTest, UniqueHostsByExpiry) {
  struct Case {
    const char* definition;
    int expire;
    unsigned kept;
  };
  const Case cases[] = {
      {.definition = "_Y.9/0.ND.UN.HN", .expire = 0, .kept = 3},
      {.definition = "_Y.9/0.ND.UN.HN", .expire = 1, .kept = 2},
      {.definition = "_Q.6/0.ND.UN.HN", .expire = 3, .kept = 3},
      {.definition = "_Q.6/0.ND.UN.HN", .expire = 2, .kept = 2},
      {.definition = "_M.7/0.ND.UN.HN", .expire = 1, .kept = 3},
      {.definition = "_M.7/0.ND.UN.HN", .expire = 2, .kept = 2},
      {.definition = "_H.1/0Q.ND.UN.HN", .expire = 0, .kept = 2},
      {.definition = "_H.1/0.ND.UN.HN", .expire = 0, .kept = 3},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(CFGSet("HostExpire", 0, std::to_string(c.expire).c_str()));
    Report rep;
    ASSERT_TRUE(Select(&rep, c.definition)) << c.definition;
    EXPECT_EQ(rep.columnCount, c.kept) << c.definition << " expiry " << c.expire;
  }
}

TEST_F(RepDefTest, Titles) {
  Report rep;
  const std::string t63(63, 'x');
  EXPECT_TRUE(Select(&rep, ("_" + t63 + ".FH0").c_str()));
  EXPECT_FALSE(Select(&rep, ("_" + t63 + "x.FH0").c_str()));
  EXPECT_FALSE(Select(&rep, "_.FH0"));
  EXPECT_FALSE(Select(&rep, "_A+B"));  // a title alone selects nothing
  ASSERT_TRUE(CFGSet("GoalLabel", 0, "Sign+ups"));
  ASSERT_TRUE(Select(&rep, "_By+#G.FH0"));
  EXPECT_STREQ(rep.title, "By Sign+ups");  // a name keeps its own '+'
  const std::string long_title = "By+#G" + std::string(35, 'y');  // 40 characters
  ASSERT_TRUE(Select(&rep, ("_" + long_title + ".FH0").c_str()));
  EXPECT_EQ(std::string(rep.title), "By #G" + std::string(35, 'y'));
  // The title is the requester's text, held as plain text for the page to
  // escape once where it writes it: nothing is escaped or decoded here.
  ASSERT_TRUE(Select(&rep, "_<b>&amp;\"x\".FH0"));
  EXPECT_STREQ(rep.title, "<b>&amp;\"x\"");
}

// The entities a page writes, decoded once.
std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    const size_t end = text.find(';', i);
    const std::string entity = text.substr(i + 1, end - i - 1);
    if (entity[0] == '#')
      out += static_cast<char>(std::stoi(entity.substr(1)));
    else
      out += entity == "amp" ? '&' : entity == "lt" ? '<' : entity == "gt" ? '>' : entity == "quot" ? '"' : '?';
    i = end;
  }
  return out;
}

// The title of a URL's definition reaches the page escaped exactly once.
TEST_F(RepDefTest, OwnTitleEscapedOnceInThePage) {
  Report rep;
  ASSERT_TRUE(Select(&rep, "_<b>A&amp;B</b>+\"q\".FH0"));
  ASSERT_TRUE(CFGSet("Header", 0, "[%%%title]"));
  char page[4096] = "";
  PageBufferScope bound(page, sizeof page);
  PutHeader(page, 1, rep.title, "", "host/", nullptr, nullptr, nullptr, nullptr, nullptr, 2);
  const std::string written = std::string(page).substr(1, std::string(page).find(']') - 1);
  EXPECT_EQ(written.find('<'), std::string::npos) << written;
  EXPECT_EQ(written.find('"'), std::string::npos) << written;
  EXPECT_EQ(Unescape(written), "<b>A&amp;B</b> \"q\"") << written;
}

TEST_F(RepDefTest, CatalogueHeads) {
  Report rep;
  ASSERT_TRUE(Select(&rep, "1"));
  EXPECT_EQ(rep.reportId, 1);
  EXPECT_STREQ(rep.title, "Daily Report");
  EXPECT_EQ(rep.type, static_cast<uint32_t>(kDay));
  EXPECT_EQ(rep.columnCount, 8u);
  ASSERT_TRUE(Select(&rep, "01.anything?x=1"));  // what follows the id is ignored
  EXPECT_EQ(rep.reportId, 1);
  EXPECT_FALSE(Select(&rep, "1G"));
  EXPECT_FALSE(Select(&rep, ""));
  EXPECT_FALSE(Select(&rep, "FFF"));     // no such report
  EXPECT_FALSE(Select(&rep, "100000"));  // too many digits for an id
  EXPECT_FALSE(Select(&rep, "A1"));      // a page, not a report
  EXPECT_FALSE(Select(&rep, "1", 0, 3));   // no such sub-report
  EXPECT_FALSE(Select(&rep, "1", 0, -1));
  // A user's override replaces the built-in definition.
  ASSERT_TRUE(CFRSet(1, "Days.3/0.ND.HN"));
  ASSERT_TRUE(Select(&rep, "1"));
  EXPECT_STREQ(rep.title, "Days");
  EXPECT_EQ(rep.columnCount, 2u);
  CFRClearUser();
}

// Every catalogue row that holds a report definition is selected by its id
// for an administrator.
TEST_F(RepDefTest, EveryCatalogueReport) {
  int rows = 0, selected = 0;
  for (const CFReportRow* row = reports; row->id_options != -1; row++, rows++) {
    const int id = row->id_options & 0xFFF;
    const int32_t options = CFROptions(id);
    if ((options & (CFR_NO_REPORT | CFR_LINKS)) || row->definition[0] == '/') continue;
    char code[8];
    std::snprintf(code, sizeof code, "%02X", id);
    Report rep;
    EXPECT_TRUE(SelectReport(&rep, 1, code, 1)) << code << " " << row->definition;
    EXPECT_EQ(rep.reportId, id);
    selected++;
  }
  EXPECT_EQ(rows, 272);
  EXPECT_EQ(selected, 237);
}

TEST_F(RepDefTest, Availability) {
  // 0xA3 "Process Logs": configuration only and never in the static copy.
  EXPECT_FALSE(ReportAvailable(0xA3, 1, 0, 0));
  EXPECT_TRUE(ReportAvailable(0xA3, 1, 0, 1));
  EXPECT_FALSE(ReportAvailable(0xA3, 1, 1, 1));
  EXPECT_FALSE(ReportAvailable(0xFFF, 1, 0, 1));
  // A menu-only row is never a report.
  int menu_only = -1;
  for (const CFReportRow* row = reports; row->id_options != -1; row++)
    if (CFROptions(row->id_options & 0xFFF) & CFR_NO_REPORT) menu_only = row->id_options & 0xFFF;
  ASSERT_GE(menu_only, 0);
  EXPECT_FALSE(ReportAvailable(menu_only, 1, 0, 1));
  // The sub-report lists need the administrator or ParSubList.
  EXPECT_TRUE(ReportAvailable(0xA8, 1, 0, 0));
  ASSERT_TRUE(CFGSet("ParSubList", 0, "0"));
  EXPECT_FALSE(ReportAvailable(0xA8, 1, 0, 0));
  EXPECT_TRUE(ReportAvailable(0xA8, 1, 0, 1));
  // A report switched off for a set, or for all.
  ASSERT_TRUE(CFGSet("Disable0", 2, "2"));  // report 1 in set 2
  EXPECT_TRUE(ReportAvailable(1, 1, 0, 0));
  EXPECT_FALSE(ReportAvailable(1, 2, 0, 0));
  EXPECT_TRUE(ReportAvailable(1, 2, 0, 1));
  Report rep;
  EXPECT_FALSE(Select(&rep, "1", 0, 2));
  EXPECT_TRUE(Select(&rep, "1", 1, 2));
  EXPECT_TRUE(AnyReports(1, 0, 0, 0));
}

// A definition in the URL can show only what some catalogue report available
// to the requester shows: the record type and special letter of a report
// switched off cannot be had by writing its definition out.
TEST_F(RepDefTest, OwnDefinitionsFollowTheCatalogue) {
  Report rep;
  const char* geo = "_Mine.HV0G.DC.VN";
  ASSERT_TRUE(Select(&rep, geo, 0, 2));
  // Switch off every catalogue report of hosts by country for set 2.
  for (const CFReportRow* row = reports; row->id_options != -1; row++) {
    const int id = row->id_options & 0xFFF;
    const char* def = CFReport(id);
    const char* dot = std::strchr(def, '.');
    if (!dot || std::strncmp(dot + 1, "HV0G", 4) != 0) continue;
    const int key = cfg::Disable0 + id / 32;
    const int32_t word = CFGLong(key, 2) | static_cast<int32_t>(1u << (id % 32));
    ASSERT_TRUE(CFGSet(CFGKey(key), 2, std::to_string(static_cast<uint32_t>(word)).c_str()));
  }
  EXPECT_FALSE(Select(&rep, geo, 0, 2));
  EXPECT_TRUE(Select(&rep, geo, 0, 1));  // set 1 keeps them
  EXPECT_TRUE(Select(&rep, geo, 1, 2));  // the administrator sees everything
  EXPECT_TRUE(Select(&rep, "_Mine.HH0.HN", 0, 2));  // other host reports stay
  // A type no catalogue report shows, such as the set masks.
  EXPECT_FALSE(Select(&rep, "_Masks.yN0", 0, 1));
  EXPECT_TRUE(Select(&rep, "_Masks.yN0", 1, 1));
}

TEST_F(RepDefTest, FormatNumber) {
  char out[32];
  Report rep{};
  FormatNumber(out, 1234567, 0, &rep);
  EXPECT_STREQ(out, "1,234,567");
  FormatNumber(out, 123456, 2, &rep);
  EXPECT_STREQ(out, "1,234.56");
  rep.spreadsheet = 1;
  FormatNumber(out, 1234567, 0, &rep);
  EXPECT_STREQ(out, "1234567");
  ASSERT_TRUE(CFGSet("EuroDecimal", 0, "1"));
  rep.spreadsheet = 0;
  FormatNumber(out, 123456, 2, &rep);
  EXPECT_STREQ(out, "1.234,56");
}

}  // namespace
