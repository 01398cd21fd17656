// Read-ahead of one log: threads of its own read the log's lines, parse them
// and clean their fields, in batches a few steps ahead of the merge.
// What depends on the run's tables stays on the processing thread, in the
// order a direct read has it: the catalogue counts (lines, bytes, entries,
// errors, first and last times), the Parse Error samples, the time-order and
// server-down checks, the folder names, the agent cache's slot and the
// exclusion filter. So the reader sees every line the direct read sees, in
// order, with the same texts and the same resume offsets.
//
// The log's reading thread owns its stream, parser and pool (its temp_pool)
// from RAStart to RAStop; the processing thread touches none of them
// meanwhile. With workers (RASetWorkers), the reading thread only reads and
// cuts the log into batches of whole lines, which the workers parse, clean
// and hash side by side, each with a parser, agent table and pool of its own;
// the batches reach the merge strictly in order. Each batch holds copies of
// its lines, so an entry's texts stay valid until the merge moves past it,
// however far the threads have read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "process/entries.h"
#include "process/mergereader.h"

struct AgentSlot;

// Logs read ahead at the same time at most; logs opened beyond them are read
// on the processing thread.
constexpr int kRAMaxLogs = 8;
// Workers one log's reading thread hands its lines to, at most.
constexpr int kRAWorkers = 3;

// What one line of the log was.
enum RAKind : uint8_t {
  kRAZeros,  // a run of NUL bytes (what a crash leaves): no line at all
  kRASkip,   // a header or an empty line
  kRAError,  // no format fits: a parse error with its sample text
  kRALate,   // an entry whose time lies beyond next month: counted, then an error
  kRAEntry,  // an entry, parsed and cleaned but for the agent's slot and the folders
  kRAEnd,    // the end of the log's data
};

struct RALine {
  uint64_t offset;              // where the line starts in the decoded input
  uint32_t length;              // bytes it takes (as ReadLog consumes them)
  RAKind kind;
  uint8_t table;                // the agent table `agent` numbers a slot of
  int32_t agent;                // the slot number of the entry's agent there, -1 for none
  AgentSlot** run_slot;         // with a slot: the merge's cell for the run cache's slot of
                                // that agent (null until asked), else null
  const unsigned char* state;   // the parser's saved state after the line (kStateBytes)
  const char* sample;           // kRAError and kRALate: the text to sample
  uint32_t sample_len;
  LMEntry entry;                // kRAEntry: texts in the batch, agent cleaned
};

// Starts reading the open log ahead: its stream, parser and pool pass to the
// thread. False (nothing changed) when read-ahead is off, kRAMaxLogs logs are
// read ahead already, or no thread or memory can be had: the log is then read
// directly.
bool RAStart(InputLog* il);
// The log's next batch of lines, from the returned line up to *end (never
// empty), waiting for the threads when need be; the batch taken before is
// released. Its lines are the merge's to change until the next call, so the
// merge walks them without a lock. After kRAEnd nothing more may be asked.
RALine* RATake(RAReader* ra, RALine** end);
// Fetches what the merge reads of the coming lines of a batch (next up to
// end) while the line in hand is crunched: the record after next, and the
// texts and host record of next. Other threads wrote them on other cores.
inline void RAPrefetch(const RALine* next, const RALine* end) {
  if (next + 1 < end) {
    const char* after = reinterpret_cast<const char*>(next + 1);
#pragma GCC unroll 8
    for (size_t at = 0; at < sizeof(RALine); at += 64) __builtin_prefetch(after + at);
  }
  if (next < end && next->kind == kRAEntry) {
    // An entry's host, path and agent are never null; a prefetch never faults.
    const LMEntry& e = next->entry;
    __builtin_prefetch(e.host);
    __builtin_prefetch(e.path);
    __builtin_prefetch(e.agent);
    if (e.referrer != nullptr) __builtin_prefetch(e.referrer);
    if (e.host_ip != 0) InsertPrefetch(kTWNumericHost, e.host_ip);
  }
}
// What a line's run_slot cell holds once the run's cache had no room for its agent.
extern AgentSlot ra_no_slot;
// RAAgentSlot the first time a cell is asked: the run's cache adopts the agent.
AgentSlot* RAAdoptAgent(RAReader* ra, const RALine& line);
// The run's agent cache slot for the entry's agent, null when there is none.
inline AgentSlot* RAAgentSlot(RAReader* ra, const RALine& line) {
  if (line.run_slot == nullptr) return nullptr;
  AgentSlot* const slot = *line.run_slot;
  if (slot == nullptr) return RAAdoptAgent(ra, line);
  return slot != &ra_no_slot ? slot : nullptr;
}
// Stops the threads and frees what belongs to them; the stream, parser and
// pool are the log's again (the stream may have read past the line in hand).
void RAStop(InputLog* il);

// The bytes the line at the start of `line` takes when every way the parser
// may read it (an entry of any format, a header, no fit) consumes exactly
// that, seeing nothing beyond the byte after it: up to its first line break,
// which is LF, CR or CR LF. 0 when the parser itself must decide (a NUL or
// no line break within the avail bytes in view, LF CR, a break before a
// closing quote); such a line is parsed on the reading thread, in its place
// in the stream. line[avail] must be readable (the stream's NUL).
uint32_t RACutLength(const char* line, int avail);

// Workers for logs opened from now on: -1 (the default) picks them by the
// machine's processors, the logs read ahead at the same time and the threads
// decoding the log's stream; 0 parses on the reading thread; at most kRAWorkers.
void RASetWorkers(int count);
// Processors the workers of logs opened from now on are picked by, 0 (the
// default) for the machine's (tests size crews for other machines).
void RASetProcessors(int count);
// Workers parsing for the log read ahead (0: its reading thread parses).
int RACrew(const RAReader* ra);
// Lines per batch at most for logs opened from now on, 0 for as many as fit
// (tests make batches small, so a short log spans many of them).
void RASetBatchLines(int lines);
// Batches parsed again since the program started, because the parser's state
// at their start turned out otherwise than the worker assumed.
uint64_t RAReparsed();
// With on, workers start every batch from the state its log was opened with,
// as a worker whose guess is wrong would, so a state change makes the later
// batches be parsed again whatever the timing (for tests).
void RASetStaleGuess(bool on);
