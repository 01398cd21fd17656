// The reverse-DNS resolver: a process-wide instance over c-ares that turns IPv4
// addresses into host names for the host-name lookup phase. Lookups are queued
// one call at a time and serviced by polling the library's sockets on the
// caller's thread; no call blocks for more than 0.1 second. Every answer goes
// to one registered result callback and, while the resolver runs with a cache,
// is appended to the DNS cache file ("<minutes> <dotted address> <name or *>").
//
// One user at a time: DNSInit refuses while the resolver runs, and the state is
// not locked otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/filespec.h"

// Receives one answer. address: first byte of the dotted form most significant;
// name null when none was found; time in seconds for a lookup, in minutes for a
// cache line. DNSExpire reads the answer: 3 keep and refresh, 1 keep while at
// most 126 days old, 0 or less drop, others keep.
using DNSResultFunct = int (*)(void* key, unsigned long address, char const* name,
                               unsigned long time, unsigned char timed_out);
// False asks a cache walk to stop.
using DNSYieldFunct = unsigned char (*)();

int DNSBlkSize();  // 0: no per-task memory
int DNSTasks();    // 0: no threads of its own

// REQUIRES: the resolver is not running.
void DNSPreInit(void*);
// Starts the resolver (DNS servers only, no hosts file) and opens cache (when
// given) for appending. False when it runs already or the library fails.
bool DNSInit(FileSpec* cache);
// REQUIRES: running. Closes the cache, clears the result callback, ends the resolver.
void DNSFini();
// Clears the result and yield callbacks.
void DNSPostFini();
void DNSSetResultFunct(void* key, DNSResultFunct result, DNSYieldFunct yield);
// Least gap between two queued lookups in 1/60 s ticks, 0 to 120.
void DNSSetWaitTicks(int ticks);
// Queues the reverse lookup of address and services the library: 1 when it was
// queued, 0 when not (offer it again later). Address 0 calls the result
// callback once with no name (an end marker) and returns 1.
int DNSTran(unsigned long address);
// Services outstanding lookups for at most 0.1 s; true when none is outstanding.
bool DNSIsComplete();
// Hands every valid cache line to the result callback.
void DNSLoad(FileSpec& cache, void* pool);
// Rewrites the cache with the lines the result callback keeps; the new file
// replaces the old one only when it was written completely.
void DNSExpire(FileSpec& cache, void* pool);
// The resolver library's one-line notice for the start-up banner.
const char* DNSCopyright();

// Longest host name kept, in bytes.
constexpr size_t kDNSMaxName = 255;
// A byte a host name may hold: a letter, a digit, '-' or '.'.
bool DNSHostChar(char c);
// True when name is 1 to kDNSMaxName bytes of DNSHostChar: the rule for the
// names of the cache file and of lookup answers.
bool DNSValidName(const char* name);
// Cleans a host name in place: up to its first ':', letters (lower-cased),
// digits and "-.@/" kept, trailing dots removed; a name without '.' becomes "".
void CleanHost(char* name);

// Test hook: the DNS servers ("host:port,...", null for the system's) and the
// per-try time-out in milliseconds (0: the library's) of the next DNSInit.
void DNSSetTestServers(const char* servers, int timeout_ms);
