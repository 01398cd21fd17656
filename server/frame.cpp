/*
 * Expands page templates into the caller's page text and builds the page head, the page foot and
 * the note cell. PutHeader and PutFooter choose a template from the settings or the built-in ones
 * and hand it to PutTemplate, which packs its arguments into a Frame and runs Expand. Expand
 * copies plain text and gives what follows a "%%%" to ExpandOne, which writes the value and
 * returns how far to move on in the template. The out text must already end in a NUL, because
 * writing starts at its end; the returned pointer is the new end.
 */
#include "server/frame.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "common/dates.h"
#include "common/text.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "database/records.h"
#include "server/links.h"
#include "server/pageout.h"
#include "server/reppopup.h"

namespace {

// The same .def file builds tmp_cmds, so the position MatchVect finds in that list is the
// enumerator's value. A new macro needs an entry there, a case in ExpandOne and a new count in the
// assertion below.
enum Macro : int {
#define FRAME_MACRO(id, name) id,
#include "server/framemacros.def"
#undef FRAME_MACRO
  kMacroCount
};
static_assert(kMacroCount == 45);

// PageModTime parses this text and the release macro prints it, so it must stay in a form that
// ParseDate reads.
constexpr char kReleaseDate[] = "7/22/10";
constexpr char kVersionText[] = "Qelvora 3.0.14";
// Where "Questions or comments" point when AdminAddr is empty.
constexpr char kDefaultContact[] = "webmaster@localhost";

// Everything one expansion passes on to the macros it meets.
struct Frame {
  int set;
  // MakeFrame turns a null context into "", so the macros can scan it without testing it first.
  const char* context;
  const char* title;
  const char* headExtra;
  const char* headExtra2;
  const char* bodyExtra;
  // May be null, so each case tests it before it reads one of the URLs.
  const ButtonDef* buttons;
  const ReportEntry* report;
  const SetEntry* setEntry;
  // Read by the popup macro alone, to choose the list and the entry shown as selected.
  unsigned headerContext;
  // Set while a head extra or the logo is being expanded. It stops such a text from including
  // itself without end.
  bool nested;
};

// Declared ahead because Expand and ExpandOne call each other.
void Expand(PageOut& o, const char* text, const Frame& f);

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A text setting of the set, else the global one, else the default; a set
// above the number of sub-reports reads the global one, -1 the default.
const char* SetStrOr(int key, int set) { return ConfSetStr(key, set <= CFGNumSets() ? set : 0, nullptr); }

// The next "%%%" whose name is `name` (Match: whole, any case), or null.
const char* FindMacro(const char* text, const char* name) {
  for (const char* p = std::strstr(text, "%%%"); p; p = std::strstr(p + 1, "%%%")) {
    if (Match(name, p + 3)) return p;
  }
  return nullptr;
}

// Characters a conditional uses when it skips: to just after the END-IF (or,
// for a false condition, the ELSE) that follows; 0 when no END-IF follows.
int SkipLength(const char* after, bool toElse) {
  // The first END-IF closes the conditional, so conditionals can't be nested. With
  // "A%%%ELSEB%%%END-IF" after a false condition, ELSE is found at 1 and 1 + 3 + 4 = 8 characters
  // are skipped, which leaves B to be written.
  const char* end_if = FindMacro(after, "END-IF");
  if (!end_if) return 0;
  const char* stop = end_if + 3 + 6;
  if (toElse) {
    const char* other = FindMacro(after, "ELSE");
    // An ELSE behind the END-IF belongs to a later conditional and must not stretch this skip.
    if (other && other < end_if) stop = other + 3 + 4;
  }
  return static_cast<int>(stop - after);
}

// A URL of the link builders, written as text of an attribute or a page.
void PutURL(PageOut& o, const char* url) { o.Text(url); }

void ButtonLink(PageOut& o, const char* url, const Frame& f, const char* imageAttrs, const char* image,
                const char* label) {
  char art[kLinkRoom] = "";
  ArtName(art, image, f.set, f.context);
  o.Raw("<A HREF=\"");
  PutURL(o, url);
  // imageAttrs is an IMG tag left open; the src, alt, name and title written here complete it, and
  // the final ">" closes it.
  o.Raw("\">").Raw(imageAttrs).Raw("\nsrc=\"");
  PutURL(o, art);
  o.Raw("\" alt=\"").Raw(label).Raw("\" name=\"").Raw(label).Raw("\" title=\"").Raw(label).Raw("\"></A>\n");
}

int TextSize(const char* after, int* used) {
  const int setting = CFGLong(cfg::TextSize, 0);
  // Maps the setting to a usable size: up to 3, which includes a missing setting, gives 12, 4 and
  // 5 give 6, 6 to 24 stand as they are, 25 to 48 give 24, and anything larger gives 12 again.
  int size = setting <= 3 ? 12 : setting <= 5 ? 6 : setting <= 24 ? setting : setting <= 48 ? 24 : 12;
  *used = 0;
  // An optional change in brackets follows the name, as in "(2)" or "(-1)". Any other bracket is
  // left in the template as text.
  if (after[0] == '(' && (IsDigit(after[1]) || (after[1] == '-' && IsDigit(after[2])))) {
    int change = my_atol(after + 1);
    // The change is held within -4 to 10, so the result lies between 2 and 34. With a base of 12,
    // "(-9)" gives 8 and uses 4 characters.
    if (change < -4) change = -4;
    if (change > 10) change = 10;
    size += change;
    const char* close = std::strchr(after, ')');
    *used = close ? static_cast<int>(close - after) + 1 : static_cast<int>(std::strlen(after));
  }
  return size;
}

// Expands the macro at text (after its "%%%"); returns the characters used.
int ExpandOne(PageOut& o, const char* text, const Frame& f) {
  // Only the fourth '%' is used up, so a macro name behind it is copied as ordinary text.
  if (text[0] == '%') {
    o.Raw("%%%");
    return 1;
  }
  const int macro = MatchVect(text, tmp_cmds);
  // Using nothing makes Expand go on at the unknown name itself, which then appears in the page.
  if (macro < 0) return 0;
  const int length = static_cast<int>(std::strlen(tmp_cmds[macro]));
  const char* after = text + length;
  const bool is_static = StaticContext(f.context);
  const ButtonDef* b = f.buttons;
  char url[kLinkRoom] = "";
  switch (static_cast<Macro>(macro)) {
    case kManualBtn:
      if (is_static) break;
      DocsSetName(url, f.set, "", f.context);
      o.Raw("<A HREF=\"");
      PutURL(o, url);
      o.Raw("\"\nonMouseover=\"DoRoll('iih','ih2')\" onMouseout=\"DoRoll('iih','ih1')\">\n");
      // The buffer is emptied before its second use, so that ArtName starts from an empty string
      // as it does in ButtonLink.
      url[0] = '\0';
      ArtName(url, "help1.gif", f.set, f.context);
      o.Raw("<IMG name=iih width=89 height=77 border=0 src=\"");
      PutURL(o, url);
      o.Raw("\" alt=\"Help\"></A>\n");
      break;
    case kManual:
      DocsSetName(url, f.set, "", f.context);
      PutURL(o, url);
      break;
    case kConfigBtn:
      if (is_static) break;
      ButtonLink(o, b && b->config ? b->config : "/config", f, "<IMG width=31 height=31 border=0 vspace=2",
                 "config.gif", "Configure");
      break;
    case kConfig:
      // The comma expression lets CmdName fill url first and then passes url on; the other link
      // cases use the same form.
      if (b && b->config)
        PutURL(o, b->config);
      else
        PutURL(o, (CmdName(url, "config", f.context), url));
      break;
    case kReport: {
      CmdSetName(url, f.set, "report", f.context);
      // A served page writes only the link here; the "/1F" after the macro stays in the template
      // and is copied behind it.
      if (!is_static) {
        PutURL(o, url);
        break;
      }
      // A static page links to the file named after the report code that
      // follows in the template ("%%%report/1F" gives "report-1F.html").
      size_t n = std::strlen(url);
      // The ending is taken off so that the report code can go in front of it; the length test
      // keeps the comparison inside the string.
      if (n >= 5 && std::strcmp(url + n - 5, ".html") == 0) url[n - 5] = '\0';
      PutURL(o, url);
      int used = 0;
      if (after[0]) {
        // The first character is the separator and is replaced by "-". The next two are the code,
        // and the loop stops early if the template ends.
        used = 1;
        o.Raw("-");
        for (int i = 1; i <= 2 && after[i]; i++, used++) o.Text(after + i, 1);
        // A third code character is taken only when it is a letter or digit, so "/1F0" gives
        // "-1F0.html" and uses 4, while the quote after "/1F" stays in the template.
        if (used == 3 && (IsAlpha(after[3]) || IsDigit(after[3]))) o.Text(after + 3, 1), used++;
      }
      o.Raw(".html");
      return length + used;
    }
    case kProcess:
      PutURL(o, (CmdName(url, "process", f.context), url));
      break;
    case kTitle:
      o.Text(f.title);
      break;
    case kHeadExtra:
      if (f.nested) break;
      for (const char* extra : {f.headExtra, f.headExtra2}) {
        if (!extra) continue;
        Frame inner = f;
        // The copy carries no extras and is marked nested, so a head-extra macro inside an extra
        // writes nothing.
        inner.headExtra = inner.headExtra2 = inner.bodyExtra = nullptr;
        inner.nested = true;
        Expand(o, extra, inner);
      }
      break;
    case kBodyExtra:
      o.Raw(f.bodyExtra);
      break;
    case kRelease:
      o.Raw(kReleaseDate);
      break;
    case kArt: {
      // ArtName is asked for an empty file name and the last character of its answer is dropped,
      // because templates bring their own slash, as in "%%%art/ball.gif".
      ArtName(url, "", f.set, f.context);
      size_t n = std::strlen(url);
      if (n) url[n - 1] = '\0';
      PutURL(o, url);
      break;
    }
    case kMain:
      PutURL(o, (CmdName(url, is_static ? "index" : "main", f.context), url));
      break;
    case kCurMain:
      PutURL(o, (CmdSetName(url, f.set, is_static ? "index" : "main", f.context), url));
      break;
    case kAdmin: {
      const char* address = CFGStr(cfg::AdminAddr, 0);
      o.Text(*address ? address : kDefaultContact);
      break;
    }
    case kBgcolor:
      o.Text(SetStrOr(cfg::BackColor, f.set));
      break;
    case kVersion:
      o.Raw(kVersionText);
      break;
    case kIfScreen:
    case kIfReport:
    case kIfCalc: {
      // Calculated values need both the report and its set entry, so IF-CALC holds only when the
      // page passes both.
      const bool condition = macro == kIfScreen   ? !is_static
                             : macro == kIfReport ? b && b->spreadsheetPage
                                                  : f.report && f.setEntry;
      // A true condition skips nothing; its text is expanded until the ELSE or END-IF is met as a
      // macro of its own.
      return length + (condition ? 0 : SkipLength(after, true));
    }
    case kElse:
      // Reached when the true part has been written, since a false condition jumps past the ELSE.
      // The rest up to the END-IF is skipped.
      return length + SkipLength(after, false);
    case kEndIf:
    case kCopyright:
      break;
    case kSiteName:
      if (f.set <= 0 || f.set > CFGNumSets())
        o.Raw("Global");
      else
        o.Text(CFGStr(cfg::SiteName, f.set));
      break;
    case kLogo: {
      if (f.nested) break;
      const char* logo = SetStrOr(cfg::Logo, f.set);
      Frame inner = f;
      inner.headExtra = inner.headExtra2 = inner.bodyExtra = nullptr;
      // A logo text that names the logo macro would otherwise expand itself again and again.
      inner.nested = true;
      Expand(o, logo && *logo ? logo : default_logo, inner);
      break;
    }
    case kSpreadsheetPageBtn:
      if (b && b->spreadsheetPage)
        ButtonLink(o, b->spreadsheetPage, f, "<IMG width=32 height=32 border=0", "page-xls.gif", "Page as XLS");
      break;
    case kOverview:
      PutURL(o, (CmdSetName(url, f.set, "overview", f.context), url));
      break;
    case kMenu:
      PutURL(o, (CmdSetName(url, f.set, "menu", f.context), url));
      break;
    case kSpreadsheetBtn:
      // The button depends on the page's spreadsheet URL; the URL of the whole report is
      // preferred, and the page's own stands in when it is null.
      if (b && b->spreadsheetPage)
        ButtonLink(o, b->spreadsheet ? b->spreadsheet : b->spreadsheetPage, f,
                   "<IMG width=33 height=32 border=0 vspace=2", "xls.gif", "Report as XLS");
      break;
    case kSpreadsheetPage:
      if (b && b->spreadsheetPage) PutURL(o, b->spreadsheetPage);
      break;
    case kSpreadsheet:
      if (b && b->spreadsheetPage) PutURL(o, b->spreadsheet ? b->spreadsheet : b->spreadsheetPage);
      break;
    case kTextBtn:
      if (b && b->text) ButtonLink(o, b->text, f, "<IMG width=28 height=32 border=0", "text.gif", "Page as Text");
      break;
    case kText:
      if (b && b->text) PutURL(o, b->text);
      break;
    case kColhdcolor:
      o.Text(SetStrOr(cfg::SubheadColor, f.set));
      break;
    case kDatehdcolor:
      o.Text(SetStrOr(cfg::HeadingColor, f.set));
      break;
    case kDatehdtxtcolor:
      o.Text(SetStrOr(cfg::AltTextColor, f.set));
      break;
    case kAltcolor:
      o.Text(SetStrOr(cfg::AltColor, f.set));
      break;
    case kPort: {
      const char* colon = std::strchr(f.context, ':');
      if (!colon || !IsDigit(colon[1])) break;
      o.Raw(":");
      for (const char* p = colon + 1; IsDigit(*p); p++) o.Raw(p, 1);
      break;
    }
    case kHost:
      // The host is everything before the first colon or slash, or the whole context when it has
      // neither.
      o.Text(f.context, std::strcspn(f.context, ":/"));
      break;
    case kDomain:
      o.Text(SetStrOr(cfg::Domain, f.set));
      break;
    case kPopup: {
      if (f.headerContext == kFrameNoPopup) break;
      // Room for the drop-down's form, written by its builder into this text.
      char* at = o.end();
      char* end;
      // Values 2 to 12 use the overview list. Both 2 and 3 select entry 1, and 12 selects entry
      // 10, the last one.
      if (f.headerContext >= kFrameReport && f.headerContext <= 12)
        end = PutRepPopup(at, 0, nullptr, overview_list, 10, f.headerContext == kFrameReport ? 1 : f.headerContext - 2,
                          f.set, false, f.context);
      else
        end = PutRepPopup(at, 0, nullptr, global_list, 2, 1, f.set, false, f.context);
      // The builder wrote straight into the page text, so the writer has to be moved to the new
      // end before anything else is appended.
      o.Skip(end);
      break;
    }
    case kFromToCalc:
      o.Skip(PutCalculated(o.end(), f.report, f.setEntry, f.context));
      break;
    case kGblConfigBtn:
      // Links to the global configuration page by its path: the page context
      // of a served page has no scheme, so it can't lead a link by itself.
      if (is_static) break;
      CmdName(url, "config", f.context);
      ButtonLink(o, url, f, "<IMG width=31 height=31 border=0 vspace=2", "config.gif", "Configure");
      break;
    case kGblConfig:
      PutURL(o, (CmdName(url, "config", f.context), url));
      break;
    case kTextSize: {
      int used = 0;
      o.Num(TextSize(after, &used));
      return length + used;
    }
    case kCss:
      RootName(url, f.set, f.context);
      PutURL(o, url);
      o.Raw("qel.css");
      break;
    // Listed so that the switch names each enumerator; no macro name has this number.
    case kMacroCount:
      break;
  }
  return length;
}

void Expand(PageOut& o, const char* text, const Frame& f) {
  if (!text) return;
  const char* p = text;
  // Expansion also ends once the page buffer is full, which leaves the rest of the template
  // unwritten.
  while (*p && !o.full()) {
    // Copy the run up to the next CR or '%' as it is: templates are trusted.
    size_t run = std::strcspn(p, "\r%");
    o.Raw(p, run);
    p += run;
    if (!*p) break;
    if (*p == '\r') {
      // A CR before an LF is dropped and the LF follows with the next run; a CR on its own is
      // kept.
      if (p[1] != '\n') o.Raw("\r", 1);
      p++;
    } else if (p[1] == '%' && p[2] == '%') {
      p += 3;
      // The returned count covers the name and any argument or skipped text, so p lands on the
      // next text to copy.
      p += ExpandOne(o, p, f);
    } else {
      // One or two '%' are ordinary text, as in the width="100%" of the default header.
      o.Raw("%", 1);
      p++;
    }
  }
}

Frame MakeFrame(int set, const char* context, const char* title, const char* headExtra, const char* headExtra2,
                const char* bodyExtra, const ButtonDef* buttons, const ReportEntry* report, const SetEntry* setEntry,
                unsigned headerContext, bool nested) {
  return Frame{set, context ? context : "", title, headExtra, headExtra2, bodyExtra,
               buttons, report, setEntry, headerContext, nested};
}

}  // namespace

char* PutTemplate(char* out, const char* text, int set, const char* context, const char* title,
                  const char* headExtra, const char* headExtra2, const char* bodyExtra, const ButtonDef* buttons,
                  const ReportEntry* report, const SetEntry* setEntry, unsigned headerContext, bool nested) {
  PageOut o(out + std::strlen(out));
  Expand(o, text,
         MakeFrame(set, context, title, headExtra, headExtra2, bodyExtra, buttons, report, setEntry, headerContext,
                   nested));
  return o.end();
}

char* Put1Template(char* out, const char* text, int set, const char* context, const char* title,
                   const char* headExtra, const char* headExtra2, const char* bodyExtra, const ButtonDef* buttons,
                   const ReportEntry* report, const SetEntry* setEntry, unsigned headerContext, bool nested,
                   int* consumed) {
  PageOut o(out + std::strlen(out));
  // The text starts at the macro's name, as it does when Expand calls ExpandOne. A count of 0
  // tells the caller that no name matched.
  const int used = ExpandOne(o, text,
                             MakeFrame(set, context, title, headExtra, headExtra2, bodyExtra, buttons, report,
                                       setEntry, headerContext, nested));
  if (consumed) *consumed = used;
  return o.end();
}

char* PutHeader(char* out, int set, const char* title, const char* subtitle, const char* context,
                const char* headExtra, const char* bodyExtra, const ButtonDef* buttons, const ReportEntry* report,
                const SetEntry* setEntry, unsigned headerContext) {
  if (!context) context = "";
  char* end = out + std::strlen(out);
  // "@" and "+" mark output without the HTML frame, so neither the template nor the spacer image
  // is written for them.
  const bool framed = context[0] != '@' && context[0] != '+';
  if (context[0] == '@' && subtitle) {
    PageOut o(end);
    end = o.Text(subtitle).Raw("\n").end();
  } else if (framed) {
    const char* header = SetStrOr(cfg::Header, set);
    // my_scripts goes in as the second head extra and defines the DoPopup that PutNote's help
    // links call. A Header setting has to contain the head-extra macro to get it.
    end = PutTemplate(end, header && *header ? header : default_head, set, context, title, headExtra, my_scripts,
                      bodyExtra, buttons, report, setEntry, headerContext, false);
  }
  PageOut o(end);
  // The user's title is HTML by design, like the header.
  o.Raw(SetStrOr(cfg::UserTitle, set));
  if (framed) {
    if (subtitle) o.Raw("<SPAN class=title>").Text(subtitle).Raw("</SPAN><br>\n\n");
    char art[kLinkRoom] = "";
    ArtName(art, "clear.gif", set, context);
    o.Raw("<img src=").Attr(art).Raw(" height=7 width=1 alt=\"\"><br>\n");
  }
  return o.end();
}

char* PutFooter(char* out, int set, const char* context, const ButtonDef* buttons, const ReportEntry* report,
                const SetEntry* setEntry, unsigned headerContext) {
  if (!context) context = "";
  char* end = out + std::strlen(out);
  // Output that got no frame from PutHeader gets no foot either, so the tags stay balanced.
  if (context[0] == '@' || context[0] == '+') return end;
  const char* footer = SetStrOr(cfg::Footer, set);
  return PutTemplate(end, footer && *footer ? footer : default_footer, set, context, nullptr, nullptr, nullptr,
                     nullptr, buttons, report, setEntry, headerContext, false);
}

uint32_t PageModTime() {
  // Starts at 0, so the configuration time wins if ParseDate stores nothing.
  uint32_t release = 0;
  ParseDate(kReleaseDate, &release);
  const uint32_t changed = CFGModTime();
  return changed > release ? changed : release;
}

char* PutNote(char* out, int reportId, const char* fallback, bool narrow, const SetEntry* setEntry,
              const char* context) {
  if (!context) context = "";
  const char* note = CFRNote(reportId);
  if (!note) note = fallback ? fallback : "";
  const size_t length = std::strlen(note);
  PageOut o(out + std::strlen(out));
  // Long notes get a fixed width so that they wrap: over 70 characters in a narrow cell, over 100
  // in a wide one.
  o.Raw(narrow && length > 70 ? "<td width=450>" : !narrow && length > 100 ? "<td width=600>" : "<td>");
  // The first sentence ends at the first '.' or at a '?' not followed by a quote.
  const char* p = note;
  while (*p && *p != '.' && !(*p == '?' && p[1] != '\'')) p++;
  // The closing '.' or '?' is not written, as the help mark takes its place. "Who visits? Hosts by
  // hits." gives "Who visits", the "?" and then "Hosts by hits." on the second line.
  o.Text(note, p - note);
  if (*p) p++;
  if (reportId >= 0 && context[0] != '@') {
    char url[kLinkRoom] = "";
    // Without a set entry the link uses set 0.
    const int set = setEntry ? static_cast<int>(setEntry->h.name) : 0;
    DocsSetName(url, set, "reports.html", context);
    char query[32];
    // The id is written in hex as both query and anchor: 0x1F gives "?tag=1F#1F". Two full 32-bit
    // ids still fit the buffer.
    std::snprintf(query, sizeof query, "?tag=%02X#%02X", reportId, reportId);
    o.Raw("<A class=qu href=\"").Text(url).Raw(query).Raw("\" onClick=\"return DoPopup(this.href)\">?</A> ");
  } else {
    o.Raw("?");
  }
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
  if (*p) o.Raw("<br><span class=plain>").Text(p).Raw("</span>");
  o.Raw("</td>\n");
  return o.end();
}
