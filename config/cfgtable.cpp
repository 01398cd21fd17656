// The rows of the configuration key table, in key order, from the key list.
#include "config/cfgdesc.h"

// A page number above 14 or a flag in the page bits would change another field.
#define CFG_KEY(name, title, type, page, flags, def_num, def_text) \
  static_assert((page) >= 0 && (page) <= 14 && ((flags) & CFF_PAGE) == 0, #name);
#define CFG_RESERVED(name)
#include "config/cfgkeys.def"
#undef CFG_KEY
#undef CFG_RESERVED

const ConfigDesc configDesc[CFG_LAST_ENTRY] = {
#define CFG_KEY(name, title, type, page, flags, def_num, def_text) \
  {#name, title, type, (page) | (flags), def_num, def_text},
#define CFG_RESERVED(name) {"", "", CFD_NUMBER, CFF_HIDDEN, 0, nullptr},
#include "config/cfgkeys.def"
#undef CFG_KEY
#undef CFG_RESERVED
};
