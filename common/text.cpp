/*
 * Builds constant tables for character classes and case at compile time, then uses them in text
 * matching, splitting, conversion, encoding and hashing helpers. The case-insensitive tests fold
 * each byte through the tables, so only ASCII letters are folded. IsStrIn relies on IsStrLead and
 * MatchVect on Match, so a change to an inner test shows in the outer one. Base64 and the base-128
 * code share one alphabet: encoders index it, and decoders look bytes up in its inverse, kDigits.
 * The tables never change, so the functions share no mutable state.
 */
#include "common/text.h"

#include <cstring>

#include "common/assert.h"

namespace {

// A byte can carry several bits: 'C' gives kCharUpper | kCharHex = 9 and '7' gives kCharDigit |
// kCharHex = 12, so test with a mask, not for equality.
constexpr unsigned char CtypeOf(int c) {
  unsigned char bits = 0;
  if (c >= 'A' && c <= 'Z') bits |= kCharUpper;
  if (c >= 'a' && c <= 'z') bits |= kCharLower;
  if (c >= '0' && c <= '9') bits |= kCharDigit | kCharHex;
  if ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) bits |= kCharHex;
  if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') bits |= kCharSpace;
  return bits;
}
// Only NUL maps to NUL, here and in LowerOf; the comparison loops depend on this to see a mismatch
// where one text ends first.
constexpr unsigned char UpperOf(int c) {
  return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}
constexpr unsigned char LowerOf(int c) {
  return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

}  // namespace

// The tables are written out through their generators so that they are constant
// data, initialised before any other code runs.
#define QEL_ROW(f, b)                                                                         \
  f(b + 0), f(b + 1), f(b + 2), f(b + 3), f(b + 4), f(b + 5), f(b + 6), f(b + 7), f(b + 8), \
      f(b + 9), f(b + 10), f(b + 11), f(b + 12), f(b + 13), f(b + 14), f(b + 15)
#define QEL_TABLE(f)                                                                        \
  {QEL_ROW(f, 0),   QEL_ROW(f, 16),  QEL_ROW(f, 32),  QEL_ROW(f, 48),  QEL_ROW(f, 64),     \
   QEL_ROW(f, 80),  QEL_ROW(f, 96),  QEL_ROW(f, 112), QEL_ROW(f, 128), QEL_ROW(f, 144),    \
   QEL_ROW(f, 160), QEL_ROW(f, 176), QEL_ROW(f, 192), QEL_ROW(f, 208), QEL_ROW(f, 224),    \
   QEL_ROW(f, 240)}

// The extern declarations in text.h give these const arrays external linkage; without them each
// would be private to this file.
const unsigned char __ctype_table[256] = QEL_TABLE(CtypeOf);
const unsigned char __toupper_table[256] = QEL_TABLE(UpperOf);
const unsigned char __tolower_table[256] = QEL_TABLE(LowerOf);

#undef QEL_TABLE
#undef QEL_ROW

#define QEL_BASE64_ALPHABET "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="
const char Base64Vector[66] = QEL_BASE64_ALPHABET;
namespace {
// Made from the same macro as Base64Vector, so the encoding and decoding alphabets cannot drift
// apart.
constexpr char kAlphabet[66] = QEL_BASE64_ALPHABET;
}  // namespace
#undef QEL_BASE64_ALPHABET

namespace {

// Plain char may be signed, and a byte such as 0xE9 would then index a table at -23; table lookups
// go through this cast.
inline unsigned char Byte(const char* p) { return static_cast<unsigned char>(*p); }
inline unsigned char Lower(const char* p) { return __tolower_table[Byte(p)]; }
inline unsigned char Upper(const char* p) { return __toupper_table[Byte(p)]; }
inline bool IsLetter(unsigned char c) { return (__ctype_table[c] & (kCharUpper | kCharLower)) != 0; }
inline bool IsDigit(unsigned char c) { return (__ctype_table[c] & kCharDigit) != 0; }

// The index of each byte in the first 64 characters of Base64Vector, -1 elsewhere.
struct DigitIndex {
  // The pad '=' stands at position 64, outside the digits, so it keeps -1: ParseBase128 stops at
  // it, and Base64Decode has to test for it before the lookup.
  signed char index[256];
  constexpr DigitIndex() : index() {
    for (int i = 0; i < 256; i++) index[i] = -1;
    // From a constexpr copy: an extern array is no constant expression for every compiler.
    for (int i = 0; i < 64; i++) index[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  }
};
constexpr DigitIndex kDigits;

}  // namespace

int IsStrLead(const char* prefix, const char* text) {
  for (; *prefix; prefix++, text++) {
    // A text shorter than the prefix fails here, its NUL differing from the prefix byte, so
    // nothing past its end is read.
    if (Lower(prefix) != Lower(text)) return 0;
  }
  return 1;
}

int IsStrIn(const char* key, const char* text) {
  if (!*key || !*text) return 0;
  const unsigned char first = Lower(key);
  const bool word_start = IsLetter(Byte(key));
  for (const char* p = text; *p; p++) {
    if (Lower(p) != first || !IsStrLead(key, p)) continue;
    // The p == text test must come before the read of p[-1]. For key "art" in "cart art", the hit
    // at index 1 follows 'c' and is passed over, and the search goes on to the one at index 5.
    if (!word_start || p == text || !IsLetter(Byte(p - 1))) return 1;
  }
  return 0;
}

int IsStrGT(const char* a, const char* b) {
  for (;; a++, b++) {
    if (!*a) return 0;
    // As signed values, bytes from 0x80 up sort before all ASCII: 0xE9 counts as -23. IsStrCmp
    // compares unsigned bytes, so the two orders differ there.
    const signed char ca = static_cast<signed char>(Upper(a));
    const signed char cb = static_cast<signed char>(Upper(b));
    if (ca > cb) return 1;
    if (ca < cb) return 0;
  }
}

int IsStrCmp(const char* a, const char* b) {
  for (;; a++, b++) {
    const int d = Upper(a) - Upper(b);
    // With d at 0, a NUL in a means b ends here too, so testing a alone is enough.
    if (d != 0 || !*a) return d;
  }
}

int Match(const char* keyword, const char* text) {
  for (; *keyword; keyword++, text++) {
    if (Lower(keyword) != Lower(text)) return 0;
  }
  // Digits do not block a match: "size" accepts "size=4" and "size2" but not "sizes" or
  // "size-max".
  const unsigned char next = Byte(text);
  return !(IsLetter(next) || next == '-' || next == '_');
}

int MatchVect(const char* text, const char* const* vect) {
  QEL_CHECK("Strings", vect, "vect");
  if (!text || !*text) return -1;
  // The order of vect matters when several keywords fit: with "size" before "size2", the text
  // "size2" gives the index of "size".
  for (int i = 0; vect[i]; i++) {
    if (Match(vect[i], text)) return i;
  }
  return -1;
}

int FindValue(const char* text, const char* const* array, int count) {
  for (int i = 0; i < count; i++) {
    // Null entries are skipped but still count towards the index.
    if (array[i] && std::strcmp(array[i], text) == 0) return i;
  }
  return -1;
}

void StrCopy(char* dest, const char* src, long size) {
  if (size < 1) return;
  long i = 0;
  for (; i < size - 1 && src[i]; i++) dest[i] = src[i];
  dest[i] = 0;
}

int64_t my_atoll(const char* text) {
  int64_t value = 0;
  for (const char* p = text; p && *p >= '0' && *p <= '9'; ++p) {
    int digit = *p - '0';
    // Checked before multiplying, so the signed value never overflows: at 922337203685477580 a
    // further 7 still fits and gives exactly INT64_MAX, while an 8 returns it early.
    if (value > (INT64_MAX - digit) / 10) return INT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

char* StrLoggable(char* dest, const char* text, long size) {
  if (size < 1) return dest;
  static const char kHexDigits[] = "0123456789abcdef";
  long used = 0;
  // A null text is logged as empty. Reading unsigned bytes keeps those from 0x80 up out of the
  // control range, so they are copied unchanged.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
    char piece[4];
    int n = 0;
    if (*p < 32 || *p == 127) {
      piece[n++] = '\\';
      piece[n++] = 'x';
      piece[n++] = kHexDigits[*p >> 4];
      piece[n++] = kHexDigits[*p & 15];
    } else if (*p == '\\') {
      piece[n++] = '\\';
      piece[n++] = '\\';
    } else {
      piece[n++] = static_cast<char>(*p);
    }
    // One place stays reserved for the NUL: a four-byte escape fits an empty buffer of size 5, but
    // with size 4 the result is empty.
    if (used + n > size - 1) break;
    for (int i = 0; i < n; ++i) dest[used++] = piece[i];
  }
  dest[used] = '\0';
  return dest;
}

char* StrToken(char** cursor, char sep) {
  char* start = *cursor;
  char* p = start;
  while (*p && *p != sep) p++;
  // Neighbouring separators yield empty fields: "a,,b" gives "a", "" and "b".
  if (*p) {
    *p = 0;
    *cursor = p + 1;
  } else {
    *cursor = p;
  }
  return start;
}

void lowcase(char* text) {
  for (; *text; text++) *text = static_cast<char>(Lower(text));
}

void upcase(char* text) {
  for (; *text; text++) *text = static_cast<char>(Upper(text));
}

int strindx(const char* text, int byte) {
  const char c = static_cast<char>(byte);
  if (c == 0) return 0;
  for (int i = 0; text[i]; i++) {
    if (text[i] == c) return i + 1;
  }
  return 0;
}

int32_t my_atol(const char* text) {
  bool negative = false;
  if (*text == '-') {
    negative = true;
    text++;
  }
  uint32_t value = 0;  // unsigned, so that the documented wrap-around is defined
  for (; IsDigit(Byte(text)); text++) value = value * 10 + static_cast<uint32_t>(*text - '0');
  // Negating in unsigned arithmetic lets "-2147483648" come out exactly.
  return static_cast<int32_t>(negative ? 0u - value : value);
}

void Base64EncodeLen(char* dest, const void* src, size_t length) {
  const unsigned char* s = static_cast<const unsigned char*>(src);
  for (; length >= 3; length -= 3, s += 3) {
    *dest++ = Base64Vector[s[0] >> 2];
    *dest++ = Base64Vector[((s[0] & 3) << 4) | (s[1] >> 4)];
    *dest++ = Base64Vector[((s[1] & 15) << 2) | (s[2] >> 6)];
    *dest++ = Base64Vector[s[2] & 63];
  }
  if (length > 0) {
    // s[1] is read only when it exists. The single byte 'M' (0x4D) gives indexes 19 and 16, hence
    // "TQ==".
    const unsigned second = length > 1 ? s[1] : 0;
    *dest++ = Base64Vector[s[0] >> 2];
    *dest++ = Base64Vector[((s[0] & 3) << 4) | (second >> 4)];
    *dest++ = length > 1 ? Base64Vector[(second & 15) << 2] : '=';
    *dest++ = '=';
  }
  *dest = 0;
}

void Base64Encode(char* dest, const char* text) { Base64EncodeLen(dest, text, std::strlen(text)); }

bool Base64Decode(char* dest, size_t dest_size, const char* text) {
  if (dest_size == 0) return false;
  size_t out = 0;
  dest[0] = 0;
  const size_t length = std::strlen(text);
  if (length % 4 != 0) return false;
  for (size_t i = 0; i < length; i += 4) {
    const char* g = text + i;
    int d[4];
    for (int k = 0; k < 4; k++) d[k] = g[k] == '=' ? 0 : kDigits.index[Byte(g + k)];
    if (d[0] < 0 || d[1] < 0 || d[2] < 0 || d[3] < 0) break;
    // A pad in the third or fourth place shortens the group, which must then be
    // the last; elsewhere it reads as the digit 0.
    const size_t count = g[2] == '=' ? 1 : g[3] == '=' ? 2 : 3;
    if (count < 3 && i + 4 != length) break;
    // Checked before the group is written, with room for its NUL, so a group that does not fit
    // leaves the earlier output intact and terminated.
    if (out + count + 1 > dest_size) break;
    // Four 6-bit digits form 24 bits, taken from the top byte down: "TQ==" gives 0x4D0000, and
    // with count 1 only 0x4D is stored.
    const uint32_t bits = (static_cast<uint32_t>(d[0]) << 18) | (static_cast<uint32_t>(d[1]) << 12) |
                          (static_cast<uint32_t>(d[2]) << 6) | static_cast<uint32_t>(d[3]);
    dest[out++] = static_cast<char>(bits >> 16);
    if (count > 1) dest[out++] = static_cast<char>(bits >> 8);
    if (count > 2) dest[out++] = static_cast<char>(bits);
    dest[out] = 0;
    if (i + 4 == length) return true;
  }
  // Either every group decoded (the empty text) or a fault stopped the walk.
  return length == 0;
}

char* PrintBase128(char* dest, uint32_t value) {
  // Five 7-bit digits cover 35 bits, enough for any 32-bit value. They are produced lowest first
  // and written out in reverse; 0 still gives one digit, "A".
  char digits[5];
  int n = 0;
  do {
    digits[n++] = static_cast<char>(value & 127);
    value >>= 7;
  } while (value);
  while (n > 0) {
    // The low six bits choose the character and bit 7 of the output adds 64. Value 200 splits into
    // 1 and 72, written as 'B' and 'I' | 0x80 (0xC9).
    const int d = digits[--n];
    *dest++ = static_cast<char>(static_cast<unsigned char>(Base64Vector[d & 63]) | (d >= 64 ? 0x80 : 0));
  }
  *dest = 0;
  return dest;
}

uint32_t ParseBase128(const char* text, const char** end) {
  uint32_t value = 0;
  for (;; text++) {
    const unsigned char c = Byte(text);
    const int index = kDigits.index[c & 0x7F];
    // NUL has no index, so the end of the text stops the loop. No digit at the start gives 0 with
    // *end at text; more than five digits can wrap the value.
    if (index < 0) break;
    value = value * 128 + static_cast<uint32_t>(index) + ((c & 0x80) ? 64 : 0);
  }
  if (end) *end = text;
  return value;
}

namespace {

// Assembles the word lowest byte first by shifts, which needs no alignment of the key.
inline uint32_t Word(const unsigned char* k) {
  return k[0] | (static_cast<uint32_t>(k[1]) << 8) | (static_cast<uint32_t>(k[2]) << 16) |
         (static_cast<uint32_t>(k[3]) << 24);
}

}  // namespace

// HashWords in text.h repeats this computation for 8 and 12 bytes, so the two must change
// together.
uint32_t hash(const void* key, size_t length, uint32_t initval) {
  const unsigned char* k = static_cast<const unsigned char*>(key);
  uint32_t a = 0x9e3779b9u, b = 0x9e3779b9u, c = initval;
  size_t left = length;
  for (; left >= 12; left -= 12, k += 12) {
    a += Word(k);
    b += Word(k + 4);
    c += Word(k + 8);
    HashMix(a, b, c);
  }
  // Adds the full length, not the tail's: a 13-byte key adds 13 here, then only k[0] of the tail
  // to a.
  c += static_cast<uint32_t>(length);
  // The lowest byte of c is taken by the length, so the tail's bytes 8-10 go above it.
  switch (left) {
    case 11: c += static_cast<uint32_t>(k[10]) << 24; [[fallthrough]];
    case 10: c += static_cast<uint32_t>(k[9]) << 16; [[fallthrough]];
    case 9: c += static_cast<uint32_t>(k[8]) << 8; [[fallthrough]];
    case 8: b += static_cast<uint32_t>(k[7]) << 24; [[fallthrough]];
    case 7: b += static_cast<uint32_t>(k[6]) << 16; [[fallthrough]];
    case 6: b += static_cast<uint32_t>(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += static_cast<uint32_t>(k[3]) << 24; [[fallthrough]];
    case 3: a += static_cast<uint32_t>(k[2]) << 16; [[fallthrough]];
    case 2: a += static_cast<uint32_t>(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
  }
  // Runs even when no tail is left, so an empty key is mixed once and a 12-byte key twice.
  HashMix(a, b, c);
  return c;
}
