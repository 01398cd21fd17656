// The merge reader's fast paths against the general code they stand in for:
// the straight-line combined-format reader against the format engine with the
// common-log table, and the read-only scans of the path, referrer and agent
// cleaners against their rewriting passes. On the real shared log, on a
// hostile log and on many random mutations of real lines, every result and
// every byte of the line must be the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "process/agents.h"
#include "process/cleaners.h"
#include "process/logformats.h"
#include "process/parser.h"

namespace {

// A text in a buffer of exactly its size plus the NUL, so the address
// sanitizer sees any read past it.
std::vector<char> Buffer(const std::string& text) {
  std::vector<char> b(text.begin(), text.end());
  b.push_back(0);
  return b;
}

std::vector<std::string> RealLines() {
  std::ifstream file(QEL_SHARED_DATA "/access-combined-10k.log", std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(file, line)) lines.push_back(line + "\n");
  return lines;
}

// Lines a careless or hostile writer leaves in a log.
std::vector<std::string> HostileLines() {
  // Literals with the s suffix keep their embedded NULs and exact length.
  using namespace std::string_literals;
  const std::string agent64k = "Mozilla/5.0 (" + std::string(65536, 'A') + "; x)";
  const std::string base =
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /a/b.html HTTP/1.1\" 200 2326 "
      "\"http://www.example.com/start.html\" \"Mozilla/4.08 [en] (Win98; I ;Nav)\"\n";
  std::vector<std::string> lines = {
      base,
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /a\0b HTTP/1.1\" 200 1\n"s,
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET / HTTP/1.1\" 200 1 \"r\0\" \"a\"\n"s,
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET / HTTP/1.1\" 200 1 \"-\" \"" + agent64k +
          "\"\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /../../etc/passwd HTTP/1.0\" 404 0\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /a/./b/../c//d%00e HTTP/1.0\" 200 5\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /x\\\"y HTTP/1.0\" 200 5 \"a\\\"b\" \"c\"\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /x HTTP/1.0\" 200 5 \"a\"b\" \"c\"d\"\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /x HTTP/1.0\" 200 5 'a' `b`\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /x HTTP/1.0\" 200 5 <a> <b> <c>\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /x HTTP/1.0\"HTTP/1.1\" 200 5\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /x?q=1;r=2 a b HTTP/1.0\" 200 5\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"-\" 408 -\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET\" 400 -\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /x HTTP/1.0\" - 5\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /x HTTP/1.0\" 200.5 5\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /x HTTP/1.0\" 99999999999999999999 "
      "99999999999999999999 \"r\" \"a\" 12.5 cookie=1\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /x HTTP/1.0\" 200 5 \"r\" \"a\" trailing\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /x HTTP/1.0\" 200 5 \"r\" \"a\"\t7\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /x HTTP/1.0\" 200 5 \"r\r\"\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /x HTTP/1.0\" 200 5 \"r\" \"a",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /x HTTP/1.0\" 200",
      "10.0.0.1 - - [10/Oct/2020:13:55:36",
      "10.0.0.1 - -",
      "10.0.0.1 - - [1/Oct/2020:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n",
      "10.0.0.1 - - [10/Oct/20:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n",
      "10.0.0.1 - - [32/Oct/2020:24:60:61 -0700] \"GET / HTTP/1.0\" 200 1\n",
      "10.0.0.1 - - [10/Oct/2020:24:00:00 -0700] \"GET / HTTP/1.0\" 200 1\n",
      "10.0.0.1 - - [10/Xyz/1969:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n",
      "10.0.0.1 - - [Sat, 10/Oct/2020:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n",
      "10.0.0.1 - user name [10/Oct/2020:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n",
      "10.0.0.1,x - - [10/Oct/2020:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n",
      "\"10.0.0.1\" - - [10/Oct/2020:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n",
      " - - [10/Oct/2020:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1\n",
      "10.0.0.1\t-\t-\t[10/Oct/2020:13:55:36 -0700]\t\"GET / HTTP/1.0\"\t200\t1\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET :a:b HTTP/1.0\" 200 1\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET http://Host.Example:80/A%41 HTTP/1.0\" 200 "
      "1\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET /\xe9\xff\x80 HTTP/1.0\" 200 1 "
      "\"http://x.example/\xe9\" \"\xff\xfe agent\"\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1 \"r\" \"a\" \"c\"\r\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1 [x]\n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1 \n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1 \"r\" \n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1 \"r\" \"a\" \n",
      "10.0.0.1 - - [10/Oct/2020:13:55:36 -0700] \"GET / HTTP/1.0\" 200 1 \"r\" \"a\" 5 \n",
  };
  return lines;
}

// Bytes the mutations put into real lines: every delimiter the readers look at.
const char kHostileBytes[] = {'\0', '\n', '\r', '\t', ' ', '"', '\\',   '%',   '?',  ';',
                              '#',  '/',  '.',  ':',  ',', '[', ']',    '<',   '\'', '`',
                              '+',  'v',  'A',  '0',  '-', 'x', '\xe9', '\xff'};

std::vector<std::string> Mutations(const std::vector<std::string>& lines, int count) {
  std::mt19937 rng(20261219);
  std::vector<std::string> out;
  for (int i = 0; i < count; i++) {
    std::string line = lines[rng() % lines.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < edits && !line.empty(); k++) {
      const size_t at = rng() % line.size();
      const char b = kHostileBytes[rng() % sizeof kHostileBytes];
      switch (rng() % 3) {
        case 0:
          line[at] = b;
          break;
        case 1:
          line.insert(line.begin() + static_cast<long>(at), b);
          break;
        default:
          line.erase(at, 1 + rng() % 4);
          break;
      }
    }
    out.push_back(line);
  }
  return out;
}

// A text field as a comparable value: its offset when it points into the
// line, else its text (a constant or the parser's own buffer).
std::string Where(const char* field, const std::vector<char>& line) {
  if (field == nullptr) return "null";
  if (field >= line.data() && field < line.data() + line.size())
    return "@" + std::to_string(field - line.data());
  return "=" + std::string(field);
}

std::string Describe(const ParseResult& r, const std::vector<char>& line) {
  std::string s = std::to_string(r.length) + " " + std::to_string(r.year) + "-" +
                  std::to_string(r.month) + "-" + std::to_string(r.day) + " " +
                  std::to_string(r.hour) + ":" + std::to_string(r.minute) + ":" +
                  std::to_string(r.second) + " " + std::to_string(r.status) + " " +
                  std::to_string(r.bytes) + " " + std::to_string(r.xfer_time);
  for (const char* f : std::initializer_list<const char*>{
           r.host, r.path, r.query, r.status_text, r.referrer, r.agent, r.user, r.method,
           r.protocol, r.domain, r.server, r.cookie, r.session, r.language})
    s += " " + Where(f, line);
  return s;
}

struct ParseCounts {
  int fast = 0;
  int lines = 0;
};

// One line through both readers, each with a parser of its own.
void CompareParse(const std::string& text, bool keep_query, ParseCounts* counts) {
  std::vector<char> general = Buffer(text), fast = Buffer(text);
  ParseLogs pg(0, keep_query), pf(0, keep_query);
  ParseResult rg{}, rf{};
  const int g = pg.ParseGen(general.data(), &rg, clf_format);
  const int f = pf.ParseCombined(fast.data(), &rf);
  // With the buffer's end given the long fields are scanned sixteen bytes at
  // a time, never past the buffer: the same answer and bytes.
  std::vector<char> wide = Buffer(text);
  ParseLogs pw(0, keep_query);
  ParseResult rw{};
  const int w = pw.ParseCombined(wide.data(), &rw, wide.data() + wide.size());
  EXPECT_EQ(w, f) << text;
  EXPECT_EQ(wide, fast) << text;
  if (w == f && f == kParseEntry) {
    EXPECT_EQ(Describe(rw, wide), Describe(rf, fast)) << text;
  }
  counts->lines++;
  if (f == kParseNoFit) {
    EXPECT_EQ(fast, Buffer(text)) << "a line the fast reader gave up on was changed: " << text;
    return;
  }
  counts->fast++;
  ASSERT_EQ(f, kParseEntry);
  EXPECT_EQ(g, kParseEntry) << text;
  EXPECT_EQ(Describe(rf, fast), Describe(rg, general)) << text;
  EXPECT_EQ(fast, general) << text;
}

// The three cleaners on one text against their rewriting passes.
void CompareCleaners(const std::string& text) {
  for (const bool flag : {false, true}) {
    std::vector<char> a = Buffer(text), b = Buffer(text);
    EXPECT_EQ(CleanFileName(a.data(), flag), CleanFileNameGeneral(b.data(), flag)) << text;
    EXPECT_EQ(a, b) << "path " << text;

    a = Buffer(text), b = Buffer(text);
    EXPECT_EQ(CleanAgent(a.data(), flag), CleanAgentGeneral(b.data(), flag)) << text;
    EXPECT_EQ(a, b) << "agent " << text;
  }
  std::vector<char> a = Buffer(text), b = Buffer(text);
  uint32_t la = 0, lb = 0;
  const char* qa = CleanReferrer(a.data(), &la);
  const char* qb = CleanReferrerGeneral(b.data(), &lb);
  EXPECT_EQ(la, lb) << text;
  EXPECT_EQ(qa ? qa - a.data() : -1, qb ? qb - b.data() : -1) << text;
  EXPECT_EQ(a, b) << "referrer " << text;
}

// Every text field of a line (as the general reader cuts it) through the cleaners,
// and the whole line as one text too.
void CompareFields(const std::string& text) {
  std::vector<char> line = Buffer(text);
  ParseLogs p(0, 0);
  ParseResult r{};
  if (p.ParseGen(line.data(), &r, clf_format) == kParseEntry)
    for (const char* f : {r.host, r.path, r.query, r.referrer, r.agent, r.user})
      if (f) CompareCleaners(f);
  CompareCleaners(std::string(text.c_str()));
}

TEST(FastPath, RealLogParsesAsTheEngineDoesAndMostlyFast) {
  const std::vector<std::string> lines = RealLines();
  ASSERT_GT(lines.size(), 9000u);
  for (const bool keep_query : {false, true}) {
    ParseCounts counts;
    for (const std::string& line : lines) CompareParse(line, keep_query, &counts);
    // The point of the reader: nearly every real line takes it.
    EXPECT_GT(counts.fast, counts.lines * 99 / 100) << "keep_query " << keep_query;
  }
}

TEST(FastPath, HostileAndMutatedLinesParseAsTheEngineDoes) {
  ParseCounts counts;
  for (const std::string& line : HostileLines()) {
    CompareParse(line, false, &counts);
    CompareParse(line, true, &counts);
  }
  for (const std::string& line : Mutations(RealLines(), 20000)) CompareParse(line, false, &counts);
  // Mutations leave many lines in the plain shape: both outcomes are exercised.
  EXPECT_GT(counts.fast, 1000);
  EXPECT_LT(counts.fast, counts.lines);
}

TEST(FastPath, CleanersMatchTheirRewritingPassesOnRealFields) {
  for (const std::string& line : RealLines()) CompareFields(line);
}

TEST(FastPath, CleanersMatchTheirRewritingPassesOnHostileTexts) {
  const std::vector<std::string> texts = {
      "",
      "/",
      "//",
      "/.",
      "/..",
      "/./",
      "/../",
      "/a/../../b",
      "/a//b",
      "http://x//y",
      "/A/B",
      "/a%00b",
      "/a%2e%2E/",
      "/a\\x41",
      "/a\\\\b",
      "/a\\\"b",
      "/a#frag",
      "/a/.hidden",
      "/a/..b",
      std::string(9000, 'a'),
      "/" + std::string(8191, 'b'),
      "/" + std::string(8192, 'b'),
      "\xe9\xff/\x80",
      "HTTP://WWW.X.COM/",
      "http://www.x.com./",
      "http://www.x.com:80/a",
      "https://x.com:443",
      "http://x.com:8080/",
      "http://x.com:/",
      "http:///file",
      "http:/x",
      "about:blank",
      "file:///c:/x",
      "bookmarks://x",
      "Bookmark://y",
      "http://x/a?b+c;d+e",
      "http://x/a+b?c",
      "http://x/a%20b?c%00d",
      "http://x/?a#b",
      "http://x/a\\x00b",
      "x:80/a",
      "://x",
      ":x",
      "http://",
      "http://x",
      "http://x/;a",
      "http://x/a?b?c",
      "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)",
      "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; .NET CLR 1.1.4322)",
      "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; 0123456789abcdef)",
      "Mozilla/5.0 (X11; U; Linux i686; en-US; rv:1.8) Gecko/20051111 Firefox/1.5",
      "Mozilla/5.0 (Macintosh) AppleWebKit/533.1 (KHTML, like Gecko) Version/5.0 Safari/533",
      "Agent via proxy",
      "Agent (via proxy)",
      "Agent+via+x",
      "Agent::ELNSB50::000061",
      "Agent  ",
      "Agent%41%0",
      "Agent\\x41\\x4",
      "vAgent",
      "v",
      ";",
      ";;",
      "a; ",
      ")",
      ") ",
      "a) Gecko/ b",
      "Mozilla/5.0 (" + std::string(65536, 'A') + "; x)",
      std::string(65536, ';'),
      std::string(1000, '+'),
      std::string(1000, '%'),
      std::string(1000, '\\')};
  for (const std::string& text : texts) CompareCleaners(text);
  for (const std::string& line : HostileLines()) CompareFields(line);
  for (const std::string& line : Mutations(RealLines(), 5000)) CompareFields(line);
}

}  // namespace
