/*
 * Answers lookups in the constant report, menu, tab and note tables, keeps the user's own report
 * definitions and fills the placeholders in titles. A report id goes through RowIndex, and the row
 * found indexes both reports and user_defs. user_defs is the state that threads share: user_lock
 * guards it, and readers get copies in buffers of their own thread. A menu item leads to a report
 * directly or through the first entry of a tab in rep_tabs. Titles pass through ExpandName, which
 * takes filter names and goal labels from the configuration store.
 */
#include "config/catalogue.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/assert.h"
#include "common/text.h"
#include "common/webutil.h"
#include "config/config.h"

namespace {

constexpr int kUserDefSize = 128;
// ExpandName assumes this size for the buffer it is handed, so a caller's buffer must not be
// smaller.
constexpr int kTitleSize = 64;
constexpr int kNameCopy = 24;

// The user definitions, by row; changed by the configuration pages and loads.
char user_defs[kReportRows][kUserDefSize];
// Guards user_defs. It is not recursive: nothing called while it is held may come back into
// CFReport, CFRSet, CFRUserDef or CFRClearUser.
std::mutex user_lock;

// A linear scan in which the first matching row wins. The mask leaves 0 to 4095, so a negative or
// larger id finds nothing and gives -1.
int RowIndex(int id) {
  for (int i = 0; reports[i].id_options != -1; i++)
    if ((reports[i].id_options & 0xFFF) == id) return i;
  return -1;
}

// The set's goal label, else the fallback (always the fallback for set 0).
const char* GoalLabel(int key, const char* fallback, int32_t set) {
  const char* label = set > 0 ? CFGStr(key, set) : "";
  return *label ? label : fallback;
}

// Goal1sName and Goal2sName share this buffer, so on one thread a call of either overwrites the
// result of the other. WriteString appends, hence the NUL stored first.
const char* GoalName(int key, const char* fallback, int32_t set, unsigned char lower) {
  thread_local char buffer[kTitleSize];
  const char* label = GoalLabel(key, fallback, set);
  buffer[0] = '\0';
  WriteString(buffer, label, sizeof(buffer));
  if (lower) lowcase(buffer);
  return buffer;
}

// Appends at most 24 characters of name, with characters that would break the
// markup around a title written as blanks.
char* PutName(char* out, char* end, const char* name) {
  // end is the byte kept for the caller's NUL, so writing stops before it.
  for (int n = 0; *name && n < kNameCopy && out < end; n++, name++) {
    char c = *name;
    *out++ = (c == '"' || c == '<' || c == '>' || c == '&') ? ' ' : c;
  }
  return out;
}

}  // namespace

const CFReportRow* _CFReportDef(int id) {
  int row = RowIndex(id);
  return row < 0 ? nullptr : &reports[row];
}

const char* CFReport(int id) {
  int row = RowIndex(id);
  if (row < 0) return nullptr;
  // A user definition may change under a configuration page of another
  // thread: the caller gets a copy of this thread's own.
  thread_local char copy[kUserDefSize];
  std::lock_guard<std::mutex> guard(user_lock);
  // An empty first byte means no user definition; the default is constant text and needs no copy.
  if (!user_defs[row][0]) return reports[row].definition;
  std::memcpy(copy, user_defs[row], kUserDefSize);
  return copy;
}

const char* CFRTitle(int id, int32_t set) {
  const CFReportRow* row = _CFReportDef(id);
  if (!row) return nullptr;
  thread_local char buffer[kTitleSize];
  return ExpandName(buffer, row->title, set);
}

int32_t CFROptions(int id) {
  const CFReportRow* row = _CFReportDef(id);
  if (!row) return static_cast<int32_t>(0x80000000u);
  // The shift is unsigned and leaves 20 bits, so a known id never gives a negative result and the
  // sign alone marks an unknown one.
  return static_cast<int32_t>(static_cast<uint32_t>(row->id_options) >> 12);
}

int CFRSet(int id, const char* definition) {
  int row = RowIndex(id);
  if (row < 0 || !definition) return 0;
  std::lock_guard<std::mutex> guard(user_lock);
  char* user = user_defs[row];
  // The default is stored as an empty entry. Setting it where no user definition exists changes
  // nothing and returns 0.
  if (std::strcmp(definition, reports[row].definition) == 0) {
    if (!user[0]) return 0;
    user[0] = '\0';
  } else {
    if (std::strncmp(user, definition, kUserDefSize - 1) == 0 &&
        std::strlen(definition) == std::strlen(user))
      return 0;
    StrCopy(user, definition, kUserDefSize);
  }
  CFGMarkChanged();
  return 1;
}

const char* CFRUserDef(int id) {
  int row = RowIndex(id);
  if (row < 0) return "";
  // A buffer apart from the one in CFReport, so a caller can hold both results at once.
  thread_local char copy[kUserDefSize];
  std::lock_guard<std::mutex> guard(user_lock);
  std::memcpy(copy, user_defs[row], kUserDefSize);
  return copy;
}

void CFRClearUser() {
  std::lock_guard<std::mutex> guard(user_lock);
  std::memset(user_defs, 0, sizeof(user_defs));
}

const char* CFRGroup(int m) {
  const CFMenuEntry* entry = _CFMenuDef(m, -1);
  return entry ? entry->title : nullptr;
}

const char* CFRCfgGroup(int g) { return g >= 0 && g <= 20 ? cfg_titles[g] : nullptr; }

// Finds the first row of the group, then steps n rows on. The rows of a group must stand together
// in the table, since the first row of another group ends the walk with -1. Id 0x25 belongs to
// group 2.
int CFRGroupByOffset(int group, int n) {
  if (n < 0) n = 0;
  for (int i = 0; reports[i].id_options != -1; i++) {
    if ((reports[i].id_options & 0xFFF) / 16 != group) continue;
    for (int k = 0; k < n; k++)
      if (reports[++i].id_options == -1 || (reports[i].id_options & 0xFFF) / 16 != group) return -1;
    return reports[i].id_options & 0xFFF;
  }
  return -1;
}

const CFMenuEntry* _CFMenuDef(int m, int i) {
  if (m < 0) return nullptr;
  const CFMenuEntry* entry = menu_contents;
  while (entry->code != 0xFFFF && entry->code != 0x1000 + m) entry++;
  if (entry->code == 0xFFFF) return nullptr;
  if (i < 0) return entry;
  // Item 0 is the entry right after the menu's start, so i + 1 steps are taken. Meeting the start
  // of the next menu on the way means the menu has no such item.
  for (int k = 0; k <= i; k++) {
    entry++;
    if (entry->code == 0xFFFF) return k == i ? entry : nullptr;
    if ((entry->code & 0xF000) == 0x1000) return nullptr;
  }
  return entry;
}

int CFMenuRep(int m, int i) {
  const CFMenuEntry* entry = _CFMenuDef(m, i);
  if (!entry || i < 0) return -1;
  if ((entry->code & 0xF000) == 0x4000) return entry->code & 0xFFF;
  if ((entry->code & 0xF000) == 0x2000) {
    int position = CFRFindTab(entry->code & 0xFFF);
    int id = position ? CFRIndxTab(position, 0) : -1;
    // 0 can be a real report id, so it is accepted when the tab was found.
    QEL_CHECK("ConfPages", id > 0 || (id == 0 && position), "id>0");
    return id;
  }
  return -1;
}

const char* CFMenuTitle(int m, int i, int32_t set) {
  const CFMenuEntry* entry = _CFMenuDef(m, i);
  QEL_CHECK("ConfPages", entry != nullptr, "cfptr");
  if ((entry->code & 0xF000) == 0x1000) return nullptr;
  thread_local char buffer[kTitleSize];
  return ExpandName(buffer, entry->title, set);
}

// Returns the index behind the tab's mark, which is at least 1; that leaves 0 free to mean not
// found.
int CFRFindTab(int t) {
  for (int i = 0; rep_tabs[i] != 0xFFFF; i++)
    if (rep_tabs[i] == 0xFF00 + t) return i + 1;
  return 0;
}

int CFRIndxTab(int position, int n) {
  if (position <= 0 || n < 0) return -1;
  // Checks each place on the way, not just the last one, so a large n stops at the first mark and
  // can't read past the end of the table.
  for (int i = position; i <= position + n; i++)
    if (rep_tabs[i] >= 0xFF00) return -1;
  return rep_tabs[position + n];
}

// Remembers where the latest tab began while scanning. For a report listed in several tabs the
// first one wins.
int CFRFindRep(int id) {
  int start = 0;
  for (int i = 0; rep_tabs[i] != 0xFFFF; i++) {
    if (rep_tabs[i] >= 0xFF00)
      start = i + 1;
    else if (rep_tabs[i] == id)
      return start;
  }
  return 0;
}

const char* CFRNote(int id) {
  for (const CFNote* note = notes; note->id != -1; note++)
    if (note->id == id) return note->text;
  return nullptr;
}

const char* ExpandName(char* buffer, const char* title, int32_t set) {
  // Without a placeholder buffer stays untouched, so callers must use the returned pointer and not
  // the buffer.
  if (!title || !std::strchr(title, '#')) return title;
  char* out = buffer;
  char* end = buffer + kTitleSize - 1;
  for (const char* in = title; *in && out < end;) {
    if (*in != '#') {
      *out++ = *in++;
      continue;
    }
    // A "#" before a character with no meaning here is dropped and the character kept, so "##"
    // gives "#"; a "#" at the end vanishes.
    in++;
    if (*in >= '0' && *in <= '9') {
      int index = 0;
      while (*in >= '0' && *in <= '9') index = index * 10 + (*in++ - '0');
      // Filter names sit in every second key: "#3" reads key UName1 + 4, in set 0 whatever set was
      // asked for.
      QEL_CHECK("ConfPages", index >= 1 && index <= 12, "indx>=1 && indx<=CFG_NUM_USER");
      out = PutName(out, end, CFGStr(cfg::UName1 + 2 * (index - 1), 0));
    } else if (*in == 'G' || *in == 'H') {
      // The raw label: titles are escaped once, where a page writes them.
      const char* label = GoalLabel(*in == 'G' ? cfg::GoalLabel : cfg::Goal2Label,
                                    *in == 'G' ? "Goal Ones" : "Goal Twos", set);
      for (int n = 0; *label && n < kNameCopy && out < end; n++) *out++ = *label++;
      in++;
    } else if (*in == 'N') {
      // Zero or less counts as 5. Up to 20 the number is written as its num_names entry, from 21
      // on as digits.
      int n = CFGLong(cfg::FilterN, 0);
      if (n <= 0) n = 5;
      char digits[16];
      const char* word = digits;
      if (n > 20)
        std::snprintf(digits, sizeof(digits), "%d", n);
      else
        word = num_names[n];
      while (*word && out < end) *out++ = *word++;
      in++;
    } else if (*in) {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return buffer;
}

const char* Goal1sName(int32_t set, unsigned char lower) {
  return GoalName(cfg::GoalLabel, "Goal Ones", set, lower);
}

const char* Goal2sName(int32_t set, unsigned char lower) {
  return GoalName(cfg::Goal2Label, "Goal Twos", set, lower);
}
