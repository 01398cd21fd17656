// Character tests and the exact prefix test shared by the agent routines.
#pragma once

#include "common/text.h"

namespace agent_chars {

inline unsigned char Byte(const char* p) { return static_cast<unsigned char>(*p); }
inline bool IsDigit(const char* p) { return __ctype_table[Byte(p)] & kCharDigit; }
inline bool IsHex(const char* p) { return __ctype_table[Byte(p)] & kCharHex; }
inline bool IsUpper(const char* p) { return __ctype_table[Byte(p)] & kCharUpper; }
inline bool IsLower(const char* p) { return __ctype_table[Byte(p)] & kCharLower; }
inline bool IsLetter(const char* p) {
  return __ctype_table[Byte(p)] & (kCharUpper | kCharLower);
}

// Exact prefix test that stops at the text's NUL.
inline bool Leads(const char* prefix, const char* text) {
  for (; *prefix; prefix++, text++) {
    if (*prefix != *text) return false;
  }
  return true;
}

}  // namespace agent_chars
