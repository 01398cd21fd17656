// Sort keys and list sorting. A comparator takes two records of one type and
// returns non-zero when the first may stand before the second; every key
// orders records from the best to the worst and returns true on equal keys, so
// the stable sorts below keep equal records in their input order.
//
// A sort works on the records of one per-type list gathered into an array of
// DTSortItem; the pieces link the items by index (never by pointer into the
// pages) and DTSort puts the array into the sorted order.
#pragma once

#include <cstdint>
#include <vector>

#include "database/records.h"

class StringTable;

using DTCompare = unsigned char (*)(DataHeader* a, DataHeader* b);

// One record of a list being sorted.
struct DTSortItem {
  DataHeader* rec;
  uint32_t id;          // the record's id in its table
  int32_t link;         // index of the next item of a partial list, -1 at the end
  const char* text;     // the name text while a name sort runs
};

// The 66 comparators chosen by sort number in report definitions.
constexpr int kSortKeys = 66;
extern const DTCompare sort_funct[kSortKeys];

// --- The database's keys ---
unsigned char DTByHits(DataHeader* a, DataHeader* b);
unsigned char DTByRHits(DataHeader* a, DataHeader* b);
unsigned char DTByCurHits(DataHeader* a, DataHeader* b);
unsigned char DTByPages(DataHeader* a, DataHeader* b);
unsigned char DTByDowns(DataHeader* a, DataHeader* b);
unsigned char DTByNPageNDown(DataHeader* a, DataHeader* b);
unsigned char DTByErrs(DataHeader* a, DataHeader* b);
unsigned char DTByCurErrs(DataHeader* a, DataHeader* b);
unsigned char DTByRequests(DataHeader* a, DataHeader* b);
unsigned char DTByBytes(DataHeader* a, DataHeader* b);
unsigned char DTByCurBytes(DataHeader* a, DataHeader* b);
unsigned char DTByBytesPerHit(DataHeader* a, DataHeader* b);
unsigned char DTByHijackBytes(DataHeader* a, DataHeader* b);
unsigned char DTByHijacks(DataHeader* a, DataHeader* b);
unsigned char DTByHijackPercent(DataHeader* a, DataHeader* b);
unsigned char DTByOldest(DataHeader* a, DataHeader* b);
unsigned char DTByNewest(DataHeader* a, DataHeader* b);
unsigned char DTByHitsPerDay(DataHeader* a, DataHeader* b);
unsigned char DTByVisits(DataHeader* a, DataHeader* b);
unsigned char DTByUnique(DataHeader* a, DataHeader* b);
unsigned char DTByTrackVisits(DataHeader* a, DataHeader* b);
unsigned char DTBySrchVisits(DataHeader* a, DataHeader* b);
unsigned char DTByRobotVisits(DataHeader* a, DataHeader* b);
unsigned char DTByReloads(DataHeader* a, DataHeader* b);
unsigned char DTByViews(DataHeader* a, DataHeader* b);
unsigned char DTByDuration(DataHeader* a, DataHeader* b);
unsigned char DTByEnter(DataHeader* a, DataHeader* b);
unsigned char DTByExit(DataHeader* a, DataHeader* b);
unsigned char DTBySingle(DataHeader* a, DataHeader* b);
unsigned char DTByTotTime(DataHeader* a, DataHeader* b);
unsigned char DTByTime(DataHeader* a, DataHeader* b);
unsigned char DTBySteps(DataHeader* a, DataHeader* b);
unsigned char DTByGoal1s(DataHeader* a, DataHeader* b);
unsigned char DTByGoal2s(DataHeader* a, DataHeader* b);
unsigned char DTByGoal1Percent(DataHeader* a, DataHeader* b);
unsigned char DTByGoal2Percent(DataHeader* a, DataHeader* b);
unsigned char DTByValue(DataHeader* a, DataHeader* b);
unsigned char DTByValueHits(DataHeader* a, DataHeader* b);
unsigned char DTByValueVisits(DataHeader* a, DataHeader* b);
unsigned char DTByValueGoal1s(DataHeader* a, DataHeader* b);
unsigned char DTByValueGoal2s(DataHeader* a, DataHeader* b);
unsigned char DTByLeakage(DataHeader* a, DataHeader* b);
unsigned char DTByRecentChange(DataHeader* a, DataHeader* b);
unsigned char DTByGrowth(DataHeader* a, DataHeader* b);
unsigned char DTByRGrowth(DataHeader* a, DataHeader* b);
unsigned char DTByErrGrowth(DataHeader* a, DataHeader* b);
unsigned char DTByRErrGrowth(DataHeader* a, DataHeader* b);
unsigned char DTByNameNum(DataHeader* a, DataHeader* b);
unsigned char DTByRNameNum(DataHeader* a, DataHeader* b);
unsigned char DTBySet(DataHeader* a, DataHeader* b);
unsigned char DTByLogLines(DataHeader* a, DataHeader* b);
unsigned char DTByLogValid(DataHeader* a, DataHeader* b);
unsigned char DTByLogErrs(DataHeader* a, DataHeader* b);
unsigned char DTByLogFiltered(DataHeader* a, DataHeader* b);
unsigned char DTByLogSkipped(DataHeader* a, DataHeader* b);
unsigned char DTByLogNotIn(DataHeader* a, DataHeader* b);
unsigned char DTByLogSize(DataHeader* a, DataHeader* b);
unsigned char DTByLogDisk(DataHeader* a, DataHeader* b);
unsigned char DTByLogDate(DataHeader* a, DataHeader* b);

// True for the types whose records hold the Hits counters at offset 12.
bool DTHasHits(int type);
// The goal-1 and goal-2 counts of a record where the goal keys read them, 0
// for a type that counts no goals; the hijack count where DTByHijacks reads
// it. The page filters test the same words.
uint32_t DTGoal1Count(const DataHeader* r);
uint32_t DTGoal2Count(const DataHeader* r);
uint32_t DTHijackCount(const DataHeader* r);

// The views of a request: hits - reloads when hits exceed reloads, else 1
// with any hits and 0 without.
uint32_t DTCalcViews(const FileEntry* e);

// --- The page layer's name and history keys ---
// They read names through the page layer's current tables and settings, so
// the page layer supplies them with DTSetNameKeys. The functions below are the
// entries of sort_funct (and what DTSort recognises ByName by); each calls the
// supplied key, and one not supplied leaves the list in its input order.
// ByHitsSName is DTByHits itself.
struct DTNameKeys {
  DTCompare by_name = nullptr;
  DTCompare by_rname = nullptr;
  DTCompare by_sname = nullptr;
  DTCompare by_day_of_week = nullptr;
  DTCompare by_name_len = nullptr;
  DTCompare by_description = nullptr;
  DTCompare by_hist_col = nullptr;
};
// Installs the page layer's keys; call once at start-up, before any sort.
void DTSetNameKeys(const DTNameKeys& keys);

unsigned char ByName(DataHeader* a, DataHeader* b);
unsigned char ByRName(DataHeader* a, DataHeader* b);
unsigned char BySName(DataHeader* a, DataHeader* b);
unsigned char ByHitsSName(DataHeader* a, DataHeader* b);
unsigned char ByDayOfWeek(DataHeader* a, DataHeader* b);
unsigned char ByNameLen(DataHeader* a, DataHeader* b);
unsigned char ByDescription(DataHeader* a, DataHeader* b);
unsigned char ByHistCol(DataHeader* a, DataHeader* b);

// --- Sorting ---

// Puts `items` into sorted order: nothing for an empty list or no comparator;
// a bucket pre-sort for the large flat lists, a name sort for ByName on
// string names, else the stable merge sort. st gives the name texts.
void DTSort(std::vector<DTSortItem>& items, DTCompare cmp, StringTable* st);

// The pieces, over items linked by index from `head`; each returns the head
// of its result (-1 for an empty list).
int DTMerge(DTSortItem* items, int a, int b, DTCompare cmp);
int DTSortMerge(DTSortItem* items, int head, DTCompare cmp);
int DTSortBins(DTSortItem* items, int head, DTCompare cmp, int word, uint8_t descending);
int DTMergeName(DTSortItem* items, int a, int b);
int DTSortName(DTSortItem* items, int head, StringTable* st);
