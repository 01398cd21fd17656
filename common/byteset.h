// A set of bytes as a 256-entry table: the scans that run over every byte of
// a log line stop at any of a few bytes with one load and test per byte.
#pragma once

#include <cstddef>

struct ByteSet {
  bool in[256];  // true for the bytes in the set
  constexpr bool operator[](unsigned char c) const { return in[c]; }
};

// The set of the `n` bytes at `chars`, the NUL always among them (every text
// the scans read ends in one); with `line_ends`, LF and CR as well.
constexpr ByteSet MakeByteSet(const char* chars, size_t n, bool line_ends = false) {
  ByteSet t{};
  t.in[0] = true;
  if (line_ends)
    t.in[static_cast<unsigned char>('\n')] = t.in[static_cast<unsigned char>('\r')] = true;
  for (size_t i = 0; i < n; i++) t.in[static_cast<unsigned char>(chars[i])] = true;
  return t;
}
