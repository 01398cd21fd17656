// Report headings: the sub-heading block above a report table, its heading
// row with the re-sort links, the URL and hidden form fields of a report page,
// and the small naming helpers the heading row, the cells and other pages
// share. The page functions append HTML to the caller's page text (which ends
// at its first NUL) and return the new end.
#pragma once

#include <cstdint>

#include "config/catalogue.h"

struct Report;
struct ReportEntry;
struct SetEntry;

// The 48 hour names: "Midnight", "1&#160;AM" ... "11&#160;PM", then "0000" to
// "2300" for the 24-hour form.
extern const char* const hour_names[48];

// The centred block of the report's title, the set's name and the warnings of
// a run in progress or of a database that ran out of memory. The caller closes
// the table it opens.
char* PutRepSubHead(char* out, const ReportEntry* reportRec, const SetEntry* setEntry, const char* title,
                    const char* setName, bool configLogin, const char* context);

// The heading row of rep's table. The unit names are those chosen for the
// table's byte and recent-byte totals; code, kind, name, search and
// filterLetter describe the page as shown, for the re-sort links.
char* DoHeading(char* out, Report* rep, const char* bytesUnit, const char* recentBytesUnit, const char* code,
                bool singleLine, const char* context, int kind, const char* name, const char* search,
                char filterLetter);

// Appends the URL of a report page: command is "report", "reptext", "repxls"
// or "fullxls"; name (kind M) may be null or empty; sort may be null or
// empty; filterLetter 0 or '-' for none; page 0 for none; search is the held
// search pattern (null or empty for none).
char* RepName(char* out, int set, const char* context, const char* command, const char* code, int kind,
              const char* name, const char* sort, char filterLetter, int page, const char* search);

// Appends the hidden form fields that repeat a report page's query.
char* RepArgs(char* out, int kind, const char* name, const char* sort, char filterLetter, int page,
              const char* search);

// The end of a heading or row cell with the spacer cell after it: the last
// column's left-aligned cell takes a narrower spacer than every other cell.
const char* CellEnd(bool leftAligned, bool lastColumn);

// Whether the counts of rep's rows are visits rather than hits.
bool HitsAreVisits(const Report* rep);

// Goal1sName and Goal2sName, the HTML-escaped names of a set's goal kinds in
// a buffer of the calling thread, live in config/catalogue.h: the catalogue's
// titles need them and the configuration store sits below the page kit.

// Writes (does not append) the value heading.
void ValueName(char* out);

// The month and day of a time (day and month with EuroDates on); returns the year.
int MonthDayEuro(uint32_t time, int* first, int* second);

// Writes (does not append) the display of a time-valued row name.
void FormatDate(char* out, uint32_t value, int rowType, char special, int weekStart);
