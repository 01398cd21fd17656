// The code tables of report definitions: column-definition letters and the
// sort key each selects, column-format letters and record-type letters, by
// code and by letter. The letter strings themselves live with the definition
// check in config/reportdef.h; these are the lookups the page kit reads them
// through. Unknown codes and letters give 0 or null, never a fault.
#pragma once

#include "config/reportdef.h"
#include "database/sortkeys.h"

constexpr int kColumnDefs = 66;     // column-definition codes 1-66
constexpr int kColumnFormats = 45;  // column-format codes 1-45

// The column-definition letter of code 1-66, else 0.
char KeyByCDef(int code);
// The code of a column-definition letter, 0 when it is none.
int CDefByKey(char letter);
// The column-format letter of code 1-45, else 0.
char HowByCFormat(int code);
// The code of a column-format letter, 0 when it is none.
int CFormatByHow(char letter);
// The letter of record type 1-115 but 112 ('.' for a number without one), else 0.
char TypeByRType(int type);
// The record type of a type letter, 0 when it is none.
int RTypeByType(char letter);
// The comparator of column-definition code 1-66, else null.
DTCompare SortByCDef(int code);
// The comparator of a column-definition letter, else null.
DTCompare SortByCKey(char letter);
// Whether the cells and the heading of a column of format `how` are
// left-aligned: the text, link, host, date, bar, graph, range and group
// formats. 'q' shows a date (left) on pair records and under nested parent
// rows, a number (right) elsewhere; dateForm says which this cell shows.
bool LeftAlignedFormat(char how, bool dateForm = false);
// The 0-based position of c in text, -1 when absent (or c is the terminator).
int IndxStr(const char* text, char c);
