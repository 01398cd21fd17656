// The text formats of a report cell: names, descriptions, links, drill-down
// links, phrases with their engine, paths of pages and host names, with the
// detail sub-lines under them. Every text from the logs is HTML-escaped, and
// only http, https and ftp addresses become links; every address is written
// percent-encoded, quotes included.
#include <cstdio>
#include <cstring>

#include "common/errqueue.h"
#include "common/text.h"
#include "common/webutil.h"
#include "config/config.h"
#include "config/translate.h"
#include "database/strtable.h"
#include "database/trend.h"
#include "process/domains.h"
#include "server/geoip.h"
#include "server/links.h"
#include "server/namekeys.h"
#include "server/pageout.h"
#include "server/repcells_parts.h"
#include "server/repdef.h"
#include "server/reptabs.h"
#include "server/upcalls.h"

namespace {

constexpr int kTextLimit = 1020;  // bytes of a text written whole
constexpr int kUrlRoom = 1024;    // a link address with its encoded parts

const char* Skip(const char* text) {
  while (*text >= 1 && *text <= 32) ++text;
  return text;
}

// The text a column's value names; numbers as digits into number.
const char* ValueText(const CellCall& c, const CellValue& v, char* number) {
  if (v.none || !c.strings) return nullptr;
  const DataHeader& h = c.row->h;
  bool numeric;
  if (c.what == 'L' && (h.flags & FLAG_KEY2)) numeric = (h.flags & FLAG_NUMBER2) != 0;
  else if (c.what == 'L' && c.rowType == kParseError) numeric = false;
  else numeric = (h.flags & FLAG_NUMBER) != 0;
  if (numeric) {
    std::snprintf(number, 16, "%u", v.value);
    return number;
  }
  return Skip(c.strings->Get(v.value));
}

int ClipWidth(const CellCall& c) {
  return c.rowType == kMethod || c.rowType == kProtocol ? 30 : c.rep->clipWidth;
}

// A name: clipped on served pages when asked, else escaped whole; "&#160;"
// for an empty one.
void Name(PageOut& o, const CellCall& c, const char* text, bool clip) {
  if (!text || !text[0]) {
    o.Raw("&#160;");
    return;
  }
  if (clip && c.served) {
    // The clip writes by itself: not after a piece the page had no room for.
    if (o.full()) return;
    o.Skip(WritePathClip(o.end(), text, static_cast<int>(PageLimit(o.end()) - o.end()), ClipWidth(c)));
    return;
  }
  o.Text(text, kTextLimit);
}

// Whether the value repeats the previous row's in this column; remembers it.
bool Repeats(const CellCall& c, uint32_t value) {
  uint32_t& last = c.rep->columnSlots[c.column].lastValue;
  const bool same = value && value == last;
  last = value;
  return same;
}

// The description of a row's text (column D).
void Description(PageOut& o, const CellCall& c, const char* text, bool clip) {
  if (!text) {
    o.Raw("&#160;");
    return;
  }
  if (c.rowType == kRequest) {
    // The explanation escapes the request's name itself.
    char explained[2048];
    ExplainProblem(explained, sizeof explained, c.rep, c.strings, text);
    o.Raw(explained);
    return;
  }
  const char* shown = c.rowType == kRequestCGIArg ? CFGDispTran(c.rep->set, c.rowType, text) : GetDescription(text);
  Name(o, c, shown ? shown : text, clip);
}

// Campaign, Track Tag History and plain Request/CGI Argument names are shown
// through the user's translations.
const char* Translated(const CellCall& c, const char* text) {
  if (!text) return text;
  if (c.rowType == kCampaign || c.rowType == kTrackTagHistory ||
      (c.rowType == kRequestCGIArg && !c.rep->special)) {
    const char* shown = CFGDispTran(c.rep->set, c.rowType, text);
    return shown ? shown : text;
  }
  return text;
}

// The site address prefix, when it may start a link.
const char* SiteURL(const CellCall& c) {
  const char* site = c.rep->siteUrl && c.strings ? c.strings->Get(c.rep->siteUrl) : "";
  return LinkableURL(site) ? site : nullptr;
}

void DetailLead(PageOut& o) { o.Raw("<br>\n&#160;&#160;&#160;"); }

// The detail sub-lines under a text; family says how each item is written:
// 'C' a page of the site, 'L' the row's link with the item as its query,
// else the text alone.
void DetailLines(PageOut& o, const CellCall& c, char family, const char* rowText) {
  if (!c.detailList || !c.strings) return;
  for (const OtherHit& item : c.detailList->top) {
    if (!item.id) continue;
    const char* text = c.strings->Get(item.id);
    DetailLead(o);
    if (family == 'C' && SiteURL(c)) {
      char url[kUrlRoom];
      const int n = std::snprintf(url, sizeof url, "%s", SiteURL(c));
      URLEncodeLimit(url + n, text, sizeof url - n < 1017 ? static_cast<long>(sizeof url - n) : 1017);
      o.Raw("<A HREF=\"").URL(url).Raw("\">");
      Name(o, c, text, true);
      o.Raw("</A>");
    } else if (family == 'L' && rowText && LinkableURL(rowText)) {
      char url[kUrlRoom];
      URLEncodeLimit(url, rowText, 992);
      const size_t n = std::strlen(url);
      StrCopy(url + n, text, static_cast<int>(sizeof url - n));
      EncodeSearch(url + n, static_cast<int>(sizeof url - n));
      o.Raw("<A HREF=\"").URL(url).Raw("\"><NOBR>").Text(text, kTextLimit).Raw("</NOBR></A>");
    } else {
      o.Text(text, kTextLimit);
    }
  }
  if (c.detailList->others) o.Raw("<br>\n&#160;&#160;&#160;All&#160;others");
}

// L, l: a URL from the logs as a link to itself.
void Link(PageOut& o, const CellCall& c, const char* text) {
  if (!text || !LinkableURL(text)) {
    Name(o, c, text, true);
    return;
  }
  char url[kUrlRoom];
  URLEncodeLimit(url, text, 992);
  if (c.rowType == kReferrer && !c.detailList && c.row->refer.urls.top[0].id && c.strings) {
    const size_t n = std::strlen(url);
    StrCopy(url + n, c.strings->Get(c.row->refer.urls.top[0].id), static_cast<int>(sizeof url - n));
    EncodeSearch(url + n, static_cast<int>(sizeof url - n));
  }
  o.Raw("<A HREF=\"").URL(url).Raw(c.rep->embedded ? "\" rel=\"nofollow\">" : "\">");
  Name(o, c, text, true);
  o.Raw("</A>");
}

// G, g: a path of the site as a link to the page.
void LocalLink(PageOut& o, const CellCall& c, const char* text) {
  const char* site = SiteURL(c);
  if (!text || text[0] != '/' || !site) {
    Name(o, c, text, false);
    return;
  }
  char url[kUrlRoom];
  const int n = std::snprintf(url, sizeof url, "%s", site);
  URLEncodeLimit(url + n, text, static_cast<long>(sizeof url) - n);
  o.Raw("<A HREF=\"").URL(url).Raw("\">");
  Name(o, c, text, true);
  o.Raw("</A>");
}

// j: a search phrase linked to a search on its engine.
void Phrase(PageOut& o, const CellCall& c, const CellValue& v, const char* phrase) {
  if (!phrase || !v.value) {
    o.Raw("&#160;");
    return;
  }
  const char* engine = c.strings && !(c.row->h.flags & FLAG_NUMBER) ? c.strings->Get(c.row->h.name) : "";
  char url[kUrlRoom] = "";
  // The engine that names its host in full searches its own query page.
  static constexpr char kGoogleHost[] = "www.google.";
  if (IsStrLead(kGoogleHost, engine) && !std::strpbrk(engine, "/\"'<>\\ ?#")) {
    std::snprintf(url, sizeof url, "http://%s/search?q=", engine);
  } else if (const char* query = CFGTranNil(27, engine)) {
    if (LinkableURL(query)) std::snprintf(url, sizeof url, "%s", query);
  }
  if (!url[0]) {
    o.Text(phrase, kTextLimit);
    return;
  }
  // The phrase is a query value: form-encoded, so '&', '#' and '+' stay in it.
  const size_t n = std::strlen(url);
  CGIEncodeLimit(url + n, phrase, static_cast<long>(sizeof url - n));
  o.Raw("<A HREF=\"").URL(url).Raw(c.rep->embedded ? "\" rel=\"nofollow\">" : "\">");
  o.Text(phrase, kTextLimit).Raw("</A>");
}

// Y: the pages of a path, one a line; a gap in the list stands for pages
// left out.
void PathPages(PageOut& o, const CellCall& c, const char* list) {
  if (!list || !list[0] || !c.strings) {
    o.Raw("&#160;");
    return;
  }
  bool first = true;
  for (const char* p = list; *p;) {
    if (!first) o.Raw("<br>&#160;&#160;&#160;");
    first = false;
    if (*p == ',') {
      o.Raw(". . .");
      ++p;
      continue;
    }
    const char* end = nullptr;
    const uint32_t id = ParseBase128(p, &end);
    Name(o, c, c.strings->Get(id), true);
    if (!end || end == p) break;
    p = end;
    if (*p == ',') ++p;
  }
}

// I, i: a host by name, or for an address the resolved name or the address.
void Host(PageOut& o, const CellCall& c, bool resolved) {
  const DataHeader& h = c.row->h;
  const bool numeric = c.rowType == kHost && (h.flags & FLAG_NUMBER);
  if (!resolved && CFGLong(cfg::ClustTran, c.rep->set)) {
    const bool cluster = numeric ? ClustBaseIP(h.name) != 0
                                 : c.strings && ClustBaseName(c.strings->Get(h.name)) != 0;
    if (cluster) {
      o.Raw("(Proxy Cluster)");
      return;
    }
  }
  if (numeric) {
    Name(o, c, HostName(h.name, resolved ? 1 : 0), false);
    return;
  }
  c.rep->columnSlots[c.column].lastValue = h.name;
  Name(o, c, c.strings ? Skip(c.strings->Get(h.name)) : nullptr, false);
}

// C, c, a: the text as a link to a report narrowed to it.
void DrillDown(PageOut& o, const CellCall& c, const char* text) {
  char* start = o.end();
  auto shown = [&]() {
    if (c.what == 'D') Description(o, c, text, true);
    else Name(o, c, text, true);
  };
  if (c.rowType == kHost && (c.row->h.flags & FLAG_NUMBER) && !c.rep->special) {
    Host(o, c, c.how != 'i');
    return;
  }
  if (c.rep->embedded || !text) {
    shown();
    return;
  }
  char url[kUrlRoom] = "";
  const int defType = static_cast<int>(c.rep->defType);
  if ((c.rowType == kDomain && defType == 104) || (c.rowType == kYear && defType == 113)) {
    CmdSetName(url, c.row->h.set, c.how == 'a' ? "overview" : "menu", c.context);
  } else {
    if (c.rowType == kRefDomain && defType == 9 && IsStrLead("(Tag", text)) {
      shown();
      return;
    }
    CellDrill d;
    bool misuse = false;
    if (!CellDrillOf(c, text, &d, &misuse)) {
      if (misuse) std::snprintf(ErrStr(), kErrSlotSize, "Invalid use of CF_STR_SRCH (%d)!", c.rowType);
      shown();
      return;
    }
    MakeSelectedURL(url, c.rep->set, c.context, d.report, c.rowType, d.title, text, d.mode, 350);
  }
  o.Raw("<A HREF=\"").URL(url).Raw("\">");
  shown();
  o.Raw("</A>");
  // A request shown in a report of another type also links to its requests.
  const bool request = (c.rowType == kRequest && defType != kRequest) ||
                       (c.rowType == kRequestHistory && defType != kRequestHistory);
  if (request && o.end() - start <= 599) {
    MakeSelectedURL(url, c.rep->set, c.context, CellRequestsReport(c), 1, "Selected+Requests", text, 1, 270);
    o.Raw("&#160;<A HREF=\"").URL(url).Raw("\">*</A>");
  }
}

}  // namespace

void CellName(PageOut& o, const CellCall& c, const CellValue& v) {
  char number[16];
  const char* text = ValueText(c, v, number);
  const bool numericHost = c.rowType == kHost && (c.row->h.flags & FLAG_NUMBER);
  switch (c.how) {
    case 'S':
    case 's':
    case 'K':
      if (c.what == '$') {
        const HitHistory* h = CellHistory(c.row);
        char notes[kExplainSize] = "&#160;";
        if (h) ExplainHist(*h, c.context[0] == '@', notes);
        o.Raw(notes);
        break;
      }
      if (c.how == 'K' && Repeats(c, v.none ? 0 : v.value)) {
        o.Raw("&#160;");
        break;
      }
      if (numericHost && !text) {
        Name(o, c, GeoIP(c.row->h.name, 1), false);
        break;
      }
      if (c.what == 'D') Description(o, c, text, c.how == 's');
      else Name(o, c, Translated(c, text), c.how == 's');
      DetailLines(o, c, 'S', text);
      break;
    case 'L':
    case 'l':
      if (c.how == 'l' && Repeats(c, v.none ? 0 : v.value)) {
        o.Raw("&#160;");
        break;
      }
      Link(o, c, text);
      DetailLines(o, c, 'L', text);
      break;
    case 'G':
    case 'g':
      if (c.how == 'g' && Repeats(c, v.none ? 0 : v.value)) {
        o.Raw("&#160;");
        break;
      }
      LocalLink(o, c, text);
      DetailLines(o, c, 'G', text);
      break;
    case 'j': Phrase(o, c, v, text); break;
    case 'Y': PathPages(o, c, text); break;
    case 'I':
    case 'i':
      Host(o, c, c.how == 'I');
      break;
    case 'c':
      if (Repeats(c, v.none ? 0 : v.value)) {
        o.Raw("&#160;");
        break;
      }
      [[fallthrough]];
    case 'C':
    case 'a':
      DrillDown(o, c, text);
      DetailLines(o, c, 'C', text);
      break;
    default: o.Raw("&#160;"); break;
  }
}
