// Second-level domains, search-engine titles and proxy clusters: tables of
// hosts and their results, the built-in tables' order and counts, and the
// referrers of a real log.
#include "process/domains.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/webutil.h"
#include "process/domain_tables.h"
#include "tests/process/log_referrers.h"

namespace {

// Fills the buffer with '#' first, so the zero that memchr finds must have been written by
// FigureSLD itself, and within kSLDSize bytes.
std::string SLD(const std::string& host) {
  char out[kSLDSize];
  std::memset(out, '#', sizeof out);
  FigureSLD(host.c_str(), out);
  EXPECT_NE(std::memchr(out, 0, sizeof out), nullptr);
  return out;
}

// Each row pairs a host with the domain it must give. A host with no dot, a closing dot or only an
// address gives "(Invalid)", and a port is dropped before the labels are judged.
TEST(FigureSLDTest, Cases) {
  struct Case {
    const char* host;
    const char* sld;
  } cases[] = {
      {"", "(Invalid)"},
      {"www.example.com.", "(Invalid)"},
      {"localhost", "(Invalid)"},
      {"localhost:8080", "(Invalid)"},
      {"10.1.2.3", "(Invalid)"},
      {"10.1.2.3:80", "(Invalid)"},
      {"example.com", "example.com"},
      {"www.example.com", "example.com"},
      {"www.example.com:8080", "example.com"},
      {"a.b.c.example.org", "example.org"},
      {"www.bbc.co.uk", "bbc.co.uk"},
      {"co.uk", "co.uk"},
      {"shop.example.com.au", "example.com.au"},
      {"shop.example.net.br", "example.net.br"},
      {"shop.example.abc.br", "abc.br"},  // six characters, but no generic label
      {"www.s-chassis.co.nz", "s-chassis.co.nz"},
      {"host.longsecondlabel.com", "longsecondlabel.com"},
      {"proxy-1.aol.com", "proxy-1.aol.com"},
      {"a.b.proxy.aol.com", "proxy.aol.com"},
      // Yahoo: named services keep their label, others are pooled.
      {"us.mail.yahoo.com", "mail.yahoo.com"},
      {"uk.dir.yahoo.com", "dir.yahoo.com"},
      {"answers.yahoo.com", "answers.yahoo.com"},
      {"yahooligans.yahoo.com", "yahooligans.yahoo.com"},
      {"finance.yahoo.com", "other.yahoo.com"},
      {"de.finance.yahoo.de", "other.yahoo.de"},
      {"search.yahoo.com", "yahoo.com"},
      {"uk.search.yahoo.com", "yahoo.com"},
      {"local.yahoo.com", "yahoo.com"},
      {"redir.yahoo.com", "other.yahoo.com"},  // "dir." only as a whole label
      {"yahoo.com", "other.yahoo.com"},
      {"uk.yahoo.co.uk", "other.yahoo.co.uk"},
      // Google.
      {"images.google.com", "images.google.com"},
      {"images.google.co.uk", "images.google.co.uk"},
      {"www.google.de", "google.de"},
      {"mail.google.com", "mail.google.com"},
      // MSN and Live.
      {"msnbot.msn.com", "msnbot.msn.com"},
      {"msnbot-65-55-1-1.search.msn.com", "search.msn.com"},
      {"tide1.proxy.msn.com", "proxy.msn.com"},
      {"www.msn.com", "msn.com"},
      {"mail.live.com", "mail.live.com"},
      {"a.b.live.com", "b.live.com"},
      {"live.com", "live.com"},
  };
  for (const Case& c : cases) EXPECT_EQ(SLD(c.host), c.sld) << c.host;
  char out[kSLDSize];
  // A null host counts as invalid, as an empty one does. It is passed directly because the SLD
  // helper takes a std::string, which cannot be made from a null pointer.
  FigureSLD(nullptr, out);
  EXPECT_STREQ(out, "(Invalid)");
}

// The cut is made at the front, so the top-level domain survives. Here label and ".com" make 74
// characters; the first 11 go, which leaves 59 letters and ".com".
TEST(FigureSLDTest, LongNamesKeepTheirLast63) {
  std::string label(70, 'x');
  std::string host = "www." + label + ".com";
  std::string whole = label + ".com";
  EXPECT_EQ(SLD(host), whole.substr(whole.size() - 63));
  // The pooled-services prefix goes first when the result is too long.
  std::string y = "a." + std::string(49, 'q') + ".yahoo.com";
  // The 49-letter label is not one of the services that keep their name, so it is replaced by
  // "other" and does not add to the length.
  EXPECT_EQ(SLD(y), "other.yahoo.com");
  std::string yahoo_long = "x.yahoo." + std::string(60, 'z');
  std::string got = SLD(yahoo_long);
  // Only the length is checked: "yahoo." and 60 letters are 66 characters already, so the result
  // has to be cut whatever prefix it gets.
  EXPECT_EQ(got.size(), 63u);
  // A thousand labels: one pass, one bounded result.
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "ab.";
  many += "example.com";
  EXPECT_EQ(SLD(many), "example.com");
}

// The buffer starts as "garbage", so an empty result shows that SLDfromURL wrote its own
// terminator. The URL stays a plain pointer so that null can be passed too. Note that the output
// comes first here, but second in FigureSLD.
std::string FromURL(const char* url) {
  char out[kSLDSize];
  std::strcpy(out, "garbage");
  SLDfromURL(out, url);
  return out;
}

// Two kinds of failure are told apart. The result is empty when the URL has no scheme, a
// parenthesis in its host or a bare address, and "(Invalid)" when the host is empty or has no dot.
// A name that only begins like an address still gives its domain.
TEST(SLDfromURLTest, Cases) {
  struct Case {
    const char* url;
    const char* sld;
  } cases[] = {
      {"www.example.com/page", ""},
      {"http://www.example.com/page", "example.com"},
      {"http://www.example.com", "example.com"},
      {"https://shop.example.co.uk:8443/x", "example.co.uk"},
      {"http://www.example.com?q=a.b", "example.com"},
      {"http://host(bad).com/", ""},
      {"http://10.0.0.1/page", ""},
      {"http://10.0.0.1:8080/page", ""},
      {"http://10.0.0.1.example.com/", "example.com"},
      {"http://localhost/", "(Invalid)"},
      {"http:///path", "(Invalid)"},
  };
  for (const Case& c : cases) EXPECT_EQ(FromURL(c.url), c.sld) << c.url;
  // Null gives an empty string here, whereas FigureSLD answers "(Invalid)" for it.
  EXPECT_EQ(FromURL(nullptr), "");
  // The host is read up to 255 characters: here one long label.
  std::string long_url = "http://" + std::string(400, 'a') + ".example.com/";
  // The first 255 characters hold no dot, so the part that is read has no second label and
  // ".example.com" is never reached.
  EXPECT_EQ(FromURL(long_url.c_str()), "(Invalid)");
}

// The whole name must match: "google.co" is refused although "google.com" is listed. The two
// placeholders for hosts without a domain also count as no provider, while an empty or null name
// gives 0.
TEST(SLDNotISPTest, Cases) {
  EXPECT_EQ(SLDNotISP("(Invalid)"), 1);
  EXPECT_EQ(SLDNotISP("(Unresolved)"), 1);
  EXPECT_EQ(SLDNotISP("google.com"), 1);
  EXPECT_EQ(SLDNotISP("yandex.com"), 1);
  EXPECT_EQ(SLDNotISP("alexa.com"), 1);
  EXPECT_EQ(SLDNotISP("search.msn.com"), 1);
  EXPECT_EQ(SLDNotISP("comcast.net"), 0);
  EXPECT_EQ(SLDNotISP("google.co"), 0);
  EXPECT_EQ(SLDNotISP(""), 0);
  EXPECT_EQ(SLDNotISP(nullptr), 0);
  ASSERT_EQ(kNotIspCount, 18);
  for (int i = 0; i < kNotIspCount; ++i) {
    EXPECT_EQ(SLDNotISP(not_isp[i]), 1) << not_isp[i];
    if (i > 0) {
      // Strict byte order also rules out duplicates, so a new name has to go in its sorted place,
      // and the count above has to follow.
      EXPECT_LT(std::strcmp(not_isp[i - 1], not_isp[i]), 0) << not_isp[i];
    }
  }
}

TEST(EngineTableTest, FormOrderAndCounts) {
  ASSERT_EQ(kEngineRows, 1546);
  std::set<std::string> titles;
  int others = 0;
  for (int i = 0; i < kEngineRows; ++i) {
    const std::string host = eng[i].host, title = eng[i].title;
    if (i > 0) {
      // Strictly rising hosts mean that no host has two rows, and so no host has two possible
      // titles.
      EXPECT_LT(std::strcmp(eng[i - 1].host, eng[i].host), 0) << host;
    }
    // Hosts are compared byte by byte, so a row with a capital letter could not match a host in
    // lower case.
    for (char c : host) EXPECT_FALSE(c >= 'A' && c <= 'Z') << host;
    EXPECT_FALSE(title.empty());
    // A title is a name, or a name, a comma, a blank and a country.
    size_t comma = title.find(',');
    if (comma != std::string::npos) {
      EXPECT_EQ(title.compare(comma, 2, ", "), 0) << title;
      EXPECT_EQ(title.find(',', comma + 1), std::string::npos) << title;
      // At least one character must follow the blank: in "Google, Brazil" the comma is at 6 and
      // the size is 14, which is more than 8.
      EXPECT_GT(title.size(), comma + 2) << title;
    }
    titles.insert(title);
    others += title == "Others";
    // Every row is found.
    EXPECT_EQ(SrchEngTran(eng[i].host), eng[i].title) << host;
  }
  // "Others" is one of these 452 titles and takes 984 of the 1546 rows, so the remaining 562 rows
  // share 451 titles.
  EXPECT_EQ(titles.size(), 452u);
  EXPECT_EQ(others, 984);
}

TEST(SrchEngTranTest, Cases) {
  EXPECT_STREQ(SrchEngTran("www.google.com"), "Google");
  EXPECT_STREQ(SrchEngTran("www.google.co.uk"), "Google, United Kingdom");
  EXPECT_STREQ(SrchEngTran("www.google.com.br"), "Google, Brazil");
  EXPECT_STREQ(SrchEngTran("www.bing.com"), "Bing");
  EXPECT_STREQ(SrchEngTran("www.google.com\\"), "Google");
  EXPECT_STREQ(SrchEngTran("www.google.com%20"), "Google");
  EXPECT_EQ(SrchEngTran("WWW.GOOGLE.COM"), nullptr);  // byte-wise: hosts are lower case
  EXPECT_EQ(SrchEngTran("www.google.co"), nullptr);
  EXPECT_EQ(SrchEngTran("www.example.com"), nullptr);
  EXPECT_EQ(SrchEngTran(""), nullptr);
  EXPECT_EQ(SrchEngTran(nullptr), nullptr);
}

// Packs four bytes with the first one highest, the form ClustIPTran and ClustBaseIP take. The
// casts come before the shifts because a byte of 128 or more, promoted to int and shifted by 24,
// would not fit a signed int.
uint32_t Addr(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
         static_cast<uint32_t>(b[2]) << 8 | b[3];
}

TEST(ClusterIPTest, TableAndLookups) {
  ASSERT_EQ(num_ip_trans, 5634);
  // One more row follows the counted ones, and both of its addresses must be zero.
  const IPTransRow& end = raw_ip_trans[num_ip_trans];
  EXPECT_EQ(Addr(end.proxy) | Addr(end.base), 0u);
  std::set<uint32_t> proxies, bases;
  for (int i = 0; i < num_ip_trans; ++i) {
    if (i > 0) {
      // Proxies rise strictly, so each of them occurs once and has exactly one base.
      EXPECT_LT(CompareIP(raw_ip_trans[i - 1].proxy, raw_ip_trans[i].proxy), 0) << i;
    }
    proxies.insert(Addr(raw_ip_trans[i].proxy));
    bases.insert(Addr(raw_ip_trans[i].base));
  }
  EXPECT_EQ(bases.size(), 376u);
  // Proxies and bases must not overlap: a base that was also a proxy would translate further, and
  // one lookup would no longer end at the head of the cluster.
  for (uint32_t b : bases) {
    EXPECT_EQ(proxies.count(b), 0u);
    EXPECT_EQ(ClustIPTran(b), 0u);  // a base is no member of its cluster
    EXPECT_EQ(ClustBaseIP(b), 1);
  }
  for (int i = 0; i < num_ip_trans; ++i) {
    EXPECT_EQ(ClustIPTran(Addr(raw_ip_trans[i].proxy)), Addr(raw_ip_trans[i].base));
    EXPECT_EQ(ClustBaseIP(Addr(raw_ip_trans[i].proxy)), 0);
  }
  uint32_t outside = 0;
  ValidIPAddr("192.0.2.1", &outside);
  EXPECT_EQ(ClustIPTran(outside), 0u);
  EXPECT_EQ(ClustBaseIP(outside), 0);
  // Zero is the answer for "no cluster", so a result of 0 must never be used as an address.
  EXPECT_EQ(ClustIPTran(0), 0u);
  const unsigned char a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 4, 0}, c[4] = {200, 0, 0, 0};
  EXPECT_LT(CompareIP(a, b), 0);
  // As a signed char 200 would be -56 and sort before 1; unsigned, it sorts after.
  EXPECT_GT(CompareIP(c, b), 0);  // bytes compare unsigned
  EXPECT_EQ(CompareIP(a, a), 0);
}

// The base-address array is built once however many threads ask first.
TEST(ClusterIPTest, FirstUseFromManyThreads) {
  const uint32_t base = Addr(raw_ip_trans[0].base);
  std::vector<std::thread> threads;
  std::vector<int> results(8, -1);
  // Each thread writes only its own element, and the vector has its full size before the first
  // thread starts, so the results need no lock. They are read only after all the joins, and a -1
  // would mark a thread that stored nothing.
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { results[t] = ClustBaseIP(base); });
  for (std::thread& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, 1);
}

// Returns the result code with the base name. When the code is 0 the buffer is not looked at and
// the name is given as empty, so the cases say nothing about what a refused name leaves there. The
// size may be less than the real buffer, but not more.
std::pair<int, std::string> Name(const std::string& name, int size = kSLDSize) {
  char out[kSLDSize];
  std::strcpy(out, "untouched");
  int r = ClustNameTran(out, name.c_str(), size);
  return {r, r ? std::string(out) : std::string()};
}

// A code of 0 covers both a name of no farm and a name that is already its cluster's base.
// Matching ignores case for the digit rules, and the base keeps the case of the name, as PROXY5
// shows.
TEST(ClusterNameTest, RuleKinds) {
  using P = std::pair<int, std::string>;
  struct Case {
    const char* name;
    P result;
  } cases[] = {
      // The first digit becomes '1'.
      {"proxy7.wanadoo.fr", {1, "proxy1.wanadoo.fr"}},
      {"proxy12.wanadoo.fr", {0, ""}},  // its first digit is already '1'
      {"proxy1.wanadoo.fr", {0, ""}},
      {"PROXY5.WANADOO.FR", {1, "PROXY1.WANADOO.FR"}},
      {"proxyx.wanadoo.fr", {0, ""}},  // no digit: no member
      // The first two digits become "01".
      {"cache-glfd-07.server.ntli.net", {1, "cache-glfd-01.server.ntli.net"}},
      {"cache-glfd-01.server.ntli.net", {0, ""}},
      {"cache-glfd-7a.server.ntli.net", {0, ""}},
      // The first digit becomes '2'; the first two become "11".
      {"proxy5.unimelb.edu.au", {1, "proxy2.unimelb.edu.au"}},
      {"proxy2.unimelb.edu.au", {0, ""}},
      {"webproxy34.navy.mil", {1, "webproxy11.navy.mil"}},
      {"webproxy31.navy.mil", {0, ""}},
      {"webproxy11.navy.mil", {0, ""}},
      // Suffixes and fixed bases.
      {"acb2c7a3.ipt.aol.com", {1, "ipt.aol.com"}},
      {"ipt.aol.com", {0, ""}},
      {"x.ipt.aol.co", {0, ""}},
      {"a7.proxy.btopenworld.com", {1, "cache1.proxy.btopenworld.com"}},
      {"cache1.proxy.btopenworld.com", {0, ""}},
      {"gw.proxy.nipr.mil", {1, "proxy.nipr.mil"}},
      {"gate3.hp.com", {1, "gate1.hp.com"}},
      {"gate1.hp.com", {0, ""}},
      {"wwwgate4.exxon.com", {1, "webgate1.exxon.com"}},
      {"webgate4.exxon.com", {1, "webgate1.exxon.com"}},
      // Site letter and two digits.
      {"cache-mtc-ad07.proxy.aol.com", {1, "cache-mtc-aa01.proxy.aol.com"}},
      {"cache-mtc-aa01.proxy.aol.com", {0, ""}},
      {"cache-mtc-a7.proxy.aol.com", {0, ""}},
      {"cache-mtc-A07.proxy.aol.com", {0, ""}},
      // Site code after a fixed prefix.
      {"spider-mtc-tb053.proxy.aol.com", {1, "spider-mtc.proxy.aol.com"}},
      {"spider-ntc-ta012.proxy.aol.com", {1, "spider-ntc.proxy.aol.com"}},
      // Names of no farm.
      {"www.example.com", {0, ""}},
      {"", {0, ""}},
      {"hgate3.hp.com", {0, ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Name(c.name), c.result) << c.name;
  char out[8];
  EXPECT_EQ(ClustNameTran(out, nullptr, sizeof out), 0);
}

TEST(ClusterNameTest, BufferBounds) {
  // Results are cut to the buffer and always terminated.
  std::string name = "proxy7" + std::string(100, 'x') + ".wanadoo.fr";
  // The name has 117 characters. Its digit lies within the part that fits, so it is replaced, and
  // the cut then takes off the domain.
  auto [r, base] = Name(name);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(base.size(), static_cast<size_t>(kSLDSize - 1));
  EXPECT_EQ(base.compare(0, 6, "proxy1"), 0);
  // A prefix too long for the buffer leaves no digit to replace: no member.
  std::string long_prefix = "proxy" + std::string(70, 'x') + "7.wanadoo.fr";
  EXPECT_EQ(Name(long_prefix).first, 0);
  // Seven characters and the terminator fit. The match still counts although the digit stands at
  // index 10, beyond the cut, unlike in the long prefix above.
  auto [r2, small] = Name("gatekeeper3.motorola.com", 8);
  EXPECT_EQ(r2, 1);
  EXPECT_EQ(small, "gatekee");
  // Only "pro" would fit, so the digit at index 5 is lost and the name is refused.
  EXPECT_EQ(Name("proxy7.wanadoo.fr", 4).first, 0);
}

TEST(ClusterNameTest, BaseNames) {
  // Every base of the table is recognised as a cluster name, and is no
  // member of its own cluster.
  for (int i = 0; i < kClustRuleCount; ++i) {
    const ClustRule& r = clust_rules[i];
    // In the other kinds the base depends on the name, as proxy7 leads to proxy1 and the spider
    // names keep their site, so no single base stands for the rule.
    if (r.kind != ClustKind::kFixed && r.kind != ClustKind::kSuffix) continue;
    EXPECT_EQ(ClustBaseName(r.base), 1) << r.base;
    EXPECT_EQ(Name(r.base).first, 0) << r.base;
  }
  // ClustBaseName is looser than ClustBaseIP: proxy7.wanadoo.fr is a member that translates to
  // proxy1, yet it is accepted here too, while a proxy's address gives 0 there.
  struct Case {
    const char* name;
    int base;
  } cases[] = {
      {"proxy1.wanadoo.fr", 1},          {"proxy7.wanadoo.fr", 1},
      {"cache-glfd-01.server.ntli.net", 1}, {"webproxy11.navy.mil", 1},
      {"wproxy200.usmc.mil", 1},         {"spider-mtc.proxy.aol.com", 1},
      {"spider-mtc-tb053.proxy.aol.com", 1}, {"cache-mtc-aa01.proxy.aol.com", 1},
      {"www.example.com", 0},            {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ClustBaseName(c.name), c.base) << c.name;
  EXPECT_EQ(ClustBaseName(nullptr), 0);
  // The name has 72 characters and ends as the members of ipt.aol.com do, so it is the length that
  // gets it refused.
  std::string long_name = std::string(60, 'a') + ".ipt.aol.com";
  EXPECT_EQ(ClustBaseName(long_name.c_str()), 0);  // longer than 63
}

TEST(ClusterNameTest, TableForm) {
  ASSERT_EQ(kClustRuleCount, 42);
  std::map<ClustKind, int> kinds;
  std::set<std::string> bases;
  char last_group = 0;
  bool in_groups = false;
  for (int i = 0; i < kClustRuleCount; ++i) {
    const ClustRule& r = clust_rules[i];
    ++kinds[r.kind];
    // Rules with a group of 0 are general and stand first. The others follow in rising order of
    // group, which must equal the first character of their pattern, so the rules of one letter
    // stand together.
    if (r.group) {
      in_groups = true;
      EXPECT_GE(r.group, last_group);
      last_group = r.group;
      EXPECT_EQ(r.pattern[0], r.group) << r.pattern;
    } else {
      EXPECT_FALSE(in_groups) << "general rules come first: " << r.pattern;
    }
    if (r.kind == ClustKind::kFixed || r.kind == ClustKind::kSuffix) bases.insert(r.base);
    if (r.kind == ClustKind::kSiteCode) {
      // The prefix must repeat the start of the pattern exactly; changing one means changing the
      // other.
      EXPECT_EQ(std::strncmp(r.pattern, r.prefix, std::strlen(r.prefix)), 0);
    }
  }
  EXPECT_EQ(kinds[ClustKind::kFixed], 19);
  EXPECT_EQ(kinds[ClustKind::kSuffix], 3);
  // The 22 fixed and suffix rules give 21 names, so exactly one base serves two rules. All the
  // kinds counted here add up to 42, so no rule has a kind left unchecked.
  EXPECT_EQ(bases.size(), 21u);
  EXPECT_EQ(kinds[ClustKind::kDigit1], 10);
  EXPECT_EQ(kinds[ClustKind::kDigit01], 4);
  EXPECT_EQ(kinds[ClustKind::kDigit2], 3);
  EXPECT_EQ(kinds[ClustKind::kDigit11], 1);
  EXPECT_EQ(kinds[ClustKind::kLetter01], 1);
  EXPECT_EQ(kinds[ClustKind::kSiteCode], 1);
}

// The referrers of a real log: every host has a defined domain, the engines
// seen in it are named, and local and ordinary sites are no engines.
TEST(DomainsRealLogTest, Referrers) {
  std::map<std::string, int> engines, slds;
  int referrers = 0;
  for (const std::string& ref : qel_test::LogReferrers(QEL_SHARED_DATA "/access-combined-10k.log")) {
    // Entries that are no web address are skipped and not counted as referrers.
    if (ref.compare(0, 4, "http") != 0) continue;
    ++referrers;
    char sld[kSLDSize];
    SLDfromURL(sld, ref.c_str());
    ++slds[sld];
    size_t start = ref.find("://");
    // When nothing follows the host, find_first_of gives npos, and the count stays so large after
    // the subtraction that substr simply takes the rest. A port, if there is one, stays in the
    // host.
    std::string host = ref.substr(start + 3, ref.find_first_of("/?#", start + 3) - start - 3);
    if (const char* title = SrchEngTran(host.c_str())) ++engines[title];
  }
  EXPECT_GT(referrers, 5000);
  // Indexing adds a missing domain with a count of 0, so one that never turned up fails its check
  // instead of throwing.
  EXPECT_EQ(slds["semicomplete.com"], 5039);
  EXPECT_GE(slds["google.com"], 228);
  EXPECT_GE(slds["google.co.uk"], 37);
  EXPECT_GE(slds["s-chassis.co.nz"], 51);
  EXPECT_GE(slds["stackoverflow.com"], 34);
  EXPECT_GE(engines["Google"], 228);
  EXPECT_EQ(engines["Google, France"], 46);
  EXPECT_EQ(engines["Google, United Kingdom"], 37);
  EXPECT_EQ(engines["Google, Germany"], 31);
  EXPECT_GE(engines["Bing"], 6);
  EXPECT_GE(engines["DuckDuckGo"], 11);
  // Uses count, not indexing, so that asking does not itself add the title.
  EXPECT_EQ(engines.count("Others"), 0u);
  EXPECT_EQ(SrchEngTran("www.semicomplete.com"), nullptr);
  EXPECT_EQ(SrchEngTran("en.wikipedia.org"), nullptr);
  EXPECT_EQ(SrchEngTran("stackoverflow.com"), nullptr);
  for (const auto& [sld, n] : slds) {
    EXPECT_LT(sld.size(), 64u);
    // An empty domain, which SLDfromURL gives for a bare address, passes both checks; only
    // "(Invalid)" is ruled out. The number printed tells how many referrers fell under it.
    EXPECT_NE(sld, "(Invalid)") << n;
  }
}

}  // namespace
