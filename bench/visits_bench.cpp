// Visit tracker speed: the hosts, agents, requests and times of the shared
// access log are interned once, then replayed many times (each pass a day
// later, so every pass opens new visits and ends the old ones) through
// VisitFind and VisitUnique; the open visits are saved at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/pool.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/parser.h"
#include "process/visits.h"

#ifndef QEL_SHARED_DATA
#define QEL_SHARED_DATA "../shared/data"
#endif

namespace {

struct Hit {
  HostEntry* host;
  STID agent;
  STID request;
  uint32_t time;
};

// host ident user [dd/Mon/yyyy:hh:mm:ss zone] "METHOD path PROTO" status bytes "ref" "agent"
bool ParseLine(const char* line, std::string* host, std::string* path, std::string* agent, uint32_t* time) {
  const char* sp = strchr(line, ' ');
  const char* lb = strchr(line, '[');
  if (!sp || !lb) return false;
  host->assign(line, sp);
  struct tm tm {};
  char mon[4] = {};
  if (sscanf(lb + 1, "%d/%3s/%d:%d:%d:%d", &tm.tm_mday, mon, &tm.tm_year, &tm.tm_hour, &tm.tm_min, &tm.tm_sec) != 6)
    return false;
  static const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const char* m = strstr(kMonths, mon);
  if (!m) return false;
  tm.tm_mon = static_cast<int>((m - kMonths) / 3);
  tm.tm_year -= 1900;
  *time = static_cast<uint32_t>(timegm(&tm));
  const char* q1 = strchr(lb, '"');
  if (!q1) return false;
  const char* p = strchr(q1, ' ');
  const char* q2 = p ? strchr(p + 1, '"') : nullptr;
  if (!p || !q2) return false;
  const char* pe = strchr(p + 1, ' ');
  if (!pe || pe > q2) pe = q2;
  path->assign(p + 1, pe);
  // The agent is the last quoted field.
  const char* end = line + strlen(line);
  while (end > line && (end[-1] == '\n' || end[-1] == '\r')) end--;
  if (end <= q2 + 1 || end[-1] != '"') return false;
  const char* a = end - 2;
  while (a > q2 && *a != '"') a--;
  agent->assign(a + 1, end - 1);
  return true;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  const char* log = argc > 1 ? argv[1] : QEL_SHARED_DATA "/access-combined-10k.log";
  const int passes = argc > 2 ? atoi(argv[2]) : 300;
  MPInit();
  void* pool = MPNew();
  StringTable st(pool);
  st.AllowLarge(true);
  DataTable dt(pool, st);
  dt.AllowLarge(true);

  FILE* f = fopen(log, "r");
  if (!f) {
    fprintf(stderr, "cannot open %s\n", log);
    return 1;
  }
  std::vector<Hit> hits;
  char line[65536];
  std::string host, path, agent;
  while (fgets(line, sizeof line, f)) {
    uint32_t time;
    if (!ParseLine(line, &host, &path, &agent, &time)) continue;
    AnyEntry* h = dt.Insert(1, kHost, st.Insert(host.c_str()));
    if (!h) return 1;
    // Agent and Request records hold these texts in a run: one reference each.
    const STID a = st.Insert(agent.c_str()), r = st.Insert(path.c_str());
    st.Ref(a);
    st.Ref(r);
    hits.push_back({&h->host, a, r, time});
  }
  fclose(f);
  if (hits.empty()) {
    fprintf(stderr, "no entries in %s\n", log);
    return 1;
  }

  char dir[] = "/tmp/visits_benchXXXXXX";
  if (!mkdtemp(dir)) return 1;
  VisitSettings settings;
  settings.data_folder.SetPath((std::string(dir) + "/").c_str());
  VisitInit(pool, false, &dt, &st, settings);
  ParseResult entry{};
  long total = 0, fresh = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int pass = 0; pass < passes; pass++) {
    const uint32_t shift = static_cast<uint32_t>(pass) * 86400;
    for (const Hit& h : hits) {
      VisitEntry* v = VisitFind(h.host, h.agent, h.time + shift, &entry, &st);
      if (!v) return 1;
      v->last_time = h.time + shift;
      fresh += VisitUnique(v, h.request, &st);
      total++;
    }
  }
  const double secs = Seconds(start);
  const int open_visits = VisitOpenCount();
  const auto save_start = std::chrono::steady_clock::now();
  if (!VisitFini(true)) return 1;
  const double save_secs = Seconds(save_start);
  std::string cleanup = std::string("rm -rf '") + dir + "'";
  if (system(cleanup.c_str()) != 0) return 1;
  printf("%zu entries x %d passes: %ld hits, %ld new requests in visits, %d visits open at the end (saved in %.3f s)\n",
         hits.size(), passes, total, fresh, open_visits, save_secs);
  printf("visits: %.0f hits per second\n", total / secs);
  MPDelete(pool);
  return 0;
}
