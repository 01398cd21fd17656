// Report tabs, the explanation of an empty report and of a failed request,
// and the result pages of the e-mail and static-copy tools.
#pragma once

#include <cstdint>

#include "common/webutil.h"

class DataTable;
class StringTable;
struct Report;

// Appends the tab bar of a page: the reports of catalogue report reportId's
// tab (-1 for a page that is no catalogue report, shown under title), with a
// menu tab and an overview tab when asked for.
char* PutRepTabs(char* out, int reportId, const char* title, int set, bool menuTab, bool overviewTab,
                 bool markCurrent, bool admin, const char* context);

// Appends one row of tabs: the tab's reports at positions first to last - 1
// (last 999: to the end of the tab).
char* SubRepTabs(char* out, int reportId, const char* title, int set, int first, int last, bool menuTab,
                 bool overviewTab, bool markCurrent, bool admin, const char* context);

// Appends why a report of record type `type` has no rows. calculated is the
// private table of calculated rows or null; siteUrl the set's site address id.
char* ExplainEmpty(DataTable* db, DataTable* calculated, int type, bool searching, unsigned filter,
                   unsigned filter2, char special, int set, uint32_t siteUrl, char* out);

// The user-list number (1-12) a list filter tests, 0 for other filters.
int UserFilterNum(unsigned filter);

// Writes, from the start of out (size bytes), the failed request's name and
// why it failed; returns the end.
char* ExplainProblem(char* out, int size, Report* rep, StringTable* strings, const char* request);

// Run the e-mail reports or the static copy now for one set (0 all) and write
// the result page; return the end.
char* DoEMail(char* out, CGIHeadRec* header, int set, const char* context);
char* DoStatic(char* out, CGIHeadRec* header, int set, const char* context);
