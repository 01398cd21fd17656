// The log line parser: one line of every format, the field rules, the header
// and user formats, the rotation and the saved state.
#include "process/parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "process/logformats.h"
#include "process/userformats.h"

namespace {

// A line in a buffer of exactly its size (plus the NUL), so that the address
// sanitizer sees any read past it.
struct LineBuf {
  std::vector<char> bytes;
  explicit LineBuf(const std::string& text) : bytes(text.begin(), text.end()) {
    bytes.push_back(0);
  }
  char* data() { return bytes.data(); }
  // Copies by size and not up to the first NUL, so a NUL the parser wrote into the middle of the
  // line shows up as a difference from the original text.
  std::string str() const { return std::string(bytes.data(), bytes.size() - 1); }
};

// Lets a null text be compared as a string and keeps it distinct from an empty one, so a field
// that should be absent fails if it comes back as "".
std::string S(const char* text) { return text ? text : "(null)"; }

// A return code of 3 is an entry, 2 a line that is recognised but gives no entry, such as a
// header, and 0 a line that fits nothing. The texts in r can point into the line's buffer or the
// parser, so both must outlive their use.
struct Parsed {
  int rc = -1;
  int index = -1;  // rotation after the line
  ParseResult r{};
};

// Parses one line with a fresh parser (optionally starting the rotation at `start`).
Parsed ParseWith(ParseLogs& p, LineBuf& line, int start = -1) {
  Parsed out;
  if (start >= 0) p.rotation = start;
  out.rc = p.ParseLine(line.data(), &out.r);
  out.index = p.rotation;
  return out;
}

// Runs one user format (LogFormat words) over a line.
int ParseFormatWords(const char* words, LineBuf& line, ParseResult* r, bool keep_query = false,
                     ParseLogs* parser = nullptr) {
  // The local parser serves calls that pass none, and keep_query affects it alone; a parser passed
  // in keeps the setting it was built with. The local one is gone on return, so a test that reads
  // a path joined in the parser's own buffer must pass its own parser.
  ParseLogs local(0, keep_query);
  ParseLogs& p = parser ? *parser : local;
  p.SetUserFormat(words);
  // Without a compiled format the start would be -1 and the pointer on the next line would lie
  // before the code array.
  EXPECT_GE(p.user_start[0], 0);
  // Runs the first user format directly through ParseGen, so neither the rotation nor a built-in
  // table can accept the line in its place.
  return p.ParseGen(line.data(), r, p.user_codes + p.user_start[0]);
}

// --- One line of every format -------------------------------------------------

// What one line must give; a case names only the fields it sets, the rest
// read as absent (null texts, zero numbers).
struct FormatCase {
  const char* name;
  int start = -1;  // rotation to start from; -1 a fresh parser
  const char* line;
  int rc = 3;
  int index = 0;  // the table that matched
  const char* host = nullptr;
  // Stays all zero for the lines that give no entry, whose fields the test does not compare.
  struct {
    int year, month, day, hour, minute, second;
  } when{};
  const char* method = nullptr;
  const char* path = nullptr;
  const char* query = nullptr;
  const char* protocol = nullptr;
  int status = 0;
  uint32_t bytes = 0;
  // In units of 1/600 second: 3 seconds are 1800, 150 milliseconds are 90 and 1.5 seconds are 900.
  int xfer = 0;
  const char* referrer = nullptr;
  const char* agent = nullptr;
  const char* user = nullptr;
  const char* domain = nullptr;
  const char* cookie = nullptr;
};

// The index tells which table must accept the line: 0 common and its extensions, 1 IIS, 2 MacHTTP,
// 5 WebSite, 6 and 7 the error logs, 8 Demon, 9 xferlog; 3 and 4 belong to header lines and
// learned formats, tested further down. Some values are not in the line as such: "ERR!" must give
// 404, the xferlog line has no status yet expects 200, and a two-digit year 00 means 2000.
const FormatCase kFormats[] = {
    {.name = "common",
     .line = "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET /a.gif HTTP/1.0\" 200 2326\n",
     .host = "1.2.3.4", .when = {2000, 10, 10, 13, 55, 36}, .method = "GET", .path = "/a.gif",
     .protocol = "HTTP/1.0", .status = 200, .bytes = 2326},
    {.name = "combined+time+cookie",
     .line = "1.2.3.4 - bob [10/Oct/2000:13:55:36 -0700] \"GET /a.gif?x=1 HTTP/1.0\" 304 - "
             "\"http://r/\" \"Moz/4.0 (X)\" 3 \"id=5\"\r\n",
     .host = "1.2.3.4", .when = {2000, 10, 10, 13, 55, 36}, .method = "GET", .path = "/a.gif",
     .query = "x=1", .protocol = "HTTP/1.0", .status = 304, .xfer = 1800, .referrer = "http://r/",
     .agent = "Moz/4.0 (X)", .user = "bob", .cookie = "id=5"},
    {.name = "common with <> continuation",
     .line = "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET /a HTTP/1.0\" 200 10 <x y> \"Moz\" "
             "\"http://r/\" \"c=1\" www.d.com\n",
     .host = "1.2.3.4", .when = {2000, 10, 10, 13, 55, 36}, .method = "GET", .path = "/a",
     .protocol = "HTTP/1.0", .status = 200, .bytes = 10, .referrer = "http://r/", .agent = "Moz",
     .domain = "www.d.com", .cookie = "c=1"},
    {.name = "common with domain continuation",
     .line = "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET /a HTTP/1.0\" 200 10 www.d.com "
             "\"http://r/\" \"Moz\"\n",
     .host = "1.2.3.4", .when = {2000, 10, 10, 13, 55, 36}, .method = "GET", .path = "/a",
     .protocol = "HTTP/1.0", .status = 200, .bytes = 10, .referrer = "http://r/", .agent = "Moz",
     .domain = "www.d.com"},
    {.name = "IIS",
     .line = "1.2.3.4, -, 10/10/00, 13:55:36, W3SVC1, WEB1, 10.0.0.1, 150, 300, 2326, 200, 0, GET, "
             "/a.gif, -,\n",
     .index = 1, .host = "1.2.3.4", .when = {2000, 10, 10, 13, 55, 36}, .method = "GET",
     .path = "/a.gif", .protocol = "W3SVC1", .status = 200, .bytes = 2326, .xfer = 90,
     .domain = "10.0.0.1"},
    {.name = "IIS extended",
     .line = "1.2.3.4, bob, 10/10/00, 13:55:36, W3SVC1, WEB1, 10.0.0.1, 150, 300, 2326, 404, 0, GET, "
             "/a.gif, Moz/4.0 (X), http://r/, c=1, q=2\n",
     .index = 1, .host = "1.2.3.4", .when = {2000, 10, 10, 13, 55, 36}, .method = "GET",
     .path = "/a.gif", .query = "q=2", .protocol = "W3SVC1", .status = 404, .bytes = 2326,
     .xfer = 90, .referrer = "http://r/", .agent = "Moz/4.0 (X)", .user = "bob",
     .domain = "10.0.0.1", .cookie = "c=1"},
    {.name = "MacHTTP",
     .line = "10/10/00\t13:55:36\t0\tERR!\t1.2.3.4\t/missing.html\t0\n",
     .index = 2, .host = "1.2.3.4", .when = {2000, 10, 10, 13, 55, 36}, .path = "/missing.html",
     .status = 404},
    {.name = "WebSite",
     .line = "10/10/00 13:55:36\t1.2.3.4\twww.d.com\t-\tbob\tGET\t/a.gif\thttp://r/\t-\tMoz/4.0 "
             "(X)\t200\t2326\t1.5\n",
     .index = 5, .host = "1.2.3.4", .when = {2000, 10, 10, 13, 55, 36}, .method = "GET",
     .path = "/a.gif", .status = 200, .bytes = 2326, .xfer = 900, .referrer = "http://r/",
     .agent = "Moz/4.0 (X)", .user = "bob", .domain = "www.d.com"},
    {.name = "error log, common date",
     .line = "[10/Oct/2000:13:55:36 -0700] [error] [client 1.2.3.4] File does not exist: /x\n",
     .rc = 2, .index = 6},
    {.name = "error log, weekday date",
     .line = "[Wed Oct 11 14:32:52 2000] [error] [client 127.0.0.1] client denied\n",
     .rc = 2, .index = 7},
    {.name = "Demon", .start = 8,
     .line = "www.d.com 1.2.3.4 - bob [10/Oct/2000:13:55:36 -0700] \"GET /a.gif HTTP/1.0\" 200 2326 "
             "\"Moz\" \"http://r/\" \"c=1\"\n",
     .index = 8, .host = "1.2.3.4", .when = {2000, 10, 10, 13, 55, 36}, .method = "GET",
     .path = "/a.gif", .protocol = "HTTP/1.0", .status = 200, .bytes = 2326,
     .referrer = "http://r/", .agent = "Moz", .user = "bob", .domain = "www.d.com", .cookie = "c=1"},
    {.name = "xferlog",
     .line = "Mon Oct  9 20:03:21 2000 1 1.2.3.4 2326 /pub/a.gz b _ o r bob ftp 0 * c\n",
     .index = 9, .host = "1.2.3.4", .when = {2000, 10, 9, 20, 3, 21}, .method = "ftp",
     .path = "/pub/a.gz", .status = 200, .bytes = 2326, .user = "bob"},
};

TEST(ParserFormats, OneLineOfEveryBuiltInFormat) {
  for (const FormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    // A new parser for each case, so a table settled on by one format cannot influence which table
    // the next line reaches first.
    ParseLogs p(0, 0);
    LineBuf line(c.line);
    Parsed got = ParseWith(p, line, c.start);
    // Fatal, because after a wrong return code the fields of the result mean nothing; the
    // remaining formats are then not run.
    ASSERT_EQ(got.rc, c.rc);
    EXPECT_EQ(got.index, c.index);
    // The length includes the line break, both bytes of it for the case ending in "\r\n".
    EXPECT_EQ(got.r.length, std::strlen(c.line));
    if (c.rc != 3) continue;
    const ParseResult& r = got.r;
    EXPECT_EQ(S(r.host), S(c.host));
    EXPECT_EQ(r.year, c.when.year);
    EXPECT_EQ(r.month, c.when.month);
    EXPECT_EQ(r.day, c.when.day);
    EXPECT_EQ(r.hour, c.when.hour);
    EXPECT_EQ(r.minute, c.when.minute);
    EXPECT_EQ(r.second, c.when.second);
    EXPECT_EQ(S(r.method), S(c.method));
    EXPECT_EQ(S(r.path), S(c.path));
    EXPECT_EQ(S(r.query), S(c.query));
    EXPECT_EQ(S(r.protocol), S(c.protocol));
    EXPECT_EQ(r.status, c.status);
    // The text form must agree with the number even where the parser supplies the status itself,
    // as with "ERR!", which must read "404" here.
    EXPECT_EQ(S(r.status_text), std::to_string(c.status));
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_EQ(r.xfer_time, c.xfer);
    EXPECT_EQ(S(r.referrer), S(c.referrer));
    EXPECT_EQ(S(r.agent), S(c.agent));
    EXPECT_EQ(S(r.user), S(c.user));
    EXPECT_EQ(S(r.domain), S(c.domain));
    EXPECT_EQ(S(r.cookie), S(c.cookie));
  }
}

TEST(ParserFormats, IisFtpServiceLineIsPassedOver) {
  ParseLogs p(0, 0);
  LineBuf line(
      "1.2.3.4, -, 10/10/00, 13:55:36, MSFTPSVC1, WEB1, 10.0.0.1, 0, 0, 0, 226, 0, "
      "[1]RETR, a.txt, -,\r\n");
  Parsed got = ParseWith(p, line);
  // The layout is that of the IIS table, hence index 1, but the service name MSFTPSVC1 marks an
  // FTP record. It is consumed whole, including "\r\n", and reported as 2, not as a web entry.
  EXPECT_EQ(got.rc, 2);
  EXPECT_EQ(got.index, 1);
  EXPECT_EQ(got.r.length, line.bytes.size() - 1);
}

TEST(ParserFormats, SpecSampleLine) {
  ParseLogs p(0, 0);
  LineBuf line("1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET /a.gif HTTP/1.0\" 200 2326");
  ParseResult r;
  ASSERT_EQ(p.ParseLine(line.data(), &r), 3);
  EXPECT_STREQ(r.host, "1.2.3.4");
  EXPECT_EQ(r.user, nullptr);
  EXPECT_EQ(r.year, 2000);
  EXPECT_EQ(r.month, 10);
  EXPECT_EQ(r.day, 10);
  EXPECT_EQ(r.hour, 13);
  EXPECT_EQ(r.minute, 55);
  EXPECT_EQ(r.second, 36);
  EXPECT_STREQ(r.method, "GET");
  EXPECT_STREQ(r.path, "/a.gif");
  EXPECT_STREQ(r.protocol, "HTTP/1.0");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.bytes, 2326u);
  EXPECT_EQ(r.length, line.bytes.size() - 1);  // no line break, none counted
}

// --- Header-learned formats ----------------------------------------------------

TEST(ParserHeaders, FieldsHeaderTeachesTheFormatAndASecondOneReplacesIt) {
  std::string log =
      "#Software: Internet Information Services 6.0\r\n"
      "#Date: 2004-03-01 00:00:00\r\n"
      "#Fields: date time c-ip cs-method cs-uri-stem cs-uri-query sc-status sc-bytes "
      "time-taken cs(User-Agent) cs(Referer)\r\n"
      "2004-03-01 10:20:30 1.2.3.4 GET /a.htm x=1 200 512 250 Mozilla/4.0+(X) http://r/\r\n"
      "#Fields: time c-ip cs-uri sc-status\r\n"
      "11:00:01 5.6.7.8 /b.htm 404\r\n";
  // The whole log sits in one buffer, as a file would, and the results of earlier lines are read
  // after later ones have been parsed, so the buffer has to live to the end of the test.
  LineBuf buf(log);
  ParseLogs p(0, 0);
  char* at = buf.data();
  std::vector<Parsed> got;
  // Ends at the NUL behind the last line. This works only if each length leads exactly to the
  // start of the next line; one byte too few or too many would change the count of six checked
  // below.
  while (*at) {
    Parsed one;
    one.rc = p.ParseLine(at, &one.r);
    one.index = p.rotation;
    got.push_back(one);
    at += one.r.length;
  }
  ASSERT_EQ(got.size(), 6u);
  // Four of the six lines are headers and leave the rotation at 3, the header table. The two
  // entries are read with the learned format and leave it at 4.
  for (int i : {0, 1, 2, 4}) {
    EXPECT_EQ(got[i].rc, 2) << i;
    EXPECT_EQ(got[i].index, 3) << i;
  }
  ASSERT_EQ(got[3].rc, 3);
  EXPECT_EQ(got[3].index, 4);
  const ParseResult& a = got[3].r;
  EXPECT_EQ(a.year, 2004);
  EXPECT_EQ(a.hour, 10);
  EXPECT_STREQ(a.host, "1.2.3.4");
  EXPECT_STREQ(a.method, "GET");
  EXPECT_STREQ(a.path, "/a.htm");
  EXPECT_STREQ(a.query, "x=1");
  EXPECT_EQ(a.bytes, 512u);
  // 250 milliseconds at 600 units to the second are 150. The plus sign in the agent is checked to
  // come through undecoded.
  EXPECT_EQ(a.xfer_time, 150);
  EXPECT_STREQ(a.agent, "Mozilla/4.0+(X)");
  EXPECT_STREQ(a.referrer, "http://r/");
  // The second header's entry has no date: the "#Date:" header gives it.
  ASSERT_EQ(got[5].rc, 3);
  // The first header's format wanted a date at the start of the line, so this entry, which begins
  // with a time, fits only if the second header replaced the first completely.
  EXPECT_EQ(got[5].index, 4);
  const ParseResult& b = got[5].r;
  EXPECT_EQ(b.year, 2004);
  EXPECT_EQ(b.month, 3);
  EXPECT_EQ(b.day, 1);
  EXPECT_EQ(b.hour, 11);
  EXPECT_EQ(b.second, 1);
  EXPECT_STREQ(b.host, "5.6.7.8");
  EXPECT_STREQ(b.path, "/b.htm");
  EXPECT_EQ(b.status, 404);
}

TEST(ParserHeaders, FieldsHeaderCodesAndMustEol) {
  ParseLogs p(0, 0);
  LineBuf h("#Fields: date time c-ip cs-method cs-uri-stem sc-status\n");
  ParseResult r;
  ASSERT_EQ(p.ParseLine(h.data(), &r), 2);
  // Six named fields plus the two codes added at the end make eight: PF_MUST_EOL demands the end
  // of the line, PF_EOL ends the list.
  const std::vector<int> want = {PF_DATE_YMD, PF_TIME_24, PF_HOST,     PF_METHOD,
                                 PF_URI,      PF_STATUS,  PF_MUST_EOL, PF_EOL};
  ASSERT_EQ(p.learned_len, 8);
  EXPECT_EQ(std::vector<int>(p.learned_codes, p.learned_codes + 8), want);
  LineBuf extra("2004-03-01 10:20:30 1.2.3.4 GET /a.htm 200 extra\n");
  // The seventh word has no code, so PF_MUST_EOL turns the line down. The NULs written while
  // reading the first six fields must be taken back, or another format could not be tried on the
  // same line.
  EXPECT_EQ(p.ParseGen(extra.data(), &r, p.learned_codes), 0);
  EXPECT_EQ(extra.str(), "2004-03-01 10:20:30 1.2.3.4 GET /a.htm 200 extra\n");
  LineBuf fits("2004-03-01 10:20:30 1.2.3.4 GET /a.htm 200\n");
  EXPECT_EQ(p.ParseGen(fits.data(), &r, p.learned_codes), 3);
}

TEST(ParserHeaders, NamesAreCaseFreeWholeWords) {
  // Each name must match over its full length: cs-uri is also the start of cs-uri-query, and
  // time_taken and time-taken differ in one character yet stand for different units. An unknown
  // name becomes PF_SKIP rather than being dropped, so the columns after it keep their places. In
  // the "format=" line the lone dash is a column of its own and becomes PF_SKIP too.
  struct Case {
    const char* header;
    std::vector<int> codes;
  } cases[] = {
      {"#Fields: C-IP c-ip C-Ip\n", {PF_HOST, PF_HOST, PF_HOST}},
      {"#Fields: cs-uri cs-uri-stem cs-uri-query\n", {PF_URI, PF_URI, PF_URI_QUERY}},
      {"#Fields: time_taken time-taken\n", {PF_TRAN_TIME_HMS, PF_TRAN_TIME_MILLI}},
      {"#Fields: x-unknown cs(Cookie) s-ip\n", {PF_SKIP, PF_COOKIE, PF_MAY_DOMAIN}},
      {"format=%Ses->client.ip% - %Req->vars.auth-user% [%SYSDATE%] "
       "\"%Req->reqpb.clf-request%\" %Req->srvhdrs.clf-status% %Req->srvhdrs.content-length%\n",
       {PF_HOST, PF_SKIP, PF_USER, PF_DATE_CLF, PF_FULL_REQUEST, PF_STATUS, PF_BYTES}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    ParseLogs p(0, 0);
    LineBuf h(c.header);
    ParseResult r;
    ASSERT_EQ(p.ParseLine(h.data(), &r), 2);
    std::vector<int> want = c.codes;
    want.push_back(PF_MUST_EOL);
    want.push_back(PF_EOL);
    // Fatal on a mismatch, as the next line builds a vector from learned_len codes.
    ASSERT_EQ(p.learned_len, static_cast<int>(want.size()));
    EXPECT_EQ(std::vector<int>(p.learned_codes, p.learned_codes + p.learned_len), want);
  }
}

TEST(ParserHeaders, NetscapeFormatLineAndItsEntries) {
  ParseLogs p(0, 0);
  LineBuf h(
      "format=%Ses->client.ip% - %Req->vars.auth-user% [%SYSDATE%] "
      "\"%Req->reqpb.clf-request%\" %Req->srvhdrs.clf-status% "
      "%Req->srvhdrs.content-length% \"%Req->headers.referer%\"\n");
  ParseResult r;
  ASSERT_EQ(p.ParseLine(h.data(), &r), 2);
  LineBuf e(
      "1.2.3.4 - bob [10/Oct/2000:13:55:36 -0700] \"GET /a.gif HTTP/1.0\" 200 2326 "
      "\"http://r/\"\n");
  ASSERT_EQ(p.ParseLine(e.data(), &r), 3);
  EXPECT_EQ(p.rotation, 4);
  EXPECT_STREQ(r.user, "bob");
  EXPECT_STREQ(r.referrer, "http://r/");
  EXPECT_EQ(r.bytes, 2326u);
  // Begins with the same letter as "format=" but is no header, so ParseSpecial must return 0
  // instead of deciding on the first character.
  LineBuf notfmt("fish\n");
  EXPECT_EQ(p.ParseSpecial(notfmt.data(), &r), 0);
}

TEST(ParserHeaders, WebstarLogFormatLineIsTabSeparated) {
  ParseLogs p(0, 0);
  LineBuf h("!!LOG_FORMAT HOSTNAME DATE TIME URL\n");
  ParseResult r;
  ASSERT_EQ(p.ParseLine(h.data(), &r), 2);
  EXPECT_EQ(p.webstar, 1);
  // The tab separator is put in front of the four named fields and the two closing codes follow,
  // seven in all. With it in place a blank no longer ends a field, which is how the path "/a
  // b.html" below stays whole.
  const std::vector<int> want = {PF_TAB_SEP, PF_HOST,     PF_DATE_AUTO, PF_TIME_24,
                                 PF_URI,     PF_MUST_EOL, PF_EOL};
  ASSERT_EQ(p.learned_len, 7);
  EXPECT_EQ(std::vector<int>(p.learned_codes, p.learned_codes + 7), want);
  LineBuf e("1.2.3.4\t10/10/00\t13:55:36\t/a b.html\n");
  ASSERT_EQ(p.ParseLine(e.data(), &r), 3);
  EXPECT_STREQ(r.host, "1.2.3.4");
  EXPECT_STREQ(r.path, "/a b.html");
  EXPECT_EQ(r.day, 10);

  ParseLogs q(0, 0);
  LineBuf w("!!LOG_FORMAT DATE TIME RESULT HOSTNAME URL BYTES_SENT AGENT\n");
  ASSERT_EQ(q.ParseLine(w.data(), &r), 2);
  LineBuf e2("10/10/00\t13:55:36\tPRIV\t1.2.3.4\t/x.html\t77\tMoz/4.0 (Mac)\n");
  ASSERT_EQ(q.ParseLine(e2.data(), &r), 3);
  // The RESULT column holds a word, not a number: PRIV must give 401, with the same value as text.
  EXPECT_EQ(r.status, 401);
  EXPECT_STREQ(r.status_text, "401");
  EXPECT_EQ(r.bytes, 77u);
  EXPECT_STREQ(r.agent, "Moz/4.0 (Mac)");

  ParseLogs c(0, 0);
  LineBuf clf("!!LOG_FORMAT COMMON_LOG_FORMAT\n");
  EXPECT_EQ(c.ParseLine(clf.data(), &r), 2);
  // This header names the common log format instead of columns, so no codes are learned, yet the
  // line counts as a header and sets webstar.
  EXPECT_EQ(c.learned_len, 0);
  EXPECT_EQ(c.webstar, 1);
}

TEST(ParserHeaders, HeaderLinesAndMarkers) {
  struct Case {
    const char* line;
    int rc;
    int year, month, day;
  } cases[] = {
      {"#Date: 1999-12-31 23:59:59\n", 2, 1999, 12, 31},
      {"#Date: 1999-13-31 23:59:59\n", 0, 0, 0, 0},
      {"#Date: 1999/12/31\n", 0, 0, 0, 0},
      {"#Date: 19", 0, 0, 0, 0},
      {"#Remark: anything\n", 2, 7, 7, 7},
      {"#Software: WebSTAR 4\n", 2, 7, 7, 7},
      {"Bad URL reference received from: 1.2.3.4\n", 2, 7, 7, 7},
      {"Bad line\n", 0, 7, 7, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ParseLogs p(0, 0);
    // The 7s show what each header does to the date. A good "#Date:" line replaces them, a
    // malformed one clears them to 0 and returns 0, and any other line leaves them alone. The case
    // "#Date: 19" stops in the middle of the year, so reading must end at the NUL.
    p.date_year = p.date_month = p.date_day = 7;
    LineBuf line(c.line);
    ParseResult r{};
    EXPECT_EQ(p.ParseSpecial(line.data(), &r), c.rc);
    EXPECT_EQ(p.date_year, c.year);
    EXPECT_EQ(p.date_month, c.month);
    EXPECT_EQ(p.date_day, c.day);
    // ParseSpecial is called directly here, and the length is checked just for the lines it
    // recognises.
    if (c.rc == 2) {
      EXPECT_EQ(r.length, std::strlen(c.line));
    }
  }
  ParseLogs w(0, 0);
  LineBuf soft("#Software: WebSTAR 4\n");
  ParseResult r;
  w.ParseSpecial(soft.data(), &r);
  EXPECT_EQ(w.webstar, 1);
}

TEST(ParserHeaders, LongHeaderKeepsSixtyEightFields) {
  std::string fields = "#Fields:";
  // Eighty names are more than the learned format holds. The first 68 are kept, at 0 to 67, and
  // the two closing codes take 68 and 69, so even a cut format ends properly.
  for (int i = 0; i < 80; i++) fields += " c-ip";
  ParseLogs p(0, 0);
  LineBuf h(fields);
  ParseResult r;
  ASSERT_EQ(p.ParseLine(h.data(), &r), 2);
  EXPECT_EQ(p.learned_len, 70);
  EXPECT_EQ(p.learned_codes[67], PF_HOST);
  EXPECT_EQ(p.learned_codes[68], PF_MUST_EOL);
  EXPECT_EQ(p.learned_codes[69], PF_EOL);

  std::string web = "!!LOG_FORMAT";
  // Exactly 68 names fill the room together with the closing codes. A tab separator in front would
  // need a 71st place, so the format is kept without it and begins with the first name.
  for (int i = 0; i < 68; i++) web += " URL";
  ParseLogs q(0, 0);
  LineBuf wh(web);
  ASSERT_EQ(q.ParseLine(wh.data(), &r), 2);
  EXPECT_EQ(q.learned_len, 70);
  EXPECT_EQ(q.learned_codes[0], PF_URI);  // no room for TAB-SEP
}

// --- User formats --------------------------------------------------------------

TEST(ParserUserFormats, CompilesLinesIntoFormats) {
  ParseLogs p(0, 0);
  // Each line of the text is one format. The first takes four codes with its PF_EOL, so the second
  // starts at 4; the blank line makes no format, the unknown word becomes PF_SKIP, and -1 marks
  // the first unused start.
  p.SetUserFormat("HOST date-clf REFERRER\n\nhost nonsense\r\n");
  ASSERT_EQ(p.user_start[0], 0);
  ASSERT_EQ(p.user_start[1], 4);
  EXPECT_EQ(p.user_start[2], -1);
  const std::vector<int> want = {PF_HOST, PF_DATE_CLF, PF_REFERER, PF_EOL,
                                 PF_HOST, PF_SKIP,     PF_EOL};
  EXPECT_EQ(std::vector<int>(p.user_codes, p.user_codes + 7), want);

  ParseLogs none(0, 0);
  none.SetUserFormat("");
  EXPECT_EQ(none.user_start[0], -1);
  none.SetUserFormat(nullptr);
  EXPECT_EQ(none.user_start[0], -1);
}

TEST(ParserUserFormats, LimitsOnFormatsAndCodes) {
  ParseLogs p(0, 0);
  testing::internal::CaptureStdout();
  // Each of these formats takes two codes, its field and PF_EOL, so the four that fit start at 0,
  // 2, 4 and 6. The fifth is refused with a message on stdout, which is why the output is
  // captured.
  p.SetUserFormat("HOST\nHOST\nHOST\nHOST\nHOST\n");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Too many user log formats!\n");
  EXPECT_EQ(p.user_start[3], 6);

  std::string many;
  // 250 words exceed the code array. The format is cut after the code at 208 and closed with
  // PF_EOL at 209, so it can still be run without leaving the array, and the HOST line after it is
  // not compiled.
  for (int i = 0; i < 250; i++) many += "SKIP ";
  many += "\nHOST\n";
  ParseLogs q(0, 0);
  testing::internal::CaptureStdout();
  q.SetUserFormat(many.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "User log formats exceeded available token count!\n");
  EXPECT_EQ(q.user_start[0], 0);
  EXPECT_EQ(q.user_start[1], -1);
  EXPECT_EQ(q.user_codes[208], PF_SKIP);
  EXPECT_EQ(q.user_codes[209], PF_EOL);
}

TEST(ParserUserFormats, UserFormatsComeFirst) {
  ParseLogs p(0, 0);
  // With TAB-SEP the blank in the path and the quotes inside the agent are ordinary characters of
  // their fields.
  p.SetUserFormat("TAB-SEP HOST DATE-YMD TIME-24 URI STATUS BYTES AGENT");
  LineBuf line("10.1.1.1\t2020-02-29\t23:59:59\t/x y.html\t500\t99\tAgent \"007\"\n");
  ParseResult r;
  ASSERT_EQ(p.ParseLine(line.data(), &r), 3);
  EXPECT_STREQ(r.host, "10.1.1.1");
  EXPECT_EQ(r.month, 2);
  EXPECT_EQ(r.day, 29);
  EXPECT_STREQ(r.path, "/x y.html");
  EXPECT_EQ(r.status, 500);
  EXPECT_STREQ(r.agent, "Agent \"007\"");
  EXPECT_EQ(p.rotation, 0);  // the built-in rotation was not touched
}

// --- Field rules -------------------------------------------------------------

struct FieldCase {
  // The words are compiled as a user format and run over the line. What a, b and c hold depends on
  // field: year, month and day for 0, hour, minute and second for 7, and for the single numbers
  // just a is used. When rc is 0 none of them is looked at.
  const char* words;
  const char* line;
  int rc;
  int field;  // what to check: 0 date/time, 1 xfer, 2 status, 3 bytes, 4 referrer, 5 path/query,
              // 6 protocol
  int a, b, c;
  // A null here means the field must come back as null, not that it goes unchecked.
  const char* text1;
  const char* text2;
};

// Most rows start with a DATE-YMD column because an entry without any date is rejected, which
// would hide the result of the field under test. Accepted and rejected spellings stand side by
// side, so that a loosened or tightened rule shows up in one of the two.
const FieldCase kFields[] = {
    {"DATE-CLF", "[ 5/Oct/2000:01:02:03 +0000]", 3, 0, 2000, 10, 5, nullptr, nullptr},
    {"DATE-CLF", "[5/Oct/2000:01:02:03 +0000]", 0, 0, 0, 0, 0, nullptr, nullptr},
    {"DATE-CLF", "[Sun, 05/Oct/99:01:02:03 +0000]", 3, 0, 1999, 10, 5, nullptr, nullptr},
    {"DATE-CLF", "[05/Oct/2000:01:02:03 +0000", 0, 0, 0, 0, 0, nullptr, nullptr},
    {"DATE-MDY", "12/31/99", 3, 0, 1999, 12, 31, nullptr, nullptr},
    {"DATE-DMY", "31-Dec-2000", 3, 0, 2000, 12, 31, nullptr, nullptr},
    {"DATE-YMD", "00.1.2", 3, 0, 2000, 1, 2, nullptr, nullptr},
    {"DATE-MDY", "12/31/199", 0, 0, 0, 0, 0, nullptr, nullptr},
    {"DATE-MDY", "12/31/19999", 0, 0, 0, 0, 0, nullptr, nullptr},
    {"DATE-AUTO", "12/31/1999.", 0, 0, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD", "2039-01-01", 0, 0, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD YEAR", "2000-01-01 69", 0, 0, 0, 0, 0, nullptr, nullptr},  // 2069: out of range
    {"UNIX-TIME", "971186136", 3, 0, 2000, 10, 10, nullptr, nullptr},
    {"UNIX-TIME", "99999999999999999999999", 0, 0, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD TIME-12", "2000-01-01 12:30:00 am", 3, 7, 0, 30, 0, nullptr, nullptr},
    {"DATE-YMD TIME-12", "2000-01-01 12:30:00 pm", 3, 7, 12, 30, 0, nullptr, nullptr},
    {"DATE-YMD TIME-12", "2000-01-01 1:05:00 PM", 3, 7, 13, 5, 0, nullptr, nullptr},
    {"DATE-YMD TIME-12", "2000-01-01 1:05:00", 0, 7, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD TIME-24", "2000-01-01 24:00:00.125", 3, 7, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD TIME-24", "2000-01-01 23:59:60", 0, 7, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD TIME-24", "2000-01-01 23:59:591", 0, 7, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD HOUR MINUTE SECOND", "2000-01-01 7 8 9", 3, 7, 7, 8, 9, nullptr, nullptr},
    {"MONTH-NAME DAY YEAR", "Feb  3 2001", 3, 0, 2001, 2, 3, nullptr, nullptr},
    {"DATE-YMD TRAN-TIME-SECS", "2000-01-01 2.5", 3, 1, 1500, 0, 0, nullptr, nullptr},
    {"DATE-YMD TRAN-TIME-SECS", "2000-01-01 1.234", 3, 1, 600 + 120 + 18 + 2, 0, 0, nullptr,
     nullptr},
    {"DATE-YMD TRAN-TIME-MILLI", "2000-01-01 250", 3, 1, 150, 0, 0, nullptr, nullptr},
    {"DATE-YMD TRAN-TIME-MILLI", "2000-01-01 1.5", 3, 1, 900, 0, 0, nullptr, nullptr},
    {"DATE-YMD TRAN-TIME-HMS", "2000-01-01 00:01:30", 3, 1, 54000, 0, 0, nullptr, nullptr},
    {"DATE-YMD TRAN-TIME-HMS", "2000-01-01 00:01-30", 0, 1, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD TRAN-TIME-HMS", "2000-01-01 7", 3, 1, 70, 0, 0, nullptr, nullptr},
    {"DATE-YMD TRAN-TIME-HMS", "2000-01-01 0a:01:30", 0, 1, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD TRAN-TIME-TICKS", "2000-01-01 60", 3, 1, 600, 0, 0, nullptr, nullptr},
    {"DATE-YMD TRAN-TIME-TICKS", "2000-01-01 6.0", 0, 1, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD TRAN-TIME-MICRO", "2000-01-01 100", 3, 1, 1, 0, 0, nullptr, nullptr},
    {"DATE-YMD TRAN-TIME-MICRO", "2000-01-01 123456789012", 3, 1, 74074073, 0, 0, nullptr, nullptr},
    {"DATE-YMD TRAN-TIME-SECS", "2000-01-01 -", 3, 1, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD TRAN-TIME-SECS", "2000-01-01 x", 0, 1, 0, 0, 0, nullptr, nullptr},
    // Hostile numbers saturate instead of wrapping.
    {"DATE-YMD TRAN-TIME-SECS", "2000-01-01 99999999999999999999.9", 3, 1, 0x7FFFFFFF, 0, 0,
     nullptr, nullptr},
    {"DATE-YMD TRAN-TIME-MICRO", "2000-01-01 999999999999999999999999", 3, 1, 0x7FFFFFFF, 0, 0,
     nullptr, nullptr},
    {"DATE-YMD TRAN-TIME-HMS", "2000-01-01 4294967296", 3, 1, 0x7FFFFFFF, 0, 0, nullptr, nullptr},
    {"DATE-YMD STATUS", "2000-01-01 99999999999999999999", 3, 2, 0x7FFFFFFF, 0, 0,
     "99999999999999999999", nullptr},
    {"DATE-YMD BYTES", "2000-01-01 4294967296", 3, 3, -1, 0, 0, nullptr, nullptr},
    {"DATE-YMD BYTES", "2000-01-01 4294967295", 3, 3, -1, 0, 0, nullptr, nullptr},
    {"DATE-YMD STATUS", "2000-01-01 -", 3, 2, 200, 0, 0, "200", nullptr},
    {"DATE-YMD STATUS", "2000-01-01 404.5", 0, 2, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD STATUS", "2000-01-01 OK", 0, 2, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD BYTES", "2000-01-01 -", 3, 3, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD BYTES", "2000-01-01 12.5", 0, 3, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD REFERER", "2000-01-01 -", 3, 4, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD REFERER", "2000-01-01 \"\"", 3, 4, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD REFERER", "2000-01-01 \"-\"", 3, 4, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD REFERER", "2000-01-01 a", 3, 4, 0, 0, 0, "a", nullptr},
    {"DATE-YMD REFERER", "2000-01-01 'http://x/\\'y'", 3, 4, 0, 0, 0, "http://x/\\", nullptr},
    {"DATE-YMD REFERER", "2000-01-01 \"a\\\"b\\\\\"", 3, 4, 0, 0, 0, "a\\\"b\\\\", nullptr},
    {"DATE-YMD REFERER", "2000-01-01 \"a\\\" b\"", 3, 4, 0, 0, 0, "a\\", nullptr},
    {"DATE-YMD REFERER", "2000-01-01 \"unclosed", 0, 4, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD FULL-REQUEST", "2000-01-01 \"GET /s?q=a HTTP/1.1\"", 3, 5, 0, 0, 0, "/s", "q=a"},
    {"DATE-YMD FULL-REQUEST", "2000-01-01 \"GET /s;jsessionid=1\"", 3, 5, 0, 0, 0, "/s",
     "jsessionid=1"},
    {"DATE-YMD FULL-REQUEST", "2000-01-01 \"GET :a:b:c HTTP/1.0\"", 3, 5, 0, 0, 0, "/a/b/c",
     nullptr},
    {"DATE-YMD FULL-REQUEST", "2000-01-01 \"GET /a b HTTP/1.0\"", 3, 6, 0, 0, 0, "/a", "HTTP/1.0"},
    {"DATE-YMD FULL-REQUEST", "2000-01-01 \"GET /a\\\" HTTP/1.0\"", 3, 6, 0, 0, 0, "/a\\\"",
     "HTTP/1.0"},
    {"DATE-YMD FULL-REQUEST", "2000-01-01 \"GET /a\\\" x\" HTTP/1.0\"", 3, 6, 0, 0, 0, "/a\\",
     nullptr},
    {"DATE-YMD FULL-REQUEST", "2000-01-01 \"GET /a b\"HTTP/1.0\"", 3, 6, 0, 0, 0, "/a", "HTTP/1.0"},
    {"DATE-YMD FULL-REQUEST", "2000-01-01 \"GET /unterminated", 3, 6, 0, 0, 0, "/unterminated",
     nullptr},
    {"DATE-YMD FULL-REQUEST", "2000-01-01 \"GET\"", 3, 6, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD FULL-REQUEST", "2000-01-01 \"GET", 0, 6, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD FULL-REQUEST", "2000-01-01 GET /", 0, 6, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD URI URI-QUERY", "2000-01-01 /a.asp id=7", 3, 5, 0, 0, 0, "/a.asp", "id=7"},
    {"DATE-YMD URI", "2000-01-01 \"/a b\"", 3, 5, 0, 0, 0, "/a b", nullptr},
    {"DATE-YMD URI", "2000-01-01 \"/a b", 0, 5, 0, 0, 0, nullptr, nullptr},
    {"DATE-YMD URI PATH-ARG", "2000-01-01 /cgi arg", 3, 5, 0, 0, 0, "/cgi$arg", nullptr},
    {"DATE-YMD CURI CQUERY", "2000-01-01 /p,x=1", 3, 5, 0, 0, 0, "/p", "x=1"},
};

TEST(ParserFields, RulesOfEachField) {
  for (const FieldCase& c : kFields) {
    SCOPED_TRACE(std::string(c.words) + " | " + c.line);
    LineBuf line(c.line);
    // Taken before parsing, since the parser cuts the line up in place. The comparison covers the
    // full size of the buffer, so one separator left as NUL is enough to fail it.
    const std::string before = line.str();
    ParseResult r;
    ASSERT_EQ(ParseFormatWords(c.words, line, &r), c.rc);
    if (c.rc == 0) {
      EXPECT_EQ(line.str(), before);  // a rejected line is left as it was
      continue;
    }
    switch (c.field) {
      case 0:
        // Two-digit years fall on both sides of the century: 99 gives 1999 and 00 gives 2000,
        // while 69 gives 2069 and is rejected, as 2039 is. Years of three or five digits are
        // rejected. A one-digit day in the CLF date needs its padding blank.
        EXPECT_EQ(r.year, c.a);
        EXPECT_EQ(r.month, c.b);
        EXPECT_EQ(r.day, c.c);
        break;
      case 7:
        // On the 12-hour clock 12:30 am is hour 0 and 12:30 pm stays 12, while 1:05 PM becomes 13.
        // On the 24-hour clock 24:00:00.125 is read as hour 0 without its fraction, and second 60
        // is rejected.
        EXPECT_EQ(r.hour, c.a);
        EXPECT_EQ(r.minute, c.b);
        EXPECT_EQ(r.second, c.c);
        break;
      case 1:
        // The fraction of 1.234 seconds is added digit by digit, each rounded down: 600 + 120 + 18
        // + 2 = 740. 00:01:30 is 90 seconds, thus 54000. A tick counts 10 units, so 60 ticks are
        // 600, and a bare 7 in the HMS column gives 70 in the same way. 123456789012 microseconds
        // give 74074073 after rounding down. Values too large stop at 0x7FFFFFFF.
        EXPECT_EQ(r.xfer_time, c.a);
        break;
      case 2:
        // A dash counts as success: 200, as number and as text. For a number too large the value
        // stops at 0x7FFFFFFF while the text keeps all its digits.
        EXPECT_EQ(r.status, c.a);
        EXPECT_EQ(S(r.status_text), S(c.text1));
        break;
      case 3:
        // The -1 in the table becomes 4294967295, the largest 32-bit count. It is expected for
        // that very number and for 4294967296, which would otherwise wrap to 0.
        EXPECT_EQ(r.bytes, static_cast<uint32_t>(c.a));
        break;
      case 4:
        EXPECT_EQ(S(r.referrer), S(c.text1));
        break;
      case 5:
        // A request is split at "?" or ";", the comma variant CURI at ",". Colons as separators
        // turn into slashes, so :a:b:c gives /a/b/c, and PATH-ARG is appended with a dollar sign:
        // /cgi$arg.
        EXPECT_EQ(S(r.path), S(c.text1));
        EXPECT_EQ(S(r.query), S(c.text2));
        break;
      case 6:
        // In "GET /a b HTTP/1.0" the path ends at the first blank and the protocol is found behind
        // the stray word. A request cut off within its path is still an entry without a protocol;
        // one cut off after the method is rejected.
        EXPECT_EQ(S(r.path), S(c.text1));
        EXPECT_EQ(S(r.protocol), S(c.text2));
        break;
    }
  }
}

TEST(ParserFields, KeptQueriesJoinThePath) {
  LineBuf a("2000-01-01 \"GET /s?q=a HTTP/1.1\"");
  ParseResult r;
  // The query already follows the path in the line, so keeping it means not cutting at the
  // question mark. No joined copy is involved, which is why the path can be read although the
  // helper's own parser is gone.
  ASSERT_EQ(ParseFormatWords("DATE-YMD FULL-REQUEST", a, &r, true), 3);
  EXPECT_STREQ(r.path, "/s?q=a");
  EXPECT_EQ(r.query, nullptr);

  // This parser is declared in the test because the two columns are joined in its path_buf, and
  // the path must stay readable after the helper returns.
  ParseLogs p(0, 1);
  LineBuf b("2000-01-01 /a.asp id=7");
  ASSERT_EQ(ParseFormatWords("DATE-YMD URI URI-QUERY", b, &r, true, &p), 3);
  EXPECT_STREQ(r.path, "/a.asp?id=7");
  EXPECT_EQ(r.path, p.path_buf);
  EXPECT_EQ(r.query, nullptr);

  // A join longer than the path buffer is not made.
  std::string big = "2000-01-01 /" + std::string(600, 'p') + " " + std::string(500, 'q');
  LineBuf c(big);
  ASSERT_EQ(ParseFormatWords("DATE-YMD URI URI-QUERY", c, &r, true), 3);
  EXPECT_EQ(std::strlen(r.path), 601u);
  EXPECT_EQ(std::strlen(r.query), 500u);
}

TEST(ParserFields, EntryWithoutDateTakesTheHeaderDate) {
  ParseLogs p(0, 0);
  LineBuf a("1.2.3.4 /x");
  ParseResult r;
  // Neither the line nor the parser has a date yet, so the entry is rejected. The same buffer is
  // parsed again below, which works because a rejected line is put back as it was.
  EXPECT_EQ(ParseFormatWords("HOST URI", a, &r, false, &p), 0);
  p.date_year = 2003;
  p.date_month = 4;
  p.date_day = 5;
  ASSERT_EQ(p.ParseGen(a.data(), &r, p.user_codes), 3);
  EXPECT_EQ(r.year, 2003);
  EXPECT_EQ(r.hour, 12);  // the default hour
}

TEST(ParserFields, EuroDatesReadDayFirst) {
  // The first argument switches DATE-AUTO to day before month, so 03/04/2001 is the third of
  // April.
  ParseLogs p(1, 0);
  LineBuf a("03/04/2001");
  ParseResult r;
  ASSERT_EQ(ParseFormatWords("DATE-AUTO", a, &r, false, &p), 3);
  EXPECT_EQ(r.day, 3);
  EXPECT_EQ(r.month, 4);
}

TEST(ParserFields, StrToMonth) {
  // Letter case does not matter, and the characters looked at are just as many as it takes to tell
  // the months apart: "Dxx" is accepted as December because of its D, whereas "Ma1" could be March
  // or May and fails. Texts shorter than three characters give -1.
  const struct {
    const char* text;
    int month;
  } cases[] = {{"Jan", 1},  {"feb", 2},  {"MAR", 3}, {"Apr", 4},  {"May", 5},  {"Jun", 6},
               {"Jul", 7},  {"Aug", 8},  {"Sep", 9}, {"Oct", 10}, {"Nov", 11}, {"Dec", 12},
               {"Dxx", 12}, {"Ma1", -1}, {"Ja", -1}, {"", -1},    {"Xyz", -1}, {"Mon", -1}};
  for (const auto& c : cases) EXPECT_EQ(strtomonth(c.text), c.month) << c.text;
}

TEST(ParserFields, InvalidCodePrintsInternalError) {
  ParseLogs p(0, 0);
  // PF_TAB_SEP is a setting for the start of a format, not a field, so ParseGen cannot carry it
  // out at offset 1. It must report the offset and the code's number, return 0 and undo the cut it
  // had made after the host.
  const ParseField bad[] = {PF_HOST, PF_TAB_SEP, PF_EOL};
  LineBuf a("1.2.3.4 x");
  ParseResult r;
  testing::internal::CaptureStdout();
  EXPECT_EQ(p.ParseGen(a.data(), &r, bad), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Internal error at offset 1 value 44\n");
  EXPECT_EQ(a.str(), "1.2.3.4 x");
}

// --- Line ends and truncated lines --------------------------------------------

TEST(ParserLines, FieldsNeverRunIntoTheNextLine) {
  ParseLogs p(0, 0);
  LineBuf buf(
      "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 5 \"r\" \"ag\nent\"\n"
      "1.2.3.4 - - [10/Oct/2000:13:55:37 -0700] \"GET /b HTTP/1.0\" 200 6\n");
  ParseResult r;
  EXPECT_EQ(p.ParseLine(buf.data(), &r), 0);
  // The quoted agent is broken by a line feed, and the quote that closes it stands on the next
  // line. The entry must fail there instead of taking in that line, and the length has to be
  // saved, as r is reused for the following calls.
  const uint32_t first = r.length;
  // Building the string from a plain pointer stops at the first NUL. That NUL has replaced the
  // line break, while the rest of the line is as it was.
  EXPECT_EQ(std::string(buf.data()),
            "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" 200 5 \"r\" \"ag");
  ASSERT_EQ(p.ParseLine(buf.data() + first, &r), 0);  // "ent\"" fits nothing
  const uint32_t second = r.length;
  ASSERT_EQ(p.ParseLine(buf.data() + first + second, &r), 3);
  EXPECT_STREQ(r.path, "/b");
}

TEST(ParserLines, ReferrerWithABreakBeforeItsQuoteKeepsTheWholeEntry) {
  // A break directly before the closing quote belongs to the referrer, unlike a break further
  // inside a quoted text. If it ended the line, the agent would be lost and the length would be
  // too short.
  for (const char* brk : {"\r", "\n"}) {
    ParseLogs p(0, 0);
    const std::string text = std::string(
                                 "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET / HTTP/1.0\" "
                                 "200 5 \"http://r/") +
                             brk + "\" \"agent\"\r\nnext";
    LineBuf buf(text);
    ParseResult r;
    ASSERT_EQ(p.ParseLine(buf.data(), &r), 3);
    EXPECT_EQ(S(r.referrer), std::string("http://r/") + brk);
    EXPECT_STREQ(r.agent, "agent");
    EXPECT_EQ(r.length, text.size() - 4);  // up to "next"
  }
}

TEST(ParserLines, NothingAtANulIsNoEntry) {
  ParseLogs p(0, 0);
  p.SetUserFormat("HOST URI");
  // The format names no date column, so the empty line can count as an entry just because a header
  // date is present.
  p.date_year = 2004;
  p.date_month = p.date_day = 1;
  // The x behind the first NUL belongs to no line. Parsing at that NUL must stop there, return 0
  // and still report a length of 1, so that a caller stepping by length moves on.
  std::vector<char> buf = {'\n', 0, 'x', 0};
  ParseResult r;
  ASSERT_EQ(p.ParseLine(buf.data(), &r), 3);  // an empty line fits this format
  EXPECT_EQ(r.length, 1u);
  EXPECT_EQ(p.ParseLine(buf.data() + 1, &r), 0);
  EXPECT_EQ(r.length, 1u);  // the NUL is consumed like any unknown line
}

TEST(ParserLines, EveryPrefixOfEveryFormatStaysInsideTheLine) {
  std::vector<std::string> lines;
  for (const FormatCase& c : kFormats) lines.push_back(c.line);
  lines.push_back("#Fields: date time c-ip cs-uri-stem\n");
  lines.push_back("#Date: 2004-03-01 00:00:00\n");
  lines.push_back("!!LOG_FORMAT DATE TIME URL\n");
  lines.push_back(
      "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET /a\\x2\\\"b\\\\ HTTP/1.0\" 200 1 "
      "'r\\x' [a\\\" \\x4] 12 <c\\");
  // Every line is cut at every length, including none and all of it, and parsed from each of the
  // ten rotation positions. The user formats add field codes that the built-in lines may not
  // reach. Parser and buffer are new each time because both are changed by a parse, and the buffer
  // ends right after the cut, so a read beyond it can be caught.
  for (const std::string& full : lines) {
    for (size_t n = 0; n <= full.size(); n++) {
      for (int start = 0; start < 10; start++) {
        ParseLogs p(0, 0);
        p.SetUserFormat("HOST URI-QUERY COOKIE USER-BRACKET TRAN-TIME-HMS\nTIME-12 DATE-APACHE");
        LineBuf line(full.substr(0, n));
        p.rotation = start;
        ParseResult r;
        const int rc = p.ParseLine(line.data(), &r);
        // One more than the text is allowed because parsing at the NUL, as with an empty prefix,
        // reports a length of 1.
        EXPECT_LE(r.length, n + 1);
        EXPECT_TRUE(rc == 0 || rc == 2 || rc == 3);
      }
    }
  }
}

// --- Rotation -----------------------------------------------------------------

TEST(ParserRotation, CombinedLogSettlesAtTheFirstTable) {
  ParseLogs p(0, 0);
  // The same parser reads all three lines, so the check covers both finding the table and staying
  // with it.
  for (int i = 0; i < 3; i++) {
    LineBuf line(
        "1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET /a HTTP/1.0\" 200 1 \"-\" \"a\"\n");
    ParseResult r;
    ASSERT_EQ(p.ParseLine(line.data(), &r), 3);
    EXPECT_EQ(p.rotation, 0);
  }
}

TEST(ParserRotation, BlankAndUnknownLines) {
  const struct {
    const char* text;
    uint32_t length;
    // What the buffer reads as afterwards: the break has become a NUL. "\r\n" and "\n\r" each
    // count as one break of two bytes, and the unknown line is 12 characters plus its break, which
    // gives 13.
    const char* left;
  } cases[] = {{"\n", 1, ""},
               {"\r\n", 2, ""},
               {"\n\r", 2, ""},
               {"", 1, ""},
               {"what is this\nnext", 13, "what is this"}};
  for (const auto& c : cases) {
    ParseLogs p(0, 0);
    LineBuf line(c.text);
    ParseResult r;
    EXPECT_EQ(p.ParseLine(line.data(), &r), 0);
    EXPECT_EQ(r.length, c.length);
    EXPECT_STREQ(line.data(), c.left);
  }
}

TEST(ParserRotation, UnrecognisedLineLeavesNoOtherTrace) {
  ParseLogs p(0, 0);
  // The setting is written from outside, so ParseLine has to bring it into range before using it
  // to select a table.
  p.rotation = 42;  // a stored value out of range starts over at 0
  LineBuf line("1.2.3.4 - - [10/Oct/2000:13:55:36 -0700] \"GET /a HTTP/1.0\" 200 1\n");
  ParseResult r;
  EXPECT_EQ(p.ParseLine(line.data(), &r), 3);
  EXPECT_EQ(p.rotation, 0);
}

// --- Saved state --------------------------------------------------------------

std::vector<unsigned char> Words(std::initializer_list<int> words, size_t pad_to = 248) {
  std::vector<unsigned char> b;
  for (int w : words) {
    // Words are stored with the high byte first, so 260 becomes 0x01 0x04. A negative number keeps
    // its lower 16 bits: -3 is stored as 0xFF 0xFD.
    b.push_back(static_cast<unsigned char>((w >> 8) & 0xFF));
    b.push_back(static_cast<unsigned char>(w & 0xFF));
  }
  // PutState is told no length, so the zero padding gives it readable bytes beyond the words a
  // case lists.
  b.resize(pad_to, 0);
  return b;
}

TEST(ParserState, RoundTripsWithBigEndianWords) {
  ParseLogs a(0, 0);
  LineBuf h("#Fields: date time c-ip cs-uri-stem sc-status\n");
  ParseResult r;
  ASSERT_EQ(a.ParseLine(h.data(), &r), 2);
  a.date_year = 2004;
  a.date_month = 3;
  a.date_day = 9;
  a.webstar = 1;
  a.rotation = 4;
  // The filler shows which bytes GetState wrote: seven words in front and 70 codes make 77 words,
  // or 154 bytes, so byte 154 must still be 0xEE.
  std::vector<unsigned char> buf(248, 0xEE);
  a.GetState(buf.data(), 156);
  EXPECT_EQ(buf[0], 0x01);  // 260, most significant byte first
  EXPECT_EQ(buf[1], 0x04);
  EXPECT_EQ(buf[2], 0x07);  // 2004
  EXPECT_EQ(buf[3], 0xD4);
  // The words before this are version, year, month, day, webstar and rotation, so the length is
  // word 6. Five named fields and the two closing codes give 7.
  EXPECT_EQ(buf[13], 7);  // learned_len
  EXPECT_EQ(buf[14], 0);
  EXPECT_EQ(buf[15], PF_DATE_YMD);
  // Seven codes are in use, but all 70 are stored, and the unused ones hold PF_EOL. A reader that
  // ran beyond the length would therefore still stop.
  EXPECT_EQ(buf[153], PF_EOL);  // word 76: the last learned code
  EXPECT_EQ(buf[154], 0xEE);    // 154 bytes written
  ParseLogs b(0, 0);
  b.PutState(buf.data());
  EXPECT_EQ(b.date_year, 2004);
  EXPECT_EQ(b.date_month, 3);
  EXPECT_EQ(b.date_day, 9);
  EXPECT_EQ(b.webstar, 1);
  EXPECT_EQ(b.rotation, 4);
  EXPECT_EQ(b.learned_len, 7);
  EXPECT_EQ(0, std::memcmp(a.learned_codes, b.learned_codes, kLearnedCodes));
  EXPECT_EQ(b.query_sep1, static_cast<uint32_t>('?'));
  // Reads an entry with no header before it: the format comes from the saved state alone.
  LineBuf e("2004-03-09 10:00:00 1.2.3.4 /x 200\n");
  ASSERT_EQ(b.ParseLine(e.data(), &r), 3);
  EXPECT_STREQ(r.path, "/x");
}

TEST(ParserState, SmallBufferIsRefused) {
  ParseLogs a(0, 0);
  std::vector<unsigned char> buf(160, 0xEE);
  testing::internal::CaptureStdout();
  // One byte below the required 156. The refusal has to come before the first write, so the filler
  // must be complete afterwards.
  a.GetState(buf.data(), 155);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to save parse state! (155/156)\n");
  EXPECT_EQ(buf, std::vector<unsigned char>(160, 0xEE));
}

TEST(ParserState, OlderLayoutsLoad) {
  // Version 257: header date, rotation, separator 63, user-format flag, learned_len, 50 pairs.
  {
    ParseLogs p(0, 1);
    // The parser is built to keep queries in the path, but the stored separator 63, the character
    // "?", turns splitting on again with both separators. The words after it are the user-format
    // flag and the learned length.
    std::vector<int> w = {257, 2001, 2, 3, 5, 63, 1, 3};
    // Each word of this layout carries two codes: the user format's in the high byte and the
    // learned format's in the low byte. Unpacked, the user format is HOST, EOL and the learned one
    // DATE_CLF, MUST_EOL, EOL.
    w.push_back((PF_HOST << 8) | PF_DATE_CLF);
    w.push_back((PF_EOL << 8) | PF_MUST_EOL);
    w.push_back((PF_EOL << 8) | PF_EOL);
    std::vector<unsigned char> b;
    for (int v : w) {
      b.push_back(static_cast<unsigned char>(v >> 8));
      b.push_back(static_cast<unsigned char>(v));
    }
    b.resize(248, 0);
    p.PutState(b.data());
    EXPECT_EQ(p.date_year, 2001);
    EXPECT_EQ(p.date_day, 3);
    EXPECT_EQ(p.rotation, 5);
    EXPECT_EQ(p.query_sep1, static_cast<uint32_t>('?'));
    EXPECT_EQ(p.query_sep2, static_cast<uint32_t>(';'));
    EXPECT_EQ(p.user_start[0], 0);
    EXPECT_EQ(p.user_start[1], -1);
    EXPECT_EQ(p.user_codes[0], PF_HOST);
    EXPECT_EQ(p.user_codes[1], PF_EOL);
    EXPECT_EQ(p.learned_len, 3);
    EXPECT_EQ(p.learned_codes[0], PF_DATE_CLF);
    EXPECT_EQ(p.learned_codes[1], PF_MUST_EOL);
    EXPECT_EQ(p.webstar, 0);
  }
  // No version word: the first word is the rotation.
  {
    ParseLogs p(0, 0);
    // Set beforehand to show that loading a state without a header date clears the date instead of
    // leaving the old one.
    p.date_year = 1999;
    auto b = Words({2, 0, 0});
    p.PutState(b.data());
    EXPECT_EQ(p.rotation, 2);
    EXPECT_EQ(p.date_year, 0);
    EXPECT_EQ(p.user_start[0], -1);
    EXPECT_EQ(p.learned_len, 0);
  }
  // 256: header date, rotation, flag, learned_len.
  {
    ParseLogs p(0, 0);
    auto b = Words({256, 2002, 6, 7, 1, 0, 0});
    p.PutState(b.data());
    EXPECT_EQ(p.date_month, 6);
    EXPECT_EQ(p.rotation, 1);
    EXPECT_EQ(p.query_sep1, static_cast<uint32_t>('?'));  // no separator word in 256
  }
  // 258: with webstar, a zero separator keeps queries in the path.
  {
    ParseLogs p(0, 0);
    // Words 4 and 5 are webstar and rotation. The separator word behind them is 0 and sets both
    // separators to 0, although this parser was built to split queries.
    auto b = Words({258, 2002, 6, 7, 1, 9, 0, 0, 0});
    p.PutState(b.data());
    EXPECT_EQ(p.webstar, 1);
    EXPECT_EQ(p.rotation, 9);
    EXPECT_EQ(p.query_sep1, 0u);
    EXPECT_EQ(p.query_sep2, 0u);
  }
  // 259: learned codes one per word, the user format of the setting stays.
  {
    ParseLogs p(0, 0);
    // Set before loading, because this layout has no room for a user format: PutState must replace
    // the learned codes and leave the compiled setting alone.
    p.SetUserFormat("HOST");
    auto b = Words({259, 2002, 6, 7, 0, 4, 63, 3, PF_URI, PF_MUST_EOL, PF_EOL});
    p.PutState(b.data());
    EXPECT_EQ(p.user_start[0], 0);
    EXPECT_EQ(p.learned_len, 3);
    EXPECT_EQ(p.learned_codes[0], PF_URI);
    EXPECT_EQ(p.learned_codes[2], PF_EOL);
    EXPECT_EQ(p.rotation, 4);
  }
}

TEST(ParserState, HostileStateCannotRunPastTheFormat) {
  // Each state breaks one rule that ParseGen relies on to stop: a closing PF_EOL, a length within
  // the array, a rotation within the tables, or codes that exist. Negative numbers arrive as large
  // 16-bit words.
  const std::vector<std::vector<unsigned char>> states = {
      Words({260, 0, 0, 0, 0, 4, 70, PF_HOST, PF_HOST}),  // no EOL within its length
      Words({260, 0, 0, 0, 0, -3, 32767, PF_HOST}),       // length out of range
      Words({260, 0, 0, 0, 0, 4, -1}),
      Words({258, 0, 0, 0, 0, 0, 0, 1, 5, 0x1010, 0x1010}),  // user format without EOL
      Words({260, 0, 0, 0, 0, 4, 2, 200, PF_EOL}),           // a code that does not exist
  };
  for (const auto& s : states) {
    ParseLogs p(0, 0);
    p.PutState(s.data());
    // Whatever was stored, the length must fit the learned array and the rotation must name one of
    // the ten tables.
    EXPECT_GE(p.learned_len, 0);
    EXPECT_LE(p.learned_len, kLearnedCodes);
    EXPECT_GE(p.rotation, 0);
    EXPECT_LE(p.rotation, 9);
    LineBuf line("1.2.3.4 5.6.7.8 9\n");
    ParseResult r;
    testing::internal::CaptureStdout();
    // The return code is ignored, since just the end of the call within the buffers matters.
    // Output is captured because a code that does not exist may print the internal error message.
    p.ParseLine(line.data(), &r);
    testing::internal::GetCapturedStdout();
  }
}

}  // namespace
