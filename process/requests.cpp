/*
 * Turns the request, query, cookie and referrer texts of a log entry into ids in the shared string
 * table and counts the records made from them. Requests and local referrers both pass through
 * ExtractLocalFile, so the same page is spelled the same in either role. The query and alias
 * fixups take an id and give one back, handing each replacement to TakeTemporary so that a text
 * used for one entry doesn't stay behind. Settings and tables come from the global crunch state,
 * which must be in place before the first call.
 */
#include "process/requests.h"

#include <cctype>
#include <cstring>

#include "config/cfgdesc.h"
#include "config/flatview.h"
#include "database/datatable.h"
#include "database/merge.h"
#include "database/strtable.h"
#include "process/cleaners.h"
#include "process/crunch_run.h"
#include "process/entries.h"
#include "process/mergereader.h"

namespace {

bool IsArgSep(char c) { return c == '&' || c == ';' || c == '?'; }

void Lower(char* text) {
  for (; *text; ++text) *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

// Bounded copy with NUL; returns the bytes copied.
size_t CopyCut(char* out, const char* text, size_t max) {
  size_t n = strnlen(text, max);
  std::memcpy(out, text, n);
  out[n] = '\0';
  return n;
}

}  // namespace

uint32_t TakeTemporary(const char* text, uint32_t* temporary) {
  const uint32_t id = crunch.st->Insert(text);
  if (id == 0) return 0;
  // Equal texts share one id, so releasing an unchanged id could free the very text about to be
  // returned.
  if (*temporary && *temporary != id) ReleaseTemporary(*temporary);
  *temporary = id;
  return id;
}

void ReleaseTemporary(uint32_t id) {
  if (!id) return;
  crunch.st->Ref(id);
  crunch.st->UnRef(id);
}

uint32_t FigureFileFlags(const FileEntry* record) {
  const char* ext = crunch.st->Get(record->ext);
  uint32_t flags;
  // The first matching list wins, so exactly one kind bit is set: an extension listed as both
  // graphic and page counts as graphic.
  if (FlMatchList(cfg::GraphicsExt, 0, ext)) flags = 2;
  else if (FlMatchList(cfg::PageExt, 0, ext)) flags = 1;
  else if (FlMatchList(cfg::DownloadExt, 0, ext)) flags = 4;
  else flags = 8;
  const int set = record->h.set;
  // This option guards the group patterns as well as the goals; without it only the kind bit comes
  // back.
  if (!CrOpts(set).has_goals) return flags;
  const char* name = crunch.st->Get(record->h.name);
  if (CrListMatch(cfg::Goal, set, name)) flags |= 16;
  if (CrListMatch(cfg::GoalTwo, set, name)) flags |= 32;
  for (int g = 0; g < 12; ++g)
    if (FlPatMatch(kGroupPatterns[g], set, name)) flags |= 1u << (10 + g);
  return flags;
}

void ExtractLocalFile(char* out, const char* path, int len, int set) {
  size_t n = CopyCut(out, path, kRequestBuffer - 1);
  // Cuts the query off at once unless the aliases are to see it: "/a.cgi?x=1" with len 6 becomes
  // "/a.cgi". With alias_query set, the cut waits until the global aliases have run.
  if (len > 0 && len < kRequestBuffer && !crunch.alias_query && static_cast<size_t>(len) < n) {
    out[len] = '\0';
    n = static_cast<size_t>(len);
  }
  if (crunch.lowercase) Lower(out);
  int length = static_cast<int>(n);
  FigureDirAlias(out, &length);
  // Both placeholders start with '(' and return before the aliases; FixupLocalRef tests that
  // character to keep a query off them.
  if (CrListMatch(cfg::FileIgn, 0, out)) {
    std::strcpy(out, "(Filtered)");
    return;
  }
  if (crunch.num_sets > 1 && CrOpts(set).dir_strip == 0 && !CrListMatch(cfg::SFileList, set, out)) {
    std::strcpy(out, "(Not in sub-report)");
    return;
  }
  char rewritten[kRequestBuffer];
  const bool applied = FlPatReplace(cfg::ALReqTo, 0, out, rewritten, sizeof rewritten);
  rewritten[sizeof rewritten - 1] = '\0';
  // The delayed cut, made in whichever buffer holds the result. A len of 0 means the caller wants
  // the query kept.
  if (crunch.alias_query && len != 0) {
    char* mark = std::strchr(applied ? rewritten : out, '?');
    if (mark) *mark = '\0';
  }
  if (applied) std::strcpy(out, rewritten);
  if (CrOpts(set).has_aliases && FlPatReplace(cfg::ALReqTo, set, out, rewritten, sizeof rewritten)) {
    rewritten[sizeof rewritten - 1] = '\0';
    std::strcpy(out, rewritten);
  }
}

uint32_t FigureLocalFile(const char* path, int set) {
  char out[kRequestBuffer];
  ExtractLocalFile(out, path, 0, set);
  return crunch.st->Insert(out);
}

int LocateOneQuery(const char* query, const char* name, const char** value, int* length) {
  if (!query || !name || !*name) return 0;
  const size_t name_len = std::strlen(name);
  const char* p = query;
  while (*p) {
    // Tested only at the start of an argument and up to the '=', so "id" matches neither "pid=3"
    // nor "idx=3".
    if (std::strncmp(p, name, name_len) == 0 && p[name_len] == '=') {
      const char* v = p + name_len + 1;
      const char* end = v;
      while (*end && !IsArgSep(*end)) ++end;
      // An empty value doesn't end the search: "id=&id=7" yields "7" with length 1.
      if (end > v && *v != '?') {
        *value = v;
        *length = static_cast<int>(end - v);
        return 1;
      }
    }
    while (*p && !IsArgSep(*p)) ++p;
    if (*p) ++p;
  }
  return 0;
}

uint32_t FixupOneQueryArg(uint32_t id, const char* query, const char* name, uint32_t* temporary) {
  const char* value;
  int length;
  if (!LocateOneQuery(query, name, &value, &length)) return id;
  const char* request = crunch.st->Get(id);
  const size_t request_len = std::strlen(request), name_len = std::strlen(name);
  // One byte each goes to '?' and '=': "/a" with id=7 needs 2 + 1 + 2 + 1 + 1 = 7 bytes. A text
  // too long is left out whole rather than cut.
  const size_t total = request_len + 1 + name_len + 1 + static_cast<size_t>(length);
  if (total > kRequestBuffer - 1) return id;
  char text[kRequestBuffer];
  char* p = text;
  std::memcpy(p, request, request_len);
  p += request_len;
  *p++ = '?';
  std::memcpy(p, name, name_len);
  p += name_len;
  *p++ = '=';
  std::memcpy(p, value, static_cast<size_t>(length));
  p[length] = '\0';
  const uint32_t fixed = TakeTemporary(text, temporary);
  return fixed ? fixed : id;
}

uint32_t FixupSubAlias(uint32_t id, int set, uint32_t* temporary) {
  char text[kRequestBuffer];
  if (!FlPatReplace(cfg::ALReqTo, set, crunch.st->Get(id), text, sizeof text)) return id;
  text[sizeof text - 1] = '\0';
  if (!text[0]) return id;
  const uint32_t fixed = TakeTemporary(text, temporary);
  return fixed ? fixed : id;
}

bool SplitUrl(const char* text, UrlParts* u) {
  const char* colon = text;
  while (*colon && *colon != ':' && *colon != '/') ++colon;
  // The scan stops at the first '/' too, so a "://" further on, in a path or query, doesn't make a
  // local path a URL.
  if (*colon != ':' || colon[1] != '/' || colon[2] != '/') return false;
  const char* host = colon + 3;
  const char* end = host;
  while (*end && *end != '/' && *end != '(') {
    // Each '@' moves the host start, so the last one counts. A port is not split off and stays in
    // the host.
    if (*end == '@') host = end + 1;
    ++end;
  }
  size_t n = static_cast<size_t>(end - host);
  while (n > 0 && host[n - 1] == '.') --n;
  if (n > kUrlHostMax) n = kUrlHostMax;
  std::memcpy(u->host, host, n);
  u->host[n] = '\0';
  u->scheme_end = colon;
  u->rest = end;
  return true;
}

uint32_t FixupLocalRef(const char* referrer, uint32_t ref_len, const char* ref_query, int set) {
  if (!referrer || ref_len == 0) return 0;
  UrlParts u;
  const bool web = (std::strncmp(referrer, "http", 4) == 0 || std::strncmp(referrer, "ftp", 3) == 0);
  // A referrer from elsewhere, or one that can't be split, is interned as it stands. A local one
  // gets its own scheme, the set's Domain text and a path treated like a request.
  if (!web || !SplitUrl(referrer, &u) || !FlMatchList(cfg::Domain, set, u.host))
    return crunch.st->Insert(referrer, static_cast<int>(ref_len));
  char text[kReferrerBuffer];
  const size_t scheme_len = static_cast<size_t>(u.scheme_end - referrer);
  const char* domain = FlStr(cfg::Domain, set);
  size_t n = 0;
  auto append = [&](const char* s, size_t len) {
    // Clips to the room left and keeps the closing NUL, so the pieces can be added without checks
    // of their own.
    if (len > sizeof text - 1 - n) len = sizeof text - 1 - n;
    std::memcpy(text + n, s, len);
    n += len;
    text[n] = '\0';
  };
  append(referrer, scheme_len);
  append("://", 3);
  append(domain, std::strlen(domain));
  const char* path = *u.rest == '/' ? u.rest : "/";
  int path_len = 0;
  if (ref_query && *u.rest == '/' && ref_query > u.rest) path_len = static_cast<int>(ref_query - u.rest);
  char local[kRequestBuffer];
  ExtractLocalFile(local, path, path_len, set);
  append(local, std::strlen(local));
  if (local[0] != '(') {
    const size_t query_len = ref_query ? std::strlen(ref_query) : 0;
    const CrunchSetOpts& o = CrOpts(set);
    // With uri_quest the whole query is kept if it fits; one too long falls through to the single
    // req_tag argument.
    if (crunch.uri_quest && (!ref_query || n + query_len < sizeof text)) {
      if (ref_query) append(ref_query, query_len);
    } else if (o.req_tag && ref_query) {
      const char* value;
      int length;
      const size_t tag_len = std::strlen(o.req_tag);
      // The 2 stands for '?' and '=', and the strict comparison leaves the NUL its byte, so the
      // argument is never cut halfway.
      if (LocateOneQuery(ref_query + 1, o.req_tag, &value, &length) &&
          n + 2 + tag_len + static_cast<size_t>(length) < sizeof text) {
        append("?", 1);
        append(o.req_tag, tag_len);
        append("=", 1);
        append(value, static_cast<size_t>(length));
      }
    }
  }
  return crunch.st->Insert(text);
}

void CheckDirNoSlash(int set, FileEntry* record) {
  StringTable& st = *crunch.st;
  const char* text = st.Get(record->h.name);
  const size_t text_len = std::strlen(text);
  if (text_len < 2) return;
  // The slash belongs before the query: "/docs?x=1" pairs with "/docs/?x=1".
  size_t path_len = std::strcspn(text, "?;");
  if (path_len > kRequestBuffer - 1) return;
  const char* query = text + path_len;
  const size_t query_len = text_len - path_len;
  char other[kRequestBuffer + 2];
  if (std::strcmp(st.Get(record->ext), "/") != 0) {
    if (path_len + 1 + query_len > sizeof other - 1) return;
    std::memcpy(other, text, path_len);
    other[path_len] = '/';
    std::memcpy(other + path_len + 1, query, query_len);
    other[path_len + 1 + query_len] = '\0';
    const uint32_t id = st.Find(other);
    if (!id || id == record->h.name) return;
    AnyEntry* dir = crunch.dt->Find(set, kRequest, id);
    if (!dir || dir->file.hits.hits == 0) return;
    record->alias = id;
    st.Ref(id);
    return;
  }
  if (path_len == 0 || text[path_len - 1] != '/') return;
  size_t n = path_len - 1;
  std::memcpy(other, text, n);
  if (query_len && (*query == '?' || *query == ';')) {
    if (n + query_len > sizeof other - 1) return;
    std::memcpy(other + n, query, query_len);
    n += query_len;
  }
  other[n] = '\0';
  const uint32_t id = other[0] ? st.Find(other) : 0;
  if (!id || id == record->h.name) return;
  AnyEntry* plain = crunch.dt->Find(set, kRequest, id);
  // A record with an alias is already paired, so its counts are not added again.
  if (!plain || plain->file.alias) return;
  plain->file.alias = record->h.name;
  st.Ref(record->h.name);
  // The kind, goal and group bits belong to the directory's own name, so whatever the merge makes
  // of them is thrown away.
  const uint32_t flags = record->file_flags;
  // The slash-less record keeps its string fields (it is dropped with them at
  // the end of the run), so the merge touches no reference.
  const uint32_t ext = record->ext, alias = record->alias;
  EntrySum(reinterpret_cast<AnyEntry*>(record), plain, crunch.week1day);
  record->ext = ext;
  record->alias = alias;
  record->file_flags = flags;
}

void FigureArgs(uint32_t request, const char* query, int set, uint32_t bytes, int kind,
                bool error) {
  if (!query) return;
  char arg[kArgMax + 1];
  const char* p = query;
  while (*p) {
    size_t n = 0;
    while (*p && !IsArgSep(*p)) {
      if (n < kArgMax) arg[n++] = *p;
      ++p;
    }
    arg[n] = '\0';
    // Taken as one separator; otherwise "a=1&amp;b=2" would also count an argument "amp".
    if (*p == '&' && std::strncmp(p, "&amp;", 5) == 0) p += 5;
    else if (*p) ++p;
    if (n == 0) continue;
    if (!CrListMatch(cfg::CGIInclude, 0, arg) || CrListMatch(cfg::CGIExclude, set, arg)) continue;
    const uint32_t id = crunch.st->Insert(arg);
    if (AnyEntry* r = InsertEntry(set, kCGIArgument, id)) CountHit(&r->hitsonly.hits, bytes, kind, error);
    DualHit(kRequestCGIArg, id, request, set);
  }
}

void FigureCookie(const char* cookie, int set, uint32_t bytes, int kind, bool error) {
  if (!cookie) return;
  char text[kCookieMax + 1];
  const char* p = cookie;
  while (*p) {
    size_t n = 0;
    while (*p && *p != ';') {
      if (n < kCookieMax) text[n++] = *p;
      ++p;
    }
    text[n] = '\0';
    if (*p == ';') {
      ++p;
      // Drops the blank after ';', which may be logged as '+', so that "b=2" is the same cookie
      // wherever it stands in the header. Only one is dropped.
      if (*p == ' ' || *p == '+') ++p;
    }
    if (n == 0) continue;
    const uint32_t id = crunch.st->Insert(text);
    if (AnyEntry* r = InsertEntry(set, kCookie, id)) CountHit(&r->hitsonly.hits, bytes, kind, error);
  }
}
