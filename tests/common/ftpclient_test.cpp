/*
 * Runs the FTP client against live servers on the loopback address and checks its statuses, the
 * bytes it delivers and the text it prints. One vsftpd serves the whole run, started by a global
 * environment once the libraries are up, while tests of odd server behaviour start their own
 * scripted server with flags. A typical test builds a client, sets login, method or range, calls
 * DoHeader or DoBody, then compares the sink with the served file on disk. Scripted servers also
 * log the commands they receive, so tests can check what was sent and in which order.
 */
#include "common/ftpclient.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "common/net.h"
#include "common/pool.h"
#include "netclient_testutil.h"

namespace {

constexpr uint32_t kMTime = 1279806301;  // 22 Jul 2010 13:45:01 UTC
constexpr int kNames = 300;

// Global environments are set up in the order they were registered. This one is registered first
// in this file, so the libraries are initialised before the Vsftpd environment starts its server.
class Env : public ::testing::Environment {
 public:
  void SetUp() override {
    MPInit();
    NetInit(nullptr);
  }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new Env);

// Fills a served folder: a patterned file dated kMTime, a small file, a
// folder of many names and a folder uploads may write to.
void FillTree(const std::string& root) {
  mkdir(root.c_str(), 0755);
  mkdir((root + "/list").c_str(), 0755);
  mkdir((root + "/sub").c_str(), 0755);
  mkdir((root + "/up").c_str(), 0777);
  // mkdir applies the umask: with 022 the 0777 above becomes 0755, and the test account, which
  // does not own the folder, could not upload. chmod ignores the umask.
  chmod((root + "/up").c_str(), 0777);
  WriteFile(root + "/data.bin", Pattern(100000));
  WriteFile(root + "/small.txt", "small file\n");
  WriteFile(root + "/sub/inner.txt", "inner\n");
  // Each file holds its own index, so name-22.log contains "22" and has size 2. The reuse test
  // relies on this to tell one file from another.
  for (int i = 0; i < kNames; ++i)
    WriteFile(root + "/list/name-" + std::to_string(i) + ".log", std::to_string(i));
  // Access and modification time, in that order. This has to follow the write of data.bin, which
  // would set the time to now again.
  utimbuf t{kMTime, kMTime};
  utime((root + "/data.bin").c_str(), &t);
}

// vsftpd in listen mode with a local test user and an anonymous folder.
class Vsftpd : public ::testing::Environment {
 public:
  // Either early return leaves ready false, and the fixture asserts on that flag before a test
  // body runs.
  void SetUp() override {
    // The servers log a local test account in, which only root can set up.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the local test account";
    chmod(dir.path.c_str(), 0755);  // the session runs as the test user
    files = dir.path + "/files";
    anon = dir.path + "/anon";
    FillTree(files);
    mkdir(anon.c_str(), 0755);
    WriteFile(anon + "/pub.txt", "anonymous file\n");
    account = std::make_unique<TestAccount>();
    if (!account->ok()) return;
    // vsftpd takes its port from the config file, not from the command line, so the callback
    // writes the file for the port on offer before it returns the command to run.
    port = StartOnFreePort(server, [this](int offered) {
      WriteConfig(offered);
      return std::vector<std::string>{"/usr/sbin/vsftpd", dir.path + "/vsftpd.conf"};
    });
    ready = port > 0;
  }
  void WriteConfig(int offered) {
    // background=NO keeps the server in the process that was started, so stopping that process
    // stops the server. use_localtime=NO makes MDTM answer in UTC, which the comparison with
    // kMTime needs. Local logins land in files and anonymous ones in anon, so /pub.txt exists only
    // for a client without a login.
    WriteFile(dir.path + "/vsftpd.conf",
              "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" +
                  std::to_string(offered) +
                  "\nbackground=NO\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                  "anonymous_enable=YES\nno_anon_password=YES\nanon_root=" +
                  anon +
                  "\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\nlocal_root=" + files +
                  "\nconnect_from_port_20=NO\nport_enable=YES\npasv_enable=YES\n"
                  "secure_chroot_dir=/var/run/vsftpd/empty\npam_service_name=vsftpd\n"
                  "xferlog_enable=NO\nsyslog_enable=NO\nvsftpd_log_file=" +
                  dir.path + "/vsftpd.log\nuse_localtime=NO\n");
    chmod((dir.path + "/vsftpd.conf").c_str(), 0600);
  }
  void TearDown() override {
    server.Stop();
    account.reset();  // after the server: no session of it is left
  }
  const std::string& User() const { return account->name(); }
  const std::string& Password() const { return account->password(); }
  TempDir dir;
  std::string files, anon;
  // Null until SetUp has passed the root check, so User() and Password() may only be called once
  // ready is true.
  std::unique_ptr<TestAccount> account;
  Child server;
  int port = 0;
  bool ready = false;
};
// The framework owns the object and deletes it at the end of the run. The cast only recovers the
// derived type from the base pointer that registration returns.
Vsftpd* vs = static_cast<Vsftpd*>(::testing::AddGlobalTestEnvironment(new Vsftpd));

std::string Vs(const std::string& path) {
  return "ftp://127.0.0.1:" + std::to_string(vs->port) + path;
}

// One scripted pyftpdlib server per test, with the flags that test needs.
class Scripted {
 public:
  explicit Scripted(std::vector<std::string> flags) {
    FillTree(dir.path + "/root");
    log = dir.path + "/commands.log";
    // The script gets the folder to serve, then the command log, then the flags. The line read
    // from it after the start is its port number.
    std::vector<std::string> argv = {"/usr/bin/python3", QEL_TEST_DIR "/common/ftpclient_server.py",
                                     dir.path + "/root", log};
    argv.insert(argv.end(), flags.begin(), flags.end());
    server.Start(argv, true);
    port = std::atoi(server.Line().c_str());
  }
  std::string Url(const std::string& path) {
    return "ftp://127.0.0.1:" + std::to_string(port) + path;
  }
  std::string Commands() { return ReadFile(log); }
  // Members are destroyed in reverse order, so server goes before the folder it serves. Each
  // instance has its own tree, and a test may add files to it without affecting others.
  TempDir dir;
  std::string log;
  Child server;
  int port = 0;
};

class FtpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body. It guards the tests that use only a scripted
    // server as well.
    ASSERT_TRUE(vs->ready) << "vsftpd did not start";
    // Sixty ticks are one second, so this is just under two minutes. Setting it before each test
    // undoes the short limit of the silent peer test even if that test stopped early.
    NetClientSetStallTicks(7199);
  }
  void Login(Held& c) { c->SetUserPassword(vs->User().c_str(), vs->Password().c_str()); }
};

TEST_F(FtpClientTest, WholeFilePassiveAndActive) {
  for (unsigned char passive : {1, 0}) {
    auto c = Make(Vs("/data.bin"));
    Login(c);
    c->SetPassive(passive);
    c->DoHeader();
    ASSERT_EQ(c->GetStatus(), NCS_OK) << int(passive);
    EXPECT_EQ(c->GetRawStatus(), 200);
    EXPECT_EQ(c->GetSize(), 100000);
    EXPECT_EQ(c->GetModDate(), kMTime);  // "213 20100722134501"
    // The size of the file is reported through GetSize alone; GetLength stays at -1.
    EXPECT_EQ(c->GetLength(), -1);
    StringSink sink(3000);
    c->DoBody(sink);
    EXPECT_EQ(c->GetStatus(), NCS_OK);
    EXPECT_TRUE(CmpIdentical(sink.text, vs->files + "/data.bin")) << int(passive);
    EXPECT_FALSE(c->IsReusable());  // without SetReuse the login ends
  }
}

TEST_F(FtpClientTest, RestartAtAnOffset) {
  // The offsets cover the first possible restart, one in the middle and the last one: from 99999
  // exactly one byte of the 100000 is left.
  for (long from : {1L, 4096L, 99999L}) {
    auto c = Make(Vs("/data.bin"));
    Login(c);
    c->SetByteRange(from, -1);
    StringSink sink;
    c->DoBody(sink);
    ASSERT_EQ(c->GetStatus(), NCS_PARTIAL) << from;
    EXPECT_EQ(c->GetPartialFrom(), from);
    EXPECT_EQ(c->GetPartialTo(), -1);
    EXPECT_EQ(c->GetRawStatus(), 206);
    EXPECT_TRUE(CmpIdentical(sink.text, vs->files + "/data.bin", from)) << from;
  }
  // At or past the size nothing is restarted: the whole file follows.
  for (long from : {100000L, 200000L}) {
    // An offset of 100000 equals the size and leaves nothing to send. The status is then NCS_FULL
    // instead of NCS_PARTIAL, which tells the caller that the bytes start at 0 and must not be
    // appended.
    auto c = Make(Vs("/data.bin"));
    Login(c);
    c->SetByteRange(from, -1);
    StringSink sink;
    c->DoBody(sink);
    EXPECT_EQ(c->GetStatus(), NCS_FULL) << from;
    EXPECT_EQ(sink.text.size(), 100000u);
  }
}

TEST_F(FtpClientTest, ListingsReturnEveryName) {
  auto c = Make(Vs("/list/"));
  Login(c);
  c->SetMethod("NLST");
  StringSink sink(100);
  c->DoBody(sink);
  ASSERT_EQ(c->GetStatus(), NCS_OK);
  std::set<std::string> names;
  std::istringstream in(sink.text);
  for (std::string line; std::getline(in, line);) {
    // FTP listings end their lines in CR LF and getline removes only the LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    names.insert(line);
  }
  // The count rules out extra names and the loop below rules out missing ones.
  EXPECT_EQ(names.size(), static_cast<size_t>(kNames));
  for (int i = 0; i < kNames; ++i)
    EXPECT_TRUE(names.count("name-" + std::to_string(i) + ".log")) << i;

  // An empty file name without a method lists the folder in the long form.
  auto l = Make(Vs("/list/"));
  Login(l);
  StringSink lsink;
  l->DoBody(lsink);
  EXPECT_EQ(l->GetStatus(), NCS_OK);
  EXPECT_NE(lsink.text.find("name-299.log"), std::string::npos);
}

TEST_F(FtpClientTest, ReuseKeepsTheLoginForTheSameFolder) {
  auto c = Make(Vs("/list/name-1.log"));
  Login(c);
  c->SetReuse();
  StringSink a;
  c->DoBody(a);
  EXPECT_EQ(a.text, "1");
  ASSERT_TRUE(c->IsReusable());
  std::string next = Vs("/list/name-22.log");
  // Reuse puts the client back to NCS_READY and forgets the old size, so results of the first file
  // cannot pass for those of the second. SetReuse is called again for the new request.
  c->Reuse(next.c_str());
  EXPECT_EQ(c->GetStatus(), NCS_READY);
  EXPECT_EQ(c->GetSize(), -1);
  c->SetReuse();
  StringSink b;
  c->DoBody(b);
  EXPECT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_EQ(b.text, "22");
  EXPECT_EQ(c->GetSize(), 2);

  // A reused connection cannot follow a file into another folder.
  std::string other = Vs("/sub/inner.txt");
  c->Reuse(other.c_str());
  testing::internal::CaptureStdout();
  StringSink d;
  c->DoBody(d);
  // Pushes text still held in the stdio buffer out to the captured stream before it is read.
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(c->GetStatus(), NCS_FAILED);
  EXPECT_NE(out.find("Internal error in FTP current directory tracking!"), std::string::npos);
  EXPECT_FALSE(c->IsReusable());
  // After the failure the connection is not reusable, and Reuse reports that as NCS_SERVER_ERROR
  // instead of returning to NCS_READY.
  c->Reuse(next.c_str());
  EXPECT_EQ(c->GetStatus(), NCS_SERVER_ERROR);
}

TEST_F(FtpClientTest, UploadWithPut) {
  std::string body = Pattern(20000, 3);
  auto c = Make(Vs("/up/sent.bin"));
  Login(c);
  c->SetMethod("PUT");
  c->SetPostData(body.data(), static_cast<long>(body.size()));
  StringSink none;
  c->DoBody(none);
  EXPECT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_TRUE(CmpIdentical(body, vs->files + "/up/sent.bin"));

  auto p = Make(Vs("/up/pieces.bin"));
  Login(p);
  p->SetMethod("PUT");
  // The other way to upload: announce the total first, then hand over pieces that add up to it,
  // here 5 + 5 = 10, all before DoBody runs the transfer.
  p->SetPostSize(10);
  p->PutPostData("01234", 5);
  p->PutPostData("56789", 5);
  p->DoBody(none);
  EXPECT_EQ(p->GetStatus(), NCS_OK);
  EXPECT_EQ(ReadFile(vs->files + "/up/pieces.bin"), "0123456789");
}

TEST_F(FtpClientTest, Refusals) {
  struct Case {
    std::string path;
    bool login;
    // Null stands for the real password of the test account. It is not looked at when login is
    // false.
    const char* password;
    NetClientStatus status;
  } cases[] = {
      {"/nothing.txt", true, nullptr, NCS_NOT_FOUND},
      {"/no/folder/x.txt", true, nullptr, NCS_NOT_FOUND},
      {"/data.bin", true, "wrong", NCS_NOT_AUTHORIZED},
      {"/pub.txt", false, nullptr, NCS_OK},  // anonymous
  };
  for (const auto& k : cases) {
    auto c = Make(Vs(k.path));
    if (k.login)
      c->SetUserPassword(vs->User().c_str(), k.password ? k.password : vs->Password().c_str());
    // The captured text is thrown away; capturing only keeps the expected error messages out of
    // the test output.
    testing::internal::CaptureStdout();
    c->DoHeader();
    fflush(stdout);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(c->GetStatus(), k.status) << k.path;
    if (k.status == NCS_NOT_FOUND) {
      EXPECT_EQ(c->GetRawStatus(), 404);
    }
    if (k.status == NCS_NOT_AUTHORIZED) {
      EXPECT_EQ(c->GetRawStatus(), 401);
    }
  }
}

TEST_F(FtpClientTest, NotModifiedKeepsTheControlConnection) {
  auto c = Make(Vs("/data.bin"));
  Login(c);
  // The limit equals the file's own date, so this pins the boundary: a file must be strictly newer
  // to be sent. The connection stays reusable although SetReuse was not called, and a DoBody that
  // follows writes nothing.
  c->SetNewerThan(kMTime);
  c->DoHeader();
  EXPECT_EQ(c->GetStatus(), NCS_NOT_MODIFIED);
  EXPECT_EQ(c->GetRawStatus(), 304);
  EXPECT_TRUE(c->IsReusable());
  StringSink sink;
  c->DoBody(sink);
  EXPECT_TRUE(sink.text.empty());

  auto h = Make(Vs("/data.bin"));
  Login(h);
  h->SetMethod("HEAD");
  h->DoHeader();
  EXPECT_EQ(h->GetStatus(), NCS_OK);
  EXPECT_EQ(h->GetSize(), 100000);
}

TEST_F(FtpClientTest, LineBreaksInPathsAreRefused) {
  Scripted s({});
  // FTP commands end at a line break, so a decoded "%0d%0a" in a folder name would end that
  // command and start a second one, here "DELE data.bin". The cases cover encoded CR LF, a lone
  // LF, a NUL and unencoded CR LF.
  for (const char* path : {"/a%0d%0aDELE%20data.bin/x.txt", "/a%0AX/x.txt", "/a%00b/x.txt",
                           "/dir/x\r\nDELE data.bin"}) {
    auto c = Make(s.Url(path));
    c->DoHeader();
    EXPECT_EQ(c->GetStatus(), NCS_BAD_URL) << path;
  }
  auto u = Make(s.Url("/small.txt"));
  u->SetUserPassword("anonymous\r\nDELE small.txt", "x");
  u->DoHeader();
  EXPECT_EQ(u->GetStatus(), NCS_BAD_URL);
  EXPECT_EQ(s.Commands(), "");  // nothing reached the server
}

TEST_F(FtpClientTest, PassiveGoesToTheControlPeerAndMultiLineGreeting) {
  // The scripted server names 10.255.255.1 in its PASV answers.
  Scripted s({});
  auto c = Make(s.Url("/data.bin"));
  StringSink sink;
  c->DoBody(sink);
  ASSERT_EQ(c->GetStatus(), NCS_OK);
  // The file arrives only if the client ignores the address in the PASV answer and connects to the
  // host of its control connection.
  EXPECT_TRUE(CmpIdentical(sink.text, s.dir.path + "/root/data.bin"));
  std::string cmds = s.Commands();
  EXPECT_NE(cmds.find("USER anonymous\n"), std::string::npos);
  EXPECT_NE(cmds.find("PASS qelvora@local\n"), std::string::npos);
  EXPECT_NE(cmds.find("TYPE I\n"), std::string::npos);
}

TEST_F(FtpClientTest, ActiveDataComesOnlyFromTheServer) {
  // A connection from 127.0.0.2 reaches our port first: it is closed unread,
  // and the server's own connection that follows carries the file.
  Scripted s({"intruder"});
  auto c = Make(s.Url("/data.bin"));
  c->SetPassive(0);
  StringSink sink;
  c->DoBody(sink);
  ASSERT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_EQ(sink.text.find("INTRUDER"), std::string::npos);
  EXPECT_TRUE(CmpIdentical(sink.text, s.dir.path + "/root/data.bin"));
  // PORT lists the four address bytes and then the port as two bytes: port 50000 would end in
  // 195,80, since 195 * 256 + 80 = 50000. Only the address is fixed, so the match stops before the
  // port.
  EXPECT_NE(s.Commands().find("PORT 127,0,0,1,"), std::string::npos);
}

TEST_F(FtpClientTest, NamesHoldingPercentAreDecodedWhole) {
  // A listing's "100%.log" is joined as "100%25.log"; the last part of the
  // path is decoded like the folders before it.
  Scripted s({});
  WriteFile(s.dir.path + "/root/sub/100%.log", "percent\n");
  auto c = Make(s.Url("/sub/100%25.log"));
  StringSink sink;
  c->DoBody(sink);
  EXPECT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_EQ(sink.text, "percent\n");
  // RETR carries the bare file name, decoded once, without the folder.
  EXPECT_NE(s.Commands().find("RETR 100%.log\n"), std::string::npos) << s.Commands();
}

TEST_F(FtpClientTest, RepliesAreEscapedInTheLog) {
  Scripted s({"escapes"});
  auto c = Make(s.Url("/data.bin"));
  testing::internal::CaptureStdout();
  c->DoHeader();
  fflush(stdout);
  std::string said = testing::internal::GetCapturedStdout();
  // The doubled backslashes mean the log must hold the visible text \x1b, not the byte. The next
  // check makes sure no raw ESC, CR or BEL is left, as these would act on a terminal that shows
  // the log.
  EXPECT_NE(said.find("got: '500 no\\x1b[2J\\x0dFTP forged\\x07 line'"), std::string::npos) << said;
  EXPECT_EQ(said.find_first_of("\x1b\r\x07"), std::string::npos) << said;
}

TEST_F(FtpClientTest, UserAnsweredWith230IsLoggedIn) {
  Scripted s({"user230"});
  auto c = Make(s.Url("/small.txt"));
  StringSink sink;
  c->DoBody(sink);
  EXPECT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_EQ(sink.text, "small file\n");
  // Reply 230 to USER completes the login, so a PASS after it would be out of place.
  EXPECT_EQ(s.Commands().find("PASS"), std::string::npos);
}

TEST_F(FtpClientTest, Mdtm500StillAsksSize) {
  Scripted s({"mdtm500"});
  auto c = Make(s.Url("/data.bin"));
  testing::internal::CaptureStdout();
  c->DoHeader();
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_NE(out.find("FTP server doesn't support MDTM, can't determine file date!"),
            std::string::npos);
  // Zero means the date is unknown. The missing date does not fail the request, and the size is
  // still asked for.
  EXPECT_EQ(c->GetModDate(), 0u);
  EXPECT_EQ(c->GetSize(), 100000);
}

TEST_F(FtpClientTest, Rest502GivesFullAndReuseSendsRestZero) {
  Scripted s({"rest502"});
  auto c = Make(s.Url("/data.bin"));
  c->SetByteRange(500, -1);
  testing::internal::CaptureStdout();
  StringSink sink;
  c->DoBody(sink);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  // The server refused the restart, so the transfer starts at byte 0 and the status has to say so,
  // although the caller asked for byte 500.
  EXPECT_EQ(c->GetStatus(), NCS_FULL);
  EXPECT_NE(out.find("FTP expected 350 got: '502 Command not implemented.'"), std::string::npos);
  EXPECT_EQ(sink.text.size(), 100000u);

  Scripted ok({});
  auto r = Make(ok.Url("/data.bin"));
  r->SetByteRange(500, -1);
  r->SetReuse();
  StringSink first;
  r->DoBody(first);
  EXPECT_EQ(r->GetStatus(), NCS_PARTIAL);
  EXPECT_TRUE(CmpIdentical(first.text, ok.dir.path + "/root/data.bin", 500));
  std::string next = ok.Url("/small.txt");
  r->Reuse(next.c_str());
  StringSink second;
  r->DoBody(second);
  EXPECT_EQ(r->GetStatus(), NCS_OK);
  EXPECT_EQ(second.text, "small file\n");
  std::string cmds = ok.Commands();
  // The first request restarted at 500 on this same connection. REST 0 has to go out before the
  // next RETR so that the old offset cannot carry over; small.txt has only 11 bytes, so 500 would
  // lie past its end.
  size_t rest0 = cmds.find("REST 0\n");
  ASSERT_NE(rest0, std::string::npos) << cmds;
  EXPECT_LT(rest0, cmds.find("RETR small.txt"));
}

TEST_F(FtpClientTest, NotAPlainFileAndPasvWithoutParenthesis) {
  Scripted s({"notplain", "pasvnoparen"});
  auto d = Make(s.Url("/sub"));
  d->DoHeader();
  EXPECT_EQ(d->GetStatus(), NCS_NOT_FILE);
  auto p = Make(s.Url("/data.bin"));
  // DoHeader alone already fails, so the PASV answer is handled in the header phase and not first
  // in DoBody.
  p->DoHeader();
  EXPECT_EQ(p->GetStatus(), NCS_FAILED);
}

TEST_F(FtpClientTest, SilentPeersAreBounded) {
  NetClientSetStallTicks(60);  // one second
  Scripted s({"silent"});
  auto start = std::chrono::steady_clock::now();
  auto c = Make(s.Url("/data.bin"));
  testing::internal::CaptureStdout();
  StringSink sink;
  c->DoBody(sink);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(c->GetStatus(), NCS_FAILED);
  EXPECT_NE(out.find("FTP Client Timed Out!"), std::string::npos) << out;
  EXPECT_LT(SecondsSince(start), 8.0);

  // A server that accepts but never greets.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  // The kernel completes connections for a listening socket even when nobody calls accept, so the
  // client connects and then waits for a greeting that never comes.
  listen(fd, 4);
  socklen_t sl = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl);
  start = std::chrono::steady_clock::now();
  auto m = Make("ftp://127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "/x");
  m->DoHeader();
  EXPECT_EQ(m->GetStatus(), NCS_NOT_AUTHORIZED);
  EXPECT_LT(SecondsSince(start), 8.0);
  close(fd);

  // A server that talks without ever finishing its greeting.
  fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // sa still holds the previous port; zero lets the kernel pick a new one, which getsockname then
  // reads back.
  sa.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  listen(fd, 4);
  sl = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl);
  // A line every 10 ms keeps arriving well within the one second stall limit, so waiting for
  // silence would never end this greeting. The "220-" form announces more lines to come, and
  // MSG_NOSIGNAL turns a closed connection into an error return instead of a signal that kills the
  // test.
  std::thread chatter([fd] {
    int c = accept(fd, nullptr, nullptr);
    for (int i = 0; i < 3000 && c >= 0; ++i) {  // 30 s unless the client hangs up
      if (send(c, "220-still greeting\r\n", 20, MSG_NOSIGNAL) <= 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (c >= 0) close(c);
  });
  start = std::chrono::steady_clock::now();
  auto talk = Make("ftp://127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "/x");
  talk->DoHeader();
  EXPECT_EQ(talk->GetStatus(), NCS_NOT_AUTHORIZED);
  EXPECT_LT(SecondsSince(start), 10.0);
  // The client goes before the join, so that its open connection cannot keep chatter sending for
  // the full 30 s.
  talk.client.reset();
  chatter.join();
  close(fd);

  RefusedPort refused;
  auto dead = Make("ftp://127.0.0.1:" + std::to_string(refused.port) + "/x");
  dead->DoHeader();
  // A refused connection is NCS_FAILED, while a server that connects but never completes its
  // greeting gives NCS_NOT_AUTHORIZED.
  EXPECT_EQ(dead->GetStatus(), NCS_FAILED);
  NetClientSetStallTicks(7199);
}

TEST_F(FtpClientTest, WriterThatStopsFails) {
  auto c = Make(Vs("/data.bin"));
  Login(c);
  StringSink sink(1000, 3000);
  c->DoBody(sink);
  // A transfer cut short on the receiving side must not look like a complete file, and its
  // connection is not offered for another request.
  EXPECT_EQ(c->GetStatus(), NCS_FAILED);
  EXPECT_FALSE(c->IsReusable());
}

}  // namespace
