#include "common/httpserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/dates.h"
#include "common/thread.h"
#include "common/webutil.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kPageDate = 1000000000;  // the test page's modification time
const char kPage[] = "hello page\n";

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// What the last /head or /hold request saw.
std::atomic<int> head_result{-1};

// The handler's WriteHeader result once the handler has stored it: the client
// may have the header, and be gone, before the worker thread gets that far.
int HeadResult() {
  for (int i = 0; i < 1000 && head_result < 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return head_result;
}
std::atomic<bool> hold_entered{false}, hold_release{false}, hold_done{false};
std::atomic<int> hold_ok{-1}, hold_header{-1}, hold_data{-1};

std::string Query(const char* uri) {
  const char* q = std::strchr(uri, '?');
  return q ? q + 1 : "";
}

void TestHandler(ServerRequest* r) {
  std::string uri = r->GetURI();
  std::string path = uri.substr(0, uri.find('?'));
  std::string body;
  if (path == "/page") {
    unsigned char more = r->WriteHeader(kResultOK, "text/html", sizeof kPage - 1, kPageDate, nullptr);
    head_result = more;
    if (more) r->WriteData(kPage, sizeof kPage - 1);
    return;
  }
  if (path == "/post") {
    static thread_local char data[40000];
    long size = r->GetDataSize();
    bool ok;
    bool overflow;
    {
      ArrayWriter sink(data, sizeof data);
      ok = r->GetData(sink);
      overflow = sink.Overflowed();
    }
    body = "size=" + std::to_string(size) + " ok=" + std::to_string(ok) + " overflow=" +
           std::to_string(overflow) + " len=" + std::to_string(std::strlen(data));
    if (std::strlen(data) < 100) body += std::string(" body=") + data;
  } else if (path == "/aux") {
    auto show = [](const char* v) { return std::string(v ? v : "(null)"); };
    body = show(r->GetAux("host", 0)) + "|" + show(r->GetAux("cookie", 1)) + "|" + show(r->GetAux(":1", 0)) +
           "|" + show(r->GetAux(":METHOD", 0)) + "|" + show(r->GetAux("cookie", 2)) + "|" +
           show(r->GetAux("Host-Extra", 0));
  } else if (path == "/extra") {
    static const char extra[] = "X-A: 1\r\nX-B: evil\nInjected: 1\r\n\r\nX-E: bare\rcr\r\nX-C: 3\r\nX-D: 4";
    if (r->WriteHeader(kResultOK, "text/plain\r\nInjected-Type: 1", 2, 0, extra)) r->WriteData("ok", 2);
    return;
  } else if (path == "/many") {
    std::string extra;
    for (int i = 0; i < 30; ++i) extra += "X-Line-" + std::to_string(100 + i) + ": " + std::string(60, 'v') + "\r\n";
    if (r->WriteHeader(kResultOK, "text/plain", 2, 0, extra.c_str())) r->WriteData("ok", 2);
    return;
  } else if (path == "/moved") {
    if (r->WriteHeader(kResultMoved, nullptr, -1, 0, nullptr)) {
      const char target[] = "http://x/\r\nSet-Cookie: a=b";
      r->WriteData(target, sizeof target - 1);
    }
    return;
  } else if (path == "/pad") {
    int fill = std::stoi(Query(r->GetURI()));
    std::string extra = "X-Fill: " + std::string(fill, 'f') + "\r\n";
    r->WriteHeader(kResultOK, nullptr, -1, 0, extra.c_str());
    return;
  } else if (path == "/hold") {
    hold_entered = true;
    for (int i = 0; i < 500 && !hold_release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    hold_ok = r->IsOK();
    hold_header = r->WriteHeader(kResultOK, "text/plain", 4, 0, nullptr);
    hold_data = r->WriteData("held", 4);
    hold_done = true;
    return;
  } else {
    r->WriteHeader(kResultNotFound, "text/plain", 9, 0, nullptr);
    r->WriteData("not here\n", 9);
    return;
  }
  if (r->WriteHeader(kResultOK, "text/plain", static_cast<long>(body.size()), 0, nullptr))
    r->WriteData(body.data(), static_cast<long>(body.size()));
}

// Gives a socket the loopback source address from, so that the server sees
// another client address (the whole of 127.0.0.0/8 is this machine's).
bool BindTo(int fd, uint32_t from) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(from);
  return bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

// A connection to the server from the loopback address from (0: the system's choice).
int ConnectTo(int port, uint32_t from = 0) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (from && !BindTo(fd, from)) {
    close(fd);
    return -1;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(kLoopback);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until the server closes (or 10 seconds pass).
std::string ReadAll(int fd) {
  std::string out;
  auto t0 = Clock::now();
  char buf[8192];
  while (Since(t0) < 10) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, n);
  }
  return out;
}

// Sends the pieces (a short pause between them) and returns the whole reply.
std::string Raw(int port, const std::vector<std::string>& pieces) {
  int fd = ConnectTo(port);
  if (fd < 0) return "(no connection)";
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (write(fd, pieces[i].data(), pieces[i].size()) != static_cast<ssize_t>(pieces[i].size())) break;
  }
  std::string out = ReadAll(fd);
  close(fd);
  return out;
}

std::string RunCommand(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

std::vector<std::string> HeaderLines(const std::string& reply) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (true) {
    size_t e = reply.find("\r\n", pos);
    if (e == std::string::npos || e == pos) break;
    lines.push_back(reply.substr(pos, e - pos));
    pos = e + 2;
  }
  return lines;
}

std::string Body(const std::string& reply) {
  size_t e = reply.find("\r\n\r\n");
  return e == std::string::npos ? "" : reply.substr(e + 4);
}

int busy() { return HTTPServerWorkers() - THCount(TH_IDLE_WORKERS, 0); }

// Starts the server on a free loopback port.
int StartServer(NetHandle* listener) {
  NetworkInit();
  EXPECT_EQ(NetListen(kLoopback, 0, false, listener), kNetOK);
  uint16_t port = 0;
  EXPECT_EQ(NetGetLocalInfo(*listener, nullptr, &port), kNetOK);
  EXPECT_TRUE(HTTPServerStreamStart("QelTest/1.0", *listener, TestHandler, kLoopback, port));
  return port;
}

// Stops the server and waits for every worker and the listener to end.
void StopServer(NetHandle listener, bool force) {
  HTTPServerExit(force);
  auto t0 = Clock::now();
  while (HTTPServerWorkers() > 0 && Since(t0) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(HTTPServerWorkers(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the listener's next look
  NetClose(listener);
}

class HTTPServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { port_ = StartServer(&listener_); }
  static void TearDownTestSuite() { StopServer(listener_, true); }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  std::string Curl(const std::string& args) { return RunCommand("curl -s --max-time 10 " + args); }
  static NetHandle listener_;
  static int port_;
};
NetHandle HTTPServer::listener_ = nullptr;
int HTTPServer::port_ = 0;

TEST_F(HTTPServer, CurlGetHeaderOrder) {
  std::string reply = Curl("-i " + Url("/page"));
  auto lines = HeaderLines(reply);
  ASSERT_EQ(lines.size(), 6u) << reply;
  EXPECT_EQ(lines[0], "HTTP/1.0 200 OK");
  EXPECT_EQ(lines[1].substr(0, 6), "Date: ");
  uint32_t date;
  EXPECT_TRUE(ParseGMT(lines[1].c_str() + 6, &date));
  EXPECT_LT(std::labs(static_cast<long>(date) - static_cast<long>(GetGMTNow())), 5);
  EXPECT_EQ(lines[2], "Server: QelTest/1.0");
  EXPECT_EQ(lines[3], "Content-type: text/html");
  EXPECT_EQ(lines[4], "Content-length: 11");
  char when[kDate822Size];
  PrintGMT(kPageDate, when);
  EXPECT_EQ(lines[5], std::string("Last-modified: ") + when);
  EXPECT_EQ(Body(reply), kPage);
}

TEST_F(HTTPServer, CurlHeadGetsTheHeaderOnly) {
  head_result = -1;
  std::string reply = Curl("-I " + Url("/page"));
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.0 200 OK\r\n");
  EXPECT_NE(reply.find("Content-length: 11\r\n"), std::string::npos);
  EXPECT_EQ(Body(reply), "");
  EXPECT_EQ(HeadResult(), 0);  // WriteHeader told the handler to send no body
}

TEST_F(HTTPServer, CurlPostBodies) {
  std::string reply = Curl("--data 'a=1&b=x%20y' " + Url("/post"));
  EXPECT_EQ(reply, "size=11 ok=1 overflow=0 len=11 body=a=1&b=x%20y");

  // A body larger than the request buffer is read from the connection.
  char dir[] = "/tmp/httpserver_test_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/body";
  FILE* f = std::fopen(file.c_str(), "w");
  for (int i = 0; i < 30000; ++i) std::fputc('a' + i % 26, f);
  std::fclose(f);
  reply = Curl("--data-binary @" + file + " " + Url("/post"));
  EXPECT_EQ(reply, "size=30000 ok=1 overflow=0 len=30000");
  // One the sink cannot hold is reported, not passed on as complete.
  f = std::fopen(file.c_str(), "a");
  for (int i = 0; i < 20000; ++i) std::fputc('b', f);
  std::fclose(f);
  reply = Curl("--data-binary @" + file + " " + Url("/post"));
  EXPECT_EQ(reply, "size=50000 ok=1 overflow=1 len=39999");
  unlink(file.c_str());
  rmdir(dir);
}

TEST_F(HTTPServer, IfModifiedSince) {
  char when[kDate822Size];
  PrintGMT(kPageDate, when);
  head_result = -1;
  std::string reply = Curl("-i -H 'If-Modified-Since: " + std::string(when) + "' " + Url("/page"));
  EXPECT_EQ(reply.substr(0, 27), "HTTP/1.0 304 Not Modified\r\n") << reply;
  EXPECT_EQ(Body(reply), "");
  EXPECT_EQ(HeadResult(), 0);  // WriteHeader said: no body
  PrintGMT(kPageDate - 1, when);
  reply = Curl("-i -H 'If-Modified-Since: " + std::string(when) + "' " + Url("/page"));
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.0 200 OK\r\n");
  EXPECT_EQ(Body(reply), kPage);
  reply = Curl("-i -H 'If-Modified-Since: not a date' " + Url("/page"));
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.0 200 OK\r\n");
}

TEST_F(HTTPServer, RequestWithoutVersionGetsNoHeader) {
  EXPECT_EQ(Raw(port_, {"GET /page\r\n"}), kPage);
  EXPECT_EQ(Raw(port_, {"GET /page HTTP\r\n"}), kPage);
}

TEST_F(HTTPServer, BadRequestsGetTheExactReply) {
  const std::string kBad = "HTTP/1.0 400 Bad Request\r\n\r\nRequest Error!\n";
  std::string many = "GET /page HTTP/1.0\r\n";
  for (int i = 0; i < 101; ++i) many += "X-H" + std::to_string(i) + ": v\r\n";
  const std::vector<std::vector<std::string>> cases = {
      {"PUT /a HTTP/1.0\r\n\r\n"},
      {"GET a HTTP/1.0\r\n\r\n"},
      {"POST /post\r\n"},
      {"HEAD /page HTTP\r\n\r\n"},
      {"GETX /page HTTP/1.0\r\n\r\n"},
      // A bare CR or a NUL inside a header line could smuggle a header past GetAux.
      {"GET /aux HTTP/1.0\r\nX-A: a\rCookie: evil\r\n\r\n"},
      {std::string("GET /aux HTTP/1.0\r\nX-A: a\0Cookie: evil\r\n\r\n", 42)},
      {"GET /p\rx HTTP/1.0\r\n\r\n"},
      {"GET /page HTTP/1.0\r\nX-Long: " + std::string(11000, 'l') + "\r\n\r\n"},
      {many + "\r\n"},
      // The request line arrived, then the client went away mid-header.
      {"GET /page HTTP/1.0\r\nX-A: 1"},
  };
  for (const auto& c : cases) {
    int fd = ConnectTo(port_);
    ASSERT_GE(fd, 0);
    for (const auto& piece : c) ASSERT_EQ(write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    if (c[0].find("X-A: 1") != std::string::npos) shutdown(fd, SHUT_WR);
    std::string reply = ReadAll(fd);
    close(fd);
    if (c[0].find("X-A: 1") != std::string::npos)
      // A cut header section is still handed on: what arrived is answered.
      EXPECT_EQ(reply.substr(0, 17), "HTTP/1.0 200 OK\r\n");
    else
      EXPECT_EQ(reply, kBad) << c[0].substr(0, 60);
  }
  // A client that sends nothing gets nothing.
  int fd = ConnectTo(port_);
  shutdown(fd, SHUT_WR);
  EXPECT_EQ(ReadAll(fd), "");
  close(fd);
}

TEST_F(HTTPServer, HeaderValuesAndPieces) {
  std::string reply = Raw(port_, {"GET /aux HTTP/1.0\r\nHost: h:9000\r\nCookie: one\r\nCookie: two\r\n"
                                  "Host-Extra: x\r\n\r\n"});
  EXPECT_EQ(Body(reply), "h:9000|two|/aux|GET|(null)|x");
  // Only the exact name answers: a longer name that merely begins with it is
  // another header, whatever follows the shared part.
  reply = Raw(port_, {"GET /aux HTTP/1.0\r\nHost1: one\r\nHost.x: dot\r\nHost/y: slash\r\nHost: real\r\n"
                      "Cookie2: c\r\nCookie: a\r\nCookie: b\r\n\r\n"});
  EXPECT_EQ(Body(reply), "real|b|/aux|GET|(null)|(null)");
  reply = Raw(port_, {"get /aux HTTP/1.1\n" "cookie: a\n" "COOKIE: b\n\n"});
  EXPECT_EQ(Body(reply), "(null)|b|/aux|get|(null)|(null)");
  // Lines behind the end of the request are no header, however they are
  // broken: GetAux must not hand them out (a bare CR would come with them).
  reply = Raw(port_, {"GET /aux HTTP/1.0\r\nCookie: one\r\n\r\nHost: a\rX-Evil: 1\r\nCookie: b\r\n\r\n"});
  EXPECT_EQ(Body(reply), "(null)|(null)|/aux|GET|(null)|(null)");
  EXPECT_EQ(Raw(port_, {"GET /aux\r\nHost: a\rX-Evil: 1\r\n\r\n"}), "(null)|(null)|/aux|GET|(null)|(null)");
}

TEST_F(HTTPServer, PostSplitOverPackets) {
  std::string reply =
      Raw(port_, {"POST /post HTTP/1.0\r\nContent-length: 5\r\n\r\na=1", "&b", "zzz"});
  EXPECT_EQ(Body(reply), "size=5 ok=1 overflow=0 len=5 body=a=1&b");
  reply = Raw(port_, {"POST /post HTTP/1.0\r\nContent-length: 5\r\n", "\r\n", "a=", "1&b"});
  EXPECT_EQ(Body(reply), "size=5 ok=1 overflow=0 len=5 body=a=1&b");
}

TEST_F(HTTPServer, NothingSplitsTheHeader) {
  std::string reply = Raw(port_, {"GET /extra HTTP/1.0\r\n\r\n"});
  auto lines = HeaderLines(reply);
  ASSERT_GE(lines.size(), 6u) << reply;
  EXPECT_EQ(lines[3], "Content-type: text/plainInjected-Type: 1");
  EXPECT_EQ(lines[4], "Content-length: 2");
  EXPECT_EQ(lines[5], "X-A: 1");
  EXPECT_EQ(lines[6], "X-C: 3");
  EXPECT_EQ(lines.size(), 7u) << reply;
  EXPECT_EQ(reply.find("Injected: 1"), std::string::npos);
  EXPECT_EQ(Body(reply), "ok");

  reply = Raw(port_, {"GET /moved HTTP/1.0\r\n\r\n"});
  lines = HeaderLines(reply);
  ASSERT_EQ(lines.size(), 4u) << reply;
  EXPECT_EQ(lines[0], "HTTP/1.0 302 Moved");
  EXPECT_EQ(lines[3], "Location: http://x/Set-Cookie: a=b");
  EXPECT_EQ(Body(reply), "");

  // Extra lines that do not fit are cut at a whole line.
  reply = Raw(port_, {"GET /many HTTP/1.0\r\n\r\n"});
  size_t end = reply.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  EXPECT_LE(end + 4, 1063u);
  lines = HeaderLines(reply);
  EXPECT_GT(lines.size(), 8u);
  EXPECT_EQ(lines.back(), "X-Line-" + std::to_string(100 + lines.size() - 6) + ": " + std::string(60, 'v'));
  EXPECT_EQ(Body(reply), "ok");
}

TEST_F(HTTPServer, PadLineForHeadersNear256Bytes) {
  // Status, Date and Server lines of this server take 75 bytes; the fill line 10 + n.
  for (int n : {160, 167, 171, 175, 180}) {
    std::string reply = Raw(port_, {"GET /pad?" + std::to_string(n) + " HTTP/1.0\r\n\r\n"});
    size_t end = reply.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    bool padded = reply.find("X-Pad: avoid browser bug\r\n") != std::string::npos;
    size_t before = padded ? end + 2 - 26 : end + 2;
    EXPECT_EQ(before, static_cast<size_t>(85 + n));
    EXPECT_EQ(padded, 85 + n >= 252 && 85 + n <= 260) << n;
  }
}

TEST_F(HTTPServer, HeaderBudgetCoversAllReads) {
  HTTPServerSetHeaderBudget(2);
  int fd = ConnectTo(port_);
  ASSERT_GE(fd, 0);
  auto t0 = Clock::now();
  ASSERT_EQ(write(fd, "GET /page HTTP/1.0\r\n", 20), 20);
  std::string reply;
  // One byte every 300 ms never lets a single read wait long, but the
  // request as a whole runs out of time.
  while (Since(t0) < 20) {
    if (write(fd, "X", 1) != 1) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 300) > 0) {
      reply = ReadAll(fd);
      break;
    }
  }
  double took = Since(t0);
  close(fd);
  HTTPServerSetHeaderBudget(15);
  EXPECT_EQ(reply, "HTTP/1.0 400 Bad Request\r\n\r\nRequest Error!\n");
  EXPECT_GE(took, 1.8);
  EXPECT_LT(took, 10.0);
}

// The body has a budget of its own from the header's end: one that trickles
// in past the header's budget still arrives whole, one that outlasts its own
// budget is cut off.
TEST_F(HTTPServer, BodyKeepsItsOwnBudget) {
  HTTPServerSetHeaderBudget(1);
  HTTPServerSetReadBudget(3);
  auto post = [&](int pieces, int pause_ms) {
    int fd = ConnectTo(port_);
    if (fd < 0) return std::string("(no connection)");
    const std::string head = "POST /post HTTP/1.0\r\nContent-length: 10\r\n\r\n";
    (void)!write(fd, head.data(), head.size());
    for (int i = 0; i < pieces; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
      if (write(fd, "x", 1) != 1) break;
    }
    std::string reply = ReadAll(fd);
    close(fd);
    return reply;
  };
  EXPECT_EQ(Body(post(10, 200)), "size=10 ok=1 overflow=0 len=10 body=xxxxxxxxxx");
  auto t0 = Clock::now();
  EXPECT_EQ(post(10, 500), "HTTP/1.0 400 Bad Request\r\n\r\nRequest Error!\n");
  EXPECT_GE(Since(t0), 2.8);
  EXPECT_LT(Since(t0), 4.5);
  HTTPServerSetHeaderBudget(15);
  HTTPServerSetReadBudget(120);
}

TEST_F(HTTPServer, FiveHundredAtOnceWithBoundedWorkers) {
  HTTPServerSetMaxWorkers(64);
  const int kClients = 500;
  std::vector<int> fds(kClients, -1);
  std::vector<std::string> replies(kClients);
  std::vector<bool> sent(kClients, false), done(kClients, false);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port_));
  sa.sin_addr.s_addr = htonl(kLoopback);
  // From 20 addresses, 25 clients each: within every address's connection cap.
  for (int i = 0; i < kClients; ++i) {
    fds[i] = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fds[i], 0);
    ASSERT_TRUE(BindTo(fds[i], kLoopback + 16 + i % 20));
    connect(fds[i], reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  }
  const std::string req = "GET /page HTTP/1.0\r\n\r\n";
  int most = 0, left = kClients;
  auto t0 = Clock::now();
  while (left > 0 && Since(t0) < 60) {
    std::vector<pollfd> p;
    std::vector<int> idx;
    for (int i = 0; i < kClients; ++i) {
      if (done[i]) continue;
      p.push_back({fds[i], static_cast<short>(sent[i] ? POLLIN : POLLOUT), 0});
      idx.push_back(i);
    }
    poll(p.data(), p.size(), 100);
    most = std::max(most, HTTPServerWorkers());
    for (size_t k = 0; k < p.size(); ++k) {
      int i = idx[k];
      if (!p[k].revents) continue;
      if (!sent[i]) {
        if (write(fds[i], req.data(), req.size()) == static_cast<ssize_t>(req.size())) sent[i] = true;
        continue;
      }
      char buf[4096];
      ssize_t n = read(fds[i], buf, sizeof buf);
      if (n > 0) {
        replies[i].append(buf, n);
      } else if (n == 0 || errno != EAGAIN) {
        done[i] = true;
        --left;
        close(fds[i]);
      }
    }
  }
  int answered = 0;
  for (int i = 0; i < kClients; ++i) {
    if (!done[i]) close(fds[i]);
    if (replies[i].rfind("HTTP/1.0 200 OK\r\n", 0) == 0 && Body(replies[i]) == kPage) ++answered;
  }
  EXPECT_EQ(answered, kClients);
  EXPECT_LE(most, 64);
  t0 = Clock::now();
  while (busy() > 0 && Since(t0) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(busy(), 0);
  HTTPServerSetMaxWorkers(256);
}

TEST_F(HTTPServer, SlowClientsDoNotBlockOthers) {
  const int kSlow = 200;
  std::vector<int> slow;
  // From 10 addresses, 20 clients each: within every address's connection cap.
  for (int i = 0; i < kSlow; ++i) {
    int fd = ConnectTo(port_, kLoopback + 64 + i % 10);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "G", 1), 1);
    slow.push_back(fd);
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      for (int fd : slow) (void)!write(fd, "E", 1);
      for (int i = 0; i < 20 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  auto t0 = Clock::now();
  while (busy() < kSlow && Since(t0) < 20) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GE(busy(), kSlow);
  t0 = Clock::now();
  std::string reply = Curl("-i " + Url("/page"));
  double took = Since(t0);
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.0 200 OK\r\n");
  EXPECT_LT(took, 5.0);  // the slow clients never finish: a queued request would wait for good
  stop = true;
  trickle.join();
  for (int fd : slow) close(fd);
  // The slow ones sent only part of a request line: dropped without a reply, and their workers retire.
  t0 = Clock::now();
  while (busy() > 0 && Since(t0) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(busy(), 0);
  EXPECT_LE(HTTPServerWorkers(), 256 - kSlow + 10);
}

// Idle connections from one address hold no more workers than its cap: the
// rest are told 503 at once, a client at another address is served at once,
// and the held ones go without an answer when the header budget runs out.
TEST_F(HTTPServer, IdleConnectionsFromOneAddressHoldOnlyTheirCap) {
  HTTPServerSetHeaderBudget(3);
  const int kIdle = 300;
  const int kCap = 32;
  const std::string busy_reply = "HTTP/1.0 503 Service Unavailable\r\n\r\nToo many connections!\n";
  std::vector<int> fds;
  for (int i = 0; i < kIdle; ++i) {
    int fd = ConnectTo(port_);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  std::vector<std::string> replies(kIdle);
  std::vector<bool> ended(kIdle, false);
  // Reads what has come on every connection for up to `seconds`, until `enough` have ended.
  auto collect = [&](double seconds, int enough) {
    auto t0 = Clock::now();
    int count = 0;
    while (Since(t0) < seconds) {
      count = 0;
      std::vector<pollfd> p;
      std::vector<int> which;
      for (int i = 0; i < kIdle; ++i) {
        if (ended[i]) {
          ++count;
          continue;
        }
        p.push_back({fds[i], POLLIN, 0});
        which.push_back(i);
      }
      if (count >= enough) break;
      if (poll(p.data(), p.size(), 100) <= 0) continue;
      for (size_t k = 0; k < p.size(); ++k) {
        if (!p[k].revents) continue;
        char buf[256];
        ssize_t n = read(fds[which[k]], buf, sizeof buf);
        if (n > 0)
          replies[which[k]].append(buf, n);
        else
          ended[which[k]] = true;
      }
    }
    return count;
  };
  auto t0 = Clock::now();
  collect(2.5, kIdle - kCap);
  const double answered_in = Since(t0);
  int busy_answers = 0;
  for (int i = 0; i < kIdle; ++i) busy_answers += ended[i] && replies[i] == busy_reply;
  EXPECT_EQ(busy_answers, kIdle - kCap);
  EXPECT_LT(answered_in, 2.5);

  t0 = Clock::now();
  int other = ConnectTo(port_, 0x7F000002);
  ASSERT_GE(other, 0);
  ASSERT_EQ(write(other, "GET /page HTTP/1.0\r\n\r\n", 22), 22);
  std::string reply = ReadAll(other);
  const double took = Since(t0);
  close(other);
  EXPECT_EQ(reply.substr(0, 17), "HTTP/1.0 200 OK\r\n");
  EXPECT_LT(took, 1.0);

  EXPECT_EQ(collect(6, kIdle), kIdle);
  int unanswered = 0;
  for (int i = 0; i < kIdle; ++i) unanswered += ended[i] && replies[i].empty();
  EXPECT_EQ(unanswered, kCap);
  for (int fd : fds) close(fd);
  HTTPServerSetHeaderBudget(15);
  t0 = Clock::now();
  while (busy() > 0 && Since(t0) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(busy(), 0);
}

// Writes to a connection the server has closed must fail, not end the test.
const auto* const kNoPipeSignal = ::testing::AddGlobalTestEnvironment([] {
  struct Env : ::testing::Environment {
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
  };
  return new Env;
}());

// Each stop test runs a server of its own.
class HTTPServerStop : public ::testing::Test {
 protected:
  void SetUp() override {
    hold_entered = hold_release = hold_done = false;
    hold_ok = hold_header = hold_data = -1;
    port_ = StartServer(&listener_);
  }
  // Sends /hold and waits until the handler has it.
  int Hold() {
    int fd = ConnectTo(port_);
    EXPECT_GE(fd, 0);
    const char req[] = "GET /hold HTTP/1.0\r\n\r\n";
    EXPECT_EQ(write(fd, req, sizeof req - 1), static_cast<ssize_t>(sizeof req - 1));
    auto t0 = Clock::now();
    while (!hold_entered && Since(t0) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(hold_entered);
    return fd;
  }
  // After a stop every accept, read and write of the process gives up at once.
  void ExpectSocketsGiveUp() {
    NetHandle l, c, s;
    ASSERT_EQ(NetListen(kLoopback, 0, false, &l), kNetOK);
    uint16_t port;
    NetGetLocalInfo(l, nullptr, &port);
    ASSERT_EQ(NetOpen(kLoopback, port, &c), kNetOK);
    auto t0 = Clock::now();
    EXPECT_EQ(NetAccept(l, &s), 1);
    char buf[4];
    long len = sizeof buf;
    EXPECT_EQ(NetRead(c, buf, &len), 1);
    EXPECT_EQ(NetWrite(c, "x", 1), 1);
    EXPECT_LT(Since(t0), 0.2);
    NetClose(c);
    NetClose(l);
  }
  NetHandle listener_ = nullptr;
  int port_ = 0;
};

TEST_F(HTTPServerStop, GracefulLetsTheHandlerFinish) {
  int fd = Hold();
  EXPECT_TRUE(HTTPServerRunning());
  HTTPServerExit(false);
  EXPECT_FALSE(HTTPServerRunning());
  EXPECT_EQ(THCount(TH_SERVER_STOP, 0), 1);
  hold_release = true;
  auto t0 = Clock::now();
  while (!hold_done && Since(t0) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(hold_done);
  EXPECT_EQ(hold_ok, 1);      // not aborted by a graceful stop ...
  EXPECT_EQ(hold_header, 0);  // ... but it can send nothing more
  EXPECT_EQ(hold_data, 0);
  EXPECT_EQ(ReadAll(fd), "");
  close(fd);
  ExpectSocketsGiveUp();
  t0 = Clock::now();
  while (HTTPServerWorkers() > 0 && Since(t0) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(HTTPServerWorkers(), 0);
  EXPECT_LT(Since(t0), 6.0);  // idle workers notice within a one-second slice
  StopServer(listener_, false);
}

TEST_F(HTTPServerStop, ForcedAbortsOpenRequests) {
  int fd = Hold();
  HTTPServerExit(true);
  EXPECT_FALSE(HTTPServerRunning());
  EXPECT_EQ(THCount(TH_SERVER_STOP, 0), 3);
  hold_release = true;
  auto t0 = Clock::now();
  while (!hold_done && Since(t0) < 5) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(hold_done);
  EXPECT_EQ(hold_ok, 0);
  EXPECT_EQ(hold_header, 0);
  EXPECT_EQ(hold_data, 0);
  EXPECT_EQ(ReadAll(fd), "");
  close(fd);
  ExpectSocketsGiveUp();
  StopServer(listener_, true);
}

TEST_F(HTTPServerStop, GracefulThenForced) {
  HTTPServerExit(false);
  EXPECT_EQ(THCount(TH_SERVER_STOP, 0), 1);
  HTTPServerExit(false);
  EXPECT_EQ(THCount(TH_SERVER_STOP, 0), 1);
  HTTPServerExit(true);
  EXPECT_EQ(THCount(TH_SERVER_STOP, 0), 3);
  HTTPServerExit(true);
  EXPECT_EQ(THCount(TH_SERVER_STOP, 0), 3);
  StopServer(listener_, true);
}

}  // namespace
