/*
 * Flattens the live configuration into arrays that a processing run can index without taking the
 * store's lock, and answers the run's lookups from them. FilterBuild walks the keys once in rising
 * order, reads values through the CFG functions, folds or compiles them and records per key where
 * the result landed. The Fl readers go from key to that position, and list tests get a set's slice
 * from ListItems. Entry bytes live in the caller's pool while the index arrays are on the heap, so
 * the view must be dropped or rebuilt before that pool is deleted.
 */
#include "config/flatview.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "common/assert.h"
#include "common/pattern.h"
#include "common/pool.h"
#include "common/text.h"
#include "config/cfgdesc.h"
#include "config/config.h"

namespace {

// One stored entry: its bytes in the run's pool, preceded by their length.
using Entry = const unsigned char*;

// An Entry points just past its length prefix, hence the step back of four bytes. The length
// leaves out the terminating NUL: 3 for the text "abc".
uint32_t EntryLength(Entry entry) {
  uint32_t length;
  std::memcpy(&length, entry - sizeof(uint32_t), sizeof(length));
  return length;
}

// The items of a per-set list: items of set s are entries offsets[s] to
// offsets[s + 1] - 1. Offsets are 32-bit so large lists over many sets fit.
struct SetList {
  // With 2, 0 and 3 items in sets 0, 1 and 2, offsets begins 0, 2, 2, 5: set 1 spans 2 to 2 and is
  // empty, set 2 owns items 2 to 4.
  std::vector<Entry> items;
  std::vector<uint32_t> offsets;  // fl_num_sets + 2 entries
};

// counts tells how vals is to be read, so both must be filled together. A key that the build skips
// keeps 0 in both and reads as 0, "" or an empty list.
struct FlatView {
  void* pool = nullptr;
  int32_t num_sets = 0;
  int32_t counts[CFG_LAST_ENTRY] = {};  // 0 number or left out, 1 text, n list items, -1 per set
  uint32_t vals[CFG_LAST_ENTRY] = {};   // value, or first index into strs / nums / lists
  std::vector<Entry> strs;
  std::vector<int32_t> nums;
  std::vector<SetList> lists;
};

FlatView* view = nullptr;

constexpr int kCompileBuffer = 512;
constexpr int kWorkBuffer = 1024;

Entry CopyEntry(void* pool, const void* data, uint32_t length, bool terminate) {
  // The size is rounded up to a multiple of 4. Text "abcd" needs 4 + 4 + 1 = 9 bytes and takes 12.
  uint32_t total = static_cast<uint32_t>(sizeof(uint32_t)) + length + (terminate ? 1 : 0);
  unsigned char* place = static_cast<unsigned char*>(MPAlloc(pool, (total + 3) & ~3u));
  std::memcpy(place, &length, sizeof(length));
  std::memcpy(place + sizeof(uint32_t), data, length);
  if (terminate) place[sizeof(uint32_t) + length] = '\0';
  return place + sizeof(uint32_t);
}

bool FoldAlways(int key) {
  return key == cfg::Domain || key == cfg::AltDomain || key == cfg::HostIgn;
}

bool FoldWithLowercase(int key) {
  switch (key) {
    case cfg::SFileList: case cfg::Goal: case cfg::Ads: case cfg::LeakPage:
    case cfg::LeakGraphic: case cfg::FileIgn: case cfg::PageExt: case cfg::GraphicsExt:
    case cfg::DownloadExt: case cfg::DirNames:
      return true;
    default:
      return false;
  }
}

bool FoldWithLowerCGI(int key) {
  switch (key) {
    case cfg::CGIExclude: case cfg::LocSearch: case cfg::TrackTag: case cfg::IDCookie:
    case cfg::CGIInclude:
      return true;
    default:
      return false;
  }
}

// Pattern lists compiled without regard to case when Lowercase is on.
bool FoldPatterns(int key) {
  // The step of 3 picks Grp1Pat, Grp1Pat + 3 and so on; the two keys between such rows are not
  // folded here. This relies on the row order of the key table.
  return key == cfg::ALReqFrom || (key >= cfg::Grp1Pat && key <= cfg::Grp6Pat && (key - cfg::Grp1Pat) % 3 == 0);
}

Entry TextEntry(void* pool, const char* text, int key) {
  // Folding works in place, so it gets a private copy and leaves the store's text alone. The
  // length is taken beforehand, which requires folding to keep it unchanged.
  size_t length = std::strlen(text);
  std::vector<char> copy(text, text + length + 1);
  Fl_CheckCase(copy.data(), key);
  return CopyEntry(pool, copy.data(), static_cast<uint32_t>(length), true);
}

// Compiles one pattern item; a broken one is reported and becomes "ZZZ".
Entry PatternEntry(void* pool, const char* item, bool fold, int* parts) {
  unsigned char buffer[kCompileBuffer];
  int used = 0;
  const char* error = nullptr;
  int offset = 0;
  *parts = 0;
  if (!PatCompile(item, fold, buffer, sizeof(buffer), &used, parts, &error, &offset)) {
    std::printf("Invalid pattern: %s (%d)\n", error ? error : "", offset);
    PatCompile("ZZZ", false, buffer, sizeof(buffer), &used, parts, &error, &offset);
  }
  return CopyEntry(pool, buffer, static_cast<uint32_t>(used), false);
}

Entry TemplateEntry(void* pool, const char* item, int case_mode, int parts) {
  unsigned char buffer[kCompileBuffer];
  int used = 0;
  const char* error = nullptr;
  int offset = 0;
  if (!PatRepCompile(item, case_mode, buffer, sizeof(buffer), &used, parts, &error, &offset)) {
    std::printf("Invalid replace: %s (%d)\n", error ? error : "", offset);
    PatRepCompile("ZZZ", 0, buffer, sizeof(buffer), &used, 0, &error, &offset);
  }
  return CopyEntry(pool, buffer, static_cast<uint32_t>(used), false);
}

// The entries of one list of one set, in item order. `parts` carries the
// capture counts of a pattern list to the replacement list after it.
void ListEntries(void* pool, int key, int32_t set, bool lowercase, std::vector<int>* parts,
                 std::vector<Entry>* out) {
  uint32_t flags = CFGFlags(key);
  std::vector<int> own_parts;
  for (int index = 0;; index++) {
    // Each item is copied or compiled before the next is requested, because a default item is
    // overwritten by the thread's next one.
    const char* item = CFGList(key, set, index);
    if (!item) break;
    if (flags & CFF_PATTERNS) {
      int count = 0;
      out->push_back(PatternEntry(pool, item, lowercase && FoldPatterns(key), &count));
      own_parts.push_back(count);
    } else if (flags & CFF_TEMPLATES) {
      // A template without a pattern at its index is compiled for 0 captures; FlPatReplace never
      // reaches it.
      int count = parts && index < static_cast<int>(parts->size()) ? (*parts)[index] : 0;
      out->push_back(TemplateEntry(pool, item, lowercase ? 1 : 0, count));
    } else {
      out->push_back(TextEntry(pool, item, key));
    }
  }
  // Only a pattern list replaces the counts, so they last until the template list that follows.
  if ((flags & CFF_PATTERNS) && parts) *parts = own_parts;
}

// The entries of a list key in a set: a global list, or the set's share of a
// per-set list.
const Entry* ListItems(int key, int32_t set, int* count) {
  *count = 0;
  // A string key has count 1 and would otherwise pass for a list of one item.
  if (!view || view->counts[key] == 0 || CFGType(key) == CFD_STRING) return nullptr;
  if (view->counts[key] > 0) {
    *count = view->counts[key];
    return &view->strs[view->vals[key]];
  }
  // Per-set numbers and strings also have count -1, but their vals index other arrays, so the type
  // must be checked. A set out of range yields no items here, whereas FlLong and FlStr fall back
  // to set 0.
  if (CFGType(key) != CFD_S_LIST || set < 0 || set > view->num_sets) return nullptr;
  const SetList& list = view->lists[view->vals[key]];
  *count = static_cast<int>(list.offsets[set + 1] - list.offsets[set]);
  // An empty last set has an offset equal to items.size(), which must not be indexed.
  return *count ? &list.items[list.offsets[set]] : nullptr;
}

}  // namespace

// Starts at 0 and is raised before each build, so a view never carries serial 0 unless the counter
// wraps.
uint32_t fl_detail::view_serial = 0;

void Fl_CheckCase(char* text, int key) {
  // Asks the live configuration, not the view, since FilterBuild calls this while no view is set.
  if (FoldAlways(key) || (FoldWithLowercase(key) && CFGLong(cfg::Lowercase, 0)) ||
      (FoldWithLowerCGI(key) && CFGLong(cfg::LowerCGI, 0)))
    lowcase(text);
}

void FilterBuild(void* pool) {
  // Frees the index arrays only; the entries they point to belong to the pool.
  delete view;
  view = nullptr;
  ++fl_detail::view_serial;
  if (!pool) {
    PatUsePool(nullptr);
    return;
  }
  // Must precede the first compilation, so that pattern memory comes from the run's pool.
  PatUsePool(pool);
  FlatView* made = new FlatView;
  made->pool = pool;
  made->num_sets = CFGNumSets();
  bool lowercase = CFGLong(cfg::Lowercase, 0) != 0;
  // Capture counts of the last pattern list, per item (of each set for a
  // per-set list), which the replacement list after it needs.
  std::vector<int> parts;
  std::vector<std::vector<int>> set_parts;
  for (int key = 0; key < CFG_LAST_ENTRY; key++) {
    uint32_t flags = CFGFlags(key);
    if ((flags & CFF_NO_FLAT) || CFGKey(key)[0] == '\0') continue;
    switch (CFGType(key)) {
      case CFD_NUMBER:
        made->vals[key] = static_cast<uint32_t>(CFGLong(key, 0));
        break;
      case CFD_STRING:
        made->counts[key] = 1;
        made->vals[key] = static_cast<uint32_t>(made->strs.size());
        made->strs.push_back(TextEntry(pool, CFGStr(key, 0), key));
        break;
      case CFD_LIST: {
        made->vals[key] = static_cast<uint32_t>(made->strs.size());
        size_t before = made->strs.size();
        ListEntries(pool, key, 0, lowercase, &parts, &made->strs);
        made->counts[key] = static_cast<int32_t>(made->strs.size() - before);
        break;
      }
      case CFD_S_NUMBER:
        made->counts[key] = -1;
        made->vals[key] = static_cast<uint32_t>(made->nums.size());
        // Set 0 is stored too, so vals[key] + set finds the value without adjustment.
        for (int32_t set = 0; set <= made->num_sets; set++) {
          int32_t value = CFGLong(key, set);
          // The three strip settings combine into one directory count.
          if (key == cfg::SDirStrip)
            value += 2 * CFGLong(cfg::SDir2Strip, set) + 4 * CFGLong(cfg::SDir4Strip, set);
          // With strip settings 1, 0 and 1 the stored value is 1 + 0 + 4 = 5.
          made->nums.push_back(value);
        }
        break;
      case CFD_S_STRING:
        made->counts[key] = -1;
        made->vals[key] = static_cast<uint32_t>(made->strs.size());
        for (int32_t set = 0; set <= made->num_sets; set++)
          made->strs.push_back(TextEntry(pool, CFGStr(key, set), key));
        break;
      case CFD_S_LIST: {
        made->counts[key] = -1;
        made->vals[key] = static_cast<uint32_t>(made->lists.size());
        SetList list;
        list.offsets.push_back(0);
        // Each set's templates pair with the same set's patterns.
        if (flags & CFF_PATTERNS) set_parts.assign(made->num_sets + 1, {});
        bool paired = (flags & (CFF_PATTERNS | CFF_TEMPLATES)) != 0;
        for (int32_t set = 0; set <= made->num_sets; set++) {
          // Patterns write their counts through this pointer and the later template list reads
          // them back, set by set.
          std::vector<int>* p =
              paired && set < static_cast<int32_t>(set_parts.size()) ? &set_parts[set] : nullptr;
          ListEntries(pool, key, set, lowercase, p, &list.items);
          list.offsets.push_back(static_cast<uint32_t>(list.items.size()));
        }
        list.offsets.push_back(static_cast<uint32_t>(list.items.size()));
        made->lists.push_back(std::move(list));
        break;
      }
    }
  }
  // Published last, so the readers never meet a half-filled view.
  view = made;
}


int32_t FlNumSets() { return view ? view->num_sets : 0; }

int32_t FlLong(int key, int32_t set) {
  QEL_CHECK("Filter", view != nullptr && key >= 0 && key < CFG_LAST_ENTRY,
            "view != nullptr && key >= 0 && key < CFG_LAST_ENTRY");
  if (view->counts[key] == -1 && CFGType(key) == CFD_S_NUMBER) {
    if (set < 0 || set > view->num_sets) set = 0;
    return view->nums[view->vals[key] + static_cast<uint32_t>(set)];
  }
  return static_cast<int32_t>(view->vals[key]);
}

const char* FlStr(int key, int32_t set) {
  QEL_CHECK("Filter", view != nullptr && key >= 0 && key < CFG_LAST_ENTRY,
            "view != nullptr && key >= 0 && key < CFG_LAST_ENTRY");
  if (view->counts[key] == 1 && CFGType(key) == CFD_STRING)
    return reinterpret_cast<const char*>(view->strs[view->vals[key]]);
  if (view->counts[key] == -1 && CFGType(key) == CFD_S_STRING) {
    if (set < 0 || set > view->num_sets) set = 0;
    return reinterpret_cast<const char*>(view->strs[view->vals[key] + static_cast<uint32_t>(set)]);
  }
  return "";
}

bool FlMatchList(int key, int32_t set, const char* text) {
  if (!text) text = "";
  if (key == cfg::Domain) {
    // An exact, case-sensitive comparison, unlike the pattern test of AltDomain. An empty text
    // equals an empty domain.
    if (std::strcmp(FlStr(cfg::Domain, set), text) == 0) return true;
    key = cfg::AltDomain;
  }
  int count;
  const Entry* items = ListItems(key, set, &count);
  // The first item that matches decides, so order matters: if an exclusion and a plain item both
  // match, the earlier one wins.
  for (int i = 0; i < count; i++)
    if (int decided = FlItemMatch(reinterpret_cast<const char*>(items[i]), text)) return decided > 0;
  return false;
}

int FlItemMatch(const char* item, const char* text) {
  if (*item == '-' || *item == '+') {
    item++;
    while (*item == ' ' || *item == '\t') item++;
    return OPatMatch(item, text) ? -1 : 0;
  }
  return OPatMatch(item, text) ? 1 : 0;
}

bool FlPatMatch(int key, int32_t set, const char* text) {
  QEL_CHECK("Filter", view != nullptr, "fl_strs!=nil");
  if (!text) text = "";
  int count;
  const Entry* items = ListItems(key, set, &count);
  for (int i = 0; i < count; i++) {
    // An inverted pattern that matches ends the search with false; later patterns are not tried.
    if (PatMatch(items[i], text, nullptr, 0)) return !PatInvert(items[i]);
  }
  return false;
}

bool FlPatReplace(int key, int32_t set, const char* text, char* out, int size) {
  if (size <= 0) return false;
  // Cleared before text is read, so text must not point into out.
  out[0] = '\0';
  // The patterns are looked up at key - 1, which must not fall below 0.
  if (!view || key < 1) return false;
  int patterns_count, templates_count;
  const Entry* patterns = ListItems(key - 1, set, &patterns_count);
  const Entry* templates = ListItems(key, set, &templates_count);
  // Lists edited by hand may differ in length: unpaired items are ignored.
  int pairs = patterns_count < templates_count ? patterns_count : templates_count;
  char work[kWorkBuffer];
  const char* current = text ? text : "";
  bool applied = false;
  for (int i = 0; i < pairs; i++) {
    int captures[kPatVector];
    if (!PatMatch(patterns[i], current, captures, kPatVector)) continue;
    // From the second applied pair on, current is out itself, so the source is copied before
    // PatReplace writes there.
    StrCopy(work, current, sizeof(work));
    PatReplace(templates[i], out, size, work, captures, kPatVector);
    // Later pairs see the result so far: with pairs a to b and b to c, "a" ends as "c".
    current = out;
    applied = true;
  }
  return applied;
}

int FlListCnt(int key, int32_t set) {
  int count;
  ListItems(key, set, &count);
  return count;
}

const void* Filter_GetListPatRep(int key, int32_t set, int index, void* buffer, int size,
                                 int* length) {
  int count;
  const Entry* items = ListItems(key, set, &count);
  if (index < 0 || index >= count) return nullptr;
  uint32_t bytes = EntryLength(items[index]);
  bool text = !(CFGFlags(key) & (CFF_PATTERNS | CFF_TEMPLATES));
  // A text needs room for its NUL, yet *length leaves it out: "abc" needs size 4 and reports 3.
  uint32_t need = bytes + (text ? 1 : 0);
  if (size < 0 || need > static_cast<uint32_t>(size)) return nullptr;
  std::memcpy(buffer, items[index], need);
  if (length) *length = static_cast<int>(bytes);
  return buffer;
}
