// CountHitHist and HistoryHit take the hits of a record's newest day
// themselves; every other hit goes the general way. Both must leave the
// very same bytes, so each case runs the same hits down both and compares.
#include "database/hitcounters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "database/records.h"

namespace {

constexpr uint32_t kDay = 86400;
constexpr uint32_t kMonday = 19723;  // 1 January 2024
constexpr int kJan2024 = 124 * 12;   // months since January 1900

// One hit of a sequence: a day relative to the start and the second within it.
struct Hit {
  int day;
  uint32_t second;
  uint32_t bytes;
  uint8_t error;
};

struct Sequence {
  const char* name;
  std::vector<Hit> hits;
};

// Each sequence starts on a Monday; a week start falls within six days of
// it for every Week1Day.
const std::vector<Sequence>& Sequences() {
  static const std::vector<Sequence> kSequences = {
      {.name = "same day, in order and back",
       .hits = {{0, 3600, 10, 0}, {0, 7200, 20, 1}, {0, 100, 30, 0}, {0, 86399, 40, 0}, {0, 0, 0, 1}}},
      {.name = "next day", .hits = {{0, 50000, 10, 0}, {1, 10, 20, 0}, {1, 20, 30, 1}, {1, 5, 1, 0}}},
      {.name = "a day back", .hits = {{3, 100, 5, 0}, {2, 100, 5, 0}, {3, 200, 5, 1}, {2, 300, 5, 0}}},
      {.name = "across every week start",
       .hits = {{0, 1, 1, 0}, {1, 1, 1, 0}, {2, 1, 1, 1}, {3, 1, 1, 0}, {4, 1, 1, 0}, {5, 1, 1, 0},
                {6, 1, 1, 0}, {7, 1, 1, 0}, {8, 1, 1, 0}, {3, 2, 1, 0}, {8, 2, 1, 1}}},
      {.name = "32 and more days back",
       .hits = {{40, 10, 100, 0}, {8, 10, 100, 0}, {7, 10, 100, 1}, {40, 20, 100, 0}, {0, 10, 1, 0}}},
      {.name = "out of order",
       .hits = {{5, 10, 1, 0}, {1, 10, 2, 0}, {9, 10, 3, 1}, {5, 20, 4, 0}, {9, 5, 5, 0}, {-3, 7, 6, 0},
                {9, 30, 7, 0}, {60, 1, 8, 0}, {60, 2, 9, 1}, {29, 3, 10, 0}}},
      {.name = "far ahead", .hits = {{0, 1, 1, 0}, {400, 1, 1, 0}, {400, 2, 2, 0}, {0, 3, 3, 1}}},
  };
  return kSequences;
}

// Starting blocks: empty, and one with counts, a coarser unit and a tally
// on another day.
std::vector<FileHistory> StartBlocks() {
  FileHistory empty{};
  FileHistory used{};
  used.hist.first_time = (kMonday - 3) * kDay;
  used.hist.last_time = kMonday * kDay + 10;
  used.hist.newest_day = kMonday;
  for (int i = 0; i < 32; ++i) used.hist.day_counts[i] = static_cast<uint8_t>(i * 7 + 3);
  used.hist.day_counts[0] = 254;
  used.hist.day_shift = 1;
  used.hist.tally = 1;
  used.hist.tally_day = 3;
  for (int i = 0; i < 3; ++i) {
    used.hist.week_hits[i] = 100u * (i + 1);
    used.week_errors[i] = 10u * (i + 1);
    used.week_bytes[i] = VeryLong{static_cast<uint32_t>(i), kVLUnit - 5};
  }
  FileHistory saturated = used;
  saturated.hist.day_shift = 0;
  saturated.hist.day_counts[0] = 255;
  saturated.hist.tally = 0;
  saturated.hist.tally_day = 0;
  return {empty, used, saturated};
}

TEST(HistoryPathsTest, CountHitHistMatchesTheGeneralPath) {
  for (const Sequence& seq : Sequences()) {
    for (int week1day = 0; week1day < 7; ++week1day) {
      for (uint8_t full = 0; full < 2; ++full) {
        int start = 0;
        for (const FileHistory& block : StartBlocks()) {
          FileHistory fast = block, general = block;
          for (size_t i = 0; i < seq.hits.size(); ++i) {
            const Hit& hit = seq.hits[i];
            const uint32_t time = static_cast<uint32_t>(static_cast<int>(kMonday) + hit.day) * kDay + hit.second;
            // Repeated, so a unit fills on the same day too.
            for (int r = 0; r < 3; ++r) {
              CountHitHist(&fast.hist, time, hit.bytes, hit.error, full, week1day);
              CountHitHistGeneral(&general.hist, time, hit.bytes, hit.error, full, week1day);
            }
            ASSERT_EQ(memcmp(&fast, &general, full ? sizeof fast : sizeof fast.hist), 0)
                << seq.name << ", hit " << i << ", week1day " << week1day << ", full " << int{full}
                << ", start block " << start;
          }
          ++start;
        }
      }
    }
  }
}

TEST(HistoryPathsTest, HistoryHitMatchesTheGeneralPath) {
  for (const Sequence& seq : Sequences()) {
    for (int week1day = 0; week1day < 7; ++week1day) {
      HistoryEntry fast{}, general{};
      for (size_t i = 0; i < seq.hits.size(); ++i) {
        const Hit& hit = seq.hits[i];
        const int day = static_cast<int>(kMonday) + hit.day;
        const uint32_t time = static_cast<uint32_t>(day) * kDay + hit.second;
        // Month changes with the day here, and once within a day (bytes odd),
        // so the month test of the newest day's path is exercised.
        const int month = kJan2024 + day / 30 - static_cast<int>(kMonday) / 30 + static_cast<int>(hit.bytes & 1);
        for (int r = 0; r < 2; ++r) {
          HistoryHit(&fast, time, month, week1day);
          HistoryHitGeneral(&general, time, month, week1day);
        }
        ASSERT_EQ(memcmp(&fast, &general, sizeof fast), 0)
            << seq.name << ", hit " << i << ", week1day " << week1day;
      }
    }
  }
}

// Blocks read from files may hold any bytes (a tally on a day past 31, any
// unit); the newest day's path must treat them as the general one does.
TEST(HistoryPathsTest, ArbitraryBlocksOnTheirNewestDay) {
  uint32_t seed = 11;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 4000; ++round) {
    FileHistory fast;
    auto* p = reinterpret_cast<uint8_t*>(&fast);
    for (size_t i = 0; i < sizeof fast; ++i) p[i] = static_cast<uint8_t>(next());
    if (round % 4 == 0) fast.hist.day_shift = static_cast<uint8_t>(next() % 3);
    if (round % 8 == 1) fast.hist.tally = 0xFFFF;
    FileHistory general = fast;
    // Mostly the newest day, sometimes next to it.
    const int offset = round % 5 == 0 ? static_cast<int>(next() % 5) - 2 : 0;
    const uint32_t time = static_cast<uint32_t>(fast.hist.newest_day + offset) * kDay + next() % kDay;
    const uint8_t error = next() & 1, full = next() & 1;
    const uint32_t bytes = next();
    CountHitHist(&fast.hist, time, bytes, error, full, round % 7);
    CountHitHistGeneral(&general.hist, time, bytes, error, full, round % 7);
    ASSERT_EQ(memcmp(&fast, &general, sizeof fast), 0) << "round " << round;

    HistoryEntry a;
    p = reinterpret_cast<uint8_t*>(&a);
    for (size_t i = 0; i < sizeof a; ++i) p[i] = static_cast<uint8_t>(next());
    HistoryEntry b = a;
    const uint32_t at = round % 3 == 0 ? next() : a.last_time - a.last_time % kDay + next() % kDay;
    const int month = round % 2 ? a.last_month : static_cast<int>(next() % 3000);
    HistoryHit(&a, at, month, round % 7);
    HistoryHitGeneral(&b, at, month, round % 7);
    ASSERT_EQ(memcmp(&a, &b, sizeof a), 0) << "round " << round;
  }
}

}  // namespace
