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

#include <cstdint>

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
  AnyEntry* Get(long id) const;
  // The record with key (set, typeflags & 0xFF, typeflags >> 8, name) and no
  // second key; null when absent.
  AnyEntry* Find(int set, int typeflags, unsigned long name);
  // The record with this key, made (zeroed, key copied, strings referenced)
  // when missing; null when the table cannot take it.
  AnyEntry* Insert(const Data2Header* key);
  // The same with the key built as Find does; null at once for name 0.
  AnyEntry* Insert(int set, int typeflags, unsigned long name);
  // The id of a record of this table (found through the index).
  long IdOf(const DataHeader* record);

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
  // deleted; the entry matches nothing but keeps probe chains whole.
  struct IndexEntry {
    uint64_t key;
    uint32_t id;
    uint16_t position;
    uint16_t tag;
  };
  struct Probe {
    uint32_t found;       // id of the matching record, 0 none
    IndexEntry* entry;    // the match, else where a new id belongs
    DataHeader* record;   // the match's record
    uint16_t tag;         // the key's hash bits
  };
  struct List {
    uint32_t head = 0, tail = 0;
  };

  void Reset();
  void MakeFirstIndex();
  // A place in the probe sequence: entry, end of its block, block.
  struct Cursor {
    IndexEntry* entry;
    IndexEntry* end;
    uint32_t block;
  };
  Cursor Home(uint32_t hash) const;
  void Step(Cursor& at) const;
  Probe Search(uint64_t word, uint32_t key2) const;
  Probe Search(const DataHeader* key) const;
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
  // Index blocks are pool pages, each with its page type in its first entry
  // and entries after it.
  static constexpr uint32_t kBlockEntries = 16383;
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
