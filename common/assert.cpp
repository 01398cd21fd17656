#include "common/assert.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

namespace {
constexpr const char kFormat[] = "%s:%u: failed assertion `%s'\n";
}  // namespace

void AssertFailed(const char* module, unsigned line, const char* text) {
  std::fprintf(stdout, kFormat, module, line, text);
  std::fflush(stdout);
  // In the foreground standard error is the terminal; in the background both
  // streams are the log file and one copy of the line is enough.
  struct stat out{}, err{};
  if (fstat(fileno(stdout), &out) != 0 || fstat(fileno(stderr), &err) != 0 ||
      out.st_dev != err.st_dev || out.st_ino != err.st_ino) {
    std::fprintf(stderr, kFormat, module, line, text);
  }
  std::abort();
}
