/*
 * Encodes and decodes form and URL text, splits, prints and resolves URLs, and holds reply header
 * and MIME type helpers. NetParseURL copies decoded and defaulted pieces into fixed arrays, while
 * ParseURL returns unterminated pointer-and-length slices of the caller's text. ResolveRelativeURL
 * mixes slices of base and relative, prints them with PrintURL and tidies the result with
 * NormalizeURL, so both inputs must stay apart from the output buffer. The functions keep no state
 * between calls.
 */
#include "common/webutil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

// Both tables are indexed by the same result type and must stay in step: entry 5 pairs 401 with
// "Not Authorized".
const int result_codes[kResultTypes] = {200, 404, 500, 302, 304, 401, 500, 200, 403};
const char* const result_strs[kResultTypes] = {"OK",           "File Not Found", "Internal Error",
                                               "Moved",        "Not Modified",   "Not Authorized",
                                               "Internal Error", "OK",           "Forbidden"};

namespace {

// Bytes the form encoder leaves as they are.
bool FormSafe(unsigned char c) {
  // '+' and '%' are not in the set, so a literal plus goes out as %2B and is not mistaken for an
  // encoded space. strchr would also match a NUL, but EncodeWith stops before it.
  return std::isalnum(c) || std::strchr("$-_.!*(),", c) != nullptr;
}

// Bytes the URL encoder leaves as they are.
bool URLSafe(unsigned char c) {
  // '%' passes through, so text that already holds escapes such as %20 is not encoded twice.
  return c >= 33 && c <= 126 && c != '<' && c != '>' && c != '"' && c != '\'';
}

bool SchemeChar(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '+' || c == '.';
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Shared loop of both encoders: safe bytes stay, a space becomes `space`,
// everything else "%XX"; stops before an encoding that does not fit in size.
void EncodeWith(char* out, const char* text, long size, bool (*safe)(unsigned char),
                const char* space) {
  if (size < 1) return;
  long used = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); p && *p; ++p) {
    char piece[4];
    int n;
    if (safe(*p)) {
      piece[0] = static_cast<char>(*p);
      n = 1;
    } else if (*p == ' ') {
      n = static_cast<int>(std::strlen(space));
      std::memcpy(piece, space, n);
    } else {
      piece[0] = '%';
      piece[1] = kPercentHex[*p >> 4];
      piece[2] = kPercentHex[*p & 15];
      n = 3;
    }
    // A piece goes in whole or not at all: with size 4, "a b" through URLEncodeLimit gives just
    // "a", as 1 + 3 exceeds the 3 usable bytes.
    if (used + n > size - 1) break;
    std::memcpy(out + used, piece, n);
    used += n;
  }
  out[used] = '\0';
}

// The scheme of a URL: a non-empty run of scheme characters followed by ':'.
// Returns its length, or 0 when the text has none.
size_t SchemeLength(const char* text, const char* end) {
  const char* q = text;
  while (q < end && SchemeChar(static_cast<unsigned char>(*q))) ++q;
  return (q > text && q < end && *q == ':') ? static_cast<size_t>(q - text) : 0;
}

void CopyCut(char* out, size_t width, const char* text, size_t length) {
  if (length > width - 1) length = width - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

void LowerCase(char* text) {
  for (; *text; ++text) *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

// Removes "." and ".." segments from the path [path, end) in place and
// returns the new end; the leading "/" is never removed.
char* RemoveDotSegments(char* path, char* end) {
  // out never passes in, so the path shrinks within its own storage. "/a/b/../c" copies "/a" and
  // "/b", meets "/../", drops "/b" again and copies "/c", leaving "/a/c".
  char* out = path;
  char* in = path;
  auto is = [&](const char* word) {
    size_t n = std::strlen(word);
    return static_cast<size_t>(end - in) >= n && std::memcmp(in, word, n) == 0;
  };
  auto drop_last = [&]() {
    // Steps back onto the slash of the last kept segment, which the next one overwrites; at the
    // start of the path it does nothing, so "/../x" gives "/x".
    while (out > path && *--out != '/') {
    }
  };
  while (in < end) {
    if (is("/./")) {
      in += 2;
    } else if (end - in == 2 && is("/.")) {
      in += 1;
      *in = '/';  // "/." at the end leaves its "/"
    } else if (is("/../")) {
      in += 3;
      drop_last();
    } else if (end - in == 3 && is("/..")) {
      in += 2;
      *in = '/';
      drop_last();
    } else {
      // Move one segment: its "/" and everything up to the next "/".
      do {
        *out++ = *in++;
      } while (in < end && *in != '/');
    }
  }
  return out;
}

}  // namespace

void CGISetDefault(CGIHeadRec* rec) {
  rec->type = kResultUnset;
  rec->mime = nullptr;
  rec->date = 0;
  rec->length = -1;
  rec->extra = nullptr;
}

// Merges into rec: an argument that means "not given" leaves the earlier value, so several calls
// can each supply a part. An empty mime counts as not given, an empty extra does not, and length 0
// is a real length. mime and extra are kept as pointers and must outlive their use through rec.
void CGIHeader(CGIHeadRec* rec, unsigned char type, const char* mime, unsigned long date,
               long length, const char* extra) {
  if (type != kResultUnset) rec->type = type;
  if (mime && *mime) rec->mime = mime;
  if (date != 0) rec->date = static_cast<uint32_t>(date);
  if (length >= 0) rec->length = static_cast<int32_t>(length);
  if (extra) rec->extra = extra;
}

void CGIGetHeader(const CGIHeadRec* rec, unsigned char* type, const char** mime,
                  unsigned long* date, long* length, const char** extra) {
  if (type) *type = rec->type;
  if (mime) *mime = rec->mime;
  if (date) *date = rec->date;
  if (length) *length = rec->length;
  if (extra) *extra = rec->extra;
}

void CGIEncode(char* destination, const char* text) {
  long need = text ? 3 * static_cast<long>(std::strlen(text)) + 1 : 1;
  EncodeWith(destination, text, need, FormSafe, "+");
}

void CGIEncodeLimit(char* destination, const char* text, long size) {
  EncodeWith(destination, text, size, FormSafe, "+");
}

void URLEncodeLimit(char* destination, const char* text, long size) {
  EncodeWith(destination, text, size, URLSafe, "%20");
}

int dehex2(const char* text) {
  int hi = HexValue(static_cast<unsigned char>(text[0]));
  int lo = HexValue(static_cast<unsigned char>(text[1]));
  return (hi < 0 ? 0 : hi) * 16 + (lo < 0 ? 0 : lo);
}

void CGIUnescape(char* text) {
  char* out = text;
  for (char* in = text; *in;) {
    // The tests run left to right and stop at a NUL, so a '%' at the end of the text reads nothing
    // beyond it and stays as it is.
    if (in[0] == '%' && HexValue(static_cast<unsigned char>(in[1])) >= 0 &&
        HexValue(static_cast<unsigned char>(in[2])) >= 0) {
      *out++ = static_cast<char>(dehex2(in + 1));
      in += 3;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
}

void plustospace(char* text) {
  for (; *text; ++text)
    if (*text == '+') *text = ' ';
}

void CGIDecode(char* destination, const char* source) {
  if (!source) source = "";
  if (destination != source) std::memmove(destination, source, std::strlen(source) + 1);
  // Plus signs go first, so that one written as %2B survives: "a+b%2Bc" becomes "a b+c".
  plustospace(destination);
  CGIUnescape(destination);
}

// Splits text in place; names and values point into it, so it must outlive fields. "a=1&b&" gives
// a with "1" and b with an empty value, while an empty stretch between two '&' is a field with an
// empty name. Fields beyond max are left unread.
int CGIParsePost(char* text, CGIFormFld* fields, int max) {
  if (!text || !*text || max < 1) return 0;
  int count = 0;
  char* p = text;
  while (*p && count < max) {
    CGIFormFld& f = fields[count++];
    f.name = p;
    size_t field = std::strcspn(p, "&");
    char* eq = static_cast<char*>(std::memchr(p, '=', field));
    char* next = p + field;
    if (*next == '&') *next++ = '\0';
    if (eq) {
      *eq = '\0';
      f.value = eq + 1;
    } else {
      f.value = p + field;  // the NUL that ends the name
    }
    // Decoding comes after the split, so an escaped '&' or '=' stays inside the value; names are
    // left undecoded.
    CGIDecode(f.value, f.value);
    p = next;
  }
  return count;
}

// Appends to the text already in buffer, which must therefore end with a NUL; size is that of the
// whole buffer. Returns the new end. Null or empty text becomes a non-breaking space if that fits.
char* WriteString(char* buffer, const char* text, long size) {
  long len = static_cast<long>(std::strlen(buffer));
  if (!text || !*text) {
    if (len < size - 7) {
      std::memcpy(buffer + len, "&#160;", 7);
      len += 6;
    }
    return buffer + len;
  }
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && len < size - 1;
       ++p) {
    if (HTMLEscaped(*p)) {
      // A reference takes up to 6 characters and a NUL ("&#255;"), so one that might not fit whole
      // ends the copy.
      if (len >= size - 7) break;
      len += std::snprintf(buffer + len, 7, "&#%d;", *p);
    } else {
      buffer[len++] = static_cast<char>(*p);
    }
  }
  buffer[len] = '\0';
  return buffer + len;
}

// "u:p@H:81/x?q#f" gives scheme http, user u, password p, host h, port 81 and path "/x?q"; the
// fragment is dropped. Pieces too long for their arrays are cut, and the result is always 0, so
// problems show only in the record.
int NetParseURL(const char* url, NetParsedURL* record) {
  std::memset(record, 0, sizeof(*record));
  if (!url) url = "";
  // "://" names the scheme only before the first "/", so that a URL inside
  // a query ("h/x?u=http://y") is not taken for the scheme.
  const char* sep = std::strstr(url, "://");
  const char* slash = std::strchr(url, '/');
  const char* rest;
  if (sep && (!slash || sep < slash)) {
    CopyCut(record->scheme, sizeof(record->scheme), url, sep - url);
    LowerCase(record->scheme);
    rest = sep + 3;
  } else {
    std::strcpy(record->scheme, strncasecmp(url, "ftp", 3) == 0 ? "ftp" : "http");
    rest = url;
  }

  // The authority ends at the path, the query or the fragment.
  const char* auth_end = rest + std::strcspn(rest, "/?#");
  const char* host_end = auth_end;
  // Walks back over trailing digits; they are a port only if a ':' stands before them. In "h:81"
  // colon stops at the 8.
  const char* colon = host_end;
  while (colon > rest && std::isdigit(static_cast<unsigned char>(colon[-1]))) --colon;
  // The last '@' ends the login, so a password may itself contain one: "u:p@q@h" has password
  // "p@q" and host h.
  const char* at = nullptr;
  for (const char* q = rest; q < auth_end; ++q)
    if (*q == '@') at = q;
  const char* host = at ? at + 1 : rest;
  if (colon > host && colon[-1] == ':') {
    unsigned long port = 0;
    for (const char* q = colon; q < host_end; ++q) {
      port = port * 10 + (*q - '0');
      // Held at 65536, the number stays out of range through further digits and cannot overflow;
      // it ends as port 0, which NetURLParses refuses.
      if (port > 65535) port = 65536;  // out of range: no port
    }
    record->port = port > 65535 ? 0 : static_cast<uint16_t>(port);
    host_end = colon - 1;
  } else if (std::strcmp(record->scheme, "ftp") == 0) {
    record->port = 21;
  } else if (std::strcmp(record->scheme, "telnet") == 0) {
    record->port = 23;
  } else {
    record->port = 80;
  }

  if (at) {
    const char* pw = static_cast<const char*>(std::memchr(rest, ':', at - rest));
    if (pw) {
      CopyCut(record->user, sizeof(record->user), rest, pw - rest);
      CopyCut(record->password, sizeof(record->password), pw + 1, at - pw - 1);
    } else {
      CopyCut(record->user, sizeof(record->user), rest, at - rest);
    }
  }
  // A '%' escape lets a login hold the bytes that would end it ("/?#@:").
  CGIUnescape(record->user);
  CGIUnescape(record->password);
  CopyCut(record->host, sizeof(record->host), host, host_end > host ? host_end - host : 0);
  LowerCase(record->host);

  // A query right behind the authority still needs the root path before it.
  size_t path_len = std::strcspn(auth_end, "#");
  if (*auth_end != '/') {
    record->path[0] = '/';
    CopyCut(record->path + 1, sizeof(record->path) - 1, auth_end, path_len);
  } else {
    CopyCut(record->path, sizeof(record->path), auth_end, path_len);
  }
  return 0;
}

bool NetValidHost(const char* host) {
  if (!host || !*host) return false;
  size_t n = std::strlen(host);
  if (host[0] == '[') {
    // Leaves at most 45 characters between the brackets, which fit into the local array with their
    // NUL.
    if (n < 3 || n > 47 || host[n - 1] != ']') return false;
    char inside[48];
    std::memcpy(inside, host + 1, n - 2);
    inside[n - 2] = '\0';
    in6_addr a;
    return inet_pton(AF_INET6, inside, &a) == 1;
  }
  if (host[0] == '-' || host[0] == '.') return false;
  for (const char* p = host; *p; ++p)
    if (!std::isalnum(static_cast<unsigned char>(*p)) && *p != '-' && *p != '.') return false;
  return true;
}

bool NetURLParses(const char* url) {
  if (!url) return false;
  NetParsedURL parsed;
  NetParseURL(url, &parsed);
  if (std::strcmp(parsed.scheme, "file") == 0) return strncasecmp(url, "file:///", 8) == 0;
  return NetValidHost(parsed.host) && parsed.port != 0;
}

// Nothing is copied or terminated: the slices point into url, which must outlive them. Absent
// parts have length 0. The result points at the '?' or is null without one.
const char* ParseURL(const char* url, URLParts* parts) {
  std::memset(parts, 0, sizeof(*parts));
  if (!url) return nullptr;
  const char* end = url + std::strlen(url);
  // The fragment is cut off first, so a '?' or '/' after the '#' belongs to it.
  if (const char* hash = std::strchr(url, '#')) {
    parts->fragment = {hash + 1, static_cast<int>(end - hash - 1)};
    end = hash;
  }
  const char* p = url;
  if (end - url >= 2) {
    if (size_t n = SchemeLength(url, end)) {
      parts->scheme = {url, static_cast<int>(n)};
      p = url + n + 1;
    }
  }
  if (end - p >= 2 && p[0] == '/' && p[1] == '/') {
    const char* a = p + 2;
    const char* q = a;
    while (q < end && *q != '/' && *q != '?') ++q;
    parts->authority = {a, static_cast<int>(q - a)};
    p = q;
  }
  const char* question = static_cast<const char*>(std::memchr(p, '?', end - p));
  const char* path_end = question ? question : end;
  parts->path = {p, static_cast<int>(path_end - p)};
  if (question) parts->query = {question + 1, static_cast<int>(end - question - 1)};
  return question;
}

void PrintURL(const URLParts* parts, char* buffer, long size) {
  if (size < 1) return;
  long used = 0;
  bool full = false;
  auto put = [&](const char* text, long n) {
    if (full || n <= 0) return;  // an absent part has no text at all
    if (used + n > size - 1) {
      n = size - 1 - used;
      full = true;
    }
    std::memcpy(buffer + used, text, n);
    used += n;
  };
  const URLParts& u = *parts;
  if (u.scheme.length) {
    put(u.scheme.text, u.scheme.length);
    put(":", 1);
  }
  bool file = u.scheme.length == 4 && std::memcmp(u.scheme.text, "file", 4) == 0;
  if (u.authority.length || file) {
    put("//", 2);
    put(u.authority.text, u.authority.length);
  }
  put(u.path.text, u.path.length);
  put(u.path2.text, u.path2.length);
  if (u.query.length) {
    put("?", 1);
    put(u.query.text, u.query.length);
  }
  if (u.fragment.length) {
    put("#", 1);
    put(u.fragment.text, u.fragment.length);
  }
  buffer[used] = '\0';
}

void NormalizeURL(char* url, long size) {
  long len = static_cast<long>(std::strlen(url));
  char* p = url;
  if (size_t n = SchemeLength(url, url + len)) p = url + n + 1;
  char* path;
  if (p[0] == '/' && p[1] == '/') {
    char* auth_end = p + 2 + std::strcspn(p + 2, "/?#");
    // Room is needed for one more byte besides the NUL; "//h?q" becomes "//h/?q". Without that
    // room the URL is left as it was.
    if (*auth_end != '/' && len + 1 < size) {
      std::memmove(auth_end + 1, auth_end, url + len - auth_end + 1);
      *auth_end = '/';
      ++len;
    }
    path = auth_end;
  } else {
    path = url;  // without an authority only a URL that begins with "/" has a path to tidy
  }
  if (*path != '/') return;
  char* path_end = path + std::strcspn(path, "?#");
  char* new_end = RemoveDotSegments(path, path_end);
  if (new_end != path_end) std::memmove(new_end, path_end, url + len - path_end + 1);
}

void ResolveRelativeURL(const char* base, const char* relative, char* buffer, long size) {
  URLParts b, r;
  ParseURL(base, &b);
  if (!relative || !*relative) {
    PrintURL(&b, buffer, size);
    NormalizeURL(buffer, size);
    return;
  }
  ParseURL(relative, &r);
  // Absent schemes have no text to compare (their pointers are null).
  if (r.scheme.length && r.scheme.length == b.scheme.length &&
      std::memcmp(r.scheme.text, b.scheme.text, r.scheme.length) == 0)
    r.scheme = {};
  if (!r.scheme.length) {
    r.scheme = b.scheme;
    if (!r.authority.length) {
      r.authority = b.authority;
      if (r.path.length && r.path.text[0] != '/') {
        r.path2 = r.path;
        int dir = b.path.length;
        while (dir > 0 && b.path.text[dir - 1] != '/') --dir;
        r.path = {b.path.text, dir};
        // A base with an authority and no path stands for its root.
        if (dir == 0 && b.authority.length) r.path = {"/", 1};
      } else if (!r.path.length) {
        r.path = b.path;
        if (!r.query.length) r.query = b.query;
      }
    }
  }
  PrintURL(&r, buffer, size);
  NormalizeURL(buffer, size);
}

bool AbsoluteURL(const char* text) {
  return text && SchemeLength(text, text + std::strlen(text)) > 0;
}

bool ValidIPAddr(const char* text, uint32_t* address) {
  if (!text) return false;
  uint32_t value = 0;
  const char* p = text;
  for (int group = 0; group < 4; ++group) {
    if (group > 0) {
      if (*p != '.') return false;
      ++p;
    }
    int digits = 0, n = 0;
    while (digits < 3 && std::isdigit(static_cast<unsigned char>(*p))) {
      n = n * 10 + (*p++ - '0');
      ++digits;
    }
    if (digits == 0 || n > 255) return false;
    value = (value << 8) | static_cast<uint32_t>(n);
  }
  if (std::isdigit(static_cast<unsigned char>(*p)) || *p == '.') return false;
  if (address) *address = value;
  return true;
}

void PrintIPAddr(uint32_t address, char* buffer) {
  std::snprintf(buffer, 16, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255,
                (address >> 8) & 255, address & 255);
}

namespace {

struct MimeEntry {
  const char* extension;
  const char* type;
};

// Extensions stand without the dot and in lower case; GuessMime compares exactly, so "GIF" falls
// through to text/html.
const MimeEntry kMimeTypes[] = {
    {"gif", "image/gif"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"/", "text/html"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"css", "text/css"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "application/x-javascript"},
    {"exe", "application/octet-stream"},
    {"dmg", "application/octet-stream"},
    {"hqx", "application/mac-binhex40"},
    {"png", "image/png"},
    {"txt", "text/plain"},
    {"text", "text/plain"},
    {"pdf", "application/pdf"},
    {"swf", "application/x-shockwave-flash"},
    {"zip", "application/zip"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"xml", "application/xhtml+xml"},
    {"wav", "audio/x-wav"},
};

}  // namespace

const char* GuessMime(const char* extension) {
  if (extension)
    for (const MimeEntry& e : kMimeTypes)
      if (std::strcmp(extension, e.extension) == 0) return e.type;
  return "text/html";
}

bool CheckMime(const char* type, const char* value) {
  if (!type || !value) return false;
  size_t n = std::strlen(type);
  if (strncasecmp(value, type, n) != 0) return false;
  // The type must end here: "text/html; charset=x" matches "text/html", but "text/html5" does not.
  char next = value[n];
  return next == '\0' || next == ' ' || next == '\t' || next == ';';
}
