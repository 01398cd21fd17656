// A hostile log crunched into a thousand sub-reports: NULs, a 64 KB agent,
// paths of '../' and '%00', referrers without hosts, queries of 10,000
// arguments, page-tag numbers that overflow, dates out of order and one visit
// counted in every sub-report. It must crunch without a fault (the sanitizer
// builds run it too), and afterwards every text's reference count must be one
// more than the records that name it (63 is sticky), so nothing leaks or is
// freed while named.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/pool.h"
#include "common/text.h"
#include "config/cfgdesc.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/crunch.h"
#include "process/logcatalogue.h"
#include "process/membership.h"
#include "process/mergereader.h"
#include "process/visits.h"
#include "tests/pool_environment.h"
#include "tests/process/crunch_logrun.h"
#include "tests/process/refbalance.h"

namespace {

constexpr uint32_t kT0 = 1700000000;
constexpr int kSets = 1000;
constexpr const char* kVisitHost = "10.9.9.9";
constexpr const char* kAgent = "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0";

std::string Line(const std::string& host, uint32_t t, const std::string& target, int status,
                 const std::string& referrer, const std::string& agent) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t tt = t;
  struct tm tm;
  gmtime_r(&tt, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d/%s/%04d:%02d:%02d:%02d +0000", tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return host + " - - [" + stamp + "] \"GET " + target + " HTTP/1.1\" " + std::to_string(status) +
         " 1234 \"" + referrer + "\" \"" + agent + "\"\n";
}

// count arguments "name" joined by '&' (short, so that a line stays within
// what the reader takes: 32 KB).
std::string Arguments(const char* name, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? "&" : "") + std::string(name);
  return out;
}

std::string HostileLog() {
  std::string log;
  uint32_t t = kT0;
  auto add = [&](const std::string& host, const std::string& target, int status,
                 const std::string& referrer, const std::string& agent) {
    log += Line(host, t, target, status, referrer, agent);
  };
  // One visit that every sub-report counts.
  for (int i = 0; i < 5; ++i, t += 20)
    add(kVisitHost, "/visit" + std::to_string(i) + ".html", 200, "http://www.google.com/search?q=hostile+log", kAgent);
  // NULs inside fields.
  add("10.0.0.1", std::string("/a\0b.html", 9), 200, std::string("http://x\0y/", 11), std::string("Moz\0illa", 8));
  add(std::string("10.0\0.0.2", 9), "/n.html", 200, "-", kAgent);
  // A 64 KB agent, and one made of separators.
  add("10.0.0.3", "/big.html", 200, "-", std::string(65536, 'A'));
  std::string seps;
  for (int i = 0; i < 8000; ++i) seps += "; (";
  add("10.0.0.3", "/seps.html", 200, "-", seps);
  // Paths of '../' and '%00'.
  for (const char* p : {"/../../../etc/passwd", "/a/%00/b.html", "/%2e%2e/%2e%2e/x", "/..%00../",
                        "/%00", "/%", "/%%%", "//////", "/./././.", "/a/b/../../../../c"})
    add("10.0.0.4", p, 200, "-", kAgent);
  // Referrers without hosts.
  for (const char* r : {"http://", "http:///x", "ftp://@", "://", "http://?", "http://....",
                        "https://@@@/", "(", "http://(x)", "http:", "h", "http://www.mysite.com"})
    add("10.0.0.5", "/r.html", 200, r, kAgent);
  // Queries of 10,000 arguments: a request, a search referrer, a page tag.
  add("10.0.0.6", "/s.cgi?" + Arguments("a", 10000), 200, "-", kAgent);
  add("10.0.0.6", "/s.cgi?" + Arguments("id=", 10000), 200, "-", kAgent);
  add("10.0.0.6", "/s.cgi?id=7&amt=99999999999999999999&amt=-99999999999&cid=" + std::string(300, 'c'),
      200, "http://www.bing.com/search?" + Arguments("q=", 10000), kAgent);
  add("10.0.0.7", "/tag.gif?qelvoralog&" + Arguments("p=Q", 7000), 200, "-", kAgent);
  add("10.0.0.8", "/tag.gif?qelvoralog&sw=99999999999999&sh=2147483648&sd=-2147483648&ww=4294967295"
      "&wh=-1&la=" + std::string(100, 'x'), 200, "-", kAgent);
  add("10.0.0.8", "/log____image.gif?x&ww=5&wh=9999999999&p=<<<<<<<<&p=%20v&p=Shockwave", 200, "-", kAgent);
  // Dates out of order, errors, robots and a reload.
  const uint32_t times[] = {kT0 + 86400 * 3, kT0 - 86400 * 40, kT0 + 7200, kT0 - 5, kT0 + 86400 * 400};
  for (uint32_t when : times) {
    t = when;
    add("10.0.0.9", "/robots.txt", 200, "-", "Googlebot/2.1 (+http://www.google.com/bot.html)");
    add("10.0.0.10", "/back.html", 404, "http://www.mysite.com/missing.html", kAgent);
    add("10.0.0.10", "/back.html", 200, "http://www.mysite.com/back.html?id=9", kAgent);
    add("10.0.0.10", "/docs", 200, "-", kAgent);
    add("10.0.0.10", "/docs/", 200, "-", kAgent);
  }
  return log;
}

TEST(CrunchHostile, HostileLogCrunchesAndReferencesBalance) {
  const std::string root = std::string(QEL_BINARY_DIR) + "/crunch-hostile";
  mkdir(root.c_str(), 0755);
  mkdir((root + "/logs").c_str(), 0755);
  {
    std::ofstream out(root + "/logs/hostile.log", std::ios::binary | std::ios::trunc);
    out << HostileLog();
  }
  CFGReset(kSets);
  CFGSetDefPath(0);
  ASSERT_TRUE(_CFGSet(cfg::WorkDir, 0, (root + "/").c_str()));
  for (const auto& [key, value] : std::vector<std::pair<int, const char*>>{
           {cfg::CGIArgs, "1"}, {cfg::Cookies, "1"}, {cfg::DirAlias, "1"}, {cfg::DNS, "0"},
           {cfg::FileThresh, "1"}}) {
    ASSERT_TRUE(_CFGSet(key, 0, value));
  }
  for (int s = 1; s <= kSets; ++s) {
    ASSERT_TRUE(_CFGSet(cfg::Domain, s, "www.mysite.com"));
    ASSERT_TRUE(_CFGSet(cfg::ReqTag, s, "id"));
    ASSERT_TRUE(_CFGSet(cfg::TrackTag, s, "cid"));
    ASSERT_TRUE(_CFGSet(cfg::GoalValueTag, s, "amt"));
    ASSERT_TRUE(_CFGSet(cfg::Goal, s, "/s.cgi*"));
    ASSERT_TRUE(_CFGSet(cfg::PageValue, s, "21474836.47"));
    // Past the first three, a sub-report counts only the one visit's host.
    if (s > 3) {
      ASSERT_TRUE(_CFGSet(cfg::HostIgn, s, (std::string("-") + kVisitHost + ", *").c_str()));
    }
  }
  void* pool = MPNew();
  FilterBuild(pool);
  {
    qel_test::LogRun run(pool);
    EXPECT_GT(run.Crunch(0, kT0 + 86400 * 500), 40u);
    run.Finish();
    StringTable& st = run.st;
    DataTable& dt = run.dt;

    // The one visit counted in every sub-report.
    for (int s : {1, 500, kSets}) {
      AnyEntry* set = dt.Find(0, kTWSubReport, static_cast<unsigned long>(s));
      ASSERT_NE(set, nullptr) << s;
      EXPECT_GE(set->set.visits, 1u) << s;
      EXPECT_GE(set->set.visit_pages, 5u) << s;
    }
    // A tag with 7,000 plug-ins counts 64 of them.
    AnyEntry* plugin = dt.Find(1, kPlugin, st.Find("Q"));
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->count.count, 64u);
    AnyEntry* args = dt.Find(1, kCGIArgument, st.Find("a"));
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(args->hitsonly.hits.hits, 10000u);

    EXPECT_TRUE(dt.Validate());
    EXPECT_TRUE(st.Validate());
    EXPECT_GT(qel_test::CheckReferenceBalance(dt, st), 100);
  }
  FilterBuild(nullptr);
  MPDelete(pool);
}

}  // namespace
