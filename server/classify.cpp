/*
 * Reduces browser and platform names to a short list of labels and works out three figures from a
 * set's records or a given time. The name functions test leading text or fragments in a fixed
 * order and end in a fallback label, so a name that fits no rule still gives a printable string.
 * The two functions that read the data table walk a sorted list and skip records of other sets as
 * they go. Apart from BrowserVersion's per-thread buffer, nothing is kept between calls.
 */
#include "server/classify.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/text.h"
#include "database/datatable.h"
#include "database/records.h"
#include "database/sortkeys.h"
#include "database/strtable.h"
#include "process/browsers.h"

namespace {

// Gives "" for a null table, id 0 or a missing string, so callers can pass the result to strcmp
// and strlen unchecked.
const char* Text(StringTable* strings, uint32_t id) {
  const char* text = strings && id ? strings->Get(id) : nullptr;
  return text ? text : "";
}

}  // namespace

const char* BrowserSimple(const BrowserEntry* browser, StringTable* strings) {
  const char* robot = Text(strings, browser->robot);
  if (std::strcmp(robot, "(None)") == 0) {
    const char* name = Text(strings, browser->h.name);
    if (const char* brand = BrowserBrand(name)) return brand;
    return std::strcmp(name, "(Unknown)") == 0 ? "(Not Specified)" : "(Unknown)";
  }
  return std::strcmp(robot, "(Unknown)") == 0 ? "(Likely Robots)" : "(Known Robots)";
}

const char* BrowserVersion(const char* name) {
  thread_local char out[24];
  if (!name) return "(Others)";
  if (IsStrLead("Microsoft I", name) || IsStrLead("Netscape N", name) ||
      IsStrLead("Mozilla", name) || IsStrLead("Opera", name)) {
    const size_t length = std::strlen(name);
    const char* p = name + length;  // the end of the version word
    // With a closing parenthesis the search starts at the last '(' instead of the end, so blanks
    // inside the parentheses do not split the word.
    if (length && name[length - 1] == ')') {
      const char* open = std::strrchr(name, '(');
      if (!open) return "(Others)";
      p = open + 1;
    }
    // Back to the start of the word.
    const char* word = p;
    while (word > name && word[-1] != ' ') word--;
    if (word == name) return "(Others)";
    // "Microsoft Internet Explorer 6.x (AOL 7)" stops at "(AOL 7)" first; stepping back one more
    // word reaches "6.x" and gives "6.x".
    if (IsStrLead("(AOL", word)) {
      const char* before = word - 1;  // the blank before it
      while (before > name && before[-1] != ' ') before--;
      if (before == name) return "(Others)";
      word = before;
    }
    if (!std::isdigit(static_cast<unsigned char>(word[0]))) return "(Others)";
    if (word[0] == '5' && word[1] == '.' && word[2] == '(') return "5.x";
    int digits = 1;
    if (std::isdigit(static_cast<unsigned char>(word[1]))) digits = 2;
    if (word[digits] != '.' || word[digits + 1] != 'x') return "(Others)";
    long version = std::strtol(std::string(word, digits).c_str(), nullptr, 10);
    // "Mozilla Firefox 1.x" therefore comes out as "7.x".
    if (IsStrLead("Mozilla Firefox", name)) version += 6;
    std::snprintf(out, sizeof out, "%ld.x", version);
    return out;
  }
  // The digit is shifted by five: "Safari 3" gives "8.x".
  if (IsStrLead("Safari ", name) && name[7] >= '0' && name[7] <= '4') {
    std::snprintf(out, sizeof out, "%d.x", name[7] - '0' + 5);
    return out;
  }
  return "(Others)";
}

const char* PlatformSimple(const char* name) {
  if (!name) return "(Others)";
  if (std::strncmp(name, "Windows", 7) == 0)
    return std::strncmp(name + 7, " Smartphone", 11) == 0 ? "Phones" : "Windows";
  if (std::strncmp(name, "Mac", 3) == 0) return "Macintosh";
  static const char* const unixes[] = {"Linux", "Sun", "HP Unix", "OSF", "AIX", "SCO", "Unix", "SGI"};
  for (const char* u : unixes)
    if (std::strncmp(name, u, std::strlen(u)) == 0) return "Linux/Unix";
  if (std::strstr(name, "BSD")) return "Linux/Unix";
  // strstr minds case, so "iPhone" is not covered by "phone" and needs its own test.
  if (std::strstr(name, "phone") || std::strstr(name, "Telephone") || std::strstr(name, "iPhone") ||
      std::strstr(name, "Wireless"))
    return "Phones";
  return name[0] == '(' ? name : "(Others)";
}

int CountCountries(DataTable* table, StringTable* strings, int set) {
  int count = 0;
  bool generic = false;
  // Each code is kept between blanks, so that has() matches whole codes only.
  std::string seen = " ";
  static const char* const noted[] = {"su", "ru", "uk", "gb", "us", "zr", "cd",
                                      "um", "vg", "vi", "fr", "fx", "tp", "tl"};
  for (DataHeader* r = table->DTSortType(kTopLevelDomain, nullptr); r; r = table->ListNext(r)) {
    if (r->set != set || (r->flags & FLAG_NUMBER)) continue;
    const char* name = Text(strings, r->name);
    const size_t length = std::strlen(name);
    if (length == 2) {
      count++;
      for (const char* n : noted)
        if (std::strcmp(n, name) == 0) seen += std::string(name) + " ";
    } else if (length > 2) {
      generic = true;
    }
  }
  auto has = [&](const char* code) { return seen.find(std::string(" ") + code + " ") != std::string::npos; };
  if (has("su") && has("ru")) count--;
  if (has("uk") && has("gb")) count--;
  if (generic && !has("us")) count++;  // the generic domains stand for the United States
  if (has("zr") && has("cd")) count--;
  const bool us = has("us") || generic;
  // With "com" and "um" the count is 1, rises to 2 for the generic name and drops back to 1 here,
  // both being the United States.
  if (has("um") && us) count--;
  if (has("vg") && (has("uk") || has("gb"))) count--;
  if (has("vi") && us) count--;
  if (has("fr") && has("fx")) count--;
  if (has("tp") && has("tl")) count--;
  return count;
}

uint32_t SuggestBPS(int set, DataTable* table) {
  uint64_t bytes = 0;
  int count = 0;
  for (DataHeader* r = table->DTSortType(kHour, DTByBytes); r && count < 3; r = table->ListNext(r)) {
    if (r->set != set) continue;
    const DateEntry* date = reinterpret_cast<const DateEntry*>(r);
    // The high part counts units of 2^30 bytes, hence the shift by 30.
    bytes += (static_cast<uint64_t>(date->hits.bytes.hi) << 30) + date->hits.bytes.lo;
    count++;
  }
  if (!count) return 0;
  // Three hours of 1,000,000 bytes each give 3,000,000 * 54 / 10,800 = 15,000. Multiplying first
  // keeps the fraction that an early division would drop.
  return static_cast<uint32_t>(bytes * 54 / (static_cast<uint64_t>(count) * 3600));
}

int32_t Cur100s(unsigned long time, int limit, int weekStart) {
  const int64_t since = (static_cast<int64_t>(time) - static_cast<int64_t>(weekStart) * 86400 + 345600) % 604800;
  // A negative remainder is moved up by one week. Adding 14.5 days before the whole-day division
  // rounds to the nearest day, so the result runs from 1400 at the start of the week to 2100 at
  // its end.
  int64_t days = ((since < 0 ? since + 604800 : since) + 1252800) / 86400 * 100;
  if (days > limit) days = limit;
  // Applied after the limit, so 100 wins even over a smaller limit.
  if (days < 100) days = 100;
  return static_cast<int32_t>(days);
}
