// Host-name rules of large proxy farms (providers, companies, universities and
// military networks) and the domains of crawler and search companies.
#include "process/domain_tables.h"

namespace {
using K = ClustKind;
using B = ClustBaseTest;
}  // namespace

// A nonzero first field must equal the first letter of the pattern, or the rule is not tried for
// the names it describes. A question mark stands for one character: gate1.hp.com fits its rule,
// gate12.hp.com does not. The digit and letter kinds carry no further text, while the fixed and
// suffix kinds carry a complete name. In the two kExact rows that name falls outside the row's own
// pattern: ipt.aol.com lacks the leading dot of .ipt.aol.com. The spider row alone fills both
// texts, with the parts of its pattern on either side of the star. Both exxon.com rules carry
// webgate1.exxon.com, so the two host families share one name.
const ClustRule clust_rules[] = {
    // General rules, tried for every name.
    {0, K::kDigit1, "cache*.pol.co.uk", nullptr, nullptr, B::kNone},
    {0, K::kDigit1, "webcache*.cableinet.net", nullptr, nullptr, B::kNone},
    {0, K::kDigit1, "proxy*.wanadoo.fr", nullptr, nullptr, B::kNone},
    {0, K::kDigit1, "proxy*.bigpond.com", nullptr, nullptr, B::kNone},
    {0, K::kDigit1, "proxy*.chello.nl", nullptr, nullptr, B::kNone},
    {0, K::kDigit1, "proxy*.t-online.de", nullptr, nullptr, B::kNone},
    {0, K::kDigit1, "wwwproxy*.ibm.com", nullptr, nullptr, B::kNone},
    {0, K::kDigit1, "proxy*.boeing.com", nullptr, nullptr, B::kNone},
    {0, K::kDigit1, "proxy*.lmco.com", nullptr, nullptr, B::kNone},
    {0, K::kDigit1, "wwwcache*.ja.net", nullptr, nullptr, B::kNone},
    {0, K::kDigit01, "cache-*.server.ntli.net", nullptr, nullptr, B::kNone},
    {0, K::kDigit01, "cache-*.cache.telstra.net", nullptr, nullptr, B::kNone},
    {0, K::kDigit01, "proxy-*.army.mil", nullptr, nullptr, B::kNone},
    {0, K::kDigit01, "proxy-*.navy.mil", nullptr, nullptr, B::kNone},
    {0, K::kSuffix, ".ipt.aol.com", "ipt.aol.com", nullptr, B::kExact},
    {0, K::kSuffix, ".proxy.btopenworld.com", "cache1.proxy.btopenworld.com", nullptr, B::kNone},
    {0, K::kSuffix, ".webcache.virgin.net", "cache1.webcache.virgin.net", nullptr, B::kNone},
    {0, K::kFixed, "*.proxy.nipr.mil", "proxy.nipr.mil", nullptr, B::kExact},
    // Rules tried only for names of their first letter.
    {'b', K::kFixed, "bcproxy?.bc.edu", "bcproxy1.bc.edu", nullptr, B::kNone},
    {'c', K::kLetter01, "cache-*.proxy.aol.com", nullptr, nullptr, B::kNone},
    {'c', K::kFixed, "cache?.nerim.net", "cache1.nerim.net", nullptr, B::kNone},
    {'c', K::kDigit2, "cache?.usyd.edu.au", nullptr, nullptr, B::kNone},
    {'f', K::kFixed, "fw?.sun.com", "fw1.sun.com", nullptr, B::kNone},
    {'g', K::kFixed, "gate?.hp.com", "gate1.hp.com", nullptr, B::kNone},
    {'g', K::kFixed, "gatekeeper?.motorola.com", "gatekeeper1.motorola.com", nullptr, B::kNone},
    {'i', K::kFixed, "inetgw?.siemens.de", "inetgw1.siemens.de", nullptr, B::kNone},
    {'m', K::kFixed, "mproxy?.dupont.com", "mproxy1.dupont.com", nullptr, B::kNone},
    {'n', K::kFixed, "netcache?.gm.com", "netcache1.gm.com", nullptr, B::kNone},
    {'p', K::kFixed, "proxy??.ksc.nasa.gov", "proxy10.ksc.nasa.gov", nullptr, B::kNone},
    {'p', K::kFixed, "pxy?.unisys.com", "pxy1.unisys.com", nullptr, B::kNone},
    {'p', K::kDigit2, "proxy?.unimelb.edu.au", nullptr, nullptr, B::kNone},
    {'r', K::kFixed, "relay?.att.com", "relay1.att.com", nullptr, B::kNone},
    {'s', K::kSiteCode, "spider-*.proxy.aol.com", ".proxy.aol.com", "spider-", B::kNone},
    {'s', K::kFixed, "squid?.ualberta.ca", "squid1.ualberta.ca", nullptr, B::kNone},
    {'u', K::kFixed, "uproxy?.uiuc.edu", "uproxy1.uiuc.edu", nullptr, B::kNone},
    {'v', K::kFixed, "vproxy?.verizon.com", "vproxy1.verizon.com", nullptr, B::kNone},
    {'w', K::kFixed, "webgate?.exxon.com", "webgate1.exxon.com", nullptr, B::kNone},
    {'w', K::kFixed, "wwwgate?.exxon.com", "webgate1.exxon.com", nullptr, B::kNone},
    {'w', K::kFixed, "wproxy2??.usmc.mil", "wproxy200.usmc.mil", nullptr, B::kPattern},
    {'w', K::kDigit2, "web?.anu.edu.au", nullptr, nullptr, B::kNone},
    {'w', K::kDigit11, "webproxy??.navy.mil", nullptr, nullptr, B::kPattern},
    {'x', K::kFixed, "xproxy?.xerox.com", "xproxy1.xerox.com", nullptr, B::kNone},
};

// Follows the table by itself when a rule is added; no closing row marks the end, so the count is
// the only bound.
const int kClustRuleCount = static_cast<int>(sizeof clust_rules / sizeof clust_rules[0]);

const char* const not_isp[] = {
    "alexa.com",      "altavista.com",     "ask.com",       "baidu.com",  "bing.com",
    "exabot.com",     "gigablast.com",     "google.com",    "googlebot.com", "inktomisearch.com",
    "looksmart.com",  "msn.com",           "search.msn.com", "seznam.cz", "teoma.com",
    "yahoo.com",      "yahoo.net",         "yandex.com",
};

// Divides the size of the pointer array by that of one pointer, so the lengths of the texts play
// no part: 18 entries of 8 bytes give 144 / 8 = 18.
const int kNotIspCount = static_cast<int>(sizeof not_isp / sizeof not_isp[0]);
