// The layout vocabulary of report definitions: which column tokens, sort letters
// and filter letters each data type allows, the names page templates use for
// them, their titles for the layout editor, and the editor's choice lists.
//
// A row applies to a data type when its first group mask shares a bit with the
// type's first mask, or its second mask with the type's second mask.
#pragma once

#include <cstdint>

struct ColumnSpec {
  uint32_t mask1;
  uint32_t mask2;
  const char* tag;        // two characters for columns, one for sorts and filters; null ends a table
  const char* prog_name;  // the name page templates use ("" for a few rows)
  const char* title;      // may hold the placeholders of ExpandName
};

extern const ColumnSpec columns[];
extern const ColumnSpec sorts[];
extern const ColumnSpec filters[];

// Group masks of data types 0 to 115: [type][0] first, [type][1] second.
constexpr int kDataTypes = 116;
extern const uint32_t type_groups[kDataTypes][2];

// True when the data type (1-115 but 112) has a row with this tag in table that
// applies to it, with extra added to the type's first mask.
bool ValidItem(int type, const ColumnSpec* table, const char* tag, uint32_t extra);
bool ValidColumn(int type, char special, const char* tag);
bool ValidSort(int type, const char* tag);
bool ValidFilter(int type, const char* tag);
// Letter 0 (none) and '0' are valid for every type.
bool ValidSpecial(int type, char letter);

// The tag of the first row whose program name leads name as a whole word; null if none.
const char* FindTagByProgName(const ColumnSpec* table, const char* name);
const char* FindColumnTag(const char* name);
const char* FindSortTag(const char* name);
const char* FindFilterTag(const char* name);
// The program name of the first row with the tag; "Unknown" when none.
const char* ProgName(const ColumnSpec* table, const char* tag);
const char* ColumnProgName(const char* tag);
const char* SortProgName(const char* tag);
const char* FilterProgName(const char* tag);

// The type keeps a time history.
bool HasHist(int type);
// Any row of the table shares a bit with the masks.
bool AnySelect(const ColumnSpec* table, uint32_t mask1, uint32_t mask2);
// Appends an HTML choice list of the rows that apply to the masks (leaving out
// rows whose tag occurs in excluded, when given) after the text in output, a
// buffer of size bytes, and returns the new end. Options that would not fit
// are left out; the list is always closed when its first line fitted.
char* WriteSelect(char* output, long size, const char* field, const ColumnSpec* table,
                  uint32_t mask1, uint32_t mask2, const char* selected, const char* excluded,
                  int32_t set);
// The tag of the first row that applies to the type and whose expanded title
// equals posted; null when none.
const char* GetSelect(const ColumnSpec* table, const char* posted, int type, int32_t set,
                      uint32_t extra);
// The name of a data type for the layout editor.
const char* CFGTypeName(int type);
