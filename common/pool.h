// Memory pools: nearly all working memory lives in a pool that its owner creates
// and later deletes as a whole. A pool grows in blocks of 256 KiB taken from one
// process-wide free list, so the blocks of deleted pools serve the next pools.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/thread.h"

// Usable bytes of one block; the largest single allocation.
constexpr uint32_t MP_BLOCK_SIZE = 262144;

// Marks a live pool header; cleared when the pool is deleted.
constexpr uint32_t POOL_KEY = 0x3274065C;

// Creates the pool mutex that guards the free list and returns it. Call once at
// start-up before any block is taken; without it every block request fails.
THMutex MPInit();
// Deletes the pool mutex. Call at shutdown after the last pool use.
void MPFini();

// A new empty pool (no block yet). Stops the program when the heap has no room.
void* MPNew();
// REQUIRES: pool alive, size rounded up to a multiple of 4 within 1..MP_BLOCK_SIZE.
// Returns that many bytes valid until MPDelete (not cleared, 4-byte aligned; 8-byte
// aligned for 8 bytes or more). Stops the program when no block can be had.
void* MPAlloc(void* pool, size_t size);
// REQUIRES: as MPAlloc. True when the next MPAlloc of up to size bytes will not
// need a new block; false (no stop) when it would and none can be had.
bool MPPreAlloc(void* pool, size_t size);
// A whole block of MP_BLOCK_SIZE bytes for the caller alone, owned by the pool;
// null when no block can be had.
void* MPAllocPage(void* pool);
// REQUIRES: page came from MPAllocPage(pool) and was not freed; else the program stops.
// Gives the page back to the free list before the pool is deleted.
void MPFreePage(void* pool, void* page);
// REQUIRES: pool alive. Returns all its blocks to the free list; the handle dies.
void MPDelete(void* pool);

// A pool for one operation: made with the scope and deleted on every way out of
// it, so an early return cannot leak the pool.
class MPScope {
 public:
  MPScope() : pool_(MPNew()) {}
  ~MPScope() { MPDelete(pool_); }
  MPScope(const MPScope&) = delete;
  MPScope& operator=(const MPScope&) = delete;
  void* pool() const { return pool_; }

 private:
  void* pool_;  // owned: deleted with the scope
};

// Each output optional: *size the pool's size in KiB (untouched for a null pool),
// *second always 0, *physical the machine's physical memory in KiB (0 if unknown).
void MPStats(void* pool, uint32_t* size, uint32_t* second, uint32_t* physical);

// Caps the memory the pools may take from the system heap at megabytes MiB (0: no
// cap). Past it, block requests fail as when the heap is exhausted.
void MPSetMaxMapped(int megabytes);
// The most memory in bytes the pools may be asked for: the cap above when one
// is set, else half the machine's physical memory. Loaders refuse files that
// declare more than this before they allocate any of it.
uint64_t MPMemoryLimit();

// Plain system-heap memory outside any pool; null when out of memory.
void* MPmalloc(size_t size);
// Releases memory from MPmalloc; null is ignored.
void MPfree(void* pointer);
