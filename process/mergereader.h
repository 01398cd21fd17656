// The merge reader: reads every log the catalogue marks as new, partly read or
// grown, and hands the crunching engine one entry at a time, all logs merged
// in order of entry time. Each log has its own InputLog (stream, parser,
// current entry); its entry is normalised, checked against the log's own
// sequence of times and the server-down gap detector, and filtered by the
// exclusion settings before it is offered. A log is opened only when its turn
// first comes, resumes at the offset and parser state where the last run
// stopped, and saves both when it is closed.
//
// Runs on the processing thread only; the module state (logcatalogue.h)
// serves one run at a time.
#pragma once

#include <cstdint>

#include "database/records.h"
#include "process/logcatalogue.h"
#include "process/parser.h"

struct AgentSlot;
struct INObj;
struct RALine;
struct RAReader;

// Logs one run reads at most.
constexpr unsigned long kLMMaxLogs = 65536;
// InputLog records per allocation block.
constexpr int kLMBlock = 128;
// Memory a log's pool must be able to give before it is opened.
constexpr int kLMReserve = 40960;
// The text every normalised field that is absent becomes.
extern const char kTextUnknown[];

// One entry as crunching gets it: the parsed line, then what the reader adds.
// Text fields point into the log's line buffer, the parser, the string table
// (folder names) or the constant texts; they are valid until LMNext.
struct LMEntry : ParseResult {
  uint32_t log_id;     // the log id (name of its Log File record)
  LogEntry* log;       // that record
  char* ref_query;     // where the referrer's query begins, null when none
  uint32_t ref_len;    // the referrer's length up to it
  uint32_t agent_len;  // lengths after cleaning
  uint32_t path_len;
  uint32_t host_ip;      // the client's IPv4 address (first number in the top byte), else 0
  uint32_t time;         // seconds since 1970 with the run's offset; 0 before 1970
  uint16_t month_index;  // months since January 1900 of time; 0 before 1970
  AgentSlot* agent_slot;  // the agent cache's slot of the agent (agent is its text), else null
  // Hashes of the cleaned texts, worked out by a reading thread so that the
  // processing thread interns them without hashing; each valid only with its
  // bit in `hashed` (0 when the log is read on the processing thread).
  uint8_t hashed;        // kLMHash* bits
  uint32_t host_len;     // with kLMHashHost
  uint32_t host_hash;    // StringTable::Hash of host
  uint32_t path_hash;    // StringTable::Hash of the first path_len bytes of path
  uint32_t agent_hash;   // StringTable::Hash of the first agent_len bytes of agent
  uint32_t ref_hash;     // StringTable::Hash of the first ref_len bytes of referrer
  uint64_t method_word;    // with kLMHashShort: StringTable::ShortWord of method,
  uint64_t protocol_word;  // of protocol
  uint64_t status_word;    // and of status_text
};

constexpr uint8_t kLMHashHost = 1;
constexpr uint8_t kLMHashPath = 2;
constexpr uint8_t kLMHashAgent = 4;
constexpr uint8_t kLMHashRef = 8;
constexpr uint8_t kLMHashShort = 16;  // method_word, protocol_word and status_word

// Fills the hashes of the entry's cleaned host, path, agent and referrer
// (the agent only with `agent`: one that has an agent cache slot is
// interned through it) and the words of its method, protocol and status.
// Any thread.
void LMHashTexts(LMEntry& e, bool agent);

// The settings the field cleaning of every entry reads, taken when a log
// opens: the flat view does not change during a run.
struct LMFieldRules {
  uint8_t lower_paths;    // Lowercase
  uint8_t trim_agents;    // TrimAgents
  uint8_t lower_queries;  // LowerCGI
  uint8_t uri_quest;      // URIQuest: the query stays in the path
  uint8_t dir_names;      // DirNames holds items (none: no default-document test)
  uint8_t folder_names;   // bit 0: the log's first folder has a name, bit 1: its second
};

// The month of the last entry time computed and the starts of it and the next.
struct LMMonthCache {
  int32_t month = -1;
  uint32_t start = 0;
  uint32_t next = 0;
};

// One log taken into the run.
struct InputLog {
  uint32_t id;        // the log id
  LogEntry* le;       // its catalogue record
  INObj* stream;      // null while not open
  void* temp_pool;    // the stream's and parser's memory
  ParseLogs* parse;   // made when the log is opened
  LMEntry entry;      // the current entry; read ahead, only its length (bytes still to count)
  LMEntry* cur;       // the entry in hand: `entry`, or its record in a read-ahead batch
  uint32_t cur_time;  // merge key; kLMNoEntry when closed or ended
  int32_t gap_avg;    // the gap detector's running total
  uint32_t agent_id;  // agent last seen while the detector warms up (one reference)
  int32_t warmup;     // 4 when opened; -2 after a step back in time
  uint8_t domain_from_folder;
  uint8_t server_from_folder;
  uint8_t ended;      // the stream was read to its end in this run
  uint64_t entry_offset;  // where the current entry's line starts
  // The settings Normalize and the exclusion filter read, taken when the log
  // opens: the flat view does not change during a run.
  LMFieldRules rules;
  uint8_t domain_folder;   // UseFolder
  uint8_t server_folder;   // UseSubFol
  uint8_t ignore_lists;    // bit i: the i-th exclusion list holds items (none: no test at all)
  // Read ahead: the threads that read, parse and clean the log's lines, and
  // the parser's state after the line in hand (what the log saves on close).
  RAReader* ahead;         // null: the log is read on the processing thread
  RALine* ahead_at;        // the batch in hand: its next line to take
  RALine* ahead_end;       // and its end (ahead_at == ahead_end: take the next batch)
  const unsigned char* state_seen;  // the read-ahead state last copied below
  unsigned char parse_state[kStateBytes];
};

// Selects and orders the logs of this run. time_offset is LogOffset x 60;
// last_time the latest entry time the run accepts.
void LMPreLoad(long time_offset, unsigned long last_time);
// The next entry in time order; null when every log has ended or memory ran
// out. Valid until LMNext.
LMEntry* LMGetEntry();
// The current entry has been used: its log reads on and takes its place.
void LMNext();
// True when a log could not be opened for want of memory.
unsigned char LMOutOfMem();
// Finds every log's record again by id after the database moved records.
void LMReCachePtrs();
// Ends the run of the module: closes every log (their state is saved, so the
// next run continues where this one stopped).
void LMFini();

// Whether logs opened from now on are read, parsed and cleaned ahead on
// threads of their own (the default; readahead.h) or on the processing
// thread. Either way the run sees the same entries, counts and samples in the
// same order.
void LMSetReadAhead(bool on);
bool LMReadAhead();

// The entry's time and month from its fields, with the run's offset; false
// when it lies beyond next month. `months` is the caller's month cache.
bool LMEntryTime(LMEntry& e, LMMonthCache& months);
// Every cleaning of Normalize that needs nothing but the entry's own texts
// and the settings: all but the agent and the folder names (and, for a log
// whose folders have none, the absent domain and server too). Any thread.
void LMCleanFields(LMEntry& e, const LMFieldRules& rules);

void OpenLog(InputLog* log);
void ReadLog(InputLog* log);
void CloseLog(InputLog* log);
void Normalize(InputLog* log);

// Folds a directory's default document (DirNames) into the directory:
// "/a/index.html" becomes "/a/"; with the query kept in the path
// "/a/index.html?x" becomes "/a/?x". *length is the path's length in and out.
void FigureDirAlias(char* path, int* length);
