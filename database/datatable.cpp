// The data table: pages, the hashed index, per-type lists and compaction; its
// file "report.dat" is read and written in database/datafile.cpp.
#include "database/datatable.h"

#include <algorithm>
#include <cstddef>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/dates.h"
#include "common/filespec.h"
#include "common/pool.h"
#include "common/pool_hooks.h"
#include "common/text.h"
#include "common/thread.h"
#include "database/hitcounters.h"
#include "database/merge.h"
#include "database/strtable.h"

namespace {

// The mask is one less than a power of two and the size about two thirds of that power: 21845
// entries against 32768.
constexpr uint32_t kFirstSize = 21845, kFirstMask = 32767;
// Entries per block of the 3-byte and the 4-byte forms, which bound the count.
constexpr uint32_t kSmallEntries = 87380;
constexpr uint32_t kWideEntries = 65535;
// Nine doublings of 21845: 21845 * 512 = 11184640.
constexpr uint32_t kNarrowLimit = 11184640;  // largest 3-byte index
constexpr uint32_t kWideLimit = 67107840;    // largest 4-byte index
constexpr uint32_t kPageBytes = sizeof(DtData);

// The added 1 keeps 0 free to mean "no record" in links, index entries and return values: page 0,
// slot 0 has id 1.
inline uint32_t MakeId(uint32_t page, uint32_t slot) { return (page << DT_PAGE_SHIFT) + slot + 1; }
inline DataHeader* At(DtData* page, uint32_t position) { return DTRecordAt(page, position); }

// The size after `size` in the index sequence (0 when there is none): the
// 3-byte form doubles from 21845 to 11184640; the 4-byte form follows.
uint32_t NextSize(uint32_t size, uint32_t* mask, bool* wide) {
  // The caller passes the mask that belongs to `size`, because the next one is derived from it:
  // 21845 with 0x7FFF leads to 43690 with 0xFFFF. At 11184640 the mask has reached 0xFFFFFF, and
  // the wide sizes that follow set theirs outright. Starting from size 0, the incoming mask is
  // ignored.
  if (size == 0) {
    *mask = kFirstMask;
    *wide = false;
    return kFirstSize;
  }
  if (size < kNarrowLimit) {
    *mask = *mask * 2 + 1;
    *wide = false;
    return size * 2;
  }
  *wide = true;
  if (size == kNarrowLimit) {
    *mask = 0x1FFFFFF;
    return 16776960;
  }
  if (size == 16776960) {
    *mask = 0x3FFFFFF;
    return 33553920;
  }
  if (size == 33553920) {
    *mask = 0x7FFFFFF;
    return kWideLimit;
  }
  return 0;
}

// Key bytes: set through name (8), through key2 with FLAG_KEY2 (12).
inline int KeyLength(const DataHeader* h) { return (h->flags & FLAG_KEY2) ? 12 : 8; }
// Skips the 4-byte next link at the start of a record, which is not part of the key.
inline const uint8_t* KeyBytes(const DataHeader* h) {
  return reinterpret_cast<const uint8_t*>(h) + 4;
}

inline bool TypeOk(int type) { return DTTypeOk(type); }

// Tells DTValidRec for which types to check the day fields of the hit history, which counting uses
// as an index and a shift.
bool HasHitHistory(int type) {
  switch (type) {
    case kRequest: case kDirectory: case kBrowser: case kPlatform: case kRobot:
    case kReferrer: case kRefDomain: case kSearchEngine: case kExtension: case kUser:
    case kDomain: case kGroup: case kServer:
      return true;
    default:
      return false;
  }
}

}  // namespace

// --- Construction ---

// The global table lives in one pool allocation.
static_assert(sizeof(DataTable) <= MP_BLOCK_SIZE);

// Starts an empty table that can take records at once, with the smallest index already in place.
DataTable::DataTable(void* pool, StringTable& strings) : pool_(pool), strings_(&strings) {
  Reset();
  MakeFirstIndex();
}

DataTable::DataTable(FileSpec& file, void* pool, StringTable& strings, bool large)
    : pool_(pool), strings_(&strings) {
  // Set before loading, because LoadPages takes its page limit and Grow its index limit from this
  // flag.
  large_ = large;
  Reset();
  Load(file);
}

// Puts the table in its empty state without freeing anything; a caller that owns pages must give
// them back first. After it the index size is 0, so Find and IdOf report nothing until an index is
// made.
void DataTable::Reset() {
  NoteMoves();
  chunk_count_ = cur_chunk_ = 0;
  cur_indx_ = 0;
  spare_ = nullptr;
  count_ = deleted_ = 0;
  SetIndexSize(0, 0, false);
  // Empty lists are correct for an empty table, so there is nothing to rebuild.
  lists_valid_ = true;
  index_pages_ = 0;
  std::fill(std::begin(index_), std::end(index_), nullptr);
  std::fill(std::begin(data_), std::end(data_), nullptr);
  for (int t = 0; t < NumberOfTypes; ++t) lists_[t] = pending_[t] = List{};
}

void DataTable::MakeFirstIndex() {
  TakeIndexPages(kFirstSize);
  QEL_CHECK("DataTable", index_[0] != nullptr, "index[0]!=nil && \"Out of memory!\"");
  SetIndexSize(kFirstSize, kFirstMask, false);
  // With no records yet, this only clears the entries. That is needed because a probe run ends at
  // an entry whose id is 0.
  ReIndex();
}

// --- Index ---

namespace {

// Hash bits kept beside a key. The home entry comes from the hash's high
// bits, so neighbours in a probe run share those; the product mixes the low
// bits up and keeps the tags of neighbours apart.
inline uint16_t TagOf(uint32_t h) { return static_cast<uint16_t>((h * 0x9E3779B1u) >> 16); }
// The key word of a record, as its bytes lie from `set` through `name`.
inline uint64_t RecordWord(const DataHeader* h) {
  // Copied with memcpy because the eight bytes start at offset 4, where a 64-bit read need not be
  // aligned.
  uint64_t k;
  std::memcpy(&k, KeyBytes(h), 8);
  return k;
}
// Gives 0 for a record without a second key, since the bytes there belong to other fields and must
// not enter the hash.
inline uint32_t Key2Of(const DataHeader* h) {
  return (h->flags & FLAG_KEY2) ? reinterpret_cast<const Data2Header*>(h)->key2 : 0;
}

}  // namespace

// Blocks are rounded up and the last one takes the remainder: a size of two and a half blocks
// gives three, the last half used. Size 0 gives no blocks and a last length of 0. The index pages
// must already be there, as only the arithmetic changes here.
void DataTable::SetIndexSize(uint32_t size, uint32_t mask, bool wide) {
  size_ = size;
  index_mask_ = mask;
  type2_ = wide;
  blocks_ = (size + kBlockEntries - 1) / kBlockEntries;
  last_block_ = size - (blocks_ ? blocks_ - 1 : 0) * kBlockEntries;
}

// Moves a probe to the next entry, going on to the next block at a block's end and from the last
// block back to the first, so a run can cross any boundary.
inline void DataTable::Step(Cursor& at) const {
  ++at.entry;
  if (at.entry != index_[at.block] + BlockLength(at.block)) return;
  at.block = at.block + 1 == blocks_ ? 0 : at.block + 1;
  at.entry = index_[at.block];
}

// A key matches the entry of a live record with its key word and, when it has
// a second key, its tag and then the record's key2. An empty entry ends the run.
template <bool kSecond>
inline DataTable::Probe DataTable::SearchRun(uint64_t word, uint32_t key2, uint32_t h) const {
  [[maybe_unused]] const uint16_t tag = TagOf(h);
  for (Cursor at = Home(h);; Step(at)) {
    // Linear probing. A dropped record's entry keeps its id but has position 0, so it matches
    // nothing and yet does not end the run; ending there would hide keys placed behind it. Only an
    // entry with id 0 ends the loop, so the index must never be full. The limits of three quarters
    // live and one sixteenth dead entries see to that.
    IndexEntry* e = at.entry;
    if (e->key == word && e->position && (!kSecond || e->tag == tag)) {
      DataHeader* rec = At(data_[PageOf(e->id)], e->position);
      if (!kSecond || reinterpret_cast<Data2Header*>(rec)->key2 == key2) return {e, rec};
    }
    // The empty entry is returned as well, because it is where Add puts the key that was not
    // found.
    if (e->id == 0) return {e, nullptr};
  }
}

// Out of line: only keys with a second key and the rarer calls come here.
DataTable::Probe DataTable::Search(uint64_t word, uint32_t key2, uint32_t h) const {
  // The flag is part of the key word, so the form of the search can be chosen without reading a
  // record.
  return (WordFlags(word) & FLAG_KEY2) ? SearchRun<true>(word, key2, h) : SearchRun<false>(word, key2, h);
}

// Looks for the id rather than the key, though the run to search is found by hashing the record's
// key. The key, type included, must therefore still be intact when this is called. Returns null
// when the run holds no live entry with that id.
DataTable::IndexEntry* DataTable::EntryOf(const DataHeader* record, uint32_t id) const {
  for (Cursor at = Home(KeyHash(RecordWord(record), Key2Of(record)));; Step(at)) {
    IndexEntry& e = *at.entry;
    if (e.id == 0) return nullptr;
    if (e.id == id && e.position) return &e;
  }
}

// Pool pages for an index of `size` entries, keeping those taken before; on
// failure the pages taken here are given back.
bool DataTable::TakeIndexPages(uint32_t size) {
  // Only the blocks beyond those already held are taken. The contents are not cleared here;
  // ReIndex does that.
  const int blocks = static_cast<int>((size + kBlockEntries - 1) / kBlockEntries);
  const int had = index_pages_;
  for (int b = had; b < blocks; ++b) {
    auto* page = static_cast<IndexEntry*>(MPAllocPage(pool_));
    if (!page) {
      for (int u = had; u < b; ++u) {
        MPFreePage(pool_, index_[u]);
        index_[u] = nullptr;
      }
      // Back to the old count, so the index in use before the call goes on working.
      index_pages_ = had;
      return false;
    }
    index_[b] = page;
    index_pages_ = b + 1;
  }
  return true;
}

// Enlarges the index until it has more than twice as many entries as there are records, then
// rebuilds it. For 30000 loaded records and size 0 it goes through 21845 and 43690 and stops at
// 87380, the first size above 60000. Success moves the entries, so an IndexEntry pointer taken
// before is stale. At the largest size it still returns true while the index is at most three
// quarters full.
bool DataTable::Grow() {
  const uint32_t limit = large_ ? kWideLimit : kNarrowLimit;
  // A large table that has used up the small page limit must go on to a wide index size, even if
  // the number of records alone would not ask for it.
  const bool must_widen = large_ && !type2_ && chunk_count_ >= kDTSmallPages;
  if (size_ >= limit || (size_ == kNarrowLimit && !large_)) {
    if (int64_t{count_} * 4 <= int64_t{size_} * 3) return true;
    printf("Data table index is full!\n");
    return false;
  }
  uint32_t mask = index_mask_, new_size = size_;
  bool wide = type2_;
  // Takes at least one step, and stops early when the next size is beyond the limit for this kind
  // of table.
  do {
    const uint32_t next = NextSize(new_size, &mask, &wide);
    if (!next || next > limit) break;
    new_size = next;
  } while (new_size <= 2u * static_cast<uint32_t>(count_) || (must_widen && !wide));
  if (new_size == size_ && size_ != 0) {
    if (int64_t{count_} * 4 <= int64_t{size_} * 3) return true;
    printf("Data table index is full!\n");
    return false;
  }
  // Reached when the limit cut the loop short: even the larger size would be more than three
  // quarters full.
  if (int64_t{count_} * 4 > int64_t{new_size} * 3) {
    printf("Data table index is full!\n");
    return false;
  }
  // The pages are taken before the size changes, so running out of memory leaves the old index in
  // force.
  if (!TakeIndexPages(new_size)) return false;
  SetIndexSize(new_size, mask, wide);
  ReIndex();
  return true;
}

// Rebuilds the index from the pages alone. This also removes the dead entries left by DropType,
// which is why deleted_ ends at 0. Entry pointers held from before are no longer good.
void DataTable::ReIndex() {
  for (uint32_t b = 0; b < blocks_; ++b)
    std::memset(index_[b], 0, sizeof(IndexEntry) * BlockLength(b));
  long n = 0;
  for (long id = First(); id; id = Next(id)) {
    DtData* d = data_[PageOf(static_cast<uint32_t>(id))];
    const uint32_t position = d->slot[SlotOf(static_cast<uint32_t>(id))];
    const DataHeader* rec = At(d, position);
    const uint64_t word = RecordWord(rec);
    const uint32_t h = KeyHash(word, Key2Of(rec));
    // A second record of a key (only a damaged file has one) takes the
    // first one's entry.
    *Search(word, Key2Of(rec), h).entry = {word, static_cast<uint32_t>(id), static_cast<uint16_t>(position), TagOf(h)};
    // Gives way to other threads once every 8192 records.
    if ((++n & 8191) == 0) THQuickYield();
  }
  deleted_ = 0;
}

// --- Records ---

AnyEntry* DataTable::Find(DTKey key) {
  // A DTKey carries no second key, so a key with FLAG_KEY2 is looked up with a key2 of 0.
  if (!size_) return nullptr;
  if (WordFlags(key.word) & FLAG_KEY2) return reinterpret_cast<AnyEntry*>(Search(key.word, 0, key.hash).record);
  return reinterpret_cast<AnyEntry*>(SearchRun<false>(key.word, 0, key.hash).record);
}

AnyEntry* DataTable::Insert(DTKey key) {
  // Name 0 gets no record; callers have to expect null here as well as when the table is full.
  if (WordName(key.word) == 0) return nullptr;
  // Nearly every call finds its record, searched with the key in registers:
  // a key is laid out in memory only for making one.
  IndexEntry* entry = nullptr;
  if (size_) {
    const Probe probe = (WordFlags(key.word) & FLAG_KEY2) ? Search(key.word, 0, key.hash)
                                                          : SearchRun<false>(key.word, 0, key.hash);
    if (probe.record) return reinterpret_cast<AnyEntry*>(probe.record);
    // The empty entry that ended the search is passed on, which saves Add a second probe.
    entry = probe.entry;
  }
  Data2Header k{};
  // The key word goes in after the next link, where RecordWord reads it. The rest stays 0, key2
  // included.
  std::memcpy(reinterpret_cast<uint8_t*>(&k) + 4, &key.word, 8);
  return Add(&k, key.hash, entry);
}

// Out of line, so the hash is not copied into every caller.
AnyEntry* DataTable::Find(int set, int typeflags, unsigned long name) { return Find(KeyOf(set, typeflags, name)); }
AnyEntry* DataTable::Insert(int set, int typeflags, unsigned long name) {
  return Insert(KeyOf(set, typeflags, name));
}

// Finds the id through the key, not the address, so any record with the same key gives the same
// answer. Returns 0 if the key is not in the table.
long DataTable::IdOf(const DataHeader* record) {
  if (!size_) return 0;
  const uint64_t word = RecordWord(record);
  const uint32_t key2 = Key2Of(record);
  const Probe probe = (WordFlags(word) & FLAG_KEY2) ? Search(word, key2, KeyHash(word, key2))
                                                    : SearchRun<false>(word, 0, KeyHash(word, 0));
  return probe.record ? probe.entry->id : 0;
}

// Makes a new page current for insertion, or returns false at the page limit or without memory. It
// can enlarge the index on the way, so a caller holding an index entry has to search for it again.
bool DataTable::AddPage() {
  const int limit = large_ ? kDTLargePages : kDTSmallPages;
  if (chunk_count_ >= limit) return false;
  if (large_ && !type2_ && chunk_count_ >= kDTSmallPages) {
    // 3-byte entries hold ids only below 2^24.
    if (!Grow() || !type2_) return false;
  }
  // The page put aside by PreAllocate goes first, so a prepared insert does not depend on the
  // pool.
  DtData* page = spare_;
  spare_ = nullptr;
  if (!page) page = static_cast<DtData*>(MPAllocPage(pool_));
  if (!page) return false;
  // Zero slots mean free slots and zero counts an empty page, so the whole page is cleared
  // whatever it held before.
  std::memset(page, 0, kPageBytes);
  page->page_type = kDTDataPage;
  page->avail_data = kDTRecordArea;
  data_[chunk_count_] = page;
  cur_chunk_ = chunk_count_++;
  cur_indx_ = 0;
  return true;
}

// The form that honours a real key2. Unlike the DTKey form it does not turn away name 0. Of the
// key structure only the key bytes are used, so its next link can hold anything.
AnyEntry* DataTable::Insert(const Data2Header* key) {
  const uint64_t word = RecordWord(key);
  const uint32_t key2 = Key2Of(key);
  const uint32_t h = KeyHash(word, key2);
  IndexEntry* entry = nullptr;
  if (size_) {
    const Probe probe = Search(word, key2, h);
    if (probe.record) return reinterpret_cast<AnyEntry*>(probe.record);
    entry = probe.entry;
  }
  return Add(key, h, entry);
}

// Makes a record for a key that the caller has just searched for and not found; `entry` is the
// empty entry that ended that search. Returns null when the index or the pages are full. The new
// record is zero apart from its key and its link.
AnyEntry* DataTable::Add(const Data2Header* key, uint32_t h, IndexEntry* entry) {
  QEL_CHECK("DataTable", key->type>0 && key->type<NumberOfTypes,
            "key_ptr->type>0 && key_ptr->type<NumberOfTypes");
  const uint64_t word = RecordWord(key);
  // Growth starts well before the index is crowded: at size 21845 it is tried once 10923 records
  // exist, since 2 * 10923 = 21846. An index of size 0 always takes this path.
  if (size_ <= 2u * static_cast<uint32_t>(count_)) {
    Grow();
    // Grow's result is not needed, because an insert may go on while the index stays at most three
    // quarters full. At 11184640 entries that allows 8388480 records.
    if (int64_t{size_} * 3 < int64_t{count_ + 1} * 4) return nullptr;
    entry = Search(word, Key2Of(key), h).entry;
  }
  const uint32_t size = DTItemSize(key);
  // Looks forward from the current page for one with both enough bytes and a free slot. Pages
  // passed over are not tried again until Idle or Load sets cur_chunk_ back to 0.
  for (;;) {
    if (cur_chunk_ < chunk_count_) {
      DtData* d = data_[cur_chunk_];
      if (d->avail_data >= size && d->used_indx < DT_PAGE_SIZE) break;
      if (cur_chunk_ + 1 < chunk_count_) {
        ++cur_chunk_;
        cur_indx_ = 0;
        continue;
      }
    }
    const bool was_wide = type2_;
    const uint32_t was_size = size_;
    if (!AddPage()) return nullptr;
    // Adding the page may have rebuilt the index, and the entry found earlier would then point
    // into the old arrangement.
    if (type2_ != was_wide || size_ != was_size) entry = Search(word, Key2Of(key), h).entry;
    break;
  }
  // The search for a free slot below wraps around and has no other end; it stops because used_indx
  // was less than DT_PAGE_SIZE.
  DtData* d = data_[cur_chunk_];
  while (d->slot[cur_indx_]) cur_indx_ = cur_indx_ + 1 < DT_PAGE_SIZE ? cur_indx_ + 1 : 0;
  // Records are laid one after another. An empty page gives position 1, and after a 40-byte record
  // the next is 40 / 4 + 1 = 11. Gaps left by dropped records are not reused until PackPage closes
  // them.
  const uint32_t position = (kDTRecordArea - d->avail_data) / 4 + 1;
  d->avail_data -= size;
  d->used_indx += 1;
  d->slot[cur_indx_] = static_cast<uint16_t>(position);
  const uint32_t id = MakeId(cur_chunk_, cur_indx_);
  *entry = {word, id, static_cast<uint16_t>(position), TagOf(h)};
  DataHeader* rec = At(d, position);
  std::memset(rec, 0, size);
  // Copies 8 or 12 key bytes, so key2 is stored only when its flag says that the record has one.
  std::memcpy(reinterpret_cast<uint8_t*>(rec) + 4, KeyBytes(key), KeyLength(key));
  // Newest first in the pending list of its type.
  List& pending = pending_[rec->type];
  // New records go to the pending list and not to the main one, so a list being walked does not
  // change under an insert.
  rec->next = pending.head;
  pending.head = id;
  if (!pending.tail) pending.tail = id;
  cur_indx_ = cur_indx_ + 1 < DT_PAGE_SIZE ? cur_indx_ + 1 : 0;
  ++count_;
  // A new record takes its own reference on each string in its key; a numeric name is no string
  // id. Finding an existing record takes none, and DropType gives them back through DTUnRef.
  if (!(rec->flags & FLAG_NUMBER)) strings_->Ref(rec->name);
  if (DTKey2IsString(rec)) strings_->Ref(reinterpret_cast<Data2Header*>(rec)->key2);
  return reinterpret_cast<AnyEntry*>(rec);
}

long DataTable::First() const { return chunk_count_ ? Next(0) : 0; }

// Returns the next live id in page and slot order, or 0 at the end. Passing 0 starts from the
// beginning, and the record of the given id need not exist any more.
long DataTable::Next(long id) const {
  uint32_t page = 0, slot = 0;
  if (id > 0) {
    page = PageOf(static_cast<uint32_t>(id));
    slot = SlotOf(static_cast<uint32_t>(id));
    QEL_CHECK("DataTable", slot<DT_PAGE_SIZE, "slot<DT_PAGE_SIZE");
    // May step to DT_PAGE_SIZE; the inner loop is then skipped and the search goes on with the
    // next page.
    ++slot;
  }
  for (; page < static_cast<uint32_t>(chunk_count_); ++page, slot = 0) {
    const DtData* d = data_[page];
    if (d->used_indx == 0) continue;
    for (; slot < DT_PAGE_SIZE; ++slot)
      if (d->slot[slot]) return MakeId(page, slot);
  }
  return 0;
}

// --- Lists ---

void DataTable::Append(List& list, uint32_t id, DataHeader* record) {
  // Overwrites the record's old link, so a caller walking a list must have read next beforehand.
  record->next = 0;
  if (list.tail)
    Get(list.tail)->h.next = id;
  else
    list.head = id;
  list.tail = id;
}

// Rebuilds the lists of all types in one pass over the pages, and only when they were marked
// invalid. Each record is put in front, so the highest id comes first. The pending lists are
// emptied because the pass picks up their records too.
void DataTable::MakeLists() {
  if (lists_valid_) return;
  for (int t = 0; t < NumberOfTypes; ++t) lists_[t] = pending_[t] = List{};
  for (long id = First(); id; id = Next(id)) {
    DataHeader* rec = &Get(id)->h;
    List& list = lists_[rec->type];
    rec->next = list.head;
    list.head = static_cast<uint32_t>(id);
    if (!list.tail) list.tail = static_cast<uint32_t>(id);
  }
  lists_valid_ = true;
}

// Hangs the pending records behind the main list and leaves the pending list empty. With an empty
// main list, the pending one takes its place.
void DataTable::JoinList(int type) {
  List& pending = pending_[type];
  if (!pending.head) return;
  List& list = lists_[type];
  if (list.tail)
    Get(list.tail)->h.next = pending.head;
  else
    list.head = pending.head;
  list.tail = pending.tail;
  pending = List{};
}

// Sorts through a temporary array and then rewrites the links in the new order. Without a compare
// function, or with an empty list, the order stays as it is.
void DataTable::SortList(int type, DTCompare cmp) {
  List& list = lists_[type];
  if (!cmp || !list.head) return;
  std::vector<DTSortItem> items;
  for (uint32_t id = list.head; id;) {
    DataHeader* rec = &Get(id)->h;
    items.push_back({rec, id, -1, nullptr});
    id = rec->next;
  }
  DTSort(items, cmp, strings_);
  for (size_t i = 0; i < items.size(); ++i)
    items[i].rec->next = i + 1 < items.size() ? items[i + 1].id : 0;
  // The array cannot be empty here, as a list without a head has already returned.
  list.head = items.front().id;
  list.tail = items.back().id;
}

// Follows the link that the last list or sort call left in the record, so another sort of the same
// type during a walk changes what comes next.
DataHeader* DataTable::ListNext(const DataHeader* record) const {
  AnyEntry* next = Get(record->next);
  return next ? &next->h : nullptr;
}

DataHeader* DataTable::DTSortType(int type, DTCompare cmp) {
  QEL_CHECK("DataTable", type>NoType && type<NumberOfTypes, "type>NoType && type<NumberOfTypes");
  // MakeLists must come first: it clears the pending lists when it rebuilds, and whatever JoinList
  // had done before would be thrown away.
  MakeLists();
  JoinList(type);
  SortList(type, cmp);
  AnyEntry* head = Get(lists_[type].head);
  return head ? &head->h : nullptr;
}

DataHeader* DataTable::SortSelect(int type, DTCompare cmp, DTPredicate pred, void* arg) {
  QEL_CHECK("DataTable", type>NoType && type<NumberOfTypes, "type>NoType && type<NumberOfTypes");
  // There are three modes. DTSortOnly as predicate sorts the list left by an earlier call, a null
  // predicate takes all records of the type, and any other predicate chooses the records.
  if (pred != DTSortOnly()) {
    MakeLists();
    if (!pred) {
      JoinList(type);
    } else {
      // Lists, then pending, as one sequence: selected records form the list.
      List keep, aside;
      // Both heads are read before any link changes. Records refused by an earlier selection wait
      // in the pending list, so going through both considers every record of the type again.
      const uint32_t starts[2] = {lists_[type].head, pending_[type].head};
      long n = 0;
      for (uint32_t start : starts) {
        for (uint32_t id = start; id;) {
          DataHeader* rec = &Get(id)->h;
          // Append sets the link to 0, so the next id is read first.
          const uint32_t next = rec->next;
          Append(pred(rec, arg) ? keep : aside, id, rec);
          id = next;
          if ((++n & 2047) == 0) THQuickYield();
        }
      }
      lists_[type] = keep;
      // Refused records stay reachable: the next DTSortType joins them to the list again.
      pending_[type] = aside;
    }
  }
  SortList(type, cmp);
  AnyEntry* head = Get(lists_[type].head);
  return head ? &head->h : nullptr;
}

// Removes the records of a type for which the predicate returns true, and reports whether there
// were any. Their slots become free at once, but their bytes only when PackPage runs.
bool DataTable::DropType(int type, DTPredicate pred, void* arg) {
  // Joins the pending records first, so the walk below sees the whole type. The null compare keeps
  // the order.
  DTSortType(type, nullptr);
  List& list = lists_[type];
  bool any = false;
  uint32_t prev = 0;
  for (uint32_t id = list.head; id;) {
    DataHeader* rec = &Get(id)->h;
    const uint32_t next = rec->next;
    if (!pred(rec, arg)) {
      prev = id;
      id = next;
      continue;
    }
    if (prev)
      Get(prev)->h.next = next;
    else
      list.head = next;
    // If the removed record was the only one, prev is 0 and the list ends up properly empty.
    if (list.tail == id) list.tail = prev;
    // The entry stays, matching nothing, until the next re-index.
    if (IndexEntry* e = EntryOf(rec, id)) e->position = 0;
    // Releases the record's strings while its type and key are still intact.
    DTUnRef(reinterpret_cast<AnyEntry*>(rec), strings_);
    DtData* d = data_[PageOf(id)];
    d->slot[SlotOf(id)] = 0;
    // Counts drops since the page was last packed; PackPage uses it to decide whether packing is
    // worthwhile.
    ++d->freed;
    --d->used_indx;
    // Comes after EntryOf and DTUnRef, because the type is part of the key that the index entry
    // was found by.
    rec->type = NoType;
    --count_;
    ++deleted_;
    any = true;
    id = next;
  }
  if (any) NoteMoves();
  // Dead entries lengthen probe runs, so beyond one sixteenth of the index it is rebuilt: at size
  // 21845 the limit is 1365, and the 1366th dead entry triggers it.
  if (static_cast<uint32_t>(deleted_) > size_ / 16) ReIndex();
  return any;
}

// --- Room and compaction ---

bool DataTable::PreAllocate(int n) {
  // Prepares for n inserts by growing the index and making sure of page space, putting a page
  // aside if the current one is short. False means that the room could not be had. Write gives the
  // spare page back, so the preparation does not outlast a save.
  const uint32_t limit = large_ ? kWideLimit : kNarrowLimit;
  while (size_ <= 2u * static_cast<uint32_t>(count_ + n) && size_ < limit &&
         !(size_ == kNarrowLimit && !large_)) {
    const uint32_t was = size_;
    if (!Grow()) return false;
    // Grow can succeed without enlarging when no larger size is allowed; without this test the
    // loop would not end.
    if (size_ == was) break;
  }
  if (int64_t{count_ + n} * 4 > int64_t{size_} * 3) return false;
  if (spare_) return true;
  // Reckons 184 bytes for each of the n records against the current page.
  if (cur_chunk_ < chunk_count_ && data_[cur_chunk_]->avail_data >= 184u * n) return true;
  const int pages = large_ ? kDTLargePages : kDTSmallPages;
  if (chunk_count_ >= pages) {
    printf("Data table full!\n");
    return false;
  }
  spare_ = static_cast<DtData*>(MPAllocPage(pool_));
  return spare_ != nullptr;
}

bool DataTable::PackPage(DtData* page) {
  // Packs only pages with at least 20 drops since the last packing and at most 1820 bytes left.
  if (page->freed < 20 || page->avail_data > 1820) return false;
  const uint32_t used_end = kDTRecordArea - page->avail_data;
  // Live slots in the order their records lie.
  uint16_t order[DT_PAGE_SIZE];
  int live = 0;
  for (int s = 0; s < DT_PAGE_SIZE; ++s)
    if (page->slot[s]) order[live++] = static_cast<uint16_t>(s);
  if (live == 0) {
    // Nothing is left to move, so the page is just made empty. The result is false because no
    // record has a new address.
    std::memset(page->records, 0, used_end);
    page->freed = 0;
    page->avail_data = kDTRecordArea;
    return false;
  }
  // Working from the lowest position upwards, each record moves down or stays, so none is written
  // over one that has not moved yet.
  std::sort(order, order + live,
            [page](uint16_t a, uint16_t b) { return page->slot[a] < page->slot[b]; });
  // The index keeps each record's position: moved records are re-pointed.
  int chunk = -1;
  // Index entries are found by id, which needs the page's number in the table. Without a match or
  // without an index, the entries are left alone.
  for (int c = 0; c < chunk_count_ && size_ && chunk < 0; ++c)
    if (data_[c] == page) chunk = c;
  uint32_t to = 1;  // next free position
  for (int i = 0; i < live; ++i) {
    const uint32_t from = page->slot[order[i]];
    const uint32_t size = DTItemSize(At(page, from));
    // With 40-byte records at positions 1, 11 and 21 and the middle one dropped, the last moves
    // from 21 to 11. Its slot, and so its id, stays the same; only the position changes, in the
    // slot and in the index entry.
    if (from != to) {
      // Source and target can overlap when the gap is smaller than the record, hence memmove.
      std::memmove(At(page, to), At(page, from), size);
      page->slot[order[i]] = static_cast<uint16_t>(to);
      if (chunk >= 0) {
        if (IndexEntry* e = EntryOf(At(page, to), MakeId(chunk, order[i])))
          e->position = static_cast<uint16_t>(to);
      }
    }
    to += size / 4;
  }
  const uint32_t new_end = 4 * (to - 1);
  // Clears the tail that held the old copies, and only then is that space counted as available.
  std::memset(page->records + new_end, 0, used_end - new_end);
  page->avail_data = kDTRecordArea - new_end;
  page->used_indx = live;
  page->freed = 0;
  return true;
}

// Packs every page that needs it and returns true if any page was packed. Record pointers held
// across this call may then point at other data, while ids stay good.
bool DataTable::Idle() {
  bool moved = false;
  for (int c = 0; c < chunk_count_; ++c) moved |= PackPage(data_[c]);
  // Noted once for the whole pass: nothing looks at the table between pages.
  if (moved) {
    lists_valid_ = false;
    NoteMoves();
  }
  // Insertion starts over at the first page, so the room just gained is found again.
  cur_chunk_ = 0;
  cur_indx_ = 0;
  return moved;
}

// --- Validation ---

bool DTValidRec(const AnyEntry* record, const StringTable* strings) {
  // Checks one record in an order where each test protects the next: the type first, then the
  // fields and strings that depend on it. The record is not changed.
  const DataHeader* h = &record->h;
  if (!TypeOk(h->type)) return false;
  if (HasHitHistory(h->type)) {
    // Counting indexes day_counts by tally_day and shifts by day_shift.
    const HitHistory& hist = record->hitvisit.history;
    if (hist.tally_day > 31 || hist.day_shift > 31) return false;
  }
  if (!(h->flags & FLAG_NUMBER) && !strings->Valid(h->name)) return false;
  if (DTKey2IsString(h) && !strings->Valid(record->h2.key2)) return false;
  // Types above this one get no further checks.
  if (h->type > kDNSTranslation) return true;
  struct Check {
    const StringTable* st;
    bool ok;
  } check{strings, true};
  DTEachFieldString(record, true, [](uint32_t id, void* arg) {
    Check* c = static_cast<Check*>(arg);
    if (!c->st->Valid(id)) c->ok = false;
  }, &check);
  if (!check.ok) return false;
  const TypeDesc& desc = DTTypeDesc(h->type);
  if (desc.others) {
    // Copied out because the list lies at a byte offset given by the type's description; an offset
    // of 0 means that the type has none.
    OtherHits list;
    std::memcpy(&list, reinterpret_cast<const uint8_t*>(record) + desc.others, sizeof list);
    // The counts must not rise along the list: 9, 9, 4 passes and 4, 9 does not.
    for (int i = 1; i < kOtherSlots; ++i)
      if (list.top[i].count > list.top[i - 1].count) return false;
  }
  return true;
}

// Checks the table from the outside in: counters, index size, pages, then each index entry with
// its record. It prints the first failure and returns false. Later steps use what earlier ones
// established, such as the chunk count before data_ is read, so the order matters.
bool DataTable::Validate() {
  auto fail = [](const char* detail) {
    printf("Datatable validation error (%s)!\n", detail);
    return false;
  };
  if (!pool_) return fail("pool");
  if (chunk_count_ < 0 || chunk_count_ > kDTLargePages || (chunk_count_ == 0 && count_ != 0))
    return fail("chunk_count");
  if (cur_chunk_ < 0 || cur_chunk_ > chunk_count_ || (chunk_count_ && cur_chunk_ >= chunk_count_)) {
    printf("Datatable validation error (cur_chunk %d:%d)!\n", cur_chunk_, chunk_count_);
    return false;
  }
  if (cur_indx_ >= DT_PAGE_SIZE) return fail("cur_indx");
  if (!strings_) return fail("ST");
  if (count_ && uint64_t(count_) >= uint64_t{size_} * (type2_ ? kWideEntries : kSmallEntries))
    return fail("count");
  {
    uint32_t s = 0, mask = 0;
    bool wide = false;
    // Steps through the size sequence from 0 to learn which mask and width go with the current
    // size: 43690 is reached in two steps with mask 65535. A size that the sequence does not
    // contain fails here.
    while (s < size_) {
      const uint32_t next = NextSize(s, &mask, &wide);
      if (!next) break;
      s = next;
    }
    if (s != size_) return fail("size");
    if (mask != index_mask_) return fail("index_mask");
    if (wide != type2_) return fail("type2-1");
    if (type2_ && !large_) return fail("type2-2");
  }
  for (int c = 0; c < chunk_count_; ++c) {
    const DtData* d = data_[c];
    if (!d) return fail("missing data chunk");
    if (d->page_type != kDTDataPage) return fail("data page type");
    uint32_t live = 0, end = 0;
    for (int s = 0; s < DT_PAGE_SIZE; ++s) {
      const uint32_t p = d->slot[s];
      if (!p) continue;
      ++live;
      if (p > kDTLastPosition) return fail("data avail_data");
      const DataHeader* rec = At(const_cast<DtData*>(d), p);
      // A record of unknown type has no known size, so only its 12 header bytes are counted here.
      // The index pass below judges the type.
      const uint32_t rec_end = 4 * (p - 1) + (TypeOk(rec->type) ? DTItemSize(rec) : 12);
      if (rec_end > end) end = rec_end;
    }
    // avail_data may be smaller than the free tail, because dropping the last record does not
    // return its bytes, but it must not reach into a live record.
    if (end > kDTRecordArea || d->avail_data > kDTRecordArea - end) return fail("data avail_data");
    if (d->used_indx != live) {
      printf("Datatable validation error (data used_indx %d:%d)!\n", static_cast<int>(d->used_indx),
             static_cast<int>(live));
      return false;
    }
    THQuickYield();
  }
  uint64_t entries = 0;
  for (uint32_t b = 0; b < blocks_; ++b) {
    const IndexEntry* block = index_[b];
    if (!block) return fail("missing index chunk");
    const uint32_t n = BlockLength(b);
    for (uint32_t i = 0; i < n; ++i) {
      const IndexEntry& e = block[i];
      if (!e.id) continue;
      // Dead entries are counted too, since the total is compared with live plus deleted records.
      ++entries;
      const uint32_t id = e.id;
      if (PageOf(id) >= static_cast<uint32_t>(chunk_count_)) return fail("ID range");
      if (SlotOf(id) >= DT_PAGE_SIZE) return fail("ID page-range");
      // A deleted record's entry matches nothing; a live one must hold its
      // record's position and key.
      if (!e.position) continue;
      // Slot, entry and record must agree: the slot has to hold the position kept in the entry,
      // and the record there the same key word.
      const uint32_t p = data_[PageOf(id)]->slot[SlotOf(id)];
      if (p == 0 || p > kDTLastPosition || p != e.position ||
          RecordWord(At(data_[PageOf(id)], p)) != e.key)
        return fail("ID offset");
      const AnyEntry* rec = Get(id);
      if (!DTValidRec(rec, strings_)) {
        printf("Datatable validation error (invalid rec %d)!\n", rec->h.type);
        return false;
      }
    }
    THQuickYield();
  }
  if (entries != uint64_t(count_) + uint64_t(deleted_)) {
    printf("Datatable validation error (index count %lu!=%lu+%lu)!\n",
           static_cast<unsigned long>(entries), static_cast<unsigned long>(count_),
           static_cast<unsigned long>(deleted_));
    return false;
  }
  // The list links are not checked above, so they are marked invalid and MakeLists builds them
  // anew from the pages.
  lists_valid_ = false;
  return true;
}

// --- NormAll ---

void NormAll(DataTable* table, int set, int type, unsigned long time, int week1day) {
  // Brings the histories of one set and type up to the given time, a count of seconds; whole days
  // are time / 86400, so 259205 falls on day 3.
  const int day = static_cast<int>(time / 86400);
  int year = 0, month = 0;
  ExtractGMT(static_cast<uint32_t>(time), &year, &month, nullptr, nullptr, nullptr, nullptr);
  // 22800 is 1900 * 12, so months are counted from the year 1900.
  const int month_number = year * 12 + month - 22800;
  // A null compare walks the type in its present order, with the records still pending included.
  for (DataHeader* r = table->DTSortType(type, nullptr); r; r = table->ListNext(r)) {
    if (r->set != set) continue;
    AnyEntry* e = reinterpret_cast<AnyEntry*>(r);
    switch (type) {
      case kRequest: case kDirectory:
        // These two types keep their hit history inside the file member and pass 1 where the group
        // below passes 0.
        NormalizeHist(&e->file.history.hist, day, 1, week1day);
        break;
      case kBrowser: case kPlatform: case kRobot: case kReferrer: case kRefDomain:
      case kSearchEngine: case kUser: case kDomain: case kGroup: case kServer:
        NormalizeHist(&e->hitvisit.history, day, 0, week1day);
        break;
      case kRequestHistory: case kReferrerHistory: case kTrackTagHistory: case kPhraseHistory:
        HistoryNormalize(&e->history, static_cast<uint32_t>(time), month_number, week1day);
        break;
      // Other types have no history handled here, so their records are passed over unchanged.
      default:
        break;
    }
  }
}
