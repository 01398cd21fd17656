// Calculated reports: the sorted, filtered rows of a report and their totals
// and maxima. Most reports list the records of their type as they are; a
// report with a special letter, and the types that exist only as reports
// (directories, search engines, world regions, sub-report lists, the pages a
// domain referred to), merge renamed source records into temporary tables on
// a pool of their own. Pair reports list parent rows, one per key, each
// followed by the pair records of its group.
//
// Every caller that got a saved table back gives the temporary tables back
// through ReleaseCalcReport, the one order in which that is safe, and only
// then gives the database back.
#pragma once

#include <cstdint>

#include "database/records.h"

class DataTable;
class StringTable;
struct FilterKey;
struct Report;

// Builds the rows of rep. REQUIRES: the caller holds the database, dt and st
// are its tables and current for the name keys, rep->type equals
// rep->defType, byFirst is 1, scratch holds 512 bytes.
// On return dt and st are the tables the rows live in (possibly temporary),
// rows the head of the sorted list (null for none), savedDt and savedSt the
// caller's tables when temporary ones were made (savedSt stays null when the
// temporary data table shares the caller's strings), pool the temporary
// tables' pool, subId the sub-selection id re-interned into a temporary
// string table (also stored in key.key), byFirst whether parent rows group
// pair records by their first key. Messages go to the caller's queue; any
// message means the report failed, yet the caller still releases.
// mode is the nesting mode the first filter gives (NestingMode).
void BuildCalcReport(Report* rep, DataTable*& dt, StringTable*& st, AnyEntry*& rows,
                     DataTable*& savedDt, StringTable*& savedSt, void*& pool, SetEntry* setRec,
                     FilterKey& key, unsigned long& subId, int subKind, char* scratch,
                     unsigned char mode, unsigned char& byFirst);

// Gives back what BuildCalcReport made, in the one safe order: the rows'
// string references (when the temporary table shares the caller's strings),
// the temporary data table, the temporary string table, then the pool; the
// saved tables become current again (dt, st and the name keys' tables). Ends
// the display preparation in every case. Safe to call when nothing was made.
void ReleaseCalcReport(Report* rep, DataTable*& dt, StringTable*& st, DataTable*& savedDt,
                       StringTable*& savedSt, void*& pool);

// The nesting mode the report's first filter gives for pair reports (0 to 3),
// clearing or replacing a structural filter as the page does; skipSpecials
// is set by filter 67 (rows named "(..." are left out).
int NestingMode(uint32_t& filter, bool& skipSpecials);

// Fills totals and maxima (each kMaxRecordSize bytes) and *count, the rows a
// page walk shows. search is the held search pattern ("" none), searchMode
// the mode SearchMatch takes, window the recent window in hundredths of a
// day, last the set's last entry time. Recent figures become rates per week.
void CalcTotalMax(AnyEntry* totals, AnyEntry* maxima, long* count, AnyEntry* rows, int mode,
                  unsigned char byFirst, unsigned char searchMode, char* search, Report* rep,
                  int window, unsigned long last);

// The row after current in a walk of the rows BuildCalcReport made last on
// this thread; null at the end. cursor, when not null, holds the current
// parent row of a pair report (set it to the first row to start); in a
// report of a pair type without pair records it moves with every row.
AnyEntry* NextRec(AnyEntry* current, AnyEntry** cursor, unsigned char byFirstKey, int mode);

// The number of pair records listed under parent row `parent` in the rows
// BuildCalcReport made last on this thread: those from its first pair record
// on whose first key (byFirstKey) or second key is the parent's name.
uint32_t PairGroupSize(const AnyEntry* parent, unsigned char byFirstKey);

// A parent row's group total, and the id of its first pair record in the
// table the pair records live in.
inline uint32_t ParentHits(const AnyEntry* r) { return r->pair.key2; }
inline uint32_t ParentFirstPair(const AnyEntry* r) { return r->pair.count; }
inline bool IsParentRow(const AnyEntry* r) { return !(r->h.flags & FLAG_KEY2); }

// The record type holding the pair data of report type 44, 45, 114 or 115,
// or 0 (queuing a message for another type).
int MapHMType(DataTable* dt, int reportType);

// True for the filters that judge a pair record by its own name or kind.
bool EarlyFilter(unsigned filter);

// A select predicate that takes every record.
unsigned char DropAll(DataHeader*, void*);
