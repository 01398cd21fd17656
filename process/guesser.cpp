/*
 * Samples up to 5000 lines of an input stream and proposes a column layout for them as an HTML
 * block. GuessFormat feeds each line to RateLine, which cuts it into fields and hands them to
 * RateField; that adds points to the slots of the field's column and files the value in the
 * column's top list. BuildResult then turns the totals into one kind per column, and the page is
 * written from both. The FieldInfo array is the state these steps share: it must be zeroed before
 * the first line, and BuildResult must run once, after the last, because it rescales the slots in
 * place.
 */
#include "process/guesser.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/assert.h"
#include "common/dates.h"
#include "common/numbers.h"
#include "common/pool.h"
#include "common/stream.h"
#include "common/thread.h"
#include "common/webutil.h"
#include "config/config.h"
#include "process/browsers.h"
#include "process/setname.h"

// The order is tied to GuessKind: entry 18 is SKIP because GK_SKIP is 18. Results index this table
// directly, so kNoColumn (-1) has to be filtered out before a lookup.
const char* const guess_field_names[kGuessKinds] = {
    "STATUS",  "WEBSTAR-RESULT", "HOST",         "DATE-CLF", "DATE-MDY",  "DATE-DMY",
    "DATE-AUTO", "DATE-YMD",     "DATE-APACHE",  "TIME-24",  "TIME-12",   "FULL-REQUEST",
    "URI",     "REFERER",        "URI-QUERY",    "COOKIE",   "METHOD",    "AGENT",
    "SKIP",    "USER",           "BYTES",        "DOMAIN"};

namespace {

bool Digit(char c) { return c >= '0' && c <= '9'; }
bool Letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool LineEnd(char c) { return c == '\0' || c == '\n' || c == '\r'; }

// Stops at the first non-digit, so a NUL ends the scan before it can run past the line. A count of
// 0 gives true.
bool Digits(const char* text, int count) {
  for (int i = 0; i < count; i++)
    if (!Digit(text[i])) return false;
  return true;
}

int Two(const char* text) { return (text[0] - '0') * 10 + (text[1] - '0'); }

// Saturating, so a slot can never wrap however many fields a line gives.
void Add(FieldInfo* info, int slot, int points) {
  // A field adds at most 10 points to a slot, so a full sample of 5000 lines reaches 50000 and the
  // percentages stay unaffected by the cap.
  const int sum = info->slots[slot] + points;
  info->slots[slot] = static_cast<uint16_t>(sum > 65535 ? 65535 : sum);
}

// hh:mm:ss
bool Clock(const char* text) {
  return Digits(text, 2) && text[2] == ':' && Digits(text + 3, 2) && text[5] == ':' &&
         Digits(text + 6, 2);
}

bool AmPm(const char* text) {
  const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return (c == 'a' || c == 'p') && (text[1] == 'm' || text[1] == 'M');
}

bool Prefix(const char* text, int length, const char* prefix) {
  const int n = static_cast<int>(std::strlen(prefix));
  return length >= n && std::memcmp(text, prefix, n) == 0;
}

// '[', optional "Www, ", dd/Mmm/yyyy or dd/Mmm/yy, ':', hh:mm:ss.
bool ClfDate(const char* t, int length) {
  // The longest form, "[Mon, 01/Jan/2024:10:20:30 +0100]", is 1+5+7+5+8+7 = 33 bytes. The minimum
  // of 20 also keeps the fixed reads below inside the field. What follows the clock, such as the
  // zone, is not looked at.
  if (length < 20 || length > 33 || t[0] != '[') return false;
  int i = 1;
  if (Letter(t[1]) && Letter(t[2]) && Letter(t[3]) && t[4] == ',' && t[5] == ' ') i = 6;
  if (i + 7 > length) return false;
  if (!Digits(t + i, 2) || t[i + 2] != '/' || !Letter(t[i + 3]) || !Letter(t[i + 4]) ||
      !Letter(t[i + 5]) || t[i + 6] != '/')
    return false;
  i += 7;
  if (i + 5 <= length && Digits(t + i, 4) && t[i + 4] == ':') {
    i += 5;
  } else if (i + 3 <= length && Digits(t + i, 2) && t[i + 2] == ':') {
    i += 3;
  } else {
    return false;
  }
  return i + 8 <= length && Clock(t + i);
}

// '[' Www ' ' Mmm ' ' dd ' ' hh:mm:ss ' ' yyyy ']'
bool ApacheDate(const char* t, int length) {
  return length == 26 && t[0] == '[' && Letter(t[1]) && Letter(t[2]) && Letter(t[3]) &&
         t[4] == ' ' && Letter(t[5]) && Letter(t[6]) && Letter(t[7]) && t[8] == ' ' &&
         Digits(t + 9, 2) && t[11] == ' ' && Clock(t + 12) && t[20] == ' ' &&
         Digits(t + 21, 4) && t[25] == ']';
}

void RateDate(const char* t, int length, FieldInfo* info) {
  if (!((length == 8 || length == 10) && Digits(t, 2) && t[2] == '/' && Digits(t + 3, 2) &&
        t[5] == '/' && Digits(t + 6, length - 6)))
    return;
  // 12/31/2024 can only be month first and 31/12/2024 only day first. 05/06/2024 fits both and
  // scores as GK_DATE_AUTO, which BuildResult credits to whichever order other lines of the column
  // prove. 25/25/2024 passes the range test but scores nothing.
  const int a = Two(t);
  const int b = Two(t + 3);
  if (a < 1 || a > 31 || b < 1 || b > 31) return;
  if (a <= 12 && b <= 12)
    Add(info, GK_DATE_AUTO, 10);
  else if (a <= 12)
    Add(info, GK_DATE_MDY, 10);
  else if (b <= 12)
    Add(info, GK_DATE_DMY, 10);
}

void RateTime(const char* t, int length, FieldInfo* info) {
  if (length < 8 || !Clock(t)) return;
  const int hour = Two(t);
  // An hour up to 12 proves nothing about the clock, so it counts for the 12-hour kind for now; a
  // single later hour in the column makes BuildResult move those points to the 24-hour kind.
  const int by_hour = hour <= 12 ? GK_TIME_12 : GK_TIME_24;
  if (length == 8)
    Add(info, by_hour, 10);
  else if (length == 10 && AmPm(t + 8))
    Add(info, GK_TIME_24, 10);
  else if (length == 11 && t[8] == ' ' && AmPm(t + 9))
    Add(info, by_hour, 10);
}

bool KnownAgent(const char* t, int length) {
  if (length <= 8 || !Letter(t[0])) return false;
  if (Prefix(t, length, "Mozilla/")) return true;
  // The robot table wants a NUL-terminated text; its names are short.
  char head[128];
  const int n = length < static_cast<int>(sizeof head) - 1 ? length : sizeof head - 1;
  std::memcpy(head, t, n);
  head[n] = '\0';
  return FigureRobot(head) != nullptr;
}

bool DottedAddress(const char* t, int length) {
  if (length < 7 || length > 15) return false;
  char copy[16];
  std::memcpy(copy, t, length);
  copy[length] = '\0';
  return ValidIPAddr(copy, nullptr);
}

}  // namespace

// The length is stored as given, up to its cap, even when the text is cut. An 80-byte and a
// 90-byte value with the same start therefore stay distinct, and ValuesCell can tell that a value
// was shortened.
void SetShortStr(ShortStr* s, const char* text, int length) {
  if (length < 0) length = 0;
  std::memset(s, 0, sizeof *s);
  s->length = static_cast<uint16_t>(length > 65535 ? 65535 : length);
  std::memcpy(s->text, text, length < kShortText ? length : kShortText);
}

// Values of equal length that differ only after the first 61 bytes count as equal.
bool ShortStrEQ(const ShortStr* a, const char* text, int length) {
  if (length < 0 || a->length != (length > 65535 ? 65535 : length)) return false;
  return std::memcmp(a->text, text, length < kShortText ? length : kShortText) == 0;
}

bool ShortStrEQ(const ShortStr* a, const ShortStr* b) {
  if (a->length != b->length) return false;
  return std::memcmp(a->text, b->text, a->length < kShortText ? a->length : kShortText) == 0;
}

// Only the text is upper-cased, so names in the table must be in capitals.
int ChkMethod(const char* text, int length) {
  static const char* const methods[] = {"GET", "HEAD", "POST", "OPTIONS", "PROPFIND"};
  for (const char* m : methods)
    if (static_cast<int>(std::strlen(m)) == length) {
      int i = 0;
      while (i < length && std::toupper(static_cast<unsigned char>(text[i])) == m[i]) i++;
      if (i == length) return 1;
    }
  return 0;
}

// Keeps two rules: used entries are contiguous from index 0, so a count of 0 ends the search, and
// counts never rise along the list. A counted entry moves up past smaller ones only; with counts
// 5, 5, 5 a hit on the third makes it 6 and carries it to the front.
void TopNInsert(FieldInfo* info) {
  for (int i = 0; i < kGuessTop; i++) {
    GuessTopEntry& e = info->top[i];
    if (e.count == 0) {
      e.count = 1;
      e.value = info->previous;
      return;
    }
    if (ShortStrEQ(&e.value, &info->previous)) {
      e.count++;
      int j = i;
      while (j > 0 && info->top[j - 1].count < info->top[j].count) {
        const GuessTopEntry swap = info->top[j - 1];
        info->top[j - 1] = info->top[j];
        info->top[j] = swap;
        j--;
      }
      return;
    }
  }
  // A full list lets a newcomer in now and then, so late values get a chance.
  if (RandomN(4) == 0) {
    // A count of 1 in the last place cannot break the descending order. The tally of the value it
    // replaces is lost, so counts of rarer values can be too low.
    info->top[kGuessTop - 1].count = 1;
    info->top[kGuessTop - 1].value = info->previous;
  }
}

// The tests are independent, so one field may score for several kinds: 200 counts both as a status
// and as digits only. Settling such conflicts is left to BuildResult. Ten points are a full match,
// which is what lets totals be scaled to percentages.
void RateField(const char* text, int length, FieldInfo* info) {
  Add(info, GS_PRESENT, 10);
  bool quoted = false;
  // Only double quotes are stripped. Brackets stay, because the date tests expect the leading '['.
  // The length check keeps a lone quote from serving as both ends.
  if (length >= 2 && text[0] == '"' && text[length - 1] == '"') {
    quoted = true;
    text++;
    length -= 2;
    Add(info, GS_QUOTED, 10);
  }
  // Returning here protects the reads of t[0] below and keeps Digits from accepting a zero length.
  // Empty values thus never reach previous or the top list.
  if (length == 0) {
    Add(info, GS_EMPTY, 10);
    return;
  }
  const char* t = text;

  if (length == 3 && Digits(t, 3)) {
    // Codes outside the list earn half. A column holding nothing but 201 ends at 50, which
    // BuildResult treats as undecided.
    Add(info, GK_STATUS, 5);
    static const char* const common[] = {"200", "206", "301", "302", "304",
                                         "400", "404", "405", "500"};
    for (const char* c : common)
      if (std::memcmp(t, c, 3) == 0) Add(info, GK_STATUS, 5);
  }

  if (length == 4 && (std::memcmp(t, "OK  ", 4) == 0 || std::memcmp(t, "ERR!", 4) == 0 ||
                      std::memcmp(t, "PRIV", 4) == 0))
    Add(info, GK_WEBSTAR_RESULT, 10);
  else if (length == 2 && t[0] == 'O' && t[1] == 'K')
    Add(info, GK_WEBSTAR_RESULT, 8);

  {
    // Needs at least one dot and only letters, digits, dots and hyphens, so dotted addresses score
    // as hosts too; GS_ADDRESS tells the two apart later.
    bool host = false;
    int i = 0;
    for (; i < length; i++) {
      const char c = t[i];
      if (c == '.')
        host = true;
      else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-')
        break;
    }
    if (host && i == length) Add(info, GK_HOST, 10);
  }

  if (ClfDate(t, length)) Add(info, GK_DATE_CLF, 10);
  RateDate(t, length, info);
  if (length == 10 && Digits(t, 4) && t[4] == '-' && Digits(t + 5, 2) && t[7] == '-' &&
      Digits(t + 8, 2))
    Add(info, GK_DATE_YMD, 10);
  if (ApacheDate(t, length)) Add(info, GK_DATE_APACHE, 10);
  RateTime(t, length, info);

  if (quoted) {
    int blanks = 0;
    int first = -1;
    for (int i = 0; i < length; i++)
      if (t[i] == ' ') {
        if (first < 0) first = i;
        blanks++;
      }
    // One blank is "GET /x", two are "GET /x HTTP/1.0". With no blank, first is still -1, but the
    // count test fails before ChkMethod sees it.
    if ((blanks == 1 || blanks == 2) && ChkMethod(t, first)) Add(info, GK_FULL_REQUEST, 10);
  }

  if (t[0] == '/')
    Add(info, GK_URI, 10);
  else if (t[0] == ':')
    Add(info, GK_URI, 8);
  else if (length > 7 && Prefix(t, length, "http://"))
    Add(info, GK_URI, 4);

  if (length > 8 && (Prefix(t, length, "http://") || Prefix(t, length, "https://") ||
                     Prefix(t, length, "ftp://")))
    Add(info, GK_REFERER, 10);

  if (std::memchr(t, '=', length)) {
    int amps = 0;
    int semis = 0;
    for (int i = 0; i < length; i++) {
      if (t[i] == '&') amps++;
      if (t[i] == ';') semis++;
    }
    // "a=1&b=2" counts as a query and "a=1; b=2" as a cookie. A tie, such as plain "a=1", says
    // neither and goes to GS_PAIR, which BuildResult adds to the kind that other lines support.
    Add(info, amps > semis ? int{GK_URI_QUERY} : semis > amps ? int{GK_COOKIE} : int{GS_PAIR}, 10);
  }

  if (ChkMethod(t, length)) Add(info, GK_METHOD, 10);
  if (KnownAgent(t, length)) Add(info, GK_AGENT, 10);
  if (length == 2 && AmPm(t)) Add(info, GS_AMPM, 10);
  if (length == 1 && t[0] == '-') Add(info, GS_DASH, 10);
  if (Digits(t, length)) Add(info, GS_DIGITS, 10);
  if (DottedAddress(t, length)) Add(info, GS_ADDRESS, 10);

  // The comparison must come before previous is overwritten, and TopNInsert after both, since it
  // takes the value to count from previous.
  if (ShortStrEQ(&info->previous, t, length))
    Add(info, GS_REPEAT, 10);
  else
    SetShortStr(&info->previous, t, length);
  TopNInsert(info);
}

int RateLine(const char* line, FieldInfo* info) {
  const char* p = line;
  char separator = '\0';  // what ended the previous field; NUL for the first
  int column = 0;
  while (!LineEnd(*p)) {
    const char* start = p;
    const char open = *p;
    if (open == '"' || open == '\'' || open == '`' || open == '[' || open == '<') {
      const char close = open == '[' ? ']' : open == '<' ? '>' : open;
      p++;
      while (!LineEnd(*p)) {
        if (*p == '\\') {
          // Each test runs only if the one before it held, so a line ending inside the escape is
          // not read past its NUL.
          if (p[1] == 'x' && std::isxdigit(static_cast<unsigned char>(p[2])) &&
              std::isxdigit(static_cast<unsigned char>(p[3]))) {
            p += 4;
            continue;
          }
          // strchr also finds the terminating NUL of its set, so a backslash at the very end has
          // to be excluded first.
          if (p[1] != '\0' && std::strchr("bnrtv\\", p[1])) {
            p += 2;
            continue;
          }
          // A quote after a backslash is skipped unless a blank follows. In "C:\" followed by a
          // blank, the backslash is taken as part of the value and the quote closes the field.
          if (p[1] == '"' && p[2] != ' ') {
            p += 2;
            continue;
          }
        }
        // The closing character is kept in the field. Without one, the field runs to the line end.
        if (*p++ == close) break;
      }
    } else if (open != '\t') {
      for (; !LineEnd(*p) && *p != '\t'; p++) {
        if (separator == '\0' || separator == ' ') {
          if (*p == ' ') break;
        }
        if (separator == '\0' || separator == ',') {
          if (*p == ',' && (p[1] == ' ' || LineEnd(p[1]))) break;
        }
      }
    }
    // Fields beyond the 30th are still walked, because the returned length must cover the whole
    // line.
    if (column < kGuessColumns) RateField(start, static_cast<int>(p - start), &info[column]);
    column++;
    if (*p == ' ' || *p == '\t') {
      separator = *p++;
    } else if (*p == ',') {
      separator = ',';
      p++;
      while (*p == ' ') p++;
    } else if (!LineEnd(*p)) {
      // Reached when text sticks to a closing delimiter, as in "a"b. The character is not consumed
      // but starts the next field, and unless it opens an enclosure itself, that field then ends
      // only at a tab or the line end.
      separator = *p;
    }
  }
  int length = static_cast<int>(p - line);
  if (*p == '\n') {
    length += p[1] == '\r' ? 2 : 1;
  } else if (*p == '\r') {
    length += p[1] == '\n' ? 2 : 1;
  } else {
    // A NUL ends the line too; it is passed over with it so a reader always
    // moves on.
    length += 1;
  }
  return length;
}

int BuildResult(FieldInfo* info, int lines, int result[kGuessColumns]) {
  for (int c = 0; c < kGuessColumns; c++) {
    uint16_t* s = info[c].slots;
    // A full column has 10 points per line, so dividing by a tenth of the lines gives a
    // percentage: with 200 lines, 1500 points become (1500 + 10) / 20 = 75. Below 10 lines the
    // tenth would be 0, so raw points stay, and passing the threshold of 59 takes six full
    // matches.
    if (lines > 9) {
      const uint32_t half = lines / 20;
      const uint32_t tenth = lines / 10;
      for (int k = 0; k < kGuessSlots; k++) s[k] = static_cast<uint16_t>((s[k] + half) / tenth);
    }
    int chosen = -1;
    bool undecided = false;
    int referer = 0;
    // The order matters: GK_REFERER comes before GK_URI_QUERY, which reads the referer rating.
    // Kinds above GK_AGENT are assigned only by the later passes.
    for (int k = 0; k <= GK_AGENT; k++) {
      int rating = s[k];
      switch (k) {
        case GK_DATE_MDY:
          // 10 for month first with 90 ambiguous dates becomes 100, provided no date was day
          // first. GK_DATE_AUTO is then passed over, as it would otherwise be a second winner and
          // leave the column undecided.
          if (rating > 0 && s[GK_DATE_DMY] == 0) rating += s[GK_DATE_AUTO];
          break;
        case GK_DATE_DMY:
          if (rating > 0 && s[GK_DATE_MDY] == 0) rating += s[GK_DATE_AUTO];
          break;
        case GK_DATE_AUTO:
          if ((s[GK_DATE_MDY] != 0) != (s[GK_DATE_DMY] != 0)) continue;
          break;
        case GK_TIME_24:
          if (rating > 0) rating += s[GK_TIME_12];
          break;
        case GK_TIME_12:
          if (s[GK_TIME_24] != 0) continue;
          break;
        case GK_REFERER:
          // Once more than 15 percent are real addresses, dashes count as missing referrers: 20
          // with 80 dashes becomes 100.
          if (rating > 15) rating += s[GS_DASH];
          referer = rating;
          break;
        case GK_URI_QUERY:
          // Referrer addresses often carry a query of their own, so the pairs and empty values are
          // added only when the query rating beats the referer rating.
          if (rating > 0 && s[GK_COOKIE] == 0 && rating > referer)
            rating += s[GS_PAIR] + s[GS_EMPTY];
          break;
        case GK_COOKIE:
          if (rating > 0 && s[GK_URI_QUERY] == 0) rating += s[GS_PAIR] + s[GS_EMPTY];
          break;
        default:
          break;
      }
      // A column is decided only when exactly one kind passes 59 and no other falls between 50 and
      // 59.
      if (rating > 59) {
        if (chosen < 0)
          chosen = k;
        else
          undecided = true;
      } else if (rating >= 50) {
        undecided = true;
      }
    }
    // An undecided column present in at least half of the lines becomes SKIP, so that the columns
    // after it keep their places in the definition; a rarer one is left out.
    if (chosen >= 0 && !undecided)
      result[c] = chosen;
    else
      result[c] = s[GS_PRESENT] > 49 ? GK_SKIP : kNoColumn;
  }

  // A separate pass, because these rules look at neighbouring columns, which must have been
  // decided first.
  for (int c = 0; c < kGuessColumns; c++) {
    const uint16_t* s = info[c].slots;
    // Mostly dashes directly before a CLF date and a quoted request is where the common log format
    // has its user name.
    if (c + 2 < kGuessColumns && result[c] == GK_SKIP && s[GS_DASH] > 69 &&
        result[c + 1] == GK_DATE_CLF && result[c + 2] == GK_FULL_REQUEST)
      result[c] = GK_USER;
    if (result[c] == GK_SKIP && s[GS_DIGITS] > 69 && s[GK_STATUS] <= 49) result[c] = GK_BYTES;
    // A time such as "10:20:30 AM" is split at the blank; the am/pm part is left out of the
    // definition instead of becoming a SKIP.
    if (c > 0 && result[c] == GK_SKIP && result[c - 1] == GK_TIME_12 && s[GS_AMPM] > 49)
      result[c] = kNoColumn;
  }

  for (int i = 0; i < kGuessColumns; i++)
    for (int j = i + 1; j < kGuessColumns; j++) {
      // Read again for each j, since the step below may turn column i into GK_DOMAIN. For other
      // repeated kinds the first column wins. Of two host columns, one with addresses stays HOST:
      // names in column 1 and addresses in column 5 give DOMAIN and HOST.
      const int kind = result[i];
      if (kind < 0 || kind == GK_SKIP || result[j] != kind) continue;
      if (kind != GK_HOST) {
        result[j] = GK_SKIP;
      } else if (info[i].slots[GS_ADDRESS] != 0) {
        result[j] = info[j].slots[GS_ADDRESS] != 0 ? GK_SKIP : GK_DOMAIN;
      } else if (info[j].slots[GS_ADDRESS] != 0) {
        result[i] = GK_DOMAIN;
      } else {
        result[j] = GK_SKIP;
      }
    }

  bool host = false, date = false, request = false;
  for (int c = 0; c < kGuessColumns; c++) {
    const int k = result[c];
    host |= k == GK_HOST;
    date |= k == GK_DATE_CLF || k == GK_DATE_MDY || k == GK_DATE_DMY || k == GK_DATE_AUTO ||
            k == GK_DATE_YMD;
    request |= k == GK_FULL_REQUEST || k == GK_URI;
  }
  return host && date && request ? 1 : 0;
}

namespace {

// Appends to the page text without ever passing its end.
struct PageOut {
  // Between calls, end points at the NUL and never lies beyond limit, so output that no longer
  // fits is cut and the page stays terminated.
  char* end;
  char* limit;  // last byte, kept for the NUL

  void Put(const char* text) {
    while (*text && end < limit) *end++ = *text++;
    *end = '\0';
  }
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    const long room = limit - end + 1;
    const int n = std::vsnprintf(end, room, format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, not what it wrote. With room 10 and n 25, only 9
    // characters were stored, so end moves by 9.
    if (n > 0) end += n < room ? n : room - 1;
  }
};

// The label has to start by closing the open attribute and tag. The prefix is inserted as it is,
// so it must be URL-encoded already.
void ParseErrorLink(PageOut& out, const char* prefix, int log, const char* label) {
  out.Put("<A href=\"/");
  out.Put(prefix);
  out.Printf("report/_Parse+Errors._L0.NN.LS?M=3&N=%d", log);
  out.Put(label);
}

// One column's top values as the table cell shows them: escaped, at most five,
// the cell bounded to 512 bytes.
void ValuesCell(const FieldInfo& info, char* cell) {
  constexpr long kCell = 512;
  cell[0] = '\0';
  char* end = cell;
  for (int e = 0; e < 5 && info.top[e].count; e++) {
    const ShortStr& v = info.top[e].value;
    // The four characters and their NUL must fit: at offset 507 the NUL lands on 511, the last
    // byte.
    if (e && end - cell + 4 < kCell) end = std::strcpy(end, "<br>") + 4;
    char text[kShortText + 1];
    const int n = v.length < kShortText ? v.length : kShortText;
    std::memcpy(text, v.text, n);
    text[n] = '\0';
    end = WriteString(cell, text, kCell);
    if (v.length > kShortText && end - cell + 3 < kCell) end = std::strcpy(end, "...") + 3;
  }
}

}  // namespace

char* GuessFormat(char* page, long size, INObj* in, void* pool, int log, int set,
                  const char* context) {
  char* text_end = page + std::strlen(page);
  // Returns the text unchanged when nothing but its NUL fits.
  if (size <= text_end - page + 1) return text_end;

  FieldInfo* info =
      static_cast<FieldInfo*>(MPAlloc(pool, (sizeof(FieldInfo) * kGuessColumns + 3) & ~3u));
  QEL_CHECK("fi", info != nullptr, "info != nullptr");
  // Zero counts make the top lists empty, and a zero-length previous cannot match a first value.
  std::memset(info, 0, sizeof(FieldInfo) * kGuessColumns);

  int lines = 0;
  while (lines < kGuessLines) {
    const char* line = INPtr(in, nullptr);
    if (!line) break;
    const int avail = INAvail(in);
    int used = RateLine(line, info);
    // The stream ends its buffered bytes with a NUL: never step past it.
    if (used > avail + 1) used = avail + 1;
    // At least one byte is consumed per round, so the loop moves forward.
    if (used < 1) used = 1;
    INConsume(in, used);
    // A line of nothing but a one-byte break rated no field; leaving it out of lines keeps it from
    // lowering the percentages.
    if (used < 2) continue;
    if (++lines % 512 == 0) THQuickYield();
  }

  int result[kGuessColumns];
  const int found = BuildResult(info, lines, result);

  char name[kSetNameSize];
  SetName(name, set, context);
  // URL encoding can turn one byte into three, as in %20.
  char prefix[3 * kSetNameSize + 1];
  URLEncodeLimit(prefix, name, sizeof prefix);

  PageOut out{text_end, page + size - 1};
  out.Put("<table cellpadding=0 cellspacing=0 border=0>\n");
  out.Put("<tr><td>&#160;</td>\n<td colspan=5>");
  out.Put("&#160;<br>Qelvora was unable to find anything in this log file that it could\n");
  out.Put("understand.<br>You can view sample lines from the log file ");
  ParseErrorLink(out, prefix, log, "\">here</a>.<br>\n");
  out.Put("Now attempting to deduce the correct log format to use for this file.<br>\n");
  out.Put("<hr></td><td>&#160;</td>\n</tr>\n\n");

  out.Put("<tr><td>&#160;</td>\n");
  if (found) {
    out.Put("<td colspan=5>Analysis of the file contents suggests that the ");
    out.Put("following &quot;User log format definition&quot; should work:<br>");
    bool first = true;
    for (int c = 0; c < kGuessColumns; c++) {
      if (result[c] == kNoColumn) continue;
      out.Printf("%s%s", first ? "" : " ", guess_field_names[result[c]]);
      first = false;
    }
  } else {
    out.Put("<td colspan=5>Qelvora is unable to figure out a suitable log format for use with "
            "this file!");
  }
  out.Put("<br>&#160;</td><td>&#160;</td>\n</tr>\n\n");

  out.Put("<tr><td colspan=7><table cellpadding=2 cellspacing=4 border=0 class=\"frame_outer\" "
          "width=\"100%\">\n");
  out.Put("<tr><td class=\"frame_inner\"><table width=\"100%\" cellpadding=2 cellspacing=0 "
          "border=0>\n\n");
  out.Put("<tr class=subhead>\n<td width=10>&#160;</td>\n<td>Field</td>\n"
          "<td width=10>&#160;</td>\n<td align=right>Occur</td>\n<td width=10>&#160;</td>\n"
          "<td>Value</td>\n<td width=10>&#160;</td>\n</tr>\n\n");

  const int style = CFGLong(cfg::EuroDecimal, 0) ? 1 : 0;
  int row = 0;
  for (int c = 0; c < kGuessColumns; c++) {
    const FieldInfo& f = info[c];
    // Scaled by BuildResult, so normally the percentage of lines that have this column; with fewer
    // than 10 lines it is still 10 points per line. Columns at 19 or less are not listed.
    const int present = f.slots[GS_PRESENT];
    if (present <= 19) continue;
    out.Printf("<tr class=%s><td>&#160;</td>\n", row++ % 2 ? "two" : "one");
    out.Printf("<td valign=top>%d-%s", c + 1,
               result[c] >= 0 ? guess_field_names[result[c]] : "(UNKNOWN)");
    if (present <= 79) out.Printf("<br>(%d%%)", present);
    out.Put("</td><td>&#160;</td>\n<td align=right>");
    for (int e = 0; e < 5 && f.top[e].count; e++) {
      char share[24];
      // In hundredths of a percent: 1250 of 5000 lines give 2500, for 25.00 percent. A column
      // listed here was rated at least twice, so lines is not 0.
      PrintComma(share, MultDiv(f.top[e].count, 10000, lines), 2, style);
      out.Printf("%s%s%%", e ? "<br>" : "", share);
    }
    out.Put("</td><td>&#160;</td>\n<td>");
    char cell[512];
    ValuesCell(f, cell);
    out.Put(cell);
    out.Put("</td><td>&#160;</td>\n</tr>\n\n");
  }

  for (int i = 0; i < 3; i++) out.Put("</table></td></tr>\n");
  out.Put("</table>\n\n&#160;<br>");
  ParseErrorLink(out, prefix, log, "\">Parse Errors</a><br>&#160;\n\n");
  return out.end;
}
