// A line RACutLength lets a worker parse reads the same in the worker's copy
// (its bytes, the byte after it, a NUL) as in the stream's buffer: for every
// kind of line (entries of several formats, headers, lines no format fits,
// a referrer holding a line break) with every line end and every byte after
// it, from a fresh parser and from one that learned a header's format, the
// parse consumes the cut length and gives the same fields and state.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "process/parser.h"
#include "process/readahead.h"

namespace {

std::string Text(const char* p) { return p != nullptr ? "'" + std::string(p) + "'" : "null"; }

std::string Describe(int rc, const ParseResult& r, ParseLogs& parser) {
  std::ostringstream s;
  s << rc << ' ' << r.length;
  if (rc == kParseEntry) {
    s << ' ' << r.year << '/' << r.month << '/' << r.day << ' ' << r.hour << ':' << r.minute << ':' << r.second << ' '
      << r.status << ' ' << r.bytes << ' ' << r.xfer_time << Text(r.host) << Text(r.path) << Text(r.query)
      << Text(r.status_text) << Text(r.referrer) << Text(r.agent) << Text(r.user) << Text(r.method)
      << Text(r.protocol) << Text(r.domain) << Text(r.server) << Text(r.cookie) << Text(r.session)
      << Text(r.language);
  }
  unsigned char state[kStateBytes];
  parser.GetState(state, kStateBytes);
  s << ' ' << std::string(reinterpret_cast<char*>(state), 2 * kStateWords);
  return s.str();
}

ParseLogs Parser(const char* header) {
  ParseLogs p(0, 0);
  p.SetUserFormat(nullptr);
  if (header != nullptr) {
    std::string line = header;
    ParseResult r{};
    p.ParseLine(line.data(), &r, static_cast<int>(line.size()));
  }
  return p;
}

TEST(RACutLengthTest, ACutLineParsesTheSameInItsCopy) {
  const std::vector<std::string> bodies = {
      "10.0.0.1 - - [22/May/2015:10:05:03 +0000] \"GET /a?b=c HTTP/1.1\" 200 12 \"http://r.example/x\" \"Agent/1.0\"",
      "10.0.0.1 - - [22/May/2015:10:05:03 +0000] \"GET /a HTTP/1.1\" 200 12 \"http://r.example/x",
      "10.0.0.1 - - [22/May/2015:10:05:03 +0000] \"GET /a HTTP/1.1\" 200 12 'ref",
      "10.0.0.1 - - [22/May/2015:10:05:03 +0000] \"GET /a HTTP/1.1\" 200 12 <ref",
      "10.0.0.1 - - [22/May/2015:10:05:03 +0000] \"GET /a HTTP/1.0\" 200 5 \"r\\",
      "10.0.0.1 - - [22/May/2015:10:05:03 +0000] \"GET /a HTTP/1.0\" 200 5",
      "#Fields: date time c-ip cs-uri-stem sc-status",
      "#Date: 2015-05-23 00:00:00",
      "#Software: WebSTAR",
      "format=%Ses->client.ip% %Req->reqpb.uri%",
      "2015-05-22 10:05:04 10.1.1.1 /w3c/one 200",
      "10:06:00 10.2.2.2 /dated 200",
      "garbage that no format fits",
      "",
  };
  const std::vector<std::string> ends = {"\n", "\r\n", "\r", "\n\r", std::string(1, '\0'), ""};
  const std::string afters = std::string("x\"'`>\n\r ") + '\0';
  const char* const headers[] = {nullptr, "#Fields: date time c-ip cs-uri-stem sc-status\n",
                                 "#Fields: time c-ip cs-uri-stem sc-status\n"};
  int cut = 0;
  for (const char* header : headers)
    for (const std::string& body : bodies)
      for (const std::string& end : ends)
        for (char after : afters) {
          // The stream's view: the line, the byte after it, more text, its NUL.
          std::string view = body + end + after + "\" \"more\"\n";
          const int avail = static_cast<int>(view.size());
          const uint32_t n = RACutLength(view.c_str(), avail);
          if (n == 0) continue;
          ++cut;
          SCOPED_TRACE("header " + std::to_string(header != nullptr) + " line '" + body + "' end " +
                       std::to_string(end.empty() ? -1 : end[0]) + " after " + std::to_string(after));
          ASSERT_LE(n, view.size());
          ParseLogs in_stream = Parser(header), in_copy = Parser(header);
          ParseResult a{}, b{};
          // The worker's copy: the line and the byte the stream showed after it.
          std::string copy = view.substr(0, n) + (n < view.size() ? view[n] : '\0');
          int rc = in_stream.ParseLine(view.data(), &a, avail);
          const std::string direct = Describe(rc, a, in_stream);
          rc = in_copy.ParseLine(copy.data(), &b, static_cast<int>(n) + (copy[n] != '\0' ? 1 : 0));
          EXPECT_EQ(a.length, n);
          EXPECT_EQ(direct, Describe(rc, b, in_copy));
        }
  EXPECT_GT(cut, 300);
}

// The lines a worker may not read alone: the parser itself decides how long
// they are.
TEST(RACutLengthTest, LinesTheParserMustDecide) {
  const struct {
    std::string view;
    uint32_t cut;
  } cases[] = {
      {"a b\nc", 4},         {"a b\r\nc", 5},           {"a b\rc", 4},       {"a b\n\rc", 0},
      {"a b\n\"c", 0},       {"a b\r'c", 0},            {"a b\r>c", 0},      {"a b\n`c", 0},
      {std::string("a\0b\n", 4), 0}, {"no line end", 0}, {"\n\n", 1},        {"\r\r", 1},
  };
  for (const auto& c : cases) {
    std::string view = c.view;
    EXPECT_EQ(RACutLength(view.c_str(), static_cast<int>(view.size())), c.cut) << view;
  }
}

}  // namespace
