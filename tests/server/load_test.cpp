// The background program under 500 clients at once: every one answered,
// every request one whole access line, and a second round in the same
// resident memory.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "page_fixture.h"
#include "program_fixture.h"

namespace qel_test {
namespace {

// Takes the number after the six characters of "VmRSS:"; atol skips the padding before it and
// stops at the unit. A status without that line gives -1, which the test's check for a first
// reading above 0 turns into a failure.
long ResidentKiB(int pid) {
  std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// Client threads write it only under Round's lock, and the test reads it after Round has joined
// them. It is not cleared between rounds, so a later message can show an earlier round's failure.
std::string bad;  // the first unexpected reply

// Takes source in host byte order and binds to it before connecting; the local port stays 0, so
// the kernel picks a free one. The caller owns the returned descriptor.
int ConnectFrom(uint32_t source, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    // close may overwrite errno, and the caller builds its message from it.
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// 500 clients, released together, each asking for one of the two pages.
int Round(int port, const std::string& tag) {
  constexpr int kClients = 500;
  std::mutex lock;
  std::condition_variable go;
  bool started = false;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; i++) {
    clients.emplace_back([&, i] {
      {
        // The predicate matters for a thread that gets here after notify_all: it sees started
        // already true and does not wait for a wake-up that has passed.
        std::unique_lock<std::mutex> wait(lock);
        go.wait(wait, [&] { return started; });
      }
      // 500 clients on 25 loopback addresses: the server serves each address
      // only so many connections at once.
      int fd = ConnectFrom(0x7F000001 + i % 25, port);
      if (fd < 0) {
        const std::string why = std::string("(no connection: ") + std::strerror(errno) + ")";
        std::lock_guard<std::mutex> hold(lock);
        if (bad.empty()) bad = why;
        return;
      }
      // Odd clients expect 200 and even ones 404. The "?" directly before the tag is what Lines
      // searches for, so each round's requests can be counted apart.
      std::string uri = (i % 2 ? "/robots.txt?" : "/nosuch?") + tag + std::to_string(i);
      std::string request = "GET " + uri + " HTTP/1.0\r\n\r\n";
      (void)!write(fd, request.data(), request.size());
      std::string reply = ReadAll(fd, 60);
      close(fd);
      std::string expected = i % 2 ? "HTTP/1.0 200 OK" : "HTTP/1.0 404 File Not Found";
      if (StatusLine(reply) == expected) {
        answered++;
      } else {
        std::lock_guard<std::mutex> hold(lock);
        if (bad.empty()) bad = reply.empty() ? "(nothing)" : reply.substr(0, 300);
      }
    });
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    started = true;
  }
  go.notify_all();
  // The threads hold references to this function's locals, so all of them must end before it
  // returns.
  for (std::thread& t : clients) t.join();
  return answered.load();
}

// A line counts only if it starts with a loopback address and also holds the tag, the " - - ["
// part and the protocol's closing quote. Two requests run together on one line therefore count
// once, and the total falls short of 500.
int Lines(const std::string& log, const std::string& tag) {
  int whole = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find("?" + tag) != std::string::npos && line.rfind("127.0.0.", 0) == 0 && line.find(" - - [") != std::string::npos &&
        line.find(" HTTP/1.0\" ") != std::string::npos)
      whole++;
  return whole;
}

TEST_F(ProgramTest, FiveHundredClientsAtOnce) {
  Outcome start = StartServing();
  ASSERT_EQ(start.status, 0) << start.output;
  int pid = Pid();
  EXPECT_EQ(Round(port_, "warm"), 500) << bad;
  EXPECT_EQ(Round(port_, "first"), 500) << bad;
  ASSERT_TRUE(WaitFor([this] { return Lines(Log(), "first") == 500; }, 10)) << Lines(Log(), "first");
  // Read after two rounds, so memory the server gains when load first arrives is already part of
  // the baseline.
  long first = ResidentKiB(pid);
  EXPECT_EQ(Round(port_, "second"), 500) << bad;
  ASSERT_TRUE(WaitFor([this] { return Lines(Log(), "second") == 500; }, 10)) << Lines(Log(), "second");
  ASSERT_GT(first, 0);
#ifndef __SANITIZE_ADDRESS__
  // The allowance is the larger of 4096 KiB and a tenth of the baseline: 20000 KiB may grow by
  // 4096, 60000 KiB by 6000.
  long second = ResidentKiB(pid);
  // (AddressSanitizer keeps freed memory in quarantine, so it grows there.)
  EXPECT_LE(second, first + std::max(4096L, first / 10)) << first << " KiB after the first round";
#endif
}

}  // namespace
}  // namespace qel_test
