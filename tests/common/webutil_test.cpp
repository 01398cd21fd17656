#include "common/webutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string Unhex(const std::string& s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

// Asks Python's urllib.parse (through webutil_oracle.py) one question per query.
std::vector<std::string> Oracle(const std::vector<std::vector<std::string>>& queries) {
  char path[] = "/tmp/webutil_oracle_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  std::string input;
  for (const auto& q : queries) {
    input += q[0];
    for (size_t i = 1; i < q.size(); ++i) input += "\t" + Hex(q[i]);
    input += "\n";
  }
  EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fd);
  std::string cmd = std::string("/usr/bin/python3 ") + QEL_TEST_DIR "/common/webutil_oracle.py < " + path;
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::string> answers;
  char line[8192];
  while (p && std::fgets(line, sizeof line, p)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    answers.push_back(Unhex(s));
  }
  if (p) {
    EXPECT_EQ(pclose(p), 0);
  }
  unlink(path);
  EXPECT_EQ(answers.size(), queries.size());
  answers.resize(queries.size());
  return answers;
}

std::string Encode(const std::string& s) {
  std::vector<char> buf(3 * s.size() + 1);
  CGIEncode(buf.data(), s.c_str());
  return buf.data();
}

std::string URLEnc(const std::string& s, long size = 4096) {
  std::vector<char> buf(size > 0 ? size : 1, 'X');
  URLEncodeLimit(buf.data(), s.c_str(), size);
  return buf.data();
}

std::string Decode(const std::string& s) {
  std::vector<char> buf(s.size() + 1);
  CGIDecode(buf.data(), s.c_str());
  return buf.data();
}

std::string Resolve(const char* base, const char* rel, long size = 2048) {
  std::vector<char> buf(size);
  ResolveRelativeURL(base, rel, buf.data(), size);
  return buf.data();
}

}  // namespace

TEST(WebUtil, EncodersAgreeWithPython) {
  // '~' is left out: Python keeps it, our encoders escape it on purpose.
  const std::vector<std::string> texts = {
      "a b&c/\xe9", "", "plain", "$-_.!*'\"(),", "100% sure?", "x=1&y=2", "tab\there",
      "<script>", "\x01\x7f\x80\xff", "a+b", "#frag", "caf\xc3\xa9 ol\xc3\xa9"};
  std::vector<std::vector<std::string>> q;
  for (const auto& t : texts) q.push_back({"cgiencode", t});
  for (const auto& t : texts) q.push_back({"urlencode", t});
  auto want = Oracle(q);
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(Encode(texts[i]), want[i]) << "CGIEncode of " << texts[i];
    EXPECT_EQ(URLEnc(texts[i]), want[texts.size() + i]) << "URLEncodeLimit of " << texts[i];
  }
}

TEST(WebUtil, EncodersCutBeforeAnEscapeThatDoesNotFit) {
  struct Case {
    const char* text;
    long size;
    const char* form;
    const char* url;
  } cases[] = {
      {"ab&", 5, "ab", "ab&"},
      {"ab&", 6, "ab%26", "ab&"},
      {"a b", 3, "a+", "a"},
      {"a b", 5, "a+b", "a%20"},
      {"abc", 1, "", ""},
      {"\xe9\xe9", 6, "%E9", "%E9"},
  };
  for (const Case& c : cases) {
    char buf[16];
    std::memset(buf, 'X', sizeof buf);
    CGIEncodeLimit(buf, c.text, c.size);
    EXPECT_STREQ(buf, c.form) << c.text << " in " << c.size;
    EXPECT_EQ(buf[c.size], 'X') << "wrote past the size";
    EXPECT_EQ(URLEnc(c.text, c.size), c.url) << c.text << " in " << c.size;
  }
}

TEST(WebUtil, DecodeAgreesWithPython) {
  const std::vector<std::string> texts = {"a+b%2B%zz", "%41%42%43", "%4", "%", "100%", "%e9%E9",
                                          "++", "%2b+%2B", "%00x", "no escapes"};
  std::vector<std::vector<std::string>> q;
  for (const auto& t : texts) q.push_back({"cgidecode", t});
  auto want = Oracle(q);
  for (size_t i = 0; i < texts.size(); ++i) {
    // A decoded NUL ends the C text; compare only up to it.
    EXPECT_EQ(Decode(texts[i]), std::string(want[i].c_str())) << texts[i];
  }
}

TEST(WebUtil, DecodeInPlaceAndNull) {
  char text[] = "a+b%2B%zz";
  CGIDecode(text, text);
  EXPECT_STREQ(text, "a b+%zz");
  char out[4] = "xyz";
  CGIDecode(out, nullptr);
  EXPECT_STREQ(out, "");
  char plus[] = "%2B+";
  CGIUnescape(plus);
  EXPECT_STREQ(plus, "++") << "CGIUnescape leaves '+' alone";
  EXPECT_EQ(dehex2("e9"), 0xE9);
  EXPECT_EQ(dehex2("0A"), 10);
}

TEST(WebUtil, ParsePostSplitsInPlace) {
  struct Case {
    const char* text;
    int max;
    std::vector<std::pair<std::string, std::string>> fields;
  } cases[] = {
      {"x=1&y=a%20b&z", 2, {{"x", "1"}, {"y", "a b"}}},
      {"x=1&y=a%20b&z", 10, {{"x", "1"}, {"y", "a b"}, {"z", ""}}},
      {"a=1&&b", 10, {{"a", "1"}, {"", ""}, {"b", ""}}},
      {"q=a+b%2B&n%20m=x=y", 10, {{"q", "a b+"}, {"n%20m", "x=y"}}},
      {"k=", 10, {{"k", ""}}},
      {"a=1&", 10, {{"a", "1"}}},
      {"", 10, {}},
      {"a=1", 0, {}},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    CGIFormFld f[10];
    int n = CGIParsePost(text.data(), f, c.max);
    ASSERT_EQ(n, static_cast<int>(c.fields.size())) << c.text;
    for (int i = 0; i < n; ++i) {
      EXPECT_STREQ(f[i].name, c.fields[i].first.c_str()) << c.text << " field " << i;
      EXPECT_STREQ(f[i].value, c.fields[i].second.c_str()) << c.text << " field " << i;
    }
  }
  CGIFormFld f[1];
  EXPECT_EQ(CGIParsePost(nullptr, f, 1), 0);
}

TEST(WebUtil, WriteStringEscapesAndRespectsTheSize) {
  struct Case {
    const char* before;
    const char* text;
    long size;
    const char* after;
  } cases[] = {
      {"", "<b>", 100, "&#60;b&#62;"},
      {"x", "", 100, "x&#160;"},
      {"x", nullptr, 100, "x&#160;"},
      {"", "a\"b'c&d", 100, "a&#34;b&#39;c&#38;d"},
      {"", "t\tn\n", 100, "t&#9;n&#10;"},
      {"", "caf\xe9", 100, "caf\xe9"},
      {"", "abcdef", 4, "abc"},          // plain bytes while shorter than size - 1
      {"", "ab<", 9, "ab"},              // an escape only while shorter than size - 7
      {"", "a<", 9, "a&#60;"},
      {"1234", "", 11, "1234"},          // no room for "&#160;"
      {"123", "", 11, "123&#160;"},
  };
  for (const Case& c : cases) {
    char buf[128];
    std::memset(buf, 'X', sizeof buf);
    std::strcpy(buf, c.before);
    char* end = WriteString(buf, c.text, c.size);
    EXPECT_STREQ(buf, c.after) << (c.text ? c.text : "(null)") << " in " << c.size;
    EXPECT_EQ(end, buf + std::strlen(buf));
    EXPECT_LT(static_cast<long>(std::strlen(buf)), c.size);
  }
}

TEST(WebUtil, NetParseURLAgreesWithPython) {
  const std::vector<std::string> urls = {
      "HTTP://User:Pa55@WWW.Example.COM:8080/Path/x.html?q=1&r=2#frag",
      "http://example.com",
      "http://example.com/",
      "ftp://anon@ftp.example.org/pub/logs/",
      "https://h:443/a",
      "http://u@h/x?y",
      "telnet://box",
      "http://h/a#b?c",
      "http://h?x=1",
  };
  std::vector<std::vector<std::string>> q;
  for (const auto& u : urls) q.push_back({"parse", u});
  auto want = Oracle(q);
  for (size_t i = 0; i < urls.size(); ++i) {
    NetParsedURL r;
    EXPECT_EQ(NetParseURL(urls[i].c_str(), &r), 0);
    std::string got = std::string(r.scheme) + "\t" + r.host + "\t" + std::to_string(r.port) + "\t" +
                      r.path + "\t" + r.user + "\t" + r.password;
    EXPECT_EQ(got, want[i]) << urls[i];
  }
}

TEST(WebUtil, NetParseURLWithoutScheme) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"ftpsrv/x", "ftp", "ftpsrv", 21, "/x"},
      {"FTP.example.org", "ftp", "ftp.example.org", 21, "/"},
      {"h", "http", "h", 80, "/"},
      {"h:", "http", "h", 0, "/"},
      {"h:9000/a?b#c", "http", "h", 9000, "/a?b"},
      {"h:99999/", "http", "h", 0, "/"},
      {"h/r?to=http://x/", "http", "h", 80, "/r?to=http://x/"},
  };
  for (const Case& c : cases) {
    NetParsedURL r;
    NetParseURL(c.url, &r);
    EXPECT_STREQ(r.scheme, c.scheme) << c.url;
    EXPECT_STREQ(r.host, c.host) << c.url;
    EXPECT_EQ(r.port, c.port) << c.url;
    EXPECT_STREQ(r.path, c.path) << c.url;
  }
}

TEST(WebUtil, NetParseURLDecodesTheLoginAndTakesTheHostAfterTheLastAt) {
  struct Case {
    const char* url;
    const char* user;
    const char* password;
    const char* host;
    int port;
    const char* path;
  } cases[] = {
      {"ftp://user:pa%2Fss@host/logs/", "user", "pa/ss", "host", 21, "/logs/"},
      {"sftp://me%40home:a%3Ab%23c%3F@Box.example:2222/x", "me@home", "a:b#c?", "box.example", 2222, "/x"},
      {"ftp://u:p@q@host/", "u", "p@q", "host", 21, "/"},
      {"ftp://u:a+b%zz@h/", "u", "a+b%zz", "h", 21, "/"},
      // A raw '/' in the password ends the authority: no login, no usable host.
      {"ftp://user:pa/ss@host/logs/", "", "", "user:pa", 21, "/ss@host/logs/"},
  };
  for (const Case& c : cases) {
    NetParsedURL r;
    NetParseURL(c.url, &r);
    EXPECT_STREQ(r.user, c.user) << c.url;
    EXPECT_STREQ(r.password, c.password) << c.url;
    EXPECT_STREQ(r.host, c.host) << c.url;
    EXPECT_EQ(r.port, c.port) << c.url;
    EXPECT_STREQ(r.path, c.path) << c.url;
  }
}

TEST(WebUtil, HostsAndURLsThatParse) {
  for (const char* host : {"h", "log-1.example.org", "10.0.0.1", "[::1]", "[2001:db8::7]", "A9"})
    EXPECT_TRUE(NetValidHost(host)) << host;
  for (const char* host : {"", "-oProxyCommand=x", ".h", "user:pa", "h_1", "h%h", "a b", "[::1", "[zz]",
                           "[]", "h\n", "h;id", "[::1]x"})
    EXPECT_FALSE(NetValidHost(host)) << host;
  for (const char* url : {"ftp://user:pa%2Fss@host/logs/", "http://h:8080/x", "sftp://u@[::1]:22/l/",
                          "file:///var/log/x", "h/x"})
    EXPECT_TRUE(NetURLParses(url)) << url;
  for (const char* url : {"ftp://user:pa/ss@host/logs/", "ftp://user:pa?ss@host/", "http://h:99999/",
                          "http://h:/", "http:///x", "sftp://-oX/l", "file://host/x", "ftp://a b/"})
    EXPECT_FALSE(NetURLParses(url)) << url;
  EXPECT_FALSE(NetURLParses(nullptr));
}

TEST(WebUtil, NetParseURLCutsEveryFieldAtItsWidth) {
  std::string url = "http://" + std::string(100, 'u') + ":" + std::string(100, 'p') + "@" +
                    std::string(300, 'H') + ":81/" + std::string(2000, 'x');
  NetParsedURL r;
  NetParseURL(url.c_str(), &r);
  EXPECT_EQ(std::string(r.user), std::string(63, 'u'));
  EXPECT_EQ(std::string(r.password), std::string(63, 'p'));
  EXPECT_EQ(std::string(r.host), std::string(255, 'h'));
  EXPECT_EQ(r.port, 81);
  EXPECT_EQ(std::strlen(r.path), 1023u);
  EXPECT_EQ(r.path[0], '/');
}

TEST(WebUtil, ResolveAgreesWithPython) {
  const char* base = "http://h/a/b/c.html";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {base, "../d.html"},    {base, "?x"},          {base, "//g/y"},       {base, "d.html"},
      {base, "./d"},          {base, "/x/../y"},     {base, "../../../z"},  {base, "."},
      {base, ".."},           {base, "#frag"},       {base, "e/./f/../g"},  {base, "g?q#r"},
      {base, "ftp://f/p"},    {base, "http:g"},      {base, ".hidden"},     {base, "..x/y"},
      {base, "g/."},          {base, "g/.."},        {"http://h/a?q#f", "b"},
      {"http://h/a?q#f", "#g"}, {"http://h", "d.html"}, {"http://h/a/", "../../b"},
      {"http://h:81/p/q", "r?s=t"},
  };
  std::vector<std::vector<std::string>> q;
  for (const auto& c : cases) q.push_back({"resolve", c.first, c.second});
  auto want = Oracle(q);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(Resolve(cases[i].first.c_str(), cases[i].second.c_str()), want[i])
        << cases[i].first << " + " << cases[i].second;
}

TEST(WebUtil, ResolveOwnRules) {
  // Where Python differs: an empty relative normalises the base; a bare
  // authority gets its "/".
  EXPECT_EQ(Resolve("http://h/a/./b/../c", ""), "http://h/a/c");
  EXPECT_EQ(Resolve("http://h/a", nullptr), "http://h/a");
  EXPECT_EQ(Resolve("http://h/a/b", "//g"), "http://g/");
  EXPECT_EQ(Resolve("http://h/a/b", "//g?x"), "http://g/?x");
  EXPECT_EQ(Resolve("http://h/a/b", "HTTP://G/x"), "HTTP://G/x") << "schemes compare exactly";
  // The result is cut to the buffer.
  EXPECT_EQ(Resolve("http://h/a/b/c.html", "../d.html", 12), "http://h/a/");
  // Neither URL has a scheme: nothing to compare, so nothing is read through
  // the absent scheme's null text.
  EXPECT_EQ(Resolve("/a/b/c.html", "d.html"), "/a/b/d.html");
  EXPECT_EQ(Resolve("/a/b", "../x?q"), "/x?q");
  EXPECT_EQ(Resolve("", "y"), "y");
}

TEST(WebUtil, ParseAndPrintURL) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* authority;
    const char* path;
    const char* query;
    const char* fragment;
    bool has_question;
  } cases[] = {
      {"http://h:1/p/q?x=1#f", "http", "h:1", "/p/q", "x=1", "f", true},
      {"//h?q", "", "h", "", "q", "", true},
      {"/p#f?x", "", "", "/p", "", "f?x", false},
      {"a:b", "a", "", "b", "", "", false},
      {":x", "", "", ":x", "", "", false},
      {"x", "", "", "x", "", "", false},
      {"file:///etc/x", "file", "", "/etc/x", "", "", false},
  };
  for (const Case& c : cases) {
    URLParts p;
    const char* question = ParseURL(c.url, &p);
    auto s = [](URLPart part) { return std::string(part.text ? part.text : "", part.length); };
    EXPECT_EQ(s(p.scheme), c.scheme) << c.url;
    EXPECT_EQ(s(p.authority), c.authority) << c.url;
    EXPECT_EQ(s(p.path), c.path) << c.url;
    EXPECT_EQ(s(p.query), c.query) << c.url;
    EXPECT_EQ(s(p.fragment), c.fragment) << c.url;
    EXPECT_EQ(question != nullptr, c.has_question) << c.url;
    if (question) {
      EXPECT_EQ(*question, '?');
    }
    char buf[256];
    PrintURL(&p, buf, sizeof buf);
    EXPECT_STREQ(buf, c.url) << "printing gives the URL back";
  }
  URLParts p;
  ParseURL("http://host/path", &p);
  char small[10];
  PrintURL(&p, small, sizeof small);
  EXPECT_STREQ(small, "http://ho");
}

TEST(WebUtil, NormalizeURL) {
  struct Case {
    const char* in;
    long size;
    const char* out;
  } cases[] = {
      {"http://Host", 64, "http://Host/"},
      {"http://Host", 12, "http://Host"},  // no room for the "/"
      {"http://h?x", 64, "http://h/?x"},
      {"http://h#f", 64, "http://h/#f"},
      {"/a/./b/../c", 64, "/a/c"},
      {"/../x", 64, "/x"},
      {"/a/.", 64, "/a/"},
      {"/a/b/..", 64, "/a/"},
      {"/a/..?x/../y", 64, "/?x/../y"},
      {"/.htaccess/..x/...", 64, "/.htaccess/..x/..."},
      {"a/../b", 64, "a/../b"},
      {"http:/a/../b", 64, "http:/a/../b"},
      {"//h/a/../b", 64, "//h/b"},
      {"http://h/a//../b", 64, "http://h/a/b"},
  };
  for (const Case& c : cases) {
    char buf[64];
    std::strcpy(buf, c.in);
    NormalizeURL(buf, c.size);
    EXPECT_STREQ(buf, c.out) << c.in;
  }
}

TEST(WebUtil, AbsoluteURL) {
  EXPECT_TRUE(AbsoluteURL("http://x"));
  EXPECT_TRUE(AbsoluteURL("a+b-c.d:"));
  EXPECT_FALSE(AbsoluteURL(":x"));
  EXPECT_FALSE(AbsoluteURL("/a:b"));
  EXPECT_FALSE(AbsoluteURL("noscheme"));
  EXPECT_FALSE(AbsoluteURL(""));
}

TEST(WebUtil, DottedQuads) {
  struct Case {
    const char* text;
    bool valid;
    uint32_t address;
  } cases[] = {
      {"10.0.0.255", true, 0x0A0000FF}, {"1.2.3.4:80", true, 0x01020304},
      {"255.255.255.255", true, 0xFFFFFFFF}, {"001.2.3.4x", true, 0x01020304},
      {"256.1.1.1", false, 0},          {"1.2.3", false, 0},
      {"1.2.3.4.5", false, 0},          {"1.2.3.4.", false, 0},
      {"1.2.3.4444", false, 0},         {"1..2.3", false, 0},
      {"", false, 0},                   {"a.b.c.d", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t a = 7;
    EXPECT_EQ(ValidIPAddr(c.text, &a), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(a, c.address) << c.text;
    } else {
      EXPECT_EQ(a, 7u) << "a rejected text leaves the address alone";
    }
  }
  EXPECT_TRUE(ValidIPAddr("1.2.3.4", nullptr));
  char buf[16];
  PrintIPAddr(0x0A0000FF, buf);
  EXPECT_STREQ(buf, "10.0.0.255");
  PrintIPAddr(0xFFFFFFFF, buf);
  EXPECT_STREQ(buf, "255.255.255.255");
}

TEST(WebUtil, MimeTypes) {
  struct Case {
    const char* ext;
    const char* mime;
  } cases[] = {
      {"gif", "image/gif"},       {"/", "text/html"},       {"jpeg", "image/jpeg"},
      {"ico", "image/vnd.microsoft.icon"},                  {"dmg", "application/octet-stream"},
      {"text", "text/plain"},     {"xml", "application/xhtml+xml"},
      {"wav", "audio/x-wav"},     {"JPG", "text/html"},     {"HTML", "text/html"},
      {"", "text/html"},          {nullptr, "text/html"},
  };
  for (const Case& c : cases) EXPECT_STREQ(GuessMime(c.ext), c.mime) << (c.ext ? c.ext : "(null)");

  EXPECT_TRUE(CheckMime("text/html", "TEXT/HTML"));
  EXPECT_TRUE(CheckMime("text/html", "text/html; charset=utf-8"));
  EXPECT_TRUE(CheckMime("text/html", "text/html\tx"));
  EXPECT_FALSE(CheckMime("text/html", "text/htmlx"));
  EXPECT_FALSE(CheckMime("text/html", "text/ht"));
}

TEST(WebUtil, HeaderRecordKeepValues) {
  CGIHeadRec rec;
  CGISetDefault(&rec);
  EXPECT_EQ(rec.type, kResultUnset);
  EXPECT_EQ(rec.length, -1);
  CGIHeader(&rec, kResultMoved, "text/plain", 100, 5, "X: y\r\n");
  CGIHeader(&rec, kResultUnset, "", 0, -1, nullptr);  // every argument keeps
  unsigned char type;
  const char* mime;
  unsigned long date;
  long length;
  const char* extra;
  CGIGetHeader(&rec, &type, &mime, &date, &length, &extra);
  EXPECT_EQ(type, kResultMoved);
  EXPECT_STREQ(mime, "text/plain");
  EXPECT_EQ(date, 100u);
  EXPECT_EQ(length, 5);
  EXPECT_STREQ(extra, "X: y\r\n");
  CGIGetHeader(&rec, nullptr, nullptr, nullptr, nullptr, nullptr);  // outputs are optional
  EXPECT_EQ(result_codes[kResultNotModified], 304);
  EXPECT_STREQ(result_strs[kResultNotAuthorized], "Not Authorized");
}
