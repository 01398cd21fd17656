// The flat view: a read-only copy of the whole configuration that a processing
// run builds in its pool at its start and reads for every log entry. Numbers
// are plain values, texts copies, and pattern and replacement lists compiled,
// with case folding already applied, so that per-entry tests only index flat
// arrays and match compiled patterns. Changes made to the configuration during
// a run do not reach the view.
//
// One view exists at a time; it is built, read and dropped by the processing
// thread only.
#pragma once

#include <cstdint>

// With a pool: builds the view in it, dropping any earlier view. With null:
// drops the view and ends the pattern memory routing to the pool.
void FilterBuild(void* pool);

namespace fl_detail {
extern uint32_t view_serial;  // see FlViewSerial()
}
// Grows with every FilterBuild, so code that keeps values read from the view
// (per-entry code reads them once per view) can tell when they are stale.
// Inline: entry conversion asks for every entry.
inline uint32_t FlViewSerial() { return fl_detail::view_serial; }
// The number of sub-reports the view covers.
int32_t FlNumSets();
// A number key's value for the set (the set is ignored for a global key).
int32_t FlLong(int key, int32_t set);
// A text key's value for the set; "" for a key left out of the view.
const char* FlStr(int key, int32_t set);

// How one list item decides for text: 1 a plain item that matches, -1 an
// exclusion ('-' or '+', then blanks or tabs, then the pattern) that matches,
// 0 no match. Every list test walks its items with it.
int FlItemMatch(const char* item, const char* text);
// True when a plain item without sign matches text before an exclusion item
// does; false otherwise and for an empty list. A null text is "". For the
// Domain key: the set's domain equal to text, else the test of AltDomain.
bool FlMatchList(int key, int32_t set, const char* text);
// The same over a compiled pattern list.
bool FlPatMatch(int key, int32_t set, const char* text);
// Applies the pattern list (the key before `key`) and the replacement list
// `key` pair by pair; true when a pair applied. out (size bytes) holds the
// result, "" when none applied.
bool FlPatReplace(int key, int32_t set, const char* text, char* out, int size);
// The item count of a list key in the set.
int FlListCnt(int key, int32_t set);
// Item `index` as the view holds it (compiled pattern or template, or the plain
// text), copied into buffer; *length its bytes. Null when there is no such
// item or it does not fit.
const void* Filter_GetListPatRep(int key, int32_t set, int index, void* buffer, int size,
                                 int* length);
// Lower-cases text in place when the key's items are matched without case.
void Fl_CheckCase(char* text, int key);
