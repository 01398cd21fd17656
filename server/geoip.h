// The GeoIP reader: answers country, region and city lookups of IPv4
// addresses from a database in the published legacy binary format, found in
// the "config" folder under the working folder and held whole in memory.
#pragma once

#include <cstdint>

// Loads the database on the first call (the start-up makes it before any page
// is served); later calls do nothing. The database, or null when none is usable.
const unsigned char* GeoIPLoad();

// Drops any loaded database and loads the first of "GeoIPCity.dat",
// "GeoLiteCity.dat", "GeoIPRegion.dat" and "GeoIP.dat" that opens. Not to be
// called while pages may be looking addresses up.
void SubGeoIPLoad();

// 0 without a database, 1 country, 2 region, 3 city editions.
int GeoIPEdition();

// Looks up an address whose most significant byte is its first octet. detail 1
// asks for the country code, 2 for the country code with its region ("us-ca"),
// 3 for "city, region, country" names. The answer is a country-table entry or
// this thread's answer buffer: valid until the thread's next lookup. Safe from
// many threads at once once loaded.
const char* GeoIP(uint32_t address, int detail);

// The 32-bit little-endian number at block + offset.
uint32_t __lwbrx(const unsigned char* block, uint32_t offset);

// Test hook: loads a database from the given bytes as SubGeoIPLoad would from a
// file (an empty buffer drops it). True when a database is loaded afterwards.
bool GeoIPLoadBytes(const unsigned char* bytes, uint64_t size);
