// The server front inside the test program: the built-in HTTP server on a
// loopback port with DoRequest as its handler, a fresh configuration per
// test, and a raw-socket client. The access lines the requests print are
// caught in a file.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "../pool_environment.h"
#include "common/httpserver.h"
#include "common/net.h"
#include "config/config.h"
#include "server/dispatch.h"
#include "server/request.h"
#include "server/startup.h"

namespace qel_test {

using Clock = std::chrono::steady_clock;
inline double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

inline int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer closes or `seconds` pass.
inline std::string ReadAll(int fd, double seconds = 30) {
  std::string out;
  auto t0 = Clock::now();
  char buf[16384];
  while (Since(t0) < seconds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, n);
  }
  return out;
}

inline std::string Body(const std::string& reply) {
  size_t e = reply.find("\r\n\r\n");
  return e == std::string::npos ? "" : reply.substr(e + 4);
}
inline std::string StatusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

class PageServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The access lines go to standard output: into a file the tests read.
    char pattern[] = "/tmp/qel_pages_XXXXXX";
    log_path_ = std::string(mkdtemp(pattern)) + "/access.log";
    std::fflush(stdout);
    saved_stdout_ = dup(STDOUT_FILENO);
    int fd = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    CFGReset(1);
    NetworkInit();
    BuffInit();
    NetListen(0x7F000001, 0, false, &listener_);
    uint16_t port = 0;
    NetGetLocalInfo(listener_, nullptr, &port);
    port_ = port;
    SetServerPortForTest(port_);
    SetServerNameForTest("localhost");
    HTTPServerStreamStart("Qelvora/3.0.14", listener_, DoRequest, 0x7F000001, port_);
  }
  static void TearDownTestSuite() {
    HTTPServerExit(true);
    auto t0 = Clock::now();
    while (HTTPServerWorkers() > 0 && Since(t0) < 10) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    NetClose(listener_);
    std::fflush(stdout);
    dup2(saved_stdout_, STDOUT_FILENO);
    // The test framework's own report went to the file too.
    std::fputs(AccessLog().c_str(), stdout);
  }
  void SetUp() override { CFGReset(1); }

  // Sends a whole request and returns the whole reply.
  std::string Send(const std::string& request) {
    int fd = ConnectTo(port_);
    if (fd < 0) return "(no connection)";
    (void)!write(fd, request.data(), request.size());
    std::string out = ReadAll(fd);
    close(fd);
    return out;
  }
  std::string Get(const std::string& uri, const std::string& headers = "") {
    return Send("GET " + uri + " HTTP/1.0\r\n" + headers + "\r\n");
  }

  // The access lines printed so far.
  static std::string AccessLog() {
    std::fflush(stdout);
    FILE* f = std::fopen(log_path_.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (f && (n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    if (f) std::fclose(f);
    return out;
  }
  // The last access line that contains `part`.
  static std::string AccessLine(const std::string& part) {
    std::string log = AccessLog();
    size_t at = log.rfind(part);
    if (at == std::string::npos) return "";
    size_t start = log.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return log.substr(start, log.find('\n', at) - start);
  }

  static inline NetHandle listener_ = nullptr;
  static inline int port_ = 0;
  static inline int saved_stdout_ = -1;
  static inline std::string log_path_;
};

}  // namespace qel_test
