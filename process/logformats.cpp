// Built-in log formats, the rotation that tries them line by line, and the
// parser state saved with each log between runs.
#include "process/logformats.h"

#include <cstdio>
#include <cstring>

// A table names a line's fields from left to right and ends with PF_EOL. ParseLine recognises this
// one by its address and tries ParseCombined on it first.
const ParseField clf_format[] = {PF_HOST,           PF_SKIP,   PF_USER_BRACKET, PF_DATE_CLF,
                                 PF_FULL_REQUEST,   PF_STATUS, PF_BYTES,        PF_WN,
                                 PF_REFERER,        PF_IF_EOL, PF_AGENT,        PF_EC,
                                 PF_TRAN_TIME_SECS, PF_IF_EOL, PF_COOKIE,       PF_EOL};
const ParseField IIS_format[] = {PF_HOST,   PF_USER,   PF_DATE_AUTO,       PF_TIME_24, PF_W3SVC,
                                 PF_SKIP,   PF_DOMAIN, PF_TRAN_TIME_MILLI, PF_SKIP,    PF_BYTES,
                                 PF_STATUS, PF_SKIP,   PF_METHOD,          PF_URI,     PF_URI_QUERY,
                                 PF_IF_EOL, PF_AGENT,  PF_REFERER,         PF_IF_EOL,  PF_COOKIE,
                                 PF_FIXUP,  PF_EOL};
const ParseField MacHTTP_format[] = {PF_DATE_AUTO,      PF_TIME_24,  PF_SKIP,
                                     PF_WEBSTAR_RESULT, PF_HOST,     PF_URI,
                                     PF_BYTES,          PF_MUST_EOL, PF_EOL};
const ParseField special_format[] = {PF_FORMAT_LINE, PF_EOL};
const ParseField WebSite_format[] = {
    PF_DATE_AUTO, PF_TIME_24, PF_HOST,  PF_DOMAIN,          PF_SKIP,
    PF_USER,      PF_METHOD,  PF_URI,   PF_REFERER,         PF_SKIP,
    PF_AGENT,     PF_STATUS,  PF_BYTES, PF_TRAN_TIME_MILLI, PF_EOL};
// This table and the next hold only a date. They sit at indexes 6 and 7, for which ParseLine
// reports kParseHeader, so a line that fits them never counts as an entry.
const ParseField error1_format[] = {PF_DATE_CLF, PF_EOL};
const ParseField error2_format[] = {PF_DATE_APACHE, PF_EOL};
const ParseField Demon_format[] = {PF_DOMAIN,   PF_HOST,         PF_SKIP,   PF_USER,
                                   PF_DATE_CLF, PF_FULL_REQUEST, PF_STATUS, PF_BYTES,
                                   PF_AGENT,    PF_REFERER,      PF_COOKIE, PF_EOL};
const ParseField xfer_format[] = {PF_SKIP, PF_MONTH_NAME, PF_DAY,    PF_TIME_24, PF_YEAR, PF_SKIP,
                                  PF_HOST, PF_BYTES,      PF_URI,    PF_SKIP,    PF_SKIP, PF_SKIP,
                                  PF_SKIP, PF_USER,       PF_METHOD, PF_SKIP,    PF_SKIP, PF_EOL};
// Neither this table nor multi_format is in BuiltinFormat's list, so the rotation does not try
// them.
const ParseField wn_format[] = {PF_SKIP,   PF_AGENT,  PF_REFERER, PF_COOKIE,
                                PF_IF_EOL, PF_DOMAIN, PF_EOL};
const ParseField multi_format[] = {PF_DOMAIN, PF_IF_EOL, PF_REFERER, PF_AGENT, PF_EOL};

// GetState saves the index of the current table, so reordering this list would make saved states
// select another format. The null slot is for the learned format, which each parser holds itself.
const ParseField* BuiltinFormat(int index) {
  static const ParseField* const tables[kBuiltinFormats] = {
      clf_format,     IIS_format,    MacHTTP_format, special_format, nullptr,
      WebSite_format, error1_format, error2_format,  Demon_format,   xfer_format};
  return index >= 0 && index < kBuiltinFormats ? tables[index] : nullptr;
}

int ParseLogs::ParseLine(char* line, ParseResult* result, int avail) {
  const char* end = avail >= 0 ? line + avail + 1 : nullptr;
  // User formats come first and are tried on every line. Each start is an offset into user_codes,
  // and the first one out of range ends the list.
  for (int i = 0; i < 4 && user_start[i] >= 0 && user_start[i] < kUserCodes; i++) {
    const int r = ParseGen(line, result, user_codes + user_start[i]);
    if (r != kParseNoFit) return r;
  }
  if (rotation < 0 || rotation >= kBuiltinFormats) rotation = 0;
  // The search starts at the table that fitted last, so a log in one format usually needs a single
  // try. From rotation 8 it goes 8, 9, 0 and on to 7; when nothing fits, rotation is back at 8.
  for (int tries = 0; tries < kBuiltinFormats; tries++) {
    const int index = rotation;
    // The learned slot is passed over until a format has been learned.
    if (index != kLearnedIndex || learned_len > 0) {
      const ParseField* table = index == kLearnedIndex ? learned_codes : BuiltinFormat(index);
      int r = table == clf_format ? ParseCombined(line, result, end) : kParseNoFit;
      if (r == kParseNoFit) r = ParseGen(line, result, table);
      if (r != kParseNoFit) return index == 6 || index == 7 ? kParseHeader : r;
    }
    rotation = rotation + 1 >= kBuiltinFormats ? 0 : rotation + 1;
  }

  // No table fits: consume the line and cut it at its end.
  std::memset(result, 0, sizeof *result);
  char* q = line;
  while (*q && *q != '\n' && *q != '\r') q++;
  // The length includes the line break: "abc" with "\n" gives 4, and with "\r\n" 5. At a closing
  // zero it counts the zero.
  uint32_t length = static_cast<uint32_t>(q - line) + 1;
  if (*q) {
    const char c = *q;
    *q = 0;
    if ((c == '\n' && q[1] == '\r') || (c == '\r' && q[1] == '\n')) length++;
  }
  result->length = length;
  return kParseNoFit;
}

namespace {
// Words are stored high byte first, whatever the machine's byte order: 259 becomes 1 and 3.
// GetWord restores the sign, so -1 survives the round trip.
void PutWord(unsigned char* b, int i, int v) {
  b[2 * i] = static_cast<unsigned char>((v >> 8) & 0xFF);
  b[2 * i + 1] = static_cast<unsigned char>(v & 0xFF);
}
int GetWord(const unsigned char* b, int i) {
  return static_cast<int16_t>(static_cast<uint16_t>((b[2 * i] << 8) | b[2 * i + 1]));
}
}  // namespace

// Writes seven words and then one for each learned code. A buffer that is too small is left
// untouched. User formats are not saved, and PutState must read the words in this same order.
void ParseLogs::GetState(void* buffer, int size) {
  if (size < kStateBytes) {
    std::printf("Unable to save parse state! (%d/%lu)\n", size,
                static_cast<unsigned long>(kStateBytes));
    return;
  }
  unsigned char* b = static_cast<unsigned char*>(buffer);
  PutWord(b, 0, kStateVersion);
  PutWord(b, 1, date_year);
  PutWord(b, 2, date_month);
  PutWord(b, 3, date_day);
  PutWord(b, 4, webstar);
  PutWord(b, 5, rotation);
  PutWord(b, 6, learned_len);
  for (int i = 0; i < kLearnedCodes; i++) PutWord(b, 7 + i, learned_codes[i]);
}

void ParseLogs::TakeStateKey(ParseStateKey* k) const {
  k->date_year = date_year;
  k->date_month = date_month;
  k->date_day = date_day;
  k->rotation = rotation;
  k->learned_len = learned_len;
  k->webstar = webstar;
  static_assert(sizeof k->learned == sizeof learned_codes, "the key holds every learned code");
  std::memcpy(k->learned, learned_codes, sizeof k->learned);
}

bool ParseLogs::SameStateKey(const ParseStateKey& k) const {
  ParseStateKey mine;
  TakeStateKey(&mine);
  return mine == k;
}

// Copies the key without the checks PutState makes, so it must come from TakeStateKey.
void ParseLogs::PutStateKey(const ParseStateKey& k) {
  if (SameStateKey(k)) return;
  date_year = k.date_year;
  date_month = k.date_month;
  date_day = k.date_day;
  rotation = k.rotation;
  learned_len = k.learned_len;
  webstar = k.webstar;
  std::memcpy(learned_codes, k.learned, sizeof k.learned);
}

void ParseLogs::PutState(const void* buffer) {
  const unsigned char* b = static_cast<const unsigned char*>(buffer);
  int w = 0;
  const int first = GetWord(b, w++);
  int version = 0;
  // The oldest layout has no version word and starts with the rotation, so a first word below 256
  // is taken as that and the dates are reset. From 256 up it is the version.
  if (first < 256) {
    date_year = date_month = date_day = 0;
    rotation = first;
  } else {
    version = first;
    date_year = GetWord(b, w++);
    date_month = GetWord(b, w++);
    date_day = GetWord(b, w++);
    if (version > 257) webstar = GetWord(b, w++) != 0;
    rotation = GetWord(b, w++);
  }
  // Only these versions saved a query separator. A saved 0 turns both separators off; any other
  // value also enables ';'.
  if (version >= 257 && version <= 259) {
    const int sep = GetWord(b, w++) & 0xFF;
    query_sep1 = static_cast<uint32_t>(sep);
    query_sep2 = sep ? ';' : 0;
  }
  if (version <= 258) {
    user_start[0] = GetWord(b, w++) ? 0 : -1;
    user_start[1] = user_start[2] = user_start[3] = -1;
  }
  learned_len = GetWord(b, w++);
  int loaded;
  // Up to version 258 a word packs two codes, the user format's in the high byte and the learned
  // one's in the low byte. Later versions use a whole word for each learned code.
  if (version <= 258) {
    loaded = 50;
    for (int i = 0; i < 50; i++, w++) {
      user_codes[i] = static_cast<ParseField>(b[2 * w]);
      learned_codes[i] = static_cast<ParseField>(b[2 * w + 1]);
    }
    // A saved user format must end inside what was saved.
    if (!std::memchr(user_codes, PF_EOL, 50)) user_codes[50] = PF_EOL;
  } else {
    loaded = version == 259 ? 50 : kLearnedCodes;
    for (int i = 0; i < loaded; i++)
      learned_codes[i] = static_cast<ParseField>(GetWord(b, w++) & 0xFF);
  }
  // Codes beyond those loaded are overwritten with PF_EOL, so nothing from an earlier state
  // remains. The memchr test that follows relies on ParseField being one byte wide, and a length
  // of 0 makes ParseLine skip the learned slot.
  for (int i = loaded; i < kLearnedCodes; i++) learned_codes[i] = PF_EOL;
  // The file is not trusted: the learned format must end with EOL inside its length.
  if (learned_len < 0 || learned_len > kLearnedCodes ||
      !std::memchr(learned_codes, PF_EOL, static_cast<size_t>(learned_len)))
    learned_len = 0;
  if (rotation < 0 || rotation >= kBuiltinFormats) rotation = 0;
}
