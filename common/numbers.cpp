/*
 * Does arithmetic on byte counters split into two 32-bit words and turns counts, sizes and
 * durations into text. Counter updates keep the low word below 2^30, and comparing and printing
 * rely on that. For a readable size, VLScale first picks a unit and precision code, which VLPrint
 * then uses to round and format the same value. Durations work alike: Log10thSecs finds a bucket
 * in tenths_table and Log10thName words that bucket from the same table. The state kept between
 * calls is the per-thread buffer rings behind the CommaStr functions.
 */
#include "common/numbers.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Entry i opens bucket i + 1. The order must stay ascending because Log10thSecs searches by
// halving, and the unit divisions in Log10thName depend on these very values.
const uint32_t tenths_table[35] = {
    0,         1,         2,         5,         10,        20,         40,         80,
    150,       300,       600,       1200,      2400,      4800,       9000,       18000,
    36000,     72000,     144000,    216000,    432000,    864000,     1728000,    3456000,
    6912000,   13824000,  27648000,  55296000,  110592000, 221184000,  442368000,  884736000,
    1769472000, 3538944000u, 4294967295u};

namespace {

constexpr uint32_t kLowMask = kVLUnit - 1;

// One subtraction is enough: two low words below 2^30 add up to less than 2^31, so the sum neither
// wraps nor holds more than one carry.
inline void Carry(VeryLong* a) {
  if (a->lo >= kVLUnit) {
    a->lo -= kVLUnit;
    a->hi++;
  }
}

inline uint64_t Value(const VeryLong* v) { return (static_cast<uint64_t>(v->hi) << 30) + v->lo; }

// The single-precision value of a counter: both words converted, then joined in
// one fused multiply-add.
inline float ToFloat(const VeryLong* v) {
  return std::fmaf(static_cast<float>(v->hi), 1073741824.0f, static_cast<float>(v->lo));
}

// Truncation toward zero that stops at the limits of the target type.
inline int32_t SaturateInt32(float f) {
  // Casting a NaN or an out-of-range float to an integer is undefined in C++, so these cases must
  // be sorted out before the cast.
  if (std::isnan(f)) return 0;
  if (f >= 2147483648.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(f);
}
inline uint32_t SaturateUint32(float f) {
  if (std::isnan(f) || f <= 0.0f) return 0;
  if (f >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(f);
}

}  // namespace

void VLAdd(VeryLong* a, const VeryLong* b) {
  a->hi += b->hi;
  a->lo += b->lo;
  Carry(a);
}

void VLAddS64(VeryLong* a, int64_t n) {
  if (n < 0) return;  // only sizes and offsets are counted
  const uint64_t u = static_cast<uint64_t>(n);
  if (u < kVLUnit) {
    a->lo += static_cast<uint32_t>(u);
  } else {
    // The count is split at bit 30: 3 * 2^30 + 5 adds 3 to hi and 5 to lo.
    a->hi += static_cast<uint32_t>(u >> 30);
    a->lo += static_cast<uint32_t>(u & kLowMask);
  }
  Carry(a);
}

void VLSub(VeryLong* a, const VeryLong* b) {
  a->hi -= b->hi;
  // Borrows one unit when the low word is too small: {2, 5} - {1, 10} goes through hi = 1 and ends
  // as {0, 2^30 - 5}.
  if (b->lo > a->lo) {
    a->lo += kVLUnit;
    a->hi--;
  }
  a->lo -= b->lo;
}

int VLCmp(const VeryLong* a, const VeryLong* b) {
  // Deciding on hi first is right only because lo never amounts to a whole unit.
  if (a->hi != b->hi) return a->hi > b->hi ? 1 : -1;
  if (a->lo != b->lo) return a->lo > b->lo ? 1 : -1;
  return 0;
}

bool VLGT(const VeryLong* a, const VeryLong* b) { return VLCmp(a, b) > 0; }
bool VLGE(const VeryLong* a, const VeryLong* b) { return VLCmp(a, b) >= 0; }

void VLMax(VeryLong* a, const VeryLong* b) {
  if (VLGT(b, a)) *a = *b;
}

namespace {

// Inclusive upper bounds of scale codes 0..13; anything above is 14. Each keeps
// the rounded number of its unit within five digits.
constexpr uint64_t kScaleBounds[14] = {
    99999ull,           1023994ull,           10239948ull,           102399487ull,
    1048570756ull,      10485707570ull,       104857075711ull,       107374182399ull,
    10737418239999ull,  107374182399999ull,   1099506259066879ull,   10995061516926975ull,
    109950613021786111ull, 1125894277214240767ull};

// The longest names have nine characters, which with the terminator fill kVLUnitNameSize exactly.
constexpr const char* kUnitNames[6] = {"Bytes", "KBytes", "MBytes", "GigaBytes", "TeraBytes",
                                       "PetaBytes"};

}  // namespace

// Takes the first code whose bound holds the value. Codes 1 to 3 are KBytes in hundredths, tenths
// and whole units, and each later unit repeats that pattern. For example, 1,500,000 lies above
// 1,023,994 but within 10,239,948, so it gets code 2, tenths of KBytes.
void VLScale(const VeryLong* v, char* unit_name, int* scale) {
  const uint64_t value = Value(v);
  int s = 0;
  while (s < 14 && value > kScaleBounds[s]) s++;
  *scale = s;
  std::strcpy(unit_name, kUnitNames[(s + 2) / 3]);
}

// Codes 0 to 4 read the low word alone, so the code has to suit the value, as the one from VLScale
// does. The longest text, 19 digits with 6 separators and a terminator, takes all kVLPrintSize
// bytes.
void VLPrint(const VeryLong* v, int scale, char* out, int euro) {
  const char thousands = euro ? '.' : ',';
  const char decimal = euro ? ',' : '.';
  const uint32_t hi = v->hi, lo = v->lo;

  if (scale == -1 || scale == -2) {
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%llu",
                                static_cast<unsigned long long>(Value(v)));
    char* p = out;
    for (int i = 0; i < n; i++) {
      *p++ = digits[i];
      const int remaining = n - 1 - i;
      // A separator follows a digit when a multiple of three digits is still to come: in 1234567,
      // six remain after the 1, giving "1,234,567".
      if (scale == -2 && remaining > 0 && remaining % 3 == 0) *p++ = thousands;
    }
    *p = 0;
    return;
  }
  if (scale < -2 || scale > 14) {
    std::printf("Invalid scale in VLPrint (%d)\n", scale);
    out[0] = 0;
    return;
  }

  // Unsigned 32-bit arithmetic throughout, as the printed roundings depend on it.
  uint32_t n = 0;
  // Each case yields n in the code's own step, adding about half the divisor first to round. 10486
  // is about a hundredth of 2^20, and 13107 a tenth of 2^20 after the value was divided by 8 to
  // fit 32 bits. For 2^31 bytes at code 5, hi = 2 gives (268435456 + 6553) / 13107 = 20480,
  // printed as "2,048.0M".
  switch (scale) {
    case 0: n = lo; break;
    case 1: n = (lo * 100 + 512) >> 10; break;
    case 2: n = (lo * 10 + 512) >> 10; break;
    case 3: n = (lo + 512) >> 10; break;
    case 4: n = (lo + 5243) / 10486; break;
    case 5: n = ((hi << 27) + ((lo + 4) >> 3) + 6553) / 13107; break;
    case 6: n = (hi << 10) + ((lo + 524288) >> 20); break;
    case 7: n = hi * 100 + (lo + 5368709) / 10737418; break;
    case 8: n = hi * 10 + (lo + 53687091) / 107374182; break;
    case 9: n = hi + ((lo >> 29) & 1); break;
    case 10: n = (hi * 100 + 512) >> 10; break;
    case 11: n = (hi * 10 + 512) >> 10; break;
    case 12: n = (hi + 512) >> 10; break;
    // From here hi alone is enough: it counts 2^30-byte units, and 2^20 of them make a petabyte.
    case 13: n = (hi + 5243) / 10486; break;
    // Near the largest counter hi + 52429 would wrap; the quotient itself fits.
    case 14: n = static_cast<uint32_t>((uint64_t{hi} + 52429) / 104858); break;
  }
  const char letter = "BKMGTP"[(scale + 2) / 3];
  const size_t size = kVLPrintSize;
  switch (scale % 3) {
    case 0:  // whole units
      if (n <= 999) std::snprintf(out, size, "%u%c", n, letter);
      else std::snprintf(out, size, "%u%c%03u%c", n / 1000, thousands, n % 1000, letter);
      break;
    case 1:  // hundredths
      std::snprintf(out, size, "%u%c%02u%c", n / 100, decimal, n % 100, letter);
      break;
    default:  // tenths
      // Above 9999 tenths the whole part needs a separator: 14648 splits into 1, 464 and 8 and
      // prints as "1,464.8K" at code 2.
      if (n <= 9999) std::snprintf(out, size, "%u%c%u%c", n / 10, decimal, n % 10, letter);
      else
        std::snprintf(out, size, "%u%c%03u%c%u%c", n / 10000, thousands, (n % 10000) / 10,
                      decimal, n % 10, letter);
      break;
  }
}

void VLPercent(const VeryLong* part, const VeryLong* whole, int32_t* out) {
  if (whole->hi == 0 && whole->lo == 0) {
    *out = 0;
    return;
  }
  *out = SaturateInt32((ToFloat(part) * 10000.0f) / ToFloat(whole));
}

uint32_t VLMultDiv(const VeryLong* v, int32_t mul, int32_t div) {
  if ((v->hi == 0 && v->lo == 0) || div == 0) return 0;
  // Adding one half before the truncating cast rounds positive results. A float carries 24
  // significant bits, so the lower digits of large results are approximate.
  const float f = ToFloat(v) * static_cast<float>(mul) / static_cast<float>(div) + 0.5f;
  // Results of 2^31 and more are taken as unsigned, smaller ones as signed.
  if (f >= 2147483648.0f) return SaturateUint32(f);
  // A negative mul or div gives a negative result, returned as its two's complement bits: 10 * -1
  // / 2 + 0.5 is -4.5, truncated to -4 and returned as 4294967292.
  return static_cast<uint32_t>(SaturateInt32(f));
}

void VLFract(VeryLong* v, uint32_t mul, uint32_t div) {
  if ((v->hi == 0 && v->lo == 0) || div == 0) {
    v->hi = v->lo = 0;
    return;
  }
  const float f = ToFloat(v) * static_cast<float>(mul) / static_cast<float>(div) + 0.5f;
  // Splits the result into units and remainder: {1, 0} * 3 / 2 gives f = 1.5 * 2^30, so high is 1
  // and low is 536870912.
  const float high = std::trunc(f * (1.0f / 1073741824.0f));
  if (high >= 4294967296.0f) {  // beyond the largest counter
    v->hi = UINT32_MAX;
    v->lo = kLowMask;
    return;
  }
  v->hi = static_cast<uint32_t>(high);
  const float low = std::fmaf(-high, 1073741824.0f, f);
  // The clamps keep lo within 0 and 2^30 - 1, the range the other counter functions expect.
  v->lo = low <= 0.0f ? 0 : low >= 1073741824.0f ? kLowMask : static_cast<uint32_t>(low);
}

// Bit 0 of hi is bit 30 of the counter, hence the 30: {1, 0} gives 2 + 30 = 32, just as Log2 does
// for 2^30.
int VLLog2(const VeryLong* v) { return v->hi ? Log2(v->hi) + 30 : Log2(v->lo); }

uint32_t MultDiv(uint32_t a, int32_t b, int32_t c) {
  if (a == 0 || c == 0) return 0;
  return SaturateUint32(static_cast<float>(a) * static_cast<float>(b) / static_cast<float>(c) +
                        0.5f);
}

int32_t MultDivL(int32_t a, int32_t b, int32_t c) {
  if (a == 0 || c == 0) return 0;
  const float q = static_cast<float>(a) * static_cast<float>(b) / static_cast<float>(c);
  // The cast truncates toward zero, so the half must carry the sign of q: -7 * 1 / 2 is -3.5,
  // becomes -4.0 and yields -4.
  return SaturateInt32(q < 0 ? q - 0.5f : q + 0.5f);
}

void CntPercent(uint32_t part, uint32_t whole, uint32_t* out) {
  // Dividing both numbers by 4 keeps their ratio: 1,000,000 of 4,000,000 becomes 250,000 of
  // 1,000,000, still 2500.
  while (part > 429000) {
    whole >>= 2;
    // Rounded in 64 bits: part + 2 would wrap to 0 for the two largest parts.
    part = static_cast<uint32_t>((uint64_t{part} + 2) >> 2);
  }
  // Tested after the loop because the shifts can bring a small whole down to 0.
  if (whole == 0) {
    *out = 0;
    return;
  }
  // Adding half of whole rounds to nearest, and a part far larger than whole stops at the 32-bit
  // limit.
  const uint64_t q = (static_cast<uint64_t>(part) * 10000 + whole / 2) / whole;
  *out = q > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(q);
}

// Splits off the fraction first, then groups the whole part: 1234567 with decimals 2 and style 0
// gives 12345 and 67, so "12,345.67". Later groups are padded to three digits, which turns 1005
// into "1,005".
void PrintComma(char* out, uint32_t value, int decimals, int style) {
  const char sep = style == 0 ? ',' : '.';
  const char point = style == 0 || style == 2 ? '.' : ',';
  uint32_t whole = value, fraction = 0;
  if (decimals == 1) {
    whole = value / 10;
    fraction = value % 10;
  } else if (decimals == 2) {
    whole = value / 100;
    fraction = value % 100;
  }
  char* p = out;
  if (style == 2 || whole <= 999) {
    p += std::sprintf(p, "%u", whole);
  } else if (whole <= 999999) {
    p += std::sprintf(p, "%u%c%03u", whole / 1000, sep, whole % 1000);
  } else if (whole <= 999999999) {
    p += std::sprintf(p, "%u%c%03u%c%03u", whole / 1000000, sep, whole / 1000 % 1000, sep,
                      whole % 1000);
  } else {
    p += std::sprintf(p, "%u%c%03u%c%03u%c%03u", whole / 1000000000, sep, whole / 1000000 % 1000,
                      sep, whole / 1000 % 1000, sep, whole % 1000);
  }
  // A tenths fraction is one digit, while hundredths need the padding: 5 must print as ".05", not
  // ".5".
  if (decimals == 1) std::sprintf(p, "%c%u", point, fraction);
  else if (decimals == 2) std::sprintf(p, "%c%02u", point, fraction);
}

// Taking the buffers in turn lets a single printf use up to four results without one overwriting
// another.
const char* CommaStr(uint32_t value) {
  thread_local char ring[4][kCommaStrSize];
  thread_local int next = 0;
  char* buffer = ring[next];
  next = (next + 1) % 4;
  PrintComma(buffer, value, 0, 0);
  return buffer;
}

const char* CommaStr64(uint64_t value) {
  // Twenty digits, six commas and the terminator need 27 bytes. This ring is separate from the one
  // in CommaStr, so calls to one don't use up the other's buffers.
  thread_local char ring[4][28];
  thread_local int next = 0;
  char* buffer = ring[next];
  next = (next + 1) % 4;
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(value));
  char* out = buffer;
  for (int i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) *out++ = ',';
    *out++ = digits[i];
  }
  *out = '\0';
  return buffer;
}

char* PrintDuration(char* out, uint32_t seconds, int style, int html, int with_hours) {
  const char* sp = html ? "&#160;" : " ";
  // Text is appended, so out must already hold a terminated string, if only an empty one.
  char* p = out + std::strlen(out);
  const uint32_t s = seconds;
  // From 28 days on, hours and minutes are dropped and the day count gets separators.
  if (s >= 2419200) {
    PrintComma(p, s / 86400, 0, style);
    p += std::strlen(p);
    return p + std::sprintf(p, "%sdays", sp);
  }
  if (s >= 86400) {
    // Below two days the singular is used: 100000 seconds print as "1 day 3:46".
    if (s < 172800) p += std::sprintf(p, "1%sday%s", sp, sp);
    else p += std::sprintf(p, "%u%sdays%s", s / 86400, sp, sp);
    return p + std::sprintf(p, "%u:%02u", s % 86400 / 3600, s % 3600 / 60);
  }
  // with_hours forces the long form from one minute up: 75 seconds give "0:01:15" instead of
  // "1:15". Less than a minute is printed in seconds either way.
  if (s >= 3600 || (s >= 60 && with_hours)) {
    return p + std::sprintf(p, "%u:%02u:%02u", s / 3600, s % 3600 / 60, s % 60);
  }
  if (s >= 60) return p + std::sprintf(p, "%u:%02u", s / 60, s % 60);
  return p + std::sprintf(p, "%u%ssecs", s, sp);
}

int Log10thSecs(uint32_t tenths) {
  int low = 0, high = 35;
  // The wanted entry stays at low or above and before high, where 35 stands for the end of the
  // table. For 700 the search closes in on entry 10 (600, with 1200 next) and returns bucket 11.
  while (high > low + 1) {
    const int middle = (low + high) / 2;
    if (tenths_table[middle] == tenths) return middle + 1;
    if (tenths_table[middle] > tenths) high = middle;
    else low = middle;
  }
  return low + 1;
}

char* Log10thName(char* out, uint32_t bucket) {
  char* p = out + std::strlen(out);
  // Bucket 0 would read before the table. Bucket 35 has no upper neighbour and is answered in the
  // switch before the lookup of the next bound.
  if (bucket == 0 || bucket > 35) {
    std::printf("Log10thName: Invalid index (%d)\n", static_cast<int>(bucket));
    return p + std::sprintf(p, "unknown");
  }
  switch (bucket) {
    case 1: return p + std::sprintf(p, "0");
    case 2: return p + std::sprintf(p, "1/10th sec");
    case 34: return p + std::sprintf(p, "4096 days or more");
    case 35: return p + std::sprintf(p, "forever");
    default: break;
  }
  uint32_t unit = 1;
  const char* name = "10th sec";
  if (bucket >= 22) { unit = 864000; name = "day"; }
  else if (bucket >= 17) { unit = 36000; name = "hour"; }
  else if (bucket >= 11) { unit = 600; name = "min"; }
  else if (bucket >= 5) { unit = 10; name = "sec"; }
  // a is the bucket's lower bound and b the next bucket's, both in the chosen unit, so the label
  // ends at b - 1: bucket 12 runs from 1200 to 2400 tenths and reads "2-3 mins".
  const uint32_t a = tenths_table[bucket - 1] / unit;
  const uint32_t b = tenths_table[bucket] / unit;
  if (a != b - 1) return p + std::sprintf(p, "%u-%u %ss", a, b - 1, name);
  // Reached when the range covers a single unit, as in bucket 11, where a is 1 and b is 2: "1
  // min".
  return p + std::sprintf(p, "1 %s", name);
}
