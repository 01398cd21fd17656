// The configuration store: every setting by key and set, the stores that parse
// a value text, list edits, and the insertion and deletion of sub-reports.
//
// Sets: 0 holds the global values, 1 to CFGNumSets() the sub-reports, and
// CFG_DEFAULT_SET asks for the built-in default. Keys are the rows of
// configDesc (config/cfgdesc.h). A key, field type or set out of range is a
// broken invariant and stops the program.
//
// Every operation takes the store's lock, so configuration pages on several
// worker threads may read and change values at once. Texts and lists handed out
// stay valid until the next CFGReset (a load).
#pragma once

#include <cstdint>

#include "config/cfgdesc.h"

constexpr int32_t kCFGMaxSets = 1000;

// Every value back to its default; num_sets sub-reports (at least 1), fresh
// string table and pool. Clears the changed mark.
void CFGReset(int32_t num_sets = 1);

// --- Reading ---
int32_t CFGLong(int key, int32_t set);
// Never null; "" for an empty value.
const char* CFGStr(int key, int32_t set);
// The set's text when set > 0 and not empty, else the global text when not
// empty, else fallback (the default text when fallback is null). A negative set
// always gives the fallback.
const char* ConfSetStr(int key, int32_t set, const char* fallback);
FieldDef CFGType(int key);
uint32_t CFGFlags(int key);
const char* CFGKey(int key);
const char* CFGTitle(int key);
// The default text, or null when the key has none.
const char* CFGDefStr(int key);
// The one-line description shown under a key, or null.
const char* CFGDesc(int key);
// The choice list of a pop-up key; any other key prints a message and gives
// null and 0.
void CFGGetPop(int key, const char* const** choices, int* count);
// True when report `id` (0-543) is disabled in set 0 or in the given set.
bool CFGDisable(int32_t set, int id);
int32_t CFGNumSets();
int32_t CFGMaxSets();
uint32_t CFGModTime();
// The changed mark: set by every change, cleared by a save and by a reset.
bool CFGModified();
void CFGClearModified();
// Sets the changed mark and stamps the change time, as every store does.
void CFGMarkChanged();

// --- Storing ---
// Parses text by the key's type and stores it; false, changing nothing, when a
// number text is rejected, a login password cannot be hashed or a download URL
// does not parse (with a message). Single-line texts keep only their first
// line. Login passwords are stored as salted hashes.
bool _CFGSet(int key, int32_t set, const char* text);
// The key named exactly `name` (0 to 221), or -1; reserved rows have no name.
int CFGFindKey(const char* name);
// _CFGSet of the key (1 to 221) named exactly `name`; false for an unknown name.
bool CFGSet(const char* name, int32_t set, const char* text);
// The value of a decimal text in units of 10^-places (truncating).
int32_t ParseDecimal(const char* text, int places);

// Login passwords (AuthPass, ReportPass) are held as crypt(3) SHA-512 hashes.
// True when `given` matches the stored password of the set; an empty stored
// password matches only the empty text.
bool CFGCheckPass(int key, int32_t set, const char* given);
// True when text has the form of a stored password hash.
bool CFGIsPassHash(const char* text);

// --- Lists ---
// Item `index` of the key's list in the set, or null past the end. A set with
// no list of its own (and CFG_DEFAULT_SET) reads the default items; such an
// item is a per-thread copy that the thread's next default item overwrites.
const char* CFGList(int key, int32_t set, int index);
// Gives a list key its default lists when it has none.
void CFG_ListDefault(int key);
// Replaces item index of the named list key's list in the set; false when there
// is no such item.
bool CFGSetOne(const char* name, int32_t set, int index, const char* text);
// Appends an empty item to the set's list; its index, or -1 for a non-list key.
int CFGListAdd(int key, int32_t set);
// Removes item index of the set's list; false when there is none.
bool CFGListDel(int key, int32_t set, int index);

// --- For the configuration file reader ---
// Sets the number of sub-reports before any per-set value exists (the first
// key line of a file); out of 1 to CFGMaxSets() gives 1.
void CFGLoadSetCount(int32_t sets);
// Replaces the key's list in the set by the given items, interned unchanged
// (each one line, at most 255 bytes); a per-set key without values first gets
// empty slots, which read the default items.
void CFGSetListItems(int key, int32_t set, const char* const* items, int count);
void CFGSetModTime(uint32_t time);

// --- Sub-report sets ---
// Appends a sub-report with default values; the new NumSets. Past CFGMaxSets
// it prints a message, changes nothing and returns the old count.
int32_t CFGInsSet();
// Removes sub-report set (1 to NumSets); later sets move down by one.
void CFGDelSet(int32_t set);
// Advances Sequence through 1 to 65535.
void CFG_BumpSeq();
