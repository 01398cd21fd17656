// The program as a user starts it: the background copy, its PID lock, its
// port search, its log and its access lines, -Quit, and the command line.
#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "program_fixture.h"

namespace qel_test {
namespace {

// Each test runs the real binary through the fixture: it writes a configuration, starts a copy
// through the shell, then checks the printed text, the exit status, the files of the data folder
// or a page fetched over loopback. Curl asks the port kept in port_, which Configure sets, so a
// test that lets the program search for a port has to set it afterwards. The PID file joins the
// steps: Pid reads it, Quit acts on it, and TearDown calls Quit, so a test may end with its copy
// still serving.
TEST_F(ProgramTest, BackgroundCopyServesLogsAndQuits) {
  WriteFile(dir_ + "/logs/access.log", ReadFile(QEL_SHARED_DATA "/access-combined-10k.log"));
  Outcome start = StartServing();
  ASSERT_EQ(start.status, 0) << start.output;
  // The starting command returns once the copy serves: no waiting needed.
  EXPECT_EQ(Curl("", "/robots.txt"), "User-agent: *\nDisallow: /\n");
  EXPECT_NE(start.output.find("Welcome to Qelvora/3.0.14."), std::string::npos) << start.output;

  struct stat data;
  ASSERT_EQ(stat((dir_ + "/data").c_str(), &data), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(data.st_mode & 0777, 0700u);
  int pid = Pid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(ReadFile(dir_ + "/data/qelvora.pid"), std::to_string(pid) + "\n");
  EXPECT_EQ(kill(pid, 0), 0);

  Outcome second = Qelvora("");
  EXPECT_NE(second.status, 0);
  EXPECT_NE(second.output.find("Qelvora is already running!"), std::string::npos) << second.output;
  EXPECT_EQ(Pid(), pid);  // the running copy's file is left as it was

  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}'", "/nosuch"), "404");
  Outcome quit = Qelvora("-Quit");
  EXPECT_EQ(quit.output, "Sending quit signal to Qelvora.\nComplete!\n");
  // The quit command returns after signalling, so the copy may still be closing down; the last log
  // line and the PID file can be checked only once the process is gone.
  ASSERT_TRUE(WaitFor([pid] { return kill(pid, 0) != 0; }, 20));
  std::string log = Log();
  // Ten characters is the length of "Complete!" with its newline.
  EXPECT_EQ(log.substr(log.size() - 10), "Complete!\n") << log;
  // The 26 at the end is the size of the robots.txt body: 14 bytes for the first line and 12 for
  // the second, newlines included.
  std::regex line(R"(127\.0\.0\.1 - - \[\d\d/[A-Z][a-z][a-z]/\d{4}:\d\d:\d\d:\d\d\] "GET /robots\.txt HTTP/1\.0" 200 26)");
  EXPECT_TRUE(std::regex_search(log, line)) << log;
  EXPECT_NE(log.find("\"GET /nosuch HTTP/1.0\" 404 "), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex(R"(\nRunning for 0 minutes at [A-Z][a-z][a-z] \d\d, \d{4} )"))) << log;
  // ReadFile gives an empty string for a missing file too, so this accepts a file that was emptied
  // or removed; Pid() reads 0 in both cases.
  EXPECT_EQ(ReadFile(dir_ + "/data/qelvora.pid"), "");
}

TEST_F(ProgramTest, PortSearchTakesTheNextPortOfTheList) {
  // A result of -1 means another process has port 9000 already, which serves the test as well: the
  // port is taken either way.
  int held = Occupy(9000);
  int probe = Occupy(8000);
  if (probe < 0) GTEST_SKIP() << "port 8000 is in use on this machine";
  close(probe);
  Configure(0);
  Outcome start = Qelvora("");
  ASSERT_EQ(start.status, 0) << start.output;
  // Configure(0) left port_ at 0, so Curl needs the port that the search is expected to find.
  port_ = 8000;
  EXPECT_EQ(Curl("", "/robots.txt"), "User-agent: *\nDisallow: /\n");
  EXPECT_NE(start.output.find(":8000/\"."), std::string::npos) << start.output;
  Quit();
  if (held >= 0) close(held);
}

TEST_F(ProgramTest, BackgroundStartFailsWithoutAPort) {
  int port = FreePort();
  int held = Occupy(port);
  ASSERT_GE(held, 0);
  Configure(port);
  // StartServing would not do here: it takes this very message as a reason to try again on another
  // port.
  Outcome start = Qelvora("");
  EXPECT_EQ(start.status, 1) << start.output;
  EXPECT_NE(start.output.find("Unable to open port " + std::to_string(port) + " for serving reports!"),
            std::string::npos)
      << start.output;
  close(held);
}

TEST_F(ProgramTest, BackgroundStartFailsWithoutADataFolder) {
  // The program's own folder is the last place tried: a copy of the program
  // where "data" can't be a folder either.
  std::string bin = dir_ + "/bin";
  mkdir(bin.c_str(), 0755);
  Shell("cp '" + kProgram + "' '" + bin + "/qelvora'");
  WriteFile(dir_ + "/data", "a file where the folder would be\n");
  WriteFile(bin + "/data", "the same\n");
  // The port is a free one, so that the PID file is what stops the start.
  Configure(FreePort());
  Outcome start = Shell("cd '" + dir_ + "' && '" + bin + "/qelvora' </dev/null");
  EXPECT_EQ(start.status, 1) << start.output;
  EXPECT_NE(start.output.find("Unable to open/create PID file!"), std::string::npos) << start.output;
}

TEST_F(ProgramTest, BackgroundCopyRunsTheProgramFoundOnThePath) {
  // Started by a bare name, the program re-executes its own file, not the name.
  std::string bin = dir_ + "/bin";
  mkdir(bin.c_str(), 0755);
  symlink(kProgram.c_str(), (bin + "/qelvora-link").c_str());
  Outcome start;
  // StartServing runs the program by its full path, so its retry loop is repeated here around a
  // start by bare name.
  for (int attempt = 0; attempt < 5; attempt++) {
    Configure(FreePort());
    start = Shell("cd '" + dir_ + "' && PATH='" + bin + ":/usr/bin:/bin' qelvora-link </dev/null");
    if (start.output.find("Unable to open port") == std::string::npos) break;
  }
  ASSERT_EQ(start.status, 0) << start.output;
  EXPECT_EQ(Curl("", "/robots.txt"), "User-agent: *\nDisallow: /\n");
}

TEST_F(ProgramTest, ForegroundCopyHoldsTheLockToo) {
  Outcome start = StartServing();
  ASSERT_EQ(start.status, 0) << start.output;
  Outcome foreground = Qelvora("-O");
  EXPECT_NE(foreground.output.find("Qelvora is already running!"), std::string::npos) << foreground.output;
  EXPECT_NE(foreground.output.find("Complete!"), std::string::npos) << foreground.output;
}

TEST_F(ProgramTest, RestartAndPlainBackgroundStarts) {
  Outcome restart = StartServing("AutoProcess: 0\n", "-r");
  ASSERT_EQ(restart.status, 0) << restart.output;
  // The welcome line comes only once the restarted copy has the lock.
  EXPECT_EQ(restart.output.rfind("Processing failed, restarting!\nWelcome to Qelvora/3.0.14.\n", 0), 0u)
      << restart.output;
  // A restarted copy says nothing when another copy serves.
  Outcome again = Qelvora("-r");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.output.find("already running"), std::string::npos) << again.output;
  // Quit waits for the process to end, so the next start finds the lock free; it reuses the
  // configuration, and port_ still fits it.
  Quit();
  Outcome monitor = Qelvora("-m");
  ASSERT_EQ(monitor.status, 0) << monitor.output;
  EXPECT_EQ(Curl("", "/robots.txt"), "User-agent: *\nDisallow: /\n");
}

// Three states of the PID file are tried in turn, missing, empty and stale, each with another
// spelling of the option.
TEST_F(ProgramTest, QuitWithNoCopyRunning) {
  Configure(FreePort());
  EXPECT_EQ(Qelvora("-quit").output, "Unable to open PID file!\nComplete!\n");
  mkdir((dir_ + "/data").c_str(), 0700);
  WriteFile(dir_ + "/data/qelvora.pid", "");
  EXPECT_EQ(Qelvora("-QUIT").output, "Sending quit signal to Qelvora.\nInvalid PID file! Qelvora is probably not running.\nComplete!\n");
  // A stale id is not signalled: only the holder of the lock is the running copy.
  WriteFile(dir_ + "/data/qelvora.pid", std::to_string(getpid()) + "\n");
  EXPECT_EQ(Qelvora("-q").output,
            "Sending quit signal to Qelvora.\nCan't contact Qelvora, it is probably not running.\nComplete!\n");
  EXPECT_EQ(access((dir_ + "/data/monitor.pid").c_str(), F_OK), -1);
  // The id in the file is that of this test process, which is alive: left there, TearDown's Quit
  // would wait 20 seconds for it to end and then kill it.
  WriteFile(dir_ + "/data/qelvora.pid", "");
}

TEST_F(ProgramTest, LogIsRotatedOnlyWhenLargerThan40MiB) {
  mkdir((dir_ + "/data").c_str(), 0700);
  // 40 * 1024 * 1024 is 41943040: the first size is exactly the limit and must stay, the second is
  // one byte over.
  for (long long size : {41943040LL, 41943041LL}) {
    std::string log = dir_ + "/data/qelvora.log";
    unlink((dir_ + "/data/qelvora.1.log").c_str());
    WriteFile(log, "");
    // Truncating upwards extends the empty file to the wanted size without writing 40 MiB.
    ASSERT_EQ(truncate(log.c_str(), size), 0);
    Outcome start = StartServing();
    ASSERT_EQ(start.status, 0) << start.output;
    Quit();
    struct stat old;
    bool rotated = stat((dir_ + "/data/qelvora.1.log").c_str(), &old) == 0;
    EXPECT_EQ(rotated, size > 41943040LL) << size;
    if (rotated) {
      EXPECT_EQ(old.st_size, size);
    }
    struct stat now;
    ASSERT_EQ(stat(log.c_str(), &now), 0);
    // A log that was kept has grown by the new lines; after a rotation the file starts afresh and
    // stays far smaller.
    EXPECT_EQ(now.st_size > size, !rotated) << size;
  }
}

TEST_F(ProgramTest, CommandLineOptions) {
  Configure(FreePort());
  const std::string usage =
      "Usage: qelvora {-quit|-process}\n"
      "  <no arguments> - start Qelvora running\n"
      "  -Quit - cause current running copy of Qelvora to quit\n"
      "  -L<digit> - set max virtual memory to <digit> 100s of Meg\n"
      "  -Process - start a log processing run\n";
  struct Case {
    const char* arguments;
    std::string output;
  } cases[] = {
      {.arguments = "-Lx", .output = "Unknown command line argument '-Lx'\n" + usage + "Complete!\n"},
      {.arguments = "-zap extra", .output = "Unknown command line argument '-zap'\n" + usage + "Complete!\n"},
      {.arguments = "-o -Lx -b", .output = "Unknown command line argument '-Lx'\n" + usage + "Complete!\n"},
      {.arguments = "quit", .output = "Unknown command line option!\nComplete!\n"},
  };
  for (const Case& c : cases) {
    Outcome r = Qelvora(c.arguments);
    EXPECT_EQ(r.output, c.output) << c.arguments;
    EXPECT_EQ(r.status, 0) << c.arguments;
  }
  // The digit counts hundreds, so 3 gives 300 Meg.
  Outcome limited = Qelvora("-L3");
  EXPECT_NE(limited.output.find("Virtual memory limited to 300 Meg.\n"), std::string::npos) << limited.output;
  EXPECT_EQ(limited.status, 0);
}

}  // namespace
}  // namespace qel_test
