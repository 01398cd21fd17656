// Small classifiers and figures that the calculated reports, the filters and
// the special values share: simple browser, version and platform names, the
// country count, the suggested modem speed and the length of the current
// period.
#pragma once

#include <cstdint>

class DataTable;
class StringTable;
struct BrowserEntry;

// "(Known Robots)", "(Likely Robots)", or for a browser its brand,
// "(Not Specified)" for "(Unknown)" and "(Unknown)" for an unknown brand.
const char* BrowserSimple(const BrowserEntry* browser, StringTable* strings);
// "7.x" and the like for the main browser families, else "(Others)"; a
// buffer of the calling thread valid until its next call.
const char* BrowserVersion(const char* name);
// "Windows", "Macintosh", "Linux/Unix", "Phones", "(Others)", or a name
// beginning with '(' as it is.
const char* PlatformSimple(const char* name);
// Countries among the set's top-level domains, names of one country counted once.
int CountCountries(DataTable* table, StringTable* strings, int set);
// A modem speed in bits per second that carries the set's three busiest hours.
uint32_t SuggestBPS(int set, DataTable* table);
// The current period in hundredths of a day, 100 to limit.
int32_t Cur100s(unsigned long time, int limit, int weekStart);
