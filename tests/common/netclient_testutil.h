// Sinks and small file helpers shared by the URL client tests.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/netclient.h"
#include "common/writer.h"

// A client and its URL text: clients keep the caller's pointer, so the text
// lives (at a fixed place) as long as the client.
struct Held {
  std::unique_ptr<std::string> url;
  std::unique_ptr<NetClient> client;
  NetClient* operator->() { return client.get(); }
};

inline Held Make(const std::string& url) {
  Held h{std::make_unique<std::string>(url), nullptr};
  h.client = NetClient::New(h.url->c_str());
  return h;
}

// Collects every byte; optionally takes at most `step` bytes per call, or says
// stop after `stop_after` bytes.
class StringSink : public Writer {
 public:
  explicit StringSink(long step = 0, long stop_after = -1) : step_(step), stop_after_(stop_after) {}
  unsigned char operator()(char const* data, long* len) override {
    ++calls;
    if (stop_after_ >= 0 && static_cast<long>(text.size()) >= stop_after_) return 0;
    if (step_ > 0 && *len > step_) *len = step_;
    text.append(data, *len);
    return 1;
  }
  std::string text;
  long calls = 0;

 private:
  long step_;
  long stop_after_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// Bytes that differ at every position, so an offset slip shows.
inline std::string Pattern(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  unsigned x = seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

// A fresh temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/qelnc.XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    if (std::system(cmd.c_str())) {
    }
  }
  std::string path;
};

// True when data equals bytes from..to (to -1: the end) of file, checked by
// writing data out and comparing the two files with cmp.
inline bool CmpIdentical(const std::string& data, const std::string& file, long from = 0,
                         long to = -1) {
  long full = static_cast<long>(ReadFile(file).size());
  if (to < 0 || to > full) to = full;
  if (from > to) from = to;
  if (static_cast<long>(data.size()) != to - from) return false;
  char name[] = "/tmp/qelnc_got.XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return false;
  close(fd);
  std::string got = name;
  WriteFile(got, data);
  std::string cmd = "cmp -s -n " + std::to_string(to - from) + " -i " + std::to_string(from) +
                    ":0 '" + file + "' '" + got + "'";
  int rc = std::system(cmd.c_str());
  unlink(got.c_str());
  return rc == 0;
}

extern char** environ;

// A server process started by a test; stopped (TERM, then KILL) when it goes.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { Stop(); }

  // Starts argv; with capture, the child's standard output comes through Line().
  bool Start(const std::vector<std::string>& argv, bool capture = false) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int fds[2] = {-1, -1};
    if (capture) {
      if (pipe2(fds, O_CLOEXEC) != 0) return false;
      posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    }
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    // Its own process group, so that Stop() also reaches what it starts.
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&at, 0);
    int rc = posix_spawn(&pid_, args[0], &fa, &at, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    if (capture) {
      close(fds[1]);
      out_ = fds[0];
    }
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  // One line of the child's output, waiting at most ms milliseconds.
  std::string Line(int ms = 10000) {
    std::string line;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (out_ >= 0) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) break;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) break;
      char c;
      if (read(out_, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    return line;
  }

  void Stop() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
      }
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
  }
  pid_t pid() const { return pid_; }
  // True once the child has ended (it is reaped here).
  bool Exited() {
    if (pid_ <= 0) return true;
    if (waitpid(pid_, nullptr, WNOHANG) != pid_) return false;
    pid_ = -1;
    return true;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// A loopback TCP port bound and never listened on: connections to it are
// refused for as long as the object lives, and no other program can take it.
class RefusedPort {
 public:
  RefusedPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t sl = sizeof sa;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &sl) == 0)
      port = ntohs(sa.sin_port);
  }
  ~RefusedPort() { close(fd_); }
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;
  int port = 0;

 private:
  int fd_;
};

// Waits until something accepts connections on the loopback port.
inline bool WaitForPort(int port, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    close(fd);
    if (rc == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Starts a server that takes its port from its configuration or command line,
// which argv_for(port) writes for the port offered. The port is one the system
// handed out a moment ago; when another program takes it first, the server
// exits and another port is tried. The port the server answers on, or 0.
inline int StartOnFreePort(Child& server,
                           const std::function<std::vector<std::string>(int)>& argv_for,
                           int tries = 8) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    int port = 0;
    {
      RefusedPort offer;  // only for the number: closed before the server binds it
      port = offer.port;
    }
    if (port == 0 || !server.Start(argv_for(port))) continue;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool up = false;
    while (!server.Exited() && std::chrono::steady_clock::now() < end) {
      if (WaitForPort(port, 100)) {
        // Still running a moment later: it is ours that answered, not another
        // program's on the same port while ours gave up.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        up = !server.Exited();
        break;
      }
    }
    if (up) return port;
    server.Stop();
  }
  return 0;
}

// Python's http.server over folder on a port the system picks; the port it
// reports, or 0.
inline int StartHttpServer(Child& server, const std::string& folder) {
  if (!server.Start({"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                     "--directory", folder},
                    true))
    return 0;
  // "Serving HTTP on 127.0.0.1 port 40123 (http://127.0.0.1:40123/) ..."
  int port = 0;
  std::string line = server.Line();
  size_t at = line.find(" port ");
  if (at != std::string::npos) port = std::atoi(line.c_str() + at + 6);
  return port > 0 && WaitForPort(port) ? port : 0;
}

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// A local account for the FTP and SFTP servers of one test program, named
// after the program's process ("qelt<pid>") so programs running side by side
// never share one. Its random password lives only in this object; the account
// goes with it, and accounts that killed programs left behind are removed by
// the next program that makes one. Only root can do this.
class TestAccount {
 public:
  TestAccount() : name_("qelt" + std::to_string(getpid())) {
    Locked([this] {
      RemoveLeftovers();
      std::mt19937_64 rng(std::random_device{}());
      password_ = "pw" + std::to_string(rng() % 1000000000000ULL);
      ok_ = Run("useradd -M -d / -s /bin/sh " + name_ + " >/dev/null 2>&1");
      // Through a pipe: the password never appears in a command line or a file.
      FILE* p = ok_ ? popen("chpasswd", "w") : nullptr;
      if (p) std::fprintf(p, "%s:%s\n", name_.c_str(), password_.c_str());
      ok_ = p && pclose(p) == 0;
    });
  }
  ~TestAccount() {
    Locked([this] { Run("userdel -f " + name_ + " >/dev/null 2>&1"); });
  }
  TestAccount(const TestAccount&) = delete;
  TestAccount& operator=(const TestAccount&) = delete;

  const std::string& name() const { return name_; }
  const std::string& password() const { return password_; }
  bool ok() const { return ok_; }

 private:
  // The account tools each lock the account files and give up when another
  // holds them; programs running side by side take turns here instead.
  static void Locked(const std::function<void()>& work) {
    int fd = open("/run/lock/qelnc-accounts.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) flock(fd, LOCK_EX);
    work();
    if (fd >= 0) close(fd);
  }
  // Accounts of test programs that no longer run.
  static void RemoveLeftovers() {
    std::ifstream passwd("/etc/passwd");
    std::string line;
    while (std::getline(passwd, line)) {
      std::string user = line.substr(0, line.find(':'));
      if (user.size() <= 4 || user.compare(0, 4, "qelt") != 0 ||
          user.find_first_not_of("0123456789", 4) != std::string::npos)
        continue;
      if (kill(std::stoi(user.substr(4)), 0) != 0 && errno == ESRCH)
        Run("userdel -f " + user + " >/dev/null 2>&1");
    }
  }
  std::string name_;      // the account's name
  std::string password_;  // its password, held nowhere else
  bool ok_ = false;       // made and given its password
};
