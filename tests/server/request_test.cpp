// Request entry through real loopback connections: credentials, host, form
// fields, the status logged, escaping in the access line, the buffer limit.
#include "server/request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/errqueue.h"
#include "common/text.h"
#include "page_fixture.h"

namespace qel_test {
namespace {

// VERSION echoes what the dispatcher handed on.
char* Echo(PageCall& call) {
  // The "|" between the values lets a test search for a value with a bar on both sides, so a
  // longer value cannot match by accident. The form fields come last because their number varies.
  std::string out = "user=" + std::string(call.userName) + "|pass=" + call.password + "|base=" + call.base +
                    "|rest=" + call.rest + "|query=" + call.query + "|set=" + std::to_string(call.set) +
                    "|fields=" + std::to_string(call.formCount);
  for (int i = 0; i < call.formCount; i++)
    out += std::string("|") + call.formFields[i].name + "=" + call.formFields[i].value;
  // A page handler writes into the buffer it is given and returns the position just past its last
  // byte. The length of the page is taken from that pointer, as Long shows by writing no
  // terminator.
  std::strcpy(call.buffer, out.c_str());
  return call.buffer + out.size();
}

// These are shared between the tests and the threads that run Hold, so they are atomic. held
// counts the handlers now waiting with a buffer. release is the gate, and it stays true after a
// test has opened it.
std::atomic<int> held{0};
std::atomic<bool> release{false};
// SEARCH holds its buffer until released.
char* Hold(PageCall& call) {
  // Counting before the wait lets a test poll held until it knows that the buffers are really
  // taken.
  held++;
  while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The count drops before the page is returned, so once a test has joined its clients held no
  // longer includes them and the next test starts from zero.
  held--;
  std::strcpy(call.buffer, "held");
  return call.buffer + 4;
}

// TOOLS answers with a result type no one knows.
char* OddType(PageCall& call) {
  // 42 stands for the unknown type. The three bytes of "odd" are still sent, which is why
  // StatusLoggedIsTheStatusSent expects "500 3" in the access line.
  CGIHeader(call.header, 42, nullptr, 0, -1, nullptr);
  std::strcpy(call.buffer, "odd");
  return call.buffer + 3;
}

// GUESS-FORMAT writes a page of the length the query asks.
char* Long(PageCall& call) {
  // The query is the bare number, so "/guess-format?166913" writes 166913 bytes. That still fits
  // the 172032-byte buffer, which lets the server find the overflow after the handler has
  // returned.
  long n = std::atol(call.query);
  std::memset(call.buffer, 'x', n);
  return call.buffer + n;
}

// CONFIRM queues the message its query names, then takes its time.
char* Queuer(PageCall& call) {
  // The digits before the colon become the status of the reply and the rest its text.
  std::snprintf(ErrStr(), kErrSlotSize, "404:%s", call.query);
  // The pause makes the three requests of EachPageShowsOnlyItsOwnMessages overlap, so their
  // messages are queued at the same time.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Returning the start of the buffer means an empty page, which leaves the queued message to make
  // up the reply.
  return call.buffer;
}

// Puts the handlers above in place of five pages, once for the whole suite. The tests therefore
// share one server and one access log, and several add a query of their own, such as "?head304",
// to find their line again.
class RequestTest : public PageServer {
 protected:
  static void SetUpTestSuite() {
    PageServer::SetUpTestSuite();
    DispatchSetHandler(kPageVersion, Echo);
    DispatchSetHandler(kPageSearch, Hold);
    DispatchSetHandler(kPageTools, OddType);
    DispatchSetHandler(kPageGuessFormat, Long);
    DispatchSetHandler(kPageConfirm, Queuer);
  }
};

std::string Basic(const std::string& credentials) {
  char code[512];
  // The longest credentials used here are 66 characters, which encode to 88, well within the 512
  // bytes.
  Base64Encode(code, credentials.c_str());
  return "Authorization: Basic " + std::string(code) + "\r\n";
}

TEST_F(RequestTest, BasicCredentials) {
  // The first colon ends the user name, so "ann:se:cret" gives "ann" and "se:cret". Without a
  // colon both parts stay empty. A name of 63 characters is accepted, while one of 64 loses the
  // password too rather than being cut short.
  struct Case {
    std::string header;
    std::string user, pass;
  } cases[] = {
      {.header = Basic("ann:se:cret"), .user = "ann", .pass = "se:cret"},
      {.header = Basic("nocolon"), .user = "", .pass = ""},
      {.header = Basic(std::string(64, 'u') + ":p"), .user = "", .pass = ""},
      {.header = Basic(std::string(63, 'u') + ":p"), .user = std::string(63, 'u'), .pass = "p"},
      {.header = "Authorization: Digest abc\r\n", .user = "", .pass = ""},
      {.header = "Authorization: Basic not*base64\r\n", .user = "", .pass = ""},
  };
  for (const Case& c : cases) {
    std::string body = Body(Get("/version", c.header));
    EXPECT_EQ(body.substr(0, body.find("|base")), "user=" + c.user + "|pass=" + c.pass) << c.header;
  }
  // The access line carries the user name when there is one and "-" when the request had no
  // credentials.
  Get("/version", Basic("ann:x"));
  EXPECT_NE(AccessLine("/version").find("127.0.0.1 ann - ["), std::string::npos) << AccessLine("/version");
  Get("/version?anon");
  EXPECT_NE(AccessLine("/version?anon").find("127.0.0.1 - - ["), std::string::npos);
}

TEST_F(RequestTest, HostHeaderIsUsedOnlyWhenWellFormed) {
  // The fallback when the Host header is missing or refused. The port in the base is the server's
  // own in both situations: "reports.example:8080" keeps its name, but 8080 is replaced by port_.
  std::string own = "localhost:" + std::to_string(port_) + "/";
  struct Case {
    std::string host, base;
  } cases[] = {
      {.host = "Host: reports.example:8080\r\n", .base = "reports.example:" + std::to_string(port_) + "/"},
      {.host = "Host: [::1]:80\r\n", .base = "[::1]:" + std::to_string(port_) + "/"},
      {.host = "Host: evil\"><script>\r\n", .base = own},
      {.host = "Host: a b\r\n", .base = own},
      {.host = "Host: :80\r\n", .base = own},
      {.host = "Host: x:99999\r\n", .base = own},
      {.host = "", .base = own},
  };
  for (const Case& c : cases) {
    std::string body = Body(Get("/version", c.host));
    EXPECT_NE(body.find("|base=" + c.base + "|"), std::string::npos) << c.host << " " << body;
  }
}

TEST_F(RequestTest, PathDecodedQueryKeptAndLoggedAsReceived) {
  // "%2F" in the path becomes "/", while "%41" in the query is handed on undecoded. The access
  // line keeps both as they were sent.
  std::string body = Body(Get("/version/a%2Fb?x=%41"));
  EXPECT_NE(body.find("|rest=a/b|query=x=%41|"), std::string::npos) << body;
  EXPECT_NE(AccessLine("a%2Fb").find("\"GET /version/a%2Fb?x=%41 HTTP/1.0\" 200 "), std::string::npos);
}

TEST_F(RequestTest, PostFormFieldsNeedOurOwnPage) {
  std::string own = "localhost:" + std::to_string(port_);
  std::string form = "a=1&b=two+words%21";
  // The header block is left open here, without its blank line, so that each request below can add
  // its own Origin or Referer before closing it.
  std::string post = "POST /version HTTP/1.0\r\nHost: " + own + "\r\nContent-length: " +
                     std::to_string(form.size()) + "\r\n";
  std::string reply = Send(post + "Origin: http://" + own + "\r\n\r\n" + form);
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
  // Form values are decoded fully: "two+words%21" arrives as "two words!".
  EXPECT_NE(Body(reply).find("|fields=2|a=1|b=two words!"), std::string::npos) << reply;
  reply = Send(post + "Referer: http://" + own + "/menu\r\n\r\n" + form);
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");

  // Host and port must match as a whole. Having neither header is refused, and so are our own
  // address as the mere beginning of a longer host name and the right host with another port.
  for (std::string from : std::vector<std::string>{"", "Origin: http://evil.example\r\n", "Origin: null\r\n",
                           "Referer: http://" + own + ".evil.example/\r\n", "Origin: http://localhost:1\r\n"}) {
    reply = Send(post + from + "\r\n" + form);
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 403 Forbidden") << from;
    EXPECT_NE(reply.find("Forbidden!"), std::string::npos);
  }
  EXPECT_NE(AccessLine("/version").find("\" 403 "), std::string::npos) << AccessLine("/version");
}

TEST_F(RequestTest, StatusLoggedIsTheStatusSent) {
  // robots.txt is dated with the build date; a later If-Modified-Since gets 304.
  std::string since = "If-Modified-Since: Sat, 01 Jan 2011 00:00:00 GMT\r\n";
  std::string reply = Send("HEAD /robots.txt?head304 HTTP/1.0\r\n" + since + "\r\n");
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 304 Not Modified");
  EXPECT_NE(AccessLine("head304").find("\" 304 "), std::string::npos) << AccessLine("head304");
  reply = Send("HEAD /robots.txt?head200 HTTP/1.0\r\n\r\n");
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
  EXPECT_EQ(Body(reply), "");
  // A HEAD reply has no body, yet the size logged is that of the page: 14 bytes for the
  // "User-agent" line and 12 for "Disallow", 26 together.
  EXPECT_NE(AccessLine("head200").find("\" 200 26"), std::string::npos) << AccessLine("head200");
  reply = Get("/robots.txt?get304", since);
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 304 Not Modified");
  EXPECT_NE(AccessLine("get304").find("\" 304 "), std::string::npos);

  // A result type no one knows is an internal error from the first byte on.
  reply = Get("/tools");
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 500 Internal Error");
  EXPECT_NE(AccessLine("/tools").find("\" 500 3"), std::string::npos);
}

TEST_F(RequestTest, ControlCharactersAreEscapedInTheAccessLine) {
  // The control bytes go out raw in the path, the query and the user name. In the log each one
  // must turn into four printable characters, a backslash, "x" and two upper-case digits, so 0x1b
  // reads "\x1B".
  Get("/nosuch\x01\x1b[2J?q\x7f", Basic("eve\x1b[31m:pw"));
  std::string line = AccessLine("nosuch");
  EXPECT_NE(line.find("127.0.0.1 eve\\x1B[31m - ["), std::string::npos) << line;
  EXPECT_NE(line.find("\"GET /nosuch\\x01\\x1B[2J?q\\x7F HTTP/1.0\" 404 "), std::string::npos) << line;
}

TEST_F(RequestTest, EachPageShowsOnlyItsOwnMessages) {
  std::vector<std::thread> clients;
  // Sized before the threads start. Each thread writes its own element, so no lock is needed, and
  // the elements are read after the join.
  std::vector<std::string> replies(3);
  for (int i = 0; i < 3; i++)
    clients.emplace_back([this, i, &replies] { replies[i] = Get("/confirm?message" + std::to_string(i)); });
  // 50 ms is enough for the clients to arrive and well short of the 200 ms they spend in Queuer.
  // The page fetched next runs among their queued messages and must still answer 200.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(StatusLine(Get("/robots.txt")), "HTTP/1.0 200 OK");
  for (std::thread& t : clients) t.join();
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(StatusLine(replies[i]), "HTTP/1.0 404 File Not Found");
    // Reply i must contain message i and neither of the other two.
    for (int j = 0; j < 3; j++)
      EXPECT_EQ(Body(replies[i]).find("message" + std::to_string(j)) != std::string::npos, i == j) << replies[i];
  }
}

TEST_F(RequestTest, PageLimit) {
  // The largest page accepted is 5120 bytes smaller than the buffer. One byte more turns the whole
  // reply into an error that names both sizes.
  std::string reply = Get("/guess-format?166912");
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 OK");
  EXPECT_EQ(Body(reply).size(), 166912u);
  reply = Get("/guess-format?166913");
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 500 Internal Error");
  EXPECT_EQ(Body(reply), "Result overflow (166913/172032).\n");
}

TEST_F(RequestTest, StalledUploadsHoldNoBuffer) {
  // Five uploads that announce a body and never send it are read before a
  // buffer is claimed: a page request still gets one at once.
  std::vector<int> stalled;
  // One more upload than there are buffers, so if each of them held one, the page below would have
  // to wait.
  for (int i = 0; i < 5; i++) {
    int fd = ConnectTo(port_);
    std::string head = "POST /version HTTP/1.0\r\nContent-length: 1000\r\n\r\nab";
    (void)!write(fd, head.data(), head.size());
    stalled.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto t0 = Clock::now();
  EXPECT_EQ(Body(Get("/robots.txt")), "User-agent: *\nDisallow: /\n");
  // Five seconds is far below the 20 s wait for a buffer, so a page that had to queue and time out
  // fails here.
  EXPECT_LT(Since(t0), 5);
  for (int fd : stalled) close(fd);
}

TEST_F(RequestTest, FifthPageWaitsTwentySecondsForABuffer) {
  // Must be reset before the holders start, since a gate left open by an earlier test would let
  // Hold return at once.
  release = false;
  std::vector<std::thread> holders;
  std::vector<std::string> replies(4);
  for (int i = 0; i < 4; i++) holders.emplace_back([this, i, &replies] { replies[i] = Get("/search"); });
  // The wait below means something only when all four buffers are taken, so the test stops here if
  // the holders have not arrived within 10 s.
  ASSERT_TRUE([] {
    auto t0 = Clock::now();
    while (held < 4 && Since(t0) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return held == 4;
  }());
  auto t0 = Clock::now();
  std::string reply = Get("/robots.txt?fifth");
  double waited = Since(t0);
  EXPECT_EQ(StatusLine(reply), "HTTP/1.0 500 Internal Error");
  EXPECT_EQ(Body(reply), "Timeout waiting for request buffer!\n");
  EXPECT_GE(waited, 19.9);
  EXPECT_LT(waited, 40);
  EXPECT_EQ(AccessLine("fifth"), "");  // no page, no access line
  // Opened after the measurement, because a buffer given back earlier would let the fifth page
  // succeed.
  release = true;
  for (std::thread& t : holders) t.join();
  for (const std::string& r : replies) EXPECT_EQ(Body(r), "held");
}

TEST_F(RequestTest, WaitingPageGetsTheFirstBufferGivenBack) {
  // A page that finds all four buffers held is woken when one comes back,
  // well before its 20 s are up, and is built in that buffer.
  release = false;
  std::vector<std::thread> holders;
  std::vector<std::string> replies(4);
  for (int i = 0; i < 4; i++) holders.emplace_back([this, i, &replies] { replies[i] = Get("/search"); });
  for (auto t0 = Clock::now(); held < 4 && Since(t0) < 10;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(held, 4);
  std::string waiting;
  std::atomic<bool> answered{false};
  // Get blocks until the reply is there, so the waiting request needs a thread of its own.
  // answered is set after the reply is stored.
  std::thread fifth([this, &waiting, &answered] {
    waiting = Get("/robots.txt?waiting");
    answered = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(answered);  // still waiting while all four are held
  auto t0 = Clock::now();
  release = true;
  fifth.join();
  // A limit of 10 s, half the full wait, tells being woken by a returned buffer from running into
  // the timeout.
  EXPECT_LT(Since(t0), 10);
  EXPECT_EQ(Body(waiting), "User-agent: *\nDisallow: /\n");
  for (std::thread& t : holders) t.join();
  for (const std::string& r : replies) EXPECT_EQ(Body(r), "held");
}

}  // namespace
}  // namespace qel_test
