// The keyword-line reader over files of every line-end style, long lines and
// files without input.
#include "common/tokenize.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/pool.h"
#include "tests/pool_environment.h"

namespace {

class TokenizeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tokenize_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    pool_ = MPNew();
  }
  void TearDown() override {
    MPDelete(pool_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  FileSpec Write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    FileSpec spec;
    spec.SetPath(path.c_str());
    return spec;
  }

  // Every non-empty line as "line number:rest of the line" (long rests as their length).
  std::vector<std::string> Lines(FileSpec spec) {
    Tokenize t(spec, pool_);
    std::vector<std::string> out;
    std::vector<char> buffer(300000);
    for (int guard = 0; !t.EndOfFileP() && guard < 100000; ++guard) {
      if (!t.EndOfLineP()) {
        EXPECT_TRUE(t.GetString(buffer.data(), static_cast<int>(buffer.size())));
        const std::string rest(buffer.data());
        out.push_back(std::to_string(t.LineNo()) + ":" +
                      (rest.size() > 100 ? "#" + std::to_string(rest.size()) : rest));
      }
      t.NextLine();
    }
    EXPECT_TRUE(t.EndOfFileP());
    return out;
  }

  std::string dir_;
  void* pool_ = nullptr;
};

std::string WithEnds(const std::vector<std::string>& lines, const std::string& end, bool last_end) {
  std::string out;
  for (size_t k = 0; k < lines.size(); ++k) {
    out += lines[k];
    if (k + 1 < lines.size() || last_end) out += end;
  }
  return out;
}

TEST_F(TokenizeTest, EveryLineEndStyleNumbersLinesAlike) {
  const std::vector<std::string> lines = {"URL 1f \"http://a/b c\"", "", "  \tDOMAIN  12 x.y", "",
                                          "", "END"};
  const std::vector<std::string> want = {"1:URL 1f \"http://a/b c\"", "3:DOMAIN  12 x.y", "6:END"};
  for (const char* end : {"\n", "\r\n", "\n\r", "\r"}) {
    for (bool last_end : {true, false}) {
      EXPECT_EQ(Lines(Write("f", WithEnds(lines, end, last_end))), want)
          << testing::PrintToString(std::string(end)) << " last end " << last_end;
    }
  }
  // Mixed: CR LF, LF CR, a lone CR and a lone LF are one end each.
  EXPECT_EQ(Lines(Write("m", "a\r\nb\n\rc\rd\ne\n\n\r\r\nf")),
            (std::vector<std::string>{"1:a", "2:b", "3:c", "4:d", "5:e", "8:f"}));
}

TEST_F(TokenizeTest, ReadsARecordFileTheWayItsReaderDoes) {
  FileSpec spec = Write("links.dat",
                        "URL 7fA0 -12 \"http://x.test/a b\"\n"
                        "DOMAIN 1 'single quoted' tail\n"
                        "DOMAINS 2 rest of  the line \n"
                        "COOKIE\tdeadBEEF 0 \"unterminated\n"
                        "END\n");
  Tokenize t(spec, pool_);
  ASSERT_EQ(t.MatchList("URL", "DOMAIN", "COOKIE", "END", nullptr), 0);
  EXPECT_TRUE(t.MatchOne("URL"));
  EXPECT_FALSE(t.MatchOne("UR"));
  t.NextToken();
  EXPECT_EQ(t.GetHex(), 0x7FA0u);
  EXPECT_EQ(t.GetChar(), ' ');
  t.NextToken();
  EXPECT_EQ(t.GetNumber(), -12);
  EXPECT_EQ(t.GetChar(), '-') << "GetNumber leaves the cursor";
  t.NextToken();
  char buf[64];
  ASSERT_TRUE(t.GetString(buf, sizeof buf));
  EXPECT_STREQ(buf, "http://x.test/a b");
  EXPECT_TRUE(t.EndOfLineP());
  EXPECT_FALSE(t.GetString(buf, sizeof buf));
  EXPECT_STREQ(buf, "");

  t.NextLine();
  EXPECT_EQ(t.LineNo(), 2u);
  EXPECT_EQ(t.MatchList("URL", "DOMAIN", "COOKIE", "END", nullptr), 1);
  t.NextToken();
  t.NextToken();
  ASSERT_TRUE(t.GetString(buf, sizeof buf));
  EXPECT_STREQ(buf, "single quoted");
  EXPECT_EQ(t.GetChar(), ' ');

  t.NextLine();
  static const char* const kKeywords[] = {"URL", "DOMAIN", "COOKIE", "END", nullptr};
  EXPECT_EQ(t.MatchVect(kKeywords), -1) << "DOMAINS is no DOMAIN";
  EXPECT_EQ(t.MatchList("URL", "DOMAIN", "COOKIE", "END", nullptr), -1);
  t.NextToken();
  EXPECT_EQ(t.GetHex(), 2u);
  t.NextToken();
  ASSERT_TRUE(t.GetString(buf, sizeof buf));
  EXPECT_STREQ(buf, "rest of  the line ") << "the whole rest, blanks included";

  t.NextLine();
  EXPECT_EQ(t.MatchVect(kKeywords), 2);
  t.NextToken();
  EXPECT_EQ(t.GetHex(), 0xDEADBEEFu);
  EXPECT_EQ(t.GetHex(), 0u) << "nothing more to read there";
  t.NextToken();
  EXPECT_EQ(t.GetHex(), 0u);
  t.NextToken();
  ASSERT_TRUE(t.GetString(buf, sizeof buf));
  EXPECT_STREQ(buf, "unterminated");

  t.NextLine();
  EXPECT_EQ(t.MatchVect(kKeywords), 3);
  EXPECT_FALSE(t.EndOfFileP());
  t.NextLine();
  EXPECT_EQ(t.LineNo(), 6u);
  EXPECT_TRUE(t.EndOfFileP());
  EXPECT_TRUE(t.EndOfLineP());
  t.NextLine();  // no input left: nothing moves
  EXPECT_EQ(t.LineNo(), 6u);
}

TEST_F(TokenizeTest, GetStringCutsAtItsSizeAndLeavesTheRest) {
  struct Case {
    const char* line;
    int size;
    const char* want;
    char next;  // the character at the cursor afterwards
  };
  for (const Case& c : {Case{"\"abcdef\" x", 4, "abc", 'd'}, Case{"\"abc\" x", 4, "abc", ' '},
                        Case{"abcdef", 4, "abc", 'd'}, Case{"'ab\"cd' x", 10, "ab\"cd", ' '},
                        Case{"\"\" x", 4, "", ' '}, Case{"abc", 1, "", 'a'},
                        Case{"\"abc", 2, "a", 'b'}}) {
    FileSpec spec = Write("s", std::string(c.line) + "\n");
    Tokenize t(spec, pool_);
    char buf[16];
    ASSERT_TRUE(t.GetString(buf, c.size)) << c.line;
    EXPECT_STREQ(buf, c.want) << c.line;
    EXPECT_EQ(t.GetChar(), c.next) << c.line;
  }
}

TEST_F(TokenizeTest, NoInputAnswersEndEverywhere) {
  FileSpec missing;
  missing.SetPath((dir_ + "/missing").c_str());
  for (FileSpec spec : {missing, Write("empty", "")}) {
    Tokenize t(spec, pool_);
    char buf[8] = "x";
    EXPECT_TRUE(t.EndOfLineP());
    EXPECT_TRUE(t.EndOfFileP());
    EXPECT_FALSE(t.GetString(buf, sizeof buf));
    EXPECT_EQ(t.GetHex(), 0u);
    EXPECT_EQ(t.GetNumber(), 0);
    EXPECT_EQ(t.GetChar(), 0);
    EXPECT_FALSE(t.MatchOne("URL"));
    EXPECT_EQ(t.MatchList("URL", nullptr), -1);
    t.NextToken();
    t.NextLine();
    EXPECT_EQ(t.LineNo(), 1u);
  }
  // Blanks only: one line with nothing on it.
  EXPECT_TRUE(Lines(Write("blank", "  \t \n \n")).empty());
}

TEST_F(TokenizeTest, LinesLongerThanTheLookAheadCountOnce) {
  // Lengths around the look-ahead and the stream's reads, every line end style;
  // a CR LF pair may straddle a refill.
  for (const char* end : {"\n", "\r\n", "\n\r", "\r"}) {
    for (size_t length : {32767u, 32768u, 65534u, 65535u, 65536u, 98303u, 98304u, 250000u}) {
      const std::string content = "LONG " + std::string(length - 5, 'x') + end + "NEXT 5" + end +
                                  std::string(length, 'y') + end + end + "LAST";
      const std::vector<std::string> got = Lines(Write("long", content));
      ASSERT_EQ(got.size(), 4u) << length;
      EXPECT_EQ(got[0].substr(0, 3), "1:#") << length;
      EXPECT_EQ(got[1], "2:NEXT 5") << length;
      EXPECT_EQ(got[2].substr(0, 3), "3:#") << length;
      EXPECT_EQ(got[3], "5:LAST") << length;
      // What a long line shows is bounded by the look-ahead and the line.
      const size_t shown = std::stoul(got[0].substr(3));
      EXPECT_GE(shown, std::min<size_t>(length, 32768)) << length;
      EXPECT_LE(shown, length) << length;
    }
  }
  // Tokens stop at the end of what is buffered, and NextToken there stays put.
  FileSpec spec = Write("tok", std::string(200000, 'z') + " 1f\nEND\n");
  Tokenize t(spec, pool_);
  t.NextToken();
  t.NextToken();
  EXPECT_TRUE(t.EndOfLineP());
  EXPECT_FALSE(t.EndOfFileP());
  t.NextLine();
  EXPECT_TRUE(t.MatchOne("END"));
  EXPECT_EQ(t.LineNo(), 2u);
}

TEST_F(TokenizeTest, NulBytesInsideALineAreNoEnd) {
  const std::string content = std::string("A 1\0junk\nB 2\n\0\nC 3", 19);
  FileSpec spec = Write("nul", content);
  Tokenize t(spec, pool_);
  std::vector<std::string> seen;
  for (int guard = 0; !t.EndOfFileP() && guard < 100; ++guard) {
    if (t.MatchList("A", "B", "C", nullptr) >= 0) seen.push_back(std::to_string(t.LineNo()) + t.GetChar());
    t.NextLine();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1A", "2B", "4C"}));
}

TEST_F(TokenizeTest, ReadsCompressedFilesThroughTheStream) {
  FileSpec spec = Write("c.txt", "URL 1\r\nEND 2\r\n");
  ASSERT_EQ(std::system(("gzip -f '" + dir_ + "/c.txt'").c_str()), 0);
  spec.SetPath((dir_ + "/c.txt.gz").c_str());
  EXPECT_EQ(Lines(spec), (std::vector<std::string>{"1:URL 1", "2:END 2"}));
}

}  // namespace
