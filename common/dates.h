// Dates and random numbers. Every calendar time of the program is unsigned
// 32-bit seconds since 1970-01-01 00:00 UTC; 0 and 0xFFFFFFFF mean "no time"
// wherever a time is printed for people. Month and weekday names are English
// and no locale is ever consulted.
#pragma once

#include <cstdint>
#include <ctime>

constexpr uint32_t kNoTime = 0xFFFFFFFFu;
constexpr int kDate822Size = 32;    // PrintDate822, PrintGMT
constexpr int kDateTimeSize = 22;   // PrintDateTime, PrintSDateTime
constexpr int kDateSize = 12;       // PrintDate, PrintEuroDate

// The current time.
uint32_t GetGMTNow();
// The platform's file time for a program time (the same value here).
time_t NativeTime(uint32_t time);
// Fills fields in local time or UTC. Times above 2147310847 are lowered to it;
// when the conversion fails all fields are 0.
void time2tm(struct tm* fields, uint32_t time, bool local);
// The time of those UTC fields (month 0..11); out-of-range fields normalise
// (day 0 is the last day of the month before). 0 for years before 1970 or when
// the result does not fit.
uint32_t MakeGMT(int year, int month, int day, int hour, int minute, int second);
// The UTC fields of time (full year, month 0..11, day 1..31), into each output given.
void ExtractGMT(uint32_t time, int* year, int* month, int* day, int* hour, int* minute,
                int* second);
// Skips the current token (up to a blank, tab, LF, CR, ':' or '-') and then all
// such separators; returns the start of the next token.
const char* SkipSpace(const char* text);
inline char* SkipSpace(char* text) {
  return const_cast<char*>(SkipSpace(static_cast<const char*>(text)));
}
// Month 0..11 of an English month name told by its first letters, any case; -1 if none.
int GetMonth(const char* text);
// Parses the three HTTP date forms (and "-" as time 0). False with *time = 0xFFFFFFFF.
bool ParseGMT(const char* text, uint32_t* time);
// Parses MM/DD/YY or MM/DD/YYYY to midnight UTC of that day; false on any malformed part.
bool ParseDate(const char* text, uint32_t* time);
// "Sun, 06 Nov 1994 08:49:37 GMT" (kDate822Size bytes).
void PrintDate822(uint32_t time, char* buffer);
void PrintGMT(uint32_t time, char* buffer);
// "%b %d, %Y %H:%M" (hours24) or "%b %d, %Y %I:%M%p"; "Unknown" for no time.
void PrintDateTime(uint32_t time, bool local, bool hours24, char* buffer);
// "%m/%d/%y at ..." (month_first) or "%d/%m/%y at ...", 24 or 12 hours; "Unknown" for no time.
void PrintSDateTime(uint32_t time, bool local, bool month_first, bool hours24, char* buffer);
// "%m/%d/%y" and "%d/%m/%y" in UTC (kDateSize bytes).
void PrintDate(uint32_t time, char* buffer);
void PrintEuroDate(uint32_t time, char* buffer);
// Days of the month containing the day 12 days before time (UTC); pass a day
// in the second half of a month to get that month's length.
int DaysInMonth(uint32_t time);
// A pseudo-random number 0..n-1 (0 when n < 2); shared state, one atomic step per draw.
int32_t RandomN(int32_t n);
