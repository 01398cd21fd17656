// Report tabs, the explanation of an empty report and of a failed request,
// and the result pages of the e-mail and static-copy tools. The tabs live in
// reptabs.cpp, the explanations in explain.cpp (their tables in
// explain_tables.cpp), the tool pages in reptools.cpp.
//
// The page writers here append within the page buffer bound for this thread
// (PageBufferScope) and escape every text that is not their own markup.
#pragma once

#include <cstdint>

#include "common/webutil.h"

class DataTable;
class StringTable;
struct Report;

// Appends the tab bar of a page: the reports of catalogue report reportId's
// tab that are available to the requester (admin: the configuration login),
// with a menu tab and an overview tab when asked for, the current report
// marked when asked (and drawn even where it would not be available). A page
// that is no catalogue report (-1) or in no tab gets one marked tab under
// `title`, which also names a tab whose catalogue title is empty. Fewer than 8
// tabs take one row unless more than 3 of them need a width above 80; more take
// two, the current report in the row of its position. Returns the new end.
char* PutRepTabs(char* out, int reportId, const char* title, int set, bool menuTab, bool overviewTab,
                 bool markCurrent, bool admin, const char* context);

// Appends one row of tabs: the tab's reports at positions first to last - 1
// (last 999: to the end of the tab). A row with no tab to draw writes nothing.
char* SubRepTabs(char* out, int reportId, const char* title, int set, int first, int last, bool menuTab,
                 bool overviewTab, bool markCurrent, bool admin, const char* context);

// Appends why a report of record type `type` has no rows: a damaged database,
// missing or unreadable logs, a report switched off in the settings or without
// the information it needs, then what the sub-report, the search and the
// filters say, which outweighs the rest; "No items to display." when nothing
// applies. calculated is the private table of calculated rows or null; siteUrl
// the set's site address id. Rebuilds the unsorted record lists of the types
// it counts (never the rows of a report that has some). Returns the new end.
char* ExplainEmpty(DataTable* db, DataTable* calculated, int type, bool searching, unsigned filter,
                   unsigned filter2, char special, int set, uint32_t siteUrl, char* out);

// The user-list number (1-12) a list filter tests, 0 for other filters:
// 17, 18 and 30, 31 give 1, 2; 39 to 48 give 3 to 12; 49, 50 give 3, 4; 53 to
// 60 give 5 to 12.
int UserFilterNum(unsigned filter);

// Writes, from the start of out (size bytes), the failed request's name
// (abbreviated to rep->clipWidth) and why it failed: a known probe or worm, or
// the referrers of rep->set that point at it in rep->table (strings names
// them). Only http, https and ftp referrers become links; a fragment that does
// not fit is left out whole. Rebuilds the unsorted lists of those two
// referrer types. Returns the end.
char* ExplainProblem(char* out, int size, Report* rep, StringTable* strings, const char* request);

// Run the e-mail reports or the static copy now for one set (0 all) through
// the run hooks and write the result page at out; the busy page when the
// database can't be had, a queued message when sending failed or the hook is
// missing. Return the end.
char* DoEMail(char* out, CGIHeadRec* header, int set, const char* context);
char* DoStatic(char* out, CGIHeadRec* header, int set, const char* context);
