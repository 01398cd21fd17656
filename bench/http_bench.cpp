// Requests per second of the built-in server on loopback with a handler that
// returns a 1 KB page, measured by wrk for 10 seconds, against nginx serving a
// 1 KB file with keep-alive off. The last line gives both rates and their ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/httpserver.h"
#include "common/thread.h"
#include "common/webutil.h"

namespace {

// The same 1024 bytes are served in two ways: PageHandler sends them from memory, and Nginx writes
// them to a file for the other server. main has to fill them before either measurement. Wrk puts
// the same load on both, one after the other, so they don't compete for the processor. A step that
// fails gives a rate of 0, and only the built-in server's rate decides the exit status.
char page[1024];

void PageHandler(ServerRequest* r) {
  if (r->WriteHeader(kResultOK, "text/html", sizeof page, 0, nullptr)) r->WriteData(page, sizeof page);
}

// Binding to port 0 lets the kernel choose a free port, and getsockname reads it back. The socket
// is closed again because nginx has to bind the port itself.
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

// Runs wrk against the URL and returns its requests per second (0 on failure).
double Wrk(const std::string& url) {
  // The Connection: close header makes every request open a connection of its own, as
  // keepalive_timeout 0 does on the nginx side.
  std::string cmd = "wrk -t4 -c64 -d10s -H 'Connection: close' " + url + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return 0;
  double rate = 0;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::fputs(line, stdout);
    // The offset 13 is the length of "Requests/sec:", and atof skips the blanks that follow it.
    // The loop reads on to the end so that wrk's whole report is shown.
    if (std::strncmp(line, "Requests/sec:", 13) == 0) rate = std::atof(line + 13);
  }
  pclose(p);
  return rate;
}

double OwnServer() {
  NetworkInit();
  NetHandle listener;
  if (NetListen(INADDR_LOOPBACK, 0, false, &listener) != kNetOK) return 0;
  uint16_t port = 0;
  // The listener was opened on port 0, so the port for the URL is known only after asking.
  NetGetLocalInfo(listener, nullptr, &port);
  if (!HTTPServerStreamStart("QelBench/1.0", listener, PageHandler, INADDR_LOOPBACK, port)) return 0;
  usleep(200000);
  double rate = Wrk("http://127.0.0.1:" + std::to_string(port) + "/page");
  HTTPServerExit(true);
  // Waits at most 500 times 10 ms, or 5 seconds, for the workers to finish before the listener is
  // closed.
  for (int i = 0; i < 500 && HTTPServerWorkers() > 0; ++i) usleep(10000);
  usleep(100000);
  NetClose(listener);
  return rate;
}

double Nginx() {
  char dir[] = "/tmp/http_bench_XXXXXX";
  if (!mkdtemp(dir)) return 0;
  // mkdtemp makes the folder for its owner alone; nginx workers started by root run as another
  // user and must be able to read the page.
  chmod(dir, 0755);
  std::string d = dir;
  int port = FreePort();
  FILE* f = std::fopen((d + "/page.html").c_str(), "w");
  if (!f) return 0;
  std::fwrite(page, 1, sizeof page, f);
  std::fclose(f);
  f = std::fopen((d + "/nginx.conf").c_str(), "w");
  if (!f) return 0;
  // With "daemon off" nginx stays the forked child, so the pid below is the one to signal and wait
  // for. Its pid file, error log and temporary folders all go into the temporary folder.
  std::fprintf(f,
               "daemon off;\nworker_processes 4;\npid %s/nginx.pid;\nerror_log %s/error.log;\n"
               "events { worker_connections 1024; }\n"
               "http {\n access_log off;\n keepalive_timeout 0;\n"
               " client_body_temp_path %s/body;\n proxy_temp_path %s/proxy;\n fastcgi_temp_path %s/fcgi;\n"
               " uwsgi_temp_path %s/uwsgi;\n scgi_temp_path %s/scgi;\n"
               " server { listen 127.0.0.1:%d; root %s; location / { } }\n}\n",
               dir, dir, dir, dir, dir, dir, dir, port, dir);
  std::fclose(f);
  pid_t pid = fork();
  if (pid == 0) {
    execl("/usr/sbin/nginx", "nginx", "-q", "-p", dir, "-c", (d + "/nginx.conf").c_str(), (char*)nullptr);
    // Reached only if execl fails; _exit leaves without flushing the stdio buffers copied from the
    // parent.
    _exit(127);
  }
  if (pid < 0) return 0;
  usleep(500000);
  double rate = Wrk("http://127.0.0.1:" + std::to_string(port) + "/page.html");
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::system(("rm -rf " + d).c_str());
  return rate;
}

}  // namespace

int main() {
  // Writing to a connection that wrk has already closed must return an error and not end the
  // process.
  signal(SIGPIPE, SIG_IGN);
  for (size_t i = 0; i < sizeof page; ++i) page[i] = static_cast<char>('a' + i % 26);
  double own = OwnServer();
  double nginx = Nginx();
  std::printf("server %.0f requests/s, nginx %.0f requests/s, ratio %.2f\n", own, nginx,
              nginx > 0 ? own / nginx : 0.0);
  return own > 0 ? 0 : 1;
}
