// Report pages served by the real server over a database of the 1,000,000-line
// corpus: four clients on loopback request the Pages report (/report/10) and
// three others (hosts with their addresses, result codes, days) 1,000 times
// each, one request at a time per client, and the time from connecting to the
// last byte of each answer is taken. Prints p50 and p99 per report and over
// all, and last "p99 X ms" over all.
//
// Usage: page_bench [CORPUS [CLIENTS]]
//   CORPUS: the log from shared/data/make-corpus.py (FILE 100 OUT); without
//   it (or given as "-") the corpus is made first from the shared sample log.
//   CLIENTS: how many clients (default 4); more than the server's four
//   response buffers makes requests wait for a buffer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_run.h"

namespace {

using qel_bench::Program;
using qel_bench::ReadFile;
using qel_bench::Shell;

using Clock = std::chrono::steady_clock;

int clients_count = 4;
constexpr int kMaxClients = 64;
constexpr int kRounds = 1000;  // requests of each report
const char* const kPaths[] = {"/report/10", "/report/38", "/report/D2", "/report/1"};
constexpr int kReports = sizeof kPaths / sizeof kPaths[0];

// A port nothing holds now, below the kernel's range for outgoing connections.
int FreePort() {
  std::mt19937 random(static_cast<unsigned>(getpid()));
  for (int attempt = 0; attempt < 100; attempt++) {
    int port = 20000 + static_cast<int>(random() % 12000);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    if (free) return port;
  }
  return 0;
}

// One GET over a new connection: the status code (0 when no answer came)
// and the body's length.
int Get(int port, const char* path, size_t* length) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval wait{30, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
    std::string request = std::string("GET ") + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buf[65536];
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) reply.append(buf, static_cast<size_t>(n));
    }
  }
  close(fd);
  size_t head = reply.find("\r\n\r\n");
  *length = head == std::string::npos ? 0 : reply.size() - head - 4;
  return reply.compare(0, 9, "HTTP/1.0 ") == 0 ? std::atoi(reply.c_str() + 9) : 0;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/qel_page_bench_XXXXXX";
  const std::string folder = mkdtemp(pattern);
  mkdir((folder + "/logs").c_str(), 0755);
  mkdir((folder + "/config").c_str(), 0755);
  const std::string log = folder + "/logs/corpus.log";
  if (argc > 2) clients_count = std::max(1, std::min(kMaxClients, std::atoi(argv[2])));
  if (argc > 1 && std::string(argv[1]) != "-") {
    char* resolved = realpath(argv[1], nullptr);
    if (resolved == nullptr) {
      std::fprintf(stderr, "no such corpus: %s\n", argv[1]);
      return 2;
    }
    if (link(resolved, log.c_str()) != 0) Shell("cp '" + std::string(resolved) + "' '" + log + "'");
    std::free(resolved);
  } else {
    std::printf("making the corpus\n");
    Shell("python3 '" QEL_SHARED_DATA "/make-corpus.py' '" QEL_SHARED_DATA "/access-combined-10k.log' 100 '" +
          log + "'");
  }
  int port = 0;
  auto configure = [&folder, &port] {
    port = FreePort();
    std::ofstream(folder + "/config/qelvora.conf")
        << "Format: 5\nNumSets: 1\nIncremental: 0\nDNS: 0\nAutoProcess: 0\nServerIP: 127.0.0.1\nServerPort: "
        << port << "\n";
  };
  configure();
  auto t0 = Clock::now();
  std::string run = Shell("cd '" + folder + "' && '" + Program() + "' -Process </dev/null");
  std::printf("database made in %.1f s\n", std::chrono::duration<double>(Clock::now() - t0).count());
  if (run.find("Processing is complete!") == std::string::npos) {
    std::printf("-Process failed:\n%s", run.c_str());
    Shell("rm -rf '" + folder + "'");
    return 1;
  }
  // Another port when a program elsewhere took the one chosen meanwhile.
  for (int tries = 0; tries < 5; tries++) {
    if (Shell("cd '" + folder + "' && '" + Program() + "' </dev/null").find("Unable to open") == std::string::npos)
      break;
    configure();
  }
  size_t length = 0;
  for (int tries = 0; tries < 200 && Get(port, "/robots.txt", &length) != 200; tries++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The first page loads the database; it is not counted.
  for (const char* path : kPaths) {
    int status = Get(port, path, &length);
    std::printf("%-12s status %d, %zu bytes\n", path, status, length);
  }

  // Client c sends request k of its share as report (c + k) % kReports, so the
  // four reports are asked for at the same time and each 1,000 times in all.
  std::vector<double> times[kMaxClients][kReports];
  std::atomic<int> failed{0};
  std::vector<std::thread> clients;
  auto start = Clock::now();
  const int share = kRounds * kReports / clients_count;
  for (int c = 0; c < clients_count; c++)
    clients.emplace_back([c, port, share, &times, &failed] {
      for (int k = 0; k < share; k++) {
        int r = (c + k) % kReports;
        size_t got = 0;
        auto t = Clock::now();
        int status = Get(port, kPaths[r], &got);
        times[c][r].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        if (status != 200) failed++;
      }
    });
  for (std::thread& t : clients) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();

  std::vector<double> all;
  for (int r = 0; r < kReports; r++) {
    std::vector<double> one;
    for (int c = 0; c < clients_count; c++) one.insert(one.end(), times[c][r].begin(), times[c][r].end());
    std::printf("%-12s %zu requests, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", kPaths[r], one.size(),
                Percentile(one, 0.5), Percentile(one, 0.99), *std::max_element(one.begin(), one.end()));
    all.insert(all.end(), one.begin(), one.end());
  }
  std::printf("all          %zu requests from %d clients in %.1f s (%.0f pages/s), %d not 200, p50 %.2f ms\n",
              all.size(), clients_count, seconds, static_cast<double>(all.size()) / seconds, failed.load(),
              Percentile(all, 0.5));

  Shell("cd '" + folder + "' && '" + Program() + "' -Quit </dev/null");
  int pid = std::atoi(ReadFile(folder + "/data/qelvora.pid").c_str());
  for (int i = 0; pid > 0 && i < 400 && kill(pid, 0) == 0; i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (pid > 0 && kill(pid, 0) == 0) kill(pid, SIGKILL);
  Shell("rm -rf '" + folder + "'");
  std::printf("p99 %.2f ms\n", Percentile(all, 0.99));
  return failed.load() == 0 ? 0 : 1;
}
