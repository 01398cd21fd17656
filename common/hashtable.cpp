#include "common/hashtable.h"

#include <cstdio>

#include "common/assert.h"
#include "common/pool.h"

namespace {

constexpr const char* kModule = "common/MemoryPool";
// Bucket counts, chosen at creation for about three items per chain.
constexpr uint32_t kPrimes[35] = {
    71,    173,   281,   409,   541,   659,   809,   941,   1069,  1223,  1811,  2423,
    3079,  3727,  4409,  5087,  5791,  6473,  7207,  7919,  9733,  11657, 13499, 15401,
    17389, 19423, 21383, 23321, 25391, 27449, 35759, 44201, 52919, 61631, 70657};

// The bucket array is kept in pieces that each fit one pool block, since the
// largest tables need more pointers than a block holds.
constexpr uint32_t kSegmentShift = 15;
constexpr uint32_t kSegmentBuckets = 1u << kSegmentShift;
constexpr uint32_t kSegments = (70657 + kSegmentBuckets - 1) / kSegmentBuckets;

struct Node {
  Node* next;
  void* item;
};

struct Table {
  uint32_t count;                 // buckets; first field, a prime from kPrimes
  Node*** table;                  // pieces of the buckets, kSegmentBuckets each
  Node* free;                     // nodes released by delete and reset
  void* pool;
  HashFunction hash;
  HashEqual equal;
};

Node*& Bucket(Table* tbl, uint32_t i) {
  return tbl->table[i >> kSegmentShift][i & (kSegmentBuckets - 1)];
}

// The link that points at the first node equal to key, or null.
Node** Find(Table* tbl, const void* key) {
  if (tbl->count == 0) return nullptr;
  Node** at = &Bucket(tbl, tbl->hash(key) % tbl->count);
  for (; *at != nullptr; at = &(*at)->next) {
    if (tbl->equal(key, (*at)->item) != 0) return at;
  }
  return nullptr;
}

// Pool memory, or null (instead of the pool's stop) when it has none to give.
void* TryAlloc(void* pool, size_t size) {
  return MPPreAlloc(pool, size) ? MPAlloc(pool, size) : nullptr;
}

}  // namespace

void* HashInit(uint32_t expected, void* pool, HashFunction hash, HashEqual equal) {
  uint32_t count = kPrimes[34];
  for (uint32_t prime : kPrimes) {
    if (prime >= expected / 3) {
      count = prime;
      break;
    }
  }
  Table* tbl = static_cast<Table*>(MPAlloc(pool, sizeof(Table)));
  *tbl = Table{count, nullptr, nullptr, pool, hash, equal};
  Node*** pieces = static_cast<Node***>(TryAlloc(pool, kSegments * sizeof(Node**)));
  tbl->table = pieces;
  for (uint32_t first = 0, piece = 0; pieces != nullptr && first < count;
       first += kSegmentBuckets, ++piece) {
    uint32_t buckets = count - first < kSegmentBuckets ? count - first : kSegmentBuckets;
    pieces[piece] = static_cast<Node**>(TryAlloc(pool, buckets * sizeof(Node*)));
    if (pieces[piece] == nullptr) {
      tbl->table = nullptr;
      break;
    }
    for (uint32_t i = 0; i < buckets; ++i) pieces[piece][i] = nullptr;
  }
  QEL_CHECK(kModule, tbl->table != nullptr, "tbl->table!=nil");
  return tbl;
}

bool HashInsert(void* table, void* item) {
  Table* tbl = static_cast<Table*>(table);
  if (tbl->count == 0) return false;
  Node* node = tbl->free;
  if (node != nullptr) {
    tbl->free = node->next;
  } else {
    node = static_cast<Node*>(TryAlloc(tbl->pool, sizeof(Node)));
    if (node == nullptr) return false;
  }
  Node*& head = Bucket(tbl, tbl->hash(item) % tbl->count);
  node->item = item;
  node->next = head;
  head = node;
  return true;
}

bool HashCheck(void* table, const void* key, void** item) {
  Node** at = Find(static_cast<Table*>(table), key);
  if (item != nullptr) *item = at != nullptr ? (*at)->item : nullptr;
  return at != nullptr;
}

bool HashDelete(void* table, const void* key, void** item) {
  Table* tbl = static_cast<Table*>(table);
  Node** at = Find(tbl, key);
  if (at == nullptr) {
    std::printf("Hash table entry not found on delete!\n");
    if (item != nullptr) *item = nullptr;
    return false;
  }
  Node* node = *at;
  *at = node->next;
  node->next = tbl->free;
  tbl->free = node;
  if (item != nullptr) *item = node->item;
  return true;
}

void HashReset(void* table) {
  Table* tbl = static_cast<Table*>(table);
  for (uint32_t i = 0; i < tbl->count; ++i) {
    Node*& head = Bucket(tbl, i);
    while (head != nullptr) {
      Node* node = head;
      head = node->next;
      node->next = tbl->free;
      tbl->free = node;
    }
  }
}

void HashFini(void* table) {
  Table* tbl = static_cast<Table*>(table);
  tbl->count = 0;
  tbl->table = nullptr;
  tbl->hash = nullptr;
  tbl->equal = nullptr;
}
