// Display names for the codes that report rows show: the built-in table of
// status codes, methods, domains, languages, extensions, robots and regions,
// and the user's translation files ("*.tran" in the configuration folder) that
// name values of query-string and campaign tags per sub-report.
//
// Every text handed out here is plain text (UTF-8 where the data has accents),
// never HTML: a page HTML-escapes it once when it writes it, like any other
// name. Translation files are the user's; what they say is shown as text.
//
// Start-up must install the index build before the first configuration load:
//   CFGSetTranslationHook(CFGTranBuild);
// (lookups also build the index on first use, so an early lookup is safe).
#pragma once

#include <cstdint>

#include "common/filespec.h"

// One built-in row: the kind (a record type, or 100, 101, 114), the code and
// its display name.
struct TranRow {
  int32_t kind;
  const char* code;
  const char* text;
};

// Kinds of the built-in table.
enum TranKind : int32_t {
  kTranEnd = 0,           // the row that ends the table
  kTranRobot = 7,         // robot token -> description
  kTranExtension = 12,    // file extension -> kind of file
  kTranDomain = 13,       // top-level domain, "$xx" continent -> name
  kTranCode = 19,         // HTTP status -> reason text
  kTranMethod = 21,       // method -> what it does
  kTranEngine = 27,       // engine host -> query URL a phrase is appended to
  kTranLanguage = 98,     // language tag -> language name
  kTranContinent = 100,   // top-level domain -> "$xx" continent code
  kTranRegion = 101,      // "cc-rr" region code -> region name
  kTranRobotEngine = 114  // robot token -> the engine it crawls for
};

// The rows, unordered, ended by a row of kind kTranEnd; tran_rows rows before it.
extern const TranRow tran[];
extern const int tran_rows;

// Room of the sorted index; a table of this many rows or more is a broken invariant.
constexpr int PAIR_MAX = 5900;

// Builds the sorted index once per process (later calls do nothing); the
// configuration loader's first-load hook.
void CFGTranBuild();
// Rows in the index (0 before the build).
int CFGTranPairCount();
// The index order of two rows: kinds, then codes byte-wise.
int comp_pair(int a, int b);

// The display name of a code of that kind, or null. A language tag of the form
// "ll-cc" without a row of its own is composed as "Language (Country)" into a
// buffer of the calling thread, valid until that thread's next composition.
const char* CFGTranNil(int32_t kind, const char* code);
// As CFGTranNil, "Unknown" for none.
const char* CFGTran(int32_t kind, const char* code);

// Record types whose names the user's translation files may name.
constexpr int kTranTypeCGIArg = 28;     // "tag=value" query-string arguments
constexpr int kTranTypeCampaign = 99;   // values of the sub-report's TrackTag
constexpr int kTranTypeTrackHist = 66;  // the same, in the track tag history

// For the three types above, loads the translation files, or reloads them when
// one was added, changed or removed since; other types do nothing.
void CFGDispPrep(int type);
// Does nothing: loaded translations stay until their files change.
void CFGDispFini();
// The display text of a record name of that type in the set; the text itself
// when no translation applies. A result from the files stays valid until the
// next CFGDispPrep that reloads. Callers hold the database, as pages do.
const char* CFGDispTran(int32_t set, int type, const char* text);

// Called for each translation line of a file; false stops the parse. set is
// -1 for lines outside any (successful) sub-report command.
using TranCallback = bool (*)(int32_t set, const char* tag, const char* value,
                              const char* result, void* user);
// Reads one translation file, printing each problem with its line number.
void ParseTranFile(FileSpec& file, TranCallback callback, void* user, void* pool);

// The folder snapshot's filter: 0 (keep) for plain, visible files whose name
// ends in ".tran" (any case), has at least 5 characters and fits the snapshot's
// 63-character names.
unsigned char c_DirFilter(int subfolder_id, const char* name, unsigned char is_directory,
                          unsigned char is_hidden, int* out_subfolder_id);
