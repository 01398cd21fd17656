// Runs the qelvora program itself in a folder of its own: a configuration, a
// logs folder and the data folder the program makes, with helpers to start
// it, talk to it over loopback and read what it wrote.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace qel_test {

inline const std::string kProgram = QEL_BINARY_DIR "/qelvora";

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The output and exit status of a shell command.
struct Outcome {
  std::string output;
  int status = -1;
};

inline Outcome Shell(const std::string& command) {
  Outcome r;
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int raw = p ? pclose(p) : -1;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return r;
}

// A port that nothing holds now, below the range the kernel hands to outgoing
// connections (whose ports would block a listener from binding).
inline int FreePort() {
  static unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u;
  for (int attempt = 0; attempt < 100; attempt++) {
    seed = seed * 1103515245u + 12345u;
    int port = 20000 + static_cast<int>((seed >> 8) % 12000);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    if (free) return port;
  }
  return 0;
}

// A listening socket on the port (every address, as the server listens);
// -1 when the port is taken already.
inline int Occupy(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;  // connections closed a moment ago don't hold a port, as for the server
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool WaitFor(const std::function<bool()>& done, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/qel_program_XXXXXX";
    dir_ = mkdtemp(pattern);
    mkdir((dir_ + "/logs").c_str(), 0755);
    mkdir((dir_ + "/config").c_str(), 0755);
  }
  void TearDown() override {
    Quit();
    Shell("rm -rf '" + dir_ + "'");
  }

  // Writes the configuration: port (0 lets the program search) and more lines.
  void Configure(int port, const std::string& more = "AutoProcess: 0\n") {
    port_ = port;
    WriteFile(dir_ + "/config/qelvora.conf",
              "Format: 5\nNumSets: 1\nServerPort: " + std::to_string(port) + "\n" + more);
  }

  Outcome Qelvora(const std::string& arguments) {
    return Shell("cd '" + dir_ + "' && '" + kProgram + "' " + arguments + " </dev/null");
  }

  // Starts the background copy on a free port (another when a test elsewhere
  // took the one chosen meanwhile); `more` as for Configure.
  Outcome StartServing(const std::string& more = "AutoProcess: 0\n", const std::string& arguments = "") {
    Outcome start;
    for (int attempt = 0; attempt < 5; attempt++) {
      Configure(FreePort(), more);
      start = Qelvora(arguments);
      if (start.output.find("Unable to open port") == std::string::npos) break;
    }
    return start;
  }

  // The id in the PID file, 0 when none.
  int Pid() { return std::atoi(ReadFile(dir_ + "/data/qelvora.pid").c_str()); }
  std::string Log() { return ReadFile(dir_ + "/data/qelvora.log"); }

  // Asks a running copy to quit and waits for it to end.
  void Quit() {
    int pid = Pid();
    if (pid <= 0 || kill(pid, 0) != 0) return;
    Qelvora("-Quit");
    if (!WaitFor([pid] { return kill(pid, 0) != 0; }, 20)) kill(pid, SIGKILL);
  }

  std::string Curl(const std::string& options, const std::string& path) {
    return Shell("curl -s -m 30 " + options + " 'http://127.0.0.1:" + std::to_string(port_) + path + "'").output;
  }

  std::string dir_;
  int port_ = 0;
};

}  // namespace qel_test
