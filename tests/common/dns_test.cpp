/*
 * Tests a reverse DNS resolver and its cache file, both on prepared cache text and with live
 * lookups against a dnsmasq on loopback or a port that never answers. Answers come back through
 * the Collect callback, which appends them to a global list; two more globals decide what Collect
 * and Yield return, and SetUp resets all three. A live test names its servers before DNSInit, sets
 * the callback, queues addresses with DNSTran and polls until nothing is outstanding. It calls
 * DNSFini before it reads the cache file.
 */
#include "common/dns.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/pool.h"
#include "tests/dnsmasq_fixture.h"
#include "tests/pool_environment.h"

namespace {

struct Answer {
  unsigned long address;
  std::string name;  // "" for none
  // Minutes since the epoch, the unit of the first field of a cache line.
  unsigned long time;
  bool timed_out;
};

std::vector<Answer> answers;
// What Collect returns to the resolver: 1 keeps an entry as it is, 3 gives it a new time, 0 drops
// it.
int keep_answer = 1;
int yields_left = -1;  // -1: never stop

// Copies the name, so a recorded answer does not depend on the resolver's buffer, and turns a null
// name into "".
int Collect(void*, unsigned long address, const char* name, unsigned long time, unsigned char timed_out) {
  answers.push_back({address, name ? name : "", time, timed_out != 0});
  return keep_answer;
}

unsigned char Yield() {
  if (yields_left < 0) return 1;
  // Tests before it counts down. With yields_left at 1 the first call says go on and the second
  // says stop; that second call leaves -1 behind, so stop is said once and later calls say go on
  // again.
  return yields_left-- > 0;
}

unsigned long Addr(const char* dotted) {
  in_addr in;
  inet_pton(AF_INET, dotted, &in);
  return ntohl(in.s_addr);
}

// A file that cannot be opened reads as "", the same as an empty one.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using qel_test::FreeUdpPort;

class DnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/qel-dns-XXXXXX";
    dir_ = mkdtemp(name);
    cache_.SetPath((dir_ + "/dnscache").c_str());
    // These globals outlive the fixture object, so values left by the previous test are cleared
    // here.
    answers.clear();
    keep_answer = 1;
    yields_left = -1;
    pool_ = MPNew();
    // Turns off the pause between lookups, so tests can queue many at once; WaitTicksPaceTheQueue
    // sets its own.
    DNSSetWaitTicks(0);
  }
  void TearDown() override {
    // Runs after every test, including those that never called DNSInit.
    DNSPostFini();
    DNSSetTestServers(nullptr, 0);
    MPDelete(pool_);
    std::system(("rm -rf " + dir_).c_str());
  }
  std::string CachePath() const { return dir_ + "/dnscache"; }
  void WriteCache(const std::string& text) {
    std::ofstream out(CachePath());
    out << text;
  }

  std::string dir_;
  FileSpec cache_;
  void* pool_ = nullptr;
};

TEST_F(DnsTest, CleanHostNames) {
  // Capitals are lowered, trailing dots go, a colon ends the name, and blanks, underscores and
  // bytes above ASCII are dropped. '@' and '/' stay. A result without a dot becomes empty, so
  // "nodot" gives "".
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"Host.Example.COM.", "host.example.com"},
      {"nodot", ""},
      {"a.b:8080", "a.b"},
      {":a.b", ""},
      {"", ""},
      {"we\xe9ird_na me.org..", "weirdname.org"},
      {"user@mail.host/x", "user@mail.host/x"},
  };
  for (const auto& c : cases) {
    char name[256];
    // CleanHost edits its argument in place, so each case is copied out of its literal first.
    std::snprintf(name, sizeof(name), "%s", c.in);
    CleanHost(name);
    EXPECT_STREQ(name, c.out) << c.in;
  }
}

TEST_F(DnsTest, CacheLinesAreCheckedOnLoad) {
  // Good lines come with each of the three line endings: LF, CR LF and a lone CR.
  WriteCache(
      "29000000 1.2.3.4 host.example.com extra words\n"
      "29000001 1.2.3.5 *\r\n"
      "29000002 1.2.3.6 trailing.dots..\r"
      "29000003 1.2.3.7\n"           // no third field: corrupt
      "29000004 1.2.3.256 a.b\n"     // byte above 255: corrupt
      "x 1.2.3.8 a.b\n"              // no time: corrupt
      "\n"                           // blank: passed over
      "12\n"                         // shorter than 4 bytes with its end: passed over
      "29000005 1.2.3.9 " + std::string(256, 'a') + "\n");  // name too long: corrupt
  DNSSetResultFunct(nullptr, Collect, nullptr);
  testing::internal::CaptureStdout();
  DNSLoad(cache_, pool_);
  std::string out = testing::internal::GetCapturedStdout();
  // Three good lines reach the callback. Of the other six, four are counted as corrupt, while the
  // blank line and the 3-byte "12" line are passed over without being counted.
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].address, Addr("1.2.3.4"));
  EXPECT_EQ(answers[0].name, "host.example.com");
  EXPECT_EQ(answers[0].time, 29000000u);
  EXPECT_EQ(answers[1].name, "");
  EXPECT_EQ(answers[2].name, "trailing.dots");
  EXPECT_EQ(out, "4 corrupt lines in the DNS lookup cache were ignored.\n");

  answers.clear();
  FileSpec missing;
  missing.SetPath((dir_ + "/none").c_str());
  DNSLoad(missing, pool_);
  EXPECT_TRUE(answers.empty());
}

TEST_F(DnsTest, ExpireKeepsRecentEntriesAndReplacesTheFile) {
  // 181440 minutes are 126 days. An entry of exactly that age is kept, one a minute older expires.
  unsigned long now = static_cast<unsigned long>(time(nullptr)) / 60;
  std::ostringstream text;
  text << now - 10 << " 10.0.0.1 fresh.example\n"
       << now - 181440 << " 10.0.0.2 edge.example\n"
       << now - 181441 << " 10.0.0.3 stale.example\n"
       << "garbage line\n";
  WriteCache(text.str());
  DNSSetResultFunct(nullptr, Collect, Yield);
  testing::internal::CaptureStdout();
  DNSExpire(cache_, pool_);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("1 DNS cache entries expired, 2 entries kept"), std::string::npos) << out;
  EXPECT_NE(out.find("1 corrupt lines"), std::string::npos) << out;
  std::ostringstream kept;
  kept << now - 10 << " 10.0.0.1 fresh.example\n" << now - 181440 << " 10.0.0.2 edge.example\n";
  EXPECT_EQ(ReadFile(CachePath()), kept.str());
  // No work file may be left beside the cache.
  EXPECT_NE(access((CachePath() + ".new").c_str(), F_OK), 0);

  // Answer 3 refreshes, 0 drops.
  keep_answer = 3;
  testing::internal::CaptureStdout();
  // Each further run starts from the file the run before wrote, here the two entries that were
  // kept.
  DNSExpire(cache_, pool_);
  testing::internal::GetCapturedStdout();
  std::string refreshed = ReadFile(CachePath());
  EXPECT_EQ(refreshed.find(std::to_string(now - 10)), std::string::npos);
  keep_answer = 0;
  testing::internal::CaptureStdout();
  DNSExpire(cache_, pool_);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(ReadFile(CachePath()), "");
}

TEST_F(DnsTest, StoppedExpireLeavesTheOldCache) {
  std::string text;
  for (int i = 0; i < 5000; i++) text += "29000000 10.0.0." + std::to_string(i % 250 + 1) + " h.example\n";
  WriteCache(text);
  DNSSetResultFunct(nullptr, Collect, Yield);
  yields_left = 1;  // the walk stops at its second yield point (line 4096)
  testing::internal::CaptureStdout();
  DNSExpire(cache_, pool_);
  testing::internal::GetCapturedStdout();
  // The other 904 of the 5000 lines never reach the callback.
  EXPECT_EQ(answers.size(), 4096u);
  // The cache is replaced only after a complete walk, so a stopped one must leave it byte for byte
  // as it was.
  EXPECT_EQ(ReadFile(CachePath()), text);
  EXPECT_NE(access((CachePath() + ".new").c_str(), F_OK), 0);
}

TEST_F(DnsTest, EndMarkerAndRefusedSecondUser) {
  ASSERT_TRUE(DNSInit(&cache_));
  DNSSetResultFunct(nullptr, Collect, nullptr);
  // The resolver has one user at a time; a second DNSInit is refused until DNSFini.
  EXPECT_FALSE(DNSInit(nullptr));
  // Address 0 needs no lookup. It comes straight back through the callback, so a caller can use it
  // to mark the end of its queue.
  EXPECT_EQ(DNSTran(0), 1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].address, 0u);
  EXPECT_EQ(answers[0].name, "");
  EXPECT_FALSE(answers[0].timed_out);
  DNSFini();
  EXPECT_EQ(ReadFile(CachePath()), "");  // the end marker is no answer
  EXPECT_EQ(DNSBlkSize(), 0);
  EXPECT_EQ(DNSTasks(), 0);
  EXPECT_NE(std::string(DNSCopyright()).find("c-ares"), std::string::npos);
}

using qel_test::Dnsmasq;
constexpr int kAnswerMs = qel_test::kDnsmasqAnswerMs;

// A DNS server of our own on loopback, with a few PTR records.
std::vector<std::string> PtrRecords() {
  // PTR names hold the address bytes in reverse: 4.3.2.1.in-addr.arpa is the record of 1.2.3.4.
  // There is none for 1.2.3.6.
  return {"4.3.2.1.in-addr.arpa,Host.Example.COM.", "5.3.2.1.in-addr.arpa,nodot", "7.3.2.1.in-addr.arpa,www.example.org",
          "8.3.2.1.in-addr.arpa,we@ird/x.example.com", "9.3.2.1.in-addr.arpa,sp_ace.example.com"};
}

// Services the resolver until no lookup is outstanding, for at most 30 s (a
// loaded machine can keep dnsmasq from answering for seconds).
void WaitComplete() {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The body is empty because DNSIsComplete does the servicing itself. The loop may also end on
  // the time limit, so callers check how many answers arrived.
  while (!DNSIsComplete() && std::chrono::steady_clock::now() < end) {
  }
}

TEST_F(DnsTest, LooksUpAgainstARealServer) {
  Dnsmasq server(PtrRecords());
  // Asking with dig first shows that the server is up, so a later failure points at the resolver.
  ASSERT_EQ(server.Dig("1.2.3.4"), "host.example.com.");
  DNSSetTestServers(server.Servers().c_str(), kAnswerMs);
  ASSERT_TRUE(DNSInit(&cache_));
  DNSSetResultFunct(nullptr, Collect, nullptr);
  const char* addresses[] = {"1.2.3.4", "1.2.3.5", "1.2.3.6", "1.2.3.7"};
  for (const char* a : addresses) ASSERT_EQ(DNSTran(Addr(a)), 1);
  WaitComplete();
  DNSFini();
  ASSERT_EQ(answers.size(), 4u);
  std::map<unsigned long, std::string> names;
  for (const Answer& a : answers) {
    // Answers may arrive in any order, so they are looked up by address rather than by position.
    names[a.address] = a.name;
    EXPECT_FALSE(a.timed_out);
  }
  // Our names are dig's with the trailing dot dropped; a name without a dot is none.
  EXPECT_EQ(names[Addr("1.2.3.4")] + ".", server.Dig("1.2.3.4"));
  EXPECT_EQ(names[Addr("1.2.3.7")] + ".", server.Dig("1.2.3.7"));
  EXPECT_EQ(names[Addr("1.2.3.5")], "");
  EXPECT_EQ(names[Addr("1.2.3.6")], "");
  EXPECT_EQ(server.Dig("1.2.3.6"), "");

  std::string cache = ReadFile(CachePath());
  unsigned long minutes = static_cast<unsigned long>(time(nullptr)) / 60;
  EXPECT_NE(cache.find(" 1.2.3.4 host.example.com\n"), std::string::npos) << cache;
  EXPECT_NE(cache.find(" 1.2.3.5 *\n"), std::string::npos) << cache;
  EXPECT_NE(cache.find(" 1.2.3.6 *\n"), std::string::npos) << cache;
  // stoul stops at the first blank, which yields the time field of the first line.
  unsigned long first = std::stoul(cache);
  // The minute may turn between the lookup and this check, hence a difference of 0 or 1.
  EXPECT_LE(minutes - first, 1u);

  // What was written reads back.
  answers.clear();
  DNSSetResultFunct(nullptr, Collect, nullptr);
  DNSLoad(cache_, pool_);
  EXPECT_EQ(answers.size(), 4u);
}

// A PTR answer is outside input: a name with bytes no host name has ('@' and
// '/', which the cleaner keeps, or '_', which it drops) counts as none.
TEST_F(DnsTest, AnswersThatAreNoHostNamesCountAsUnresolved) {
  Dnsmasq server(PtrRecords());
  // The server does return a name here, so an empty answer below comes from the resolver's own
  // check.
  ASSERT_NE(server.Dig("1.2.3.8"), "");
  DNSSetTestServers(server.Servers().c_str(), kAnswerMs);
  ASSERT_TRUE(DNSInit(&cache_));
  DNSSetResultFunct(nullptr, Collect, nullptr);
  ASSERT_EQ(DNSTran(Addr("1.2.3.8")), 1);
  ASSERT_EQ(DNSTran(Addr("1.2.3.9")), 1);
  WaitComplete();
  DNSFini();
  ASSERT_EQ(answers.size(), 2u);
  for (const Answer& a : answers) EXPECT_EQ(a.name, "") << a.address;
  std::string cache = ReadFile(CachePath());
  EXPECT_NE(cache.find(" 1.2.3.8 *\n"), std::string::npos) << cache;
  EXPECT_NE(cache.find(" 1.2.3.9 *\n"), std::string::npos) << cache;
  EXPECT_TRUE(DNSValidName("a-b.example.com"));
  EXPECT_FALSE(DNSValidName(""));
  EXPECT_FALSE(DNSValidName(std::string(256, 'a').c_str()));
  // 255 characters is the longest valid name, and this check asks for no dot.
  EXPECT_TRUE(DNSValidName(std::string(255, 'a').c_str()));
}

TEST_F(DnsTest, SilentServerNeverBlocksAndTimeOutsAreNotCached) {
  int silent_fd;
  // Holding the socket open keeps the port taken. On a closed port the system could report an
  // error at once, and the lookups would not run into their time limit.
  int port = FreeUdpPort(&silent_fd);  // bound, never answers
  DNSSetTestServers(("127.0.0.1:" + std::to_string(port)).c_str(), 300);
  ASSERT_TRUE(DNSInit(&cache_));
  DNSSetResultFunct(nullptr, Collect, nullptr);
  for (int i = 1; i <= 100; i++) ASSERT_EQ(DNSTran(Addr("10.1.0.0") + static_cast<unsigned long>(i)), 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DNSTran(Addr("10.2.0.1")), 0);  // the 101st waits for room, briefly
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(waited, 1.0);
  WaitComplete();
  EXPECT_TRUE(DNSIsComplete());
  DNSFini();
  close(silent_fd);
  // The refused 101st address gets no callback, because it never entered the queue.
  ASSERT_EQ(answers.size(), 100u);
  for (const Answer& a : answers) EXPECT_TRUE(a.timed_out);
  EXPECT_EQ(ReadFile(CachePath()), "");
}

TEST_F(DnsTest, WaitTicksPaceTheQueue) {
  int silent_fd;
  int port = FreeUdpPort(&silent_fd);
  DNSSetTestServers(("127.0.0.1:" + std::to_string(port)).c_str(), 200);
  DNSSetWaitTicks(500);  // more than 120 means 120
  ASSERT_TRUE(DNSInit(nullptr));
  DNSSetResultFunct(nullptr, Collect, nullptr);
  // The first lookup goes out once the gap since the last one has passed
  // (at most two seconds); one in the same tick right after it waits.
  int first = 0;
  // 300 rounds of 10 ms give at least 3 seconds, more than the longest gap.
  for (int i = 0; i < 300 && !first; i++) {
    first = DNSTran(Addr("10.3.0.1"));
    if (!first) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(first, 1);
  EXPECT_EQ(DNSTran(Addr("10.3.0.2")), 0);
  DNSFini();
  close(silent_fd);
}

}  // namespace
