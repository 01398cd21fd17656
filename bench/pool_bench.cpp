// Rates of the pool allocator (small bump allocations, whole pools made and
// deleted through the free list) and of the pooled hash table.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "common/hashtable.h"
#include "common/pool.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

uint32_t Hash(const void* item) { return *static_cast<const uint32_t*>(item) * 2654435761u; }
int Equal(const void* key, const void* item) {
  return *static_cast<const uint32_t*>(key) == *static_cast<const uint32_t*>(item);
}

}  // namespace

int main() {
  MPInit();
  volatile uintptr_t sink = 0;

  // 20 pools of 2 million allocations of 4 to 64 bytes each.
  const int kPools = 20, kAllocs = 2000000;
  auto start = std::chrono::steady_clock::now();
  for (int p = 0; p < kPools; ++p) {
    void* pool = MPNew();
    for (int i = 0; i < kAllocs; ++i) sink = sink + reinterpret_cast<uintptr_t>(MPAlloc(pool, 4 + (i & 15) * 4));
    MPDelete(pool);
  }
  double alloc_seconds = Seconds(start);

  // The hash table of open visits: a million items inserted, found, reset.
  const uint32_t kItems = 1000000;
  std::vector<uint32_t> keys(kItems);
  for (uint32_t i = 0; i < kItems; ++i) keys[i] = i * 7919u;
  void* pool = MPNew();
  void* table = HashInit(kItems, pool, Hash, Equal);
  start = std::chrono::steady_clock::now();
  for (int round = 0; round < 3; ++round) {
    for (uint32_t& key : keys) HashInsert(table, &key);
    for (uint32_t& key : keys) {
      void* found;
      HashCheck(table, &key, &found);
      sink = sink + reinterpret_cast<uintptr_t>(found);
    }
    HashReset(table);
  }
  double hash_seconds = Seconds(start);
  MPDelete(pool);

  std::printf("pool: %.1f million allocations/s\n", kPools * double(kAllocs) / alloc_seconds / 1e6);
  std::printf("hash table: %.1f million inserts+lookups/s\n", 3 * 2 * double(kItems) / hash_seconds / 1e6);
  return 0;
}
