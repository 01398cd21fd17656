// Read-ahead: a ring of batches between a log's reading thread, its workers
// and the merge.
//
// Without workers the reading thread reads, parses and cleans every line in
// its place in the stream, as ReadLog does, and copies what the merge needs
// into the batch. With workers it only cuts: it consumes the stream line by
// line with the lengths ReadLog consumes (so the stream buffers and reports
// exactly what a direct read sees) and copies each line with the byte after
// it into the batch's raw page; a worker parses the copies. Cutting needs
// no parser because of RACutLength: for such a line every parse consumes the
// same bytes and reads nothing beyond the byte after them. A line it cannot
// tell is parsed by the reading thread in the stream, after every batch
// before it has been parsed and checked, so its parser's state is the true
// one; the rest of that batch then starts from the state after it.
//
// The parser's state (ParseStateKey) carries from line to line. A worker
// starts a batch from the state the batches checked so far end with, and
// batches are checked in order: one whose start state differs from the true
// end state of the batch before (a header, a format change) is parsed again
// from that state before it is handed on. Each batch has one writer at a time
// (reading thread, then one worker, then the merge), and the lock guards only
// the sequence numbers and phases. The merge takes a whole batch at a time
// and touches the lock only when a thread waits for it or it must wait.
#include "process/readahead.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "common/assert.h"
#include "common/pool.h"
#include "common/stream.h"
#include "process/agentcache.h"
#include "process/agents.h"
#include "process/entries.h"
#include "process/logcatalogue.h"
#include "process/parser.h"

namespace {

// Batches of a log read on one thread: enough that it parses while the merge reads.
constexpr int kRABatches = 4;
// With workers: the batches the merge still has when the reading thread is
// woken to cut more, enough to cover the wake-up, the cut and one worker's
// parse. The batches beyond them are cut at one wake-up, three per worker.
constexpr int kRASlack = 6;
constexpr int kRAPerWorker = 3;
constexpr int kRALines = static_cast<int>(MP_BLOCK_SIZE / sizeof(RALine));
// The most text one line parsed in the stream can need: its bytes up to the
// stream's NUL (the stream buffers less than 96 KiB), a joined path, a parser
// state, a sample.
constexpr size_t kLineRoom = 98305 + 1 + kPathBuf + kStateBytes + kLMSampleText + 8;
static_assert(kLineRoom < MP_BLOCK_SIZE, "one line always fits an empty batch");

// The most text a worker can need for a cut line of n bytes: its copy with
// the byte after it and a NUL, a path the parser joined from at most three of
// its pieces and two separators, and a parser state.
size_t WorkerRoom(size_t n) { return n + 2 + std::min<size_t>(kPathBuf + 1, 3 * n + 4) + kStateBytes; }

std::atomic<int> forced_workers{-1};
std::atomic<int> processors{0};
std::atomic<int> batch_lines{0};
std::atomic<uint64_t> reparsed{0};
std::atomic<bool> stale_guess{false};

// The reading thread waits for no release.
constexpr uint64_t kNoWait = ~uint64_t{0};

int active = 0;  // logs read ahead now (processing thread only)

}  // namespace

// Each on cache lines of its own: a worker fills one batch while the merge
// reads the one before.
struct alignas(64) RABatch {
  RALine* lines;      // a pool page of line records
  char* text;         // a pool page of texts (the lines' bytes, parser states, samples)
  char* raw;          // with workers: a pool page of the cut lines, each with the byte after it
  int count;          // records filled
  size_t used;        // text bytes filled
  const unsigned char* state;  // the latest parser state saved in this batch
  // With workers: the first `serial` records were parsed by the reading
  // thread (their texts end at serial_used); the rest are a worker's.
  int serial;
  size_t serial_used;
  size_t raw_used;
  size_t room;        // text the worker's records may need at most
  bool exact;         // the worker's part starts from `start`, known true
  bool parsed;
  ParseStateKey start;
  ParseStateKey from;  // the state the worker's part was parsed from
  ParseStateKey end;   // the state after the batch's last line
};

// What one parsing thread owns: the reading thread's is the log's parser.
// Each on cache lines of its own, apart from the merge's fields.
struct alignas(64) RAParser {
  ParseLogs* parse = nullptr;
  ACTable* agents = nullptr;   // raw agents and their cleaned texts, null without memory
  AgentSlot** memos = nullptr; // the merge's cells for the run cache's slots of them (never read here)
  uint8_t table = 0;           // its number among the log's tables
  void* pool = nullptr;        // a worker's own (its parser)
  LMMonthCache months;
  ParseStateKey key{};         // the parser state saved last in the batch being filled
};

AgentSlot ra_no_slot;

struct RAReader {
  std::mutex lock;
  std::condition_variable filled;   // a batch became ready (the merge waits)
  std::condition_variable reader;   // a batch was released or checked, or stop was set
  std::condition_variable work;     // a batch was cut, or stop was set (workers wait)
  std::vector<RABatch> batches;     // the ring; batch number n lives at n % ring
  int ring = 0;
  // A reading thread that found the ring full sleeps until this many batches
  // are free again, so the merge wakes it once for that many releases rather
  // than for each (a wake-up costs the merge a system call).
  int refill = 1;
  // Batch numbers: cut and handed on by the reading thread, checked and
  // ready for the merge (stored with the lock held), released by the merge
  // (stored without it).
  uint64_t cut = 0;
  std::atomic<uint64_t> ready{0}, released{0};
  // While the reading thread sleeps on a full ring: the count of released
  // batches it waits for, else kNoWait. The merge, which stores `released`
  // before it loads this (and the reader the other way round, both
  // sequentially consistent), wakes it exactly when it waits.
  std::atomic<uint64_t> reader_wake{kNoWait};
  // The numbers of the batches cut for the workers, in order: todo[n % ring]
  // for n from todo_out (the next a worker takes) up to todo_in.
  std::vector<uint64_t> todo;
  uint64_t todo_in = 0, todo_out = 0;
  bool checking = false;            // a thread is checking batches in order
  bool stop = false;                // the log is closing: the threads end
  ParseStateKey last{};             // the true state after the last batch checked
  // The state the latest batch parsed so far ended with (number guess_of):
  // where a worker starts a batch the reading thread did not begin.
  ParseStateKey guess{};
  uint64_t guess_of = 0;
  ParseStateKey first{};            // the state the log was opened with
  std::thread thread;               // the reading thread, joined by RAStop
  std::thread workers[kRAWorkers];
  int crew = 0;                     // workers

  // The reading thread's own.
  INObj* stream = nullptr;          // the log's stream
  uint32_t pending = 0;             // bytes of the last line not yet consumed
  int max_lines = kRALines;
  LMFieldRules rules{};             // the log's settings
  RAParser own;
  RAParser crew_parsers[kRAWorkers];

  // The merge's own, on cache lines of their own.
  alignas(64) uint64_t taken = 0;   // batches taken; the one in hand is taken - 1
  ACTable* tables[kRAWorkers + 1] = {};
  // The run cache's slot by table and slot number: null while not asked yet,
  // &ra_no_slot when the cache had none.
  AgentSlot** slots[kRAWorkers + 1] = {};
};

namespace {

RABatch& BatchOf(RAReader* ra, uint64_t n) { return ra->batches[static_cast<size_t>(n % static_cast<uint64_t>(ra->ring))]; }

// The parser's state after the last line, saved in the batch when it
// differs from the one saved last or the batch holds none yet.
const unsigned char* State(RAParser& p, RABatch& b) {
  if (b.state != nullptr && p.parse->SameStateKey(p.key)) return b.state;
  unsigned char* at = reinterpret_cast<unsigned char*>(b.text + b.used);
  p.parse->GetState(at, kStateBytes);
  b.used += kStateBytes;
  p.parse->TakeStateKey(&p.key);
  b.state = at;
  return at;
}

char* Keep(RABatch& b, const char* text, size_t length) {
  char* at = b.text + b.used;
  std::memcpy(at, text, length);
  b.used += length;
  return at;
}

// Points the entry's texts at their place in the batch: those in the line's
// n bytes at `line` to the same place in `copy`, a path the parser joined in
// its buffer to a copy of it.
void MoveTexts(const ParseLogs* parse, RABatch& b, LMEntry& e, char* line, size_t n, char* copy) {
  const char* buf = parse->path_buf;
  auto move = [&](char*& p) {
    if (p == nullptr) return;
    if (p >= line && p < line + n) {
      p = copy + (p - line);
    } else if (p >= buf && p < buf + kPathBuf) {
      p = Keep(b, p, strnlen(p, static_cast<size_t>(buf + kPathBuf - p)) + 1);
    }
  };
  for (char** field : {&e.host, &e.path, &e.query, &e.referrer, &e.agent, &e.user, &e.method, &e.protocol,
                       &e.domain, &e.server, &e.cookie, &e.session, &e.language})
    move(*field);
  char* status = const_cast<char*>(e.status_text);
  move(status);
  e.status_text = status;
}

void CleanAgentOf(RAParser& p, const LMFieldRules& rules, RALine& l) {
  LMEntry& e = l.entry;
  e.agent_slot = nullptr;
  if (e.agent == nullptr) {
    e.agent = const_cast<char*>(kTextUnknown);
    e.agent_len = 9;
    return;
  }
  const bool trim = rules.trim_agents != 0;
  const uint32_t raw_len = static_cast<uint32_t>(std::strlen(e.agent));
  const AgentSlot* s = p.agents != nullptr ? ACFind(p.agents, e.agent, raw_len, trim) : nullptr;
  if (s == nullptr) {
    e.agent_len = static_cast<uint32_t>(CleanAgent(e.agent, trim));
    return;
  }
  e.agent = s->clean;
  e.agent_len = s->clean_len;
  const uint32_t number = ACSlotNumber(p.agents, s);
  l.agent = static_cast<int32_t>(number);
  l.run_slot = p.memos + number;
}

// What the parsed line was.
RAKind KindOf(RAParser& p, int rc, char first, LMEntry& e) {
  if (rc == kParseHeader) return kRASkip;
  if (rc != kParseEntry) return first == '\n' || first == '\r' ? kRASkip : kRAError;
  return LMEntryTime(e, p.months) ? kRAEntry : kRALate;
}

// The cleaning of an entry whose texts are in the batch.
void FinishEntry(RAParser& p, const LMFieldRules& rules, RALine& l) {
  LMCleanFields(l.entry, rules);
  CleanAgentOf(p, rules, l);
  LMHashTexts(l.entry, l.agent < 0);
}

void StartLine(RALine& l, uint8_t table) {
  l.agent = -1;
  l.run_slot = nullptr;
  l.table = table;
  l.sample = nullptr;
  l.sample_len = 0;
}

// Parses the line at the stream's current place on the reading thread, as
// ReadLog does, and keeps what the merge needs in the batch.
void ParseInStream(RAReader* ra, RABatch& b, RALine& l, char* line, int avail) {
  RAParser& p = ra->own;
  StartLine(l, p.table);
  const char first = line[0];
  LMEntry& e = l.entry;
  const int rc = p.parse->ParseLine(line, &e, avail);
  if (e.length == 0) e.length = 1;
  if (e.length > static_cast<uint32_t>(avail)) e.length = static_cast<uint32_t>(avail);
  l.length = e.length;
  ra->pending = e.length;
  l.state = State(p, b);
  l.kind = KindOf(p, rc, first, e);
  if (l.kind == kRAError || l.kind == kRALate) {
    const int n = LMSampleLength(line, avail);
    l.sample = Keep(b, line, static_cast<size_t>(n));
    l.sample_len = static_cast<uint32_t>(n);
  } else if (l.kind == kRAEntry) {
    // The line with the NUL that follows it.
    const size_t n = size_t{e.length} + 1;
    MoveTexts(p.parse, b, e, line, n, Keep(b, line, n));
    FinishEntry(p, ra->rules, l);
  }
}

// Parses a cut line of n bytes at raw (the byte after it follows) in a copy
// in the batch: what RACutLength lets through reads the same there.
void ParseCopy(RAParser& p, const LMFieldRules& rules, RABatch& b, RALine& l, const char* raw, uint32_t n) {
  StartLine(l, p.table);
  char* line = Keep(b, raw, size_t{n} + 1);
  b.text[b.used++] = '\0';
  // What the stream showed after the line: a byte, or its NUL.
  const int avail = static_cast<int>(n) + (line[n] != '\0' ? 1 : 0);
  const char first = line[0];
  LMEntry& e = l.entry;
  const int rc = p.parse->ParseLine(line, &e, avail);
  if (e.length == 0) e.length = 1;
  if (e.length > static_cast<uint32_t>(avail)) e.length = static_cast<uint32_t>(avail);
  QEL_CHECK("ReadAhead", e.length == n, "e.length == cut length");
  l.state = State(p, b);
  l.kind = KindOf(p, rc, first, e);
  if (l.kind == kRAError || l.kind == kRALate) {
    l.sample = line;
    l.sample_len = static_cast<uint32_t>(LMSampleLength(line, avail));
  } else if (l.kind == kRAEntry) {
    MoveTexts(p.parse, b, e, line, size_t{n} + 2, line);
    FinishEntry(p, rules, l);
  }
}

// Parses the worker's part of the batch from state `from`.
void ParseBatch(RAParser& p, const LMFieldRules& rules, RABatch& b, const ParseStateKey& from) {
  p.parse->PutStateKey(from);
  b.from = from;
  b.used = b.serial_used;
  b.state = nullptr;
  const char* raw = b.raw;
  for (int i = b.serial; i < b.count; i++) {
    RALine& l = b.lines[i];
    if (l.kind == kRAZeros || l.kind == kRAEnd) {
      l.state = State(p, b);
      continue;
    }
    ParseCopy(p, rules, b, l, raw, l.length);
    raw += l.length + 1;
  }
  p.parse->TakeStateKey(&b.end);
}

// Checks the parsed batches in order and makes them ready: one parsed from
// another state than the true one is parsed again first, by `p`. Called
// with the lock held; one thread checks at a time.
void Check(RAReader* ra, RAParser& p, std::unique_lock<std::mutex>& hold) {
  if (ra->checking) return;
  ra->checking = true;
  const uint64_t before = ra->ready.load(std::memory_order_relaxed);
  for (uint64_t n = before; n < ra->cut; n++) {
    RABatch& b = BatchOf(ra, n);
    if (!b.parsed) break;
    if (!b.exact && b.from != ra->last) {
      const ParseStateKey from = ra->last;
      hold.unlock();
      ParseBatch(p, ra->rules, b, from);
      reparsed.fetch_add(1, std::memory_order_relaxed);
      hold.lock();
    }
    ra->last = b.end;
    if (n >= ra->guess_of) {
      ra->guess = b.end;
      ra->guess_of = n;
    }
    // The batch's records are the merge's from here: its load acquires them.
    ra->ready.store(n + 1, std::memory_order_release);
  }
  ra->checking = false;
  if (ra->ready.load(std::memory_order_relaxed) != before) {
    ra->filled.notify_one();
    ra->reader.notify_one();
  }
}

// Cuts the next lines into batch number n; true once the end of the data
// is in it.
bool Cut(RAReader* ra, RABatch& b, uint64_t n) {
  RAParser& own = ra->own;
  const bool crew = ra->crew > 0;
  b.count = 0;
  b.used = 0;
  b.state = nullptr;
  b.serial = 0;
  b.serial_used = 0;
  b.raw_used = 0;
  b.room = 0;
  b.exact = !crew;
  b.parsed = false;
  bool drained = !crew;
  while (b.count < ra->max_lines) {
    if (!crew && MP_BLOCK_SIZE - b.used < kLineRoom) return false;
    if (ra->pending != 0) {
      INConsume(ra->stream, static_cast<int>(ra->pending));
      ra->pending = 0;
    }
    uint64_t offset = 0;
    char* line = INPtr(ra->stream, &offset);
    const int avail = line != nullptr ? INAvail(ra->stream) : 0;
    uint32_t length = 0;
    bool parse_here = !crew;
    if (avail > 0 && line[0] != '\0' && crew) {
      length = RACutLength(line, avail);
      parse_here = length == 0;
    }
    if (parse_here && avail > 0 && line[0] != '\0') {
      // Parsed here, after every line before it: a worker's lines end the batch.
      if (crew && b.count > b.serial) return false;
      if (MP_BLOCK_SIZE - b.used < kLineRoom) return false;
      if (!drained) {
        std::unique_lock<std::mutex> hold(ra->lock);
        ra->reader.wait(hold, [ra, n] { return ra->stop || ra->ready.load(std::memory_order_relaxed) == n; });
        if (ra->stop) return true;
        own.parse->PutStateKey(ra->last);
        drained = true;
      }
      RALine& l = b.lines[b.count++];
      l.offset = offset;
      ParseInStream(ra, b, l, line, avail);
      b.serial = crew ? b.count : 0;
      b.serial_used = b.used;
      continue;
    }
    // A record of the worker's part (or, without workers, of a line-less kind).
    size_t need = kStateBytes;
    if (avail > 0 && line[0] != '\0') need = WorkerRoom(length);
    if (crew) {
      if (b.serial_used + b.room + need > MP_BLOCK_SIZE || b.raw_used + length + 1 > MP_BLOCK_SIZE) return false;
      if (b.count == b.serial && b.serial > 0 && !b.exact) {
        b.exact = true;
        own.parse->TakeStateKey(&b.start);
      }
    }
    RALine& l = b.lines[b.count++];
    l.offset = offset;
    StartLine(l, own.table);
    if (avail <= 0) {
      l.kind = kRAEnd;
      l.length = 0;
      if (!crew) l.state = State(own, b);
      return true;
    }
    if (line[0] == '\0') {
      int run = 1;
      while (run < avail && line[run] == '\0') ++run;
      l.kind = kRAZeros;
      l.length = static_cast<uint32_t>(run);
      if (!crew) l.state = State(own, b);
      ra->pending = l.length;
      if (crew) b.room += need;
      continue;
    }
    l.kind = kRAEntry;  // a line for the worker, whatever it turns out to be
    l.length = length;
    std::memcpy(b.raw + b.raw_used, line, size_t{length} + 1);
    b.raw_used += size_t{length} + 1;
    b.room += need;
    ra->pending = length;
  }
  return false;
}

// The reading thread: cuts batch after batch while the ring has room.
void Read(RAReader* ra) {
  for (uint64_t n = 0;; ++n) {
    {
      std::unique_lock<std::mutex> hold(ra->lock);
      const uint64_t ring = static_cast<uint64_t>(ra->ring);
      const uint64_t refill = static_cast<uint64_t>(ra->refill);
      // The merge's stores of released batches acquire what it wrote in them.
      if (!ra->stop && n - ra->released.load() >= ring) {
        ra->reader_wake.store(n - ring + refill);
        ra->reader.wait(hold, [ra, n, ring, refill] { return ra->stop || n - ra->released.load() <= ring - refill; });
        ra->reader_wake.store(kNoWait);
      }
      if (ra->stop) return;
    }
    RABatch& b = BatchOf(ra, n);
    const bool end = Cut(ra, b, n);
    std::unique_lock<std::mutex> hold(ra->lock);
    if (ra->stop) return;
    b.parsed = b.count == b.serial || ra->crew == 0;
    if (b.parsed) {
      // Every line was parsed here, in order from the true state: nothing in
      // the batch may be parsed again from another.
      b.exact = true;
      ra->own.parse->TakeStateKey(&b.end);
    }
    ++ra->cut;
    if (b.parsed) {
      Check(ra, ra->own, hold);
    } else {
      ra->todo[static_cast<size_t>(ra->todo_in++ % static_cast<uint64_t>(ra->ring))] = n;
      ra->work.notify_one();
    }
    if (end) return;
  }
}

// A worker: parses the batches cut for it, from the state the batches
// checked so far end with, and checks them in order.
void Work(RAReader* ra, RAParser* p) {
  std::unique_lock<std::mutex> hold(ra->lock);
  for (;;) {
    ra->work.wait(hold, [ra] { return ra->stop || ra->todo_out < ra->todo_in; });
    if (ra->stop) return;
    const uint64_t n = ra->todo[static_cast<size_t>(ra->todo_out++ % static_cast<uint64_t>(ra->ring))];
    RABatch& b = BatchOf(ra, n);
    const ParseStateKey from =
        b.exact ? b.start : stale_guess.load(std::memory_order_relaxed) ? ra->first : ra->guess;
    hold.unlock();
    ParseBatch(*p, ra->rules, b, from);
    hold.lock();
    b.parsed = true;
    if (n >= ra->guess_of) {
      ra->guess = b.end;
      ra->guess_of = n;
    }
    Check(ra, *p, hold);
  }
}

// Workers for a log opened now: each log read ahead wants a share of the
// processors for its reading thread, its stream's decoding threads and its
// workers, the merge one of its own. The decoding threads are counted as
// they run now: a bzip2 file of one stream has ended its workers by then,
// and one that ends them later only leaves its share less busy.
int CrewSize(INObj* stream) {
  const int forced = forced_workers.load(std::memory_order_relaxed);
  if (forced >= 0) return std::min(forced, kRAWorkers);
  const int assumed = processors.load(std::memory_order_relaxed);
  const int cores = assumed > 0 ? assumed : static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores / (active + 1) - 2 - INDecodeThreads(stream), 0, kRAWorkers);
}

void FreeReader(RAReader* ra) {
  for (ACTable* t : ra->tables) ACDeleteTable(t);
  for (AgentSlot** slots : ra->slots) delete[] slots;
  for (RAParser& p : ra->crew_parsers)
    if (p.pool != nullptr) MPDelete(p.pool);
  delete ra;
}

}  // namespace

uint32_t RACutLength(const char* line, int avail) {
  // line[avail] is the stream's NUL, so the search ends there at the latest.
  const size_t q = std::strcspn(line, "\r\n");
  if (q >= static_cast<size_t>(avail) || line[q] == '\0') return 0;
  const char next = line[q + 1];
  if (line[q] == '\r' && next == '\n') return static_cast<uint32_t>(q + 2);
  // A header reads LF CR as a break and a CR; a referrer may hold a break
  // just before its closing quote.
  if (next == '\r' && line[q] == '\n') return 0;
  if (next == '"' || next == '\'' || next == '`' || next == '>') return 0;
  return static_cast<uint32_t>(q + 1);
}

void RASetWorkers(int count) { forced_workers.store(count, std::memory_order_relaxed); }

void RASetProcessors(int count) { processors.store(count, std::memory_order_relaxed); }

int RACrew(const RAReader* ra) { return ra->crew; }

void RASetBatchLines(int lines) { batch_lines.store(lines, std::memory_order_relaxed); }

uint64_t RAReparsed() { return reparsed.load(std::memory_order_relaxed); }

void RASetStaleGuess(bool on) { stale_guess.store(on, std::memory_order_relaxed); }

bool RAStart(InputLog* il) {
  if (!LMReadAhead() || active >= kRAMaxLogs || il->stream == nullptr || il->parse == nullptr) return false;
  RAReader* ra = new (std::nothrow) RAReader;
  if (ra == nullptr) return false;
  ra->crew = CrewSize(il->stream);
  ra->ring = ra->crew > 0 ? kRASlack + kRAPerWorker * ra->crew + 1 : kRABatches;
  ra->refill = ra->crew > 0 ? ra->ring - kRASlack : ra->ring / 2;
  const int lines = batch_lines.load(std::memory_order_relaxed);
  ra->max_lines = lines > 0 && lines < kRALines ? lines : kRALines;
  ra->batches.resize(static_cast<size_t>(ra->ring));
  ra->todo.resize(static_cast<size_t>(ra->ring));
  for (RABatch& b : ra->batches) {
    b.lines = static_cast<RALine*>(MPAllocPage(il->temp_pool));
    b.text = static_cast<char*>(MPAllocPage(il->temp_pool));
    b.raw = ra->crew > 0 ? static_cast<char*>(MPAllocPage(il->temp_pool)) : nullptr;
    if (b.lines == nullptr || b.text == nullptr || (ra->crew > 0 && b.raw == nullptr)) {
      // The pages taken go with the log's pool.
      delete ra;
      return false;
    }
  }
  ra->stream = il->stream;
  ra->rules = il->rules;
  ra->own.parse = il->parse;
  ra->own.table = static_cast<uint8_t>(ra->crew);
  ra->own.agents = ACNewTable();
  ra->tables[ra->crew] = ra->own.agents;
  for (int i = 0; i <= ra->crew; i++) {
    ra->slots[i] = new (std::nothrow) AgentSlot*[kACSlots]();
    if (ra->slots[i] == nullptr) {
      FreeReader(ra);
      return false;
    }
  }
  ra->own.memos = ra->slots[ra->crew];
  for (int i = 0; i < ra->crew; i++) {
    RAParser& p = ra->crew_parsers[i];
    p.pool = MPNew();
    void* place = p.pool != nullptr ? MPAlloc(p.pool, (sizeof(ParseLogs) + 7) & ~size_t{7}) : nullptr;
    if (place == nullptr) {
      FreeReader(ra);
      return false;
    }
    p.parse = new (place) ParseLogs(*il->parse);
    p.table = static_cast<uint8_t>(i);
    p.agents = ACNewTable();
    p.memos = ra->slots[i];
    ra->tables[i] = p.agents;
  }
  il->parse->TakeStateKey(&ra->last);
  ra->guess = ra->last;
  ra->first = ra->last;
  il->parse->GetState(il->parse_state, kStateBytes);
  il->state_seen = nullptr;
  int started = 0;
  try {
    for (; started < ra->crew; started++) ra->workers[started] = std::thread(Work, ra, &ra->crew_parsers[started]);
    ra->thread = std::thread(Read, ra);
  } catch (const std::system_error&) {
    {
      std::lock_guard<std::mutex> hold(ra->lock);
      ra->stop = true;
    }
    ra->work.notify_all();
    for (int i = 0; i < started; i++) ra->workers[i].join();
    FreeReader(ra);
    return false;
  }
  il->ahead = ra;
  ++active;
  return true;
}

RALine* RATake(RAReader* ra, RALine** end) {
  const uint64_t n = ra->taken;
  if (n > 0) {
    // The batch in hand goes back to the reading thread, which is woken only
    // when it sleeps on a full ring and this release is the one it waits for.
    ra->released.store(n);
    if (n >= ra->reader_wake.load()) {
      // Taken once, so the reader is inside its wait rather than about to enter it.
      { std::lock_guard<std::mutex> hold(ra->lock); }
      ra->reader.notify_one();
    }
  }
  if (ra->ready.load(std::memory_order_acquire) <= n) {
    std::unique_lock<std::mutex> hold(ra->lock);
    ra->filled.wait(hold, [ra, n] { return ra->ready.load(std::memory_order_relaxed) > n; });
  }
  ra->taken = n + 1;
  RABatch& b = BatchOf(ra, n);
  *end = b.lines + b.count;
  return b.lines;
}

AgentSlot* RAAdoptAgent(RAReader* ra, const RALine& line) {
  AgentSlot* adopted = ACAdopt(*ACSlotAt(ra->tables[line.table], static_cast<uint32_t>(line.agent)));
  *line.run_slot = adopted != nullptr ? adopted : &ra_no_slot;
  return adopted;
}

void RAStop(InputLog* il) {
  RAReader* ra = il->ahead;
  if (ra == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(ra->lock);
    ra->stop = true;
  }
  ra->reader.notify_all();
  ra->work.notify_all();
  ra->thread.join();
  for (int i = 0; i < ra->crew; i++) ra->workers[i].join();
  FreeReader(ra);
  il->ahead = nullptr;
  il->ahead_at = il->ahead_end = nullptr;
  --active;
}
