// The framing of bzip2 files that both decoders share, the in-order one of
// common/stream.cpp and the parallel one of common/bzparallel.cpp: where a
// stream starts, and how a decoder goes on from a stream's end to the next
// stream of a file made of many (as parallel compressors write them).
#pragma once

#include <bzlib.h>

#include <cstddef>
#include <cstring>

// Bytes BZStreamStart looks at: "BZh", the block size digit, the first
// block's marker.
constexpr size_t kBZStartBytes = 10;

// True when the kBZStartBytes bytes at p begin a stream with a block: what
// tells a bzip2 file, and where a file of many streams may be cut.
inline bool BZStreamStart(const unsigned char* p) {
  static constexpr unsigned char kBlockMarker[6] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  return p[0] == 'B' && p[1] == 'Z' && p[2] == 'h' && p[3] >= '1' && p[3] <= '9' &&
         std::memcmp(p + 4, kBlockMarker, sizeof kBlockMarker) == 0;
}

// After a decoder met the end of a stream (BZ_STREAM_END): true when the
// `left` bytes at `next` begin another stream, at least "BZh" of it. Any
// other bytes, or fewer than three (the caller reads more first while the
// input lasts), end the input there, as the bzip2 tools do.
inline bool BZAnotherStream(const char* next, unsigned left) {
  return left >= 3 && std::memcmp(next, "BZh", 3) == 0;
}

// Ends the decoder of the stream that ended and starts one on the stream
// that follows at s->next_in (BZAnotherStream said so), with the same
// allocation hooks; the input and output room stay as they are. False when
// the new decoder could not start: *s then holds no decoder.
inline bool BZNextStream(bz_stream* s) {
  char* next_in = s->next_in;
  const unsigned avail_in = s->avail_in;
  char* next_out = s->next_out;
  const unsigned avail_out = s->avail_out;
  BZ2_bzDecompressEnd(s);
  if (BZ2_bzDecompressInit(s, 0, 0) != BZ_OK) return false;
  s->next_in = next_in;
  s->avail_in = avail_in;
  s->next_out = next_out;
  s->avail_out = avail_out;
  return true;
}
