// The log line parser: one ParseLogs per open log turns each line into a
// ParseResult. A log format is a short table of one-byte field codes that the
// engine (ParseGen) walks over the line; the built-in tables and the rotation
// that tries them live in logformats.cpp, the header-learned and user formats
// in userformats.cpp.
//
// The parser works in place on the caller's line buffer: text fields point
// into the line and their NULs are written only once a whole table has
// matched, so a line one table rejects is left unchanged for the next.
#pragma once

#include <cstdint>

// One field code; the value is the index of its name in user_fields.
enum ParseField : uint8_t {
  PF_DATE_CLF = 0,
  PF_DATE_AUTO = 1,
  PF_DATE_DMY = 2,
  PF_DATE_MDY = 3,
  PF_DATE_YMD = 4,
  PF_UNIX_TIME = 5,
  PF_TIME_24 = 6,
  PF_TIME_12 = 7,
  PF_YEAR = 8,
  PF_MONTH = 9,
  PF_MONTH_NAME = 10,
  PF_DAY = 11,
  PF_HOUR = 12,
  PF_MINUTE = 13,
  PF_SECOND = 14,
  PF_FULL_REQUEST = 15,
  PF_HOST = 16,
  PF_URI = 17,
  PF_URI_QUERY = 18,
  PF_STATUS = 19,
  PF_WEBSTAR_RESULT = 20,
  PF_BYTES = 21,
  PF_TRAN_TIME_SECS = 22,
  PF_TRAN_TIME_TICKS = 23,
  PF_TRAN_TIME_MILLI = 24,
  PF_TRAN_TIME_HMS = 25,
  PF_REFERER = 26,
  PF_AGENT = 27,
  PF_USER = 28,
  PF_METHOD = 29,
  PF_PROTOCOL = 30,
  PF_DOMAIN = 31,
  PF_MAY_DOMAIN = 32,
  PF_SERVER = 33,
  PF_COOKIE = 34,
  PF_SKIP = 35,
  PF_IF_EOL = 36,
  PF_MUST_EOL = 37,
  PF_EOL = 38,
  PF_W3SVC = 39,
  PF_FIXUP = 40,
  PF_WN = 41,
  PF_EC = 42,
  PF_CHAR = 43,
  PF_TAB_SEP = 44,
  PF_FORMAT_LINE = 45,
  PF_CS_HOST = 46,
  PF_PATH_ARG = 47,
  PF_DATE_APACHE = 48,
  PF_CURI = 49,
  PF_CQUERY = 50,
  PF_SESSION = 51,
  PF_MAY_SESSION = 52,
  PF_LANG = 53,
  PF_USER_BRACKET = 54,
  PF_TRAN_TIME_MICRO = 55,
  PF_WHITE = 56,
  PF_REFERRER = 57,  // a second name for PF_REFERER; compiled to 26, never stored
};

constexpr int kUserFieldCount = 58;
// The field names, indexed by code; also the words of the LogFormat setting.
extern const char* const user_fields[kUserFieldCount + 1];

// Engine results.
constexpr int kParseNoFit = 0;   // the format does not fit; the line is unchanged
constexpr int kParseHeader = 2;  // header, comment or ignorable line (only length set)
constexpr int kParseEntry = 3;   // an entry: result filled, terminators written

// One parsed line. Text fields are NUL-terminated and point into the line
// buffer or the parser's path buffer; they stay valid until the next line.
struct ParseResult {
  uint32_t length;  // bytes of the line consumed, its line break included
  char* host;
  int32_t year;
  int32_t month;
  int32_t day;
  int32_t hour;
  int32_t minute;
  int32_t second;
  char* path;
  char* query;
  int32_t status;
  const char* status_text;
  uint32_t bytes;
  int32_t xfer_time;  // 1/600 second
  char* referrer;
  char* agent;
  char* user;
  char* method;
  char* protocol;
  char* domain;
  char* server;
  char* cookie;
  char* session;
  char* language;
};

constexpr int kUserCodes = 210;
constexpr int kLearnedCodes = 70;
constexpr int kPathBuf = 1024;
constexpr int kStateWords = 77;
constexpr int kStateBytes = 156;  // what a caller must offer GetState
constexpr int kStateVersion = 260;

// The fields of a parser that its saved state holds, as the fields hold them:
// two parsers with equal keys save the same state. GetState writes exactly these.
struct ParseStateKey {
  int32_t date_year, date_month, date_day, rotation, learned_len;
  uint8_t webstar;
  ParseField learned[kLearnedCodes];
  // Two keys of the same state: every field equal.
  bool operator==(const ParseStateKey&) const = default;
};

// The parser of one log. Allocated by its user; owns no other memory.
struct ParseLogs {
  uint32_t euro_dates;
  uint32_t query_sep1;
  uint32_t query_sep2;
  int32_t rotation;
  int32_t date_year;
  int32_t date_month;
  int32_t date_day;
  int32_t user_start[4];
  int32_t learned_len;
  int32_t year_limit;
  ParseField user_codes[kUserCodes];
  ParseField learned_codes[kLearnedCodes];
  char path_buf[kPathBuf];
  uint8_t webstar;

  ParseLogs(unsigned char euro_dates, unsigned char keep_query);
  ~ParseLogs() = default;

  // Applies one format to the line: kParseEntry, kParseHeader or kParseNoFit.
  int ParseGen(char* line, ParseResult* result, const ParseField* format);
  // The common and combined formats read straight through (parsecombined.cpp)
  // for lines in their plain shape: kParseEntry with exactly the result and
  // line bytes ParseGen gives with the built-in common-log table, or
  // kParseNoFit with the line and result untouched, when that engine must decide.
  // `end`, when given, is the first byte past what may be read from line (at
  // least one past its NUL): the long fields are then scanned in wide steps.
  int ParseCombined(char* line, ParseResult* result, const char* end = nullptr);
  // Tries the user formats, then the built-in rotation (logformats.cpp).
  // `avail`, when known, is the bytes before the NUL that follows the line's
  // buffered text (a stream's INAvail).
  int ParseLine(char* line, ParseResult* result, int avail = -1);
  // Header handling of the FORMAT-LINE code (userformats.cpp): 2 or 0.
  int ParseSpecial(char* line, ParseResult* result);
  // Compiles a list of header field names into the learned format.
  void ParseFormat(const char* text, const char* const* names, const ParseField* codes, int count);
  // Compiles the LogFormat setting into the user formats; null or "" means none.
  void SetUserFormat(const char* text);
  // Saved state between runs: 77 big-endian 16-bit words (version 260).
  void GetState(void* buffer, int size);
  void PutState(const void* buffer);
  // What GetState would save, for callers that keep a state only when it changed.
  void TakeStateKey(ParseStateKey* key) const;
  bool SameStateKey(const ParseStateKey& key) const;
  // Sets the fields the key holds (every field a line can change), so the
  // parser goes on as the one the key was taken from. Unlike PutState it
  // keeps every value whole (a saved state holds 16-bit words).
  void PutStateKey(const ParseStateKey& key);
};

// Month 1..12 of a three-letter English month name at the start of text, -1 if none.
int strtomonth(const char* text);

// Internal helpers shared by the parser's source files.
namespace parser_detail {
// Bytes from line to its first line end plus the line break (LF, CR, CR LF or
// LF CR; a NUL is not counted).
uint32_t LineLength(const char* line);
}  // namespace parser_detail
