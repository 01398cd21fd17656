// Log URLs naming remote folders: listings over FTP (pyftpdlib started here),
// wildcard patterns, hidden and sub-folder names, oversized and failed
// listings, and listed names that try to reach other places.
#include "process/remotelist.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "tests/common/netclient_testutil.h"
#include "tests/process/download_testutil.h"
#include "tests/pool_environment.h"

namespace {

// An "ssh" first on the search path that runs the scripted SFTP server of the
// client tests over <temp>/sftp (looked up once, before the first client).
class FakeSsh : public ::testing::Environment {
 public:
  void SetUp() override {
    root = dir.path + "/sftp";
    mkdir(root.c_str(), 0755);
    mkdir((dir.path + "/bin").c_str(), 0755);
    WriteFile(dir.path + "/bin/ssh", "#!/bin/sh\nexec /usr/bin/python3 " QEL_TEST_DIR
                                     "/common/sftpclient_fake.py ok " +
                                         dir.path + "/fake.log " + root + "\n");
    chmod((dir.path + "/bin/ssh").c_str(), 0755);
    std::string path = dir.path + "/bin:" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
  }
  TempDir dir;
  std::string root;
};
FakeSsh* fake_ssh = static_cast<FakeSsh*>(::testing::AddGlobalTestEnvironment(new FakeSsh));

// One FTP server over <temp>/root with the given flags; files land in <temp>/logs.
class RemoteListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path + "/root";
    logs = dir.path + "/logs/";
    mkdir(root.c_str(), 0755);
    mkdir((root + "/logs").c_str(), 0755);
    mkdir(logs.c_str(), 0755);
  }
  void Serve(std::vector<std::string> flags = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", QEL_TEST_DIR "/process/remotelist_ftp.py",
                                     root};
    argv.insert(argv.end(), flags.begin(), flags.end());
    ASSERT_TRUE(server.Start(argv, true));
    port = std::atoi(server.Line().c_str());
    ASSERT_GT(port, 0);
  }
  std::string Url(const std::string& path) {
    return "ftp://127.0.0.1:" + std::to_string(port) + path;
  }
  bool Get(const std::string& url, std::string* out) {
    FileSpec folder;
    folder.SetPath(logs.c_str());
    testing::internal::CaptureStdout();
    bool ok = MultiDownload(url.c_str(), folder, "", "", 1, &status);
    *out = testing::internal::GetCapturedStdout();
    return ok;
  }
  TempDir dir;
  std::string root, logs;
  Child server;
  int port = 0;
  DownStatus status;
};

TEST_F(RemoteListTest, WildcardFetchesMatchingNamesOverOneListing) {
  WriteFile(root + "/logs/a.log", Pattern(3000, 1));
  WriteFile(root + "/logs/b.log", Pattern(500, 2));
  WriteFile(root + "/logs/c.txt", "c\n");
  WriteFile(root + "/logs/.h.log", "hidden\n");
  mkdir((root + "/logs/sub").c_str(), 0755);
  std::string connections = dir.path + "/root/connections";
  Serve({"notplain", "connlog=" + connections});
  std::string out;
  ASSERT_TRUE(Get(Url("/logs/*.log"), &out)) << out;
  EXPECT_EQ(ReadFile(connections), "connect\n");  // one login serves the folder
  EXPECT_NE(out.find("Getting directory for: '" + Url("/logs/") + "'"), std::string::npos) << out;
  EXPECT_EQ(Names(logs), (std::set<std::string>{"a.log", "b.log"}));
  EXPECT_EQ(ReadFile(logs + "a.log"), Pattern(3000, 1));
  EXPECT_EQ(status.files, 2);

  // An empty last part takes every name; the sub-folder is skipped quietly.
  ASSERT_TRUE(Get(Url("/logs/"), &out)) << out;
  EXPECT_NE(out.find("Trying to download a directory, or other access error, skipping."),
            std::string::npos) << out;
  EXPECT_EQ(Names(logs), (std::set<std::string>{"a.log", "b.log", "c.txt"}));
  EXPECT_NE(out.find("Current copy is uptodate."), std::string::npos) << out;

  // A pattern that begins with '.' reaches hidden names.
  ASSERT_TRUE(Get(Url("/logs/.h*"), &out)) << out;
  EXPECT_EQ(ReadFile(logs + ".h.log"), "hidden\n");
  EXPECT_TRUE(status.all_well);
}

TEST_F(RemoteListTest, HostOnlyUrlListsTheLoginFolder) {
  rmdir((root + "/logs").c_str());
  WriteFile(root + "/top.log", "top\n");
  Serve();
  std::string out;
  ASSERT_TRUE(Get(Url(""), &out)) << out;
  EXPECT_NE(out.find("Getting directory for: '" + Url("/") + "'"), std::string::npos) << out;
  EXPECT_EQ(Names(logs), (std::set<std::string>{"top.log"}));
}

// Listed names with folder parts, "." or ".." never leave the listed folder
// remotely nor the logs folder locally; the plain name beside them is fetched.
TEST_F(RemoteListTest, HostileListedNamesAreRefused) {
  WriteFile(root + "/logs/ok.log", "ok\n");
  WriteFile(root + "/x", "outside\n");
  mkdir((root + "/logs/a").c_str(), 0755);
  WriteFile(root + "/logs/a/b", "nested\n");
  Serve({"hostile"});
  for (const char* path : {"/logs/", "/logs/.*", "/logs/*x*"}) {
    SCOPED_TRACE(path);
    std::string out;
    ASSERT_TRUE(Get(Url(path), &out)) << out;
    EXPECT_TRUE(status.all_well) << out;
  }
  EXPECT_EQ(Names(logs), (std::set<std::string>{"ok.log"}));
  EXPECT_EQ(Names(dir.path), (std::set<std::string>{"root", "logs"}));
  EXPECT_EQ(status.files, 1);
}

TEST_F(RemoteListTest, OversizedListingIsTruncated) {
  WriteFile(root + "/logs/ok.log", "ok\n");
  Serve({"big"});
  std::string out;
  ASSERT_TRUE(Get(Url("/logs/*.log"), &out)) << out;
  EXPECT_NE(out.find("Warning: FTP directory too large! File list truncated."), std::string::npos)
      << out;
  EXPECT_EQ(Names(logs), (std::set<std::string>{"ok.log"}));
}

TEST_F(RemoteListTest, FailedListingStoresItsMessage) {
  Serve({"fail550"});
  std::string out;
  EXPECT_FALSE(Get(Url("/logs/*"), &out)) << out;
  ASSERT_NE(status.ErrorMesg(), nullptr);
  EXPECT_EQ(std::string(status.ErrorMesg()),
            "Remote directory not found! On '" + Url("/logs/*") + "'.\n");
  EXPECT_TRUE(Names(logs).empty());
}

// Outside ftp and sftp a '*' is part of the one file's name.
TEST_F(RemoteListTest, StarOutsideFtpNamesOneFile) {
  WriteFile(root + "/a*.log", "star\n");
  std::string out;
  ASSERT_TRUE(Get("file://" + root + "/a*.log", &out)) << out;
  EXPECT_EQ(out.find("Getting directory"), std::string::npos);
  EXPECT_EQ(Names(logs), (std::set<std::string>{"a_.log"}));
}

TEST_F(RemoteListTest, SftpWildcardOverOneSession) {
  std::string r = fake_ssh->root;
  mkdir((r + "/logs").c_str(), 0755);
  WriteFile(r + "/logs/a.log", Pattern(4000, 3));
  WriteFile(r + "/logs/b.log", "b\n");
  WriteFile(r + "/logs/x.txt", "x\n");
  std::string out;
  ASSERT_TRUE(Get("sftp://fake/logs/*.log", &out)) << out;
  EXPECT_EQ(Names(logs), (std::set<std::string>{"a.log", "b.log"}));
  EXPECT_EQ(ReadFile(logs + "a.log"), Pattern(4000, 3));
  std::string log = ReadFile(fake_ssh->dir.path + "/fake.log");
  EXPECT_EQ(log.find("INIT"), log.rfind("INIT")) << log;  // one ssh child for the folder
  EXPECT_NE(log.find("OPEN " + r + "/logs/b.log\n"), std::string::npos) << log;
}

TEST(RemoteListParts, FileNameAndDirStar) {
  struct Case {
    const char* url;
    const char* name;
    bool star;
  } cases[] = {
      {"ftp://h/logs/a.log", "a.log", false}, {"ftp://h/logs/", "", true},
      {"ftp://h", "", true},                  {"sftp://h/l/*.log", "*.log", true},
      {"ftp://h/l/a?.log", "a?.log", true},   {"noslash", "", true},
      {"http://h/x", "x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_STREQ(GetFileName(c.url), c.name);
    EXPECT_EQ(IsDirStar(c.url), c.star);
  }
}

TEST(RemoteListParts, MemWriterKeepsTheBufferTerminated) {
  char buffer[8];
  MemWriter w(buffer, sizeof buffer);
  long len = 5;
  EXPECT_TRUE(w("abcde", &len));
  EXPECT_EQ(len, 5);
  len = 5;
  EXPECT_TRUE(w("fghij", &len));
  EXPECT_EQ(len, 2);  // took what fitted
  EXPECT_FALSE(w.OverP());
  len = 3;
  EXPECT_TRUE(w("hij", &len));  // no room: claimed and dropped
  EXPECT_EQ(len, 3);
  EXPECT_TRUE(w.OverP());
  EXPECT_STREQ(buffer, "abcdefg");
}

}  // namespace
