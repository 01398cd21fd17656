// Report rows: one row of a report table, and the small graph of a row's
// last days that the day-graph formats put into a cell.
#pragma once

#include <cstdint>

struct HitHistory;
struct Report;
union AnyEntry;
class StringTable;

// Appends one row: its opening tag, a spacer cell and one cell per column.
// lastTime is the set's last hit time; lineNumber the row's 1-based number on
// the page; headingColumn the 1-based column styled as heading (0 or -1 none).
// REQUIRES (and for PutDayGraph): out lies in the page buffer bound on this
// thread (PageBufferScope).
char* DoLine(char* out, Report* rep, const AnyEntry* row, const AnyEntry* totals, const AnyEntry* maxima,
             const AnyEntry* cumulative, int days, int hundredths, uint32_t lastTime, int bytesScale,
             int recentBytesScale, int lineNumber, const char* context, StringTable* strings, bool detail,
             bool headingRow, int headingColumn);

// Appends the bar graph of the last `days` days (at most 32) of history;
// labels gives every bar a tooltip.
char* PutDayGraph(char* out, const HitHistory* history, const Report* rep, int days, int set, bool labels,
                  const char* context);
