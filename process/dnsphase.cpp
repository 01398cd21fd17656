/*
 * Gives numeric hosts their domains, first from the DNS cache file and then by live lookups in
 * steps of limited length. Translation records in set 1 carry the state: ProcessDNSCache counts
 * the open ones and fills them from the file, ProcessDNSStep queues the rest, and MyDNSResult
 * stores the answers. ProcessDNSUpdate then moves the hits of answered hosts out of the
 * "(Unknown)" domain records. The callbacks receive no tables, so they work through the shared
 * dns_dt and dns_st, which must be set before a load or lookup starts.
 */
#include "process/dnsphase.h"

#include <cstdio>
#include <cstring>

#include "common/numbers.h"
#include "common/dates.h"
#include "common/dns.h"
#include "common/dnsformat.h"
#include "common/filespec.h"
#include "common/pool.h"
#include "common/thread.h"
#include "config/cfgdesc.h"
#include "config/cfgfile.h"
#include "config/config.h"
#include "database/hitcounters.h"
#include "database/datatable.h"
#include "database/holder.h"
#include "database/records.h"
#include "database/strtable.h"
#include "process/domains.h"
#include "process/entries.h"

namespace {

// The database the resolver's callbacks write into; set by whoever runs the
// phase, on that thread, while it holds the database.
DataTable* dns_dt = nullptr;
StringTable* dns_st = nullptr;
// Live answers are taken only while a step holds the database; late answers
// after an abort find it down and are dropped.
bool lookups_running = false;

constexpr int kYieldRecords = 4096;
constexpr int kReserveRecords = 750;
constexpr int kReserveTexts = 500;

// True for either kind of abort; the end of ProcessDNSStep tells them apart, because only
// PRIsAbort hands the run back early.
bool Aborted() { return UserAbort() != 0 || PRIsAbort(); }

void Status(const char* text) {
  std::printf("%s\n", text);
  std::snprintf(PRStatusStr(), 512, "%s", text);
}

void CacheFile(FileSpec& file) {
  CFGDataPath(file, kDNSCacheName);
}

DNSEntry* FindTranslation(unsigned long address) {
  return reinterpret_cast<DNSEntry*>(dns_dt->Find(1, kTWDNSTranslation, address));
}

// A name becomes the record's host_name once; the record holds a reference.
void TakeName(DNSEntry* record, const char* name) {
  // The first name wins. A missing or empty name leaves host_name at 0, which together with a
  // lookup time marks the address as unresolved.
  if (!name || !*name || record->host_name) return;
  STID sid = dns_st->Insert(name);
  if (!sid) return;
  dns_st->Ref(sid);
  record->host_name = sid;
}

// The second-level domain of a host name, interned.
STID SLDOf(const char* host) {
  char sld[kSLDSize];
  FigureSLD(host, sld);
  return dns_st->Insert(sld);
}

// The top-level domain: the last label, cut at a port, at most 31 bytes.
STID TLDOf(const char* host) {
  // "mail.example.org:8080" gives "org": the last dot starts the label and the colon ends it after
  // 3 bytes. "localhost" has no dot and "host." an empty label, so both become "(Invalid)".
  const char* dot = std::strrchr(host, '.');
  size_t length = 0;
  if (dot) {
    const char* colon = std::strchr(dot + 1, ':');
    length = colon ? static_cast<size_t>(colon - dot - 1) : std::strlen(dot + 1);
  }
  if (!dot || length == 0) return dns_st->Insert("(Invalid)");
  if (length > 31) length = 31;
  return dns_st->Insert(dot + 1, static_cast<int>(length));
}

// Moves one host's hits from the "(Unknown)" domain records of its set to
// those named by domain (and tld, when its second-level record has none).
void MoveHits(HostEntry* host, STID domain, STID tld, STID unknown) {
  const int set = host->h.set;
  host->domain = domain;
  dns_st->Ref(domain);
  SLDEntry* sld = reinterpret_cast<SLDEntry*>(dns_dt->Insert(set, kSecondLevelDomain, domain));
  if (!sld) {
    std::printf("cur_sld not found!\n");
    return;
  }
  // The first host to bring a top-level domain settles it for the second-level record; later hosts
  // leave it alone.
  if (!sld->tld && tld) {
    sld->tld = tld;
    dns_st->Ref(tld);
  }
  AddHits(&sld->hits, &host->hits);
  if (SLDEntry* old = reinterpret_cast<SLDEntry*>(dns_dt->Find(set, kSecondLevelDomain, unknown)))
    SubHits(&old->hits, &host->hits);
  else
    std::printf("sld_unknown not found!\n");
  // Keyed by the record's own tld, not the argument, so that all hits moved through one
  // second-level record land under the same top-level one. What is added here is subtracted from
  // "(Unknown)" below, keeping the sum unchanged.
  HitsEntry* top = reinterpret_cast<HitsEntry*>(dns_dt->Insert(set, kTopLevelDomain, sld->tld));
  if (!top) {
    std::printf("cur_tld not found!\n");
    return;
  }
  AddHits(&top->hits, &host->hits);
  if (HitsEntry* old = reinterpret_cast<HitsEntry*>(dns_dt->Find(set, kTopLevelDomain, unknown)))
    SubHits(&old->hits, &host->hits);
  else
    std::printf("tld_unknown not found!\n");
}

// The tables stay owned by the caller. The pointers are not cleared on unload, so lookups_running
// is what keeps MyDNSResult away from them afterwards.
void Use(DataTable* dt, StringTable* st) {
  dns_dt = dt;
  dns_st = st;
}

ReportEntry* FindReport(DataTable* dt, StringTable* st) {
  STID name = st->Find("Report");
  return name ? reinterpret_cast<ReportEntry*>(dt->Find(0, kReport, name)) : nullptr;
}

// The rate in tenths of lookups per second.
uint32_t Rate10(uint32_t count, uint32_t seconds) {
  // Avoids a division by zero in the first second. Half the divisor rounds to the nearest tenth:
  // 20 lookups in 3 seconds give (200 + 1) / 3 = 67, shown as 6.7.
  if (seconds < 1) seconds = 1;
  return (count * 10 + seconds / 2) / seconds;
}

}  // namespace

int MyDNSResult(void*, unsigned long address, char const* name, unsigned long time, unsigned char) {
  if (!lookups_running) return 0;
  DNSEntry* record = reinterpret_cast<DNSEntry*>(dns_dt->Insert(1, kTWDNSTranslation, address));
  if (!record) {
    std::printf("Unable to locate finished addr (internal error)!\n");
    return 0;
  }
  record->lookup_time = static_cast<uint32_t>(time);
  TakeName(record, name);
  return 0;
}

// Uses Find, so cache lines for addresses the database lacks add no records (1). An address
// already looked up is left alone (2), so a repeated line is counted once; only a newly filled
// record (3) raises the counter behind key.
int MyDNSLoader(void* key, unsigned long address, char const* name, unsigned long time, unsigned char) {
  DNSEntry* record = FindTranslation(address);
  if (!record) return 1;
  if (record->lookup_time) return 2;
  // The cache counts in minutes; only zero or not matters here, and a line
  // written in the first minute of 1970 still means "looked up".
  record->lookup_time = time ? static_cast<uint32_t>(time) : 1;
  TakeName(record, name);
  if (key) ++*static_cast<long*>(key);
  return 3;
}

unsigned char MyYield() {
  PRQuickYield();
  return Aborted() ? 0 : 1;
}

// Can be run again: a moved host no longer has the "(Unknown)" domain and is skipped, so its hits
// are not moved twice. After an early return the remaining hosts wait for a later pass.
void ProcessDNSUpdate(DataTable* dt, StringTable* st, ReportEntry* report) {
  Use(dt, st);
  const STID unknown = st->Insert("(Unknown)");
  const STID unresolved = st->Insert("(Unresolved)");
  int n = 0;
  for (DataHeader* r = dt->DTSortType(kHost, nullptr); r; r = dt->ListNext(r), n++) {
    if (n % kYieldRecords == 0) {
      THQuickYield();
      if (Aborted()) return;
      report->mem_time = GetGMTNow();
      if (!dt->PreAllocate(kReserveRecords) || !st->PreAllocate(kReserveTexts)) {
        std::printf("DNS lookups aborted, out of memory!\n");
        report->out_of_memory = 1;
        return;
      }
    }
    HostEntry* host = reinterpret_cast<HostEntry*>(r);
    // Only numeric hosts have an address to look up.
    if (!(host->h.flags & FLAG_NUMBER) || (host->host_flags & HOST_PROXY_MEMBER) ||
        host->domain != unknown || !unknown)
      continue;
    // Insert, not Find: a numeric host without a translation record gets one here, for a later
    // walk to look up.
    DNSEntry* tran = reinterpret_cast<DNSEntry*>(dt->Insert(1, kTWDNSTranslation, host->h.name));
    if (!tran) continue;
    STID domain = 0, tld = 0;
    if (tran->host_name) {
      const char* name = st->Get(tran->host_name);
      domain = SLDOf(name);
      tld = TLDOf(name);
    } else if (tran->lookup_time) {
      domain = tld = unresolved;
    } else {
      continue;
    }
    // The domain reference the host held on "(Unknown)" goes with the move.
    if (domain) {
      // If the name could not be interned, domain is 0 and the host keeps both its "(Unknown)"
      // domain and that reference.
      MoveHits(host, domain, tld, unknown);
      st->UnRef(unknown);
    }
  }
}

// total receives the open addresses before the cache is read, pending those left after it. With 60
// open and 45 matched, total is 60 and pending 15. The file is read only in dns_state 0; state 1
// means live lookups remain, 2 that the phase is done.
void ProcessDNSCache(DataTable* dt, StringTable* st, ReportEntry* report, long* total,
                     long* pending, bool update) {
  Use(dt, st);
  long resolved = 0, unresolved = 0;
  bool aborted = false;
  int n = 0;
  for (DataHeader* r = dt->DTSortType(kDNSTranslation, nullptr); r; r = dt->ListNext(r), n++) {
    if (n % kYieldRecords == 0) {
      PRQuickYield();
      if (Aborted()) {
        aborted = true;
        unresolved = 0;
        break;
      }
    }
    // The time decides, not the name: an address that was looked up without success counts as
    // resolved and is not asked again.
    if (reinterpret_cast<DNSEntry*>(r)->lookup_time) resolved++;
    else unresolved++;
  }
  if (total) *total = unresolved;
  long left = unresolved;
  if ((resolved + unresolved == 0) || (!aborted && unresolved == 0)) report->dns_state = 2;
  if (report->dns_state == 0 && unresolved > 0) {
    char counts[128];
    std::snprintf(counts, sizeof counts, "%s (of %s)%s", CommaStr(static_cast<uint32_t>(unresolved)),
                  CommaStr(static_cast<uint32_t>(resolved + unresolved)),
                  " IPs to be resolved, checking the DNS cache file.");
    Status(counts);
    long matches = 0;
    // The key points at a local, so the loader must not outlive this call; ProcessDNSStep installs
    // its own callback with a null key before looking anything up.
    DNSSetResultFunct(&matches, MyDNSLoader, MyYield);
    FileSpec cache;
    CacheFile(cache);
    void* pool = MPNew();
    const int32_t dns = CFGLong(cfg::DNS, 0);
    if (dns != 2 && RandomN(30) == 5) DNSExpire(cache, pool);
    else DNSLoad(cache, pool);
    MPDelete(pool);
    DNSPostFini();
    char matched[128];
    std::snprintf(matched, sizeof matched, "Matched %s/%s IPs from the cache file.",
                  CommaStr(static_cast<uint32_t>(matches)), CommaStr(static_cast<uint32_t>(unresolved)));
    Status(matched);
    report->mem_time = GetGMTNow();
    left = unresolved - matches;
    if (!Aborted()) {
      if (update) ProcessDNSUpdate(dt, st, report);
      // A DNS setting of 2 ends the phase after the cache file, whatever is left.
      if (!Aborted()) report->dns_state = (left != 0 && dns != 2) ? 1 : 2;
    }
  }
  if (pending) *pending = left;
}

// Returns false only when it has already called PRStop itself; after true the caller must do so.
// Each return after a successful load unloads the database first.
bool ProcessDNSStep() {
  const int32_t dns = CFGLong(cfg::DNS, 0);
  if (dns == 0) return true;
  void* pool;
  StringTable* st;
  DataTable* dt;
  if (const char* failed = LoadIncrDatabase(&pool, &st, &dt)) {
    std::printf("DNS lookups failed to start: %s\n", failed);
    return true;
  }
  ReportEntry* report = FindReport(dt, st);
  if (!report || report->dns_state > 1) {
    UnloadDatabase(pool, st, dt);
    return true;
  }
  PRAbortable();
  PRSetDNS();
  Status("Starting DNS lookups.");
  Use(dt, st);
  long total = 0, pending = 0;
  // No update yet: the hosts are moved once, after the live answers are in.
  ProcessDNSCache(dt, st, report, &total, &pending, false);
  if (Aborted()) pending = 0;
  if (pending > 0) {
    const uint32_t start = FineTime();
    DNSSetWaitTicks(static_cast<int>(CFGLong(cfg::DNSWait, 0)));
    FileSpec cache;
    CacheFile(cache);
    while (!DNSInit(&cache)) {
      for (int i = 0; i < 12 && !Aborted(); i++) THYield(0, 1);
      if (FineTime() - start > kDNSInitTicks - 1 || Aborted()) {
        Status("DNSInit timed out.");
        UnloadDatabase(pool, st, dt);
        return true;
      }
    }
    // Set before the first DNSTran, or early answers would be dropped.
    lookups_running = true;
    DNSSetResultFunct(nullptr, MyDNSResult, MyYield);
    const uint32_t walk_start = GetGMTNow();
    uint32_t next_report = walk_start + 10;
    long queued = 0;
    int step = 0;
    bool stopped = false;
    // The header advances step but not r; the body moves on only when a record is finished with.
    // Addresses not reached in time stay open for the next step.
    for (DataHeader* r = dt->DTSortType(kDNSTranslation, nullptr);
         r && GetGMTNow() - walk_start < kDNSStepSeconds; step++) {
      if (step % 16 == 0) {
        PRQuickYield();
        if (Aborted()) {
          stopped = true;
          break;
        }
        const uint32_t now = GetGMTNow();
        if (now >= next_report) {
          const uint32_t rate = Rate10(static_cast<uint32_t>(queued), now - walk_start);
          char line[160];
          std::snprintf(line, sizeof line, "Looked up %s of %s IPs, %d.%d lookups/second.",
                        CommaStr(static_cast<uint32_t>(queued)), CommaStr(static_cast<uint32_t>(pending)),
                        static_cast<int>(rate / 10), static_cast<int>(rate % 10));
          Status(line);
          report->mem_time = now;
          next_report = now + 10;
        }
      }
      DNSEntry* tran = reinterpret_cast<DNSEntry*>(r);
      if (tran->lookup_time) {
        r = dt->ListNext(r);
        continue;
      }
      // A refused address is tried again on the next turn; step still counts, so the yield and
      // abort check keep coming.
      if (DNSTran(tran->h.name)) {
        queued++;
        r = dt->ListNext(r);
      }
    }
    (void)stopped;
    if (PRIsAbort()) {
      Status("DNS lookups aborting.");
      // Must come before the unload: answers may still arrive during the wait below, and
      // MyDNSResult would write them into freed tables.
      lookups_running = false;
      UnloadDatabase(pool, st, dt);
      PRStop();
      while (!DNSIsComplete()) THQuickYield();
      DNSFini();
      return false;
    }
    // Here the tables stay loaded and answers are still taken, so the last ones reach their
    // records before the update.
    Status("Waiting for the last few lookups to complete.");
    while (!DNSIsComplete()) PRQuickYield();
    DNSFini();
    const uint32_t rate = Rate10(static_cast<uint32_t>(queued), GetGMTNow() - walk_start);
    char line[160];
    std::snprintf(line, sizeof line, "Total of %s lookups, %d.%d lookups/second",
                  CommaStr(static_cast<uint32_t>(queued)), static_cast<int>(rate / 10),
                  static_cast<int>(rate % 10));
    Status(line);
    // Queued addresses count as done even if no name came back. With 15 pending and 9 queued, 6
    // remain and the phase resumes later.
    pending -= queued;
  }
  // An aborted step skips the update and the save, so its answers go with the unloaded tables.
  if (Aborted()) total = 0;
  // Tests total, not pending: when the cache matched every open address, pending is 0 but the
  // hosts still have to be moved and saved.
  if (total > 0) {
    ProcessDNSUpdate(dt, st, report);
    lookups_running = false;
    report->mem_time = GetGMTNow();
    if (!PRIsAbort()) {
      if (UserAbort() == 0 && pending <= 0) report->dns_state = 2;
      if (const char* failed = SaveDatabase(pool, st, dt)) std::printf("%s\n", failed);
    }
  }
  lookups_running = false;
  UnloadDatabase(pool, st, dt);
  Status(pending <= 0 ? "DNS lookup phase is complete!" : "Complete. DNS lookups will resume in a moment.");
  return true;
}

// When PRStart refuses, the run was not obtained, so PRStop must not be called.
void DNSStepProc(void*) {
  if (PRStart() != nullptr) return;
  if (ProcessDNSStep()) PRStop();
}

// Runs one step on its own thread and does not wait for its outcome.
void SpawnDNS() {
  if (THSpawn(DNSStepProc, nullptr, nullptr) == 0) THYield(0, 1);
}
