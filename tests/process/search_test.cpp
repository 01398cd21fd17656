// Query tokens, search terms, phrases and words: tables of cases, Python's
// urllib.parse as an oracle for splitting and decoding, and the referrers of a
// real log.
#include "process/search.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/process/log_referrers.h"

namespace {

struct Token {
  int value, end, next;
};

Token Tok(const char* q) {
  Token t{-1, -1, -1};
  QueryToken(q, &t.value, &t.end, &t.next);
  return t;
}

TEST(QueryTokenTest, Offsets) {
  struct Case {
    const char* query;
    int value, end, next;
  } cases[] = {
      {"q=a+b&&lang=en", 2, 5, 7},
      {"flag&x=1", 4, 4, 5},
      {"lang=en", 5, 7, 7},  // the last token: next is its end, where the walk stops
      {"", 0, 0, 0},
      {"=abc", 1, 4, 4},
      {"&;?q=x", 0, 0, 3},  // a leading run of separators is an empty token
      {"a=b=c;d", 2, 5, 6},  // only the first '=' splits
      {"q=x?y=z", 2, 3, 4},
  };
  for (const Case& c : cases) {
    Token t = Tok(c.query);
    EXPECT_EQ(t.value, c.value) << c.query;
    EXPECT_EQ(t.end, c.end) << c.query;
    EXPECT_EQ(t.next, c.next) << c.query;
  }
  Token t = Tok(nullptr);
  EXPECT_EQ(t.next, 0);
}

// QueryToken reads its stops from a byte table: every byte in every place a
// stop can fall gives the offsets of the plain definition (a name ends at
// NUL, '=' or a separator; a value at NUL or a separator).
TEST(QueryTokenTest, EveryByteAsTheDefinitionSays) {
  auto sep = [](char c) { return c == '&' || c == ';' || c == '?'; };
  auto plain = [&](const char* p) {
    Token t{0, 0, 0};
    if (!*p) return t;
    int i = 0;
    while (p[i] && p[i] != '=' && !sep(p[i])) ++i;
    t.value = p[i] == '=' ? i + 1 : i;
    t.end = t.value;
    while (p[t.end] && !sep(p[t.end])) ++t.end;
    t.next = t.end;
    while (sep(p[t.next])) ++t.next;
    return t;
  };
  int checked = 0;
  for (int a = 1; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      // a in the name, b after it: and the same two in the value.
      const char shapes[][8] = {{'n', char(a), 'm', char(b), 'x', 0},
                                {'n', '=', char(a), 'v', char(b), 'w', 0},
                                {char(a), char(b), 0}};
      for (const char* q : shapes) {
        const Token want = plain(q), got = Tok(q);
        ASSERT_EQ(got.value, want.value) << a << " " << b;
        ASSERT_EQ(got.end, want.end) << a << " " << b;
        ASSERT_EQ(got.next, want.next) << a << " " << b;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 255 * 256 * 3);
}

// The crunching engine's walk: the (name, value) pairs of a query.
std::vector<std::pair<std::string, std::string>> Walk(const char* q) {
  std::vector<std::pair<std::string, std::string>> out;
  const char* p = q;
  for (int guard = 0; guard < 100000; ++guard) {
    int v, e, n;
    QueryToken(p, &v, &e, &n);
    if (n < 1) break;
    if (e > 0) {
      int name_end = v > 0 && p[v - 1] == '=' ? v - 1 : v;
      out.emplace_back(std::string(p, name_end), std::string(p + v, e - v));
    }
    p += n;
  }
  return out;
}

int Term(const char* token) {
  int v, e, n;
  QueryToken(token, &v, &e, &n);
  return SearchTermP(token, e - v);
}

TEST(SearchTermTest, Keys) {
  struct Case {
    const char* token;
    int term;
  } cases[] = {
      {"q=a", 0},        {"q=ab", 1},       {"Q=ab", 1},
      {"qs=ab", 0},      {"qs=abc", 1},     {"qt=ab", 0},
      {"qt=abc", 1},     {"qkw=ab", 1},     {"qry_str=ab", 1},
      {"qu=cars", 1},    {"qu=XxXcars", 0}, {"query=cars", 1},
      {"QueryText=ab", 1}, {"quest=ab", 0},  {"p=_x", 0},
      {"p=x1", 1},       {"MetaTopic=ab", 1}, {"metatopic=ab", 1},
      {"mw0=ab", 1},     {"n=ab", 0},       {"search=us1", 0},
      {"search=usa", 1}, {"search=cars", 1}, {"Search=cars", 0},
      {"SEARCHFOR=cars", 1}, {"search=search", 0}, {"search=Search", 0},
      {"search=search&x=1", 1}, {"searchstring=ab", 1}, {"s=cars", 1},
      {"s=1cars", 0},    {"s=wwwyx", 0},    {"s=wwwyx2", 0},
      {"s=wwwyx-a", 1},  {"s=uksite&q=1", 0}, {"s=wwwyxz", 1},   {"str=ab", 1},
      {"soegeord=ab", 1}, {"key=ab", 1},    {"keywords=ab", 1},
      {"kw=ab", 1},      {"ke=ab", 0},      {"word=ab", 1},
      {"wfq=ab", 1},     {"term=ab", 1},    {"terms=ab", 1},
      {"text=yes", 0},   {"text=yesno", 1}, {"text=no", 1},
      {"realname=ab", 1}, {"request=ab", 1}, {"ask=ab", 1},
      {"as_q=ab", 1},    {"as_epq=ab", 1},  {"as_oq=ab", 1},
      {"as_x=ab", 0},    {"general=ab", 1}, {"in=ab", 1},
      {"1=ab", 0},       {"lang=en", 0},    {"t=2003644", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Term(c.token), c.term) << c.token;
  EXPECT_EQ(SearchTermP(nullptr, 5), 0);
}

std::string Clean(const std::string& value, int size = kPhraseSize) {
  std::vector<char> out(static_cast<size_t>(size > 0 ? size : 1), '#');
  CleanPhrase(out.data(), value.data(), static_cast<int>(value.size()), size);
  if (size < 1) return std::string(out.data(), 1);
  return out.data();
}

TEST(CleanPhraseTest, Cases) {
  struct Case {
    const char* value;
    const char* phrase;
  } cases[] = {
      {"%22Red+Cars%22", "red cars"},
      {"  ,,hello++world  ", "hello world"},
      {"cache:abc:example.html some words", "some words"},
      {"cache:abc:example.html", ""},
      {"cache:abc:example.html+some+words", "some words"},  // as a query writes it
      {"Cache:abc:example.html x", "cache:abc:example.html x"},  // lower-case 'c' only
      {"cAcHe:abc x y", "x y"},
      {"tbn:ABCDEFGHIJKLMN", ""},  // 4 + 14 characters
      {"tbn:ABCDEFGHIJKLM", "tbn:abcdefghijklm"},
      {"\"quoted\"", "quoted"},
      {"\"", "\""},
      {"\"\"", ""},
      {"%22+red+cars+%22", "red cars"},  // no blank left at an end once the quotes go
      {"%22+%22", ""},
      {"a%00b", "a_b"},
      {"a%2Bb%2cc", "a b c"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%41B", "ab"},
      {"a\tb\x01" "c", "a b c"},
      {"\xC3\x89t\xC3\xA9", "\xC3\x89t\xC3\xA9"},  // bytes above 0x7F keep their case
      {"%20%20", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Clean(c.value), c.phrase) << c.value;
}

TEST(CleanPhraseTest, Limits) {
  std::string value(200, 'A');
  EXPECT_EQ(Clean(value), std::string(127, 'a'));
  EXPECT_EQ(Clean("abc", 1), "");
  EXPECT_EQ(Clean("abcdef", 4), "abc");
  EXPECT_EQ(Clean("ab cd", 4), "ab");  // a blank cut at the end goes too
  // Size 0: nothing is written.
  char out[1] = {'#'};
  CleanPhrase(out, "abc", 3, 0);
  EXPECT_EQ(out[0], '#');
  // A value shorter than its given length is read only up to its NUL.
  const char shortv[] = "ab\0cd";
  char phrase[16];
  CleanPhrase(phrase, shortv, 5, sizeof phrase);
  EXPECT_STREQ(phrase, "ab");
  // The length bounds the read.
  CleanPhrase(phrase, "hello world", 5, sizeof phrase);
  EXPECT_STREQ(phrase, "hello");
}

std::vector<std::string> Words(const std::string& phrase) {
  std::vector<char> buffer(phrase.begin(), phrase.end());
  buffer.push_back(0);
  char* cursor = buffer.data();
  std::vector<std::string> out;
  while (char* w = GetAWord(&cursor)) {
    out.push_back(w);
    if (out.size() > phrase.size()) break;
  }
  EXPECT_EQ(GetAWord(&cursor), nullptr);
  return out;
}

using V = std::vector<std::string>;

TEST(GetAWordTest, Cases) {
  struct Case {
    const char* phrase;
    V words;
  } cases[] = {
      {"intitle:cheap cars", {"cheap", "cars"}},
      {"a new car", {"new", "car"}},
      {"-used filetype:pdf", {"-used", "filetype:pdf"}},
      {"related:abc def", {"related:abc def"}},
      {"related:", {"related"}},
      {"cheap http://www.example.com/a?b=c cars", {"cheap", "http://www.example.com/a?b=c", "cars"}},
      {"x ftp://host/path\"y zz", {"ftp://host/path", "zz"}},
      {"site:www.example.co.uk rest", {"site:www.example.co.uk", "rest"}},
      {"SITE:a-b.com", {"SITE:a-b.com"}},
      {"language:en", {"language:en"}},
      {"define:word", {"word"}},
      {"allinurl:x.y more", {"more"}},
      {"foo:bar", {"foo", "bar"}},
      {"- -- ab", {"ab"}},  // "-" then "-" as its end: both too short
      {"50% off", {"50%", "off"}},
      {"caf\xC3\xA9 au lait", {"caf", "au", "lait"}},
      {"", {}},
      {"a b c", {}},
      {"...", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Words(c.phrase), c.words) << c.phrase;
  char* null_cursor = nullptr;
  EXPECT_EQ(GetAWord(&null_cursor), nullptr);
}

// Runs the Python oracle over the lines of `input` and returns its output lines.
std::vector<std::string> Python(const std::string& script, const std::vector<std::string>& input) {
  char dir[] = "/tmp/qel_search_XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  std::string base = dir;
  std::ofstream(base + "/oracle.py") << script;
  {
    std::ofstream in(base + "/in.txt");
    for (const std::string& s : input) in << s << "\n";
  }
  std::string cmd = "/usr/bin/python3 " + base + "/oracle.py < " + base + "/in.txt > " + base +
                    "/out.txt";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::vector<std::string> out;
  std::ifstream result(base + "/out.txt");
  for (std::string line; std::getline(result, line);) out.push_back(line);
  std::remove((base + "/oracle.py").c_str());
  std::remove((base + "/in.txt").c_str());
  std::remove((base + "/out.txt").c_str());
  rmdir(dir);
  return out;
}

std::string RandomText(std::mt19937& rng, const char* alphabet, int max) {
  std::uniform_int_distribution<int> len(0, max);
  std::uniform_int_distribution<size_t> pick(0, std::strlen(alphabet) - 1);
  std::string s;
  for (int i = len(rng); i > 0; --i) s += alphabet[pick(rng)];
  return s;
}

std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Splitting agrees with urllib.parse once every separator is '&': each piece
// is a name and a value at its first '=' (kept raw: decoding is separate).
TEST(SearchOracleTest, SplittingMatchesUrllib) {
  std::mt19937 rng(1);
  std::vector<std::string> queries;
  for (int i = 0; i < 300; ++i) queries.push_back(RandomText(rng, "ab=&;?%+x1", 24));
  const std::string script =
      "import sys, re, urllib.parse\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    q = re.sub('[;?]', '&', line)\n"
      "    pairs = urllib.parse.parse_qsl(q, keep_blank_values=True,\n"
      "        encoding='latin-1', separator='&')\n"
      "    raw = [p.split('=', 1) + [''] for p in q.split('&') if p]\n"
      "    assert len(raw) == len(pairs)\n"
      "    for (n, v, *_), (dn, dv) in zip(raw, pairs):\n"
      "        assert urllib.parse.unquote_plus(n, 'latin-1') == dn\n"
      "    print('|'.join(n + '=' + v for n, v, *_ in raw))\n";
  std::vector<std::string> expected = Python(script, queries);
  ASSERT_EQ(expected.size(), queries.size());
  for (size_t i = 0; i < queries.size(); ++i) {
    std::string got;
    for (const auto& [name, value] : Walk(queries[i].c_str())) {
      if (!got.empty()) got += '|';
      got += name + "=" + value;
    }
    EXPECT_EQ(got, expected[i]) << queries[i];
  }
}

// Decoding agrees with urllib.parse.unquote_to_bytes after '+' becomes a
// blank, once separators are collapsed and ASCII letters lower-cased.
TEST(SearchOracleTest, DecodingMatchesUrllib) {
  std::mt19937 rng(2);
  std::vector<std::string> values;
  for (int i = 0; i < 400; ++i) {
    values.push_back(RandomText(rng, "aB +,%0123456789AFfgz", 40));
    values.push_back("%22" + RandomText(rng, "aB+%20", 12) + "%22");  // a quoted phrase
  }
  const std::string script =
      "import sys, re, urllib.parse\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    b = urllib.parse.unquote_to_bytes(line.replace('+', ' '))\n"
      "    b = b.replace(b'\\x00', b'_')\n"
      "    b = re.sub(rb'[ +,\\x00-\\x1f]+', b' ', b).strip(b' ').lower()\n"
      "    if len(b) >= 2 and b[:1] == b'\"' and b[-1:] == b'\"': b = b[1:-1].strip(b' ')\n"
      "    print(b.hex())\n";
  std::vector<std::string> expected = Python(script, values);
  ASSERT_EQ(expected.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(Hex(Clean(values[i])), expected[i]) << values[i];
}

// The phrases and words of a real log's referrers: every phrase is clean and
// the known searches come out as typed.
TEST(SearchRealLogTest, Referrers) {
  int lines = 0;
  const std::vector<std::string> refs =
      qel_test::LogReferrers(QEL_SHARED_DATA "/access-combined-10k.log", &lines);
  ASSERT_FALSE(refs.empty());
  std::map<std::string, int> phrases;
  int words = 0;
  for (const std::string& ref : refs) {
    size_t mark = ref.find('?');
    if (mark == std::string::npos) continue;
    const char* p = ref.c_str() + mark + 1;
    for (;;) {
      int v, e, n;
      QueryToken(p, &v, &e, &n);
      if (n < 1) break;
      if (SearchTermP(p, e - v)) {
        char phrase[kPhraseSize];
        CleanPhrase(phrase, p + v, e - v, sizeof phrase);
        std::string text = phrase;
        EXPECT_LT(text.size(), 128u);
        if (!text.empty()) {
          EXPECT_NE(text.front(), ' ') << ref;
          EXPECT_NE(text.back(), ' ') << ref;
          EXPECT_EQ(text.find("  "), std::string::npos) << ref;
          for (char c : text) EXPECT_FALSE(c >= 'A' && c <= 'Z') << ref;
          ++phrases[text];
          char* cursor = phrase;
          while (char* w = GetAWord(&cursor)) {
            EXPECT_GE(std::strlen(w), 2u);
            ++words;
          }
        }
      }
      p += n;
    }
  }
  EXPECT_EQ(lines, 10000);
  EXPECT_EQ(phrases["the logstash book pdf"], 1);
  EXPECT_EQ(phrases["xdotool type speed"], 1);
  EXPECT_GE(phrases["www.google.com"], 10);
  EXPECT_GE(phrases["rage face"], 2);
  EXPECT_GT(words, 150);
}

}  // namespace
