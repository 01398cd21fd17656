// The page kit's current tables and the comparators that order records by
// their names, descriptions, weekdays and history columns.
//
// Filters and name keys read names through the current tables, which a page
// sets with Set_ST before it sorts or filters (the database's, or a private
// table of calculated rows). The tables, the history column and the
// description kind are kept per thread: each page runs on one worker, and two
// pages on two workers must not see each other's tables.
//
// Comparators return true when the first record may stand before the second,
// and true on equal keys, so the stable sorts keep equal records in order.
// InstallNameKeys hands ByName, ByRName, BySName, ByDayOfWeek, ByNameLen,
// ByDescription and ByHistCol to the database's sort table.
#pragma once

#include <cstdint>

#include "database/sortkeys.h"

class DataTable;
class StringTable;

// Installs the keys below into the database's sort table; call at start-up.
void InstallNameKeys();

void Set_ST(DataTable* table, StringTable* strings);
DataTable* CurTable();
StringTable* CurStrings();
// The history column ByHistCol sorts by: 0-13 months (newest first), 14-27
// weeks, 28-35 days; -1 none.
void SetHistCol(int column);
int GetHistCol();
// The translation kind GetDescription and ByDescription use.
void SetDescType(int kind);

// A host's display name: with lookup the resolved name of the DNS Translation
// record of the address when it has one, else the dotted address. The text
// lives in one of two buffers of the calling thread taken in turn, so two
// results may be compared; it may be of any length.
const char* HostName(unsigned long ip, unsigned char lookup);

// A code's display text for the description kind: regions (kind 101) as
// "region, country", other kinds their translation. A buffer of the calling
// thread, valid until its next call.
const char* GetDescription(const char* code);

// The name text of a record: the string of its name, a Host's HostName with
// lookup, or the decimal number of another numeric name. numberBuffer (16
// bytes) holds a number's text.
const char* RecordName(const DataHeader* record, char* numberBuffer);
// The second name: the text of the second key when there is one, else the name.
const char* RecordSecondName(const DataHeader* record, char* numberBuffer);

// The 32-bit word at offset in the record, 0 past the record's end.
uint32_t RecordWord(const DataHeader* record, int offset);

// Plain byte comparisons of the names and second names (ByName and BySName
// compare without regard to case).
unsigned char ByULName(DataHeader* a, DataHeader* b);
unsigned char BySULName(DataHeader* a, DataHeader* b);
