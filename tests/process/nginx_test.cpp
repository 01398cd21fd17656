// Logs written by a real web server: the test starts nginx on 127.0.0.1 with a
// combined log, a W3C extended log with a "#Fields:" header and a
// tab-separated log read through a user format, sends it requests with curl
// whose agents, referrers and cookies hold quotes, backslashes, control bytes
// and long texts, and checks that the parser gives back what curl sent.
// nginx writes quotes, backslashes, control and high bytes as \xHH; the
// parser leaves escapes as they are, so the test decodes them to compare.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/parser.h"

// Starts a real nginx and drives it with curl, both as child processes that inherit this
// environment through Spawn. SetUp picks a port, writes the configuration and waits until the
// server accepts connections. SendAll then sends the requests one after another and stops the
// server, so the three logs are finished and in request order before ParseFile reads them. The
// fixture shares the directory, port, process id and time window between these steps, and the test
// compares entry i of each log with request i.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so the failure messages in SetUp can name
// files that were never made. Binary mode keeps line breaks byte for byte, which the parser's
// lengths depend on.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Binding to port 0 lets the kernel choose a free port, and getsockname reads back which one. The
// socket is closed before nginx binds the number, so another process can take it in between; SetUp
// tries again with a new port for that reason. Returns 0 when no port was had.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    return 0;
  }
  close(fd);
  return ntohs(a.sin_port);
}

// Completes a TCP connection and closes it without sending a request, so probing adds no entry to
// the logs whose entries are counted later.
bool CanConnect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Runs a program with arguments (no shell), its output into a file; returns its exit status.
int Spawn(const std::vector<std::string>& args, const std::string& out_path, pid_t* background,
          const std::vector<std::string>& env = {}) {
  std::vector<char*> argv;
  // The pointers lead into the caller's strings, which outlive the spawn call; the cast only fits
  // the argument type of posix_spawnp.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_store;
  for (char** e = environ; *e; e++) env_store.push_back(*e);
  for (const std::string& e : env) env_store.push_back(e);
  std::vector<char*> envp;
  // Pointers are taken only once env_store has its final size: a later push_back could move the
  // strings and leave envp dangling.
  for (std::string& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries out these actions in order: the file is opened as descriptor 1 first, then
  // copied to 2, so both streams share one file offset and do not overwrite each other.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  // With a background pointer the call returns as soon as the child has started, and the caller
  // must reap the process. Without one it waits, and a child ended by a signal counts as -1.
  if (background) {
    *background = pid;
    return 0;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// \xHH back to the byte, as nginx wrote it.
std::string DecodeNginx(const char* text) {
  if (!text) return "(null)";
  std::string out;
  for (const char* p = text; *p; p++) {
    // The tests run left to right and stop at the first mismatch, so a text ending in a lone
    // backslash or in \x is not read past its NUL. isxdigit needs the unsigned cast for high
    // bytes.
    if (p[0] == '\\' && p[1] == 'x' && std::isxdigit(static_cast<unsigned char>(p[2])) &&
        std::isxdigit(static_cast<unsigned char>(p[3]))) {
      // Two hex digits give at most 255, for example \x1B gives 27. Skipping 3 here plus the
      // loop's own step passes the four characters of the escape.
      out += static_cast<char>(std::stoi(std::string(p + 2, 2), nullptr, 16));
      p += 3;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string S(const char* text) { return text ? text : "(null)"; }

// The initializer lists in SendAll follow this member order. The last two members start at 0 and
// are filled in by Send.
struct Request {
  std::string method;
  std::string target;  // path and query as sent
  std::string agent;   // empty: no header
  std::string referrer;
  std::string cookie;
  std::string user;  // basic-authentication user
  int status = 0;    // what curl saw
  uint32_t bytes = 0;
};

class NginxLogs : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qel-nginx.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // port_ stays 0 until a server has answered, so it is both the loop condition and the sign of
    // success after at most five ports.
    for (int tries = 0; tries < 5 && port_ == 0; tries++) {
      const int port = FreePort();
      ASSERT_NE(port, 0);
      WriteConfig(port);
      std::time_t now = std::time(nullptr);
      std::tm utc{};
      gmtime_r(&now, &utc);
      char date[64];
      std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &utc);
      // The W3C log begins with its header lines; nginx appends the entries.
      std::ofstream(dir_ + "/w3c.log")
          << "#Software: nginx\n#Version: 1.0\n#Date: " << date << "\n"
          << "#Fields: date time c-ip cs-method cs-uri sc-status sc-bytes cs(User-Agent) "
             "cs(Referer)\n";
      // Taken before nginx starts, so no entry can be older than this lower bound of ExpectTime.
      // TZ=UTC is added to the server's environment because ExpectTime reads the logged clock
      // times as UTC.
      start_ = std::time(nullptr);
      ASSERT_EQ(
          Spawn({"nginx", "-p", dir_ + "/", "-c", dir_ + "/nginx.conf", "-e", dir_ + "/error.log"},
                dir_ + "/nginx.out", &nginx_, {"TZ=UTC"}),
          0);
      // Up to 100 probes 50 ms apart, about five seconds. The waitpid without blocking notices a
      // server that has already exited, and reaps it, so the loop need not run out its time.
      for (int i = 0; i < 100 && !CanConnect(port); i++) {
        int status;
        if (waitpid(nginx_, &status, WNOHANG) == nginx_) {
          nginx_ = 0;  // the port was taken meanwhile: try another
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (nginx_ && CanConnect(port))
        port_ = port;
      else
        StopNginx();
    }
    ASSERT_NE(port_, 0) << ReadFile(dir_ + "/error.log") << ReadFile(dir_ + "/nginx.out");
  }

  void TearDown() override {
    // The server is stopped before its directory is removed, as it still writes there. After
    // SendAll this call finds nginx_ at 0 and does nothing.
    StopNginx();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  void WriteConfig(int port) {
    const std::string d = dir_;
    std::ofstream c(d + "/nginx.conf");
    // With the daemon and master process off, the process id from Spawn is the server itself, so
    // signals and waitpid reach it directly. The two maps cut a time such as
    // 2024-05-06T07:08:09+00:00 into 2024-05-06 and 07:08:09 for the W3C columns. The W3C format
    // quotes agent and referrer, which may hold blanks, while the tab format leaves them bare.
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "error_log " << d << "/error.log;\npid " << d << "/nginx.pid;\n"
      << "events { worker_connections 64; }\n"
      << "http {\n"
      << "  client_body_temp_path " << d << "/body; proxy_temp_path " << d << "/proxy;\n"
      << "  fastcgi_temp_path " << d << "/fastcgi; uwsgi_temp_path " << d << "/uwsgi;\n"
      << "  scgi_temp_path " << d << "/scgi;\n"
      << "  large_client_header_buffers 4 32k;\n"
      << "  map $time_iso8601 $w3c_date { \"~^(?<wd>[0-9-]+)T\" $wd; default \"-\"; }\n"
      << "  map $time_iso8601 $w3c_time { \"~T(?<wt>[0-9:]+)\" $wt; default \"-\"; }\n"
      << "  log_format w3c '$w3c_date $w3c_time $remote_addr $request_method $request_uri "
         "$status $body_bytes_sent \"$http_user_agent\" \"$http_referer\"';\n"
      << "  log_format tabs '$msec\\t$remote_addr\\t\"$request\"\\t$status\\t$body_bytes_sent"
         "\\t$request_time\\t$http_referer\\t$http_user_agent\\t$http_cookie\\t$host';\n"
      << "  server {\n"
      << "    listen 127.0.0.1:" << port << ";\n"
      << "    access_log " << d << "/combined.log combined;\n"
      << "    access_log " << d << "/w3c.log w3c;\n"
      << "    access_log " << d << "/tabs.log tabs;\n"
      << "    location /missing { return 404; }\n"
      << "    location / { return 200 \"ok\\n\"; }\n"
      << "  }\n"
      << "}\n";
  }

  void StopNginx() {
    // An id of 0 must not reach kill, where it would signal the test's whole process group. Each
    // path below sets nginx_ back to 0, so calling this twice is fine.
    if (nginx_ <= 0) return;
    kill(nginx_, SIGQUIT);  // graceful: the logs are complete when it has gone
    int status;
    for (int i = 0; i < 100; i++) {
      if (waitpid(nginx_, &status, WNOHANG) == nginx_) {
        nginx_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(nginx_, SIGKILL);
    waitpid(nginx_, &status, 0);
    nginx_ = 0;
  }

  // Turns the request into a curl command line and stores the status and body size curl reports.
  // The body goes to /dev/null, so the output file holds just the -w text, for example "200 3" for
  // the three bytes of "ok\n".
  void Send(Request& r) {
    std::vector<std::string> args = {"curl",       "-s",
                                     "-o",         "/dev/null",
                                     "--max-time", "10",
                                     "-w",         "%{http_code} %{size_download}",
                                     "-H",         "Host: www.example.test"};
    // -I makes curl expect no body; naming HEAD through -X would leave it waiting for one.
    if (r.method == "HEAD") {
      args.push_back("-I");
    } else {
      args.insert(args.end(), {"-X", r.method});
    }
    if (r.agent.empty()) {
      // A header name with nothing after the colon removes curl's default agent, so the log shows
      // the field as absent.
      args.insert(args.end(), {"-H", "User-Agent:"});
    } else {
      args.insert(args.end(), {"-A", r.agent});
    }
    if (!r.referrer.empty()) args.insert(args.end(), {"-H", "Referer: " + r.referrer});
    if (!r.cookie.empty()) args.insert(args.end(), {"-H", "Cookie: " + r.cookie});
    if (!r.user.empty()) args.insert(args.end(), {"-u", r.user + ":pw"});
    args.push_back("http://127.0.0.1:" + std::to_string(port_) + r.target);
    const std::string out = dir_ + "/curl.out";
    ASSERT_EQ(Spawn(args, out, nullptr), 0);
    std::istringstream s(ReadFile(out));
    s >> r.status >> r.bytes;
    ASSERT_NE(r.status, 0);
  }

  std::vector<Request> SendAll() {
    std::string long_text;
    for (int i = 0; long_text.size() < 6000; i++) long_text += "segment-" + std::to_string(i) + " ";
    long_text.pop_back();  // a header value's trailing blank is not part of it
    std::vector<Request> reqs = {
        {"GET", "/index.html", "Mozilla/5.0 (X11; Linux x86_64) curl-test", "", "", "", 0, 0},
        {"GET", "/q/a%20b?x=1&y=%22two%22", "Agent with \"quotes\" and \\back\\slashes\\",
         "http://ref.test/p?q=\"a b\"&x=\\y", "", "", 0, 0},
        {"GET", "/ctl", std::string("ctl\x01\x02\x1f\x7f tab\there \xe9\xff end"),
         std::string("http://ref.test/\x1b[31mred\x1b[0m"), "a=1; b=\"x y\"", "", 0, 0},
        {"POST", "/form;jsessionid=9?z=3", "Long " + long_text, "http://ref.test/" + long_text,
         "id=" + long_text.substr(0, 3000), "bob", 0, 0},
        {"GET", "/missing/page", "", "", "", "", 0, 0},
        {"HEAD", "/h", "ends with a backslash \\", "\"", "", "", 0, 0},
        {"GET", "/quote-end", "\"", "-x", "", "", 0, 0},
    };
    // Each curl has finished before the next starts, which fixes the order of the entries. The end
    // time is taken after the last answer, and the server is then stopped so that buffered or late
    // entries are on disk.
    for (Request& r : reqs) Send(r);
    end_ = std::time(nullptr);
    StopNginx();
    return reqs;
  }

  // Parses a whole log file; returns the entries.
  std::vector<ParseResult> ParseFile(const std::string& name, ParseLogs& parser,
                                     std::vector<char>& buf, int* headers) {
    const std::string text = ReadFile(dir_ + "/" + name);
    // The caller supplies the buffer because ParseLine edits it in place and the results' texts
    // are read after this function returns. The closing NUL ends the last line; text stays
    // unedited for the failure message.
    buf.assign(text.begin(), text.end());
    buf.push_back(0);
    std::vector<ParseResult> out;
    *headers = 0;
    size_t at = 0;
    while (at < text.size()) {
      ParseResult r;
      const int rc = parser.ParseLine(buf.data() + at, &r);
      EXPECT_NE(rc, 0) << name << " at " << at << ": " << text.substr(at, 200);
      if (rc == 3) out.push_back(r);
      if (rc == 2) (*headers)++;
      // The length covers the line and its break, so adding it leads to the next line whatever the
      // return code was.
      at += r.length;
    }
    return out;
  }

  void ExpectTime(const ParseResult& r) {
    std::tm t{};
    t.tm_year = r.year - 1900;
    t.tm_mon = r.month - 1;
    t.tm_mday = r.day;
    t.tm_hour = r.hour;
    t.tm_min = r.minute;
    t.tm_sec = r.second;
    // timegm reads the fields as UTC and counts years from 1900 and months from 0, hence the
    // subtractions. One second of slack on either side allows for times logged in whole seconds.
    const std::time_t when = timegm(&t);
    EXPECT_GE(when, start_ - 1);
    EXPECT_LE(when, end_ + 1);
  }

  std::string dir_;
  int port_ = 0;
  pid_t nginx_ = 0;
  std::time_t start_ = 0, end_ = 0;
};

// An empty member means the header was not sent; nginx logs that as "-", and the parser gives "-"
// back as null.
std::string Sent(const std::string& text) { return text.empty() ? "(null)" : text; }

TEST_F(NginxLogs, CombinedW3cAndUserFormatGiveBackWhatCurlSent) {
  std::vector<Request> reqs = SendAll();
  // One row for each log file. The W3C log has four header lines and settles at 4, the table
  // learned from its "#Fields:" line; the tab log uses a user format, which leaves the rotation
  // alone.
  struct Log {
    const char* file;
    const char* user_format;  // null: the built-in formats and headers
    int headers;
    int rotation;  // where the built-in rotation settles; -1 not used
    bool has_protocol, has_user, has_cookie;
  } logs[] = {
      {"combined.log", nullptr, 0, 0, true, true, false},
      {"w3c.log", nullptr, 4, 4, false, false, false},
      {"tabs.log",
       "TAB-SEP UNIX-TIME CHAR SKIP HOST FULL-REQUEST STATUS BYTES TRAN-TIME-SECS REFERRER "
       "AGENT COOKIE DOMAIN MUST-EOL",
       0, -1, true, false, true},
  };
  for (const Log& log : logs) {
    SCOPED_TRACE(log.file);
    ParseLogs parser(0, 0);
    parser.SetUserFormat(log.user_format);
    std::vector<char> buf;
    int headers;
    std::vector<ParseResult> got = ParseFile(log.file, parser, buf, &headers);
    EXPECT_EQ(headers, log.headers);
    if (log.rotation >= 0) {
      EXPECT_EQ(parser.rotation, log.rotation);
    }
    // Fatal on a mismatch, since the loop below indexes both vectors with the same i.
    ASSERT_EQ(got.size(), reqs.size());
    for (size_t i = 0; i < reqs.size(); i++) {
      const Request& q = reqs[i];
      const ParseResult& r = got[i];
      SCOPED_TRACE(std::to_string(i) + " " + q.target);
      EXPECT_STREQ(r.host, "127.0.0.1");
      ExpectTime(r);
      EXPECT_EQ(S(r.method), q.method);
      // The query begins at the first of the two separators: "/form;jsessionid=9?z=3" gives the
      // path "/form" and the query "jsessionid=9?z=3". Without a separator substr takes the whole
      // target and the query must be null.
      const size_t cut = q.target.find_first_of("?;");
      EXPECT_EQ(S(r.path), q.target.substr(0, cut));
      EXPECT_EQ(S(r.query), cut == std::string::npos ? "(null)" : q.target.substr(cut + 1));
      EXPECT_EQ(r.status, q.status);
      EXPECT_EQ(r.bytes, q.bytes);
      EXPECT_EQ(DecodeNginx(r.agent), Sent(q.agent));
      EXPECT_EQ(DecodeNginx(r.referrer), Sent(q.referrer));
      if (log.has_protocol) {
        EXPECT_STREQ(r.protocol, "HTTP/1.1");
      }
      if (log.has_user) {
        EXPECT_EQ(S(r.user), Sent(q.user));
      }
      if (log.has_cookie) {
        EXPECT_EQ(DecodeNginx(r.cookie), Sent(q.cookie));
        EXPECT_STREQ(r.domain, "www.example.test");
        EXPECT_GE(r.xfer_time, 0);
        // Transfer times count 600 units to the second, so 6000 is the ten seconds curl is
        // allowed.
        EXPECT_LT(r.xfer_time, 6000);
      }
    }
  }
}

}  // namespace
