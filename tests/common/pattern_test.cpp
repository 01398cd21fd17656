#include "common/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/pool.h"

namespace {

class PoolEnvironment : public testing::Environment {
 public:
  void SetUp() override { MPInit(); }
};
const testing::Environment* const kPoolEnv = testing::AddGlobalTestEnvironment(new PoolEnvironment);

struct Compiled {
  unsigned char buffer[512];
  int used = 0;
  int parts = 0;
  const char* error = nullptr;
  int erroffset = 0;
  bool ok = false;
  bool owned;  // a heap expression the test frees; pool and buffer memory go with their owner
  Compiled(const char* pattern, bool fold, bool heap = true) : owned(heap) {
    ok = PatCompile(pattern, fold, buffer, sizeof buffer, &used, &parts, &error, &erroffset);
  }
  ~Compiled() {
    if (ok && owned && (buffer[0] & kPatRegex)) pcre2_code_free(Handle());
  }
  pcre2_code* Handle() const {
    pcre2_code* handle;
    std::memcpy(&handle, buffer + 1, sizeof handle);
    return handle;
  }
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
};

bool Match(const char* pattern, bool fold, const char* text, int slots = kPatVector) {
  Compiled c(pattern, fold);
  EXPECT_TRUE(c.ok) << pattern << ": " << (c.error ? c.error : "");
  int captures[kPatVector];
  return c.ok && PatMatch(c.buffer, text, slots ? captures : nullptr, slots);
}

// Applies template to text through a compiled pattern, as request aliases do.
std::string Replace(const char* pattern, const char* templ, const char* text, int out_size = 256) {
  Compiled c(pattern, false);
  EXPECT_TRUE(c.ok);
  int captures[kPatVector];
  if (!PatMatch(c.buffer, text, captures, kPatVector)) return "(no match)";
  unsigned char rep[256];
  int used = 0;
  const char* error = nullptr;
  int erroffset = 0;
  EXPECT_TRUE(PatRepCompile(templ, 0, rep, sizeof rep, &used, c.parts, &error, &erroffset));
  std::vector<char> out(out_size);
  PatReplace(rep, out.data(), out_size, text, captures, kPatVector);
  return out.data();
}

struct MatchCase {
  const char* pattern;
  bool fold;
  const char* text;
  bool compiled;  // PatMatch
  bool direct;    // OPatMatch on the same pattern text
};

TEST(PatternTest, WildcardEdgeCases) {
  const MatchCase cases[] = {
      {"*.gif", false, "a.GIF", true, true},
      {"*.GIF", false, "a.gif", false, false},  // an upper-case pattern letter is itself only
      {"A*", false, "abc", false, false},
      {"A*", true, "abc", true, false},         // folding lower-cases the stored pattern
      {"a*", false, "a", true, true},
      {"a**", false, "a", false, true},         // a star before more pattern needs text
      {"*", false, "", true, true},
      {"", false, "", true, true},
      {"", false, "x", false, false},
      {"a*?", false, "ab", true, false},        // "*?" ending a pattern never matches directly
      {"a*?", false, "abc", true, false},
      {"*?x", false, "abx", true, true},
      {"*?x", false, "x", false, false},
      {"?", false, "", false, false},
      {"a?c", false, "abc", true, true},
      {"a\\*c", false, "a*c", true, true},
      {"a\\*c", false, "abc", false, false},
      {"a\\", false, "a", false, false},        // a trailing backslash fails the match
      {"*\\.gif", false, "x.gif", true, true},
      {"*\\.gif", false, "xxgif", false, false},
      {"\\A*", false, "abc", false, false},     // an escaped letter matches exactly
      {"/cgi-bin/*", false, "/cgi-bin/x.pl", true, true},
      {"*/images/*", false, "/a/images/b.png", true, true},
      {"*a*b*c*", false, "xaybzc", true, true},
      {"*a*b*c*d", false, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaabc", false, false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(Match(c.pattern, c.fold, c.text), c.compiled)
        << "PatMatch '" << c.pattern << "' fold " << c.fold << " on '" << c.text << "'";
    if (!c.fold) {
      EXPECT_EQ(OPatMatch(c.pattern, c.text), c.direct)
          << "OPatMatch '" << c.pattern << "' on '" << c.text << "'";
    }
  }
}

TEST(PatternTest, SignAndStorage) {
  Compiled minus("-*.gif", false), plus("+ \t*.gif", false), none("*.gif", false);
  ASSERT_TRUE(minus.ok && plus.ok && none.ok);
  EXPECT_TRUE(PatInvert(minus.buffer));
  EXPECT_TRUE(PatInvert(plus.buffer));
  EXPECT_FALSE(PatInvert(none.buffer));
  EXPECT_EQ(minus.used, 7);
  EXPECT_EQ(plus.used, 7);
  EXPECT_EQ(0, std::memcmp(minus.buffer, plus.buffer, 7));
  EXPECT_EQ(0, std::memcmp(minus.buffer + 1, none.buffer + 1, 6));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(none.buffer + 1)), "*.gif");
  EXPECT_TRUE(Match("-*.gif", false, "a.gif"));  // the sign is no part of the pattern

  Compiled parts("a?b*c\\*d\\?\\", false);
  EXPECT_EQ(parts.parts, 2);  // escaped wildcards and the trailing backslash don't count

  unsigned char small[6];
  const char* error = nullptr;
  int used = -1;
  EXPECT_FALSE(PatCompile("*.gif", false, small, 6, &used, nullptr, &error, nullptr));
  EXPECT_STREQ(error, "Insufficent storage for compiled pattern!");
  EXPECT_TRUE(PatCompile("*.gi", false, small, 6, &used, nullptr, &error, nullptr));
  EXPECT_EQ(error, nullptr);
  EXPECT_FALSE(PatCompile("'abc", false, small, 4, &used, nullptr, &error, nullptr));
  EXPECT_STREQ(error, "Requires at least 5 bytes of storage!");

  Compiled folded("ABC*", true);
  EXPECT_STREQ(reinterpret_cast<char*>(folded.buffer + 1), "abc*");
}

TEST(PatternTest, RegexItems) {
  struct {
    const char* pattern;
    bool fold;
    const char* text;
    int slots;
    bool result;
  } cases[] = {
      {"'a|ab", false, "ab", kPatVector, false},  // first match "a" does not reach the end
      {"'ab|a", false, "ab", kPatVector, true},
      {"'a|ab", false, "ab", 0, true},            // without a vector any match counts
      {"'b", false, "ab", kPatVector, false},
      {"'b", false, "ab", 0, true},
      {"'a.c", false, "a\nc", kPatVector, true},  // a dot matches a newline
      {"'ABC", false, "abc", kPatVector, false},
      {"'ABC", true, "abc", kPatVector, true},
      {"-'ab", false, "ab", kPatVector, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Match(c.pattern, c.fold, c.text, c.slots), c.result)
        << c.pattern << " on '" << c.text << "' slots " << c.slots;
  }
  Compiled groups("'^/(\\w+)/(\\w+)\\.html$", false);
  ASSERT_TRUE(groups.ok);
  EXPECT_EQ(groups.parts, 2);
  EXPECT_EQ(groups.used, 1 + static_cast<int>(sizeof(void*)));
  EXPECT_EQ(Replace("'^/(\\w+)/(\\w+)\\.html$", "/$2/$1.htm", "/docs/intro.html"), "/intro/docs.htm");

  Compiled bad("'a(b", false);
  EXPECT_FALSE(bad.ok);
  ASSERT_NE(bad.error, nullptr);
  EXPECT_NE(std::string(bad.error), "");
  EXPECT_EQ(bad.erroffset, 3);
}

TEST(PatternTest, PathologicalRegexEndsWithoutMatch) {
  // Exponential backtracking that no quick check of the library rules out:
  // pcre2grep gives up on these with its own (higher) match limit.
  std::string text(40, 'a');
  text += "!";
  EXPECT_FALSE(Match("'(a+)+$", false, text.c_str(), 0));
  EXPECT_FALSE(Match("'(a|aa)+$", false, text.c_str(), kPatVector));
  EXPECT_FALSE(PatEasyMatch("'^(a*)*$", text.c_str()));
  EXPECT_TRUE(Match("'(a+)+!$", false, text.c_str(), 0));
  EXPECT_TRUE(Match("'(a+)+$", false, std::string(40, 'a').c_str(), kPatVector));
}

TEST(PatternTest, Templates) {
  EXPECT_EQ(Replace("*.gif", "*.png", "x/y.gif"), "x/y.png");
  EXPECT_EQ(Replace("*abc?", "*$2", "abcd"), "d");
  EXPECT_EQ(Replace("'^(a)", "$2-$1", "a"), "$2-a");      // only one capture: "$2" stays text
  EXPECT_EQ(Replace("*-*", "$0\\$1*", "a-b"), "$0$1a");   // "$0" is capture 10; the star is 1
  EXPECT_EQ(Replace("*", "**", "abc"), "abc*");           // a star past the captures is literal
  EXPECT_EQ(Replace("*", "x\\", "abc"), "x\\");           // a trailing backslash is itself
  EXPECT_EQ(Replace("'^(a)(x)?", "[$2]$1", "a"), "[]a");   // unset capture adds nothing

  // Cut output: exactly size - 1 bytes; a capture that doesn't fit is left out whole.
  EXPECT_EQ(Replace("*", "0123456789", "abc", 6), "01234");
  EXPECT_EQ(Replace("*", "12*", "abcd", 6), "12");
  EXPECT_EQ(Replace("*", "1*2345", "abcd", 6), "1abcd");
  EXPECT_EQ(Replace("*", "1*2345", "abcde", 6), "12345");

  unsigned char rep[64];
  int used = 0;
  EXPECT_TRUE(PatRepCompile("aB\\C", 1, rep, sizeof rep, &used, 0, nullptr, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(rep)), "abC");  // escaped letters unmapped
  EXPECT_EQ(used, 5);
  EXPECT_TRUE(PatRepCompile("aB*", 2, rep, sizeof rep, &used, 1, nullptr, nullptr));
  EXPECT_EQ(0, std::memcmp(rep, "AB\0\1\0\0", 6));
  EXPECT_EQ(used, 6);

  // Items go in while more than 6 bytes of room remain, then the end marker.
  const char* error = nullptr;
  EXPECT_FALSE(PatRepCompile("abcdefghij", 0, rep, 10, &used, 0, &error, nullptr));
  EXPECT_STREQ(error, "Insufficent space in PatRepCompile");
  EXPECT_EQ(used, 6);
  EXPECT_EQ(0, std::memcmp(rep, "abcd\0\0", 6));
}

TEST(PatternTest, PoolStackForgetsTheFifth) {
  void* pools[5];
  for (void*& p : pools) p = MPNew();
  for (void* p : pools) PatUsePool(p);
  for (int i = 0; i < 5; ++i) PatUsePool(nullptr);
  // Nothing current: an expression now comes from the heap, not from any pool.
  Compiled c("'x+y", false);
  ASSERT_TRUE(c.ok);
  for (void* p : pools) {
    uint32_t size = 99;
    MPStats(p, &size, nullptr, nullptr);
    EXPECT_EQ(size, 0u);
  }
  // One pool made current takes the next expression's memory; popping it returns
  // to the one before.
  PatUsePool(pools[0]);
  PatUsePool(pools[1]);
  PatUsePool(nullptr);
  Compiled d("'(a)(b)(c)", false, false);
  ASSERT_TRUE(d.ok);
  uint32_t size0 = 0, size1 = 0;
  MPStats(pools[0], &size0, nullptr, nullptr);
  MPStats(pools[1], &size1, nullptr, nullptr);
  EXPECT_EQ(size0, 256u);
  EXPECT_EQ(size1, 0u);
  EXPECT_TRUE(PatMatch(d.buffer, "abc", nullptr, 0));
  PatUsePool(nullptr);
  for (void* p : pools) MPDelete(p);
}

TEST(PatternTest, RoutingIsPerThread) {
  void* pool = MPNew();
  PatUsePool(pool);
  uint32_t before = 0, after = 0;
  std::thread other([] {
    // This thread never chose a pool: its expressions come from the heap.
    for (int i = 0; i < 200; ++i) {
      Compiled c("'(x|y)+z", true);
      EXPECT_TRUE(c.ok);
    }
  });
  other.join();
  MPStats(pool, &before, nullptr, nullptr);
  EXPECT_EQ(before, 0u);
  Compiled mine("'(x|y)+z", true, false);
  ASSERT_TRUE(mine.ok);
  MPStats(pool, &after, nullptr, nullptr);
  EXPECT_EQ(after, 256u);
  // A compiled expression matches on any thread.
  bool seen = false;
  std::thread reader([&] { seen = PatMatch(mine.buffer, "XyZ", nullptr, 0); });
  reader.join();
  EXPECT_TRUE(seen);
  PatUsePool(nullptr);
  MPDelete(pool);
}

TEST(PatternTest, BufferRouting) {
  alignas(16) unsigned char arena[8192];
  PatUseBuff(arena, sizeof arena);
  Compiled c("'^ab+c$", false, false);
  ASSERT_TRUE(c.ok);
  void* handle = c.Handle();
  EXPECT_GE(static_cast<unsigned char*>(handle), arena);
  EXPECT_LT(static_cast<unsigned char*>(handle), arena + sizeof arena);
  EXPECT_TRUE(PatMatch(c.buffer, "abbbc", nullptr, 0));

  // A buffer too small for the expression: reported, and the heap serves it.
  alignas(16) unsigned char tiny[16];
  PatUseBuff(tiny, sizeof tiny);
  testing::internal::CaptureStdout();
  Compiled d("'^ab+c$", false, false);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(d.ok);
  EXPECT_NE(out.find("Pat_BMalloc: out of memory in buffer!\n"), std::string::npos);
  EXPECT_TRUE(PatMatch(d.buffer, "abc", nullptr, 0));
  pcre2_code_free(d.Handle());  // the heap took it; freed while its routing holds
  PatUseBuff(nullptr, 0);
}

TEST(PatternTest, EasyMatch) {
  EXPECT_TRUE(PatEasyMatch("'^ab|a", "ab"));
  EXPECT_FALSE(PatEasyMatch("'a|ab", "ab"));
  EXPECT_FALSE(PatEasyMatch("'ABC", "abc"));      // no folding
  EXPECT_TRUE(PatEasyMatch("*.gif", "a.GIF"));
  EXPECT_FALSE(PatEasyMatch("-*.gif", "a.gif"));  // a sign is pattern text here
  EXPECT_TRUE(PatEasyMatch("-*.gif", "-a.gif"));
  testing::internal::CaptureStdout();
  bool bad = PatEasyMatch("'a(", "anything");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(bad);  // a broken expression is no match, never a match of all
  EXPECT_EQ(out, "Pattern(quick) compile error!\n");
  // The caller's routing is back afterwards.
  void* pool = MPNew();
  PatUsePool(pool);
  EXPECT_TRUE(PatEasyMatch("'x", "x"));
  Compiled c("'y", false, false);
  uint32_t size = 0;
  MPStats(pool, &size, nullptr, nullptr);
  EXPECT_EQ(size, 256u);
  PatUsePool(nullptr);
  MPDelete(pool);
}

std::string TempDir() {
  char path[] = "/tmp/pattern_test_XXXXXX";
  EXPECT_NE(mkdtemp(path), nullptr);
  return path;
}

std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// Regular-expression items against pcre2grep on the same lines: a search (no
// vector) matches where pcre2grep finds a match; a whole match (33-entry vector)
// where pcre2grep's first match of the line covers all of it.
TEST(PatternTest, RegexAgreesWithPcre2grep) {
  std::vector<std::string> lines = {"ab", "a", "", "abab", "GET /index.html HTTP/1.0", "xyz",
                                    "Mozilla/5.0 (X11; Linux x86_64)", "12.34", "AbC", "aaab"};
  {
    std::ifstream log(QEL_SHARED_DATA "/access-combined-10k.log");
    std::string line;
    for (int i = 0; i < 40 && std::getline(log, line); ++i) lines.push_back(line);
  }
  const std::string dir = TempDir();
  const std::string file = dir + "/lines.txt";
  {
    std::ofstream out(file);
    for (const auto& l : lines) out << l << "\n";
  }
  const char* regexes[] = {"a|ab", "ab|a", "b", "^a+b?$", "x*", "(\\d+)\\.(\\d+)",
                           "\\.(png|jpe?g)\\b", "^\\S+ - - \\[", "abc", "Mozilla.*\\)$",
                           "(ab)+", "[^a-z]", "HTTP/1\\.[01]\" 200", "^$", "(?:a|b)*c"};
  int searched = 0, whole_lines = 0;
  for (const char* regex : regexes) {
    for (bool fold : {false, true}) {
      std::string command = std::string("pcre2grep --no-jit -n --line-offsets") +
                            (fold ? " -i" : "") + " -e '" + regex + "' " + file;
      std::istringstream offsets(RunCommand(command));
      std::map<int, std::pair<int, int>> first;  // line number -> first match
      std::string row;
      while (std::getline(offsets, row)) {
        int number = 0, at = 0, length = 0;
        ASSERT_EQ(std::sscanf(row.c_str(), "%d:%d,%d", &number, &at, &length), 3) << row;
        first.emplace(number, std::make_pair(at, length));
      }
      std::string item = std::string("'") + regex;
      Compiled c(item.c_str(), fold);
      ASSERT_TRUE(c.ok) << regex;
      for (size_t i = 0; i < lines.size(); ++i) {
        auto found = first.find(static_cast<int>(i) + 1);
        bool any = found != first.end();
        bool whole = any && found->second.first == 0 &&
                     found->second.second == static_cast<int>(lines[i].size());
        searched += any;
        whole_lines += whole;
        int captures[kPatVector];
        EXPECT_EQ(PatMatch(c.buffer, lines[i].c_str(), nullptr, 0), any)
            << regex << " fold " << fold << " search on '" << lines[i] << "'";
        EXPECT_EQ(PatMatch(c.buffer, lines[i].c_str(), captures, kPatVector), whole)
            << regex << " fold " << fold << " whole on '" << lines[i] << "'";
      }
    }
  }
  EXPECT_GT(searched, 200);  // the oracle really answered
  EXPECT_GT(whole_lines, 20);
  std::system(("rm -rf " + dir).c_str());
}

// Plain wildcards against Python's fnmatch.fnmatchcase where the rules agree: no
// letters that fold, no brackets or backslashes; PatMatch also apart from "**"
// (a star that needs text before more pattern), OPatMatch apart from a "*?" that
// only stars follow (it needs two characters and never ends at the text's end).
TEST(PatternTest, WildcardsAgreeWithFnmatch) {
  std::mt19937 random(6);
  const char pattern_chars[] = "AB.*?";
  const char text_chars[] = "AB.";
  struct Pair {
    std::string pattern, text;
  };
  std::vector<Pair> pairs;
  for (int i = 0; i < 4000; ++i) {
    Pair p;
    int pl = random() % 7, tl = random() % 7;
    for (int k = 0; k < pl; ++k) p.pattern += pattern_chars[random() % 5];
    for (int k = 0; k < tl; ++k) p.text += text_chars[random() % 3];
    pairs.push_back(p);
  }
  const std::string dir = TempDir();
  {
    std::ofstream out(dir + "/pairs.txt");
    for (const auto& p : pairs) out << p.pattern << "\t" << p.text << "\n";
  }
  std::istringstream answers(RunCommand("/usr/bin/python3 " QEL_TEST_DIR
                                        "/common/pattern_test_fnmatch.py < " + dir + "/pairs.txt"));
  int compared_compiled = 0, compared_direct = 0;
  for (const auto& p : pairs) {
    std::string answer;
    ASSERT_TRUE(std::getline(answers, answer));
    bool expected = answer == "1";
    if (p.pattern.find("**") == std::string::npos) {
      EXPECT_EQ(Match(p.pattern.c_str(), false, p.text.c_str()), expected)
          << "PatMatch '" << p.pattern << "' on '" << p.text << "'";
      ++compared_compiled;
    }
    std::string stem = p.pattern.substr(0, p.pattern.find_last_not_of('*') + 1);
    if (stem.size() < 2 || stem.compare(stem.size() - 2, 2, "*?") != 0) {
      EXPECT_EQ(OPatMatch(p.pattern.c_str(), p.text.c_str()), expected)
          << "OPatMatch '" << p.pattern << "' on '" << p.text << "'";
      ++compared_direct;
    }
  }
  EXPECT_GT(compared_compiled, 2000);
  EXPECT_GT(compared_direct, 2000);
  std::system(("rm -rf " + dir).c_str());
}

TEST(PatternTest, WildcardCaptures) {
  Compiled c("*/?/*.gif", false);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.parts, 3);
  int v[kPatVector];
  ASSERT_TRUE(PatMatch(c.buffer, "img/a/x.y.gif", v, kPatVector));
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 13);
  EXPECT_EQ(v[2], 0);  // first star: "img"
  EXPECT_EQ(v[3], 3);
  EXPECT_EQ(v[4], 4);  // '?': "a"
  EXPECT_EQ(v[5], 5);
  EXPECT_EQ(v[6], 6);  // last star: "x.y"
  EXPECT_EQ(v[7], 9);
  EXPECT_EQ(v[8], -1);
  // A short vector takes what fits.
  int w[4] = {7, 7, 7, 7};
  ASSERT_TRUE(PatMatch(c.buffer, "img/a/x.y.gif", w, 4));
  EXPECT_EQ(w[2], 0);
  EXPECT_EQ(w[3], 3);
}

}  // namespace
