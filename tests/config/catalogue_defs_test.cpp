// The default definitions and notes of the report catalogue: every row holds a
// definition of the form its options call for, every report's type, filter and
// sort fit the place the menus give it, and every listed report has its note.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/pool.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "config/reportdef.h"
#include "config/vocabulary.h"

namespace {

class PoolEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { MPInit(); }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PoolEnvironment);

// The parts of an ordinary definition that the checks below look at.
struct Parsed {
  std::string title;
  std::string selector;
  char type = 0;
  char sort = 0;
  char filter = 0;
  char special = 0;
  std::vector<std::string> columns;
};

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? dot : dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

Parsed Parse(const std::string& definition) {
  Parsed parsed;
  std::vector<std::string> parts = Split(definition);
  parsed.title = parts[0];
  if (parts.size() > 1) parsed.selector = parts[1];
  if (parts.size() > 1 && parts[1].size() >= 3) {
    parsed.type = parts[1][0];
    parsed.sort = parts[1][1];
    parsed.filter = parts[1][2];
    parsed.special = parts[1].size() > 3 ? parts[1][3] : 0;
  }
  for (size_t i = 2; i < parts.size(); i++) parsed.columns.push_back(parts[i]);
  return parsed;
}

int Id(const CFReportRow* row) { return row->id_options & 0xFFF; }
uint32_t Options(const CFReportRow* row) { return static_cast<uint32_t>(row->id_options) >> 12; }

// Reports that are served by a page of their own rather than from a definition.
const std::map<int, std::string> kServerPages = {
    {0x0A1, "/status"}, {0x0A2, "/config"},   {0x0A3, "/process"},
    {0x0A4, "/docs/"},  {0x0B9, "/fan"},      {0x0F3, "/search"},
    {0x0F4, "/proxy/"}, {0x0F8, "/spetable"}, {0x132, "/compare"},
};

// The ids that have notes, in catalogue order of the notes table.
const int kNoteIds[] = {
    0x000, 0x001, 0x002, 0x003, 0x004, 0x005, 0x006, 0x007, 0x008, 0x009, 0x00A, 0x00B, 0x00C,
    0x00D, 0x00E, 0x00F, 0x010, 0x011, 0x012, 0x013, 0x014, 0x015, 0x016, 0x017, 0x018, 0x019,
    0x01A, 0x01B, 0x01C, 0x020, 0x021, 0x022, 0x023, 0x024, 0x025, 0x026, 0x027, 0x028, 0x029,
    0x02A, 0x02B, 0x02C, 0x02D, 0x02E, 0x02F, 0x030, 0x031, 0x032, 0x033, 0x034, 0x035, 0x036,
    0x037, 0x038, 0x039, 0x03A, 0x03B, 0x03C, 0x03D, 0x03E, 0x03F, 0x040, 0x041, 0x042, 0x043,
    0x044, 0x046, 0x047, 0x048, 0x049, 0x04A, 0x04B, 0x04C, 0x04D, 0x050, 0x051, 0x052, 0x053,
    0x054, 0x056, 0x057, 0x058, 0x059, 0x05A, 0x060, 0x061, 0x062, 0x063, 0x064, 0x065, 0x066,
    0x067, 0x068, 0x069, 0x06A, 0x070, 0x071, 0x072, 0x073, 0x074, 0x075, 0x076, 0x077, 0x078,
    0x079, 0x07A, 0x07B, 0x07C, 0x080, 0x081, 0x082, 0x083, 0x084, 0x085, 0x086, 0x090, 0x091,
    0x092, 0x093, 0x094, 0x095, 0x096, 0x097, 0x098, 0x099, 0x09A, 0x09B, 0x09C, 0x09D, 0x09E,
    0x0A5, 0x0A6, 0x0A7, 0x0A8, 0x0A9, 0x0B0, 0x0B1, 0x0B2, 0x0B3, 0x0B4, 0x0B5, 0x0B6, 0x0B7,
    0x0B8, 0x0B9, 0x0BA, 0x0BB, 0x0C0, 0x0C1, 0x0C2, 0x0C3, 0x0C4, 0x0C5, 0x0C6, 0x0C7, 0x0C8,
    0x0C9, 0x0CA, 0x0CB, 0x0CC, 0x0CD, 0x0CE, 0x0CF, 0x0D0, 0x0D1, 0x0D2, 0x0D3, 0x0D4, 0x0D5,
    0x0D6, 0x0D7, 0x0D8, 0x0D9, 0x0DA, 0x0DB, 0x0DC, 0x0DD, 0x0DE, 0x0DF, 0x0E0, 0x0E1, 0x0E2,
    0x0E3, 0x0E4, 0x0E5, 0x0F0, 0x0F1, 0x0F2, 0x0F5, 0x0F6, 0x0F7, 0x0F8, 0x0F9, 0x0FA, 0x0FB,
    0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x109, 0x10A, 0x110, 0x111, 0x112,
    0x113, 0x114, 0x115, 0x116, 0x117, 0x119, 0x11A, 0x120, 0x121, 0x122, 0x123, 0x124, 0x125,
    0x126, 0x127, 0x128, 0x129, 0x12A, 0x130, 0x131, 0x132, 0x133, 0x134, 0x135, 0x136, 0x137,
    0x138, 0x139, 0x140, 0x141, 0x142, 0x200,
};

// A links report definition: title, URL filter, hierarchy and item filter, sort
// column (with an optional roll-up letter) and columns, separated by four dots.
bool LinksDefinitionShape(const std::string& definition) {
  std::vector<std::string> parts = Split(definition);
  if (parts.size() != 5) return false;
  if (parts[0].empty() || parts[0].size() > 63) return false;
  const std::string& sort = parts[3];
  if (sort.empty() || sort.size() > 2) return false;
  if (!std::strchr("PUNTYKSDMAFCZHBLIOEW89RUX", sort[0])) return false;
  return sort.size() == 1 || std::strchr("0PDHARTSLME", sort[1]);
}

class CatalogueDefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CFGReset(1);
    CFRClearUser();
  }

  // Tab number -> its report ids, from rep_tabs.
  static std::map<int, std::vector<int>> Tabs() {
    std::map<int, std::vector<int>> tabs;
    int tab = -1;
    for (const uint16_t* value = rep_tabs; *value != 0xFFFF; value++) {
      if (*value >= 0xFF00)
        tab = *value - 0xFF00;
      else
        tabs[tab].push_back(*value);
    }
    return tabs;
  }
};

TEST_F(CatalogueDefsTest, EveryRowHasADefinitionOfItsForm) {
  int ordinary = 0;
  for (const CFReportRow* row = reports; row->id_options != -1; row++) {
    const int id = Id(row);
    const uint32_t options = Options(row);
    const std::string definition = row->definition;
    SCOPED_TRACE(testing::Message() << std::hex << id << " " << definition);
    ASSERT_FALSE(definition.empty());
    EXPECT_EQ(definition.find(' '), std::string::npos);
    if (options & CFR_LINKS) {
      EXPECT_TRUE(LinksDefinitionShape(definition));
    } else if (options & CFR_NO_REPORT) {
      EXPECT_TRUE(definition[0] == '/' || definition == "#S");
    } else if (options & CFR_PAGE) {
      EXPECT_EQ(definition[0], '/');
      if (kServerPages.count(id)) {
        EXPECT_EQ(definition, kServerPages.at(id));
      }
    } else if (kServerPages.count(id)) {
      EXPECT_EQ(definition, kServerPages.at(id));
    } else {
      ordinary++;
      EXPECT_TRUE(ValidReport(row->definition));
      EXPECT_LE(definition.size(), 127u);
      Parsed parsed = Parse(definition);
      EXPECT_GE(parsed.title.size(), 1u);
      EXPECT_LE(parsed.title.size(), 63u);
      // A title with a placeholder must be short enough to be expanded.
      if (parsed.title.find('#') != std::string::npos) {
        EXPECT_LE(parsed.title.size(), 39u);
      }
      EXPECT_NE(parsed.type, 0);
      EXPECT_FALSE(parsed.columns.empty());
      // A stored definition takes no structural second filter and no '-' pop-up.
      const std::string& selector = parsed.selector;
      if (selector.size() > 4) {
        EXPECT_EQ(std::strchr("WXap_", selector[4]), nullptr);
      }
      if (selector.size() > 5) {
        EXPECT_EQ(std::strchr("WXap_-", selector[5]), nullptr);
      }
    }
  }
  // All but the links reports, the menu entries, the pages and the server pages.
  EXPECT_EQ(ordinary, 272 - 11 - 5 - 11 - 8);
}

TEST_F(CatalogueDefsTest, GivenDefinitionsAreKept) {
  const std::map<int, std::string> given = {
      {0x000, "Hourly+Report.1/0.ND.PN.HN.RN.UN.BV.VN.VB"},
      {0x010, "Page+Requests.FI1.IP.IE.HE.HN.VN.ir.FD.NG"},
      {0x02B, "Search+Phrases+by+#G.V^N.^P.^N.^X.HN.KN.vN.NS"},
      {0x03B, "Countries+(Using+GeoIP).HV0G.DC.VP.VN.HN.RN.BV"},
      {0x092, "#1+Requests.FHH.IP.IE.HP.HN.$O.NG"},
      {0x0A0, "/overview"},
      {0x0A2, "/config"},
      {0x0A6, "Log+Files.-!R.gN.cA.xN.bV.FQ.AQ./J"},
      {0x1F0, "/overview/1"},
      {0x1FF, "#S"},
      {0x200, "Failed+Links.(F)..I.USID"},
      {0x062, "Steps+through+Visit.FKA0K.KN.EN.XN.SN.HN.TT.NG"},
      {0x205, "Problems+by+Domain..0(F).ZD.dNCZH"},
      {0x20A, "Page+Load+Time.L[P](G)..W.gPUEW89"},
  };
  for (const auto& [id, definition] : given)
    EXPECT_STREQ(CFReport(id), definition.c_str()) << std::hex << id;
  // The overview pages follow the menu's order.
  for (int n = 1; n <= 9; n++) EXPECT_EQ(CFReport(0x1EF + n), "/overview/" + std::to_string(n));
  EXPECT_STREQ(CFReport(0x1FD), "/menu");
  EXPECT_STREQ(CFReport(0x1FE), "/tools");
}

// Each tab groups reports over one kind of record: the type letter (and, where
// the tab is about one kind of request, the filter) must say so.
TEST_F(CatalogueDefsTest, TypesFitTheirTabs) {
  struct Place {
    int tab;
    const char* types;    // allowed type letters
    const char* filters;  // allowed first filters, null for any
  };
  const Place places[] = {
      {1, "1", nullptr},       {2, "13", nullptr},
      {3, "5", nullptr},       {4, "7", nullptr},
      {5, "6", nullptr},       {6, "9", nullptr},
      {7, "248", nullptr},     {8, "Ff", "1"},
      {9, "Ff", "2"},          {10, "Ff", "8"},
      {11, "Ff", "9"},         {12, "Ff", "5"},
      {13, "Sz", nullptr},     {14, "Xr", nullptr},
      {15, "R", nullptr},      {16, "ersX", nullptr},
      {17, "W", nullptr},      {18, "DH3", nullptr},
      {19, "!BHk", nullptr},   {20, "AB*^|+)(", nullptr},
      {21, "PI0N", nullptr},   {22, "13", nullptr},
      {23, "ZJ", nullptr},     {24, "m", nullptr},
      {25, "MlCAa", nullptr},  {26, "Ff", "FLHI$defghijklm"},
      {27, "F", nullptr},      {28, "R", nullptr},
      {29, "O${~}L", nullptr}, {30, "F", "1"},
      {31, "vw", nullptr},     {32, "cK", nullptr},
      {33, "Vjso", nullptr},   {34, "FSo", nullptr},
      {35, "FS", nullptr},     {37, "FS", nullptr},
      {38, "-", nullptr},      {39, "i", nullptr},
      {40, "d", nullptr},      {43, "TqHa", nullptr},
      {44, "th", nullptr},     {45, "X", "J"},
      {48, "F", nullptr},      {49, "Uu", nullptr},
      {50, "x", nullptr},      {51, "b", nullptr},
      {52, "F", "46"},         {53, "@", nullptr},
      {54, "F", "L$"},         {55, "E", nullptr},
      {56, "`", nullptr},
  };
  const auto tabs = Tabs();
  for (const Place& place : places) {
    ASSERT_TRUE(tabs.count(place.tab)) << place.tab;
    for (int id : tabs.at(place.tab)) {
      const std::string definition = CFReport(id);
      if (definition[0] == '/') continue;
      SCOPED_TRACE(testing::Message()
                   << "tab " << place.tab << " report " << std::hex << id << " " << definition);
      Parsed parsed = Parse(definition);
      EXPECT_NE(std::strchr(place.types, parsed.type), nullptr);
      if (place.filters) {
        EXPECT_NE(std::strchr(place.filters, parsed.filter), nullptr);
      }
    }
  }
  // The quarter-day reports of the daily tab group hours into quarters.
  for (int id : {0x130, 0x131, 0x134})
    EXPECT_EQ(Parse(CFReport(id)).special, 'Q') << std::hex << id;
  EXPECT_EQ(Parse(CFReport(0x00F)).special, 'Q');
}

TEST_F(CatalogueDefsTest, TitlesAndSortsAgree) {
  for (const CFReportRow* row = reports; row->id_options != -1; row++) {
    const std::string definition = row->definition;
    if (definition[0] == '/' || definition[0] == '#' || (Options(row) & CFR_LINKS)) continue;
    const std::string title = row->title;
    const int id = Id(row);
    SCOPED_TRACE(testing::Message() << std::hex << id << " " << definition);
    Parsed parsed = Parse(definition);
    auto has = [&](const char* word) { return title.find(word) != std::string::npos; };
    if (has("by Bytes") || title == "Requests by Bytes" || title == "Bytes by Type") {
      EXPECT_TRUE(parsed.sort == 'B' || parsed.sort == 'C' || parsed.sort == '0');
    }
    if (has("by Value")) {
      EXPECT_EQ(parsed.sort, 'v');
    }
    if (title == " New") {
      EXPECT_EQ(parsed.sort, 'F');
    }
    if (has("by Steps") || title == "Steps") {
      EXPECT_EQ(parsed.sort, 'K');
    }
    if (has("Peak")) {
      EXPECT_TRUE(parsed.sort == 'B' || parsed.sort == 'V');
    }
    if (has("#G")) {
      EXPECT_TRUE(parsed.sort == '^' || parsed.filter == 'L');
    }
    if (has("#H")) {
      EXPECT_TRUE(parsed.sort == '~' || parsed.filter == '$');
    }
    if (has("by GeoIP") || title == "States" || title == "Cities") {
      EXPECT_EQ(parsed.type, 'H');
    }
    // The daily, weekly and monthly history reports show the matching history.
    if (id >= 0x100 && id <= 0x12A) {
      const char* history = id < 0x110 ? "dN" : id < 0x120 ? "wN" : "mN";
      bool found = false;
      for (const std::string& column : parsed.columns) found = found || column == history;
      EXPECT_TRUE(found) << history;
    }
  }
  // The period reports list their periods newest first.
  for (int id : {0x000, 0x001, 0x002, 0x003, 0x004, 0x008, 0x009, 0x00A, 0x00E, 0x133, 0x139})
    EXPECT_EQ(Parse(CFReport(id)).sort, '/') << std::hex << id;
  // The user-list reports select their own list.
  const char list_filters[] = "HIdefghijklm";
  for (int n = 1; n <= 12; n++)
    EXPECT_EQ(Parse(CFReport(0x091 + n)).filter, list_filters[n - 1]) << n;
}

// A pair report and its counterpart "by" the other key must group differently:
// one sorts by the second key ('d' or 'n'), the other does not.
TEST_F(CatalogueDefsTest, PairReportsGroupBothWays) {
  const int pairs[][2] = {{0x0B1, 0x0B0}, {0x0B3, 0x0B5}, {0x0BB, 0x0BA}, {0x0CB, 0x0CE},
                          {0x02E, 0x02F}, {0x03F, 0x03E}, {0x0F2, 0x0F6}, {0x075, 0x078},
                          {0x07A, 0x070}, {0x0B7, 0x0B6}};
  auto by_second = [](char sort) { return sort == 'd' || sort == 'n'; };
  for (const auto& pair : pairs) {
    Parsed first = Parse(CFReport(pair[0]));
    Parsed second = Parse(CFReport(pair[1]));
    EXPECT_EQ(first.type, second.type) << std::hex << pair[0];
    EXPECT_FALSE(by_second(first.sort)) << std::hex << pair[0];
    EXPECT_TRUE(by_second(second.sort)) << std::hex << pair[1];
  }
  // The high-memory pair types are read only through special 'M'.
  for (const CFReportRow* row = reports; row->id_options != -1; row++) {
    const std::string definition = row->definition;
    if (definition[0] == '/' || definition[0] == '#' || (Options(row) & CFR_LINKS)) continue;
    Parsed parsed = Parse(definition);
    bool high_memory = std::strchr("umko", parsed.type) != nullptr;
    EXPECT_EQ(high_memory, parsed.special == 'M') << std::hex << Id(row) << " " << definition;
  }
}

TEST_F(CatalogueDefsTest, NotesAnswerOneQuestionEach) {
  std::set<int> listed(std::begin(kNoteIds), std::end(kNoteIds));
  ASSERT_EQ(listed.size(), 240u);
  std::map<int, int> seen;
  for (const CFNote* note = notes; note->id != -1; note++) {
    SCOPED_TRACE(testing::Message() << std::hex << note->id);
    seen[note->id]++;
    ASSERT_NE(note->text, nullptr);
    const std::string text = note->text;
    EXPECT_FALSE(text.empty());
    EXPECT_LE(text.size(), 526u);
    // The first sentence is the question.
    size_t end = text.find_first_of(".?!");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(text[end], '?');
    EXPECT_GT(text.size(), end + 2) << "no explanation after the question";
    // Plain text: nothing a page would take for markup or a placeholder.
    EXPECT_EQ(text.find_first_of("<>&#\"\n"), std::string::npos);
    EXPECT_NE(_CFReportDef(note->id), nullptr);
    EXPECT_STREQ(CFRNote(note->id), note->text);
  }
  for (int id : listed) EXPECT_EQ(seen[id], 1) << std::hex << id;
  EXPECT_EQ(seen.size(), listed.size());
  EXPECT_EQ(CFRNote(0x0A0), nullptr);
  EXPECT_EQ(std::string(CFRNote(0x000)).rfind("How has traffic varied hour to hour?", 0), 0u);
}

}  // namespace
