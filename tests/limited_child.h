// Runs a piece of a test in a child process whose files may not grow past a
// limit (RLIMIT_FSIZE, with SIGXFSZ ignored so a write just fails with EFBIG):
// the tests run as root, so taking rights away cannot make a write fail.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qel_test {

// The child's exit code (body's result: 0 for true, 1 for false), or -1 when
// it did not exit by itself.
template <class Body>
int WithFileLimit(rlim_t bytes, Body body) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace qel_test
