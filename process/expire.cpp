// Record expiry by the HostExpire and NDayExpire settings, and the DNS purge.
#include "process/expire.h"

#include <cstdint>
#include <vector>

#include "database/datatable.h"
#include "process/visits_internal.h"

using namespace visit_detail;

// --- Record expiry ---

namespace {

// Passed to the predicates through DropType's untyped argument. The limits are points in time,
// nday is a span in seconds. The HostExpire pass leaves nday at 0, and NotOften divides by it, so
// only the NDayExpire pass may use the predicates built on NotOften.
struct ExpireArgs {
  uint32_t host_limit = 0, ref_limit = 0, time = 0;
  uint64_t nday = 0;
};

unsigned char HostGone(DataHeader* r, void* arg) {
  const ExpireArgs* a = static_cast<const ExpireArgs*>(arg);
  const HostEntry* h = reinterpret_cast<const HostEntry*>(r);
  return !h->open_visit && h->last_visit != 0 && h->last_visit < a->host_limit;
}

unsigned char FailedRequest(DataHeader* r, void* arg) {
  const ExpireArgs* a = static_cast<const ExpireArgs*>(arg);
  const FileEntry* f = reinterpret_cast<const FileEntry*>(r);
  return f->hits.hits == 0 && f->history.hist.last_time < a->host_limit;
}

unsigned char RareReferrer(DataHeader* r, void* arg) {
  const ExpireArgs* a = static_cast<const ExpireArgs*>(arg);
  const ReferEntry* f = reinterpret_cast<const ReferEntry*>(r);
  return f->hits.hits <= 2 && f->hits.errors <= 2 && f->history.last_time < a->ref_limit;
}

// Not hit once every N days of its life on average.
bool NotOften(const Hits& hits, const HitHistory& hist, const ExpireArgs* a) {
  const uint64_t k = uint64_t{hits.hits} + hits.errors + 1;
  // With N = 7, nday is 604800; 3 hits and no errors give k = 4, so the record goes once its
  // first_time lies more than 2419200 seconds (28 days) back. A product beyond 32 bits exceeds
  // what a 32-bit time can span, so the record stays.
  if (k > 4294967295ull / a->nday) return false;
  // Signed, so a first_time later than time gives a negative age and keeps the record.
  return static_cast<int64_t>(k * a->nday) < static_cast<int64_t>(a->time) - hist.first_time;
}

unsigned char RequestNotOften(DataHeader* r, void* arg) {
  const FileEntry* f = reinterpret_cast<const FileEntry*>(r);
  return NotOften(f->hits, f->history.hist, static_cast<const ExpireArgs*>(arg));
}

unsigned char ReferrerNotOften(DataHeader* r, void* arg) {
  const ReferEntry* f = reinterpret_cast<const ReferEntry*>(r);
  return NotOften(f->hits, f->history, static_cast<const ExpireArgs*>(arg));
}

unsigned char StillMarked(DataHeader* r, void*) {
  return reinterpret_cast<DNSEntry*>(r)->lookup_time & 1;
}

// Without the floor of 0, a time smaller than age would wrap to a huge limit and make nearly every
// record look old.
uint32_t Before(uint32_t time, uint32_t age) { return time > age ? time - age : 0; }

}  // namespace

void RecordExpire(uint32_t time, DataTable* dt, StringTable* st) {
  const VisitSettings& s = T().settings;
  if (s.host_expire >= 1 && s.host_expire <= 3) {
    // Has to precede the host drop, since HostGone spares hosts whose visit is still open.
    if (T().running) VisitExpire(time, st);
    // 31, 7 and 365 days in seconds; referrers get twice as long.
    static constexpr uint32_t kHostAge[] = {2678400, 604800, 31536000};
    static constexpr uint32_t kRefAge[] = {5356800, 1209600, 63072000};
    ExpireArgs a;
    a.time = time;
    a.host_limit = Before(time, kHostAge[s.host_expire - 1]);
    a.ref_limit = Before(time, kRefAge[s.host_expire - 1]);
    dt->DropType(kHost, HostGone, &a);
    // Follows the host drop, so addresses of dropped hosts no longer hold on to their
    // translations.
    DNSPurge(dt);
    dt->DropType(kRequest, FailedRequest, &a);
    dt->DropType(kReferrer, RareReferrer, &a);
  }
  if (s.nday_expire > 0) {
    ExpireArgs a;
    a.time = time;
    a.nday = static_cast<uint64_t>(s.nday_expire) * 86400;
    dt->DropType(kRequest, RequestNotOften, &a);
    dt->DropType(kReferrer, ReferrerNotOften, &a);
  }
}

// Mark and sweep with bit 0 of lookup_time as the mark: records are marked, those of numeric hosts
// unmarked, and the rest dropped. With the dns setting off nothing is unmarked. Survivors lose the
// bit: 1001 ends as 1000.
void DNSPurge(DataTable* dt) {
  for (DataHeader* r = dt->DTSortType(kDNSTranslation, nullptr); r; r = dt->ListNext(r))
    reinterpret_cast<DNSEntry*>(r)->lookup_time |= 1;
  if (T().settings.dns) {
    std::vector<uint32_t> numbers;
    for (DataHeader* r = dt->DTSortType(kHost, nullptr); r; r = dt->ListNext(r))
      if (r->flags & FLAG_NUMBER) numbers.push_back(r->name);
    // Inserting may move the list under a walk: the names are taken first.
    for (uint32_t ip : numbers) {
      AnyEntry* d = dt->Insert(1, kDNSTranslation | (FLAG_NUMBER << 8), ip);
      if (d) d->dns.lookup_time &= ~1u;
    }
  }
  dt->DropType(kDNSTranslation, StillMarked, nullptr);
}
