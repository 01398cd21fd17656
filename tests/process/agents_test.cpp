// Agent cleaning and platform naming: tables of agents and their results, and
// the agents of a real log checked against a classification made here.
#include "process/agents.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/process/log_agents.h"

namespace {

// Cleans a private copy, since CleanAgent works in place, and checks two rules on every call: the
// returned length is that of the text left behind, and cleaning never makes an agent longer, which
// would overrun the caller's buffer.
std::string Clean(const std::string& agent, bool trim) {
  std::vector<char> buffer(agent.begin(), agent.end());
  // CleanAgent gets no length, so the copy needs its own closing zero; an empty agent becomes a
  // buffer of that one byte.
  buffer.push_back(0);
  const int length = CleanAgent(buffer.data(), trim);
  // Reads up to the first zero, so a zero decoded into the middle would make the text shorter than
  // the returned length. That is why "A%00B" has to become "A_B".
  std::string out(buffer.data());
  EXPECT_EQ(static_cast<size_t>(length), out.size()) << agent;
  EXPECT_LE(out.size(), agent.size()) << agent;
  return out;
}

// One agent with both expected results; they differ where a token or remark goes only when
// trimming is asked for.
struct CleanCase {
  const char* agent;
  const char* plain;    // without trimming
  const char* trimmed;  // with trimming
};

// A removed token takes its leading semicolon along, so "Foo (X; ~1a2b3c4d)" ends as "Foo (X)"
// with the bracket still closed. Among the escapes, "%4G" stays because G is no hexadecimal digit,
// and "%A0" stays although its digits are valid.
TEST(CleanAgentTest, Cases) {
  const CleanCase cases[] = {
      {"  + ++ ", "", ""},
      {"", "", ""},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)",
       "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)",
       "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)"},
      // Identifiers of eight or more hexadecimal digits, dashes and dots go.
      {"Foo/1.0 (X; 0123abcd-ef; Y)", "Foo/1.0 (X; Y)", "Foo/1.0 (X; Y)"},
      {"Foo/1.0 (X; ~1a2b3c4d)", "Foo/1.0 (X)", "Foo/1.0 (X)"},
      {"Foo/1.0 (X; 0123abc)", "Foo/1.0 (X; 0123abc)", "Foo/1.0 (X; 0123abc)"},
      {"Foo/1.0 (X; 0123abcdx)", "Foo/1.0 (X; 0123abcdx)", "Foo/1.0 (X; 0123abcdx)"},
      // Empty tokens.
      {"Foo (A;; B;)", "Foo (A; B)", "Foo (A; B)"},
      {"Foo (A; ;B)", "Foo (A;B)", "Foo (A;B)"},
      {"Foo;", "Foo", "Foo"},
      // Marker and prefix tokens.
      {"Foo (A; ###123###)", "Foo (A)", "Foo (A)"},
      {"Foo (A; ###12x###)", "Foo (A; ###12x###)", "Foo (A; ###12x###)"},
      {"Foo (A; abc:123; B)", "Foo (A; B)", "Foo (A; B)"},
      {"Foo (A; aBC:123)", "Foo (A)", "Foo (A)"},
      {"Foo (A; Abc:123)", "Foo (A; Abc:123)", "Foo (A; Abc:123)"},
      {"Foo (A; ga=1; desktopsmiley_2)", "Foo (A)", "Foo (A)"},
      {"Foo (A; ds12; ds-3; ds4a)", "Foo (A; ds4a)", "Foo (A; ds4a)"},
      {"Foo (A; p12.x; p1x.)", "Foo (A; p1x.)", "Foo (A; p1x.)"},
      {"Foo (A; ADVPLUGIN|K114; NetClient_x; Mailinfo [1])", "Foo (A)", "Foo (A)"},
      {"Foo (A; UQABC; UQab; VM1A2; VMx)", "Foo (A; UQab; VMx)", "Foo (A; UQab; VMx)"},
      {"Foo (A; TAGENT=x; XBE|1; Sgrunt|V109|1)", "Foo (A)", "Foo (A)"},
      // Plug-in tokens go only when trimming; the first character must match exactly.
      {"Foo (A; MSN 9.0; msn 2; InfoPath.2; yplus 5.1; YPC 3.2)",
       "Foo (A; MSN 9.0; msn 2; InfoPath.2; yplus 5.1; YPC 3.2)", "Foo (A; msn 2)"},
      // Gateway remarks.
      {"Mozilla/4.0 (compatible; MSIE 5.0) via proxy gateway", "Mozilla/4.0 (compatible; MSIE 5.0)",
       "Mozilla/4.0 (compatible; MSIE 5.0)"},
      {"Foo/1.0 (via squid)", "Foo/1.0", "Foo/1.0"},
      {"Foo+via+cache", "Foo", "Foo"},
      {"via proxy", "via proxy", "via proxy"},
      {"Foo viable", "Foo viable", "Foo viable"},
      {"Mozilla/4.0 (compatible; MSIE 6.0)::ELNSB50::0000411003200258031c",
       "Mozilla/4.0 (compatible; MSIE 6.0)", "Mozilla/4.0 (compatible; MSIE 6.0)"},
      // Escapes.
      {"Foo%20Bar%2F1", "Foo Bar/1", "Foo Bar/1"},
      {"A%00B", "A_B", "A_B"},
      {"A%4G %A0 %", "A%4G %A0 %", "A%4G %A0 %"},
      {"A\\x41B\\x00", "AAB_", "AAB_"},
      {"A\\\\B\\\"C\\n", "A\\B\"C\\n", "A\\B\"C\\n"},
      {"A\\", "A\\", "A\\"},
      // Engine build remarks after ") " go when trimming.
      {"Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.2) Gecko/20100101 Firefox/3.6",
       "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.2) Gecko/20100101 Firefox/3.6",
       "Mozilla/5.0 (Windows; U; Windows NT 6.1; en-US; rv:1.9.2) Firefox/3.6"},
      {"Foo (X) Gecko/ Bar", "Foo (X) Gecko/ Bar", "Foo (X) Bar"},
      {"Foo (X) Gecko/2010", "Foo (X) Gecko/2010", "Foo (X) Gecko/2010"},
      {"Mozilla/5.0 (Macintosh; U; Intel Mac OS X 10_6_3; en-us) AppleWebKit/531.21.8 (KHTML, "
       "like Gecko) Version/4.0.4 Safari/531.21.10",
       "Mozilla/5.0 (Macintosh; U; Intel Mac OS X 10_6_3; en-us) AppleWebKit/531.21.8 (KHTML, "
       "like Gecko) Version/4.0.4 Safari/531.21.10",
       "Mozilla/5.0 (Macintosh; U; Intel Mac OS X 10_6_3; en-us) Safari/531.21.10"},
      {"Foo (X) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/32.0 Safari/537.36",
       "Foo (X) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/32.0 Safari/537.36",
       "Foo (X) Chrome/32.0 Safari/537.36"},
      {"Foo (X) AppleWebKit/537.36", "Foo (X) AppleWebKit/537.36", "Foo (X) AppleWebKit/537.36"},
      {"Foo (X) AppleWebKit/ Bar", "Foo (X) AppleWebKit/ Bar", "Foo (X) AppleWebKit/ Bar"},
      {"Foo (X)  ", "Foo (X)", "Foo (X)"},
  };
  // Clean copies the agent each time, so the trimmed run starts from the raw text and not from the
  // result of the plain run.
  for (const CleanCase& c : cases) {
    EXPECT_EQ(Clean(c.agent, false), c.plain) << c.agent;
    EXPECT_EQ(Clean(c.agent, true), c.trimmed) << c.agent;
  }
}

// An agent that needs no change is only read: cleaning it in read-only
// memory does not fault.
TEST(CleanAgentTest, CleanAgentIsOnlyRead) {
  // Memory protection works on whole pages, so the agent gets a page of its own.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* memory = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  const char agent[] = "Mozilla/5.0 (X11; Linux x86_64) Chrome/32.0 Safari/537.36";
  // The size of the array includes the closing zero, which is copied too; the expected length
  // below therefore takes one off.
  std::memcpy(memory, agent, sizeof agent);
  // From here on a write, even of an unchanged character, ends the test program with a signal
  // instead of failing an expectation.
  ASSERT_EQ(mprotect(memory, page, PROT_READ), 0);
  // Trimming is on and the agent has both a "; " token and text after ") ", the places where the
  // table above loses text, yet nothing in it has to go.
  EXPECT_EQ(CleanAgent(static_cast<char*>(memory), true), static_cast<int>(sizeof agent - 1));
  munmap(memory, page);
}

// TrimAgentToken says whether the token that starts at the given semicolon is to go. TrimAgentEnd
// says how many characters to drop from the front of the text, with 0 for none.
TEST(CleanAgentTest, TokenAndEndAnswers) {
  // A token is empty when the text ends after the semicolon, or when a closing bracket follows the
  // one blank.
  EXPECT_EQ(TrimAgentToken(";", false), 1);
  EXPECT_EQ(TrimAgentToken("; )", false), 1);
  EXPECT_EQ(TrimAgentToken("; 12345678", false), 1);
  EXPECT_EQ(TrimAgentToken(";  12345678", false), 0);  // only one blank is skipped
  // SV1 stays even when trimming, just as in the table.
  EXPECT_EQ(TrimAgentToken("; SV1", true), 0);
  EXPECT_EQ(TrimAgentToken("; .NET CLR 2.0", false), 0);
  // Letter case is ignored after the first character, which here is a dot and has no case.
  EXPECT_EQ(TrimAgentToken("; .net clr 2.0", true), 1);
  // The blank after the version counts as well: 6 for "Gecko/", 8 digits and 1 blank make 15.
  EXPECT_EQ(TrimAgentEnd("Gecko/20100101 Firefox"), 15);
  // Gecko may lack its version, giving 6 + 1 = 7, whereas the table above keeps "AppleWebKit/ Bar"
  // whole.
  EXPECT_EQ(TrimAgentEnd("Gecko/ x"), 7);
  EXPECT_EQ(TrimAgentEnd("gecko/2010 x"), 0);
  // 12 for "AppleWebKit/", 3 for "1.2" and 1 blank make 16.
  EXPECT_EQ(TrimAgentEnd("AppleWebKit/1.2 x"), 16);
  // The bracketed remark with its blank adds 20 to the 16, and "Version/4 " adds 10, which makes
  // 46.
  EXPECT_EQ(TrimAgentEnd("AppleWebKit/1.2 (KHTML, like Gecko) Version/4 x"), 46);
  // "Version/4x" has no blank after its number, so it is kept and the count stops at 16 + 20 = 36.
  EXPECT_EQ(TrimAgentEnd("AppleWebKit/1.2 (KHTML, like Gecko) Version/4x"), 36);
  EXPECT_EQ(TrimAgentEnd("Opera"), 0);
  EXPECT_EQ(TrimAgentEnd(""), 0);
}

// Many agents name more than one system, so the order of the checks decides: the iPhone agent also
// says Mac, the Android one also says Linux, and "Windows 98; Win 9x 4.90" has to give Windows Me.
// Moving a check can change such rows while the plain ones still pass.
TEST(FigurePlatformTest, Cases) {
  // Several rows stand in pairs on both sides of a limit: five zeros are unknown but six are
  // cloaked, and "Bird." is a phone while "Birdie" is not. Windows NT without a number is a name
  // of its own, but an unlisted number such as 5.9 is unknown.
  const std::pair<const char*, const char*> cases[] = {
      {"Mozilla/5.0 (Windows NT 6.1; WOW64)", "Windows 7"},
      {"Mozilla/5.0 (Windows NT 6.3; WOW64)", "Windows 7"},
      {"Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0)", "Windows Vista"},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.2)", "Windows Server 2003"},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1)", "Windows XP"},
      {"Mozilla/4.0 (compatible; MSIE 5.0; Windows NT 5.0)", "Windows 2000"},
      {"Mozilla/4.0 (compatible; Windows NT 5.9)", "Windows, unknown"},
      {"Mozilla/4.0 (compatible; MSIE 4.0; Windows NT 4.0)", "Windows NT"},
      {"Mozilla/4.0 (compatible; Windows NT 7.0)", "Windows, unknown"},
      {"Mozilla/4.0 (compatible; Windows NT)", "Windows NT"},
      {"Mozilla/4.0 (compatible; Windows NT 5)", "Windows, unknown"},
      {"Mozilla/4.0 (compatible; MSIE 5.5; Windows 98; Win 9x 4.90)", "Windows Me"},
      {"Mozilla/4.0 (compatible; MSIE 5.0; Win98)", "Windows 98"},
      {"Mozilla/4.0 (compatible; MSIE 5.0; Windows 95)", "Windows 95"},
      {"Mozilla/4.0 (compatible; Win32)", "Windows 95"},
      {"Mozilla/3.0 (Win16; I)", "Windows 3.1"},
      {"Mozilla/4.0 (compatible; MSIE 4.01; Windows CE; Smartphone; 176x220)",
       "Windows Smartphone"},
      {"Mozilla/4.0 (compatible; MSIE 4.01; Windows CE; PPC)", "Windows CE"},
      {"Mozilla/4.0 (Windows; WinNT)", "Windows NT"},
      {"Mozilla/4.0 (Windows)", "Windows, unknown"},
      // The first "Win" decides.
      {"Winder/1.0 (Windows 98)", "(Unknown)"},
      {"Mozilla/5.0 (Macintosh; U; PPC Mac OS X; en)", "Macintosh PPC"},
      {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_9_1)", "Macintosh Intel"},
      {"Mozilla/5.0 (iPhone; CPU iPhone OS 6_0 like Mac OS X)", "iPhone"},
      {"Mozilla/5.0 (iPad; CPU OS 7_0 like Mac OS X)", "iPad"},
      {"Mozilla/3.0 (Macintosh; I; 68K)", "Macintosh 68K"},
      {"iMac agent", "Macintosh, unknown"},
      {"Machine/1.0", "(Unknown)"},
      {"Mozilla/5.0 (Macintosh; Linux)", "Macintosh, unknown"},
      {"Mozilla/5.0 (Linux; Android 4.4)", "Android Phone"},
      {"Mozilla/5.0 (X11; Linux i686; rv:26.0)", "Linux x86"},
      {"Mozilla/5.0 (X11; Linux x86_64)", "Linux"},
      {"Mozilla/5.0 (X11; Linux ppc)", "Linux PPC"},
      {"Mozilla/5.0 (X11; U; FreeBSD i386)", "FreeBSD x86"},
      {"Mozilla/5.0 (X11; U; OpenBSD amd64)", "OpenBSD"},
      {"Mozilla/5.0 (X11; U; SunOS sun4u)", "SunOS"},
      {"Mozilla/4.0 (X11; AIX 5.3)", "AIX"},
      {"Mozilla/4.0 (X11; U; Some OS)", "Unix, other"},
      {"Mozilla/4.0 (compatible; OpenVMS alpha)", "OpenVMS Alpha"},
      {"AppleSyndication/54", "Macintosh"},
      {"Nokia6230/2.0", "Nokia Phone"},
      {"BlackBerry9000/4.6.0", "BlackBerry Wireless Handheld"},
      {"MOT-V3/0E.40.3CR", "Motorola Phone"},
      {"SIE-S65/25", "Siemens Phone"},
      {"Bird.D750", "Bird Phone"},
      {"Birdie/1.0", "(Unknown)"},
      {"Mozilla/4.0 (compatible; ARM; EasyRider)", "Teknema Internet TV"},
      {"Mozilla/4.0 (compatible; ARM)", "(Unknown)"},
      {"Mozilla/4.0 (PLAYSTATION 3; 1.00)", "PlayStation 3"},
      {"Mozilla/4.0 (compatible; 00000;)", "(Unknown)"},
      {"Mozilla/4.0 (compatible; 000000;)", "(Cloaked)"},
      {"Wget/1.13.4", "(Unknown)"},
      {"", "(Unknown)"},
  };
  // Compares the characters; a plain equality check on two C strings would compare their
  // addresses.
  for (const auto& [agent, platform] : cases) EXPECT_STREQ(FigurePlatform(agent), platform) << agent;
}

// Every agent of the log is cleaned within its length and named; the counts
// of a few platforms agree with regular expressions over the same agents.
TEST(AgentsRealLogTest, CleanedAndNamed) {
  const std::vector<std::string> agents = qel_test::LogAgents();
  // With an empty list the four comparisons of counts below would pass as 0 against 0.
  ASSERT_GT(agents.size(), 9900u);
  std::map<std::string, int> platforms;
  int windows7 = 0, iphone = 0, linux86 = 0, mac_intel = 0;
  // Version 6.0 is left out because it is named Windows Vista; 6.1 and 6.3 share one name.
  const std::regex win7("Windows NT 6\\.[1-9]");
  const std::regex iph("\\(iPhone;.* Mac ");
  // The processor may stand before or after the system's name. "x86_64" does not match, as the
  // pattern needs an i two places before the 86.
  const std::regex lin86("[Ll]inux.*i.86|i.86.*[Ll]inux");
  const std::regex macintel("\\(Macintosh; (U; )?Intel");
  for (const std::string& agent : agents) {
    // The results are dropped here; the checks lie inside Clean.
    for (bool trim : {false, true}) Clean(agent, trim);
    // The platform is taken from the raw agent, the same text the expressions search, so both
    // counts speak of the same input.
    const std::string platform = FigurePlatform(agent.c_str());
    platforms[platform]++;
    windows7 += std::regex_search(agent, win7);
    iphone += std::regex_search(agent, iph);
    // Android agents can also say Linux and i686, but they are named as Android, so they must not
    // count here.
    linux86 += std::regex_search(agent, lin86) && agent.find("Android") == std::string::npos;
    mac_intel += std::regex_search(agent, macintel);
  }
  // Looking up a name that never came up adds it with a count of 0, so a platform that is never
  // given shows as a plain difference.
  EXPECT_EQ(platforms["Windows 7"], windows7);
  EXPECT_EQ(platforms["iPhone"], iphone);
  EXPECT_EQ(platforms["Linux x86"], linux86);
  EXPECT_EQ(platforms["Macintosh Intel"], mac_intel);
  EXPECT_GT(windows7, 1000);
  EXPECT_GT(iphone, 200);
  int named = 0;
  // Everything but "(Unknown)" counts as named, "(Cloaked)" included.
  for (const auto& [name, count] : platforms) named += name == "(Unknown)" ? 0 : count;
  EXPECT_GT(named, static_cast<int>(agents.size()) / 2);
}

}  // namespace
