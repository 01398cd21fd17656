/*
 * Translates between the codes and letters of the definition tables, where codes count from 1 and
 * string positions from 0.
 */
#include "server/codetables.h"

#include <cstring>

// strchr would find '\0' at the end of the text, so it is refused beforehand.
int IndxStr(const char* text, char c) {
  if (!text || c == '\0') return -1;
  const char* at = std::strchr(text, c);
  return at ? static_cast<int>(at - text) : -1;
}

char KeyByCDef(int code) { return code >= 1 && code <= kColumnDefs ? whats[code - 1] : '\0'; }

// An absent letter gives -1 + 1 = 0, the code for none.
int CDefByKey(char letter) { return IndxStr(whats, letter) + 1; }

char HowByCFormat(int code) { return code >= 1 && code <= kColumnFormats ? hows[code - 1] : '\0'; }

int CFormatByHow(char letter) { return IndxStr(hows, letter) + 1; }

// Indexed by the type itself, without the -1 of the other tables.
char TypeByRType(int type) { return type >= 1 && type <= 115 && type != 112 ? types[type] : '\0'; }

int RTypeByType(char letter) { return TypeOfLetter(letter); }

// The left-aligned column formats; every other format is right-aligned.
constexpr char kLeftFormats[] = "BbvSsKLlGgjYCcaIiDQHoOrJW";

bool LeftAlignedFormat(char how, bool dateForm) {
  if (how == 'q') return dateForm;
  return how && std::strchr(kLeftFormats, how);
}

DTCompare SortByCDef(int code) { return code >= 1 && code <= kSortKeys ? sort_funct[code - 1] : nullptr; }

DTCompare SortByCKey(char letter) { return SortByCDef(CDefByKey(letter)); }
