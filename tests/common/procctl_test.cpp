// Process control against real processes: the PID file lock and signalling the
// lock holder (a second process from procctl_lockholder.py), the signal handlers
// and abort level after real kill() calls, start-up preparation, detaching,
// dropping root and launching the background copy.
#include "common/procctl.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/thread.h"

namespace {

const char kPython[] = "/usr/bin/python3";
const std::string kLockHolder = std::string(QEL_TEST_DIR) + "/common/procctl_lockholder.py";

// Reads what fd gives until end of data or until timeout_ms pass without data.
std::string ReadAll(int fd, int timeout_ms) {
  std::string text;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) break;
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

struct ChildResult {
  int status = -1;
  std::string output;  // standard output and error together
};

// Runs body in a forked child with both output streams captured; its result is
// the exit status. The child is killed by an alarm when it hangs.
ChildResult RunChild(const std::function<int()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {};
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    dup2(pipe_fds[1], STDOUT_FILENO);
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[1]);
    alarm(10);
    int rc = body();
    std::fflush(nullptr);
    _exit(rc);
  }
  close(pipe_fds[1]);
  ChildResult result;
  result.output = ReadAll(pipe_fds[0], 15000);
  close(pipe_fds[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

int ExitCode(const ChildResult& r) { return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -100 - WTERMSIG(r.status); }

// The lock-holder script as a second process, spoken to through pipes.
class LockHolder {
 public:
  LockHolder(const std::string& path, const std::string& text = "") {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      if (text.empty())
        execl(kPython, kPython, kLockHolder.c_str(), path.c_str(), static_cast<char*>(nullptr));
      else
        execl(kPython, kPython, kLockHolder.c_str(), path.c_str(), text.c_str(),
              static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~LockHolder() { Finish(); }

  pid_t pid() const { return pid_; }

  // The next line the script prints, without its newline; empty after 30 s (a loaded machine can be slow to start a script).
  std::string Line() {
    std::string line;
    char c;
    while (true) {
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, 30000) <= 0 || read(from_, &c, 1) != 1) break;
      if (c == '\n') break;
      line += c;
    }
    return line;
  }

  // Closes its input (it lets go and ends) and returns the rest of its output.
  std::string Finish() {
    if (pid_ <= 0) return "";
    close(to_);
    std::string rest = ReadAll(from_, 10000);
    close(from_);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return rest;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

class UnixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/qel_unix_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
    pid_path_ = dir_ + "/qelvora.pid";
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  int OpenPidFile(const std::string& content) {
    int fd = open(pid_path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0 && !content.empty()) {
      if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) return -1;
    }
    return fd;
  }

  std::string FileText(const std::string& path) {
    std::string text;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return text;
    char buffer[512];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
    std::fclose(f);
    return text;
  }

  std::string dir_, pid_path_;
};

// The id of a process that has ended and been reaped.
pid_t StalePid() {
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status;
  waitpid(pid, &status, 0);
  return pid;
}

TEST_F(UnixTest, PidLockHoldsAgainstASecondProcess) {
  int fd = OpenPidFile("");
  ASSERT_GE(fd, 0);
  {
    LockHolder other(pid_path_);
    ASSERT_EQ(other.Line(), "locked");
    EXPECT_FALSE(UnixPIDLock(fd));
    EXPECT_EQ(other.Finish(), "released\n");
  }
  EXPECT_TRUE(UnixPIDLock(fd));
  EXPECT_TRUE(UnixPIDLock(fd));  // this process holds it already
  {
    LockHolder second(pid_path_);
    EXPECT_EQ(second.Line(), "busy");
  }
  EXPECT_GT(UnixPIDWrite(fd), 0);
  UnixPIDClose(fd);
  // A clean shutdown leaves the file empty and unlocked.
  EXPECT_EQ(FileText(pid_path_), "");
  LockHolder third(pid_path_);
  EXPECT_EQ(third.Line(), "locked");
}

TEST_F(UnixTest, PidWriteReplacesTheContent) {
  int fd = OpenPidFile("1234567890 left over from an older copy\n");
  ASSERT_GE(fd, 0);
  std::string expected = std::to_string(getpid()) + "\n";
  EXPECT_EQ(UnixPIDWrite(fd), static_cast<int>(expected.size()));
  EXPECT_EQ(FileText(pid_path_), expected);
  close(fd);
}

// The id in the file names a decoy that does not hold the lock: only the lock
// holder may be signalled.
TEST_F(UnixTest, PidKillSignalsOnlyTheLockHolder) {
  const std::string decoy_path = dir_ + "/decoy.pid";
  LockHolder decoy(decoy_path);
  ASSERT_EQ(decoy.Line(), "locked");
  const std::string decoy_id = std::to_string(decoy.pid()) + "\n";

  const struct {
    bool quit;
    const char* report;
  } cases[] = {{false, "got HUP"}, {true, "got QUIT"}};
  for (const auto& c : cases) {
    LockHolder holder(pid_path_, decoy_id);
    ASSERT_EQ(holder.Line(), "locked");
    int fd = open(pid_path_.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(UnixPIDKill(fd, c.quit));
    std::fflush(stdout);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(holder.Line(), c.report);
    close(fd);
  }
  EXPECT_EQ(decoy.Finish(), "released\n");
}

// A copy run by another account may not be signalled: reported in quit mode.
TEST_F(UnixTest, PidKillWithoutPermissionIsReported) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the asking side as another user";
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  uid_t uid = nobody->pw_uid;
  LockHolder holder(pid_path_, std::to_string(getpid()) + "\n");
  ASSERT_EQ(holder.Line(), "locked");
  const std::string path = pid_path_;
  for (bool quit : {true, false}) {
    ChildResult r = RunChild([&path, uid, quit] {
      int fd = open(path.c_str(), O_RDONLY);
      if (fd < 0 || setuid(uid) != 0) return 2;
      return UnixPIDKill(fd, quit) ? 1 : 0;
    });
    EXPECT_EQ(ExitCode(r), 0);
    EXPECT_EQ(r.output, quit ? "Permissions error contacting Qelvora.\n" : "");
  }
  EXPECT_EQ(holder.Finish(), "released\n");
}

TEST_F(UnixTest, PidKillWithoutALockHolderSignalsNobody) {
  // A stale id of a copy that died, and this process's own id: no lock is held,
  // so neither is signalled.
  const std::string ids[] = {std::to_string(StalePid()) + "\n", std::to_string(getpid()) + "\n"};
  for (const std::string& id : ids) {
    int fd = OpenPidFile(id);
    ASSERT_GE(fd, 0);
    for (bool quit : {true, false}) {
      ::testing::internal::CaptureStdout();
      EXPECT_FALSE(UnixPIDKill(fd, quit));
      std::fflush(stdout);
      EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                quit ? "Can't contact Qelvora, it is probably not running.\n" : "");
    }
    close(fd);
  }
}

TEST_F(UnixTest, PidKillRefusesInvalidFiles) {
  const char* contents[] = {"0\n", "", "abc", "7", "-5\n", " 42\n"};
  for (const char* content : contents) {
    int fd = OpenPidFile(content);
    ASSERT_GE(fd, 0);
    for (bool quit : {true, false}) {
      ::testing::internal::CaptureStdout();
      EXPECT_FALSE(UnixPIDKill(fd, quit)) << content;
      std::fflush(stdout);
      EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                quit ? "Invalid PID file! Qelvora is probably not running.\n" : "")
          << content;
    }
    close(fd);
  }
}

// --- Start-up preparation and the signal handlers (each in a child) ---

bool HandlerIsDefault(int sig) {
  struct sigaction action{};
  sigaction(sig, nullptr, &action);
  return action.sa_handler == SIG_DFL;
}

TEST(UnixInitTest, GracefulSignalsRaiseByOneThenRestoreTheDefault) {
  for (int sig : {SIGQUIT, SIGTERM, SIGUSR1}) {
    ChildResult r = RunChild([sig] {
      UnixInit();
      if (UserAbort() != 0 || HandlerIsDefault(sig)) return 1;
      kill(getpid(), sig);
      if (UserAbort() != 1) return 2;
      if (HandlerIsDefault(sig)) return 3;  // the first one leaves the handler
      kill(getpid(), sig);
      if (UserAbort() != 2) return 4;
      if (!HandlerIsDefault(sig)) return 5;
      kill(getpid(), sig);  // the default action now ends the process
      return 6;
    });
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == sig)
        << strsignal(sig) << " exit " << ExitCode(r);
  }
}

TEST(UnixInitTest, AbortSignalsRaiseByTwoAtOnce) {
  for (int sig : {SIGINT, SIGHUP}) {
    ChildResult r = RunChild([sig] {
      UnixInit();
      kill(getpid(), sig);
      if (UserAbort() != 2) return 1;
      if (!HandlerIsDefault(sig)) return 2;
      // The other abort signal still has its handler.
      int other = sig == SIGINT ? SIGHUP : SIGINT;
      kill(getpid(), other);
      if (UserAbort() != 4) return 3;
      kill(getpid(), SIGQUIT);
      if (UserAbort() != 5 || !HandlerIsDefault(SIGQUIT)) return 4;
      return 0;
    });
    EXPECT_EQ(ExitCode(r), 0) << strsignal(sig);
  }
}

TEST(UnixInitTest, HandlersInterruptCallsAndBrokenPipesAreIgnored) {
  ChildResult r = RunChild([] {
    UnixInit();
    for (int sig : {SIGQUIT, SIGTERM, SIGUSR1, SIGINT, SIGHUP}) {
      struct sigaction action{};
      sigaction(sig, nullptr, &action);
      if (action.sa_flags & SA_RESTART) return 1;
    }
    struct sigaction pipe_action{};
    sigaction(SIGPIPE, nullptr, &pipe_action);
    if (pipe_action.sa_handler != SIG_IGN) return 2;
    // A blocking read is interrupted by a signal rather than restarted.
    int fds[2];
    if (pipe(fds) != 0) return 3;
    pid_t self = getpid();
    pid_t sender = fork();
    if (sender == 0) {
      usleep(100000);
      kill(self, SIGUSR1);
      _exit(0);
    }
    char c;
    ssize_t got = read(fds[0], &c, 1);
    int error = errno;
    waitpid(sender, nullptr, 0);
    if (got != -1 || error != EINTR) return 4;
    // Writing to a pipe without reader gives an error, not the end of the process.
    close(fds[0]);
    if (write(fds[1], "x", 1) != -1 || errno != EPIPE) return 5;
    return UserAbort() == 1 ? 0 : 6;
  });
  EXPECT_EQ(ExitCode(r), 0) << r.output;
}

// The handler may interrupt a thread that holds the counters' semaphore: the
// raise must not wait for it.
TEST(UnixInitTest, SignalRaisesTheLevelWhileTheCounterLockIsHeld) {
  ChildResult r = RunChild([] {
    UnixInit();
    if (!THLock(-1)) return 1;  // semaphore 0, the counters' lock
    kill(getpid(), SIGQUIT);
    kill(getpid(), SIGINT);
    int32_t level = UserAbort();
    THUnlock(-1);
    return level == 3 && THCount(TH_ABORT, 0) == 3 ? 0 : 2;
  });
  EXPECT_EQ(ExitCode(r), 0) << r.output;
}

// Signals from another process, as "-Quit" and a terminal send them.
TEST(UnixInitTest, SignalsFromAnotherProcess) {
  int ready[2], report[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  if (child == 0) {
    alarm(10);
    UnixInit();
    char c = 'r';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    int32_t seen = 0;
    for (;;) {
      int32_t level = UserAbort();
      if (level != seen) {
        seen = level;
        c = static_cast<char>('0' + level);
        if (write(report[1], &c, 1) != 1) _exit(1);
      }
      usleep(1000);
    }
  }
  close(ready[1]);
  close(report[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  auto next_level = [&report] {
    char level = 0;
    pollfd p{report[0], POLLIN, 0};
    if (poll(&p, 1, 5000) != 1 || read(report[0], &level, 1) != 1) return '?';
    return level;
  };
  kill(child, SIGTERM);
  EXPECT_EQ(next_level(), '1');
  kill(child, SIGTERM);
  EXPECT_EQ(next_level(), '2');
  kill(child, SIGTERM);  // the third ends it
  int status;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  close(ready[0]);
  close(report[0]);
}

TEST(UnixInitTest, MaskBuffersAndFileLimit) {
  ChildResult masked = RunChild([]() -> int {
    umask(002);
    UnixInit();
    mode_t mask = umask(0);
    // Line-buffered: the line is out without a flush before _exit.
    std::printf("line out\n");
    std::printf("no newline");
    _exit(mask == 027 ? 0 : 1);
  });
  EXPECT_EQ(ExitCode(masked), 0);
  EXPECT_EQ(masked.output, "line out\n");

  const struct {
    rlim_t soft, hard, expected;
  } cases[] = {
      {256, 10240, 1204}, {256, 512, 512}, {300, 1100, 1100},
      {1000, 1000, 1000}, {1024, 4096, 1024}, {2048, 10240, 2048},
  };
  for (const auto& c : cases) {
    ChildResult r = RunChild([&c] {
      struct rlimit limit{c.soft, c.hard};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
      UnixInit();
      getrlimit(RLIMIT_NOFILE, &limit);
      return limit.rlim_cur == c.expected && limit.rlim_max == c.hard ? 0 : 2;
    });
    EXPECT_EQ(ExitCode(r), 0) << c.soft << "/" << c.hard;
  }
}

// --- Background copy, console and user ---

TEST_F(UnixTest, LogConsoleSendsOutputToTheLog) {
  std::string log = dir_ + "/qelvora.log";
  ChildResult r = RunChild([&log] {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // as after UnixInit
    std::printf("buffered before");  // flushed into the old stdout first
    UnixLogConsole(fd);
    close(fd);
    std::printf("to the log\n");
    std::fprintf(stderr, "error to the log\n");
    char c;
    return read(STDIN_FILENO, &c, 1) == 0 ? 0 : 1;  // /dev/null
  });
  EXPECT_EQ(ExitCode(r), 0);
  EXPECT_EQ(r.output, "buffered before");
  EXPECT_EQ(FileText(log), "to the log\nerror to the log\n");
}

TEST(UnixDetachTest, UnknownUserEndsTheProcess) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ChildResult r = RunChild([] {
    UnixDetach("qel-no-such-user");
    return 0;
  });
  EXPECT_EQ(ExitCode(r), 1);
  EXPECT_EQ(r.output, "User 'qel-no-such-user' is unknown!\n");
}

TEST(UnixDetachTest, SwitchesFromRootToTheUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  uid_t uid = nobody->pw_uid;
  gid_t gid = nobody->pw_gid;
  ChildResult r = RunChild([uid, gid] {
    UnixDetach("nobody");
    if (getsid(0) != getpid()) return 1;  // a session of its own
    if (getuid() != uid || geteuid() != uid) return 2;
    if (getgid() != gid || getegid() != gid) return 3;
    gid_t groups[64];
    int count = getgroups(64, groups);
    for (int i = 0; i < count; ++i)
      if (groups[i] == 0) return 4;  // root's group is gone
    if (setuid(0) == 0) return 5;    // no way back
    return 0;
  });
  EXPECT_EQ(ExitCode(r), 0) << r.output;
  EXPECT_EQ(r.output, "Switching from root to user 'nobody'.\n");
}

TEST(UnixDetachTest, NoUserOrNotRootChangesNothing) {
  ChildResult r = RunChild([] {
    uid_t before = getuid();
    UnixDetach("");
    UnixDetach(nullptr);
    if (getuid() != before || getsid(0) != getpid()) return 1;
    return 0;
  });
  EXPECT_EQ(ExitCode(r), 0) << r.output;
  EXPECT_EQ(r.output, "");
}

// Runs UnixPreDetach in a child of a reaper that adopts the background copy,
// so both exit statuses are seen. The reaper's output: "<parent> <copy>".
ChildResult PreDetach(const char* path, const char* extra, const std::string& out) {
  return RunChild([path, extra, &out] {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t parent = fork();
    if (parent == 0) {
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
      close(fd);
      UnixPreDetach(path, extra);
    }
    int status;
    waitpid(parent, &status, 0);
    int parent_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_t copy = wait(&status);  // the background copy, adopted
    int copy_code = copy > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::printf("%d %d", parent_code, copy_code);
    return 0;
  });
}

// A background copy that prints its arguments and then says it serves.
std::string ReadyScript(const std::string& dir) {
  std::string path = dir + "/ready.sh";
  FILE* f = std::fopen(path.c_str(), "w");
  std::fputs("#!/bin/sh\necho \"$@\"\nprintf R >&\"$QELVORA_READY_FD\"\n", f);
  std::fclose(f);
  chmod(path.c_str(), 0700);
  return path;
}

TEST_F(UnixTest, PreDetachReturnsOnceTheCopySaysItServes) {
  std::string out = dir_ + "/copy.out";
  std::string script = ReadyScript(dir_);
  ChildResult with_extra = PreDetach(script.c_str(), "-r", out);
  EXPECT_EQ(with_extra.output, "0 0");
  EXPECT_EQ(FileText(out), "-r -b\n");
  ChildResult plain = PreDetach(script.c_str(), nullptr, out);
  EXPECT_EQ(plain.output, "0 0");
  EXPECT_EQ(FileText(out), "-b\n");
}

TEST_F(UnixTest, PreDetachFailsWhenTheCopyEndsWithoutServing) {
  std::string out = dir_ + "/copy.out";
  ChildResult r = PreDetach("/bin/echo", "-r", out);
  EXPECT_EQ(r.output, "1 0");
  EXPECT_EQ(FileText(out), "-r -b\n");
}

TEST_F(UnixTest, ReadyOutsideABackgroundCopyDoesNothing) {
  ChildResult r = RunChild([] {
    setenv("QELVORA_READY_FD", "1", 1);  // standard output is no pipe of a parent
    UnixInit();
    if (getenv("QELVORA_READY_FD")) return 1;
    UnixReady();
    UnixReady();
    return 0;
  });
  EXPECT_EQ(ExitCode(r), 0);
  EXPECT_EQ(r.output, "");
}

TEST_F(UnixTest, PreDetachReportsAFailedExec) {
  std::string out = dir_ + "/copy.out";
  std::string missing = dir_ + "/no-such-program";
  ChildResult r = PreDetach(missing.c_str(), nullptr, out);
  EXPECT_EQ(r.output, "1 1");
  std::string text = FileText(out);
  EXPECT_NE(text.find("Problem with execl! (" + missing + ")\n"), std::string::npos) << text;
  EXPECT_NE(text.find("execl: No such file or directory"), std::string::npos) << text;
}

TEST(UnixSmallTest, SleepsAndHostName) {
  auto start = std::chrono::steady_clock::now();
  UnixSleep10th();
  auto mid = std::chrono::steady_clock::now();
  UnixSleep1000th(33);
  auto end = std::chrono::steady_clock::now();
  using Milliseconds = std::chrono::duration<double, std::milli>;
  EXPECT_GE(Milliseconds(mid - start).count(), 100);
  EXPECT_GE(Milliseconds(end - mid).count(), 33);
  char host[64];
  SysGuessSMTP(host);
  EXPECT_STREQ(host, "localhost");
  UnixFini();
  SysIdle();
  SysFini(0);
}

}  // namespace
