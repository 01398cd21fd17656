#include "common/netclient.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstring>
#include <memory>
#include <string>

#include "common/ftpclient.h"
#include "common/httpclient.h"
#include "common/pool.h"
#include "common/sftpclient.h"
#include "common/webutil.h"
#include "netclient_testutil.h"

namespace {

class Env : public ::testing::Environment {
 public:
  void SetUp() override { MPInit(); }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new Env);

// The FTP and SFTP tests' account: made with a password, gone with its object,
// and the password written to no file on the way.
TEST(TestAccountTest, ComesAndGoesWithItsObject) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  std::string name, password;
  {
    TestAccount account;
    ASSERT_TRUE(account.ok());
    name = account.name();
    password = account.password();
    EXPECT_TRUE(::Run("id " + name + " >/dev/null 2>&1"));
    // Its shadow entry holds a hash, not the password.
    std::string shadow = ReadFile("/etc/shadow");
    size_t at = shadow.find("\n" + name + ":");
    ASSERT_NE(at, std::string::npos);
    std::string entry = shadow.substr(at + 1, shadow.find('\n', at + 1) - at - 1);
    EXPECT_EQ(entry.find(password), std::string::npos) << entry;
    EXPECT_EQ(entry.compare(name.size() + 1, 1, "$"), 0) << entry;
    EXPECT_FALSE(::Run("grep -rqsF '" + password + "' /var/tmp /run/lock"));
  }
  EXPECT_FALSE(::Run("id " + name + " >/dev/null 2>&1"));
}

TEST(NetClientFactory, SchemePicksTheClient) {
  struct Case {
    const char* url;
    const char* kind;
  } cases[] = {
      {"http://h/x", "http"},       {"HTTP://h/x", "http"},    {"h/x", "http"},
      {"ftp.example.com/x", "ftp"}, {"ftp://h/x", "ftp"},      {"sftp://h/x", "sftp"},
      {"file:///tmp/x", "file"},    {"FILE:///tmp/x", "file"}, {"https://h/x", "error"},
  };
  for (const auto& k : cases) {
    auto c = Make(k.url);
    NetClient* p = c.client.get();
    const char* kind = dynamic_cast<HTTPClient*>(p)    ? "http"
                       : dynamic_cast<FTPClient*>(p)   ? "ftp"
                       : dynamic_cast<SFTPClient*>(p)  ? "sftp"
                       : dynamic_cast<FileClient*>(p)  ? "file"
                       : dynamic_cast<ErrorClient*>(p) ? "error"
                                                       : "?";
    EXPECT_STREQ(kind, k.kind) << k.url;
    EXPECT_EQ(c->GetStatus(), k.kind[0] == 'e' ? NCS_BAD_PROTOCOL : NCS_NONE) << k.url;
  }
}

TEST(NetClientFactory, UnknownSchemesGetAnErrorClient) {
  for (const char* url : {"https://h/x", "gopher://h/x", "mailto://a@b/c"}) {
    auto c = Make(url);
    c->SetMethod("GET");
    c->DoFullHeader();
    StringSink sink;
    c->DoBody(sink);
    EXPECT_EQ(c->GetStatus(), NCS_BAD_PROTOCOL) << url;
    EXPECT_EQ(c->GetRawStatus(), 500);
    EXPECT_STREQ(c->GetMimeType(), "unknown/unknown");
    EXPECT_EQ(c->GetLength(), -1);
    EXPECT_EQ(c->GetSize(), -1);
    EXPECT_EQ(c->GetModDate(), 0u);
    EXPECT_EQ(c->GetOther("Server", 0), nullptr);
    EXPECT_EQ(c->GetRedirect(), nullptr);
    EXPECT_EQ(c->GetPartialFrom(), 0);
    EXPECT_EQ(c->GetPartialTo(), -1);
    EXPECT_FALSE(c->IsReusable());
    EXPECT_TRUE(sink.text.empty());
  }
}

class FileClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir.path + "/sub dir").c_str(), 0755);
    data = Pattern(10000);
    WriteFile(dir.path + "/sub dir/a file.log", data);
    WriteFile(dir.path + "/small.txt", std::string(40, 'x'));
  }
  std::string Url(const std::string& tail) { return "file://" + dir.path + "/" + tail; }
  TempDir dir;
  std::string data;
};

TEST_F(FileClientTest, WholeFileIsCmpIdentical) {
  auto c = Make(Url("sub%20dir/a%20file.log"));
  c->DoHeader();
  ASSERT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_EQ(c->GetSize(), 10000);
  EXPECT_EQ(c->GetLength(), -1);
  EXPECT_EQ(c->GetRawStatus(), 200);
  StringSink sink;
  c->DoBody(sink);
  EXPECT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_TRUE(CmpIdentical(sink.text, dir.path + "/sub dir/a file.log"));
}

TEST_F(FileClientTest, SharedLogThroughOneByteWriter) {
  std::string log = QEL_SHARED_DATA "/access-combined-10k.log";
  auto c = Make("FILE://" + log);
  StringSink sink(1);
  c->DoBody(sink);  // runs the header step itself
  ASSERT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_TRUE(CmpIdentical(sink.text, log));
  EXPECT_EQ(sink.calls, static_cast<long>(sink.text.size()));
}

TEST_F(FileClientTest, ByteRanges) {
  struct Case {
    long from, to;
    long want_from, want_to;
  } cases[] = {
      {0, 100, 0, 100},           {100, 200, 100, 200}, {9000, -1, 9000, -1},
      {9990, 20000, 9990, 10000}, {0, -1, 0, -1},  // no range at all
  };
  for (const auto& k : cases) {
    auto c = Make(Url("sub%20dir/a%20file.log"));
    c->SetByteRange(k.from, k.to);
    c->DoHeader();
    EXPECT_EQ(c->GetStatus(), (k.from == 0 && k.to == -1) ? NCS_OK : NCS_PARTIAL) << k.from;
    EXPECT_EQ(c->GetPartialFrom(), k.want_from);
    EXPECT_EQ(c->GetPartialTo(), k.want_to);
    StringSink sink(777);
    c->DoBody(sink);
    EXPECT_TRUE(CmpIdentical(sink.text, dir.path + "/sub dir/a file.log", k.from, k.to)) << k.from;
  }
}

TEST_F(FileClientTest, RangePastTheEndIsPartialAndEmpty) {
  auto c = Make(Url("small.txt"));
  c->SetByteRange(100, -1);
  c->DoHeader();
  EXPECT_EQ(c->GetStatus(), NCS_PARTIAL);
  EXPECT_EQ(c->GetPartialFrom(), 40);
  StringSink sink;
  c->DoBody(sink);
  EXPECT_TRUE(sink.text.empty());
}

TEST_F(FileClientTest, IgnoredRanges) {
  auto c = Make(Url("small.txt"));
  c->SetByteRange(-5, 10);
  c->SetByteRange(20, 20);
  c->SetByteRange(30, 10);
  c->DoHeader();
  EXPECT_EQ(c->GetStatus(), NCS_OK);
}

TEST_F(FileClientTest, BadAndMissingUrls) {
  struct Case {
    std::string url;
    NetClientStatus status;
  } cases[] = {
      {"file://" + dir.path.substr(1) + "/small.txt", NCS_BAD_URL},  // two slashes only
      {Url("sub%20dir//a%20file.log"), NCS_BAD_URL},
      {Url("sub%20dir/"), NCS_NOT_FOUND},
      {Url("nothing.txt"), NCS_NOT_FOUND},
      {Url("sub%20dir/..%2fsmall.txt"), NCS_BAD_URL},
      {Url(std::string(255, 'a')), NCS_BAD_URL},
      {Url(std::string(254, 'a')), NCS_NOT_FOUND},
  };
  for (const auto& k : cases) {
    auto c = Make(k.url);
    c->DoHeader();
    EXPECT_EQ(c->GetStatus(), k.status) << k.url;
    EXPECT_EQ(c->GetRawStatus(), 404) << k.url;
    StringSink sink;
    c->DoBody(sink);
    EXPECT_TRUE(sink.text.empty());
  }
}

TEST_F(FileClientTest, NotModified) {
  std::string path = dir.path + "/small.txt";
  utimbuf t{1279806301, 1279806301};
  ASSERT_EQ(utime(path.c_str(), &t), 0);
  for (unsigned long newer : {1279806301ul, 1279806400ul}) {
    auto c = Make(Url("small.txt"));
    c->SetNewerThan(newer);
    c->DoHeader();
    EXPECT_EQ(c->GetStatus(), NCS_NOT_MODIFIED);
    EXPECT_EQ(c->GetModDate(), 1279806301u);
    StringSink sink;
    c->DoBody(sink);
    EXPECT_TRUE(sink.text.empty());
  }
  auto c = Make(Url("small.txt"));
  c->SetNewerThan(1279806300);
  c->DoHeader();
  EXPECT_EQ(c->GetStatus(), NCS_OK);
}

TEST_F(FileClientTest, MethodIsComparedWithoutCase) {
  for (const char* m : {"GET", "get", "Get"}) {
    auto c = Make(Url("small.txt"));
    c->SetMethod(m);
    StringSink sink;
    c->DoBody(sink);
    EXPECT_EQ(sink.text.size(), 40u) << m;
  }
  auto c = Make(Url("small.txt"));
  c->SetMethod("HEAD");
  c->DoHeader();
  EXPECT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_EQ(c->GetSize(), 40);
  StringSink sink;
  c->DoBody(sink);
  EXPECT_TRUE(sink.text.empty());
  // A method of 16 characters or more is ignored: the file is still read.
  auto d = Make(Url("small.txt"));
  d->SetMethod("ABCDEFGHIJKLMNOP");
  StringSink sink2;
  d->DoBody(sink2);
  EXPECT_EQ(sink2.text.size(), 40u);
}

TEST_F(FileClientTest, WriterThatStopsFailsTheTransfer) {
  auto c = Make(Url("sub%20dir/a%20file.log"));
  StringSink sink(100, 500);
  c->DoBody(sink);
  EXPECT_EQ(c->GetStatus(), NCS_FAILED);
  EXPECT_EQ(sink.text.size(), 500u);
}

TEST_F(FileClientTest, AbortReportsFailure) {
  auto c = Make(Url("small.txt"));
  c->DoHeader();
  c->DoAbort();
  EXPECT_EQ(c->GetStatus(), NCS_FAILED);
  StringSink sink;
  c->DoBody(sink);
  EXPECT_TRUE(sink.text.empty());
}

TEST(NetURLMime, ExtensionRule) {
  EXPECT_STREQ(NetURLMime("http://h/a/report.gif?x=1"), GuessMime("gif"));
  EXPECT_STREQ(NetURLMime("ftp://h/a/log.gz"), GuessMime("gz"));
  EXPECT_STREQ(NetURLMime("ftp://h/a/"), GuessMime(""));
  EXPECT_STREQ(NetURLMime("ftp://h/a/x.;type=a"), GuessMime(""));
  EXPECT_STREQ(NetURLMime("sftp://h/a/README#top"), GuessMime("README"));
}

TEST(NetMaskURL, PasswordIsMasked) {
  struct Case {
    const char* url;
    const char* masked;
  } cases[] = {
      {"ftp://user:secret@h/x", "ftp://user:****@h/x"},
      {"ftp://user@h/x", "ftp://user@h/x"},
      {"http://h/x?a=b:c@d", "http://h/x?a=b:c@d"},
      {"sftp://u:p:q@h:22/", "sftp://u:****@h:22/"},
      {"u:pw@h/x", "u:****@h/x"},
      {"http://h/x", "http://h/x"},
      // A '/', '?' or '#' in the password ends the authority early; the mask
      // still runs to the last '@' before the path.
      {"ftp://user:pa/ss@host/logs/", "ftp://user:****@host/logs/"},
      {"ftp://user:pa?ss@host/logs/", "ftp://user:****@host/logs/"},
      {"ftp://user:pa#ss@host/logs/", "ftp://user:****@host/logs/"},
      {"sftp://user:a/b@c@host:2222/logs/", "sftp://user:****@host:2222/logs/"},
      {"ftp://user:/x@host/", "ftp://user:****@host/"},
      {"ftp://user:p%2Fw@host/", "ftp://user:****@host/"},
      // A password that begins with digits looks like a port until its '@'.
      {"ftp://user:2024/pw@host/logs/", "ftp://user:****@host/logs/"},
      {"ftp://u:2/t:x'://@host.example/logs/", "ftp://u:****@host.example/logs/"},
      // A port is no password, nor is a '@' in the query behind one.
      {"http://h:8080/x?a=b:c@d", "http://h:8080/x?a=b:c@d"},
      {"http://h:8080/x", "http://h:8080/x"},
  };
  for (const auto& k : cases) {
    char out[256];
    NetMaskURL(k.url, out, sizeof out);
    EXPECT_STREQ(out, k.masked);
    // Whatever NetParseURL takes for the password never shows.
    NetParsedURL parsed;
    NetParseURL(k.url, &parsed);
    if (parsed.password[0]) {
      EXPECT_EQ(std::strstr(out, parsed.password), nullptr) << k.url;
    }
  }
  char small[8];
  NetMaskURL("ftp://user:secret@h/x", small, sizeof small);
  EXPECT_STREQ(small, "ftp://u");
}

}  // namespace
