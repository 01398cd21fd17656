/*
 * Turns one request into a finished response in the record's buffer. The path is read from left to
 * right, first the sub-report prefix and then the keyword, and the access decision may replace the
 * sub-report before a handler sees it. A handler installed in the shared table goes before a
 * built-in one. Failures travel through the error queue: it is emptied at the start, a queued
 * message keeps the handler from running or discards what it wrote, and the error page is then
 * written over the same buffer.
 */
#include "server/dispatch.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/assert.h"
#include "common/dates.h"
#include "common/errqueue.h"
#include "common/text.h"
#include "config/config.h"
#include "server/access.h"
#include "server/art.h"
#include "server/docs.h"
#include "server/errorpage.h"
#include "server/pageout.h"

// The position of a text is its PageKeyword value, because ReadKeyword casts the matched index to
// the enum. Adding or moving an entry means changing both lists alike.
const char* const page_names[kPageKeywords + 1] = {
    "MAIN",     "INDEX",    "SELECT",        "MENU",     "REPORT",       "REPTEXT",
    "REPXLS",   "FULLXLS",  "CUSTOM",        "FAN",      "SPETABLE",     "SPETEXT",
    "SPEXLS",   "OVERVIEW", "OVERTEXT",      "OVERXLS",  "LINKS",        "GRAPH",
    "COMPARE",  "STATUS",   "PROXY",         "CONFIG",   "ADD",          "UPDATE",
    "CONFIG-REPORT", "DEFINE", "UNDEFINE",   "LISTEDIT", "LISTUP",       "LISTDEL",
    "AUTO",     "AUTO-SET", "AUTO-MAKE",     "REST-LIST", "RESTORE",     "CONFIRM",
    "CONF-ACTION", "PROCESS", "TOOLS",       "DOTOOL",   "GUESS-FORMAT", "VERSION",
    "SEARCH",   "GREP",     "ART",           "DOCS",     "FAVICON.ICO",  "ROBOTS.TXT",
    "QEL.css",  nullptr};

namespace {

// Filled at start-up, read by every worker afterwards.
std::atomic<PageHandler> handlers[kPageKeywords];

// The sub-report a keyword's handler is given when the request is not bound.
enum class UnboundSet { kAsIs, kZero, kOne };

// Applies only to requests without a bound sub-report: the main and index pages get 0, the listed
// single-report pages get 1, and the others get the number as it was read.
UnboundSet UnboundRule(PageKeyword keyword) {
  switch (keyword) {
    case kPageMain:
    case kPageIndex:
      return UnboundSet::kZero;
    case kPageFan:
    case kPageSpeTable:
    case kPageSpeText:
    case kPageSpeXls:
    case kPageStatus:
    case kPageProxy:
    case kPageGrep:
      return UnboundSet::kOne;
    default:
      return UnboundSet::kAsIs;
  }
}

bool TextForm(PageKeyword keyword) {
  return keyword == kPageRepText || keyword == kPageRepXls || keyword == kPageSpeText ||
         keyword == kPageSpeXls || keyword == kPageOverText || keyword == kPageOverXls;
}

// Reads the sub-report prefix at *p: a number, or '~', '.' or '$' and a key.
void ReadPrefix(const char** p, int* set, bool* number_given) {
  const char* s = *p;
  // Without a prefix, a sole sub-report is chosen as number 1; with several the result is 0, as
  // for a key that matches none.
  int sets = CFGNumSets();
  *number_given = false;
  if (*s >= '0' && *s <= '9') {
    long number = 0;
    while (*s >= '0' && *s <= '9') {
      // Stops growing at seven digits so the value cannot overflow, while the remaining digits are
      // still consumed: "12345678901" reads as 1234567, which then fails the range test unless
      // that many sub-reports exist.
      if (number < 1000000) number = number * 10 + (*s - '0');
      s++;
    }
    *set = static_cast<int>(number);
    *number_given = true;
    if (*s == '/') s++;
  } else if (*s == '~' || *s == '.' || *s == '$') {
    char key[65];
    int n = 0;
    // Characters past the 64th are skipped rather than stored, so the path still continues at the
    // next '/'.
    for (s++; *s && *s != '/'; s++)
      if (n < 64) key[n++] = *s;
    key[n] = '\0';
    *set = 0;
    for (int i = 1; i <= sets; i++)
      if (std::strcmp(CFGStr(cfg::SetKey, i), key) == 0) {
        *set = i;
        break;
      }
    if (*s == '/') s++;
  } else {
    *set = sets == 1 ? 1 : 0;
  }
  *p = s;
}

// An empty path or a leading '/' means the main page. For an unknown keyword it returns before
// touching *p and *slash. "REPORT/x" leaves *slash true and *p at "x".
PageKeyword ReadKeyword(const char** p, bool* slash) {
  const char* s = *p;
  int index = kPageMain;
  if (*s != '\0' && *s != '/') {
    index = MatchVect(s, page_names);
    if (index < 0) return kPageUnknown;
    s += std::strlen(page_names[index]);
  }
  *slash = *s == '/';
  if (*slash) s++;
  *p = s;
  return static_cast<PageKeyword>(index);
}

bool Loopback(const char* address) { return std::strncmp(address, "127.", 4) == 0; }

// The host and port the browser addressed, as the Host header gave them (the
// request layer has checked its form), else the server's own.
void OwnAuthority(const CGIRecord* record, char* out, int size) {
  // The fallback leaves out port 80, the http default, which browsers omit from the address as
  // well.
  const char* given = record->request ? record->request->GetAux("HOST", 0) : nullptr;
  if (given && ValidHostHeader(given))
    StrCopy(out, given, size);
  else if (record->port == 80)
    StrCopy(out, record->host, size);
  else
    std::snprintf(out, size, "%s:%d", record->host, record->port);
}

bool IsPost(const CGIRecord* record) {
  const char* line = record->request ? record->request->GetAux(":METHOD", 0) : nullptr;
  return line && Match("POST", line);
}

// The text is copied whole, so it must fit the response buffer. The returned end lies before the
// terminator, which keeps the terminator out of the length.
char* TextPage(PageCall& call, const char* text, unsigned char type) {
  CGIHeader(call.header, type, "text/plain", 0, -1, nullptr);
  std::strcpy(call.buffer, text);
  return call.buffer + std::strlen(text);
}

// The built-in handlers; null means the keyword's handler comes from above.
char* BuiltIn(PageKeyword keyword, PageCall& call) {
  switch (keyword) {
    case kPageRobots:
      return TextPage(call, "User-agent: *\nDisallow: /\n", kResultOK);
    case kPageFavicon:
      return TextPage(call, "Not found!\n", kResultNotFound);
    case kPageArt: {
      // The name may follow the keyword as a path or as a query.
      const char* name = call.rest[0] ? call.rest : call.query;
      if (name[0] == '\0' || std::strlen(name) > 32) {
        // Returning the buffer's start, not null, tells the caller that the keyword was handled;
        // null would queue an unknown-request message as well.
        std::snprintf(ErrStr(), kErrSlotSize, "Invalid art name '%s'.", name);
        return call.buffer;
      }
      long length = 0;
      // The end comes from the reported length, since image data may contain zero bytes.
      return DoBuiltinArt(call.header, name, call.buffer, &length) ? call.buffer + length : call.buffer;
    }
    case kPageDocs:
      return DocsPage(call);
    default:
      return nullptr;
  }
}

}  // namespace

void DispatchSetHandler(PageKeyword keyword, PageHandler handler) {
  // kPageUnknown equals kPageKeywords and so is refused: it has no slot in the table.
  QEL_CHECK("Dispatcher", keyword >= 0 && keyword < kPageKeywords, "keyword >= 0 && keyword < kPageKeywords");
  handlers[keyword].store(handler);
}

void BuildBase(char* out, int size, const char* host, int port) {
  if (port == 80)
    std::snprintf(out, size, "%s/", host);
  else
    std::snprintf(out, size, "%s:%d/", host, port);
}

void MyCGIProcess(CGIHeadRec* header, CGIRecord* record) {
  QEL_CHECK("Dispatcher", record != 0, "theCGIRec!=0");
  QEL_CHECK("Dispatcher", record->responseData != 0, "theCGIRec->responseData!=0");
  char* buffer = record->responseData;
  buffer[0] = '\0';
  // Page writers find the end of the response buffer through this binding.
  PageBufferScope page_buffer(buffer, kResponseBufferSize);
  uint32_t build_date = 0;
  ParseDate("7/22/10", &build_date);
  // The default header for HTML pages; handlers with another type or status replace it.
  CGIHeader(header, kResultOK, "text/html; charset=utf-8", build_date, -1, nullptr);

  char base[300];
  BuildBase(base, sizeof base, record->host, record->port);
  // ErrCount decides below whether the page is replaced, so messages left from earlier work must
  // go first.
  ErrReset();

  const char* p = record->path;
  if (*p == '/' || *p == '?') p++;
  int set;
  bool number_given;
  ReadPrefix(&p, &set, &number_given);
  bool bound = set >= 1 && set <= CFGNumSets();
  // Kept for the unknown-request message, because ReadKeyword moves p.
  const char* keyword_text = p;
  bool slash = false;
  PageKeyword keyword = ReadKeyword(&p, &slash);

  AccessDecision access = DecideAccess(keyword, set, bound, number_given, record->userName,
                                       record->password, Loopback(record->clientAddress));
  char* end;
  // Both refusals return at once, with the header their page function was given and without
  // reaching any handler.
  if (!access.allowed) {
    end = NotAuthorizedPage(buffer, header, access.realm);
    record->responseLength = static_cast<int32_t>(end - buffer);
    return;
  }
  // Anything that changes state must come from one of our own pages, so that
  // a page elsewhere cannot make the user's browser change settings.
  if (IsPost(record) || ChangesState(keyword)) {
    char own[300];
    OwnAuthority(record, own, sizeof own);
    if (!FromOwnPage(record->request, own)) {
      end = ForbiddenPage(buffer, header);
      record->responseLength = static_cast<int32_t>(end - buffer);
      return;
    }
  }

  // The access decision may name another sub-report than the path did, so everything below uses
  // its answer.
  set = access.set;
  bound = access.bound;
  // The queued message makes the ErrCount test below skip the handler. A sole sub-report and the
  // administrator keywords are exempt.
  if (set >= 1 && set <= CFGNumSets() && !NeedsAdminLogin(keyword) &&
      CFGLong(cfg::SiteDisable, set) && CFGNumSets() > 1)
    std::snprintf(ErrStr(), kErrSlotSize, "200:Reports are disabled!");

  end = buffer;
  if (ErrCount() == 0) {
    PageCall call{};
    call.buffer = buffer;
    call.header = header;
    UnboundSet rule = UnboundRule(keyword);
    // For an unbound request with set 0, FAN gets 1, MAIN gets 0 and REPORT keeps 0.
    call.set = bound || rule == UnboundSet::kAsIs ? set : rule == UnboundSet::kZero ? 0 : 1;
    call.bound = bound;
    call.multi = access.multi;
    call.admin = access.admin;
    call.slash = slash;
    call.number_given = number_given;
    call.rest = p;
    call.query = record->query ? record->query : "";
    call.base = base;
    call.context = TextForm(keyword) ? "@" : base;
    call.userName = record->userName;
    call.password = record->password;
    call.formCount = record->formCount;
    call.formFields = record->formFields;
    call.request = record->request;
    // The range test comes before the index, as kPageUnknown lies one past the table's end.
    PageHandler handler = keyword < kPageKeywords ? handlers[keyword].load() : nullptr;
    char* built = handler ? nullptr : keyword < kPageKeywords ? BuiltIn(keyword, call) : nullptr;
    if (handler)
      end = handler(call);
    else if (built)
      end = built;
    else
      std::snprintf(ErrStr(), kErrSlotSize, "404:Unknown request '%s'.", keyword_text);
    if (!end) end = buffer;
  }
  long length = end - buffer;
  // Messages win over a page already written, even a complete one.
  if (ErrCount() > 0) {
    end = ErrorPage(buffer, header, base);
    length = end - buffer;
  }
  unsigned char type;
  // Read only now, since the handler or the error page may have changed the type.
  CGIGetHeader(header, &type, nullptr, nullptr, nullptr, nullptr);
  // For an answer already sent, the length counts bytes sent rather than text in the buffer, so it
  // is exempt. The old length is read as an argument before the assignment replaces it.
  if (length > kMaxPageLength && type != kResultSent) {
    length = std::sprintf(buffer, "Result overflow (%ld/%ld).\n", length, static_cast<long>(kResponseBufferSize));
    CGIHeader(header, kResultError, "text/plain", 0, -1, nullptr);
  }
  record->responseLength = static_cast<int32_t>(length);
}
