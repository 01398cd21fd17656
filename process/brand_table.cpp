// Browser name prefixes and the brands they stand for.
#include "process/brand_table.h"

namespace {
// Marks the rows whose prefix alone decides the brand, whatever follows it in the name.
constexpr BrandIf A = BrandIf::kAlways;
}  // namespace

// BrowserBrand searches this list when the upper-cased first byte of the name is at most 'L', so
// "iCab" belongs here under 'I', and a row put in the wrong list is never found. FindBrand takes
// the first row that fits, so a prefix that begins another row's prefix has to come after it.
const BrandRow kBrandsToL[] = {
    {"iCab", "iCab", A, nullptr},
    {"Galeon", "Galeon", A, nullptr},
    {"Konqueror", "Konqueror", A, nullptr},
    {"Chimera", "Chimera", A, nullptr},
    {"Camino", "Camino", A, nullptr},
    {"AvantGo", "AvantGo", A, nullptr},
    {"Lynx", "Lynx", A, nullptr},
    {"IBrowse", "IBrowse", A, nullptr},
    {"KMeleon", "K-Meleon", A, nullptr},
    {"Liberate", "Liberate", A, nullptr},
    {"AOL", "AOL, older versions", A, nullptr},
    {"IWENG", "AOL, older versions", A, nullptr},
    {"Avant Browser", "Avant Browser", A, nullptr},
    {"Cyberdog", "Cyberdog", A, nullptr},
    {"Lotus-Notes", "Lotus Notes", A, nullptr},
    {"AmigaVoyager", "Amiga Voyager", A, nullptr},
    {"Amaya", "Amaya", A, nullptr},
    {"HotJava", "HotJava", A, nullptr},
    {"Contiki", "Contiki", A, nullptr},
    {"AppleSyndication", "Safari (RSS)", A, nullptr},
    {"Apple-PubSub", "Safari (RSS)", A, nullptr},
    {"Feedfetcher-Google", "Google (RSS)", A, nullptr},
    {"Feedreader", "FeedReader (RSS)", A, nullptr},
    {"ActiveRefresh", "ActiveRefresh (RSS)", A, nullptr},
    {"iTunes", "iTunes", A, nullptr},
    {"Chrome", "Chrome", A, nullptr},
};
// Counted here because the header declares the array without a bound, so sizeof works only where
// the rows are visible; added rows need no change to the count.
const int kBrandsToLCount = sizeof kBrandsToL / sizeof kBrandsToL[0];

// A row whose condition fails is passed over and the search goes on. The kFirefox row needs its
// last field, which FindBrand returns unchecked: "Mozilla Firefox 3.x" gives "Firefox", "Mozilla
// 6.x" gives "Mozilla".
const BrandRow kBrandsAfterL[] = {
    {"Microsoft Internet", "Microsoft Internet Explorer", A, nullptr},
    {"Mozilla", "Mozilla", BrandIf::kFirefox, "Firefox"},
    {"Netscape Navigator", "Netscape Navigator", A, nullptr},
    {"Opera", "Opera", A, nullptr},
    {"Safari", "Safari", BrandIf::kNotB, nullptr},
    {"OmniWeb", "OmniWeb", A, nullptr},
    {"Windows-RSS-Platform", "Windows (RSS)", A, nullptr},
    {"Shiira", "Shiira", A, nullptr},
    {"WebTV", "WebTV", A, nullptr},
    {"w3m", "w3m", BrandIf::kWordEnd, nullptr},
    {"Plucker", "Plucker", A, nullptr},
    {"SlimBrowser", "SlimBrowser", A, nullptr},
    {"WannaBe", "Wanna-Be", A, nullptr},
    {"Teleport Pro", "Teleport Pro", A, nullptr},
    {"PlanetWeb", "PlanetWeb", A, nullptr},
    {"NCBrowser", "NCBrowser", A, nullptr},
    {"SiteKiosk", "SiteKiosk", A, nullptr},
    {"Voyager", "Amiga Voyager", BrandIf::kAmiga, nullptr},
    {"NetNewsWire", "NetNewsWire (RSS)", A, nullptr},
    {"RssReader", "RssReader (RSS)", A, nullptr},
    {"QTS", "QuickTime", A, nullptr},
    {"QuickTime", "QuickTime", A, nullptr},
    {"Windows-Media-Player", "Windows Media Player", A, nullptr},
    {"Shrook", "Shrook (RSS)", A, nullptr},
    {"PulpFiction", "PulpFiction (RSS)", A, nullptr},
    {"SharpReader", "SharpReader (RSS)", A, nullptr},
    {"NewsFire", "NewsFire (RSS)", A, nullptr},
};
const int kBrandsAfterLCount = sizeof kBrandsAfterL / sizeof kBrandsAfterL[0];
