/*
 * Turns records into names and orders them for the sorts of one page. A page first calls Set_ST,
 * and where needed SetHistCol or SetDescType; the comparators then read names through RecordName,
 * which goes to the string table, to HostName or to a printed number. This state belongs to the
 * thread and stays until it is set again, so a page must set what it relies on before sorting.
 * Texts often come from reused thread buffers, which is why comparators copy them.
 */
#include "server/namekeys.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/text.h"
#include "common/webutil.h"
#include "config/config.h"
#include "config/translate.h"
#include "database/datatable.h"
#include "database/records.h"
#include "database/strtable.h"
#include "server/geoip.h"

namespace {

// The state of the page this thread is building.
thread_local DataTable* cur_table = nullptr;
thread_local StringTable* cur_strings = nullptr;
thread_local int hist_col = -1;
thread_local int desc_kind = 0;

// Column 0 is read at byte 28, column 14 at 28 + 56 = 84 and column 35 at 168.
constexpr int kHistColumns = 36;     // 14 months, 14 weeks, 8 days
constexpr int kHistOffset = 28;      // the first month word of a long history record
constexpr int kDescRegions = 101;
constexpr int kDescCountries = 13;

// Hits, counted after the second key when there is one.
uint32_t Hits(const DataHeader* r) { return RecordWord(r, (r->flags & FLAG_KEY2) ? 16 : 12); }

const char* StringOf(uint32_t id) {
  // Id 0, a missing table and an unknown string all give "", so comparators can use the result
  // without a null test.
  const char* text = cur_strings && id ? cur_strings->Get(id) : nullptr;
  return text ? text : "";
}

// A record without a second key first; else the one with more hits.
unsigned char TieBreak(const DataHeader* a, const DataHeader* b) {
  const bool ka = a->flags & FLAG_KEY2, kb = b->flags & FLAG_KEY2;
  // Exactly one of the two has a second key here, and a goes first if it is the one without.
  if (ka != kb) return !ka;
  return Hits(a) >= Hits(b);
}

template <int (*Compare)(const char*, const char*)>
unsigned char NameOrder(DataHeader* a, DataHeader* b, bool second) {
  char na[16], nb[16];
  // Copy the first text: both may be HostName results, and a third call
  // would reuse the first buffer.
  const std::string ta = second ? RecordSecondName(a, na) : RecordName(a, na);
  const char* tb = second ? RecordSecondName(b, nb) : RecordName(b, nb);
  const int c = Compare(ta.c_str(), tb);
  if (c != 0) return c < 0;
  return TieBreak(a, b);
}

// Numeric names reach this as decimal text, so "10" stands before "9".
int ByteCompare(const char* a, const char* b) { return std::strcmp(a, b); }

unsigned char KeyByName(DataHeader* a, DataHeader* b) { return NameOrder<IsStrCmp>(a, b, false); }
unsigned char KeyBySName(DataHeader* a, DataHeader* b) { return NameOrder<IsStrCmp>(a, b, true); }

// Descending, numeric names as dotted addresses (never looked up).
unsigned char KeyByRName(DataHeader* a, DataHeader* b) {
  char na[16], nb[16];
  auto text = [](const DataHeader* r, char* buf) -> const char* {
    if (r->flags & FLAG_NUMBER) {
      PrintIPAddr(r->name, buf);
      return buf;
    }
    return StringOf(r->name);
  };
  // Greater or equal reverses the order and still answers true for equal names.
  return IsStrCmp(text(a, na), text(b, nb)) >= 0;
}

unsigned char KeyByNameLen(DataHeader* a, DataHeader* b) {
  char na[16], nb[16];
  // Only the length is kept, so the second RecordName call may reuse buffers freely.
  const size_t la = std::strlen(RecordName(a, na));
  return la >= std::strlen(RecordName(b, nb));
}

int WeekPosition(const DataHeader* r) {
  // With Week1Day 1, day 2 gets position 1 and day 1 gets 0, which is moved to 7 and so sorts
  // last. With 0, days 1 to 7 keep their numbers.
  int position = static_cast<int>(r->name) - CFGLong(cfg::Week1Day, 0);
  return position <= 0 ? position + 7 : position;
}

unsigned char KeyByDayOfWeek(DataHeader* a, DataHeader* b) { return WeekPosition(a) <= WeekPosition(b); }

unsigned char KeyByHistCol(DataHeader* a, DataHeader* b) {
  // Without a valid column every pair counts as in order, so a stable sort changes nothing.
  if (hist_col < 0 || hist_col >= kHistColumns) return 1;
  const int offset = kHistOffset + 4 * hist_col;
  const uint32_t va = RecordWord(a, offset), vb = RecordWord(b, offset);
  if (va != vb) return va > vb;
  return Hits(a) >= Hits(b);
}

// The text ByDescription orders by: a Host's numeric name is its country.
std::string DescriptionText(const DataHeader* r) {
  char buf[16];
  const char* text;
  if ((r->flags & FLAG_NUMBER) && r->type == kHost)
    text = GeoIP(r->name, 1);
  else
    text = RecordName(r, buf);
  if (!text) text = "";
  // Returned as an own string because GetDescription reuses one buffer per thread, and
  // KeyByDescription needs two texts at the same time.
  return r->type == kRequest ? std::string(text) : std::string(GetDescription(text));
}

unsigned char KeyByDescription(DataHeader* a, DataHeader* b) {
  // Numeric hosts are left out because they are ordered by the description of their country, as
  // text.
  const bool na = (a->flags & FLAG_NUMBER) && a->type != kHost;
  const bool nb = (b->flags & FLAG_NUMBER) && b->type != kHost;
  if (na && nb) return a->name <= b->name;
  if (na != nb) return na;  // numbers before texts
  return IsStrCmp(DescriptionText(a).c_str(), DescriptionText(b).c_str()) <= 0;
}

}  // namespace

void InstallNameKeys() {
  DTNameKeys keys;
  keys.by_name = KeyByName;
  keys.by_rname = KeyByRName;
  keys.by_sname = KeyBySName;
  keys.by_day_of_week = KeyByDayOfWeek;
  keys.by_name_len = KeyByNameLen;
  keys.by_description = KeyByDescription;
  keys.by_hist_col = KeyByHistCol;
  DTSetNameKeys(keys);
}

// Only the pointers are kept: the caller still owns both tables and must keep them alive while
// this thread sorts or reads names.
void Set_ST(DataTable* table, StringTable* strings) {
  cur_table = table;
  cur_strings = strings;
}
DataTable* CurTable() { return cur_table; }
StringTable* CurStrings() { return cur_strings; }
void SetHistCol(int column) { hist_col = column; }
int GetHistCol() { return hist_col; }
void SetDescType(int kind) { desc_kind = kind; }

const char* HostName(unsigned long ip, unsigned char lookup) {
  thread_local std::string names[2];
  thread_local int turn = 0;
  std::string& out = names[turn];
  // The turn changes before either return, so resolved and dotted names alike use up one buffer.
  turn ^= 1;
  const uint32_t address = static_cast<uint32_t>(ip);
  if (lookup && cur_table) {
    // The numeric flag is shifted above the type to form one argument. A missing record, a zero
    // host_name or an empty string falls through to the dotted address.
    AnyEntry* dns = cur_table->Find(1, kDNSTranslation | (FLAG_NUMBER << 8), address);
    if (dns && dns->dns.host_name) {
      const char* name = StringOf(dns->dns.host_name);
      if (name[0]) {
        out = name;
        return out.c_str();
      }
    }
  }
  char dotted[16];
  PrintIPAddr(address, dotted);
  out = dotted;
  return out.c_str();
}

const char* GetDescription(const char* code) {
  thread_local std::string text;
  if (!code) code = "";
  if (desc_kind == kDescRegions) {
    // The first two characters are the country: "us-ca" yields the text for "us-ca", a comma and
    // the text for "us". An empty code is not read past its NUL.
    const char country[3] = {code[0], code[0] ? code[1] : '\0', '\0'};
    text = CFGTran(kDescRegions, code);
    text += ", ";
    text += CFGTran(kDescCountries, country);
  } else {
    text = CFGTran(desc_kind, code);
  }
  return text.c_str();
}

const char* RecordName(const DataHeader* r, char* numberBuffer) {
  if (r->flags & FLAG_NUMBER) {
    if (r->type == kHost) return HostName(r->name, 1);
    // The largest value, 4294967295, takes 10 digits and the NUL, well within 16 bytes.
    std::snprintf(numberBuffer, 16, "%u", r->name);
    return numberBuffer;
  }
  return StringOf(r->name);
}

const char* RecordSecondName(const DataHeader* r, char* numberBuffer) {
  // This test must precede the cast, since the record is read as a Data2Header only when it has a
  // second key.
  if (!(r->flags & FLAG_KEY2)) return RecordName(r, numberBuffer);
  const uint32_t key2 = reinterpret_cast<const Data2Header*>(r)->key2;
  if (r->flags & FLAG_NUMBER2) {
    std::snprintf(numberBuffer, 16, "%u", key2);
    return numberBuffer;
  }
  return StringOf(key2);
}

uint32_t RecordWord(const DataHeader* r, int offset) {
  // Short records have no history words, so KeyByHistCol sees them as 0 instead of reading beyond
  // the record.
  if (offset < 0 || offset + 4 > DTItemSize(r)) return 0;
  uint32_t v;
  // Copying the bytes avoids any demand on the alignment of the offset.
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(r) + offset, 4);
  return v;
}

unsigned char ByULName(DataHeader* a, DataHeader* b) { return NameOrder<ByteCompare>(a, b, false); }
unsigned char BySULName(DataHeader* a, DataHeader* b) { return NameOrder<ByteCompare>(a, b, true); }
