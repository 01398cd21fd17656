#include "common/stream.h"

#include <isa-l/igzip_lib.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "common/assert.h"
#include "common/bzframe.h"
#include "common/bzparallel.h"
#include "common/pool.h"
#include "common/thread.h"

// --- gzip reader ---------------------------------------------------------------

namespace {

enum DecoderState { kReading = 0, kDone = 1, kFailed = 2 };

// The read loop of both decoders: input comes from the file whenever the decoder
// has used it up, until the output room is full or the decoder is done or fails.
// step decodes once and returns the reader's next state. An error shows at the
// next call when bytes were decoded before it.
template <typename Reader, typename Stream, typename Step>
int ReadDecoded(Reader* r, Stream& s, void* buffer, unsigned size, Step step) {
  if (r->state != kReading || size == 0) return r->state == kFailed ? -1 : 0;
  s.next_out = static_cast<decltype(s.next_out)>(buffer);
  s.avail_out = size;
  while (s.avail_out > 0 && r->state == kReading) {
    if (s.avail_in == 0) {
      size_t got = std::fread(r->in, 1, sizeof r->in, r->file);
      if (got == 0) {  // the file ends inside a member or stream, or cannot be read
        r->state = kFailed;
        break;
      }
      s.next_in = reinterpret_cast<decltype(s.next_in)>(r->in);
      s.avail_in = static_cast<decltype(s.avail_in)>(got);
    }
    r->state = step();
  }
  int produced = static_cast<int>(size - s.avail_out);
  if (produced > 0) return produced;
  return r->state == kFailed ? -1 : 0;
}

constexpr size_t kGzRecord = 16384;  // one recycled buffer of the zlib hooks

struct GzHeader {
  FILE* file;
  MPZlibHooks hooks;
  inflate_state* z;  // the inflate state (system heap: ISA-L takes no allocator)
  int state;
};

}  // namespace

// The gzip reader decodes with ISA-L's inflate, several times as fast as
// zlib's on this kind of text and giving the same bytes (inflating is exact):
// a gzip log's decoding thread then keeps far ahead of the crunch.
struct GzIn : GzHeader {
  unsigned char in[kGzRecord - ((sizeof(GzHeader) + 7) & ~size_t{7})];
};
static_assert(sizeof(GzIn) == kGzRecord, "the reader record is one recycled 16 KiB buffer");

namespace {

bool ReadingMode(const char* mode) {
  return mode != nullptr && std::strchr(mode, 'r') != nullptr && std::strpbrk(mode, "wa+") == nullptr;
}

// A fresh member: its header, data, CRC-32 and length are read and checked.
// The input and output room stay as they are.
void StartMember(inflate_state* z) {
  uint8_t* next_in = z->next_in;
  const uint32_t avail_in = z->avail_in;
  uint8_t* next_out = z->next_out;
  const uint32_t avail_out = z->avail_out;
  isal_inflate_reset(z);
  z->crc_flag = ISAL_GZIP;
  z->next_in = next_in;
  z->avail_in = avail_in;
  z->next_out = next_out;
  z->avail_out = avail_out;
}

// After a member's end: true when another member follows (its header is next);
// trailing bytes that are no gzip member end the input, as the gzip tools do.
bool NextGzMember(GzIn* gz) {
  inflate_state& z = *gz->z;
  if (z.avail_in < 2) {
    if (z.avail_in == 1) gz->in[0] = *z.next_in;
    size_t got = std::fread(gz->in + z.avail_in, 1, sizeof gz->in - z.avail_in, gz->file);
    z.next_in = gz->in;
    z.avail_in += static_cast<uint32_t>(got);
  }
  if (z.avail_in < 2 || z.next_in[0] != 0x1F || z.next_in[1] != 0x8B) return false;
  StartMember(&z);
  return true;
}

}  // namespace

GzIn* gzfopen(FILE* file, const char* mode, const MPZlibHooks& hooks) {
  if (file == nullptr || !ReadingMode(mode)) return nullptr;
  void* memory = hooks.alloc != nullptr ? hooks.alloc(hooks.opaque, 1, sizeof(GzIn))
                                        : std::malloc(sizeof(GzIn));
  if (memory == nullptr) return nullptr;
  GzIn* gz = static_cast<GzIn*>(memory);
  gz->file = file;
  gz->hooks = hooks;
  gz->state = kReading;
  gz->z = static_cast<inflate_state*>(std::calloc(1, sizeof(inflate_state)));
  if (gz->z == nullptr) {
    if (hooks.free != nullptr) hooks.free(hooks.opaque, gz);
    else std::free(gz);
    return nullptr;
  }
  isal_inflate_init(gz->z);
  StartMember(gz->z);
  return gz;
}

int gzfread(GzIn* gz, void* buffer, unsigned size) {
  if (gz == nullptr) return -1;
  return ReadDecoded(gz, *gz->z, buffer, size, [gz] {
    inflate_state& z = *gz->z;
    const uint32_t in_before = z.avail_in, out_before = z.avail_out;
    if (isal_inflate(&z) != ISAL_DECOMP_OK) return kFailed;  // damaged, or a wrong checksum or length
    if (z.block_state == ISAL_BLOCK_FINISH) return NextGzMember(gz) ? kReading : kDone;
    // Input left that the decoder would not take, with room to write: it cannot go on.
    if (z.avail_in > 0 && z.avail_in == in_before && z.avail_out == out_before) return kFailed;
    return kReading;
  });
}

bool gzfreadall(GzIn* gz, void* buffer, unsigned size) {
  auto* p = static_cast<char*>(buffer);
  while (size > 0) {
    const int n = gzfread(gz, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<unsigned>(n);
  }
  return true;
}

int gzfclose(GzIn* gz) {
  if (gz == nullptr) return -1;
  std::free(gz->z);
  int result = std::fclose(gz->file);
  MPZlibHooks hooks = gz->hooks;
  if (hooks.free != nullptr) hooks.free(hooks.opaque, gz);
  else std::free(gz);
  return result;
}

// --- bzip2 reader --------------------------------------------------------------

struct BzIn {
  FILE* file;
  MPBzipHooks hooks;
  bz_stream s;
  int state;
  bool in_stream;  // a decoder is initialised
  char in[16384];
};

namespace {

void* BzRecord(const MPBzipHooks& hooks) {
  return hooks.alloc != nullptr ? hooks.alloc(hooks.opaque, 1, sizeof(BzIn))
                                : std::malloc(sizeof(BzIn));
}

void BzRelease(const MPBzipHooks& hooks, void* pointer) {
  if (hooks.free != nullptr) hooks.free(hooks.opaque, pointer);
  else std::free(pointer);
}

bool BzStart(BzIn* bz) {
  bz->s.bzalloc = bz->hooks.alloc;
  bz->s.bzfree = bz->hooks.free;
  bz->s.opaque = bz->hooks.opaque;
  bz->in_stream = BZ2_bzDecompressInit(&bz->s, 0, 0) == BZ_OK;
  return bz->in_stream;
}

// After a stream's end: true when another stream follows and its decoder is
// ready (common/bzframe.h); the input is topped up first when it holds too
// few bytes to tell.
bool NextBzStream(BzIn* bz) {
  bz_stream& s = bz->s;
  if (s.avail_in < 3) {
    std::memmove(bz->in, s.next_in, s.avail_in);
    s.avail_in += static_cast<unsigned>(std::fread(bz->in + s.avail_in, 1, sizeof bz->in - s.avail_in, bz->file));
    s.next_in = bz->in;
  }
  // Without another stream the ended decoder stays until the reader closes.
  if (!BZAnotherStream(s.next_in, s.avail_in)) return false;
  bz->in_stream = BZNextStream(&s);
  return bz->in_stream;
}

}  // namespace

BzIn* BZ2_bzfopen(FILE* file, const char* mode, const MPBzipHooks& hooks) {
  if (file == nullptr || !ReadingMode(mode)) return nullptr;
  BzIn* bz = static_cast<BzIn*>(BzRecord(hooks));
  if (bz == nullptr) return nullptr;
  bz->file = file;
  bz->hooks = hooks;
  bz->state = kReading;
  std::memset(&bz->s, 0, sizeof bz->s);
  if (!BzStart(bz)) {
    BzRelease(hooks, bz);
    return nullptr;
  }
  return bz;
}

int BZ2_bzfread(BzIn* bz, void* buffer, unsigned size) {
  if (bz == nullptr) return -1;
  return ReadDecoded(bz, bz->s, buffer, size, [bz] {
    int rc = BZ2_bzDecompress(&bz->s);
    if (rc == BZ_STREAM_END) return NextBzStream(bz) ? kReading : kDone;
    return rc == BZ_OK ? kReading : kFailed;
  });
}

int BZ2_bzfclose(BzIn* bz) {
  if (bz == nullptr) return -1;
  if (bz->in_stream) BZ2_bzDecompressEnd(&bz->s);
  int result = std::fclose(bz->file);
  MPBzipHooks hooks = bz->hooks;
  BzRelease(hooks, bz);
  return result;
}

// --- Input streams -------------------------------------------------------------

namespace {

constexpr int kReadSize = 65536;
// Kept bytes plus one read plus the NUL (and one spare).
constexpr int kBufferSize = 98305;

// Decoded blocks a decoding thread may hold ready: enough to keep inflating
// while the reader parses, little enough to keep a stream's memory small.
constexpr int kAheadSlots = 3;

std::atomic<bool> read_ahead{true};

struct AheadSlot {
  long got;              // the decoder's answer for this block: bytes, 0 at the end, -1 error
  char data[kReadSize];  // the decoded bytes
};

// The hand-off between a compressed stream's decoding thread and its reader.
// The slots from head onward (count of them) are the reader's; the rest are the
// decoder's, so each slot has one writer at a time and the lock guards only
// the indices.
struct Ahead {
  std::mutex lock;
  std::condition_variable filled;    // a slot became ready (the reader waits)
  std::condition_variable emptied;   // a slot was freed or stop was set (the decoder waits)
  AheadSlot* slots[kAheadSlots];     // in the stream's own pool
  int head = 0;                      // the next slot the reader takes
  int count = 0;                     // slots ready for the reader
  bool stop = false;                 // the stream is closing: the decoder ends
  std::thread thread;                // the decoding thread, joined at close
};

}  // namespace

struct INObj {
  int kind;
  FILE* file;                 // kinds 0 to 3
  const unsigned char* data;  // kind 4: the next byte not yet taken
  void* decoder;              // GzIn, BzIn or unzFile
  uint64_t data_left;         // kind 4: bytes not yet taken
  int32_t lines;              // lines INGetStr returned
  uint64_t offset;            // decoded offset of the first unread byte
  int32_t buff_cnt;           // unread bytes
  int32_t read_at;            // where they begin
  bool at_end;
  bool members_done;
  bool read_error;
  bool member_open;           // zip: the current member is open
  int fd;                     // the file's descriptor, read once so INStat needs no stdio
  void* own_pool;             // the decoder's own pool (null: the caller's), deleted at close
  Ahead* ahead;               // the decoding thread of a compressed file, or null
  BzParallel* bzp;            // bzip2 on that thread: the parallel decoder while it lasts, or null
  int bzp_workers;            // its workers, 0 once it ended (atomic_ref: the decoding thread ends it)
  uint64_t base;              // where the compressed data starts in the file
  char buffer[kBufferSize];
};

namespace {

void ReadError(INObj* in) {
  std::printf("Read error on input!\n");
  in->read_error = true;
  in->at_end = true;
}

// Reads the zip members into dst: members follow each other with one "\n"
// between them. -1 after a read or checksum error (what was gathered is dropped).
int ReadZip(INObj* in, char* dst) {
  unzFile zip = static_cast<unzFile>(in->decoder);
  int got = 0;
  while (got < kReadSize && !in->members_done) {
    int n = unzReadCurrentFile(zip, dst + got, static_cast<unsigned>(kReadSize - got));
    if (n > 0) {
      got += n;
      continue;
    }
    int closed = unzCloseCurrentFile(zip);  // also checks the member's CRC
    in->member_open = false;
    if (n < 0 || closed != UNZ_OK) {
      in->members_done = true;
      return -1;
    }
    if (unzGoToNextFile(zip) != UNZ_OK || unzOpenCurrentFile(zip) != UNZ_OK) {
      in->members_done = true;
      break;
    }
    in->member_open = true;
    dst[got++] = '\n';
  }
  return got;
}

void SetBzpWorkers(INObj* in, int n) { std::atomic_ref<int>(in->bzp_workers).store(n, std::memory_order_relaxed); }

// One block of a bzip2 file through the parallel decoder: the same bytes the
// in-order decoder gives. Where the parallel part ends, the in-order decoder
// (untouched so far) takes over at the stream it names and fills the block.
long ParallelBlock(INObj* in, char* dst) {
  BzIn* bz = static_cast<BzIn*>(in->decoder);
  bool ordered = false;
  uint64_t resume = 0;
  const long got = BZPRead(in->bzp, dst, kReadSize, &ordered, &resume);
  if (!ordered) return got;
  BZPStop(in->bzp);
  in->bzp = nullptr;
  SetBzpWorkers(in, 0);
  if (fseeko(in->file, static_cast<off_t>(in->base + resume), SEEK_SET) != 0) bz->state = kFailed;
  const long more = BZ2_bzfread(bz, dst + got, static_cast<unsigned>(kReadSize - got));
  if (more > 0) return got + more;
  return got > 0 ? got : more;
}

// One block of decoded input into dst, as the decoder of a compressed kind gives it.
long DecodeBlock(INObj* in, char* dst) {
  switch (in->kind) {
    case IN_GZIP:
      return gzfread(static_cast<GzIn*>(in->decoder), dst, kReadSize);
    case IN_BZIP2:
      return in->bzp != nullptr ? ParallelBlock(in, dst) : BZ2_bzfread(static_cast<BzIn*>(in->decoder), dst, kReadSize);
    default:
      return ReadZip(in, dst);
  }
}

// The decoding thread: it owns the decoder (and the zip member fields) until it
// is joined, and decodes block after block until the input ends or fails or
// the stream closes. The reader sees the very blocks a direct read would give.
void AheadMain(INObj* in) {
  Ahead* a = in->ahead;
  std::unique_lock<std::mutex> hold(a->lock);
  for (;;) {
    a->emptied.wait(hold, [a] { return a->stop || a->count < kAheadSlots; });
    if (a->stop) return;
    AheadSlot* slot = a->slots[(a->head + a->count) % kAheadSlots];
    hold.unlock();
    slot->got = DecodeBlock(in, slot->data);
    hold.lock();
    ++a->count;
    a->filled.notify_one();
    if (slot->got <= 0) return;  // the reader stops at this block
  }
}

// The next decoded block from the decoding thread, waiting for it if need be.
long TakeAhead(INObj* in, char* dst) {
  Ahead* a = in->ahead;
  std::unique_lock<std::mutex> hold(a->lock);
  a->filled.wait(hold, [a] { return a->count > 0; });
  const AheadSlot* slot = a->slots[a->head];
  hold.unlock();
  const long got = slot->got;
  if (got > 0) std::memcpy(dst, slot->data, static_cast<size_t>(got));
  hold.lock();
  a->head = (a->head + 1) % kAheadSlots;
  --a->count;
  a->emptied.notify_one();
  return got;
}

// Starts the decoding thread of a compressed stream whose decoder lives in its
// own pool; false (the stream then decodes on the reader's thread) when no
// thread or memory can be had.
bool StartAhead(INObj* in) {
  if (in->own_pool == nullptr || in->decoder == nullptr) return false;
  if (!MPPreAlloc(in->own_pool, sizeof(AheadSlot))) return false;
  Ahead* a = new (std::nothrow) Ahead;
  if (a == nullptr) return false;
  for (AheadSlot*& slot : a->slots) slot = static_cast<AheadSlot*>(MPAlloc(in->own_pool, sizeof(AheadSlot)));
  in->ahead = a;
  // Streams a parallel compressor wrote decode side by side.
  if (in->kind == IN_BZIP2) in->bzp = BZPStart(in->fd, in->base, IN_BZIP2_WORKERS);
  SetBzpWorkers(in, in->bzp != nullptr ? BZPWorkers(in->bzp) : 0);
  try {
    a->thread = std::thread(AheadMain, in);
  } catch (const std::system_error&) {
    BZPStop(in->bzp);
    in->bzp = nullptr;
    SetBzpWorkers(in, 0);
    in->ahead = nullptr;
    delete a;
    return false;
  }
  return true;
}

// Tells the decoding thread to end and joins it; the decoder is the caller's again.
void StopAhead(INObj* in) {
  Ahead* a = in->ahead;
  if (a == nullptr) return;
  {
    std::lock_guard<std::mutex> hold(a->lock);
    a->stop = true;
  }
  a->emptied.notify_one();
  a->thread.join();
  BZPStop(in->bzp);
  in->bzp = nullptr;
  SetBzpWorkers(in, 0);
  delete a;
  in->ahead = nullptr;
}

// Consumes n bytes and keeps the look-ahead filled.
void Fill(INObj* in, int n) {
  in->offset += static_cast<uint64_t>(n);
  in->buff_cnt -= n;
  in->read_at += n;
  if (in->buff_cnt >= IN_LOOKAHEAD || in->at_end) return;
  std::memmove(in->buffer, in->buffer + in->read_at, static_cast<size_t>(in->buff_cnt));
  in->read_at = 0;
  char* dst = in->buffer + in->buff_cnt;
  long got = 0;
  switch (in->kind) {
    case IN_PLAIN:
      got = static_cast<long>(std::fread(dst, 1, kReadSize, in->file));
      if (got == 0 && std::ferror(in->file)) got = -1;
      break;
    case IN_GZIP:
    case IN_BZIP2:
    case IN_ZIP:
      got = in->ahead != nullptr ? TakeAhead(in, dst) : DecodeBlock(in, dst);
      break;
    case IN_MEMORY:
      got = static_cast<long>(in->data_left < kReadSize ? in->data_left : kReadSize);
      std::memcpy(dst, in->data, static_cast<size_t>(got));
      in->data += got;
      in->data_left -= static_cast<uint64_t>(got);
      break;
    default:
      std::printf("Invalid file type in fill input buffer (%d)!\n", in->kind);
      in->at_end = true;
      break;
  }
  if (got == 0) in->at_end = true;
  if (got < 0) {
    ReadError(in);
    got = 0;
  }
  in->buff_cnt += static_cast<int32_t>(got);
  in->buffer[in->read_at + in->buff_cnt] = 0;
}

INObj* NewStream(void* pool, int kind) {
  INObj* in = static_cast<INObj*>(MPAlloc(pool, sizeof(INObj)));
  QEL_CHECK("common/input", in != nullptr, "in != nullptr");
  in->kind = kind;
  in->file = nullptr;
  in->data = nullptr;
  in->decoder = nullptr;
  in->data_left = 0;
  in->lines = 0;
  in->offset = 0;
  in->buff_cnt = 0;
  in->read_at = 0;
  in->at_end = false;
  in->members_done = false;
  in->read_error = false;
  in->member_open = false;
  in->fd = -1;
  in->own_pool = nullptr;
  in->ahead = nullptr;
  in->bzp = nullptr;
  SetBzpWorkers(in, 0);
  in->base = 0;
  in->buffer[0] = 0;
  return in;
}

}  // namespace

INObj* INFOpen(FILE* file, void* pool) {
  if (file == nullptr) return nullptr;
  INObj* in = NewStream(pool, IN_PLAIN);
  in->file = file;
  in->fd = fileno(file);
  off_t start = ftello(file);
  in->base = start < 0 ? 0 : static_cast<uint64_t>(start);
  unsigned char head[16];
  size_t got = std::fread(head, 1, sizeof head, file);
  if (got > 0 && fseeko(file, -static_cast<off_t>(got), SEEK_CUR) != 0) std::clearerr(file);
  const bool whole = got == sizeof head;
  const bool gzip = whole && head[0] == 0x1F && head[1] == 0x8B && head[2] == 0x08;
  const bool bzip2 = whole && BZStreamStart(head);
  const bool zipped = whole && head[0] == 'P' && head[1] == 'K' && head[2] == 3 && head[3] == 4;
  // A decoder that runs on a thread of its own takes its memory from a pool of
  // its own, since a pool serves one thread at a time.
  if ((gzip || bzip2 || zipped) && read_ahead.load(std::memory_order_relaxed)) in->own_pool = MPNew();
  void* dpool = in->own_pool != nullptr ? in->own_pool : pool;
  if (whole) {
    if (gzip) {
      in->kind = IN_GZIP;
      in->decoder = gzfopen(file, "rb", MPgzset(dpool));  // null: a read error at the first read
    } else if (bzip2) {
      in->kind = IN_BZIP2;
      in->decoder = BZ2_bzfopen(file, "rb", MPbzset(dpool));
    } else if (zipped) {
      unzFile zip = MPZipOpen(dpool, file);
      if (zip != nullptr && unzGoToFirstFile(zip) == UNZ_OK && unzOpenCurrentFile(zip) == UNZ_OK) {
        in->kind = IN_ZIP;
        in->decoder = zip;
        in->member_open = true;
      } else {
        // Not an archive after all: its bytes are the text.
        if (zip != nullptr) unzClose(zip);
        std::clearerr(file);
        fseeko(file, start < 0 ? 0 : start, SEEK_SET);
      }
    }
  }
  if (in->kind == IN_PLAIN && in->own_pool != nullptr) {
    MPDelete(in->own_pool);
    in->own_pool = nullptr;
  }
  StartAhead(in);
  Fill(in, 0);
  return in;
}

INObj* INSpecOpen(FileSpec& file, void* pool) { return INFOpen(file.Fopen("rb"), pool); }

INObj* INSpecOpenMsg(FileSpec& file, void* pool, const char** message) {
  return INFOpen(file.FopenMsg("rb", message), pool);
}

INObj* INOpenMem(const void* data, size_t length, void* pool) {
  INObj* in = NewStream(pool, IN_MEMORY);
  in->data = static_cast<const unsigned char*>(data);
  in->data_left = data == nullptr ? 0 : length;
  Fill(in, 0);
  return in;
}

char* INPtr(INObj* in, uint64_t* offset) {
  if (offset != nullptr) *offset = in->offset;
  return in->buff_cnt > 0 ? in->buffer + in->read_at : nullptr;
}

int INAvail(INObj* in) { return in->buff_cnt; }

void INConsume(INObj* in, int len) {
  QEL_CHECK("common/input", len>0 && len<=in->buff_cnt+1, "len>0 && len<=in->buff_cnt+1");
  Fill(in, len <= in->buff_cnt ? len : in->buff_cnt);
}

int INGetStr(char* buffer, int size, uint64_t* offset, INObj* in) {
  if (in->buff_cnt == 0) return 0;
  if (offset != nullptr) *offset = in->offset;
  const int room = size - 2;
  long length = 0;  // of the whole line, beyond what the buffer shows at once
  int stored = 0;
  char end = 0;
  for (;;) {
    const char* start = in->buffer + in->read_at;
    const int avail = in->buff_cnt;
    const char* nl = static_cast<const char*>(std::memchr(start, '\n', static_cast<size_t>(avail)));
    int scan = nl != nullptr ? static_cast<int>(nl - start) : avail;
    const char* cr = static_cast<const char*>(std::memchr(start, '\r', static_cast<size_t>(scan)));
    int part = cr != nullptr ? static_cast<int>(cr - start) : scan;
    if (stored < room) {
      int take = part < room - stored ? part : room - stored;
      std::memcpy(buffer + stored, start, static_cast<size_t>(take));
      stored += take;
    }
    length += part;
    if (part < avail) {
      end = start[part];
      if (part > 0) Fill(in, part);
      break;
    }
    // No line end in view: the line goes on past the look-ahead (or the input
    // ends); take it all, so one line never comes back as several.
    if (avail == 0) break;
    Fill(in, avail);
    if (in->buff_cnt == 0) break;
  }
  if (length > room) {
    std::printf("Line %ld too long %ld/%d.\n", static_cast<long>(in->lines) + 1, length, room);
  } else {
    buffer[stored++] = '\n';
  }
  buffer[stored] = 0;
  // The line end: "\n", "\r" or "\r\n" (its "\n" may lie behind a refill).
  if (end != 0) {
    Fill(in, 1);
    if (end == '\r' && in->buff_cnt > 0 && in->buffer[in->read_at] == '\n') Fill(in, 1);
  }
  ++in->lines;
  return stored;
}

bool INSeek(INObj* in, uint64_t target) {
  if (target < in->offset) return false;
  while (target > in->offset) {
    uint64_t distance = target - in->offset;
    if (in->buff_cnt == 0) return false;
    if (in->kind == IN_PLAIN && distance >= static_cast<uint64_t>(in->buff_cnt) + kReadSize) {
      // Far ahead in a plain file: let the file system skip.
      uint64_t block = target & ~static_cast<uint64_t>(kReadSize - 1);
      in->buff_cnt = 0;
      in->read_at = 0;
      in->buffer[0] = 0;
      // A target past the file's end is never reached (a seek there would land
      // on nothing and look like success).
      struct stat st;
      if (fstat(fileno(in->file), &st) == 0 && target > static_cast<uint64_t>(st.st_size)) {
        in->offset += distance - (target - static_cast<uint64_t>(st.st_size));
        in->at_end = true;
        return false;
      }
      std::clearerr(in->file);
      if (fseeko(in->file, static_cast<off_t>(block), SEEK_SET) != 0) {
        in->at_end = true;
        return false;
      }
      in->offset = block;
      Fill(in, 0);
    } else {
      Fill(in, distance < static_cast<uint64_t>(in->buff_cnt) ? static_cast<int>(distance)
                                                               : in->buff_cnt);
    }
    THQuickYield();
  }
  return true;
}

bool INStat(INObj* in, InInfo* info) {
  uint64_t size = 0;
  uint32_t when = 0;
  if (in->kind == IN_MEMORY) {
    size = in->offset + static_cast<uint64_t>(in->buff_cnt) + in->data_left;
    when = static_cast<uint32_t>(std::time(nullptr));
  } else {
    struct stat st;
    if (in->file == nullptr || fstat(in->fd, &st) != 0) return false;
    size = static_cast<uint64_t>(st.st_size);
    when = static_cast<uint32_t>(st.st_mtime);
  }
  info->size_high = static_cast<uint32_t>(size >> 32);
  info->size_low = static_cast<uint32_t>(size);
  info->mod_time = when;
  return true;
}

bool INWasError(INObj* in) { return in->read_error; }

int INCompressed(INObj* in) { return in->kind; }

namespace {

// Closes the decoder and the file under a stream.
int CloseUnder(INObj* in) {
  switch (in->kind) {
    case IN_PLAIN:
      return std::fclose(in->file);
    case IN_GZIP:
      if (in->decoder != nullptr) return gzfclose(static_cast<GzIn*>(in->decoder));
      return std::fclose(in->file);
    case IN_BZIP2:
      if (in->decoder != nullptr) return BZ2_bzfclose(static_cast<BzIn*>(in->decoder));
      return std::fclose(in->file);
    case IN_ZIP: {
      unzFile zip = static_cast<unzFile>(in->decoder);
      if (in->member_open) unzCloseCurrentFile(zip);
      in->member_open = false;
      unzClose(zip);
      return std::fclose(in->file);
    }
    case IN_MEMORY:
      return 0;
    default:
      std::printf("Invalid file type in INClose!\n");
      return -1;
  }
}

}  // namespace

int INClose(INObj* in) {
  StopAhead(in);
  const int result = CloseUnder(in);
  if (in->own_pool != nullptr) MPDelete(in->own_pool);  // after the decoder gave its memory back
  in->own_pool = nullptr;
  return result;
}

int INDecodeThreads(INObj* in) {
  if (in->ahead == nullptr) return 0;
  return 1 + std::atomic_ref<int>(in->bzp_workers).load(std::memory_order_relaxed);
}

void INSetReadAhead(bool on) { read_ahead.store(on, std::memory_order_relaxed); }

bool INReadAhead() { return read_ahead.load(std::memory_order_relaxed); }
