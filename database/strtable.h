// The string table: interns every text the report database keeps and hands
// out 32-bit ids in their place, so records hold fixed-size ids and equal
// texts are stored once. Each text carries a 6-bit reference count; texts no
// longer referenced are freed and their room reclaimed by compaction.
//
// Texts live in 256 KiB pages of a memory pool and are found through an
// open-addressing index of ids. The table saves itself as "report.str"
// (a gzip stream: header, then the pages as they lie) and loads from it.
//
// A table is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "database/strformat.h"

class FileSpec;
class SaveFile;

// String id: page * 16384 + slot + 1; 0 is the empty text.
typedef uint32_t STID;


class StringTable {
 public:
  // An empty table with a 21845-entry index and the small limits.
  explicit StringTable(void* pool);
  // Loads the table from `file`; on any failure the table is empty as above
  // (the reason is printed or queued).
  StringTable(FileSpec& file, void* pool, bool large);
  // Frees nothing: the pages belong to the pool, which its owner deletes.
  ~StringTable() = default;
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;

  // Large limits: 3000 pages and the 4-byte index form.
  void AllowLarge(bool large) { large_ = large; }

  // The text; "" for 0, a free slot or an id that names no slot. Inline: an
  // entry reads a dozen texts.
  const char* Get(STID id) const {
    uint32_t desc = 0;
    const StrData* page = Slot(id, &desc);
    return desc == 0 ? "" : page->text + StrDescOffset(desc);
  }
  // The id of the text when it is interned, else 0 (also for a null or
  // empty text). Adds no reference.
  STID Find(const char* text) const;
  STID Find(const char* text, int length) const;
  // The id of the text, interning it with count 1 when new (an existing text
  // keeps its count). 0 for a null text, a length below 1, or when the table
  // cannot take it (memory, page limit, full index).
  STID Insert(const char* text, int length);
  STID Insert(const char* text);
  // The same for a caller that has the text's Hash already (it keys a cache
  // of its own by it, say), so the text is hashed once.
  // REQUIRES: text_hash == Hash(text, length).
  STID Insert(const char* text, int length, uint32_t text_hash);
  // Insert for a caller that interns the same few texts again and again:
  // *last holds its previous answer, returned at once while it still names
  // this text (ids of freed texts are handed out again); else the text is
  // interned and *last updated. The same id as Insert(text).
  STID InsertAgain(const char* text, STID* last);
  // The same for the first `length` bytes of text. Inline: the answer is
  // nearly always *last, and the call would cost as much as the comparison.
  STID InsertAgain(const char* text, int length, STID* last) {
    if (text && length >= 1 && Names(*last, text, static_cast<size_t>(length))) return *last;
    *last = Insert(text, length);
    return *last;
  }
  // The same with the length and Hash of the text known.
  // REQUIRES: text_hash == Hash(text, length).
  STID InsertAgain(const char* text, int length, uint32_t text_hash, STID* last) {
    if (text && length >= 1 && Names(*last, text, static_cast<size_t>(length))) return *last;
    *last = Insert(text, length, text_hash);
    return *last;
  }
  // True when id holds exactly the `length` bytes at text (never for id 0 or
  // length 0): InsertAgain's test of its memo, for callers with memos of
  // their own. The index search's test of a text, so an id it names is the
  // one Insert gives.
  bool Names(STID id, const char* text, size_t length) const {
    uint32_t desc = 0;
    const StrData* page = Slot(id, &desc);
    return desc != 0 && length != 0 && Holds(page, StrDescOffset(desc), text, length);
  }
  // The hash the index files a text of `length` bytes under.
  static uint32_t Hash(const char* text, uint32_t length);
  // A text of one to eight bytes as one word: its bytes from the lowest up,
  // zero past its end; 0 for a null, empty or longer text. Texts hold no
  // NUL, so two texts with the same nonzero word are the same text.
  static uint64_t ShortWord(const char* text) {
    if (!text) return 0;
    uint64_t word = 0;
    for (int i = 0; i < 8; ++i) {
      if (text[i] == 0) return word;
      word |= uint64_t{static_cast<uint8_t>(text[i])} << (8 * i);
    }
    return text[8] == 0 ? word : 0;
  }
  // Changes whenever an id may come to name another text than before (a text
  // freed, the table loaded) and is never the same in two tables: an id a
  // caller got for a text still names it while the epoch it saw is current.
  uint64_t Epoch() const { return epoch_; }

  // Reference counts: Ref adds one up to 63, which is sticky; UnRef takes one
  // from 3..62 and frees the text at 1 or 2. Both ignore id 0. Inline: a
  // count at the cap or far from the freeing ones changes in its
  // descriptor's top byte (the count's six bits over two offset bits), and
  // only the rest (freeing, an id the table does not have) takes a call.
  void Ref(STID id) {
    if (id == 0) return;
    if (uint8_t* top = CountByte(id)) {
      if (*top >= kCountCap) return;
      if (*top >= kCountStep) {
        *top = static_cast<uint8_t>(*top + kCountStep);
        return;
      }
    }
    RefSlow(id);
  }
  void UnRef(STID id) {
    if (id == 0) return;
    if (uint8_t* top = CountByte(id)) {
      if (*top >= kCountCap) return;
      if (*top >= 3 * kCountStep) {
        *top = static_cast<uint8_t>(*top - kCountStep);
        return;
      }
    }
    UnRefSlow(id);
  }
  // The count; 63 for id 0, 0 for a free slot.
  int GetRef(STID id) const;

  // The live texts in page order, then slot order; 0 at the end.
  STID First() const;
  STID Next(STID id) const;

  // True for 0 and for an id that names a live text as the table holds it.
  bool Valid(STID id) const;

  // Makes sure that n more texts can be inserted without running out of
  // index or page room; false when that cannot be done.
  bool PreAllocate(int n);
  // Compacts every page with 20 or more freed slots; ids do not change.
  void Idle();
  // Saves the table to `file` through a temporary file renamed over it.
  // `yield` (may be null) is called before each page. False, with the reason
  // printed or queued, when the file could not be written completely; the
  // old file then stays as it was.
  [[nodiscard]] bool Write(FileSpec& file, void (*yield)() = nullptr);
  // Writes the table into out and stages it (SaveFile::Stage) for the
  // caller to rename; false, with the reason printed or queued, on failure.
  [[nodiscard]] bool Write(SaveFile& out, void (*yield)() = nullptr);
  // Full consistency check; prints the first fault found and returns false.
  bool Validate() const;

  // --- Figures (memory report, tests) ---
  void* Pool() const { return pool_; }
  int32_t Count() const { return count_; }
  int32_t Deleted() const { return deleted_; }
  uint32_t IndexSize() const { return size_; }
  uint32_t IndexMask() const { return index_mask_; }
  int ChunkCount() const { return chunk_count_; }
  bool HasSpare() const { return spare_ != nullptr; }
  bool IndexWide() const { return type2_; }
  // The page of `chunk` (0 .. ChunkCount() - 1).
  const StrData* Page(int chunk) const { return data_[chunk]; }

 private:
  struct Probe {
    STID found;      // id of the matching text, 0 none
    uint32_t block;  // where a new id belongs
    uint32_t pos;
  };

  // The top byte of an id's descriptor: 4 per count, 252 and up the sticky
  // count 63.
  static constexpr uint8_t kCountStep = 4;
  static constexpr uint8_t kCountCap = 63 * kCountStep;
  // That byte for an id (not 0) of a slot the table has, else null.
  uint8_t* CountByte(STID id) const {
    const uint32_t at = id - 1;
    if ((at >> STR_PAGE_SHIFT) >= static_cast<uint32_t>(chunk_count_) || (at & STR_PAGE_MASK) >= STR_PAGE_SIZE)
      return nullptr;
    return &data_[at >> STR_PAGE_SHIFT]->desc[(at & STR_PAGE_MASK) * 3 + 2];
  }
  // The page of id's slot, with the slot's descriptor (0 for a free slot) in
  // *desc; null, *desc untouched, for 0 and an id that names no slot.
  const StrData* Slot(STID id, uint32_t* desc) const {
    const uint32_t at = id - 1;  // id 0 wraps past every page
    if ((at >> STR_PAGE_SHIFT) >= static_cast<uint32_t>(chunk_count_) || (at & STR_PAGE_MASK) >= STR_PAGE_SIZE)
      return nullptr;
    const StrData* page = data_[at >> STR_PAGE_SHIFT];
    *desc = StrSlotDesc(page, at & STR_PAGE_MASK);
    return page;
  }
  // True when the text at `offset` of the page is exactly the `length` bytes
  // at text. Texts end inside the area, so one shorter than `length` has its
  // NUL before the end and differs there.
  static bool Holds(const StrData* page, uint32_t offset, const char* text, size_t length) {
    return length < kStrTextArea - offset && page->text[offset + length] == 0 &&
           memcmp(page->text + offset, text, length) == 0;
  }
  // Ref and UnRef in full, with the checks that stop the program on an id
  // the table does not have.
  void RefSlow(STID id);
  void UnRefSlow(STID id);

  void Reset();
  bool MakeFirstIndex(bool fatal);
  Probe Search(const char* text, uint32_t length, uint32_t text_hash) const;
  uint32_t EntriesPerBlock() const;
  uint32_t BlockCount() const;
  STID Entry(uint32_t block, uint32_t pos) const;
  void SetEntry(uint32_t block, uint32_t pos, STID id);
  bool Grow();
  // Rebuilds the index from the pages; returns the texts found twice (none
  // in a table built by Insert), which stay out of the index.
  uint32_t Reindex();
  void FreeText(StrData* page, uint32_t slot);
  bool AddPage();
  void CompactPage(StrData* page);
  bool SlotValid(STID id, bool free_ok) const;
  void Load(FileSpec& file);

  // A value no table has had yet, for epoch_.
  static uint64_t NewEpoch();

  void* pool_;
  uint64_t epoch_ = NewEpoch();  // see Epoch(); renewed by FreeText and Reset
  int chunk_count_ = 0;
  int cur_chunk_ = 0;
  uint32_t cur_indx_ = 0;
  int32_t count_ = 0;
  int32_t deleted_ = 0;
  uint32_t size_ = 0;
  uint32_t index_mask_ = 0;
  StrData* spare_ = nullptr;
  bool large_ = false;
  bool type2_ = false;
  uint8_t* small_index_ = nullptr;  // the index while it has fewer than 87380 entries
  int index_pages_ = 0;             // index blocks taken as pool pages
  uint32_t twins_ = 0;              // texts stored twice, seen by the last re-index
  uint8_t* index_[kStrIndexBlocks] = {};
  StrData* data_[kStrLargePages] = {};
};
