// Feeds arbitrary bytes to the translation file reader, directly and as a file
// of the configuration folder loaded for display: nothing may crash, every
// translation line handed out is well formed, and every lookup of what was
// read gives a text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/pool.h"
#include "config/config.h"
#include "config/translate.h"

namespace {

void Setup() {
  static bool done = false;
  if (done) return;
  done = true;
  MPInit();
  char name[] = "/tmp/qel-tranfuzz-XXXXXX";
  if (!mkdtemp(name) || chdir(name) != 0) std::abort();
  mkdir("config", 0700);
  if (FILE* f = std::fopen("config/qelvora.conf", "wb")) std::fclose(f);
  CFGReset(3);
  _CFGSet(cfg::SetKey, 2, "two");
  _CFGSet(cfg::SiteName, 3, "Three");
  _CFGSet(cfg::TrackTag, 1, "campaign");
}

struct Line {
  int32_t set;
  std::string tag, value;
};

bool Check(int32_t set, const char* tag, const char* value, const char* result, void* user) {
  if (set < -1 || set > 3 || !*tag || !*value || !*result) std::abort();
  // value and result share one line; the tag may come from a command or the name
  if (std::strlen(value) + std::strlen(result) > 1021 || std::strlen(tag) > 1022) std::abort();
  // A tag named by a command may hold TABs inside; a line's value never does.
  if (std::strchr(value, '\t') || *result == '\t') std::abort();
  if (std::strchr(result, '\n') || std::strchr(value, '\n')) std::abort();
  static_cast<std::vector<Line>*>(user)->push_back({set, tag, value});
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Setup();
  static long stamp = 1000000;
  if (FILE* f = std::fopen("config/campaign.tran", "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  struct utimbuf times = {stamp, stamp};
  ++stamp;  // a new time each run, so the snapshot always sees the change
  utime("config/campaign.tran", &times);

  std::fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  close(null);

  std::vector<Line> lines;
  FileSpec file;
  file.SetPath("config/campaign.tran");
  void* pool = MPNew();
  ParseTranFile(file, Check, &lines, pool);
  MPDelete(pool);

  CFGDispPrep(kTranTypeCampaign);
  for (const Line& l : lines) {
    std::string arg = l.tag + "=" + l.value;
    int32_t set = l.set < 0 ? 0 : l.set;
    if (!CFGDispTran(set, kTranTypeCGIArg, arg.c_str())) std::abort();
    if (!CFGDispTran(set, kTranTypeCampaign, l.value.c_str())) std::abort();
    if (!CFGDispTran(set + 1, kTranTypeTrackHist, l.value.c_str())) std::abort();
  }
  if (size > 0) {
    std::string raw(reinterpret_cast<const char*>(data), size < 200 ? size : 200);
    raw = raw.c_str();
    CFGDispTran(1, kTranTypeCGIArg, raw.c_str());
    CFGTranNil(kTranLanguage, raw.c_str());
    CFGTranNil(kTranDomain, raw.c_str());
  }
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return 0;
}
