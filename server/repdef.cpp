/*
 * Turns a dotted report definition into a Report and decides whether the requester may see it.
 * SelectReport drives the parse: it settles the head, then reads the selector and columns from one
 * local copy, leaving at the first part that fails. A catalogue id passes ReportAvailable before
 * its stored text replaces the request; a '_' definition is matched against the catalogue once its
 * type and special are known. The access checks read configuration and catalogue tables and keep
 * no state of their own. FormatNumber stands apart and looks just at the spreadsheet flag of a
 * report.
 */
#include "server/repdef.h"

#include <cstring>

#include "common/numbers.h"
#include "common/text.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "config/vocabulary.h"
#include "database/records.h"
#include "server/codetables.h"

namespace {

constexpr int kMaxCopy = 255;        // definition characters read
// With its terminator a title of this length fills kReportTitle exactly, which is what bounds the
// memcpy in SelectReport.
constexpr int kMaxTitle = 63;
constexpr int kMaxExpandable = 39;   // longer titles are shown as written
constexpr int kSpecialQuarters = 'Q';

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Needs a character that passed IsHex. ASCII digits sort below the letters, and the 0x20 bit folds
// capitals: 'B' becomes 'b', giving 1 + 10 = 11.
int HexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// A filter character valid for the type that names a filter (0-67).
bool FilterOK(int type, char c) {
  if (FlCharToBy(c) > 67) return false;
  char tag[2] = {c, '\0'};
  return ValidFilter(type, tag);
}

// The catalogue report id of a head of hexadecimal digits, or -1. Ids stop at
// 0xFFF, so a longer run of digits names no report.
int HexId(const char* head, size_t length) {
  // Leading zeros count as digits: "1a" and "001a" both give 1 * 16 + 10 = 26, while five digits
  // are refused. The number alone doesn't prove that a report exists; SelectReport still looks it
  // up with CFReport.
  if (length == 0 || length > 4) return -1;
  int id = 0;
  for (size_t i = 0; i < length; i++) {
    if (!IsHex(head[i])) return -1;
    id = id * 16 + HexValue(head[i]);
  }
  return id;
}

// The unique-hosts column means nothing for periods longer than the host
// expiry keeps hosts apart, and for lists made of other records.
bool DropUniques(const Report& rep) {
  // The setting is compared as a code: a quarter keeps the column for 0 and 3, a month loses it
  // for 2 alone, a year keeps it for 0 alone.
  const int32_t expire = CFGLong(cfg::HostExpire, 0);
  switch (rep.type) {
    case kYear: return expire != 0;
    case kQuarter: return expire != 0 && expire != 3;
    case kMonth: return expire == 2;
    case kHour:
    case kHourDay: return rep.special == kSpecialQuarters;
    default: return rep.defType == 113;
  }
}

// Must agree with the heading row, where HistoryHeadings makes 8 cells for 'd' and 14 for 'w' and
// 'm', and PlatformHeadings 2 or 5 for 'j'. The column's own cell is not counted here.
int ExtraCells(int what, int how) {
  switch (KeyByCDef(what)) {
    case 'd': return 7;
    case 'w':
    case 'm': return 13;
    case 'j': return how == CFormatByHow('M') ? 1 : 4;
    default: return 0;
  }
}

// The type and special letter of a stored definition's selector, or false.
bool SelectorOf(const char* definition, int* type, char* special) {
  const char* dot = definition ? std::strchr(definition, '.') : nullptr;
  if (!dot) return false;
  const char* selector = dot + 1;
  const char* end = std::strchr(selector, '.');
  size_t size = end ? static_cast<size_t>(end - selector) : std::strlen(selector);
  // The same length limits as in SelectReport. A special of '0' is read as none in both places, so
  // the two results can be compared directly.
  if (size < 3 || size > 6) return false;
  *type = RTypeByType(selector[0]);
  *special = size > 3 && selector[3] != '0' ? selector[3] : '\0';
  return *type != 0;
}

}  // namespace

bool ReportAvailable(int reportId, int set, unsigned char staticOutput, unsigned char admin) {
  const int32_t options = CFROptions(reportId);
  // A negative options word must leave first, because its bits would otherwise be read as flags.
  if (options < 0) return false;
  if ((options & CFR_ADMIN_ONLY) && !admin) return false;
  if ((options & CFR_NO_STATIC) && staticOutput) return false;
  if (options & CFR_NO_REPORT) return false;
  if ((options & CFR_ALL_SETS) && !admin && !CFGLong(cfg::ParSubList, 0)) return false;
  // The login lifts the sub-report list and per-set switches, but not the static-output and
  // no-report flags tested above.
  if (admin) return true;
  return !CFGDisable(set, reportId);
}

bool DefinitionAvailable(int type, char special, int set, unsigned char admin) {
  if (admin) return true;
  for (const CFReportRow* row = reports; row->id_options != -1; row++) {
    // The low 12 bits of a row hold the id, so 0x2014 would stand for report 0x014; the whole word
    // is compared with -1 for the end of the table.
    const int id = row->id_options & 0xFFF;
    const int32_t options = CFROptions(id);
    if (options < 0 || (options & (CFR_PAGE | CFR_NO_REPORT | CFR_LINKS))) continue;
    int row_type = 0;
    char row_special = '\0';
    if (!SelectorOf(CFReport(id), &row_type, &row_special)) continue;
    if (row_type == type && row_special == special && ReportAvailable(id, set, 0, admin)) return true;
  }
  return false;
}

bool AnyReports(int set, int menu, unsigned char staticOutput, unsigned char admin) {
  for (int i = 0; _CFMenuDef(menu, i); i++) {
    const int id = CFMenuRep(menu, i);
    if (id < 0) continue;
    if (ReportAvailable(id, set, staticOutput, admin)) return true;
    // The other reports of a tab group count too, so a menu can qualify through a tab whose own
    // menu entry is withheld.
    const int tab = CFRFindRep(id);
    if (!tab) continue;
    for (int n = 0, other; (other = CFRIndxTab(tab, n)) >= 0; n++)
      if (ReportAvailable(other, set, staticOutput, admin)) return true;
  }
  return false;
}

bool SelectReport(Report* rep, int set, const char* definition, unsigned char admin) {
  // Optional parts that are absent from the definition rely on this: special, filter2 and
  // popFilter then stay 0.
  std::memset(rep, 0, sizeof *rep);
  rep->set = set;
  rep->admin = admin ? 1 : 0;
  if (!definition) return false;
  char text[kMaxCopy + 1];
  StrCopy(text, definition, sizeof text);
  if (char* query = std::strchr(text, '?')) *query = '\0';
  if (set < 0 || set > CFGNumSets()) return false;

  // The head: '_' and a title of the requester's own, or a catalogue id.
  char* dot = std::strchr(text, '.');
  size_t head = dot ? static_cast<size_t>(dot - text) : std::strlen(text);
  const char* title;
  size_t title_length;
  if (text[0] == '_') {
    rep->reportId = -1;
    title = text + 1;
    title_length = head - 1;
  } else {
    const int id = HexId(text, head);
    if (id < 0) return false;
    rep->reportId = id;
    const char* stored = CFReport(id);
    if (!stored || !ReportAvailable(id, set, 0, admin)) return false;
    // The stored text overwrites the buffer that dot and head were worked out from, so both are
    // computed again before use.
    StrCopy(text, stored, sizeof text);
    dot = std::strchr(text, '.');
    head = dot ? static_cast<size_t>(dot - text) : std::strlen(text);
    title = text;
    title_length = head;
  }
  if (title_length < 1 || title_length > kMaxTitle || !dot) return false;

  // Blanks first, so that the names the placeholders bring keep their '+'.
  char plain[kReportTitle];
  std::memcpy(plain, title, title_length);
  plain[title_length] = '\0';
  for (char* p = plain; *p; p++)
    if (*p == '+') *p = ' ';
  if (std::strchr(plain, '#') && title_length <= kMaxExpandable) {
    char expanded[kReportTitle];
    StrCopy(rep->title, ExpandName(expanded, plain, set), sizeof rep->title);
  } else {
    StrCopy(rep->title, plain, sizeof rep->title);
  }

  // The selector: T S F [X [F2 [P]]].
  const char* selector = dot + 1;
  char* end = std::strchr(const_cast<char*>(selector), '.');
  const size_t size = end ? static_cast<size_t>(end - selector) : std::strlen(selector);
  if (size < 3 || size > 6) return false;
  const int type = RTypeByType(selector[0]);
  if (!type) return false;
  rep->type = rep->defType = static_cast<uint32_t>(type);
  char sort_tag[2] = {selector[1], '\0'};
  const DTCompare sort = SortByCKey(selector[1]);
  if (!sort || !ValidSort(type, sort_tag)) return false;
  rep->sort = rep->defSort = sort;
  if (!FilterOK(type, selector[2])) return false;
  rep->filter = static_cast<uint32_t>(FlCharToBy(selector[2]));
  if (size > 3) {
    if (!ValidSpecial(type, selector[3])) return false;
    rep->special = selector[3] == '0' ? '\0' : selector[3];
  }
  if (size > 4) {
    if (!FilterOK(type, selector[4])) return false;
    rep->filter2 = static_cast<uint32_t>(FlCharToBy(selector[4]));
  }
  // A '-' holds the place of an absent pop-up filter. The separate flag lets filter number 0 be
  // told from no filter.
  if (size > 5 && selector[5] != '-') {
    if (!FilterOK(type, selector[5])) return false;
    rep->popFilter = static_cast<uint32_t>(FlCharToBy(selector[5]));
    rep->hasPopFilter = 1;
  }
  // This has to wait for the special letter, since type and special are matched together.
  // Catalogue ids were checked before their text was loaded.
  if (rep->reportId < 0 && !DefinitionAvailable(type, rep->special, set, admin)) return false;

  // The columns, while the parts have a column's shape.
  while (end && rep->columnCount < kReportColumns) {
    const char* column = end + 1;
    end = std::strchr(const_cast<char*>(column), '.');
    const size_t width = end ? static_cast<size_t>(end - column) : std::strlen(column);
    // A part of another shape ends the column list without failing the definition, whereas a
    // well-shaped but invalid column refuses it.
    if (!(width == 2 || (width == 3 && (column[2] == '?' || column[2] == ':')))) break;
    char tag[3] = {column[0], column[1], '\0'};
    if (!ValidColumn(type, rep->special, tag)) return false;
    const int what = CDefByKey(column[0]);
    const int how = CFormatByHow(column[1]);
    if (!what || !how) return false;
    // Columns dropped here take neither a slot nor cells, so columnCount and cellCount describe
    // what is drawn. A kept 'd' column adds 1 + 7 = 8 cells.
    if (column[0] == 'U' && DropUniques(*rep)) continue;
    if (column[0] == 'j' && rep->special != 'A') continue;
    ReportColumn& slot = rep->columnSlots[rep->columnCount++];
    slot.what = static_cast<uint8_t>(what);
    slot.how = static_cast<uint8_t>(how);
    rep->cellCount += 1 + static_cast<uint32_t>(ExtraCells(what, how));
  }
  rep->clipWidth = 70;
  return true;
}

void FormatNumber(char* out, unsigned long value, int decimals, const Report* rep) {
  const int style = rep && rep->spreadsheet ? 2 : CFGLong(cfg::EuroDecimal, 0) ? 1 : 0;
  PrintComma(out, static_cast<uint32_t>(value), decimals, style);
}
