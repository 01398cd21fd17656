/*
 * Finds host names for addresses through c-ares and keeps the answers in a text cache file.
 * DNSTran starts a lookup; LookupDone, which c-ares runs from inside calls made here, hands the
 * answer to the caller's result function and appends it to the cache. Lookups advance only during
 * such calls, so the caller repeats DNSTran while it gives 0 and DNSIsComplete until it gives
 * true. DNSLoad and DNSExpire feed cached lines to the same result function. All state sits in one
 * global without a lock.
 */
#include "common/dns.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "common/aresloop.h"
#include "common/assert.h"
#include "common/dnsformat.h"
#include "common/savefile.h"
#include "common/numbers.h"
#include "common/stream.h"
#include "common/text.h"
#include "common/thread.h"
#include "common/webutil.h"

namespace {

constexpr int kMaxOutstanding = 100;
constexpr int kServiceMs = 100;
constexpr int kMaxWaitTicks = 120;
constexpr int kYieldEvery = 4096;

struct Resolver {
  int running = 0;
  ares_channel channel = nullptr;
  int outstanding = 0;
  DNSResultFunct result = nullptr;
  void* key = nullptr;
  DNSYieldFunct yield = nullptr;
  FILE* cache = nullptr;
  int wait_ticks = 0;
  uint32_t last_tick = 0;
  std::string test_servers;
  int test_timeout_ms = 0;
};

Resolver dns;

unsigned long NowMinutes() { return static_cast<unsigned long>(std::time(nullptr)) / 60; }

void WriteLine(FILE* file, unsigned long minutes, unsigned long address, const char* name) {
  char dotted[16];
  PrintIPAddr(static_cast<uint32_t>(address), dotted);
  std::fprintf(file, kDNSCacheLineForm, minutes, dotted, name && *name ? name : kDNSCacheNoName);
}

// The address travels in the pointer value itself, so nothing has to be allocated or freed for a
// lookup.
void LookupDone(void* arg, int status, int timeouts, struct hostent* host) {
  unsigned long address = reinterpret_cast<uintptr_t>(arg);
  unsigned long now = static_cast<unsigned long>(std::time(nullptr));
  char name[256] = "";
  // A PTR answer is outside input: only a real host name is kept, by the rule
  // the cache reader applies to its lines; anything else counts as no name.
  if (status == ARES_SUCCESS && host && host->h_name && DNSValidName(host->h_name)) {
    // The copy relies on DNSValidName: kDNSMaxName has to stay below the 256 bytes of name.
    // CleanHost may still empty it, when the name has no dot.
    std::strcpy(name, host->h_name);
    CleanHost(name);
  }
  // The library ends a lookup whose tries all timed out as "not found" with a
  // time-out count; a failure after any time-out is no answer from the server.
  bool timed_out = status == ARES_ETIMEOUT || (status != ARES_SUCCESS && timeouts > 0);
  if (dns.result) dns.result(dns.key, address, name[0] ? name : nullptr, now, timed_out);
  // A time-out, or a lookup ended by shutting the resolver down, says nothing
  // about the host: caching it as "*" would hide its name for months.
  bool answered = !timed_out && status != ARES_EDESTRUCTION && status != ARES_ECANCELLED;
  if (dns.cache && answered) {
    WriteLine(dns.cache, now / 60, address, name);
    std::fflush(dns.cache);
  }
  if (dns.outstanding > 0) dns.outstanding--;
}

// Waits up to wait_ms for the library's sockets, then lets it process what
// arrived and any time-outs that fell due; with nothing to watch it just waits.
void Service(int wait_ms) {
  if (AresService(dns.channel, wait_ms) == 0 && wait_ms > 0) {
    usleep(static_cast<useconds_t>(wait_ms) * 1000);
    ares_process_fd(dns.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }
}

// One line of the cache file. 1 valid, 0 blank, -1 corrupt.
int ParseCacheLine(char* line, int length, unsigned long* minutes, uint32_t* address,
                   const char** name) {
  int shown = length;
  while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r')) line[--length] = '\0';
  // A line that fails to parse counts as corrupt from kDNSCacheShortLine characters on, line end
  // included, and as blank below that.
  int fault = static_cast<size_t>(shown) >= kDNSCacheShortLine ? -1 : 0;
  if (!(line[0] >= '0' && line[0] <= '9')) return fault;
  *minutes = static_cast<unsigned long>(static_cast<uint32_t>(my_atol(line)));
  char* p = line;
  while (*p >= '0' && *p <= '9') p++;
  if (*p++ != kDNSCacheSeparator) return fault;
  if (!ValidIPAddr(p, address)) return fault;
  while ((*p >= '0' && *p <= '9') || *p == '.') p++;
  if (*p++ != kDNSCacheSeparator) return fault;
  if (*p == kDNSCacheNoName[0]) {
    *name = nullptr;
    return 1;
  }
  // The name is ended inside the caller's line, so *name is good just until the next line is read
  // into that buffer.
  char* start = p;
  while (DNSHostChar(*p)) p++;
  *p = '\0';
  while (p > start && p[-1] == '.') *--p = '\0';
  size_t name_length = static_cast<size_t>(p - start);
  if (name_length < 1 || name_length > kDNSMaxName) return fault;
  *name = start;
  return 1;
}

// The yield point of a cache walk; false stops it.
bool KeepGoing() {
  if (dns.yield) return dns.yield() != 0;
  if (UserAbort()) return false;
  THQuickYield();
  return true;
}

// Walks the valid lines of the cache; visit returns false to stop the walk.
// False when stopped; *corrupt counts the corrupt lines.
template <typename Visit>
bool WalkCache(INObj* in, int* corrupt, Visit visit) {
  char line[kDNSCacheLine];
  int lines = 0;
  *corrupt = 0;
  for (;;) {
    if (lines % kYieldEvery == 0 && !KeepGoing()) return false;
    int length = INGetStr(line, sizeof(line), nullptr, in);
    // End of file and a read error both end the walk with true; callers ask INWasError to tell
    // them apart.
    if (length <= 0) return true;
    lines++;
    unsigned long minutes;
    uint32_t address;
    const char* name;
    int kind = ParseCacheLine(line, length, &minutes, &address, &name);
    if (kind < 0) (*corrupt)++;
    if (kind > 0) visit(minutes, address, name);
  }
}

}  // namespace

int DNSBlkSize() { return 0; }
int DNSTasks() { return 0; }

void DNSPreInit(void*) { QEL_CHECK("common/DNSThreads", dns.running == 0, "dns.running == 0"); }

bool DNSInit(FileSpec* cache) {
  if (dns.running) return false;
  QEL_CHECK("common/DNSThreads", dns.channel == nullptr, "dns.channel == nullptr");
  // Clears the result function, so DNSSetResultFunct has to be called after DNSInit; until then
  // DNSTran drops addresses and DNSLoad fails its check.
  dns.result = nullptr;
  ares_options options = {};
  // "b" makes c-ares ask name servers only and leave the hosts file out. It is an array because
  // options.lookups points to non-const char.
  char lookups[] = "b";
  options.lookups = lookups;
  int mask = ARES_OPT_LOOKUPS;
  if (dns.test_timeout_ms > 0) {
    options.timeout = dns.test_timeout_ms;
    options.tries = 1;
    mask |= ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
  }
  int code = ares_init_options(&dns.channel, &options, mask);
  if (code == ARES_SUCCESS && !dns.test_servers.empty())
    code = ares_set_servers_ports_csv(dns.channel, dns.test_servers.c_str());
  if (code != ARES_SUCCESS) {
    std::printf("ares_init failed (code %d)\n", code);
    if (dns.channel) ares_destroy(dns.channel);
    dns.channel = nullptr;
    return false;
  }
  dns.running++;
  dns.outstanding = 0;
  dns.cache = cache ? cache->Fopen("a") : nullptr;
  return true;
}

void DNSFini() {
  QEL_CHECK("common/DNSThreads", dns.running > 0, "dns.running > 0");
  QEL_CHECK("common/DNSThreads", dns.channel != nullptr, "dns.channel != nullptr");
  if (dns.cache) std::fclose(dns.cache);
  dns.cache = nullptr;
  // Has to come before ares_destroy, which runs LookupDone for the lookups still open; with result
  // cleared these no longer reach the caller.
  dns.result = nullptr;
  ares_destroy(dns.channel);
  dns.channel = nullptr;
  dns.outstanding = 0;
  dns.running--;
}

void DNSPostFini() {
  dns.result = nullptr;
  dns.yield = nullptr;
}

void DNSSetResultFunct(void* key, DNSResultFunct result, DNSYieldFunct yield) {
  dns.key = key;
  dns.result = result;
  dns.yield = yield;
}

void DNSSetWaitTicks(int ticks) {
  // A negative value gives the longest wait, not none; 0 turns the pacing in DNSTran off.
  dns.wait_ticks = (ticks < 0 || ticks > kMaxWaitTicks) ? kMaxWaitTicks : ticks;
}

// Returns 1 when the caller is done with the address and 0 when it must offer it again later,
// because of the pacing or because kMaxOutstanding lookups are open.
int DNSTran(unsigned long address) {
  if (address == 0) {
    if (dns.result) dns.result(dns.key, 0, nullptr, static_cast<unsigned long>(std::time(nullptr)), 0);
    return 1;
  }
  // Gives 1 so that the caller does not keep offering an address that cannot be looked up or
  // reported.
  if (!dns.result || !dns.channel) return 1;
  // last_tick moves on by wait_ticks, not to now, so a late caller catches up: with wait_ticks 6
  // and 20 ticks passed, three lookups go out (at 20, 14 and 8) before the remaining 2 make it
  // wait.
  if (dns.wait_ticks > 0) {
    uint32_t now = FineTime();
    // The signed difference stays right when the counter wraps: now 5 and last_tick 0xFFFFFFFB
    // give 10.
    int32_t passed = static_cast<int32_t>(now - dns.last_tick);
    if (passed < dns.wait_ticks) {
      THYield(0, 0);
      return 0;
    }
    // After a pause at most two seconds' worth of lookups go out at once.
    dns.last_tick = passed > 119 ? now : dns.last_tick + static_cast<uint32_t>(dns.wait_ticks);
  }
  if (dns.outstanding >= kMaxOutstanding) {
    Service(kServiceMs);
    if (dns.outstanding >= kMaxOutstanding) return 0;
  }
  // Counted before the call, since c-ares may run LookupDone before it returns, and that counts
  // down.
  dns.outstanding++;
  in_addr in;
  in.s_addr = htonl(static_cast<uint32_t>(address));
  ares_gethostbyaddr(dns.channel, &in, sizeof(in), AF_INET, LookupDone,
                     reinterpret_cast<void*>(static_cast<uintptr_t>(address)));
  Service(0);
  return 1;
}

bool DNSIsComplete() {
  if (!dns.channel || dns.outstanding == 0) return true;
  timeval next;
  // c-ares has no time-out pending, so no query is left to wait for, whatever the count says.
  if (!ares_timeout(dns.channel, nullptr, &next)) return true;
  Service(kServiceMs);
  return false;
}

void DNSLoad(FileSpec& cache, void* pool) {
  QEL_CHECK("common/DNSThreads", dns.result != nullptr, "dns.result != nullptr");
  INObj* in = INSpecOpen(cache, pool);
  if (!in) return;
  int corrupt = 0;
  WalkCache(in, &corrupt, [](unsigned long minutes, uint32_t address, const char* name) {
    dns.result(dns.key, address, name, minutes, 0);
  });
  if (INWasError(in)) std::printf("Read error on DNS cache file!\n");
  INClose(in);
  if (corrupt) std::printf("%d corrupt lines in the DNS lookup cache were ignored.\n", corrupt);
}

// The result function decides on each line: 3 keeps it and stamps it with now, other values above
// 1 keep it with its old time, 1 keeps it until it is older than kDNSCacheKeepMinutes, and the
// rest drop it. Do not run this while DNSInit holds the same file open: after the rename that
// stream would still write to the replaced file.
void DNSExpire(FileSpec& cache, void* pool) {
  QEL_CHECK("common/DNSThreads", dns.result != nullptr, "dns.result != nullptr");
  FileSpec temp = cache;
  temp.AppendExt(kDNSCacheTempExt);
  SaveFile save(cache.Path(), temp.Path(), 0666);
  FILE* out = save.Stream();
  if (!out) {
    std::printf("Unable to open DNS temp file for output!\n");
    return;
  }
  INObj* in = INSpecOpen(cache, pool);
  if (!in) return;
  unsigned long now = NowMinutes();
  uint32_t kept = 0, expired = 0;
  int corrupt = 0;
  bool finished = WalkCache(in, &corrupt, [&](unsigned long minutes, uint32_t address, const char* name) {
    int answer = dns.result(dns.key, address, name, minutes, 0);
    if (answer == 3) minutes = now;
    // The limit is added to minutes rather than minutes subtracted from now, so a line dated in
    // the future cannot wrap the unsigned arithmetic and look old.
    bool keep = answer == 3 || answer > 1 || (answer == 1 && minutes + kDNSCacheKeepMinutes >= now);
    if (!keep) {
      expired++;
      return;
    }
    kept++;
    WriteLine(out, minutes, address, name);
  });
  bool read_error = INWasError(in);
  INClose(in);
  if (read_error) std::printf("Read error on DNS cache file!\n");
  // A stopped rewrite leaves the old cache; the new one replaces it in one
  // step (rename), so there is no moment without a cache.
  if (!finished) return;
  if (!save.Commit() && save.step() != SaveStep::kFolder) {
    std::printf(save.step() == SaveStep::kRename ? "Unable to replace the DNS cache file!\n"
                                                 : "Unable to write the DNS cache file!\n");
    return;
  }
  std::printf("%s DNS cache entries expired, %s entries kept\n", CommaStr(expired), CommaStr(kept));
  if (corrupt)
    std::printf("%s corrupt lines in the DNS lookup cache were ignored.\n",
                CommaStr(static_cast<uint32_t>(corrupt)));
}

const char* DNSCopyright() {
  static const std::string notice = std::string("Host name lookups by c-ares ") + ares_version(nullptr) +
                                    ", MIT license.";
  return notice.c_str();
}

bool DNSHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool DNSValidName(const char* name) {
  size_t length = 0;
  for (; name[length]; length++)
    if (!DNSHostChar(name[length]) || length >= kDNSMaxName) return false;
  return length > 0;
}

// Works in place, as out never gets ahead of in: "Host.Test.:80" is cut at the colon, lowered, and
// loses its last dot to give "host.test".
void CleanHost(char* name) {
  char* colon = std::strchr(name, ':');
  if (colon) *colon = '\0';
  char* out = name;
  for (const char* in = name; *in; in++) {
    unsigned char c = static_cast<unsigned char>(*in);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '@' || c == '/')
      *out++ = static_cast<char>(c);
    else if (c >= 'A' && c <= 'Z')
      *out++ = static_cast<char>(c - 'A' + 'a');
  }
  while (out > name && out[-1] == '.') out--;
  *out = '\0';
  // A name without a dot is emptied, and LookupDone then treats it as no name.
  if (!std::strchr(name, '.')) name[0] = '\0';
}

void DNSSetTestServers(const char* servers, int timeout_ms) {
  // Read by the next DNSInit; a channel already open keeps its servers. Null brings back the
  // default ones.
  dns.test_servers = servers ? servers : "";
  dns.test_timeout_ms = timeout_ms;
}
