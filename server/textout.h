// Text and spreadsheet forms of a page: passes over the HTML a page function
// wrote with the "@" context, rewriting it in place in the caller's buffer.
#pragma once

#include <cstddef>

// Strips the markup: one line per table row, cells separated by single TABs,
// white space collapsed, the page's subtitle underlined with dashes. The result
// is the spreadsheet form.
// REQUIRES: text is NUL-terminated inside a buffer of `capacity` bytes. The
// underline may make the result longer than the input; it is cut short rather
// than written past the buffer.
void RemoveHTML(char* text, size_t capacity);

// Pads the TAB-separated cells of RemoveHTML's result into aligned columns:
// narrow columns (numbers) right-aligned, wide ones (names) left-aligned.
// Works in the same buffer of `capacity` bytes by moving the text to its end;
// a text not shorter than capacity is left as it is, and a result that would
// overtake the text still to be read ends before the line that would.
void FormatCols(char* text, size_t capacity);
