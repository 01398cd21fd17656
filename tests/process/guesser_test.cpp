/*
 * Checks how a log format is guessed from sample lines, from single pieces up to whole pages.
 * RateLine and RateField add points to per-column slots, and GuessFormat turns such evidence into
 * an HTML block with a table and, when the columns can be decided, a proposed LogFormat. Guess
 * runs that on a log in memory, Suggestion cuts the proposal out of the page, and Browse reads the
 * page back through an HTML parser. The last tests feed the proposal to ParseLogs and compare its
 * results with the built-in formats or with the words of the line. Every test starts from a
 * configuration reset to one set.
 */
#include "process/guesser.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/pool.h"
#include "common/stream.h"
#include "config/config.h"
#include "process/parser.h"
#include "process/setname.h"
#include "tests/pool_environment.h"

namespace {

// Releases the memory pool on scope exit, so a test that leaves early through a failed ASSERT
// still frees it.
struct Pool {
  void* p = MPNew();
  ~Pool() { MPDelete(p); }
};

// Ratings add up over calls on the same column, so a case that must start from nothing needs its
// own zeroed set. The memset clears the kept texts and top lists too, which is valid only while
// FieldInfo stays a plain, trivially copyable type.
std::vector<FieldInfo> Fresh() {
  std::vector<FieldInfo> v(kGuessColumns);
  std::memset(v.data(), 0, sizeof(FieldInfo) * kGuessColumns);
  return v;
}

// The length records the size of the original value and can exceed what text holds (70 for a
// 70-byte value), so the copy is clamped to kShortText to avoid reading past the array.
std::string Text(const ShortStr& s) {
  return std::string(s.text, s.length < kShortText ? s.length : kShortText);
}

// Runs the guesser over a log held in memory; the page text it appends.
std::string Guess(const std::string& log, int set = 0, const char* context = "", int n = 7) {
  // Declared first so that the pool outlives the input object, which is closed before the function
  // returns.
  Pool pool;
  INObj* in = INOpenMem(log.data(), log.size(), pool.p);
  std::vector<char> page(kGuessBlockMax + 16, '\0');
  // GuessFormat appends to text already in the buffer. The three bytes put here show that it keeps
  // them, and the return statement skips them again.
  std::strcpy(page.data(), "<p>");
  char* end = GuessFormat(page.data(), static_cast<long>(page.size()), in, pool.p, n, set,
                          context);
  INClose(in);
  // The returned pointer must be the terminating NUL, so that a caller can go on appending there.
  // EXPECT is used because ASSERT does not compile in a function that returns a value.
  EXPECT_EQ(end, page.data() + std::strlen(page.data()));
  return std::string(page.data() + 3);
}

// The proposed LogFormat definition, or "" when the block gives none.
std::string Suggestion(const std::string& html) {
  const std::string mark = "should work:<br>";
  const size_t at = html.find(mark);
  if (at == std::string::npos) return "";
  const size_t from = at + mark.size();
  // When the closing mark is missing, find gives npos, and npos - from is still at least as long
  // as the remaining text, so substr returns everything after the opening mark.
  return html.substr(from, html.find("<br>&#160;</td>", from) - from);
}

// Gives the log lines without their line breaks, leaving out blank lines and "#" header lines,
// which are not entries and would fail the parse checks.
std::vector<std::string> Lines(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') out.push_back(line);
  }
  return out;
}

// ParseWith copies the texts into the strings before its line buffer goes away. Read texts from
// these strings and take only the numbers from r, whose pointers may refer to that buffer.
struct Parsed {
  int rc = 0;
  ParseResult r{};
  std::string host, path, query, referrer, agent, user, method;
};

// Building a std::string from a null pointer is undefined. The marker also keeps a missing field
// distinct from an empty one when two results are compared.
std::string Str(const char* s) { return s ? s : "(null)"; }

// Parses one line with a format given as LogFormat words (0 when it does not
// compile to a format), or with the built-in rotation when words is null.
Parsed ParseWith(const char* words, const std::string& line) {
  // A new parser for each call, so no state from an earlier line can influence which built-in
  // format is tried or chosen.
  ParseLogs p(0, 1);
  // The parser gets a writable copy. The line break that Lines removed is put back and a NUL
  // added, so the buffer looks like a line read from a log.
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\n');
  buf.push_back('\0');
  Parsed out;
  if (words) {
    p.SetUserFormat(words);
    if (p.user_start[0] < 0) return out;
    // The codes of the user formats share one array, and user_start[0] is the offset at which the
    // first format begins in it.
    out.rc = p.ParseGen(buf.data(), &out.r, p.user_codes + p.user_start[0]);
  } else {
    out.rc = p.ParseLine(buf.data(), &out.r);
  }
  out.host = Str(out.r.host);
  out.path = Str(out.r.path);
  out.query = Str(out.r.query);
  out.referrer = Str(out.r.referrer);
  out.agent = Str(out.r.agent);
  out.user = Str(out.r.user);
  out.method = Str(out.r.method);
  return out;
}

// Decodes two hex digits per byte, so "4f4b" gives "OK". An empty text is sent as "-", because an
// empty word would vanish when the line is split at blanks.
std::string Hex(const std::string& h) {
  if (h == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::strtol(h.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

struct HtmlView {
  std::vector<std::string> tags, hrefs;
  std::vector<std::vector<std::string>> rows;  // class, then the cells
};

// What a browser makes of the block, through Python's HTML parser.
HtmlView Browse(const std::string& html) {
  // mkstemp overwrites the six X characters with the name it picks, so this must be a writable
  // array and not a pointer to a literal.
  char path[] = "/tmp/guesser_htmlXXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, html.data(), html.size()), static_cast<ssize_t>(html.size()));
  close(fd);
  // popen with "r" connects only the output of the command, so the HTML reaches the script through
  // a shell redirection from the temporary file.
  const std::string cmd =
      std::string("/usr/bin/python3 ") + QEL_TEST_DIR "/process/guesser_html.py < " + path;
  FILE* f = popen(cmd.c_str(), "r");
  HtmlView view;
  std::string out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
  // pclose waits for the script and returns its exit status, so a script that fails is reported
  // here. Only afterwards is it certain that the input file can be removed.
  EXPECT_EQ(pclose(f), 0);
  unlink(path);
  std::istringstream lines(out);
  std::string line;
  // Each output line is a kind followed by words. Links and cells arrive in hex because they may
  // contain blanks and line breaks, such as "4-SKIP\n(50%)", which splitting at blanks would break
  // apart. Tags and the row class are plain words.
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, word;
    words >> kind;
    if (kind == "TAG") {
      words >> word;
      view.tags.push_back(word);
    } else if (kind == "HREF") {
      words >> word;
      view.hrefs.push_back(Hex(word));
    } else if (kind == "ROW") {
      std::vector<std::string> row;
      words >> word;
      row.push_back(word);
      while (words >> word) row.push_back(Hex(word));
      view.rows.push_back(row);
    }
  }
  return view;
}

class GuesserTest : public ::testing::Test {
 protected:
  // Some tests add sets, keys or the decimal style to the global configuration. The reset before
  // each test keeps those settings from reaching the next one.
  void SetUp() override { CFGReset(1); }
};

// --- Small pieces ---------------------------------------------------------------

TEST_F(GuesserTest, MethodsAndShortTexts) {
  // Case is ignored, but the whole text must match: "GET" and "get" count while "GETS", "GE" and
  // "OPTION" do not. PUT and DELETE are real HTTP methods that the guesser does not accept.
  struct Case {
    const char* text;
    int expected;
  } methods[] = {{"GET", 1},  {"get", 1},     {"HEAD", 1},     {"Post", 1}, {"OPTIONS", 1},
                 {"propfind", 1}, {"PUT", 0}, {"GETS", 0},     {"GE", 0},   {"", 0},
                 {"DELETE", 0}, {"OPTION", 0}};
  for (const Case& c : methods)
    EXPECT_EQ(ChkMethod(c.text, static_cast<int>(std::strlen(c.text))), c.expected) << c.text;

  const std::string a(70, 'a');
  std::string b = a;
  b[65] = 'b';  // beyond the kept bytes
  ShortStr s, t;
  SetShortStr(&s, a.data(), 70);
  SetShortStr(&t, b.data(), 70);
  // The full length is kept although the text is cut, and comparisons use both. The two 70-byte
  // values that differ only at byte 65 are therefore equal, while the same text with length 69 is
  // not.
  EXPECT_EQ(s.length, 70);
  EXPECT_EQ(s.text[61], '\0');
  EXPECT_TRUE(ShortStrEQ(&s, &t));
  EXPECT_TRUE(ShortStrEQ(&s, b.data(), 70));
  EXPECT_FALSE(ShortStrEQ(&s, a.data(), 69));
  b[10] = 'b';
  EXPECT_FALSE(ShortStrEQ(&s, b.data(), 70));
  const std::string huge(70000, 'x');
  SetShortStr(&s, huge.data(), static_cast<int>(huge.size()));
  // The length stops at 65535. Wrapped to 16 bits, 70000 would have become 4464 and could match a
  // much shorter value.
  EXPECT_EQ(s.length, 65535);
}

TEST_F(GuesserTest, LinesSplitIntoFields) {
  struct Case {
    const char* line;
    // Bytes taken from the line including its end: one for "\n" or "\r" alone, two for "\r\n" or
    // "\n\r", and one for the closing NUL when there is no line break. So "a b" gives 4 and the
    // empty string gives 1.
    int consumed;
    std::vector<std::string> fields;  // as rated ("" for an empty one)
  } cases[] = {
      {"a b c\n", 6, {"a", "b", "c"}},
      {"a  b\r\n", 6, {"a", "", "b"}},
      {"a\n\rnext", 3, {"a"}},
      {"a\rb", 2, {"a"}},
      {"a b", 4, {"a", "b"}},
      {"", 1, {}},
      {"\n", 1, {}},
      // Quoted and bracketed fields run to their closing character.
      {"h [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200\n",
       52,
       {"h", "[10/Oct/2000:13:55:36 -0700]", "GET / HTTP/1.0", "200"}},
      {"'a b' `c d` <e f> x\n", 20, {"'a b'", "`c d`", "<e f>", "x"}},
      {"\"a\\\"\" c\n", 8, {"a\\\"", "c"}},
      {"\"a\\\" b\" c\n", 10, {"a\\", "b\"", "c"}},  // \" before a blank does not escape
      {"\"x\\x22y\" z\n", 11, {"x\\x22y", "z"}},
      {"\"open to the end\n", 17, {"\"open to the end"}},
      {"\"\" x\n", 5, {"", "x"}},
      // After a blank, commas belong to the field; after a comma, blanks do.
      {"a b,c d\n", 8, {"a", "b,c", "d"}},
      {"a, b c, d,e,\n", 13, {"a", "b c", "d,e"}},
      {"1.2.3.4, -, 10/10/00, GET,\n", 27, {"1.2.3.4", "-", "10/10/00", "GET"}},
      // Tabs: after a tab only a tab ends a field; a tab at the start is empty.
      {"a\tb c\t\td\n", 9, {"a", "b c", "", "d"}},
      {"\ta\n", 3, {"", "a"}},
      // Another character after a closing quote starts a field up to a tab.
      {"\"q\"r s\tt\n", 9, {"q", "r s", "t"}},
  };
  for (const Case& c : cases) {
    std::vector<FieldInfo> info = Fresh();
    EXPECT_EQ(RateLine(c.line, info.data()), c.consumed) << c.line;
    // Columns are filled from the left, and even an empty field sets GS_PRESENT, so the first
    // column without it gives the number of rated fields.
    size_t rated = 0;
    while (rated < info.size() && info[rated].slots[GS_PRESENT]) rated++;
    ASSERT_EQ(rated, c.fields.size()) << c.line;
    for (size_t i = 0; i < c.fields.size(); i++)
      EXPECT_EQ(Text(info[i].previous), c.fields[i]) << c.line << " field " << i;
  }
}

TEST_F(GuesserTest, OnlyThirtyFieldsAreRated) {
  // Ten fields more than are rated. The line must still be consumed to its end, or the next call
  // would start in the middle of it and shift its columns.
  std::string line;
  for (int i = 0; i < 40; i++) line += "f" + std::to_string(i) + " ";
  line += "\n";
  std::vector<FieldInfo> info = Fresh();
  EXPECT_EQ(RateLine(line.c_str(), info.data()), static_cast<int>(line.size()));
  EXPECT_EQ(Text(info[29].previous), "f29");
}

TEST_F(GuesserTest, FieldRatings) {
  struct Case {
    const char* field;
    // Points from a single rating: 10 for a clear match and less for a weaker one, such as 5 for
    // status 201 against 10 for 200. Numeric dates depend on which part can be a month: 05/06/10
    // fits both orders and is DATE_AUTO, 05/13/2010 can only be month first, 13/05/10 only day
    // first, and 13/13/10 is no date at all.
    std::map<int, int> slots;  // every non-zero slot besides presence (10)
  } cases[] = {
      {"200", {{GK_STATUS, 10}, {GS_DIGITS, 10}}},
      {"201", {{GK_STATUS, 5}, {GS_DIGITS, 10}}},
      {"2000", {{GS_DIGITS, 10}}},
      {"OK  ", {{GK_WEBSTAR_RESULT, 10}}},
      {"ERR!", {{GK_WEBSTAR_RESULT, 10}}},
      {"OK", {{GK_WEBSTAR_RESULT, 8}}},
      {"www.a-b.com", {{GK_HOST, 10}}},
      {"10.0.0.1", {{GK_HOST, 10}, {GS_ADDRESS, 10}}},
      {"localhost", {}},
      {"[10/Oct/2000:13:55:36 -0700]", {{GK_DATE_CLF, 10}}},
      {"[Tue, 10/Oct/00:13:55:36 -0700]", {{GK_DATE_CLF, 10}}},
      {"[10/Oct/2000 13:55:36]", {}},
      {"05/06/10", {{GK_DATE_AUTO, 10}}},
      {"05/13/2010", {{GK_DATE_MDY, 10}}},
      {"13/05/10", {{GK_DATE_DMY, 10}}},
      {"13/13/10", {}},
      {"00/05/10", {}},
      {"2010-05-06", {{GK_DATE_YMD, 10}}},
      {"[Tue Oct 10 13:55:36 2000]", {{GK_DATE_APACHE, 10}}},
      {"13:55:36", {{GK_TIME_24, 10}}},
      {"12:55:36", {{GK_TIME_12, 10}}},
      {"01:55:36pm", {{GK_TIME_24, 10}}},
      {"01:55:36 PM", {{GK_TIME_12, 10}}},
      {"\"GET /a HTTP/1.0\"", {{GK_FULL_REQUEST, 10}, {GS_QUOTED, 10}}},
      {"\"get /a\"", {{GK_FULL_REQUEST, 10}, {GS_QUOTED, 10}}},
      {"\"PUT /a HTTP/1.0\"", {{GS_QUOTED, 10}}},
      {"GET /a HTTP/1.0", {}},  // not quoted
      {"/index.html", {{GK_URI, 10}}},
      {":80/x", {{GK_URI, 8}}},
      {"http://a", {{GK_URI, 4}}},
      {"http://a.b/", {{GK_URI, 4}, {GK_REFERER, 10}}},
      {"https://a/", {{GK_REFERER, 10}}},
      {"ftp://a.b", {{GK_REFERER, 10}}},
      {"a=1&b=2", {{GK_URI_QUERY, 10}}},
      {"a=1; b=2", {{GK_COOKIE, 10}}},
      {"a=1", {{GS_PAIR, 10}}},
      {"HEAD", {{GK_METHOD, 10}}},
      {"Mozilla/5.0 (X11)", {{GK_AGENT, 10}}},
      {"Mozilla/", {}},  // 8 characters: too short
      {"Googlebot/2.1 (+http://www.google.com/bot.html)", {{GK_AGENT, 10}}},
      {"Unheard/1.0 (x)", {}},
      {"pm", {{GS_AMPM, 10}}},
      {"-", {{GS_DASH, 10}}},
      {"\"-\"", {{GS_DASH, 10}, {GS_QUOTED, 10}}},
      {"\"\"", {{GS_EMPTY, 10}, {GS_QUOTED, 10}}},
      {"\"", {}},
      {"1.2.3", {{GK_HOST, 10}}},
  };
  for (const Case& c : cases) {
    std::vector<FieldInfo> info = Fresh();
    RateField(c.field, static_cast<int>(std::strlen(c.field)), &info[0]);
    std::map<int, int> got;
    // Collecting every non-zero slot makes the comparison strict in both directions: a missing
    // rating fails, and so does an extra one.
    for (int s = 0; s < kGuessSlots; s++)
      if (s != GS_PRESENT && info[0].slots[s]) got[s] = info[0].slots[s];
    EXPECT_EQ(got, c.slots) << c.field;
    EXPECT_EQ(info[0].slots[GS_PRESENT], 10) << c.field;
  }
}

TEST_F(GuesserTest, RepeatsAndTopList) {
  std::vector<FieldInfo> info = Fresh();
  FieldInfo& f = info[0];
  for (const char* v : {"a", "a", "b", "b", "b", "c", "a", "a"})
    RateField(v, 1, &f);
  EXPECT_EQ(f.slots[GS_REPEAT], 40);  // the 2nd a, 2nd and 3rd b, the last a
  // The list is ordered by count and changes as values arrive. After a, a, b, b, b the b leads
  // with 3 to 2; the third a only draws level and stays behind, and the fourth a passes it with 4
  // to 3.
  EXPECT_EQ(Text(f.top[0].value), "a");
  EXPECT_EQ(f.top[0].count, 4u);
  EXPECT_EQ(Text(f.top[1].value), "b");
  EXPECT_EQ(f.top[1].count, 3u);
  EXPECT_EQ(Text(f.top[2].value), "c");

  // A tie does not move an entry up.
  std::vector<FieldInfo> tie = Fresh();
  for (const char* v : {"x", "y", "y"}) RateField(v, 1, &tie[0]);
  EXPECT_EQ(Text(tie[0].top[0].value), "y");
  std::vector<FieldInfo> even = Fresh();
  for (const char* v : {"x", "y"}) RateField(v, 1, &even[0]);
  EXPECT_EQ(Text(even[0].top[0].value), "x");

  // A full list keeps its first entries and now and then lets a newcomer
  // replace the last one.
  std::vector<FieldInfo> full = Fresh();
  // All 400 values are different, so after the list has filled up each further value is a newcomer
  // competing for the last place.
  for (int i = 0; i < 400; i++) {
    const std::string v = "v" + std::to_string(i);
    RateField(v.data(), static_cast<int>(v.size()), &full[0]);
  }
  for (int i = 0; i < kGuessTop - 1; i++) {
    EXPECT_EQ(Text(full[0].top[i].value), "v" + std::to_string(i));
    EXPECT_EQ(full[0].top[i].count, 1u);
  }
  // With kGuessTop at 12, v11 is the value that first fills the last place. The name is written
  // out, so it must change together with kGuessTop, or this check no longer shows that a
  // replacement took place.
  EXPECT_NE(Text(full[0].top[kGuessTop - 1].value), "v11");
}

// --- Decisions --------------------------------------------------------------------

std::string ClfLine(int i) {
  char line[256];
  std::snprintf(line, sizeof line,
                "10.0.%d.%d - %s [%02d/May/2015:%02d:%02d:%02d +0000] \"GET /p/%d.html HTTP/1.1\" "
                "%d %d\n",
                i % 7, i % 250, i % 5 ? "-" : "bob", 1 + i % 28, i % 24, i % 60, (i * 7) % 60,
                i, i % 9 ? 200 : 404, 1000 + i * 37);
  return line;
}

TEST_F(GuesserTest, CommonAndCombinedLogs) {
  std::string clf;
  for (int i = 0; i < 300; i++) clf += ClfLine(i);
  // The second column is "-" on every line and becomes SKIP. The third holds a name on only one
  // line in five, yet that is enough for USER.
  EXPECT_EQ(Suggestion(Guess(clf)), "HOST SKIP USER DATE-CLF FULL-REQUEST STATUS BYTES");

  std::string combined;
  for (int i = 0; i < 300; i++) {
    std::string line = ClfLine(i);
    // Drops the line break so that the referrer and agent can be appended; the agent text brings a
    // new one.
    line.pop_back();
    line += i % 3 ? " \"http://r.example/" + std::to_string(i) + "\"" : std::string(" \"-\"");
    line += i % 10 ? " \"Mozilla/5.0 (X11; Linux)\"\n" : " \"Wget/1.0\"\n";
    combined += line;
  }
  EXPECT_EQ(Suggestion(Guess(combined)),
            "HOST SKIP USER DATE-CLF FULL-REQUEST STATUS BYTES REFERER AGENT");
}

// Puts odd_date on the last line of each group of `every` lines: with 200 lines, 200 gives one odd
// date and 100 gives two. Zero means none, and testing it first also avoids a division by zero in
// the modulus.
std::string DatedLog(int lines, int every, const char* odd_date) {
  std::string log;
  for (int i = 0; i < lines; i++) {
    char line[128];
    std::snprintf(line, sizeof line, "%s 10.1.1.%d /a%d.html\n",
                  every && i % every == every - 1 ? odd_date : "05/06/10", i % 200, i);
    log += line;
  }
  return log;
}

TEST_F(GuesserTest, NumericDates) {
  // 05/06/10 alone leaves the order open and gives DATE-AUTO. A single 13/06/10 among 200 lines is
  // enough for DATE-DMY, since 13 cannot be a month, and two dates of 06/13/10 settle DATE-MDY the
  // same way.
  struct Case {
    int lines, every;
    const char* odd;
    const char* expected;
  } cases[] = {
      {200, 0, "", "DATE-AUTO HOST URI"},
      {200, 200, "13/06/10", "DATE-DMY HOST URI"},
      {200, 100, "06/13/10", "DATE-MDY HOST URI"},
      // Both kinds seen: neither decides, and the ambiguous ones still do.
      {200, 2, "13/06/10", "DATE-DMY HOST URI"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Suggestion(Guess(DatedLog(c.lines, c.every, c.odd))), c.expected)
        << c.every << " " << c.odd;
  // Both orders seen: the ambiguous dates count for neither, so they decide alone.
  std::string mixed = DatedLog(100, 0, "") + DatedLog(1, 1, "13/06/10") + DatedLog(1, 1, "06/13/10");
  EXPECT_EQ(Suggestion(Guess(mixed)), "DATE-AUTO HOST URI");
}

TEST_F(GuesserTest, AddressesAndNames) {
  // When one column holds names and another numeric addresses, the addresses become HOST and the
  // names DOMAIN, whichever comes first. With two address columns the first becomes HOST and the
  // second is skipped.
  std::string log;
  for (int i = 0; i < 50; i++)
    log += "www" + std::to_string(i) + ".example.com 192.168.0." + std::to_string(i) +
           " 2010-05-06 /x\n";
  EXPECT_EQ(Suggestion(Guess(log)), "DOMAIN HOST DATE-YMD URI");
  std::string swapped;
  for (int i = 0; i < 50; i++)
    swapped += "192.168.0." + std::to_string(i) + " www.example.com 2010-05-06 /x\n";
  EXPECT_EQ(Suggestion(Guess(swapped)), "HOST DOMAIN DATE-YMD URI");
  std::string two_addresses;
  for (int i = 0; i < 50; i++)
    two_addresses += "10.0.0." + std::to_string(i) + " 192.168.0.1 2010-05-06 /x\n";
  EXPECT_EQ(Suggestion(Guess(two_addresses)), "HOST SKIP DATE-YMD URI");
}

TEST_F(GuesserTest, EvidenceThatCompletesAKind) {
  // The twelve log has five columns but its proposal has four words, because the am/pm column gets
  // none of its own. In the cookie and query logs 50 lines match the kind fully, 30 hold a lone
  // pair and 20 an empty value, so the kind wins only if the weaker evidence is added to it.
  std::string twelve, cookies, queries;
  for (int i = 0; i < 100; i++) {
    // An "am"/"pm" column after a 12-hour time belongs to it.
    twelve += "0" + std::to_string(1 + i % 9) + ":01:02 " + (i % 2 ? "pm" : "am") +
              " 1.2.3.4 2010-05-06 /x\n";
    // Pairs and empty values count for cookies and queries alone.
    const char* cookie = i % 10 < 5 ? "\"a=1; b=2\"" : i % 10 < 8 ? "\"c=3\"" : "\"\"";
    cookies += std::string("1.2.3.4 2010-05-06 /x ") + cookie + "\n";
    const char* query = i % 10 < 5 ? "a=1&b=2" : i % 10 < 8 ? "c=3" : "\"\"";
    queries += std::string("1.2.3.4 2010-05-06 /x ") + query + "\n";
  }
  EXPECT_EQ(Suggestion(Guess(twelve)), "TIME-12 HOST DATE-YMD URI");
  EXPECT_EQ(Suggestion(Guess(cookies)), "HOST DATE-YMD URI COOKIE");
  EXPECT_EQ(Suggestion(Guess(queries)), "HOST DATE-YMD URI URI-QUERY");
  // Half of each: neither kind gets the other's evidence.
  std::string both;
  // Lines alternate between "&" and ";" as separator, so neither kind is the sole candidate for
  // the column.
  for (int i = 0; i < 100; i++)
    both += std::string("1.2.3.4 2010-05-06 /x ") + (i % 2 ? "a=1&b=2" : "a=1;b=2") + "\n";
  EXPECT_EQ(Suggestion(Guess(both)), "HOST DATE-YMD URI SKIP");
}

TEST_F(GuesserTest, ShortFilesAreJudgedOnRawPoints) {
  // Both logs have nine lines. A good line gives the host column 10 points and "word" gives it
  // none, so six good lines make 60, which is enough, and five make 50, which is not. Dates and
  // paths match on all nine lines, which leaves the host column as the deciding one.
  const std::string good = "1.2.3.4 2010-05-06 /x\n";
  const std::string bad = "word 2010-05-06 /x\n";
  std::string six, five;
  for (int i = 0; i < 6; i++) six += good;
  for (int i = 0; i < 3; i++) six += bad;
  for (int i = 0; i < 5; i++) five += good;
  for (int i = 0; i < 4; i++) five += bad;
  EXPECT_EQ(Suggestion(Guess(six)), "HOST DATE-YMD URI");
  EXPECT_EQ(Suggestion(Guess(five)), "");  // the host column has 50: undecided
  const std::string failure = Guess(five);
  EXPECT_NE(failure.find("unable to figure out a suitable log format"), std::string::npos);
  // The table is still written on failure, with the undecided column shown as SKIP, so the reader
  // can see what was found.
  EXPECT_NE(failure.find("1-SKIP"), std::string::npos);
}

TEST_F(GuesserTest, EmptyInputGivesTheFailureAndAnEmptyTable) {
  // No bytes, only line breaks, and only NUL bytes: none of these yields a field. The last one
  // reaches the guesser in full because the log is passed with its size and not as a C string.
  for (const std::string& log : {std::string(), std::string("\n\n\r\n"), std::string(1000, '\0')}) {
    const std::string html = Guess(log);
    EXPECT_NE(html.find("Qelvora is unable to figure out a suitable log format for use with this "
                        "file!"),
              std::string::npos);
    EXPECT_EQ(html.find("<tr class=one>"), std::string::npos);
    EXPECT_TRUE(Browse(html).rows.empty());
  }
}

// --- The page block ------------------------------------------------------------------

TEST_F(GuesserTest, TableRowsShowPresenceSharesAndValues) {
  const std::string long_value(80, 'L');
  std::string log;
  for (int i = 0; i < 100; i++) {
    // The first three columns are on every line, the long value is the fourth on half of them and
    // "rare" the fifth on a tenth. That makes five columns in the log but four rows in the table.
    log += "10.0.0.1 2010-05-06 /x";
    if (i < 50) log += " " + long_value;       // 50%: a row with its presence
    if (i < 10) log += " rare";                // 10%: no row
    log += "\n";
  }
  const std::string html = Guess(log);
  const HtmlView view = Browse(html);
  ASSERT_EQ(view.rows.size(), 4u);
  EXPECT_EQ(view.rows[0][0], "one");
  EXPECT_EQ(view.rows[1][0], "two");
  EXPECT_EQ(view.rows[2][0], "one");
  // Cells: blank, kind, blank, shares, blank, values, blank.
  ASSERT_EQ(view.rows[0].size(), 8u);
  EXPECT_EQ(view.rows[0][2], "1-HOST");
  EXPECT_EQ(view.rows[0][4], "100.00%");
  EXPECT_EQ(view.rows[0][6], "10.0.0.1");
  EXPECT_EQ(view.rows[3][2], "4-SKIP\n(50%)");
  EXPECT_EQ(view.rows[3][4], "50.00%");
  // Values are kept to 61 bytes, and the dots show that the 80-byte original was longer.
  EXPECT_EQ(view.rows[3][6], std::string(61, 'L') + "...");
  EXPECT_EQ(Suggestion(html), "HOST DATE-YMD URI SKIP");

  // Five values at most, in count order; shares in the European style when set.
  CFGSet("EuroDecimal", 0, "1");
  std::string many;
  // Of the 300 lines v0 gets 128: 100 where i is a multiple of 3 and 28 more where only 7 divides
  // i. That is 42.67%. v1, v2, v4 and v5 get 29 each, while v3 and v6 get 28 and miss the five
  // places.
  for (int i = 0; i < 300; i++) many += "v" + std::to_string(i % 3 ? i % 7 : 0) + "\n";
  const HtmlView v = Browse(Guess(many));
  ASSERT_EQ(v.rows.size(), 1u);
  EXPECT_EQ(v.rows[0][6], "v0\nv1\nv2\nv4\nv5");
  EXPECT_EQ(v.rows[0][4].substr(0, 7), "42,67%\n");
}

TEST_F(GuesserTest, SampleTextIsEscapedAndLinksAreEncoded) {
  // Values a hostile log could carry into the page.
  const std::vector<std::string> values = {
      "x<script>alert(1)</script>", "x\"><img/src=x/onerror=alert(1)>", "xa&amp;b'c",
      "x</td></tr></table><b>\x01\x7f\xff\xfe", "x" + std::string(70, '<')};
  std::string log;
  // Each value starts with x and has no blank, so it stays whole in the fourth column. There are
  // five values, as many as a cell shows, and each occurs 24 times, so all of them must appear in
  // the table.
  for (int i = 0; i < 120; i++) log += "1.2.3.4 2010-05-06 /x " + values[i % values.size()] + "\n";
  CFGReset(2);
  ASSERT_TRUE(CFGSet("SetKey", 2, "a\"b<c> d"));
  const std::string html = Guess(log, 2, "", 42);
  const HtmlView view = Browse(html);
  // Only the tags of the block itself may come out of the parser. A value written without escaping
  // would add script, img or b to the list.
  for (const std::string& tag : view.tags)
    EXPECT_TRUE(tag == "table" || tag == "tr" || tag == "td" || tag == "br" || tag == "hr" ||
                tag == "a")
        << tag;
  ASSERT_EQ(view.hrefs.size(), 2u);
  for (const std::string& href : view.hrefs)
    EXPECT_EQ(href, "/~a%22b%3Cc%3E%20d/report/_Parse+Errors._L0.NN.LS?M=3&N=42");
  ASSERT_EQ(view.rows.size(), 4u);
  std::string cell = view.rows[3][6];
  // The parser has already decoded the entities, so the cell is compared with the raw value, cut
  // at 61 bytes as the table cuts it.
  for (const std::string& v : values) {
    std::string shown = v.size() > 61 ? v.substr(0, 61) + "..." : v;
    const size_t control = shown.find('\x01');  // the parser drops the invalid &#1;
    if (control != std::string::npos) shown.erase(control, 1);
    EXPECT_NE(cell.find(shown), std::string::npos) << shown;
  }
  // Plain links for the first sub-report alone and static pages.
  CFGReset(1);
  // With a single set configured, set 1 has no name in the path. N is 7 here, the default of
  // Guess.
  EXPECT_NE(Guess(log, 1).find("<A href=\"/report/_Parse+Errors._L0.NN.LS?M=3&N=7\">here</a>"),
            std::string::npos);
}

TEST_F(GuesserTest, SetNames) {
  CFGReset(3);
  ASSERT_TRUE(CFGSet("SetKey", 2, "shop"));
  // CFGSet accepts this 61-byte key, but SetName does not use it and falls back to the number,
  // which is why set 3 is expected as "3/". Set 4 lies beyond the configured three and gets its
  // number too.
  ASSERT_TRUE(CFGSet("SetKey", 3, std::string(61, 'k').c_str()));
  struct Case {
    int set;
    const char* context;
    const char* expected;
  } cases[] = {{0, "", ""},         {1, "", "1/"},         {2, "", "~shop/"},
               {2, ".gif", ""},     {3, "", "3/"},         {4, "", "4/"},
               {2, nullptr, "~shop/"}};
  for (const Case& c : cases) {
    char name[kSetNameSize];
    // The old content shows that SetName writes an empty string when there is no name, and does
    // not merely leave the buffer alone.
    std::strcpy(name, "junk");
    SetName(name, c.set, c.context);
    EXPECT_STREQ(name, c.expected) << c.set;
  }
  CFGReset(1);
  char name[kSetNameSize];
  SetName(name, 1, "");
  EXPECT_STREQ(name, "");
}

TEST_F(GuesserTest, SmallPageBufferIsNeverOverrun) {
  std::string log;
  for (int i = 0; i < 100; i++) log += ClfLine(i);
  // Size 4 is filled completely by "abc" and its NUL, so nothing can be added. Sizes 5 and 6 leave
  // one or two bytes, and the larger ones let some of the block be written.
  for (long size : {4L, 5L, 6L, 100L, 3000L}) {
    Pool pool;
    INObj* in = INOpenMem(log.data(), log.size(), pool.p);
    // The 64 bytes after the size told to GuessFormat act as a guard zone: any write beyond the
    // limit changes a Z there and is found by the loop below.
    std::vector<char> page(size + 64, 'Z');
    std::strcpy(page.data(), "abc");
    char* end = GuessFormat(page.data(), size, in, pool.p, 1, 0, "");
    INClose(in);
    // The end may be at most size - 1, so that the terminating NUL still lies inside the buffer.
    EXPECT_LE(end - page.data(), size - 1);
    EXPECT_EQ(*end, '\0');
    for (size_t i = size; i < page.size(); i++) ASSERT_EQ(page[i], 'Z') << size;
  }
}

// --- Real logs: the proposal parses the lines it came from ---------------------------

// Every suggested word is a token of the user format language.
void ExpectCompiles(const std::string& format) {
  ASSERT_FALSE(format.empty());
  std::istringstream words(format);
  std::string word;
  while (words >> word) {
    // Each word is compiled by itself in a new parser, so a word that fails cannot be hidden by
    // its neighbours. Any word other than SKIP must also give a code different from PF_SKIP, or
    // its column would be ignored.
    ParseLogs p(0, 1);
    p.SetUserFormat(word.c_str());
    ASSERT_GE(p.user_start[0], 0);
    if (word != "SKIP") {
      EXPECT_NE(p.user_codes[p.user_start[0]], PF_SKIP) << word;
    }
  }
}

TEST_F(GuesserTest, EveryKindIsAFormatWord) {
  for (const char* name : guess_field_names) {
    ParseLogs p(0, 1);
    p.SetUserFormat(name);
    // Goes from name to code and back: the name must compile to one code followed by the end mark,
    // and that code must lead to the same name in user_fields. This keeps the guesser's names and
    // the parser's table in step.
    ASSERT_EQ(p.user_start[0], 0) << name;
    EXPECT_STREQ(user_fields[p.user_codes[0]], name);
    EXPECT_EQ(p.user_codes[1], PF_EOL) << name;
  }
}

TEST_F(GuesserTest, SharedCombinedLog) {
  // Opened in binary so that line ends and unusual bytes reach the guesser unchanged.
  std::ifstream file(QEL_SHARED_DATA "/access-combined-10k.log", std::ios::binary);
  ASSERT_TRUE(file) << "missing shared log";
  std::stringstream all;
  all << file.rdbuf();
  const std::string log = all.str();
  const std::string format = Suggestion(Guess(log));
  EXPECT_EQ(format, "HOST SKIP USER DATE-CLF FULL-REQUEST STATUS BYTES REFERER AGENT");
  ExpectCompiles(format);
  int compared = 0;
  for (const std::string& line : Lines(log)) {
    const Parsed builtin = ParseWith(nullptr, line);
    // Lines that the built-in formats do not accept offer nothing to compare with. The count after
    // the loop makes sure that this skips only a few lines and the test cannot pass on an empty
    // comparison.
    if (builtin.rc != kParseEntry) continue;
    const Parsed user = ParseWith(format.c_str(), line);
    ASSERT_EQ(user.rc, kParseEntry) << line;
    EXPECT_EQ(user.host, builtin.host);
    EXPECT_EQ(user.path, builtin.path);
    EXPECT_EQ(user.query, builtin.query);
    EXPECT_EQ(user.r.status, builtin.r.status);
    EXPECT_EQ(user.r.bytes, builtin.r.bytes);
    EXPECT_EQ(user.referrer, builtin.referrer);
    EXPECT_EQ(user.agent, builtin.agent);
    EXPECT_EQ(user.user, builtin.user);
    // Packs date and time into one number, so 2015-05-17 10:05 becomes 201505171005. The LL suffix
    // is needed because that does not fit in a 32-bit int.
    EXPECT_EQ(user.r.year * 100000000LL + user.r.month * 1000000 + user.r.day * 10000 +
                  user.r.hour * 100 + user.r.minute,
              builtin.r.year * 100000000LL + builtin.r.month * 1000000 + builtin.r.day * 10000 +
                  builtin.r.hour * 100 + builtin.r.minute);
    compared++;
  }
  EXPECT_GE(compared, 9990);
}

TEST_F(GuesserTest, W3CExtendedLog) {
  std::string log =
      "#Software: Microsoft Internet Information Services 10.0\r\n"
      "#Version: 1.0\r\n"
      "#Date: 2026-11-03 00:00:01\r\n"
      "#Fields: date time s-ip cs-method cs-uri-stem cs-uri-query s-port cs-username c-ip "
      "cs(User-Agent) cs(Referer) sc-status sc-substatus sc-win32-status time-taken\r\n";
  const char* agents[] = {"Mozilla/5.0+(Windows+NT+10.0;+Win64;+x64)+AppleWebKit/537.36",
                          "Mozilla/5.0+(iPhone;+CPU+iPhone+OS+17_1)+Mobile/15E148",
                          "Googlebot/2.1+(+http://www.google.com/bot.html)"};
  for (int i = 0; i < 400; i++) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "2026-11-03 %02d:%02d:%02d 10.0.0.5 %s /site/page%d.aspx %s 443 - 203.0.113.%d "
                  "%s %s %d 0 0 %d\r\n",
                  (i / 17) % 24, i % 60, (i * 13) % 60, i % 6 ? "GET" : "POST", i % 40,
                  i % 4 ? "-" : "id=3&x=1", 1 + i % 200, agents[i % 3],
                  i % 2 ? "https://www.example.org/start" : "-", i % 11 ? 200 : 404, 15 + i % 300);
    log += line;
  }
  const std::string format = Suggestion(Guess(log));
  // One word for each of the 15 columns, found from the values and not from the #Fields names. The
  // first address column, s-ip, becomes HOST and c-ip is skipped, and the constant 0 in
  // sc-substatus is proposed as BYTES.
  EXPECT_EQ(format, "DATE-YMD TIME-24 HOST METHOD URI SKIP SKIP SKIP SKIP AGENT REFERER STATUS "
                    "BYTES SKIP SKIP");
  ExpectCompiles(format);
  int parsed = 0;
  for (const std::string& line : Lines(log)) {
    const Parsed p = ParseWith(format.c_str(), line);
    ASSERT_EQ(p.rc, kParseEntry) << line;
    // Splitting at blanks gives the expected values directly, because the agents use "+" in place
    // of blanks. Index 11 is sc-status, the twelfth name in #Fields.
    std::istringstream f(line);
    std::vector<std::string> w;
    std::string word;
    while (f >> word) w.push_back(word);
    EXPECT_EQ(p.r.year, 2026);
    EXPECT_EQ(p.r.month, 11);
    EXPECT_EQ(p.r.hour, std::stoi(w[1].substr(0, 2)));
    EXPECT_EQ(p.host, w[2]);
    EXPECT_EQ(p.method, w[3]);
    EXPECT_EQ(p.path, w[4]);
    EXPECT_EQ(p.r.status, std::stoi(w[11]));
    parsed++;
  }
  // Equal to the number of generated lines, so Lines dropped the four header lines and no entry.
  EXPECT_EQ(parsed, 400);
}

TEST_F(GuesserTest, OtherBuiltInFormats) {
  // Comma-separated service logs and tab-separated result-word logs, as their
  // servers write them.
  std::string iis, mac;
  for (int i = 0; i < 200; i++) {
    char line[512];
    // Days run from 1 to 28, so many dates fit both orders, and those with a day above 12 decide
    // for month first. The comma at the end closes the last field and does not start a sixteenth.
    std::snprintf(line, sizeof line,
                  "192.0.2.%d, -, %02d/%02d/10, %02d:%02d:%02d, W3SVC1, WEB1, 10.0.0.1, %d, %d, "
                  "%d, %d, 0, GET, /img/a%d.gif, -,\r\n",
                  1 + i % 90, 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 60, 100 + i, 300 + i * 3,
                  2000 + i * 11, i % 7 ? 200 : 304, i);
    iis += line;
    // The day is always between 13 and 27, so every date can only be month first. The result words
    // are padded to four characters; the tabs keep the blanks of "OK  " inside the field.
    std::snprintf(line, sizeof line, "%02d/%02d/10\t%02d:%02d:%02d\t0\t%s\t192.0.2.%d\t/p%d.html\t%d\n",
                  1 + i % 12, 13 + i % 15, i % 24, i % 60, i % 60, i % 8 ? "OK  " : "ERR!",
                  1 + i % 90, i, 500 + i * 3);
    mac += line;
  }
  struct Case {
    const std::string& log;
    const char* expected;
  } cases[] = {
      {iis, "HOST SKIP DATE-MDY TIME-24 SKIP SKIP SKIP SKIP SKIP BYTES STATUS SKIP METHOD URI SKIP"},
      {mac, "DATE-MDY TIME-24 BYTES WEBSTAR-RESULT HOST URI SKIP"},
  };
  for (const Case& c : cases) {
    const std::string format = Suggestion(Guess(c.log));
    EXPECT_EQ(format, c.expected);
    ExpectCompiles(format);
    for (const std::string& line : Lines(c.log)) {
      // The built-in rotation has to recognise the format from this one line alone, and its result
      // is the reference for the proposed format.
      const Parsed builtin = ParseWith(nullptr, line);
      const Parsed user = ParseWith(format.c_str(), line);
      ASSERT_EQ(user.rc, kParseEntry) << line;
      ASSERT_EQ(builtin.rc, kParseEntry) << line;
      EXPECT_EQ(user.host, builtin.host) << line;
      EXPECT_EQ(user.path, builtin.path) << line;
      EXPECT_EQ(user.r.status, builtin.r.status) << line;
      // Month and day are compared as one number, for example 513 for 05/13, so a format that
      // swaps the two is caught.
      EXPECT_EQ(user.r.month * 100 + user.r.day, builtin.r.month * 100 + builtin.r.day) << line;
      EXPECT_EQ(user.r.hour * 100 + user.r.minute, builtin.r.hour * 100 + builtin.r.minute);
    }
  }
}

}  // namespace
