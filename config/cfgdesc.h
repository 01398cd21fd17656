// The key table of the configuration store: every setting of the system is one
// row, addressed by its row number (the key) everywhere in the code. The key
// name is used only in the configuration file and the configuration forms.
#pragma once

#include <cstdint>

// Field type of a key: one value, or one value per set (set 0 the global
// value, sets 1 to NumSets the sub-reports).
enum FieldDef : uint8_t {
  CFD_NUMBER = 0,
  CFD_STRING = 1,
  CFD_LIST = 2,
  CFD_S_NUMBER = 3,
  CFD_S_STRING = 4,
  CFD_S_LIST = 5,
};

// Flag bits of a row. Bits 0-3 are the configuration page that shows the key.
enum : uint32_t {
  CFF_PAGE = 0xF,
  CFF_CHECKBOX = 0x10,
  CFF_PASSWORD = 0x20,
  CFF_NOT_GLOBAL = 0x100,    // per-set key the global page never shows
  CFF_TEXTAREA = 0x200,      // multi-line text
  CFF_HIDDEN = 0x400,
  CFF_ALL_PAGE = 0x800,      // shown only on the page that lists all such keys
  CFF_SCHEDULE = 0x1000,     // value is a packed processing schedule
  CFF_POPUP = 0x2000,        // value indexes the choice list of CFGGetPop
  CFF_PAIR_FIRST = 0x4000,   // first key of a paired list
  CFF_PAIR_SECOND = 0x8000,  // second key of a paired list, never shown alone
  CFF_PATTERNS = 0x10000,    // list of match patterns, compiled for the flat view
  CFF_TEMPLATES = 0x20000,   // list of replacement templates for the key before it
  CFF_OWN_GLOBAL = 0x40000,  // per-set key with a value of its own in set 0
  CFF_GLOBAL_DEFAULT = 0x80000,  // per-set text whose default belongs to set 0 only
  CFF_DECIMAL2 = 0x200000,   // number with two decimals, held in hundredths
  CFF_INCR_OK = 0x400000,    // may change while incremental processing is on
  CFF_NO_FLAT = 0x800000,    // left out of the flat view
};

struct ConfigDesc {
  const char* name;      // name in the file and the forms ("" for an unused row)
  const char* title;     // shown on the configuration pages
  FieldDef type;
  uint32_t flags;
  int32_t def_num;       // default number (hundredths for two-decimal keys)
  const char* def_text;  // default text, list keys in list text form; null: none
};

// Key numbers by name, from the key list: cfg::NumSets is key 0, and so on.
// Rows 2 and 3 hold no setting.
namespace cfg {
enum Key : int {
#define CFG_KEY(name, ...) name,
#define CFG_RESERVED(name) name,
#include "config/cfgkeys.def"
#undef CFG_KEY
#undef CFG_RESERVED
  KeyCount  // not a key: the number of rows
};
}  // namespace cfg

constexpr int CFG_LAST_ENTRY = cfg::KeyCount;
// Code walks key families by arithmetic (Grp1Name + 3(n-1), UName1 + 2(n-1),
// Disable0 + n) and callers check key ranges by number, so rows are appended,
// never inserted or dropped.
static_assert(CFG_LAST_ENTRY == 222 && cfg::EMailOver == 221);
constexpr int32_t CFG_DEFAULT_SET = 9999;

extern const ConfigDesc configDesc[CFG_LAST_ENTRY];
