/*
 * Splits list texts into items and stores them as arrays of string ids. ParseList drives a
 * CFG_ListParse over the text, interning each item in CST and placing the array in cfg_pool. Both
 * globals are null until CFGResetStore runs, so it must come before the first ParseList. The
 * reader itself allocates nothing and only points into the caller's text.
 */
#include "config/listtext.h"

#include <cstring>
#include <new>

#include "common/assert.h"
#include "common/pool.h"

StringTable* CST = nullptr;
void* cfg_pool = nullptr;

void CFGResetStore() {
  // The table lives inside the pool and goes with it; its destructor is not run.
  if (cfg_pool) MPDelete(cfg_pool);
  cfg_pool = MPNew();
  void* place = MPAlloc(cfg_pool, (sizeof(StringTable) + 7) & ~size_t{7});
  CST = new (place) StringTable(cfg_pool);
}

namespace {

bool IsSeparator(char c) { return c == ',' || c == '\n' || c == '\r'; }

}  // namespace

// next_ copies text_, which works because text_ is declared first in the class.
CFG_ListParse::CFG_ListParse() : count_(0), next_index_(0), text_(""), next_(text_) {}

bool CFG_ListParse::NextItem(const char* pos, const char** start, int* length,
                             const char** after) const {
  for (;;) {
    while (*pos == ' ' || IsSeparator(*pos)) pos++;
    if (*pos == '\0') return false;
    const char* begin = pos;
    while (*pos && !IsSeparator(*pos)) {
      // Steps over the escaped character, so "a\,b, c" gives "a\,b" and "c". The pos[1] test keeps
      // a final backslash from skipping the NUL.
      if (*pos == '\\' && pos[1]) pos++;
      pos++;
    }
    const char* end = pos;
    while (end > begin && end[-1] == ' ') end--;
    if (end > begin) {
      *start = begin;
      *length = static_cast<int>(end - begin);
      *after = pos;
      return true;
    }
  }
}

void CFG_ListParse::Parse(const char* text) {
  text_ = text ? text : "";
  count_ = 0;
  const char* start;
  int length;
  const char* pos = text_;
  while (NextItem(pos, &start, &length, &pos)) count_++;
  next_index_ = 0;
  next_ = text_;
}

void CFG_ListParse::Locate(int index, const char** start, int* length) {
  *start = "";
  *length = 0;
  if (index < 0 || index >= count_) return;
  // The cursor only moves forward. After item 3 it stands at 4, so asking for 3 again rescans from
  // the start.
  if (index < next_index_) {
    next_index_ = 0;
    next_ = text_;
  }
  const char* s;
  int len;
  const char* after;
  while (NextItem(next_, &s, &len, &after)) {
    int found = next_index_++;
    next_ = after;
    if (found == index) {
      *start = s;
      *length = len;
      return;
    }
  }
}

void CFG_ListParse::GetItem(char* buffer, int size, int index) {
  if (size <= 0) return;
  const char* start;
  int length;
  Locate(index, &start, &length);
  // Size 4 turns "abcdef" into "abc".
  if (length > size - 1) length = size - 1;
  std::memcpy(buffer, start, length);
  buffer[length] = '\0';
}

bool CFG_ListParse::Equal(const char* text, int index) {
  const char* start;
  int length;
  Locate(index, &start, &length);
  // Lengths are compared first, so memcmp stays within both texts.
  return static_cast<int>(std::strlen(text)) == length && std::memcmp(text, start, length) == 0;
}

void ParseList(const char* text, ConfigList** list) {
  CFG_ListParse parse;
  parse.Parse(text);
  // A list fills at most one pool block; items past that are dropped.
  int count = parse.NumItems();
  constexpr int kMaxItems = static_cast<int>((MP_BLOCK_SIZE - 8) / sizeof(STID));
  if (count > kMaxItems) count = kMaxItems;
  // An empty list still reserves one slot, matching the declared array.
  size_t bytes = (sizeof(int32_t) + sizeof(STID) * (count > 0 ? count : 1) + 3) & ~size_t{3};
  ConfigList* made = static_cast<ConfigList*>(MPAlloc(cfg_pool, bytes));
  QEL_CHECK("Config", made != nullptr, "list!=nil");
  made->count = count;
  for (int i = 0; i < count; i++) {
    const char* start;
    int length;
    parse.Locate(i, &start, &length);
    if (length > kListItemMax) length = kListItemMax;
    made->items[i] = CST->Insert(start, length);
  }
  *list = made;
}
