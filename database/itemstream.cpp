// Item streams: writing the database as one stream of self-contained records
// and merging such streams back (also those of the two older versions).
#include "database/itemstream.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/assert.h"
#include "common/coding.h"
#include "common/filespec.h"
#include "common/gzwriter.h"
#include "common/numbers.h"
#include "common/pool.h"
#include "common/savefile.h"
#include "common/pool_hooks.h"
#include "common/stream.h"
#include "common/text.h"
#include "common/thread.h"
#include "database/datatable.h"
#include "database/merge.h"
#include "database/strtable.h"

namespace {

constexpr uint32_t kYieldTicks = 19;
constexpr uint32_t kReportTicks = 15 * 60;
constexpr uint32_t kBadPosition = kISRecordRoom;  // positions from here read as an error text
constexpr char kStrReadError[] = "(Str Read Error)";
constexpr uint16_t kNameOffset = 8;  // `name` in the record
constexpr uint16_t kKey2Offset = 12;  // `key2`

uint32_t Word(const FullEntry* e, int offset) {
  uint32_t v;
  std::memcpy(&v, e->bytes + offset, 4);
  return v;
}
void SetWord(FullEntry* e, int offset, uint32_t v) { std::memcpy(e->bytes + offset, &v, 4); }

// --- Which fields of a record are texts ------------------------------------

// One text field of a record, by byte offset in the record.
struct TextSlot {
  uint16_t offset;
  bool keep;  // interned into the field; false: read (it counts toward the
              // record's end) and the field cleared
};

constexpr int kMaxSlots = 2 + 6 + kOtherSlots + 1;

// The string fields beside the key, in stream order, as the type table says.
int FieldSlots(const FullEntry* e, TextSlot* out) {
  const DataHeader* h = &e->e.h;
  const TypeDesc& desc = DTTypeDesc(h->type);
  int n = 0;
  for (const StringField* f = desc.strings; f < desc.strings + 6 && f->offset; ++f) {
    if (f->when == kStrNotNumericProxy && (e->e.host.host_flags & HOST_PROXY_MEMBER) &&
        (h->flags & FLAG_NUMBER))
      continue;
    if (f->when == kStrMsgValid && e->e.report.msg_valid != 1) continue;
    out[n++] = {f->offset, true};
  }
  if (desc.others)
    for (int i = 0; i < kOtherSlots; ++i)
      out[n++] = {static_cast<uint16_t>(desc.others + 4 + 8 * i), true};
  return n;
}

// The key's text slots: name and key2.
int KeySlots(const DataHeader* h, TextSlot* out) {
  int n = 0;
  if (DTNameIsString(h)) out[n++] = {kNameOffset, true};
  if (DTKey2IsString(h)) out[n++] = {kKey2Offset, true};
  return n;
}

// --- Packing ----------------------------------------------------------------

// The spelled-out form of a Path name (request ids in base 128 with commas)
// appended at buffer + *used; its position, 0 when nothing was written.
uint32_t PutPath(StringTable* st, const char* list, uint8_t* buffer, int* used, int room,
                 int fixed) {
  if (room - *used <= 1) {
    printf("DataPutString: buffer full, string lost!\n");
    return 0;
  }
  const int start = *used;
  // Room for the text and its NUL.
  const int limit = std::min(room - 1, start + kISMaxPath);
  int at = start;
  bool first = true;
  const char* p = list;
  for (;;) {
    const char* end = std::strchr(p, ',');
    const size_t elem_len = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (!first) {
      if (at + 1 > limit) {
        printf("DataPack: path too long (1/%d)!\n", limit - at);
      } else {
        buffer[at++] = ',';
      }
    }
    first = false;
    if (elem_len > 0) {
      const std::string code(p, elem_len);
      const char* code_end = nullptr;
      const uint32_t id = ParseBase128(code.c_str(), &code_end);
      const char* text = id ? st->Get(id) : "";
      int len = static_cast<int>(std::strlen(text));
      if (len > kISMaxPath) {
        printf("DataPack: path string too long (%d/%d), clipped!\n", len, kISMaxPath);
        len = kISMaxPath;
      }
      if (at + len > limit) {
        printf("DataPack: path too long (%d/%d)!\n", len, limit - at);
      } else {
        std::memcpy(buffer + at, text, static_cast<size_t>(len));
        at += len;
      }
    }
    if (!end) break;
    p = end + 1;
  }
  if (at == start) return 0;
  buffer[at++] = 0;
  *used = at;
  return static_cast<uint32_t>(start - fixed + 1);
}

// --- Unpacking ----------------------------------------------------------------

struct Span {
  const char* text;  // null: no text (position 0)
  int length;
};

// Where the text of position `pos` lies; false for a text that is not
// terminated within the data of this record.
bool FindText(const uint8_t* data, int length, int fixed_end, uint32_t pos, Span* span,
              int* record_end) {
  span->text = nullptr;
  span->length = 0;
  if (pos == 0) return true;
  if (pos >= kBadPosition) {
    span->text = kStrReadError;
    span->length = static_cast<int>(sizeof kStrReadError - 1);
    return true;
  }
  const int64_t start = int64_t{fixed_end} + pos - 1;
  // A record with its texts never exceeds kISRecordRoom bytes.
  const int64_t bound = std::min<int64_t>(length, kISRecordRoom);
  if (start >= bound) return false;
  const void* nul = std::memchr(data + start, 0, static_cast<size_t>(bound - start));
  if (!nul) return false;
  span->text = reinterpret_cast<const char*>(data + start);
  span->length = static_cast<int>(static_cast<const uint8_t*>(nul) - (data + start));
  const int end = static_cast<int>(start) + span->length + 1;
  if (end > *record_end) *record_end = end;
  return true;
}

STID Intern(StringTable* st, const Span& span) {
  if (!span.text || span.length <= 0) return 0;
  const STID id = st->Insert(span.text, span.length);
  st->Ref(id);
  return id;
}

// The spelled-out Path list back into ids: at most four elements; a run of
// commas counts as one, except that after the third element a double comma
// (the mark of skipped steps) stays.
STID InternPath(StringTable* st, const Span& span) {
  if (!span.text || span.length <= 0) return 0;
  std::string out;
  int elements = 0;
  const char* p = span.text;
  const char* end = span.text + span.length;
  while (p < end && elements < 4) {
    if (*p == ',') {
      const char* q = p;
      while (q < end && *q == ',') ++q;
      out += (elements == 3 && q - p >= 2) ? ",," : ",";
      p = q;
      continue;
    }
    const char* e = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
    if (!e) e = end;
    const STID id = st->Insert(p, static_cast<int>(e - p));
    if (id) {
      st->Ref(id);
      char code[8];
      PrintBase128(code, id);
      out += code;
    }
    ++elements;
    p = e;
  }
  const STID id = out.empty() ? 0 : st->Insert(out.c_str(), static_cast<int>(out.size()));
  st->Ref(id);
  return id;
}

// The new number of an old (1.1, 1.2) record type.
int NewType(int old) {
  if (old <= 31) return old;
  int t = old + 12;
  if (t > 54) t += 22;
  if (t == 83) t = 67;
  return t;
}

// Unpacks one record of a stream of `version`.
int Unpack(StringTable* st, const void* data_in, int length, FullEntry* entry,
           const ISHeader* header, const char** error) {
  const auto* data = static_cast<const uint8_t*>(data_in);
  const bool old = header->version != kISVersion;
  if (length < 8) {
    *error = "the stream ends inside a record";
    return -1;
  }
  const int stored_type = data[2];
  const int limit = old ? OLD_NUM_TYPES : NumberOfTypes;
  if (stored_type < 1 || stored_type >= limit || stored_type >= header->count) {
    *error = "record type out of range";
    return -1;
  }
  const int type = old ? NewType(stored_type) : stored_type;
  if (type >= NumberOfTypes || DTTypeDesc(type).reserved) {
    *error = "record of an unused type";
    return -1;
  }
  const uint8_t flags = data[3];
  if (flags & FLAG_ACCUM) {
    *error = "record with the accumulation flag";
    return -1;
  }
  // Only the pair types have a second key; elsewhere key2 would share its
  // word with a counter that the merge adds into.
  const bool pair = (type >= kEnginePhrase && type <= kFailedReferrer) ||
                    (type >= kHighMemoryThree && type <= kHighMemoryTwo);
  if ((flags & FLAG_KEY2) && !pair) {
    *error = "second key on a record of a type without one";
    return -1;
  }
  const int stored = header->sizes[stored_type];
  const int need = (flags & FLAG_KEY2) ? 16 : 12;
  if (stored < need || stored > kMaxRecordSize) {
    *error = "stored record size out of range";
    return -1;
  }
  const int fixed = stored - static_cast<int>(kISFixedSkip);
  if (fixed > length) {
    *error = "the stream ends inside a record";
    return -1;
  }
  const int size = DTTypeDesc(type).size;
  if (size < need) {
    *error = "record too small for its second key";
    return -1;
  }
  std::memset(entry->bytes, 0, sizeof entry->bytes);
  std::memcpy(entry->bytes + kISFixedSkip, data, static_cast<size_t>(fixed));
  entry->e.h.type = static_cast<uint8_t>(type);
  // Bytes behind the current size (a larger stored size) are not part of the record.
  if (stored > size) std::memset(entry->bytes + size, 0, sizeof entry->bytes - size);
  DTFlipRecord(entry);

  // Which fields hold texts, by version.
  TextSlot slots[kMaxSlots];
  int n = KeySlots(&entry->e.h, slots);
  const bool v11 = header->version == kISVersion11;
  bool drop = false;
  if (!old) {
    n += FieldSlots(entry, slots + n);
  } else {
    switch (type) {
      case kRequest: case kDirectory:
        slots[n++] = {160, true};
        slots[n++] = {164, false};  // an old text field, no longer kept
        if (v11) SetWord(entry, 172, 0); else slots[n++] = {172, true};
        break;
      case kAgent:
        slots[n++] = {36, true};
        slots[n++] = {40, true};
        break;
      case kBrowser:
        if (v11) SetWord(entry, 100, 0); else slots[n++] = {100, true};
        break;
      case kRefDomain: case kSearchEngine:
        if (v11) SetWord(entry, 96, 0); else slots[n++] = {96, false};
        for (int i = 0; i < kOtherSlots; ++i)
          slots[n++] = {static_cast<uint16_t>(116 + 4 + 8 * i), true};
        break;
      case kLogFile:
        for (uint16_t off : {52, 56, 340, 60}) slots[n++] = {off, true};
        SetWord(entry, 360, 0);
        break;
      case kReport:
        if (v11 || entry->e.report.msg_valid != 1) SetWord(entry, 36, 0);
        else slots[n++] = {36, true};
        break;
      case kPath:
        drop = v11;
        break;
      case kHost: case kReferrer: case kSecondLevelDomain: case kParseError:
      case kSubReport: case kDNSTranslation:
        n += FieldSlots(entry, slots + n);
        break;
      default:
        break;
    }
  }

  // Find every text first: the record's end is the furthest text end.
  Span spans[kMaxSlots];
  int record_end = fixed;
  for (int i = 0; i < n; ++i) {
    if (!FindText(data, length, fixed, Word(entry, slots[i].offset), &spans[i], &record_end)) {
      *error = "unterminated or misplaced text";
      return -1;
    }
  }
  if (drop) {
    entry->e.h.type = NoType;
    return record_end;
  }
  const bool path = type == kPath;
  for (int i = 0; i < n; ++i) {
    STID id = 0;
    if (slots[i].keep)
      id = (path && slots[i].offset == kNameOffset) ? InternPath(st, spans[i])
                                                                    : Intern(st, spans[i]);
    SetWord(entry, slots[i].offset, id);
  }
  if (old) {
    uint8_t* b = entry->bytes;
    switch (type) {
      case kAgent: {
        STID id = entry->e.agent.browser;
        FixBrowser(st, &id);
        entry->e.agent.browser = id;
        break;
      }
      case kBrowser:
        if (DTNameIsString(&entry->e.h)) {
          STID id = entry->e.h.name;
          FixBrowser(st, &id);
          entry->e.h.name = id;
        }
        break;
      case kRequestHistory: case kReferrerHistory: case kTrackTagHistory: case kPhraseHistory:
        // Old histories held 13 months: the weeks and days move up one word.
        std::memmove(b + 84, b + 80, 88);
        SetWord(entry, 80, 0);
        break;
      case kLogFile:
        SetWord(entry, 356, Word(entry, 48));
        SetWord(entry, 48, Word(entry, 44));
        SetWord(entry, 44, Word(entry, 40));
        SetWord(entry, 40, 0);
        SetWord(entry, 352, 0);
        b[351] = 1;
        break;
      default:
        break;
    }
  }
  return record_end;
}

// Releases the references an unpacked copy holds on its key (and, for a Path,
// on the requests it lists) once the table's record has its own.
void ReleaseKey(AnyEntry* copy, StringTable* st, bool path_lists) {
  if (path_lists && copy->h.type == kPath) {
    // DTUnRef releases the name and every listed request; a Path has no other texts.
    DTUnRef(copy, st);
    return;
  }
  if (DTNameIsString(&copy->h)) st->UnRef(copy->h.name);
  if (DTKey2IsString(&copy->h)) st->UnRef(copy->h2.key2);
}

// EntrySum keeps a few fields of the record it adds into; a record made just
// now for the copy would lose them, so it takes them from the copy first (a
// text's reference passes with it).
void TakeKept(AnyEntry* made, AnyEntry* copy) {
  switch (made->h.type) {
    case kRequest: case kDirectory:
      made->file.alias = copy->file.alias;
      copy->file.alias = 0;
      break;
    case kLogFile:
      made->log.last_taken = copy->log.last_taken;
      made->log.seen = copy->log.seen;
      break;
    default:
      break;
  }
}

// Old streams kept the visits' bytes only in the Year records.
void AddYearBytes(DataTable* table) {
  for (DataHeader* r = table->DTSortType(kYear, nullptr); r; r = table->ListNext(r)) {
    AnyEntry* set = table->Find(0, kSubReport | FLAG_NUMBER << 8, r->set);
    if (set) VLAdd(&set->set.visit_bytes, &reinterpret_cast<AnyEntry*>(r)->date.hits.bytes);
  }
}

}  // namespace

// --- Header ---------------------------------------------------------------------

void DataWriteHdr(uint8_t* out) {
  EncodeFixed32BE(out + kISMagicAt, kISMagic);
  EncodeFixed32BE(out + kISVersionAt, kISVersion);
  EncodeFixed16BE(out + kISTypesAt, NumberOfTypes);
  for (int t = 0; t < NumberOfTypes; ++t) {
    DataHeader h{};
    h.type = static_cast<uint8_t>(t);
    EncodeFixed16BE(out + kISSizesAt + 2 * t, static_cast<uint16_t>(DTItemSize(&h)));
  }
  EncodeFixed16BE(out + kISSizesAt + 2 * NumberOfTypes, 0);
}

bool DataReadHdr(const uint8_t* data, int length, ISHeader* header) {
  std::memset(header, 0, sizeof *header);
  if (length < static_cast<int>(kISSizesAt)) return false;
  header->magic = DecodeFixed32BE(data + kISMagicAt);
  header->version = DecodeFixed32BE(data + kISVersionAt);
  header->count = DecodeFixed16BE(data + kISTypesAt);
  if (header->magic != kISMagic) return false;
  if (header->version == kISVersion) {
    if (header->count != NumberOfTypes) return false;
  } else if (header->version == kISVersion11 || header->version == kISVersion12) {
    if (header->count != OLD_NUM_TYPES) return false;
  } else {
    return false;
  }
  if (length < header->HeaderBytes()) return false;
  for (int t = 0; t < header->count; ++t)
    header->sizes[t] = static_cast<int16_t>(DecodeFixed16BE(data + kISSizesAt + 2 * t));
  return true;
}

// --- Packing ----------------------------------------------------------------------

uint32_t DataPutString(uint8_t* buffer, int* used, int room, int fixed, const char* text) {
  int len = text ? static_cast<int>(std::strlen(text)) : 0;
  if (len == 0) return 0;
  const int left = room - *used;
  if (left <= 1) {
    printf("DataPutString: buffer full, string lost!\n");
    return 0;
  }
  if (len + 1 > left || len > kISMaxText) {
    printf("DataPutString: String too long, clipped (%d/%d)!\n", len + 1, left);
    len = std::min(std::min(len, left - 1), kISMaxText);
  }
  const int start = *used;
  std::memcpy(buffer + start, text, static_cast<size_t>(len));
  buffer[start + len] = 0;
  *used = start + len + 1;
  return static_cast<uint32_t>(start - fixed + 1);
}

int DataPack(StringTable* st, const AnyEntry* record, unsigned char clearflags, void* buffer_in,
             int room) {
  auto* buffer = static_cast<uint8_t*>(buffer_in);
  FullEntry copy;
  const int size = DTItemSize(&record->h);
  std::memcpy(copy.bytes, record, static_cast<size_t>(size));
  copy.e.h.flags = static_cast<uint8_t>(copy.e.h.flags & ~clearflags);
  QEL_CHECK("DataTable", !(copy.e.h.flags&FLAG_ACCUM), "!(copy.e.h.flags&FLAG_ACCUM)");
  const int fixed = size - static_cast<int>(kISFixedSkip);
  if (room > kISRecordRoom) room = kISRecordRoom;
  if (fixed > room) return 0;
  // In-memory links mean nothing outside this table.
  copy.e.h.next = 0;
  if (copy.e.h.type == kHost) copy.e.host.open_visit = 0;
  // The message field is a text only while it is marked valid.
  if (copy.e.h.type == kReport && copy.e.report.msg_valid != 1) copy.e.report.download_msg = 0;

  TextSlot slots[kMaxSlots];
  int n = KeySlots(&copy.e.h, slots);
  n += FieldSlots(&copy, slots + n);
  int used = fixed;
  for (int i = 0; i < n; ++i) {
    const uint32_t id = Word(&copy, slots[i].offset);
    uint32_t pos = 0;
    if (id) {
      if (copy.e.h.type == kPath && slots[i].offset == kNameOffset)
        pos = PutPath(st, st->Get(id), buffer, &used, room, fixed);
      else
        pos = DataPutString(buffer, &used, room, fixed, st->Get(id));
    }
    SetWord(&copy, slots[i].offset, pos);
  }
  DTFlipRecord(&copy);
  std::memcpy(buffer, copy.bytes + kISFixedSkip, static_cast<size_t>(fixed));
  return used;
}

// --- Unpacking --------------------------------------------------------------------

int DataUnpack(StringTable* st, const void* data, int length, FullEntry* entry,
               const ISHeader* header, const char** error) {
  return Unpack(st, data, length, entry, header, error);
}

int DataUnpackConv(StringTable* st, const void* data, int length, FullEntry* entry,
                   const ISHeader* header, const char** error) {
  return Unpack(st, data, length, entry, header, error);
}

void FixBrowser(StringTable* st, STID* field) {
  const char* text = st->Get(*field);
  if (!IsStrLead("Safari ", text)) return;
  const char* digits = text + 7;
  if (!(digits[0] >= '0' && digits[0] <= '9' && digits[1] >= '0' && digits[1] <= '9')) return;
  long number = 0;
  for (const char* p = digits; *p >= '0' && *p <= '9' && number < 100000; ++p)
    number = number * 10 + (*p - '0');
  const char* now = number < 85 ? "Safari 0.x" : number < 400 ? "Safari 1.x" : "Safari 2.x";
  const STID id = st->Insert(now);
  if (!id) return;  // no room for the new text: the old one stays
  st->Ref(id);
  st->UnRef(*field);
  *field = id;
}

// --- Whole streams ------------------------------------------------------------------

bool DataWriteAll(FileSpec path, void* pool, DataTable* table, StringTable* st,
                  unsigned char clearflags, void (*yield)(), mode_t mode) {
  SaveFile out(path.Path(), std::string(path.Path()) + ".tmp", mode);
  SaveGz gz(out, pool);
  if (!gz.ok()) {
    printf("DataWriteAll: Failed to open the stream for output.\n");
    path.ShowPath();
    return false;
  }
  bool ok = true;
  uint8_t header[kISHeaderSize];
  DataWriteHdr(header);
  if (!gz.Write(header, sizeof header)) {
    printf("Write error: %s\n", gz.gz().ErrorText());
    printf("Write error on item stream header!\n");
    ok = false;
  }
  uint8_t* buffer =
      ok && MPPreAlloc(pool, kISRecordRoom) ? static_cast<uint8_t*>(MPAlloc(pool, kISRecordRoom)) : nullptr;
  if (ok && !buffer) {
    printf("Write error: not enough memory\n");
    ok = false;
  }
  uint32_t last_yield = FineTime();
  uint32_t last_report = last_yield;
  long count = 0;
  for (long id = ok ? table->First() : 0; id; id = table->Next(id)) {
    const int len = DataPack(st, table->Get(id), clearflags, buffer, kISRecordRoom);
    if (!gz.Write(buffer, static_cast<size_t>(len))) {
      printf("Write error: %s\n", gz.gz().ErrorText());
      printf("Write error on Data stream (%d/%d)!\n", 0, len);
      ok = false;
      break;
    }
    if ((++count & 1023) == 0) {
      const uint32_t now = FineTime();
      if (static_cast<int32_t>(now - last_yield) > static_cast<int32_t>(kYieldTicks)) {
        if (yield) yield(); else THYield(0, 0);
        last_yield = FineTime();
      }
      if (static_cast<int32_t>(now - last_report) >= static_cast<int32_t>(kReportTicks)) {
        printf("Backed up %s records so far.\n", CommaStr(static_cast<uint32_t>(count)));
        last_report = now;
      }
    }
  }
  if (ok && !gz.Finish()) {
    printf("Write error: %s\n", gz.gz().ErrorText());
    printf("Write error on Data stream!\n");
    ok = false;
  }
  // The bytes reach the disk before the new stream replaces the old one.
  if (ok && !out.Commit()) {
    printf("Write error: %s\n", out.ErrorText());
    ok = false;
  }
  if (!ok) {
    printf("The item stream was not saved.\n");
    path.ShowPath();
  }
  return ok;
}

bool DataMerge(FileSpec& path, DataTable* table, StringTable* st, int week1day) {
  MPScope scope;
  void* tpool = scope.pool();
  INObj* in = INSpecOpen(path, tpool);
  if (!in) {
    printf("Unable to open '%s' for input in DataMerge!\n", path.Path());
    return false;
  }
  ISHeader header;
  const char* head = INPtr(in, nullptr);
  if (!head || !DataReadHdr(reinterpret_cast<const uint8_t*>(head), INAvail(in), &header)) {
    printf("Invalid item stream file header!\n");
    INClose(in);
    return false;
  }
  INConsume(in, header.HeaderBytes());
  FullEntry entry;
  uint32_t last_report = FineTime();
  long count = 0;
  for (;;) {
    const char* data = INPtr(in, nullptr);
    const int avail = INAvail(in);
    if (!data || avail <= 0) break;
    if (UserAbort() > 0) break;
    if ((count & 127) == 0) {
      THYield(0, 0);
      if (!table->PreAllocate(300) || !st->PreAllocate(700)) {
        printf("Out of memory loading backup!\n");
        break;
      }
      const uint32_t now = FineTime();
      if (static_cast<int32_t>(now - last_report) >= static_cast<int32_t>(kReportTicks)) {
        printf("Restored %s records so far.\n", CommaStr(static_cast<uint32_t>(count)));
        last_report = now;
      }
    }
    ++count;
    const char* error = nullptr;
    const int took = Unpack(st, data, avail, &entry, &header, &error);
    if (took < 0) {
      uint64_t at = 0;
      INPtr(in, &at);
      printf("Damaged item stream '%s' at byte %llu: %s!\n", path.Path(),
             static_cast<unsigned long long>(at), error);
      break;
    }
    INConsume(in, took);
    AnyEntry* copy = &entry.e;
    if (copy->h.type == NoType) continue;
    // A key text the table could not take leaves nothing to file it under;
    // a record whose counters cannot be sound is not merged.
    if ((DTNameIsString(&copy->h) && copy->h.name == 0) || !DTValidRec(copy, st)) {
      printf("DataMerge: damaged record skipped (type %d)!\n", copy->h.type);
      DTUnRef(copy, st);
      continue;
    }
    const int32_t before = table->Count();
    AnyEntry* rec = table->Insert(&copy->h2);
    if (!rec) {
      printf("DataMerge: Data table insert error!\n");
      DTUnRef(copy, st);
      continue;
    }
    const bool made = table->Count() != before;
    if (made) TakeKept(rec, copy);
    EntrySum(rec, copy, week1day, st);
    // A new record took its own references on the key; a Path's listed
    // requests stay with it. A record already there keeps the ones it had.
    ReleaseKey(copy, st, !made);
  }
  if (INWasError(in)) printf("Read error on data stream '%s' in DataMerge!\n", path.Path());
  if (header.version != kISVersion) AddYearBytes(table);
  INClose(in);
  return true;
}
