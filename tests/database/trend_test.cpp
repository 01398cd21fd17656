// Trend measures: spike, rise and fall notes over the daily counts, the
// interest score, and growth of hits and errors.
#include "database/trend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/dates.h"

namespace {

constexpr uint32_t kDay = 86400;
constexpr uint16_t kNewest = 16572;  // 16 May 2015
const uint32_t kLast = kNewest * kDay + 3600;

// A history whose complete days hold `older_to_newer` (the last value is
// yesterday, index 1); the period covers exactly those days.
HitHistory Days(const std::vector<int>& older_to_newer, int shift = 0) {
  HitHistory h;
  std::memset(&h, 0, sizeof h);
  h.newest_day = kNewest;
  h.day_shift = static_cast<uint8_t>(shift);
  const int n = static_cast<int>(older_to_newer.size());
  for (int j = 0; j < n; ++j) h.day_counts[n - j] = static_cast<uint8_t>(older_to_newer[j]);
  DTSetCur(21 * kDay, kLast, n + 2);
  return h;
}

std::string Note(const char* what, int days_back) {
  char date[kDateSize];
  PrintDate((kNewest - days_back) * kDay, date);
  return std::string("<nobr>") + what + " on " + date + "</nobr><br>";
}

std::string Explain(const HitHistory& h, bool brief = false) {
  char out[kExplainSize];
  ExplainHist(h, brief, out);
  return out;
}

TEST(TrendNotes, SpikeRiseFallAndQuiet) {
  DTSetEuroDates(false);
  struct Case {
    std::vector<int> counts;  // older to newer
    std::string expected;
  } cases[] = {
      {{2, 2, 40, 2, 2}, Note("Spike", 3)},
      {{2, 2, 40, 40, 40}, Note("Rise", 3)},
      {{40, 40, 2, 2}, Note("Fall", 2)},
      {{9, 1, 9, 0, 9, 3}, "&#160;"},
      {{}, "&#160;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.counts));
    EXPECT_EQ(Explain(Days(c.counts)), c.expected);
  }
}

TEST(TrendNotes, BriefKeepsTheTwoOldestOfFourSpikes) {
  DTSetEuroDates(false);
  const HitHistory h = Days({2, 50, 2, 2, 50, 2, 2, 50, 2, 2, 50, 2, 2});
  EXPECT_EQ(Explain(h, true), Note("Spike", 12) + Note("Spike", 9));
  EXPECT_EQ(Explain(h, false), Note("Spike", 12) + Note("Spike", 9) + Note("Spike", 6));
}

TEST(TrendNotes, EuroDatesPutTheDayFirst) {
  DTSetEuroDates(true);
  char date[kDateSize];
  PrintEuroDate((kNewest - 3) * kDay, date);
  EXPECT_EQ(Explain(Days({2, 2, 40, 2, 2})), std::string("<nobr>Spike on ") + date + "</nobr><br>");
  DTSetEuroDates(false);
}

TEST(TrendInterest, QuietFlatShortAndPeaked) {
  // Under 10 everywhere: nothing stands out.
  EXPECT_EQ(InterestHist(Days({9, 1, 9, 0, 9, 3, 9, 9, 9, 9})), 0);
  // A steady level has no drop to measure.
  EXPECT_EQ(InterestHist(Days(std::vector<int>(20, 100))), 0);
  // Fewer than 8 days: no score, although the note still names the spike.
  const HitHistory shortish = Days({2, 2, 40, 2, 2});
  EXPECT_EQ(InterestHist(shortish), 0);
  EXPECT_EQ(Explain(shortish), Note("Spike", 3));
  // One peak of 100 over a floor of 2: drop 98, score 980, times Log2(100) = 8
  // plus the scale.
  std::vector<int> peaked(10, 2);
  peaked[4] = 100;
  EXPECT_EQ(InterestHist(Days(peaked)), 980 * 8);
  EXPECT_EQ(InterestHist(Days(peaked, 2)), 980 * 10);
}

// A Request record with `total` hits since `first` and `recent` hits in the
// last three weeks.
FileEntry Request(uint32_t first, uint32_t total, uint32_t recent, uint32_t errors = 0,
                  uint32_t recent_errors = 0) {
  FileEntry e;
  std::memset(&e, 0, sizeof e);
  e.h.type = kRequest;
  e.hits.hits = total;
  e.hits.errors = errors;
  e.history.hist.first_time = first;
  e.history.hist.week_hits[0] = recent;
  e.history.week_errors[1] = recent_errors;
  return e;
}

TEST(TrendGrowth, YoungSteadyAndDoubled) {
  DTSetCur(21 * kDay, kLast, 40);
  // Twenty days old: too young to measure, whatever the counts.
  FileEntry young = Request(kLast - 20 * kDay, 10, 10000);
  EXPECT_EQ(CalcGrowth(reinterpret_cast<AnyEntry*>(&young)), 0);
  // 1000 hits over 100 days, 210 in the last 21 days: the same rate.
  FileEntry steady = Request(kLast - 100 * kDay, 1000, 210);
  EXPECT_EQ(CalcGrowth(reinterpret_cast<AnyEntry*>(&steady)), 0);
  FileEntry doubled = Request(kLast - 100 * kDay, 1000, 420);
  EXPECT_NEAR(CalcGrowth(reinterpret_cast<AnyEntry*>(&doubled)), 10000, 5);
  FileEntry halved = Request(kLast - 100 * kDay, 1000, 105);
  EXPECT_NEAR(CalcGrowth(reinterpret_cast<AnyEntry*>(&halved)), -5000, 5);
  FileEntry none = Request(kLast - 100 * kDay, 0, 0);
  EXPECT_EQ(CalcGrowth(reinterpret_cast<AnyEntry*>(&none)), 0);
  // Errors: the same measure over the error counters.
  FileEntry errs = Request(kLast - 100 * kDay, 0, 0, 1000, 420);
  EXPECT_NEAR(CalcErrGrowth(&errs), 10000, 5);
}

TEST(TrendGrowth, HistoryRecordsAndTypesWithoutHistory) {
  DTSetCur(21 * kDay, kLast, 40);
  HistoryEntry h;
  std::memset(&h, 0, sizeof h);
  h.h.type = kRequestHistory;
  h.first_time = kLast - 100 * kDay;
  h.total = 1000;
  h.weeks[0] = 200;
  h.weeks[1] = 200;
  h.weeks[2] = 20;
  EXPECT_NEAR(CalcGrowth(reinterpret_cast<AnyEntry*>(&h)), 10000, 5);
  // A Code record has no history after its hits: no growth, and no read past it.
  HitsEntry code;
  std::memset(&code, 0, sizeof code);
  code.h.type = kCode;
  code.hits.hits = 50;
  EXPECT_EQ(CalcGrowth(reinterpret_cast<AnyEntry*>(&code)), 0);
}

TEST(TrendPeriod, CurrentDurationFollowsYoungItems) {
  DTSetCur(21 * kDay, kLast, 40);
  EXPECT_EQ(DT_CalcCurDur(kLast - 3 * kDay - 100), static_cast<int32_t>(3 * kDay));
  EXPECT_EQ(DT_CalcCurDur(kLast - 3 * kDay - 50000), static_cast<int32_t>(4 * kDay));
  EXPECT_EQ(DT_CalcCurDur(kLast), static_cast<int32_t>(kDay));
  EXPECT_EQ(DT_CalcCurDur(kLast + 10 * kDay), static_cast<int32_t>(kDay));
  EXPECT_EQ(DT_CalcCurDur(kLast - 300 * kDay), static_cast<int32_t>(21 * kDay));
  DTSetCur(0, 0, 0);
  EXPECT_EQ(DTNumDays(), -2);
  DTSetCur(0, 0, 100);
  EXPECT_EQ(DTNumDays(), 31);
}

}  // namespace
