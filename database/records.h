// The record model of the report database: the 12-byte header every record
// starts with, the record views of every type, and the one table that
// describes each type (name, size, growth, field widths, string fields).
//
// Records are kept in memory in native byte order. Their offsets and widths
// below are also the layout of "report.dat" and of item streams, where every
// field is big-endian: DTFlipRecord converts a record between the two forms
// from the type's field widths. Links between records (`next`, a host's
// `open_visit`) are 32-bit ids, never pointers, so a record image means the same
// wherever it lies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/numbers.h"
#include "database/hitcounters.h"

class StringTable;

constexpr int NoType = 0;          // type of a free slot
constexpr int NumberOfTypes = 112; // types 0 to 111

// Header flags.
constexpr uint8_t FLAG_NUMBER = 1;   // `name` is a number, not a string id
constexpr uint8_t FLAG_KEY2 = 4;     // a second key follows the header
constexpr uint8_t FLAG_NUMBER2 = 8;  // the second key is a number
constexpr uint8_t FLAG_ACCUM = 16;   // accumulating record: the type's extension follows

// Record types by code (the ones other parts of the program name in code).
enum RecordType : uint8_t {
  kRequest = 1, kDirectory = 2, kHost = 3, kAgent = 4, kBrowser = 5, kPlatform = 6,
  kRobot = 7, kReferrer = 8, kRefDomain = 9, kSearchEngine = 10, kCGIArgument = 11,
  kExtension = 12, kTopLevelDomain = 13, kSecondLevelDomain = 14, kPhrase = 15,
  kWord = 16, kLocalPhrase = 17, kLocalWord = 18, kCode = 19, kPath = 20, kMethod = 21,
  kProtocol = 22, kCookie = 23, kUser = 24, kRequestHistory = 25, kReferrerHistory = 26,
  kEnginePhrase = 27, kRequestCGIArg = 28, kInternalReferrer = 29, kBadLink = 30,
  kFailedReferrer = 31, kHighMemoryThree = 43, kHighMemoryOne = 44,
  kHighMemoryTwo = 45, kDomain = 46, kLog2Size = 47, kLog2Duration = 48, kLog2BPS = 49,
  kLog2VisitHit = 50, kLog2VisitPage = 51, kLog2VisitDuration = 52, kLog2VisitSize = 53,
  kLog2VisitHost = 54, kLog2VisitError = 55, kLog2VisitUnique = 56, kJavaScript = 61,
  kTrackTagHistory = 66, kPhraseHistory = 67, kHour = 77, kHourDay = 78, kDay = 79,
  kDayWeek = 80, kWeek = 81, kQuarter = 82, kMonth = 84, kMonthYear = 85, kYear = 86,
  kParseError = 87, kServerDown = 88, kScreenSize = 89, kColorDepth = 90,
  kWindowWidth = 91, kWindowHeight = 92, kJava = 93, kPlugin = 94, kCookieSupport = 95,
  kGroup = 96, kServer = 97, kLanguage = 98, kCampaign = 99, kLogHeader = 100,
  kSubReport = 101, kLogFile = 102, kReport = 103, kDNSTranslation = 104, kSetMask = 105,
};

// Host record `host_flags` bits.
constexpr uint16_t HOST_ROBOTS_TXT = 1;    // asked for "/robots.txt"
constexpr uint16_t HOST_PROXY_MEMBER = 2;  // member of a proxy cluster; `domain` names it

// The head of every record. The record key is (set, type, flags, name) plus
// key2 when FLAG_KEY2 is set.
struct DataHeader {
  uint32_t next;   // id of the next record of the same per-type list; memory only
  uint16_t set;    // sub-report number (see the type table for the exceptions)
  uint8_t type;    // 1..111; 0 marks a free slot
  uint8_t flags;   // FLAG_*
  uint32_t name;   // string id of the name, or a number with FLAG_NUMBER
};
static_assert(sizeof(DataHeader) == 12);

// The header with the second key, present when FLAG_KEY2 is set.
struct Data2Header : DataHeader {
  uint32_t key2;  // string id, or a number with FLAG_NUMBER2
};
static_assert(sizeof(Data2Header) == 16);

// --- Record views (offsets are those of the file format) ---

// Types 1 Request and 2 Directory.
struct FileEntry {
  DataHeader h;
  Hits hits;              // 12
  FileHistory history;    // 36
  uint32_t file_flags;    // 132: kind bits 0-3, goals 16 and 32, groups from bit 10
  uint32_t enters;        // 136
  uint32_t exits;         // 140
  uint32_t one_page;      // 144
  uint32_t views;         // 148
  uint32_t view_time;     // 152
  uint32_t steps;         // 156
  uint32_t ext;           // 160 sid of the extension
  uint32_t visits;        // 164
  uint32_t reloads;       // 168
  uint32_t alias;         // 172 sid of the request this one is counted as; 0 none
  uint32_t goal1_enters;  // 176
  uint32_t goal2_enters;  // 180
};
static_assert(sizeof(FileEntry) == 184);

// Type 3 Host.
struct HostEntry {
  DataHeader h;
  Hits hits;            // 12
  uint32_t visits;      // 36
  uint32_t domain;      // 40 sid, or a number for a numeric proxy-cluster member
  uint32_t last_visit;  // 44
  uint16_t last_month;  // 48
  uint16_t host_flags;  // 50 HOST_*
  uint32_t open_visit;  // 52 id of the newest open visit; memory only
};
static_assert(sizeof(HostEntry) == 56);

// Type 4 Agent.
struct AgentEntry {
  DataHeader h;
  Hits hits;          // 12
  uint32_t browser;   // 36 sid
  uint32_t platform;  // 40 sid
  uint32_t visits;    // 44
};
static_assert(sizeof(AgentEntry) == 48);

// Types 6 Platform, 7 Robot, 24 User, 46 Domain, 96 Group, 97 Server.
struct HitVisitEntry {
  DataHeader h;
  Hits hits;           // 12
  HitHistory history;  // 36
  uint32_t visits;     // 96
};
static_assert(sizeof(HitVisitEntry) == 100);

// Type 5 Browser.
struct BrowserEntry {
  DataHeader h;
  Hits hits;           // 12
  HitHistory history;  // 36
  uint32_t visits;     // 96
  uint32_t robot;      // 100 sid of the robot name, "(None)" or "(Unknown)"
};
static_assert(sizeof(BrowserEntry) == 104);

// Type 8 Referrer.
struct ReferEntry {
  DataHeader h;
  Hits hits;            // 12
  HitHistory history;   // 36
  uint32_t ref_domain;  // 96 sid
  uint32_t local_page;  // 100 sid
  OtherHits urls;       // 104
  uint16_t ref_kind;    // 204: 0 unknown, 1 local, 2 external, 3 other source
  uint16_t reserved;    // 206
};
static_assert(sizeof(ReferEntry) == 208);

// Types 9 Referring Domain and 10 Search Engine.
struct RefDomainEntry {
  DataHeader h;
  Hits hits;             // 12
  HitHistory history;    // 36
  uint32_t goal2s;       // 96
  uint32_t visit_pages;  // 100
  uint32_t goal1s;       // 104
  uint32_t hijacks;      // 108
  int32_t value;         // 112
  OtherHits pages;       // 116
};
static_assert(sizeof(RefDomainEntry) == 216);

// Types 11, 13, 19, 21, 22, 23, 47, 48, 49.
struct HitsEntry {
  DataHeader h;
  Hits hits;  // 12
};
static_assert(sizeof(HitsEntry) == 36);

// Type 12 Extension.
struct ExtEntry {
  DataHeader h;
  Hits hits;           // 12
  HitHistory history;  // 36
};
static_assert(sizeof(ExtEntry) == 96);

// Type 14 Second Level Domain.
struct SLDEntry {
  DataHeader h;
  Hits hits;     // 12
  uint32_t tld;  // 36 sid of its top-level domain
};
static_assert(sizeof(SLDEntry) == 40);

// Types 15 Phrase, 16 Word, 99 Campaign.
struct PhraseEntry {
  DataHeader h;
  uint32_t count;        // 12
  uint32_t goal1s;       // 16
  uint32_t visit_pages;  // 20
  int32_t value;         // 24
  uint32_t goal2s;       // 28
};
static_assert(sizeof(PhraseEntry) == 32);

// Types 17, 18, 20, 50 to 56, 61, 89 to 95, 98.
struct CountEntry {
  DataHeader h;
  uint32_t count;  // 12
};
static_assert(sizeof(CountEntry) == 16);

// Types 25, 26, 66, 67: the whole record is the long history block.
struct HistoryEntry {
  DataHeader h;
  uint32_t total;       // 12
  uint32_t first_time;  // 16; 0 none
  uint32_t last_time;   // 20; 0 the record is empty
  int16_t last_month;   // 24 month number of months[0]
  uint16_t req_flags;   // 26
  uint32_t months[14];  // 28
  uint32_t weeks[14];   // 84
  uint32_t days[8];     // 140
};
static_assert(sizeof(HistoryEntry) == 172);

// Types 27 to 31 and 43 to 45, made with FLAG_KEY2. Without the flag the count
// stands at offset 12 (in `key2`).
struct PairEntry {
  DataHeader h;
  uint32_t key2;   // 12
  uint32_t count;  // 16 (or the latest time for pairs counted by date)
};
static_assert(sizeof(PairEntry) == 20);

// Types 77 to 82 and 84 to 86.
struct DateEntry {
  DataHeader h;
  Hits hits;              // 12
  uint32_t visits;        // 36
  uint32_t unique_hosts;  // 40
  int32_t value;          // 44
  uint32_t goal1s;        // 48
  uint32_t leak_pages;    // 52
  uint32_t leak_graphics; // 56
  uint32_t goal2s;        // 60
  uint32_t one_page;      // 64
  uint32_t tracked;       // 68
  uint32_t searches;      // 72
  uint32_t robots;        // 76
  uint32_t visit_time;    // 80
};
static_assert(sizeof(DateEntry) == 84);

// Type 87 Parse Error (set = the log id, name = the line number).
struct ParseErrorEntry {
  DataHeader h;
  uint32_t text;  // 12 sid of the line or message
};
static_assert(sizeof(ParseErrorEntry) == 16);

// Type 88 Server Down (set = the log id, name = time of the last entry before the gap).
struct ServerDownEntry {
  DataHeader h;
  uint32_t gap;  // 12 seconds
};
static_assert(sizeof(ServerDownEntry) == 16);

// Type 100 Log Header: the first bytes of a log shorter than 2048 bytes.
struct LogHeadEntry {
  DataHeader h;
  uint32_t file_size;     // 12 (0x7FFFFFFF when larger)
  uint16_t head_count;    // 16 at most 2048
  uint8_t head[2048];     // 18 zero after the count
  uint16_t padding;       // 2066
};
static_assert(sizeof(LogHeadEntry) == 2068);

// Type 101 Sub-Report (set 0, name = the sub-report number with FLAG_NUMBER).
struct SetEntry {
  DataHeader h;
  uint32_t site_name;      // 12 sid
  uint32_t site_url;       // 16 sid, 0 none
  uint32_t visits;         // 20
  uint32_t hosts;          // 24
  uint32_t visit_hits;     // 28
  uint32_t visit_pages;    // 32
  uint32_t timed_visits;   // 36
  uint32_t visit_time;     // 40
  uint32_t repeat_visits;  // 44
  VeryLong between_time;   // 48
  uint32_t first_time;     // 56
  uint32_t last_time;      // 60
  VeryLong visit_bytes;    // 64
};
static_assert(sizeof(SetEntry) == 72);

// Type 102 Log File: the catalogue record of one log (set 1, name = the log id).
struct LogEntry {
  DataHeader h;
  uint32_t lines;             // 12
  uint32_t valid_entries;     // 16
  uint32_t parse_errors;      // 20
  uint32_t unused;            // 24
  uint32_t filtered;          // 28
  uint32_t skipped_lines;     // 32
  uint32_t not_in_report;     // 36
  int32_t size_hi;            // 40 size on disk, 64-bit, high word first
  uint32_t size_lo;           // 44
  uint32_t mod_time;          // 48
  uint32_t folder1;           // 52 sid
  uint32_t folder2;           // 56 sid
  uint32_t file_name;         // 60 sid
  VeryLong bytes_read;        // 64
  uint32_t earliest_time;     // 72 0xFFFFFFFF when no entry was found
  uint32_t latest_time;       // 76
  uint32_t last_taken;        // 80
  uint32_t hash1;             // 84
  uint32_t hash2;             // 88
  uint16_t parser_state[124]; // 92 the parser's saved 16-bit words
  uint32_t folder3;           // 340 sid
  uint32_t first_entry_time;  // 344
  uint8_t done;               // 348
  uint8_t cont;               // 349
  uint8_t seen;               // 350
  uint8_t stream_kind;        // 351
  uint32_t resume_hi;         // 352 64-bit resume offset, high word first
  uint32_t resume_lo;         // 356
  uint32_t folder4;           // 360 sid
};
static_assert(sizeof(LogEntry) == 364);

// Type 103 Report: exactly one, in set 0.
struct ReportEntry {
  DataHeader h;
  uint32_t start_time;     // 12
  uint32_t update_time;    // 16
  uint32_t mem_time;       // 20
  uint32_t mem_used;       // 24
  uint32_t mem_low;        // 28
  uint32_t mem_physical;   // 32
  uint32_t download_msg;   // 36 sid when msg_valid is 1
  uint16_t num_sets;       // 40
  uint8_t dns_state;       // 42
  uint8_t msg_valid;       // 43
  uint8_t week1day;        // 44
  uint8_t out_of_memory;   // 45
  uint8_t incremental;     // 46
  uint8_t cur_month;       // 47
};
static_assert(sizeof(ReportEntry) == 48);

// Type 104 DNS Translation (set 1, name = the IPv4 address with FLAG_NUMBER).
struct DNSEntry {
  DataHeader h;
  uint32_t lookup_time;  // 12; 0 pending
  uint32_t host_name;    // 16 sid, 0 none
};
static_assert(sizeof(DNSEntry) == 20);

// Type 105 Set Mask (set 2, name = sid of a server or domain). The record in
// set 1 named 1 keeps the high-memory choices in mask[0..2] instead.
struct SetMaskEntry {
  DataHeader h;
  uint16_t sequence;   // 12
  int16_t first_set;   // 14 negated when the only one; 0 none
  uint32_t mask[32];   // 16 bit (s-1)%32 of word (s-1)/32 for sub-report s
};
static_assert(sizeof(SetMaskEntry) == 144);

// The Set Mask record in set 1 named 1: the high-memory report choices
// (MemRep1 to MemRep3, 0 to 4) of the run that built the database.
struct MemChoicesEntry {
  DataHeader h;
  uint16_t sequence;    // 12 zero
  int16_t first_set;    // 14 zero
  uint32_t mem_rep1;    // 16
  uint32_t mem_rep2;    // 20
  uint32_t mem_rep3;    // 24
  uint32_t unused[29];  // 28 zero
};
static_assert(sizeof(MemChoicesEntry) == 144);

// Any record seen through its header; its size follows from its type.
union AnyEntry {
  DataHeader h;
  Data2Header h2;
  FileEntry file;
  HostEntry host;
  AgentEntry agent;
  HitVisitEntry hitvisit;
  BrowserEntry browser;
  ReferEntry refer;
  RefDomainEntry refdomain;
  HitsEntry hitsonly;
  ExtEntry ext;
  SLDEntry sld;
  PhraseEntry phrase;
  CountEntry count;
  HistoryEntry history;
  PairEntry pair;
  DateEntry date;
  ParseErrorEntry parse_error;
  ServerDownEntry server_down;
  LogHeadEntry log_head;
  SetEntry set;
  LogEntry log;
  ReportEntry report;
  DNSEntry dns;
  SetMaskEntry set_mask;
  MemChoicesEntry mem_choices;
};

// Room for the largest record with its FLAG_ACCUM extension.
constexpr int kMaxRecordSize = 2068;

// --- The type table ---

// `count` consecutive fields of `width` bytes (1, 2 or 4); a list ends with a
// run of width 0.
struct FieldRun {
  uint8_t width;
  uint16_t count;
};

// When a string field of the table holds a string id.
enum StringWhen : uint8_t {
  kStrAlways = 0,
  kStrNotNumericProxy = 1,  // Host `domain`: not for a proxy-cluster member with a numeric name
  kStrMsgValid = 2,         // Report `download_msg`: only when `msg_valid` is 1
};

struct StringField {
  uint16_t offset;  // 0 ends the list
  uint8_t when;     // StringWhen
};

// Everything the table, the item streams and the merge rules know of a type.
struct TypeDesc {
  const char* name;              // entryName: report headings, memory report
  uint16_t size;                 // entrySize in bytes
  uint16_t accum;                // bytes a FLAG_ACCUM record adds; 0 none
  bool per_set;                  // `set` is a sub-report number (DTRegSetType)
  bool reserved;                 // a filler: nothing makes records of it
  const FieldRun* fields;        // widths of every field from offset 0 to `size`
  StringField strings[6];        // string ids beside the key, in item-stream order
  uint16_t others;               // offset of an OtherHits list, 0 none
};

// Indexed by type, 0 to NumberOfTypes - 1.
extern const TypeDesc entryTypes[NumberOfTypes];

// The type's description; a type outside 0..111 stops the program.
const TypeDesc& DTTypeDesc(int type);

// Size in bytes of the record: its type's size, plus the extension when
// FLAG_ACCUM is set and the type is at most 101. The type must be 0..111.
int DTItemSize(const DataHeader* record);
// 0 for the types kept outside the sub-reports (87, 88, 100 to 105), 1 for
// every other value.
int DTRegSetType(int type);
// The type's name; a type outside 0..111 stops the program.
const char* DTTypeName(int type);

// Converts a record between native and file byte order in place (the same
// swap both ways; nothing to do on a big-endian machine). The type and flags
// are single bytes, so the size is known before and after. The type must be
// 0..111 and the record must have DTItemSize bytes of room.
void DTFlipRecord(void* record);

// Calls visit(id, arg) for every string id the record holds besides its key
// (the name, key2 and the ids a Path name lists are key ids), as the type table
// says. With whole_lists every slot of an OtherHits list is visited, zero ids
// included; otherwise a list stops at its first free slot. Plain fields are
// visited even when 0.
void DTEachFieldString(const AnyEntry* record, bool whole_lists,
                       void (*visit)(uint32_t id, void* arg), void* arg);

// True when the record's name is a string id; likewise for key2.
inline bool DTNameIsString(const DataHeader* h) { return !(h->flags & FLAG_NUMBER); }
inline bool DTKey2IsString(const DataHeader* h) {
  return (h->flags & FLAG_KEY2) && !(h->flags & FLAG_NUMBER2);
}
