// Download rate of the URL clients: a 64 MiB file read through the file
// client, and fetched over loopback from nginx by the HTTP client (whole and
// as a byte range), into a sink that only counts. The last line gives the rates.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "common/net.h"
#include "common/netclient.h"
#include "common/pool.h"

namespace {

// Shifting 64 left by 20 gives 67,108,864 bytes. main writes the file in whole 1 MiB blocks, so a
// size that is not a multiple of 1 MiB would leave the file shorter than this constant.
constexpr long kSize = 64L << 20;

// Adds up the chunk lengths and never touches the data, so the sink puts almost no cost of its own
// into the measured rate.
class CountSink : public Writer {
 public:
  unsigned char operator()(char const*, long* len) override {
    bytes += *len;
    return 1;
  }
  long bytes = 0;
};

// Binding to port 0 makes the kernel pick an unused port, which getsockname then reads back. The
// socket is closed before returning so that nginx can bind the same number.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

// MB/s of fetching url `rounds` times (from..to as a range when from > 0).
double Rate(const std::string& url, int rounds, long from = 0, long to = -1) {
  auto start = std::chrono::steady_clock::now();
  long total = 0;
  for (int i = 0; i < rounds; ++i) {
    // A new client serves each round, so its creation is part of the measured time.
    std::unique_ptr<NetClient> c = NetClient::New(url.c_str());
    if (from > 0) c->SetByteRange(from, to);
    CountSink sink;
    c->DoBody(sink);
    // A byte range may be answered with the partial status, so both codes count as success. Any
    // other status drops the whole measurement and gives a rate of 0.
    if (c->GetStatus() != NCS_OK && c->GetStatus() != NCS_PARTIAL) {
      std::printf("fetch of %s failed with status %d\n", url.c_str(), c->GetStatus());
      return 0;
    }
    total += sink.bytes;
  }
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Megabytes are decimal here: 8 rounds of 64 MiB are about 537 MB, so 0.5 s gives about 1074
  // MB/s.
  return total / s / 1e6;
}

}  // namespace

int main() {
  MPInit();
  NetInit(nullptr);
  char dir[] = "/tmp/qelnc_bench.XXXXXX";
  if (!mkdtemp(dir)) return 1;
  // mkdtemp makes the folder with mode 0700. An nginx started as root serves files from workers
  // under another user, who must be able to enter it.
  chmod(dir, 0755);
  std::string d = dir;
  {
    FILE* f = std::fopen((d + "/big.bin").c_str(), "wb");
    std::string block(1 << 20, '\0');
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    for (long i = 0; i < kSize / static_cast<long>(block.size()); ++i)
      std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  int port = FreePort();
  FILE* f = std::fopen((d + "/nginx.conf").c_str(), "w");
  // With "daemon off" nginx stays in the forked process, so the pid from fork is the one to signal
  // and wait for.
  std::fprintf(f,
               "daemon off;\nworker_processes 1;\npid %s/nginx.pid;\nerror_log %s/error.log;\n"
               "events { worker_connections 64; }\nhttp {\n access_log off;\n"
               " client_body_temp_path %s;\n proxy_temp_path %s;\n fastcgi_temp_path %s;\n"
               " uwsgi_temp_path %s;\n scgi_temp_path %s;\n"
               " server {\n  listen 127.0.0.1:%d;\n  root %s;\n }\n}\n",
               dir, dir, dir, dir, dir, dir, dir, port, dir);
  std::fclose(f);
  pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/sbin/nginx", "nginx", "-q", "-p", dir, "-c", (d + "/nginx.conf").c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  double file = Rate("file://" + d + "/big.bin", 8);
  std::string http_url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";
  double http = Rate(http_url, 8);
  double range = Rate(http_url, 8, kSize / 2, -1);  // the second half of the file

  kill(pid, SIGTERM);
  // Waiting for nginx to exit comes before the folder with its pid file and logs is removed.
  waitpid(pid, nullptr, 0);
  if (std::system(("rm -rf '" + d + "'").c_str()) != 0) std::printf("could not remove %s\n", dir);
  std::printf(
      "file client %.0f MB/s, http client %.0f MB/s, http byte range %.0f MB/s (%ld MiB file)\n",
      file, http, range, kSize >> 20);
  return 0;
}
