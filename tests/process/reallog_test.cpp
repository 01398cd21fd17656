// A real combined log of 10,000 lines: every line the parser reads is checked
// against a split of the same line made here with a regular expression.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "process/parser.h"

namespace {

// Binary mode keeps every byte as stored, which matters because the test compares parsed lengths
// with line lengths. A file that can't be opened yields an empty string, which the size assertion
// then catches.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Member order follows the pattern's capture groups 1 to 8, because Run fills the struct by
// position.
struct Split {
  std::string host, user, date, request, status, bytes, referrer, agent;
};

class CombinedSplitter {
 public:
  CombinedSplitter() {
    // The second token is matched but not captured. Inside quotes a backslash takes the next
    // character with it, so \" doesn't end a field, and the backslash stays in the captured text.
    // The anchors make a line with anything missing or left over fail as a whole.
    const char* pattern =
        "^(\\S+) \\S+ (\\S+) \\[([^\\]]+)\\] \"((?:[^\"\\\\]|\\\\.)*)\" (\\d+) (\\d+|-) "
        "\"((?:[^\"\\\\]|\\\\.)*)\" \"((?:[^\"\\\\]|\\\\.)*)\"$";
    int err;
    PCRE2_SIZE off;
    re_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &err, &off,
                        nullptr);
    md_ = pcre2_match_data_create_from_pattern(re_, nullptr);
  }
  ~CombinedSplitter() {
    pcre2_match_data_free(md_);
    pcre2_code_free(re_);
  }
  // On false, out is left untouched. No group is optional, so after a match all eight have valid
  // offsets.
  bool Run(const std::string& line, Split* out) {
    if (pcre2_match(re_, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0, md_,
                    nullptr) < 0)
      return false;
    PCRE2_SIZE* v = pcre2_get_ovector_pointer(md_);
    // Offsets come in start/end pairs, with pair 0 the whole match: group 5 spans v[10] to v[11].
    auto g = [&](int i) { return line.substr(v[2 * i], v[2 * i + 1] - v[2 * i]); };
    *out = {g(1), g(2), g(3), g(4), g(5), g(6), g(7), g(8)};
    return true;
  }

 private:
  pcre2_code* re_;
  pcre2_match_data* md_;
};

// Maps a dash or empty field to the same "(null)" text that S gives for a null pointer, so the two
// sides compare as strings.
std::string Field(const std::string& text) { return text == "-" || text.empty() ? "(null)" : text; }
std::string S(const char* text) { return text ? text : "(null)"; }

TEST(RealLog, TenThousandCombinedLinesMatchAnIndependentSplit) {
  const std::string path = std::string(QEL_SHARED_DATA) + "/access-combined-10k.log";
  std::string log = ReadFile(path);
  ASSERT_GT(log.size(), 1000000u);
  std::vector<std::string> lines;
  {
    std::stringstream s(log);
    std::string l;
    while (std::getline(s, l)) lines.push_back(l);
  }
  ASSERT_EQ(lines.size(), 10000u);

  // The parser gets a writable, NUL-terminated copy, while expected values come from lines, so
  // nothing written to buf can alter them.
  std::vector<char> buf(log.begin(), log.end());
  buf.push_back(0);
  ParseLogs parser(0, 0);
  CombinedSplitter splitter;
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  size_t at = 0, index = 0, entries = 0;
  std::vector<size_t> rejected;
  while (at < log.size()) {
    ASSERT_LT(index, lines.size());
    const std::string& line = lines[index];
    SCOPED_TRACE("line " + std::to_string(index + 1) + ": " + line);
    ParseResult r;
    const int rc = parser.ParseLine(buf.data() + at, &r);
    // The extra one is the newline that getline dropped. This must be fatal: at advances by
    // r.length, so a wrong length would put at and index out of step.
    ASSERT_EQ(r.length, line.size() + 1);
    at += r.length;
    Split want;
    const bool split = splitter.Run(line, &want);
    if (rc != 3) {
      // The only line the split rejects too: its agent lacks the closing quote.
      EXPECT_FALSE(split);
      rejected.push_back(index + 1);
      index++;
      continue;
    }
    ASSERT_TRUE(split);
    EXPECT_EQ(parser.rotation, 0);
    entries++;
    EXPECT_EQ(S(r.host), want.host);
    EXPECT_EQ(S(r.user), Field(want.user));
    int day, year, hour, minute, second;
    // %3c stores no terminator, so the zeroed fourth byte is what ends the string for strcmp.
    char mon[4] = {};
    ASSERT_EQ(std::sscanf(want.date.c_str(), "%2d/%3c/%4d:%2d:%2d:%2d", &day, mon, &year, &hour,
                          &minute, &second),
              6);
    int month = 0;
    for (int m = 0; m < 12; m++)
      if (std::strcmp(months[m], mon) == 0) month = m + 1;
    EXPECT_EQ(r.year, year);
    EXPECT_EQ(r.month, month);
    EXPECT_EQ(r.day, day);
    EXPECT_EQ(r.hour, hour);
    EXPECT_EQ(r.minute, minute);
    EXPECT_EQ(r.second, second);
    // The request: method, target (split at the first '?' or ';') and protocol.
    const size_t s1 = want.request.find(' ');
    const size_t s2 = want.request.rfind(' ');
    ASSERT_NE(s1, std::string::npos);
    ASSERT_NE(s1, s2);
    // For "GET /a?b=c HTTP/1.1", s1 is 3 and s2 is 10, giving the six characters "/a?b=c"; q is
    // then 2, so the path is "/a" and the query "b=c".
    const std::string target = want.request.substr(s1 + 1, s2 - s1 - 1);
    const size_t q = target.find_first_of("?;");
    EXPECT_EQ(S(r.method), want.request.substr(0, s1));
    EXPECT_EQ(S(r.path), target.substr(0, q));
    // A target ending in its separator expects an empty query, not a null one.
    EXPECT_EQ(S(r.query), q == std::string::npos ? "(null)" : target.substr(q + 1));
    EXPECT_EQ(S(r.protocol), want.request.substr(s2 + 1));
    EXPECT_EQ(r.status, std::stoi(want.status));
    EXPECT_EQ(S(r.status_text), want.status);
    EXPECT_EQ(r.bytes, want.bytes == "-" ? 0u : std::stoul(want.bytes));
    EXPECT_EQ(S(r.referrer), Field(want.referrer));
    EXPECT_EQ(S(r.agent), Field(want.agent));
    EXPECT_EQ(r.xfer_time, 0);
    EXPECT_EQ(r.cookie, nullptr);
    index++;
  }
  EXPECT_EQ(index, lines.size());
  EXPECT_EQ(entries, 9999u);
  ASSERT_EQ(rejected.size(), 1u);
  // Stored positions count from 1, hence the subtraction.
  EXPECT_NE(lines[rejected[0] - 1].find("Googlebot/2.1; +http://www.google.com/bot.html"),
            std::string::npos);
}

}  // namespace
