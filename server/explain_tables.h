// The tables behind the explanations of empty reports and failed requests
// (explain_tables.cpp): which kind of information each record type shows, the
// known probes and worms among failed requests, and the outside pages the
// explanations link to.
#pragma once

#include <cstdint>

// The kind of information a record type shows, for "There is no %s
// information in the log file(s).". base is the type whose records must be
// missing too before it is said (0: said whenever the type has none).
struct EmptyInfo {
  uint8_t type;
  uint8_t base;
  const char* info;
};
extern const EmptyInfo empty_infos[];  // ended by a row with a null info

// How a failed request's name is compared with a rule's pattern.
enum class ProblemMatch : uint8_t {
  kExact,     // the whole name, case counts
  kWildcard,  // the whole name against a wildcard pattern
  kPrefix,    // the name begins with the pattern, case ignored
};

// One known cause of failed requests: its explanation, a link to an outside
// page about it when url is given, else plain text.
struct ProblemRule {
  ProblemMatch match;
  const char* pattern;
  const char* text;
  const char* url;
};
extern const ProblemRule problem_rules[];  // ended by a row with a null pattern

// The site of the GeoIP databases the geographic reports need.
extern const char kGeoIPVendorURL[];
