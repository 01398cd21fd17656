// The caller's thread fills a block at a time; a full block goes to the
// queue with the next block's dictionary copied out of it, a worker deflates
// it into the block's own output, and the caller's thread writes the outputs
// in stream order, waiting for the oldest while too many are in flight.
#include "common/gzwriter.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <new>
#include <thread>
#include <vector>

#include "common/pool.h"
#include "common/pool_hooks.h"
#include "common/savefile.h"
#include "common/workcrew.h"

namespace {

// The window of deflate: the most of the preceding bytes a block can refer to.
constexpr size_t kDictionary = 32768;
// Room for a block's deflated bytes: zlib's bound for the stored form of an
// incompressible block, plus the empty stored block a sync flush adds.
constexpr size_t kOutRoom = kGzBlock + (kGzBlock >> 12) + (kGzBlock >> 14) + 64;
constexpr int kWindowBits = 15;  // negated: raw deflate, the gzip framing is ours
constexpr int kMemLevel = 8;

std::atomic<int> forced_workers{-1};

// zlib's gzip header (RFC 1952) as deflateInit2 writes it on Unix: no name,
// no time, the "extra flags" telling the fastest or the best level.
void GzipHeader(uint8_t* out, int level) {
  const uint8_t head[10] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0,
                            static_cast<uint8_t>(level == 9 ? 2 : level == 1 ? 4 : 0), 3};
  std::memcpy(out, head, sizeof head);
}

void PutLE32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; i++) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

int Workers() {
  const int forced = forced_workers.load(std::memory_order_relaxed);
  if (forced >= 0) return std::min(forced, kGzWorkers);
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores - 1, 0, kGzWorkers);
}

}  // namespace

struct GzBlock {
  uint8_t in[kDictionary + kGzBlock];  // the dictionary, then the block's bytes
  uint8_t out[kOutRoom];               // the deflated bytes (out_len of them)
  size_t dict = 0;                     // dictionary bytes at the start of in
  size_t len = 0;                      // the block's bytes behind them
  size_t out_len = 0;
  uLong crc = 0;                       // CRC-32 of the block's bytes
  int rc = Z_OK;                       // the library's answer, Z_OK when deflated whole
  bool last = false;                   // the stream's final block
  bool done = false;                   // deflated (WorkCrew's)
};

struct GzCrew {
  WorkCrew<GzBlock> workers;
  std::deque<GzBlock*> order;          // blocks handed on, in stream order (caller's thread)
  std::vector<GzBlock*> spare;         // written blocks for reuse (caller's thread)
  size_t flight = 0;                   // blocks handed on at most before the oldest is written
};

namespace {

// Deflates one block with the state given (raw, of the writer's level): the
// same bytes on any thread, since the state is reset and given the block's
// own dictionary first.
void DeflateBlock(z_stream* z, GzBlock* b) {
  b->crc = crc32(0, b->in + b->dict, static_cast<uInt>(b->len));
  b->out_len = 0;
  int rc = deflateReset(z);
  if (rc == Z_OK && b->dict > 0) rc = deflateSetDictionary(z, b->in, static_cast<uInt>(b->dict));
  if (rc != Z_OK) {
    b->rc = rc;
    return;
  }
  z->next_in = b->in + b->dict;
  z->avail_in = static_cast<uInt>(b->len);
  z->next_out = b->out;
  z->avail_out = static_cast<uInt>(kOutRoom);
  rc = deflate(z, b->last ? Z_FINISH : Z_SYNC_FLUSH);
  b->out_len = kOutRoom - z->avail_out;
  // The room holds any block whole, so one call either ends the block or failed.
  const bool whole = b->last ? rc == Z_STREAM_END : rc == Z_OK && z->avail_in == 0 && z->avail_out > 0;
  b->rc = whole ? Z_OK : rc == Z_OK || rc == Z_STREAM_END ? Z_BUF_ERROR : rc;
}

bool InitRaw(z_stream* z, int level) {
  return deflateInit2(z, level, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
}

// A worker: its own deflate state for every block it takes.
void Work(WorkCrew<GzBlock>& crew, int level) {
  z_stream z{};
  const bool ready = InitRaw(&z, level);
  while (GzBlock* b = crew.Take()) {
    if (ready) DeflateBlock(&z, b);
    else b->rc = Z_MEM_ERROR;
    crew.Finish(b);
  }
  if (ready) deflateEnd(&z);
}

// A crew with its workers, or null when not one thread could be had (the
// caller's thread then deflates every block).
GzCrew* StartCrew(int level) {
  const int count = Workers();
  if (count < 1) return nullptr;
  GzCrew* crew = new (std::nothrow) GzCrew;
  if (crew == nullptr) return nullptr;
  if (crew->workers.Start(count, [level](WorkCrew<GzBlock>& c) { Work(c, level); }) == 0) {
    delete crew;
    return nullptr;
  }
  crew->flight = 2 * static_cast<size_t>(crew->workers.size());
  return crew;
}

// An empty block, one for reuse else a new one (null when the heap has no room).
GzBlock* TakeBlock(GzCrew* crew, GzBlock** spare) {
  GzBlock* b = *spare;
  *spare = nullptr;
  if (b == nullptr && crew != nullptr && !crew->spare.empty()) {
    b = crew->spare.back();
    crew->spare.pop_back();
  }
  if (b == nullptr) b = new (std::nothrow) GzBlock;
  if (b != nullptr) b->dict = b->len = 0;
  return b;
}

}  // namespace

void GzWriter::SetWorkers(int count) { forced_workers.store(count, std::memory_order_relaxed); }

GzWriter::GzWriter(int fd, void* pool, int level) : fd_(fd), level_(level) {
  const MPZlibHooks hooks = MPgzset(pool);
  z_.zalloc = hooks.alloc;
  z_.zfree = hooks.free;
  z_.opaque = hooks.opaque;
  open_ = InitRaw(&z_, level);
  if (!open_) zlib_error_ = Z_MEM_ERROR;
}

void GzWriter::End() {
  if (crew_ != nullptr) {
    crew_->workers.Stop();
    for (GzBlock* b : crew_->order) delete b;
    for (GzBlock* b : crew_->spare) delete b;
    delete crew_;
    crew_ = nullptr;
  }
  delete current_;
  current_ = nullptr;
  delete spare_;
  spare_ = nullptr;
  if (open_) deflateEnd(&z_);
  open_ = false;
}

bool GzWriter::Write(const void* bytes, size_t length) {
  if (!open_ || failed_) return false;
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  while (length > 0) {
    if (current_ == nullptr && !StartBlock()) return false;
    if (current_->len == kGzBlock && !Submit(false)) return false;
    const size_t take = std::min(length, kGzBlock - current_->len);
    std::memcpy(current_->in + current_->dict + current_->len, from, take);
    current_->len += take;
    from += take;
    length -= take;
  }
  return true;
}

bool GzWriter::Finish() {
  if (!open_ || failed_) return false;
  if (current_ == nullptr && !StartBlock()) return false;
  return Submit(true) && WriteDone(true);
}

bool GzWriter::StartBlock() {
  current_ = TakeBlock(crew_, &spare_);
  return current_ != nullptr || Fail(Z_MEM_ERROR);
}

const char* GzWriter::ErrorText() const {
  return zlib_error_ ? zError(zlib_error_) : std::strerror(errno_);
}

bool GzWriter::Submit(bool last) {
  GzBlock* b = current_;
  current_ = nullptr;
  b->last = last;
  total_ += b->len;
  // The workers join a stream once it is longer than one block.
  if (!last && crew_ == nullptr && !tried_workers_) {
    tried_workers_ = true;
    crew_ = StartCrew(level_);
  }
  GzBlock* next = nullptr;
  if (!last) {
    next = TakeBlock(crew_, &spare_);
    if (next == nullptr) {
      delete b;
      return Fail(Z_MEM_ERROR);
    }
    // The next block may refer to the 32 KiB before it, wherever they lie.
    const size_t have = b->dict + b->len;
    next->dict = std::min(have, kDictionary);
    std::memcpy(next->in, b->in + have - next->dict, next->dict);
  }
  current_ = next;
  if (crew_ == nullptr) {
    DeflateBlock(&z_, b);
    const bool written = WriteBlock(b);
    delete spare_;
    spare_ = b;
    return written;
  }
  crew_->order.push_back(b);
  crew_->workers.Push(b);
  return WriteDone(false);
}

bool GzWriter::WriteDone(bool wait) {
  if (crew_ == nullptr) return !failed_;
  while (!crew_->order.empty()) {
    GzBlock* front = crew_->order.front();
    // Without `wait`, only while too many are in flight.
    if (wait || crew_->order.size() > crew_->flight) crew_->workers.Wait(front);
    else if (!crew_->workers.Done(front)) break;
    crew_->order.pop_front();
    const bool written = WriteBlock(front);
    crew_->spare.push_back(front);
    if (!written) return false;
  }
  return true;
}

bool GzWriter::WriteBlock(GzBlock* b) {
  if (failed_) return false;
  if (b->rc != Z_OK) return Fail(b->rc);
  if (!header_) {
    uint8_t head[10];
    GzipHeader(head, level_);
    if (!Put(head, sizeof head)) return false;
    header_ = true;
  }
  if (!Put(b->out, b->out_len)) return false;
  crc_ = crc32_combine(crc_, b->crc, static_cast<z_off_t>(b->len));
  if (b->last) {
    uint8_t trailer[8];
    PutLE32(trailer, static_cast<uint32_t>(crc_));
    PutLE32(trailer + 4, static_cast<uint32_t>(total_));
    if (!Put(trailer, sizeof trailer)) return false;
  }
  return true;
}

bool GzWriter::Put(const void* bytes, size_t length) {
  if (length == 0 || SFWriteAll(fd_, bytes, length)) return true;
  errno_ = errno;
  failed_ = true;
  return false;
}

bool GzWriter::Fail(int rc) {
  zlib_error_ = rc;
  failed_ = true;
  return false;
}
