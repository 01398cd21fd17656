// The reading thread cuts the compressed input into chunks at stream starts
// and queues them; workers decode them; the reading thread hands the decoded
// bytes out in order. A chunk that does not decode cleanly by itself, or the
// place where no stream start came within kChunkMax bytes, ends the parallel
// part: the caller decodes from that chunk's start in order.
#include "common/bzparallel.h"

#include <bzlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "common/bzframe.h"
#include "common/workcrew.h"

namespace {

// Compressed bytes a chunk holds at least (unless the file ends first), and
// at most before the file counts as one long stream. The first chunks are
// small and few: a reader that looks at a file's start only (the catalogue
// checking a header) then costs little more than a direct read.
constexpr size_t kFirstChunk = size_t{16} << 10;
constexpr size_t kChunkTarget = size_t{256} << 10;
constexpr size_t kChunkMax = size_t{4} << 20;
// Compressed bytes read at a time while looking for the next stream start.
constexpr size_t kReadStep = size_t{256} << 10;
struct Chunk {
  uint64_t start = 0;               // offset of its first stream from the data's start
  std::vector<unsigned char> in;    // its compressed bytes
  std::vector<char> out;            // the decoded bytes (out_len of them)
  size_t out_len = 0;
  size_t given = 0;                 // decoded bytes handed out
  bool done = false;                // decoded, or never to be (WorkCrew's once queued)
  bool clean = false;               // its streams decoded exactly to its end
};

// Decodes the chunk's streams one after another, as the in-order reader
// does: a stream's end is followed by the chunk's end (clean) or by the
// next stream's "BZh"; anything else leaves the chunk unclean.
void Decode(Chunk& c) {
  bz_stream s{};
  if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK) return;
  bool open = true;
  s.next_in = reinterpret_cast<char*>(c.in.data());
  s.avail_in = static_cast<unsigned>(c.in.size());
  c.out.resize(std::min<size_t>(std::max<size_t>(c.in.size() * 8, size_t{1} << 20), kBZPOutCap));
  for (;;) {
    if (c.out_len == c.out.size()) {
      if (c.out.size() >= kBZPOutCap) break;
      c.out.resize(std::min<size_t>(c.out.size() * 2, kBZPOutCap));
    }
    s.next_out = c.out.data() + c.out_len;
    s.avail_out = static_cast<unsigned>(c.out.size() - c.out_len);
    const unsigned in_before = s.avail_in;
    const int rc = BZ2_bzDecompress(&s);
    const size_t made = c.out.size() - c.out_len - s.avail_out;
    c.out_len += made;
    if (rc == BZ_STREAM_END) {
      if (s.avail_in == 0) {
        c.clean = true;
        break;
      }
      if (!BZAnotherStream(s.next_in, s.avail_in)) break;
      if (!BZNextStream(&s)) {
        open = false;
        break;
      }
      continue;
    }
    if (rc != BZ_OK) break;
    // The chunk ends inside a stream, or the decoder stopped moving.
    if ((s.avail_in == 0 && s.avail_out > 0) || (made == 0 && s.avail_in == in_before)) break;
  }
  if (open) BZ2_bzDecompressEnd(&s);
  if (!c.clean) c.out.clear();
}

}  // namespace

struct BzParallel {
  int fd = -1;                      // the caller's descriptor, read with pread
  uint64_t base = 0;                // where the data starts in the file
  uint64_t cut = 0;                 // offset (from base) where the next chunk starts
  std::vector<unsigned char> carry; // bytes read from `cut` on, not yet in a chunk
  bool all_cut = false;             // the data's end is in the last chunk
  bool read_failed = false;         // a read failed: the in-order reader meets it itself
  size_t in_flight = 1;             // chunks cut at most and not yet handed out (grows to max_flight)
  size_t max_flight = 1;
  size_t target = kFirstChunk;      // the next chunk's least size (grows to kChunkTarget)
  std::deque<std::unique_ptr<Chunk>> chunks;  // in file order (the reading thread's)
  WorkCrew<Chunk> workers;          // decode the chunks queued
};

namespace {

// Reads on from the end of the carried bytes; false at the end of the file
// or after a read error.
bool ReadMore(BzParallel* b) {
  const size_t had = b->carry.size();
  b->carry.resize(had + kReadStep);
  ssize_t got;
  do {
    got = pread(b->fd, b->carry.data() + had, kReadStep, static_cast<off_t>(b->base + b->cut + had));
  } while (got < 0 && errno == EINTR);
  b->carry.resize(had + (got > 0 ? static_cast<size_t>(got) : 0));
  if (got < 0) b->read_failed = true;
  return got > 0;
}

// The next chunk from `cut`: up to the first stream start at or past
// kChunkTarget bytes, or the data's end. A chunk marked done and unclean
// (no stream start within kChunkMax bytes or in a whole file, or a read
// error) tells the reader to go on in order from its start.
std::unique_ptr<Chunk> CutChunk(BzParallel* b) {
  auto c = std::make_unique<Chunk>();
  c->start = b->cut;
  size_t searched = b->target;  // stream starts before it are not looked for
  b->target = std::min(b->target * 4, kChunkTarget);
  for (;;) {
    const size_t n = b->carry.size();
    for (size_t at = searched; at + kBZStartBytes <= n; at++) {
      const void* hit = std::memchr(b->carry.data() + at, 'B', n - kBZStartBytes + 1 - at);
      if (hit == nullptr) break;
      at = static_cast<size_t>(static_cast<const unsigned char*>(hit) - b->carry.data());
      if (!BZStreamStart(b->carry.data() + at)) continue;
      c->in.assign(b->carry.begin(), b->carry.begin() + static_cast<long>(at));
      b->carry.erase(b->carry.begin(), b->carry.begin() + static_cast<long>(at));
      b->cut += at;
      return c;
    }
    if (n >= kBZStartBytes) searched = std::max(searched, n - kBZStartBytes + 1);
    if (n > kChunkMax) break;  // one long stream: read in order from here
    if (!ReadMore(b)) {
      // A file of one stream gains nothing from decoding it apart.
      if (b->read_failed || c->start == 0) break;
      b->all_cut = true;
      if (b->carry.empty()) return nullptr;
      c->in.swap(b->carry);
      b->cut += c->in.size();
      return c;
    }
  }
  c->done = true;  // not clean
  b->all_cut = true;
  return c;
}

// Keeps the workers busy: cuts and queues chunks while few are in flight.
void Refill(BzParallel* b) {
  while (!b->all_cut && b->chunks.size() < b->in_flight) {
    std::unique_ptr<Chunk> c = CutChunk(b);
    if (c == nullptr) break;
    Chunk* raw = c.get();
    const bool queue = !raw->done;
    b->chunks.push_back(std::move(c));
    if (queue) b->workers.Push(raw);
  }
}

}  // namespace

BzParallel* BZPStart(int fd, uint64_t base, int threads) {
  struct stat st {};
  if (fd < 0 || threads < 1 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  std::unique_ptr<BzParallel> b(new (std::nothrow) BzParallel);
  if (b == nullptr) return nullptr;
  b->fd = fd;
  b->base = base;
  b->max_flight = static_cast<size_t>(threads) + 1;
  const int started = b->workers.Start(threads, [](WorkCrew<Chunk>& crew) {
    while (Chunk* c = crew.Take()) {
      Decode(*c);
      crew.Finish(c);
    }
  });
  return started > 0 ? b.release() : nullptr;
}

long BZPRead(BzParallel* b, char* buffer, unsigned size, bool* ordered, uint64_t* resume) {
  *ordered = false;
  size_t produced = 0;
  while (produced < size) {
    Refill(b);
    if (b->chunks.empty()) break;
    Chunk& front = *b->chunks.front();
    // A chunk cut unclean was never queued: it is done from the start.
    b->workers.Wait(&front);
    if (!front.clean) {
      *ordered = true;
      *resume = front.start;
      b->workers.Stop();
      b->chunks.clear();
      b->carry.clear();
      b->all_cut = true;
      break;
    }
    const size_t take = std::min(size - produced, front.out_len - front.given);
    std::memcpy(buffer + produced, front.out.data() + front.given, take);
    produced += take;
    front.given += take;
    if (front.given == front.out_len) {
      b->chunks.pop_front();
      b->in_flight = std::min(b->in_flight + 1, b->max_flight);
    }
  }
  return static_cast<long>(produced);
}

int BZPWorkers(const BzParallel* b) { return b->workers.size(); }

void BZPStop(BzParallel* b) {
  if (b == nullptr) return;
  b->workers.Stop();
  delete b;
}
