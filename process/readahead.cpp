// Read-ahead: a ring of batches between a log's reading thread and the
// merge. Each batch is two whole pool pages of the log's pool, one of line
// records and one of texts (the lines' bytes, parser states and samples).
// The batches from head onward (ready of them) are the merge's; the rest are
// the thread's, so each batch has one writer at a time and the lock guards
// only the indices.
#include "process/readahead.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "common/pool.h"
#include "common/stream.h"
#include "process/agentcache.h"
#include "process/agents.h"
#include "process/entries.h"
#include "process/logcatalogue.h"
#include "process/parser.h"

namespace {

// Batches per log: enough that the thread parses while the merge reads.
constexpr int kRABatches = 4;
constexpr int kRALines = static_cast<int>(MP_BLOCK_SIZE / sizeof(RALine));
// The most text one line can need: its bytes up to the stream's NUL (the
// stream buffers less than 96 KiB), a joined path, a parser state, a sample.
constexpr size_t kLineRoom = 98305 + 1 + kPathBuf + kStateBytes + kLMSampleText + 8;
static_assert(kLineRoom < MP_BLOCK_SIZE, "one line always fits an empty batch");

struct RABatch {
  RALine* lines;  // a pool page of kRALines records
  char* text;     // a pool page of texts
  int count;      // records filled
  size_t used;    // text bytes filled
  const unsigned char* state;  // the latest parser state saved in this batch
};

// The slot number the merge has not asked the run's cache about yet.
AgentSlot not_asked;

int active = 0;  // logs read ahead now (processing thread only)

}  // namespace

struct RAReader {
  std::mutex lock;
  std::condition_variable filled;   // a batch became ready (the merge waits)
  std::condition_variable emptied;  // a batch was released or stop was set (the thread waits)
  RABatch batches[kRABatches];
  int head = 0;                     // the batch the merge reads or waits for
  int ready = 0;                    // batches filled and not yet released, from head
  bool stop = false;                // the log is closing: the thread ends
  std::thread thread;               // the reading thread, joined by RAStop

  // The thread's own.
  INObj* stream = nullptr;          // the log's stream
  ParseLogs* parse = nullptr;       // the log's parser
  LMFieldRules rules{};             // the log's settings
  LMMonthCache months;              // the thread's month cache
  ACTable* agents = nullptr;        // raw agents and their cleaned texts, null without memory
  uint32_t pending = 0;             // bytes of the last line not yet consumed
  ParseStateKey key{};                   // the parser state saved last
  bool keyed = false;               // whether key holds one

  // The merge's own.
  bool holding = false;             // whether the head batch is being read
  int taken = 0;                    // its records read
  std::vector<AgentSlot*> slots;    // the run cache's slot by thread slot number
};

namespace {

// The parser's state after the last line, saved in the batch when it
// differs from the one saved last or the batch holds none yet.
const unsigned char* State(RAReader* ra, RABatch& b) {
  if (b.state != nullptr && ra->keyed && ra->parse->SameStateKey(ra->key)) return b.state;
  unsigned char* at = reinterpret_cast<unsigned char*>(b.text + b.used);
  ra->parse->GetState(at, kStateBytes);
  b.used += kStateBytes;
  ra->parse->TakeStateKey(&ra->key);
  ra->keyed = true;
  b.state = at;
  return at;
}

char* Keep(RABatch& b, const char* text, size_t length) {
  char* at = b.text + b.used;
  std::memcpy(at, text, length);
  b.used += length;
  return at;
}

void Sample(RABatch& b, RALine& l, const char* line, int avail) {
  const int n = LMSampleLength(line, avail);
  l.sample = Keep(b, line, static_cast<size_t>(n));
  l.sample_len = static_cast<uint32_t>(n);
}

// Moves the entry's texts into the batch: the line (its terminators written)
// with the NUL that follows it, and a path the parser joined in its buffer.
void MoveTexts(RAReader* ra, RABatch& b, LMEntry& e, char* line, uint32_t length) {
  const size_t n = size_t{length} + 1;
  char* copy = Keep(b, line, n);
  const char* buf = ra->parse->path_buf;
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

void CleanAgentOf(RAReader* ra, RALine& l) {
  LMEntry& e = l.entry;
  e.agent_slot = nullptr;
  if (e.agent == nullptr) {
    e.agent = const_cast<char*>(kTextUnknown);
    e.agent_len = 9;
    return;
  }
  const bool trim = ra->rules.trim_agents != 0;
  const uint32_t raw_len = static_cast<uint32_t>(std::strlen(e.agent));
  const AgentSlot* s = ra->agents != nullptr ? ACFind(ra->agents, e.agent, raw_len, trim) : nullptr;
  if (s == nullptr) {
    e.agent_len = static_cast<uint32_t>(CleanAgent(e.agent, trim));
    return;
  }
  e.agent = s->clean;
  e.agent_len = s->clean_len;
  l.agent = static_cast<int32_t>(ACSlotNumber(ra->agents, s));
}

// Fills b with the log's next lines as ReadLog reads them; true once the
// end of the data is in it.
bool Fill(RAReader* ra, RABatch& b) {
  b.count = 0;
  b.used = 0;
  b.state = nullptr;
  while (b.count < kRALines && MP_BLOCK_SIZE - b.used >= kLineRoom) {
    if (ra->pending != 0) {
      INConsume(ra->stream, static_cast<int>(ra->pending));
      ra->pending = 0;
    }
    RALine& l = b.lines[b.count++];
    uint64_t offset = 0;
    char* line = INPtr(ra->stream, &offset);
    const int avail = line != nullptr ? INAvail(ra->stream) : 0;
    l.offset = offset;
    l.agent = -1;
    l.sample = nullptr;
    l.sample_len = 0;
    if (avail <= 0) {
      l.kind = kRAEnd;
      l.length = 0;
      l.state = State(ra, b);
      return true;
    }
    if (line[0] == '\0') {
      int run = 1;
      while (run < avail && line[run] == '\0') ++run;
      l.kind = kRAZeros;
      l.length = static_cast<uint32_t>(run);
      l.state = State(ra, b);
      ra->pending = l.length;
      continue;
    }
    const char first = line[0];
    LMEntry& e = l.entry;
    const int rc = ra->parse->ParseLine(line, &e, avail);
    if (e.length == 0) e.length = 1;
    if (e.length > static_cast<uint32_t>(avail)) e.length = static_cast<uint32_t>(avail);
    l.length = e.length;
    ra->pending = e.length;
    l.state = State(ra, b);
    if (rc == kParseHeader) {
      l.kind = kRASkip;
    } else if (rc != kParseEntry) {
      l.kind = first == '\n' || first == '\r' ? kRASkip : kRAError;
      if (l.kind == kRAError) Sample(b, l, line, avail);
    } else if (!LMEntryTime(e, ra->months)) {
      l.kind = kRALate;
      Sample(b, l, line, avail);
    } else {
      l.kind = kRAEntry;
      MoveTexts(ra, b, e, line, e.length);
      LMCleanFields(e, ra->rules);
      CleanAgentOf(ra, l);
      LMHashTexts(e, l.agent < 0);
    }
  }
  return false;
}

void Work(RAReader* ra) {
  int fill = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(ra->lock);
      ra->emptied.wait(hold, [ra] { return ra->stop || ra->ready < kRABatches; });
      if (ra->stop) return;
    }
    const bool end = Fill(ra, ra->batches[fill]);
    {
      std::lock_guard<std::mutex> hold(ra->lock);
      ++ra->ready;
    }
    ra->filled.notify_one();
    if (end) return;
    fill = (fill + 1) % kRABatches;
  }
}

}  // namespace

bool RAStart(InputLog* il) {
  if (!LMReadAhead() || active >= kRAMaxLogs || il->stream == nullptr || il->parse == nullptr) return false;
  RAReader* ra = new (std::nothrow) RAReader;
  if (ra == nullptr) return false;
  for (RABatch& b : ra->batches) {
    b.lines = static_cast<RALine*>(MPAllocPage(il->temp_pool));
    b.text = static_cast<char*>(MPAllocPage(il->temp_pool));
    if (b.lines == nullptr || b.text == nullptr) {
      // The pages taken go with the log's pool.
      delete ra;
      return false;
    }
  }
  ra->stream = il->stream;
  ra->parse = il->parse;
  ra->rules = il->rules;
  ra->agents = ACNewTable();
  il->parse->GetState(il->parse_state, kStateBytes);
  il->state_seen = nullptr;
  try {
    ra->thread = std::thread(Work, ra);
  } catch (const std::system_error&) {
    ACDeleteTable(ra->agents);
    delete ra;
    return false;
  }
  il->ahead = ra;
  ++active;
  return true;
}

RALine* RANext(RAReader* ra) {
  if (ra->holding) {
    const RABatch& b = ra->batches[ra->head];
    if (ra->taken < b.count) {
      // The thread wrote the next lines on another core: fetch them while this
      // one is crunched, the line after next and the texts and host record of
      // the next (whose line was fetched a step ago).
      if (ra->taken + 2 < b.count) {
        const char* next = reinterpret_cast<const char*>(&b.lines[ra->taken + 2]);
        for (size_t at = 0; at < sizeof(RALine); at += 64) __builtin_prefetch(next + at);
      }
      if (ra->taken + 1 < b.count && b.lines[ra->taken + 1].kind == kRAEntry) {
        const LMEntry& e = b.lines[ra->taken + 1].entry;
        for (const char* text : {e.host, e.path, e.referrer, e.agent})
          if (text != nullptr) __builtin_prefetch(text);
        if (e.host_ip != 0) InsertPrefetch(kTWNumericHost, e.host_ip);
      }
      return &b.lines[ra->taken++];
    }
    {
      std::lock_guard<std::mutex> hold(ra->lock);
      ra->head = (ra->head + 1) % kRABatches;
      --ra->ready;
    }
    ra->emptied.notify_one();
    ra->holding = false;
  }
  {
    std::unique_lock<std::mutex> hold(ra->lock);
    ra->filled.wait(hold, [ra] { return ra->ready > 0; });
  }
  ra->holding = true;
  ra->taken = 1;
  return &ra->batches[ra->head].lines[0];
}

AgentSlot* RAAgentSlot(RAReader* ra, const RALine& line) {
  if (line.agent < 0) return nullptr;
  const size_t n = static_cast<size_t>(line.agent);
  if (ra->slots.size() <= n) ra->slots.resize(n + 1, &not_asked);
  AgentSlot*& slot = ra->slots[n];
  if (slot == &not_asked) slot = ACAdopt(*ACSlotAt(ra->agents, static_cast<uint32_t>(n)));
  return slot;
}

void RAStop(InputLog* il) {
  RAReader* ra = il->ahead;
  if (ra == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(ra->lock);
    ra->stop = true;
  }
  ra->emptied.notify_one();
  ra->thread.join();
  ACDeleteTable(ra->agents);
  delete ra;
  il->ahead = nullptr;
  --active;
}
