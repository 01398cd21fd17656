/*
 * Decides which columns, sorts and filters a data type may use, and converts between their tags,
 * program names and titles. The work is done by walking ColumnSpec tables up to the row with a
 * null tag and comparing each row's masks with those in type_groups. The validity checks share one
 * walk, and so do the lookups by program name. WriteSelect offers rows by their expanded title and
 * GetSelect turns a posted title back into a tag, so both need the same table and set. Nothing is
 * stored between calls.
 */
#include "config/vocabulary.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "common/webutil.h"
#include "config/catalogue.h"
#include "database/records.h"

namespace {

// Rows with every mask bit set ("-" and "0" filters, the blank column) apply
// to every type, even those without groups.
bool Applies(const ColumnSpec& row, int type, uint32_t extra) {
  // Tested apart because a type whose masks are both 0 shares no bit even with a full mask.
  if (row.mask1 == 0xFFFFFFFF && row.mask2 == 0xFFFFFFFF) return true;
  return (row.mask1 & (type_groups[type][0] | extra)) || (row.mask2 & type_groups[type][1]);
}

// Also keeps the type inside type_groups, which Applies indexes without a check of its own.
bool UsableType(int type) { return type >= 1 && type <= 115 && type != 112; }

}  // namespace

// The walk goes on past a row that has the tag but doesn't apply, so a tag may have several rows
// with different masks and one fitting row is enough.
bool ValidItem(int type, const ColumnSpec* table, const char* tag, uint32_t extra) {
  if (!UsableType(type) || !tag) return false;
  for (const ColumnSpec* row = table; row->tag; row++)
    if (std::strcmp(row->tag, tag) == 0 && Applies(*row, type, extra)) return true;
  return false;
}

bool ValidColumn(int type, char special, const char* tag) {
  if (tag && tag[0] == 'V' && type == 101) return false;
  // These special letters unlock the rows that carry bit 0x4000 in their first mask, whatever the
  // type's own mask says. ValidReport checks the letter first, so there 'C' comes only with type
  // 28 and 'h' only with type 3.
  uint32_t extra = (special == 'C' || special == 'h') ? 0x4000 : 0;
  return ValidItem(type, columns, tag, extra);
}

bool ValidSort(int type, const char* tag) { return ValidItem(type, sorts, tag, 0); }

// The first row ("-", don't show the pop-up) is no filter.
bool ValidFilter(int type, const char* tag) { return ValidItem(type, filters + 1, tag, 0); }

// Letters are case-sensitive: 'G' and 'g' are separate entries. A new special letter must be added
// here, or ValidReport refuses each definition that uses it.
bool ValidSpecial(int type, char letter) {
  switch (letter) {
    case '\0':
    case '0':
      return true;
    case 'A':
      return type == 4;
    case 'B':
    case 'V':
      return type == 5;
    case 'C':
      return type == 28;
    case 'D':
      return type == 31;
    case 'G':
    case 'R':
    case 'g':
    case 'h':
      return type == 3;
    case 'L':
      return type == 98;
    case 'M':
      return type == 44 || type == 45 || type == 114 || type == 115;
    case 'P':
      return type == 6;
    case 'Q':
      return type == 77 || type == 78;
    case 'e':
      return type == 26 || type == 103;
    default:
      return false;
  }
}

const char* FindTagByProgName(const ColumnSpec* table, const char* name) {
  if (!name) return nullptr;
  for (const ColumnSpec* row = table; row->tag; row++)
    if (row->prog_name[0] && Match(row->prog_name, name)) return row->tag;
  return nullptr;
}

const char* FindColumnTag(const char* name) { return FindTagByProgName(columns, name); }
const char* FindSortTag(const char* name) { return FindTagByProgName(sorts, name); }
// The first two rows ("-" and "0") have no program name.
const char* FindFilterTag(const char* name) { return FindTagByProgName(filters + 2, name); }

// A row without a program name yields "", which is different from the "Unknown" of a null or
// unlisted tag.
const char* ProgName(const ColumnSpec* table, const char* tag) {
  if (tag)
    for (const ColumnSpec* row = table; row->tag; row++)
      if (std::strcmp(row->tag, tag) == 0) return row->prog_name;
  return "Unknown";
}

const char* ColumnProgName(const char* tag) { return ProgName(columns, tag); }
const char* SortProgName(const char* tag) { return ProgName(sorts, tag); }
const char* FilterProgName(const char* tag) { return ProgName(filters, tag); }

bool HasHist(int type) { return type >= 0 && type < kDataTypes && (type_groups[type][0] & 0x40); }

// Uses the same mask test as WriteSelect but knows nothing of its excluded tags. Unlike in
// Applies, rows with full masks get no special treatment, so two zero masks select nothing.
bool AnySelect(const ColumnSpec* table, uint32_t mask1, uint32_t mask2) {
  for (const ColumnSpec* row = table; row->tag; row++)
    if ((row->mask1 & mask1) || (row->mask2 & mask2)) return true;
  return false;
}

char* WriteSelect(char* output, long size, const char* field, const ColumnSpec* table,
                  uint32_t mask1, uint32_t mask2, const char* selected, const char* excluded,
                  int32_t set) {
  if (size < 1) return output;
  long used = static_cast<long>(strnlen(output, size - 1));
  output[used] = '\0';
  // Appends text when it fits with room kept for the closing line, so a full
  // buffer loses options but the list stays well formed.
  static const char kClose[] = "</select>\n";
  // Counts the terminator too: in an empty buffer of 100 bytes, with the 10 characters of kClose
  // kept back, a text of up to 89 fits. A refused text leaves the output untouched.
  auto put = [&](const char* text, long keep) {
    long n = static_cast<long>(std::strlen(text));
    if (used + n + keep > size - 1) return false;
    std::memcpy(output + used, text, n + 1);
    used += n;
    return true;
  };
  char line[64 * 6 + 64];
  std::snprintf(line, sizeof line, "<select name=%s>\n", field);
  if (!put(line, sizeof kClose - 1)) return output + used;
  for (const ColumnSpec* row = table; row->tag; row++) {
    if (!((row->mask1 & mask1) || (row->mask2 & mask2))) continue;
    // A substring search, so for one-letter tags excluded is simply a string of letters to leave
    // out.
    if (excluded && std::strstr(excluded, row->tag)) continue;
    char title[64];
    char escaped[64 * 6 + 8] = "";
    WriteString(escaped, ExpandName(title, row->title, set), sizeof(escaped));
    bool chosen = selected && std::strcmp(row->tag, selected) == 0;
    // The options carry no value attribute, so a browser posts the title itself, which is what
    // GetSelect compares.
    std::snprintf(line, sizeof line, "<option%s>%s</option>\n", chosen ? " selected" : "", escaped);
    // Stops at the first option that doesn't fit instead of trying shorter ones, so the list is
    // cut at its end and has no gaps.
    if (!put(line, sizeof kClose - 1)) break;
  }
  // Can't fail, because each earlier put kept this room free.
  put(kClose, 0);
  return output + used;
}

// Compares unescaped titles expanded for the given set. If two applicable rows expand to the same
// title, the first is returned, so titles should differ within a type.
const char* GetSelect(const ColumnSpec* table, const char* posted, int type, int32_t set,
                      uint32_t extra) {
  if (!posted || type < 0 || type >= kDataTypes) return nullptr;
  for (const ColumnSpec* row = table; row->tag; row++) {
    if (!Applies(*row, type, extra)) continue;
    char title[64];
    if (std::strcmp(ExpandName(title, row->title, set), posted) == 0) return row->tag;
  }
  return nullptr;
}

const char* CFGTypeName(int type) {
  switch (type) {
    case 44: return "User Request";
    case 45: return "Refer Entry";
    case 101: return "Directory";
    case 103: return "Search Engine";
    case 104:
    case 113: return "Sub-Report";
    case 105: return "Referring Domain";
    case 114: return "Indexing Robot";
    case 115: return "Phrase/Entry Point";
    default: break;
  }
  // Types 113 to 115 were answered above, which leaves "Unknown" for 112 and numbers outside 1 to
  // 115.
  if (type >= 1 && type <= 111) return DTTypeName(type);
  return "Unknown";
}
