#include "database/hitcounters.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "common/pool.h"
#include "database/records.h"
#include "database/strtable.h"

namespace {

class PoolEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { MPInit(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PoolEnvironment);

constexpr uint32_t kDay = 86400;
constexpr uint32_t kMonday = 19723;  // 1 January 2024
constexpr uint32_t T(uint32_t day, uint32_t seconds = 3600) { return day * kDay + seconds; }

VeryLong VL(uint32_t hi, uint32_t lo) { return VeryLong{hi, lo}; }

TEST(HitsTest, AddSubMax) {
  Hits a{10, 5, 1, 2, VL(1, 100)};
  Hits b{3, 7, 0, 4, VL(0, kVLUnit - 50)};
  AddHits(&a, &b);
  EXPECT_EQ(a.hits, 13u);
  EXPECT_EQ(a.pages, 12u);
  EXPECT_EQ(a.errors, 6u);
  EXPECT_EQ(a.bytes.hi, 2u);
  EXPECT_EQ(a.bytes.lo, 50u);
  SubHits(&a, &b);
  EXPECT_EQ(a.hits, 10u);
  EXPECT_EQ(a.bytes.hi, 1u);
  EXPECT_EQ(a.bytes.lo, 100u);
  MaxHits(&a, &b);
  EXPECT_EQ(a.hits, 10u);
  EXPECT_EQ(a.pages, 7u);
  EXPECT_EQ(a.errors, 4u);
  EXPECT_EQ(a.bytes.hi, 1u);  // a's bytes are larger
}

TEST(HistWeekTest, WeeksStartOnTheConfiguredDay) {
  // Day 0 was a Thursday; day 3 a Sunday, day 4 a Monday.
  EXPECT_EQ(HistWeek(0, 0), 0u);
  EXPECT_EQ(HistWeek(2, 0), 0u);
  EXPECT_EQ(HistWeek(3, 0), 1u);
  EXPECT_EQ(HistWeek(3, 1), 0u);
  EXPECT_EQ(HistWeek(4, 1), 1u);
  // Unsigned arithmetic: day 0 with a Saturday start wraps like the stored files expect.
  EXPECT_EQ(HistWeek(0, 6), (0u - 6u + 4u) / 7u);
  EXPECT_EQ(HistWeek(kMonday, 1) - HistWeek(kMonday - 1, 1), 1u);
  EXPECT_EQ(HistWeek(kMonday, 0) - HistWeek(kMonday - 1, 0), 0u);
}

TEST(HitHistoryTest, DayCountSaturatesThenScales) {
  HitHistory h{};
  for (int i = 0; i < 255; ++i) CountHitHist(&h, T(kMonday), 10, 0, 0, 0);
  EXPECT_EQ(h.day_counts[0], 255);
  EXPECT_EQ(h.day_shift, 0);
  CountHitHist(&h, T(kMonday), 10, 0, 0, 0);
  EXPECT_EQ(h.day_counts[0], 127);
  EXPECT_EQ(h.day_shift, 1);
  EXPECT_EQ(h.tally, 1);
  CountHitHist(&h, T(kMonday), 10, 0, 0, 0);
  EXPECT_EQ(h.day_counts[0], 128);
  EXPECT_EQ(h.tally, 0);
  CountHitHist(&h, T(kMonday), 10, 0, 0, 0);
  EXPECT_EQ(h.day_counts[0], 128);
  CountHitHist(&h, T(kMonday), 10, 0, 0, 0);
  EXPECT_EQ(h.day_counts[0], 129);
  EXPECT_EQ(h.week_hits[0], 259u);
  EXPECT_EQ(HistHits(&h), 259u);
  EXPECT_EQ(h.newest_day, kMonday);
  EXPECT_EQ(h.first_time, T(kMonday));
}

TEST(HitHistoryTest, HitsFarFromTheNewestDay) {
  HitHistory h{};
  CountHitHist(&h, T(kMonday, 100), 0, 0, 0, 1);
  CountHitHist(&h, T(kMonday - 1), 0, 0, 0, 1);
  EXPECT_EQ(h.day_counts[0], 1);
  EXPECT_EQ(h.day_counts[1], 1);
  // 31 days back: the last day slot, but no week.
  CountHitHist(&h, T(kMonday - 31), 0, 0, 0, 1);
  EXPECT_EQ(h.day_counts[31], 1);
  EXPECT_EQ(HistHits(&h), 2u);
  // 32 days back: only the first time changes.
  HitHistory before = h;
  CountHitHist(&h, T(kMonday - 32), 0, 0, 0, 1);
  EXPECT_EQ(h.first_time, T(kMonday - 32));
  h.first_time = before.first_time;
  EXPECT_EQ(memcmp(&h, &before, sizeof h), 0);
  // 40 days ahead: every day count and the scale are cleared.
  h.day_shift = 3;
  CountHitHist(&h, T(kMonday + 40), 0, 0, 0, 1);
  EXPECT_EQ(h.day_shift, 0);
  EXPECT_EQ(h.day_counts[0], 1);
  for (int i = 1; i < 32; ++i) EXPECT_EQ(h.day_counts[i], 0) << i;
  EXPECT_EQ(h.week_hits[0], 1u);
  EXPECT_EQ(h.week_hits[1] + h.week_hits[2], 0u);
  EXPECT_EQ(h.last_time, T(kMonday + 40));
}

TEST(HitHistoryTest, ErrorsAndBytes) {
  FileHistory f{};
  CountHitHist(&f.hist, T(kMonday), 1000, 1, 1, 1);
  EXPECT_EQ(f.hist.week_hits[0], 0u);
  EXPECT_EQ(f.week_errors[0], 1u);
  EXPECT_EQ(f.week_bytes[0].lo, 1000u);
  EXPECT_EQ(f.hist.day_counts[0], 1);
  CountHitHist(&f.hist, T(kMonday), 0xFFFFFFFFu, 0, 1, 1);
  EXPECT_EQ(f.hist.week_hits[0], 1u);
  VeryLong total;
  HistBytes(&f, &total);
  EXPECT_EQ(total.hi, 4u);  // 2^32 + 999 bytes in 2^30 units
  EXPECT_EQ(total.lo, 999u);
  EXPECT_EQ(HistErrors(&f), 1u);

  // A plain history: an error changes the times and the day count only.
  HitHistory h{};
  CountHitHist(&h, T(kMonday), 1000, 1, 0, 1);
  EXPECT_EQ(h.day_counts[0], 1);
  EXPECT_EQ(HistHits(&h), 0u);
  EXPECT_EQ(h.first_time, T(kMonday));
  EXPECT_EQ(h.last_time, T(kMonday));
}

TEST(HitHistoryTest, WeekIndexFollowsWeek1Day) {
  // Newest day a Sunday; a Saturday hit is last week when weeks start on
  // Sunday, this week when they start on Monday.
  const uint32_t sunday = kMonday + 6;
  for (int week1day : {0, 1}) {
    HitHistory h{};
    CountHitHist(&h, T(sunday), 0, 0, 0, week1day);
    CountHitHist(&h, T(sunday - 1), 0, 0, 0, week1day);
    EXPECT_EQ(h.week_hits[0], week1day == 0 ? 1u : 2u);
    EXPECT_EQ(h.week_hits[1], week1day == 0 ? 1u : 0u);
  }
}

TEST(HitHistoryTest, NormalizeShiftsDaysAndWeeks) {
  FileHistory f{};
  f.hist.newest_day = kMonday + 13;  // a Sunday, weeks from Monday
  f.hist.day_shift = 2;
  for (int i = 0; i < 32; ++i) f.hist.day_counts[i] = static_cast<uint8_t>(i + 1);
  f.hist.week_hits[0] = 10;
  f.hist.week_hits[1] = 20;
  f.hist.week_hits[2] = 30;
  f.week_errors[0] = 1;
  f.week_bytes[0] = VL(0, 500);
  f.hist.tally_day = 30;
  FileHistory before = f;
  NormalizeHist(&f.hist, kMonday + 13, 1, 1);  // not after: nothing
  EXPECT_EQ(memcmp(&f, &before, sizeof f), 0);

  NormalizeHist(&f.hist, kMonday + 15, 1, 1);  // two days on, one week on
  EXPECT_EQ(f.hist.newest_day, kMonday + 15);
  EXPECT_EQ(f.hist.day_counts[0], 0);
  EXPECT_EQ(f.hist.day_counts[1], 0);
  // Kept counts 1..30 are all below 128: doubled once, scale down by one.
  EXPECT_EQ(f.hist.day_counts[2], 2);
  EXPECT_EQ(f.hist.day_counts[31], 60);
  EXPECT_EQ(f.hist.day_shift, 1);
  EXPECT_EQ(f.hist.tally_day, 0);  // 30 + 2 passes 31
  EXPECT_EQ(f.hist.week_hits[0], 0u);
  EXPECT_EQ(f.hist.week_hits[1], 10u);
  EXPECT_EQ(f.hist.week_hits[2], 20u);
  EXPECT_EQ(f.week_errors[1], 1u);
  EXPECT_EQ(f.week_bytes[1].lo, 500u);

  NormalizeHist(&f.hist, kMonday + 15 + 21, 1, 1);  // three weeks on
  EXPECT_EQ(HistHits(&f.hist), 0u);
  EXPECT_EQ(HistErrors(&f), 0u);
}

TEST(HitHistoryTest, AddHistMergesScales) {
  HitHistory a{};
  HitHistory b{};
  for (int i = 0; i < 200; ++i) CountHitHist(&a, T(kMonday), 0, 0, 0, 1);
  for (int i = 0; i < 200; ++i) CountHitHist(&b, T(kMonday - 2), 0, 0, 0, 1);
  for (int i = 0; i < 100; ++i) CountHitHist(&b, T(kMonday), 0, 0, 0, 1);
  AddHist(&a, &b, 0, 1);
  // Day 0: 300 hits, day 2: 200; the scale becomes 1.
  EXPECT_EQ(a.day_shift, 1);
  EXPECT_EQ(a.day_counts[0], 150);
  EXPECT_EQ(a.day_counts[2], 100);
  EXPECT_EQ(a.week_hits[0], 300u);
  EXPECT_EQ(a.week_hits[1], 200u);  // the Saturday belongs to the week before
  EXPECT_EQ(a.first_time, T(kMonday - 2));

  // An empty b keeps a's first time; an older b is shifted forward in place.
  HitHistory empty{};
  const uint32_t first = a.first_time;
  AddHist(&a, &empty, 0, 1);
  EXPECT_EQ(a.first_time, first);
  EXPECT_EQ(empty.newest_day, kMonday);
}

TEST(HitHistoryTest, AddHistCarriesTallies) {
  HitHistory a{};
  HitHistory b{};
  a.newest_day = b.newest_day = kMonday;
  a.day_shift = b.day_shift = 2;  // one unit = 4 hits
  a.tally = 3;
  b.tally = 2;
  AddHist(&a, &b, 0, 1);
  // 3 + 2 = one unit and 1 left; the counts were then rescaled from a's units.
  EXPECT_EQ(a.tally, 1);
  EXPECT_EQ(a.day_counts[0], 4);  // 1 unit of 4 hits at scale 0
  EXPECT_EQ(a.day_shift, 0);
}

TEST(HitHistoryTest, MaxHistTakesTheCoarserDays) {
  HitHistory a{};
  HitHistory b{};
  CountHitHist(&a, T(kMonday - 1), 0, 0, 0, 1);
  for (int i = 0; i < 600; ++i) CountHitHist(&b, T(kMonday), 0, 0, 0, 1);
  MaxHist(&a, &b, 0, 1);
  EXPECT_EQ(a.last_time, T(kMonday));
  EXPECT_EQ(a.newest_day, kMonday);
  EXPECT_EQ(a.day_shift, b.day_shift);
  EXPECT_EQ(memcmp(a.day_counts, b.day_counts, 32), 0);
  EXPECT_EQ(HistHits(&a), 1u);  // week counters are not raised
}

// Blocks read from files may hold any bytes; counting into them stays defined
// (the sanitizer build checks).
TEST(HitHistoryTest, ArbitraryBlocksStayDefined) {
  uint32_t seed = 7;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 2000; ++round) {
    FileHistory f;
    auto* p = reinterpret_cast<uint8_t*>(&f);
    for (size_t i = 0; i < sizeof f; ++i) p[i] = static_cast<uint8_t>(next());
    const uint32_t time = (f.hist.newest_day + static_cast<int>(next() % 80) - 40) * kDay;
    CountHitHist(&f.hist, time, next(), next() & 1, next() & 1, round % 7);
    HistoryEntry h;
    p = reinterpret_cast<uint8_t*>(&h);
    for (size_t i = 0; i < sizeof h; ++i) p[i] = static_cast<uint8_t>(next());
    HistoryHit(&h, next(), static_cast<int>(next() % 3000), round % 7);
    HistoryNormalize(&h, next(), static_cast<int>(next() % 3000), round % 7);
  }
}

class OtherHitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pool_ = MPNew();
    st_ = new StringTable(pool_);
    for (int i = 0; i < 30; ++i) ids_[i] = st_->Insert(("/text" + std::to_string(i)).c_str());
  }
  void TearDown() override {
    delete st_;
    MPDelete(pool_);
  }
  void* pool_ = nullptr;
  StringTable* st_ = nullptr;
  STID ids_[30];
};

TEST_F(OtherHitsTest, CountOtherKeepsOrderAndReferences) {
  OtherHits o{};
  CountOther(&o, ids_[0], 5, st_);
  CountOther(&o, ids_[1], 5, st_);
  CountOther(&o, ids_[2], 7, st_);
  CountOther(&o, 0, 100, st_);
  EXPECT_EQ(o.top[0].id, ids_[2]);
  EXPECT_EQ(o.top[1].id, ids_[0]);  // equal counts keep their order
  EXPECT_EQ(o.top[2].id, ids_[1]);
  EXPECT_EQ(o.top[3].id, 0u);
  EXPECT_EQ(st_->GetRef(ids_[0]), 2);
  CountOther(&o, ids_[1], 1, st_);
  EXPECT_EQ(o.top[1].id, ids_[1]);
  EXPECT_EQ(o.top[1].count, 6u);
  EXPECT_EQ(st_->GetRef(ids_[1]), 2);  // a repeat takes no new reference

  // A full list: the newcomer replaces the last entry even with a count of 1.
  for (int i = 3; i < 12; ++i) CountOther(&o, ids_[i], 10 + i, st_);
  ASSERT_EQ(o.top[11].id, ids_[0]);
  CountOther(&o, ids_[20], 1, st_);
  EXPECT_EQ(o.top[11].id, ids_[20]);
  EXPECT_EQ(o.top[11].count, 1u);
  EXPECT_EQ(o.others, 5u);
  EXPECT_EQ(st_->GetRef(ids_[20]), 2);
  EXPECT_EQ(st_->GetRef(ids_[0]), 0);  // released its reference: count 2 frees
  CountOther(&o, ids_[20], 100, st_);
  EXPECT_EQ(o.top[0].id, ids_[20]);
  EXPECT_EQ(o.top[0].count, 101u);
}

TEST_F(OtherHitsTest, MergeOthersKeepsTheLargest) {
  OtherHits a{};
  OtherHits b{};
  for (int i = 0; i < 12; ++i) {
    a.top[i] = {ids_[i], static_cast<uint32_t>(100 - 2 * i)};       // 100, 98, ... 78
    b.top[i] = {ids_[12 + i], static_cast<uint32_t>(99 - 2 * i)};   // 99, 97, ... 77
  }
  a.others = 3;
  b.others = 4;
  MergeOthers(&a, &b);
  EXPECT_EQ(a.others, 7u);  // the dropped counts are lost
  for (int i = 0; i < 12; ++i) EXPECT_EQ(a.top[i].count, static_cast<uint32_t>(100 - i)) << i;
  EXPECT_EQ(a.top[1].id, ids_[12]);

  // Shared texts add up; new ones fill free slots.
  OtherHits c{};
  OtherHits d{};
  c.top[0] = {ids_[0], 5};
  c.top[1] = {ids_[1], 4};
  d.top[0] = {ids_[1], 3};
  d.top[1] = {ids_[2], 1};
  MergeOthers(&c, &d);
  EXPECT_EQ(c.top[0].id, ids_[1]);
  EXPECT_EQ(c.top[0].count, 7u);
  EXPECT_EQ(c.top[1].id, ids_[0]);
  EXPECT_EQ(c.top[2].id, ids_[2]);
  EXPECT_EQ(c.top[3].id, 0u);
  EXPECT_EQ(st_->GetRef(ids_[2]), 1);  // references are the caller's business
}

HistoryEntry EmptyHistory() {
  HistoryEntry h{};
  h.h.type = kRequestHistory;
  return h;
}

constexpr int kJan2024 = 124 * 12;  // months since January 1900

TEST(HistoryEntryTest, HitsIntoTheThreeArrays) {
  HistoryEntry h = EmptyHistory();
  const uint32_t feb1 = kMonday + 31;  // a Thursday; weeks from Monday start at kMonday + 28
  HistoryHit(&h, T(feb1), kJan2024 + 1, 1);
  EXPECT_EQ(h.total, 1u);
  EXPECT_EQ(h.days[0], 1u);
  EXPECT_EQ(h.weeks[0], 1u);
  EXPECT_EQ(h.months[0], 1u);
  EXPECT_EQ(h.last_month, kJan2024 + 1);
  EXPECT_EQ(h.last_time, T(feb1));
  // Ten days earlier: beyond the 8 days, still in the weeks and the months.
  HistoryHit(&h, T(feb1 - 10), kJan2024, 1);
  EXPECT_EQ(h.total, 2u);
  uint32_t days = 0;
  for (uint32_t d : h.days) days += d;
  EXPECT_EQ(days, 1u);
  EXPECT_EQ(h.weeks[1], 1u);
  EXPECT_EQ(h.months[1], 1u);
  EXPECT_EQ(h.first_time, T(feb1 - 10));
  EXPECT_EQ(h.last_time, T(feb1));
  EXPECT_EQ(h.last_month, kJan2024 + 1);
  // A later hit moves the days on.
  HistoryHit(&h, T(feb1 + 2), kJan2024 + 1, 1);
  EXPECT_EQ(h.days[0], 1u);
  EXPECT_EQ(h.days[2], 1u);
  EXPECT_EQ(h.weeks[0], 2u);
  EXPECT_EQ(h.months[0], 2u);
  EXPECT_EQ(h.last_time, T(feb1 + 2));
  EXPECT_EQ(HistoryHits(&h), 3u);
}

TEST(HistoryEntryTest, NormalizeBothWays) {
  HistoryEntry h = EmptyHistory();
  HistoryHit(&h, T(kMonday), kJan2024, 1);
  HistoryHit(&h, T(kMonday + 1), kJan2024, 1);
  EXPECT_EQ(h.days[0], 1u);
  EXPECT_EQ(h.days[1], 1u);
  HistoryNormalize(&h, T(kMonday + 3), kJan2024, 1);
  EXPECT_EQ(h.days[2], 1u);
  EXPECT_EQ(h.days[3], 1u);
  EXPECT_EQ(h.days[0], 0u);
  // Back again, also to an earlier time: slot i takes slot i + d.
  HistoryNormalize(&h, T(kMonday + 1), kJan2024, 1);
  EXPECT_EQ(h.days[0], 1u);
  EXPECT_EQ(h.days[1], 1u);
  EXPECT_EQ(h.last_time, T(kMonday + 1));
  HistoryNormalize(&h, T(kMonday - 20), kJan2024 - 1, 1);
  for (uint32_t d : h.days) EXPECT_EQ(d, 0u);
  EXPECT_EQ(h.months[0], 0u);
}

TEST(HistoryEntryTest, AccumulateAndMax) {
  HistoryEntry a = EmptyHistory();
  HistoryEntry b = EmptyHistory();
  HistoryHit(&a, T(kMonday), kJan2024, 1);
  for (int i = 0; i < 3; ++i) HistoryHit(&b, T(kMonday + 2), kJan2024, 1);
  b.req_flags = 5;
  const HistoryEntry b_copy = b;
  HistoryEntry sum = a;
  HistoryAccumulate(&sum, &b, 1);
  EXPECT_EQ(memcmp(&b, &b_copy, sizeof b), 0);
  EXPECT_EQ(sum.total, 4u);
  EXPECT_EQ(sum.days[0], 3u);
  EXPECT_EQ(sum.days[2], 1u);
  EXPECT_EQ(sum.last_time, T(kMonday + 2));
  EXPECT_EQ(sum.first_time, T(kMonday));
  EXPECT_EQ(sum.req_flags, 0u);  // only an empty record takes the flags

  HistoryEntry empty = EmptyHistory();
  HistoryAccumulate(&empty, &b, 1);
  EXPECT_EQ(empty.req_flags, 5u);
  EXPECT_EQ(empty.total, 3u);

  HistoryEntry max = a;
  HistoryMax(&max, &b, 1);
  EXPECT_EQ(max.total, 3u);
  EXPECT_EQ(max.days[0], 3u);
  EXPECT_EQ(max.days[2], 1u);
  EXPECT_EQ(max.months[0], 3u);
  HistoryEntry fresh = EmptyHistory();
  HistoryMax(&fresh, &b, 1);
  EXPECT_EQ(fresh.first_time, b.first_time);
  EXPECT_EQ(fresh.last_time, b.last_time);
}

// A new day ages every counter array; a day after the newest (the usual
// step) moves them one place by a move of fixed length, any other number of
// days by a block move. Every slot of every array lands where a plain shift
// puts it, for steps of 1 to 40 days.
TEST(HitHistoryTest, AgingMovesEverySlotForAnyStep) {
  auto shifted = [](const auto& slots, int by) {
    auto out = std::to_array(slots);
    const int n = static_cast<int>(std::size(slots));
    for (int i = 0; i < n; ++i) out[i] = i >= by ? slots[i - by] : std::decay_t<decltype(slots[0])>{};
    return out;
  };
  for (int by = 1; by <= 40; ++by) {
    FileHistory f{};
    f.hist.newest_day = kMonday;
    for (int i = 0; i < 32; ++i) f.hist.day_counts[i] = static_cast<uint8_t>(i + 1);
    for (int i = 0; i < 3; ++i) {
      f.hist.week_hits[i] = 10u * (i + 1);
      f.week_errors[i] = 1u + i;
      f.week_bytes[i] = VL(static_cast<uint32_t>(i), 100u * (i + 1));
    }
    const int weeks = static_cast<int>(HistWeek(kMonday + by, 1) - HistWeek(kMonday, 1));
    const auto days = shifted(f.hist.day_counts, by);
    const auto hits = shifted(f.hist.week_hits, weeks);
    const auto errors = shifted(f.week_errors, weeks);
    const auto bytes = shifted(f.week_bytes, weeks);
    NormalizeHist(&f.hist, kMonday + by, 1, 1);
    EXPECT_EQ(memcmp(f.hist.day_counts, days.data(), sizeof days), 0) << by;
    EXPECT_EQ(memcmp(f.hist.week_hits, hits.data(), sizeof hits), 0) << by;
    EXPECT_EQ(memcmp(f.week_errors, errors.data(), sizeof errors), 0) << by;
    EXPECT_EQ(memcmp(f.week_bytes, bytes.data(), sizeof bytes), 0) << by;

    HistoryEntry h = EmptyHistory();
    h.last_time = T(kMonday);
    h.first_time = T(kMonday);
    h.last_month = kJan2024;
    for (int i = 0; i < 8; ++i) h.days[i] = 100u + i;
    for (int i = 0; i < 14; ++i) h.weeks[i] = 200u + i;
    auto want_days = shifted(h.days, by);
    auto want_weeks = shifted(h.weeks, weeks);
    want_days[0] = 1;
    want_weeks[0] += 1;
    HistoryHitGeneral(&h, T(kMonday + by), kJan2024, 1);
    EXPECT_EQ(memcmp(h.days, want_days.data(), sizeof want_days), 0) << by;
    EXPECT_EQ(memcmp(h.weeks, want_weeks.data(), sizeof want_weeks), 0) << by;
  }
}

// A history's byte total is stepped inline while the low word takes the sum;
// at and past the unit, and from any words a file may hold, it is VLAddS64's.
TEST(HitHistoryTest, HistAddBytesIsVLAddS64) {
  const VeryLong starts[] = {VL(0, 0), VL(5, kVLUnit - 1), VL(5, kVLUnit - 1000), VL(0xFFFFFFFF, 7),
                             VL(3, kVLUnit), VL(1, 0xFFFFFFF0), VL(2, kVLUnit / 2)};
  const uint32_t adds[] = {0, 1, 999, 1000, 1001, kVLUnit - 1, kVLUnit, kVLUnit + 1, 0xFFFFFFFF};
  for (const VeryLong& start : starts) {
    for (uint32_t bytes : adds) {
      VeryLong inl = start, general = start;
      HistAddBytes(&inl, bytes);
      VLAddS64(&general, bytes);
      EXPECT_EQ(inl.hi, general.hi) << start.hi << " " << start.lo << " + " << bytes;
      EXPECT_EQ(inl.lo, general.lo) << start.hi << " " << start.lo << " + " << bytes;
    }
  }
}

}  // namespace
