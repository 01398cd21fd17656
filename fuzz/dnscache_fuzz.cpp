// Reads hostile DNS cache files and host names. The input after byte 0 is
// written as the cache file and loaded; every line handed on must carry a
// name of 1 to 255 name characters without a trailing dot (or none). The
// cache is then expired with answers chosen by byte 0 and each address, and
// the rewritten file, loaded again, must give exactly the lines that were
// kept, in their order. Every line of the input also goes through
// CleanHost, whose result must hold only the characters it keeps, end in no
// dot, contain a dot unless empty, and stay as it is when cleaned again.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "common/dns.h"
#include "common/filespec.h"
#include "common/pool.h"
#include "fuzz/fuzz_folder.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "dnscache_fuzz: %s\n", what);
  std::fflush(stderr);
  __builtin_trap();
}

using Line = std::tuple<unsigned long, unsigned long, std::string>;  // minutes, address, name ("" for none)

std::vector<Line> seen;
uint8_t answer_mode = 0;
bool answering = false;

bool NameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

int Collect(void*, unsigned long address, char const* name, unsigned long minutes, unsigned char) {
  if (name) {
    size_t n = std::strlen(name);
    if (n < 1 || n > 255) Fail("a cached name of a bad length");
    for (size_t i = 0; i < n; ++i)
      if (!NameChar(name[i])) Fail("a cached name with a character no name holds");
    if (name[n - 1] == '.') Fail("a cached name with a trailing dot");
  }
  seen.emplace_back(minutes, address, name ? name : "");
  if (!answering) return 1;
  // 3 refreshes, 1 keeps while young, 0 drops, 2 keeps.
  return static_cast<int>((address + answer_mode) & 3);
}

unsigned char KeepWalking() { return 1; }

const std::string& Folder() {
  static const std::string& dir = (static_cast<void>(MPInit()), qel_fuzz::Folder("dnscache_fuzz"));
  return dir;
}

void CheckCleanHost(const std::string& text) {
  char name[256];
  std::snprintf(name, sizeof name, "%s", text.c_str());
  CleanHost(name);
  const size_t n = std::strlen(name);
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '@' || c == '/'))
      Fail("CleanHost kept a character it drops");
  }
  if (n && name[n - 1] == '.') Fail("CleanHost left a trailing dot");
  if (n && !std::strchr(name, '.')) Fail("CleanHost kept a name without a dot");
  char again[256];
  std::memcpy(again, name, n + 1);
  CleanHost(again);
  if (std::strcmp(again, name) != 0) Fail("CleanHost changed a clean name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const std::string path = Folder() + "/dnscache";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  FileSpec cache;
  cache.SetPath(path.c_str());
  void* pool = MPNew();
  DNSSetResultFunct(nullptr, Collect, KeepWalking);

  seen.clear();
  answering = false;
  DNSLoad(cache, pool);
  const std::vector<Line> loaded = seen;

  seen.clear();
  answering = true;
  answer_mode = data[0];
  DNSExpire(cache, pool);
  if (seen != loaded) Fail("expiry walked other lines than loading");
  // The rewritten file holds the lines not dropped, in their order: every
  // line answered 2 or 3, and those answered 1 that are young enough. A line
  // answered 2 keeps its time; a refreshed one (3) takes the present time.
  seen.clear();
  answering = false;
  DNSLoad(cache, pool);
  size_t k = 0;
  for (const Line& line : seen) {
    for (;; ++k) {
      if (k >= loaded.size()) Fail("the rewritten cache holds a line expiry dropped or changed");
      const int answer = static_cast<int>((std::get<1>(loaded[k]) + answer_mode) & 3);
      if (answer == 0) continue;
      const bool same = std::get<1>(loaded[k]) == std::get<1>(line) && std::get<2>(loaded[k]) == std::get<2>(line) &&
                        (answer != 2 || std::get<0>(loaded[k]) == std::get<0>(line));
      if (same) break;
      if (answer >= 2) Fail("the rewritten cache lost a line expiry kept");
    }
    ++k;
  }
  for (; k < loaded.size(); ++k)
    if (static_cast<int>((std::get<1>(loaded[k]) + answer_mode) & 3) >= 2)
      Fail("the rewritten cache lost a line expiry kept");

  DNSPostFini();
  MPDelete(pool);
  unlink(path.c_str());
  const std::string new_path = path + ".new";
  unlink(new_path.c_str());

  // Every line of the input as a host name.
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t at = 0;
  while (at <= text.size()) {
    size_t lf = text.find('\n', at);
    std::string line = text.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
    CheckCleanHost(line.substr(0, std::strlen(line.c_str())));
    if (lf == std::string::npos) break;
    at = lf + 1;
  }
  return 0;
}
