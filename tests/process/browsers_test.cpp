// Browser names, brands, combined labels and robots: tables of agents and
// names, and the agents of a real log checked against a classification made
// here with regular expressions.
#include "process/browsers.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "process/agents.h"
#include "process/robot_table.h"
#include "tests/process/log_agents.h"

namespace {

// Hands FigureBrowser a buffer with eight guard bytes of '#' behind the size it is told, and
// returns the name it wrote. With size 8 the buffer has 16 bytes, and bytes 8 to 15 must still be
// '#' afterwards. The size must be at least 1, since the name is read back up to its NUL; a size
// of 0 is tested without this helper.
std::string Browser(const std::string& agent, size_t size = 512) {
  std::vector<char> out(size + 8, '#');
  FigureBrowser(agent.c_str(), out.data(), size);
  const std::string name(out.data());
  // Strictly less, because the ending NUL has to fit within size too.
  EXPECT_LT(name.size(), size) << agent;
  for (size_t i = size; i < out.size(); i++) EXPECT_EQ(out[i], '#') << "past the buffer: " << agent;
  return name;
}

// Pairs that differ in one detail show which part of the agent decides. With the same
// AppleWebKit/85.7, Safari/85 gives "1.x" and Safari/84 gives "0.x", so there the Safari number
// counts. MSIE 5.5 and 5.01 land in two separate halves of version 5, while other major versions
// end in a plain ".x". A product after the closing parenthesis, such as Foo/2.5, takes the name
// from MSIE.
TEST(FigureBrowserTest, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0)", "Microsoft Internet Explorer 7.x"},
      {"Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)", "Microsoft Internet Explorer 5.(5-9)"},
      {"Mozilla/4.0 (compatible; MSIE 5.01; Windows NT 5.0)",
       "Microsoft Internet Explorer 5.(0-4)"},
      {"Mozilla/4.0 (compatible; MSIE 6.0; AOL 9.0; Windows NT 5.1)",
       "Microsoft Internet Explorer 6.x (AOL 9)"},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows 98) Foo/2.5", "Foo 2.x"},
      {"Mozilla/4.0 (compatible; MSIECrawler; Windows 95)", "MSIECrawlerCrawler"},
      {"Mozilla/4.0 (compatible; MSIE 4.01; MSIECrawler; Windows 95)",
       "MSIECrawler 4.x"},
      {"Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.9.2.3) Gecko/20100401 Firefox/3.6.3",
       "Mozilla Firefox 3.x"},
      {"Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.9.2.3) Gecko/20100401",
       "Mozilla 6.x"},
      {"Mozilla/5.0 (Windows; U; Windows NT 5.1; en-US; rv:1.0) Gecko/20030208 Netscape/7.02",
       "Netscape Navigator 7.x"},
      {"Mozilla/5.0 (Windows; U; Win98; en-US; rv:1.5) Gecko/20031007 Firebird/0.7",
       "Mozilla Firefox 0.x"},
      {"Mozilla/4.75 [en] (X11; U; Linux 2.2.16 i686)", "Netscape Navigator 4.x"},
      {"Mozilla/9.0 (X11)", "Mozilla 9.x"},
      {"Netscape 7.1 (X11)", "Netscape Navigator 7.x"},
      {"Mozilla/5.0 (Macintosh; U; PPC Mac OS X; en) AppleWebKit/125.5.5 (KHTML, like Gecko) "
       "Safari/125.8",
       "Safari 1.x"},
      {"Mozilla/5.0 (Macintosh; U; Intel Mac OS X 10_6_3; en-us) AppleWebKit/531.21.8 (KHTML, "
       "like Gecko) Version/4.0.4 Safari/531.21.10",
       "Safari 4.x"},
      {"Mozilla/5.0 (X) AppleWebKit/85.7 Safari/85", "Safari 1.x"},
      {"Mozilla/5.0 (X) AppleWebKit/85.7 Safari/84", "Safari 0.x"},
      {"Mozilla/5.0 (X) Safari/412", "Safari 2.x"},
      {"Mozilla/5.0 (X) Safari/522", "Safari 3.x"},
      {"Mozilla/5.0 (X) Safari/8536.25", "Safari 5.x"},
      {"Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US) AppleWebKit/532.5 (KHTML, like Gecko) "
       "Chrome/4.1.249.1045 Safari/532.5",
       "Chrome 4.x"},
      {"Opera/9.80 (Windows NT 6.1; U; en) Presto/2.5.24 Version/10.53", "Opera 9.x"},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; en) Opera 8.54", "Opera 8.x"},
      {"Mozilla/4.0 (compatible;)", "Mozilla compatible"},
      {"Mozilla/4.0 (compatible; Konqueror/3.5; Linux)", "Konqueror 3.x"},
      {"Mozilla/4.0 (compatible; ZyBorg/1.0; http://www.WISEnutbot.com)", "ZyBorg 1.x"},
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
       "Googlebot 2.x"},
      {"Mozilla/5.0 (Slurp/cat; slurp@inktomi.com)", "Slurp cat"},
      {"Spinn3r (http://spinn3r.com/robot) 3.1", "http:  spinn3r.com robot"},
      {"Foo/1.crawler.archive.org", "crawler.archive.org"},
      {"Foo/1.bar", "Foo 1"},
      {"Foo/5; WinHTTP", "WinHTTP"},
      {";; Wget/1.12", "Wget 1.x"},
      {"Wget/1.12 (linux-gnu)", "Wget 1.x"},
      {"Lynx/2.8.5rel.1 libwww-FM/2.14", "Lynx 2.x"},
      {"Foo Bar (X11)", "Foo Bar"},
      {"(compatible)", "(compatible)"},
      {"", "(Unknown)"},
      {";;", ";;"},
      {" ", "(Unknown)"},
      {"oogle googlebot", "oogle googlebot"},
  };
  for (const auto& [agent, name] : cases) EXPECT_EQ(Browser(agent), name) << agent;
}

// Small buffers: the name is cut, never written past the buffer.
TEST(FigureBrowserTest, SmallBuffers) {
  // Agents that reach differently built names: one with a remark added, one with a ten-digit
  // version above the signed 32-bit limit (3123456789 against 2147483647), and an empty one.
  const char* agents[] = {"Mozilla/4.0 (compatible; MSIE 6.0; AOL 9.0; Windows NT 5.1)",
                          "Mozilla/4.75 [en] (X11; U; Linux 2.2.16 i686)",
                          "Mozilla/5.0 (X; rv:1.9) Gecko/2010 Firefox/3123456789.6",
                          "Netscape 7.1", "Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)", ""};
  for (const char* agent : agents) {
    // The result is dropped because the checks sit inside Browser. The longest of these names with
    // a remark, "Microsoft Internet Explorer 6.x (AOL 9)", has 39 characters, so sizes up to 47
    // cover both the cut and the whole name.
    for (size_t size = 1; size < 48; size++) Browser(agent, size);
  }
  // The AOL remark is added only when it fits whole.
  EXPECT_EQ(Browser("Mozilla/4.0 (compatible; MSIE 6.0; AOL 9.0; Windows NT 5.1)", 39),
            "Microsoft Internet Explorer 6.x");
  // The name with its remark is 39 characters and needs 40 bytes with the NUL. One byte less, as
  // above, drops the whole remark instead of cutting it.
  EXPECT_EQ(Browser("Mozilla/4.0 (compatible; MSIE 6.0; AOL 9.0; Windows NT 5.1)", 40),
            "Microsoft Internet Explorer 6.x (AOL 9)");
  // Nine characters and the NUL fill ten bytes. Unlike the AOL remark, the name itself may be cut
  // anywhere.
  EXPECT_EQ(Browser("Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)", 10), "Microsoft");
  char untouched = 'x';
  // With size 0 there is no room even for a NUL, so the single byte has to stay as it was.
  FigureBrowser("Mozilla/4.0", &untouched, 0);
  EXPECT_EQ(untouched, 'x');
}

TEST(MajorBrowserTest, Cases) {
  for (const char* name : {"Microsoft Internet Explorer 7.x", "Netscape Navigator 4.x",
                           "Mozilla 6.x", "Safari 4.x", "Opera 9.x", "iCab 3.x", "Chrome 4.x",
                           "camino 1.x"}) {
    EXPECT_EQ(MajorBrowser(name), 1) << name;
  }
  // Starting like a major browser is not enough: "SafariBookmarkChecker" begins with "Safari" and
  // "Microsoft" is the start of a full name, yet both must give 0.
  for (const char* name : {"SafariBookmarkChecker", "Lynx 2.x", "Konqueror 3.x", "", "Microsoft"}) {
    EXPECT_EQ(MajorBrowser(name), 0) << name;
  }
}

// A brand is matched on whole words, so "w3m" and "w3m 0.x" have one while "w3mir 1.x" has none.
// The more exact name has to win: "Mozilla Firefox 3.x" is Firefox although it also begins with
// "Mozilla". What follows the version can matter too, as "Voyager 3.x" has a brand only with "for
// Amiga" behind it.
TEST(BrowserBrandTest, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"Lynx 2.x", "Lynx"},
      {"SafariBookmarkChecker", nullptr},
      {"Safari 4.x", "Safari"},
      {"NCSA Mosaic 3.x", "Mosaic"},
      {"Unheard-of 1.x", nullptr},
      {"", nullptr},
      {"Mozilla Firefox 3.x", "Firefox"},
      {"Mozilla 6.x", "Mozilla"},
      {"mozilla 6.x", "Mozilla"},
      {"KMeleon 1.x", "K-Meleon"},
      {"IWENG 1.x", "AOL, older versions"},
      {"Feedfetcher-Google", "Google (RSS)"},
      {"Microsoft Internet Explorer 7.x", "Microsoft Internet Explorer"},
      {"w3m 0.x", "w3m"},
      {"w3m", "w3m"},
      {"w3mir 1.x", nullptr},
      {"Voyager 3.x for Amiga", "Amiga Voyager"},
      {"Voyager 3.x", nullptr},
      {"QTS 6.x", "QuickTime"},
      {"NewsFire 1.x", "NewsFire (RSS)"},
      {"Chrome 32.x", "Chrome"},
  };
  for (const auto& [name, brand] : cases) {
    const char* got = BrowserBrand(name);
    // A null brand in the table means that no brand may be found. In the other branch EXPECT_STREQ
    // copes with a null got and reports it as a mismatch.
    if (brand) {
      EXPECT_STREQ(got, brand) << name;
    } else {
      EXPECT_EQ(got, nullptr) << name;
    }
  }
}

TEST(BlendBrowPlatTest, Cases) {
  struct Case {
    const char* browser;
    const char* platform;
    int answer;
    // Null where the answer is 0; the contents of the label buffer are then not checked.
    const char* label;
    int platform_class;
  };
  // The platform class is expected even where no label can be made: "Mozilla compatible" on
  // Windows 7 answers 0 but still gives class 0. In these rows Windows is 0, Macintosh 1, phones
  // and tablets 2, Linux and Solaris 3, and the rest, unknown and empty included, 4. The last row
  // takes the largest signed 32-bit version through to the label uncut.
  const Case cases[] = {
      {"Microsoft Internet Explorer 6.x", "Macintosh PPC", 1, "IE 6 Mac", 1},
      {"Microsoft Internet Explorer 6.x (AOL 9)", "Windows XP", 1, "IE 6", 0},
      {"Microsoft Internet Explorer 5.(5-9)", "Windows 98", 1, "IE 5.5", 0},
      {"Microsoft Internet Explorer 5.(0-4)", "Windows 98", 1, "IE 5", 0},
      {"Microsoft Internet Explorer", "Windows 98", 0, nullptr, 0},
      {"Mozilla Firefox 3.x", "Linux x86", 1, "FireFox", 3},
      {"Mozilla Firefox 3.x", "(Unknown)", 0, nullptr, 4},
      {"Mozilla 6.x", "iPhone", 1, "Mozilla 6", 2},
      {"Mozilla compatible", "Windows 7", 0, nullptr, 0},
      {"Netscape Navigator 4.x", "Sun Solaris", 1, "Netscape 4", 3},
      {"Netscape Navigator", "Sun Solaris", 0, nullptr, 3},
      {"Lynx 2.x", "Android Phone", 1, "Lynx", 2},
      {"Chrome 32.x", "iPad", 1, "Chrome", 2},
      {"Unheard-of 1.x", "Windows 7", 0, nullptr, 0},
      {"", "Windows 7", 0, nullptr, 0},
      {"Lynx 2.x", "", 0, nullptr, 4},
      {"Opera 9.x", "Amiga", 1, "Opera", 4},
      {"Microsoft Internet Explorer 2147483647.x", "Macintosh PPC", 1, "IE 2147483647 Mac", 1},
  };
  for (const Case& c : cases) {
    char out[kBlendLabelSize] = "";
    // No class is -1, so a call that leaves cls unset fails the check below.
    int cls = -1;
    EXPECT_EQ(BlendBrowPlat(c.browser, c.platform, out, &cls), c.answer) << c.browser;
    EXPECT_EQ(cls, c.platform_class) << c.browser << " on " << c.platform;
    if (c.label) {
      EXPECT_STREQ(out, c.label) << c.browser;
    }
  }
}

TEST(FigureRobotTest, TableAndLookup) {
  // A change in the number of robots has to be made here too. ASSERT ends the test at once, before
  // the loops walk a table of unexpected size.
  ASSERT_EQ(kRobotCount, 205);
  // Only first letters are compared, with case folded, so entries sharing a first letter may stand
  // in any order among themselves.
  for (int i = 1; i < kRobotCount; i++) {
    EXPECT_LE(std::tolower(static_cast<unsigned char>(robots[i - 1][0])),
              std::tolower(static_cast<unsigned char>(robots[i][0])))
        << robots[i];
  }
  // Every entry is found from its own text and from itself in the other case.
  for (int i = 0; i < kRobotCount; i++) {
    std::string upper = robots[i];
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char* found = FigureRobot(upper.c_str());
    ASSERT_NE(found, nullptr) << robots[i];
    // The entry found need not be the one asked for: a shorter one that also matches the start of
    // the text may come first. It can't be longer than the text.
    EXPECT_TRUE(std::strlen(found) <= upper.size()) << robots[i];
  }
  EXPECT_STREQ(FigureRobot("googlebot/2.1"), "GoogleBot");
  EXPECT_STREQ(FigureRobot("GoogleBot/2.1"), "GoogleBot");
  EXPECT_STREQ(FigureRobot("Yahoo! Slurp"), "Yahoo! Slurp");
  EXPECT_STREQ(FigureRobot("ZyBorg 1.x"), "ZyBorg");
  EXPECT_STREQ(FigureRobot("AbachoBOT"), "AbachoBOT");
  EXPECT_STREQ(FigureRobot("wget 1.x"), "Wget");
  EXPECT_EQ(FigureRobot("Mozilla 6.x"), nullptr);
  // A text shorter than the robot's name does not match, so the start of "GoogleBot" alone finds
  // nothing.
  EXPECT_EQ(FigureRobot("Googl"), nullptr);
  EXPECT_EQ(FigureRobot(""), nullptr);
  // Where char is signed this byte is negative, so it must not serve as a table index unconverted.
  EXPECT_EQ(FigureRobot("\xff"), nullptr);
  EXPECT_EQ(FigureRobot("1abc"), nullptr);
}

// Every agent of the log, cleaned or not, gets a name; browser families and
// robots counted here with regular expressions agree with the names given.
TEST(BrowsersRealLogTest, NamedLikeAnIndependentCount) {
  const std::vector<std::string> agents = qel_test::LogAgents();
  // Guards against a log that failed to load, with which the comparisons below would pass on
  // nothing.
  ASSERT_GT(agents.size(), 9900u);
  // Agents with one of these words are left out of the expected Chrome and Firefox counts, as
  // another part of the text may name them. If FigureBrowser still called one of them Chrome, its
  // count would exceed the expected one and the test would fail.
  const std::regex other_start(
      "Opera |[Gg]ooglebot|ompat|Galeon|Chimera|webOS|\\(Slurp|Camino|Liberate|Webster|NetFront|"
      "MacUpdate|VoilaBot|Spinn3r");
  const std::regex chrome("Chrome/(\\d+)\\.");
  const std::regex firefox("^Mozilla/5\\.0 [^\"]*Firefox/(\\d+)\\.");
  const std::regex msie("^Mozilla/\\d\\.\\d+ \\(compatible; MSIE (\\d+)\\.(\\d)");
  // A closing parenthesis, a blank and more text mean that a further product follows. It may give
  // the name instead of MSIE, as Foo/2.5 does in the case table, so such agents are not expected
  // as Internet Explorer.
  const std::regex product_after("\\) \\S");
  const std::regex aol("; AOL (\\d+)\\.");
  // Left is the entry FigureRobot should return, right the spelling looked for in the raw agent.
  const std::pair<const char*, std::regex> robot_patterns[] = {
      {"GoogleBot", std::regex("[Gg]ooglebot")},
      {"Yahoo! Slurp", std::regex("Yahoo! Slurp")},
      {"MSNBOT", std::regex("^msnbot")},
      {"Baiduspider", std::regex("Baiduspider")},
      {"Wget", std::regex("^Wget/")}};
  std::map<std::string, int> expected, got, robots_expected, robots_got;
  for (const std::string& agent : agents) {
    std::smatch m;
    if (!std::regex_search(agent, other_start)) {
      if (std::regex_search(agent, m, chrome)) {
        expected["Chrome " + m[1].str() + ".x"]++;
      } else if (agent.find("Safari") == std::string::npos &&
                 std::regex_search(agent, m, firefox)) {
        expected["Mozilla Firefox " + m[1].str() + ".x"]++;
      }
    }
    // Stands outside the other_start filter on purpose: this pattern requires "(compatible;",
    // which other_start matches, so inside it nothing would be counted.
    if (std::regex_search(agent, m, msie) && !std::regex_search(agent, product_after)) {
      std::string version = m[1].str() + ".x";
      // The second group is a single digit, so comparing it as text orders it like a number.
      // "5.01" gives "0" and the lower half, "5.5" gives "5" and the upper.
      if (m[1].str() == "5") version = m[2].str() <= "4" ? "5.(0-4)" : "5.(5-9)";
      std::smatch a;
      if (std::regex_search(agent, a, aol)) version += " (AOL " + a[1].str() + ")";
      expected["Microsoft Internet Explorer " + version]++;
    }
    for (const auto& [robot, pattern] : robot_patterns) {
      if (std::regex_search(agent, pattern)) robots_expected[robot]++;
    }

    const std::string name = Browser(agent);
    ASSERT_FALSE(name.empty());
    // CleanAgent rewrites its text in place, so it gets a copy with a NUL of its own. The cleaned
    // agent may be named differently; only an empty name is an error.
    const std::string cleaned_name = [&] {
      std::vector<char> copy(agent.begin(), agent.end());
      copy.push_back(0);
      CleanAgent(copy.data(), true);
      return Browser(copy.data());
    }();
    ASSERT_FALSE(cleaned_name.empty());
    // A call of rfind with position 0 tests the start of the name only. Just the three families
    // described by the patterns above are counted.
    if (name.rfind("Chrome ", 0) == 0 || name.rfind("Mozilla Firefox ", 0) == 0 ||
        name.rfind("Microsoft Internet Explorer ", 0) == 0) {
      got[name]++;
    }
    // The lookup takes the name made by FigureBrowser, not the raw agent.
    const char* robot = FigureRobot(name.c_str());
    if (robot) robots_got[robot]++;
    // A name is a robot, or has a brand, or is a likely robot: never two of them.
    if (robot) {
      EXPECT_EQ(BrowserBrand(name.c_str()), nullptr) << name;
    }
    char label[kBlendLabelSize];
    // Left unset on purpose of the range check below, which relies on BlendBrowPlat storing a
    // class even when it makes no label.
    int cls;
    BlendBrowPlat(name.c_str(), FigurePlatform(agent.c_str()), label, &cls);
    EXPECT_GE(cls, 0);
    EXPECT_LE(cls, 4);
  }
  // Both directions are needed: this loop finds names given too rarely, the next one names that
  // nobody expected. Indexing with a missing name adds a count of 0 to the other map, not to the
  // one being walked.
  for (const auto& [name, count] : expected) EXPECT_EQ(got[name], count) << name;
  for (const auto& [name, count] : got) EXPECT_EQ(expected[name], count) << name;
  // Only the robots with a pattern are compared; others in robots_got are ignored.
  for (const auto& [robot, pattern] : robot_patterns) {
    EXPECT_EQ(robots_got[robot], robots_expected[robot]) << robot;
  }
  // Minimum counts show that the patterns really match the log, since two empty counts would agree
  // as well.
  EXPECT_GT(expected["Chrome 32.x"], 2000);
  EXPECT_GT(expected["Mozilla Firefox 27.x"], 1000);
  EXPECT_GT(robots_expected["GoogleBot"], 500);
  EXPECT_GT(robots_expected["Yahoo! Slurp"], 100);
}

}  // namespace
