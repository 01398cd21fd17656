#include "config/config.h"

#include <crypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/pool.h"
#include "config/listtext.h"
#include "tests/pool_environment.h"

namespace {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { CFGReset(1); }
};

TEST_F(ConfigTest, DefaultsByKeyAndSet) {
  EXPECT_EQ(CFGLong(cfg::VisitMin, CFG_DEFAULT_SET), 30);
  EXPECT_EQ(CFGLong(cfg::ReportLines, 0), 60);
  EXPECT_EQ(CFGLong(cfg::DayMax, CFG_DEFAULT_SET), 3650);
  EXPECT_EQ(CFGLong(cfg::PassFTP, 1), 1);
  EXPECT_STREQ(CFGStr(cfg::SiteName, CFG_DEFAULT_SET), "Our Web Site");
  EXPECT_STREQ(CFGStr(cfg::SiteName, 1), "Our Web Site");
  // A per-set text whose default belongs to the global set only.
  EXPECT_STREQ(CFGStr(cfg::BackColor, CFG_DEFAULT_SET), "");
  EXPECT_STREQ(CFGStr(cfg::BackColor, 0), "FFFFFF");
  EXPECT_STREQ(CFGStr(cfg::BackColor, 1), "");
  EXPECT_STREQ(CFGStr(cfg::WorkDir, 0), "./");
  EXPECT_STREQ(CFGStr(cfg::AuthName, 0), "");
  EXPECT_EQ(CFGNumSets(), 1);
  EXPECT_EQ(CFGMaxSets(), 1000);
  EXPECT_FALSE(CFGModified());
}

// The numbers code steps through by arithmetic: group n at Grp1Name + 3(n-1)
// (name, value, patterns), user filter n at UName1 + 2(n-1), Disable n at
// Disable0 + n. -1 for a key of no family.
int FamilyKey(const std::string& name) {
  int n = 0;
  char part[8] = "";
  if (std::sscanf(name.c_str(), "Grp%d%7s", &n, part) == 2 && n >= 1 && n <= 12) {
    int offset = std::string(part) == "Name" ? 0 : std::string(part) == "Value" ? 1 : 2;
    return cfg::Grp1Name + 3 * (n - 1) + offset;
  }
  if (std::sscanf(name.c_str(), "UName%d", &n) == 1) return cfg::UName1 + 2 * (n - 1);
  if (std::sscanf(name.c_str(), "User%d", &n) == 1) return cfg::User1 + 2 * (n - 1);
  if (std::sscanf(name.c_str(), "Disable%d", &n) == 1) return cfg::Disable0 + n;
  return -1;
}

// Every key against its row of the key list: the number its name stands for,
// what the accessors give, lookup by name, and flags that fit the field type.
TEST_F(ConfigTest, EveryKeyMatchesItsRow) {
  struct Row {
    int key;
    const char* name;
    const char* title;
    FieldDef type;
    uint32_t page, flags;
    int32_t def_num;
    const char* def_text;
  };
  const Row rows[] = {
#define CFG_KEY(name, title, type, page, flags, def_num, def_text) \
  {cfg::name, #name, title, type, page, flags, def_num, def_text},
#define CFG_RESERVED(name) {cfg::name, "", "", CFD_NUMBER, 0, CFF_HIDDEN, 0, nullptr},
#include "config/cfgkeys.def"
#undef CFG_KEY
#undef CFG_RESERVED
  };
  ASSERT_EQ(std::size(rows), static_cast<size_t>(CFG_LAST_ENTRY));
  int families = 0;
  for (int k = 0; k < CFG_LAST_ENTRY; k++) {
    const Row& r = rows[k];
    SCOPED_TRACE(std::to_string(k) + " " + r.name);
    EXPECT_EQ(r.key, k);
    EXPECT_STREQ(CFGKey(k), r.name);
    EXPECT_STREQ(CFGTitle(k), r.title);
    EXPECT_EQ(CFGType(k), r.type);
    EXPECT_EQ(CFGFlags(k), r.page | r.flags);
    EXPECT_EQ(CFGDefStr(k) == nullptr, r.def_text == nullptr);
    if (r.def_text) {
      EXPECT_STREQ(CFGDefStr(k), r.def_text);
    }
    const bool number = r.type == CFD_NUMBER || r.type == CFD_S_NUMBER;
    const bool list = r.type == CFD_LIST || r.type == CFD_S_LIST;
    if (number && !(r.flags & CFF_POPUP)) {
      EXPECT_EQ(CFGLong(k, CFG_DEFAULT_SET), r.def_num);
    }
    if (!number) {
      EXPECT_EQ(r.def_num, 0);
    }
    if (r.name[0] == '\0') {
      EXPECT_TRUE(k == 2 || k == 3);
      continue;
    }
    EXPECT_EQ(CFGFindKey(r.name), k);
    EXPECT_LE(r.page, 14u);
    if (r.flags & (CFF_DECIMAL2 | CFF_POPUP | CFF_SCHEDULE)) {
      EXPECT_TRUE(number);
    }
    if (r.flags & (CFF_PATTERNS | CFF_TEMPLATES | CFF_PAIR_FIRST | CFF_PAIR_SECOND)) {
      EXPECT_TRUE(list);
    }
    if (r.flags & (CFF_NOT_GLOBAL | CFF_GLOBAL_DEFAULT)) {
      EXPECT_GE(r.type, CFD_S_NUMBER);
    }
    // A paired list's second key follows its first; templates follow their patterns.
    if (r.flags & CFF_PAIR_FIRST) {
      EXPECT_TRUE(k + 1 < CFG_LAST_ENTRY && (rows[k + 1].flags & CFF_PAIR_SECOND));
    }
    if (r.flags & CFF_PAIR_SECOND) {
      EXPECT_TRUE(rows[k - 1].flags & CFF_PAIR_FIRST);
    }
    if (r.flags & CFF_TEMPLATES) {
      EXPECT_TRUE(rows[k - 1].flags & CFF_PATTERNS);
    }
    if (int family = FamilyKey(r.name); family >= 0) {
      EXPECT_EQ(family, k);
      families++;
    }
  }
  EXPECT_EQ(families, 12 * 3 + 12 * 2 + 17);
}

struct StoreCase {
  int key;
  int32_t set;
  const char* text;
  bool accepted;
  int32_t read_set;
  int32_t expected;
};

TEST_F(ConfigTest, NumberStores) {
  const StoreCase cases[] = {
      {cfg::ReportLines, 0, "abc", false, 0, 60},
      {cfg::ReportLines, 0, "", true, 0, 0},
      {cfg::ReportLines, 0, ".5", false, 0, 60},
      {cfg::ReportLines, 0, "75 lines", true, 0, 75},
      {cfg::ReportLines, 0, "-3", true, 0, -3},
      {cfg::PageValue, 1, ".5", true, 1, 50},
      {cfg::PageValue, 1, "12.345", true, 1, 1234},
      {cfg::Week1Day, 0, "Monday", true, 0, 1},
      {cfg::Week1Day, 0, "3", true, 0, 3},
      {cfg::Week1Day, 0, "9", true, 0, 0},
      {cfg::Week1Day, 0, "Mon", false, 0, 0},
      {cfg::HostExpire, 0, "Weekly", true, 0, 2},
      {cfg::MemRep2, 0, "Requests by Auth User", true, 0, 1},
      // A store into set 0 of a sub-report key without a global value of its own goes to set 1.
      {cfg::SiteDisable, 0, "1", true, 1, 1},
  };
  for (const StoreCase& c : cases) {
    CFGReset(1);
    SCOPED_TRACE(std::string(CFGKey(c.key)) + " <- '" + c.text + "'");
    EXPECT_EQ(_CFGSet(c.key, c.set, c.text), c.accepted);
    EXPECT_EQ(CFGLong(c.key, c.read_set), c.expected);
    EXPECT_EQ(CFGModified(), c.accepted);
  }
}

TEST_F(ConfigTest, ParseDecimal) {
  const struct {
    const char* text;
    int places;
    int32_t value;
  } cases[] = {
      {"12.345", 2, 1234}, {"12.3", 2, 1230}, {"12", 2, 1200}, {"-1.5", 2, -150},
      {".5", 2, 50},       {"-", 2, 0},       {"", 2, 0},       {"1.2.3", 2, 123},
      {"7x", 2, 700},      {"3.999", 0, 3},   {"0.05", 3, 50},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text, c.places), c.value) << c.text;
  EXPECT_EQ(ParseDecimal(nullptr, 2), 0);
}

TEST_F(ConfigTest, TextStoresAndSetRouting) {
  EXPECT_TRUE(_CFGSet(cfg::SiteName, 0, "Shop"));
  EXPECT_STREQ(CFGStr(cfg::SiteName, 1), "Shop");
  EXPECT_STREQ(CFGStr(cfg::SiteName, 0), "Our Web Site");
  EXPECT_TRUE(_CFGSet(cfg::HostIgn, 0, "10.*"));
  EXPECT_STREQ(CFGList(cfg::HostIgn, 0, 0), "10.*");
  EXPECT_EQ(CFGList(cfg::HostIgn, 1, 0), nullptr);
  EXPECT_TRUE(CFGSet("SiteName", 1, "Named"));
  EXPECT_STREQ(CFGStr(cfg::SiteName, 1), "Named");
  EXPECT_FALSE(CFGSet("sitename", 1, "x"));  // names are case-sensitive
  EXPECT_FALSE(CFGSet("NumSets", 0, "5"));   // the set count is not a setting
  EXPECT_EQ(CFGNumSets(), 1);
}

TEST_F(ConfigTest, SingleLineTextsDropLineBreaks) {
  EXPECT_TRUE(_CFGSet(cfg::SiteName, 1, "Shop\r\nAuthPass=x"));
  EXPECT_STREQ(CFGStr(cfg::SiteName, 1), "Shop");
  EXPECT_TRUE(_CFGSet(cfg::EMailSubj, 0, "Report\nBcc: x@y"));
  EXPECT_STREQ(CFGStr(cfg::EMailSubj, 0), "Report");
  // Multi-line settings keep their lines.
  EXPECT_TRUE(_CFGSet(cfg::Header, 1, "<p>a</p>\n<p>b</p>"));
  EXPECT_STREQ(CFGStr(cfg::Header, 1), "<p>a</p>\n<p>b</p>");
  // A list item is one line by construction.
  EXPECT_TRUE(_CFGSet(cfg::FileIgn, 0, "a\nb"));
  EXPECT_STREQ(CFGList(cfg::FileIgn, 0, 0), "a");
  EXPECT_STREQ(CFGList(cfg::FileIgn, 0, 1), "b");
  ASSERT_TRUE(CFGSetOne("FileIgn", 0, 1, "c\r\nd"));
  EXPECT_STREQ(CFGList(cfg::FileIgn, 0, 1), "c");
}

TEST_F(ConfigTest, LoginPasswordsAreSaltedHashes) {
  ASSERT_TRUE(_CFGSet(cfg::AuthPass, 0, "secret"));
  std::string stored = CFGStr(cfg::AuthPass, 0);
  EXPECT_EQ(stored.rfind("$6$", 0), 0u);
  EXPECT_EQ(stored.find("secret"), std::string::npos);
  EXPECT_TRUE(CFGCheckPass(cfg::AuthPass, 0, "secret"));
  EXPECT_FALSE(CFGCheckPass(cfg::AuthPass, 0, "Secret"));
  EXPECT_FALSE(CFGCheckPass(cfg::AuthPass, 0, ""));
  // The same password stored twice gets two salts.
  ASSERT_TRUE(_CFGSet(cfg::ReportPass, 1, "secret"));
  EXPECT_NE(stored, CFGStr(cfg::ReportPass, 1));
  // A stored hash (as a saved file holds it) is kept as it is.
  ASSERT_TRUE(_CFGSet(cfg::ReportPass, 1, stored.c_str()));
  EXPECT_EQ(stored, CFGStr(cfg::ReportPass, 1));
  EXPECT_TRUE(CFGCheckPass(cfg::ReportPass, 1, "secret"));
  // No password set: only the empty text passes.
  EXPECT_TRUE(CFGCheckPass(cfg::AuthPass, CFG_DEFAULT_SET, ""));
  // A password the hash refuses (longer than crypt takes) keeps the old one:
  // storing an empty value instead would mean no login at all.
  CFGClearModified();
  EXPECT_FALSE(_CFGSet(cfg::AuthPass, 0, std::string(CRYPT_MAX_PASSPHRASE_SIZE + 10, 'x').c_str()));
  EXPECT_TRUE(CFGCheckPass(cfg::AuthPass, 0, "secret"));
  EXPECT_FALSE(CFGCheckPass(cfg::AuthPass, 0, ""));
  EXPECT_FALSE(CFGModified());
  EXPECT_FALSE(_CFGSet(cfg::ReportPass, 1, std::string(600, 'y').c_str()));
  EXPECT_TRUE(CFGCheckPass(cfg::ReportPass, 1, "secret"));
  // Secrets sent to peers stay usable.
  ASSERT_TRUE(_CFGSet(cfg::SMTPPass, 0, "mailpw"));
  EXPECT_STREQ(CFGStr(cfg::SMTPPass, 0), "mailpw");
}

TEST_F(ConfigTest, DownloadURLsThatDoNotParseAreRefused) {
  ASSERT_TRUE(_CFGSet(cfg::DownURL, 1, "ftp://user:pa%2Fss@host/logs/"));
  CFGClearModified();
  testing::internal::CaptureStdout();
  EXPECT_FALSE(_CFGSet(cfg::DownURL, 1, "ftp://user:pa/ss@host/logs/"));
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("Invalid download URL"), std::string::npos) << said;
  EXPECT_EQ(said.find("pa/ss"), std::string::npos) << "the message shows the password: " << said;
  EXPECT_STREQ(CFGStr(cfg::DownURL, 1), "ftp://user:pa%2Fss@host/logs/");
  EXPECT_FALSE(CFGModified());
  EXPECT_FALSE(_CFGSet(cfg::DownURL, 1, "sftp://-oProxyCommand=x/logs/"));
  EXPECT_FALSE(_CFGSet(cfg::DownURL, 1, "http://h:99999/x"));
  // An empty address means no download at all.
  EXPECT_TRUE(_CFGSet(cfg::DownURL, 1, ""));
  EXPECT_STREQ(CFGStr(cfg::DownURL, 1), "");
}

TEST_F(ConfigTest, ConfSetStrFallsBack) {
  EXPECT_STREQ(ConfSetStr(cfg::Header, 1, "fallback"), "fallback");
  EXPECT_STREQ(ConfSetStr(cfg::Header, 1, nullptr), "");
  ASSERT_TRUE(_CFGSet(cfg::Header, 0, "global"));
  EXPECT_STREQ(ConfSetStr(cfg::Header, 1, "fallback"), "global");
  ASSERT_TRUE(_CFGSet(cfg::Header, 1, "own"));
  EXPECT_STREQ(ConfSetStr(cfg::Header, 1, "fallback"), "own");
  EXPECT_STREQ(ConfSetStr(cfg::Header, -1, "fallback"), "fallback");
  EXPECT_STREQ(ConfSetStr(cfg::BackColor, 1, nullptr), "FFFFFF");
}

TEST_F(ConfigTest, InsertAndDeleteSets) {
  uint32_t seq0 = static_cast<uint32_t>(CFGLong(cfg::Sequence, 0));
  ASSERT_TRUE(_CFGSet(cfg::SiteName, 1, "one"));
  ASSERT_TRUE(_CFGSet(cfg::BackColor, 0, "000000"));
  EXPECT_EQ(CFGInsSet(), 2);
  EXPECT_STREQ(CFGStr(cfg::SiteName, 2), "Our Web Site");
  EXPECT_STREQ(CFGStr(cfg::BackColor, 2), "");
  EXPECT_STREQ(CFGStr(cfg::SiteName, 1), "one");
  uint32_t seq1 = static_cast<uint32_t>(CFGLong(cfg::Sequence, 0));
  EXPECT_NE(seq1, seq0);
  // Grow well past the first array so that arrays are replaced a few times.
  for (int n = 3; n <= 9; n++) {
    EXPECT_EQ(CFGInsSet(), n);
    ASSERT_TRUE(_CFGSet(cfg::SiteName, n, ("site" + std::to_string(n)).c_str()));
    ASSERT_TRUE(_CFGSet(cfg::ReportLines, 0, "10"));
    ASSERT_TRUE(_CFGSet(cfg::MajorDays, n, std::to_string(n).c_str()));
  }
  EXPECT_EQ(CFGLong(cfg::NumSets, 0), 9);
  EXPECT_EQ(CFGLong(cfg::MajorDays, 2), 0);
  CFGDelSet(3);
  EXPECT_EQ(CFGNumSets(), 8);
  EXPECT_EQ(CFGLong(cfg::NumSets, 0), 8);
  EXPECT_STREQ(CFGStr(cfg::SiteName, 3), "site4");
  EXPECT_EQ(CFGLong(cfg::MajorDays, 3), 4);
  EXPECT_STREQ(CFGStr(cfg::SiteName, 8), "site9");
  EXPECT_STREQ(CFGStr(cfg::SiteName, 1), "one");
  EXPECT_NE(static_cast<uint32_t>(CFGLong(cfg::Sequence, 0)), seq1);
  CFGDelSet(8);  // the last set: nothing moves
  EXPECT_STREQ(CFGStr(cfg::SiteName, 7), "site8");
}

TEST_F(ConfigTest, InsertStopsAtTheSetLimit) {
  CFGReset(999);
  EXPECT_EQ(CFGInsSet(), 1000);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CFGInsSet(), 1000);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("1000"), std::string::npos) << out;
  EXPECT_EQ(CFGNumSets(), 1000);
}

TEST_F(ConfigTest, TheOnlySubReportStays) {
  testing::internal::CaptureStdout();
  CFGDelSet(1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(CFGNumSets(), 1);
  EXPECT_TRUE(_CFGSet(cfg::SiteName, 0, "x"));
}

TEST_F(ConfigTest, SequenceWrapsSkippingZero) {
  ASSERT_TRUE(_CFGSet(cfg::Sequence, 0, "65534"));
  CFG_BumpSeq();
  EXPECT_EQ(CFGLong(cfg::Sequence, 0), 65535);
  CFG_BumpSeq();
  EXPECT_EQ(CFGLong(cfg::Sequence, 0), 1);
}

TEST_F(ConfigTest, ListsReadDefaultsAndEditPerSet) {
  EXPECT_STREQ(CFGList(cfg::PageExt, 0, 0), "/");
  EXPECT_STREQ(CFGList(cfg::PageExt, 0, 10), "lasso");
  EXPECT_EQ(CFGList(cfg::PageExt, 0, 11), nullptr);
  EXPECT_STREQ(CFGList(cfg::SFileList, 1, 0), "*");  // a per-set default item
  EXPECT_EQ(CFGList(cfg::SFileList, 1, 1), nullptr);
  EXPECT_EQ(CFGList(cfg::AltDomain, 1, 0), nullptr);

  ASSERT_EQ(CFGInsSet(), 2);
  EXPECT_EQ(CFGListAdd(cfg::SFileList, 2), 1);  // after the default "*"
  ASSERT_TRUE(CFGSetOne("SFileList", 2, 1, "/shop/*"));
  EXPECT_STREQ(CFGList(cfg::SFileList, 2, 1), "/shop/*");
  EXPECT_EQ(CFGList(cfg::SFileList, 1, 1), nullptr);  // set 1 unchanged
  EXPECT_TRUE(CFGListDel(cfg::SFileList, 2, 0));
  EXPECT_STREQ(CFGList(cfg::SFileList, 2, 0), "/shop/*");
  EXPECT_FALSE(CFGListDel(cfg::SFileList, 2, 5));
  EXPECT_FALSE(CFGSetOne("SFileList", 2, 3, "x"));
  EXPECT_FALSE(CFGSetOne("NoSuchKey", 2, 0, "x"));
  EXPECT_EQ(CFGListAdd(cfg::SiteName, 1), -1);
  EXPECT_EQ(CFGListAdd(cfg::FileIgn, 0), 0);  // an empty global list grows by one
  EXPECT_STREQ(CFGList(cfg::FileIgn, 0, 0), "");
}

TEST_F(ConfigTest, DisableWordsAndDescriptions) {
  ASSERT_TRUE(_CFGSet(cfg::Disable1, 1, "2"));  // bit 1 of the second word: report 33
  EXPECT_TRUE(CFGDisable(1, 33));
  EXPECT_FALSE(CFGDisable(1, 32));
  EXPECT_FALSE(CFGDisable(1, 1));
  ASSERT_TRUE(_CFGSet(cfg::Disable16, 0, "-2147483648"));  // bit 31 globally: report 543
  EXPECT_TRUE(CFGDisable(1, 543));

  ASSERT_TRUE(_CFGSet(cfg::UName3, 0, "Partners"));
  EXPECT_STREQ(CFGDesc(cfg::User3), "Partners");
  EXPECT_EQ(CFGDesc(cfg::User7), nullptr);
  EXPECT_NE(CFGDesc(cfg::AltDomain), nullptr);
  EXPECT_EQ(CFGDesc(cfg::SiteName), nullptr);

  const char* const* choices;
  int count;
  CFGGetPop(cfg::Week1Day, &choices, &count);
  ASSERT_EQ(count, 7);
  EXPECT_STREQ(choices[6], "Saturday");
  testing::internal::CaptureStdout();
  CFGGetPop(cfg::SiteName, &choices, &count);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid field in CFGGetPop (9)\n");
  EXPECT_EQ(count, 0);
}

TEST_F(ConfigTest, ConcurrentReadersAndWriters) {
  ASSERT_EQ(CFGInsSet(), 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; i++) {
        std::string name = "site" + std::to_string(t) + "-" + std::to_string(i);
        _CFGSet(cfg::SiteName, 1 + (t & 1), name.c_str());
        const char* read = CFGStr(cfg::SiteName, 2 - (t & 1));
        ASSERT_NE(read, nullptr);
        CFGListAdd(cfg::HostIgn, t & 1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_STREQ(CFGList(cfg::HostIgn, 0, 999), "");
  EXPECT_STREQ(CFGList(cfg::HostIgn, 1, 999), "");
  EXPECT_EQ(CFGList(cfg::HostIgn, 0, 1000), nullptr);
}

using ConfigDeathTest = ConfigTest;

TEST_F(ConfigDeathTest, BrokenInvariantsStop) {
  EXPECT_DEATH(CFGLong(222, 0), "Config:[0-9]+: failed assertion `key>=0 && key<CFG_LAST_ENTRY'");
  EXPECT_DEATH(CFGLong(cfg::SiteName, 0), "field_type==CFD_NUMBER");
  EXPECT_DEATH(CFGStr(cfg::SiteName, 2), "set>=0 && set<=num_sets");
  EXPECT_DEATH(CFGList(cfg::PageExt, 0, -1), "index>=0");
}

// --- List texts ---

TEST_F(ConfigTest, ListTextItems) {
  const struct {
    const char* text;
    std::vector<std::string> items;
  } cases[] = {
      {"a, b ,,c", {"a", "b", "c"}},
      {"x\\,y, z", {"x\\,y", "z"}},
      {" , ,\r\n ,", {}},
      {"", {}},
      {"one\ntwo\rthree", {"one", "two", "three"}},
      {"tab\t ,  lead", {"tab\t", "lead"}},
      {"end\\", {"end\\"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CFG_ListParse parse;
    parse.Parse(c.text);
    ASSERT_EQ(parse.NumItems(), static_cast<int>(c.items.size()));
    for (size_t i = 0; i < c.items.size(); i++) {
      char buffer[64];
      parse.GetItem(buffer, sizeof(buffer), static_cast<int>(i));
      EXPECT_EQ(buffer, c.items[i]);
      EXPECT_TRUE(parse.Equal(c.items[i].c_str(), static_cast<int>(i)));
    }
  }
  CFG_ListParse empty;
  empty.Parse(nullptr);
  EXPECT_EQ(empty.NumItems(), 0);
}

TEST_F(ConfigTest, ListTextCursorRestarts) {
  CFG_ListParse parse;
  parse.Parse("i0,i1,i2,i3,i4,i5,i6");
  const char* start;
  int length;
  parse.Locate(5, &start, &length);
  EXPECT_EQ(std::string(start, length), "i5");
  parse.Locate(2, &start, &length);
  EXPECT_EQ(std::string(start, length), "i2");
  parse.Locate(7, &start, &length);
  EXPECT_EQ(length, 0);
  char small[3];
  parse.GetItem(small, sizeof(small), 6);
  EXPECT_STREQ(small, "i6");
  parse.GetItem(small, 2, 6);
  EXPECT_STREQ(small, "i");
  small[0] = 'q';
  parse.GetItem(small, 0, 6);
  EXPECT_EQ(small[0], 'q');
  EXPECT_FALSE(parse.Equal("i", 6));
}

TEST_F(ConfigTest, StoredListItemsKeep255Characters) {
  std::string item(300, 'x');
  ConfigList* list;
  ParseList(("a," + item).c_str(), &list);
  ASSERT_EQ(list->count, 2);
  EXPECT_EQ(std::strlen(CST->Get(list->items[1])), 255u);
  ParseList(" , ", &list);
  EXPECT_EQ(list->count, 0);
}

}  // namespace
