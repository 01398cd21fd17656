// Big-endian integers in byte images: the one home of the byte order every
// file (report.dat, report.str, item streams, curvisits.gz) and wire format
// (SFTP packets, address bytes) uses. Encode writes the value's bytes at dst,
// Decode reads them, Put appends them to a string; none needs alignment.
// BigEndian converts a native field in place to its file image and back (the
// same swap both ways), for records kept whole in memory.
#pragma once

#include <bit>
#include <cstdint>
#include <type_traits>

inline void EncodeFixed16BE(void* dst, uint16_t value) {
  auto* p = static_cast<uint8_t*>(dst);
  p[0] = static_cast<uint8_t>(value >> 8);
  p[1] = static_cast<uint8_t>(value);
}

inline void EncodeFixed32BE(void* dst, uint32_t value) {
  auto* p = static_cast<uint8_t*>(dst);
  p[0] = static_cast<uint8_t>(value >> 24);
  p[1] = static_cast<uint8_t>(value >> 16);
  p[2] = static_cast<uint8_t>(value >> 8);
  p[3] = static_cast<uint8_t>(value);
}

inline void EncodeFixed64BE(void* dst, uint64_t value) {
  auto* p = static_cast<uint8_t*>(dst);
  EncodeFixed32BE(p, static_cast<uint32_t>(value >> 32));
  EncodeFixed32BE(p + 4, static_cast<uint32_t>(value));
}

inline uint16_t DecodeFixed16BE(const void* src) {
  const auto* p = static_cast<const uint8_t*>(src);
  return static_cast<uint16_t>((uint16_t{p[0]} << 8) | p[1]);
}

inline uint32_t DecodeFixed32BE(const void* src) {
  const auto* p = static_cast<const uint8_t*>(src);
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline uint64_t DecodeFixed64BE(const void* src) {
  const auto* p = static_cast<const uint8_t*>(src);
  return (uint64_t{DecodeFixed32BE(p)} << 32) | DecodeFixed32BE(p + 4);
}

// Appends to a byte container (std::string, std::vector<uint8_t>, ...).
template <class Bytes>
void PutFixed16BE(Bytes* dst, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  dst->insert(dst->end(), bytes, bytes + 2);
}
template <class Bytes>
void PutFixed32BE(Bytes* dst, uint32_t value) {
  PutFixed16BE(dst, static_cast<uint16_t>(value >> 16));
  PutFixed16BE(dst, static_cast<uint16_t>(value));
}
template <class Bytes>
void PutFixed64BE(Bytes* dst, uint64_t value) {
  PutFixed32BE(dst, static_cast<uint32_t>(value >> 32));
  PutFixed32BE(dst, static_cast<uint32_t>(value));
}

// A native 16-, 32- or 64-bit integer as its big-endian image, or such an
// image as the native value.
template <class T>
constexpr T BigEndian(T value) {
  static_assert(std::is_integral_v<T> && (sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
  if constexpr (std::endian::native == std::endian::big) return value;
  using U = std::make_unsigned_t<T>;
  if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(static_cast<U>(value)));
  if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(static_cast<U>(value)));
  if constexpr (sizeof(T) == 8) return static_cast<T>(__builtin_bswap64(static_cast<U>(value)));
}
