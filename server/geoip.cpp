/*
 * Answers which country, region or city an IPv4 address belongs to, from one legacy GeoIP file
 * held in memory. Loading reads the whole file, finds its edition and the value at which the tree
 * ends, and drops the data again if the edition can't be read. A lookup walks the tree bit by bit
 * to an end value and turns it into text as the edition requires. GeoIP doesn't load anything
 * itself, so GeoIPLoad or GeoIPLoadBytes has to run first; until then it answers "--".
 */
#include "server/geoip.h"

#include "common/filespec.h"
#include "config/cfgfile.h"
#include "config/translate.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {

// The legacy format's country list, indexed by the country number a database
// answers. The last three entries were added to the format after its first
// 253 codes; current country databases answer them.
constexpr int kCountries = 256;
// The order is the format's own, so entries can't be sorted or removed. Entry 0, "--", is also the
// answer for an unknown address.
const char countries[kCountries][3] = {
    "--", "ap", "eu", "ad", "ae", "af", "ag", "ai", "al", "am", "cw", "ao", "aq", "ar", "as", "at",
    "au", "aw", "az", "ba", "bb", "bd", "be", "bf", "bg", "bh", "bi", "bj", "bm", "bn", "bo", "br",
    "bs", "bt", "bv", "bw", "by", "bz", "ca", "cc", "cd", "cf", "cg", "ch", "ci", "ck", "cl", "cm",
    "cn", "co", "cr", "cu", "cv", "cx", "cy", "cz", "de", "dj", "dk", "dm", "do", "dz", "ec", "ee",
    "eg", "eh", "er", "es", "et", "fi", "fj", "fk", "fm", "fo", "fr", "sx", "ga", "gb", "gd", "ge",
    "gf", "gh", "gi", "gl", "gm", "gn", "gp", "gq", "gr", "gs", "gt", "gu", "gw", "gy", "hk", "hm",
    "hn", "hr", "ht", "hu", "id", "ie", "il", "in", "io", "iq", "ir", "is", "it", "jm", "jo", "jp",
    "ke", "kg", "kh", "ki", "km", "kn", "kp", "kr", "kw", "ky", "kz", "la", "lb", "lc", "li", "lk",
    "lr", "ls", "lt", "lu", "lv", "ly", "ma", "mc", "md", "mg", "mh", "mk", "ml", "mm", "mn", "mo",
    "mp", "mq", "mr", "ms", "mt", "mu", "mv", "mw", "mx", "my", "mz", "na", "nc", "ne", "nf", "ng",
    "ni", "nl", "no", "np", "nr", "nu", "nz", "om", "pa", "pe", "pf", "pg", "ph", "pk", "pl", "pm",
    "pn", "pr", "ps", "pt", "pw", "py", "qa", "re", "ro", "ru", "rw", "sa", "sb", "sc", "sd", "se",
    "sg", "sh", "si", "sj", "sk", "sl", "sm", "sn", "so", "sr", "st", "sv", "sy", "sz", "tc", "td",
    "tf", "tg", "th", "tj", "tk", "tm", "tn", "to", "tl", "tr", "tt", "tv", "tw", "tz", "ua", "ug",
    "um", "us", "uy", "uz", "va", "vc", "ve", "vg", "vi", "vn", "vu", "wf", "ws", "ye", "yt", "rs",
    "za", "zm", "me", "zw", "a1", "a2", "o1", "ax", "gg", "im", "je", "bl", "mf", "bq", "ss", "o1"};

// Edition bytes of the format and the segment values that end a tree walk.
constexpr int kCountryEdition = 1;
constexpr int kCityRev1 = 2;
constexpr int kRegionRev1 = 3;
constexpr int kCityRev0 = 6;
constexpr int kRegionRev0 = 7;
// This is 0xFFFF00, which leaves 256 values in a 24-bit number, one for each entry of the country
// list.
constexpr uint32_t kCountrySegment = 16776960;
constexpr uint32_t kRegionRev0Segment = 16700000;
constexpr uint32_t kRegionRev1Segment = 16000000;
// Revision 1 region numbers: US states, then Canadian provinces, then 360
// numbers for each other country.
constexpr uint32_t kUSOffset = 1;
// There are 26 * 26 = 676 two-letter codes, so US states take 1 to 676 and Canadian provinces 677
// to 1352.
constexpr uint32_t kCanadaOffset = 677;
constexpr uint32_t kWorldOffset = 1353;
constexpr uint32_t kFipsRange = 360;
// Structure information lies within this many bytes of the file's end.
constexpr uint64_t kStructureReach = 22;
constexpr size_t kAnswerSize = 128;
// The cut keeps room in the 128-byte answer for the region and country names after the city.
constexpr size_t kMaxCity = 64;

// The database in memory; loaded before pages are served, then only read.
std::unique_ptr<unsigned char[]> geoip_database;
uint64_t geoip_size = 0;
int geoip_database_type = 0;  // the edition byte, 0 when nothing is loaded
// Tree values below this are node numbers; this value and those above it end the walk.
uint32_t geoip_terminal_node_value = 0;
// Set after a failed load too, so that a missing file isn't searched for on each call.
std::atomic<bool> geoip_tried{false};
std::mutex geoip_load_lock;  // the first load, should two threads ask at once

// Each page thread looks up into its own answer.
thread_local char answer[kAnswerSize];

const char* Country(uint32_t index) { return index < kCountries ? countries[index] : countries[0]; }

// The low byte comes first: 01 02 03 reads as 0x030201.
uint32_t Read24(const unsigned char* p) { return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16); }

void Drop() {
  geoip_database.reset();
  geoip_size = 0;
  geoip_database_type = 0;
  geoip_terminal_node_value = 0;
}

// Finds the edition and segment value; false for an edition this reader does not know.
bool Setup() {
  const unsigned char* db = geoip_database.get();
  // These values stand when no marker is found, so a file without structure information is read as
  // a country database.
  int edition = kCountryEdition;
  uint32_t segment = kCountrySegment;
  // Searches backwards from the last byte, and the marker nearest the end wins. The second test
  // keeps the three bytes before the edition inside the file.
  for (uint64_t back = 1; back <= kStructureReach && back + 3 <= geoip_size; ++back) {
    uint64_t at = geoip_size - back;  // the edition byte, after three 0xFF bytes
    if (db[at - 3] != 0xFF || db[at - 2] != 0xFF || db[at - 1] != 0xFF) continue;
    edition = db[at];
    // Larger edition bytes carry an added 105, so 106 means 1 and 111 means 6.
    if (edition > 105) edition -= 105;
    if (edition == kRegionRev0) {
      segment = kRegionRev0Segment;
    } else if (edition == kRegionRev1) {
      segment = kRegionRev1Segment;
    } else if (edition == kCityRev0 || edition == kCityRev1) {
      // The tree size of a city file takes the three bytes after the edition, which have to lie
      // within the file.
      if (at + 3 >= geoip_size) {
        std::printf("GeoIP database is damaged!\n");
        return false;
      }
      segment = Read24(db + at + 1);
    } else if (edition != kCountryEdition) {
      std::printf("Unsupported edition of the GeoIP database (%d)!\n", edition);
      return false;
    }
    break;
  }
  geoip_database_type = edition;
  geoip_terminal_node_value = segment;
  return true;
}

bool Install(std::unique_ptr<unsigned char[]> bytes, uint64_t size) {
  geoip_database = std::move(bytes);
  geoip_size = size;
  // An unreadable edition leaves no database at all, so lookups never walk a tree with an unknown
  // end.
  if (!Setup()) Drop();
  return geoip_database != nullptr;
}

// The value that ended the walk for the address; false when 32 bits or the
// file's end come first.
bool Seek(uint32_t address, uint32_t* value) {
  const unsigned char* db = geoip_database.get();
  uint32_t node = 0;
  for (int bit = 31; bit >= 0; --bit) {
    // A node is two 3-byte values, the first for a 0 bit and the second for a 1 bit, taken from
    // the highest address bit down. For node 2 and a 1 bit the value is at 2 * 6 + 3 = 15.
    uint64_t at = static_cast<uint64_t>(node) * 6;
    // Tested before each read, so a node number beyond the file ends the lookup.
    if (at + 6 > geoip_size) return false;
    *value = Read24(db + at + ((address >> bit) & 1 ? 3 : 0));
    if (*value >= geoip_terminal_node_value) return true;
    node = *value;
  }
  return false;
}

void RegionLetters(char* out, const char* country, uint32_t n) {
  // Counts in base 26 from "aa": with "us", 52 gives 2 and 0, so "us-ca". The out buffer must hold
  // kAnswerSize bytes.
  std::snprintf(out, kAnswerSize, "%s-%c%c", country, 'a' + static_cast<int>(n / 26 % 26),
                'a' + static_cast<int>(n % 26));
}

// A text of the file from offset at up to its NUL, at most limit bytes; null
// when it runs off the file.
const char* FileText(uint64_t at, size_t* length) {
  const unsigned char* db = geoip_database.get();
  // Tested first, because the subtraction in the next line would wrap for an offset beyond the
  // end.
  if (at >= geoip_size) return nullptr;
  const void* end = std::memchr(db + at, 0, geoip_size - at);
  if (end == nullptr) return nullptr;
  *length = static_cast<const unsigned char*>(end) - (db + at);
  return reinterpret_cast<const char*>(db + at);
}

const char* CityAnswer(uint32_t value, int detail) {
  // Records follow the tree, which takes 6 bytes per node, and value is already one node count too
  // high, hence 5. With 1000 nodes, 1010 leads to 6010, 10 bytes past the tree.
  uint64_t at = value + 5ull * geoip_terminal_node_value;
  if (at >= geoip_size) return countries[0];
  // A record starts with the country number, followed by the region and city as NUL-ended texts. A
  // region that runs off the file leaves the city unread.
  const char* country = Country(geoip_database[at]);
  size_t region_length = 0, city_length = 0;
  const char* region = FileText(at + 1, &region_length);
  const char* city = region ? FileText(at + 2 + region_length, &city_length) : nullptr;
  if (detail != 2 && detail != 3) return country;
  // Region 00 means none, except in Cambodia, where it is a region of its own.
  bool has_region = region != nullptr && region_length >= 2 && std::isalnum(static_cast<unsigned char>(region[0])) &&
                    std::isalnum(static_cast<unsigned char>(region[1])) &&
                    (region[0] != '0' || region[1] != '0' || std::strcmp(country, "kh") == 0);
  char code[8];
  // Without a region the two characters are NULs; the code is then not used further down.
  std::snprintf(code, sizeof code, "%s-%c%c", country,
                has_region ? std::tolower(static_cast<unsigned char>(region[0])) : 0,
                has_region ? std::tolower(static_cast<unsigned char>(region[1])) : 0);
  if (detail == 2) {
    if (!has_region) return country;
    std::snprintf(answer, sizeof answer, "%s", code);
    return answer;
  }
  int used;
  if (city != nullptr && city_length > 0)
    used = std::snprintf(answer, sizeof answer, "%.*s, ", static_cast<int>(city_length < kMaxCity ? city_length : kMaxCity), city);
  else
    used = std::snprintf(answer, sizeof answer, "Unknown, ");
  // snprintf returns the length it wanted to write, which can exceed the buffer, so the room is
  // tested before each further part.
  if (has_region && used < static_cast<int>(sizeof answer))
    used += std::snprintf(answer + used, sizeof answer - used, "%s, ", CFGTran(kTranRegion, code));
  if (used < static_cast<int>(sizeof answer))
    std::snprintf(answer + used, sizeof answer - used, "%s", CFGTran(kTranDomain, country));
  return answer;
}

}  // namespace

uint32_t __lwbrx(const unsigned char* block, uint32_t offset) {
  // Built from single bytes, so the offset needs no alignment: 78 56 34 12 gives 0x12345678.
  const unsigned char* p = block + offset;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

const unsigned char* GeoIPLoad() {
  // The acquire here pairs with the release below, so a thread that sees the flag also sees the
  // finished database and skips the lock.
  if (!geoip_tried.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(geoip_load_lock);
    // Tested again under the lock, as another thread may have finished loading while this one
    // waited.
    if (!geoip_tried.load(std::memory_order_relaxed)) {
      SubGeoIPLoad();
      geoip_tried.store(true, std::memory_order_release);
    }
  }
  return geoip_database.get();
}

void SubGeoIPLoad() {
  Drop();
  // Tried from the most detailed to the least. The first file that opens ends the search, even
  // when reading it fails.
  static const char* const names[] = {"GeoIPCity.dat", "GeoLiteCity.dat", "GeoIPRegion.dat", "GeoIP.dat"};
  for (const char* name : names) {
    FileSpec file;
    CFGDefPath(file);
    if (!file.SetSubDir("config") || !file.SetName(name)) continue;
    FILE* f = std::fopen(file.Path(), "rb");
    if (f == nullptr) continue;
    int64_t size = file.GetSize();
    if (size < 0) size = 0;
    // At least one byte is requested, so an empty file gets a buffer as well.
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[size > 0 ? size : 1]);
    if (!bytes) {
      std::printf("Unable to allocate memory for GeoIP database (%lu bytes)!\n", static_cast<unsigned long>(size));
    } else if (std::fread(bytes.get(), 1, size, f) != static_cast<size_t>(size)) {
      std::printf("Read error on GeoIP database!\n");
    } else {
      Install(std::move(bytes), size);
    }
    std::fclose(f);
    return;
  }
}

bool GeoIPLoadBytes(const unsigned char* bytes, uint64_t size) {
  Drop();
  // Keeps a later GeoIPLoad from replacing these bytes with a file from disk. The bytes are
  // copied, so the caller keeps its own.
  geoip_tried = true;
  if (size == 0) return false;
  std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[size]);
  if (!copy) return false;
  std::memcpy(copy.get(), bytes, size);
  return Install(std::move(copy), size);
}

int GeoIPEdition() {
  if (!geoip_database) return 0;
  switch (geoip_database_type) {
    case kCountryEdition: return 1;
    case kRegionRev0:
    case kRegionRev1: return 2;
    case kCityRev0:
    case kCityRev1: return 3;
  }
  return 0;
}

// Detail 2 asks for the region and 3 for the full text; an edition that knows less gives what it
// has. A composed answer lives in the thread's buffer and lasts until its next lookup.
const char* GeoIP(uint32_t address, int detail) {
  if (!geoip_database) return countries[0];
  uint32_t value;
  if (!Seek(address, &value)) return countries[0];
  uint32_t i = value - geoip_terminal_node_value;
  switch (geoip_database_type) {
    case kCountryEdition:
      return Country(i);
    case kRegionRev1:
      if (i == 0) return countries[0];
      if (i < kCanadaOffset) {
        if (detail < 2) return "us";
        RegionLetters(answer, "us", i - kUSOffset);
        return answer;
      }
      if (i < kWorldOffset) {
        if (detail < 2) return "ca";
        RegionLetters(answer, "ca", i - kCanadaOffset);
        return answer;
      }
      // Each country has 360 numbers, and the division drops the region within it: 2073 gives 720
      // / 360 = 2, which is "eu".
      return Country((i - kWorldOffset) / kFipsRange);
    case kRegionRev0:
      // Revision 0 keeps numbers below 1000 for countries and puts US states above: 1052 gives
      // "us-ca".
      if (i < 1000) return Country(i);
      if (detail < 2) return "us";
      RegionLetters(answer, "us", i - 1000);
      return answer;
    case kCityRev0:
    case kCityRev1:
      // Takes the raw value rather than i, since CityAnswer works out the file offset from it.
      return CityAnswer(value, detail);
  }
  return countries[0];
}
