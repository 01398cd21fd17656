// Counters and number formatting: the 62-bit byte counter VeryLong and the
// arithmetic every byte total and percentage goes through, and the formatters
// that turn counts, byte totals and durations into text.
//
// The floating-point functions compute in single precision on purpose: that
// precision is part of their results. Conversions of their results to integers
// saturate at the target type's limits instead of overflowing.
#pragma once

#include <cstdint>

// hi * 2^30 + lo; lo stays below 2^30 after every operation here. Stored in
// records and files in this order (big-endian in files). No overflow checks.
struct VeryLong {
  uint32_t hi;  // count of 2^30 units
  uint32_t lo;  // remainder, < 2^30
};

constexpr uint32_t kVLUnit = 1u << 30;
constexpr int kVLUnitNameSize = 10;  // unit name buffer of VLScale
constexpr int kVLPrintSize = 26;     // text buffer of VLPrint
constexpr int kCommaStrSize = 16;    // one CommaStr buffer

// Lower bounds (tenths of a second) of the duration buckets 1 to 35.
extern const uint32_t tenths_table[35];

// a += b.
void VLAdd(VeryLong* a, const VeryLong* b);
// a += n; n must not be negative (file sizes and offsets).
void VLAddS64(VeryLong* a, int64_t n);
// The same for a count given as its high and low 32-bit words.
inline void VLAddS64(VeryLong* a, uint32_t high, uint32_t low) {
  VLAddS64(a, static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low));
}
// a -= b; the caller keeps b <= a.
void VLSub(VeryLong* a, const VeryLong* b);
bool VLGT(const VeryLong* a, const VeryLong* b);
bool VLGE(const VeryLong* a, const VeryLong* b);
// -1, 0 or 1.
int VLCmp(const VeryLong* a, const VeryLong* b);
// a = b when b > a.
void VLMax(VeryLong* a, const VeryLong* b);

// Writes the unit name ("Bytes" ... "PetaBytes", kVLUnitNameSize bytes) and the
// scale code 0..14 whose rounded number stays within five digits.
void VLScale(const VeryLong* v, char* unit_name, int* scale);
// Writes v at scale code -2 (all digits, separators), -1 (all digits) or 0..14
// into out (kVLPrintSize bytes). euro: "." thousands and "," decimal sign.
void VLPrint(const VeryLong* v, int scale, char* out, int euro);
// part as hundredths of a percent of whole, truncated; 0 when whole is 0.
void VLPercent(const VeryLong* part, const VeryLong* whole, int32_t* out);
// v * mul / div rounded, as a 32-bit word; 0 when v or div is 0.
uint32_t VLMultDiv(const VeryLong* v, int32_t mul, int32_t div);
// v = v * mul / div rounded, in place; 0 when v or div is 0.
void VLFract(VeryLong* v, uint32_t mul, uint32_t div);

// One more than the number of significant bits: 1 for 0, 2 for 1, 33 for 2^31 and up.
// Inline: every crunched entry buckets its size with it.
inline int Log2(uint32_t x) { return x ? 33 - __builtin_clz(x) : 1; }
int VLLog2(const VeryLong* v);

// a * b / c plus one half, truncated; 0 when a or c is 0; negative results give 0.
uint32_t MultDiv(uint32_t a, int32_t b, int32_t c);
// a * b / c rounded half away from zero; 0 when a or c is 0.
int32_t MultDivL(int32_t a, int32_t b, int32_t c);
// part as rounded hundredths of a percent of whole, in integers; 0 when the
// (scaled) whole is 0.
void CntPercent(uint32_t part, uint32_t whole, uint32_t* out);

// Writes value with thousands separators. decimals 1: value in tenths; 2: in
// hundredths; else whole. style 0: "," and "."; 2: no separators and ".";
// other: "." and ",". out needs 20 bytes.
void PrintComma(char* out, uint32_t value, int decimals, int style);
// PrintComma(style 0, whole) into one of four buffers of the calling thread,
// taken in turn: valid until that thread's fourth later call.
const char* CommaStr(uint32_t value);
// The same for 64-bit counts (byte counts of large files), "," every three digits.
const char* CommaStr64(uint64_t value);
// Appends a duration to the text in out and returns the new end. style goes to
// PrintComma for day counts; html non-zero uses "&#160;" for every space.
char* PrintDuration(char* out, uint32_t seconds, int style, int html, int with_hours);
// The duration bucket (1..35) of tenths of a second; 4294967295 alone is 35.
int Log10thSecs(uint32_t tenths);
// Appends the bucket's label to the text in out and returns the new end.
char* Log10thName(char* out, uint32_t bucket);
