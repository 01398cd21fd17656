// "qelvora -Process" as a user runs it: whole runs over the shared sample
// log, incremental continuation, compressed logs, the data folder's lock,
// the exit statuses of a failed save and of a quit, and runs killed at any
// moment.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <random>
#include <thread>

#include "tests/pool_environment.h"
#include "tests/server/process_run.h"

namespace qel_test {
namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class ProcessModeTest : public ::testing::Test {};

TEST_F(ProcessModeTest, IncrementalRunsContinueWhereTheLastStopped) {
  ProcessFolder folder;
  Shell("cp '" + kSampleLog + "' '" + folder.Logs("access.log") + "'");
  Outcome first = RunProcess(folder.path);
  EXPECT_EQ(first.status, 0) << first.output;
  for (const char* line : {"Welcome to Qelvora/3.0.14.\n", "Read 9,999 entries in 0:", "Saving binary report database.\n",
                           "Backing up report database to slot ", "Processing is complete!\n", "Complete!\n"})
    EXPECT_TRUE(Has(first.output, line)) << line << "\n" << first.output;
  EXPECT_FALSE(Has(first.output, "Incremental processing")) << first.output;
  for (const char* file : {"report.dat", "report.str", "curvisits.gz"}) EXPECT_TRUE(Exists(folder.Data(file))) << file;
  Outcome backups = Shell("ls '" + folder.Data() + "' | grep -c '^back[1-8]-\\(report.gz\\|visits.gz\\|config.conf\\)$'");
  EXPECT_EQ(backups.output, "3\n");

  Outcome second = RunProcess(folder.path);
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_TRUE(Has(second.output, "Incremental processing\n")) << second.output;
  EXPECT_TRUE(Has(second.output, "  Contents the same as last time!\n")) << second.output;
  EXPECT_TRUE(Has(second.output, "Read 0 entries in 0:")) << second.output;
  EXPECT_FALSE(Has(second.output, "Backing up")) << second.output;  // one backup a day

  ShiftedLog(folder.Logs("access.log"), 4, 1000, true);
  Outcome third = RunProcess(folder.path);
  EXPECT_EQ(third.status, 0) << third.output;
  EXPECT_TRUE(Has(third.output, "Read 1,000 entries in 0:")) << third.output;

  // One run over the same lines in an empty data folder saves the same records.
  ProcessFolder whole;
  Shell("cp '" + folder.Logs("access.log") + "' '" + whole.Logs("access.log") + "'");
  Outcome once = RunProcess(whole.path);
  EXPECT_TRUE(Has(once.output, "Read 10,999 entries in 0:")) << once.output;
  SavedDatabase a(folder.Data()), b(whole.Data());
  EXPECT_EQ(a.Sums(), b.Sums());
  EXPECT_GT(a.Sums().hits, 9000u);
  EXPECT_GT(a.Sums().visits, 0u);
  EXPECT_GT(a.Sums().hosts, 1000u);
  std::vector<std::string> ra = a.Records(false), rb = b.Records(false);
  EXPECT_TRUE(ra == rb) << FirstDifference(ra, rb);
}

TEST_F(ProcessModeTest, CompressedLogsGiveTheRecordsOfThePlainLog) {
  ProcessFolder plain;
  Shell("cp '" + kSampleLog + "' '" + plain.Logs("access.log") + "'");
  ASSERT_EQ(RunProcess(plain.path).status, 0);
  SavedDatabase reference(plain.Data());
  const std::vector<std::string> expected = reference.Records();
  struct Case {
    const char* name;
    const char* command;  // makes logs/<name> from the sample log in logs/
  } cases[] = {
      {"access.log.gz", "gzip -c access.log > access.log.gz"},
      {"access.log.bz2", "bzip2 -c access.log > access.log.bz2"},
      {"access.zip", "zip -q access.zip access.log"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessFolder folder;
    Shell("cd '" + folder.Logs() + "' && cp '" + kSampleLog + "' access.log && " + c.command + " && rm access.log");
    Outcome run = RunProcess(folder.path);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(Has(run.output, "Read 9,999 entries in 0:")) << run.output;
    SavedDatabase got(folder.Data());
    EXPECT_EQ(got.Sums(), reference.Sums());
    std::vector<std::string> records = got.Records();
    EXPECT_TRUE(records == expected) << FirstDifference(records, expected);
  }
}

// Without a configuration file the run works on the defaults; the backup has
// no configuration to copy and says so. (No logs: the default of DNS lookups
// on would ask the machine's own name servers about the sample's hosts.)
TEST_F(ProcessModeTest, RunWithoutAConfigurationFile) {
  ProcessFolder folder("");
  Outcome run = RunProcess(folder.path);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "Read 0 entries in 0:")) << run.output;
  EXPECT_TRUE(Has(run.output, "qelvora.conf' does not exist, creating!\n")) << run.output;
  EXPECT_TRUE(Has(run.output, "Processing is complete!\n")) << run.output;
  EXPECT_TRUE(Exists(folder.Data("report.dat")));
}

// A serving copy or another run holds the data folder's PID-file lock.
TEST_F(ProcessModeTest, SecondWriterOfTheDataFolderIsRefused) {
  ProcessFolder folder;
  mkdir(folder.Data().c_str(), 0700);
  const std::string pid_file = folder.Data("qelvora.pid");
  int fd = open(pid_file.c_str(), O_RDWR | O_CREAT, 0660);
  ASSERT_GE(fd, 0);
  // The lock holder must be another process: fcntl locks are per process.
  pid_t holder = fork();
  if (holder == 0) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &lock) != 0) _exit(1);
    sleep(30);
    _exit(0);
  }
  ASSERT_TRUE(WaitFor([&] {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    return fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  }, 10));
  Outcome refused = RunProcess(folder.path);
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(fd);
  EXPECT_EQ(refused.status, 1) << refused.output;
  EXPECT_TRUE(Has(refused.output, "Qelvora is already running on this data folder; not processing.\n"))
      << refused.output;
  EXPECT_FALSE(Exists(folder.Data("report.dat")));
  // Once the holder is gone the run works and leaves the lock free.
  Outcome run = RunProcess(folder.path);
  EXPECT_EQ(run.status, 0) << run.output;
}

// A save that fails is a failed run: its own line and status 1.
TEST_F(ProcessModeTest, FailedSaveEndsWithStatusOne) {
  ProcessFolder folder;
  Shell("cp '" + kSampleLog + "' '" + folder.Logs("access.log") + "'");
  mkdir(folder.Data().c_str(), 0700);
  // A folder where the table stages its file makes the save fail.
  mkdir(folder.Data("report.dat.new").c_str(), 0700);
  Outcome run = RunProcess(folder.path);
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_TRUE(Has(run.output, "Processing failed: the report database could not be saved!\n")) << run.output;
  EXPECT_FALSE(Has(run.output, "Processing is complete!")) << run.output;
  EXPECT_FALSE(Has(run.output, "Backing up")) << run.output;
}

std::string Bytes(const std::string& path) { return ReadFile(path); }

// A quit stops the crunch, saves nothing and leaves the previous pair as it was.
TEST_F(ProcessModeTest, QuitLeavesThePreviousDatabaseUnchanged) {
  ProcessFolder folder;
  Shell("cp '" + kSampleLog + "' '" + folder.Logs("first.log") + "'");
  ASSERT_EQ(RunProcess(folder.path).status, 0);
  const std::string dat = Bytes(folder.Data("report.dat")), str = Bytes(folder.Data("report.str")),
                    visits = Bytes(folder.Data("curvisits.gz"));
  std::vector<std::string> before;
  {
    SavedDatabase saved(folder.Data());
    before = saved.Records();
  }
  // A log long enough that the run is still crunching when the signal comes.
  for (int copy = 1; copy <= 10; copy++) ShiftedLog(folder.Logs("second.log"), 4 * copy, 0, true);
  ProcessChild child(folder.path);
  ASSERT_TRUE(child.WaitForText("Opening log file: second.log")) << child.output;
  child.Signal(SIGTERM);
  EXPECT_EQ(child.Wait(), 2) << child.output;
  EXPECT_TRUE(Has(child.output, "The report database was not saved; it is as the last run left it.\n"
                                "Processing stopped by a quit signal.\n"))
      << child.output;
  EXPECT_FALSE(Has(child.output, "Saving binary report database.")) << child.output;
  EXPECT_FALSE(Has(child.output, "Processing is complete!")) << child.output;
  EXPECT_EQ(Bytes(folder.Data("report.dat")), dat);
  EXPECT_EQ(Bytes(folder.Data("report.str")), str);
  EXPECT_EQ(Bytes(folder.Data("curvisits.gz")), visits);
  SavedDatabase after(folder.Data());
  EXPECT_TRUE(after.Records() == before);
  EXPECT_TRUE(after.st->Validate());
  EXPECT_TRUE(after.dt->Validate());
  // The next run continues from it and reads the new log whole.
  Outcome next = RunProcess(folder.path);
  EXPECT_EQ(next.status, 0) << next.output;
  EXPECT_TRUE(Has(next.output, "Incremental processing\n")) << next.output;
  EXPECT_FALSE(Has(next.output, "current visits file")) << next.output;
}

// Runs killed at random moments never leave a database and a visits file of
// different saves: each next run loads a consistent pair, and once the log is
// read to its end the records are those of runs that were never killed.
TEST_F(ProcessModeTest, KilledRunsLeaveALoadablePair) {
  ProcessFolder killed;
  std::mt19937 random(12345);
  for (int round = 0; round < 20; round++) {
    SCOPED_TRACE(round);
    // The log grows by a day of entries before every run.
    ShiftedLog(killed.Logs("access.log"), 4 * round, 500, true);
    ProcessChild child(killed.path);
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
    child.Signal(SIGKILL);
    child.Wait();
    Outcome check = RunProcess(killed.path);
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_FALSE(Has(check.output, "current visits file")) << check.output;
    EXPECT_FALSE(Has(check.output, "validation error")) << check.output;
    SavedDatabase saved(killed.Data());
    EXPECT_TRUE(saved.st->Validate());
    EXPECT_TRUE(saved.dt->Validate());
  }
  // The log read to its end: the records of one run that was never killed.
  ProcessFolder calm;
  Shell("cp '" + killed.Logs("access.log") + "' '" + calm.Logs("access.log") + "'");
  ASSERT_EQ(RunProcess(calm.path).status, 0);
  SavedDatabase a(killed.Data()), b(calm.Data());
  std::vector<std::string> ra = a.Records(false), rb = b.Records(false);
  EXPECT_TRUE(ra == rb) << FirstDifference(ra, rb);
}

}  // namespace
}  // namespace qel_test
