#include "common/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/pool_internal.h"
#include "common/text.h"

namespace {

// Where this thread's regular-expression memory comes from. Held per thread so
// that a page compiling a one-off expression never lands in a run's pool.
struct PatRouting {
  void* pool = nullptr;        // current pool, or none (the heap)
  void* stack[4] = {};         // earlier pools, restored by PatUsePool(nullptr)
  int depth = 0;               // entries used in stack
  unsigned char* buff = nullptr;  // caller buffer in force instead, or none
  size_t buff_size = 0;
  size_t buff_used = 0;
};

thread_local PatRouting routing;

// Limits for every match: far above what a list item needs on a log field,
// low enough that a catastrophic expression gives up within milliseconds.
constexpr uint32_t kMatchLimit = 1000000;
constexpr uint32_t kDepthLimit = 20000;
constexpr uint32_t kHeapLimitKiB = 16384;

// Pairs in a match: the 33-entry vector of the list code holds 11.
constexpr int kRegexPairs = kPatVector / 3;

// Room PatEasyMatch gives the library for one expression, on the stack.
constexpr size_t kEasyArena = 4096;
constexpr int kEasyCompiled = 512;

// A full pool is the library's "no memory" error, not a stop of the program.
void* PoolAlloc(PCRE2_SIZE size, void* data) {
  if (size == 0) size = 1;
  if (size > MP_BLOCK_SIZE) return nullptr;
  return MPTryAlloc(data, size);
}

void PoolFree(void*, void*) {}  // goes with the pool

void* BuffAlloc(PCRE2_SIZE size, void* data) {
  auto* r = static_cast<PatRouting*>(data);
  // The library keeps pointers and sizes in what it allocates.
  constexpr size_t kAlign = alignof(std::max_align_t);
  uintptr_t base = reinterpret_cast<uintptr_t>(r->buff);
  uintptr_t at = (base + r->buff_used + kAlign - 1) & ~(uintptr_t)(kAlign - 1);
  size_t rounded = (size + 3) & ~(size_t)3;
  if (at + rounded <= base + r->buff_size) {
    r->buff_used = at + rounded - base;
    return reinterpret_cast<void*>(at);
  }
  std::printf("Pat_BMalloc: out of memory in buffer!\n");
  return std::malloc(size);
}

// Memory cut from the buffer goes with it; only the heap fallback is freed.
void BuffFree(void* block, void* data) {
  auto* r = static_cast<PatRouting*>(data);
  auto* p = static_cast<unsigned char*>(block);
  if (!p) return;
  if (r->buff && p >= r->buff && p < r->buff + r->buff_size) return;
  std::free(p);
}

// The per-thread match data and limits, made on first use and freed with the thread.
struct MatchScratch {
  pcre2_match_data* data = nullptr;
  pcre2_match_context* context = nullptr;
  MatchScratch() {
    data = pcre2_match_data_create(kRegexPairs, nullptr);
    context = pcre2_match_context_create(nullptr);
    if (context) {
      pcre2_set_match_limit(context, kMatchLimit);
      pcre2_set_depth_limit(context, kDepthLimit);
      pcre2_set_heap_limit(context, kHeapLimitKiB);
    }
  }
  ~MatchScratch() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
  }
  MatchScratch(const MatchScratch&) = delete;
  MatchScratch& operator=(const MatchScratch&) = delete;
};

MatchScratch& Scratch() {
  thread_local MatchScratch scratch;
  return scratch;
}

// The library's error text for one failed compile, kept for the caller.
thread_local char compile_error[256];

// Compiles an expression under this thread's routing; null with the library's
// error text and offset on failure.
pcre2_code* CompileRegex(const char* text, bool fold, const char** error, int* erroffset) {
  pcre2_general_context* general = nullptr;
  if (routing.buff) {
    general = pcre2_general_context_create(BuffAlloc, BuffFree, &routing);
  } else if (routing.pool) {
    general = pcre2_general_context_create(PoolAlloc, PoolFree, routing.pool);
  }
  pcre2_compile_context* context = nullptr;
  if (general) context = pcre2_compile_context_create(general);
  if ((routing.buff || routing.pool) && !context) {
    pcre2_general_context_free(general);
    if (error) *error = "Not enough memory to compile the expression";
    return nullptr;
  }
  int code = 0;
  PCRE2_SIZE offset = 0;
  uint32_t options = PCRE2_DOTALL | (fold ? PCRE2_CASELESS : 0);
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text), PCRE2_ZERO_TERMINATED,
                                 options, &code, &offset, context);
  pcre2_compile_context_free(context);
  pcre2_general_context_free(general);
  if (!re) {
    pcre2_get_error_message(code, reinterpret_cast<PCRE2_UCHAR*>(compile_error),
                            sizeof compile_error);
    if (error) *error = compile_error;
    if (erroffset) *erroffset = static_cast<int>(offset);
  }
  return re;
}

pcre2_code* RegexHandle(const PatCompiled* compiled) {
  pcre2_code* re;
  std::memcpy(&re, compiled + 1, sizeof re);  // stored unaligned after the flag byte
  return re;
}

bool RegexMatch(const pcre2_code* re, const char* text, int* captures, int slots) {
  MatchScratch& scratch = Scratch();
  if (!scratch.data || !scratch.context) return false;
  size_t length = std::strlen(text);
  int rc = pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(text), length, 0, 0, scratch.data,
                       scratch.context);
  if (rc < 0) return false;  // no match, or a limit was hit
  if (rc == 0) rc = kRegexPairs;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(scratch.data);
  if (slots >= 2) {
    if (ov[0] != 0 || ov[1] != length) return false;
    int pairs = slots / 2 < kRegexPairs ? slots / 2 : kRegexPairs;
    for (int i = 0; i < pairs; ++i) {
      bool set = i < rc && ov[2 * i] != PCRE2_UNSET;
      captures[2 * i] = set ? static_cast<int>(ov[2 * i]) : -1;
      captures[2 * i + 1] = set ? static_cast<int>(ov[2 * i + 1]) : -1;
    }
  }
  return true;
}

// Results of the wildcard matchers. kAbort says the rest of the pattern fails
// at this text position and at every later one, so enclosing stars need not try
// further positions; it keeps the matchers polynomial without changing a result.
enum WildResult { kNo, kYes, kAbort };

inline bool CharFits(unsigned char t, unsigned char p) {
  return t == p || __tolower_table[t] == p;
}

// One pattern character other than a star against the next text character: an
// escape matches only the very character (p moves onto it), '?' any character.
// A trailing backslash fails the match.
inline WildResult OneChar(const unsigned char*& p, const unsigned char* t) {
  unsigned char c = *p;
  if (c == '\\') {
    ++p;
    if (*p == 0) return kNo;
    if (*t == 0) return kAbort;
    return *t == *p ? kYes : kNo;
  }
  if (*t == 0) return kAbort;
  return c == '?' || CharFits(*t, c) ? kYes : kNo;
}

struct WildState {
  const unsigned char* text;
  int* captures;
  int pairs;  // pairs the caller's vector holds
};

void SetPair(const WildState& s, int pair, const unsigned char* from, const unsigned char* to) {
  if (pair < s.pairs) {
    s.captures[2 * pair] = static_cast<int>(from - s.text);
    s.captures[2 * pair + 1] = static_cast<int>(to - s.text);
  }
}

// The compiled wildcard matcher; pair is the capture of the next wildcard.
WildResult Wild(const WildState& s, const unsigned char* p, const unsigned char* t, int pair) {
  for (;;) {
    unsigned char c = *p;
    if (c == 0) return *t == 0 ? kYes : kNo;
    if (c == '*') {
      if (p[1] == 0) {
        SetPair(s, pair, t, t + std::strlen(reinterpret_cast<const char*>(t)));
        return kYes;
      }
      if (*t == 0) return kAbort;
      for (const unsigned char* q = t; *q; ++q) {
        WildResult r = Wild(s, p + 1, q, pair + 1);
        if (r == kYes) {
          SetPair(s, pair, t, q);
          return kYes;
        }
        if (r == kAbort) return kAbort;
      }
      return kAbort;
    }
    WildResult one = OneChar(p, t);
    if (one != kYes) return one;
    if (c == '?') SetPair(s, pair++, t, t + 1);
    ++p;
    ++t;
  }
}

bool WildMatch(const char* pattern, const char* text, int* captures, int slots) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  WildState s{t, captures, captures && slots > 0 ? slots / 2 : 0};
  // Pairs past the pattern's wildcards stay unset for a template that names them.
  for (int i = 0; i < s.pairs; ++i) captures[2 * i] = captures[2 * i + 1] = -1;
  if (Wild(s, reinterpret_cast<const unsigned char*>(pattern), t, 1) != kYes) return false;
  SetPair(s, 0, t, t + std::strlen(text));
  return true;
}

// The direct matcher over an uncompiled pattern.
WildResult Direct(const unsigned char* p, const unsigned char* t) {
  for (;;) {
    unsigned char c = *p;
    if (c == 0) return *t == 0 ? kYes : kNo;
    if (c == '*') {
      while (*p == '*') ++p;
      if (*p == 0) return kYes;
      if (*p == '\\') {
        unsigned char e = p[1];
        if (e == 0) return kAbort;
        for (const unsigned char* q = t; *q; ++q) {
          if (*q != e) continue;
          WildResult r = Direct(p + 2, q + 1);
          if (r != kNo) return r;
        }
        return kAbort;
      }
      if (*p == '?') {
        if (t[0] == 0 || t[1] == 0) return kAbort;
        for (const unsigned char* q = t + 1; *q; ++q) {
          WildResult r = Direct(p + 1, q);
          if (r != kNo) return r;
        }
        return kAbort;
      }
      unsigned char want = *p;
      for (const unsigned char* q = t; *q; ++q) {
        if (!CharFits(*q, want)) continue;
        WildResult r = Direct(p + 1, q + 1);
        if (r != kNo) return r;
      }
      return kAbort;
    }
    WildResult one = OneChar(p, t);
    if (one != kYes) return one;
    ++p;
    ++t;
  }
}

// Wildcards outside backslash escapes; a trailing backslash ends the count.
int CountWildcards(const char* p) {
  int n = 0;
  for (; *p; ++p) {
    if (*p == '\\') {
      if (!*++p) break;
    } else if (*p == '*' || *p == '?') {
      ++n;
    }
  }
  return n;
}

}  // namespace

bool PatCompile(const char* pattern, bool fold, PatCompiled* buffer, int size, int* used,
                int* parts, const char** error, int* erroffset) {
  if (error) *error = nullptr;
  if (erroffset) *erroffset = 0;
  unsigned char flags = 0;
  const char* p = pattern;
  if (*p == '+' || *p == '-') {
    flags |= kPatSign;
    ++p;
    while (*p == ' ' || *p == '\t') ++p;
  }
  if (*p == '\'') {
    if (size < 1 + static_cast<int>(sizeof(pcre2_code*))) {
      if (error) *error = "Requires at least 5 bytes of storage!";
      return false;
    }
    pcre2_code* re = CompileRegex(p + 1, fold, error, erroffset);
    if (!re) return false;
    uint32_t groups = 0;
    pcre2_pattern_info(re, PCRE2_INFO_CAPTURECOUNT, &groups);
    buffer[0] = flags | kPatRegex;
    std::memcpy(buffer + 1, &re, sizeof re);
    if (used) *used = 1 + static_cast<int>(sizeof re);
    if (parts) *parts = static_cast<int>(groups);
    return true;
  }
  size_t length = std::strlen(p);
  if (static_cast<long>(length) + 2 > size) {
    if (error) *error = "Insufficent storage for compiled pattern!";
    return false;
  }
  buffer[0] = flags;
  std::memcpy(buffer + 1, p, length + 1);
  if (fold) lowcase(reinterpret_cast<char*>(buffer + 1));
  if (used) *used = static_cast<int>(length) + 2;
  if (parts) *parts = CountWildcards(p);
  return true;
}

bool PatInvert(const PatCompiled* compiled) { return (compiled[0] & kPatSign) != 0; }

bool PatMatch(const PatCompiled* compiled, const char* text, int* captures, int slots) {
  if (!captures) slots = 0;
  if (compiled[0] & kPatRegex) return RegexMatch(RegexHandle(compiled), text, captures, slots);
  return WildMatch(reinterpret_cast<const char*>(compiled + 1), text, captures, slots);
}

bool PatRepCompile(const char* templ, int case_mode, PatRepCompiled* buffer, int size,
                   int* used, int parts, const char** error, int* erroffset) {
  if (error) *error = nullptr;
  if (erroffset) *erroffset = 0;
  if (size < 2) {
    if (error) *error = "Insufficent space in PatRepCompile";
    return false;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(templ);
  int pos = 0;
  int star = 0;
  auto literal = [&](unsigned char c) {
    if (case_mode == 1) c = __tolower_table[c];
    else if (case_mode == 2) c = __toupper_table[c];
    buffer[pos++] = c;
  };
  auto reference = [&](int n) {
    buffer[pos++] = 0;
    buffer[pos++] = static_cast<unsigned char>(n);
  };
  while (*s && size - pos > 6) {
    unsigned char c = *s;
    if (c == '\\') {
      if (s[1]) {
        buffer[pos++] = s[1];
        s += 2;
      } else {
        buffer[pos++] = '\\';
        ++s;
      }
    } else if (c == '$' && (__ctype_table[s[1]] & kCharDigit)) {
      int n = s[1] == '0' ? 10 : s[1] - '0';
      if (n <= parts) {
        reference(n);
        s += 2;
      } else {
        buffer[pos++] = '$';  // the digit follows as an ordinary character
        ++s;
      }
    } else if (c == '*') {
      ++star;
      if (star <= parts) reference(star);
      else buffer[pos++] = '*';
      ++s;
    } else {
      literal(c);
      ++s;
    }
  }
  buffer[pos++] = 0;
  buffer[pos++] = 0;
  if (used) *used = pos;
  if (*s) {
    if (error) *error = "Insufficent space in PatRepCompile";
    if (erroffset) *erroffset = static_cast<int>(reinterpret_cast<const char*>(s) - templ);
    return false;
  }
  return true;
}

void PatReplace(const PatRepCompiled* compiled, char* out, int size, const char* subject,
                const int* captures, int slots) {
  if (size < 1) return;
  int length = 0;
  const int room = size - 1;
  const int subject_length = static_cast<int>(std::strlen(subject));
  for (const unsigned char* p = compiled; length < room;) {
    if (p[0] != 0) {
      out[length++] = static_cast<char>(*p++);
      continue;
    }
    int n = p[1];
    if (n == 0) break;
    p += 2;
    if (!captures || 2 * n + 1 >= slots) continue;
    int from = captures[2 * n], to = captures[2 * n + 1];
    if (from < 0 || to < from || to > subject_length) continue;  // unset
    if (length + (to - from) <= room) {
      std::memcpy(out + length, subject + from, to - from);
      length += to - from;
    }
  }
  out[length] = 0;
}

void PatUsePool(void* pool) {
  if (pool) {
    if (routing.pool && routing.depth < 4) routing.stack[routing.depth++] = routing.pool;
    routing.pool = pool;
  } else if (routing.depth > 0) {
    routing.pool = routing.stack[--routing.depth];
  } else {
    routing.pool = nullptr;
  }
  routing.buff = nullptr;
}

void PatUseBuff(void* buffer, size_t size) {
  if (buffer && size) {
    routing.buff = static_cast<unsigned char*>(buffer);
    routing.buff_size = size;
    routing.buff_used = 0;
  } else {
    routing.buff = nullptr;
  }
}

bool PatEasyMatch(const char* pattern, const char* text) {
  if (*pattern != '\'') return WildMatch(pattern, text, nullptr, 0);
  alignas(std::max_align_t) unsigned char arena[kEasyArena];
  PatCompiled compiled[kEasyCompiled];
  PatRouting saved = routing;
  PatUseBuff(arena, sizeof arena);
  const char* error = nullptr;
  int offset = 0;
  bool ok = PatCompile(pattern, false, compiled, sizeof compiled, nullptr, nullptr, &error,
                       &offset);
  bool found = false;
  if (ok) {
    int captures[kPatVector];
    found = PatMatch(compiled, text, captures, kPatVector);
    pcre2_code_free(RegexHandle(compiled));  // frees only what fell back to the heap
  } else {
    std::printf("Pattern(quick) compile error!\n");
  }
  routing = saved;
  return found;
}

bool OPatMatch(const char* pattern, const char* text) {
  return Direct(reinterpret_cast<const unsigned char*>(pattern),
                reinterpret_cast<const unsigned char*>(text)) == kYes;
}
