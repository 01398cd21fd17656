// Feeds arbitrary bytes to the configuration file reader, then saves and
// reloads what it made: nothing may crash, and a saved store must load back
// to the same file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/pool.h"
#include "config/cfgfile.h"
#include "config/config.h"

namespace {

std::string ReadRaw(const char* path);

// The file without its ModTime line, which a store change stamps anew.
std::string ReadAll(const char* path) {
  std::string text = ReadRaw(path);
  size_t at = text.find("ModTime: ");
  if (at != std::string::npos) text.erase(at, text.find('\n', at) - at);
  return text;
}

std::string ReadRaw(const char* path) {
  std::string text;
  if (FILE* f = std::fopen(path, "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  MPInit();
  char name[] = "/tmp/qel-cfgfuzz-XXXXXX";
  if (!mkdtemp(name) || chdir(name) != 0) std::abort();
  mkdir("config", 0700);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  if (FILE* f = std::fopen("config/qelvora.conf", "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  // The reader prints what it skips; keep the replay's output readable.
  std::fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);
  CFGLoad();
  CFGMarkChanged();
  if (!CFGSave()) std::abort();
  std::string first = ReadAll("config/qelvora.conf");
  CFGLoad();
  CFGMarkChanged();
  if (!CFGSave()) std::abort();
  if (ReadAll("config/qelvora.conf") != first) std::abort();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return 0;
}
