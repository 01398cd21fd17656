// The built-in tables of outside parties' names behind the domain, search
// engine and proxy-cluster lookups.
#pragma once

// A referring host and the search engine it belongs to. Rows are in byte
// order of the host names, which are in lower case.
struct EngineRow {
  const char* host;
  const char* title;
};
extern const EngineRow eng[];
extern const int kEngineRows;

// Domains of crawler and search companies, in byte order.
extern const char* const not_isp[];
extern const int kNotIspCount;

// A proxy address and the base address of its cluster, both four bytes in
// network order. Rows are in address order; a row of zeros follows the last.
struct IPTransRow {
  unsigned char proxy[4];
  unsigned char base[4];
};
extern const IPTransRow raw_ip_trans[];
extern const int num_ip_trans;  // rows before the row of zeros

// How a proxy-name rule forms the base name of its cluster.
enum class ClustKind : unsigned char {
  kFixed,     // one fixed host name of the farm
  kSuffix,    // a domain suffix, matched exactly; base fixed
  kDigit1,    // the first digit becomes '1'
  kDigit01,   // the first two digits become "01"
  kDigit2,    // the first digit becomes '2'
  kDigit11,   // the first two digits become "11"
  kLetter01,  // a site letter and two digits become "a01"
  kSiteCode,  // prefix, the three characters after it, and the domain
};

// How ClustBaseName recognises a base that its digit change cannot reach.
enum class ClustBaseTest : unsigned char {
  kNone,
  kExact,    // a base without digits: compared exactly
  kPattern,  // a pattern that fixes its leading digits: matched as it is
};

struct ClustRule {
  char group;        // 0 for the general rules, else the first letter of the names
  ClustKind kind;
  const char* pattern;  // wildcard pattern, or the suffix (with its leading '.')
  const char* base;     // kFixed, kSuffix: the base; kSiteCode: the domain after the code
  const char* prefix;   // kSiteCode: the fixed prefix before the code
  ClustBaseTest base_test;
};
// The general rules first, then the groups in letter order.
extern const ClustRule clust_rules[];
extern const int kClustRuleCount;
