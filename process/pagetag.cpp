/*
 * Turns the query of a page-tag request into counted records, one Count call for each fact.
 * LogSpecialFile walks the arguments once and counts cookie, Java, language, plug-in and
 * JavaScript-off facts as it meets them, while screen, depth and window numbers are only stored.
 * After the walk it words the stored numbers through DepthName and WindowName and adds records for
 * facts that were absent. Count works on the shared crunch state, so its string table must exist
 * before a call.
 */
#include "process/pagetag.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/text.h"
#include "database/records.h"
#include "database/strtable.h"
#include "process/crunch_run.h"
#include "process/entries.h"
#include "process/visits.h"

namespace {

bool IsSep(char c) { return c == '&' || c == ';' || c == '?'; }
bool Printable(unsigned char c) { return c >= '!' && c <= '~'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// When InsertEntry gives no record, the fact goes uncounted and the caller carries on.
void Count(int set, int type, const char* text) {
  if (AnyEntry* r = InsertEntry(set, type, crunch.st->Insert(text))) SatInc(r->count.count);
}

int32_t Clamp(int32_t v) { return v < 0 ? 0 : v > kTagNumberMax ? kTagNumberMax : v; }

// Returns a constant or the caller's buffer, so use the result before the buffer is written again.
// Depth 8 gives "256 colors", 12 gives "Depth 12", and 0, which a tag without a depth also yields,
// gives "(Unknown)".
const char* DepthName(int32_t depth, char* buffer, size_t size) {
  static const char* const kNames[] = {"(Unknown)",  "Black and white", "4 colors",
                                       "8 colors",   "16 colors",       "32 colors",
                                       "64 colors",  "128 colors",      "256 colors"};
  if (depth >= 0 && depth <= 8) return kNames[depth];
  if (depth == 15 || depth == 16) return "Thousands of colors";
  if (depth == 24 || depth == 32) return "Millions of colors";
  std::snprintf(buffer, size, "Depth %d", depth);
  return buffer;
}

// Writes "%4d" of the lowered window size, "(Invalid)" or "(Unknown)".
const char* WindowName(bool seen, int32_t value, bool width, char* buffer, size_t size) {
  if (!seen) return "(Unknown)";
  const int32_t lowered = WindowStep(Clamp(value), width);
  // The lowered value is tested, not the logged one: a width of 37 drops to 0 and is invalid,
  // while 9999 drops to 9000 and passes.
  if (lowered < 10 || lowered > 9999) return "(Invalid)";
  std::snprintf(buffer, size, "%4d", lowered);
  return buffer;
}

// The word must be in lower case, since only the text is folded. A text that ends early fails at
// its NUL, so nothing beyond it is read.
bool StartsNoCase(const char* text, const char* word) {
  for (; *word; ++text, ++word)
    if (std::tolower(static_cast<unsigned char>(*text)) != *word) return false;
  return true;
}

}  // namespace

int IsNumDot(const char* text) {
  for (; *text && *text != ' ' && !IsSep(*text); ++text)
    if (!Digit(*text) && *text != '.') return 0;
  return 1;
}

int32_t WindowStep(int32_t value, bool width) {
  struct Step {
    int32_t below;
    int32_t step;
  };
  // The first row whose limit lies above the value sets the step: width 1024 falls under 1100 and
  // becomes 1000. Each limit is a multiple of the step that starts there, so lowering never moves
  // a value into the band below.
  static const Step kWidth[] = {{550, 50}, {700, 10}, {800, 20}, {1100, 50}, {2000, 100}, {3000, 500}};
  static const Step kHeight[] = {{200, 50}, {500, 10}, {600, 20}, {800, 50}, {1500, 100}, {3000, 500}};
  if (value < 0) return 0;
  int32_t step = 1000;
  for (const Step& s : width ? kWidth : kHeight) {
    if (value < s.below) {
      step = s.step;
      break;
    }
  }
  return value - value % step;
}

// Copies printable bytes, drops <...> parts and treats any other byte, a blank included, as a
// break. After a break a version or the word "plugin" ends the name: "Shockwave Flash 9.0" becomes
// "Shockwave Flash 9.X" and "QuickTime Plug-in 7.1" becomes "QuickTime Plugin".
void PluginName(const char* text, char* out) {
  int o = 0, i = 0;
  auto put = [&](char c) {
    if (o < kPluginNameMax) out[o++] = c;
  };
  while (i < kPluginNameMax && text[i] && !IsSep(text[i])) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '<') {
      while (i < kPluginNameMax && text[i] && text[i] != '>' && !IsSep(text[i])) ++i;
      if (text[i] == '>') ++i;
      continue;
    }
    if (Printable(c)) {
      put(text[i++]);
      continue;
    }
    // A break: what follows decides.
    const char* next = text + i + 1;
    const char* version = nullptr;
    if ((*next == 'v' || *next == 'V') && IsNumDot(next + 1)) version = next + 1;
    else if (Digit(*next) && IsNumDot(next)) version = next;
    if (version) {
      put(' ');
      for (; Digit(*version); ++version) put(*version);
      if (*version == '.') {
        put('.');
        put('X');
      }
      break;
    }
    if (StartsNoCase(next, "plugin") || StartsNoCase(next, "plug-in")) {
      // The output is never longer than the input read so far, so below 120 the seven bytes of the
      // suffix fit whole within 126.
      if (i < 120)
        for (const char* s = " Plugin"; *s; ++s) put(*s);
      break;
    }
    ++i;
    // Only the last break of a run writes a blank, and a break at the end of the name writes none.
    if (*next && !Printable(static_cast<unsigned char>(*next))) continue;
    if (*next && !IsSep(*next)) put(' ');
  }
  out[o] = '\0';
}

void LogSpecialFile(int set, const char* arguments, VisitEntry* v) {
  if (v->visit_flags & 1) return;
  // Set before anything is read, so even a tag without usable arguments uses up the visit's one
  // count.
  v->visit_flags |= 1;
  int32_t sw = 0, sh = 0, sd = 0, ww = 0, wh = 0;
  bool ww_seen = false, wh_seen = false, cookie_seen = false, java_seen = false;
  bool js_off = false, language_seen = false, plugin_seen = false;
  bool flash_seen = false, java_plugin_seen = false, quicktime_seen = false;
  int plugins = 0;
  for (const char* p = arguments; *p; ++p) {
    if (!IsSep(*p)) continue;
    // An argument is looked for only right after a separator. The tests below go byte by byte and
    // stop at the first mismatch, so they do not read past the closing NUL.
    const char* k = p + 1;
    if ((k[0] == 'c' && k[1] == 'o') || (k[0] == 'j' && k[1] == 'e')) {
      if (k[2] == '=' && (k[3] == 't' || k[3] == 'f')) {
        const bool cookie = k[0] == 'c';
        Count(set, cookie ? kCookieSupport : kJava, k[3] == 't' ? "Enabled" : "Disabled");
        (cookie ? cookie_seen : java_seen) = true;
      }
    } else if (k[0] == 'j' && k[1] == 's' && k[2] == '=' && k[3] == 'f') {
      Count(set, kJavaScript, "Disabled");
      js_off = true;
    } else if (k[0] == 'l' && k[1] == 'a' && k[2] == '=' && std::isalpha(static_cast<unsigned char>(k[3]))) {
      char code[13];
      int n = 0;
      for (const char* c = k + 3; n < 12 && (std::isalpha(static_cast<unsigned char>(*c)) || *c == '-'); ++c)
        code[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
      code[n] = '\0';
      // Cuts the code to "ja-jp", so both spellings share one record.
      if (std::strcmp(code, "ja-jpm") == 0) code[5] = '\0';
      Count(set, kLanguage, code);
      language_seen = true;
    } else if (k[0] == 'p' && k[1] == '=' && k[2] && !IsSep(k[2])) {
      plugin_seen = true;
      // Skips only this argument; the other kinds after it are still read.
      if (plugins >= kPluginsMax) continue;
      char name[kPluginNameMax + 1];
      PluginName(k + 2, name);
      bool* once = nullptr;
      if (std::strcmp(name, "Shockwave Flash") == 0) once = &flash_seen;
      else if (std::strcmp(name, "Java Plugin") == 0) once = &java_plugin_seen;
      else if (std::strcmp(name, "QuickTime Plugin") == 0) once = &quicktime_seen;
      // These three names count once per tag. A repeat is blanked, and blank names are skipped
      // below without using up the plug-in limit.
      if (once) {
        if (*once) name[0] = '\0';
        *once = true;
      }
      if (name[0] == 'O' && (name[1] == 'H' || name[1] == 'I' || name[1] == 'W')) name[0] = '\0';
      if (!name[0]) continue;
      ++plugins;
      Count(set, kPlugin, name);
    } else if (k[0] && k[1] && k[2] == '=' && Digit(k[3])) {
      // A digit must follow the '=', so an empty or negative window size stays unseen and is
      // reported as "(Unknown)", whereas a logged 0 becomes "(Invalid)". If a key is repeated, the
      // last number wins.
      int32_t* target = nullptr;
      if (k[0] == 's' && k[1] == 'w') target = &sw;
      else if (k[0] == 's' && k[1] == 'h') target = &sh;
      else if (k[0] == 's' && k[1] == 'd') target = &sd;
      else if (k[0] == 'w' && k[1] == 'w') target = &ww, ww_seen = true;
      else if (k[0] == 'w' && k[1] == 'h') target = &wh, wh_seen = true;
      if (target) *target = my_atol(k + 3);
    }
  }
  char text[32];
  sw = Clamp(sw);
  sh = Clamp(sh);
  // Both sides must be non-zero; a width without a height counts as unknown.
  if (sw && sh) std::snprintf(text, sizeof text, "%d x %d", sw, sh);
  else std::strcpy(text, "(Unknown)");
  Count(set, kScreenSize, text);
  Count(set, kColorDepth, DepthName(Clamp(sd), text, sizeof text));
  Count(set, kWindowWidth, WindowName(ww_seen, ww, true, text, sizeof text));
  Count(set, kWindowHeight, WindowName(wh_seen, wh, false, text, sizeof text));
  // JavaScript has no unknown state: unless the tag said it was off, it counts as enabled.
  if (!js_off) Count(set, kJavaScript, "Enabled");
  if (!cookie_seen) Count(set, kCookieSupport, "(Unknown)");
  if (!java_seen) Count(set, kJava, "(Unknown)");
  // Counted once per tag with any non-empty plug-in argument, even if every name was dropped.
  if (plugin_seen) Count(set, kPlugin, "(Hits with plugins logged)");
  if (!language_seen) Count(set, kLanguage, "(Unknown)");
}
