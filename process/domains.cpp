// Second-level domains, search-engine titles and proxy clusters.
#include "process/domains.h"

#include <cstring>
#include <mutex>

#include "common/assert.h"
#include "common/coding.h"
#include "common/pattern.h"
#include "common/text.h"
#include "common/webutil.h"
#include "process/domain_tables.h"

namespace {

// The leading '(' lets SLDNotISP treat this text like the other placeholders without a table
// search.
const char kInvalid[] = "(Invalid)";

// Search by halving over count sorted rows; cmp(i) compares the key with row
// i. The index of the matching row, or -1.
template <class Cmp>
int Halve(int count, Cmp cmp) {
  // The range is closed at both ends, so a count of 0 gives hi = -1 and falls straight through to
  // -1. The rows must be sorted in the same order that cmp reports, or an existing row can be
  // missed.
  int lo = 0, hi = count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = cmp(mid);
    if (c == 0) return mid;
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

bool IsDigit(char c) { return __ctype_table[static_cast<unsigned char>(c)] & kCharDigit; }

// Start of the label that ends just before `dot` (a '.' after host's start).
const char* LabelBefore(const char* host, const char* dot) {
  const char* p = dot;
  while (p > host && p[-1] != '.') --p;
  return p;
}

bool Equals(const char* start, const char* end, const char* text) {
  size_t n = std::strlen(text);
  return static_cast<size_t>(end - start) == n && std::memcmp(start, text, n) == 0;
}

bool Begins(const char* start, const char* end, const char* text) {
  size_t n = std::strlen(text);
  return static_cast<size_t>(end - start) >= n && std::memcmp(start, text, n) == 0;
}

// The first place in [host, end) where `label` (ending in '.') stands at the
// start of a label; null when it does not.
const char* FindLabel(const char* host, const char* end, const char* label) {
  size_t n = std::strlen(label);
  // The bound keeps memcmp inside the range, and the test for a label start keeps "mail." from
  // matching inside "webmail.".
  for (const char* p = host; p + n <= end; ++p) {
    if ((p == host || p[-1] == '.') && std::memcmp(p, label, n) == 0) return p;
  }
  return nullptr;
}

const char* FindAnyLabel(const char* host, const char* end, const char* const* labels) {
  // The order of the list decides, not the place in the host: the first listed label found
  // anywhere wins.
  for (int i = 0; labels[i]; ++i)
    if (const char* p = FindLabel(host, end, labels[i])) return p;
  return nullptr;
}

// Writes prefix and [start, end) into out, keeping the last 63 characters.
void WriteSLD(char* out, const char* prefix, const char* start, const char* end) {
  size_t plen = std::strlen(prefix), rlen = static_cast<size_t>(end - start);
  size_t total = plen + rlen, room = kSLDSize - 1;
  // Excess characters go from the front, prefix first, so the end of the domain survives. A prefix
  // of 6 and a range of 60 make 66 for 63 places: skip is 3, leaving 3 of the prefix and all 60 of
  // the range.
  size_t skip = total > room ? total - room : 0;
  size_t o = 0;
  if (skip < plen) {
    std::memcpy(out, prefix + skip, plen - skip);
    o = plen - skip;
    skip = 0;
  } else {
    skip -= plen;
  }
  std::memcpy(out + o, start + skip, rlen - skip);
  o += rlen - skip;
  out[o] = 0;
  if (o == 0) std::strcpy(out, kInvalid);
}

std::once_flag base_once;
unsigned char base_ips[400][4];
int num_hosts = 0;

void BuildBaseIPs() {
  const unsigned char* previous = nullptr;
  for (const IPTransRow* r = raw_ip_trans; r->proxy[0] | r->proxy[1] | r->proxy[2] | r->proxy[3];
       ++r) {
    if (previous && std::memcmp(previous, r->base, 4) == 0) continue;
    previous = r->base;
    // Finds the first entry not below the new base. That is where it belongs, or where its
    // duplicate already stands.
    int lo = 0, hi = num_hosts;
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (CompareIP(base_ips[mid], r->base) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    if (lo < num_hosts && CompareIP(base_ips[lo], r->base) == 0) continue;
    // The check must come before the shift, which writes to row num_hosts.
    QEL_CHECK("process/Domains", num_hosts<400, "num_hosts<400");
    std::memmove(base_ips[lo + 1], base_ips[lo], static_cast<size_t>(num_hosts - lo) * 4);
    std::memcpy(base_ips[lo], r->base, 4);
    ++num_hosts;
  }
}

void ToBytes(uint32_t address, unsigned char* b) { EncodeFixed32BE(b, address); }

// Copies name up to its first digit (at most size - 4 characters) into out;
// returns the number copied.
int CopyToDigit(char* out, const char* name, int size) {
  // The four places held back cover the two digits a rule may write next and the NUL: with size 64
  // at most 60 characters are copied, and 60 + 2 + 1 fits.
  int limit = size - 4, i = 0;
  while (i < limit && name[i] && !IsDigit(name[i])) {
    out[i] = name[i];
    ++i;
  }
  return i;
}

// Appends the rest of the name after the replaced characters, within size.
void CopyRest(char* out, int o, const char* rest, int size) {
  while (*rest && o < size - 1) out[o++] = *rest++;
  out[o] = 0;
}

// Applies one matching rule; 1 with the base in out, 0 when the name is no
// member (or its own base).
int ApplyRule(const ClustRule& r, char* out, const char* name, int size) {
  switch (r.kind) {
    case ClustKind::kFixed:
    case ClustKind::kSuffix:
      // A name that is already the base gives 0, so a host is not folded into itself.
      if (std::strcmp(name, r.base) == 0) return 0;
      StrCopy(out, r.base, size);
      return 1;
    case ClustKind::kSiteCode: {
      size_t plen = std::strlen(r.prefix);
      if (std::strlen(name) < plen + 3) return 0;
      int o = 0;
      for (const char* p = r.prefix; *p && o < size - 1; ++p) out[o++] = *p;
      for (size_t k = 0; k < 3 && o < size - 1; ++k) out[o++] = name[plen + k];
      CopyRest(out, o, r.base, size);
      return 1;
    }
    default:
      break;
  }
  // The remaining kinds change the name at its first digit: o is that digit's index and d points
  // at it. A name without a digit, or whose first digit lies beyond the copy limit, gives 0.
  int o = CopyToDigit(out, name, size);
  const char* d = name + o;
  if (!IsDigit(d[0])) return 0;
  switch (r.kind) {
    case ClustKind::kDigit1:
    case ClustKind::kDigit2: {
      // Only the first digit changes: for kDigit1 "p25.example.net" becomes "p15.example.net",
      // while "p15.example.net" counts as a base and gives 0.
      char want = r.kind == ClustKind::kDigit1 ? '1' : '2';
      if (d[0] == want) return 0;
      out[o++] = want;
      CopyRest(out, o, d + 1, size);
      return 1;
    }
    case ClustKind::kDigit01:
      if (!IsDigit(d[1])) return 0;
      if (d[0] == '0' && d[1] == '1') return 0;
      out[o++] = '0';
      out[o++] = '1';
      CopyRest(out, o, d + 2, size);
      return 1;
    case ClustKind::kDigit11:
      if (!IsDigit(d[1])) return 0;
      if (d[0] == '1' || d[1] == '1') return 0;
      out[o++] = '1';
      out[o++] = '1';
      CopyRest(out, o, d + 2, size);
      return 1;
    case ClustKind::kLetter01: {
      if (o < 1 || !(__ctype_table[static_cast<unsigned char>(d[-1])] & kCharLower)) return 0;
      if (!IsDigit(d[1])) return 0;
      if (d[-1] == 'a' && d[0] == '0' && d[1] == '1') return 0;
      // Steps back over the site letter already copied so that 'a' replaces it: "c23.example.net"
      // becomes "a01.example.net".
      --o;
      out[o++] = 'a';
      out[o++] = '0';
      out[o++] = '1';
      CopyRest(out, o, d + 2, size);
      return 1;
    }
    default:
      return 0;
  }
}

bool RuleFits(const ClustRule& r, const char* name) {
  if (r.kind == ClustKind::kSuffix) {
    size_t n = std::strlen(name), s = std::strlen(r.pattern);
    return n > s && std::strcmp(name + n - s, r.pattern) == 0;
  }
  return OPatMatch(r.pattern, name);
}

}  // namespace

// Picks the last two labels, takes one more where these alone are too general, then gives a few
// portals their own treatment before WriteSLD cuts the result to size. cand marks the start of the
// domain and end its end, with any port left out.
void FigureSLD(const char* host, char* out) {
  size_t len = host ? std::strlen(host) : 0;
  if (len == 0 || host[len - 1] == '.') {
    std::strcpy(out, kInvalid);
    return;
  }
  const char* last_dot = std::strrchr(host, '.');
  if (!last_dot) {
    std::strcpy(out, kInvalid);
    return;
  }
  // A port is not part of the domain.
  const char* end = last_dot + 1;
  while (*end && *end != ':') ++end;
  bool numeric = true;
  for (const char* p = last_dot + 1; p < end; ++p) numeric = numeric && IsDigit(*p);
  if (numeric) {
    std::strcpy(out, kInvalid);
    return;
  }
  const char* cand = LabelBefore(host, last_dot);
  if (cand > host) {
    size_t tail = static_cast<size_t>(end - cand);
    bool grow = tail <= 5 || Equals(cand, end, "aol.com");
    if (!grow && tail == 6 && cand[3] == '.') {
      static const char* const generic[] = {"com", "net", "edu", "gov", "org"};
      for (const char* g : generic) grow = grow || std::memcmp(cand, g, 3) == 0;
    }
    if (grow) cand = LabelBefore(host, cand - 1);
  }
  const char* prefix = "";
  bool whole = false;
  if (Begins(cand, end, "yahoo.")) {
    // A services label becomes the start of the domain, so "uk.mail.yahoo.com" gives
    // "mail.yahoo.com". A searches label leaves the plain domain. The rest is pooled, provided
    // "other." (6), "yahoo." (6) and at most 51 more characters fit the 63 places.
    static const char* const services[] = {"yahooligans.", "dir.", "answers.", "mail.", nullptr};
    static const char* const searches[] = {"local.", "search.", "google.", "yp.", nullptr};
    if (const char* s = FindAnyLabel(host, end, services)) {
      cand = s;
    } else if (!FindAnyLabel(host, end, searches) && end - (cand + 6) <= 51) {
      prefix = "other.";  // the portal's other services are pooled
    }
  } else if (Begins(cand, end, "google.")) {
    static const char* const services[] = {"directory.", "froogle.", "mail.",
                                           "images.",    "videos.",  nullptr};
    if (const char* s = FindAnyLabel(host, end, services)) cand = s;
  } else if (Equals(cand, end, "msn.com")) {
    if (Equals(host, end, "msnbot.msn.com")) {
      cand = host;
      whole = true;
    } else if (IsStrIn("proxy", host)) {
      prefix = "proxy.";
    } else if (IsStrIn("search", host)) {
      prefix = "search.";
    }
  }
  if (!whole && !*prefix && cand > host && Equals(cand, end, "live.com"))
    cand = LabelBefore(host, cand - 1);
  WriteSLD(out, prefix, cand, end);
}

void SLDfromURL(char* out, const char* url) {
  out[0] = 0;
  const char* s = url ? std::strstr(url, "://") : nullptr;
  if (!s) return;
  s += 3;
  char host[256];
  int n = 0;
  // The host ends at the path, and also at a query or fragment that follows
  // it directly, which are never part of a name.
  while (n < 255 && s[n] && s[n] != '/' && s[n] != '?' && s[n] != '#') {
    host[n] = s[n];
    ++n;
  }
  host[n] = 0;
  if (std::strchr(host, ')')) return;
  // The address must fill the host up to its end or port. "10.1.2.3.example.com" only starts like
  // one: the digits and dots run for 9 characters and a letter follows, so it goes on to
  // FigureSLD.
  size_t quad = std::strspn(host, "0123456789.");
  if (ValidIPAddr(host, nullptr) && (host[quad] == 0 || host[quad] == ':')) return;
  FigureSLD(host, out);
}

int SLDNotISP(const char* sld) {
  if (!sld) return 0;
  if (sld[0] == '(') return 1;
  return Halve(kNotIspCount, [&](int i) { return std::strcmp(sld, not_isp[i]); }) >= 0;
}

const char* SrchEngTran(const char* host) {
  if (!host) return nullptr;
  int i = Halve(kEngineRows, [&](int r) { return std::strcmp(host, eng[r].host); });
  return i < 0 ? nullptr : eng[i].title;
}

int CompareIP(const unsigned char* a, const unsigned char* b) {
  for (int i = 0; i < 4; ++i)
    if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
  return 0;
}

uint32_t ClustIPTran(uint32_t address) {
  unsigned char key[4];
  ToBytes(address, key);
  int i = Halve(num_ip_trans, [&](int r) { return CompareIP(key, raw_ip_trans[r].proxy); });
  if (i < 0) return 0;
  const unsigned char* b = raw_ip_trans[i].base;
  return DecodeFixed32BE(b);
}

int ClustBaseIP(uint32_t address) {
  // The first call builds the sorted list; threads arriving meanwhile wait until it is complete.
  std::call_once(base_once, BuildBaseIPs);
  unsigned char key[4];
  ToBytes(address, key);
  return Halve(num_hosts, [&](int r) { return CompareIP(key, base_ips[r]); }) >= 0;
}

int ClustNameTran(char* out, const char* name, int size) {
  // Below 5, CopyToDigit's limit of size - 4 would leave no room for even one character.
  if (!name || !*name || size < 5) return 0;
  char group = static_cast<char>(__tolower_table[static_cast<unsigned char>(name[0])]);
  for (int i = 0; i < kClustRuleCount; ++i) {
    const ClustRule& r = clust_rules[i];
    if (r.group != 0 && r.group != group) continue;
    // The first rule that fits decides, even when ApplyRule answers 0 for a base; later rules are
    // not tried, so table order matters.
    if (RuleFits(r, name)) return ApplyRule(r, out, name, size);
  }
  return 0;
}

int ClustBaseName(const char* name) {
  if (!name) return 0;
  size_t n = std::strlen(name);
  if (n > 63) return 0;
  char copy[64], base[kSLDSize];
  std::memcpy(copy, name, n + 1);
  // Turning the first digit into 9 makes a base look like an ordinary member: "p1.example.net"
  // becomes "p9.example.net", which a kDigit1 rule folds. The folded name itself is not used.
  for (char* p = copy; *p; ++p) {
    if (IsDigit(*p)) {
      *p = '9';
      break;
    }
  }
  if (ClustNameTran(base, copy, sizeof base)) return 1;
  // Bases that the digit change cannot turn into members are tested by their unchanged name.
  for (int i = 0; i < kClustRuleCount; ++i) {
    const ClustRule& r = clust_rules[i];
    if (r.base_test == ClustBaseTest::kExact && std::strcmp(name, r.base) == 0) return 1;
    if (r.base_test == ClustBaseTest::kPattern && OPatMatch(r.pattern, name)) return 1;
  }
  return 0;
}
