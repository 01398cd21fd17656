#include "common/pool.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "common/assert.h"
#include "common/pool_internal.h"

namespace {

constexpr const char* kModule = "common/MemoryPool";

// A block: the link word that chains it into a pool or the free list, then the
// usable bytes. The link is padded to 16 bytes so every block starts aligned for
// any type.
struct Block {
  alignas(16) Block* link;
  alignas(16) unsigned char data[MP_BLOCK_SIZE];
};

struct Pool {
  int32_t block_count;   // blocks held, allocation blocks and pages alike
  int32_t left;          // free bytes at the end of the current block
  Block* current;        // head of the block chain; null while there is none
  uint32_t key;          // POOL_KEY while alive
  void* hooks[MP_HOOK_KINDS];  // decompressor hook states of this pool's streams
};

// The free list and the count of blocks ever taken from the heap, both under
// the pool mutex. Blocks on the list are never returned to the heap.
std::atomic<THMutex> g_mutex{nullptr};
Block* g_free = nullptr;
uint64_t g_mapped = 0;
// Bytes of blocks the pools may take from the heap; 0 means no cap.
std::atomic<uint64_t> g_max_mapped{0};

Block* TakeBlock(Pool* pool) {
  THMutex mutex = g_mutex.load(std::memory_order_acquire);
  if (mutex == nullptr || !THGetMutex(mutex, 0)) return nullptr;
  Block* block = g_free;
  if (block != nullptr) {
    g_free = block->link;
  } else {
    uint64_t cap = g_max_mapped.load(std::memory_order_relaxed);
    if (cap == 0 || (g_mapped + 1) * MP_BLOCK_SIZE <= cap) {
      block = static_cast<Block*>(std::malloc(sizeof(Block)));
      if (block != nullptr) ++g_mapped;
    }
  }
  THReleaseMutex(mutex);
  if (block != nullptr) ++pool->block_count;
  return block;
}

void GiveBlock(Pool* pool, Block* block) {
  THMutex mutex = g_mutex.load(std::memory_order_acquire);
  if (mutex != nullptr && THGetMutex(mutex, 0)) {
    block->link = g_free;
    g_free = block;
    THReleaseMutex(mutex);
  } else {
    // Without the mutex (after MPFini) the list cannot be shared safely; the heap
    // takes the block back instead.
    std::free(block);
  }
  --pool->block_count;
}

// A size rounded up to a multiple of 4; 0 for sizes that wrap.
size_t Round4(size_t size) { return size > SIZE_MAX - 3 ? 0 : (size + 3) & ~size_t{3}; }

// Padding before an allocation of size bytes in the current block: records of 8
// bytes or more hold pointers and 64-bit fields, which need 8-byte alignment.
uint32_t Padding(const Pool* pool, size_t size) {
  uint32_t used = MP_BLOCK_SIZE - static_cast<uint32_t>(pool->left);
  return (size >= 8 && (used & 7) != 0) ? 4 : 0;
}

Pool* LivePool(void* handle) {
  Pool* pool = static_cast<Pool*>(handle);
  QEL_CHECK(kModule, pool && pool->key==POOL_KEY, "pool && pool->key==POOL_KEY");
  return pool;
}

// The allocation itself, for a size already rounded and checked; null when a
// block was needed and none could be had.
void* Allocate(Pool* pool, size_t size) {
  uint32_t pad = Padding(pool, size);
  if (size + pad <= static_cast<size_t>(pool->left)) {
    unsigned char* at = pool->current->data + (MP_BLOCK_SIZE - pool->left) + pad;
    pool->left -= static_cast<int32_t>(size + pad);
    return at;
  }
  Block* block = TakeBlock(pool);
  if (block == nullptr) return nullptr;
  if (MP_BLOCK_SIZE - size < static_cast<size_t>(pool->left)) {
    // The current block still has more room than a fresh one would keep, so
    // this request gets a block of its own and the current one stays current.
    block->link = pool->current->link;
    pool->current->link = block;
    return block->data;
  }
  block->link = pool->current;
  pool->current = block;
  pool->left = static_cast<int32_t>(MP_BLOCK_SIZE - size);
  return block->data;
}

}  // namespace

THMutex MPInit() {
  THMutex mutex = g_mutex.load(std::memory_order_acquire);
  if (mutex != nullptr) return mutex;
  mutex = THNewMutex();
  g_mutex.store(mutex, std::memory_order_release);
  return mutex;
}

void MPFini() {
  THMutex mutex = g_mutex.exchange(nullptr, std::memory_order_acq_rel);
  THDelMutex(mutex);
}

void* MPNew() {
  Pool* pool = static_cast<Pool*>(std::malloc(sizeof(Pool)));
  QEL_CHECK(kModule, pool != nullptr, "pool!=nil");
  *pool = Pool{0, 0, nullptr, POOL_KEY, {nullptr, nullptr, nullptr}};
  return pool;
}

void* MPAlloc(void* handle, size_t size) {
  Pool* pool = LivePool(handle);
  size = Round4(size);
  QEL_CHECK(kModule, size>0 && size<=MP_BLOCK_SIZE, "size>0 && size<=MP_BLOCK_SIZE");
  void* block = Allocate(pool, size);
  QEL_CHECK(kModule, block != nullptr, "block!=nil && \"Ran out of memory!\"");
  return block;
}

void* MPTryAlloc(void* handle, size_t size) {
  Pool* pool = LivePool(handle);
  size = Round4(size);
  if (size == 0 || size > MP_BLOCK_SIZE) return nullptr;
  return Allocate(pool, size);
}

bool MPPreAlloc(void* handle, size_t size) {
  Pool* pool = LivePool(handle);
  size = Round4(size);
  QEL_CHECK(kModule, size>0 && size<=MP_BLOCK_SIZE, "size>0 && size<=MP_BLOCK_SIZE");
  if (size + Padding(pool, size) <= static_cast<size_t>(pool->left)) return true;
  Block* block = TakeBlock(pool);
  if (block == nullptr) return false;
  block->link = pool->current;
  pool->current = block;
  pool->left = static_cast<int32_t>(MP_BLOCK_SIZE);
  return true;
}

void* MPAllocPage(void* handle) {
  Pool* pool = LivePool(handle);
  Block* block = TakeBlock(pool);
  if (block == nullptr) return nullptr;
  if (pool->current != nullptr) {
    block->link = pool->current->link;
    pool->current->link = block;
  } else {
    // The page heads the chain with no room left, so the next allocation starts
    // a block of its own and never lands inside the page.
    block->link = nullptr;
    pool->current = block;
    pool->left = 0;
  }
  return block->data;
}

void MPFreePage(void* handle, void* page) {
  Pool* pool = LivePool(handle);
  Block** at = &pool->current;
  while (*at != nullptr && (*at)->data != page) at = &(*at)->link;
  Block* block = *at;
  QEL_CHECK(kModule, block != nullptr, "block!=nil && \"Block not found on MPFreePage!\"");
  if (at == &pool->current) pool->left = 0;
  *at = block->link;
  GiveBlock(pool, block);
}

void MPDelete(void* handle) {
  Pool* pool = static_cast<Pool*>(handle);
  QEL_CHECK(kModule, pool != nullptr, "pool!=nil");
  QEL_CHECK(kModule, pool->key==POOL_KEY, "pool->key==POOL_KEY");
  pool->key = 0;
  for (Block* block = pool->current; block != nullptr;) {
    Block* next = block->link;
    GiveBlock(pool, block);
    block = next;
  }
  std::free(pool);
}

void MPStats(void* handle, uint32_t* size, uint32_t* second, uint32_t* physical) {
  if (size != nullptr && handle != nullptr) {
    Pool* pool = LivePool(handle);
    *size = static_cast<uint32_t>(pool->block_count) * (MP_BLOCK_SIZE / 1024);
  }
  if (second != nullptr) *second = 0;
  if (physical != nullptr) {
    long pages = sysconf(_SC_PHYS_PAGES);
    long page_size = sysconf(_SC_PAGE_SIZE);
    uint64_t kib = 0;
    if (pages > 0 && page_size > 0) {
      uint64_t megabytes = static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) >> 20;
      kib = megabytes * 1024;
    }
    *physical = kib > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(kib);
  }
}

void MPSetMaxMapped(int megabytes) {
  g_max_mapped.store(megabytes > 0 ? static_cast<uint64_t>(megabytes) << 20 : 0,
                     std::memory_order_relaxed);
}

uint64_t MPMemoryLimit() {
  const uint64_t cap = g_max_mapped.load(std::memory_order_relaxed);
  if (cap != 0) return cap;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) / 2;
}

void* MPmalloc(size_t size) { return std::malloc(size); }

void MPfree(void* pointer) { std::free(pointer); }

void** MPHookState(void* handle, MPHookKind kind) {
  return &LivePool(handle)->hooks[kind];
}
