// The log format guesser: rates the first lines of a log that nothing else
// understood, column by column, against the field kinds of the user log format
// language, and writes an HTML block proposing a LogFormat definition with a
// table of what each column held.
//
// It reads the input stream's buffer in place and keeps only fixed-size
// statistics per column, so memory does not grow with the log.
#pragma once

#include <cstdint>

struct INObj;

constexpr int kGuessColumns = 30;  // columns rated per line
constexpr int kGuessSlots = 27;    // rating slots per column
constexpr int kGuessTop = 12;      // entries of a column's top list
constexpr int kShortText = 61;     // bytes of a value that are kept
constexpr int kGuessLines = 5000;  // lines sampled at most
constexpr int kNoColumn = -1;      // result kind: the column is left out
// Room the HTML block needs at most in the page buffer.
constexpr long kGuessBlockMax = 48 * 1024;

// Field kinds; their numbers index guess_field_names.
enum GuessKind : int {
  GK_STATUS = 0,
  GK_WEBSTAR_RESULT = 1,
  GK_HOST = 2,
  GK_DATE_CLF = 3,
  GK_DATE_MDY = 4,
  GK_DATE_DMY = 5,
  GK_DATE_AUTO = 6,
  GK_DATE_YMD = 7,
  GK_DATE_APACHE = 8,
  GK_TIME_24 = 9,
  GK_TIME_12 = 10,
  GK_FULL_REQUEST = 11,
  GK_URI = 12,
  GK_REFERER = 13,
  GK_URI_QUERY = 14,
  GK_COOKIE = 15,
  GK_METHOD = 16,
  GK_AGENT = 17,
  GK_SKIP = 18,
  GK_USER = 19,
  GK_BYTES = 20,
  GK_DOMAIN = 21,
};
constexpr int kGuessKinds = 22;
// Tokens of the user format language, one per kind.
extern const char* const guess_field_names[kGuessKinds];

// Rating slots beyond the kinds 0 to 17: evidence used by BuildResult.
enum GuessSlot : int {
  GS_AMPM = 18,      // "am" or "pm"
  GS_PAIR = 19,      // one name=value
  GS_DASH = 20,      // a single '-'
  GS_DIGITS = 21,    // digits only
  GS_ADDRESS = 22,   // a dotted IPv4 address
  GS_REPEAT = 23,    // same as the previous line's value
  GS_QUOTED = 24,    // was enclosed in double quotes
  GS_EMPTY = 25,     // empty
  GS_PRESENT = 26,   // present at all
};

// A text's length (up to 65535) and its first kShortText bytes, zero-filled.
struct ShortStr {
  uint16_t length;
  char text[62];
};

struct GuessTopEntry {
  uint32_t count;  // 0: empty entry
  ShortStr value;
};

// The statistics of one column.
struct FieldInfo {
  uint16_t slots[kGuessSlots];
  ShortStr previous;
  GuessTopEntry top[kGuessTop];  // descending counts
};

void SetShortStr(ShortStr* s, const char* text, int length);
// Equal lengths and equal first min(length, kShortText) bytes.
bool ShortStrEQ(const ShortStr* a, const char* text, int length);
bool ShortStrEQ(const ShortStr* a, const ShortStr* b);

// 1 when text (length bytes) is GET, HEAD, POST, OPTIONS or PROPFIND in any case.
int ChkMethod(const char* text, int length);
// Counts the column's current value (its `previous`) in its top list.
void TopNInsert(FieldInfo* info);
// Adds one field's evidence to its column.
void RateField(const char* text, int length, FieldInfo* info);
// Rates the fields of the line at `line` into info[kGuessColumns]; returns the
// bytes of the line with its line break (a NUL counts as a one-byte break).
int RateLine(const char* line, FieldInfo* info);
// Decides one kind (or kNoColumn) per column from `lines` rated lines, scaling
// the slots of info to percentages when more than 9 lines were rated. 1 when
// the result holds a host, a date and a request column.
int BuildResult(FieldInfo* info, int lines, int result[kGuessColumns]);

// Samples the log from `in` and appends the HTML block to the NUL-terminated
// text in page (size bytes in all; what does not fit is cut off). log is the
// log's record number for the parse-error links, set and context name the
// sub-report part of those links. Returns the new end of the text.
char* GuessFormat(char* page, long size, INObj* in, void* pool, int log, int set,
                  const char* context);
