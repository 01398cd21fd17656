// Report definitions as the page kit reads them: the parsed form every page
// function receives, the parse of a definition handed to a page (a catalogue
// id in hexadecimal or '_' and a definition of its own), whether a report may
// be shown to a requester, and number formatting per report.
#pragma once

#include <cstdint>

#include "database/sortkeys.h"

class DataTable;
struct SetEntry;

constexpr int kReportColumns = 15;
constexpr int kReportTitle = 64;  // title bytes with the terminator

// One column kept from the definition.
struct ReportColumn {
  uint8_t what;        // column-definition code 1-66
  uint8_t how;         // column-format code 1-45
  uint32_t lastValue;  // the value the previous row showed, for formats that blank repeats
};

// One parsed definition with its page state. SelectReport fills the parsed
// fields; the page that draws the report fills those marked "page".
struct Report {
  char title[kReportTitle];  // blanks for '+', expanded; plain text, escaped where written
  SetEntry* setEntry;        // page: the Sub-Report record of the set
  int32_t set;               // the sub-report the definition was selected for
  int32_t reportId;          // catalogue id, -1 for a '_' definition
  uint32_t siteUrl;          // page: string id of the set's site address prefix
  uint32_t weekStart;        // page: first day of the week when the database was built
  DataTable* table;          // page: the database's table
  DataTable* rowTable;       // page: the table calculated rows were made from, else null
  uint32_t type;             // record type of the rows; a calculation may change it
  uint32_t defType;          // record type as defined
  DTCompare sort;            // sort in effect; the page query may change it
  DTCompare defSort;         // sort as defined
  uint32_t rowCount;         // page: 1-based position of the row being written
  uint32_t filter;           // first filter number
  uint32_t filter2;          // second filter number, else 0
  uint32_t popFilter;        // pop-up filter number, else 0
  uint8_t hasPopFilter;      // the definition has a pop-up filter
  uint8_t embedded;          // page: drawn inside another page
  uint8_t admin;             // the requester passed the configuration login
  uint8_t dropRefs;          // page: calculated rows share the database's strings
  uint8_t spreadsheet;       // spreadsheet output: plain numbers and unit names
  uint8_t nestedRows;        // page: parent rows group pair records by their first key
  uint8_t pieColours;        // page: legend rows of a pie chart are being written
  uint8_t rightNames;        // page: left-aligned cells are written right-aligned
  uint8_t nowrapNames;       // page: left-aligned cells do not wrap
  uint8_t staticOutput;      // page: written for the static copy, not served
  char special;              // special letter, or 0
  char clipWidth;            // width names are clipped to in cells
  uint32_t columnCount;      // columns kept (0-15)
  uint32_t cellCount;        // table cells of a row: columns plus their extra cells
  uint32_t parentHits;       // page: hits of the parent row above the pair records
  ReportColumn columnSlots[kReportColumns];
};

// Parses a definition for the set into rep: true when it is valid for the set
// and the requester. False leaves rep partly filled; it must not be used.
// The head is a catalogue id in hexadecimal (the catalogue's definition, the
// user's override if any, is parsed; whatever followed the id is ignored) or
// '_' and a title; anything after a '?' is not part of the definition.
// A '_' definition is held to the catalogue's access rules through
// DefinitionAvailable.
[[nodiscard]] bool SelectReport(Report* rep, int set, const char* definition, unsigned char admin);

// Whether catalogue report id may be shown: staticOutput for the static copy
// (a page context that begins with '.').
bool ReportAvailable(int reportId, int set, unsigned char staticOutput, unsigned char admin);

// Whether a definition of the requester's own (the '_' form) may be shown: its
// record type and special must be those of at least one catalogue report that
// is available to the requester, so that a URL can't show what the catalogue
// withholds (configuration-only reports, reports switched off for the set).
bool DefinitionAvailable(int type, char special, int set, unsigned char admin);

// Whether any report of catalogue menu m is available.
bool AnyReports(int set, int menu, unsigned char staticOutput, unsigned char admin);

// Writes value with 0, 1 or 2 implied decimals: plain digits for a
// spreadsheet report, else with the separators of the EuroDecimal setting.
// out needs 20 bytes. rep may be null (a page's own figures).
void FormatNumber(char* out, unsigned long value, int decimals, const Report* rep);
