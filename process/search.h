// Search phrases and words: splitting a query into name=value tokens, telling
// which tokens carry what a visitor searched for, turning a token's value into
// one clean phrase and splitting a phrase into words. Queries come from
// referrers and requests, so every routine reads only up to the text's NUL (or
// the given length) and works in proportion to its input.
#pragma once

// Size of the phrase buffer the crunching engine hands to CleanPhrase.
constexpr int kPhraseSize = 128;

// Splits the token that starts at `query` (NUL-terminated). All results are
// offsets from query: *value the start of the value (after the first '=', or
// the separator or end that comes before any '='), *end the first '&', ';',
// '?' or end at or after the value, *next the first byte after the run of
// separators that follows. At the end of the query all three are 0; a walk
// stops when *next is below 1.
void QueryToken(const char* query, int* value, int* end, int* next);

// 1 when the token (from its name on, NUL-terminated with the rest of the
// query) names a search term and its value of `value_length` bytes may be one.
int SearchTermP(const char* token, int value_length);

// Writes the phrase made of the first `length` bytes of value (fewer when a
// NUL comes first) into out (size bytes): escapes decoded, lower case, words
// separated by single blanks, no blank at either end. Nothing is written when
// size is below 1.
void CleanPhrase(char* out, const char* value, int length, int size);

// The next word of the phrase at *cursor, NUL-terminated in place, with the
// cursor moved past it; null at the end of the phrase. Search operators that
// take a page address, a domain or a file type keep their argument with them.
char* GetAWord(char** cursor);
