// Field cleaners. Each one reads its text with one pointer and writes with a
// second that never passes the first, so the result fits over the input and
// the work is one pass (the "/../" step only takes back bytes it had written).
#include "process/cleaners.h"

#include <cstring>

#include "common/byteset.h"
#include "common/numbers.h"
#include "common/text.h"
#include "common/webutil.h"

const char kTextNone[] = "(None)";
const char kTextSlash[] = "/";

namespace {

inline unsigned char Byte(const char* p) { return static_cast<unsigned char>(*p); }
inline bool IsHex(const char* p) { return (__ctype_table[Byte(p)] & kCharHex) != 0; }
inline bool IsDigit(const char* p) { return (__ctype_table[Byte(p)] & kCharDigit) != 0; }
inline bool IsAlnum(unsigned char c) {
  return (__ctype_table[c] & (kCharUpper | kCharLower | kCharDigit)) != 0;
}
inline char Lower(unsigned char c) { return static_cast<char>(__tolower_table[c]); }

// %HH at p: its length (3) and the byte it stands for; 0 when p holds none.
// The tests stop at the first byte that is not a hex digit, so a NUL ends them.
inline int Percent(const char* p, unsigned char* byte) {
  if (p[0] != '%' || !IsHex(p + 1) || !IsHex(p + 2)) return 0;
  *byte = static_cast<unsigned char>(dehex2(p + 1));
  return 3;
}

// \xHH at p: its length (4) and byte; 0 when p holds none.
inline int BackslashHex(const char* p, unsigned char* byte) {
  if (p[0] != '\\' || p[1] != 'x' || !IsHex(p + 2) || !IsHex(p + 3)) return 0;
  *byte = static_cast<unsigned char>(dehex2(p + 2));
  return 4;
}

inline int Escape(const char* p, unsigned char* byte) {
  const int n = Percent(p, byte);
  return n ? n : BackslashHex(p, byte);
}

// A backslash before a backslash or a double quote stands for that character.
inline bool QuotedPair(const char* p) { return p[0] == '\\' && (p[1] == '\\' || p[1] == '"'); }

inline bool PathEnd(char c) { return c == '\0' || c == '#'; }

// The default port of the scheme text[0, length), or null.
const char* DefaultPort(const char* scheme, size_t length) {
  static const struct {
    const char* scheme;
    const char* port;
  } kPorts[] = {{"http", "80"}, {"https", "443"}, {"ftp", "21"}, {"gopher", "70"}};
  for (const auto& p : kPorts)
    if (std::strlen(p.scheme) == length && std::memcmp(scheme, p.scheme, length) == 0) return p.port;
  return nullptr;
}

// True when the digits [begin, end) have the value of the digit text `port`.
// Compared as text (leading zeros skipped), so no run of digits can wrap into it.
bool IsPort(const char* begin, const char* end, const char* port) {
  while (begin < end && *begin == '0') begin++;
  const size_t n = static_cast<size_t>(end - begin);
  return n == std::strlen(port) && std::memcmp(begin, port, n) == 0;
}

// Bytes the quick scans stop at; each scan then decides whether the byte
// changes anything. The capitals come from the program's case table.
ByteSet WithCapitals(ByteSet t) {
  for (int c = 0; c < 256; c++)
    if (__tolower_table[c] != c) t.in[c] = true;
  return t;
}
// A path: its end ('#' too), the escapes, and a '/' (a run of them or a "/."
// step may follow).
constexpr ByteSet kPathStops = MakeByteSet("#%\\/", 4);
const ByteSet kPathStopsLower = WithCapitals(kPathStops);
// A referrer's scheme and host, which the cleaner lower-cases and ends at.
const ByteSet kRefHostStops = WithCapitals(MakeByteSet("/:", 2));
// A referrer's rest: its end, the escapes and the query's separators and blanks.
constexpr ByteSet kRefRestStops = MakeByteSet("#%\\?;+", 6);

// The bytes a host keeps as they are: lower-case letters, digits and "-.@/".
ByteSet HostAsIs() {
  ByteSet t{};
  for (int c = 1; c < 256; c++)
    t.in[c] = (IsAlnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '@' || c == '/') &&
              __tolower_table[c] == c;
  return t;
}
const ByteSet kHostAsIs = HostAsIs();

}  // namespace

namespace logfield {

void CleanHost(char* host) {
  // Most hosts are clean already: a scan that finds nothing to change or
  // drop, and no trailing '.', writes nothing.
  const char* p = host;
  while (kHostAsIs[Byte(p)]) p++;
  if (*p == '\0' && (p == host || p[-1] != '.')) return;
  char* out = host;
  for (const char* in = host; *in && *in != ':'; in++) {
    const unsigned char c = Byte(in);
    if (IsAlnum(c) || c == '-' || c == '.' || c == '@' || c == '/') *out++ = Lower(c);
  }
  while (out > host && out[-1] == '.') out--;
  *out = '\0';
}

}  // namespace logfield

uint32_t CleanFileNameGeneral(char* path, bool lower) {
  const char* in = path;
  char* out = path;
  // The last byte read when it was a plain '/' or ':', else 0: decoded bytes
  // and other characters take no part in the segment and slash rules.
  char prev = 0;
  while (!PathEnd(*in)) {
    unsigned char byte;
    if (const int n = Escape(in, &byte)) {
      *out++ = byte == 0 ? '_' : (lower ? Lower(byte) : static_cast<char>(byte));
      in += n;
      prev = 0;
      continue;
    }
    if (QuotedPair(in)) {
      *out++ = in[1];
      in += 2;
      prev = 0;
      continue;
    }
    const char c = *in;
    if (c == '.' && prev == '/') {
      if (PathEnd(in[1])) {  // "/." at the end
        in++;
        continue;
      }
      if (in[1] == '/') {  // "/./"
        in += 2;
        while (*in == '/') in++;  // would join the '/' already written into a run
        continue;
      }
      if (in[1] == '.' && (PathEnd(in[2]) || in[2] == '/')) {  // "/.." or "/../"
        in += 2;
        while (*in == '/') in++;
        // Take back the last segment written; the root stays.
        if (out - path > 1 && out[-1] == '/') out--;
        while (out > path && out[-1] != '/') out--;
        continue;
      }
    }
    if (c == '/' && in[1] == '/' && prev != ':') {  // one of a run of slashes
      in++;
      prev = '/';
      continue;
    }
    *out++ = lower ? Lower(Byte(in)) : c;
    prev = (c == '/' || c == ':') ? c : 0;
    in++;
  }
  const size_t length = static_cast<size_t>(out - path);
  if (length > kCleanPathMax) {
    std::memcpy(path + kCleanPathMax - 3, "...", 3);
    path[kCleanPathMax] = '\0';
    return kCleanPathMax;
  }
  *out = '\0';
  return static_cast<uint32_t>(length);
}

uint32_t CleanFileName(char* path, bool lower) {
  // Most paths are already clean: a scan that finds nothing to change returns
  // their length and writes nothing.
  const ByteSet& stops = lower ? kPathStopsLower : kPathStops;
  const char* p = path;
  for (;; p++) {
    const unsigned char c = Byte(p);
    if (!stops[c]) continue;
    if (c == '/' && p[1] != '/' && p[1] != '.') continue;
    break;
  }
  const size_t length = static_cast<size_t>(p - path);
  if (*p == '\0' && length <= kCleanPathMax) return static_cast<uint32_t>(length);
  return CleanFileNameGeneral(path, lower);
}

int FileIsURL(char* text, const char** path, uint32_t* length) {
  if (text[0] == '/' || !(IsStrLead("http", text) || IsStrLead("ftp", text))) return 0;
  const char* colon = text;
  while (*colon && *colon != ':' && *colon != '/') colon++;
  if (colon[0] != ':' || colon[1] != '/' || colon[2] != '/') return 0;

  // The host part runs to the next '/'; a user part before '@' goes.
  const char* start = colon + 3;
  const char* slash = start;
  for (; *slash && *slash != '/'; slash++)
    if (*slash == '@') start = slash + 1;
  const char* end = slash;
  if (*slash == '/' && slash - start >= 3 && std::memcmp(slash - 3, ":80", 3) == 0) end = slash - 3;
  while (end > start && end[-1] == '.') end--;

  // The host moves to the front: it started at least "ftp://" later, and its
  // NUL lands before the path's '/'.
  const size_t n = static_cast<size_t>(end - start);
  for (size_t i = 0; i < n; i++) text[i] = Lower(Byte(start + i));
  text[n] = '\0';

  if (*slash == '/') {
    const size_t offset = static_cast<size_t>(slash - text);
    *path = slash;
    *length = *length >= offset ? static_cast<uint32_t>(*length - offset)
                                : static_cast<uint32_t>(std::strlen(slash));
  } else {
    *path = kTextSlash;
    *length = 1;
  }
  return 1;
}

void CleanSearch(char* query, bool lower) {
  const char* in = query;
  char* out = query;
  while (*in) {
    unsigned char c;
    if (const int n = Escape(in, &c)) {
      if (c == 0) c = '_';
      in += n;
    } else if (QuotedPair(in)) {
      *out++ = in[1];
      in += 2;
      continue;
    } else {
      c = Byte(in++);
      if (c == '+') c = ' ';
    }
    *out++ = lower ? Lower(c) : static_cast<char>(c);
  }
  *out = '\0';
}

char* CleanReferrerGeneral(char* text, uint32_t* length) {
  // Step through the scheme and host, then decode the rest from `in` to `out`.
  const char* in = text;
  char* out = text;
  if (text[0] != '\0' && text[0] != '/') {
    char* colon = text;
    while (*colon && *colon != ':' && *colon != '/') colon++;
    in = out = colon;
    if (*colon == ':') {
      const bool digit = IsDigit(colon + 1);
      if ((!digit && colon[1] != '/') || std::strncmp(colon + 1, "///", 3) == 0) {
        // Not a page: "about:blank" counts as "About".
        *colon = '\0';
        text[0] = static_cast<char>(__toupper_table[Byte(text)]);
        *length = static_cast<uint32_t>(colon - text);
        return nullptr;
      }
      if (!digit && colon[2] == '/') {
        char* host = colon + 3;
        char* end = host;
        while (*end && *end != '/' && *end != ':') end++;
        for (char* p = text; p < end; p++) *p = Lower(Byte(p));
        in = end;
        out = (end > host && end[-1] == '.') ? end - 1 : end;
        if (end[0] == ':' && IsDigit(end + 1)) {
          const char* digits = end + 1;
          const char* after = digits;
          while (IsDigit(after)) after++;
          const char* port = DefaultPort(text, static_cast<size_t>(colon - text));
          if (port && IsPort(digits, after, port)) in = after;
        }
      }
      // A port without a scheme, or "x:/path": the rest is decoded from the ':' on.
    }
  }

  char* query = nullptr;
  while (*in && *in != '#') {
    unsigned char byte;
    if (const int n = Percent(in, &byte)) {
      *out++ = byte == 0 ? '_' : static_cast<char>(byte);
      in += n;
    } else if (const int m = BackslashHex(in, &byte)) {
      if (byte != 0) *out++ = static_cast<char>(byte);
      in += m;
    } else if (QuotedPair(in)) {
      *out++ = in[1];
      in += 2;
    } else {
      char c = *in++;
      if (c == '?' || c == ';')
        query = out;  // the last separator marks the query
      else if (c == '+' && query)
        c = ' ';
      *out++ = c;
    }
  }
  *out = '\0';
  if (IsStrLead("bookmark", text)) text[0] = 'B';
  if (query) {
    *length = static_cast<uint32_t>(query - text);
    return query;
  }
  *length = static_cast<uint32_t>(out - text);
  return nullptr;
}

char* CleanReferrer(char* text, uint32_t* length) {
  // The usual referrer, "scheme://host/rest" with a lower-case scheme and
  // host and nothing to decode, is taken as it stands.
  const char* p = text;
  while (!kRefHostStops[Byte(p)]) p++;
  if (p == text || p[0] != ':' || p[1] != '/' || p[2] != '/' || p[3] == '/')
    return CleanReferrerGeneral(text, length);
  const char* host = p + 3;
  p = host;
  while (!kRefHostStops[Byte(p)]) p++;
  // A port, a capital letter or a trailing dot on the host: the cleaner decides.
  if (*p != '\0' && *p != '/') return CleanReferrerGeneral(text, length);
  if (p > host && p[-1] == '.') return CleanReferrerGeneral(text, length);
  const char* query = nullptr;
  for (;; p++) {
    const unsigned char c = Byte(p);
    if (!kRefRestStops[c]) continue;
    if (c == '?' || c == ';') {
      query = p;
      continue;
    }
    if (c == '+' && query == nullptr) continue;
    break;
  }
  if (*p != '\0' || IsStrLead("bookmark", text)) return CleanReferrerGeneral(text, length);
  if (query) {
    *length = static_cast<uint32_t>(query - text);
    return const_cast<char*>(query);
  }
  *length = static_cast<uint32_t>(p - text);
  return nullptr;
}

void CleanDomain(char* domain) {
  char* out = domain;
  for (const char* in = domain; *in; in++) {
    const unsigned char c = Byte(in);
    if (c == ':' && std::strcmp(in + 1, "80") == 0) break;
    if (IsAlnum(c) || c == '-' || c == '.' || c == ':')
      *out++ = Lower(c);
    else if (c == '@' && in[1] != '\0')
      out = domain;
  }
  while (out > domain && out[-1] == '.') out--;
  *out = '\0';
}

void CleanLang(char* language) {
  char* p = language;
  for (; *p && *p != ',' && *p != ';' && *p != ' '; p++) *p = Lower(Byte(p));
  *p = '\0';
  if (std::strcmp(language, "ja-jpm") == 0) language[5] = '\0';
}

const char* FigureExtension(const char* path) {
  // The processing thread and page threads ask at the same time.
  thread_local char copy[kExtensionMax + 1];
  const char* end = path;
  while (*end && *end != '?' && *end != ';' && *end != '$') end++;
  const char* p = end;
  while (p > path && p[-1] != '.' && p[-1] != '/') p--;
  if (p == path) return kTextNone;
  if (p[-1] == '/') return p == end ? kTextSlash : kTextNone;
  const size_t n = static_cast<size_t>(end - p);
  if (*end == '\0' && n <= static_cast<size_t>(kExtensionMax)) return p;
  const size_t kept = n < static_cast<size_t>(kExtensionMax) ? n : kExtensionMax;
  std::memcpy(copy, p, kept);
  copy[kept] = '\0';
  return copy;
}

void DirName(char* out, const char* path, int levels, long size) {
  if (size < 3) {  // no room for a character and the closing '/'
    if (size == 2) std::memcpy(out, "/", 2);
    if (size == 1) out[0] = '\0';
    return;
  }
  if (levels < 1) levels = 1;
  const long limit = size - 2;
  long n = 0;
  if (path[0]) out[n++] = path[0];  // a leading '/' closes no level
  int closed = 0;
  while (n < limit) {
    const char c = path[n];
    if (c == '\0' || c == '?' || c == ';') break;
    if (c == '/' && ++closed == levels) {
      out[n++] = '/';
      out[n] = '\0';
      return;
    }
    out[n++] = c;
  }
  while (n > 0 && out[n - 1] != '/') n--;
  if (n == 0) {
    std::memcpy(out, "/", 2);
    return;
  }
  out[n] = '\0';
}

int LogBPS(uint32_t bytes, uint32_t time) {
  if (time < 30) time = 30;  // no band may divide by zero
  // Divisors in 64 bits: time + 337 must not wrap to a small number.
  const uint64_t t = time;
  auto div = [](uint64_t a, uint64_t b) { return static_cast<uint32_t>(a / b); };
  if (bytes <= 397000u) return Log2(div(uint64_t{bytes} * 5400, t));
  if (bytes <= 2300000u) return Log2(div(uint64_t{bytes} * 540, (t + 1) / 3)) + 1;
  if (bytes <= 23000000u) return Log2(div(uint64_t{bytes} * 90, (t + 7) / 15)) + 2;
  if (bytes <= 230000000u) {
    if (time <= 299) return Log2(bytes * 9) + Log2(600 / time) - 1;
    return Log2(div(uint64_t{bytes} * 9, (t + 37) / 75)) + 3;
  }
  if (time <= 2699) return Log2(bytes) + Log2(5400 / time) - 1;
  return Log2(div(bytes, (t + 337) / 675)) + 3;
}
