// Text utilities: the program's own ASCII character tables, keyword and prefix
// tests, bounded copy and splitting, Base64, the base-128 number code, the
// decimal reader and the lookup2 hash. Nothing here allocates; all texts are
// NUL-terminated byte strings in the caller's buffers, and no locale is read.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// Class bits of __ctype_table. Bytes 0x80-0xFF have no class.
enum : unsigned char {
  kCharUpper = 1,   // 'A'-'Z'
  kCharLower = 2,   // 'a'-'z'
  kCharDigit = 4,   // '0'-'9'
  kCharHex = 8,     // '0'-'9', 'A'-'F', 'a'-'f'
  kCharSpace = 0x10 // tab, LF, VT, FF, CR, blank
};

// 256 entries each, indexed by the unsigned byte value.
extern const unsigned char __ctype_table[256];
extern const unsigned char __toupper_table[256];
extern const unsigned char __tolower_table[256];

// The Base64 alphabet followed by the pad '=' (65 characters and a NUL); also
// the digit alphabet of the base-128 code.
extern const char Base64Vector[66];

// --- Comparison and keyword tests (case-insensitive through the tables) ---

// True when `prefix` is the leading part of `text`; an empty prefix leads every text.
int IsStrLead(const char* prefix, const char* text);
// True when `key` occurs in `text` at a word start (a key starting with a
// letter must not follow a letter). An empty key or text gives false.
int IsStrIn(const char* key, const char* text);
// True when a sorts after b (upper-cased bytes compared as signed chars); a
// prefix never sorts after the longer text.
int IsStrGT(const char* a, const char* b);
// toupper(a[i]) - toupper(b[i]) at the first difference (unsigned bytes), 0 when equal.
int IsStrCmp(const char* a, const char* b);
// Whole-word keyword test: the keyword leads the text and the next text byte is
// not a letter, '-' or '_'.
int Match(const char* keyword, const char* text);
// Index of the first keyword of the null-terminated `vect` that Match accepts;
// -1 for a null or empty text, an empty vect or no match. vect must not be null.
int MatchVect(const char* text, const char* const* vect);
// Index of the first of `count` entries equal to text (case-sensitive); -1 if none.
int FindValue(const char* text, const char* const* array, int count);

// --- Copying, splitting and case ---

// Copies at most size - 1 bytes and always terminates; size 1 gives an empty
// text. A size below 1 means there is no room at all: nothing is written.
void StrCopy(char* dest, const char* src, long size);
// Copies text from a peer or a file name for the program's log: every control
// byte (below 32, and 127) becomes "\xNN" and a backslash "\\", so no peer can
// end a log line, forge the next one or send terminal escapes. Always
// terminated within size bytes (nothing is written for size < 1); an escape
// that does not fit is left out whole. Returns dest.
char* StrLoggable(char* dest, const char* text, long size);
// Returns the field at *cursor up to the next `sep` (not NUL), which becomes a
// NUL; the cursor moves past it. Without another separator the rest is returned
// and the cursor stays on the final NUL, so later calls return empty texts.
char* StrToken(char** cursor, char sep);
// Maps the text in place through the tables.
void lowcase(char* text);
void upcase(char* text);
// 1-based position of the first `byte` in text; 0 when absent or NUL.
int strindx(const char* text, int byte);

// --- Numbers and codes ---

// An optional '-' and decimal digits up to the first non-digit; no blanks, no
// '+'; 0 when no digit stands at the start. The value wraps on overflow.
int32_t my_atol(const char* text);
// Decimal digits at the start of text as a 64-bit count (sizes, offsets);
// no sign, no blanks; stops growing at INT64_MAX; 0 when no digit stands first.
int64_t my_atoll(const char* text);

// Base64 of `length` bytes, NUL-terminated; dest holds 4 * ceil(length / 3) + 1 bytes.
void Base64EncodeLen(char* dest, const void* src, size_t length);
// Base64EncodeLen of the text without its NUL.
void Base64Encode(char* dest, const char* text);
// Decodes `text` into dest, which holds dest_size bytes, and terminates it.
// False on a length that is not a multiple of 4, a byte outside the alphabet,
// a '=' in the third or fourth place of a group that is not the last, or output (with its NUL) that does
// not fit; dest then holds what was decoded before the fault, terminated when
// dest_size > 0. Nothing is ever written past dest_size bytes.
bool Base64Decode(char* dest, size_t dest_size, const char* text);

// Writes the base-128 code of value and a NUL; returns the position of that
// NUL, so codes can be appended one after another. dest needs 6 bytes.
char* PrintBase128(char* dest, uint32_t value);
// The value of the base-128 code at the start of text; *end (when given)
// receives the first byte that is not a code digit.
uint32_t ParseBase128(const char* text, const char** end = nullptr);
inline uint32_t ParseBase128(char* text, char** end) {
  const char* e = nullptr;
  uint32_t v = ParseBase128(static_cast<const char*>(text), &e);
  if (end) *end = const_cast<char*>(e);
  return v;
}

// A fast 64-bit key of `length` bytes, eight at a time, for the caches that
// stand in front of the string table and the cleaners (they compare the text
// on a match). Never stored: it may change with the program.
inline uint64_t TextKey(const char* text, size_t length, uint64_t seed) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (length * 0xFF51AFD7ED558CCDull) ^ seed;
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    uint64_t w;
    __builtin_memcpy(&w, text + i, 8);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  __builtin_memcpy(&tail, text + i, length - i);
  h = (h ^ tail) * 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 32);
}

// The 32-bit lookup2 hash of `length` bytes with the given initial value. Its
// values are stored in files, so it is independent of the processor's byte order.
uint32_t hash(const void* key, size_t length, uint32_t initval);

// The lookup2 mix of three 32-bit words, the step hash() is made of.
inline void HashMix(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= (c >> 13);
  b -= c; b -= a; b ^= (a << 8);
  c -= a; c -= b; c ^= (b >> 13);
  a -= b; a -= c; a ^= (c >> 12);
  b -= c; b -= a; b ^= (a << 16);
  c -= a; c -= b; c ^= (b >> 5);
  a -= b; a -= c; a ^= (c >> 3);
  b -= c; b -= a; b ^= (a << 10);
  c -= a; c -= b; c ^= (b >> 15);
}

// hash() of the 8 bytes (count 2) or 12 bytes (count 3) that the words
// w[0..count) hold in memory, without a call or a byte loop: the fixed-size
// keys of the data table's index are hashed on every find.
inline uint32_t HashWords(const uint32_t* w, int count, uint32_t initval) {
  auto le = [](uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
  };
  uint32_t a = 0x9e3779b9u + le(w[0]), b = 0x9e3779b9u + le(w[1]), c = initval;
  if (count == 3) {
    c += le(w[2]);
    HashMix(a, b, c);
    c += 12;
  } else {
    c += 8;
  }
  HashMix(a, b, c);
  return c;
}
