// The string table: pages of texts, the open-addressing index of ids, page
// compaction, validation, and the "report.str" file.
#include "database/strtable.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "common/assert.h"
#include "common/coding.h"
#include "common/errqueue.h"
#include "common/filespec.h"
#include "common/gzwriter.h"
#include "common/pool.h"
#include "common/savefile.h"
#include "common/pool_hooks.h"
#include "common/stream.h"
#include "common/text.h"
#include "common/thread.h"

namespace {

constexpr uint32_t kHashSeed = 0x64732423;
// One kind byte and 87380 three-byte ids take 262141 bytes of a 262144-byte page.
constexpr uint32_t kSmallBlockEntries = 87380;  // 3-byte entries in one index page
// The wide form starts at byte 4, which keeps the ids aligned: 4 + 65534 * 4 = 262140 bytes.
constexpr uint32_t kWideBlockEntries = 65534;   // 4-byte entries in one index page
constexpr uint32_t kSmallLimit = 11184640;      // largest 3-byte index
constexpr uint32_t kLargeLimit = 33553408;      // largest 4-byte index
constexpr int kWideStep = 10;                   // first step of the 4-byte form

// Index sizes and their hash masks, smallest first.
constexpr uint32_t kSizes[12] = {21845,   43690,   87380,   174760,   349520,   699040,
                                 1398080, 2796160, 5592320, 11184640, 16776704, 33553408};
// The masks are wider than the sizes, which are no powers of two. Search turns a masked hash into
// a block and a position inside it, so each mask must stay paired with the size of the same step.
constexpr uint32_t kMasks[12] = {0x7FFF,   0xFFFF,   0x1FFFF,  0x3FFFF,   0x7FFFF,   0xFFFFF,
                                 0x1FFFFF, 0x3FFFFF, 0x7FFFFF, 0xFFFFFF,  0x1FFFFFF, 0x3FFFFFF};

// One reference in a descriptor: the count starts at bit 18, above the offset, so adding this
// value leaves the offset alone.
constexpr uint32_t kDescCount1 = 1u << 18;

// Writes the low 24 bits, least significant byte first, and drops higher ones. Callers must keep
// the count at 63 or below before adding to it.
inline void SetDesc(StrData* page, uint32_t slot, uint32_t value) {
  uint8_t* d = page->desc + slot * 3;
  d[0] = value & 0xFF;
  d[1] = (value >> 8) & 0xFF;
  d[2] = (value >> 16) & 0xFF;
}

inline int DescCount(uint32_t desc) { return desc >> 18; }

void NoYield() {}

void ValidationError(const char* detail) {
  printf("String table validation error (%s)!\n", detail);
}

// Why a page is unsound, or null when it is sound. Checks everything a reader
// of the page relies on: offsets inside the area, texts terminated inside it,
// one slot per text, and free room that starts past the last text.
const char* PageFault(const StrData* page, int32_t* live_out) {
  if (page->page_type != kStrDataPage) return "data page_type";
  // Marks the offsets already claimed, so that two slots sharing one text are caught.
  std::vector<bool> starts(kStrTextArea, false);
  int32_t live = 0;
  for (uint32_t slot = 0; slot < STR_PAGE_SIZE; ++slot) {
    uint32_t desc = StrSlotDesc(page, slot);
    if (desc == 0) continue;
    if ((desc >> 16) == 0) return "data desc";
    uint32_t off = StrDescOffset(desc);
    // A text begins at offset 0 or right after a NUL. An offset into the middle of another text
    // would read as a valid string but break compaction, which moves whole texts.
    if (off >= kStrTextArea || (off > 0 && page->text[off - 1] != 0) || starts[off])
      return "data offset";
    // Insert refuses empty texts, so a live slot that points at a NUL is damage.
    if (page->text[off] == 0) return "data !offset";
    // This must come before anything runs strlen on the text, which would otherwise read on past
    // the area.
    if (!memchr(page->text + off, 0, kStrTextArea - off)) return "data past end";
    starts[off] = true;
    ++live;
  }
  if (page->used_indx != static_cast<uint32_t>(live)) {
    printf("String table validation error (data used_indx1 %ld/%d)!\n",
           static_cast<long>(page->used_indx), live);
    // The empty string tells PageSound that the page is unsound but the message is already out.
    return "";
  }
  // Count the texts of the area; the last one must end inside it.
  int32_t texts = 0;
  // Runs of nonzero bytes are counted without the descriptors. They match the live slots because
  // FreeText and CompactPage zero what they give up; a leftover run is text that no slot owns.
  uint32_t last_nonzero = 0;
  bool any = false;
  bool in_text = false;
  for (uint32_t i = 0; i < kStrTextArea; ++i) {
    if (page->text[i]) {
      if (!in_text) ++texts;
      in_text = true;
      last_nonzero = i;
      any = true;
    } else {
      in_text = false;
    }
  }
  if (in_text) return "data past end";
  if (texts != live) {
    printf("String table validation error (data used_indx2 %ld/%d)!\n",
           static_cast<long>(page->used_indx), texts);
    return "";
  }
  // The last text's NUL also takes a byte: with a single one-letter text at offset 0 the room is
  // 228339 - 1 = 228338. Less is accepted, since freeing the last text zeroes it without giving
  // its bytes back to avail_data.
  uint32_t room = any ? kStrMaxText - (last_nonzero + 1) : kStrTextArea;
  if (page->avail_data > room) return "data avail_data";
  if (live_out) *live_out = live;
  return nullptr;
}

// Reports a page fault found by PageFault (which has already printed the
// messages that carry figures).
bool PageSound(const StrData* page, int32_t* live) {
  const char* fault = PageFault(page, live);
  if (!fault) return true;
  if (*fault) ValidationError(fault);
  return false;
}

}  // namespace

// --- Construction ---

StringTable::StringTable(void* pool) : pool_(pool) { MakeFirstIndex(true); }

// Always ends with a usable table: when the file can't be read or fails its checks, Load leaves an
// empty one.
StringTable::StringTable(FileSpec& file, void* pool, bool large) : pool_(pool), large_(large) {
  Load(file);
}

uint64_t StringTable::NewEpoch() {
  // Shared by every table of every thread, so no two tables meet one value.
  static std::atomic<uint64_t> epochs{0};
  // Relaxed order is enough, as just the uniqueness of the number matters. The first value handed
  // out is 1.
  return epochs.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Forgets the pages and index blocks without freeing them, so Load's failure path returns them to
// the pool first. The pool and large_ are left as they are.
void StringTable::Reset() {
  epoch_ = NewEpoch();
  chunk_count_ = 0;
  cur_chunk_ = 0;
  cur_indx_ = 0;
  count_ = 0;
  deleted_ = 0;
  size_ = 0;
  index_mask_ = 0;
  spare_ = nullptr;
  type2_ = false;
  small_index_ = nullptr;
  index_pages_ = 0;
  std::fill(std::begin(index_), std::end(index_), nullptr);
  std::fill(std::begin(data_), std::end(data_), nullptr);
}

// Builds the empty index of 21845 entries. With `fatal` a lack of memory trips the check; without
// it the caller gets false and no index.
bool StringTable::MakeFirstIndex(bool fatal) {
  // One kind byte and 65535 bytes of entries, rounded up to a multiple of four: 65540.
  const size_t bytes = (3 * kSizes[0] + 4 + 3) & ~size_t{3};
  uint8_t* block = MPPreAlloc(pool_, bytes) ? static_cast<uint8_t*>(MPAlloc(pool_, bytes)) : nullptr;
  if (fatal) {
    QEL_CHECK("StrTable", block != nullptr, "index[0]!=nil && \"Out of memory!\"");
  }
  if (!block) return false;
  memset(block, 0, bytes);
  block[0] = kStrSmallIndexPage;
  small_index_ = block;
  index_pages_ = 0;
  size_ = kSizes[0];
  index_mask_ = kMasks[0];
  type2_ = false;
  return true;
}

// --- The index ---

uint32_t StringTable::EntriesPerBlock() const {
  // The two smallest sizes, 21845 and 43690, live in one block of their own. From 87380 on the
  // index is made of whole pool pages.
  if (size_ < kSmallBlockEntries) return size_;
  return type2_ ? kWideBlockEntries : kSmallBlockEntries;
}

uint32_t StringTable::BlockCount() const {
  uint32_t per = EntriesPerBlock();
  uint32_t n = per ? size_ / per : 0;
  return n ? n : 1;
}

// Reads one id; 0 means the entry was never used since the last rebuild. Three-byte ids start at
// byte 1 of the block, four-byte ids at byte 4, because byte 0 holds the block's kind.
STID StringTable::Entry(uint32_t block, uint32_t pos) const {
  if (size_ < kSmallBlockEntries) {
    const uint8_t* e = small_index_ + 1 + pos * 3;
    return e[0] | (e[1] << 8) | (static_cast<uint32_t>(e[2]) << 16);
  }
  if (type2_) {
    uint32_t v;
    memcpy(&v, index_[block] + 4 + pos * 4, 4);
    return v;
  }
  const uint8_t* e = index_[block] + 1 + pos * 3;
  return e[0] | (e[1] << 8) | (static_cast<uint32_t>(e[2]) << 16);
}

void StringTable::SetEntry(uint32_t block, uint32_t pos, STID id) {
  if (size_ >= kSmallBlockEntries && type2_) {
    memcpy(index_[block] + 4 + pos * 4, &id, 4);
    return;
  }
  uint8_t* e = (size_ < kSmallBlockEntries ? small_index_ : index_[block]) + 1 + pos * 3;
  e[0] = id & 0xFF;
  e[1] = (id >> 8) & 0xFF;
  e[2] = (id >> 16) & 0xFF;
}

uint32_t StringTable::Hash(const char* text, uint32_t length) {
  return hash(text, length, kHashSeed);
}

// Linear probing from the hashed position, running on into the next block and from the last one
// back to the first. When the text is absent, `found` is 0 and the position is where Insert should
// put it: the first tombstone met, or else the empty entry that ended the search. The position is
// good only until the index is rebuilt.
StringTable::Probe StringTable::Search(const char* text, uint32_t length, uint32_t text_hash) const {
  uint32_t h = text_hash & index_mask_;
  uint32_t block = h >> 17;
  uint32_t pos;
  if (type2_) {
    // Sixteen bits reach 65535 but a block has 65534 entries, so the top two values wrap: 65535
    // becomes 1.
    pos = h & 0xFFFF;
    if (pos >= kWideBlockEntries) pos -= kWideBlockEntries;
  } else {
    // Scales the hash by about two thirds to fit the block. The highest 17-bit value gives 131071
    // * 21845 >> 15 = 87379, the last entry, and the product still fits 32 bits. With the first
    // mask the highest is 32767, which gives 21844.
    pos = ((h & 0x1FFFF) * 21845u) >> 15;
  }
  const uint32_t per = EntriesPerBlock();
  const uint32_t blocks = BlockCount();
  bool have_tomb = false;
  Probe result{0, block, pos};
  for (uint32_t steps = 0; steps < size_; ++steps) {
    STID id = Entry(block, pos);
    if (id == 0) {
      if (!have_tomb) result = {0, block, pos};
      return result;
    }
    uint32_t desc = 0;
    const StrData* page = Slot(id, &desc);
    // The search must go on past a tombstone, since the text may have been stored further along
    // before this one was freed. The first tombstone is remembered for reuse.
    if (desc == 0) {  // a freed text's entry
      if (!have_tomb) result = {0, block, pos};
      have_tomb = true;
    } else if (Holds(page, StrDescOffset(desc), text, length)) {
      return {id, block, pos};
    }
    if (++pos >= per) {
      pos = 0;
      if (++block >= blocks) block = 0;
    }
  }
  // The whole index was walked without an empty entry; the position is the first tombstone, if
  // there was one.
  return result;
}

// Moves to a larger index and refills it from the pages. Nothing of the old index changes until
// the memory for the new one is in hand, so after a false return the table works on at its old
// size. Positions from an earlier Search are stale after growth.
bool StringTable::Grow() {
  const uint32_t limit = large_ ? kLargeLimit : kSmallLimit;
  if (size_ >= limit) {
    // At the largest size the table may still fill to three quarters, so this is no failure yet.
    if (static_cast<uint64_t>(count_) * 4 <= static_cast<uint64_t>(size_) * 3) return true;
    printf("String table index is full!\n");
    return false;
  }
  int step = -1;
  for (int i = 0; i < 12; ++i)
    if (kSizes[i] == size_) step = i;
  // At least one step; more while the index would be half full, and up to the
  // 4-byte form once ids no longer fit three bytes.
  do {
    ++step;
  } while (step < 11 && kSizes[step] < limit &&
           (kSizes[step] <= 2 * static_cast<uint64_t>(count_) ||
            (large_ && chunk_count_ > kStrSmallPages - 1 && step < kWideStep)));
  const uint32_t new_size = kSizes[step];
  if (static_cast<uint64_t>(count_) * 4 > static_cast<uint64_t>(new_size) * 3) {
    printf("String table index is full!\n");
    return false;
  }
  const bool wide = step >= kWideStep;
  if (new_size < kSmallBlockEntries) {
    const size_t bytes = (3 * static_cast<size_t>(new_size) + 4 + 3) & ~size_t{3};
    // Asks first whether the bytes can be had, so a shortage is a false return with the old block
    // still in place.
    if (!MPPreAlloc(pool_, bytes)) return false;
    uint8_t* block = static_cast<uint8_t*>(MPAlloc(pool_, bytes));
    memset(block, 0, bytes);
    block[0] = kStrSmallIndexPage;
    small_index_ = block;  // an older small block stays with the pool
  } else {
    // Pages of the previous size are kept and reused, so just the difference is allocated: going
    // from 174760 to 349520 entries needs four pages and has two.
    const int need = static_cast<int>(new_size / (wide ? kWideBlockEntries : kSmallBlockEntries));
    const int had = index_pages_;
    for (int j = had; j < need; ++j) {
      auto* page = static_cast<uint8_t*>(MPAllocPage(pool_));
      if (!page) {
        // Gives back the pages of this attempt alone; those below `had` still carry the current
        // index.
        for (int k = had; k < j; ++k) {
          MPFreePage(pool_, index_[k]);
          index_[k] = nullptr;
        }
        return false;
      }
      page[0] = kStrIndexPage;
      index_[j] = page;
    }
    index_pages_ = std::max(had, need);
  }
  // Size, mask and form change together and before Reindex, because Entry, SetEntry and Search all
  // choose their layout by them.
  size_ = new_size;
  index_mask_ = kMasks[step];
  type2_ = wide;
  Reindex();
  return true;
}

// Clears the entries and stores the id of every live text anew, which also removes the tombstones.
// Returns the number of texts found twice; the later copy gets no entry, so Find yields the one
// with the lower id.
uint32_t StringTable::Reindex() {
  if (size_ < kSmallBlockEntries) {
    memset(small_index_ + 1, 0, 3 * static_cast<size_t>(size_));
  } else {
    const uint32_t blocks = BlockCount();
    for (uint32_t b = 0; b < blocks; ++b) {
      if (type2_)
        memset(index_[b] + 4, 0, kWideBlockEntries * 4);
      else
        memset(index_[b] + 1, 0, kSmallBlockEntries * 3);
    }
  }
  uint32_t done = 0;
  uint32_t twins = 0;
  // Search runs against the half-built index here. That works because each text is looked up
  // before its own id is stored.
  for (STID id = First(); id; id = Next(id)) {
    const char* t = Get(id);
    const uint32_t n = static_cast<uint32_t>(strlen(t));
    Probe p = Search(t, n, Hash(t, n));
    if (p.found)
      ++twins;
    else
      SetEntry(p.block, p.pos, id);
    // Lets other work run after each 8192 texts, as a large table takes long to refill.
    if ((++done & 8191) == 0) THQuickYield();
  }
  deleted_ = 0;
  twins_ = twins;
  return twins;
}

// --- Texts ---


STID StringTable::Find(const char* text) const {
  if (!text) return 0;
  return Find(text, static_cast<int>(strlen(text)));
}

STID StringTable::Find(const char* text, int length) const {
  // Lengths that Insert would refuse can't be in the table, so they are answered without hashing.
  if (!text || length < 1 || static_cast<uint32_t>(length) > kStrMaxText) return 0;
  const uint32_t len = static_cast<uint32_t>(length);
  return Search(text, len, Hash(text, len)).found;
}

STID StringTable::Insert(const char* text) {
  if (!text) return 0;
  size_t length = strlen(text);
  if (length > kStrMaxText) return 0;
  return Insert(text, static_cast<int>(length));
}

// Insert for callers that tend to pass the same text repeatedly; `last` holds the id of the
// previous call, or 0 for none. It must be an id of this table. An empty or overlong text returns
// 0 and clears it.
STID StringTable::InsertAgain(const char* text, STID* last) {
  if (!text) return 0;
  if (*last != 0 && *text != 0) {
    // One pass over the few bytes of a method or protocol, without a call.
    const char* kept = Get(*last);
    size_t i = 0;
    while (text[i] != 0 && text[i] == kept[i]) ++i;
    // Both must end together: "GET" against a kept "GETX" stops at the fourth byte with just one
    // of them at its NUL, and goes on to a full Insert.
    if (text[i] == 0 && kept[i] == 0) return *last;
  }
  const size_t length = strlen(text);
  *last = length > kStrMaxText ? 0 : Insert(text, static_cast<int>(length));
  return *last;
}

STID StringTable::Insert(const char* text, int length) {
  if (!text || length < 1) return 0;
  const uint32_t len = static_cast<uint32_t>(length);
  if (len > kStrMaxText) return 0;  // fits no page
  return Insert(text, length, Hash(text, len));
}

// Returns the id of an equal text if there is one, without adding a reference. The hash must be
// Hash of the same bytes, or Find would look elsewhere. The bytes must hold no NUL, since Reindex
// and CompactPage measure stored texts with strlen.
STID StringTable::Insert(const char* text, int length, uint32_t text_hash) {
  if (!text || length < 1) return 0;
  const uint32_t len = static_cast<uint32_t>(length);
  if (len > kStrMaxText) return 0;  // fits no page
  Probe probe = Search(text, len, text_hash);
  if (probe.found) return probe.found;
  // Grows once half the entries are live: 21845 entries are outgrown at 10923 texts. Growth may
  // fail and the insert still go on, but the position has to be looked up again because Grow may
  // have rebuilt the index.
  if (size_ <= 2 * static_cast<uint64_t>(count_)) {
    Grow();
    probe = Search(text, len, text_hash);
  }
  // The hard limit is three quarters. If the first size could not grow, it would refuse new texts
  // once 16384 are live, as 65535 < 65536.
  if (static_cast<uint64_t>(size_) * 3 < static_cast<uint64_t>(count_) * 4) return 0;

  StrData* page = nullptr;
  // Pages before cur_chunk_ are not tried again until Idle moves the cursor back. A page needs
  // both text room, with a byte for the NUL, and a free slot.
  for (int c = cur_chunk_; c < chunk_count_; ++c) {
    if (data_[c]->avail_data >= len + 1 && data_[c]->used_indx < STR_PAGE_SIZE) {
      page = data_[c];
      cur_chunk_ = c;
      break;
    }
  }
  if (!page) {
    const uint32_t before = size_;
    if (!AddPage()) return 0;
    page = data_[cur_chunk_];
    // AddPage may have switched to the 4-byte index, which makes the earlier position useless.
    if (size_ != before) probe = Search(text, len, text_hash);
  }

  // Starts at the slot after the last one used and wraps. The page was picked with used_indx below
  // its slot count, so a free slot turns up within one round.
  uint32_t slot = cur_indx_ % STR_PAGE_SIZE;
  for (uint32_t i = 0; i < STR_PAGE_SIZE && StrSlotDesc(page, slot) != 0; ++i)
    slot = slot + 1 < STR_PAGE_SIZE ? slot + 1 : 0;
  // Ids start at 1 so that 0 can mean no text. Slot 5 of page 2 is 2 * 16384 + 5 + 1 = 32774.
  const STID id = (static_cast<STID>(cur_chunk_) << STR_PAGE_SHIFT) + slot + 1;

  if (Entry(probe.block, probe.pos) != 0) --deleted_;  // a tombstone taken over
  SetEntry(probe.block, probe.pos, id);

  // Texts are appended at the end of the used area; holes left by freed ones wait for CompactPage.
  // In an empty page "abc" goes to offset 0 and leaves 228336 bytes.
  const uint32_t offset = kStrTextArea - page->avail_data;
  // The count starts at 1 for a stored text that nobody has referenced yet.
  SetDesc(page, slot, kDescCount1 + offset);
  cur_indx_ = slot + 1 < STR_PAGE_SIZE ? slot + 1 : 0;
  page->avail_data -= len + 1;
  ++page->used_indx;
  ++count_;
  memcpy(page->text + offset, text, len);
  page->text[offset + len] = 0;
  return id;
}

bool StringTable::AddPage() {
  const int limit = large_ ? kStrLargePages : kStrSmallPages;
  if (chunk_count_ >= limit) return false;
  // Ids of pages past the 1022nd need the 4-byte index.
  if (large_ && chunk_count_ >= kStrSmallPages && !type2_) {
    if (!Grow() || !type2_) return false;
  }
  // The page set aside by PreAllocate is used up first, so the reserved room is there when it is
  // needed.
  StrData* page = spare_ ? spare_ : static_cast<StrData*>(MPAllocPage(pool_));
  if (!page) return false;
  spare_ = nullptr;
  // Zeroing marks all slots free and gives the text area the clean tail that PageFault counts on.
  memset(page, 0, sizeof *page);
  page->page_type = kStrDataPage;
  page->avail_data = kStrTextArea;
  data_[chunk_count_] = page;
  cur_chunk_ = chunk_count_++;
  cur_indx_ = 0;
  return true;
}

// Adds a reference to a live text. Id 0 is accepted and ignored, so callers need not test for it.
void StringTable::RefSlow(STID id) {
  if (id == 0) return;
  const int chunk_count = chunk_count_;
  QEL_CHECK("StrTable", id<=(STID)(chunk_count<<STR_PAGE_SHIFT),
            "id<=(STID)(chunk_count<<STR_PAGE_SHIFT)");
  --id;
  StrData* page = data_[id >> STR_PAGE_SHIFT];
  id &= STR_PAGE_MASK;
  QEL_CHECK("StrTable", id<(STID)STR_PAGE_SIZE, "id<(STID)STR_PAGE_SIZE");
  const uint32_t desc = StrSlotDesc(page, id);
  const uint8_t ref_byte = desc >> 16;
  QEL_CHECK("StrTable", ref_byte, "ref_byte");
  // The count sticks at 63. One more would carry into bit 24, which SetDesc drops, and leave a
  // live text with count 0.
  if (DescCount(desc) < 63) SetDesc(page, id, desc + kDescCount1);
}

// Drops a reference and frees the text with the last one. After that the id may be given to a
// different text.
void StringTable::UnRefSlow(STID id) {
  if (id == 0) return;
  const int chunk_count = chunk_count_;
  QEL_CHECK("StrTable", id<=(STID)(chunk_count<<STR_PAGE_SHIFT),
            "id<=(STID)(chunk_count<<STR_PAGE_SHIFT)");
  --id;
  QEL_CHECK("StrTable", (id&STR_PAGE_MASK)<(STID)STR_PAGE_SIZE,
            "(id&STR_PAGE_MASK)<(STID)STR_PAGE_SIZE");
  StrData* page = data_[id >> STR_PAGE_SHIFT];
  const uint32_t slot = id & STR_PAGE_MASK;
  const uint32_t desc = StrSlotDesc(page, slot);
  if (desc == 0) return;  // already free
  const int refs = DescCount(desc);
  // At 63 the true number of references is no longer known, so such a text stays for good.
  if (refs == 63) return;
  // As the count starts at 1, two references stand at 3 and one at 2. So 3 goes down to 2, while a
  // release at 2 or 1 frees the text.
  if (refs >= 3) {
    SetDesc(page, slot, desc - kDescCount1);
    return;
  }
  FreeText(page, slot);
}

// Empties the slot but leaves its index entry as a tombstone, which keeps longer probe chains
// unbroken. The text's bytes become a hole until the page is compacted.
void StringTable::FreeText(StrData* page, uint32_t slot) {
  const uint32_t off = StrDescOffset(StrSlotDesc(page, slot));
  // The zeroes are needed: PageFault counts runs of nonzero bytes and would take the remains for a
  // text without a slot. The offset has to be read before the descriptor is cleared.
  memset(page->text + off, 0, strlen(page->text + off));
  SetDesc(page, slot, 0);
  epoch_ = NewEpoch();  // the id may now go to another text
  --page->used_indx;
  --count_;
  if (page->freed < 0xFFFF) ++page->freed;
  ++deleted_;
  // Keeps tombstones to a sixteenth of the index, 1365 at the first size. With live texts at three
  // quarters at most, empty entries remain to end a search.
  if (static_cast<uint32_t>(deleted_) > size_ / 16) Reindex();
}

int StringTable::GetRef(STID id) const {
  // Id 0 reports the same count as a text that is never freed.
  if (id == 0) return 63;
  const int chunk_count = chunk_count_;
  QEL_CHECK("StrTable", id<=(STID)(chunk_count<<STR_PAGE_SHIFT),
            "id<=(STID)(chunk_count<<STR_PAGE_SHIFT)");
  --id;
  const StrData* page = data_[id >> STR_PAGE_SHIFT];
  id &= STR_PAGE_MASK;
  QEL_CHECK("StrTable", id<(STID)STR_PAGE_SIZE, "id<(STID)STR_PAGE_SIZE");
  return DescCount(StrSlotDesc(page, id));
}

STID StringTable::First() const {
  for (int c = 0; c < chunk_count_; ++c)
    for (uint32_t s = 0; s < STR_PAGE_SIZE; ++s)
      if (StrSlotDesc(data_[c], s)) return (static_cast<STID>(c) << STR_PAGE_SHIFT) + s + 1;
  return 0;
}

// Gives the next live id in page and slot order, or 0 at the end. The walk goes by position, so it
// can continue from an id whose text has just been freed.
STID StringTable::Next(STID id) const {
  if (id == 0) return 0;
  --id;
  int c = static_cast<int>(id >> STR_PAGE_SHIFT);
  id &= STR_PAGE_MASK;
  QEL_CHECK("StrTable", id<(STID)STR_PAGE_SIZE, "id<(STID)STR_PAGE_SIZE");
  uint32_t s = id + 1;
  for (; c < chunk_count_; ++c, s = 0)
    for (; s < STR_PAGE_SIZE; ++s)
      if (StrSlotDesc(data_[c], s)) return (static_cast<STID>(c) << STR_PAGE_SHIFT) + s + 1;
  return 0;
}

bool StringTable::SlotValid(STID id, bool free_ok) const {
  if (id == 0) return true;
  // The highest id of n pages is (n - 1) * 16384 + 11264, which lies below n * 16384.
  if (id >= static_cast<STID>(chunk_count_) << STR_PAGE_SHIFT) return false;
  --id;
  const StrData* page = data_[id >> STR_PAGE_SHIFT];
  const uint32_t slot = id & STR_PAGE_MASK;
  // A page uses 11264 of its 16384 possible ids; id 11265, for one, names no slot.
  if (slot >= STR_PAGE_SIZE) return false;
  const uint32_t desc = StrSlotDesc(page, slot);
  if (desc == 0) return free_ok;
  const uint32_t off = StrDescOffset(desc);
  // The shortest text takes a letter and a NUL, so it can't start at the last byte of the area.
  if (off >= kStrMaxText) return false;
  if (off > 0 && page->text[off - 1] != 0) return false;
  return true;
}

bool StringTable::Valid(STID id) const { return SlotValid(id, false); }

// --- Room ahead ---

bool StringTable::PreAllocate(int n) {
  if (n < 0) n = 0;
  // The sum is made in 64 bits so that a large request can't wrap around.
  const uint64_t want = static_cast<uint64_t>(count_) + static_cast<uint64_t>(n);
  const uint32_t limit = large_ ? kLargeLimit : kSmallLimit;
  // Growing now, to the same half-full rule as Insert, spares the coming inserts the rebuild.
  while (size_ <= 2 * want && size_ < limit) {
    if (!Grow()) return false;
  }
  if (want * 4 > static_cast<uint64_t>(size_) * 3) return false;
  if (spare_) return true;
  // Room is estimated at 250 bytes a text: 100 texts ask for 25000 free bytes in the current page.
  // If they are not there, one page is set aside.
  if (chunk_count_ > 0 && data_[cur_chunk_]->avail_data >= 250u * static_cast<uint32_t>(n))
    return true;
  const int pages = large_ ? kStrLargePages : kStrSmallPages;
  if (chunk_count_ >= pages) {
    printf("String table full!\n");
    return false;
  }
  spare_ = static_cast<StrData*>(MPAllocPage(pool_));
  return spare_ != nullptr;
}

// --- Compaction ---

void StringTable::CompactPage(StrData* page) {
  // Fewer than 20 freed slots are not worth the sorting and moving.
  if (page->freed < 20) return;
  std::vector<std::pair<uint32_t, uint32_t>> live;  // (offset, slot)
  live.reserve(page->used_indx);
  for (uint32_t s = 0; s < STR_PAGE_SIZE; ++s) {
    uint32_t desc = StrSlotDesc(page, s);
    if (desc) live.emplace_back(StrDescOffset(desc), s);
  }
  // In order of offset each text moves down or stays, so a move can't overwrite one that is still
  // waiting.
  std::sort(live.begin(), live.end());
  const uint32_t used_end = kStrTextArea - page->avail_data;
  uint32_t dst = 0;
  for (const auto& [off, slot] : live) {
    const uint32_t len = static_cast<uint32_t>(strlen(page->text + off)) + 1;
    // The slot stays the same and just its offset changes, so ids and index entries remain good,
    // while pointers into the page's text do not. A text at offset 10 behind a kept "abc" moves to
    // 4.
    if (off != dst) {
      memmove(page->text + dst, page->text + off, len);
      uint32_t desc = StrSlotDesc(page, slot);
      SetDesc(page, slot, (desc & ~0x3FFFFu) | dst);
    }
    dst += len;
  }
  // Clears the old copies left behind the last text, which would otherwise count as texts without
  // a slot.
  if (used_end > dst) memset(page->text + dst, 0, used_end - dst);
  page->avail_data = kStrTextArea - dst;
  page->freed = 0;
}

// Compacts the pages and moves the insert cursor back to the first, so that Insert finds the room
// regained in earlier pages. Pointers into the texts must not be held across this call.
void StringTable::Idle() {
  for (int c = 0; c < chunk_count_; ++c) CompactPage(data_[c]);
  cur_chunk_ = 0;
  cur_indx_ = 0;
}

// --- Validation ---

bool StringTable::Validate() const {
  if (!pool_) return ValidationError("pool"), false;
  if (chunk_count_ < 0 || chunk_count_ > kStrLargePages || (chunk_count_ == 0 && count_ != 0))
    return ValidationError("chunk_count"), false;
  if (cur_chunk_ < 0 || cur_chunk_ > chunk_count_ || (chunk_count_ > 0 && cur_chunk_ >= chunk_count_))
    return ValidationError("cur_chunk"), false;
  if (cur_indx_ >= STR_PAGE_SIZE) return ValidationError("cur_indx"), false;
  const uint64_t per_size = type2_ ? kWideBlockEntries : kSmallBlockEntries;
  if (count_ != 0 && static_cast<uint64_t>(count_) >= static_cast<uint64_t>(size_) * per_size)
    return ValidationError("count"), false;
  int step = -1;
  for (int i = 0; i < 12; ++i)
    if (kSizes[i] == size_) step = i;
  if (step < 0) return ValidationError("size"), false;
  if (kMasks[step] != index_mask_) return ValidationError("index_mask"), false;
  // Past 11184640 entries only the 4-byte form exists.
  if (size_ > kSmallLimit && !type2_) {
    printf("String table validation error (type2-1))!\n");
    return false;
  }
  if (type2_ && !large_) return ValidationError("type2-2"), false;

  int32_t live_total = 0;
  for (int c = 0; c < chunk_count_; ++c) {
    if (!data_[c]) return ValidationError("chunk zero"), false;
    int32_t live = 0;
    if (!PageSound(data_[c], &live)) return false;
    live_total += live;
    THYield(0, 0);
  }
  if (live_total != count_) {
    printf("String table validation error (string count %ld!=%ld)!\n",
           static_cast<long>(live_total), static_cast<long>(count_));
    return false;
  }

  const uint32_t per = EntriesPerBlock();
  const uint32_t blocks = BlockCount();
  uint64_t entries = 0;
  for (uint32_t b = 0; b < blocks; ++b) {
    const uint8_t* block = size_ < kSmallBlockEntries ? small_index_ : index_[b];
    if (!block) return ValidationError("index zero"), false;
    if (block[0] != (size_ < kSmallBlockEntries ? kStrSmallIndexPage : kStrIndexPage)) {
      printf("String table validation error (index page_type!\n");
      return false;
    }
    for (uint32_t p = 0; p < per; ++p) {
      STID id = Entry(b, p);
      if (!id) continue;
      ++entries;
      // Entries of freed slots are allowed here, as they are tombstones.
      if (!SlotValid(id, true))
        return ValidationError(type2_ ? "index IntValid-large" : "index IntValid-small"), false;
    }
  }
  // Each freed text leaves one entry counted in deleted_ until Insert takes it over or Reindex
  // drops it. This holds even when the slot has a new text: the id then stands in the index twice,
  // once as the stale entry.
  if (entries != static_cast<uint64_t>(count_) + static_cast<uint64_t>(deleted_)) {
    printf("String table validation error (index count %lu!=%lu+%lu)!\n",
           static_cast<unsigned long>(entries), static_cast<unsigned long>(count_),
           static_cast<unsigned long>(deleted_));
    return false;
  }
  return true;
}

// --- The file ---

bool StringTable::Write(SaveFile& out, void (*yield)()) {
  // The callback runs between pages and must not insert or free texts: the header's counts are
  // already written, and Load rejects a file whose pages do not add up to them.
  if (!yield) yield = NoYield;
  // The reserved spare page stays reserved: a save in the middle of a run
  // must not undo PreAllocate.
  const char* path = out.target().c_str();
  // zlib's working memory lives in a pool of this save alone.
  MPScope scope;
  SaveGz gz(out, scope.pool());
  if (!gz.ok()) {
    ErrPrintf("Error opening string table file '%s' for output.", path);
    return false;
  }
  const char* failure = "Write error on string table content '%s'!\n";
  uint8_t header[kStrHeaderSize];
  EncodeFixed32BE(header + kStrMagicAt, kStrFileMagic);
  EncodeFixed32BE(header + kStrVersionAt, kStrFileVersion);
  EncodeFixed32BE(header + kStrCountAt, static_cast<uint32_t>(count_));
  EncodeFixed32BE(header + kStrDeletedAt, static_cast<uint32_t>(deleted_));
  EncodeFixed32BE(header + kStrPagesAt, static_cast<uint32_t>(chunk_count_));
  bool ok = gz.Write(header, sizeof header);
  if (!ok) failure = "Write error on string table header '%s'!\n";
  for (int c = 0; ok && c < chunk_count_; ++c) {
    yield();
    const StrData* page = data_[c];
    // The fields are turned to big-endian in small buffers, so the page in memory stays usable
    // during the save. The pieces are 4 + 33792 + 8 + 228340 = 262144 bytes, one whole page.
    const uint8_t head[4] = {page->page_type, page->reserved, static_cast<uint8_t>(page->freed >> 8),
                             static_cast<uint8_t>(page->freed)};
    uint8_t counts[8];
    EncodeFixed32BE(counts, page->used_indx);
    EncodeFixed32BE(counts + 4, page->avail_data);
    ok = gz.Write(head, sizeof head) && gz.Write(page->desc, sizeof page->desc) &&
         gz.Write(counts, sizeof counts) && gz.Write(page->text, sizeof page->text);
  }
  if (ok) ok = gz.Finish();
  if (!ok) {
    if (gz.gz().LibraryFailed())
      printf("Write error: %s\n", gz.gz().ErrorText());
    else
      printf("%s\n", gz.gz().ErrorText());
  } else if (!out.Stage()) {
    // The bytes reach the disk before the new file replaces the old one.
    printf("%s\n", out.ErrorText());
    ok = false;
  }
  if (!ok) printf(failure, path);
  return ok;
}

bool StringTable::Write(FileSpec& file, void (*yield)()) {
  SaveFile out(file.Path(), std::string(file.Path()) + ".tmp", 0660);
  if (!Write(out, yield)) return false;
  // The overload above stops once the bytes are staged. The new file takes its final name here,
  // after every write has succeeded.
  if (!out.Rename()) {
    printf("%s\n", out.ErrorText());
    printf("Write error on string table content '%s'!\n", file.Path());
    return false;
  }
  return true;
}

// Reads the pages, checks each one and rebuilds the index, which the file does not contain. There
// is no return value: a failure prints its reason and leaves an empty table.
void StringTable::Load(FileSpec& file) {
  Reset();
  const char* path = file.Path();
  FILE* stream = file.Fopen("rb");
  // zlib's working memory lives in a pool of this load alone.
  MPScope zpool;
  GzIn* gz = stream ? gzfopen(stream, "rb", MPgzset(zpool.pool())) : nullptr;
  if (!gz) {
    if (stream) fclose(stream);
    ErrPrintf("Error opening string table file '%s' for input.", path);
    MakeFirstIndex(true);
    return;
  }
  // Undoes a partial load. The pages and index blocks go back to the pool before Reset, which
  // would lose the pointers to them.
  auto fail = [&]() {
    gzfclose(gz);
    for (int c = 0; c < chunk_count_; ++c)
      if (data_[c]) MPFreePage(pool_, data_[c]);
    for (int b = 0; b < index_pages_; ++b)
      if (index_[b]) MPFreePage(pool_, index_[b]);
    const bool large = large_;
    Reset();
    large_ = large;
    MakeFirstIndex(true);
  };

  uint8_t header[kStrHeaderSize];
  if (!gzfreadall(gz, header, sizeof header)) {
    printf("Read error on binary report '%s', resetting.\n", path);
    return fail();
  }
  const uint32_t magic = DecodeFixed32BE(header + kStrMagicAt);
  const uint32_t version = DecodeFixed32BE(header + kStrVersionAt);
  if (magic != kStrFileMagic || version != kStrFileVersion) {
    printf("String table is from incompatible version (%ld.%ld/%d.%d), not loaded!\n",
           static_cast<long>(version >> 8), static_cast<long>(version & 0xFF), 2, 0);
    return fail();
  }
  const uint32_t count = DecodeFixed32BE(header + kStrCountAt);
  const uint32_t deleted = DecodeFixed32BE(header + kStrDeletedAt);
  const uint32_t pages = DecodeFixed32BE(header + kStrPagesAt);
  // Everything is checked before the index is built from it.
  if (pages > static_cast<uint32_t>(large_ ? kStrLargePages : kStrSmallPages) ||
      (pages == 0 && count != 0)) {
    ValidationError("chunk_count");
    return fail();
  }
  // Compared before the first page is allocated, so a damaged count can't use up the memory. 1022
  // pages come to 267911168 bytes.
  if (static_cast<uint64_t>(pages) * sizeof(StrData) > MPMemoryLimit()) {
    printf("String table '%s' declares %lu pages, more than the memory limit allows; not loaded!\n", path,
           static_cast<unsigned long>(pages));
    return fail();
  }
  int64_t live_total = 0;
  for (uint32_t c = 0; c < pages; ++c) {
    auto* page = static_cast<StrData*>(MPAllocPage(pool_));
    if (!page) {
      printf("Not enough memory to read string table, resetting!\n");
      return fail();
    }
    // Entered in data_ before it is read, so that `fail` frees this page too.
    data_[chunk_count_++] = page;
    if (!gzfreadall(gz, page, sizeof *page)) {
      printf("Read error on string table content '%s', resetting\n", path);
      return fail();
    }
    const auto* raw = reinterpret_cast<const uint8_t*>(page);
    // Turns the three number fields to native order in place. PageSound must come after this, as
    // it compares them with the contents.
    page->freed = static_cast<uint16_t>((raw[2] << 8) | raw[3]);
    page->used_indx = DecodeFixed32BE(reinterpret_cast<const uint8_t*>(&page->used_indx));
    page->avail_data = DecodeFixed32BE(reinterpret_cast<const uint8_t*>(&page->avail_data));
    page->page_type = kStrDataPage;
    int32_t live = 0;
    if (!PageSound(page, &live)) return fail();
    live_total += live;
  }
  if (live_total != static_cast<int64_t>(count)) {
    printf("String table validation error (string count %ld!=%ld)!\n",
           static_cast<long>(live_total), static_cast<long>(count));
    return fail();
  }
  // The counts and pages have to be in place before Grow, which picks the index size from count_
  // and fills it from data_. Its Reindex then sets deleted_ to 0, since a new index has no
  // tombstones.
  count_ = static_cast<int32_t>(count);
  deleted_ = static_cast<int32_t>(deleted);
  // Size 0 matches no step, so Grow starts from the smallest: 30000 texts pass over 21845 and
  // 43690 and get 87380 entries.
  size_ = 0;
  if (!Grow()) {
    printf("Not enough memory to build string table index, resetting!\n");
    return fail();
  }
  // A text stored twice would have two ids; only one of them could be found.
  if (twins_) {
    printf("String table validation error (index count %lu!=%lu+%lu)!\n",
           static_cast<unsigned long>(count_ - twins_), static_cast<unsigned long>(count_), 0ul);
    return fail();
  }
  gzfclose(gz);
  // Starting at the first page lets new texts fill the room left in the loaded ones.
  cur_chunk_ = 0;
  cur_indx_ = 0;
}
