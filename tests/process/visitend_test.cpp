// The end-of-visit accounting keeps the records it counts in by address (the
// visit histograms, and whether a referring domain is a search engine's).
// These tests end visits of two sub-reports in turn and drop those records
// between ends, so a kept address that answered another set, another bucket
// or a dropped record would count a visit in the wrong place.
#include "process/datehits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/numbers.h"
#include "common/text.h"
#include "process/domain_tables.h"
#include "process/crunch_run.h"
#include "process/domains.h"
#include "tests/pool_environment.h"
#include "tests/process/crunch_fixture.h"
#include "tests/process/refbalance.h"

namespace {

using qel_test::Hit;
using qel_test::kT0;

class VisitEndTest : public qel_test::CrunchFixture {
 protected:
  // One visit of `hits` page hits from host number `host`, counted only into
  // `set`, starting at `time`, referred by `referrer` (null: none).
  void Visit(int set, int host, int hits, uint32_t time, const char* referrer) {
    const std::string address = "10.1.0." + std::to_string(host);
    for (int i = 0; i < hits; ++i) {
      const std::string path = "/p" + std::to_string(i) + ".html";
      Feed(Hit{.path = path.c_str(), .host = address.c_str(), .referrer = i == 0 ? referrer : nullptr,
               .time = time + static_cast<uint32_t>(i)},
           set);
    }
  }
  // A hit far later than every open visit: it ends them all (and starts its own).
  void EndOpenVisits(uint32_t time) { Feed(Hit{.host = "10.9.9.9", .time = time}, 1); }

  uint32_t HistCount(int set, int type, uint32_t bucket) {
    AnyEntry* r = Num(set, TypeWord(type, FLAG_NUMBER), bucket);
    return r ? r->count.count : 0;
  }
  uint32_t DaySearches(int set, uint32_t time) {
    AnyEntry* r = Num(set, TypeWord(kDay, FLAG_NUMBER), time / 86400);
    return r ? r->date.searches : 0;
  }
};

constexpr const char* kSearch = "http://www.google.com/search?q=red+shoes";
constexpr const char* kOther = "http://www.other.org/links.html";

uint32_t Bucket(int hits) { return static_cast<uint32_t>(Log2(static_cast<uint32_t>(hits))); }

TEST_F(VisitEndTest, HistogramsCountEachSetsOwnVisitsAcrossDrops) {
  CFGReset(2);
  Begin();
  struct Case {
    int set, hits;
    const char* referrer;
  };
  // Each round's visits alternate between the sets; the sets share buckets
  // (1 and 3 hits) and have buckets of their own.
  const Case rounds[3][4] = {
      {{1, 1, kSearch}, {2, 1, kOther}, {1, 3, kOther}, {2, 5, kSearch}},
      {{2, 3, kSearch}, {1, 1, kSearch}, {2, 1, nullptr}, {1, 9, kOther}},
      {{1, 3, kOther}, {2, 3, kOther}, {1, 1, kSearch}, {2, 17, kSearch}},
  };
  // The model: visits per set and bucket ended since the histograms were
  // last dropped, and search-referred visits per set and day.
  std::map<std::pair<int, uint32_t>, uint32_t> hist, searches;
  std::vector<std::pair<int, uint32_t>> open;
  uint32_t time = kT0;
  int host = 1;
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : rounds[round]) {
      Visit(c.set, host++, c.hits, time, c.referrer);
      open.push_back({c.set, Bucket(c.hits)});
      if (c.referrer == kSearch) searches[{c.set, time / 86400}]++;
    }
    if (round == 1) {
      // The records go just before visits end, with no hit counted between:
      // the ends must make new ones (perhaps at the same addresses, for
      // other keys) and count from nothing.
      for (int type : {kLog2VisitHit, kRefDomain})
        ASSERT_TRUE(dt_->DropType(type, [](DataHeader*, void*) -> unsigned char { return 1; }, nullptr));
      hist.clear();
    }
    EndOpenVisits(time + 7200);
    for (const auto& key : open) hist[key]++;
    // The closing hit is a visit of its own, of one hit in set 1.
    open = {{1, Bucket(1)}};
    time += 7200;
  }
  End();
  for (const auto& key : open) hist[key]++;
  for (int set : {1, 2}) {
    for (uint32_t bucket = 0; bucket < 8; ++bucket) {
      auto it = hist.find({set, bucket});
      EXPECT_EQ(HistCount(set, kLog2VisitHit, bucket), it == hist.end() ? 0u : it->second)
          << "set " << set << " bucket " << bucket;
    }
    for (uint32_t t = kT0; t <= time; t += 86400) {
      auto it = searches.find({set, t / 86400});
      EXPECT_EQ(DaySearches(set, t), it == searches.end() ? 0u : it->second) << "set " << set;
    }
  }
  qel_test::CheckReferenceBalance(*dt_, *st_);
}

// The exit page's Request record and "(Leave)" pair and the path's Path
// record are kept in slots by page: visits of two sets with the same pages,
// paths that differ only in their gap mark or length, exit pages enough to
// share slots, and drops of those records just before visits end must each
// count in their own set's current records.
TEST_F(VisitEndTest, ExitsAndPathsCountEachSetsOwnAcrossDrops) {
  CFGReset(2);
  Begin();
  std::vector<std::vector<std::string>> visits = {
      {"/a.html", "/b.html"},
      {"/b.html"},
      {"/a.html", "/c.html", "/d.html", "/e.html", "/f.html"},  // a gap before the last
      {"/a.html", "/c.html", "/d.html", "/f.html"},             // the same without one
      {"/a.html", "/c.html", "/d.html", "/e.html", "/g.html", "/f.html"},
      {"/a.html", "/f.html"},
  };
  // Pages enough to share slots, ending before the others.
  for (int i = 0; i < 1500; ++i)
    visits.insert(visits.begin(), {"/m" + std::to_string(i % 700), "/x" + std::to_string(i)});
  // The model: exits per set and page, and "(Leave)" pairs per set and page
  // and visits per set and path since those records were last dropped.
  std::map<std::pair<int, std::string>, uint32_t> exits, leaves, paths;
  auto path_key = [this](const std::vector<std::string>& pages) {
    char text[6 * 4 + 2];
    char* p = text;
    const size_t first = std::min<size_t>(pages.size() - 1, 3);
    for (size_t i = 0; i < first; ++i) {
      p = PrintBase128(p, st_->Find(pages[i].c_str()));
      *p++ = ',';
    }
    if (pages.size() > 4) *p++ = ',';
    PrintBase128(p, st_->Find(pages.back().c_str()));
    return std::string(text);
  };
  // The closing hit of each round is a one-page visit of its own in set 1,
  // which the next round's closing hit ends first of all (so the first end
  // after a drop is of a page whose slot was filled before it).
  const std::vector<std::string> closing = {"/b.html"};
  std::vector<std::pair<int, const std::vector<std::string>*>> open;
  auto ended = [&] {
    for (const auto& [set, pages] : open) {
      exits[{set, pages->back()}]++;
      leaves[{set, pages->back()}]++;
      if (pages->size() >= 2) paths[{set, path_key(*pages)}]++;
    }
    open.clear();
  };
  uint32_t time = kT0;
  int host = 1;
  for (int round = 0; round < 3; ++round) {
    for (const auto& pages : visits) {
      for (int set : {1, 2}) {
        const std::string address = "10." + std::to_string(host / 250 + 2) + "." + std::to_string(host % 250) + ".1";
        ++host;
        for (size_t i = 0; i < pages.size(); ++i)
          Feed(Hit{.path = pages[i].c_str(), .host = address.c_str(), .time = time + static_cast<uint32_t>(i)}, set);
        open.push_back({set, &pages});
      }
    }
    if (round == 1) {
      for (int type : {kPath, kInternalReferrer})
        ASSERT_TRUE(dt_->DropType(type, [](DataHeader*, void*) -> unsigned char { return 1; }, nullptr));
      leaves.clear();
      paths.clear();
    }
    Feed(Hit{.path = "/b.html", .host = "10.9.9.9", .time = time + 7200}, 1);
    ended();
    open.push_back({1, &closing});
    time += 7200;
  }
  End();
  ended();
  const STID leave = st_->Find("(Leave)");
  ASSERT_NE(leave, 0u);
  for (const auto& [key, want] : exits) {
    const auto& [set, page] = key;
    SCOPED_TRACE(page + " in set " + std::to_string(set));
    FileEntry* f = Req(set, page.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->exits, want);
    Data2Header pair_key{};
    pair_key.set = static_cast<uint16_t>(set);
    pair_key.type = kInternalReferrer;
    pair_key.flags = FLAG_KEY2;
    pair_key.name = leave;
    pair_key.key2 = st_->Find(page.c_str());
    AnyEntry* pair = dt_->Insert(&pair_key);
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->pair.count, leaves[key]);
  }
  for (const auto& [key, want] : paths) {
    SCOPED_TRACE("path " + key.second + " in set " + std::to_string(key.first));
    EXPECT_EQ(Count(key.first, kPath, key.second.c_str()), want);
  }
}

// Many referring domains, search engines' and others, share the slots that
// keep each domain's answer: every visit must still count as a search
// exactly when its domain is an engine's.
TEST_F(VisitEndTest, SearchVisitsAreThoseFromEngineDomains) {
  Begin();
  std::vector<std::string> referrers;
  for (int i = 0; i < kEngineRows && referrers.size() < 300; i += 3) {
    const std::string host = eng[i].host;
    if (host.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-") == std::string::npos)
      referrers.push_back("http://" + host + "/find?q=red+shoes");
  }
  for (int i = 0; i < 300; ++i) referrers.push_back("http://www.site" + std::to_string(i) + ".org/");
  const uint32_t day_start = kT0 / 86400 * 86400 + 3600;
  // Twice each: the second round finds the answers the first one kept.
  int host = 1;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& r : referrers)
      Visit(1, host++, 2, day_start + static_cast<uint32_t>(round) * 7200, r.c_str());
    EndOpenVisits(day_start + static_cast<uint32_t>(round) * 7200 + 3600);
  }
  End();
  // The general answer: each referring domain's visits are searches when its
  // name is an engine's.
  uint32_t engine_visits = 0, domains = 0;
  for (DataHeader* r = dt_->DTSortType(kRefDomain, nullptr); r; r = dt_->ListNext(r)) {
    ++domains;
    if (SrchEngTran(st_->Get(r->name))) engine_visits += reinterpret_cast<AnyEntry*>(r)->refdomain.visit_pages / 2;
  }
  EXPECT_GT(domains, 400u);
  EXPECT_GT(engine_visits, 100u);
  EXPECT_EQ(DaySearches(1, day_start), engine_visits);
}

// A visit's value adds the value of each group whose bit (10 .. 21) it has:
// every single group, several at once, and the bits beside the groups
// (which count nothing) against the sum taken group by group.
TEST_F(VisitEndTest, ValueAddsExactlyTheGroupsOfTheFlags) {
  const int keys[12] = {cfg::Grp1Value, cfg::Grp2Value,  cfg::Grp3Value,  cfg::Grp4Value,
                        cfg::Grp5Value, cfg::Grp6Value,  cfg::Grp7Value,  cfg::Grp8Value,
                        cfg::Grp9Value, cfg::Grp10Value, cfg::Grp11Value, cfg::Grp12Value};
  int32_t group_value[12];  // hundredths
  for (int g = 0; g < 12; ++g) {
    const int units = (g % 2 ? -1 : 1) * (g + 1);
    group_value[g] = units * 100;
    Set(keys[g], 1, std::to_string(units).c_str());
  }
  Begin();
  std::vector<uint32_t> flag_sets = {0, 1u << 9, 1u << 22, 0xFFFFFFFF, 0x3FFC00, 0x155400, 16 | (1u << 15)};
  for (int g = 0; g < 12; ++g) flag_sets.push_back(1u << (10 + g));
  for (uint32_t flags : flag_sets) {
    int64_t want = 0;
    for (int g = 0; g < 12; ++g)
      if (flags & (1u << (10 + g))) want += group_value[g];
    if (flags & 16) want += CrOpts(1).goal1_value;
    if (flags & 32) want += CrOpts(1).goal2_value;
    EXPECT_EQ(CalcValue(flags, 0, 1), want) << std::hex << flags;
  }
}

}  // namespace
