// Record filters: the selection context of a report page (its set, up to three
// numbered filters and the drill-down selection of the page query), the 68
// numbered filters, matching against a configured pattern list, and the search
// test. Names are read through the current tables (server/namekeys.h).
#pragma once

#include <cstdint>

#include "config/cfgdesc.h"
#include "database/records.h"

constexpr int kFilterCount = 68;  // numbers 0-67; 68 is no filter
constexpr int kSelectionKinds = 24;

// The selection handed to FilterSelect.
struct FilterKey {
  uint32_t set;      // sub-report whose records are wanted
  uint32_t filter;   // first filter number, 0 none
  uint32_t filter2;  // second filter number, 0 none
  uint32_t filter3;  // the pop-up filter, 0 none
  uint32_t kind;     // drill-down selection kind 1-24, 0 none
  uint32_t key;      // string id of the selection text, or a number
  char text[256];    // the selection text, at most 255 characters
};

// True when the record is to be left out: another set (but for parse errors,
// server gaps and log files), a proxy-cluster member, one of the filters, or
// the drill-down selection.
bool IsFilter(const AnyEntry* record, int set, unsigned filter, unsigned filter2, unsigned filter3,
              int kind, unsigned long key, const char* text);
// Select callbacks for DataTable::SortSelect: the FilterKey's records, and the
// records of the set number arg points at (an int).
unsigned char FilterSelect(DataHeader* record, void* filterKey);
unsigned char MatchSet(DataHeader* record, void* set);
// True when filter number n leaves the record out. A number without a filter
// (28, above 67) is logged and leaves nothing out.
bool SubFilter(const AnyEntry* record, int set, unsigned n);
// The setting of user list k (1-12): User1 + 2(k - 1).
constexpr int UserListKey(int k) { return cfg::User1 + 2 * (k - 1); }
// True when the text matches list setting key of the set: the first item that
// matches decides, an item signed '-' or '+' excluding.
bool MatchList(int set, int key, const char* text);
// True when the search pattern leaves the record out: wildcards, a regular
// expression after "'", the opposite after a leading '~'. useName 0 searches a
// pair record's second name.
bool SearchMatch(const AnyEntry* record, const char* pattern, int useName);
