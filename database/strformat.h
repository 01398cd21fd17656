// The layout of "report.str", the string table's file, and of the pages the
// table holds in memory: one gzip stream of a 20-byte header and then every
// text page whole. Header words and the page's 16- and 32-bit fields are
// big-endian in the file and native in memory; slot descriptors have one
// order in both. The loader, the writer and the tests read the layout here.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t STR_PAGE_SIZE = 11264;  // slots per page
constexpr int STR_PAGE_SHIFT = 14;
constexpr uint32_t STR_PAGE_MASK = 16383;

constexpr uint32_t kStrTextArea = 228340;      // bytes of a page's text area
constexpr uint32_t kStrMaxText = kStrTextArea - 1;  // longest text (its NUL fills the area)
constexpr int kStrSmallPages = 1022;           // page limit of a table without large limits
constexpr int kStrLargePages = 3000;           // page limit with large limits
constexpr int kStrIndexBlocks = 512;
constexpr uint32_t kStrFileMagic = 0xD3544CC2;
constexpr uint32_t kStrFileVersion = 0x200;

// One page of texts: 262144 bytes, the unit of the file. In memory the
// 16- and 32-bit fields are native; the file has them big-endian. A slot
// descriptor is 24 bits, least significant byte first in memory and file:
// bits 0-17 the text's offset in `text`, bits 18-23 its reference count;
// 0 marks a free slot.
struct StrData {
  uint8_t page_type;  // 4
  uint8_t reserved;
  uint16_t freed;     // slots freed since the page was last compacted
  uint8_t desc[STR_PAGE_SIZE * 3];
  uint32_t used_indx;   // live slots
  uint32_t avail_data;  // free bytes at the end of the text area
  char text[kStrTextArea];
};
static_assert(sizeof(StrData) == 262144);
static_assert(offsetof(StrData, desc) == 4 && offsetof(StrData, used_indx) == 33796 &&
              offsetof(StrData, avail_data) == 33800 && offsetof(StrData, text) == 33804);

// A slot's descriptor (0 for a free slot) and the offset of its text.
inline uint32_t StrSlotDesc(const StrData* page, uint32_t slot) {
  const uint8_t* d = page->desc + slot * 3;
  return d[0] | (d[1] << 8) | (static_cast<uint32_t>(d[2]) << 16);
}
inline uint32_t StrDescOffset(uint32_t desc) { return desc & 0x3FFFF; }

// Page kinds: the first byte of every pool page the table owns.
constexpr uint8_t kStrDataPage = 4;        // a page of texts (StrData)
constexpr uint8_t kStrIndexPage = 3;       // a block of the large index forms
constexpr uint8_t kStrSmallIndexPage = 7;  // the block of the first index size

// The file header: five big-endian words before the first page.
constexpr size_t kStrMagicAt = 0;      // kStrFileMagic
constexpr size_t kStrVersionAt = 4;    // kStrFileVersion
constexpr size_t kStrCountAt = 8;      // live texts
constexpr size_t kStrDeletedAt = 12;   // texts freed since the table was made
constexpr size_t kStrPagesAt = 16;     // text pages that follow
constexpr size_t kStrHeaderSize = 20;  // the first page follows at once

// A page in the file, from its first byte: the kind, a spare byte and
// `freed` (big-endian), the descriptors, the two counts, the texts.
constexpr size_t kStrPageDescAt = offsetof(StrData, desc);
constexpr size_t kStrPageUsedAt = offsetof(StrData, used_indx);
constexpr size_t kStrPageAvailAt = offsetof(StrData, avail_data);
constexpr size_t kStrPageTextAt = offsetof(StrData, text);
constexpr size_t kStrDescSize = 3;     // bytes of one slot descriptor
