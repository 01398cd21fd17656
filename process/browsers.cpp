// Browser naming from agent texts, brands, combined labels and robots.
#include "process/browsers.h"

#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "process/agent_chars.h"
#include "process/brand_table.h"
#include "process/robot_table.h"

namespace {

using namespace agent_chars;

// The first of the texts the agent contains exactly, in the order given.
const char* FirstFound(const char* agent, const char* const* keys) {
  // The order of the keys decides, not their position in the agent: an earlier key wins even when
  // a later one stands further left.
  for (; *keys; keys++) {
    if (const char* p = std::strstr(agent, *keys)) return p;
  }
  return nullptr;
}

// Replaces out[pos, pos + remove) with `count` bytes of text, keeping the whole
// within size - 1 characters: the tail, then the text, is cut to fit.
void Splice(char* out, size_t size, size_t pos, size_t remove, const char* text, size_t count) {
  // Needs size of at least 1, or size - 1 wraps, and a text outside out. With size 8, replacing
  // "MSIE" in "MSIE 6" by six bytes leaves room for one byte of the tail, the blank.
  const size_t length = std::strlen(out);
  const size_t cap = size - 1;
  if (pos > length) pos = length;
  if (remove > length - pos) remove = length - pos;
  size_t tail = length - pos - remove;
  if (pos + count > cap) {
    count = cap > pos ? cap - pos : 0;
    tail = 0;
  } else if (pos + count + tail > cap) {
    tail = cap - pos - count;
  }
  // The tail moves first, since a text longer than the removed part would overwrite it.
  std::memmove(out + pos + count, out + pos + remove, tail);
  std::memcpy(out + pos, text, count);
  out[pos + count + tail] = 0;
}

void Splice(char* out, size_t size, size_t pos, size_t remove, const char* text) {
  Splice(out, size, pos, remove, text, std::strlen(text));
}

void Append(char* out, size_t size, const char* text, size_t count) {
  Splice(out, size, std::strlen(out), 0, text, count);
}

// Length of the run of digits at p.
size_t DigitRun(const char* p) {
  size_t n = 0;
  while (IsDigit(p + n)) n++;
  return n;
}

// "<lead><digits after the '/' at slash>" and ".x" when a '.' follows them.
void VersionName(char* out, size_t size, const char* lead, const char* slash) {
  // The lead and the slash must not point into out, which is emptied before they are read.
  // "/3.6.2" after "Mozilla Firefox " gives "Mozilla Firefox 3.x", "/3" gives "Mozilla Firefox 3".
  const char* digits = slash + 1;
  const size_t n = DigitRun(digits);
  out[0] = 0;
  Append(out, size, lead, std::strlen(lead));
  Append(out, size, digits, n);
  if (digits[n] == '.') Append(out, size, ".x", 2);
}

// Where the browser's own name starts in the agent; a fixed start text may
// stand in for it.
const char* NameStart(const char* agent) {
  // Comes before the "compatible" case because Opera can pose as another browser: "Mozilla/4.0
  // (compatible; MSIE 6.0; Windows NT 5.1) Opera 8.50" has to start at "Opera 8.50", not at
  // "MSIE".
  if (const char* p = std::strstr(agent, "Opera ")) return p;
  if (IsStrIn("googlebot", agent)) {
    if (const char* p = std::strstr(agent, "oogle")) return p > agent ? p - 1 : p;
  }
  if (std::strstr(agent, "ompat") && Leads("Mozilla/", agent)) {
    static const char* const kNamed[] = {"WebTV", "OmniWeb", "ZyBorg", "MS Search", "maxamine",
                                         nullptr};
    if (const char* p = FirstFound(agent, kNamed)) return p;
    // The name is what follows the first ';' after "compatible", as "MSIE 6.0; ..." in
    // "(compatible; MSIE 6.0; ...". When four characters or fewer remain, or there is no ';', the
    // fixed text stands in.
    const char* p = std::strstr(agent, "ompat");
    while (*p && *p != ';') p++;
    while (*p == ';' || *p == ' ') p++;
    return std::strlen(p) > 4 ? p : "Mozilla compatible";
  }
  static const char* const kParenthesised[] = {"(Slurp", "(NAUGHTY", "(Twiceler", nullptr};
  // Steps over the parenthesis, because CutVersion stops at once on a leading '(' and would leave
  // the text uncut.
  if (const char* p = FirstFound(agent, kParenthesised)) return p + 1;
  // Has to precede the Safari test, since Chrome agents also contain "Safari".
  static const char* const kEngines[] = {"Galeon", "Chimera", "Chrome", "webOS", nullptr};
  if (const char* p = FirstFound(agent, kEngines)) return p;
  if (const char* safari = std::strstr(agent, "Safari")) {
    const char* n = safari + 6;
    // Here the number is a build, not a version, so it is mapped to one. The tests run from high
    // to low and each relies on those before it: 419 fails the first three, passes "> 399" and
    // gives "Safari/2.0", which ends as "Safari 2.x"; 85 to 399 fall through to 1.0.
    if ((n[0] == '/' || n[0] == '5') && IsDigit(n + 1) && IsDigit(n + 2)) {
      const int build = my_atol(n[0] == '/' ? n + 1 : n);
      if (build > 532) return "Safari/5.0";
      if (build > 527) return "Safari/4.0";
      if (build > 499) return "Safari/3.0";
      if (build > 399) return "Safari/2.0";
      if (build <= 84) return "Safari/0.9";
      return "Safari/1.0";
    }
    const char* close = std::strstr(n, ") ");
    if (close && close[2]) return close + 2;
    return safari;
  }
  static const char* const kOthers[] = {"Camino",   "Liberate",  "Webster", "NetFront",
                                        "MacUpdate", "VoilaBot", nullptr};
  if (const char* p = FirstFound(agent, kOthers)) return p;
  if (const char* p = std::strstr(agent, "Spinn3r")) {
    return IsStrLead("Spinn3r (", agent) ? agent + 9 : p;
  }
  if (*agent == ';' || *agent == ' ') {
    const char* p = agent;
    while (*p == ';' || *p == ' ') p++;
    if (*p) return p;
  }
  return agent;
}

inline bool StopsCut(char c) { return c == '(' || c == ')' || c == ';' || c == '[' || c == ']'; }

// Cuts the name after its major version.
void CutVersion(char* out, size_t size) {
  // Looks for the first digit with no letter right after it, so the 3 in "w3m/0.5" is passed over
  // and the 0 is taken as the version. A bracket or ';' ends the search without a version.
  size_t i = 0;
  bool digit = false;
  for (; out[i] && !StopsCut(out[i]); i++) {
    if (IsDigit(out + i) && !IsLetter(out + i + 1)) {
      digit = true;
      break;
    }
  }
  if (digit) i += DigitRun(out + i);
  // Closes the gap before the stopping character, so that "iCab (x" becomes "iCab(x" and the cut
  // leaves no trailing blank.
  size_t point = i;
  while (point > 0 && out[point - 1] == ' ') point--;
  if (point < i) Splice(out, size, point, i - point, "", 0);
  // Nothing follows the name, or it would shrink to two characters or fewer; either way the text
  // stays as it is.
  if (!out[point] || point <= 2) return;
  const char c = out[point];
  if (c == '.' && point > 0 && IsDigit(out + point - 1) && IsDigit(out + point + 1)) {
    // Version 5 keeps its minor range: "MSIE 5.5" becomes "MSIE 5.(5-9)". BlendBrowPlat compares
    // with exactly this text, so the two change together. Only the point is overwritten by the
    // NUL, so the minor digit can still be read.
    if (IsStrLead("MSIE", out) && out[point - 1] == '5') {
      out[point] = 0;
      Append(out, size, out[point + 1] <= '4' ? ".(0-4)" : ".(5-9)", 6);
    } else {
      out[point] = 0;
      Append(out, size, ".x", 2);
    }
    return;
  }
  if (c == '.') {
    // A point after the number with no digit behind it may belong to a host name. A known crawler
    // host replaces the whole name, so its numbered machines share one entry.
    for (const char* host : kCrawlerHosts) {
      if (IsStrLead(host, out + point + 1)) {
        StrCopy(out, host, static_cast<long>(size));
        return;
      }
    }
    out[point] = 0;
    return;
  }
  if (c == ';' && Leads(" WinHTTP", out + point + 1)) {
    StrCopy(out, "WinHTTP", static_cast<long>(size));
    return;
  }
  out[point] = 0;
}

// Expects out already cut and with blanks for slashes. It looks for further products in start, the
// uncut text, because the cut has removed them from out.
void Rename(char* out, size_t size, const char* start) {
  if (IsStrLead("Netscape ", out) && IsDigit(out + 9)) {
    Splice(out, size, 0, 9, "Netscape Navigator ");
    return;
  }
  if (IsStrLead("Mozilla", out)) {
    // Up to 4 the name becomes Netscape Navigator; 5 to 8 are raised by one, so "Mozilla 5.x" is
    // reported as "Mozilla 6.x" unless a product found below replaces it. A 9 stays, as the next
    // character is no digit.
    if (out[7] == ' ' && IsDigit(out + 8)) {
      if (out[8] <= '4') {
        Splice(out, size, 0, 7, "Netscape Navigator");
        return;
      }
      if (out[8] <= '8') out[8]++;
    } else if (out[7] && out[8] && Byte(out + 8) < '5') {
      Splice(out, size, 0, 7, "Netscape Navigator");
      return;
    }
    // Tested before Firefox, so an agent naming both counts as Netscape.
    const char* netscape = std::strstr(start, "Netscape");
    if (netscape && netscape[8] == '/') {
      VersionName(out, size, "Netscape Navigator ", netscape + 8);
      return;
    }
    // Goes on to the next "Fire" when one is not followed by "bird/" or "fox/". Both spellings get
    // the same name: "Firebird/0.7" gives "Mozilla Firefox 0.x".
    for (const char* p = std::strstr(start, "Fire"); p; p = std::strstr(p + 4, "Fire")) {
      const char* after = Leads("bird", p + 4) ? p + 8 : Leads("fox", p + 4) ? p + 7 : nullptr;
      if (after && *after == '/') {
        VersionName(out, size, "Mozilla Firefox ", after);
        return;
      }
    }
    return;
  }
  if (IsStrLead("MSIE", out)) {
    // "MSIE 6.x" turns into "MSIECrawler 6.x", which MajorBrowser does not count as a big browser.
    if (std::strstr(start, "MSIECrawler")) {
      Splice(out, size, 4, 0, "Crawler");
      return;
    }
    Splice(out, size, 0, 4, "Microsoft Internet Explorer");
    if (const char* aol = std::strstr(start, "; AOL ")) {
      const char* digits = aol + 6;
      // Append would cut silently and lose the closing parenthesis, hence the length test. "; AOL
      // 9.0" adds " (AOL 9)".
      const size_t n = DigitRun(digits);
      // " (AOL " + digits + ")" only when the whole fits.
      if (n > 0 && digits[n] == '.' && std::strlen(out) + 6 + n + 1 < size) {
        Append(out, size, " (AOL ", 6);
        Append(out, size, digits, n);
        Append(out, size, ")", 1);
      }
    }
  }
}

const char* FindBrand(const BrandRow* rows, int count, const char* name) {
  for (int i = 0; i < count; i++) {
    const BrandRow& row = rows[i];
    if (!IsStrLead(row.prefix, name)) continue;
    const char* after = name + std::strlen(row.prefix);
    switch (row.condition) {
      case BrandIf::kAlways: return row.brand;
      case BrandIf::kNotB:
        if (*after != 'B') return row.brand;
        break;
      case BrandIf::kWordEnd:
        if (*after == 0 || *after == ' ') return row.brand;
        break;
      case BrandIf::kAmiga:
        if (std::strstr(name, "Amiga")) return row.brand;
        break;
      case BrandIf::kFirefox: return IsStrLead(" Firefox", after) ? row.other : row.brand;
    }
  }
  return nullptr;
}

}  // namespace

void FigureBrowser(const char* agent, char* out, size_t size) {
  if (size == 0) return;
  const char* start = NameStart(agent);
  // A product named after the closing parenthesis is preferred: "MSIE 6.0; Windows NT 5.1)
  // Foo/2.0" starts at "Foo/2.0". With nothing behind it, the name stays MSIE.
  if (IsStrLead("MSIE", start) && (start[4] | 0x20) != 'c') {
    if (const char* close = std::strchr(start, ')')) {
      if (close[1] == ')') close++;
      if (close[1] == ' ' && close[2]) start = close + 2;
    }
  }
  StrCopy(out, start, static_cast<long>(size));
  CutVersion(out, size);
  // Must come before Rename, whose tests expect a blank between name and version.
  for (char* p = out; *p; p++) {
    if (*p == '/') *p = ' ';
  }
  Rename(out, size, start);
  if (!out[0]) StrCopy(out, "(Unknown)", static_cast<long>(size));
}

int MajorBrowser(const char* name) {
  static const char* const kMajor[] = {"Microsoft Internet", "Netscape Navigator", "Mozilla",
                                        "Opera", "iCab", "Chimera", "Galeon", "Camino", "Chrome",
                                        nullptr};
  for (const char* const* p = kMajor; *p; p++) {
    if (IsStrLead(*p, name)) return 1;
  }
  return IsStrLead("Safari", name) && name[6] != 'B';
}

const char* BrowserBrand(const char* name) {
  // Byte keeps characters above 127 from indexing the table with a negative number. Digits and '('
  // sort below 'L' and go to the first list.
  const unsigned char first = __toupper_table[Byte(name)];
  const char* brand = first <= 'L' ? FindBrand(kBrandsToL, kBrandsToLCount, name)
                                   : FindBrand(kBrandsAfterL, kBrandsAfterLCount, name);
  if (brand) return brand;
  return std::strstr(name, "Mosaic") ? "Mosaic" : nullptr;
}

int BlendBrowPlat(const char* browser, const char* platform, char* out, int* platform_class) {
  int cls = 4;
  if (IsStrLead("Windows", platform)) {
    cls = 0;
  } else if (IsStrLead("Macintosh", platform)) {
    cls = 1;
  } else if (IsStrLead("iPhone", platform) || IsStrIn("Phone", platform) ||
             IsStrIn("iPad", platform) || IsStrIn("iPod", platform)) {
    cls = 2;
  } else {
    static const char* const kUnix[] = {"Linux", "FreeBSD", "Sun",     "Unix",   "SGI",    "HP",
                                        "OSF",   "AIX",     "OpenBSD", "NetBSD", "BSD/OS", nullptr};
    for (const char* const* p = kUnix; *p; p++) {
      if (IsStrLead(*p, platform)) {
        cls = 3;
        break;
      }
    }
  }
  // Set ahead of the returns below, so the caller gets the class even when no label is made; a
  // null pointer is accepted.
  if (platform_class) *platform_class = cls;
  if (!*browser || !*platform || *platform == '(') return 0;
  if (IsStrLead("Microsoft Internet Explorer", browser)) {
    const char* v = browser + 27;
    if (v[0] != ' ' || !IsDigit(v + 1)) return 0;
    if (std::strcmp(v + 1, "5.(5-9)") == 0) {
      StrCopy(out, "IE 5.5", kBlendLabelSize);
    } else {
      std::snprintf(out, kBlendLabelSize, "IE %d%s", static_cast<int>(my_atol(v + 1)),
                    cls == 1 ? " Mac" : "");
    }
    return 1;
  }
  // Has to precede the "Mozilla" case, which would find no digit after the blank and give up.
  if (IsStrLead("Mozilla Firefox", browser)) {
    StrCopy(out, "FireFox", kBlendLabelSize);
    return 1;
  }
  if (IsStrLead("Mozilla", browser)) {
    const char* v = browser + 7;
    if (v[0] != ' ' || !IsDigit(v + 1) || v[1 + DigitRun(v + 1)] != '.') return 0;
    std::snprintf(out, kBlendLabelSize, "Mozilla %d", static_cast<int>(my_atol(v + 1)));
    return 1;
  }
  if (IsStrLead("Netscape Navigator", browser)) {
    const char* v = browser + 18;
    if (v[0] != ' ' || !IsDigit(v + 1)) return 0;
    std::snprintf(out, kBlendLabelSize, "Netscape %d", static_cast<int>(my_atol(v + 1)));
    return 1;
  }
  const char* brand = BrowserBrand(browser);
  if (!brand) return 0;
  // Other browsers are labelled without a version, "Opera 9.x" as "Opera". A brand must stay
  // shorter than kBlendLabelSize to appear whole.
  StrCopy(out, brand, kBlendLabelSize);
  return 1;
}

const char* FigureRobot(const char* text) {
  const unsigned char first = __tolower_table[Byte(text)];
  auto letter = [](int i) { return __tolower_table[Byte(robots[i])]; };
  // Relies on the table being sorted by lower-case first letter. With letters a b g g g m s y and
  // an 's' wanted, mid 4 is 'g', so lo becomes 5, and mid 6 is the 's' that ends the search.
  int lo = 0, hi = kRobotCount;  // the window [lo, hi)
  while (hi - lo > 1) {
    const int mid = lo + (hi - lo) / 2;
    const unsigned char m = letter(mid);
    if (m == first) break;
    if (m < first) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // The window still holds every entry with the wanted letter, since only smaller or greater
  // letters were dropped. The first match wins, so a longer entry must stand before one that is
  // its beginning.
  for (int i = lo; i < hi; i++) {
    if (IsStrLead(robots[i], text)) return robots[i];
  }
  return nullptr;
}
