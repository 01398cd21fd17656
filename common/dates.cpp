/*
 * Converts 32-bit UTC seconds to calendar fields and back with its own day arithmetic, and parses
 * and prints dates on top of it. ParseGMT, ParseDate and MakeGMT pass their fields to
 * FieldsToTime, which normalises them and refuses what 32 bits cannot hold. The printing functions
 * go the other way, through UtcFields or LocalOrUtcFields. RandomN stands apart and keeps its seed
 * in an atomic that all threads share.
 */
#include "common/dates.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kWeekdays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// Calendar arithmetic on the proleptic Gregorian calendar in whole days since
// 1970-01-01, so that UTC never depends on the platform's time functions.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {  // m 1..12
  // Years are counted from March, so that a leap day is the last day of its year and does not
  // shift the months before it.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Days before the month, with March as 0: April gives (153 + 2) / 5 = 31, May (306 + 2) / 5 =
  // 61.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day 0 from 0000-03-01 to 1970-01-01: for
  // that date era 4 and doe 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int* year, int* month, int* day) {  // month 0..11
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. On the last day of an era, doe 146096, this is
  // (146096 - 100 + 4 - 1) / 365 = 399, where a plain division would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(yoe + era * 400 + (m <= 2));
  *month = static_cast<int>(m - 1);
  *day = static_cast<int>(d);
}

// Rounds toward minus infinity, so month -1 gives year offset -1 and month 11 in FieldsToTime,
// where plain division would give offset 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The seconds of normalised UTC fields; false before 1970 or past the 32-bit range.
bool FieldsToTime(int year, int month, int day, int hour, int minute, int second,
                  uint32_t* time) {
  if (year < 1970) return false;
  const int64_t y = year + FloorDiv(month, 12);
  const int64_t m = month - FloorDiv(month, 12) * 12;
  // Counting from the first of the month lets the day run over: 31 April becomes 1 May.
  const int64_t days = DaysFromCivil(y, m + 1, 1) + (day - 1);
  const int64_t t = days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second;
  if (t < 0 || t > 0xFFFFFFFFll) return false;
  *time = static_cast<uint32_t>(t);
  return true;
}

struct Fields {
  int year, month, day, hour, minute, second, weekday;
};

Fields UtcFields(uint32_t time) {
  Fields f{};
  const int64_t days = time / 86400;
  const uint32_t rest = time % 86400;
  CivilFromDays(days, &f.year, &f.month, &f.day);
  f.hour = static_cast<int>(rest / 3600);
  f.minute = static_cast<int>(rest % 3600 / 60);
  f.second = static_cast<int>(rest % 60);
  f.weekday = static_cast<int>((days + 4) % 7);  // 1970-01-01 was a Thursday
  return f;
}

Fields LocalOrUtcFields(uint32_t time, bool local) {
  if (!local) return UtcFields(time);
  // The platform's 64-bit conversion holds every 32-bit time, so local dates
  // past 2038 are printed as they are, like UTC ones.
  struct tm tm;
  const time_t t = static_cast<time_t>(time);
  if (!localtime_r(&t, &tm)) return UtcFields(time);
  return Fields{tm.tm_year + 1900, tm.tm_mon, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec, tm.tm_wday};
}

// The last two digits of a field that is never negative.
inline unsigned Two(int v) { return static_cast<unsigned>(v) % 100u; }

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The decimal number at the start of text (0 without digits); stops growing past
// any range a date field can have, so long digit runs cannot wrap into range.
long ReadNumber(const char* text, const char** end) {
  // Growth stops at six digits: 99999 can still become 999999, and further digits are only read
  // over. Such a value stays above the limits the parsers test.
  long value = 0;
  for (; IsDigit(*text); text++) {
    if (value < 100000) value = value * 10 + (*text - '0');
  }
  if (end) *end = text;
  return value;
}

}  // namespace

uint32_t GetGMTNow() { return static_cast<uint32_t>(::time(nullptr)); }

time_t NativeTime(uint32_t time) { return static_cast<time_t>(time); }

void time2tm(struct tm* fields, uint32_t time, bool local) {
  if (time > 2147310847u) time = 2147310847u;
  const time_t t = static_cast<time_t>(time);
  struct tm* ok = local ? localtime_r(&t, fields) : gmtime_r(&t, fields);
  if (!ok) std::memset(fields, 0, sizeof *fields);
}

uint32_t MakeGMT(int year, int month, int day, int hour, int minute, int second) {
  uint32_t t = 0;
  return FieldsToTime(year, month, day, hour, minute, second, &t) ? t : 0;
}

void ExtractGMT(uint32_t time, int* year, int* month, int* day, int* hour, int* minute,
                int* second) {
  const Fields f = UtcFields(time);
  if (year) *year = f.year;
  if (month) *month = f.month;
  if (day) *day = f.day;
  if (hour) *hour = f.hour;
  if (minute) *minute = f.minute;
  if (second) *second = f.second;
}

// A comma is no separator, so "Sun, 06" loses "Sun," and the blank after it. "08:49:37" gives
// "49:37", which is how ParseGMT walks through the clock.
const char* SkipSpace(const char* text) {
  auto separator = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == '-';
  };
  while (*text && !separator(*text)) text++;
  while (*text && separator(*text)) text++;
  return text;
}

// Looks at just enough letters to tell the months apart, and reads a letter only if the one before
// was not the terminating NUL.
int GetMonth(const char* text) {
  const char c1 = Lower(text[0]);
  const char c2 = c1 ? Lower(text[1]) : 0;
  const char c3 = c2 ? Lower(text[2]) : 0;
  switch (c1) {
    case 'a': return c2 == 'p' ? 3 : 7;
    case 'd': return 11;
    case 'f': return 1;
    case 'j': return c2 == 'a' ? 0 : c3 == 'n' ? 5 : 6;
    case 'm': return c3 == 'r' ? 2 : 4;
    case 'n': return 10;
    case 'o': return 9;
    case 's': return 8;
    default: return -1;
  }
}

// *time is set to kNoTime first, so that a return of false leaves it there. The token after the
// weekday tells the form: a digit means day, month, year, clock; otherwise month, day, clock,
// year.
bool ParseGMT(const char* text, uint32_t* time) {
  *time = kNoTime;
  if (!text) return false;
  if (std::strcmp(text, "-") == 0) {
    *time = 0;
    return true;
  }
  // The first token is passed over without a look, so the text has to begin with a weekday;
  // without one the day would be lost.
  const char* p = SkipSpace(text);  // the weekday
  long day, month, year, hour, minute, second;
  if (IsDigit(*p)) {  // 06 Nov 1994 08:49:37 GMT, 06-Nov-94 08:49:37 GMT
    day = ReadNumber(p, nullptr);
    p = SkipSpace(p);
    month = GetMonth(p);
    p = SkipSpace(p);
    if (!IsDigit(*p)) return false;
    year = ReadNumber(p, nullptr);
    p = SkipSpace(p);
  } else {  // Nov  6 08:49:37 1994
    month = GetMonth(p);
    p = SkipSpace(p);
    day = ReadNumber(p, nullptr);
    p = SkipSpace(p);
    year = -1;
  }
  if (!IsDigit(*p)) return false;
  hour = ReadNumber(p, nullptr);
  p = SkipSpace(p);
  if (!IsDigit(*p)) return false;
  minute = ReadNumber(p, nullptr);
  p = SkipSpace(p);
  if (!IsDigit(*p)) return false;
  second = ReadNumber(p, nullptr);
  if (year < 0) {
    p = SkipSpace(p);
    if (!IsDigit(*p)) return false;
    year = ReadNumber(p, nullptr);
  }
  if (month < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59 ||
      year > 2300)
    return false;
  // Two-digit years: 40 becomes 2040, 94 becomes 1994. 41 to 69 become 1941 to 1969, which
  // FieldsToTime then refuses.
  if (year < 41) year += 2000;
  else if (year <= 1899) year += 1900;
  uint32_t t = 0;
  if (!FieldsToTime(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                    static_cast<int>(hour), static_cast<int>(minute), static_cast<int>(second),
                    &t))
    return false;
  *time = t;
  return true;
}

// Each ReadNumber call moves p past its digits and the test after it takes the slash, so 1/2/05 is
// accepted like 01/02/2005. Unlike in ParseGMT, *time keeps its old value on failure.
bool ParseDate(const char* text, uint32_t* time) {
  if (!text) return false;
  const char* p = text;
  if (!IsDigit(*p)) return false;
  const long month = ReadNumber(p, &p);
  if (month < 1 || month > 12 || *p++ != '/') return false;
  if (!IsDigit(*p)) return false;
  const long day = ReadNumber(p, &p);
  if (day < 1 || day > 31 || *p++ != '/') return false;
  if (!IsDigit(*p)) return false;
  long year = ReadNumber(p, &p);
  if (*p || year > 2300 || (year >= 100 && year < 1900)) return false;
  if (year <= 40) year += 2000;
  else if (year <= 99) year += 1900;
  // A date the 32-bit time cannot hold is refused rather than turned into "no time".
  uint32_t t = 0;
  if (!FieldsToTime(static_cast<int>(year), static_cast<int>(month - 1), static_cast<int>(day),
                    0, 0, 0, &t))
    return false;
  *time = t;
  return true;
}

void PrintDate822(uint32_t time, char* buffer) {
  const Fields f = UtcFields(time);
  std::snprintf(buffer, kDate822Size, "%s, %02d %s %04d %02d:%02d:%02d GMT", kWeekdays[f.weekday],
                f.day, kMonths[f.month], f.year, f.hour, f.minute, f.second);
}

void PrintGMT(uint32_t time, char* buffer) { PrintDate822(time, buffer); }

namespace {

// "08:49" or "08:49AM" after the date part already in buffer.
void AppendClock(char* buffer, size_t size, const Fields& f, bool hours24) {
  const size_t used = std::strlen(buffer);
  if (hours24) {
    std::snprintf(buffer + used, size - used, "%02d:%02d", f.hour, f.minute);
  } else {
    // Hours 0 and 12 both show as 12: 00:05 is 12:05AM, 12:05 is 12:05PM, 13:05 is 01:05PM.
    const int h12 = f.hour % 12 == 0 ? 12 : f.hour % 12;
    std::snprintf(buffer + used, size - used, "%02d:%02d%s", h12, f.minute,
                  f.hour < 12 ? "AM" : "PM");
  }
}

}  // namespace

void PrintDateTime(uint32_t time, bool local, bool hours24, char* buffer) {
  if (time == 0 || time == kNoTime) {
    std::strcpy(buffer, "Unknown");
    return;
  }
  const Fields f = LocalOrUtcFields(time, local);
  std::snprintf(buffer, kDateTimeSize, "%s %02d, %04d ", kMonths[f.month], f.day, f.year);
  AppendClock(buffer, kDateTimeSize, f, hours24);
}

void PrintSDateTime(uint32_t time, bool local, bool month_first, bool hours24, char* buffer) {
  if (time == 0 || time == kNoTime) {
    std::strcpy(buffer, "Unknown");
    return;
  }
  const Fields f = LocalOrUtcFields(time, local);
  std::snprintf(buffer, kDateTimeSize, "%02d/%02d/%02d at ", month_first ? f.month + 1 : f.day,
                month_first ? f.day : f.month + 1, f.year % 100);
  AppendClock(buffer, kDateTimeSize, f, hours24);
}

void PrintDate(uint32_t time, char* buffer) {
  const Fields f = UtcFields(time);
  std::snprintf(buffer, kDateSize, "%02u/%02u/%02u", Two(f.month + 1), Two(f.day), Two(f.year));
}

void PrintEuroDate(uint32_t time, char* buffer) {
  const Fields f = UtcFields(time);
  std::snprintf(buffer, kDateSize, "%02u/%02u/%02u", Two(f.day), Two(f.month + 1), Two(f.year));
}

int DaysInMonth(uint32_t time) {
  int year, month, day;
  // The cast comes before the subtraction, so times in the first 12 days go negative and give
  // December 1969 instead of wrapping.
  CivilFromDays(static_cast<int64_t>(time / 86400) - 12, &year, &month, &day);
  // First of the next month minus first of this one. month counts from 0, so month + 2 is the next
  // civil month; February 1996 gives 29.
  return static_cast<int>(DaysFromCivil(year + (month == 11), month == 11 ? 1 : month + 2, 1) -
                          DaysFromCivil(year, month + 1, 1));
}

namespace {
std::atomic<uint32_t> cur_seed{0};
}

int32_t RandomN(int32_t n) {
  uint32_t seed = cur_seed.load(std::memory_order_relaxed);
  for (;;) {
    const uint32_t start = seed ? seed : GetGMTNow() * 27941u + 1;
    if (n < 2) {
      if (seed == 0) cur_seed.compare_exchange_strong(seed, start);
      return 0;
    }
    const uint32_t next = start * 27941u + 1;
    // On failure seed is reloaded with the stored value and the step is computed again, so two
    // threads do not take the same step.
    if (cur_seed.compare_exchange_weak(seed, next, std::memory_order_relaxed)) {
      const uint32_t un = static_cast<uint32_t>(n);
      // The divisor is 2^30 / n rounded up, which keeps the quotient below n: for n = 3 it is
      // 357913942, and the largest dividend, 1073741823, gives 2.
      return static_cast<int32_t>((next % (1u << 30)) / ((un + (1u << 30) - 1) / un));
    }
  }
}
