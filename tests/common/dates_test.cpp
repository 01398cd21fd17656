/*
 * Checks the date conversions, printers and parsers, and the random number generator behind
 * RandomN. Broad samples go as text queries to a Python script, whose TAB-separated answers are
 * compared field by field; tables of literal cases pin accepted and refused input. Months are
 * counted from 0 in the field functions but from 1 in short dates. The local time test changes the
 * process's TZ and clears it at its end, and the last test relies on nothing else drawing random
 * numbers while its threads run.
 */
#include "common/dates.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// An empty field between two TABs is kept, but an empty line gives no fields at all, so callers
// check the count before they index.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) out.push_back(field);
  return out;
}

// Asks dates_oracle.py (Python's time, calendar and email.utils) one question
// per line; `env` is put before the command (e.g. a TZ for local time).
std::vector<std::vector<std::string>> Oracle(const std::vector<std::string>& queries, const std::string& env = "") {
  char path[] = "/tmp/dates_oracle_XXXXXX";
  // mkstemp writes the chosen name over the X's in path, which is why the command and the unlink
  // below can use it. The questions go through a file because popen opens a pipe in one direction,
  // here the one for reading answers.
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  std::string input;
  for (const std::string& q : queries) input += q + "\n";
  EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fd);
  // The shell takes an assignment in front of a command as that command's environment, so env must
  // come first. QEL_TEST_DIR has to be a string literal, since it is joined to its neighbours at
  // compile time.
  const std::string cmd = env + " /usr/bin/python3 " QEL_TEST_DIR "/common/dates_oracle.py < " + path;
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::vector<std::string>> answers;
  char line[1024];
  while (p && std::fgets(line, sizeof line, p)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    answers.push_back(Split(s));
  }
  if (p) {
    // pclose waits for the script and returns its exit status, so a script that fails midway is
    // reported here even if some answers came.
    EXPECT_EQ(pclose(p), 0);
  }
  unlink(path);
  EXPECT_EQ(answers.size(), queries.size());
  // Pads a short result with empty answers, so that callers can index by query number; their own
  // size checks then report the missing ones.
  answers.resize(queries.size());
  return answers;
}

// Boundaries and a spread of moments over the whole unsigned 32-bit range.
std::vector<uint32_t> SampleTimes() {
  // Includes February 29 and March 1 of 2000 (951782400, 951868800), March 1 of 2100, which has no
  // leap day (4107542400), both sides of the signed 32-bit limit and the largest unsigned value.
  std::vector<uint32_t> times = {0,          1,          59,         86399,      86400,      784111777,
                                 951782400,  951868800,  1264982400, 1204156800, 1206403200, 2147310847,
                                 2147483647, 2147483648u, 4102444800u, 4107542400u, 4294967295u};
  // The fixed seed gives the same moments on each run, so a failure can be repeated.
  std::mt19937 rng(1994);
  for (int i = 0; i < 400; i++) times.push_back(static_cast<uint32_t>(rng()));
  return times;
}

// The two long and four short report forms against the oracle's six answers
// from a[first] on (the order of dates_oracle.py).
void ExpectReportForms(uint32_t t, bool local, const std::vector<std::string>& a, size_t first) {
  char buf[kDateTimeSize];
  PrintDateTime(t, local, true, buf);
  EXPECT_EQ(buf, a[first]);
  PrintDateTime(t, local, false, buf);
  EXPECT_EQ(buf, a[first + 1]);
  // The four short forms start at first + 2. The outer loop varies month_first and the inner one
  // hours24, so the nesting must match the order in which the script prints them.
  size_t k = first + 2;
  for (bool month_first : {true, false}) {
    for (bool hours24 : {true, false}) {
      PrintSDateTime(t, local, month_first, hours24, buf);
      EXPECT_EQ(buf, a[k++]) << month_first << hours24;
    }
  }
}

TEST(Dates, FieldsAndPrintedFormsAgreeWithPython) {
  const std::vector<uint32_t> times = SampleTimes();
  std::vector<std::string> queries;
  for (uint32_t t : times) queries.push_back("utc " + std::to_string(t));
  const auto answers = Oracle(queries);
  for (size_t i = 0; i < times.size(); i++) {
    const uint32_t t = times[i];
    const auto& a = answers[i];
    SCOPED_TRACE(t);
    // Guards the indexing below: 0 to 5 are the date fields, 6 the weekday, 7 to 9 the three HTTP
    // date forms, 10 to 15 the report forms, 16 and 17 the plain dates, 18 the days in the month.
    ASSERT_EQ(a.size(), 19u);
    int f[6];
    ExtractGMT(t, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
    for (int k = 0; k < 6; k++) EXPECT_EQ(std::to_string(f[k]), a[k]) << "field " << k;
    ExtractGMT(t, nullptr, nullptr, &f[2], nullptr, nullptr, nullptr);  // outputs are optional
    EXPECT_EQ(std::to_string(f[2]), a[2]);
    EXPECT_EQ(MakeGMT(f[0], f[1], f[2], f[3], f[4], f[5]), t);

    char buf[kDate822Size];
    PrintDate822(t, buf);
    EXPECT_EQ(buf, a[7]);
    PrintGMT(t, buf);
    EXPECT_EQ(buf, a[7]);

    // All three HTTP date forms parse back to the moment (two-digit years of
    // the RFC 850 form only reach 2040).
    uint32_t parsed = 1;
    EXPECT_TRUE(ParseGMT(a[7].c_str(), &parsed)) << a[7];
    EXPECT_EQ(parsed, t) << a[7];
    EXPECT_TRUE(ParseGMT(a[9].c_str(), &parsed)) << a[9];
    EXPECT_EQ(parsed, t) << a[9];
    if (f[0] <= 2040) {
      EXPECT_TRUE(ParseGMT(a[8].c_str(), &parsed)) << a[8];
      EXPECT_EQ(parsed, t) << a[8];
    }

    // These two values print as "Unknown" instead of a date; TokensMonthsAndUnknownTimes covers
    // them.
    if (t != 0 && t != kNoTime) ExpectReportForms(t, false, a, 10);
    char d[kDateSize];
    PrintDate(t, d);
    EXPECT_EQ(d, a[16]);
    PrintEuroDate(t, d);
    EXPECT_EQ(d, a[17]);
    // Up to the 12th, DaysInMonth answers for the month before. For the first twelve days of 1970
    // that month lies before the earliest time that can be represented.
    if (t >= 12 * 86400) {
      EXPECT_EQ(std::to_string(DaysInMonth(t)), a[18]);
    }

    struct tm tm;
    time2tm(&tm, t, false);
    // time2tm lowers later times to 2147310847, which is 172800 seconds, or two days, below the
    // signed 32-bit maximum. The expected fields therefore come from the lowered moment.
    const uint32_t clamped = std::min<uint32_t>(t, 2147310847u);
    int c[6];
    ExtractGMT(clamped, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5]);
    EXPECT_EQ(tm.tm_year + 1900, c[0]);
    EXPECT_EQ(tm.tm_mon, c[1]);
    EXPECT_EQ(tm.tm_mday, c[2]);
    EXPECT_EQ(tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec, c[3] * 3600 + c[4] * 60 + c[5]);
    // The script's weekday belongs to t itself, so it can be compared only when t was not lowered.
    if (t == clamped) {
      EXPECT_EQ(std::to_string(tm.tm_wday), a[6]);
    }
  }
}

TEST(Dates, TheHttpDateOf784111777) {
  char buf[kDate822Size];
  PrintDate822(784111777, buf);
  EXPECT_STREQ(buf, "Sun, 06 Nov 1994 08:49:37 GMT");

  struct Case {
    const char* text;
    bool ok;
    uint32_t time;
  };
  // A refused text must set the output to kNoTime, while "-" is accepted and gives 0. Weekday
  // names are not checked against the date: June 6 and July 6 of 2010 both pass as "Sun".
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},
      {"Sun Nov  6 08:49:37 1994", true, 784111777},
      {"Sun, 06 NOV 1994 08:49:37 GMT", true, 784111777},
      {"sun, 6 november 1994 08:49:37", true, 784111777},
      {"Sun, 06 Nov 1994 08:49:37 +0200", true, 784111777},  // what follows the fields is ignored
      {"Sun, 06 Jun 2010 00:00:00", true, 1275782400},
      {"Sun, 06 JUN 2010 00:00:00", true, 1275782400},
      {"Sun, 06 Jul 2010 00:00:00", true, 1278374400},
      {"Tue, 01 Feb 10 00:00:00 GMT", true, 1264982400},     // two-digit years below 41 are 20xx
      {"Thu, 01 Jan 1970 00:00:00 GMT", true, 0},
      {"Sun, 07 Feb 2106 06:28:15 GMT", true, 4294967295u},
      {"-", true, 0},
      {"06 Nov 1994 08:49:37 GMT", false, kNoTime},          // no weekday
      {"Sun, 32 Nov 1994 08:49:37 GMT", false, kNoTime},
      {"Sun, 00 Nov 1994 08:49:37 GMT", false, kNoTime},
      {"Sun, 06 Xyz 1994 08:49:37 GMT", false, kNoTime},
      {"Sun, 06 Nov 1994 24:00:00 GMT", false, kNoTime},
      {"Sun, 06 Nov 1994 08:60:00 GMT", false, kNoTime},
      {"Sun, 06 Nov 1994 08:49:60 GMT", false, kNoTime},
      {"Sun, 06 Nov 1994 08:49", false, kNoTime},
      {"Sun, 06 Nov 1969 08:49:37 GMT", false, kNoTime},     // before 1970
      {"Sun, 06 Nov 2301 08:49:37 GMT", false, kNoTime},
      {"Sun, 06 Nov 2200 08:49:37 GMT", false, kNoTime},     // beyond 32 bits
      {"Sun, 06 Nov 99999999999999999994 08:49:37 GMT", false, kNoTime},
      {"Sun, 06 Nov x994 08:49:37 GMT", false, kNoTime},
      {"Sun Nov  6 08:49:37", false, kNoTime},               // asctime without its year
      {"Sun Nov  x 08:49:37 1994", false, kNoTime},
      {"", false, kNoTime},
      {"Sun,", false, kNoTime},
  };
  for (const Case& c : cases) {
    // No case expects this value, so a parser that returns without writing its output is caught.
    uint32_t t = 12345;
    EXPECT_EQ(ParseGMT(c.text, &t), c.ok) << c.text;
    EXPECT_EQ(t, c.time) << c.text;
  }
}

TEST(Dates, MakeGmtNormalisesAndMatchesPython) {
  struct Fields {
    int y, m, d, h, mi, s;
  };
  // Fields out of range carry over: month 12 is January of the next year, month -1 December of the
  // year before, and day 0 the last day of the previous month. The two 2106 entries are the last
  // second that fits in 32 bits and the one after it.
  std::vector<Fields> fields = {
      {2010, 0, 32, 0, 0, 0}, {1969, 11, 31, 0, 0, 0}, {1970, 0, 1, 0, 0, 0}, {1970, 0, 0, 0, 0, 0},
      {2010, 12, 1, 0, 0, 0}, {2010, -1, 1, 0, 0, 0},  {2008, 2, 0, 0, 0, 0}, {2009, 2, 0, 0, 0, 0},
      {2000, 1, 29, 23, 59, 59}, {2010, 5, 6, 25, 61, -1}, {2106, 1, 7, 6, 28, 15}, {2106, 1, 7, 6, 28, 16},
      {1999, 24, 1, 0, 0, 0}, {2038, 0, 19, 3, 14, 8},
  };
  std::mt19937 rng(32);
  for (int i = 0; i < 200; i++) {
    // Months run from -8 to 21 and days from -20 to 49. Each draw is cast to int before the
    // subtraction, as an unsigned 3 - 8 would wrap. Braces evaluate their items left to right, so
    // the seed fixes which draw lands in which field.
    fields.push_back({1970 + static_cast<int>(rng() % 137), static_cast<int>(rng() % 30) - 8,
                      static_cast<int>(rng() % 70) - 20, static_cast<int>(rng() % 50), static_cast<int>(rng() % 130),
                      static_cast<int>(rng() % 130)});
  }
  std::vector<std::string> queries;
  for (const Fields& f : fields) {
    char q[96];
    std::snprintf(q, sizeof q, "make %d %d %d %d %d %d", f.y, f.m, f.d, f.h, f.mi, f.s);
    queries.push_back(q);
  }
  const auto answers = Oracle(queries);
  for (size_t i = 0; i < fields.size(); i++) {
    const Fields& f = fields[i];
    EXPECT_EQ(std::to_string(MakeGMT(f.y, f.m, f.d, f.h, f.mi, f.s)), answers[i].at(0)) << queries[i];
  }
  // Two results pinned without Python: January 32 of 2010 is February 1, and December 31 of 1969
  // gives 0.
  EXPECT_EQ(MakeGMT(2010, 0, 32, 0, 0, 0), 1264982400u);
  EXPECT_EQ(MakeGMT(1969, 11, 31, 0, 0, 0), 0u);
}

TEST(Dates, ParseShortDate) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t time;
  };
  // One- and two-digit years below 41 count from 2000, the others from 1900, so "1/1/41" is
  // refused as 1941. A three-digit year such as 110 is refused, and so is anything before or after
  // the date, even a blank.
  const Case cases[] = {
      {"2/1/10", true, 1264982400},
      {"02/01/2010", true, 1264982400},
      {"2/1/0", true, 946684800 + 31 * 86400},     // 2000
      {"12/31/40", true, 2240524800u},             // 2040
      {"1/1/41", false, 0},                        // 1941: before 1970
      {"1/1/70", true, 0},
      {"1/2/99", true, 915235200},
      {"2/30/2010", true, 1267488000},             // the day is not held to the month: March 2
      {"2/1/110", false, 0},
      {"13/1/10", false, 0},
      {"0/1/10", false, 0},
      {"2/0/10", false, 0},
      {"2/32/10", false, 0},
      {"2/1/10x", false, 0},
      {"2/1/10 ", false, 0},
      {"2/1/1899", false, 0},
      {"2/1/2301", false, 0},
      {"2/1/2200", false, 0},                      // beyond 32 bits
      {"2/1/", false, 0},
      {"2-1-10", false, 0},
      {" 2/1/10", false, 0},
      {"2/1/99999999999999999999", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t t = 7;
    EXPECT_EQ(ParseDate(c.text, &t), c.ok) << c.text;
    // What a refused text leaves in the output is not part of what this test fixes.
    if (c.ok) {
      EXPECT_EQ(t, c.time) << c.text;
    }
  }
}

TEST(Dates, TokensMonthsAndUnknownTimes) {
  // SkipSpace passes the rest of the current token and then the whole run of blanks, dashes and
  // colons after it. A comma belongs to the token, and without a separator the result is the end
  // of the text.
  EXPECT_STREQ(SkipSpace("Sun,  06 Nov"), "06 Nov");
  EXPECT_STREQ(SkipSpace("06-Nov-94"), "Nov-94");
  EXPECT_STREQ(SkipSpace("08:49:37"), "49:37");
  EXPECT_STREQ(SkipSpace("a\t\r\n -:b"), "b");
  EXPECT_STREQ(SkipSpace("last"), "");
  EXPECT_STREQ(SkipSpace(""), "");

  struct Month {
    const char* text;
    int month;
  };
  // Names match on as many letters as are given, up to three, and the latest month wins a tie:
  // "ju" and "j" are July, "m" is May, "a" is August. Further letters, as in "January", are
  // ignored.
  const Month months[] = {
      {"Jan", 0}, {"feb", 1}, {"MAR", 2}, {"apr", 3}, {"May", 4}, {"jun", 5}, {"JUL", 6}, {"aug", 7},
      {"sep", 8}, {"oct", 9}, {"NOV", 10}, {"dec", 11}, {"January", 0}, {"ju", 6}, {"j", 6}, {"m", 4},
      {"a", 7},   {"x", -1},  {"", -1},    {"1", -1},
  };
  for (const Month& m : months) EXPECT_EQ(GetMonth(m.text), m.month) << m.text;

  char buf[kDateTimeSize];
  for (uint32_t t : {0u, kNoTime}) {
    for (bool local : {false, true}) {
      PrintDateTime(t, local, true, buf);
      EXPECT_STREQ(buf, "Unknown");
      PrintSDateTime(t, local, true, false, buf);
      EXPECT_STREQ(buf, "Unknown");
    }
  }
  EXPECT_EQ(NativeTime(784111777), static_cast<time_t>(784111777));
  const uint32_t now = GetGMTNow();
  EXPECT_LE(static_cast<time_t>(now) - time(nullptr), 1);
}

TEST(Dates, DaysInMonth) {
  struct Case {
    int y, m, d, days;
  };
  // The answer is for the month of the day twelve days earlier: March 25 of 2008 gives March's 31,
  // while March 5 gives February's 29. March 12 of 2000 still counts for February.
  const Case cases[] = {
      {2008, 2, 25, 31}, {2008, 2, 5, 29}, {2009, 2, 5, 28}, {2000, 2, 12, 29}, {2100, 2, 12, 28},
      {2010, 0, 13, 31}, {2010, 0, 12, 31},  // December
      {2010, 4, 20, 31}, {2010, 5, 20, 30},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DaysInMonth(MakeGMT(c.y, c.m, c.d, 0, 0, 0)), c.days) << c.y << "-" << c.m + 1 << "-" << c.d;
    // The last second of the day must agree with the first, so the switch to the next month falls
    // at midnight.
    EXPECT_EQ(DaysInMonth(MakeGMT(c.y, c.m, c.d, 23, 59, 59)), c.days);
  }
}

// Local time follows the TZ of the environment; Python in the same zone is the
// reference.
TEST(Dates, LocalTimeFollowsTheZone) {
  // A POSIX rule instead of a zone name, so no zone database is needed: five hours behind UTC,
  // with summer time from the second Sunday of March to the first Sunday of November. In 2010 the
  // changes fall at 1268550000 and 1289109600.
  const char* zone = "EST5EDT,M3.2.0,M11.1.0";
  setenv("TZ", zone, 1);
  tzset();
  // Around both changes of 2010, and past 2038 (as printed in UTC, not lowered).
  std::vector<uint32_t> times = {784111777, 1268550000, 1268553600, 1289109600, 1289113200, 1300000000,
                                 2147310847, 2147483648u, 3000000000u, 4294967294u};
  std::vector<std::string> queries;
  for (uint32_t t : times) queries.push_back("local " + std::to_string(t));
  // time2tm lowers times past 2147310847 before converting.
  for (uint32_t t : times) queries.push_back("local " + std::to_string(std::min<uint32_t>(t, 2147310847u)));
  const auto answers = Oracle(queries, std::string("TZ='") + zone + "'");
  for (size_t i = 0; i < times.size(); i++) {
    const uint32_t t = times[i];
    const auto& a = answers[i];
    SCOPED_TRACE(t);
    ASSERT_EQ(a.size(), 12u);
    // The second half of the answers, for the possibly lowered times, serves time2tm; the first
    // half, for the times as they are, serves the report forms. In each answer the forms are 0 to
    // 5 and the fields 6 to 11.
    const auto& c = answers[times.size() + i];
    ASSERT_EQ(c.size(), 12u);
    struct tm tm;
    time2tm(&tm, t, true);
    const int fields[6] = {tm.tm_year + 1900, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
    for (int k = 0; k < 6; k++) EXPECT_EQ(std::to_string(fields[k]), c[6 + k]) << "field " << k;
    ExpectReportForms(t, true, a, 0);
  }
  // Later tests in this process must not inherit the zone; tzset makes the C library take notice
  // of the change.
  unsetenv("TZ");
  tzset();
}

TEST(Random, RangeAndSmallBounds) {
  EXPECT_EQ(RandomN(1), 0);
  EXPECT_EQ(RandomN(0), 0);
  EXPECT_EQ(RandomN(-5), 0);
  std::vector<int> seen(20, 0);
  for (int i = 0; i < 4000; i++) {
    const int32_t r = RandomN(20);
    // These have to stop the test, because r is used as an index into seen next.
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 20);
    seen[r]++;
  }
  // An even spread would be 4000 / 20 = 200 draws for each value, so 100 leaves ample room for
  // chance.
  for (int k = 0; k < 20; k++) EXPECT_GT(seen[k], 100) << k;  // spread over the whole range
  for (int32_t n : {2, 3, 1000, 1 << 30, 2147483647}) {
    const int32_t r = RandomN(n);
    EXPECT_GE(r, 0);
    EXPECT_LT(r, n);
  }
}

// With n = 2^30 a draw is the low 30 bits of the new state, and those follow
// x * 27941 + 1 on their own: so every later draw is known. Threads drawing at
// once must together take exactly the next values of the sequence, each once.
TEST(Random, ConcurrentDrawsEachAdvanceTheStateOnce) {
  constexpr uint32_t kLow = (1u << 30) - 1;
  // The starting state is unknown, but this draw reveals its low 30 bits, which is all the
  // prediction needs.
  uint32_t x = static_cast<uint32_t>(RandomN(1 << 30));
  EXPECT_EQ(RandomN(1), 0);  // does not advance
  constexpr int kThreads = 8, kDraws = 5000;
  // Sized before the threads start, so each one appends to its own inner vector without a lock and
  // the outer one never moves.
  std::vector<std::vector<uint32_t>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kDraws; i++) drawn[t].push_back(static_cast<uint32_t>(RandomN(1 << 30)));
    });
  }
  for (auto& th : threads) th.join();
  std::vector<uint32_t> all, expected;
  for (const auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
  for (int i = 0; i < kThreads * kDraws; i++) {
    // Unsigned arithmetic wraps at 2^32, and the mask then keeps 30 bits; higher bits never
    // influence lower ones, so losing them does no harm. From x = 1 the next value is 27942.
    x = (x * 27941u + 1) & kLow;
    expected.push_back(x);
  }
  // Sorting removes the unpredictable interleaving of the threads. Two draws made from the same
  // state would still show, as a duplicate and a missing value at the end of the sequence.
  std::sort(all.begin(), all.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);
}

}  // namespace
