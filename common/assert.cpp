#include "common/assert.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

void AssertFailed(const char* file, unsigned line, const char* condition) {
  std::fprintf(stdout, "%s:%u: failed assertion `%s'\n", file, line, condition);
  std::fflush(stdout);
  // In the foreground standard error is the terminal; in the background both
  // streams are the log file and one copy of the line is enough.
  struct stat out{}, err{};
  if (fstat(fileno(stdout), &out) != 0 || fstat(fileno(stderr), &err) != 0 ||
      out.st_dev != err.st_dev || out.st_ino != err.st_ino) {
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", file, line, condition);
  }
  std::abort();
}
