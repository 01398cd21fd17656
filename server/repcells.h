// Report cells: one cell of one report row, the one place where the meaning
// of every column definition and the form of every column format is decided.
#pragma once

#include <cstdint>

struct OtherHits;
struct Report;
union AnyEntry;
class StringTable;

// Appends one cell of column `column` of rep (or, without `cell`, the bare
// value text). totals, maxima and cumulative are records of the row's type;
// days is the set's calendar days, hundredths its (or the row's) length in
// hundredths of a day; the scales are VLScale codes; recentWindow is the
// hundredths of a day the weekly counters cover; detailList is the row's
// detail list or null. Every text from the logs is escaped, and only http,
// https and ftp addresses become links. In text, spreadsheet and e-mail
// output ('@' and '+') bars and day graphs write nothing. Returns the new end.
// REQUIRES: out lies in the page buffer bound on this thread (PageBufferScope),
// column < kReportColumns names a kept column of rep.
char* DoItem(char* out, Report* rep, const AnyEntry* row, const AnyEntry* totals, const AnyEntry* maxima,
             const AnyEntry* cumulative, int days, int hundredths, int bytesScale, int recentBytesScale,
             const char* context, StringTable* strings, bool detail, bool cell, int column, int recentWindow,
             const OtherHits* detailList, bool headingCell);
