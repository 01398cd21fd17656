// The interactive report page: the REPORT, REPTEXT and REPXLS handlers and the
// page builder the static copy and the whole-report spreadsheet share.
#pragma once

#include "common/webutil.h"

class DataTable;
class StringTable;
struct Report;

// The REPORT handler: holds the database and builds the page, or the busy
// page when the database can't be had. Returns the end of the page.
char* ItemReport(char* out, CGIHeadRec* header, Report* rep, char* code, char* query, const char* context);

// Appends one page of rep to out (the response buffer), fills header, and
// returns true when rows remain after this page. staticPage is the page
// index of a static or exported page (0 for a served page; negative: rows
// from the first, all counted); query may be null and is changed in place.
bool SubItemReport(char* out, CGIHeadRec* header, Report* rep, char* code, int staticPage, char* query,
                   const char* context, StringTable* strings, DataTable* table);

// The words naming rep's sort order on the "Displaying items" line.
const char* SortName(const Report* rep);

// Installs the REPORT, REPTEXT and REPXLS handlers into the dispatcher; call
// at start-up, before the server starts.
void InstallReportHandlers();

// One character of a query value: "%" and two hex digits decode to a byte;
// NUL and '&' are returned without moving p.
int PullChar(const char*& p);
