// A small processing run for the crunching engine's tests: a fresh database,
// the flat view of the current configuration, the visit tracker and the
// engine, and a Hit() that feeds one log entry through the entry conversion
// and LogEvent for every sub-report, as a run does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/pool.h"
#include "common/webutil.h"
#include "config/cfgdesc.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/crunch.h"
#include "process/entries.h"
#include "process/visits.h"

namespace qel_test {

constexpr uint32_t kT0 = 1700000000;  // 2023-11-14 22:13:20 UTC
constexpr const char* kBrowserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";
constexpr const char* kRobotAgent = "Googlebot/2.1 (+http://www.google.com/bot.html)";

// One log entry as the merge reader would hand it over (texts already clean).
struct Hit {
  const char* path = "/index.html";
  const char* query = nullptr;
  const char* host = "10.0.0.1";
  const char* agent = kBrowserAgent;
  const char* referrer = nullptr;
  const char* cookie = nullptr;
  int status = 200;
  uint32_t bytes = 1000;
  uint32_t time = kT0;
  int32_t xfer = 0;
};

class CrunchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    CFGReset(1);
    pool_ = MPNew();
    st_ = new StringTable(pool_);
    dt_ = new DataTable(pool_, *st_);
    st_->AllowLarge(true);
    dt_->AllowLarge(true);
  }
  void TearDown() override {
    if (running_) End();
    FilterBuild(nullptr);
    delete dt_;
    delete st_;
    MPDelete(pool_);
  }
  // Builds the view of the configuration made so far and starts the run.
  void Begin() {
    FilterBuild(pool_);
    ASSERT_TRUE(RunStringsInit(*st_));
    VisitInit(pool_, false, dt_, st_, VisitSettingsFromView(FileSpec()));
    ASSERT_TRUE(CrunchBegin(pool_, dt_, st_));
    std::memset(&t_, 0, sizeof t_);
    running_ = true;
  }
  // Ends every open visit and the run; the tables stay for inspection.
  void End() {
    VisitExpire(0, st_);
    VisitFini(false);
    CrunchEnd();
    RunStringsRelease(*st_);
    running_ = false;
  }
  // Counts the entry into every sub-report (or only `only` when not 0); the
  // result of the last LogEvent, or -1 when the entry was outside any set.
  int Feed(const Hit& h, int only = 0) {
    std::string line = h.path;
    const size_t path_len = line.size();
    size_t query_at = 0;
    if (h.query) {
      line.push_back('\0');
      query_at = line.size();
      line += h.query;
    }
    line.push_back('\0');
    buf_.assign(line.begin(), line.end());
    host_.assign(h.host, h.host + std::strlen(h.host) + 1);
    agent_.assign(h.agent, h.agent + std::strlen(h.agent) + 1);
    std::string ref = h.referrer ? h.referrer : "";
    ref_.assign(ref.begin(), ref.end());
    ref_.push_back('\0');
    const std::string cookie = h.cookie ? h.cookie : "";
    cookie_.assign(cookie.begin(), cookie.end());
    cookie_.push_back('\0');
    std::memset(&e_, 0, sizeof e_);
    e_.host = host_.data();
    e_.path = buf_.data();
    e_.path_len = static_cast<uint32_t>(path_len);
    e_.query = h.query ? buf_.data() + query_at : nullptr;
    e_.status = h.status;
    std::snprintf(status_, sizeof status_, "%d", h.status);
    e_.status_text = status_;
    e_.bytes = h.bytes;
    e_.xfer_time = h.xfer;
    e_.agent = agent_.data();
    e_.agent_len = static_cast<uint32_t>(std::strlen(h.agent));
    if (h.referrer) {
      e_.referrer = ref_.data();
      char* q = std::strpbrk(e_.referrer, "?");
      e_.ref_query = q;
      e_.ref_len = static_cast<uint32_t>(q ? q - e_.referrer : std::strlen(e_.referrer));
    }
    e_.cookie = h.cookie ? cookie_.data() : nullptr;
    e_.method = method_;
    e_.protocol = protocol_;
    e_.domain = domain_;
    e_.server = server_;
    e_.time = h.time;
    time_t tt = h.time;
    struct tm tm;
    gmtime_r(&tt, &tm);
    e_.month_index = static_cast<uint16_t>(tm.tm_year * 12 + tm.tm_mon);
    uint32_t ip = 0;
    e_.host_ip = ValidIPAddr(h.host, &ip) ? ip : 0;
    e_.log = &log_;
    if (!PrePRtoE(&e_, &t_, 0, 0xFFFFFFFF)) return -1;
    int result = 0;
    bool first = true;
    for (int s = only ? only : 1; s <= (only ? only : FlNumSets()); ++s) {
      t_.set = static_cast<int16_t>(s);
      if (first) {
        if (!PRtoE(&e_, &t_, *st_)) return -1;
        // The run holds the path while it walks the sub-reports.
        st_->Ref(t_.path);
        first = false;
      }
      result = LogEvent(&t_, &e_);
      if (result == 1) break;
    }
    st_->UnRef(t_.path);
    return result;
  }

  // The record (set, type word, text), or null.
  AnyEntry* Rec(int set, int type_word, const char* text) {
    const uint32_t id = st_->Find(text);
    return id ? dt_->Find(set, type_word, id) : nullptr;
  }
  AnyEntry* Num(int set, int type_word, uint32_t name) { return dt_->Find(set, type_word, name); }
  FileEntry* Req(int set, const char* text) {
    AnyEntry* r = Rec(set, kRequest, text);
    return r ? &r->file : nullptr;
  }
  uint32_t Count(int set, int type, const char* text) {
    AnyEntry* r = Rec(set, type, text);
    return r ? r->count.count : 0;
  }
  void Set(int key, int set, const char* value) { ASSERT_TRUE(_CFGSet(key, set, value)) << key; }

  void* pool_ = nullptr;
  StringTable* st_ = nullptr;
  DataTable* dt_ = nullptr;
  LogTransaction t_{};
  LMEntry e_{};
  LogEntry log_{};
  bool running_ = false;
  std::vector<char> buf_, host_, agent_, ref_, cookie_;
  char status_[16] = "";
  char method_[4] = "GET";
  char protocol_[9] = "HTTP/1.1";
  char domain_[12] = "example.com";
  char server_[4] = "www";
};

}  // namespace qel_test
