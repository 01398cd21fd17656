// A DNS server of our own for tests: dnsmasq on a free loopback port with the
// PTR records a test gives, optionally logging every query it is asked.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace qel_test {

// Per-try time-out for lookups dnsmasq answers: it answers in milliseconds,
// but a loaded machine can hold it up for seconds.
constexpr int kDnsmasqAnswerMs = 5000;

// A loopback UDP port free right now; with keep_fd the socket stays bound
// (a server that never answers), otherwise it is closed for another to take.
inline int FreeUdpPort(int* keep_fd = nullptr) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  socklen_t len = sizeof(sa);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  if (keep_fd)
    *keep_fd = fd;
  else
    close(fd);
  return ntohs(sa.sin_port);
}

class Dnsmasq {
 public:
  // records are dnsmasq --ptr-record values ("4.3.2.1.in-addr.arpa,name");
  // with a query_log, every question asked is logged there for Queries().
  // dnsmasq takes its port on the command line: a port taken by another
  // program before dnsmasq binds it makes dnsmasq exit, and another is tried.
  explicit Dnsmasq(std::vector<std::string> records, std::string query_log = "")
      : records_(std::move(records)), log_(std::move(query_log)) {
    for (int attempt = 0; attempt < 8 && !Start(); attempt++) {
    }
  }
  ~Dnsmasq() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Dnsmasq(const Dnsmasq&) = delete;
  Dnsmasq& operator=(const Dnsmasq&) = delete;

  std::string Servers() const { return "127.0.0.1:" + std::to_string(port_); }

  // The answer of dig -x, as an outside reference.
  std::string Dig(const char* dotted) const {
    std::string command = "dig +short +time=5 +tries=2 -x " + std::string(dotted) + " @127.0.0.1 -p " +
                          std::to_string(port_) + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char line[512];
      while (std::fgets(line, sizeof(line), pipe)) out += line;
      pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // PTR questions the server was asked so far, leaving out the readiness probe.
  int Queries() const {
    std::ifstream in(log_);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
      n += line.find("query[PTR]") != std::string::npos && line.find(kProbeName) == std::string::npos;
    return n;
  }

  // dnsmasq is running (it answered its probe, or is alive but slow).
  bool up = false;

 private:
  // A record of the fixture's own, asked until dnsmasq itself answers it.
  static constexpr const char* kProbeAddress = "127.0.0.1";
  static constexpr const char* kProbeName = "1.0.0.127.in-addr.arpa";
  static constexpr const char* kProbeAnswer = "dnsmasq-ready.test.";

  bool Start() {
    port_ = FreeUdpPort();
    std::vector<std::string> args = {"dnsmasq",
                                     "--keep-in-foreground",
                                     "--port=" + std::to_string(port_),
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--conf-file=/dev/null",
                                     "--pid-file=",
                                     "--user=root",
                                     "--local=/in-addr.arpa/",
                                     std::string("--ptr-record=") + kProbeName + ",dnsmasq-ready.test"};
    for (const std::string& r : records_) args.push_back("--ptr-record=" + r);
    if (log_.empty()) {
      args.push_back("--log-facility=/dev/null");
    } else {
      args.push_back("--log-queries");
      args.push_back("--log-facility=" + log_);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      execv("/usr/sbin/dnsmasq", argv.data());
      _exit(127);
    }
    // Ready once dnsmasq gives its real answer to the probe (dig reports a
    // server not yet listening on its output too).
    for (int i = 0; i < 50; i++) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;  // reaped: never signalled again
        return false;
      }
      if (Dig(kProbeAddress) == kProbeAnswer) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    up = true;  // up, if slow: the tests say what is missing
    return true;
  }

  std::vector<std::string> records_;
  std::string log_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace qel_test
