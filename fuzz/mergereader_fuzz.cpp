// Feeds arbitrary bytes to the merge reader as two logs of a "logs" tree (the
// input split at its first form feed; the second log in a folder). The first
// byte chooses the options: bit 0 queries kept in the path, bit 1 lower-cased
// paths, bit 2 folder names as domains, bit 3 aggressive agent trimming, bit 4
// a second run after the first stops half way. Every entry delivered must have
// its normalised fields set and their lengths right.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "common/pool.h"
#include "config/cfgdesc.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/logcatalogue.h"
#include "process/mergereader.h"

namespace {

// The temporary tree; a plain array, so it outlives every destructor at exit.
char root_path[64];

// The tree goes when the program ends.
void RemoveRoot() {
  char command[96];
  std::snprintf(command, sizeof(command), "rm -rf '%s'", root_path);
  if (std::system(command) != 0) std::fprintf(stderr, "cannot remove %s\n", root_path);
}

std::string& Root() {
  static std::string root = [] {
    MPInit();
    char tmpl[] = "/tmp/merge-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    std::string dir = tmpl;
    std::snprintf(root_path, sizeof(root_path), "%s", tmpl);
    mkdir((dir + "/logs").c_str(), 0755);
    mkdir((dir + "/logs/site").c_str(), 0755);
    std::atexit(RemoveRoot);
    return dir;
  }();
  return root;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// One run; stops after `limit` entries when limit >= 0.
void Run(DataTable* dt, StringTable* st, void* pool, long limit) {
  LMInit(pool);
  LMScan(dt, st);
  LMPreLoad(0, 0xFFFFFFFF);
  long n = 0;
  while (limit < 0 || n < limit) {
    LMEntry* e = LMGetEntry();
    if (e == nullptr) break;
    if (!e->host || !e->path || !e->agent || !e->domain || !e->server) __builtin_trap();
    if (std::strlen(e->path) != e->path_len || std::strlen(e->agent) != e->agent_len)
      __builtin_trap();
    if (e->time == 0xFFFFFFFFu) __builtin_trap();
    if (e->referrer && e->ref_len > std::strlen(e->referrer)) __builtin_trap();
    ++n;
    LMNext();
  }
  LMFini();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string& root = Root();
  const uint8_t flags = data[0];
  data++;
  size--;
  const void* ff = std::memchr(data, '\f', size);
  const size_t first = ff ? static_cast<size_t>(static_cast<const uint8_t*>(ff) - data) : size;
  WriteFile(root + "/logs/one.log", data, first);
  WriteFile(root + "/logs/site/two.log", data + (ff ? first + 1 : first),
            ff ? size - first - 1 : 0);

  // The reader's progress lines go to /dev/null.
  std::fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  CFGReset();
  CFGSetDefPath(0);
  _CFGSet(cfg::WorkDir, 0, (root + "/").c_str());
  _CFGSet(cfg::URIQuest, 0, flags & 1 ? "1" : "0");
  _CFGSet(cfg::Lowercase, 0, flags & 2 ? "1" : "0");
  _CFGSet(cfg::UseFolder, 0, flags & 4 ? "1" : "0");
  _CFGSet(cfg::TrimAgents, 0, flags & 8 ? "1" : "0");
  void* pool = MPNew();
  FilterBuild(pool);
  {
    auto st = std::make_unique<StringTable>(pool);
    auto dt = std::make_unique<DataTable>(pool, *st);
    lm_pool = nullptr;
    Run(dt.get(), st.get(), pool, flags & 16 ? 3 : -1);
    if (flags & 16) Run(dt.get(), st.get(), pool, -1);
  }
  FilterBuild(nullptr);
  MPDelete(pool);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null);
  return 0;
}
