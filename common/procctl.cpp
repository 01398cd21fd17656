#include "common/procctl.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/thread.h"

namespace {

// The parent of a background copy hands the copy the write end of a pipe,
// named in this variable, and waits for this byte on it.
constexpr const char* kReadyVariable = "QELVORA_READY_FD";
constexpr char kReadyWord = 'R';
int ready_fd = -1;  // the pipe to the waiting parent, -1 when none

// Takes the pipe named by the environment (once, at start-up), so that no
// program this one starts later inherits the variable or the descriptor.
void TakeReadyPipe() {
  const char* text = std::getenv(kReadyVariable);
  if (!text) return;
  char* end;
  long fd = std::strtol(text, &end, 10);
  unsetenv(kReadyVariable);
  struct stat info;
  if (*end != '\0' || fd <= STDERR_FILENO || fd > 65535 || fstat(static_cast<int>(fd), &info) != 0 ||
      !S_ISFIFO(info.st_mode))
    return;
  ready_fd = static_cast<int>(fd);
  fcntl(ready_fd, F_SETFD, FD_CLOEXEC);
}

char stdout_buffer[1024];
char stderr_buffer[1024];

void RestoreDefault(int sig) {
  struct sigaction action{};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

// Quit, terminate, user-1: one asks for a graceful stop; after a second one
// the next of its kind ends the process at once.
void GracefulHandler(int sig) {
  int saved = errno;
  if (SetUserAbort() > 1) RestoreDefault(sig);
  errno = saved;
}

// Interrupt, hang-up: stop now; a second one ends the process.
void AbortHandler(int sig) {
  int saved = errno;
  SetUserAbort();
  SetUserAbort();
  RestoreDefault(sig);
  errno = saved;
}

void Install(int sig, void (*handler)(int)) {
  struct sigaction action{};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // interrupt system calls so waits notice the stop
  sigaction(sig, &action, nullptr);
}

// The whole file, from its start.
struct flock WholeFileLock() {
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return lock;
}

void ReportContactError(int error) {
  if (error == EPERM)
    std::printf("Permissions error contacting Qelvora.\n");
  else if (error == ESRCH)
    std::printf("Can't contact Qelvora, it is probably not running.\n");
  else
    std::fprintf(stderr, "Unable to contact process: %s\n", std::strerror(error));
}

void Sleep(long nanoseconds) {
  timespec wait{nanoseconds / 1000000000, nanoseconds % 1000000000};
  nanosleep(&wait, nullptr);
}

}  // namespace

void UnixInit() {
  TakeReadyPipe();
  mode_t mask = umask(0);
  umask(mask | 027);

  std::setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
  std::setvbuf(stderr, stderr_buffer, _IOLBF, sizeof stderr_buffer);

  for (int sig : {SIGQUIT, SIGTERM, SIGUSR1}) Install(sig, GracefulHandler);
  for (int sig : {SIGINT, SIGHUP}) Install(sig, AbortHandler);
  signal(SIGPIPE, SIG_IGN);

  struct rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 1024 &&
      files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max < 1204 ? files.rlim_max : 1204;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

bool UnixPIDLock(int fd) {
  struct flock lock = WholeFileLock();
  return fcntl(fd, F_SETLK, &lock) == 0;
}

int UnixPIDWrite(int fd) {
  if (ftruncate(fd, 0) != 0) return 0;
  char text[24];
  int length = std::snprintf(text, sizeof text, "%d\n", static_cast<int>(getpid()));
  ssize_t written = pwrite(fd, text, length, 0);
  return written < 0 ? 0 : static_cast<int>(written);
}

bool UnixPIDKill(int fd, bool quit) {
  char text[16];
  ssize_t got = pread(fd, text, 15, 0);
  if (got < 2 || text[0] < '1' || text[0] > '9') {
    if (quit) std::printf("Invalid PID file! Qelvora is probably not running.\n");
    return false;
  }
  // The id in the file may be left over from a copy that died; only the process
  // that holds the file's lock is the running copy.
  struct flock lock = WholeFileLock();
  if (fcntl(fd, F_GETLK, &lock) != 0) {
    if (quit) ReportContactError(errno);
    return false;
  }
  if (lock.l_type == F_UNLCK || lock.l_pid <= 0) {
    if (quit) ReportContactError(ESRCH);
    return false;
  }
  if (kill(lock.l_pid, quit ? SIGQUIT : SIGHUP) != 0) {
    if (quit) ReportContactError(errno);
    return false;
  }
  return true;
}

void UnixPIDClose(int fd) {
  if (ftruncate(fd, 0) != 0) std::perror("truncating PID file");
  close(fd);
}

void UnixPreDetach(const char* path, const char* extra) {
  // Buffered output would otherwise be written once by each process.
  std::fflush(nullptr);
  int ready[2];
  if (pipe(ready) != 0) {
    std::printf("Unable to detach from console!\n");
    std::fflush(nullptr);
    _exit(1);
  }
  pid_t child = fork();
  if (child < 0) {
    std::printf("Unable to detach from console!\n");
    std::fflush(nullptr);
    _exit(1);
  }
  if (child > 0) {
    // The copy says when it serves; when it ends first, its own output has
    // already told the user why, and only the exit status is left to give.
    close(ready[1]);
    char word = 0;
    ssize_t got;
    do got = read(ready[0], &word, 1);
    while (got < 0 && errno == EINTR);
    std::fflush(nullptr);
    _exit(got == 1 && word == kReadyWord ? 0 : 1);
  }
  close(ready[0]);
  char fd_text[16];
  std::snprintf(fd_text, sizeof fd_text, "%d", ready[1]);
  setenv(kReadyVariable, fd_text, 1);
  if (extra != nullptr)
    execl(path, path, extra, "-b", static_cast<char*>(nullptr));
  else
    execl(path, path, "-b", static_cast<char*>(nullptr));
  int error = errno;
  std::printf("Problem with execl! (%s)\n", path);
  std::fprintf(stderr, "execl: %s\n", std::strerror(error));
  std::fflush(nullptr);
  _exit(1);
}

void UnixReady() {
  int fd = ready_fd;
  ready_fd = -1;
  if (fd < 0) return;
  char word = kReadyWord;
  ssize_t sent;
  do sent = write(fd, &word, 1);
  while (sent < 0 && errno == EINTR);
  close(fd);
}

void UnixLogConsole(int fd) {
  std::fflush(nullptr);
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0) {
    dup2(null_fd, STDIN_FILENO);
    if (null_fd != STDIN_FILENO) close(null_fd);
  }
  dup2(fd, STDOUT_FILENO);
  dup2(fd, STDERR_FILENO);
}

void UnixDetach(const char* user) {
  setsid();
  if (geteuid() != 0 || user == nullptr || user[0] == '\0') return;
  struct passwd* account = getpwnam(user);
  if (account == nullptr) {
    // Running on as root after being told to drop it would be worse than not running.
    std::printf("User '%s' is unknown!\n", user);
    std::fflush(nullptr);
    std::exit(1);
  }
  uid_t uid = account->pw_uid;
  gid_t gid = account->pw_gid;
  std::printf("Switching from root to user '%s'.\n", user);
  if (initgroups(user, gid) != 0 || setgid(gid) != 0) {
    std::perror("setting group");
    std::exit(1);
  }
  if (setuid(uid) != 0) {
    std::perror("setting user");
    std::exit(1);
  }
}

void UnixSleep10th() { Sleep(100000000L); }

void UnixSleep1000th(int ms) { Sleep(static_cast<long>(ms) * 1000000L); }

void UnixFini() {}

void SysIdle() {}

void SysFini(int status) {}

void SysGuessSMTP(char* host) { std::strcpy(host, "localhost"); }
