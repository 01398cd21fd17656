// Downloads of one remote log into its local copy over file: and HTTP URLs:
// whole, incremental with the overlap check, unchanged, rotated, and failures
// that must leave the copy alone.
#include "process/download.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <utime.h>

#include <set>
#include <string>

#include "common/numbers.h"
#include "common/text.h"
#include "config/cfgdesc.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "tests/common/netclient_testutil.h"
#include "tests/process/download_testutil.h"
#include "tests/pool_environment.h"

namespace {

// nginx (ranges, 404s) and python http.server (ignores ranges) over one folder.
class HttpPeers : public ::testing::Environment {
 public:
  void SetUp() override {
    chmod(dir.path.c_str(), 0755);  // nginx workers run as another user
    www = dir.path + "/www";
    mkdir(www.c_str(), 0755);
    mkdir((dir.path + "/tmp").c_str(), 0755);
    std::string t = dir.path + "/tmp";
    nginx_port = StartOnFreePort(nginx, [&](int port) {
      WriteFile(dir.path + "/nginx.conf",
                "worker_processes 1;\npid " + dir.path + "/nginx.pid;\nerror_log " + dir.path +
                    "/error.log;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n"
                    " if_modified_since before;\n client_body_temp_path " + t +
                    ";\n proxy_temp_path " + t + ";\n fastcgi_temp_path " + t +
                    ";\n uwsgi_temp_path " + t + ";\n scgi_temp_path " + t +
                    ";\n server {\n  listen 127.0.0.1:" + std::to_string(port) +
                    ";\n  root " + www + ";\n }\n}\n");
      return std::vector<std::string>{"/usr/sbin/nginx", "-p", dir.path, "-c",
                                      dir.path + "/nginx.conf", "-g", "daemon off;"};
    });
    python_port = StartHttpServer(python, www);
    ready = nginx_port > 0 && python_port > 0;
  }
  void TearDown() override {
    nginx.Stop();
    python.Stop();
  }
  TempDir dir;
  std::string www;
  Child nginx, python;
  int nginx_port = 0, python_port = 0;
  bool ready = false;
};
HttpPeers* peers = static_cast<HttpPeers*>(::testing::AddGlobalTestEnvironment(new HttpPeers));

void SetTime(const std::string& path, time_t t) {
  utimbuf u{t, t};
  utime(path.c_str(), &u);
}

time_t MTime(const std::string& path) {
  struct stat s {};
  return stat(path.c_str(), &s) == 0 ? s.st_mtime : 0;
}

bool Exists(const std::string& path) {
  struct stat s {};
  return stat(path.c_str(), &s) == 0;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    remote = dir.path + "/remote";
    logs = dir.path + "/logs/";
    mkdir(remote.c_str(), 0755);
    mkdir(logs.c_str(), 0755);
  }
  // Downloads url into logs/<name>; out gets what was printed.
  bool Get(const std::string& url, const std::string& name, std::string* out,
           const char* user = "", const char* password = "") {
    FileSpec f;
    f.SetPath(logs.c_str());
    f.SetName(name.c_str());
    testing::internal::CaptureStdout();
    bool ok = InnerDownload(url.c_str(), f, user, password, &status, 0, 1, 0, nullptr, 0);
    *out = testing::internal::GetCapturedStdout();
    return ok;
  }
  std::string FileUrl(const std::string& name) { return "file://" + remote + "/" + name; }
  TempDir dir;
  std::string remote, logs;
  DownStatus status;
};

TEST_F(DownloadTest, WholeThenGrownThenUnchanged) {
  std::string data = Pattern(10000, 1);
  WriteFile(remote + "/a.log", data);
  SetTime(remote + "/a.log", 1600000000);
  std::string out;
  ASSERT_TRUE(Get(FileUrl("a.log"), "a.log", &out)) << out;
  EXPECT_NE(out.find("Downloading log file: '" + FileUrl("a.log") + "'"), std::string::npos);
  EXPECT_NE(out.find("Full download."), std::string::npos);
  EXPECT_NE(out.find("Wrote 10,000 bytes"), std::string::npos);
  EXPECT_EQ(ReadFile(logs + "a.log"), data);
  EXPECT_EQ(MTime(logs + "a.log"), 1600000000);

  std::string more = Pattern(5000, 2);
  WriteFile(remote + "/a.log", data + more);
  SetTime(remote + "/a.log", 1600000600);
  ASSERT_TRUE(Get(FileUrl("a.log"), "a.log", &out)) << out;
  EXPECT_NE(out.find("Partial download."), std::string::npos) << out;
  EXPECT_NE(out.find("Checksum OK."), std::string::npos);
  EXPECT_NE(out.find("Wrote 5,000 bytes"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(logs + "a.log"), data + more);
  EXPECT_EQ(status.partial, 1);

  ASSERT_TRUE(Get(FileUrl("a.log"), "a.log", &out)) << out;
  EXPECT_NE(out.find("Current copy is uptodate."), std::string::npos) << out;
  EXPECT_EQ(out.find("Wrote"), std::string::npos);
  EXPECT_EQ(status.files, 3);
  EXPECT_EQ(status.written, 15000);
  EXPECT_TRUE(status.all_well);
  EXPECT_EQ(status.ErrorMesg(), nullptr);
}

// The overlap check: a rotated log (new content) or a copy whose last 2048
// bytes no longer match is fetched whole; the restart replaces the copy.
TEST_F(DownloadTest, MismatchedOverlapFetchesWhole) {
  struct Case {
    const char* what;
    long change_at;  // byte of the old content changed in the remote file
  } cases[] = {{"rotated", -1}, {"changed in the overlap", 10000 - 100},
               {"changed at the overlap's start", 10000 - 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string data = Pattern(10000, 3);
    WriteFile(remote + "/r.log", data);
    SetTime(remote + "/r.log", 1600000000);
    std::string out;
    ASSERT_TRUE(Get(FileUrl("r.log"), "r.log", &out)) << out;
    std::string fresh = c.change_at < 0 ? Pattern(12000, 4) : data + Pattern(3000, 5);
    if (c.change_at >= 0) fresh[c.change_at] ^= 1;
    WriteFile(remote + "/r.log", fresh);
    SetTime(remote + "/r.log", 1600000600);
    ASSERT_TRUE(Get(FileUrl("r.log"), "r.log", &out)) << out;
    EXPECT_NE(out.find("Checksum failed, aborting."), std::string::npos) << out;
    EXPECT_NE(out.find("Partial doesn't match, restarting as full download."), std::string::npos);
    EXPECT_EQ(ReadFile(logs + "r.log"), fresh);
    EXPECT_EQ(MTime(logs + "r.log"), 1600000600);
    EXPECT_FALSE(Exists(logs + ".dl-r.log"));
  }
}

// Copies of at most 2048 bytes are fetched whole; 2049 bytes ask from byte 1.
TEST_F(DownloadTest, SmallCopyBoundary) {
  for (int size : {2048, 2049}) {
    SCOPED_TRACE(size);
    std::string data = Pattern(size, 6);
    WriteFile(remote + "/s.log", data);
    SetTime(remote + "/s.log", 1600000000);
    std::string out;
    unlink((logs + "s.log").c_str());
    ASSERT_TRUE(Get(FileUrl("s.log"), "s.log", &out)) << out;
    std::string more = Pattern(100, 7);
    WriteFile(remote + "/s.log", data + more);
    SetTime(remote + "/s.log", 1600000600);
    ASSERT_TRUE(Get(FileUrl("s.log"), "s.log", &out)) << out;
    EXPECT_EQ(ReadFile(logs + "s.log"), data + more);
    if (size == 2048) {
      EXPECT_EQ(out.find("Partial download."), std::string::npos) << out;
      EXPECT_NE(out.find("Wrote 2,148 bytes"), std::string::npos) << out;
    } else {
      EXPECT_NE(out.find("Partial download."), std::string::npos) << out;
      EXPECT_NE(out.find("Wrote 100 bytes"), std::string::npos) << out;
    }
  }
}

// A small copy that the remote side calls unchanged but is of another size.
TEST_F(DownloadTest, SmallCopySizeMismatchRestarts) {
  WriteFile(remote + "/m.log", "one\ntwo\nthree\n");
  SetTime(remote + "/m.log", 1600000000);
  WriteFile(logs + "m.log", "one\n");
  SetTime(logs + "m.log", 1600000000);
  std::string out;
  ASSERT_TRUE(Get(FileUrl("m.log"), "m.log", &out)) << out;
  EXPECT_NE(out.find("Size doesn't match, restarting as full download."), std::string::npos);
  EXPECT_EQ(ReadFile(logs + "m.log"), "one\ntwo\nthree\n");
}

// A failure never touches a good copy, stores its message with the URL (the
// password masked) and leaves no temporary file.
TEST_F(DownloadTest, FailuresKeepTheCopy) {
  ASSERT_TRUE(peers->ready);
  std::string good = Pattern(5000, 8);
  WriteFile(logs + "gone.log", good);
  std::string url = "http://alice:hush@127.0.0.1:" + std::to_string(peers->nginx_port) +
                    "/gone.log";
  std::string out;
  EXPECT_FALSE(Get(url, "gone.log", &out));
  EXPECT_NE(out.find("Remote file not found!"), std::string::npos) << out;
  EXPECT_EQ(out.find("hush"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(logs + "gone.log"), good);
  ASSERT_NE(status.ErrorMesg(), nullptr);
  std::string stored = status.ErrorMesg();
  EXPECT_EQ(stored.find("Remote file not found! On 'http://alice:****@127.0.0.1:"), 0u) << stored;
  EXPECT_EQ(stored.find("hush"), std::string::npos);

  // A new file whose fetch fails is not made at all (no 404 page as a log).
  EXPECT_FALSE(Get(url, "new.log", &out));
  EXPECT_FALSE(Exists(logs + "new.log"));
  EXPECT_FALSE(Exists(logs + ".dl-new.log"));

  EXPECT_FALSE(Get("gopher://127.0.0.1/x", "g.log", &out));
  EXPECT_NE(out.find("Unsupported protocol!"), std::string::npos) << out;
  EXPECT_EQ(status.errors, 3);
  ASSERT_NE(status.ErrorPrevMesg(), nullptr);
  EXPECT_EQ(std::string(status.ErrorPrevMesg()).find("Remote file not found!"), 0u);
}

TEST_F(DownloadTest, HttpRangesGrantedOrDenied) {
  ASSERT_TRUE(peers->ready);
  std::string data = Pattern(20000, 9);
  WriteFile(peers->www + "/h.log", data);
  SetTime(peers->www + "/h.log", 1600000000);
  std::string nginx = "http://127.0.0.1:" + std::to_string(peers->nginx_port) + "/h.log";
  std::string python = "http://127.0.0.1:" + std::to_string(peers->python_port) + "/h.log";
  std::string out;
  ASSERT_TRUE(Get(nginx, "n.log", &out)) << out;
  ASSERT_TRUE(Get(python, "p.log", &out)) << out;
  EXPECT_EQ(ReadFile(logs + "n.log"), data);
  EXPECT_EQ(MTime(logs + "n.log"), 1600000000);

  ASSERT_TRUE(Get(nginx, "n.log", &out)) << out;
  EXPECT_NE(out.find("Current copy is uptodate."), std::string::npos) << out;

  std::string more = Pattern(7000, 10);
  WriteFile(peers->www + "/h.log", data + more);
  SetTime(peers->www + "/h.log", 1600000600);
  ASSERT_TRUE(Get(nginx, "n.log", &out)) << out;
  EXPECT_NE(out.find("Partial download."), std::string::npos) << out;
  EXPECT_NE(out.find("Wrote 7,000 bytes"), std::string::npos) << out;
  EXPECT_EQ(ReadFile(logs + "n.log"), data + more);

  ASSERT_TRUE(Get(python, "p.log", &out)) << out;
  EXPECT_NE(out.find("Partial download denied, doing full download."), std::string::npos) << out;
  EXPECT_EQ(ReadFile(logs + "p.log"), data + more);
  EXPECT_EQ(status.partial, 2);
  unlink((peers->www + "/h.log").c_str());
}

// The remote side reports no change since the copy's time, yet the copy is
// older or of another size: the copy's date is mended or the file fetched whole.
TEST_F(DownloadTest, UnchangedAnswerWithOtherSizeOrDate) {
  std::string data = Pattern(8000, 12);
  WriteFile(logs + "u.log", data.substr(0, 5000));
  SetTime(logs + "u.log", 1600010000);
  WriteFile(remote + "/u.log", data);
  SetTime(remote + "/u.log", 1600009000);
  std::string out;
  ASSERT_TRUE(Get(FileUrl("u.log"), "u.log", &out)) << out;
  EXPECT_NE(out.find("Local copy smaller, restarting as incremental download."), std::string::npos)
      << out;
  EXPECT_NE(out.find("Checksum OK."), std::string::npos) << out;
  EXPECT_EQ(ReadFile(logs + "u.log"), data);
  EXPECT_EQ(MTime(logs + "u.log"), 1600009000);

  std::string other = Pattern(8000, 13);
  WriteFile(remote + "/u.log", other);
  SetTime(remote + "/u.log", 1600009000 - 90000);
  ASSERT_TRUE(Get(FileUrl("u.log"), "u.log", &out)) << out;
  EXPECT_NE(out.find("Dates or sizes don't match, restarting as full download."),
            std::string::npos) << out;
  EXPECT_EQ(ReadFile(logs + "u.log"), other);
  EXPECT_EQ(status.files, 2);
}

// A transfer broken off part way, whole or incremental, leaves the copy as it
// was and reports the failure.
TEST_F(DownloadTest, BrokenTransferKeepsTheCopy) {
  std::string data = Pattern(20000, 14);
  WriteFile(remote + "/b.log", data);
  SetTime(remote + "/b.log", 1600000000);
  Child server;
  ASSERT_TRUE(server.Start({"/usr/bin/python3", QEL_TEST_DIR "/process/download_http.py",
                            remote + "/b.log"},
                           true));
  int port = std::atoi(server.Line().c_str());
  ASSERT_GT(port, 0);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/b.log";
  std::string out;
  // Whole: a first fetch, and a refetch over an older good copy.
  EXPECT_FALSE(Get(url, "new.log", &out)) << out;
  EXPECT_NE(out.find("Transfer failed part way through!"), std::string::npos) << out;
  EXPECT_FALSE(Exists(logs + "new.log"));
  WriteFile(logs + "small.log", "old\n");
  SetTime(logs + "small.log", 1500000000);
  EXPECT_FALSE(Get(url, "small.log", &out)) << out;
  EXPECT_EQ(ReadFile(logs + "small.log"), "old\n");
  // Incremental: the broken range appends nothing.
  WriteFile(logs + "grow.log", data.substr(0, 12000));
  SetTime(logs + "grow.log", 1500000000);
  EXPECT_FALSE(Get(url, "grow.log", &out)) << out;
  EXPECT_NE(out.find("Partial download."), std::string::npos) << out;
  EXPECT_EQ(ReadFile(logs + "grow.log"), data.substr(0, 12000));
  EXPECT_EQ(Names(logs), (std::set<std::string>{"grow.log", "small.log"}));
}

TEST(DownStatusTest, ErrorStoreAndStatusText) {
  DownStatus s;
  EXPECT_EQ(s.ErrorMesg(), nullptr);
  char status_text[16];
  s.SetStatusStore(status_text, sizeof status_text);
  s.SetStatus("Downloading log file: 'x'");
  EXPECT_STREQ(status_text, "Downloading log");
  char e[40], p[40];
  s.SetErrorStore(e, p, sizeof e);
  s.SetError("Invalid URL!", "ftp://u:pw@h/x");
  EXPECT_STREQ(s.ErrorMesg(), "Invalid URL! On 'ftp://u:****@h/x'.\n");
  EXPECT_EQ(s.ErrorPrevMesg(), nullptr);
  // A URL that does not fit behind the message is left out.
  s.SetError("Host not found!", "http://a-rather-long-host-name.example/x");
  EXPECT_STREQ(s.ErrorMesg(), "Host not found!");
  EXPECT_STREQ(s.ErrorPrevMesg(), "Invalid URL! On 'ftp://u:****@h/x'.\n");
  EXPECT_EQ(s.errors, 2);
  EXPECT_EQ(s.all_well, 0);
}

// Files and transfers past 2 and 4 GiB: sparse files, so nothing large is
// written. The remote copy has 1 MiB of text at the end of 5 GiB; the local
// copy holds all but that last MiB.
constexpr int64_t kLarge = int64_t{5} << 30;
constexpr int64_t kTail = 1 << 20;

void MakeSparse(const std::string& path, int64_t size, const std::string& tail) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  if (!tail.empty()) {
    ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), size - static_cast<int64_t>(tail.size())),
              static_cast<ssize_t>(tail.size()));
  }
  close(fd);
}

std::string ReadAt(const std::string& path, int64_t from, size_t n) {
  std::string out(n, '\0');
  int fd = open(path.c_str(), O_RDONLY);
  ssize_t got = fd >= 0 ? pread(fd, out.data(), n, from) : -1;
  if (fd >= 0) close(fd);
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

TEST_F(DownloadTest, FilesPast4GiBKeepTheirSizesAndOffsets) {
  ASSERT_TRUE(peers->ready);
  const std::string tail = Pattern(kTail, 21);
  MakeSparse(logs + "big.log", kLarge - kTail, "");
  FILE* f = std::fopen((logs + "big.log").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  FileStatus fs;
  GetFileStatus(f, &fs);
  std::fclose(f);
  EXPECT_EQ(fs.size, kLarge - kTail);

  // The local file client reads a byte range that begins past 4 GiB.
  MakeSparse(remote + "/big.log", kLarge, tail);
  {
    std::string file_url = FileUrl("big.log");  // the client keeps the text
    auto c = NetClient::New(file_url.c_str());
    c->SetByteRange(kLarge - 1000, -1);
    StringSink sink;
    c->DoBody(sink);
    EXPECT_EQ(c->GetStatus(), NCS_PARTIAL);
    EXPECT_EQ(c->GetSize(), kLarge);
    EXPECT_TRUE(sink.text == tail.substr(kTail - 1000)) << sink.text.size();
  }

  // nginx continues the copy from 2048 bytes before its end, past 4 GiB.
  MakeSparse(peers->www + "/big.log", kLarge, tail);
  SetTime(logs + "big.log", 1600000000);
  SetTime(peers->www + "/big.log", 1600000600);
  std::string url = "http://127.0.0.1:" + std::to_string(peers->nginx_port) + "/big.log";
  std::string out;
  ASSERT_TRUE(Get(url, "big.log", &out)) << out;
  unlink((peers->www + "/big.log").c_str());
  EXPECT_NE(out.find("Partial download."), std::string::npos) << out;
  EXPECT_NE(out.find("Checksum OK."), std::string::npos) << out;
  EXPECT_NE(out.find("Wrote 1,048,576 bytes"), std::string::npos) << out;
  struct stat st {};
  ASSERT_EQ(stat((logs + "big.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kLarge);
  EXPECT_TRUE(ReadAt(logs + "big.log", kLarge - kTail, kTail) == tail);
  EXPECT_EQ(status.written, kTail);
  EXPECT_EQ(status.remote, kLarge);
}

// A local copy that is a link into the working folder's data/ is neither
// read for its status nor written through.
TEST_F(DownloadTest, CopyLinkedIntoTheDataFolderIsLeftAlone) {
  CFGReset();
  CFGSetDefPath(0);
  ASSERT_TRUE(_CFGSet(cfg::WorkDir, 0, (dir.path + "/").c_str()));
  mkdir((dir.path + "/data").c_str(), 0755);
  const std::string database = Pattern(5000, 30);
  WriteFile(dir.path + "/data/report.dat", database);
  ASSERT_EQ(symlink("../data/report.dat", (logs + "l.log").c_str()), 0);
  WriteFile(remote + "/l.log", database + "appended by the remote side");
  std::string out;
  EXPECT_FALSE(Get(FileUrl("l.log"), "l.log", &out));
  EXPECT_NE(out.find("Inside the data or configuration folder: 'l.log'"), std::string::npos) << out;
  EXPECT_TRUE(ReadFile(dir.path + "/data/report.dat") == database);
  EXPECT_FALSE(status.all_well);
  CFGReset();
}

TEST(CheckSumWriterTest, CountsPast4GiB) {
  FILE* sink = std::fopen("/dev/null", "wb");
  ASSERT_NE(sink, nullptr);
  FileSpec spec;
  CheckSumWriter w(sink, &spec);
  std::string block(1 << 20, 'x');
  const int64_t blocks = (int64_t{9} << 30) / static_cast<int64_t>(block.size()) / 2;  // 4.5 GiB
  for (int64_t i = 0; i < blocks; ++i) ASSERT_TRUE(WriterPut(w, block.data(), static_cast<long>(block.size())));
  std::fclose(sink);
  EXPECT_EQ(w.GetSize(), blocks * static_cast<int64_t>(block.size()));
  EXPECT_STREQ(CommaStr64(static_cast<uint64_t>(w.GetSize())), "4,831,838,208");
}

TEST(CheckSumWriterTest, ChecksTheOverlapBeforeWriting) {
  TempDir dir;
  std::string head = Pattern(2048, 11);
  uint32_t h1 = hash(head.data(), 1024, kDownloadHashSeed);
  uint32_t h2 = hash(head.data() + 1024, 1024, kDownloadHashSeed);
  FileSpec spec;
  spec.SetPath((dir.path + "/out").c_str());
  for (int restart : {0, 1}) {
    for (bool match : {true, false}) {
      SCOPED_TRACE(std::to_string(restart) + (match ? " match" : " differ"));
      FILE* f = spec.Fopen("wb");
      ASSERT_NE(f, nullptr);
      CheckSumWriter w(f, &spec);
      w.SetChecks(h1, match ? h2 : h2 + 1, static_cast<unsigned char>(restart));
      std::string body = head + "tail";
      testing::internal::CaptureStdout();
      // Offered in pieces that straddle the 2048-byte mark.
      bool ok = WriterPut(w, body.data(), 2000) && WriterPut(w, body.data() + 2000, 52);
      std::string out = testing::internal::GetCapturedStdout();
      if (f) std::fclose(f);
      std::string got = ReadFile(dir.path + "/out");
      if (match) {
        EXPECT_TRUE(ok);
        EXPECT_FALSE(w.GetFailed());
        EXPECT_EQ(out, "Checksum OK.\n");
        EXPECT_EQ(got, "tail");
      } else if (!restart) {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(w.GetFailed());
        EXPECT_EQ(out, "Checksum failed, aborting.\n");
        EXPECT_EQ(got, "");
      } else {
        EXPECT_TRUE(ok);
        EXPECT_EQ(out, "Checksum failed, starting at begining.\n");
        EXPECT_EQ(got, body);
        EXPECT_EQ(w.GetSize(), 2052);
      }
    }
  }
}

}  // namespace
