// Lists of texts in the configuration store, and the string table and pool
// that hold every text of the store.
//
// A list has a text form: items end at a comma, LF, CR or the end of the text;
// a backslash makes the next character part of the item (the backslash stays);
// separators and blanks between items are skipped and trailing blanks of an
// item are cut, so empty items never count.
#pragma once

#include <cstdint>

#include "database/strtable.h"

// The configuration string table and the pool that holds it, the lists and the
// per-set arrays. Both are made anew by every load, so texts and lists handed
// out stay valid until the next load.
extern StringTable* CST;
extern void* cfg_pool;

// Makes a fresh CST in a fresh cfg_pool, dropping the old ones.
void CFGResetStore();

// A stored list: item count, then that many CST string ids in item order.
// Lives in cfg_pool and is never changed in place.
struct ConfigList {
  int32_t count;
  STID items[1];  // really `count` entries
};

// Longest stored list item; longer items are cut.
constexpr int kListItemMax = 255;

// Reads one list text without copying it. Reading items with rising indexes
// costs one pass over the text in all.
class CFG_ListParse {
 public:
  CFG_ListParse();
  // REQUIRES: text stays unchanged while the reader is used. Null reads as "".
  void Parse(const char* text);
  int NumItems() const { return count_; }
  // Position and length of item `index`; an index out of range gives "" and 0.
  void Locate(int index, const char** start, int* length);
  // Copies item `index` into buffer (at most size - 1 bytes, NUL-terminated);
  // writes nothing when size <= 0.
  void GetItem(char* buffer, int size, int index);
  // True when text equals item `index` byte for byte.
  bool Equal(const char* text, int index);

 private:
  // Finds the item starting at or after pos; false at the end of the text.
  bool NextItem(const char* pos, const char** start, int* length, const char** after) const;

  int count_;          // items in the text
  int next_index_;     // index of the item after the one found last
  const char* text_;   // the text read
  const char* next_;   // where item next_index_ begins its search
};

// Parses text into a new list in cfg_pool, each item cut to 255 bytes and
// interned in CST. Never fails (out of memory is a broken invariant).
void ParseList(const char* text, ConfigList** list);
