/*
 * Checks translations in three layers: the built-in table of codes and names, the parser of
 * translation files, and the display lookups fed by the files in "./config/". One global
 * environment moves the whole process into a temporary folder, so the relative paths below point
 * there. The table tests compare the shared array tran with what CFGTranNil and CFGTran find. The
 * parser tests write bytes to a file, run ParseTranFile over it and compare the recorded callback
 * calls. The display tests write files first, then load them with CFGDispPrep and look values up
 * with CFGDispTran, in that order.
 */
#include "config/translate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/errqueue.h"
#include "common/pool.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "tests/pool_environment.h"

namespace {

// The tests work in a fresh folder whose "./config/" holds the translation
// files; an empty configuration file there makes it the configuration folder.
class TranslateEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place.
    char name[] = "/tmp/qel-tran-XXXXXX";
    dir_ = mkdtemp(name);
    // Changing the folder here lets the tests name files as "campaign.tran" or
    // "config/campaign.tran" without knowing the random folder name.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    mkdir("config", 0700);
    // The unnamed stream creates the file and closes it again at the end of the statement.
    std::ofstream("config/qelvora.conf");
  }
  void TearDown() override {
    // dir_ stays empty when SetUp did not get as far as making the folder; then there is nothing
    // to remove.
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }
  std::string dir_;
};
// Registered while statics are initialized, so that SetUp runs before the first test. GoogleTest
// owns the object and deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new TranslateEnvironment);

// Makes a null result comparable and printable: building a std::string from null is undefined, and
// EXPECT_EQ on two char pointers would compare addresses, not text.
std::string Str(const char* text) { return text ? text : "(null)"; }

// ---------------------------------------------------------------- built-in table

TEST(TranTableTest, LookupCases) {
  struct Case {
    // A plain integer rather than an enumerator, so that the cases can also pass kinds outside the
    // table, such as -5 and 99999.
    int32_t kind;
    const char* code;
    const char* want;  // null: no translation
  } cases[] = {
      {kTranCode, "404", "Not Found"},
      {kTranCode, "100", "Continue"},
      {kTranCode, "600", "Squid Header Parsing Error (Squid)"},
      {kTranCode, "999", nullptr},
      {kTranExtension, "Z", "Z Compressed"},
      {kTranExtension, "z", "Z Compressed"},
      {kTranExtension, "ZIP", nullptr},  // codes are compared case-sensitively
      {kTranExtension, "/", "Web Pages"},
      {kTranMethod, "GET", "Retrieve document"},
      {kTranMethod, "get", nullptr},
      {kTranMethod, "X-MS-ENUMATTS", "Enumerate e-mail attachments (WebDAV-Microsoft)"},
      {kTranLanguage, "en-us", "English (United States)"},
      {kTranLanguage, "en-zz", nullptr},
      {kTranLanguage, "zz-us", nullptr},
      {kTranLanguage, "en-US", nullptr},
      {kTranLanguage, "en_us", nullptr},
      {kTranLanguage, "en-usa", nullptr},
      {kTranLanguage, "i-klingon", "Klingon"},
      {kTranLanguage, "iw", "Hebrew (Old code)"},
      {kTranDomain, "en-us", nullptr},  // composition is for languages only
      {kTranDomain, "$eu", "Europe"},
      {kTranDomain, "(Unknown)", "Numeric IP Address"},
      {kTranDomain, "(Invalid)", "Invalid domain names"},
      {kTranDomain, "com", "US Commercial"},
      {kTranContinent, "com", "$na"},
      {kTranContinent, "fr", "$eu"},
      {kTranContinent, "jp", "$as"},
      {kTranContinent, "br", "$sa"},
      {kTranRegion, "ca-ab", "Alberta"},
      {kTranRobotEngine, "Yahoo! Slurp", "Yahoo"},
      {kTranRobotEngine, "GoogleBot", "Google"},
      {kTranEnd, "x", nullptr},
      {-5, "404", nullptr},
      {99999, "404", nullptr},
      {kTranCode, "", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Str(CFGTranNil(c.kind, c.code)), Str(c.want)) << c.kind << " " << c.code;
  // CFGTran differs from CFGTranNil in the miss: "999" gives the text "Unknown" here and null
  // there.
  EXPECT_STREQ(CFGTran(kTranCode, "404"), "Not Found");
  EXPECT_STREQ(CFGTran(kTranCode, "999"), "Unknown");
  EXPECT_EQ(CFGTranNil(kTranCode, nullptr), nullptr);
}

// The index holds every row, in order, and finds each one: a broken sort,
// comparison or search loses rows at the ends or between kinds.
TEST(TranTableTest, IndexFindsEveryRow) {
  ASSERT_EQ(CFGTranPairCount(), tran_rows);
  // Strictly below the limit, so a table grown to exactly PAIR_MAX rows fails here.
  ASSERT_LT(tran_rows, PAIR_MAX);
  std::set<std::pair<int32_t, std::string>> keys;
  for (int i = 0; i < tran_rows; ++i) {
    // insert reports false when the pair is already there. The kind is part of the key because one
    // code may stand under several kinds: "de" is both a domain and a language.
    EXPECT_TRUE(keys.insert({tran[i].kind, tran[i].code}).second) << "twice: " << tran[i].code;
    // Both sides are char pointers, so this compares addresses: the lookup must return this very
    // row's text, not an equal text from another row.
    EXPECT_EQ(CFGTranNil(tran[i].kind, tran[i].code), tran[i].text) << tran[i].code;
  }
  // One row past the counted ones closes the table, so tran_rows does not include it.
  EXPECT_EQ(tran[tran_rows].kind, kTranEnd);
  // The two orders must not agree on a nonzero sign. Results of -1 and 1 give -1, and 0 and 0 give
  // 0, which pass; 1 and 1 give 1, which fails.
  EXPECT_LT(comp_pair(0, 1) * comp_pair(1, 0), 1);
}

// Every row is a usable entry of its kind, and all are plain text.
TEST(TranTableTest, EveryRowValid) {
  std::map<int32_t, int> per_kind;
  for (int i = 0; i < tran_rows; ++i) {
    const TranRow& r = tran[i];
    ++per_kind[r.kind];
    // An assertion rather than an expectation, because the strings built below need non-null
    // pointers.
    ASSERT_TRUE(r.code && *r.code && r.text && *r.text) << i;
    std::string text = r.text;
    // Read as unsigned char, the bytes of UTF-8 letters count as 0x80 and up; as signed values
    // they would be negative and fail. What fails is control characters, tabs and line ends among
    // them.
    for (unsigned char ch : std::string(r.code) + text) EXPECT_GE(ch, 0x20) << r.code;
    // These four characters have a meaning of their own in HTML.
    EXPECT_EQ(text.find_first_of("<>&\""), std::string::npos) << r.code << ": " << text;
    switch (r.kind) {
      case kTranCode:
        // strspn counts the leading digits, so "404" gives 3 while "40x" gives 2 and fails.
        EXPECT_TRUE(std::strlen(r.code) == 3 && std::strspn(r.code, "0123456789") == 3) << r.code;
        break;
      case kTranContinent:
        // The text of a continent row is itself a domain code to look up: "fr" gives "$eu", and
        // the domain "$eu" gives "Europe". Both steps must succeed, as must the domain lookup of
        // the row's own code.
        EXPECT_EQ(r.text[0], '$') << r.code;
        EXPECT_NE(CFGTranNil(kTranDomain, r.text), nullptr) << r.code << " " << r.text;
        EXPECT_NE(CFGTranNil(kTranDomain, r.code), nullptr) << r.code;
        break;
      case kTranRegion: {
        std::string code = r.code;
        // The form is two letters, a hyphen and two more characters, as in "ca-ab". Stopping on
        // another length keeps the index and the substr below within the string.
        ASSERT_EQ(code.size(), 5u) << code;
        EXPECT_EQ(code[2], '-');
        EXPECT_NE(CFGTranNil(kTranDomain, code.substr(0, 2).c_str()), nullptr) << code;
        break;
      }
      case kTranEngine:
        // rfind with position 0 can match only at the start, so this tests for a prefix without
        // searching the rest of the text.
        EXPECT_EQ(text.rfind("https://", 0), 0u) << text;
        break;
      case kTranRobot:
      case kTranExtension:
      case kTranDomain:
      case kTranMethod:
      case kTranLanguage:
      case kTranRobotEngine:
        break;
      default:
        // Reached by a kind not listed above, including kTranEnd, which must not stand among the
        // counted rows.
        ADD_FAILURE() << "kind " << r.kind;
    }
  }
  // Exact counts: adding or removing a row of these kinds means changing the number here as well.
  EXPECT_EQ(per_kind[kTranCode], 57);
  EXPECT_EQ(per_kind[kTranMethod], 42);
  EXPECT_EQ(per_kind[kTranExtension], 95);
  EXPECT_EQ(per_kind[kTranRobotEngine], 15);
  // Every country domain has its continent.
  for (int i = 0; i < tran_rows; ++i) {
    // The length keeps this to two-letter codes; "com" and "$eu" have three characters and are
    // passed over.
    if (tran[i].kind == kTranDomain && std::strlen(tran[i].code) == 2) {
      EXPECT_NE(CFGTranNil(kTranContinent, tran[i].code), nullptr) << tran[i].code;
    }
  }
}

// Country, language and region names are those of the iso-codes data.
TEST(TranTableTest, IsoCodesAgree) {
  // Each printed line is kind, code and name, parted by tabs. The numbers 13, 98 and 101 go to
  // CFGTranNil as kinds, so they must stay equal to the values under which the table holds
  // countries, languages and regions. Languages without a two-letter code are left out, as are
  // regions whose part after the hyphen is not two characters long.
  const char* script =
      "import json\n"
      "J='/usr/share/iso-codes/json/'\n"
      "for c in json.load(open(J+'iso_3166-1.json'))['3166-1']:\n"
      "  print('13\\t%s\\t%s' % (c['alpha_2'].lower(), c.get('common_name', c['name'])))\n"
      "for l in json.load(open(J+'iso_639-2.json'))['639-2']:\n"
      "  if 'alpha_2' in l: print('98\\t%s\\t%s' % (l['alpha_2'], l['name']))\n"
      "for s in json.load(open(J+'iso_3166-2.json'))['3166-2']:\n"
      "  c, r = s['code'].split('-', 1)\n"
      "  if len(r) == 2: print('101\\t%s-%s\\t%s' % (c.lower(), r.lower(), s['name']))\n";
  // The temporary stream is flushed and closed when the statement ends, so Python finds the whole
  // script.
  std::ofstream("iso_dump.py") << script;
  FILE* p = popen("/usr/bin/python3 iso_dump.py", "r");
  ASSERT_NE(p, nullptr);
  std::map<int, int> seen;
  char line[1024];
  while (std::fgets(line, sizeof(line), p)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    // For "13\tde\tGermany" a is 2 and b is 5, which cuts out "13", "de" and "Germany". Without
    // any tab a is npos and a + 1 wraps to 0; the second search then fails too, so testing b
    // covers both cases.
    size_t a = l.find('\t'), b = l.find('\t', a + 1);
    ASSERT_NE(b, std::string::npos) << l;
    int kind = std::atoi(l.substr(0, a).c_str());
    std::string code = l.substr(a + 1, b - a - 1), name = l.substr(b + 1);
    EXPECT_EQ(Str(CFGTranNil(kind, code.c_str())), name) << kind << " " << code;
    ++seen[kind];
  }
  // popen succeeds as soon as the shell starts, so a missing interpreter or data file shows up
  // only in this exit status.
  ASSERT_EQ(pclose(p), 0) << "iso-codes missing?";
  // Lower bounds, so that a dump cut short or empty does not pass by comparing next to nothing.
  EXPECT_GT(seen[13], 240);
  EXPECT_GT(seen[98], 180);
  EXPECT_GT(seen[101], 3000);
  EXPECT_STREQ(CFGTranNil(kTranDomain, "de"), "Germany");
  EXPECT_STREQ(CFGTranNil(kTranLanguage, "de"), "German");
  // A composed name: no single row is needed for "de-at", as the language "de" and the domain "at"
  // supply the two parts.
  EXPECT_STREQ(CFGTranNil(kTranLanguage, "de-at"), "German (Austria)");
}

// The longest language and country names compose whole within the buffer.
TEST(TranTableTest, ComposedNameBounded) {
  const TranRow* language = nullptr;
  const TranRow* country = nullptr;
  for (int i = 0; i < tran_rows; ++i) {
    const TranRow& r = tran[i];
    // The tag joins a two-letter language to a two-letter country, so longer codes such as
    // "i-klingon" or "com" do not take part.
    if (std::strlen(r.code) != 2) continue;
    if (r.kind == kTranLanguage && (!language || std::strlen(r.text) > std::strlen(language->text)))
      language = &r;
    if (r.kind == kTranDomain && (!country || std::strlen(r.text) > std::strlen(country->text)))
      country = &r;
  }
  ASSERT_TRUE(language && country);
  std::string tag = std::string(language->code) + "-" + country->code;
  std::string want = std::string(language->text) + " (" + country->text + ")";
  // Makes sure the pair found is long enough to strain the buffer; a short name would prove
  // nothing.
  ASSERT_GT(want.size(), 100u);
  // substr leaves a name of up to 127 characters as it is and cuts a longer one there, so the
  // expected value follows the table when longer names are added.
  EXPECT_EQ(Str(CFGTranNil(kTranLanguage, tag.c_str())), want.substr(0, 127));
}

// The configuration loader runs the installed build on its first load.
TEST(TranTableTest, BuildRunsFromFirstLoad) {
  CFGSetTranslationHook(CFGTranBuild);
  // Keeps whatever the load prints out of the test output. The capture must be ended below before
  // another one can start.
  testing::internal::CaptureStdout();
  CFGLoad();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(CFGTranPairCount(), tran_rows);
  // The hook is global, so it is taken out again to leave later loads in this process without it.
  CFGSetTranslationHook(nullptr);
}

// ---------------------------------------------------------------- file parser

struct Seen {
  // The sub-report a line applies to: -1 when no valid sub-report command is in force, 0 for all
  // of them, otherwise its number.
  int32_t set;
  // Strings of its own, because the callback's pointers need not outlive the parse.
  std::string tag, value, result;
  bool operator==(const Seen& o) const {
    return set == o.set && tag == o.tag && value == o.value && result == o.result;
  }
};
// Lets GoogleTest print the recorded calls when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.set << "," << s.tag << "," << s.value << "," << s.result << "}";
}

// Appends one call to the vector passed as user. Returning true asks the parser to go on; false
// would end the parse.
bool Record(int32_t set, const char* tag, const char* value, const char* result, void* user) {
  static_cast<std::vector<Seen>*>(user)->push_back({set, tag, value, result});
  return true;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // Binary mode and the length kept by std::string write CRs and NULs just as given. The stream
  // closes on return, so the file is complete when a test reads it.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Parses bytes as the file name; returns the calls and sets *printed.
std::vector<Seen> Parse(const std::string& name, const std::string& bytes, std::string* printed) {
  // The name matters as well as the bytes: its part before ".tran" is the tag of lines that name
  // none.
  WriteFile(name, bytes);
  FileSpec file;
  file.SetName(name.c_str());
  std::vector<Seen> seen;
  void* pool = MPNew();
  testing::internal::CaptureStdout();
  ParseTranFile(file, Record, &seen, pool);
  *printed = testing::internal::GetCapturedStdout();
  // The pool can go before the result is used, since Record copied the texts.
  MPDelete(pool);
  std::remove(name.c_str());
  return seen;
}

class TranParseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three sub-reports, two of them named: the cases reach number 3 by its key "shop" and number
    // 2 by "Site Two", each in another letter case.
    CFGReset(3);
    ASSERT_TRUE(_CFGSet(cfg::SetKey, 3, "shop"));
    ASSERT_TRUE(_CFGSet(cfg::SiteName, 2, "Site Two"));
  }
};

TEST_F(TranParseTest, LinesAndCommands) {
  // The cases show that a failed command does not leave the earlier one in force: after
  // "[sub-report-num 2]" and a refused "[sub-report-num 4]", the next line gets -1, not 2. A bad
  // line gives a message and no call, and the lines after it are still read.
  struct Case {
    const char* text;
    std::vector<Seen> want;
    const char* printed;  // a message the parse must print ("" none)
  } cases[] = {
      {"spring\tSpring Sale\n", {{-1, "campaign", "spring", "Spring Sale"}}, ""},
      {"[sub-report-all]\nspring\tSpring Sale\n", {{0, "campaign", "spring", "Spring Sale"}}, ""},
      {"[SUB-REPORT-ALL]\r\nspring\t\t\tSpring Sale\t\t\r\n",
       {{0, "campaign", "spring", "Spring Sale"}}, ""},
      {"\t\tspring\tSpring\n", {{-1, "campaign", "spring", "Spring"}}, ""},
      {"id=7\tSeven\n", {{-1, "id", "7", "Seven"}}, ""},
      {"a=b=c\tX\n", {{-1, "a=b", "c", "X"}}, ""},  // split at the last '='
      {"[tag src]\n(default)\tOther\nx\tY\n",
       {{-1, "src", "(default)", "Other"}, {-1, "src", "x", "Y"}}, ""},
      {"[sub-report-num 2]\na\tA\n[sub-report-num 0]\nb\tB\n", {{2, "campaign", "a", "A"}, {0, "campaign", "b", "B"}}, ""},
      {"[sub-report-id SHOP]\na\tA\n", {{3, "campaign", "a", "A"}}, ""},
      {"[sub-report \tsite two ]\na\tA\n", {{2, "campaign", "a", "A"}}, ""},
      {"[sub-report-num 2]\n[sub-report-num 4]\na\tA\n", {{-1, "campaign", "a", "A"}},
       "Invalid sub-report number on line 2 of 'campaign.tran'\n"},
      {"[sub-report-num 2]\n[sub-report-num -1]\na\tA\n", {{-1, "campaign", "a", "A"}},
       "Invalid sub-report number on line 2 of 'campaign.tran'\n"},
      {"[sub-report-num 99999999999999999999]\n", {}, "Invalid sub-report number on line 1"},
      {"[sub-report-num]\n", {}, "Command missing value on line 1 of 'campaign.tran'\n"},
      {"[tag   ]\n", {}, "Command missing value on line 1 of 'campaign.tran'\n"},
      {"[sub-report-id none]\n", {}, "Invalid sub-report ID on line 1 of 'campaign.tran'\n"},
      {"[sub-report Nowhere]\n", {}, "Invalid sub-report name on line 1 of 'campaign.tran'\n"},
      {"[sub-report-num 1]\n[frob x]\na\tA\n", {{-1, "campaign", "a", "A"}},
       "Unknown command 'frob' on line 2 of campaign.tran\n"},
      {"[sub-report-allx]\n", {}, "Unknown command 'sub-report-allx' on line 1 of campaign.tran\n"},
      {"[sub-report-all\na\tA\n", {{-1, "campaign", "a", "A"}},
       "Invalid command on line 1 of 'campaign.tran'\n"},
      {"[\n", {}, "Invalid command on line 1 of 'campaign.tran'\n"},
      {"spring\n", {}, "Translation missing result on line 1 of campaign.tran\n"},
      {"\n", {}, "Translation missing result on line 1 of campaign.tran\n"},
      {"spring\t\t\n", {}, "Translation missing result on line 1 of campaign.tran\n"},
      {"=7\tX\n", {}, "Invalid translation on line 1 of campaign.tran\n"},
      {"id=\tX\n", {}, "Invalid translation on line 1 of campaign.tran\n"},
      {"a\tA\n\nb\tB", {{-1, "campaign", "a", "A"}, {-1, "campaign", "b", "B"}},
       "Translation missing result on line 2 of campaign.tran\n"},
  };
  for (const Case& c : cases) {
    std::string printed;
    EXPECT_EQ(Parse("campaign.tran", c.text, &printed), c.want) << c.text;
    // An empty string demands that the parse prints nothing; any other text has to occur somewhere
    // in the output.
    if (*c.printed) {
      EXPECT_NE(printed.find(c.printed), std::string::npos) << c.text << printed;
    } else {
      EXPECT_EQ(printed, "") << c.text;
    }
  }
}

TEST_F(TranParseTest, FileNameGivesTheTag) {
  std::string printed;
  EXPECT_EQ(Parse("a.tran", "v\tR\n", &printed), (std::vector<Seen>{{-1, "a", "v", "R"}}));
  // A name longer than 132 characters gives no tag: only lines naming one count.
  std::string long_name(140, 'n');
  long_name += ".tran";
  // The first line has no tag from either source and yields no call; the second brings its own tag
  // t.
  EXPECT_EQ(Parse(long_name, "v\tR\nt=v\tR\n", &printed), (std::vector<Seen>{{-1, "t", "v", "R"}}));
  std::string longest(127, 'm');
  // 127 characters and ".tran" make 132, the longest file name that still gives a tag.
  EXPECT_EQ(Parse(longest + ".tran", "v\tR\n", &printed),
            (std::vector<Seen>{{-1, longest, "v", "R"}}));
  FileSpec missing;
  missing.SetName("missing.tran");
  void* pool = MPNew();
  testing::internal::CaptureStdout();
  // No vector is passed, because a file that cannot be opened must not lead to a call of Record.
  ParseTranFile(missing, Record, nullptr, pool);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to open 'missing.tran' for input!\n");
  MPDelete(pool);
}

// Hostile bytes: over-long lines are dropped whole, never cut into a
// translation; NULs, bare CRs and high bytes only end or pass through lines.
TEST_F(TranParseTest, HostileLines) {
  std::string printed;
  std::string huge = "x\t" + std::string(5000, 'y') + "\n";
  std::string edge = "e\t" + std::string(1020, 'z') + "\n";  // 1022 characters: kept
  std::string over = "o\t" + std::string(1021, 'z') + "\n";  // 1023: dropped
  auto seen = Parse("campaign.tran", huge + edge + over + "ok\tfine\n", &printed);
  // Two calls from four lines: the long ones leave no remainder behind that is read as a line of
  // its own, and "ok" after them arrives whole.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].value, "e");
  EXPECT_EQ(seen[0].result.size(), 1020u);
  EXPECT_EQ(seen[1], (Seen{-1, "campaign", "ok", "fine"}));

  // The literal has 14 bytes before its closing NUL, so a length of 15 puts that NUL in the file
  // after the last line end, where it yields no call.
  seen = Parse("campaign.tran", std::string("a\tA\rb\tB\r\n\xff\xfe\tC\n", 15), &printed);
  EXPECT_EQ(seen, (std::vector<Seen>{{-1, "campaign", "a", "A"},
                                     {-1, "campaign", "b", "B"},
                                     {-1, "campaign", "\xff\xfe", "C"}}));
  // The length is needed because a string built from the bare literal would end at the NUL. The
  // text from the NUL to the line end is lost, but the next line is read normally.
  std::string with_nul("n\tN\0hidden\nm\tM\n", 15);
  seen = Parse("campaign.tran", with_nul, &printed);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].result, "N");
  // A callback that says stop ends the parse.
  WriteFile("stop.tran", "a\tA\nb\tB\n");
  FileSpec file;
  file.SetName("stop.tran");
  // The callback is a plain function pointer and cannot capture, so the counter travels through
  // the user argument. Two lines are in the file, and one call shows that the second was not
  // delivered.
  int calls = 0;
  void* pool = MPNew();
  ParseTranFile(
      file, [](int32_t, const char*, const char*, const char*, void* n) {
        ++*static_cast<int*>(n);
        return false;
      },
      &calls, pool);
  MPDelete(pool);
  EXPECT_EQ(calls, 1);
}

TEST(TranFilterTest, KeepsOnlyTranslationFiles) {
  struct Case {
    const char* name;
    unsigned char dir, hidden;
    bool kept;
  } cases[] = {
      {"campaign.tran", 0, 0, true}, {"X.TRAN", 0, 0, true},   {".tran", 0, 0, true},
      {"tran", 0, 0, false},         {"a.tran.bak", 0, 0, false}, {"a.tran", 1, 0, false},
      {".a.tran", 0, 1, false},      {"qelvora.conf", 0, 0, false},
      {"abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghi.tran", 0, 0, false},
  };
  // A result of 0 means keep. The flags come from the caller: ".tran" with hidden 0 is kept
  // although it starts with a dot. The last name is 64 characters long and is refused despite its
  // ending.
  for (const Case& c : cases) {
    int sub = 0;
    EXPECT_EQ(c_DirFilter(0, c.name, c.dir, c.hidden, &sub) == 0, c.kept) << c.name;
  }
}

// ---------------------------------------------------------------- loaded translations

class TranDispTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Files left by an earlier test would otherwise be loaded together with this one's.
    std::system("rm -f config/*.tran");
    CFGReset(3);
    for (int s = 1; s <= 3; ++s) ASSERT_TRUE(_CFGSet(cfg::TrackTag, s, "campaign"));
    // Replaces the tag just set for sub-report 3, so that its campaign values are looked up under
    // src and not under campaign.
    ASSERT_TRUE(_CFGSet(cfg::TrackTag, 3, "src"));
  }
  void Load() {
    // Collects the messages of the load, so a test can require that there were none.
    testing::internal::CaptureStdout();
    CFGDispPrep(kTranTypeCampaign);
    printed_ = testing::internal::GetCapturedStdout();
  }
  std::string printed_;
};

TEST_F(TranDispTest, CampaignForEverySubReport) {
  WriteFile("config/campaign.tran", "[sub-report-all]\nspring\tSpring Sale\n");
  Load();
  for (int32_t set : {1, 2}) {
    EXPECT_STREQ(CFGDispTran(set, kTranTypeCampaign, "spring"), "Spring Sale") << set;
    // Both record types look the value up under the sub-report's tracking tag, so one line serves
    // them both.
    EXPECT_STREQ(CFGDispTran(set, kTranTypeTrackHist, "spring"), "Spring Sale") << set;
    EXPECT_STREQ(CFGDispTran(set, kTranTypeCampaign, "autumn"), "autumn");
  }
  EXPECT_STREQ(CFGDispTran(3, kTranTypeCampaign, "spring"), "spring");  // its tag is src
  // For this type the text is a tag and a value joined by '='; the tag stays and the value alone
  // is replaced.
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCGIArg, "campaign=spring"), "campaign=Spring Sale");
  EXPECT_STREQ(CFGDispTran(1, 1, "spring"), "spring");
  EXPECT_EQ(printed_, "");
}

TEST_F(TranDispTest, DefaultsAndLineTags) {
  // The first four translations name no sub-report and serve each of them. The command then starts
  // a part for sub-report 2, whose own line for mail wins over the general one there.
  WriteFile("config/tags.tran",
            "[tag src]\n(default)\tOther\nmail\tNewsletter\nid=7\tSeven\n"
            "[sub-report-num 2]\n[tag src]\nmail\tMail for two\n");
  Load();
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCGIArg, "src=web"), "src=Other");
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCGIArg, "src=mail"), "src=Newsletter");
  EXPECT_STREQ(CFGDispTran(2, kTranTypeCGIArg, "src=mail"), "src=Mail for two");
  // Sub-report 3 tracks src, so the bare value "web" finds no line of its own and takes the
  // default of that tag.
  EXPECT_STREQ(CFGDispTran(3, kTranTypeCampaign, "web"), "Other");
  EXPECT_STREQ(CFGDispTran(3, kTranTypeCampaign, "mail"), "Newsletter");
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCGIArg, "id=7"), "id=Seven");
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCGIArg, "src=7"), "src=Other");  // id's line is not src's
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCGIArg, "id=8"), "id=8");
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCGIArg, "noequals"), "noequals");
  // The default applies only when the '=' lies within the first 115 characters.
  std::string far = std::string(120, 's') + "=v";
  EXPECT_EQ(CFGDispTran(1, kTranTypeCGIArg, far.c_str()), far);
  // Out-of-range sets are left as they are.
  EXPECT_STREQ(CFGDispTran(-4, kTranTypeCGIArg, "src=web"), "src=Other");
  EXPECT_STREQ(CFGDispTran(5000, kTranTypeCGIArg, "src=web"), "src=web");
  EXPECT_STREQ(CFGDispTran(4, kTranTypeCampaign, "web"), "web");
  // A later line of the same set, tag and value replaces the result.
  WriteFile("config/tags.tran", "[tag src]\nmail\tFirst\nmail\tSecond\n");
  Load();
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCGIArg, "src=mail"), "src=Second");
}

TEST_F(TranDispTest, ReloadsOnlyWhenFilesChange) {
  // AAAA and BBBB have the same length, so the rewrite below leaves the file size alone and the
  // time is what tells the versions apart.
  WriteFile("config/campaign.tran", "spring\tAAAA\n");
  Load();
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCampaign, "spring"), "AAAA");
  // Same size and time: the snapshot sees no change and nothing is read again.
  struct stat before;
  ASSERT_EQ(stat("config/campaign.tran", &before), 0);
  WriteFile("config/campaign.tran", "spring\tBBBB\n");
  // Puts back the old modification time in whole seconds, after the write has changed it.
  struct utimbuf times = {before.st_atime, before.st_mtime};
  ASSERT_EQ(utime("config/campaign.tran", &times), 0);
  Load();
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCampaign, "spring"), "AAAA");
  // Touching it reloads.
  times.modtime = before.st_mtime + 10;
  ASSERT_EQ(utime("config/campaign.tran", &times), 0);
  Load();
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCampaign, "spring"), "BBBB");
  // Adding a file reloads all of them; removing one drops its lines.
  WriteFile("config/more.tran", "campaign=autumn\tFall\n");
  Load();
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCampaign, "autumn"), "Fall");
  // The older file's line is still there, so loading the added file did not drop the others.
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCampaign, "spring"), "BBBB");
  std::remove("config/campaign.tran");
  Load();
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCampaign, "spring"), "spring");
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCampaign, "autumn"), "Fall");
  // Other record types load nothing.
  WriteFile("config/late.tran", "campaign=late\tLate\n");
  // The new file is in the folder, but preparing for this type does not read it, so "late" comes
  // back untranslated.
  CFGDispPrep(1);
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCampaign, "late"), "late");
  CFGDispFini();
}

// Oversized pairs are skipped; a file with more translations than one load
// keeps stops with the out-of-memory message instead of filling memory; other
// files in the folder are not followed outside it.
TEST_F(TranDispTest, HostileFiles) {
  std::string tag(130, 't');
  // Tag and value of 130 characters each make a pair too long to keep; the line after it must
  // still load.
  WriteFile("config/big.tran", tag + "=" + std::string(130, 'v') + "\tX\n" + "campaign=ok\tOK\n");
  symlink("/etc", "config/up.tran");  // a folder by its name: not a translation file
  Load();
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCampaign, "ok"), "OK");
  std::string key = tag + "=" + std::string(130, 'v');
  EXPECT_EQ(CFGDispTran(1, kTranTypeCGIArg, key.c_str()), key);
  std::remove("config/up.tran");
  std::remove("config/big.tran");

  std::string many;
  // The values run from v0 to v100009 and are all different, so none replaces another and the
  // count really passes the limit of 100000.
  for (int i = 0; i < 100010; ++i) many += "v" + std::to_string(i) + "\tR" + std::to_string(i) + "\n";
  WriteFile("config/campaign.tran", many);
  ErrQueue queue;
  {
    // Sends errors to the queue while the scope lives; the inner block ends it before the queue is
    // read.
    ErrQueueScope scope(&queue);
    Load();
  }
  EXPECT_GE(queue.ecount, 1);
  EXPECT_STREQ(queue.messages[0], "Out of memory loading translations!");
  // What was stored before the limit stays usable: v99999 is the 100000th line and the last one
  // present.
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCampaign, "v5"), "R5");
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCampaign, "v99999"), "R99999");  // the last one kept
  EXPECT_STREQ(CFGDispTran(1, kTranTypeCampaign, "v100000"), "v100000");
}

}  // namespace
