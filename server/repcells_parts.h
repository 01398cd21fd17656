// The pieces of one report cell that the cells family shares among its
// files: the call as every step reads it, the value step (what a column
// definition picks from the records) and the name step (the text formats
// with their links). Nothing outside server/repcells*.cpp includes this.
#pragma once

#include <cstdint>

#include "common/numbers.h"
#include "database/records.h"

class PageOut;
class StringTable;
struct Report;

// One call of DoItem.
struct CellCall {
  Report* rep;
  const AnyEntry* row;
  const AnyEntry* totals;      // all listed rows added up
  const AnyEntry* maxima;      // the largest value of each counter
  const AnyEntry* cumulative;  // the rows shown so far, this one included
  int days;                    // calendar days of the set
  int hundredths;              // length of the set (or the row) in hundredths of a day
  int bytesScale;              // VLScale code of the table's byte total
  int recentBytesScale;        // VLScale code of its recent byte total
  const char* context;         // page context
  StringTable* strings;        // the strings the row's ids name
  bool detail;                 // the row shows detail sub-lines
  bool cell;                   // write a table cell, else the bare value
  bool headingCell;            // the cell takes the heading style
  int column;                  // index into rep->columnSlots
  int recentWindow;            // hundredths of a day the weekly counters cover
  const OtherHits* detailList; // the row's detail list, or null
  char what;                   // column-definition letter (0 for an invalid code)
  char how;                    // column-format letter (0 for an invalid code)
  int rowType;                 // the row's record type
  bool served;                 // a served page: neither '@' nor '+' output
  bool lastColumn;             // the column is the report's last
};

// What the value step yields for one cell.
struct CellValue {
  uint32_t value = 0;      // count, time, string id or hundredths of a percent
  uint32_t total = 0;      // the totals record's figure
  uint32_t max = 0;        // the maxima record's figure
  uint32_t cum = 0;        // the cumulative record's figure
  uint32_t all = 0;        // the set's own figure
  VeryLong bytes{};        // byte columns: the amount
  VeryLong bytesTotal{};   // ... of the totals record
  VeryLong bytesMax{};     // ... of the maxima record
  VeryLong bytesAll{};     // ... of the set
  bool isBytes = false;    // a byte column: the byte fields hold the figures
  bool ownScale = false;   // a byte column shown in a unit chosen for the cell alone
  bool negative = false;   // a signed value below zero; value holds its magnitude
  bool none = false;       // nothing to show
  int decimals = 0;        // implied decimals of value: 0, 1 or 2
};

// The value that column c.what picks from the row and its companions.
void CellValueOf(const CellCall& c, CellValue* v);

// Record fields as the cells read them, by the record's type; a field the
// type does not hold reads as 0.
uint32_t CellWord(const AnyEntry* r, int offset);
uint32_t CellHits(const AnyEntry* r);
uint32_t CellVisits(const AnyEntry* r);
uint32_t CellEnters(const AnyEntry* r);
// The HitHistory of a record, or null for a type without one.
const HitHistory* CellHistory(const AnyEntry* r);
// Whether a Day or Day/Week row falls on a Saturday or Sunday.
bool CellWeekend(const AnyEntry* r);

// The text formats (S s K L l G g j Y C c a I i) with their detail sub-lines:
// writes the cell's content.
void CellName(PageOut& o, const CellCall& c, const CellValue& v);

// A drill-down target: catalogue report, selection kind and page title
// (already form-encoded).
struct CellDrill {
  int report;
  int mode;
  const char* title;
};
// The drill-down of a row in column c; false when the row has none (then
// *queued tells whether that is a misuse worth a message).
bool CellDrillOf(const CellCall& c, const char* text, CellDrill* out, bool* queued);
// The report that lists the requests of a Request or Request History row
// shown in a report of another type.
int CellRequestsReport(const CellCall& c);
