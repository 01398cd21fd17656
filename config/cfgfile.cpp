/*
 * Finds, reads and writes the configuration file, and works out the program's own folder and the
 * data folders. CFGLoad resets the store, then sends each line to the set, format, report or key
 * handling; a Reader carries the format, the current set and the file's time from line to line.
 * Settings from older formats are converted on the way or after the last line. CFGSave renders the
 * settings that differ from their defaults and writes them through a temporary file. CFGFigurePath
 * has to run before the first ConfigPath call, which searches the program's folder too and then
 * keeps its choice.
 */
#include "config/cfgfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/dates.h"
#include "common/errqueue.h"
#include "common/netclient.h"
#include "common/pool.h"
#include "common/savefile.h"
#include "common/stream.h"
#include "common/text.h"
#include "common/webutil.h"
#include "config/catalogue.h"
#include "config/config.h"
#include "config/listtext.h"
#include "config/reportdef.h"

namespace {

constexpr const char* kConfigName = "qelvora.conf";
constexpr const char* kVersion = "3.0.14";
// Written to each saved file. CFGLoad compares the number it reads with older ones to choose its
// conversions, so a change of meaning in the file needs a new number.
constexpr int kFormat = 5;
constexpr int kLineSize = 4096;  // lines of up to 4094 characters
// Longest text QuoteNL produces, without its NUL; its output buffer needs at least one byte more.
constexpr int kQuoteMax = 4093;

const char* const locs[] = {"./config/", "/etc/", "/usr/local/etc/"};
int config_location = 0;  // 1-4 once chosen
char app_path[256] = "./";
// Base of the data folders: 0 the WorkDir setting, 1 the current folder, 2 the program's folder.
int path_where = 0;
void (*translation_hook)() = nullptr;
bool loaded_once = false;

// Location 4, the config folder beside the program, depends on app_path; locations 1 to 3 are
// fixed.
std::string LocationFolder(int location) {
  if (location >= 1 && location <= 3) return locs[location - 1];
  return std::string(app_path) + "config/";
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Undoes QuoteNL in place.
void Unescape(char* text) {
  // out never overtakes in, as each escape shrinks from two characters to one. A backslash before
  // anything but "n" yields that character itself, which also restores a doubled backslash.
  char* out = text;
  for (const char* in = text; *in; in++) {
    if (*in != '\\') {
      *out++ = *in;
      continue;
    }
    in++;
    if (*in == '\0') break;  // a backslash at the end is dropped
    *out++ = *in == 'n' ? '\n' : *in;
  }
  *out = '\0';
}

// Replaces every "server" (first letter s or S, the rest in any case) by word.
std::string ReplaceServer(const std::string& text, const char* word) {
  std::string out;
  // Goes on behind the replaced word and never scans the replacement, so a word containing
  // "server" could not loop.
  for (size_t i = 0; i < text.size();) {
    if ((text[i] == 's' || text[i] == 'S') && text.size() - i >= 6 && IsStrLead("erver", text.c_str() + i + 1)) {
      out += word;
      i += 6;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// Compares item by item, so the same items in another order count as different. The final count
// catches a list that is only the beginning of the default.
bool DefaultListEquals(int key, int32_t set) {
  CFG_ListParse parse;
  parse.Parse(CFGDefStr(key));
  int count = 0;
  for (;; count++) {
    const char* item = CFGList(key, set, count);
    if (!item) break;
    if (count >= parse.NumItems() || !parse.Equal(item, count)) return false;
  }
  return count == parse.NumItems();
}

// Writes one key's value of a set when it differs from its default.
void WriteKey(std::string& out, int key, int32_t set, bool global_section) {
  const char* name = CFGKey(key);
  if (!name[0]) return;
  uint32_t flags = CFGFlags(key);
  char line[kLineSize + 64];
  // The per-set types follow the plain ones at a distance of 3, so the remainder treats both
  // alike: CFD_S_STRING is 4, and 4 % 3 is CFD_STRING.
  switch (CFGType(key) % 3) {
    case CFD_NUMBER: {
      int32_t value = CFGLong(key, set);
      // NumSets is written even at its default, because the reader wants it as the first key of
      // the file.
      if (key != cfg::NumSets && value == CFGLong(key, CFG_DEFAULT_SET)) return;
      if (flags & CFF_DECIMAL2) {
        // The sign is printed apart from the digits: -5 hundredths gives "-0.05", where a plain -5
        // / 100 would be 0 and lose the minus.
        long magnitude = value < 0 ? -static_cast<long>(value) : value;
        std::snprintf(line, sizeof(line), value < 0 ? "%s: -%ld.%02ld\n" : "%s: %ld.%02ld\n", name,
                      magnitude / 100, magnitude % 100);
      } else if (flags & CFF_POPUP) {
        const char* const* choices;
        int count;
        CFGGetPop(key, &choices, &count);
        // Choices are written by their text; an index outside the list is written as a number so
        // that it isn't lost.
        if (value >= 0 && value < count)
          std::snprintf(line, sizeof(line), "%s: %s\n", name, choices[value]);
        else
          std::snprintf(line, sizeof(line), "%s: %ld\n", name, static_cast<long>(value));
      } else {
        std::snprintf(line, sizeof(line), "%s: %ld\n", name, static_cast<long>(value));
      }
      out += line;
      return;
    }
    case CFD_STRING: {
      const char* value = CFGStr(key, set);
      const char* standard = CFGDefStr(key);
      // Below set 0 such a key has an empty default. Comparing with the global text would leave
      // out a set's value that happens to equal it, and the value would be gone after the next
      // load.
      if (!standard || ((flags & CFF_GLOBAL_DEFAULT) && !global_section)) standard = "";
      if (std::strcmp(value, standard) == 0) return;
      char quoted[kQuoteMax + 8];
      QuoteNL(quoted, value);
      out += name;
      out += ": ";
      out += quoted;
      out += '\n';
      return;
    }
    default: {
      if (DefaultListEquals(key, set)) return;
      int count = 0;
      while (CFGList(key, set, count)) count++;
      // The count tells the reader how many of the following lines are items. Items go out
      // unquoted, and the reader takes them back without Unescape.
      std::snprintf(line, sizeof(line), "%s: %ld\n", name, static_cast<long>(count));
      out += line;
      for (int i = 0; i < count; i++) {
        out += CFGList(key, set, i);
        out += '\n';
      }
    }
  }
}

// The order matters to the reader: Format comes before anything that depends on it, NumSets is key
// 0 and so leads the keys, and the Set sections follow once the number of sets is known.
std::string Render() {
  std::string out;
  char line[128];
  std::snprintf(line, sizeof(line), "Format: %d\n", kFormat);
  out += line;
  char date[kDate822Size];
  PrintGMT(CFGModTime(), date);
  out += std::string("ModTime: ") + date + "\n";
  out += std::string("Version: ") + kVersion + " on " + PlatformName() + "\n";
  for (int key = 0; key < CFG_LAST_ENTRY; key++) WriteKey(out, key, 0, true);
  for (int32_t set = 1; set <= CFGNumSets(); set++) {
    std::snprintf(line, sizeof(line), "\nSet: %ld\n", static_cast<long>(set));
    out += line;
    // Types from CFD_S_NUMBER up hold one value per set; the others were written with set 0.
    for (int key = 0; key < CFG_LAST_ENTRY; key++)
      if (CFGType(key) >= CFD_S_NUMBER) WriteKey(out, key, set, false);
  }
  out += "\n";
  for (const CFReportRow* row = reports; row->id_options != -1; row++) {
    int id = row->id_options & 0xFFF;
    const char* user = CFRUserDef(id);
    if (!*user) continue;
    std::snprintf(line, sizeof(line), "Report: %ld ", static_cast<long>(id));
    out += line;
    // Escaped like every value, since the reader unescapes every value.
    char quoted[kQuoteMax + 8];
    QuoteNL(quoted, user);
    out += quoted;
    out += '\n';
  }
  return out;
}

// Format 1 download addresses: rebuilt from their parts.
void FixDownURL(int key, int32_t set) {
  const char* url = CFGStr(key, set);
  if (!*url) return;
  NetParsedURL parts;
  NetParseURL(url, &parts);
  // Text in which no host can be found is left as it was.
  if (!parts.host[0]) return;
  std::string fixed = std::string(parts.scheme) + "://";
  // The parts come back decoded: a login byte that would end its field is
  // escaped again, so the address parses the same way next time.
  auto login = [](const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
      // Punctuation that can't end a login field stays; other bytes become escapes, so "@" gives
      // "%40" and "/" gives "%2F". The bytes are unsigned because isalnum is undefined for
      // negative values.
      if (std::isalnum(*p) || std::strchr("-._~!$&'()*+,;=", *p)) {
        out += static_cast<char>(*p);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", *p);
        out += hex;
      }
    }
    return out;
  };
  if (parts.user[0] || parts.password[0]) fixed += login(parts.user) + ":" + login(parts.password) + "@";
  fixed += parts.host;
  bool ftp = std::strcmp(parts.scheme, "ftp") == 0, http = std::strcmp(parts.scheme, "http") == 0;
  // The standard port is left out: an ftp address with port 21 gets none, one with port 2121 gets
  // ":2121".
  if ((ftp && parts.port != 21) || (http && parts.port != 80)) fixed += ":" + std::to_string(parts.port);
  fixed += "/";
  fixed += parts.path;
  _CFGSet(key, set, fixed.c_str());
}

// Format 1 log format definitions: runs of blanks and line ends reduced to
// their first character, "server" renamed "DOMAIN".
void CleanOldFormat() {
  std::string text = CFGStr(cfg::LogFormat, 0), squeezed;
  for (size_t i = 0; i < text.size(); i++) {
    bool space = text[i] == ' ' || text[i] == '\r' || text[i] == '\n';
    // Looks back into the original text, not the squeezed one, so a run of any length keeps just
    // its first character: CR LF leaves the CR.
    bool after_space = i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\r' || text[i - 1] == '\n');
    if (space && after_space) continue;
    squeezed += text[i];
  }
  _CFGSet(cfg::LogFormat, 0, ReplaceServer(squeezed, "DOMAIN").c_str());
}

// What CFGLoad carries from line to line. Until a Format line comes, format is 0 and the file
// counts as older than format 1; until a Set line comes, values go to set 0.
struct Reader {
  INObj* in;
  int format = 0;
  bool format_seen = false;
  bool first_key = true;
  int32_t set = 0;
  bool have_modtime = false;
  uint32_t modtime = 0;
};

// Takes "id definition" with a decimal id. The remainder keeps the id within 12 bits and the sum
// from overflowing. Digits and blanks after it are skipped, so the definition starts at the first
// other character.
void ReadReportLine(Reader& r, const char* value) {
  const char* p = value;
  long id = 0;
  while (*p >= '0' && *p <= '9') id = (id * 10 + (*p++ - '0')) % 4096;
  while ((*p >= '0' && *p <= '9') || *p == ' ') p++;
  bool old_only = r.format <= 1 && (id == 0x70 || id == 0xB0 || id == 0xB1 || id == 0xC1);
  // A report line ahead of the Format line is refused, as is one whose definition ValidReport
  // rejects.
  if (!r.format_seen || old_only || !ValidReport(p)) {
    std::printf("Problem with configured report layout on report %02lX, skipped.\n", id);
    return;
  }
  CFRSet(static_cast<int>(id), p);
}

void ReadKeyLine(Reader& r, char* name, char* value, char* line) {
  // Format 1 names lose their fifth letter: "DownSURL" becomes "DownURL". The length counted from
  // the "S" equals the rest of the name plus its NUL, so the end moves along.
  if (r.format == 1 && std::strncmp(name, "DownS", 5) == 0) std::memmove(name + 4, name + 5, std::strlen(name + 4));
  int key = CFGFindKey(name);
  if (key < 0) {
    // ModTime is no key of the table. Its value waits in the Reader until the load is over, and
    // text that is no date falls through to the unknown key message.
    if (std::strcmp(name, "ModTime") == 0 && ParseGMT(value, &r.modtime)) {
      r.have_modtime = true;
      return;
    }
    if (std::strcmp(name, "ProcessNight") == 0 || std::strcmp(name, "Version") == 0) return;
    std::printf("Unknown config key '%s'\n", name);
    return;
  }
  // The number of sets must be fixed before the first value is stored. When another key comes
  // first, the store's present count is used and that key is then handled as usual.
  if (r.first_key) {
    r.first_key = false;
    int32_t sets;
    if (key == cfg::NumSets) {
      sets = my_atol(value);
    } else {
      std::printf("NumSets must be first key in config file!\n");
      sets = CFGNumSets();
    }
    if (sets < 1 || sets > CFGMaxSets()) {
      std::printf("Invalid number of Sub-reports (%d/%d)\n", sets, CFGMaxSets());
      sets = 1;
    }
    CFGLoadSetCount(sets);
    if (key == cfg::NumSets) return;
  } else if (key == cfg::NumSets) {
    std::printf("NumSets must be first key in config file!\n");
    // A later NumSets is ignored, since values were already stored under the first count.
    return;
  }
  std::string text = value;
  if (key == cfg::LogFormat && r.format <= 1) text = ReplaceServer(text, "domain");
  // Page headers and footers from format 4 and older are not taken over.
  if ((key == cfg::Header || key == cfg::Footer) && r.format <= 4) text.clear();
  FieldDef type = CFGType(key);
  if (type == CFD_LIST || type == CFD_S_LIST) {
    int count = my_atol(text.c_str());
    if (count < 0) count = 0;
    std::vector<std::string> items;
    std::vector<const char*> pointers;
    // The cap keeps a huge count in the file from reserving memory for lines that may not exist;
    // the vector still grows beyond it when the items are there.
    items.reserve(static_cast<size_t>(count < 100000 ? count : 100000));
    for (int i = 0; i < count; i++) {
      // line is the spare buffer of CFGLoad; name and value still point into the other one, which
      // must not be overwritten here.
      int length = INGetStr(line, kLineSize, nullptr, r.in);
      if (length <= 0) break;
      while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
      items.emplace_back(line);
    }
    // Pointers are taken only when the vector is complete: growing it moves the strings and would
    // leave earlier pointers dangling.
    for (const std::string& item : items) pointers.push_back(item.c_str());
    CFGSetListItems(key, type == CFD_S_LIST ? r.set : 0, pointers.data(), static_cast<int>(pointers.size()));
    return;
  }
  if (!_CFGSet(key, r.set, text.c_str())) {
    // The refused text may be a secret: a password, or an address with a login.
    char shown[kLineSize];
    if (CFGFlags(key) & CFF_PASSWORD)
      StrCopy(shown, "****", sizeof shown);
    else if (key == cfg::DownURL)
      NetMaskURL(value, shown, sizeof shown);
    else
      StrCopy(shown, value, sizeof shown);
    std::printf("Invalid value in configuration '%s: %s\n", name, shown);
  }
}

}  // namespace

// Makes text fit on one line, the reverse of Unescape. CR, LF and CR LF each become a backslash
// and "n", so they come back as a single LF. out needs kQuoteMax + 1 bytes; longer text is cut.
void QuoteNL(char* out, const char* text) {
  int n = 0;
  for (const char* in = text; *in && n < kQuoteMax; in++) {
    if (*in == '\\' || *in == '\n' || *in == '\r') {
      // Stops before a pair that would not fit whole: with 4092 characters written only one place
      // is left, and a lone backslash would spoil the end.
      if (n + 2 > kQuoteMax) break;
      out[n++] = '\\';
      out[n++] = *in == '\\' ? '\\' : 'n';
      if (*in == '\r' && in[1] == '\n') in++;
    } else {
      out[n++] = *in;
    }
  }
  out[n] = '\0';
}

void CFGSetTranslationHook(void (*build)()) { translation_hook = build; }

// Searches on the first call only and keeps the answer for the life of the process, so loading and
// saving use the same folder. The first location with a readable file wins; with none it is the
// first, "./config/". Callers add the file name.
void ConfigPath(FileSpec& file) {
  if (!config_location) {
    config_location = 1;
    for (int location = 1; location <= 4; location++) {
      std::string path = LocationFolder(location) + kConfigName;
      if (FILE* f = std::fopen(path.c_str(), "r")) {
        std::fclose(f);
        config_location = location;
        break;
      }
    }
  }
  file.SetPath(LocationFolder(config_location).c_str());
}

void CFGFigurePath(const char* program) {
  std::strcpy(app_path, "./");
  if (!program) return;
  if (const char* slash = std::strrchr(program, '/')) {
    // The slash belongs to the folder: "/opt/q/prog" gives "/opt/q/". A folder too long for
    // app_path leaves "./" in place.
    size_t length = static_cast<size_t>(slash - program) + 1;
    if (length < sizeof(app_path)) {
      std::memcpy(app_path, program, length);
      app_path[length] = '\0';
    }
    return;
  }
  const char* search = std::getenv("PATH");
  if (!search) return;
  // The added colon ends the last element, so when no further colon is found the elements are used
  // up and "./" is tried as the last resort. With PATH "/bin" the order is "/bin/", then "./".
  std::string elements = std::string(search) + ":";
  size_t start = 0;
  for (;;) {
    size_t colon = elements.find(':', start);
    std::string element = colon == std::string::npos ? "./" : elements.substr(start, colon - start);
    // An empty PATH element stands for the current folder.
    if (element.empty()) element = "./";
    if (element.back() != '/') element += '/';
    if (element.size() + std::strlen(program) < sizeof(app_path) && Exists(element + program)) {
      std::strcpy(app_path, element.c_str());
      return;
    }
    if (colon == std::string::npos) return;
    start = colon + 1;
  }
}

const char* CFGAppPath() { return app_path; }

void CFGSetDefPath(int where) {
  if (where >= 0 && where <= 2) path_where = where;
}

const char* CFGGetDefPath() {
  if (path_where == 1) return "./";
  if (path_where == 2) return app_path;
  return CFGStr(cfg::WorkDir, 0);
}

void CFGDefPath(FileSpec& file) {
  std::string folder = CFGGetDefPath();
  // Must come before the next line, since back() of an empty string is undefined.
  if (folder.empty()) folder = "./";
  if (folder.back() != '/') folder += '/';
  file.SetPath(folder.c_str());
}

void CFGDataPath(FileSpec& file, const char* name) {
  CFGDefPath(file);
  file.SetSubDir("data");
  if (name) file.SetName(name);
}

const char* PlatformName() {
  // Built once, on the first call; the text lives until the program ends, so the pointer stays
  // valid.
  static const std::string name = [] {
    utsname info;
    if (uname(&info) != 0) return std::string("Linux");
    return std::string(info.sysname) + " " + info.machine;
  }();
  return name.c_str();
}

// Replaces the whole configuration with the defaults plus what the file holds. A bad line is
// reported and the load goes on; a file that can't be opened leaves the defaults.
void CFGLoad() {
  CFGReset(1);
  // Stands in when the file gives no ModTime of its own.
  CFGSetModTime(static_cast<uint32_t>(std::time(nullptr)));
  CFRClearUser();
  FileSpec file;
  ConfigPath(file);
  file.SetName(kConfigName);
  void* pool = MPNew();
  Reader r;
  r.in = INSpecOpen(file, pool);
  if (r.in) {
    std::vector<char> buffer(kLineSize);
    char* line = buffer.data();
    std::vector<char> spare(kLineSize);
    for (;;) {
      int length = INGetStr(line, kLineSize, nullptr, r.in);
      if (length <= 0) break;
      while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
      if (line[0] == '\0' || line[0] == '#') continue;
      char* colon = std::strchr(line, ':');
      if (!colon) {
        std::printf("Invalid line: %s\n", line);
        continue;
      }
      *colon = '\0';
      char* value = colon + 1;
      // Takes off the one blank the writer puts after the colon; further blanks belong to the
      // value.
      if (*value == ' ') value++;
      Unescape(value);
      if (std::strcmp(line, "Set") == 0) {
        int32_t set = my_atol(value);
        if (set < 1 || set > CFGNumSets()) {
          std::printf("Sub-report (%d) must be between 1 and %d!\n", set, CFGNumSets());
          // Lines after a bad set number go to set 1, not to the global values.
          set = 1;
        }
        r.set = set;
      } else if (std::strcmp(line, "Format") == 0) {
        r.format = my_atol(value);
        r.format_seen = true;
        // Values an older file implies are set as soon as its Format line is read, so key lines
        // further down can still override them.
        if (r.format <= 2) _CFGSet(cfg::ClustTran, 0, "0");
        if (r.format <= 3) _CFGSet(cfg::SubList, 0, "1");
        if (r.format <= 4)
          for (int key : {cfg::MemRep1, cfg::MemRep2, cfg::MemRep3}) _CFGSet(key, 0, "None");
      } else if (std::strcmp(line, "Report") == 0) {
        ReadReportLine(r, value);
      } else {
        ReadKeyLine(r, line, value, spare.data());
      }
    }
    if (INWasError(r.in)) std::printf("Read error on configuration file!\n");
    INClose(r.in);
  }
  // The stream was opened on this pool, so the pool goes only after INClose.
  MPDelete(pool);
  // Needs the complete settings, hence after the last line. It applies as well when no Format line
  // was read or no file was opened.
  if (!r.format_seen || r.format <= 1) {
    for (int32_t set = 0; set <= CFGNumSets(); set++) FixDownURL(cfg::DownURL, set);
    for (int key : {cfg::Header, cfg::Footer}) _CFGSet(key, 0, "");
    _CFGSet(cfg::MainPage, 0, "");
    CleanOldFormat();
  }
  if (!loaded_once) {
    loaded_once = true;
    // Runs after the first load only, when the settings it may depend on are in place.
    if (translation_hook) translation_hook();
  }
  if (CFGLong(cfg::Sequence, 0) == 0) CFG_BumpSeq();
  // Storing the loaded values must not count as a change, or the next CFGSave would write the file
  // again for nothing. Anything here that alters settings has to come before this.
  CFGClearModified();
  if (r.have_modtime) CFGSetModTime(r.modtime);
}

// Returns true when there was nothing to save or the file was written. After a failure the store
// stays marked as modified, so a later call tries again.
bool CFGSave() {
  if (!CFGModified()) return true;
  FileSpec file;
  ConfigPath(file);
  file.SetName(kConfigName);
  std::string path = file.Path();
  std::string temp = path + ".new";
  // Keeps the last slash: "./config/qelvora.conf" gives "./config/".
  std::string folder = path.substr(0, path.rfind('/') + 1);
  // Makes the last folder level only, open to the owner alone. The result isn't tested; without
  // the folder the write below fails and is reported there.
  if (!folder.empty() && !Exists(folder)) mkdir(folder.c_str(), 0700);
  std::string text = Render();
  // The file holds secrets: readable by the owner only, written whole or not at all.
  SaveFile out(path, temp, 0600);
  const bool ok = out.Write(text.data(), text.size()) && out.Commit();
  const int error = out.error();
  if (!ok) {
    std::printf("Error writing configuration file '%s'\n", path.c_str());
    ErrPrintf("Error writing configuration file!");
    ErrPrintf("Error: %s", std::strerror(error));
    ErrPrintf("Accessing '%s'", path.c_str());
    return false;
  }
  CFGClearModified();
  return true;
}
