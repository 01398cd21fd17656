#include "config/reportdef.h"

#include <cstring>

#include "config/vocabulary.h"

// Position t holds the letter of record type t (position 0 unused).
const char types[] =
    ".FzHABP!RXnQETDVWvwCYMlKUfrscibx..........."  // 0-42
    ".um@ZJNO$/~L{}....|....hj.........123456.789_GI0*^+()gpatqS-edy......."  // 43-112
    "`ko";  // 113-115                                                                     // 113-115
const char whats[] = "HIPJRW4FABC0NEXSTYKLVUOQM^~*evquy_l123iktgcxszboD/!$dwmrnhGjpfa+-Z";
const char hows[] = "NnPdtMFXZepEBfbvRVhSsKLlGgjYCcaIiTDQqHUoOrJWA";
const char filter_chars[] = "!$*()_+',~{}[]^|`@/:";

namespace {

constexpr int kMaxDefinition = 127;
constexpr int kMaxTitle = 63;
constexpr int kMaxColumns = 15;

bool ValidFilterChar(int type, char c) {
  if (FlCharToBy(c) > 67) return false;
  char tag[2] = {c, '\0'};
  return ValidFilter(type, tag);
}

// The nesting and special-row switches of the page engine, never a second or
// pop-up filter of a stored definition.
bool Structural(char c) {
  int n = FlCharToBy(c);
  return n == 32 || n == 33 || n == 36 || n == 51 || n == 67;
}

}  // namespace

int TypeOfLetter(char letter) {
  if (letter == '.' || letter == '\0') return 0;
  const char* at = std::strchr(types, letter);
  if (!at) return 0;
  int type = static_cast<int>(at - types);
  return type >= 1 && type <= 115 && type != 112 ? type : 0;
}

int FlCharToBy(char c) {
  if (c == '-') return 0;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 36;
  const char* at = c ? std::strchr(filter_chars, c) : nullptr;
  if (!at) return 68;
  int position = static_cast<int>(at - filter_chars);
  return position <= 6 ? 62 + position : 68;
}

char FlByToChar(int n) {
  if (n >= 0 && n <= 9) return static_cast<char>('0' + n);
  if (n >= 10 && n <= 35) return static_cast<char>('A' + n - 10);
  if (n >= 36 && n <= 61) return static_cast<char>('a' + n - 36);
  if (n >= 62 && n <= 81) return filter_chars[n - 62];
  return '0';
}

bool ValidReport(const char* definition) {
  if (!definition) return false;
  size_t length = std::strlen(definition);
  if (length > kMaxDefinition) return false;
  // A definition is one line: a control character could break the line of the
  // configuration file that stores it.
  for (const char* p = definition; *p; p++)
    if (static_cast<unsigned char>(*p) < 0x20) return false;
  const char* dot = std::strchr(definition, '.');
  size_t title = dot ? static_cast<size_t>(dot - definition) : length;
  if (title < 1 || title > kMaxTitle) return false;
  if (!dot) return true;  // an empty remainder

  // The selector: T S F [X [F2 [P]]], 3 to 6 characters.
  const char* selector = dot + 1;
  const char* end = std::strchr(selector, '.');
  size_t size = end ? static_cast<size_t>(end - selector) : std::strlen(selector);
  if (size == 0 && !end) return true;
  if (size < 3 || size > 6) return false;
  int type = TypeOfLetter(selector[0]);
  if (!type) return false;
  char sort[2] = {selector[1], '\0'};
  if (!std::strchr(whats, selector[1]) || !ValidSort(type, sort)) return false;
  if (!ValidFilterChar(type, selector[2])) return false;
  char special = size > 3 ? selector[3] : '\0';
  if (!ValidSpecial(type, special)) return false;
  for (size_t i = 4; i < size; i++)  // the second filter and the pop-up filter
    if (!ValidFilterChar(type, selector[i]) || Structural(selector[i])) return false;

  // The columns.
  int count = 0;
  while (end) {
    const char* column = end + 1;
    end = std::strchr(column, '.');
    size_t width = end ? static_cast<size_t>(end - column) : std::strlen(column);
    if (width == 0) break;  // an empty part ends the check
    if (width != 2 || ++count > kMaxColumns) return false;
    if (!std::strchr(whats, column[0]) || !std::strchr(hows, column[1])) return false;
    char tag[3] = {column[0], column[1], '\0'};
    if (!ValidColumn(type, special, tag)) return false;
    if (column[0] == 'Z' && end && end[1]) return false;  // details only last
  }
  return true;
}
