// Item streams: the portable form of the whole report database, used by the
// database backup. Every record of a DataTable is written one after another
// with its texts spelled out in place of string ids, so a stream does not
// depend on the ids of one StringTable. Merging a stream adds its records into
// a table with EntrySum; streams of the two older versions (1.1, 1.2) are read
// too and their records brought to the current layouts.
//
// The stream's layout is in database/isformat.h.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "database/isformat.h"
#include "database/records.h"
#include "database/strtable.h"

class DataTable;
class FileSpec;
class StringTable;

// A stream header as read (native byte order).
struct ISHeader {
  uint32_t magic;
  uint32_t version;
  uint16_t count;                 // record types described
  int16_t sizes[NumberOfTypes];   // stored size of each type; the rest 0
  int HeaderBytes() const { return ISHeaderBytes(count); }
};

// The reader's record buffer: room for the largest record.
struct FullEntry {
  union {
    AnyEntry e;
    uint8_t bytes[kMaxRecordSize];
  };
};
static_assert(sizeof(FullEntry) == kMaxRecordSize);

// Writes the whole table as a gzip item stream (level 3, the calling
// thread's deflate state and the record buffer from `pool`) into a temporary
// file that is flushed and renamed over `path` only when everything was
// written. `clearflags` are header flag bits cleared in the written copies;
// `yield` (null: the processor is yielded) runs at most every 1024 records.
// False, with the reason printed, when nothing or not all of it could be
// written; the old file then stays as it was. The file gets `mode` (0600 for
// copies others must not read).
[[nodiscard]] bool DataWriteAll(FileSpec path, void* pool, DataTable* table, StringTable* strings,
                                unsigned char clearflags, void (*yield)(), mode_t mode = 0660);

// Merges every record of an item stream (plain or gzip) into the tables with
// EntrySum, for weeks starting on `week1day` (the Week1Day setting: the caller
// passes it, the database does not read the configuration). False when the
// file cannot be opened or its header is invalid; a stream that is damaged,
// cut short or unreadable part way is reported and what was merged until then
// stays (true).
[[nodiscard]] bool DataMerge(FileSpec& path, DataTable* table, StringTable* strings, int week1day);

// The 1.3 header into out (kISHeaderSize bytes).
void DataWriteHdr(uint8_t* out);
// Reads a header from `length` bytes; false when it is not a valid header of
// a known version (or is cut short).
bool DataReadHdr(const uint8_t* data, int length, ISHeader* header);

// Packs one record into buffer (room bytes, at most kISRecordRoom) and returns
// its length; 0 when room cannot take even the fixed part.
int DataPack(StringTable* strings, const AnyEntry* record, unsigned char clearflags,
             void* buffer, int room);
// Appends text (with its NUL) at buffer + *used, clipped to the room and to
// kISMaxText; returns its position counted from 1 behind the fixed part of
// `fixed` bytes, 0 for an empty or lost text.
uint32_t DataPutString(uint8_t* buffer, int* used, int room, int fixed, const char* text);

// Unpacks one record of a 1.3 stream from `length` bytes at data into entry,
// interning and referencing its texts, and returns the bytes it took. A
// record that is to be dropped comes back with type 0 and nothing interned.
// -1 when the data is not a sound record; *error then tells why.
int DataUnpack(StringTable* strings, const void* data, int length, FullEntry* entry,
               const ISHeader* header, const char** error);
// The same for 1.1 and 1.2 streams, renumbering and converting the record.
int DataUnpackConv(StringTable* strings, const void* data, int length, FullEntry* entry,
                   const ISHeader* header, const char** error);

// Brings an old "Safari NN..." browser name to "Safari 0.x", "1.x" or "2.x":
// the old text's reference is released and the new one referenced.
void FixBrowser(StringTable* strings, STID* field);
