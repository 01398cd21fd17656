// Report rows and day graphs: one row of a report table (its colour, a
// spacer and a cell per column) and the small bar graph of a row's last days.
#include "server/reprows.h"

#include <cstring>

#include "config/vocabulary.h"
#include "server/classify.h"
#include "server/codetables.h"
#include "server/links.h"
#include "server/pageout.h"
#include "server/repcells.h"
#include "server/repcells_parts.h"
#include "server/repdef.h"
#include "server/repheads.h"
#include "server/upcalls.h"

namespace {

// Bars and day graphs are pictures, left out of text and spreadsheet output.
bool PictureFormat(char how) { return how && std::strchr("BfbvoO", how); }

// The time of a row's first hit, from the history it keeps.
uint32_t FirstHit(const AnyEntry* row) {
  const int t = row->h.type;
  if (t == kRequestHistory || t == kReferrerHistory || t == kTrackTagHistory || t == kPhraseHistory)
    return row->history.first_time;
  const HitHistory* h = CellHistory(row);
  return h ? h->first_time : 0;
}

void ArtURL(PageOut& o, const char* name, int set, const char* context) {
  char url[kLinkRoom] = "";
  ArtName(url, name, set, context);
  o.Text(url);
}

}  // namespace

char* DoLine(char* out, Report* rep, const AnyEntry* row, const AnyEntry* totals, const AnyEntry* maxima,
             const AnyEntry* cumulative, int days, int hundredths, uint32_t lastTime, int bytesScale,
             int recentBytesScale, int lineNumber, const char* context, StringTable* strings, bool detail,
             bool headingRow, int headingColumn) {
  PageOut o(out + std::strlen(out));
  if (!context) context = "";
  // Only referrers, referring domains and search engines keep detail lists.
  const OtherHits* details = nullptr;
  if (detail && row->h.type == rep->type) {
    if (rep->type == kReferrer) details = &row->refer.urls;
    else if (rep->type == kRefDomain || rep->type == kSearchEngine) details = &row->refdomain.pages;
  }
  detail = details != nullptr;

  const char* colour = !headingRow && rep->pieColours ? PieColor(lineNumber) : nullptr;
  if (headingRow) o.Raw("<tr class=head>");
  else if (colour) o.Raw("<tr bgcolor=\"").Text(colour).Raw("\">");
  else o.Raw(lineNumber % 2 ? "<tr class=one>" : "<tr class=two>");
  o.Raw("<td>&#160;&#160;&#160;</td>\n");

  // A row with a history is measured over its own life.
  if (HasHist(static_cast<int>(rep->defType))) {
    const int64_t life = (static_cast<int64_t>(lastTime) - FirstHit(row) + 432) / 864;
    hundredths = life > 0 ? static_cast<int>(life > 0x7FFFFFFF ? 0x7FFFFFFF : life) : 0;
  }
  const int window = Cur100s(lastTime, hundredths, static_cast<int>(rep->weekStart));

  const bool pictures = context[0] != '@' && context[0] != '+';
  for (uint32_t i = 0; i < rep->columnCount && i < kReportColumns; ++i) {
    if (!pictures && PictureFormat(HowByCFormat(rep->columnSlots[i].how))) continue;
    if (o.full()) break;
    o.Skip(DoItem(o.end(), rep, row, totals, maxima, cumulative, days, hundredths, bytesScale, recentBytesScale,
                  context, strings, detail, true, static_cast<int>(i), window, details,
                  static_cast<int>(i) + 1 == headingColumn));
  }
  o.Raw("</tr>\n\n");
  return o.end();
}

char* PutDayGraph(char* out, const HitHistory* history, const Report* rep, int days, int set, bool labels,
                  const char* context) {
  PageOut o(out + std::strlen(out));
  const int n = days > 32 ? 32 : days;
  o.Raw("<nobr>\n");
  if (n <= 0 || !history) return o.Raw("</nobr>\n").end();

  uint32_t peak = 1;
  for (uint8_t c : history->day_counts)
    if (c > peak) peak = c;
  const uint32_t last = rep->setEntry ? rep->setEntry->last_time : history->last_time;
  const int weekday = static_cast<int>(((static_cast<uint64_t>(last) + 345600) / 86400) % 7);
  int day = (weekday - (n - 1) + 343) % 7;
  // A damaged history must not shift a count past its word.
  const int scale = history->day_shift > 24 ? 24 : history->day_shift;
  for (int i = n - 1; i >= 0; --i) {
    const uint32_t c = history->day_counts[i];
    o.Raw("<img src=\"");
    ArtURL(o, day == 0 || day == 6 ? "bl.gif" : "b.gif", set, context);
    if (labels) {
      char count[24], date[64] = "";
      FormatNumber(count, static_cast<unsigned long>(c) << scale, 0, rep);
      FormatDate(date, static_cast<uint32_t>(history->newest_day) - static_cast<uint32_t>(i), kDay, 0,
                 rep->weekStart);
      o.Raw("\" title=\"").Raw(scale ? "About " : "").Raw(count).Raw(" on ").Text(date);
    }
    uint32_t height = c * 40 / peak;
    if (height < 1) height = 1;
    if (height > 39 && c != peak) height = 39;
    o.RawF("\" width=4 height=%u%s\n>", height, i % 2 == 0 ? " hspace=1" : "");
    day = (day + 1) % 7;
  }
  o.Raw("<img src=\"");
  ArtURL(o, "clear.gif", set, context);
  o.Raw("\" width=1 height=40 alt=\"\"\n>");
  return o.Raw("</nobr>\n").end();
}
