// Whole processing runs in this process, over a working folder of its own:
// the host-name lookup phase against a DNS server on loopback, the monthly
// expiry when the month of the entries advances, and remote logs fetched
// from nginx and vsftpd with the download report the run stores.
#include "process/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/dns.h"
#include "common/pool.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "database/datatable.h"
#include "database/holder.h"
#include "database/records.h"
#include "database/strtable.h"
#include "tests/common/netclient_testutil.h"
#include "tests/dnsmasq_fixture.h"
#include "tests/pool_environment.h"
#include "tests/process/work_folder.h"

namespace {

namespace fs = std::filesystem;

using qel_test::WorkFolder;
testing::Environment* const work_env = testing::AddGlobalTestEnvironment(new WorkFolder("NumSets: 1\n"));

std::string Line(const char* host, const char* when, const char* path, const char* referrer = "-") {
  return std::string(host) + " - - [" + when + " +0000] \"GET " + path + " HTTP/1.1\" 200 1000 \"" + referrer +
         "\" \"Mozilla/5.0 (X11; Linux x86_64)\"\n";
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Db {
  void* pool = nullptr;
  StringTable* st = nullptr;
  DataTable* dt = nullptr;
};

class RunTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"data", "logs"}) fs::remove_all(folder);
    fs::create_directory("logs");
    fs::create_directory("data");
    FileSpec base;
    base.SetPath("./");
    SetDatabaseFolder(base);
    PRStatusInit(block_);
  }
  void TearDown() override {
    if (DatabaseHeldByMe()) UnloadDatabase(nullptr, nullptr, nullptr);
    DatabaseHolderReset();
    DNSSetTestServers(nullptr, 0);
  }
  void Configure(const std::string& more) {
    WriteFile("config/qelvora.conf", "NumSets: 1\nIncremental: 1\nDNS: 0\n" + more);
    CFGLoad();
  }
  // One run as the "-Process" mode makes it; its printed lines.
  std::string Run() {
    testing::internal::CaptureStdout();
    last_result_ = Process(CFGLong(cfg::Incremental, 0) != 0, false, false);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
  // As a new process finds the database: loaded from its files.
  void Restart() {
    DatabaseHolderReset();
    PRStatusInit(block_);
  }
  Db Acquire() {
    Db db;
    EXPECT_EQ(LoadDatabase(&db.pool, &db.st, &db.dt), nullptr);
    return db;
  }
  void GiveBack(const Db& db) { UnloadDatabase(db.pool, db.st, db.dt); }

  RunResult last_result_ = RunResult::kFailed;
  alignas(4) unsigned char block_[524] = {};
};

std::string Text(const Db& db, uint32_t id) { return db.st->Get(id); }

uint32_t Addr(const char* dotted) {
  unsigned a, b, c, d;
  std::sscanf(dotted, "%u.%u.%u.%u", &a, &b, &c, &d);
  return a << 24 | b << 16 | c << 8 | d;
}

uint32_t HitsOf(const Db& db, int type, const char* name) {
  STID id = db.st->Find(name);
  AnyEntry* r = id ? db.dt->Find(1, type, id) : nullptr;
  return r ? reinterpret_cast<HitsEntry*>(r)->hits.hits : 0;
}

// --- Host-name lookups ---

TEST_F(RunTest, NumericHostsGetTheirDomainsAndTheCacheAnswersTheNextRun) {
  const std::string log = WorkFolder::root + "/dnsmasq.log";
  std::remove(log.c_str());
  qel_test::Dnsmasq server({"3.2.1.10.in-addr.arpa,host.example.com"}, log);
  ASSERT_TRUE(server.up);
  DNSSetTestServers(server.Servers().c_str(), qel_test::kDnsmasqAnswerMs);
  Configure("DNS: 1\n");
  std::string lines;
  for (const char* when : {"17/May/2015:10:05:03", "17/May/2015:10:06:03", "17/May/2015:10:07:03"})
    lines += Line("10.1.2.3", when, "/a.html");
  for (const char* when : {"17/May/2015:10:08:03", "17/May/2015:10:09:03"}) lines += Line("10.1.2.4", when, "/b.html");
  WriteFile("logs/access.log", lines);

  std::string out = Run();
  EXPECT_EQ(last_result_, RunResult::kOk) << out;
  EXPECT_TRUE(Has(out, "2 (of 2) IPs to be resolved, checking the DNS cache file.\n")) << out;
  EXPECT_TRUE(Has(out, "Starting DNS lookups.\n")) << out;
  EXPECT_TRUE(Has(out, "DNS lookup phase is complete!\n")) << out;
  EXPECT_EQ(server.Queries(), 2);
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    Db db = Acquire();
    AnyEntry* named = db.dt->Find(1, kHost | (FLAG_NUMBER << 8), Addr("10.1.2.3"));
    AnyEntry* unnamed = db.dt->Find(1, kHost | (FLAG_NUMBER << 8), Addr("10.1.2.4"));
    ASSERT_NE(named, nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(Text(db, named->host.domain), "example.com");
    EXPECT_EQ(Text(db, unnamed->host.domain), "(Unresolved)");
    // The hits moved from "(Unknown)" to the real domains.
    EXPECT_EQ(HitsOf(db, kSecondLevelDomain, "example.com"), 3u);
    EXPECT_EQ(HitsOf(db, kSecondLevelDomain, "(Unresolved)"), 2u);
    EXPECT_EQ(HitsOf(db, kSecondLevelDomain, "(Unknown)"), 0u);
    EXPECT_EQ(HitsOf(db, kTopLevelDomain, "com"), 3u);
    EXPECT_EQ(HitsOf(db, kTopLevelDomain, "(Unresolved)"), 2u);
    STID report_name = db.st->Find("Report");
    AnyEntry* report = db.dt->Find(0, kReport, report_name);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->report.dns_state, 2);
    EXPECT_TRUE(db.st->Validate());
    EXPECT_TRUE(db.dt->Validate());
    GiveBack(db);
  };
  Restart();
  check("first run");
  std::stringstream cache;
  cache << std::ifstream("data/dnscache").rdbuf();
  EXPECT_TRUE(Has(cache.str(), " 10.1.2.3 host.example.com\n")) << cache.str();
  EXPECT_TRUE(Has(cache.str(), " 10.1.2.4 *\n")) << cache.str();

  // A database built anew finds both answers in the cache file.
  Restart();
  for (const char* f : {"data/report.dat", "data/report.str", "data/curvisits.gz"}) std::remove(f);
  out = Run();
  EXPECT_TRUE(Has(out, "Matched 2/2 IPs from the cache file.\n")) << out;
  EXPECT_FALSE(Has(out, "Starting DNS lookups.")) << out;
  EXPECT_EQ(server.Queries(), 2);
  Restart();
  check("second run");
}

// --- Monthly expiry ---

// The monthly expiry drops one-hit search phrases (SingleExpire). It runs
// when the entries' month advances, and not again for an entry of an older
// month that follows, nor for the newer month coming back after it.
TEST_F(RunTest, MonthlyExpiryRunsOnceWhenTheMonthAdvances) {
  Configure("SingleExpire: 1\n");
  const char* google = "http://www.google.com/search?q=alpha";
  std::string lines = Line("10.9.9.1", "01/Feb/2015:10:00:00", "/a.html");
  lines += Line("10.9.9.2", "01/Feb/2015:10:01:00", "/b.html", google);
  lines += Line("10.9.9.3", "31/Jan/2015:10:02:00", "/c.html");
  lines += Line("10.9.9.4", "02/Feb/2015:10:03:00", "/d.html");
  WriteFile("logs/access.log", lines);
  std::string out = Run();
  EXPECT_EQ(last_result_, RunResult::kOk) << out;
  {
    Db db = Acquire();
    STID alpha = db.st->Find("alpha");
    EXPECT_NE(alpha, 0u);
    EXPECT_NE(alpha ? db.dt->Find(1, kPhrase, alpha) : nullptr, nullptr) << "expired twice within February";
    GiveBack(db);
  }
  // March: the expiry runs and the phrase with its one hit goes.
  std::ofstream(("logs/access.log"), std::ios::app) << Line("10.9.9.5", "01/Mar/2015:10:00:00", "/e.html");
  out = Run();
  Db db = Acquire();
  STID alpha = db.st->Find("alpha");
  EXPECT_EQ(alpha ? db.dt->Find(1, kPhrase, alpha) : nullptr, nullptr) << out;
  GiveBack(db);
}

// --- Failures ---

// Memory that runs out while crunching stops the crunch; the run saves what
// it has and still ends as a failure.
TEST_F(RunTest, OutOfMemoryEndsTheRunAsAFailure) {
  Configure("");
  std::string lines;
  for (int i = 0; i < 20000; i++)
    lines += Line("10.2.0.1", "17/May/2015:10:05:03", ("/page-" + std::to_string(i) + ".html").c_str());
  WriteFile("logs/access.log", lines);
  // Caps that run out before the first entry and part way through the crunch.
  for (int megabytes : {2, 3, 4}) {
    SCOPED_TRACE(megabytes);
    Restart();
    MPSetMaxMapped(megabytes);
    std::string out = Run();
    MPSetMaxMapped(0);
    EXPECT_EQ(last_result_, RunResult::kFailed) << out;
    EXPECT_TRUE(Has(out, "Processing aborted, out of memory!\n")) << out;
    // The save of what was read may fail too for want of memory; either way
    // the run ends as a failure.
    EXPECT_TRUE(Has(out, "Processing ended out of memory; the reports hold what was read before.\n") ||
                Has(out, "Processing failed: the report database could not be saved!\n") ||
                Has(out, "Processing failed: out of memory before any entry was read!\n"))
        << out;
    EXPECT_FALSE(Has(out, "Processing is complete!")) << out;
    EXPECT_FALSE(PRInProgress());
  }
}

// --- Remote logs ---

std::string DownloadReport() {
  void* pool;
  StringTable* st;
  DataTable* dt;
  EXPECT_EQ(LoadDatabase(&pool, &st, &dt), nullptr);
  STID name = st->Find("Report");
  AnyEntry* report = name ? dt->Find(0, kReport, name) : nullptr;
  std::string text = report ? st->Get(report->report.download_msg) : "";
  UnloadDatabase(pool, st, dt);
  return text;
}

// The download report goes to the status page as HTML: texts from outside
// are escaped there and the password of a URL never shows.
TEST_F(RunTest, DownloadReportEscapesTextsAndMasksPasswords) {
  RefusedPort refused;
  Configure("Download: 1\nDownURL: http://alice:s3cret@127.0.0.1:" + std::to_string(refused.port) +
            "/<b>\"x\".log\n");
  std::string out = Run();
  const std::string report = DownloadReport();
  EXPECT_TRUE(Has(report, "Download failed: ")) << report;
  EXPECT_FALSE(Has(report, "s3cret")) << report;
  EXPECT_FALSE(Has(report, "<b>")) << report;
  EXPECT_TRUE(Has(report, "&#60;b&#62;&#34;x&#34;.log")) << report;
  EXPECT_FALSE(Has(out, "s3cret")) << out;
}

// nginx serves a log that grows between runs: the second run fetches only
// the new bytes after checking the last 2048 bytes of the local copy.
TEST_F(RunTest, GrowingLogOverHttpIsContinued) {
  TempDir dir;
  chmod(dir.path.c_str(), 0755);
  const std::string www = dir.path + "/www", tmp = dir.path + "/tmp";
  mkdir(www.c_str(), 0755);
  mkdir(tmp.c_str(), 0755);
  Child nginx;
  const int port = StartOnFreePort(nginx, [&](int p) {
    WriteFile(dir.path + "/nginx.conf",
              "worker_processes 1;\npid " + dir.path + "/nginx.pid;\nerror_log " + dir.path +
                  "/error.log;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n client_body_temp_path " +
                  tmp + ";\n proxy_temp_path " + tmp + ";\n fastcgi_temp_path " + tmp + ";\n uwsgi_temp_path " +
                  tmp + ";\n scgi_temp_path " + tmp + ";\n server {\n  listen 127.0.0.1:" + std::to_string(p) +
                  ";\n  root " + www + ";\n }\n}\n");
    return std::vector<std::string>{"/usr/sbin/nginx", "-p", dir.path, "-c", dir.path + "/nginx.conf", "-g",
                                    "daemon off;"};
  });
  ASSERT_GT(port, 0);
  std::string first;
  for (int i = 0; i < 200; i++) first += Line("10.0.0.1", "17/May/2015:10:05:03", ("/p" + std::to_string(i)).c_str());
  WriteFile(www + "/remote.log", first);
  chmod((www + "/remote.log").c_str(), 0644);
  // An hour old, so that the grown file of the second run is newer.
  const time_t hour_ago = time(nullptr) - 3600;
  utimbuf old{hour_ago, hour_ago};
  utime((www + "/remote.log").c_str(), &old);
  Configure("Download: 1\nDownURL: http://127.0.0.1:" + std::to_string(port) + "/remote.log\n");
  std::string out = Run();
  EXPECT_EQ(last_result_, RunResult::kOk) << out;
  EXPECT_TRUE(Has(out, "Read 200 entries in 0:")) << out;
  EXPECT_TRUE(Has(DownloadReport(), "Downloaded one file, ")) << DownloadReport();
  EXPECT_TRUE(ReadFile("logs/remote.log") == first);

  std::string more;
  for (int i = 0; i < 50; i++) more += Line("10.0.0.2", "18/May/2015:10:05:03", ("/q" + std::to_string(i)).c_str());
  WriteFile(www + "/remote.log", first + more);
  out = Run();
  EXPECT_TRUE(Has(out, "Partial download.\n")) << out;
  EXPECT_TRUE(Has(out, "Checksum OK.\n")) << out;
  EXPECT_TRUE(Has(out, "Read 50 entries in 0:")) << out;
  EXPECT_TRUE(ReadFile("logs/remote.log") == first + more);
  const std::string report = DownloadReport();
  // The request asked for the last 2048 local bytes onward: those are counted
  // as transferred, the file's whole size as on disk.
  EXPECT_TRUE(Has(report, "Downloaded one file, ")) << report;
  EXPECT_TRUE(Has(report, "K on disk, in ")) << report;
}

// vsftpd lists a folder of logs; every matching file is fetched.
TEST_F(RunTest, FtpFolderOfLogsIsFetched) {
  if (geteuid() != 0) GTEST_SKIP() << "vsftpd drops rights only as root";
  TempDir dir;
  chmod(dir.path.c_str(), 0755);
  const std::string anon = dir.path + "/anon";
  mkdir(anon.c_str(), 0755);
  WriteFile(anon + "/a.log", Line("10.0.1.1", "17/May/2015:10:05:03", "/a1") +
                                 Line("10.0.1.1", "17/May/2015:10:06:03", "/a2"));
  WriteFile(anon + "/b.log", Line("10.0.1.2", "17/May/2015:11:05:03", "/b1"));
  WriteFile(anon + "/notes.txt", "not a log\n");
  Child vsftpd;
  const int port = StartOnFreePort(vsftpd, [&](int p) {
    WriteFile(dir.path + "/vsftpd.conf",
              "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(p) +
                  "\nbackground=NO\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\nanonymous_enable=YES\n"
                  "no_anon_password=YES\nanon_root=" + anon +
                  "\nlocal_enable=NO\nconnect_from_port_20=NO\npasv_enable=YES\n"
                  "secure_chroot_dir=/var/run/vsftpd/empty\nxferlog_enable=NO\nsyslog_enable=NO\n"
                  "vsftpd_log_file=" + dir.path + "/vsftpd.log\nuse_localtime=NO\n");
    chmod((dir.path + "/vsftpd.conf").c_str(), 0600);
    return std::vector<std::string>{"/usr/sbin/vsftpd", dir.path + "/vsftpd.conf"};
  });
  ASSERT_GT(port, 0);
  Configure("Download: 1\nPassFTP: 1\nDownURL: ftp://127.0.0.1:" + std::to_string(port) + "/*.log\n");
  std::string out = Run();
  EXPECT_EQ(last_result_, RunResult::kOk) << out;
  EXPECT_TRUE(Has(out, "Read 3 entries in 0:")) << out;
  EXPECT_TRUE(Has(DownloadReport(), "Downloaded 2 files, ")) << DownloadReport();
  EXPECT_FALSE(fs::exists("logs/notes.txt"));
}

}  // namespace
