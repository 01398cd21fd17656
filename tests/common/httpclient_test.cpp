#include "common/httpclient.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "common/net.h"
#include "common/pool.h"
#include "netclient_testutil.h"

namespace {

class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    MPInit();
    NetInit(nullptr);
  }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new Env);

constexpr uint32_t kMTime = 1279806301;  // 22 Jul 2010 13:45:01 UTC

// One nginx and one python http.server over the same folder, and the scripted peer.
class HttpPeers : public ::testing::Environment {
 public:
  void SetUp() override {
    chmod(dir.path.c_str(), 0755);  // nginx workers run as another user
    www = dir.path + "/www";
    mkdir(www.c_str(), 0755);
    mkdir((www + "/secret").c_str(), 0755);
    mkdir((dir.path + "/tmp").c_str(), 0755);
    data = Pattern(100000);
    WriteFile(www + "/data.bin", data);
    WriteFile(www + "/secret/s.txt", "secret text\n");
    utimbuf t{kMTime, kMTime};
    utime((www + "/data.bin").c_str(), &t);
    std::string hash = "x";
    {
      FILE* p = popen("openssl passwd -apr1 'open sesame'", "r");
      char line[256] = "";
      if (p && fgets(line, sizeof line, p)) hash = line;
      if (p) pclose(p);
      while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    }
    WriteFile(dir.path + "/htpasswd", "alice:" + hash + "\n");
    std::string t2 = dir.path + "/tmp";
    nginx_port = StartOnFreePort(nginx, [&](int port) {
      WriteFile(dir.path + "/nginx.conf",
                "worker_processes 1;\npid " + dir.path + "/nginx.pid;\nerror_log " + dir.path +
                    "/error.log;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n "
                    "if_modified_since before;\n"
                    " client_body_temp_path " +
                    t2 + ";\n proxy_temp_path " + t2 + ";\n fastcgi_temp_path " + t2 +
                    ";\n uwsgi_temp_path " + t2 + ";\n scgi_temp_path " + t2 +
                    ";\n server {\n  listen 127.0.0.1:" + std::to_string(port) + ";\n  root " +
                    www +
                    ";\n  location = /moved { return 301 /data.bin; }\n"
                    "  location /secret/ { auth_basic \"test\"; auth_basic_user_file " +
                    dir.path + "/htpasswd; }\n }\n}\n");
      return std::vector<std::string>{"/usr/sbin/nginx", "-p", dir.path, "-c",
                                      dir.path + "/nginx.conf", "-g", "daemon off;"};
    });
    python_port = StartHttpServer(python, www);
    scripted.Start({"/usr/bin/python3", QEL_TEST_DIR "/common/httpclient_server.py"}, true);
    std::string ports = scripted.Line();
    if (sscanf(ports.c_str(), "%d %d", &script_port, &script_port2) != 2) script_port = 0;
    ready = nginx_port > 0 && python_port > 0 && script_port > 0;
  }
  void TearDown() override {
    nginx.Stop();
    python.Stop();
    scripted.Stop();
  }
  TempDir dir;
  std::string www, data;
  Child nginx, python, scripted;
  int nginx_port = 0, python_port = 0, script_port = 0, script_port2 = 0;
  bool ready = false;
};
HttpPeers* peers = static_cast<HttpPeers*>(::testing::AddGlobalTestEnvironment(new HttpPeers));

std::string Nginx(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(peers->nginx_port) + path;
}
std::string Python(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(peers->python_port) + path;
}
std::string Script(const std::string& path, int which = 1) {
  return "http://127.0.0.1:" +
         std::to_string(which == 1 ? peers->script_port : peers->script_port2) + path;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peers->ready) << "test servers did not start";
    NetClientSetStallTicks(7199);
  }
};

TEST_F(HttpClientTest, WholeFileFromNginx) {
  auto c = Make(Nginx("/data.bin"));
  c->SetAgent("Qelvora/3.0.14");
  c->DoFullHeader();
  ASSERT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_EQ(c->GetRawStatus(), 200);
  EXPECT_EQ(c->GetLength(), 100000);
  EXPECT_EQ(c->GetSize(), 100000);
  EXPECT_EQ(c->GetModDate(), kMTime);
  EXPECT_NE(c->GetETag(), nullptr);
  StringSink sink(1000);
  c->DoBody(sink);
  EXPECT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_TRUE(CmpIdentical(sink.text, peers->www + "/data.bin"));
}

TEST_F(HttpClientTest, ByteRangesFromNginx) {
  struct Case {
    long from, to;
  } cases[] = {{100, -1}, {100, 200}, {0, 1}, {99999, -1}, {65536, 70000}};
  for (const auto& k : cases) {
    auto c = Make(Nginx("/data.bin"));
    c->SetByteRange(k.from, k.to);
    c->DoFullHeader();
    ASSERT_EQ(c->GetStatus(), NCS_PARTIAL) << k.from;
    EXPECT_EQ(c->GetRawStatus(), 206);
    EXPECT_EQ(c->GetPartialFrom(), k.from);
    EXPECT_EQ(c->GetPartialTo(), k.to < 0 ? 100000 : k.to);
    EXPECT_EQ(c->GetSize(), 100000);
    StringSink sink;
    c->DoBody(sink);
    EXPECT_EQ(c->GetStatus(), NCS_PARTIAL);
    EXPECT_TRUE(CmpIdentical(sink.text, peers->www + "/data.bin", k.from, k.to)) << k.from;
  }
}

TEST_F(HttpClientTest, ServerThatIgnoresRangeGivesFull) {
  auto c = Make(Python("/data.bin"));
  c->SetByteRange(100, 200);
  c->DoFullHeader();
  ASSERT_EQ(c->GetStatus(), NCS_FULL);
  StringSink sink;
  c->DoBody(sink);
  EXPECT_EQ(c->GetStatus(), NCS_FULL);
  EXPECT_TRUE(CmpIdentical(sink.text, peers->www + "/data.bin"));
}

TEST_F(HttpClientTest, IfModifiedSince) {
  for (uint32_t newer : {kMTime, kMTime + 100}) {
    auto c = Make(Nginx("/data.bin"));
    c->SetNewerThan(newer);
    c->DoFullHeader();
    EXPECT_EQ(c->GetStatus(), NCS_NOT_MODIFIED);
    EXPECT_EQ(c->GetRawStatus(), 304);
    StringSink sink;
    c->DoBody(sink);
    EXPECT_TRUE(sink.text.empty());
    EXPECT_EQ(c->GetStatus(), NCS_NOT_MODIFIED);
  }
  auto c = Make(Nginx("/data.bin"));
  c->SetNewerThan(kMTime - 1);
  c->DoFullHeader();
  EXPECT_EQ(c->GetStatus(), NCS_OK);
}

TEST_F(HttpClientTest, NginxRedirectAndMissingFile) {
  auto c = Make(Nginx("/moved"));
  c->DoHeader();  // sends the request
  EXPECT_EQ(c->GetStatus(), NCS_NONE);
  c->DoHeader();  // reads the answer
  EXPECT_EQ(c->GetStatus(), NCS_REDIRECT);
  ASSERT_NE(c->GetRedirect(), nullptr);
  EXPECT_NE(std::strstr(c->GetRedirect(), "/data.bin"), nullptr);
  StringSink sink;
  c->DoBody(sink);  // follows the redirect
  EXPECT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_EQ(sink.text.size(), 100000u);

  auto m = Make(Nginx("/nothing.here"));
  m->DoFullHeader();
  EXPECT_EQ(m->GetStatus(), NCS_NOT_FOUND);
  EXPECT_EQ(m->GetRawStatus(), 404);
}

TEST_F(HttpClientTest, BasicLoginAgainstNginx) {
  auto c = Make(Nginx("/secret/s.txt"));
  c->DoFullHeader();
  EXPECT_EQ(c->GetStatus(), NCS_NOT_AUTHORIZED);
  EXPECT_EQ(c->GetRawStatus(), 401);
  // The caller may set a login and try again on the same client.
  c->SetUserPassword("alice", "open sesame");
  c->DoFullHeader();
  EXPECT_EQ(c->GetStatus(), NCS_OK);
  StringSink sink;
  c->DoBody(sink);
  EXPECT_EQ(sink.text, "secret text\n");

  auto w = Make(Nginx("/secret/s.txt"));
  w->SetUserPassword("alice", "wrong");
  w->DoFullHeader();
  EXPECT_EQ(w->GetStatus(), NCS_NOT_AUTHORIZED);
  // Credentials inside the URL are never sent.
  auto u = Make("http://alice:open%20sesame@127.0.0.1:" + std::to_string(peers->nginx_port) +
                "/secret/s.txt");
  u->DoFullHeader();
  EXPECT_EQ(u->GetStatus(), NCS_NOT_AUTHORIZED);
}

TEST_F(HttpClientTest, NineteenRedirectsAreFollowedTheTwentiethFails) {
  auto ok = Make(Script("/redir/19"));
  StringSink sink;
  ok->DoBody(sink);
  EXPECT_EQ(ok->GetStatus(), NCS_OK);
  EXPECT_EQ(sink.text, "done");

  auto bad = Make(Script("/redir/20"));
  bad->DoFullHeader();
  EXPECT_EQ(bad->GetStatus(), NCS_FAILED);
  StringSink none;
  bad->DoBody(none);
  EXPECT_TRUE(none.text.empty());

  auto noloc = Make(Script("/nolocation"));
  noloc->DoFullHeader();
  EXPECT_EQ(noloc->GetStatus(), NCS_FAILED);
}

TEST_F(HttpClientTest, RelativeRedirectWithBlanksIsResolvedAndEncoded) {
  auto c = Make(Script("/rel/start"));
  StringSink sink;
  c->DoBody(sink);
  ASSERT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_EQ(sink.text.rfind("GET /rel/two%20words?q=%22x%22 HTTP/1.0\r\n", 0), 0u) << sink.text;
}

TEST_F(HttpClientTest, RedirectToAnotherPortDropsLoginAndExtraHeaders) {
  auto other = Make(Script("/abs/start"));
  other->SetUserPassword("alice", "pw");
  other->SetExtraHeader("Cookie: id=42\r\n");
  StringSink sink;
  other->DoBody(sink);
  ASSERT_EQ(other->GetStatus(), NCS_OK);
  EXPECT_EQ(sink.text.rfind("GET /echo/a%20b HTTP/1.0\r\n", 0), 0u) << sink.text;
  EXPECT_EQ(sink.text.find("Authorization:"), std::string::npos);
  EXPECT_EQ(sink.text.find("Cookie:"), std::string::npos);
  EXPECT_NE(sink.text.find("Host: 127.0.0.1:" + std::to_string(peers->script_port2)),
            std::string::npos);

  auto same = Make(Script("/same/start"));
  same->SetUserPassword("alice", "pw");
  same->SetExtraHeader("Cookie: id=42\r\n");
  same->SetReferrer("http://ref/");
  StringSink sink2;
  same->DoBody(sink2);
  ASSERT_EQ(same->GetStatus(), NCS_OK);
  EXPECT_NE(sink2.text.find("Authorization: Basic YWxpY2U6cHc=\r\n"), std::string::npos);
  EXPECT_NE(sink2.text.find("Cookie: id=42\r\n"), std::string::npos);
  EXPECT_NE(sink2.text.find("Referer: http://ref/\r\n"), std::string::npos);
}

TEST_F(HttpClientTest, RequestHeaderLines) {
  auto c = Make(Script("/echo/x?a=1#frag"));
  c->SetByteRange(100, -1);
  c->SetNewerThan(kMTime);
  StringSink sink;
  c->DoBody(sink);
  EXPECT_EQ(c->GetStatus(), NCS_FULL);
  EXPECT_EQ(sink.text.rfind("GET /echo/x?a=1 HTTP/1.0\r\n", 0), 0u) << sink.text;
  EXPECT_NE(sink.text.find("Range: bytes=100-\r\n"), std::string::npos);
  EXPECT_NE(sink.text.find("If-Modified-Since: Thu, 22 Jul 2010 13:45:01 GMT\r\n"),
            std::string::npos);
  EXPECT_NE(sink.text.find("User-Agent: NetClient/1.0\r\n"), std::string::npos);

  auto r = Make(Script("/echo/y"));
  r->SetByteRange(100, 200);
  r->SetAgent("Bad\r\nX-Injected: 1");  // refused: it would add a header line
  StringSink sink2;
  r->DoBody(sink2);
  EXPECT_NE(sink2.text.find("Range: bytes=100-199\r\n"), std::string::npos);
  EXPECT_EQ(sink2.text.find("X-Injected"), std::string::npos);
  EXPECT_NE(sink2.text.find("User-Agent: NetClient/1.0\r\n"), std::string::npos);

  auto bad = Make(Script("/echo/a\r\nX-Injected: 1"));
  bad->DoFullHeader();
  EXPECT_EQ(bad->GetStatus(), NCS_BAD_URL);
}

TEST_F(HttpClientTest, PostDataWholeAndInPieces) {
  auto c = Make(Script("/echo/post"));
  const char body[] = "a=1&b=2";
  c->SetMethod("POST");
  c->SetPostData(body, 7);
  StringSink sink;
  c->DoBody(sink);
  ASSERT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_NE(sink.text.find("Content-type: application/x-www-form-urlencoded\r\n"),
            std::string::npos);
  EXPECT_NE(sink.text.find("Content-length: 7\r\n"), std::string::npos);
  EXPECT_EQ(sink.text.substr(sink.text.size() - 7), "a=1&b=2");

  auto p = Make(Script("/echo/pieces"));
  p->SetMethod("POST");
  p->SetPostType("text/plain");
  p->SetPostSize(10);
  p->PutPostData("01234", 5);
  EXPECT_EQ(p->GetStatus(), NCS_NONE);
  p->PutPostData("56789xx", 7);  // only the bytes owed are sent
  EXPECT_EQ(p->GetStatus(), NCS_OK);
  StringSink sink2;
  p->DoBody(sink2);
  EXPECT_NE(sink2.text.find("Content-type: text/plain\r\n"), std::string::npos);
  EXPECT_EQ(sink2.text.substr(sink2.text.size() - 10), "0123456789");
}

TEST_F(HttpClientTest, HeaderLinesByNameAndIndex) {
  auto c = Make(Script("/headers"));
  c->DoFullHeader();
  ASSERT_EQ(c->GetStatus(), NCS_PARTIAL);
  EXPECT_STREQ(c->GetOther("Set-Cookie", 0), "a=1");
  EXPECT_STREQ(c->GetOther("set-cookie", 1), "b=2");
  EXPECT_EQ(c->GetOther("Set-Cookie", 2), nullptr);
  EXPECT_EQ(c->GetOther("Empty", 0), nullptr);
  EXPECT_EQ(c->GetOther("NoColon", 0), nullptr);
  EXPECT_EQ(c->GetOther("HTTP/1.1", 0), nullptr);  // the status line is no header line
  EXPECT_EQ(c->GetPartialFrom(), 100);
  EXPECT_EQ(c->GetPartialTo(), 200);
  EXPECT_EQ(c->GetSize(), 5000);
  EXPECT_EQ(c->GetLength(), 100);
  EXPECT_STREQ(c->GetETag(), "\"abc\"");
  EXPECT_EQ(c->GetModDate(), kMTime);
  EXPECT_STREQ(c->GetMimeType(), "unknown/unknown");
  StringSink sink;
  c->DoBody(sink);
  EXPECT_EQ(sink.text, std::string(100, 'r'));
  EXPECT_EQ(c->GetStatus(), NCS_PARTIAL);
}

TEST_F(HttpClientTest, AnswersWithoutAProperHeader) {
  struct Case {
    const char* path;
    int raw;
    const char* body;
  } cases[] = {
      {"/http09", 200, "just a body\nwith two lines\n"},
      {"/nocode", 200, "HTTP/1.0\r\n\r\nbody"},
      {"/lflf", 200, "body after lf lf"},
  };
  for (const auto& k : cases) {
    auto c = Make(Script(k.path));
    c->DoFullHeader();
    EXPECT_EQ(c->GetStatus(), NCS_OK) << k.path;
    EXPECT_EQ(c->GetRawStatus(), k.raw);
    StringSink sink;
    c->DoBody(sink);
    EXPECT_EQ(sink.text, k.body) << k.path;
  }
  auto lf = Make(Script("/lflf"));
  lf->DoFullHeader();
  EXPECT_STREQ(lf->GetMimeType(), "text/plain");
  EXPECT_STREQ(lf->GetOther("X-A", 0), "1");
}

TEST_F(HttpClientTest, StatusTable) {
  struct Case {
    const char* path;
    NetClientStatus status;
    int raw;
  } cases[] = {
      {"/teapot", NCS_REFUSED, 418},    {"/boom", NCS_SERVER_ERROR, 503},
      {"/odd", NCS_OTHER_ERROR, 999},   {"/forbidden", NCS_NOT_AUTHORIZED, 403},
      {"/missing", NCS_NOT_FOUND, 404}, {"/huge", NCS_FAILED, 200},
  };
  for (const auto& k : cases) {
    auto c = Make(Script(k.path));
    c->DoFullHeader();
    EXPECT_EQ(c->GetStatus(), k.status) << k.path;
    if (k.status != NCS_FAILED) {
      EXPECT_EQ(c->GetRawStatus(), k.raw) << k.path;
    }
  }
  // The body of an error answer can still be read.
  auto t = Make(Script("/teapot"));
  StringSink sink;
  t->DoBody(sink);
  EXPECT_EQ(sink.text, "no tea");
}

// A header cut off before its end is no header: nothing of it is answered,
// least of all its raw lines with their CR and LF.
TEST_F(HttpClientTest, HeaderCutOffBeforeItsEndAnswersNothing) {
  auto c = Make(Script("/unended"));
  c->DoFullHeader();
  EXPECT_EQ(c->GetStatus(), NCS_FAILED);
  EXPECT_EQ(c->GetOther("X-A", 0), nullptr);
  EXPECT_EQ(c->GetOther("Content-Type", 0), nullptr);
  EXPECT_STREQ(c->GetMimeType(), "unknown/unknown");
  EXPECT_EQ(c->GetLength(), -1);
}

TEST_F(HttpClientTest, ShortBodyIsAFailure) {
  for (const char* path : {"/short", "/shortrange"}) {
    auto c = Make(Script(path));
    StringSink sink;
    c->DoBody(sink);
    EXPECT_EQ(c->GetStatus(), NCS_FAILED) << path;
  }
}

TEST_F(HttpClientTest, SilentPeersAreBoundedByTheStallLimit) {
  NetClientSetStallTicks(60);  // one second
  for (const char* path : {"/stall", "/silent", "/trickle"}) {
    auto start = std::chrono::steady_clock::now();
    auto c = Make(Script(path));
    StringSink sink;
    c->DoBody(sink);
    EXPECT_EQ(c->GetStatus(), NCS_FAILED) << path;
    EXPECT_LT(SecondsSince(start), 8.0) << path;
  }
  NetClientSetStallTicks(7199);
}

TEST_F(HttpClientTest, WriterThatStopsAbortsAndDeadPortFails) {
  auto c = Make(Nginx("/data.bin"));
  StringSink sink(1000, 5000);
  c->DoBody(sink);
  EXPECT_EQ(c->GetStatus(), NCS_FAILED);

  RefusedPort refused;
  auto d = Make("http://127.0.0.1:" + std::to_string(refused.port) + "/x");
  d->DoFullHeader();
  EXPECT_EQ(d->GetStatus(), NCS_FAILED);
  auto h = Make("http://no-such-host.invalid/x");
  h->DoFullHeader();
  EXPECT_TRUE(h->GetStatus() == NCS_NO_HOST || h->GetStatus() == NCS_FAILED);
}

TEST(EncodeLimit, BlanksAndQuotes) {
  char out[32];
  encode_limit(out, "a b\"c", sizeof out);
  EXPECT_STREQ(out, "a%20b%22c");
  encode_limit(out, "a b", 4);  // too little room for an escape: the blank stays
  EXPECT_STREQ(out, "a b");
  encode_limit(out, "abc", 1);
  EXPECT_STREQ(out, "");
  encode_limit(out, "ab cd", 6);
  EXPECT_STREQ(out, "ab%20");
}

}  // namespace
