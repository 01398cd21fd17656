// Helpers of the fuzz targets that read files. PatchedInput turns an input
// into the bytes of a file: with bit 4 of the first byte the rest is the file
// as it is; otherwise a sound file is damaged by the input (bit 1: cut to
// data[1]/256 of its length; then records of a 4-byte big-endian offset, a
// length and that many bytes written over it), so that damage reaches the
// checks behind the file's header.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/coding.h"

// The decompressed bytes of a gzip file the target wrote itself (a sound image
// to damage); stops the target when the file can't be read.
inline std::vector<uint8_t> Gunzip(const std::string& path) {
  std::vector<uint8_t> out;
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) std::abort();
  uint8_t buffer[65536];
  int n;
  while ((n = gzread(gz, buffer, sizeof buffer)) > 0) out.insert(out.end(), buffer, buffer + n);
  gzclose(gz);
  return out;
}

inline std::vector<uint8_t> PatchedInput(const uint8_t* data, size_t size, const std::vector<uint8_t>& sound) {
  std::vector<uint8_t> bytes;
  if (size < 1) return bytes;
  const uint8_t mode = data[0];
  if (mode & 4) return std::vector<uint8_t>(data + 1, data + size);
  bytes = sound;
  size_t at = 1;
  if (mode & 1) {
    if (at < size) bytes.resize(bytes.size() * data[at] / 256);
    ++at;
  }
  while (at + 5 <= size && !bytes.empty()) {
    uint32_t offset = DecodeFixed32BE(data + at);
    size_t length = data[at + 4];
    at += 5;
    offset %= bytes.size();
    for (size_t i = 0; i < length && at < size && offset + i < bytes.size(); ++i) bytes[offset + i] = data[at++];
  }
  return bytes;
}
