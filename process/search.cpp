// Search phrases and words from query strings.
#include "process/search.h"

#include <cstdint>
#include <cstring>

#include "common/text.h"
#include "common/webutil.h"

namespace {

unsigned char Cls(char c) { return __ctype_table[static_cast<unsigned char>(c)]; }
char Lower(char c) {
  return static_cast<char>(__tolower_table[static_cast<unsigned char>(c)]);
}
bool IsDigit(char c) { return Cls(c) & kCharDigit; }
bool IsHex(char c) { return Cls(c) & kCharHex; }

// The token begins with key, compared without regard to case.
bool Lead(const char* key, const char* token) { return IsStrLead(key, token) != 0; }

// The first of the keys that leads the token; -1 when none does.
int LeadIndex(const char* token, const char* const* keys) {
  for (int i = 0; keys[i]; ++i)
    if (Lead(keys[i], token)) return i;
  return -1;
}

int AnyLead(const char* token, const char* const* keys) { return LeadIndex(token, keys) >= 0; }

int TermK(const char* t) {
  static const char* const keys[] = {"key=", "keyword=", "keywords=", "kw=", nullptr};
  return AnyLead(t, keys);
}

int TermQu(const char* t) {
  if (Lead("qu=", t)) return !Lead("xxx", t + 3);
  static const char* const keys[] = {"question=", "query=",     "querystring=",
                                     "queryterm=", "querytext=", nullptr};
  return AnyLead(t, keys);
}

int TermQ(const char* t, int value_length) {
  static const char* const keys[] = {"q=",  "qkw=", "qr=",      "qry=",
                                     "qs=", "qt=",  "qry_str=", nullptr};
  int i = LeadIndex(t, keys);
  if (i < 0) return 0;
  if (i == 4 || i == 5) return value_length > 2;  // "qs=", "qt=" need three characters
  return 1;
}

int TermMnop(const char* t) {
  static const char* const keys[] = {"MetaTopic=", "mt=", "mw0=", nullptr};
  if (AnyLead(t, keys)) return 1;
  if (Lead("p=", t)) return t[2] != '_';
  return 0;
}

int TermSe(const char* t) {
  if (std::strncmp(t, "search=", 7) == 0) {
    if (std::strcmp(t, "search=search") == 0 || std::strcmp(t, "search=Search") == 0) return 0;
    if (std::strncmp(t, "search=us", 9) == 0 && IsDigit(t[9])) return 0;
    return 1;
  }
  static const char* const keys[] = {"SearchWd=",    "searchText=",    "SearchFor=", "search_for=",
                                     "searchstring=", "searchrequest=", nullptr};
  return AnyLead(t, keys);
}

int TermS(const char* t) {
  if (Lead("s=", t)) {
    if (Match("s=wwwyx", t) || Match("s=uksite", t)) return 0;
    return !IsDigit(t[2]);
  }
  static const char* const keys[] = {"str=", "string=", "soegeord=", nullptr};
  return AnyLead(t, keys);
}

int TermW(const char* t) {
  static const char* const keys[] = {"wfq=", "word=", "words=", nullptr};
  return AnyLead(t, keys);
}

int TermRtoZ(const char* t) {
  static const char* const keys[] = {"realname=", "request=", "term=", "terms=", nullptr};
  if (AnyLead(t, keys)) return 1;
  if (Lead("text=", t)) return !Match("text=yes", t);
  return 0;
}

int TermOther(const char* t) {
  if (Lead("ask=", t)) return 1;
  if (Lead("as_", t)) {
    static const char* const rest[] = {"q=", "epq=", "oq=", nullptr};
    if (AnyLead(t + 3, rest)) return 1;
  }
  static const char* const keys[] = {"general=", "in=", nullptr};
  return AnyLead(t, keys);
}

// Search operators that GetAWord knows, by the way it treats their argument.
enum class Op { kDrop, kRelated, kWord, kSite, kOther };

Op Operator(const char* name, int n) {
  struct Row {
    const char* name;
    Op op;
  };
  static const Row rows[] = {{"define", Op::kDrop},     {"link", Op::kDrop},
                             {"intitle", Op::kDrop},    {"inurl", Op::kDrop},
                             {"allinurl", Op::kDrop},   {"related", Op::kRelated},
                             {"language", Op::kWord},   {"filetype", Op::kWord},
                             {"site", Op::kSite}};
  for (const Row& r : rows) {
    if (static_cast<int>(std::strlen(r.name)) != n) continue;
    int i = 0;
    while (i < n && Lower(name[i]) == r.name[i]) ++i;
    if (i == n) return r.op;
  }
  return Op::kOther;
}

bool IsWordChar(char c) { return (Cls(c) & (kCharUpper | kCharLower | kCharDigit)) || c == '%'; }

bool EndsUrl(char c) {
  return c == '\r' || c == '\n' || c == '>' || c == ' ' || c == '\t' || c == '"' || c == '\'';
}

}  // namespace

namespace {

// What each byte is to QueryToken: a query's tokens are walked a byte at a
// time, once per token for every referred visit and every request with a
// query, so one table look-up a byte stands for the five comparisons.
constexpr uint8_t kEndsName = 1;   // NUL, '=' or a separator: the name stops
constexpr uint8_t kEndsValue = 2;  // NUL or a separator: the value stops
constexpr uint8_t kSeparator = 4;  // '&', ';' or '?'
struct QueryBytes {
  uint8_t of[256] = {};
  constexpr QueryBytes() {
    of[0] = kEndsName | kEndsValue;
    of[static_cast<unsigned char>('=')] = kEndsName;
    of[static_cast<unsigned char>('&')] = kEndsName | kEndsValue | kSeparator;
    of[static_cast<unsigned char>(';')] = kEndsName | kEndsValue | kSeparator;
    of[static_cast<unsigned char>('?')] = kEndsName | kEndsValue | kSeparator;
  }
  constexpr uint8_t operator[](char c) const { return of[static_cast<unsigned char>(c)]; }
};
constexpr QueryBytes kQueryBytes;
static_assert(kQueryBytes['&'] & kSeparator && !(kQueryBytes['='] & kEndsValue) && kQueryBytes['\0'] & kEndsValue);

}  // namespace

void QueryToken(const char* p, int* value, int* end, int* next) {
  if (!p || !*p) {
    *value = *end = *next = 0;
    return;
  }
  int i = 0;
  while (!(kQueryBytes[p[i]] & kEndsName)) ++i;
  int v = p[i] == '=' ? i + 1 : i;
  int e = v;
  while (!(kQueryBytes[p[e]] & kEndsValue)) ++e;
  int n = e;
  while (kQueryBytes[p[n]] & kSeparator) ++n;
  *value = v;
  *end = e;
  *next = n;
}

int SearchTermP(const char* t, int value_length) {
  if (!t || value_length < 2) return 0;
  switch (Lower(t[0])) {
    case 'k':
      return TermK(t);
    case 'q':
      if (Lower(t[1]) == 'u') return TermQu(t);
      return TermQ(t, value_length);
    case 'm':
    case 'n':
    case 'o':
    case 'p':
      return TermMnop(t);
    case 's':
      if (Lower(t[1]) == 'e') return TermSe(t);
      return TermS(t);
    case 'w':
      return TermW(t);
    case 'r':
    case 't':
    case 'u':
    case 'v':
    case 'x':
    case 'y':
    case 'z':
      return TermRtoZ(t);
    default:
      return TermOther(t);
  }
}

void CleanPhrase(char* out, const char* value, int length, int size) {
  if (size < 1) return;
  out[0] = 0;
  if (!value || length <= 0 || size <= 1) return;
  // A value is a slice of a query; never read past its terminator.
  length = static_cast<int>(strnlen(value, static_cast<size_t>(length)));
  const char* v = value;
  int n = length;
  // A cached-page search: keep only the words after the page address. Values
  // come from queries still encoded, where a blank is mostly written '+'.
  if (n > 6 && v[0] == 'c' && Lead("ache:", v + 1)) {
    const char* blank = nullptr;
    for (int i = 0; i < n && !blank; ++i)
      if (v[i] == ' ' || v[i] == '+') blank = v + i;
    if (!blank) return;
    n -= static_cast<int>(blank + 1 - v);
    v = blank + 1;
  }
  // An image-thumbnail query holds no words.
  if (n > 17 && v[0] == 't' && Lead("bn:", v + 1)) return;
  if (n >= 2 && v[0] == '"' && v[n - 1] == '"') {
    ++v;
    n -= 2;
  }
  if (n <= 0) return;
  int o = 0;
  for (int i = 0; i < n && o < size - 1; ++i) {
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c == '%' && i + 2 < n && IsHex(v[i + 1]) && IsHex(v[i + 2])) {
      c = static_cast<unsigned char>(dehex2(v + i + 1));
      i += 2;
      if (c == 0) c = '_';
    }
    if (c == ' ' || c == '+' || c == ',' || c < 0x20) {
      if (o > 0 && out[o - 1] != ' ') out[o++] = ' ';
    } else {
      out[o++] = static_cast<char>(__tolower_table[c]);
    }
  }
  if (o > 0 && out[o - 1] == ' ') --o;
  out[o] = 0;
  if (o >= 2 && out[0] == '"' && out[o - 1] == '"') {
    // Blanks just inside the quotes would stand at the ends once they go.
    int from = 1, to = o - 1;
    while (from < to && out[from] == ' ') ++from;
    while (to > from && out[to - 1] == ' ') --to;
    std::memmove(out, out + from, static_cast<size_t>(to - from));
    out[to - from] = 0;
  }
}

char* GetAWord(char** cursor) {
  char* p = *cursor;
  if (!p) return nullptr;
  for (;;) {
    while (*p && !IsWordChar(*p) && *p != '-') ++p;
    if (!*p) {
      *cursor = p;
      return nullptr;
    }
    char* word = p;
    if (*p == '-') ++p;
    char* name = p;
    while (IsWordChar(*p)) ++p;
    if (*p == ':') {
      Op op = Operator(name, static_cast<int>(p - name));
      if (op == Op::kDrop) {
        ++p;  // the argument is read as ordinary words
        continue;
      }
      if (op == Op::kRelated && p[1]) {
        *cursor = p + std::strlen(p);
        return word;
      }
      if (op == Op::kWord) {
        ++p;
        while (IsWordChar(*p)) ++p;
      } else if (op != Op::kRelated && p[1] == '/' && p[2] == '/') {
        p += 3;
        while (*p && !EndsUrl(*p)) ++p;
      } else if (op == Op::kSite) {
        ++p;
        while ((Cls(*p) & (kCharUpper | kCharLower | kCharDigit)) || *p == '-' || *p == '.') ++p;
      }
    }
    if (*p) *p++ = 0;
    *cursor = p;
    if (word[0] && word[1]) return word;
  }
}
