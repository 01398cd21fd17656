// The layout of "curvisits.gz", the open visits a run leaves for the next
// one: a gzip stream of a header and then, per visit, its 104-byte record
// image (VisitEntry, big-endian words) followed by its texts, each ending in
// a NUL: the host name (unless the host is numeric), ref_domain, agent,
// last_page, path 0..2, phrase, campaign (from 0x201), the requests of its
// set, and the session id when the file has session ids. Version 0x100 has
// an 8-byte header and 84-byte records; 0x200 the 24-byte header with
// 84-byte records; 0x201 adds the campaign text; 0x203 moves the request
// flags to `req_flags`. The reader and writer (process/visitfile.cpp) and
// the tests take the layout from here.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kVisitFileVersion = 0x203;  // the version written
constexpr uint32_t kVisitVersion100 = 0x100;   // 8-byte header, 84-byte records
constexpr uint32_t kVisitVersion200 = 0x200;   // 24-byte header, 84-byte records
constexpr uint32_t kVisitVersion201 = 0x201;   // the campaign text
constexpr uint32_t kVisitFileSignature = 0x3452A9ED;
constexpr uint32_t kVisitRecordSize = 104;     // the record image written
constexpr uint32_t kVisitOldRecordSize = 84;   // the record image of 0x100 and 0x200
constexpr int kVisitMaxText = 30720;           // longest text a visits file holds

// The header, big-endian words from its first byte.
constexpr size_t kVisitVersionAt = 0;       // the version
constexpr size_t kVisitCountAt = 4;         // visits that follow
constexpr size_t kVisitOldHeaderSize = 8;   // the whole header of 0x100
constexpr size_t kVisitFlagsAt = 8;         // kVisitFlagIds
constexpr size_t kVisitSignatureAt = 12;    // kVisitFileSignature
constexpr size_t kVisitRecordSizeAt = 16;   // bytes of each record image
constexpr size_t kVisitReservedAt = 20;     // 0
constexpr size_t kVisitHeaderSize = 24;
constexpr uint32_t kVisitFlagIds = 1;       // the visits carry session ids

// Fields of the record image a reader patches in place.
constexpr size_t kVisitSetAt = 76;          // `set`, 16 bits
constexpr int kVisitFixedTexts = 8;         // ref_domain .. campaign
constexpr int kVisitOldFixedTexts = 7;      // before 0x201: no campaign
