// A chained hash table of caller pointers kept in a memory pool, with the hash
// and equality functions supplied by the caller. The table never owns or copies
// the items; it has no lock, so its owner serialises all use.
#pragma once

#include <cstdint>

// Hashes an item, or a key of the same shape as the items.
using HashFunction = uint32_t (*)(const void* item);
// Non-zero when key and the stored item are equal.
using HashEqual = int (*)(const void* key, const void* item);

// REQUIRES: pool alive. A table in pool with a fixed bucket count chosen for about
// three items per chain; lives until the pool is deleted. The handle starts with
// that bucket count as an unsigned 32-bit field.
void* HashInit(uint32_t expected, void* pool, HashFunction hash, HashEqual equal);
// Stores item at the head of its chain (a duplicate is stored again and found
// first). False only when the pool gives no memory.
bool HashInsert(void* table, void* item);
// True with *item the first stored item equal to key; false with *item null.
bool HashCheck(void* table, const void* key, void** item);
// Unlinks the first item equal to key and gives it through item (optional).
// When none is equal, prints "Hash table entry not found on delete!" and returns false.
bool HashDelete(void* table, const void* key, void** item = nullptr);
// Empties every bucket, keeping the nodes for reuse; the items are not touched.
void HashReset(void* table);
// Retires the table; its memory goes with the pool. Lookups afterwards find nothing.
void HashFini(void* table);
