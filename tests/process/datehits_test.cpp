// The date records of hits and ended visits are reached through per-set
// caches of their names and addresses. Every case here runs one table of
// hits and visit ends three times, once with the caches forgotten before
// every call (each call then names and finds its records afresh), once with
// them kept, and once with them kept and the visits held back and released
// in runs (as a pass of visit ends does), and the nine kinds of date record
// must come out the same.
#include "process/datehits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "tests/pool_environment.h"
#include "tests/process/crunch_fixture.h"
#include "process/crunch_run.h"

namespace {

using qel_test::CrunchFixture;

constexpr uint32_t kDaySecs = 86400;
constexpr uint32_t kMonday = 19723 * kDaySecs;  // 1 January 2024, 00:00 UTC

int MonthOf(uint32_t t) {
  if (t == 0) return 0;
  time_t tt = t;
  struct tm tm;
  gmtime_r(&tt, &tm);
  return tm.tm_year * 12 + tm.tm_mon;
}

// One step of a table: a hit at `time`, a visit started at `time` ending
// (its host's previous visit started at `prev`, 0 for none), or a drop of
// every record of `drop_type`.
struct Step {
  uint32_t time = 0;
  bool visit = false;
  uint32_t prev = 0;
  int drop_type = 0;
  uint32_t secs = 0;
  // Every date record's counters near their limits: 1 the visit counters
  // and hit counters, 2 the byte totals.
  int preset = 0;
  uint32_t bytes = 0;   // a hit's bytes; 0: a figure from the step's number
};

Step HitAt(uint32_t t, uint32_t bytes = 0) { return Step{.time = t, .bytes = bytes}; }
Step VisitAt(uint32_t t, uint32_t prev, uint32_t secs = 0) {
  return Step{.time = t, .visit = true, .prev = prev, .secs = secs};
}
Step Drop(int type) { return Step{.drop_type = type}; }
Step Preset(int what) { return Step{.preset = what}; }

std::vector<Step> Table() {
  const uint32_t h = 3600, noon = kMonday + 12 * h;
  std::vector<Step> steps = {
      HitAt(noon),
      VisitAt(noon, 0),                      // a host's first visit
      VisitAt(noon + 60, noon),              // same hour as its last
      VisitAt(noon + 120, noon - kDaySecs),  // same hour, last a day earlier
      HitAt(noon + h),
      VisitAt(noon + h, noon, 400),          // next hour
      VisitAt(noon + 30, noon + h),          // back an hour
      VisitAt(noon, noon + kDaySecs),        // a day back
      VisitAt(noon + kDaySecs, noon),        // next day
      Drop(kDay),
      VisitAt(noon + kDaySecs + 5, noon),    // same hour, its day record went
      HitAt(noon + kDaySecs + 6),
      Drop(kHour),
      VisitAt(noon + kDaySecs + 7, noon + kDaySecs),
      HitAt(noon + kDaySecs + 8),
      VisitAt(noon - 40 * kDaySecs, 0),      // 32 and more days back: another month
      VisitAt(noon + kDaySecs + 8, noon - 40 * kDaySecs),
      VisitAt(noon + 31 * kDaySecs, noon),   // a month on
      VisitAt(noon + 31 * kDaySecs + 9, noon + 31 * kDaySecs),
      // Counters at their limits: runs of values of both signs, and sums
      // that pass the limits, within one hour and across hours.
      Preset(1),
      VisitAt(noon + 31 * kDaySecs + 10, noon),
      VisitAt(noon + 31 * kDaySecs + 11, noon, 90),
      VisitAt(noon + 31 * kDaySecs + 12, noon + 31 * kDaySecs),
      VisitAt(noon + 31 * kDaySecs + 13, 0, 4000000000u),
      VisitAt(noon + 31 * kDaySecs + 14, noon),
      VisitAt(noon + 31 * kDaySecs + 15, noon),
      VisitAt(noon + 31 * kDaySecs + h, noon + 31 * kDaySecs),
      VisitAt(noon + 31 * kDaySecs + 16, noon),
      VisitAt(noon + 31 * kDaySecs + 17, noon),
      VisitAt(noon + 31 * kDaySecs + 18, noon),
      VisitAt(noon + 31 * kDaySecs + 19, noon),
      // Hits into counters at their limits, and byte totals whose count of
      // units reaches its limit (one low word beyond its normal form).
      HitAt(noon + 31 * kDaySecs + 20),
      HitAt(noon + 31 * kDaySecs + 21),
      HitAt(noon + 31 * kDaySecs + 22),
      HitAt(noon + 31 * kDaySecs + 23),
      HitAt(noon + 31 * kDaySecs + 24),
      Preset(2),
      HitAt(noon + 31 * kDaySecs + 25, 4000000000u),
      HitAt(noon + 31 * kDaySecs + 26, 4000000000u),
      HitAt(noon + 31 * kDaySecs + 27),
      HitAt(noon + 31 * kDaySecs + 28, 4000000000u),
      HitAt(noon + 31 * kDaySecs + h + 1, 4000000000u),
      HitAt(noon + 31 * kDaySecs + h + 2),
      HitAt(noon + 31 * kDaySecs + h + 3, 4000000000u),
      HitAt(noon + 31 * kDaySecs + h + 4, 4000000000u),
      HitAt(noon + 31 * kDaySecs + h + 5),
  };
  // Every weekday in turn, so a week starts within them for any Week1Day.
  for (uint32_t d = 2; d < 10; ++d) {
    steps.push_back(HitAt(noon + d * kDaySecs));
    steps.push_back(VisitAt(noon + d * kDaySecs, noon + (d - 1) * kDaySecs, d));
    steps.push_back(VisitAt(noon + d * kDaySecs + 1, noon + d * kDaySecs));
  }
  return steps;
}

constexpr int kDateTypes[] = {kHour, kHourDay, kDay, kDayWeek, kWeek, kMonth, kMonthYear, kQuarter, kYear};

class DateHitsTest : public CrunchFixture {
 protected:
  enum Mode { kForget, kKeep, kHold };
  // Runs the table with week1day: kForget drops the caches before each call
  // and checks every limit of every hit, kHold holds the visits back,
  // released before any other step.
  // The counters of every date record, by type and name.
  std::map<std::string, std::string> Run(int week1day, Mode mode) {
    Begin();
    crunch.week1day = week1day;
    int n = 0;
    const bool forget = mode == kForget;
    DateHitCheckEveryLimit(forget);
    for (const Step& s : Table()) {
      ++n;
      if (mode == kHold && !s.visit) ReleaseDateFamily();
      if (s.preset) {
        for (int type : kDateTypes) {
          for (DataHeader* r = dt_->DTSortType(type, nullptr); r; r = dt_->ListNext(r)) {
            DateEntry* d = reinterpret_cast<DateEntry*>(r);
            Hits& hits = d->hits;
            if (s.preset == 2) {
              hits.hits = hits.pages = hits.downloads = hits.errors = 0;
              hits.bytes.hi = UINT32_MAX - 9;
              hits.bytes.lo = r->name % 2 ? kVLUnit - 50 : UINT32_MAX - 5;
              continue;
            }
            hits.hits = hits.pages = hits.downloads = hits.errors = UINT32_MAX - 2;
            for (uint32_t* c : {&d->visits, &d->unique_hosts, &d->goal1s, &d->goal2s, &d->one_page,
                                &d->tracked, &d->searches, &d->robots})
              *c = UINT32_MAX - 2;
            d->visit_time = UINT32_MAX - 100;
            d->value = r->name % 2 ? INT32_MAX - 3000 : INT32_MIN + 3000;
          }
        }
        DateHitReset();  // counters changed behind the caches
        continue;
      }
      if (s.drop_type) {
        EXPECT_TRUE(dt_->DropType(s.drop_type, [](DataHeader*, void*) -> unsigned char { return 1; }, nullptr));
        continue;
      }
      if (forget) DateHitReset();
      if (s.visit) {
        // Values change sign every third visit.
        const int32_t value = (n / 3 % 2 ? -1 : 1) * (n * 400 - 2000);
        (mode == kHold ? HoldDateFamily : DoDateFamily)(1, s.time, MonthOf(s.time), s.prev, MonthOf(s.prev),
                                                        n % 2, n % 3 == 0, value, n % 2 == 0, n % 5 == 0,
                                                        n % 4 == 0, n % 3 == 1, s.secs);
      } else {
        DoDateHits(1, s.time, MonthOf(s.time), s.bytes ? s.bytes : 100u * n, n % 2, n % 3 == 0, 1 + n % 4,
                   n % 5 == 0);
      }
    }
    if (mode == kHold) ReleaseDateFamily();
    DateHitCheckEveryLimit(false);
    std::map<std::string, std::string> out;
    for (int type : kDateTypes) {
      for (DataHeader* r = dt_->DTSortType(type, nullptr); r; r = dt_->ListNext(r)) {
        const DateEntry* d = reinterpret_cast<DateEntry*>(r);
        const char* from = reinterpret_cast<const char*>(&d->hits);
        out[std::to_string(type) + "." + std::to_string(r->set) + "." + std::to_string(r->name)] =
            std::string(from, reinterpret_cast<const char*>(d + 1) - from);
      }
    }
    End();
    // A fresh pool and database for the next run.
    FilterBuild(nullptr);
    delete dt_;
    delete st_;
    MPDelete(pool_);
    pool_ = MPNew();
    st_ = new StringTable(pool_);
    dt_ = new DataTable(pool_, *st_);
    st_->AllowLarge(true);
    dt_->AllowLarge(true);
    return out;
  }
};

TEST_F(DateHitsTest, CachedRecordsCountAsFreshOnes) {
  for (int week1day = 0; week1day < 7; ++week1day) {
    const auto fresh = Run(week1day, kForget);
    ASSERT_FALSE(fresh.empty());
    for (Mode mode : {kKeep, kHold}) {
      const auto cached = Run(week1day, mode);
      ASSERT_EQ(fresh.size(), cached.size()) << "week1day " << week1day << ", mode " << mode;
      for (const auto& [key, bytes] : fresh) {
        auto it = cached.find(key);
        ASSERT_NE(it, cached.end()) << key;
        EXPECT_EQ(it->second, bytes) << "record " << key << ", week1day " << week1day << ", mode " << mode;
      }
    }
  }
}

// A visit's records are asked for again once the table dropped them: the
// next visit of that hour counts into the new record.
TEST_F(DateHitsTest, AVisitAfterADropCountsIntoTheNewRecord) {
  Begin();
  const uint32_t t = kMonday + 3600;
  DoDateFamily(1, t, MonthOf(t), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  ASSERT_TRUE(dt_->DropType(kDay, [](DataHeader*, void*) -> unsigned char { return 1; }, nullptr));
  DoDateFamily(1, t + 1, MonthOf(t), t, MonthOf(t), 0, 0, 0, 0, 0, 0, 0, 0);
  AnyEntry* day = Num(1, TypeWord(kDay, FLAG_NUMBER), t / kDaySecs);
  ASSERT_NE(day, nullptr);
  EXPECT_EQ(day->date.visits, 1u);
  EXPECT_EQ(day->date.unique_hosts, 0u);
  AnyEntry* hour = Num(1, TypeWord(kHour, FLAG_NUMBER), t / 3600);
  ASSERT_NE(hour, nullptr);
  EXPECT_EQ(hour->date.visits, 2u);
  EXPECT_EQ(hour->date.unique_hosts, 1u);
  End();
}

}  // namespace
