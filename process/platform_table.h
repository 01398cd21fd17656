// Rows of the platform tests: each row's test on the agent text picks it; the
// first of its variants whose test also holds gives the name, else the row's
// own name. Rows are tried in order.
#pragma once

enum class PlatTest : unsigned char {
  kContains,       // word-start search without regard to case
  kContainsExact,  // plain byte search
  kBegins,         // prefix without regard to case
  kBeginsWord,     // prefix as a whole word
  kMatches,        // wildcard pattern over the whole agent
};

struct PlatformVariant {
  PlatTest test;
  const char* key;
  const char* name;
};

struct PlatformRow {
  PlatTest test;
  const char* key;
  const char* also;  // a second text the agent must contain, or null
  const char* name;
  const PlatformVariant* variants;
  int variant_count;
};

// Windows agents not named by their NT version, then the final fallback.
extern const PlatformRow kWindowsRows[];
extern const int kWindowsRowCount;
// Macintosh agents.
extern const PlatformRow kMacRows[];
extern const int kMacRowCount;
// Every other platform.
extern const PlatformRow kPlatformRows[];
extern const int kPlatformRowCount;
