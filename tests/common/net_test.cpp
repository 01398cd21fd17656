#include "common/net.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

std::atomic<int> idle_result{0};
int TestIdle() { return idle_result.load(); }

class Net : public ::testing::Test {
 protected:
  void SetUp() override {
    NetInit(TestIdle);
    idle_result = 0;
    ASSERT_EQ(NetListen(kLoopback, 0, false, &listener_), kNetOK);
    ASSERT_EQ(NetGetLocalInfo(listener_, nullptr, &port_), kNetOK);
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    idle_result = 0;
    NetClose(listener_);
  }
  // A connected pair: client from NetOpen, server side from NetAccept.
  void Pair(NetHandle* client, NetHandle* server) {
    ASSERT_EQ(NetOpen(kLoopback, port_, client), kNetOK);
    ASSERT_EQ(NetAccept(listener_, server), kNetOK);
    ASSERT_NE(*server, nullptr);
  }
  NetHandle listener_ = nullptr;
  uint16_t port_ = 0;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

TEST(NetLookup, DottedQuadsAndLongNamesNeedNoLookup) {
  uint32_t a = 0;
  EXPECT_EQ(NetGetIP("10.1.2.3", &a), kNetOK);
  EXPECT_EQ(a, 0x0A010203u);
  a = 0;
  EXPECT_EQ(NetGetIP("10.1.2.3.", &a), kNetOK);
  EXPECT_EQ(a, 0x0A010203u);
  EXPECT_EQ(NetGetIP(std::string(300, 'a').c_str(), &a), kNetNameTooLong);
  EXPECT_EQ(NetGetIP(std::string(256, 'b').c_str(), &a), kNetNameTooLong);
}

TEST(NetLookup, HostsFileNamesBothWays) {
  uint32_t a = 0;
  ASSERT_EQ(NetGetIP("localhost", &a), kNetOK);
  EXPECT_EQ(a, kLoopback);
  a = 0;
  EXPECT_EQ(NetGetIP("localhost", &a), kNetOK);  // from the cache
  EXPECT_EQ(a, kLoopback);
  char name[256];
  ASSERT_EQ(NetGetName(kLoopback, name), kNetOK);
  EXPECT_GT(std::strlen(name), 0u);
  uint32_t back = 0;
  EXPECT_EQ(NetGetIP(name, &back), kNetOK);
  EXPECT_EQ(back, kLoopback);
}

TEST_F(Net, ReadWriteAndEndOfData) {
  NetHandle c, s;
  Pair(&c, &s);
  uint32_t peer = 0;
  EXPECT_EQ(NetIP(s, &peer), kNetOK);
  EXPECT_EQ(peer, kLoopback);
  std::string big(300000, 'x');
  std::thread writer([&] { EXPECT_EQ(NetWrite(c, big.data(), static_cast<long>(big.size())), kNetOK); });
  std::string got;
  char buf[4096];
  while (got.size() < big.size()) {
    long len = sizeof buf;
    ASSERT_EQ(NetRead(s, buf, &len), kNetOK);
    ASSERT_GE(len, 1);
    got.append(buf, len);
  }
  writer.join();
  EXPECT_EQ(got, big);
  EXPECT_EQ(NetWrite(c, "", 0), kNetOK);
  NetClose(c);
  for (int i = 0; i < 2; ++i) {
    long len = sizeof buf;
    EXPECT_EQ(NetRead(s, buf, &len), kNetEnd);
    EXPECT_EQ(len, 0);
  }
  NetClose(s);
}

TEST_F(Net, ShortReadLimitKeepsTheConnection) {
  NetHandle c, s;
  Pair(&c, &s);
  char buf[16];
  long len = sizeof buf;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(NetReadWithin(s, buf, &len, 200), kNetFailed);
  EXPECT_LT(Seconds(t0), 2.0);
  EXPECT_EQ(len, 0);
  ASSERT_EQ(NetWrite(c, "hi", 2), kNetOK);
  len = sizeof buf;
  EXPECT_EQ(NetReadWithin(s, buf, &len, 2000), kNetOK);
  EXPECT_EQ(std::string(buf, len), "hi");
  NetClose(c);
  NetClose(s);
}

TEST_F(Net, ReadLimitEndsTheData) {
  NetSetReadLimit(1);
  NetHandle c, s;
  Pair(&c, &s);
  char buf[16];
  long len = sizeof buf;
  EXPECT_EQ(NetRead(s, buf, &len), kNetEnd);
  NetSetReadLimit(300);
  len = sizeof buf;
  EXPECT_EQ(NetRead(s, buf, &len), kNetEnd);  // stays ended
  NetClose(c);
  NetClose(s);
}

TEST_F(Net, WriteToAPeerThatReadsNothingGivesUp) {
  NetSetWriteLimit(1);
  NetHandle c, s;
  Pair(&c, &s);
  std::string big(64 << 20, 'y');
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(NetWrite(s, big.data(), static_cast<long>(big.size())), kNetFailed);
  EXPECT_LT(Seconds(t0), 10.0);
  NetSetWriteLimit(120);
  t0 = std::chrono::steady_clock::now();
  NetClose(s);  // must not linger on the unsent data
  EXPECT_LT(Seconds(t0), 5.0);
  NetClose(c);
}

TEST_F(Net, IdleCheckMakesEveryWaitGiveUp) {
  NetHandle c, s;
  Pair(&c, &s);
  idle_result = 1;
  char buf[8];
  long len = sizeof buf;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(NetRead(s, buf, &len), 1);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(NetWrite(s, "x", 1), 1);
  NetHandle none = nullptr;
  EXPECT_EQ(NetAccept(listener_, &none), 1);
  EXPECT_EQ(none, nullptr);
  EXPECT_LT(Seconds(t0), 5.0);  // no wait ran out its limit
  idle_result = 0;
  // Nothing was sent while idle.
  len = sizeof buf;
  EXPECT_EQ(NetReadWithin(c, buf, &len, 100), kNetFailed);

  // A read already waiting gives up within a slice once the check turns.
  std::thread later([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    idle_result = 1;
  });
  t0 = std::chrono::steady_clock::now();
  len = sizeof buf;
  EXPECT_EQ(NetRead(s, buf, &len), 1);
  EXPECT_LT(Seconds(t0), 6.0);  // 0.2 s and one 1 s slice
  later.join();
  idle_result = 0;
  NetClose(c);
  NetClose(s);
}

TEST_F(Net, AcceptWaitsForAConnection) {
  NetHandle c = nullptr;
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(NetOpen(kLoopback, port_, &c), kNetOK);
  });
  NetHandle s = nullptr;
  EXPECT_EQ(NetAccept(listener_, &s), kNetOK);
  opener.join();
  ASSERT_NE(s, nullptr);
  NetClose(s);
  NetClose(c);
}

TEST_F(Net, ClosedHandlesAreRecycledAndNullIsIgnored) {
  NetClose(nullptr);
  NetAbort(nullptr);
  char buf[4];
  long len = sizeof buf;
  EXPECT_EQ(NetRead(nullptr, buf, &len), kNetBadHandle);
  EXPECT_EQ(NetWrite(nullptr, "x", 1), kNetBadHandle);
  NetHandle c, s;
  Pair(&c, &s);
  NetClose(s);
  NetHandle again = nullptr;
  ASSERT_EQ(NetOpen(kLoopback, port_, &again), kNetOK);
  EXPECT_EQ(again, s);
  NetHandle s2;
  ASSERT_EQ(NetAccept(listener_, &s2), kNetOK);
  NetClose(s2);
  NetClose(again);
  NetClose(c);
}

TEST(NetFailures, RefusedConnectAndBusyPort) {
  NetHandle l;
  ASSERT_EQ(NetListen(kLoopback, 0, true, &l), kNetOK);
  uint16_t port;
  ASSERT_EQ(NetGetLocalInfo(l, nullptr, &port), kNetOK);
  NetHandle other = nullptr;
  EXPECT_EQ(NetListen(kLoopback, port, false, &other), kNetFailed);
  NetClose(l);
  NetHandle c = nullptr;
  EXPECT_EQ(NetOpen(kLoopback, port, &c), kNetFailed);  // nobody listens any more
  EXPECT_EQ(c, nullptr);
}

// A listener whose queue is full drops new handshakes, like a dead host: the
// connect gives up at its limit, or at once when a stop begins.
TEST(NetFailures, ConnectToAPeerThatDropsTheHandshakeGivesUp) {
  NetInit(TestIdle);
  idle_result = 0;
  NetHandle l;
  ASSERT_EQ(NetListen(kLoopback, 0, true, &l), kNetOK);
  uint16_t port;
  ASSERT_EQ(NetGetLocalInfo(l, nullptr, &port), kNetOK);
  NetSetConnectLimit(300);
  std::vector<NetHandle> queued;
  int result = kNetOK;
  double took = 0;
  for (int i = 0; i < 16 && result == kNetOK; i++) {
    NetHandle c = nullptr;
    auto start = std::chrono::steady_clock::now();
    result = NetOpen(kLoopback, port, &c);
    took = Seconds(start);
    if (result == kNetOK) queued.push_back(c);
  }
  EXPECT_EQ(result, kNetFailed) << "the queue never filled";
  EXPECT_LT(took, 5.0);
  EXPECT_GE(took, 0.25);

  // While a stop is under way the wait ends with the idle check's result.
  NetSetConnectLimit(60 * 1000);
  std::thread stop([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    idle_result = 1;
  });
  NetHandle c = nullptr;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(NetOpen(kLoopback, port, &c), 1);
  EXPECT_LT(Seconds(start), 5.0);
  EXPECT_EQ(c, nullptr);
  stop.join();
  idle_result = 0;
  NetSetConnectLimit(30 * 1000);
  for (NetHandle q : queued) NetClose(q);
  NetClose(l);
}

// Waits must not be limited to descriptors below 1024.
TEST(NetHighDescriptors, EverythingWorksAbove1023) {
  rlimit files;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 1204) {
    files.rlim_cur = files.rlim_max < 1204 ? files.rlim_max : 1204;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  if (files.rlim_cur < 1100) GTEST_SKIP() << "open-file limit too low";
  std::vector<int> filler;
  while (true) {
    int fd = dup(0);
    if (fd < 0) break;
    filler.push_back(fd);
    if (fd >= 1050) break;
  }
  ASSERT_GE(filler.back(), 1050);
  NetInit(nullptr);
  NetHandle l, c, s;
  ASSERT_EQ(NetListen(kLoopback, 0, false, &l), kNetOK);
  uint16_t port;
  ASSERT_EQ(NetGetLocalInfo(l, nullptr, &port), kNetOK);
  ASSERT_EQ(NetOpen(kLoopback, port, &c), kNetOK);
  ASSERT_EQ(NetAccept(l, &s), kNetOK);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(NetWrite(c, "ping", 4), kNetOK);
  char buf[8];
  long len = sizeof buf;
  ASSERT_EQ(NetRead(s, buf, &len), kNetOK);
  EXPECT_EQ(std::string(buf, len), "ping");
  char name[256];
  EXPECT_EQ(NetGetName(kLoopback, name), kNetOK);
  NetClose(s);
  NetClose(c);
  NetClose(l);
  for (int fd : filler) close(fd);
}

}  // namespace
