// The layout of "report.dat", the data table's file, and of the pages the
// table holds in memory: one gzip stream of a 20-byte header and then every
// data page whole. Every header word and page header field is big-endian in
// the file and native in memory; records keep their own layout (records.h)
// and are converted by DTFlipRecord. The loader, the writer and the tests all
// read the layout from here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "database/records.h"

constexpr int DT_PAGE_SIZE = 6144;               // slots per page
constexpr int DT_PAGE_SHIFT = 13;                // id = page * 8192 + slot + 1
constexpr uint32_t kDTRecordArea = 249844;       // bytes of a page's record area
constexpr uint32_t kDTLastPosition = 62461;      // highest record position
constexpr int kDTSmallPages = 2046;
constexpr int kDTLargePages = 7000;
constexpr int kDTIndexBlocks = 1024;
constexpr uint32_t kDTFileMagic = 0xC4544CC2;
constexpr uint32_t kDTFileVersion = 0x600;

// One page of records, 262144 bytes: the unit of the file. A record lies at
// byte 4 * (position - 1) of `records`; a slot holds its record's position, 0
// when free. Header fields are native in memory and big-endian in the file.
struct DtData {
  uint8_t page_type;  // 6
  uint8_t reserved;
  uint16_t freed;     // records deleted since the page was last compacted
  uint16_t slot[DT_PAGE_SIZE];
  uint32_t used_indx;   // live records
  uint32_t avail_data;  // free bytes at the end of the record area
  uint8_t records[kDTRecordArea];
};
static_assert(sizeof(DtData) == 262144);
static_assert(offsetof(DtData, slot) == 4 && offsetof(DtData, used_indx) == 12292 &&
              offsetof(DtData, avail_data) == 12296 && offsetof(DtData, records) == 12300);

// The file header: five big-endian words before the first page.
constexpr size_t kDTMagicAt = 0;      // kDTFileMagic
constexpr size_t kDTVersionAt = 4;    // kDTFileVersion
constexpr size_t kDTPagesAt = 8;      // data pages that follow
constexpr size_t kDTCountAt = 12;     // live records in them
constexpr size_t kDTDeletedAt = 16;   // records deleted since the table was made
constexpr size_t kDTHeaderSize = 20;  // the first page follows at once

// A page in the file, from its first byte: the kind, a spare byte, `freed`,
// the slots (2 bytes each, big-endian positions), the two counts, the records.
constexpr size_t kDTPageSlotsAt = offsetof(DtData, slot);
constexpr size_t kDTPageUsedAt = offsetof(DtData, used_indx);
constexpr size_t kDTPageAvailAt = offsetof(DtData, avail_data);
constexpr size_t kDTPageRecordsAt = offsetof(DtData, records);
constexpr size_t kDTSlotSize = 2;

// The kind of a page of records (DtData), its first byte.
constexpr uint8_t kDTDataPage = 6;

// A record lies at byte 4 * (position - 1) of its page's record area.
inline DataHeader* DTRecordAt(DtData* page, uint32_t position) {
  return reinterpret_cast<DataHeader*>(page->records + 4 * (position - 1));
}
// True for a type a live record may have.
inline bool DTTypeOk(int type) { return type > NoType && type < NumberOfTypes; }
