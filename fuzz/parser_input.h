// The options at the head of a parser target's input: the first byte's bit 0
// asks for day-first dates, bit 1 for queries kept in the path, bit 2 for a
// user format (the text up to the first form feed).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "process/parser.h"

// The parser the input asks for; data and size move past its options, and
// *flags (when given) is their byte. REQUIRES: size > 0.
inline ParseLogs ParserOfInput(const uint8_t*& data, size_t& size, uint8_t* flags = nullptr) {
  const uint8_t f = data[0];
  if (flags != nullptr) *flags = f;
  data++;
  size--;
  ParseLogs parser(f & 1, (f >> 1) & 1);
  if (f & 4) {
    const void* ff = std::memchr(data, '\f', size);
    const size_t n = ff ? static_cast<const uint8_t*>(ff) - data : size;
    std::string format(reinterpret_cast<const char*>(data), n);
    parser.SetUserFormat(format.c_str());
    data += ff ? n + 1 : n;
    size -= ff ? n + 1 : n;
  }
  return parser;
}
