// The run schedule against an independent computation in the zoneinfo time
// zones, across the daylight-saving changes of Berlin and New York, with the
// clock passed in.
#include "server/schedule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

#include "program_fixture.h"

namespace qel_test {
namespace {

uint32_t Pack(int method, int dom, int weekday, int hour, int hours) {
  return static_cast<uint32_t>(method) << 27 | dom << 22 | weekday << 19 | hour << 14 | hours;
}

TEST(ScheduleTest, AgreesWithTheZoneinfoOracle) {
  Outcome oracle = Shell("/usr/bin/python3 '" QEL_TEST_DIR "/server/schedule_oracle.py'");
  ASSERT_EQ(oracle.status, 0) << oracle.output.substr(0, 2000);
  std::istringstream lines(oracle.output);
  std::string zone, schedule, current;
  int checked = 0, due = 0, wrong = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    uint64_t now, before, after;
    int expected;
    fields >> zone >> schedule >> now >> before >> expected >> after;
    if (zone != current) {
      setenv("TZ", zone.c_str(), 1);
      tzset();
      current = zone;
    }
    uint32_t last = static_cast<uint32_t>(before);
    bool got = schedule == "hourly"
                   ? HourlyDue(&last, static_cast<uint32_t>(now))
                   : ScheduleDue(static_cast<uint32_t>(std::stoul(schedule)), &last, static_cast<uint32_t>(now));
    if (got != (expected == 1) || last != after) {
      if (++wrong <= 10) ADD_FAILURE() << line << " -> got " << got << " " << last;
    }
    checked++;
    due += expected;
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(checked, 20000);
  EXPECT_GT(due, 500);  // the chains do reach their moments
}

TEST(ScheduleTest, FirstCallOnlyRecordsAndEveryNHoursStaysAligned) {
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  uint32_t now = 1711843200;  // 2024-03-31 00:00 UTC, the day clocks go forward
  uint32_t last = 0;
  EXPECT_FALSE(ScheduleDue(Pack(2, 0, 0, 3, 0), &last, now));
  EXPECT_NE(last, 0u);
  uint32_t recorded = last;
  EXPECT_FALSE(ScheduleDue(Pack(2, 0, 0, 3, 0), &last, now + 600));
  EXPECT_EQ(last, recorded);
  // Every 24 hours (the default) counts from the first call.
  last = 0;
  EXPECT_FALSE(ScheduleDue(24, &last, now));
  EXPECT_EQ(last, now);
  EXPECT_FALSE(ScheduleDue(24, &last, now + 86399));
  EXPECT_TRUE(ScheduleDue(24, &last, now + 3 * 86400 + 5));
  EXPECT_EQ(last, now + 3 * 86400);
  // ProcessHours 0 never starts a run.
  last = 0;
  for (uint32_t t = now; t < now + 30 * 86400; t += 1800) EXPECT_FALSE(ScheduleDue(0, &last, t));
}

TEST(ScheduleDeathTest, NullStoredTimeStops) {
  EXPECT_DEATH(ScheduleDue(24, nullptr, 1), "last_time");
  EXPECT_DEATH(HourlyDue(nullptr, 1), "last_time");
}

}  // namespace
}  // namespace qel_test
