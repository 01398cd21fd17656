// Report cells: the cell of one column of one row. The value step
// (repcells_values.cpp) picks the figures; this file opens the cell, writes
// the value in the form its format letter names (numbers, shares, bars,
// rates, byte amounts, dates, durations, graphs, log details) and closes the
// cell; the text formats with their links live in repcells_names.cpp.
#include "server/repcells.h"

#include <cstdio>
#include <cstring>

#include "common/assert.h"
#include "common/dates.h"
#include "common/numbers.h"
#include "config/config.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "server/codetables.h"
#include "server/links.h"
#include "server/pageout.h"
#include "server/repcells_parts.h"
#include "server/repdef.h"
#include "server/repheads.h"
#include "server/reprows.h"

namespace {

bool IsHistoryRow(int t) { return t == kRequestHistory || t == kReferrerHistory || t == 66 || t == 67; }

// Formats whose content is a text: the string, link and host formats.
bool TextFormat(char how) { return how && std::strchr("SsKLlGgjYCcaIi", how); }
bool BarFormat(char how) { return how && std::strchr("Bfbv", how); }
bool GraphFormat(char how) { return how == 'o' || how == 'O'; }

int EuroStyle() { return CFGLong(cfg::EuroDecimal, 0) ? 1 : 0; }

void Number(PageOut& o, const CellCall& c, uint32_t value, int decimals, bool negative = false) {
  char text[24];
  FormatNumber(text, value, decimals, c.rep);
  if (negative) o.Raw("-");
  o.Raw(text);
}

uint32_t Share(uint32_t part, uint32_t whole) {
  uint32_t share;
  CntPercent(part, whole, &share);
  return share;
}
uint32_t ByteShare(const VeryLong& part, const VeryLong& whole) {
  int32_t share;
  VLPercent(&part, &whole, &share);
  return share > 0 ? static_cast<uint32_t>(share) : 0;
}
void Percent(PageOut& o, uint32_t share) { o.RawF("%u.%02u%%", share / 100, share % 100); }

// The art URL of a program image, written into an attribute.
void Art(PageOut& o, const CellCall& c, const char* name) {
  char url[kLinkRoom] = "";
  ArtName(url, name, c.rep->set, c.context);
  o.Text(url);
}

void Bytes(PageOut& o, const VeryLong& v, int scale) {
  char text[kVLPrintSize];
  VLPrint(&v, scale, text, EuroStyle());
  o.Raw(text);
}

// The share of the visits a row's value stands against: Request and
// Directory rows against the table's entries (every visit enters once),
// other rows against their own visits.
uint32_t VisitBase(const CellCall& c) {
  if (c.rowType == kRequest || c.rowType == kDirectory) return c.totals ? CellEnters(c.totals) : 0;
  return CellVisits(c.row);
}

// The scale a byte column is shown in.
int ColumnScale(const CellCall& c, const CellValue& v) {
  if (v.ownScale) {
    char unit[kVLUnitNameSize];
    int scale;
    VLScale(&v.bytes, unit, &scale);
    return scale;
  }
  return c.what == 'C' ? c.recentBytesScale : c.bytesScale;
}

int Clamp(int scale) { return scale < 0 ? 0 : scale > 14 ? 14 : scale; }

int MonthDays(int year, int month) {  // month 0-11
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month] + (month == 1 && leap ? 1 : 0);
}

// Per day (format E): the period in units of 144 seconds, 600 to a day.
int DayPeriod(const CellCall& c) {
  const uint32_t name = c.row->h.name;
  switch (c.rowType) {
    case kHour: return 25;
    case kDay: return 600;
    case kWeek: return 4200;
    case kQuarter: {
      const int year = static_cast<int>(name / 4) + 1900, first = static_cast<int>(name % 4) * 3;
      return 600 * (MonthDays(year, first) + MonthDays(year, first + 1) + MonthDays(year, first + 2));
    }
    case kMonth: return 600 * MonthDays(static_cast<int>(name / 12) + 1900, static_cast<int>(name % 12));
    case kYear: return 219000;
    default: break;
  }
  if (c.what == 'I' || c.what == 'W' || c.what == 'C') return 4200;
  const int p = c.hundredths * 6;
  return p < 48 ? 48 : p;
}

void PerDay(PageOut& o, const CellCall& c, const CellValue& v) {
  const int p = DayPeriod(c);
  if (c.what == 'B' || c.what == 'C') {
    VeryLong b = v.bytes;
    VLFract(&b, 600, static_cast<uint32_t>(p));
    int scale = c.what == 'C' ? c.recentBytesScale : c.bytesScale;
    if (p <= 59) scale += 2;
    else if (p <= 599) scale += 1;
    if (p > 59999) scale -= 2;
    else if (p > 5999) scale -= 1;
    Bytes(o, b, c.rep->spreadsheet ? -1 : Clamp(scale));
    return;
  }
  Number(o, c, MultDiv(v.value, 6000, p), 1, v.negative);
}

// Bits per second (format R).
void BitsPerSecond(PageOut& o, const CellCall& c, const CellValue& v) {
  int p, lower;
  switch (c.rowType) {
    case kHour: p = 25, lower = 2; break;
    case kDay: p = 600, lower = 4; break;
    case kWeek: p = 4200, lower = 4; break;
    case kQuarter: p = 54600, lower = 5; break;
    case kMonth: p = 18000, lower = 5; break;
    case kYear: p = 219000, lower = 6; break;
    default:
      if (c.what == 'C') {
        p = 4200, lower = 4;
      } else {
        p = c.hundredths * 6;
        lower = p > 59999 ? 6 : p >= 6000 ? 5 : p > 599 ? 4 : p >= 60 ? 3 : 2;
      }
      break;
  }
  VeryLong b = v.bytes;
  VLFract(&b, 6, static_cast<uint32_t>(p > 0 ? p : 0));
  VLFract(&b, 1, 96);
  char text[kVLPrintSize];
  VLPrint(&b, c.rep->spreadsheet ? -1 : Clamp(c.bytesScale - lower), text, EuroStyle());
  const size_t n = std::strlen(text);
  if (n && text[n - 1] == 'B') text[n - 1] = '\0';
  o.Raw(text);
  if (!c.rep->spreadsheet) o.Raw("bps");
}

void Bar(PageOut& o, const CellCall& c, uint32_t value, uint32_t max, bool negative, bool flipped) {
  if (negative) value = 0;
  int width = static_cast<int>(MultDiv(value, 200, static_cast<int32_t>(max)));
  if (width <= 0) width = 1;
  if (width > 199 && value != max) width = 199;
  o.Raw(flipped ? " align=right width=200><IMG src=\"" : " width=200><IMG src=\"");
  Art(o, c, CellWeekend(c.row) ? "bl.gif" : "b.gif");
  o.RawF("\" width=%d height=8>", width);
}

// A base-2 histogram bucket's range (format H).
void Histogram(PageOut& o, uint32_t k) {
  if (k > 60) k = 60;  // a damaged name must not shift past the word
  const auto pow2 = [](uint32_t e) { return 1ull << e; };
  if (k <= 2) o.RawF("%ld", static_cast<long>(k) - 1);
  else if (k <= 11) o.RawF("%llu-%llu", pow2(k - 2), pow2(k - 1) - 1);
  else if (k <= 21) o.RawF("%lluK-%lluK", pow2(k - 12), pow2(k - 11));
  else o.RawF("%lluM-%lluM", pow2(k - 22), pow2(k - 21));
}

// The Log File record a row speaks of: its own, or for a Server Down row the
// log whose number it carries in its set field.
const AnyEntry* LogOf(const CellCall& c) {
  if (c.rowType == kLogFile) return c.row;
  if (c.rowType == kServerDown && c.rep->table)
    return c.rep->table->Find(1, kLogFile | (FLAG_NUMBER << 8), c.row->h.set);
  return nullptr;
}

// The log's place: its folder levels and its file name (format J).
void LogPlace(PageOut& o, const CellCall& c) {
  const AnyEntry* log = LogOf(c);
  if (!log || !c.strings) {
    o.Raw("&#160;");
    return;
  }
  for (uint32_t id : {log->log.folder1, log->log.folder2, log->log.folder3, log->log.folder4}) {
    const char* level = id ? c.strings->Get(id) : "";
    if (!level[0]) continue;
    o.Text(level).Raw(" / ");
  }
  o.Text(log->log.file_name ? c.strings->Get(log->log.file_name) : "");
}

// A group's name (format W): the set's setting for groups 1 to 12.
void GroupName(PageOut& o, const CellCall& c, uint32_t group) {
  const char* name = group >= 1 && group <= 12
                         ? CFGStr(cfg::Grp1Name + 3 * static_cast<int>(group - 1), c.rep->set)
                         : nullptr;
  if (name && name[0]) o.Text(name);
  else o.RawF("(Group-%ld)", static_cast<long>(group));
}

// A log's state (format A): a link to its parse errors or its format guess
// when it has parse errors and the page allows links.
void LogStatus(PageOut& o, const CellCall& c) {
  if (c.rowType != kLogFile) {
    o.Raw("&#160;");
    return;
  }
  const LogEntry& log = c.row->log;
  const bool unset = log.earliest_time == kNoTime;
  const bool link = log.parse_errors && !c.rep->embedded;
  if (link) {
    char folder[kSetNameSize];
    SetName(folder, c.rep->set, c.context);
    o.Raw("<A HREF=\"/").URL(folder);
    if (unset && log.lines) o.RawF("guess-format?%ld\">", static_cast<long>(log.h.name));
    else o.RawF("report/_Parse+Errors._L0.NN.LS?M=3&N=%ld\">", static_cast<long>(log.h.name));
  }
  if (unset && log.parse_errors && log.lines) o.Raw("ParseErr");
  else if (log.filtered && !log.lines) o.Raw("Filtered");
  else if (log.not_in_report && !log.lines) o.Raw("NotInAny");
  else if (unset) o.Raw(log.parse_errors && !log.lines ? "ReadErr" : "Empty");
  else if (!log.parse_errors && !log.lines) o.Raw("InProcess");
  else Number(o, c, log.parse_errors, 0);
  if (link) o.Raw("</A>");
}

// Months since January 1900 of a time.
int MonthNumber(uint32_t time) {
  int year, month;
  ExtractGMT(time, &year, &month, nullptr, nullptr, nullptr, nullptr);
  return (year - 1900) * 12 + month;
}

// One leading cell of a multi-cell column.
void LeadCell(PageOut& o, const CellCall& c, const char* text) {
  if (c.cell) o.Raw("<td align=right>").Raw(text).Raw("</td><td>&#160;</td>\n");
  else o.Raw(text).Raw(" ");
}

// The history series (d, w, m on history rows): the counters newest first,
// all but the last as leading cells; the last becomes the cell's value.
void HistorySeries(PageOut& o, const CellCall& c, CellValue* v) {
  if (!IsHistoryRow(c.rowType)) return;
  HistoryEntry h = c.row->history;
  const uint32_t now = c.rep->setEntry ? c.rep->setEntry->last_time : h.last_time;
  HistoryNormalize(&h, now, MonthNumber(now), static_cast<int>(c.rep->weekStart));
  const uint32_t* counts = c.what == 'd' ? h.days : c.what == 'w' ? h.weeks : h.months;
  const int n = c.what == 'd' ? 8 : 14;
  for (int i = 0; i < n - 1; ++i) {
    char text[24];
    FormatNumber(text, counts[i], 0, c.rep);
    LeadCell(o, c, text);
  }
  v->value = counts[n - 1];
}

// The byte totals of a sub-report's last 14 months (m in the sub-report list).
void SetMonths(PageOut& o, const CellCall& c, CellValue* v) {
  DataTable* table = c.rep->rowTable ? c.rep->rowTable : c.rep->table;
  v->isBytes = true;
  v->ownScale = true;
  if (!table) return;
  uint32_t latest = 0;
  for (int s = 1; s <= CFGNumSets(); ++s) {
    const AnyEntry* e = table->Find(0, kSubReport | (FLAG_NUMBER << 8), static_cast<unsigned long>(s));
    if (e && e->set.last_time > latest && e->set.last_time != kNoTime) latest = e->set.last_time;
  }
  const int newest = MonthNumber(latest);
  for (int i = 0; i < 14; ++i) {
    const AnyEntry* m = table->Find(c.row->h.set, kMonth | (FLAG_NUMBER << 8),
                                    static_cast<unsigned long>(newest - i));
    const VeryLong bytes = m ? m->date.hits.bytes : VeryLong{};
    if (i == 13) {
      v->bytes = bytes;
      break;
    }
    char unit[kVLUnitNameSize], text[kVLPrintSize];
    int scale;
    VLScale(&bytes, unit, &scale);
    VLPrint(&bytes, c.rep->spreadsheet ? -1 : scale, text, EuroStyle());
    LeadCell(o, c, text);
  }
}

// Platform shares of an agent (j): Windows, Macintosh, Mobile and
// Linux/Unix as leading cells, Others as the value; the brief form writes
// Windows only and gives Macintosh.
void PlatformShares(PageOut& o, const CellCall& c, CellValue* v) {
  if (c.rowType != kAgent) return;
  // The calculation counts Windows, Macintosh, Mobile, Linux/Unix and Others
  // visits in the five words from the hits on.
  const uint32_t* words = &c.row->agent.hits.hits;
  const uint32_t visits = c.row->agent.visits;
  const bool brief = c.how == 'M';
  for (int i = 0; i < (brief ? 1 : 4); ++i) {
    const uint32_t share = Share(words[i], visits);
    char text[24];
    if (brief) std::snprintf(text, sizeof text, "%u%%", (share + 50) / 100);
    else std::snprintf(text, sizeof text, "%u.%02u%%", share / 100, share % 100);
    LeadCell(o, c, text);
  }
  v->value = brief ? words[1] : words[4];
  v->total = v->max = visits;
}

// The share formats: the value against the denominator the format names.
void ShareFormat(PageOut& o, const CellCall& c, const CellValue& v) {
  const bool growth = c.what == 'i' || c.what == 'k';
  switch (c.how) {
    case 'P':
      if (growth && v.value == 0 && c.hundredths <= 2799) {
        o.Raw("(New)");
        return;
      }
      if (v.negative) o.Raw("-");
      Percent(o, v.isBytes ? ByteShare(v.bytes, v.bytesTotal) : Share(v.value, v.total));
      return;
    case 'd': {
      const uint32_t share = v.isBytes ? ByteShare(v.bytes, v.bytesTotal) : Share(v.value, v.total);
      o.RawF("%u%%", (share + 50) / 100);
      return;
    }
    case 't': Percent(o, v.isBytes ? ByteShare(v.bytes, v.bytesAll) : Share(v.value, v.all)); return;
    case 'M': {
      const uint32_t share = v.isBytes ? ByteShare(v.bytes, v.bytesMax) : Share(v.value, v.max);
      if (c.what == 'j') o.RawF("%u%%", (share + 50) / 100);
      else Percent(o, share);
      return;
    }
    case 'F': Percent(o, Share(v.cum, v.total)); return;
    case 'X': Percent(o, Share(v.value, CellHits(c.row))); return;
    case 'Z': Percent(o, Share(v.value, VisitBase(c))); return;
    case 'e': Percent(o, Share(v.value, CellEnters(c.row))); return;
    case 'p':
      if (c.row->h.flags & FLAG_KEY2) Percent(o, Share(v.value, c.rep->parentHits));
      else o.Raw("&#160;");
      return;
    default: return;
  }
}

// The exists mark of a log (r on column G).
void ExistsMark(PageOut& o, const CellCall& c, bool exists) {
  if (!c.served) {
    o.Raw(exists ? "*" : "-");
    return;
  }
  o.Raw("<IMG src=\"");
  Art(o, c, exists ? "g-new.gif" : "g-same.gif");
  o.Raw("\" height=12 width=12>");
}

// The content of the cell by format.
void Content(PageOut& o, const CellCall& c, const CellValue& v) {
  if (TextFormat(c.how)) {
    CellName(o, c, v);
    return;
  }
  if (v.none && !std::strchr("oOJA", c.how)) {
    o.Raw("&#160;");
    return;
  }
  switch (c.how) {
    case 'N':
      if (v.isBytes) Bytes(o, v.bytes, c.rep->spreadsheet ? -1 : -2);
      else Number(o, c, v.value, v.decimals, v.negative);
      if (c.detailList && c.what == 'H') {
        for (const OtherHit& item : c.detailList->top) {
          if (!item.id) continue;
          o.Raw("<br>\n");
          Number(o, c, item.count, 0);
        }
        if (c.detailList->others) {
          o.Raw("<br>\n");
          Number(o, c, c.detailList->others, 0);
        }
      }
      return;
    case 'n':
      if (c.row->h.flags & FLAG_KEY2) o.Raw("&#160;");
      else Number(o, c, v.value, v.decimals, v.negative);
      return;
    case 'P': case 'd': case 't': case 'M': case 'F': case 'X': case 'Z': case 'e': case 'p':
      ShareFormat(o, c, v);
      return;
    case 'E': PerDay(o, c, v); return;
    case 'B':
    case 'f':
      if (v.isBytes) Bar(o, c, ByteShare(v.bytes, v.bytesMax), 10000, false, c.how == 'f');
      else Bar(o, c, v.value, v.max, v.negative, c.how == 'f');
      return;
    case 'b': Bar(o, c, Share(v.value, CellHits(c.row)), 10000, v.negative, false); return;
    case 'v': Bar(o, c, Share(v.value, VisitBase(c)), 10000, v.negative, false); return;
    case 'R': BitsPerSecond(o, c, v); return;
    case 'V':
      if (v.isBytes) Bytes(o, v.bytes, c.rep->spreadsheet ? -1 : ColumnScale(c, v));
      else Number(o, c, v.value, v.decimals, v.negative);
      return;
    case 'h': {
      VeryLong b = v.bytes;
      VLFract(&b, 1, CellHits(c.row));
      char unit[kVLUnitNameSize];
      int scale;
      VLScale(&b, unit, &scale);
      Bytes(o, b, c.rep->spreadsheet ? -1 : scale);
      return;
    }
    case 'T': {
      char text[96] = "";
      PrintDuration(text, v.value, EuroStyle(), 1, c.rep->spreadsheet);
      o.Raw(text);
      return;
    }
    case 'D': {
      char text[128] = "";
      FormatDate(text, v.value, c.rowType, c.rep->special, c.rep->weekStart);
      o.Raw(text);
      return;
    }
    case 'Q': {
      char text[kDateTimeSize + 8];
      PrintDateTime(v.value, false, CFGLong(cfg::MilTime, 0) != 0, text);
      o.Raw(text);
      return;
    }
    case 'q':
      if (c.row->h.flags & FLAG_KEY2) {
        char text[kDateTimeSize + 8];
        PrintDateTime(c.row->h2.key2, false, CFGLong(cfg::MilTime, 0) != 0, text);
        o.Raw(text);
      } else if (c.rep->nestedRows) {
        o.Raw("&#160;");
      } else {
        Number(o, c, v.value, v.decimals, v.negative);
      }
      return;
    case 'H': Histogram(o, v.value); return;
    case 'U': {
      char text[64] = "";
      Log10thName(text, v.value);
      o.Raw(text);
      return;
    }
    case 'o':
    case 'O': {
      const HitHistory* h = CellHistory(c.row);
      if (h && !o.full()) o.Skip(PutDayGraph(o.end(), h, c.rep, c.days, c.rep->set, c.how == 'O', c.context));
      return;
    }
    case 'r':
      if (c.what == 'G') {
        ExistsMark(o, c, v.value != 0);
      } else {
        char text[kLinkRoom] = "";
        GrowthArrows(text, c.hundredths, static_cast<int>(v.value), v.negative, c.rep->set, c.context);
        o.Raw(text);
      }
      return;
    case 'J': LogPlace(o, c); return;
    case 'W': GroupName(o, c, v.value); return;
    case 'A': LogStatus(o, c); return;
    default: o.Raw("&#160;"); return;
  }
}

}  // namespace

char* DoItem(char* out, Report* rep, const AnyEntry* row, const AnyEntry* totals, const AnyEntry* maxima,
             const AnyEntry* cumulative, int days, int hundredths, int bytesScale, int recentBytesScale,
             const char* context, StringTable* strings, bool detail, bool cell, int column, int recentWindow,
             const OtherHits* detailList, bool headingCell) {
  PageOut o(out + std::strlen(out));
  if (column < 0 || column >= kReportColumns) return o.end();
  const ReportColumn& slot = rep->columnSlots[column];
  CellCall c{rep, row, totals, maxima, cumulative, days, hundredths, bytesScale, recentBytesScale,
             context ? context : "", strings, detail, cell, headingCell, column, recentWindow,
             detail ? detailList : nullptr, 0, 0, row->h.type, false,
             column == static_cast<int>(rep->columnCount) - 1};
  c.served = c.context[0] != '@' && c.context[0] != '+';

  c.what = KeyByCDef(slot.what);
  QEL_CHECK("DoItem", c.what != '!', "a column of the log-date sort letter");
  if (!c.what || std::strchr("hpfa+-", c.what)) {
    std::printf("Invalid field def (%d)!\n", slot.what);
    c.what = 0;
  }
  c.how = HowByCFormat(slot.how);
  if (!c.how) std::printf("Invalid field format (%d)!\n", slot.how);
  QEL_CHECK("DoItem", c.how != 'r' || !c.what || c.what == 'G' || c.what == 'i' || c.what == 'k',
            "the exists format on a column but G");

  // Bars and graphs are pictures: text, spreadsheet and e-mail output has none.
  if (!c.served && (BarFormat(c.how) || GraphFormat(c.how))) return o.end();

  CellValue v;
  CellValueOf(c, &v);
  if (c.what == 'd' || c.what == 'w' || (c.what == 'm' && rep->defType != 104)) HistorySeries(o, c, &v);
  else if (c.what == 'm') SetMonths(o, c, &v);
  else if (c.what == 'j') PlatformShares(o, c, &v);

  const bool left = LeftAlignedFormat(c.how, (row->h.flags & FLAG_KEY2) || rep->nestedRows);
  if (cell) {
    o.Raw(headingCell ? "<td class=head" : "<td");
    if (BarFormat(c.how)) {
      // The bar writes its own attributes.
    } else if (c.how == 'Y' || GraphFormat(c.how) || (TextFormat(c.how) && c.detailList)) {
      o.Raw(">");
    } else if (!left || rep->rightNames) {
      o.Raw(" align=right>");
    } else {
      if (rep->nowrapNames) o.Raw(c.lastColumn ? " width=100% nowrap" : " nowrap");
      o.Raw(">");
    }
  }
  if (!c.how) o.Raw("&#160;");
  else Content(o, c, v);
  if (cell) o.Raw(CellEnd(left, c.lastColumn));
  return o.end();
}
