/*
 * Tests the SFTP client against two peers: a real sshd on loopback and a scripted Python server.
 * Both are reached through a small shell wrapper named ssh that stands first on PATH. A global
 * environment builds the keys, account, configurations and wrapper once, and each case then picks
 * its peer by the host in its URL. Cases judge the client by its status, the bytes it delivers and
 * the logs that the wrapper and the scripted server leave behind. Those logs are shared, so the
 * fixture clears fake.log before each case, and a case that reads ssh-args.log removes it first.
 * The last two tests call the path search and port parsing helpers directly.
 */
#include "common/sftpclient.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/pool.h"
#include "netclient_testutil.h"

namespace {

constexpr uint32_t kMTime = 1279806301;  // 22 Jul 2010 13:45:01 UTC

// A final newline adds no empty entry and an empty text gives no lines, so "a\nb\n" counts as 2.
// The tests rely on this when they count log lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// sshd on a free loopback port with its own host key, key login for the test
// user with internal-sftp, and an "ssh" first on the search path that reaches
// it through a client configuration written here (host "sftptest"), or runs
// the scripted server for hosts named "fake-<mode>".
class SshPeers : public ::testing::Environment {
 public:
  // Builds everything the cases share, in order: files, account, keys, server, client
  // configuration, wrapper. An early return leaves ready false, and the fixture asserts that flag
  // before each of its cases.
  void SetUp() override {
    // The servers log a local test account in, which only root can set up.
    if (geteuid() != 0) GTEST_SKIP() << "needs root for the local test account";
    MPInit();
    chmod(dir.path.c_str(), 0755);  // the sftp session runs as the test user
    files = dir.path + "/files";
    mkdir(files.c_str(), 0755);
    mkdir((files + "/list").c_str(), 0755);
    mkdir((dir.path + "/bin").c_str(), 0755);
    WriteFile(files + "/data.bin", Pattern(100000));
    WriteFile(files + "/small.txt", "small file\n");
    WriteFile(files + "/locked.txt", "no\n");
    // The file belongs to root, since this runs as root, so mode 0600 shuts out the test user that
    // the sftp session runs as.
    chmod((files + "/locked.txt").c_str(), 0600);
    for (int i = 0; i < 1000; ++i) WriteFile(files + "/list/n" + std::to_string(i), "x");
    utimbuf t{kMTime, kMTime};
    // Set after the file is written, as a later write would move the modification time away from
    // the value the tests compare.
    utime((files + "/data.bin").c_str(), &t);
    account = std::make_unique<TestAccount>();  // with a password: an account without is locked
    if (!account->ok()) return;
    const std::string& user = account->name();
    const std::string& d = dir.path;
    // An empty passphrase lets sshd and ssh load these keys without a prompt.
    Run("ssh-keygen -q -t ed25519 -N '' -f " + d + "/hostkey >/dev/null");
    Run("ssh-keygen -q -t ed25519 -N '' -f " + d + "/userkey >/dev/null");
    Run("cp " + d + "/userkey.pub " + d + "/authorized_keys && chmod 644 " + d +
        "/authorized_keys");
    Run("mkdir -p /run/sshd");
    // The port is part of the configuration, so the file is written again for each port offered.
    // "internal-sftp -d" makes the files folder the start folder, which is why the URL path
    // /data.bin reaches files/data.bin. StrictModes is off because the key file lies in a
    // temporary folder and not in the user's home, where sshd would check owners and modes.
    auto write_sshd_config = [&](int port) {
      WriteFile(d + "/sshd_config",
                "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + d +
                    "/hostkey\nPidFile " + d + "/sshd.pid\nAuthorizedKeysFile " + d +
                    "/authorized_keys\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                    "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\nAllowUsers " +
                    user + "\nSubsystem sftp internal-sftp -d " + files +
                    "\nForceCommand internal-sftp -d " + files + "\nLogLevel ERROR\n");
    };
    port = StartOnFreePort(sshd, [&](int offered) {
      write_sshd_config(offered);
      return std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", d + "/sshd_config"};
    });
    // The host key is filed under the name sftptest. HostKeyAlias in both client entries looks it
    // up by that name, so neither the address nor the changing port has to appear in known_hosts.
    std::string host_key = ReadFile(d + "/hostkey.pub");
    WriteFile(d + "/known_hosts", "sftptest " + host_key);
    // 127.0.0.1 gets the key and host key but no user or port: only the
    // URL's can log it in.
    WriteFile(d + "/ssh_config", "Host 127.0.0.1\n IdentityFile " + d +
                                     "/userkey\n IdentitiesOnly yes\n HostKeyAlias sftptest\n "
                                     "UserKnownHostsFile " + d +
                                     "/known_hosts\n GlobalKnownHostsFile /dev/null\n LogLevel "
                                     "ERROR\n"
                                     "Host sftptest\n HostName 127.0.0.1\n Port " +
                                     std::to_string(port) + "\n User " + user +
                                     "\n IdentityFile " + d +
                                     "/userkey\n IdentitiesOnly yes\n HostKeyAlias "
                                     "sftptest\n UserKnownHostsFile " +
                                     d +
                                     "/known_hosts\n GlobalKnownHostsFile "
                                     "/dev/null\n LogLevel ERROR\n");
    // The wrapper logs its arguments in brackets, one line per start, so the number of lines is
    // the number of ssh children. The host is the first argument after "--". For "fake-ok" the
    // prefix is cut off and the Python server gets the mode "ok"; other hosts go to the real ssh,
    // called by its full path because the bare name would find this wrapper again. In the fake
    // branch, ls lists the descriptors it inherited, with its own 1 and 2 already redirected to
    // fds.log.
    WriteFile(d + "/bin/ssh", "#!/bin/sh\nprintf '[%s]' \"$@\" >> " + d +
                                  "/ssh-args.log\necho >> " + d +
                                  "/ssh-args.log\nhost=''\nseen=0\nfor a in \"$@\"; do\n"
                                  "  if [ $seen = 1 ]; then host=$a; break; fi\n"
                                  "  [ \"$a\" = \"--\" ] && seen=1\ndone\ncase \"$host\" in\n"
                                  "  fake-*) ls -l /proc/self/fd > " +
                                  d +
                                  "/fds.log 2>&1\n"
                                  "    exec /usr/bin/python3 " QEL_TEST_DIR
                                  "/common/sftpclient_fake.py \"${host#fake-}\" " +
                                  d + "/fake.log " + files +
                                  " ;;\n"
                                  "  *) exec /usr/bin/ssh -F " +
                                  d + "/ssh_config \"$@\" ;;\nesac\n");
    chmod((d + "/bin/ssh").c_str(), 0755);
    // Before the first client: the ssh program is looked up once.
    std::string path = d + "/bin:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
    ready = port > 0;
  }
  void TearDown() override {
    sshd.Stop();
    account.reset();  // after the server: no session of it is left
  }
  std::string FakeLog() { return ReadFile(dir.path + "/fake.log"); }
  void ClearFakeLog() { unlink((dir.path + "/fake.log").c_str()); }
  // Declared before sshd and account, so the folder is destroyed after them and the server's files
  // outlast the server.
  TempDir dir;
  std::string files;
  std::unique_ptr<TestAccount> account;
  Child sshd;
  int port = 0;
  // Set only as the last step of SetUp, and only if sshd got a port.
  bool ready = false;
};
// Registered during static initialisation, before the tests start running. The framework owns the
// object and deletes it, so this pointer must not be deleted.
SshPeers* peers = static_cast<SshPeers*>(::testing::AddGlobalTestEnvironment(new SshPeers));

class SftpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peers->ready) << "sshd did not start";
    // The limit is not tied to one client, and the silent server case lowers it to 60, so it is
    // set again for each case. At 60 ticks a second, 7199 is just under two minutes.
    NetClientSetStallTicks(7199);
    peers->ClearFakeLog();
  }
};

TEST_F(SftpClientTest, WholeFileThroughSshd) {
  auto c = Make("sftp://sftptest/data.bin");
  c->DoHeader();
  ASSERT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_EQ(c->GetRawStatus(), 200);
  EXPECT_EQ(c->GetSize(), 100000);
  EXPECT_EQ(c->GetLength(), 100000);
  EXPECT_EQ(c->GetModDate(), kMTime);
  StringSink sink(1500);
  // The header call has already opened the exchange; the body call on the same client carries on
  // from it.
  c->DoBody(sink);
  EXPECT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_TRUE(CmpIdentical(sink.text, peers->files + "/data.bin"));
  // An absolute path after "//" names the same file.
  auto a = Make("sftp://sftptest//" + peers->files.substr(1) + "/small.txt");
  StringSink small;
  // No DoHeader comes first here: DoBody alone has to connect, open the file and set the status.
  a->DoBody(small);
  EXPECT_EQ(a->GetStatus(), NCS_OK);
  EXPECT_EQ(small.text, "small file\n");
}

TEST_F(SftpClientTest, UserAndPortOfTheURLReachSsh) {
  unlink((peers->dir.path + "/ssh-args.log").c_str());
  auto c = Make(std::string("sftp://") + peers->account->name() + "@127.0.0.1:" + std::to_string(peers->port) +
                "/small.txt");
  testing::internal::CaptureStdout();
  StringSink sink;
  c->DoBody(sink);
  fflush(stdout);
  std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(c->GetStatus(), NCS_OK) << said;
  EXPECT_EQ(sink.text, "small file\n");
  std::string args = ReadFile(peers->dir.path + "/ssh-args.log");
  EXPECT_NE(args.find(std::string("[-l][") + peers->account->name() + "][-p][" + std::to_string(peers->port) +
                      "][-s][--][127.0.0.1][sftp]"),
            std::string::npos)
      << args;
}

TEST_F(SftpClientTest, RangesThroughSshd) {
  struct Case {
    // An end of -1 means up to the end of the file, and GetPartialTo hands it back unchanged. The
    // range from 32767 to 65537 is slightly longer than one request of 32768 bytes, so it needs a
    // second one for its last few bytes. The range from 99999 is the last byte alone.
    long from, to;
  } cases[] = {{90000, -1}, {100, 200}, {32767, 65537}, {99999, -1}};
  for (const auto& k : cases) {
    auto c = Make("sftp://sftptest/data.bin");
    c->SetByteRange(k.from, k.to);
    StringSink sink;
    c->DoBody(sink);
    EXPECT_EQ(c->GetStatus(), NCS_PARTIAL) << k.from;
    EXPECT_EQ(c->GetPartialFrom(), k.from);
    EXPECT_EQ(c->GetPartialTo(), k.to);
    EXPECT_TRUE(CmpIdentical(sink.text, peers->files + "/data.bin", k.from, k.to)) << k.from;
  }
}

TEST_F(SftpClientTest, ListingThroughSshdAndReuseOfOneChild) {
  unlink((peers->dir.path + "/ssh-args.log").c_str());
  auto c = Make("sftp://sftptest/list");
  c->SetMethod("NLST");
  // Asked for before the first transfer; without it the test could not expect the child to stay
  // for the next URLs.
  c->SetReuse();
  StringSink sink(7);  // a sink that takes a few bytes at a time still gets every name
  c->DoBody(sink);
  ASSERT_EQ(c->GetStatus(), NCS_OK);
  std::vector<std::string> names = Lines(sink.text);
  // Exactly 1002 lines, with 1002 different expected names found among them, prove that no name
  // was lost, doubled or split between two pieces.
  std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(names.size(), 1002u);  // with "." and ".."
  EXPECT_TRUE(unique.count(".") && unique.count(".."));
  for (int i = 0; i < 1000; ++i) EXPECT_TRUE(unique.count("n" + std::to_string(i))) << i;

  ASSERT_TRUE(c->IsReusable());
  for (const char* name : {"list/n5", "small.txt", "list/n999"}) {
    std::string url = std::string("sftp://sftptest/") + name;
    // This string dies at the end of each round, so the client must not touch the URL after
    // Reuse(nullptr).
    auto keep = std::make_unique<std::string>(url);
    c->Reuse(keep->c_str());
    EXPECT_EQ(c->GetStatus(), NCS_READY);
    StringSink one;
    c->DoBody(one);
    EXPECT_EQ(c->GetStatus(), NCS_OK) << name;
    EXPECT_EQ(one.text, std::string(name) == "small.txt" ? "small file\n" : "x");
    c->Reuse(nullptr);  // the next Reuse names the next URL; nothing reads this one
  }
  // One ssh child served the listing and every file.
  EXPECT_EQ(Lines(ReadFile(peers->dir.path + "/ssh-args.log")).size(), 1u);
}

TEST_F(SftpClientTest, StatusesThroughSshd) {
  auto missing = Make("sftp://sftptest/nothing.here");
  missing->DoHeader();
  EXPECT_EQ(missing->GetStatus(), NCS_NOT_FOUND);
  EXPECT_EQ(missing->GetRawStatus(), 404);

  // Looking up the file's attributes needs no right to read it, so the refusal comes from opening
  // it. The header call therefore has to open the file as well.
  auto locked = Make("sftp://sftptest/locked.txt");
  locked->DoHeader();
  EXPECT_EQ(locked->GetStatus(), NCS_NOT_AUTHORIZED);

  auto old = Make("sftp://sftptest/data.bin");
  // The limit equals the file's own time: a file counts as newer only if its time is later, so an
  // equal time gives 304.
  old->SetNewerThan(kMTime);
  old->DoHeader();
  EXPECT_EQ(old->GetStatus(), NCS_NOT_MODIFIED);
  EXPECT_EQ(old->GetRawStatus(), 304);

  auto head = Make("sftp://sftptest/data.bin");
  head->SetMethod("HEAD");
  head->DoHeader();
  EXPECT_EQ(head->GetStatus(), NCS_OK);
  EXPECT_EQ(head->GetSize(), 100000);

  auto login = Make("sftp://sftptest");  // an empty path is the login folder
  login->SetMethod("HEAD");
  login->DoHeader();
  EXPECT_EQ(login->GetStatus(), NCS_OK);
}

TEST_F(SftpClientTest, ReadsGoIn32KiBRequests) {
  auto c = Make("sftp://fake-ok/data.bin");
  StringSink sink;
  c->DoBody(sink);
  ASSERT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_TRUE(CmpIdentical(sink.text, peers->files + "/data.bin"));
  // The whole log is compared, so an extra, missing or reordered request fails the test. Three
  // full reads cover 3 * 32768 = 98304 bytes, and the fourth gets the remaining 1696. A short
  // answer does not end the file: the client asks once more at 100000 and stops at EOF.
  std::vector<std::string> expect = {"INIT 3",
                                     "STAT " + peers->files + "/data.bin",
                                     "OPEN " + peers->files + "/data.bin",
                                     "READ 0 32768",
                                     "DATA 32768",
                                     "READ 32768 32768",
                                     "DATA 32768",
                                     "READ 65536 32768",
                                     "DATA 32768",
                                     "READ 98304 32768",
                                     "DATA 1696",
                                     "READ 100000 32768",
                                     "EOF",
                                     "CLOSE"};
  EXPECT_EQ(Lines(peers->FakeLog()), expect);

  // Removed so that the log read below holds only the second client's requests.
  peers->ClearFakeLog();
  auto r = Make("sftp://fake-ok/data.bin");
  r->SetByteRange(90000, -1);
  StringSink part;
  r->DoBody(part);
  EXPECT_EQ(r->GetStatus(), NCS_PARTIAL);
  EXPECT_TRUE(CmpIdentical(part.text, peers->files + "/data.bin", 90000));
  std::string log = peers->FakeLog();
  EXPECT_NE(log.find("READ 90000 32768\nDATA 10000\nREAD 100000 32768\nEOF\n"), std::string::npos)
      << log;
}

TEST_F(SftpClientTest, ListingTakesSeveralReaddirRequests) {
  auto c = Make("sftp://fake-ok/list");
  c->SetMethod("NLST");
  StringSink sink;
  c->DoBody(sink);
  ASSERT_EQ(c->GetStatus(), NCS_OK);
  EXPECT_EQ(Lines(sink.text).size(), 1002u);
  std::string log = peers->FakeLog();
  size_t readdirs = 0;
  // Each request for names is logged with this word, so its occurrences count the requests. The
  // client has to go on asking until the server reports the end.
  for (size_t at = log.find("READDIR"); at != std::string::npos; at = log.find("READDIR", at + 1))
    ++readdirs;
  EXPECT_EQ(readdirs, 12u);  // eleven NAME answers and the end
}

// The attribute lookup already fails, so the client must give up before it asks to open the file.
TEST_F(SftpClientTest, MissingFileSendsNoOpen) {
  auto c = Make("sftp://fake-ok/nothing");
  c->DoHeader();
  EXPECT_EQ(c->GetStatus(), NCS_NOT_FOUND);
  EXPECT_EQ(peers->FakeLog().find("OPEN"), std::string::npos);
}

TEST_F(SftpClientTest, BrokenServersEndTheChild) {
  struct Case {
    const char* host;
    NetClientStatus status;
    const char* printed;
  } cases[] = {
      {"fake-noversion", NCS_REFUSED, "SFTP: Failed to establish a connection! (101/2)"},
      {"fake-badseq", NCS_SERVER_ERROR, "SFTP: sequence error on 17 "},
      {"fake-stderr", NCS_REFUSED, "SFTP: connect to host fake port 22: Connection refused \n"},
      // Every line of ssh's is a log line of its own, escaped.
      {"fake-stderrescape", NCS_REFUSED,
       "SFTP: banner\\x1b[31m red\\x07\nSFTP: SFTP: forged line \n"},
  };
  for (const auto& k : cases) {
    auto c = Make(std::string("sftp://") + k.host + "/data.bin");
    testing::internal::CaptureStdout();
    c->DoHeader();
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(c->GetStatus(), k.status) << k.host;
    EXPECT_NE(out.find(k.printed), std::string::npos) << k.host << ": " << out;
    // Control bytes from the server must not reach the output raw: an escape byte is printed as
    // the four characters \x1b. A server line that itself starts with "SFTP: " still gets the
    // client's prefix, so the forged line shows it twice.
    EXPECT_EQ(out.find_first_of("\x1b\x07\r"), std::string::npos) << k.host << ": " << out;
    // After a broken exchange the connection cannot serve another URL. The process check that
    // follows writes the pattern as fak[e], which matches the server's command line but not that
    // of the shell carrying the pattern. The leading :: picks the helper function over the test
    // class's own Run.
    EXPECT_FALSE(c->IsReusable());
    // The child has been reaped: no child of ours runs the scripted server.
    EXPECT_FALSE(::Run("pgrep -P " + std::to_string(getpid()) + " -f sftpclient_fak[e] >/dev/null"))
        << k.host;
  }
}

TEST_F(SftpClientTest, SilentChildIsBoundedByTheReadLimit) {
  // Sixty ticks make one second, which keeps the wait for the silent server short.
  NetClientSetStallTicks(60);
  auto start = std::chrono::steady_clock::now();
  auto c = Make("sftp://fake-silent/data.bin");
  testing::internal::CaptureStdout();
  c->DoHeader();
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(c->GetStatus(), NCS_REFUSED);
  EXPECT_NE(out.find("Problem reading SFTP response"), std::string::npos) << out;
  // One second of silence, then at most the five-second reaping wait.
  EXPECT_LT(SecondsSince(start), 15.0);
  NetClientSetStallTicks(7199);
}

TEST_F(SftpClientTest, ArgumentsAndDescriptorsOfTheChild) {
  // A listening socket opened without close-on-exec must not reach ssh.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the system picks a free one.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  listen(listener, 1);
  unlink((peers->dir.path + "/ssh-args.log").c_str());
  auto c = Make("sftp://fake-ok/small.txt");
  StringSink sink;
  c->DoBody(sink);
  EXPECT_EQ(sink.text, "small file\n");
  // Closed only after the transfer, because it must be open while the child starts for the check
  // to mean anything.
  close(listener);
  std::string fds = ReadFile(peers->dir.path + "/fds.log");
  for (const auto& line : Lines(fds)) {
    if (line.find("socket:") == std::string::npos) continue;
    // Only standard input and output are sockets: the pair to the client.
    EXPECT_TRUE(line.find(" 0 -> ") != std::string::npos ||
                line.find(" 1 -> ") != std::string::npos)
        << line;
  }
  std::string args = ReadFile(peers->dir.path + "/ssh-args.log");
  // Each option and its value travel as one argument, hence the space inside the brackets.
  // BatchMode keeps ssh from stopping at a password prompt, and "--" ends the options, so the host
  // after it cannot be read as one.
  EXPECT_NE(args.find("[-oBatchMode yes]"), std::string::npos) << args;
  EXPECT_NE(args.find("[-oConnectTimeout 30]"), std::string::npos);
  EXPECT_NE(args.find("[-oServerAliveInterval 15]"), std::string::npos);
  EXPECT_NE(args.find("[-s][--][fake-ok][sftp]"), std::string::npos) << args;
}

// Covers hosts that begin with "-" or ".", are empty or hold bytes that are not accepted, also
// when written as escapes: %25h decodes to %h and %0A to a line break. PUT fails for its method,
// not its URL.
TEST_F(SftpClientTest, RefusedUrlsStartNothing) {
  unlink((peers->dir.path + "/ssh-args.log").c_str());
  struct Case {
    const char* url;
    const char* method;
    NetClientStatus status;
  } cases[] = {
      {"sftp://-oProxyCommand=touch%20x/file", nullptr, NCS_BAD_URL},
      {"sftp:///file", nullptr, NCS_BAD_URL},
      // ssh's configuration could expand these bytes of a host (%h).
      {"sftp://fake-ok%25h/file", nullptr, NCS_BAD_URL},
      {"sftp://fake-ok;id/file", nullptr, NCS_BAD_URL},
      {"sftp://fake_ok/file", nullptr, NCS_BAD_URL},
      {"sftp://.fake-ok/file", nullptr, NCS_BAD_URL},
      {"sftp://u%0Ax@fake-ok/file", nullptr, NCS_BAD_URL},
      {"sftp://fake-ok/up.txt", "PUT", NCS_BAD_PROTOCOL},
  };
  for (const auto& k : cases) {
    auto c = Make(k.url);
    if (k.method) c->SetMethod(k.method);
    StringSink sink;
    c->DoBody(sink);
    EXPECT_EQ(c->GetStatus(), k.status) << k.url;
  }
  // The wrapper creates this log on every start and it was removed above, so an empty result means
  // that ssh never ran.
  EXPECT_EQ(ReadFile(peers->dir.path + "/ssh-args.log"), "");
}

TEST_F(SftpClientTest, WriterThatStopsEndsTheRead) {
  auto c = Make("sftp://fake-ok/data.bin");
  // Takes pieces of up to 1000 bytes and refuses more once it has 40000, so the text ends below
  // 41000, well short of the file's 100000 bytes.
  StringSink sink(1000, 40000);
  c->DoBody(sink);
  EXPECT_EQ(c->GetStatus(), NCS_OTHER_ERROR);
  EXPECT_GE(sink.text.size(), 40000u);
  EXPECT_LT(sink.text.size(), 41000u);
  EXPECT_TRUE(c->IsReusable());  // the rest of the answer was skipped cleanly
}

TEST(SftpFindSsh, SearchPath) {
  TempDir d;
  mkdir((d.path + "/a").c_str(), 0755);
  mkdir((d.path + "/b").c_str(), 0755);
  WriteFile(d.path + "/b/ssh", "");
  char found[1024];
  // The first folder has no ssh and the entry between the two colons is empty; the search must
  // pass over both and go on to the last folder.
  std::string path = d.path + "/a::" + d.path + "/b";
  ASSERT_TRUE(SFTPFindSSH(path.c_str(), found));
  EXPECT_EQ(std::string(found), d.path + "/b/ssh");
  // A folder that ends in a slash must not give a doubled slash in the result.
  std::string slash = d.path + "/b/";
  ASSERT_TRUE(SFTPFindSSH(slash.c_str(), found));
  EXPECT_EQ(std::string(found), d.path + "/b/ssh");
  // The second entry is longer than the 1024-byte result buffer and has to be skipped. The answer
  // is false although /usr/bin/ssh exists: the fixed folders are searched only when no path is
  // given.
  std::string none = d.path + "/a:" + std::string(1100, 'x');
  EXPECT_FALSE(SFTPFindSSH(none.c_str(), found));
  EXPECT_TRUE(SFTPFindSSH(nullptr, found));  // the fixed folders
  EXPECT_EQ(std::string(found), "/usr/bin/ssh");
  // Empty and relative entries name folders by the working folder: never searched.
  char here[1024];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  ASSERT_EQ(chdir(d.path.c_str()), 0);
  // With this file and b/ssh in place, each empty or relative entry below would find a program if
  // it were searched.
  WriteFile(d.path + "/ssh", "");
  bool empty = SFTPFindSSH((":" + d.path + "/a").c_str(), found);
  bool dot = SFTPFindSSH(".:b:./b", found);
  // The working folder belongs to the whole process, so it is restored before the results are
  // checked and before the temporary folder goes away.
  ASSERT_EQ(chdir(here), 0);
  EXPECT_FALSE(empty) << found;
  EXPECT_FALSE(dot) << found;
}

// Only a colon after the host, followed by nothing but digits, counts as a port. A colon in the
// password, inside the brackets of an IPv6 address or in the path does not, and neither does an
// empty port or one like 2x.
TEST(SftpFindSsh, ExplicitPorts) {
  struct Case {
    const char* url;
    bool port;
  } cases[] = {
      {"sftp://h:2222/x", true},      {"sftp://u@h:22/x", true},  {"sftp://h/x", false},
      {"sftp://u:p@h/x", false},      {"sftp://h:/x", false},      {"sftp://[::1]:22/x", true},
      {"sftp://[::1]/x", false},      {"sftp://h:2x/x", false},    {"sftp://h/x:22", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SFTPExplicitPort(c.url), c.port) << c.url;
}

}  // namespace
