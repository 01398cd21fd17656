/*
 * Checks 62-bit counter arithmetic, scaled ratios, logarithmic buckets and number or duration
 * formatting against tables of worked results. Two small helpers translate between a plain 64-bit
 * integer and the split counter, so that expected values can be written as ordinary numbers. The
 * tables crowd around limits: carries at 2^30, the points where a printed unit changes, zero
 * divisors and the ends of the integer types. Formatting checks compare exact text, including
 * messages written to standard output, which are captured around the call. The tests don't depend
 * on one another's order, though the comma formatter keeps per-thread buffers between calls.
 */
#include "common/numbers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// hi counts whole units of 2^30 and lo holds the remainder below that. The cast keeps 32 bits of
// hi, so only values up to 2^62 - 1 survive the split, and the tables stop there.
VeryLong V(uint64_t value) {
  return VeryLong{static_cast<uint32_t>(value >> 30), static_cast<uint32_t>(value & (kVLUnit - 1))};
}
// The widening cast must come before the shift, or the upper bits of hi would be lost. Because lo
// is added, an lo of 2^30 or more would still give the right total, so equality here doesn't show
// that lo is in range.
uint64_t U(const VeryLong& v) { return (static_cast<uint64_t>(v.hi) << 30) + v.lo; }

TEST(VeryLong, AddCarriesAndSubtractBorrows) {
  VeryLong a{0, 0};
  const VeryLong step{0, kVLUnit - 1};
  // Two steps make 2 * (2^30 - 1) = 2^31 - 2, which is one whole unit with 2^30 - 2 left over.
  VLAdd(&a, &step);
  VLAdd(&a, &step);
  EXPECT_EQ(a.hi, 1u);
  EXPECT_EQ(a.lo, kVLUnit - 2);

  VeryLong b{5, 10};
  const VeryLong sub{2, 20};  // lo larger than b's: borrows from hi
  VLSub(&b, &sub);
  // The borrow costs hi one extra unit, 5 - 2 - 1 = 2, and lo becomes 10 + 2^30 - 20.
  EXPECT_EQ(b.hi, 2u);
  EXPECT_EQ(b.lo, kVLUnit - 10);
  EXPECT_EQ(U(b), U(VeryLong{5, 10}) - U(VeryLong{2, 20}));

  struct Add64 {
    uint64_t start;
    int64_t n;
  };
  const Add64 adds[] = {
      {0, 0},
      {0, 1},
      {0, (1 << 30) - 1},
      {1, (1 << 30) - 1},  // carry from lo
      {0, 1ll << 30},
      {(1ull << 30) - 1, (1ll << 30) + 1},
      {12345, 5000000000ll},
      {(1ull << 40) + 7, 1ll << 40},
      {0, (1ll << 62) - 1},
  };
  for (const Add64& c : adds) {
    VeryLong v = V(c.start);
    VLAddS64(&v, c.n);
    EXPECT_EQ(U(v), c.start + static_cast<uint64_t>(c.n)) << c.start << " + " << c.n;
    // Needed beside the sum check, since U() hides a carry that was left in lo. For 2^30 - 1 plus
    // 2^30 + 1 the result must be hi 2 and lo 0.
    EXPECT_LT(v.lo, kVLUnit);
    // The other overload takes the same count as two 32-bit halves, upper half first. They split
    // at bit 32, not at bit 30 as in VeryLong: 5000000000 is passed as 1 and 705032704.
    VeryLong w = V(c.start);
    VLAddS64(&w, static_cast<uint32_t>(static_cast<uint64_t>(c.n) >> 32), static_cast<uint32_t>(c.n));
    EXPECT_EQ(U(w), U(v));
  }
}

TEST(VeryLong, CompareAndMax) {
  struct Case {
    VeryLong a, b;
    int cmp;
  };
  // hi decides and lo counts only when the hi parts are equal: {1, 0} is above {0, kVLUnit - 1},
  // and {1, 9} is below {2, 0}. VLCmp must give exactly -1, 0 or 1, not just the sign.
  const Case cases[] = {
      {{0, 0}, {0, 0}, 0}, {{1, 0}, {0, kVLUnit - 1}, 1}, {{0, 5}, {0, 6}, -1}, {{2, 1}, {2, 0}, 1}, {{1, 9}, {2, 0}, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VLCmp(&c.a, &c.b), c.cmp);
    EXPECT_EQ(VLGT(&c.a, &c.b), c.cmp > 0);
    EXPECT_EQ(VLGE(&c.a, &c.b), c.cmp >= 0);
    // VLMax writes its result into the first argument, so it works on a copy.
    VeryLong m = c.a;
    VLMax(&m, &c.b);
    EXPECT_EQ(U(m), std::max(U(c.a), U(c.b)));
  }
}

TEST(VeryLong, ScaleAndPrint) {
  struct Case {
    uint64_t bytes;
    int scale;
    const char* unit;
    // VLPrint at that scale with euro 0 and 1, from the unit formulas (which
    // may round a bound up to a sixth digit).
    const char* text;
    const char* euro_text;
  };
  // Neighbouring rows sit on both sides of a scale change. After plain bytes, each unit goes
  // through two decimals, one and none. 1023994 / 1024 = 999.994 still prints as 999.99K, but
  // 1023995 / 1024 = 999.995 would round to 1000.00, so it moves to scale 2 and one decimal.
  const Case cases[] = {
      {0, 0, "Bytes", "0B", "0B"},
      {999, 0, "Bytes", "999B", "999B"},
      {99999, 0, "Bytes", "99,999B", "99.999B"},
      {100000, 1, "KBytes", "97.66K", "97,66K"},
      {1023994, 1, "KBytes", "999.99K", "999,99K"},
      {1023995, 2, "KBytes", "1,000.0K", "1.000,0K"},
      {12595, 0, "Bytes", "12,595B", "12.595B"},
      {10239948, 2, "KBytes", "9,999.9K", "9.999,9K"},
      {10239949, 3, "KBytes", "10,000K", "10.000K"},
      {102399487, 3, "KBytes", "99,999K", "99.999K"},
      {102399488, 4, "MBytes", "97.65M", "97,65M"},
      {1048570756, 4, "MBytes", "999.97M", "999,97M"},
      {1048570757, 5, "MBytes", "1,000.0M", "1.000,0M"},
      {10485707570ull, 5, "MBytes", "10,000.1M", "10.000,1M"},
      {10485707571ull, 6, "MBytes", "10,000M", "10.000M"},
      {104857075711ull, 6, "MBytes", "99,999M", "99.999M"},
      {104857075712ull, 7, "GigaBytes", "97.66G", "97,66G"},
      {107374182399ull, 7, "GigaBytes", "100.00G", "100,00G"},
      {107374182400ull, 8, "GigaBytes", "100.0G", "100,0G"},
      {10737418239999ull, 8, "GigaBytes", "10,000.0G", "10.000,0G"},
      {107374182399999ull, 9, "GigaBytes", "100,000G", "100.000G"},
      {1099506259066879ull, 10, "TeraBytes", "999.99T", "999,99T"},
      {10995061516926975ull, 11, "TeraBytes", "9,999.9T", "9.999,9T"},
      {109950613021786111ull, 12, "TeraBytes", "99,999T", "99.999T"},
      {1125894277214240767ull, 13, "PetaBytes", "999.97P", "999,97P"},
      {1125894277214240768ull, 14, "PetaBytes", "1,000.0P", "1.000,0P"},
      {(1ull << 62) - 1, 14, "PetaBytes", "4,096.0P", "4.096,0P"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const VeryLong v = V(c.bytes);
    char unit[kVLUnitNameSize];
    // No row expects -9, so a scale that VLScale never wrote would show.
    int scale = -9;
    VLScale(&v, unit, &scale);
    EXPECT_EQ(scale, c.scale);
    EXPECT_STREQ(unit, c.unit);
    char out[kVLPrintSize];
    // Takes the expected scale, not the one VLScale returned, so a wrong scale doesn't make the
    // text checks fail as well.
    VLPrint(&v, c.scale, out, 0);
    EXPECT_STREQ(out, c.text);
    VLPrint(&v, c.scale, out, 1);
    EXPECT_STREQ(out, c.euro_text);
  }
}

TEST(VeryLong, PrintAllDigits) {
  struct Case {
    uint64_t value;
    const char* plain;
    const char* commas;
    const char* euro;
  };
  const Case cases[] = {
      {0, "0", "0", "0"},
      {7, "7", "7", "7"},
      {999, "999", "999", "999"},
      {1000, "1000", "1,000", "1.000"},
      {1234567, "1234567", "1,234,567", "1.234.567"},
      {1073741824, "1073741824", "1,073,741,824", "1.073.741.824"},
      {1000000000000000000ull, "1000000000000000000", "1,000,000,000,000,000,000", "1.000.000.000.000.000.000"},
      // The largest counter fills the 26-byte buffer exactly.
      {(1ull << 62) - 1, "4611686018427387903", "4,611,686,018,427,387,903", "4.611.686.018.427.387.903"},
  };
  for (const Case& c : cases) {
    const VeryLong v = V(c.value);
    // The 'x' filling means the first comparison relies on VLPrint writing its own terminator. The
    // longest text has 19 digits and 6 separators, which leaves one byte for it.
    std::vector<char> out(kVLPrintSize, 'x');
    VLPrint(&v, -1, out.data(), 0);
    EXPECT_STREQ(out.data(), c.plain);
    VLPrint(&v, -2, out.data(), 0);
    EXPECT_STREQ(out.data(), c.commas);
    VLPrint(&v, -2, out.data(), 1);
    EXPECT_STREQ(out.data(), c.euro);
  }
  testing::internal::CaptureStdout();
  char out[kVLPrintSize];
  const VeryLong one{0, 1};
  // 15 is one past the highest scale in the table above. Only the message is checked, not what is
  // left in out.
  VLPrint(&one, 15, out, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid scale in VLPrint (15)\n");
}

TEST(FloatArithmetic, RoundingAndSinglePrecision) {
  int32_t pct = -1;
  const VeryLong one{0, 1}, three{0, 3}, zero{0, 0};
  // The result is in hundredths of a percent: 1/3 is 33.33%, stored as 3333. A zero whole gives 0
  // instead of a division by zero.
  VLPercent(&one, &three, &pct);
  EXPECT_EQ(pct, 3333);  // truncated
  VLPercent(&one, &zero, &pct);
  EXPECT_EQ(pct, 0);
  const VeryLong half{0, 1}, two{0, 2};
  VLPercent(&half, &two, &pct);
  EXPECT_EQ(pct, 5000);

  const VeryLong v10{0, 10}, big{3, 7};
  EXPECT_EQ(VLMultDiv(&v10, 1, 3), 3u);
  EXPECT_EQ(VLMultDiv(&v10, 1, 4), 3u);  // 2.5 + 0.5 truncated
  EXPECT_EQ(VLMultDiv(&zero, 5, 1), 0u);
  EXPECT_EQ(VLMultDiv(&v10, 5, 0), 0u);
  // big is 3 * 2^30 + 7 = 3221225479. Floats of this size are 256 apart, so the 7 disappears.
  EXPECT_EQ(VLMultDiv(&big, 1, 1), 3221225472u);  // 2^31 and more are taken as unsigned
  // Single precision is part of the result: 2^24 + 1 is not representable.
  const VeryLong odd{0, (1u << 24) + 1};
  EXPECT_EQ(VLMultDiv(&odd, 1, 1), 1u << 24);

  VeryLong f{0, 10};
  // VLFract scales the counter in place, which is why f is set again before each further case. A
  // zero divisor clears it.
  VLFract(&f, 1, 3);
  EXPECT_EQ(U(f), 3u);
  f = VeryLong{4, 0};
  VLFract(&f, 3, 2);
  EXPECT_EQ(f.hi, 6u);
  EXPECT_EQ(f.lo, 0u);
  f = VeryLong{4, 5};
  VLFract(&f, 1, 0);
  EXPECT_EQ(U(f), 0u);
  f = VeryLong{0, 0};
  VLFract(&f, 5, 1);
  EXPECT_EQ(U(f), 0u);

  struct MD {
    uint32_t a;
    int32_t b, c;
    uint32_t expected;
  };
  const MD mds[] = {{5, 1, 2, 3}, {0, 1, 2, 0}, {5, 1, 0, 0}, {7, 3, 7, 3}, {100, 1, 3, 33}, {4294967295u, 1, 1, 4294967295u}};
  for (const MD& m : mds) EXPECT_EQ(MultDiv(m.a, m.b, m.c), m.expected) << m.a << "*" << m.b << "/" << m.c;

  struct MDL {
    int32_t a, b, c, expected;
  };
  // Halves round away from zero on both sides: -2.5 becomes -3 and 2.5 becomes 3, while -2.33
  // becomes -2 and -0.25 becomes 0.
  const MDL mdls[] = {{-5, 1, 2, -3}, {5, 1, 2, 3}, {0, 9, 2, 0}, {5, 1, 0, 0}, {-7, 1, 3, -2}, {7, -1, 3, -2}, {-1, 1, 4, 0}};
  for (const MDL& m : mdls) EXPECT_EQ(MultDivL(m.a, m.b, m.c), m.expected) << m.a << "*" << m.b << "/" << m.c;
}

// Results beyond the target type stop at its limits instead of wrapping or
// being undefined.
TEST(FloatArithmetic, ConversionsSaturate) {
  int32_t pct = 0;
  const VeryLong huge{4000000000u, 0}, one{0, 1}, zero{0, 0};
  VLPercent(&huge, &one, &pct);
  EXPECT_EQ(pct, INT32_MAX);

  EXPECT_EQ(VLMultDiv(&huge, 1000, 1), UINT32_MAX);
  // A negative result stops at INT32_MIN and comes back as its unsigned bit pattern, 2147483648.
  // MultDiv differs: below zero it gives 0.
  EXPECT_EQ(VLMultDiv(&huge, -1000, 1), static_cast<uint32_t>(INT32_MIN));

  VeryLong f = huge;
  VLFract(&f, 4000000000u, 1);  // far beyond 2^62
  // Both halves go to their maximum together, which is 2^62 - 1, the largest counter.
  EXPECT_EQ(f.hi, UINT32_MAX);
  EXPECT_EQ(f.lo, kVLUnit - 1);

  EXPECT_EQ(MultDiv(4000000000u, 1000, 1), UINT32_MAX);
  EXPECT_EQ(MultDiv(5, -10, 1), 0u);  // below zero
  EXPECT_EQ(MultDiv(4000000000u, 1, 1), 4000000000u);
  EXPECT_EQ(MultDivL(INT32_MAX, INT32_MAX, 1), INT32_MAX);
  EXPECT_EQ(MultDivL(INT32_MIN, INT32_MAX, 1), INT32_MIN);
  EXPECT_EQ(MultDivL(INT32_MAX, 1, 1), INT32_MAX);  // rounds up to 2^31 in a float
  (void)zero;
}

TEST(Integers, CntPercentAndLog2) {
  struct Pct {
    uint32_t part, whole, expected;
  };
  // Unlike VLPercent this rounds, so 2/3 gives 6667. For 429000 the product with 10000 is
  // 4290000000, which still fits in 32 bits. A part larger than the whole isn't capped at 10000.
  const Pct pcts[] = {
      {1, 3, 3333},
      {2, 3, 6667},
      {1, 0, 0},
      {0, 5, 0},
      {5, 5, 10000},
      {429000, 429000, 10000},
      {1000000000, 3000000000u, 3333},  // scaled down before the division
      {1000000000, 2, 0},               // the whole scales to 0
      {4294967295u, 4294967295u, 10000},
      {2000000000, 1000000000, 20000},
  };
  for (const Pct& p : pcts) {
    uint32_t out = 99;
    CntPercent(p.part, p.whole, &out);
    EXPECT_EQ(out, p.expected) << p.part << "/" << p.whole;
  }

  struct L {
    uint32_t x;
    int bits;
  };
  // The result is the number of significant bits plus one, so zero has bucket 1 to itself: 255 has
  // 8 bits and gives 9, 256 has 9 and gives 10.
  const L logs[] = {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {4, 4}, {7, 4}, {255, 9}, {256, 10}, {1u << 31, 33}, {4294967295u, 33}};
  for (const L& l : logs) EXPECT_EQ(Log2(l.x), l.bits) << l.x;
  // Every bit-length edge: 2^k is the first value of bucket k + 2.
  for (int k = 0; k < 32; ++k) {
    EXPECT_EQ(Log2(1u << k), k + 2) << k;
    EXPECT_EQ(Log2((1u << k) - 1), k + 1) << k;
  }
  // A nonzero hi adds 30 to its own Log2: hi 1 gives 2 + 30 = 32 and hi 255 gives 9 + 30 = 39.
  const VeryLong small{0, 255}, large{1, 0}, larger{255, 5};
  EXPECT_EQ(VLLog2(&small), 9);
  EXPECT_EQ(VLLog2(&large), 32);
  EXPECT_EQ(VLLog2(&larger), 39);
}

TEST(Formatting, PrintComma) {
  struct Case {
    uint32_t value;
    int decimals, style;
    const char* text;
  };
  // decimals says how many of the last digits stand after the decimal mark, padded with zeros, so
  // 5 with two decimals is 0,05. Style 0 groups with commas, 1 swaps comma and point, and 2 leaves
  // out grouping; the last row shows 7 acting like 1.
  const Case cases[] = {
      {1234567, 2, 1, "12.345,67"},
      {1234567, 2, 2, "12345.67"},
      {1234567, 2, 0, "12,345.67"},
      {1234567, 1, 0, "123,456.7"},
      {1234567, 0, 0, "1,234,567"},
      {1234567, 0, 1, "1.234.567"},
      {1234567, 0, 2, "1234567"},
      {1234567, 3, 0, "1,234,567"},  // other decimals: a whole number
      {0, 0, 0, "0"},
      {0, 2, 0, "0.00"},
      {5, 2, 1, "0,05"},
      {999, 0, 0, "999"},
      {1000, 0, 0, "1,000"},
      {999999, 0, 0, "999,999"},
      {1000000, 0, 0, "1,000,000"},
      {999999999, 0, 0, "999,999,999"},
      {1000000000, 0, 0, "1,000,000,000"},
      {4294967295u, 0, 0, "4,294,967,295"},
      {4294967295u, 0, 1, "4.294.967.295"},
      {4294967295u, 2, 0, "42,949,672.95"},
      {1001, 0, 0, "1,001"},
      {1000001, 1, 7, "100.000,1"},
  };
  for (const Case& c : cases) {
    char out[20];
    PrintComma(out, c.value, c.decimals, c.style);
    EXPECT_STREQ(out, c.text) << c.value << " " << c.decimals << " " << c.style;
  }
}

TEST(Formatting, CommaStrRingOfFourPerThread) {
  // The pointers are kept and read only after all four calls, so each text must outlast the calls
  // that follow it. A caller may hold a result only until its thread's fourth call after that one.
  const char* r[5];
  const uint32_t values[5] = {1, 22, 333, 4444, 55555};
  for (int i = 0; i < 4; i++) r[i] = CommaStr(values[i]);
  // Four results stand side by side in one message.
  EXPECT_EQ(std::string(r[0]) + " " + r[1] + " " + r[2] + " " + r[3], "1 22 333 4,444");
  r[4] = CommaStr(values[4]);
  EXPECT_EQ(r[4], r[0]);  // the fifth call takes the first buffer again
  EXPECT_STREQ(r[4], "55,555");

  // Another thread's calls never touch this thread's buffers.
  const char* mine = CommaStr(1234567);
  // Five threads can raise this count: the four workers and the main one, which makes no CommaStr
  // call while they run, so its buffer must stay unchanged.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t, &wrong] {
      for (uint32_t n = 0; n < 20000; n++) {
        // Adding t gives each worker a different number for the same n, so a shared buffer would
        // show another thread's text.
        const uint32_t v = n * 7919u + static_cast<uint32_t>(t);
        const char* s = CommaStr(v);
        char expected[20];
        PrintComma(expected, v, 0, 0);
        if (std::strcmp(s, expected) != 0) wrong++;
      }
    });
  }
  for (int n = 0; n < 20000; n++) {
    if (std::strcmp(mine, "1,234,567") != 0) wrong++;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_STREQ(mine, "1,234,567");
}

TEST(Formatting, PrintDuration) {
  struct Case {
    uint32_t seconds;
    int style, html, with_hours;
    const char* text;
  };
  // From one day on the seconds are dropped, and from 28 days (2419200 seconds) the hours and
  // minutes too: 2 days, 3 hours, 5 minutes and 9 seconds prints as "2 days 3:05". with_hours adds
  // a leading "0:" from one minute up but leaves plain seconds alone.
  const Case cases[] = {
      {0, 0, 0, 0, "0 secs"},
      {59, 0, 0, 0, "59 secs"},
      {59, 0, 0, 1, "59 secs"},
      {60, 0, 0, 0, "1:00"},
      {60, 0, 0, 1, "0:01:00"},
      {65, 0, 0, 0, "1:05"},
      {65, 0, 0, 1, "0:01:05"},
      {3599, 0, 0, 0, "59:59"},
      {3600, 0, 0, 0, "1:00:00"},
      {86399, 0, 0, 0, "23:59:59"},
      {86400, 0, 0, 0, "1 day 0:00"},
      {86400, 0, 1, 0, "1&#160;day&#160;0:00"},
      {172799, 0, 0, 0, "1 day 23:59"},
      {172800, 0, 0, 0, "2 days 0:00"},
      {2 * 86400 + 3 * 3600 + 5 * 60 + 9, 0, 0, 0, "2 days 3:05"},
      {2419199, 0, 0, 0, "27 days 23:59"},
      {2419200, 0, 0, 0, "28 days"},
      {2419200, 0, 1, 0, "28&#160;days"},
      {4294967295u, 0, 0, 0, "49,710 days"},
      {4294967295u, 1, 0, 0, "49.710 days"},
      {5, 0, 1, 0, "5&#160;secs"},
  };
  for (const Case& c : cases) {
    // PrintDuration appends to the text already in the buffer and returns the address of the new
    // terminator, so out must hold a terminated string beforehand.
    char out[64] = "took ";
    char* end = PrintDuration(out, c.seconds, c.style, c.html, c.with_hours);
    EXPECT_EQ(std::string(out), std::string("took ") + c.text) << c.seconds;
    EXPECT_EQ(end, out + std::strlen(out));
  }
}

TEST(Formatting, DurationBuckets) {
  struct Case {
    uint32_t tenths;
    int bucket;
  };
  // Values are tenths of a second: 149 is 14.9 seconds and ends bucket 8, while 150 starts the
  // "15-29 secs" bucket. The largest 32-bit value has bucket 35, "forever", to itself.
  const Case cases[] = {{0, 1}, {1, 2}, {3, 3}, {600, 11}, {4294967294u, 34}, {4294967295u, 35}, {149, 8}, {150, 9}, {216000, 20}};
  for (const Case& c : cases) EXPECT_EQ(Log10thSecs(c.tenths), c.bucket) << c.tenths;
  // Every bucket's lower bound and the value just below the next one.
  for (int k = 1; k <= 34; k++) {
    // tenths_table[k - 1] is the smallest value of bucket k, so the bucket ends one below the next
    // entry. The loop reads up to index 34.
    EXPECT_EQ(Log10thSecs(tenths_table[k - 1]), k);
    EXPECT_EQ(Log10thSecs(tenths_table[k] - 1), k);
  }

  struct Name {
    uint32_t bucket;
    const char* label;
  };
  const Name names[] = {
      {1, "0"},           {2, "1/10th sec"},     {3, "2-4 10th secs"},      {4, "5-9 10th secs"},
      {5, "1 sec"},       {6, "2-3 secs"},       {9, "15-29 secs"},         {10, "30-59 secs"},
      {11, "1 min"},      {14, "8-14 mins"},     {16, "30-59 mins"},        {17, "1 hour"},
      {19, "4-5 hours"},  {21, "12-23 hours"},   {22, "1 day"},             {33, "2048-4095 days"},
      {34, "4096 days or more"}, {35, "forever"},
  };
  for (const Name& n : names) {
    char out[64] = "> ";
    char* end = Log10thName(out, n.bucket);
    EXPECT_EQ(std::string(out), std::string("> ") + n.label) << n.bucket;
    EXPECT_EQ(end, out + std::strlen(out));
  }
  // Valid buckets run from 1 to 35, and these are the values just outside. A bad one still leaves
  // a usable text in the buffer as well as the message.
  for (uint32_t bad : {0u, 36u}) {
    testing::internal::CaptureStdout();
    char out[64] = "";
    Log10thName(out, bad);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Log10thName: Invalid index (" + std::to_string(bad) + ")\n");
    EXPECT_STREQ(out, "unknown");
  }
}

}  // namespace
