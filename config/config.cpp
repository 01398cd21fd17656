/*
 * Keeps the settings in memory, one Value per row of configDesc: a single value or, for the
 * per-set types, an array with one slot per sub-report and slot 0 for the global values. A per-set
 * array stays null, and reads give the table default, until a store or CFG_ListDefault creates it.
 * Texts go in through _CFGSet or the list functions, which clean and intern them and mark the
 * store changed; CFGLong, CFGStr and CFGList read them back. CFGInsSet and CFGDelSet change the
 * number of sub-reports and adjust the existing arrays in one pass. If CFGReset has not run, the
 * first typed access builds a default store.
 */
#include "config/config.h"

#include <crypt.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "common/assert.h"
#include "common/netclient.h"
#include "common/pool.h"
#include "common/text.h"
#include "common/webutil.h"
#include "config/listtext.h"

namespace {

// The value of one key: the field that its type uses.
struct Value {
  int32_t num;           // CFD_NUMBER
  STID str;              // CFD_STRING
  ConfigList* list;      // CFD_LIST
  // Which array pointer is set tells HasArray, GrowArray and DefaultSlot what kind of key they
  // handle, so at most one of the three may be non-null.
  int32_t* nums;         // CFD_S_NUMBER: num_alloc slots, or null
  STID* strs;            // CFD_S_STRING
  ConfigList** lists;    // CFD_S_LIST (a slot may be null: the default items)
};

// Indexed by key number, in step with configDesc. Arrays and lists lie in cfg_pool; a replaced one
// is not freed here, only no longer pointed to.
Value values[CFG_LAST_ENTRY];
// Sub-reports are numbered 1 to num_sets and slot 0 is global, so an array has num_sets + 1 slots
// in use.
int32_t num_sets = 1;
// The slot count shared by the per-set arrays. It must stay above num_sets, because slot num_sets
// is in use.
int32_t num_alloc = 4;
bool config_mod = false;
uint32_t config_time = 0;
bool store_ready = false;

// One lock for the whole store; recursive because accessors use each other.
std::recursive_mutex store_lock;

constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kExpireRates[] = {"Never", "Monthly", "Weekly", "Yearly"};
constexpr const char* kMemReports[] = {"None", "Requests by Auth User",
                                       "Referring Domain by Entry Point",
                                       "Crawl Dates by Request", "Search Phrase by Entry Point"};

void CheckKey(int key) {
  QEL_CHECK("Config", key >= 0 && key < CFG_LAST_ENTRY, "key>=0 && key<CFG_LAST_ENTRY");
}

// The upper bound is inclusive: with 3 sub-reports, sets 0 to 3 are valid. CFG_DEFAULT_SET passes
// only for reads, since the table default cannot be stored to.
void CheckSet(int32_t set, bool allow_default) {
  QEL_CHECK("Config", (set >= 0 && set <= num_sets) || (allow_default && set == CFG_DEFAULT_SET),
            allow_default ? "(set>=0 && set<=num_sets) || set==CFG_DEFAULT_SET"
                          : "set>=0 && set<=num_sets");
}

// Relies on the order of FieldDef: the per-set types come after the plain ones, starting with
// CFD_S_NUMBER.
bool IsPerSet(int key) { return configDesc[key].type >= CFD_S_NUMBER; }

// Maps a per-set type to its plain one by subtracting CFD_S_NUMBER, which works only while both
// groups list number, string and list in the same order and the plain group starts at 0.
FieldDef BaseType(int key) {
  FieldDef t = configDesc[key].type;
  return t >= CFD_S_NUMBER ? static_cast<FieldDef>(t - CFD_S_NUMBER) : t;
}

// CFGReset sets store_ready, so the defaults are built once, with one sub-report, and later calls
// cost only the test.
void EnsureStore() {
  if (!store_ready) CFGReset(1);
}

// The caller holds store_lock. The time is in whole seconds, so two changes within one second give
// the same config_time.
void MarkChanged() {
  config_mod = true;
  config_time = static_cast<uint32_t>(std::time(nullptr));
}

template <typename T>
T* PoolArray(int32_t slots) {
  // Rounds the size up to a multiple of 8: five 4-byte slots need 20 bytes and take 24.
  size_t bytes = (sizeof(T) * static_cast<size_t>(slots) + 7) & ~size_t{7};
  T* array = static_cast<T*>(MPAlloc(cfg_pool, bytes));
  // Zeroed slots have a meaning: a null list slot reads as the default items, and a zero text id
  // as the empty text.
  std::memset(array, 0, bytes);
  return array;
}

const char* DefaultText(int key) {
  const char* text = configDesc[key].def_text;
  return text ? text : "";
}

// The interned default text of one set of a per-set text key.
STID DefaultStr(int key, int32_t set) {
  // Sub-reports get the empty text instead of the default for these keys, so ConfSetStr sees no
  // own value and goes on to the global one.
  if ((configDesc[key].flags & CFF_GLOBAL_DEFAULT) && set != 0) return 0;
  return CST->Insert(DefaultText(key));
}

bool IsLoginPassword(int key) { return key == cfg::AuthPass || key == cfg::ReportPass; }

// A stored password: a salted SHA-512 crypt hash of the text; "" stays "".
bool HashPassword(const char* text, char* out, size_t size) {
  // A text that already is a hash is kept as it stands. Hashing it again when a stored value is
  // read back in would make the password unusable.
  if (*text == '\0' || CFGIsPassHash(text)) {
    StrCopy(out, text, static_cast<long>(size));
    return true;
  }
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  // With no random bytes passed in, the library takes them from the system itself; the count 0
  // selects the default cost of the method.
  if (!crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof(salt))) return false;
  // crypt_data is a large structure, so it goes on the heap rather than the stack.
  auto data = std::make_unique<crypt_data>();
  const char* hashed = crypt_r(text, salt, data.get());
  // crypt_r can report failure by null or by a text that starts with '*'; neither may be stored as
  // a hash.
  if (!hashed || hashed[0] == '*') return false;
  StrCopy(out, hashed, static_cast<long>(size));
  return true;
}

// The texts of single-line keys end at the first line break, so a stored value
// can never add a line to the configuration file.
void SingleLine(int key, const char* text, char* out, size_t size) {
  // For example, "abc" followed by a line break and "def" gives "abc". Keys with CFF_TEXTAREA keep
  // their line breaks, and either kind is cut to size - 1 characters to leave room for the end
  // mark.
  size_t length = std::strcspn(text, "\r\n");
  if (configDesc[key].flags & CFF_TEXTAREA) length = std::strlen(text);
  if (length >= size) length = size - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// The interned text to store for key. False when a login password could not
// be hashed: an empty value would mean no login at all, so the caller keeps
// the old one.
bool InternValue(int key, const char* text, STID* id) {
  size_t length = std::strlen(text);
  // Sized from the text itself, so SingleLine never shortens a value for lack of room here.
  std::unique_ptr<char[]> line(new char[length + 1]);
  SingleLine(key, text, line.get(), length + 1);
  if (IsLoginPassword(key)) {
    char hashed[CRYPT_OUTPUT_SIZE];
    if (!HashPassword(line.get(), hashed, sizeof(hashed))) return false;
    *id = CST->Insert(hashed);
    return true;
  }
  *id = line[0] ? CST->Insert(line.get()) : 0;
  return true;
}

// A download address that does not parse would fail at every run, and its
// error lines would show parts of it unmasked: refused when it is stored.
bool DownURLUsable(const char* text) {
  // Looks at the first line only, the part that SingleLine keeps for a single-line key. An empty
  // address is accepted, so the setting can be cleared.
  size_t length = std::strcspn(text, "\r\n");
  std::string url(text, length);
  if (url.empty() || NetURLParses(url.c_str())) return true;
  char shown[1024];
  NetMaskURL(url.c_str(), shown, sizeof shown);
  std::printf("Invalid download URL (write '/', '?', '#' or '@' in a login as %%2F, %%3F, %%23, %%40): %s\n",
              shown);
  return false;
}

// Null means that the key or this set has no list of its own; CFGList then reads the default text.
// The set is ignored for keys that are not per-set.
ConfigList* ListOf(int key, int32_t set) {
  const Value& v = values[key];
  if (!IsPerSet(key)) return v.list;
  return v.lists ? v.lists[set] : nullptr;
}

// For a per-set key the array must exist already; CFG_ListDefault or CFGSetListItems creates it.
void SetListOf(int key, int32_t set, ConfigList* list) {
  if (IsPerSet(key))
    values[key].lists[set] = list;
  else
    values[key].list = list;
}

// A new list: the items of `from` with item `drop` left out (-1: none) and one
// `added` item appended (append false: none).
ConfigList* CopyList(const ConfigList* from, int drop, bool append, STID added) {
  int32_t old_count = from ? from->count : 0;
  // With 4 old items, dropping one gives 3 and appending one gives 5. The source list is left
  // untouched, so the caller must put the copy in place with SetListOf.
  int32_t count = old_count - (drop >= 0 ? 1 : 0) + (append ? 1 : 0);
  // Room for one item is reserved even when the list is empty, and the total is rounded up to 8
  // bytes.
  size_t bytes = (sizeof(int32_t) + sizeof(STID) * static_cast<size_t>(count > 0 ? count : 1) + 7) &
                 ~size_t{7};
  ConfigList* list = static_cast<ConfigList*>(MPAlloc(cfg_pool, bytes));
  QEL_CHECK("Config", list != nullptr, "list!=nil");
  int32_t n = 0;
  for (int32_t i = 0; i < old_count; i++)
    if (i != drop) list->items[n++] = from->items[i];
  if (append) list->items[n++] = added;
  list->count = n;
  return list;
}

// Number and text arrays get defaults in their spare slots too, while CFG_ListDefault fills list
// slots only up to num_sets. CFGInsSet sets a new slot to its default in either case.
void MakeArray(int key) {
  Value& v = values[key];
  switch (configDesc[key].type) {
    case CFD_S_NUMBER:
      v.nums = PoolArray<int32_t>(num_alloc);
      QEL_CHECK("Config", v.nums != nullptr, "nums!=nil");
      for (int32_t s = 0; s < num_alloc; s++) v.nums[s] = configDesc[key].def_num;
      break;
    case CFD_S_STRING:
      v.strs = PoolArray<STID>(num_alloc);
      QEL_CHECK("Config", v.strs != nullptr, "strs!=nil");
      for (int32_t s = 0; s < num_alloc; s++) v.strs[s] = DefaultStr(key, s);
      break;
    case CFD_S_LIST:
      CFG_ListDefault(key);
      break;
    default:
      break;
  }
}

bool HasArray(int key) {
  const Value& v = values[key];
  return v.nums || v.strs || v.lists;
}

// Grows one per-set array to `slots` slots, keeping the used ones.
void GrowArray(int key, int32_t slots) {
  // Must run after num_sets was raised: the new count then equals the number of slots in use
  // before. Going from 3 to 4 sub-reports copies the four slots 0 to 3, and slot 4 is left for
  // DefaultSlot.
  Value& v = values[key];
  if (v.nums) {
    int32_t* array = PoolArray<int32_t>(slots);
    std::memcpy(array, v.nums, sizeof(int32_t) * static_cast<size_t>(num_sets));
    v.nums = array;
  } else if (v.strs) {
    STID* array = PoolArray<STID>(slots);
    std::memcpy(array, v.strs, sizeof(STID) * static_cast<size_t>(num_sets));
    v.strs = array;
  } else if (v.lists) {
    ConfigList** array = PoolArray<ConfigList*>(slots);
    std::memcpy(array, v.lists, sizeof(ConfigList*) * static_cast<size_t>(num_sets));
    v.lists = array;
  }
}

void DefaultSlot(int key, int32_t set) {
  Value& v = values[key];
  if (v.nums)
    v.nums[set] = configDesc[key].def_num;
  else if (v.strs)
    v.strs[set] = DefaultStr(key, set);
  else if (v.lists)
    ParseList(configDesc[key].def_text, &v.lists[set]);
}

bool StartsNumber(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '\r' || c == '\n';
}

// An empty text is accepted as 0. False means the text is refused, and _CFGSet then leaves the
// stored value alone.
bool ParseNumber(int key, const char* text, int32_t* out) {
  uint32_t flags = configDesc[key].flags;
  if (*text == '\0') {
    *out = 0;
    return true;
  }
  // A pop-up key takes its choice texts too, which are not numbers.
  if ((flags & CFF_POPUP) && configDesc[key].type == CFD_NUMBER) {
    const char* const* choices;
    int count;
    CFGGetPop(key, &choices, &count);
    int found = FindValue(text, choices, count);
    if (found >= 0) {
      *out = found;
      return true;
    }
    // A text that is no known choice must start with a digit and is taken as the choice's index.
    // With 7 choices, 3 stays 3 and 9 becomes 0.
    if (!(*text >= '0' && *text <= '9')) return false;
    int32_t value = my_atol(text);
    *out = (value < 0 || value >= count) ? 0 : value;
    return true;
  }
  if (!StartsNumber(*text)) return false;
  if (flags & CFF_DECIMAL2) {
    *out = ParseDecimal(text, 2);
    return true;
  }
  // A leading point makes sense only for the CFF_DECIMAL2 keys handled above; whole-number keys
  // refuse it.
  if (*text == '.') return false;
  *out = my_atol(text);
  return true;
}

bool IsListKey(int key) { return BaseType(key) == CFD_LIST; }

void CheckList(int key) {
  QEL_CHECK("Config", IsListKey(key), "cl->field_type==CFD_LIST || cl->field_type==CFD_S_LIST");
}

}  // namespace

// Puts every key back to its table default and fixes the sub-report count, held between 1 and
// kCFGMaxSets. Per-set arrays are not made here; they stay null until needed.
void CFGReset(int32_t sets) {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  CFGResetStore();
  if (sets < 1) sets = 1;
  if (sets > kCFGMaxSets) sets = kCFGMaxSets;
  num_sets = sets;
  // Gives an even slot count of at least sets + 2, which covers slot 0 and leaves a spare: 1 gives
  // 4, 2 gives 4 and 3 gives 6.
  num_alloc = (sets + 3) & ~1;
  store_ready = true;
  for (int key = 0; key < CFG_LAST_ENTRY; key++) {
    Value& v = values[key];
    v = Value{};
    switch (configDesc[key].type) {
      case CFD_NUMBER:
        v.num = configDesc[key].def_num;
        break;
      case CFD_STRING:
        v.str = configDesc[key].def_text ? CST->Insert(configDesc[key].def_text) : 0;
        break;
      case CFD_LIST:
        ParseList(configDesc[key].def_text, &v.list);
        break;
      default:
        break;
    }
  }
  // Must follow the loop, which has just put the table default into this key.
  values[cfg::NumSets].num = num_sets;
  config_mod = false;
}

int32_t CFGLong(int key, int32_t set) {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  EnsureStore();
  CheckKey(key);
  QEL_CHECK("Config", BaseType(key) == CFD_NUMBER,
            "cl->field_type==CFD_NUMBER || cl->field_type==CFD_S_NUMBER");
  CheckSet(set, true);
  // CFG_DEFAULT_SET asks for the table default whatever is stored, and it must be caught before
  // the set is used as an index.
  if (set == CFG_DEFAULT_SET) return configDesc[key].def_num;
  if (!IsPerSet(key)) return values[key].num;
  return values[key].nums ? values[key].nums[set] : configDesc[key].def_num;
}

const char* CFGStr(int key, int32_t set) {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  EnsureStore();
  CheckKey(key);
  QEL_CHECK("Config", BaseType(key) == CFD_STRING,
            "cl->field_type==CFD_STRING || cl->field_type==CFD_S_STRING");
  CheckSet(set, true);
  bool per_set = IsPerSet(key);
  if (set == CFG_DEFAULT_SET || (per_set && !values[key].strs)) {
    // The same rule as in DefaultStr, so a key reads alike before and after its array is made.
    if ((configDesc[key].flags & CFF_GLOBAL_DEFAULT) && set != 0) return "";
    return DefaultText(key);
  }
  return CST->Get(per_set ? values[key].strs[set] : values[key].str);
}

// Looks for the first text that is not empty: the sub-report's own, then the global one, then the
// fallback, which is the table default when null is passed. A negative set skips the stored
// values.
const char* ConfSetStr(int key, int32_t set, const char* fallback) {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  CheckKey(key);
  if (!fallback) fallback = DefaultText(key);
  if (set < 0) return fallback;
  if (set > 0) {
    const char* own = CFGStr(key, set);
    if (*own) return own;
  }
  const char* global = CFGStr(key, 0);
  return *global ? global : fallback;
}

FieldDef CFGType(int key) {
  CheckKey(key);
  return configDesc[key].type;
}
uint32_t CFGFlags(int key) {
  CheckKey(key);
  return configDesc[key].flags;
}
const char* CFGKey(int key) {
  CheckKey(key);
  return configDesc[key].name;
}
const char* CFGTitle(int key) {
  CheckKey(key);
  return configDesc[key].title;
}
const char* CFGDefStr(int key) {
  CheckKey(key);
  return configDesc[key].def_text;
}

const char* CFGDesc(int key) {
  CheckKey(key);
  if (key == cfg::AltDomain)
    return "Used, along with the preferred domain name,<br>to determine local vs. remote referrers.";
  // These keys are described by the text stored in the key just before them, so the order of the
  // User keys in the table matters.
  if ((key >= cfg::User1 && key <= cfg::User6) || (key >= cfg::User9 && key <= cfg::User12))
    return CFGStr(key - 1, 0);
  return nullptr;
}

void CFGGetPop(int key, const char* const** choices, int* count) {
  switch (key) {
    case cfg::Week1Day:
      *choices = kWeekdays;
      *count = 7;
      return;
    case cfg::HostExpire:
      *choices = kExpireRates;
      *count = 4;
      return;
    case cfg::MemRep1:
    case cfg::MemRep2:
    case cfg::MemRep3:
      *choices = kMemReports;
      *count = 5;
      return;
    default:
      std::printf("Invalid field in CFGGetPop (%d)\n", key);
      *choices = nullptr;
      *count = 0;
  }
}

// The flags are packed 32 to a key over 17 consecutive keys from Disable0: id 70 is bit 6 of the
// third key, since 70 / 32 is 2 with 6 left over.
bool CFGDisable(int32_t set, int id) {
  QEL_CHECK("Config", id >= 0 && id < 17 * 32, "id>=0 && id<544");
  int key = cfg::Disable0 + id / 32;
  uint32_t bit = 1u << (id % 32);
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  // The global word is combined with the sub-report's, so an id disabled globally cannot be
  // enabled again for one sub-report.
  uint32_t word = static_cast<uint32_t>(CFGLong(key, 0)) | static_cast<uint32_t>(CFGLong(key, set));
  return (word & bit) != 0;
}

int32_t CFGNumSets() {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  return num_sets;
}
int32_t CFGMaxSets() { return kCFGMaxSets; }
uint32_t CFGModTime() {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  return config_time;
}
bool CFGModified() {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  return config_mod;
}
void CFGClearModified() {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  config_mod = false;
}

void CFGMarkChanged() {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  MarkChanged();
}

// Returns the number scaled by 10 to the power of places, with extra decimals cut off, not
// rounded. With 2 places, "12.5" collects the digits 125, gets one zero and gives 1250; "1.239"
// gives 123. Reading stops at the first character that is neither a digit nor a point.
int32_t ParseDecimal(const char* text, int places) {
  if (!text || !*text) return 0;
  char digits[32];
  int n = 0;
  if (*text == '-') digits[n++] = *text++;
  int decimals = -1;  // digits seen after the point; -1 before it
  for (; *text; text++) {
    char c = *text;
    if (c == '.') {
      if (decimals < 0) decimals = 0;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (decimals >= 0) {
      if (decimals >= places) continue;
      decimals++;
    }
    // Stopping at 30 leaves room in the buffer for the end mark.
    if (n < 30) digits[n++] = c;
  }
  for (int d = decimals < 0 ? 0 : decimals; d < places && n < 30; d++) digits[n++] = '0';
  digits[n] = '\0';
  return my_atol(digits);
}

// Text is converted before anything is stored, so a refused number, address or password leaves the
// old value and the change mark as they were.
bool _CFGSet(int key, int32_t set, const char* text) {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  EnsureStore();
  CheckKey(key);
  if (!text) text = "";
  FieldDef base = BaseType(key);
  int32_t number = 0;
  if (base == CFD_NUMBER && !ParseNumber(key, text, &number)) return false;
  if (key == cfg::DownURL && !DownURLUsable(text)) return false;
  STID str = 0;
  if (base == CFD_STRING && !InternValue(key, text, &str)) {
    std::printf("Unable to store %s: the password could not be hashed.\n", configDesc[key].name);
    return false;
  }

  if (!IsPerSet(key)) {
    Value& v = values[key];
    if (base == CFD_NUMBER)
      v.num = number;
    else if (base == CFD_STRING)
      v.str = str;
    else
      ParseList(text, &v.list);
    // Storing a text here cannot change the number of sub-reports; that takes CFGReset,
    // CFGLoadSetCount, CFGInsSet or CFGDelSet.
    if (key == cfg::NumSets) v.num = num_sets;  // mirrors the set count only
    MarkChanged();
    return true;
  }

  // Keys without a global value of their own take a store to set 0 as one to sub-report 1.
  if (set == 0 && !(configDesc[key].flags & CFF_OWN_GLOBAL)) set = 1;
  // The whole array is made with defaults first, so the other sets still read the same after one
  // of them is stored.
  if (!HasArray(key)) MakeArray(key);
  CheckSet(set, false);
  Value& v = values[key];
  if (base == CFD_NUMBER) {
    QEL_CHECK("Config", v.nums != nullptr, "cl->value.nums!=nil");
    v.nums[set] = number;
  } else if (base == CFD_STRING) {
    QEL_CHECK("Config", v.strs != nullptr, "cl->value.strs!=nil");
    v.strs[set] = str;
  } else {
    QEL_CHECK("Config", v.lists != nullptr, "lists!=nil");
    ParseList(text, &v.lists[set]);
  }
  MarkChanged();
  return true;
}

int CFGFindKey(const char* name) {
  for (int key = 0; key < CFG_LAST_ENTRY; key++)
    if (configDesc[key].name[0] && std::strcmp(configDesc[key].name, name) == 0) return key;
  return -1;
}

bool CFGSet(const char* name, int32_t set, const char* text) {
  int key = CFGFindKey(name);
  // Refuses key 0 as well as the -1 of an unknown name.
  return key >= 1 && _CFGSet(key, set, text);
}

bool CFGIsPassHash(const char* text) {
  // "$6$" salt "$" 86 characters of the hash code.
  if (std::strncmp(text, "$6$", 3) != 0) return false;
  // Searching for the last '$' lets the part before it vary in length. A text with no '$' after
  // the prefix is no hash.
  const char* end = std::strrchr(text + 3, '$');
  return end && std::strlen(end + 1) == 86;
}

// An empty stored password matches only an empty given one. A stored text that is not a hash is
// compared directly.
bool CFGCheckPass(int key, int32_t set, const char* given) {
  if (!given) given = "";
  std::string stored;
  {
    // The stored text is copied so that the lock is released before the slow hash calculation.
    std::lock_guard<std::recursive_mutex> guard(store_lock);
    stored = CFGStr(key, set);
  }
  if (stored.empty()) return *given == '\0';
  std::string computed;
  if (CFGIsPassHash(stored.c_str())) {
    auto data = std::make_unique<crypt_data>();
    // The stored hash carries its own method and salt, so passing it as the setting repeats the
    // calculation it came from.
    const char* hashed = crypt_r(given, stored.c_str(), data.get());
    if (!hashed) return false;
    computed = hashed;
  } else {
    computed = given;
  }
  // The loop below indexes both texts by the same position, so the lengths must be equal.
  if (computed.size() != stored.size()) return false;
  unsigned char diff = 0;  // constant time: a mismatch position tells nothing
  for (size_t i = 0; i < stored.size(); i++)
    diff |= static_cast<unsigned char>(computed[i] ^ stored[i]);
  return diff == 0;
}

// Returns null past the last item, so a caller can count up from 0 until null.
const char* CFGList(int key, int32_t set, int index) {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  EnsureStore();
  CheckKey(key);
  CheckList(key);
  QEL_CHECK("Config", index >= 0, "index>=0");
  CheckSet(set, true);
  if (set != CFG_DEFAULT_SET) {
    if (ConfigList* list = ListOf(key, set)) return index < list->count ? CST->Get(list->items[index]) : nullptr;
  }
  const char* text = configDesc[key].def_text;
  if (!text) return nullptr;
  CFG_ListParse parse;
  parse.Parse(text);
  if (index >= parse.NumItems()) return nullptr;
  // A default item is returned in this buffer, which the next such call on the same thread
  // overwrites; copy the text to keep it longer.
  thread_local char item[kListItemMax + 1];
  parse.GetItem(item, sizeof(item), index);
  return item;
}

// Gives a key with no lists its default items as real lists that can then be edited. It does not
// mark the store changed, since the values read the same.
void CFG_ListDefault(int key) {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  EnsureStore();
  CheckKey(key);
  CheckList(key);
  Value& v = values[key];
  if (!IsPerSet(key)) {
    if (!v.list) ParseList(configDesc[key].def_text, &v.list);
    return;
  }
  if (v.lists) return;
  v.lists = PoolArray<ConfigList*>(num_alloc);
  QEL_CHECK("Config", v.lists != nullptr, "lists!=nil");
  for (int32_t s = 0; s <= num_sets; s++) ParseList(configDesc[key].def_text, &v.lists[s]);
}

// Replaces an existing item only. A per-set key still without its lists gives false, so
// CFG_ListDefault or CFGListAdd has to come first.
bool CFGSetOne(const char* name, int32_t set, int index, const char* text) {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  EnsureStore();
  int key = CFGFindKey(name);
  if (key < 0 || !IsListKey(key) || index < 0) return false;
  if (IsPerSet(key) && (set < 0 || set > num_sets)) return false;
  ConfigList* list = ListOf(key, set);
  if (!list || index >= list->count) return false;
  ConfigList* copy = CopyList(list, -1, false, 0);
  char item[kListItemMax + 1];
  SingleLine(key, text ? text : "", item, sizeof(item));
  copy->items[index] = item[0] ? CST->Insert(item) : 0;
  SetListOf(key, set, copy);
  MarkChanged();
  return true;
}

// Appends an empty item and returns its index, which CFGSetOne can then fill: a list of two items
// returns 2. A key that is not a list gives -1.
int CFGListAdd(int key, int32_t set) {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  EnsureStore();
  CheckKey(key);
  if (!IsListKey(key)) return -1;
  if (IsPerSet(key)) {
    CheckSet(set, false);
    CFG_ListDefault(key);
  }
  ConfigList* list = ListOf(key, set);
  ConfigList* longer = CopyList(list, -1, true, 0);
  SetListOf(key, set, longer);
  MarkChanged();
  return longer->count - 1;
}

bool CFGListDel(int key, int32_t set, int index) {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  EnsureStore();
  CheckKey(key);
  CheckList(key);
  if (IsPerSet(key)) CheckSet(set, false);
  // Turns the defaults into stored lists first, so that a default item can be deleted too.
  CFG_ListDefault(key);
  ConfigList* list = ListOf(key, set);
  if (!list || index < 0 || index >= list->count) return false;
  SetListOf(key, set, CopyList(list, index, false, 0));
  MarkChanged();
  return true;
}

// Sets the count without touching existing arrays, so it must run before any per-set array is
// made. Unlike CFGReset, it turns a count out of range into 1, not into the nearest limit.
void CFGLoadSetCount(int32_t sets) {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  EnsureStore();
  if (sets < 1 || sets > kCFGMaxSets) sets = 1;
  num_sets = sets;
  num_alloc = (sets + 3) & ~1;
  values[cfg::NumSets].num = num_sets;
}

void CFGSetListItems(int key, int32_t set, const char* const* items, int count) {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  EnsureStore();
  CheckKey(key);
  CheckList(key);
  if (count < 0) count = 0;
  // The most items whose list still fits in one pool block, less 8 bytes for the count and the
  // rounding.
  constexpr int kMaxItems = static_cast<int>((MP_BLOCK_SIZE - 8) / sizeof(STID));
  if (count > kMaxItems) count = kMaxItems;
  ConfigList* list = CopyList(nullptr, -1, false, 0);
  if (count > 0) {
    size_t bytes = (sizeof(int32_t) + sizeof(STID) * static_cast<size_t>(count) + 7) & ~size_t{7};
    list = static_cast<ConfigList*>(MPAlloc(cfg_pool, bytes));
    QEL_CHECK("Config", list != nullptr, "list!=nil");
  }
  list->count = count;
  for (int i = 0; i < count; i++) {
    char item[kListItemMax + 1];
    SingleLine(key, items[i] ? items[i] : "", item, sizeof(item));
    list->items[i] = item[0] ? CST->Insert(item) : 0;
  }
  if (IsPerSet(key)) {
    CheckSet(set, false);
    if (!values[key].lists) {
      // The other slots stay null, and CFGList reads the default items for them.
      values[key].lists = PoolArray<ConfigList*>(num_alloc);
      QEL_CHECK("Config", values[key].lists != nullptr, "lists!=nil");
    }
  }
  SetListOf(key, set, list);
  MarkChanged();
}

// Sets the time without marking the store changed; the next change replaces it with the current
// time.
void CFGSetModTime(uint32_t time) {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  config_time = time;
}

// Returns the number of the new sub-report, which is also the new count. At the limit the count
// comes back unchanged.
int32_t CFGInsSet() {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  EnsureStore();
  if (num_sets >= kCFGMaxSets) {
    std::printf("Can't add a sub-report: the limit is %d sub-reports.\n", kCFGMaxSets);
    return num_sets;
  }
  num_sets++;
  bool reached = num_sets >= num_alloc;
  for (int key = 0; key < CFG_LAST_ENTRY; key++) {
    if (!IsPerSet(key) || !HasArray(key)) continue;
    // The arrays share num_alloc, so they must all grow in this same pass. A key with no array is
    // skipped and gets the new size when MakeArray runs.
    if (reached) GrowArray(key, num_sets + 2);
    // Needed even without growth: after CFGDelSet the slot can still hold values of an earlier
    // sub-report.
    DefaultSlot(key, num_sets);
  }
  if (reached) num_alloc = num_sets + 2;
  values[cfg::NumSets].num = num_sets;
  CFG_BumpSeq();
  MarkChanged();
  return num_sets;
}

// The later sub-reports move down by one number. With 4 of them, deleting 2 moves slots 3 and 4 to
// 2 and 3; old slot 4 keeps its content but is out of range.
void CFGDelSet(int32_t set) {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  EnsureStore();
  QEL_CHECK("Config", set >= 1 && set <= num_sets, "set>=1 && set<=num_sets");
  if (num_sets <= 1) {
    // Set 0 stores of sub-report keys land in set 1, so one set always stays.
    std::printf("Can't delete the only sub-report.\n");
    return;
  }
  for (int key = 0; key < CFG_LAST_ENTRY; key++) {
    // Deleting the last sub-report needs no move; lowering num_sets is enough.
    if (!IsPerSet(key) || set == num_sets) continue;
    Value& v = values[key];
    size_t moved = static_cast<size_t>(num_sets - set);
    if (v.nums) std::memmove(&v.nums[set], &v.nums[set + 1], moved * sizeof(int32_t));
    if (v.strs) std::memmove(&v.strs[set], &v.strs[set + 1], moved * sizeof(STID));
    if (v.lists) std::memmove(&v.lists[set], &v.lists[set + 1], moved * sizeof(ConfigList*));
  }
  num_sets--;
  values[cfg::NumSets].num = num_sets;
  CFG_BumpSeq();
  MarkChanged();
}

// Counts from 1 to 65535 and then starts at 1 again, leaving out 0. It does not mark the store
// changed, so CFGInsSet and CFGDelSet do that themselves.
void CFG_BumpSeq() {
  std::lock_guard<std::recursive_mutex> guard(store_lock);
  EnsureStore();
  int32_t next = (values[cfg::Sequence].num + 1) % 65536;
  values[cfg::Sequence].num = next == 0 ? 1 : next;
}
