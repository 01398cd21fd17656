// Record sizes, names, byte order and string fields, all read from the type table.
#include "database/records.h"

#include <bit>
#include <cstring>

#include "common/assert.h"
#include "common/coding.h"

const TypeDesc& DTTypeDesc(int type) {
  QEL_CHECK("DataTable", type>=0 && type<NumberOfTypes, "type>=0 && type<NumberOfTypes");
  return entryTypes[type];
}

// A Request takes 184 bytes, or 184 + 300 = 484 with FLAG_ACCUM.
int DTItemSize(const DataHeader* record) {
  const TypeDesc& desc = DTTypeDesc(record->type);
  int size = desc.size;
  if ((record->flags & FLAG_ACCUM) && record->type <= kSubReport) size += desc.accum;
  return size;
}

// The cases listed here must stay in step with the rows whose `per_set` is false in the type
// table.
int DTRegSetType(int type) {
  switch (type) {
    case kParseError: case kServerDown: case kLogHeader: case kSubReport:
    case kLogFile: case kReport: case kDNSTranslation: case kSetMask:
      return 0;
    default:
      return 1;
  }
}

// A name does not identify a type: 23 and 95 are both "Cookie".
const char* DTTypeName(int type) { return DTTypeDesc(type).name; }

namespace {

// Width 1 matches neither branch, so byte runs stay as they are. Copying through v makes the
// access independent of p's alignment.
void FlipWords(uint8_t* p, int width, int count) {
  if (width == 2) {
    for (int i = 0; i < count; ++i, p += 2) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      v = BigEndian(v);
      std::memcpy(p, &v, 2);
    }
  } else if (width == 4) {
    for (int i = 0; i < count; ++i, p += 4) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      v = BigEndian(v);
      std::memcpy(p, &v, 4);
    }
  }
}

}  // namespace

void DTFlipRecord(void* record) {
  if constexpr (std::endian::native == std::endian::big) {
    (void)record;
    return;
  }
  auto* bytes = static_cast<uint8_t*>(record);
  const auto* h = static_cast<const DataHeader*>(record);
  const TypeDesc& desc = DTTypeDesc(h->type);
  const bool accum = (h->flags & FLAG_ACCUM) && h->type <= kSubReport && desc.accum;
  uint8_t* p = bytes;
  // The loop leaves p at the type's size, where the extension starts, so it has to run first. An
  // accumulating Agent then has 140 / 4 = 35 more words swapped from offset 48.
  for (const FieldRun* run = desc.fields; run->width; ++run) {
    FlipWords(p, run->width, run->count);
    p += run->width * run->count;
  }
  // The extension of an accumulating record is counters: 32-bit words.
  if (accum) FlipWords(p, 4, desc.accum / 4);
}

void DTEachFieldString(const AnyEntry* record, bool whole_lists,
                       void (*visit)(uint32_t id, void* arg), void* arg) {
  const DataHeader* h = &record->h;
  const TypeDesc& desc = DTTypeDesc(h->type);
  const auto* bytes = reinterpret_cast<const uint8_t*>(record);
  // Offset 0 lies in the header, so it can mark the end; the bound of 6 covers a full row.
  for (const StringField* f = desc.strings; f < desc.strings + 6 && f->offset; ++f) {
    // Here `domain` holds a number, which must not reach the visitor as a string id.
    if (f->when == kStrNotNumericProxy && (record->host.host_flags & HOST_PROXY_MEMBER) &&
        (h->flags & FLAG_NUMBER))
      continue;
    if (f->when == kStrMsgValid && !record->report.msg_valid) continue;
    uint32_t id;
    std::memcpy(&id, bytes + f->offset, 4);
    visit(id, arg);
  }
  if (desc.others) {
    OtherHits list;
    std::memcpy(&list, bytes + desc.others, sizeof list);
    for (const OtherHit& slot : list.top) {
      // Slots starting with ids 7, 9, 0 give two visits.
      if (!whole_lists && slot.id == 0) break;
      visit(slot.id, arg);
    }
  }
}
