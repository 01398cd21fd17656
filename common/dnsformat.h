// The layout of "dnscache", the host names looked up by earlier runs: plain
// text, one line per address, written in lookup order and rewritten whole by
// DNSExpire. A line is
//   <minutes since 1970> ' ' <dotted IPv4 address> ' ' <name or "*"> '\n'
// where "*" records that the address has no name. Readers take lines of up
// to kDNSCacheLine bytes, drop a trailing CR, and skip as corrupt any line of
// 4 bytes or more that breaks the form (a name of DNSHostChar bytes, 1 to
// kDNSMaxName long after its trailing dots); shorter lines pass silently. The
// reader and writer (common/dns.cpp) and the tests take the layout here.
#pragma once

#include <cstddef>

constexpr const char* kDNSCacheName = "dnscache";   // in the data folder
constexpr const char* kDNSCacheTempExt = "new";     // "dnscache.new" while rewritten
constexpr const char* kDNSCacheLineForm = "%lu %s %s\n";  // minutes, address, name
constexpr const char* kDNSCacheNoName = "*";
constexpr char kDNSCacheSeparator = ' ';
constexpr int kDNSCacheLine = 1024;                 // longest line read, its end included
constexpr size_t kDNSCacheShortLine = 4;            // shorter lines are passed over, not corrupt
constexpr unsigned long kDNSCacheKeepMinutes = 181440;  // 126 days: an unanswered entry's life
