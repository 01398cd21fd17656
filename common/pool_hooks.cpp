#include "common/pool_hooks.h"

#include <sys/types.h>

#include <cstdint>

#include "common/pool.h"
#include "common/pool_internal.h"

namespace {

// Slot states of a recycled buffer.
constexpr uint8_t kFree = 0;      // allocated, free for reuse
constexpr uint8_t kInUse = 1;
constexpr uint8_t kUnmade = 2;    // not allocated yet

// Buffer sizes a zlib stream asks for again and again; two slots per class, so
// the window and hash arrays of two compressing streams (eight of 64 KiB) recycle.
constexpr uint32_t kGzSizes[12] = {16,    16,    100,   116,   5824,  9520,
                                   16384, 32768, 65536, 65536, 65536, 65536};
// The inflate and deflate states of a 64-bit zlib (7160 and 5952 bytes, where
// the 32-bit library asks for 5824 and 9520): served by the same two classes,
// whose buffers are made large enough for either.
constexpr uint32_t kInflateState64 = 7160;
constexpr uint32_t kDeflateState64 = 5952;
constexpr uint32_t kGzBufferSizes[12] = {16,    16,    100,   116,   kInflateState64, 9520,
                                         16384, 32768, 65536, 65536, 65536,           65536};
constexpr int kGzClasses = 12;
constexpr int kGzSlots = 2 * kGzClasses;

// Buffer sizes of a zip archive and its members; one slot per class.
constexpr uint32_t kZipSizes[16] = {16,  24,  28,   64,   76,    100,   144,   192,
                                    2048, 2048, 7080, 11520, 16384, 32768, 65536, 65536};
constexpr int kZipClasses = 16;

// The bzip2 decoder state, the one large buffer each bzip2 stream takes once:
// 64116 bytes in 32-bit builds of the library, 64144 in 64-bit ones.
constexpr uint64_t kBzipState32 = 64116;
constexpr uint64_t kBzipState64 = 64144;
constexpr int kBzipSlots = 4;

struct GzHooks {
  void* pool;
  void* buffer[kGzSlots];   // index slot * 12 + class
  uint8_t state[kGzSlots];
};

struct BzipHooks {
  void* pool;
  void* buffer[kBzipSlots];
  uint8_t state[kBzipSlots];
};

struct ZipHooks {
  void* pool;
  void* buffer[kZipClasses];
  uint8_t state[kZipClasses];
};

// Hands out the buffer of slot i when it is free or not yet made; null when the
// slot is in use (or its buffer cannot be made).
template <typename Hooks>
void* TakeSlot(Hooks* hooks, int i, uint32_t size) {
  if (hooks->state[i] == kFree) {
    hooks->state[i] = kInUse;
    return hooks->buffer[i];
  }
  if (hooks->state[i] == kUnmade) {
    void* buffer = MPTryAlloc(hooks->pool, size);
    if (buffer == nullptr) return nullptr;
    hooks->buffer[i] = buffer;
    hooks->state[i] = kInUse;
    return buffer;
  }
  return nullptr;
}

// Marks the slot that holds pointer free again; false when no slot holds it.
template <typename Hooks, int N>
bool ReleaseSlot(Hooks* hooks, void* pointer) {
  for (int i = 0; i < N; ++i) {
    if (hooks->buffer[i] == pointer && hooks->state[i] != kUnmade) {
      hooks->state[i] = kFree;
      return true;
    }
  }
  return false;
}

// Request sizes arrive as two factors; their product may pass 32 bits.
uint64_t RequestSize(uint64_t items, uint64_t size) { return items * size; }

// Memory outside the recycled classes: plain pool memory, null (the library's
// out-of-memory path) when the pool cannot give it.
void* PlainPoolMemory(void* pool, uint64_t n) {
  return n > MP_BLOCK_SIZE ? nullptr : MPTryAlloc(pool, n == 0 ? 1 : n);
}

// Class of a zlib request, -1 for none.
int GzClass(uint64_t n) {
  if (n <= 15) return 0;
  if (n == 16) return 1;
  if (n <= 100) return 2;
  if (n == kInflateState64) return 4;
  if (n == kDeflateState64) return 5;
  for (int c = 3; c <= 8; ++c)
    if (n == kGzSizes[c]) return c;
  return -1;
}

voidpf GzAlloc(voidpf opaque, uInt items, uInt size) {
  GzHooks* hooks = static_cast<GzHooks*>(opaque);
  uint64_t n = RequestSize(items, size);
  int c = GzClass(n);
  if (c >= 0) {
    // The 64 KiB class spills over into the three classes of the same size.
    int last = c == 8 ? 11 : c;
    for (; c <= last; ++c) {
      for (int slot = 0; slot < 2; ++slot) {
        if (void* buffer = TakeSlot(hooks, slot * kGzClasses + c, kGzBufferSizes[c])) return buffer;
      }
    }
  }
  return PlainPoolMemory(hooks->pool, n);
}

void GzFree(voidpf opaque, voidpf pointer) {
  if (pointer == nullptr) return;
  // Memory outside the slots goes with the pool.
  ReleaseSlot<GzHooks, kGzSlots>(static_cast<GzHooks*>(opaque), pointer);
}

void* BzipAlloc(void* opaque, int items, int size) {
  BzipHooks* hooks = static_cast<BzipHooks*>(opaque);
  if (items < 0 || size < 0) return nullptr;
  uint64_t n = RequestSize(static_cast<uint64_t>(items), static_cast<uint64_t>(size));
  if (n == kBzipState32 || n == kBzipState64) {
    for (int i = 0; i < kBzipSlots; ++i) {
      if (void* buffer = TakeSlot(hooks, i, kBzipState64)) return buffer;
    }
  }
  return MPmalloc(n == 0 ? 1 : n);
}

void BzipFree(void* opaque, void* pointer) {
  if (pointer == nullptr) return;
  if (!ReleaseSlot<BzipHooks, kBzipSlots>(static_cast<BzipHooks*>(opaque), pointer)) MPfree(pointer);
}

// Class of a zip request, -1 for none.
int ZipClass(uint64_t n) {
  if (n <= 16) return 0;
  if (n >= 512 && n <= 2048) return 8;
  for (int c = 1; c < kZipClasses; ++c)
    if (c != 8 && c != 9 && c != 15 && n == kZipSizes[c]) return c;
  return -1;
}

voidpf ZipAlloc(voidpf opaque, uInt items, uInt size) {
  ZipHooks* hooks = static_cast<ZipHooks*>(opaque);
  uint64_t n = RequestSize(items, size);
  int c = ZipClass(n);
  if (c >= 0) {
    // Only the two 2 KiB classes and the two 64 KiB classes pass on to their twin.
    int last = (c == 8 || c == 14) ? c + 1 : c;
    for (; c <= last; ++c) {
      if (void* buffer = TakeSlot(hooks, c, kZipSizes[c])) return buffer;
    }
  }
  return PlainPoolMemory(hooks->pool, n);
}

void ZipFree(voidpf opaque, voidpf pointer) {
  if (pointer == nullptr) return;
  ReleaseSlot<ZipHooks, kZipClasses>(static_cast<ZipHooks*>(opaque), pointer);
}

// The pool's hook state of one kind, made in the pool with every slot unmade on
// first use. Null when the pool has no room for it.
template <typename Hooks>
Hooks* PoolHooks(void* pool, MPHookKind kind) {
  void** home = MPHookState(pool, kind);
  if (*home == nullptr) {
    Hooks* hooks = static_cast<Hooks*>(MPTryAlloc(pool, sizeof(Hooks)));
    if (hooks == nullptr) return nullptr;
    hooks->pool = pool;
    for (auto& buffer : hooks->buffer) buffer = nullptr;
    for (auto& state : hooks->state) state = kUnmade;
    *home = hooks;
  }
  return static_cast<Hooks*>(*home);
}

// The archive reads its file through stdio; opaque-free callbacks keep no state
// of their own, so archives of different threads never meet.
voidpf ZCALLBACK ZipOpenFile(voidpf, const void* file, int) { return const_cast<void*>(file); }

uLong ZCALLBACK ZipRead(voidpf, voidpf file, void* buffer, uLong size) {
  return static_cast<uLong>(std::fread(buffer, 1, size, static_cast<FILE*>(file)));
}

uLong ZCALLBACK ZipWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK ZipTell(voidpf, voidpf file) {
  off_t at = ftello(static_cast<FILE*>(file));
  return at < 0 ? static_cast<ZPOS64_T>(-1) : static_cast<ZPOS64_T>(at);
}

long ZCALLBACK ZipSeek(voidpf, voidpf file, ZPOS64_T offset, int origin) {
  int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
               : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                  : SEEK_SET;
  if (offset > static_cast<ZPOS64_T>(INT64_MAX)) return -1;
  return fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), whence) == 0 ? 0 : -1;
}

// The archive never closes the file: the stream that owns it does.
int ZCALLBACK ZipClose(voidpf, voidpf) { return 0; }

int ZCALLBACK ZipError(voidpf, voidpf file) { return std::ferror(static_cast<FILE*>(file)); }

}  // namespace

MPZlibHooks MPgzset(void* pool) {
  if (pool == nullptr) return {nullptr, nullptr, nullptr};
  GzHooks* hooks = PoolHooks<GzHooks>(pool, MP_HOOK_ZLIB);
  if (hooks == nullptr) return {nullptr, nullptr, nullptr};
  return {GzAlloc, GzFree, hooks};
}

MPBzipHooks MPbzset(void* pool) {
  if (pool == nullptr) return {nullptr, nullptr, nullptr};
  BzipHooks* hooks = PoolHooks<BzipHooks>(pool, MP_HOOK_BZIP);
  if (hooks == nullptr) return {nullptr, nullptr, nullptr};
  return {BzipAlloc, BzipFree, hooks};
}

MPZlibHooks MPZipHooks(void* pool) {
  if (pool == nullptr) return {nullptr, nullptr, nullptr};
  ZipHooks* hooks = PoolHooks<ZipHooks>(pool, MP_HOOK_ZIP);
  if (hooks == nullptr) return {nullptr, nullptr, nullptr};
  return {ZipAlloc, ZipFree, hooks};
}

unzFile MPZipOpen(void* pool, FILE* file) {
  if (file == nullptr) return nullptr;
  zlib_filefunc64_def functions{};
  functions.zopen64_file = ZipOpenFile;
  functions.zread_file = ZipRead;
  functions.zwrite_file = ZipWrite;
  functions.ztell64_file = ZipTell;
  functions.zseek64_file = ZipSeek;
  functions.zclose_file = ZipClose;
  functions.zerror_file = ZipError;
  functions.opaque = nullptr;
  return unzOpen2_64(file, &functions);
}
