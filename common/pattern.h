// The pattern language of every list setting: wildcard patterns ("*" any run,
// "?" one character, "\" escapes the next character) or, after a leading single
// quote, a regular expression. An item that begins with '+' or '-' is an
// exclusion item. Two matchers: compiled patterns (PatCompile/PatMatch, with
// replacement templates for aliases) and the direct matcher OPatMatch.
//
// Compiled patterns and templates are read-only once built and may be matched
// from any thread. Regular-expression memory follows the calling thread's
// routing (PatUsePool, PatUseBuff), so compilations on different threads never
// see each other's pool. Every regular-expression match runs under match, depth
// and heap limits: a pathological expression ends with no match.
#pragma once

#include <cstddef>

#include "common/pool.h"

// Flag bits of the first byte of a compiled pattern.
constexpr unsigned char kPatSign = 1;   // the item began with '+' or '-'
constexpr unsigned char kPatRegex = 2;  // the rest is a compiled regular expression

// The capture vector the program passes: 33 entries, 11 usable pairs for an
// expression (pair 0 the whole match), more for wildcards.
constexpr int kPatVector = 33;

// A compiled pattern: the flag byte, then the pattern text with its NUL (a
// wildcard) or the expression's handle (a regular expression). It lives in a
// caller buffer and is addressed through its first byte.
using PatCompiled = unsigned char;
// A compiled template: literal bytes (never 0) and capture references, each the
// two bytes 0 and the capture number 1..10, ended by the two bytes 0, 0.
using PatRepCompiled = unsigned char;

// Compiles `pattern` into buffer (size bytes). fold lower-cases a wildcard
// pattern and makes an expression ignore case. On success *used is the bytes
// taken and *parts the number of captures a template may refer to; on failure
// *error (never null then) and *erroffset say why. Outputs may be null.
bool PatCompile(const char* pattern, bool fold, PatCompiled* buffer, int size, int* used,
                int* parts, const char** error, int* erroffset);

// The sign bit of a compiled pattern: true for an exclusion item.
bool PatInvert(const PatCompiled* compiled);

// True when text matches. With slots >= 2 an expression must match the whole
// text (the first match found decides) and captures receives up to slots / 2
// pairs (start, end); unset pairs are -1, -1. captures may be null when slots is 0.
bool PatMatch(const PatCompiled* compiled, const char* text, int* captures, int slots);

// Compiles a replacement template for a pattern of `parts` captures: "$d" (0
// meaning 10) and each "*" in turn refer to captures, "\c" is the literal c;
// case_mode 1 lower-cases and 2 upper-cases the other literals. False with
// *error when the template did not fit (the part that fit still stands, ended).
bool PatRepCompile(const char* templ, int case_mode, PatRepCompiled* buffer, int size,
                   int* used, int parts, const char** error, int* erroffset);

// Writes the template applied to subject with the captures of its match into
// out (size >= 1 bytes, always NUL-terminated). A capture that does not fit
// whole is left out; literals stop at the end of the room.
void PatReplace(const PatRepCompiled* compiled, char* out, int size, const char* subject,
                const int* captures, int slots);

// With a pool: regular expressions this thread compiles next take their memory
// from it (the previous pool is remembered, up to four deep). With null: back to
// the previous pool, or to the heap when none is remembered. Ends buffer routing.
void PatUsePool(void* pool);

// With both given: this thread's expressions take their memory from the buffer
// (no frees) until the routing changes; otherwise pool-or-heap routing returns.
void PatUseBuff(void* buffer, size_t size);

// One-shot match of an uncompiled item: a regular expression after a quote
// (no case folding, whole text), else a plain wildcard pattern taken as it is,
// sign included. An expression that does not compile is reported and is no match.
bool PatEasyMatch(const char* pattern, const char* text);

// True when the whole text matches the wildcard pattern, interpreted directly.
// A run of '*' is one star; "*?" needs at least two characters, so a pattern
// ending in "*?" never matches. The caller strips an item's sign.
bool OPatMatch(const char* pattern, const char* text);
