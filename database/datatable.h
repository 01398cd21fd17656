// The data table: holds the typed records of the report database in 256 KiB
// pages of a memory pool, finds a record by its key through a hashed index and
// makes it on first use, walks the records of one type through a per-type
// list that it can sort and split by a predicate, deletes records by a
// predicate, compacts pages, and saves itself as "report.dat".
//
// Records are native in memory; the file holds them big-endian. Lists are
// chained through the records' `next` words, which hold record ids, so a record
// that moves in a compaction keeps its place in its list; its address does not
// survive a compaction that moved it (Idle returns true), its id does.
//
// A table is used by one thread at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/pool.h"
#include "common/text.h"
#include "database/dtformat.h"
#include "database/records.h"
#include "database/sortkeys.h"

class FileSpec;
class SaveFile;
struct GzIn;
class StringTable;


// A selection test: true to select (or to delete).
using DTPredicate = unsigned char (*)(DataHeader* record, void* arg);
// Given to SortSelect as the predicate: only the current selection is sorted.
inline DTPredicate DTSortOnly() { return reinterpret_cast<DTPredicate>(~static_cast<uintptr_t>(0)); }

// A key without a second key, with its index hash computed once (made by
// DataTable::KeyOf). It names no place in a table, so it stays good across
// growth, drops and compaction, and serves any table.
struct DTKey {
  uint64_t word;  // set, type, flags and name as they lie in a record
  uint32_t hash;  // the index hash of the key (of key2 0 when FLAG_KEY2 is set)
};

class DataTable {
 public:
  // An empty table: no pages, a 21845-entry index, small limits.
  DataTable(void* pool, StringTable& strings);
  // Loads "report.dat"; on any failure (printed) the table is empty as above.
  DataTable(FileSpec& file, void* pool, StringTable& strings, bool large);
  // The pages belong to the pool; the move watch hears that the table goes.
  ~DataTable() {
    if (watch_) watch_(this, true);
  }
  DataTable(const DataTable&) = delete;
  DataTable& operator=(const DataTable&) = delete;

  // Large limits: 7000 pages and the 4-byte index form.
  void AllowLarge(bool large) { large_ = large; }

  // The record of an id, null for 0, a free slot or an id that names no slot.
  AnyEntry* Get(long id) const {
    if (id <= 0) return nullptr;
    const uint32_t page = PageOf(static_cast<uint32_t>(id)), slot = SlotOf(static_cast<uint32_t>(id));
    if (page >= static_cast<uint32_t>(chunk_count_) || slot >= DT_PAGE_SIZE) return nullptr;
    DtData* d = data_[page];
    const uint16_t position = d->slot[slot];
    return position ? reinterpret_cast<AnyEntry*>(DTRecordAt(d, position)) : nullptr;
  }
  // The record with key (set, typeflags & 0xFF, typeflags >> 8, name) and no
  // second key; null when absent.
  AnyEntry* Find(int set, int typeflags, unsigned long name);
  // The same for a key made by KeyOf, hashed no more.
  AnyEntry* Find(DTKey key);
  // The record with this key, made (zeroed, key copied, strings referenced)
  // when missing; null when the table cannot take it.
  AnyEntry* Insert(const Data2Header* key);
  // The same with the key built as Find does; null at once for name 0.
  AnyEntry* Insert(int set, int typeflags, unsigned long name);
  // The same for a key made by KeyOf, hashed no more.
  AnyEntry* Insert(DTKey key);
  // The id of a record of this table (found through the index); 0 when no
  // record of the table has its key.
  long IdOf(const DataHeader* record);

  // The key (set, typeflags & 0xFF, typeflags >> 8, name) as Find and Insert
  // take it, hashed here once.
  static DTKey KeyOf(int set, int typeflags, unsigned long name) {
    const uint64_t word = KeyWord(static_cast<uint16_t>(set), static_cast<uint8_t>(typeflags & 0xFF),
                                  static_cast<uint8_t>(typeflags >> 8), static_cast<uint32_t>(name));
    return {word, KeyHash(word, 0)};
  }
  // Starts fetching the index entry where the search for the key begins and
  // changes nothing else. A caller that knows a key some work before it needs
  // the record (an entry's host as the entry begins) calls this at once and
  // Find or Insert with the same key later, which then wait for no memory
  // until the record itself. A key prefetched before the table grows or
  // packs is still good after it; only the prefetch is then wasted.
  void Prefetch(DTKey key) const {
    if (size_) __builtin_prefetch(Home(key.hash).entry);
  }

  // The live records in page order, then slot order; 0 at the end.
  long First() const;
  long Next(long id) const;

  // The head of the list of all records of the type, sorted when cmp is
  // given; null when the type has none. Walk it with ListNext.
  DataHeader* DTSortType(int type, DTCompare cmp);
  // Keeps in the list only the records for which pred(record, arg) is true
  // (null: all; DTSortOnly(): the current selection), sorted with cmp; the
  // others wait aside until the next DTSortType.
  DataHeader* SortSelect(int type, DTCompare cmp, DTPredicate pred, void* arg);
  // The record after `record` in its list, null at the end.
  DataHeader* ListNext(const DataHeader* record) const;
  // Deletes the records of the type for which pred is true; true when any was.
  bool DropType(int type, DTPredicate pred, void* arg);

  // Makes sure n more records fit; false when they may not.
  bool PreAllocate(int n);
  // Compacts nearly full pages with many deleted records; true when any
  // record moved (addresses must then be looked up again).
  bool Idle();
  // Grows whenever records may have moved or gone (a drop, a compaction, a
  // reset), so holders of record addresses can tell that theirs are stale.
  uint32_t Moves() const { return moves_; }
  // Called, on the thread using the table, each time Moves() grows (gone
  // false) and when the table is destroyed (gone true), so a cache of record
  // addresses can forget them at once instead of comparing Moves() before
  // each use. One watch at a time; null for none.
  using MoveWatch = void (*)(const DataTable* table, bool gone);
  void SetMoveWatch(MoveWatch watch) { watch_ = watch; }
  // Rebuilds the index from the live records.
  void ReIndex();
  // Saves the table through a temporary file renamed over `file`; yield (may
  // be null) runs before each page. False, with the reason printed, when the
  // file could not be written completely; the old file then stays.
  [[nodiscard]] bool Write(FileSpec& file, void (*yield)() = nullptr);
  // Writes the table into out and stages it (SaveFile::Stage): whole and
  // durable at its temporary name, for the caller to rename. False, with the
  // reason printed, when any step failed.
  [[nodiscard]] bool Write(SaveFile& out, void (*yield)() = nullptr);
  // Full consistency check; prints the first fault and returns false.
  bool Validate();

  // --- Figures (memory report, tests) ---
  StringTable& Strings() const { return *strings_; }
  void* Pool() const { return pool_; }
  int32_t Count() const { return count_; }
  int32_t Deleted() const { return deleted_; }
  uint32_t IndexSize() const { return size_; }
  uint32_t IndexMask() const { return index_mask_; }
  int ChunkCount() const { return chunk_count_; }
  bool IndexWide() const { return type2_; }
  bool HasSpare() const { return spare_ != nullptr; }
  DtData* Page(int chunk) const { return data_[chunk]; }
  // The page packer on one page; true when records moved.
  bool PackPage(DtData* page);

 private:
  // An index entry: the record's key (set through name, as it lies in the
  // record), id and position in its page, so that a find reads no page unless
  // the record has a second key; then 16 bits of the key's hash spare reading
  // the records of other second keys. Id 0: empty. Position 0: the record was
  // deleted; the entry matches nothing but keeps probe chains whole. Four
  // share a cache line.
  struct IndexEntry {
    uint64_t key;
    uint32_t id;
    uint16_t position;
    uint16_t tag;
  };
  static_assert(sizeof(IndexEntry) == 16);
  struct Probe {
    IndexEntry* entry;    // the match, else the empty entry where a new one belongs
    DataHeader* record;   // the match's record, null when none matched
  };
  struct List {
    uint32_t head = 0, tail = 0;
  };

  static uint32_t PageOf(uint32_t id) { return (id - 1) >> DT_PAGE_SHIFT; }
  static uint32_t SlotOf(uint32_t id) { return (id - 1) & ((1u << DT_PAGE_SHIFT) - 1); }
  // The key word of a record's key fields, built without going through memory.
  static uint64_t KeyWord(uint16_t set, uint8_t type, uint8_t flags, uint32_t name) {
    static_assert(offsetof(DataHeader, set) == 4 && offsetof(DataHeader, type) == 6 &&
                  offsetof(DataHeader, flags) == 7 && offsetof(DataHeader, name) == 8);
    if constexpr (std::endian::native == std::endian::little)
      return set | uint64_t{type} << 16 | uint64_t{flags} << 24 | uint64_t{name} << 32;
    else
      return uint64_t{set} << 48 | uint64_t{type} << 40 | uint64_t{flags} << 32 | name;
  }
  static uint8_t WordFlags(uint64_t word) {
    return static_cast<uint8_t>(std::endian::native == std::endian::little ? word >> 24 : word >> 32);
  }
  static uint32_t WordName(uint64_t word) {
    return static_cast<uint32_t>(std::endian::native == std::endian::little ? word >> 32 : word);
  }
  static constexpr uint32_t kHashSeed = 0x64732423;
  // The index hash of a key: the hash of its bytes from `set` through `name`,
  // then key2's when the flags have FLAG_KEY2.
  static uint32_t KeyHash(uint64_t word, uint32_t key2) {
    uint32_t bytes[3];
    std::memcpy(bytes, &word, 8);
    bytes[2] = key2;
    return HashWords(bytes, (WordFlags(word) & FLAG_KEY2) ? 3 : 2, kHashSeed);
  }

  void Reset();
  void MakeFirstIndex();
  // A place in the probe sequence: the entry and its block. The sequence runs
  // on from block to block and from the last to the first.
  struct Cursor {
    IndexEntry* entry;
    uint32_t block;
  };
  // The entry where the search for a hash begins: the hash spread over the
  // entries in use, its high bits choosing.
  Cursor Home(uint32_t hash) const {
    const uint32_t home = static_cast<uint32_t>((uint64_t{hash} * size_) >> 32);
    return {index_[home >> kBlockShift] + (home & (kBlockEntries - 1)), home >> kBlockShift};
  }
  uint32_t BlockLength(uint32_t block) const { return block + 1 == blocks_ ? last_block_ : kBlockEntries; }
  void Step(Cursor& at) const;
  // The entry of the live record of (word, key2), or the empty entry ending
  // its probe run; `hash` is KeyHash(word, key2). REQUIRES: an index (size_).
  Probe Search(uint64_t word, uint32_t key2, uint32_t hash) const;
  template <bool kSecond>
  Probe SearchRun(uint64_t word, uint32_t key2, uint32_t hash) const;
  // Makes the record of a key not in the table; `entry` is where its search
  // ended (null before there is an index).
  AnyEntry* Add(const Data2Header* key, uint32_t hash, IndexEntry* entry);
  IndexEntry* EntryOf(const DataHeader* record, uint32_t id) const;
  void SetIndexSize(uint32_t size, uint32_t mask, bool wide);
  bool Grow();
  bool AddPage();
  void MakeLists();
  void JoinList(int type);
  void Append(List& list, uint32_t id, DataHeader* record);
  void SortList(int type, DTCompare cmp);
  void Load(FileSpec& file);
  [[nodiscard]] bool LoadPages(GzIn* gz, const char* path, uint32_t pages);

  void* pool_;
  int chunk_count_ = 0;
  int cur_chunk_ = 0;
  uint32_t cur_indx_ = 0;
  StringTable* strings_;
  DtData* spare_ = nullptr;
  int32_t count_ = 0;
  int32_t deleted_ = 0;
  uint32_t size_ = 0;
  uint32_t index_mask_ = 0;
  uint32_t blocks_ = 0;      // index blocks in use
  uint32_t last_block_ = 0;  // entries in the last of them
  bool large_ = false;
  bool type2_ = false;
  bool lists_valid_ = true;
  uint32_t moves_ = 0;  // see Moves()
  MoveWatch watch_ = nullptr;  // see SetMoveWatch()
  // Grows moves_ and tells the watch.
  void NoteMoves() {
    ++moves_;
    if (watch_) watch_(this, false);
  }
  // Index blocks are pool pages of entries; a power of two of them, so that
  // finding an entry's block takes a shift.
  static constexpr uint32_t kBlockShift = 14;
  static constexpr uint32_t kBlockEntries = 1u << kBlockShift;
  static_assert(kBlockEntries * sizeof(IndexEntry) == MP_BLOCK_SIZE);
  static constexpr int kIndexPages = (67107840 + kBlockEntries - 1) / kBlockEntries;
  bool TakeIndexPages(uint32_t size);
  int index_pages_ = 0;  // index blocks taken
  IndexEntry* index_[kIndexPages] = {};
  DtData* data_[kDTLargePages] = {};
  List lists_[NumberOfTypes];
  List pending_[NumberOfTypes];
};

// Brings the recent-activity counters of every record of one type and set up
// to `time`.
void NormAll(DataTable* table, int set, int type, unsigned long time, int week1day);
// True when the record's type, history scales and string fields are sound.
bool DTValidRec(const AnyEntry* record, const StringTable* strings);
