// The layout of an item stream, the portable form of the report database
// that backups hold. The reader and writer (database/itemstream.cpp) and the
// tests take its offsets and sizes from here.
//
// Layout (all integers big-endian; the stream is a gzip file when written):
//   header: "ISTM", version (4 bytes), n = number of types (2 bytes), the
//           stored record size of each type 0..n-1 (2 bytes each, signed),
//           2 bytes of padding (written 0). 236 bytes in 1.3, 156 in 1.1/1.2.
//   records, back to back, no separators:
//     fixed part: the record from `set` to its end (stored size - 4 bytes;
//                 the in-memory `next` link is not written), each string field
//                 holding the position of its text counted from 1 just behind
//                 the fixed part, 0 for no text;
//     string area: the texts, each with a NUL: the name (unless FLAG_NUMBER),
//                 key2 (string second keys), then the type's string fields in
//                 the type table's order, then the ids of its OtherHits list.
//                 A Path name is the list it encodes, spelled out with commas.
//   A record ends with the end of its last text.
//
#pragma once

#include <cstddef>
#include <cstdint>

#include "database/records.h"

// The header, from its first byte.
constexpr size_t kISMagicAt = 0;    // kISMagic
constexpr size_t kISVersionAt = 4;  // kISVersion, kISVersion11 or kISVersion12
constexpr size_t kISTypesAt = 8;    // n, the types described (16 bits)
constexpr size_t kISSizesAt = 10;   // n stored sizes of 16 bits, then 2 bytes of padding
// Bytes of a header that describes n types.
constexpr int ISHeaderBytes(int types) { return static_cast<int>(kISSizesAt) + 2 * types + 2; }
// A record's fixed part starts at its `set`: the `next` link before it is not stored.
constexpr size_t kISFixedSkip = sizeof(DataHeader::next);
// Where a field at `offset` of the record lies in its stored fixed part.
constexpr size_t ISFieldAt(size_t offset) { return offset - kISFixedSkip; }

constexpr uint32_t kISMagic = 0x4953544D;  // "ISTM"
constexpr uint32_t kISVersion = 0x00010003;
constexpr uint32_t kISVersion11 = 0x00010001;
constexpr uint32_t kISVersion12 = 0x00010002;
constexpr int OLD_NUM_TYPES = 72;          // record types of the 1.1 and 1.2 streams
constexpr int kISHeaderSize = ISHeaderBytes(NumberOfTypes);     // 236
constexpr int kISOldHeaderSize = ISHeaderBytes(OLD_NUM_TYPES);  // 156
static_assert(kISHeaderSize == 236 && kISOldHeaderSize == 156);
constexpr int kISRecordRoom = 30720;  // one packed record with its texts, at most
constexpr int kISMaxText = 12287;     // one text, at most (its NUL not counted)
constexpr int kISMaxPath = 12288;     // a spelled-out Path name, at most

