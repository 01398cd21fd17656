// The letters report definitions are written in and the definition check.
//
// A definition is one line of parts separated by '.': the title (1-63
// characters, '+' for a blank), the selector (type letter, sort letter, filter
// character, then optionally a special letter, a second filter and a pop-up
// filter), and up to 15 two-character columns (a column letter and a format
// letter); the details column 'Z' may only stand last.
#pragma once

// Record type letters: the letter of type t is types[t]; '.' marks unused numbers.
extern const char types[];
// Column-definition letters, codes 1-66 in order (code 1 is 'H').
extern const char whats[];
// Column-format letters, codes 1-45 in order (code 1 is 'N').
extern const char hows[];
// Filter characters past 'z', numbers 62 on.
extern const char filter_chars[];

// The data type a type letter names (1-115), or 0.
int TypeOfLetter(char letter);
// The filter number a character stands for; 68 means no filter.
int FlCharToBy(char c);
// The character of filter number n.
char FlByToChar(int n);
// True when text is a well-formed report definition.
bool ValidReport(const char* definition);
