// The built-in display-name index and the user's translation files.
#include "config/translate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "common/assert.h"
#include "common/dircache.h"
#include "common/errqueue.h"
#include "common/pool.h"
#include "common/stream.h"
#include "common/text.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "database/datatable.h"
#include "database/strtable.h"

namespace {

// --- Built-in index -----------------------------------------------------------

uint16_t pairs[PAIR_MAX];
// Stays 0 until BuildPairs has sorted the index, and with 0 rows FindPair returns null.
int pair_count = 0;
std::once_flag pairs_built;

// Sorts row numbers rather than the rows themselves, so tran stays constant. A uint16_t is wide
// enough because PAIR_MAX is far below 65536. The first check runs before each write, so the
// largest table that passes has 5899 rows and the array is never overrun.
void BuildPairs() {
  int n = 0;
  while (tran[n].kind != kTranEnd) {
    QEL_CHECK("Config", n < PAIR_MAX - 1, "n < PAIR_MAX - 1");
    pairs[n] = static_cast<uint16_t>(n);
    ++n;
  }
  std::sort(pairs, pairs + n, [](uint16_t a, uint16_t b) { return comp_pair(a, b) < 0; });
  pair_count = n;
  QEL_CHECK("Config", pair_count<PAIR_MAX, "pair_count<PAIR_MAX");
}

// Orders a loose kind and code against a table row. The order must stay the same as comp_pair's,
// because FindPair searches what comp_pair sorted.
int CompareKey(int32_t kind, const char* code, int row) {
  if (kind != tran[row].kind) return kind < tran[row].kind ? -1 : 1;
  return std::strcmp(code, tran[row].code);
}

// Binary search over the half-open range from low to high, which stops when at most one candidate
// is left. The last comparison decides, since the loop can end without an exact hit. With two rows
// and a key past both, mid is 1 and low becomes 2, so low must be tested against pair_count before
// pairs[low] is read.
const char* FindPair(int32_t kind, const char* code) {
  int low = 0, high = pair_count;
  while (high - low >= 2) {
    int mid = (low + high) / 2;
    int c = CompareKey(kind, code, pairs[mid]);
    if (c < 0) {
      high = mid;
    } else if (c > 0) {
      low = mid + 1;
    } else {
      low = mid;
      break;
    }
  }
  if (low < pair_count && CompareKey(kind, code, pairs[low]) == 0) return tran[pairs[low]].text;
  return nullptr;
}

bool IsLetter(char c) {
  // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
  return (__ctype_table[static_cast<unsigned char>(c)] & (kCharUpper | kCharLower)) != 0;
}

// --- User translations -------------------------------------------------------

// Record type of one translation: keyed by set and the text tag=value; its
// word after the header holds the id of the text tag=result.
constexpr int kTranRecordType = 17;
// Longest tag=value or tag=result text stored.
constexpr size_t kTranMaxPair = 254;
// Translations one load stores at most: a hostile file can't fill memory.
constexpr int kTranMaxEntries = 100000;
// Line buffer: a line of up to 1022 characters and its newline fit with room
// to tell a longer line apart.
constexpr int kTranLineBuffer = 1026;
constexpr size_t kTranMaxLine = 1022;

std::mutex c_lock;  // the loaded set below; pages hold the database anyway
// Owns the two tables and is handed to the folder snapshot; null means that nothing is loaded,
// which is what CFGDispPrep and CFGDispTran test.
void* c_pool = nullptr;
StringTable* c_ST = nullptr;
DataTable* c_DT = nullptr;
DCObj c_DC = nullptr;
int c_entries = 0;

// Callback that ParseTranFile runs for each translation while LoadAll fills the tables. True means
// carry on, also for a line that is skipped as empty or too long; false ends the parse of the
// current file.
bool c_DefFunct(int32_t set, const char* tag, const char* value, const char* result, void*) {
  if (c_pool == nullptr) return false;
  if (tag == nullptr || value == nullptr || result == nullptr || !*tag || !*value || !*result)
    return true;
  size_t tag_len = std::strlen(tag);
  if (tag_len + 1 + std::strlen(value) > kTranMaxPair ||
      tag_len + 1 + std::strlen(result) > kTranMaxPair)
    return true;
  char name[2 * kTranMaxPair + 2], shown[2 * kTranMaxPair + 2];
  std::snprintf(name, sizeof(name), "%s=%s", tag, value);
  std::snprintf(shown, sizeof(shown), "%s=%s", tag, result);

  AnyEntry* record = nullptr;
  // At the entry cap name_id stays 0, so the chain below ends in the same exit as a failed insert.
  // Each step runs only if the one before it succeeded.
  STID name_id = c_entries < kTranMaxEntries ? c_ST->Insert(name) : 0;
  // Lines outside a sub-report command arrive with set -1 and are stored under set 0, the set
  // FindStored falls back to.
  if (name_id != 0) record = c_DT->Insert(set < 0 ? 0 : set, kTranRecordType, name_id);
  STID shown_id = record != nullptr ? c_ST->Insert(shown) : 0;
  if (shown_id == 0) {
    ErrPrintf("Out of memory loading translations!");
    return false;
  }
  c_ST->Ref(shown_id);
  // The count field serves as storage for a string id here; FindStored turns it back into text
  // through c_ST.
  record->count.count = shown_id;
  ++c_entries;
  return true;
}

// The stored result text of the record named text in the set or else in set
// 0; null when neither has one.
const char* FindStored(int32_t set, const char* text) {
  STID id = c_ST->Find(text);
  // Record keys are string ids, so a text without an id can't have a record in either set.
  if (id == 0) return nullptr;
  AnyEntry* record = c_DT->Find(set, kTranRecordType, id);
  if (record == nullptr && set != 0) record = c_DT->Find(0, kTranRecordType, id);
  return record != nullptr ? c_ST->Get(record->count.count) : nullptr;
}

// The tables were built inside the pool, so deleting it releases their memory in one go and they
// must not be deleted one by one. Every pointer is cleared with it, as texts handed out earlier by
// CFGDispTran die here too.
void DropLoaded() {
  if (c_pool != nullptr) MPDelete(c_pool);
  c_pool = nullptr;
  c_ST = nullptr;
  c_DT = nullptr;
  c_DC = nullptr;
  c_entries = 0;
}

// Replaces the whole loaded set; the caller must hold c_lock. Old data goes first, so a change in
// one file means all files are read again.
void LoadAll() {
  DropLoaded();
  c_pool = MPNew();
  c_ST = new (MPAlloc(c_pool, sizeof(StringTable))) StringTable(c_pool);
  c_DT = new (MPAlloc(c_pool, sizeof(DataTable))) DataTable(c_pool, *c_ST);
  FileSpec folder;
  ConfigPath(folder);
  c_DC = DCInit(folder, c_pool);
  // The filter has to be in place before the folder is looked at, so that the walk below meets
  // only translation files.
  DCSetFilter(c_DC, c_DirFilter);
  DCChanged(c_DC);
  char name[64];
  for (DCFirst(c_DC); DCInfo(c_DC, nullptr, name, nullptr, nullptr); DCNext(c_DC)) {
    FileSpec file(folder);
    if (!file.SetName(name)) continue;
    // Each file is parsed with a pool of its own, deleted right afterwards. The translations
    // outlive it because c_DefFunct puts them into tables that live in c_pool.
    void* pool = MPNew();
    ParseTranFile(file, c_DefFunct, nullptr, pool);
    MPDelete(pool);
    if (c_entries >= kTranMaxEntries) break;
  }
}

// --- Parsing a file ----------------------------------------------------------

constexpr int kTagSize = 128;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Handles one command line (without its brackets); false when it failed.
bool Command(char* body, int line_no, const char* file_name, int32_t* set, char* tag) {
  // The first word is only measured here, not cut off, because Match and MatchVect get the whole
  // body. It is terminated later, just for the error message.
  char* word_end = body;
  while (*word_end && !IsBlank(*word_end)) ++word_end;
  char* value = word_end;
  while (IsBlank(*value)) ++value;
  char* value_end = value + std::strlen(value);
  while (value_end > value && IsBlank(value_end[-1])) *--value_end = '\0';

  if (Match("sub-report-all", body)) {
    *set = 0;
    return true;
  }
  static const char* const kWithValue[] = {"sub-report-num", "sub-report-id", "sub-report", "tag",
                                           nullptr};
  // The position in kWithValue is the case number of the switch below, so the two must be changed
  // together.
  int which = MatchVect(body, kWithValue);
  if (which < 0) {
    *word_end = '\0';
    std::printf("Unknown command '%s' on line %d of %s\n", body, line_no, file_name);
    return false;
  }
  if (!*value) {
    std::printf("Command missing value on line %d of '%s'\n", line_no, file_name);
    return false;
  }
  int32_t sets = CFGNumSets();
  switch (which) {
    case 0: {  // a sub-report by number
      // The digit loop stops as soon as n exceeds the number of sub-reports, so a long number
      // can't overflow. With 20 sub-reports "999" stops at 99 and is refused; "12x" is refused for
      // its leftover letter. A 0 is accepted and means the same as sub-report-all.
      long n = 0;
      const char* p = value;
      while (*p >= '0' && *p <= '9' && n <= sets) n = n * 10 + (*p++ - '0');
      if (*p || n > sets) {
        std::printf("Invalid sub-report number on line %d of '%s'\n", line_no, file_name);
        return false;
      }
      *set = static_cast<int32_t>(n);
      return true;
    }
    case 1:    // by identifier
    case 2: {  // by name
      int key = which == 1 ? cfg::SetKey : cfg::SiteName;
      // Numbering starts at 1, as set 0 stands for all sub-reports. When two share an identifier
      // or name, the lowest number wins.
      for (int32_t s = 1; s <= sets; ++s) {
        if (IsStrCmp(CFGStr(key, s), value) == 0) {
          *set = s;
          return true;
        }
      }
      std::printf(which == 1 ? "Invalid sub-report ID on line %d of '%s'\n"
                             : "Invalid sub-report name on line %d of '%s'\n",
                  line_no, file_name);
      return false;
    }
    default:
      // Only the tag changes; the sub-report chosen earlier stays in force.
      StrCopy(tag, value, kTagSize);
      return true;
  }
}

}  // namespace

// --- Built-in table ------------------------------------------------------------

void CFGTranBuild() { std::call_once(pairs_built, BuildPairs); }

int CFGTranPairCount() {
  CFGTranBuild();
  return pair_count;
}

// Subtracting the kinds can't overflow, as they are small positive numbers.
int comp_pair(int a, int b) {
  if (tran[a].kind != tran[b].kind) return tran[a].kind - tran[b].kind;
  return std::strcmp(tran[a].code, tran[b].code);
}

const char* CFGTranNil(int32_t kind, const char* code) {
  if (code == nullptr) return nullptr;
  CFGTranBuild();
  const char* found = FindPair(kind, code);
  if (found != nullptr || kind != kTranLanguage) return found;
  // A row for the full tag has already been tried, so it wins over a composed name. For "pt-br"
  // the parts looked up are the language "pt" and the domain "br", and both must have a row.
  if (std::strlen(code) != 5 || !IsLetter(code[0]) || !IsLetter(code[1]) || code[2] != '-' ||
      !IsLetter(code[3]) || !IsLetter(code[4]))
    return nullptr;
  char language[3] = {code[0], code[1], '\0'};
  const char* lang = FindPair(kTranLanguage, language);
  const char* country = FindPair(kTranDomain, code + 3);
  if (lang == nullptr || country == nullptr) return nullptr;
  thread_local char composed[128];
  // Cut to the buffer, as a display name may be.
  size_t used = 0;
  for (const char* part : {lang, " (", country, ")"})
    for (; *part && used + 1 < sizeof(composed); ++part) composed[used++] = *part;
  composed[used] = '\0';
  return composed;
}

const char* CFGTran(int32_t kind, const char* code) {
  const char* text = CFGTranNil(kind, code);
  return text != nullptr ? text : "Unknown";
}

// --- User translations -----------------------------------------------------------

unsigned char c_DirFilter(int, const char* name, unsigned char is_directory,
                          unsigned char is_hidden, int*) {
  if (is_directory || is_hidden || name == nullptr) return 1;
  size_t len = std::strlen(name);
  // The snapshot keeps 63 characters of a name; a longer one would be opened
  // by its cut name, which may be another file.
  if (len < 5 || len > 63) return 1;
  // Stepping back five characters stays inside the name only because shorter names were turned
  // away above.
  return IsStrCmp(name + len - 5, ".tran") == 0 ? 0 : 1;
}

void CFGDispPrep(int type) {
  if (type != kTranTypeCGIArg && type != kTranTypeCampaign && type != kTranTypeTrackHist) return;
  std::lock_guard<std::mutex> guard(c_lock);
  // The null test must come first, since there is no folder snapshot to ask before the first load.
  if (c_pool != nullptr && !DCChanged(c_DC)) return;
  LoadAll();
}

void CFGDispFini() {}

const char* CFGDispTran(int32_t set, int type, const char* text) {
  if (text == nullptr) return text;
  std::lock_guard<std::mutex> guard(c_lock);
  if (c_pool == nullptr) return text;
  if (set < 0) set = 0;
  if (set > kCFGMaxSets) return text;
  char name[256];  // every text put here is checked to fit 127
  // Query-string names already have the stored form tag=value, and the result is shown together
  // with its tag. For "src=mail" the lookups are "src=mail" and then "src=(default)", each in the
  // set first and then in set 0.
  if (type == kTranTypeCGIArg) {
    const char* hit = FindStored(set, text);
    if (hit != nullptr) return hit;
    const char* eq = static_cast<const char*>(std::memchr(text, '=', strnlen(text, 115)));
    if (eq == nullptr) return text;
    int len = static_cast<int>(eq - text) + 1;
    std::snprintf(name, sizeof(name), "%.*s(default)", len, text);
    hit = FindStored(set, name);
    return hit != nullptr ? hit : text;
  }
  if (type != kTranTypeCampaign && type != kTranTypeTrackHist) return text;
  // CFGStr is asked only about a set that is currently configured.
  if (set > CFGNumSets()) return text;
  const char* tag = CFGStr(cfg::TrackTag, set);
  size_t tag_len = std::strlen(tag);
  const char* hit = nullptr;
  // Campaign names are bare values, so the key is put together from the sub-report's TrackTag. The
  // limits keep either key within 126 characters: a tag of 116 plus the 10 of "=(default)" just
  // fits.
  if (tag_len < 125 && tag_len + 1 + std::strlen(text) <= 126) {
    std::snprintf(name, sizeof(name), "%s=%s", tag, text);
    hit = FindStored(set, name);
  }
  if (hit == nullptr && tag_len <= 116) {
    std::snprintf(name, sizeof(name), "%s=(default)", tag);
    hit = FindStored(set, name);
  }
  if (hit == nullptr) return text;
  // The stored text is tag=result, but these types show a value without its tag.
  const char* eq = std::strchr(hit, '=');
  return eq != nullptr ? eq + 1 : hit;
}

// Two things carry over from line to line: the current tag, which starts as the file's name, and
// the current set, which starts at -1. Command lines change them, and translation lines are passed
// to the callback with them.
void ParseTranFile(FileSpec& file, TranCallback callback, void* user, void* pool) {
  char file_name[FS_NAME_BUFFER];
  file.GetName(file_name);
  INObj* in = INSpecOpen(file, pool);
  if (in == nullptr) {
    std::printf("Unable to open '%s' for input!\n", file_name);
    return;
  }
  // The file's own tag: its name without ".tran".
  char file_tag[kTagSize] = "";
  size_t name_len = std::strlen(file_name);
  // The size includes the terminator: "src.tran" has 8 characters, so size 4 copies "src". A
  // length of 132 gives 128, exactly the buffer.
  if (name_len >= 6 && name_len <= 132) StrCopy(file_tag, file_name, static_cast<long>(name_len - 4));
  char tag[kTagSize];
  StrCopy(tag, file_tag, kTagSize);

  int32_t set = -1;
  int line_no = 0;
  char buffer[kTranLineBuffer];
  while (INGetStr(buffer, sizeof(buffer), nullptr, in) > 0) {
    ++line_no;
    char* line = buffer;
    size_t len = std::strlen(line);
    if (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
    if (len > kTranMaxLine) continue;  // too long to be a line of the format
    while (len > 0 && line[len - 1] == '\t') line[--len] = '\0';
    while (*line == '\t') ++line, --len;

    if (*line == '[') {
      if (len < 2 || line[len - 1] != ']') {
        std::printf("Invalid command on line %d of '%s'\n", line_no, file_name);
        set = -1;
        continue;
      }
      line[len - 1] = '\0';
      // Any failed command, even a tag command, drops the current sub-report, so later lines
      // aren't filed under the previous one.
      if (!Command(line + 1, line_no, file_name, &set, tag)) set = -1;
      continue;
    }

    char* tab = std::strchr(line, '\t');
    if (tab == nullptr) {
      std::printf("Translation missing result on line %d of %s\n", line_no, file_name);
      continue;
    }
    *tab = '\0';
    // Several tabs may separate the columns. The result can't be empty, because tabs at the end of
    // the line were removed before the split.
    char* result = tab + 1;
    while (*result == '\t') ++result;
    char* value = line;
    const char* line_tag = tag;
    // Splits at the last '=', so "a=b=c" has the tag "a=b" and the value "c". A tag given this way
    // holds for this line only.
    char* eq = std::strrchr(value, '=');
    if (eq != nullptr) {
      *eq = '\0';
      line_tag = value;
      value = eq + 1;
      if (!*line_tag || !*value) {
        std::printf("Invalid translation on line %d of %s\n", line_no, file_name);
        continue;
      }
    } else if (!*value) {
      std::printf("Invalid translation on line %d of %s\n", line_no, file_name);
      continue;
    }
    if (!*line_tag) continue;  // no tag from the file name, none given
    // Leaves the loop rather than the function, so that the input is still closed.
    if (!callback(set, line_tag, value, result, user)) break;
  }
  INClose(in);
}
