// Data table speed: inserts 5,000,000 keys shaped like the request and host
// records of the shared access log, then finds them all in a shuffled order,
// and does the same finds with std::unordered_map for comparison; then the
// finds with keys hashed beforehand, with each key prefetched a few finds
// ahead, and IdOf of every record. The machine's speed wanders, so each pass
// over the keys runs several times and the best run counts.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/pool.h"
#include "database/datatable.h"
#include "database/strtable.h"

#ifndef QEL_SHARED_DATA
#define QEL_SHARED_DATA "../shared/data"
#endif

namespace {

struct Key {
  uint16_t set;
  int typeflags;
  uint32_t name;
};

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The shortest time of `rounds` runs of pass().
template <typename Pass>
double Best(int rounds, Pass pass) {
  double best = 1e30;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    best = std::min(best, Seconds(start));
  }
  return best;
}

uint32_t ParseIp(const char* s) {
  unsigned a, b, c, d;
  if (sscanf(s, "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return 0;
  return (a << 24) | (b << 16) | (c << 8) | d;
}

}  // namespace

int main(int argc, char** argv) {
  const char* log = argc > 1 ? argv[1] : QEL_SHARED_DATA "/access-combined-10k.log";
  const long total = argc > 2 ? atol(argv[2]) : 5000000;
  const int rounds = argc > 3 ? atoi(argv[3]) : 3;
  MPInit();
  void* pool = MPNew();
  StringTable strings(pool);
  strings.AllowLarge(true);
  DataTable table(pool, strings);
  table.AllowLarge(true);

  // The log's request paths and client addresses.
  std::vector<std::string> paths;
  std::vector<uint32_t> hosts;
  {
    FILE* f = fopen(log, "r");
    if (!f) {
      fprintf(stderr, "cannot read %s\n", log);
      return 1;
    }
    std::unordered_set<std::string> seen_paths;
    std::unordered_set<uint32_t> seen_hosts;
    char line[8192];
    while (fgets(line, sizeof line, f)) {
      const uint32_t ip = ParseIp(line);
      if (ip && seen_hosts.insert(ip).second) hosts.push_back(ip);
      const char* q = strchr(line, '"');
      if (!q) continue;
      const char* p = strchr(q, ' ');
      const char* e = p ? strchr(p + 1, ' ') : nullptr;
      if (!e) continue;
      std::string path(p + 1, e);
      if (seen_paths.insert(path).second) paths.push_back(path);
    }
    fclose(f);
  }
  if (paths.empty() || hosts.empty()) {
    fprintf(stderr, "no requests in %s\n", log);
    return 1;
  }

  // A quarter requests (the paths with a query that varies), the rest
  // numeric hosts spread over nearby addresses, in four sub-reports.
  std::vector<Key> keys;
  keys.reserve(total);
  const long requests = total / 4;
  for (long i = 0; i < requests; ++i) {
    const std::string text = paths[i % paths.size()] + "?v=" + std::to_string(i / paths.size());
    const STID id = strings.Insert(text.c_str());
    if (!id) {
      fprintf(stderr, "string table full after %ld texts\n", i);
      return 1;
    }
    keys.push_back({static_cast<uint16_t>(1 + i % 4), kRequest, id});
  }
  for (long i = requests; i < total; ++i) {
    const uint32_t ip = hosts[i % hosts.size()] + static_cast<uint32_t>(i / hosts.size()) * 7919u;
    keys.push_back({static_cast<uint16_t>(1 + i % 4), kHost | (FLAG_NUMBER << 8), ip});
  }

  auto start = std::chrono::steady_clock::now();
  long made = 0;
  for (const Key& k : keys)
    if (table.Insert(k.set, k.typeflags, k.name)) ++made;
  const double insert_time = Seconds(start);
  if (made != total || table.Count() != total) {
    fprintf(stderr, "inserted %ld of %ld (%d records; keys may repeat)\n", made, total, table.Count());
  }

  std::unordered_map<uint64_t, void*> map;
  map.reserve(keys.size());
  start = std::chrono::steady_clock::now();
  for (const Key& k : keys) {
    const uint64_t packed = (uint64_t{k.set} << 48) | (uint64_t(k.typeflags & 0xFFFF) << 32) | k.name;
    map.emplace(packed, table.Find(k.set, k.typeflags, k.name));
  }
  const double map_insert_time = Seconds(start);

  std::mt19937_64 rng(17);
  std::vector<Key> order = keys;
  std::shuffle(order.begin(), order.end(), rng);

  long found = 0;
  const double find_time = Best(rounds, [&] {
    found = 0;
    for (const Key& k : order)
      if (table.Find(k.set, k.typeflags, k.name)) ++found;
  });

  long map_found = 0;
  const double map_find_time = Best(rounds, [&] {
    map_found = 0;
    for (const Key& k : order) {
      const uint64_t packed = (uint64_t{k.set} << 48) | (uint64_t(k.typeflags & 0xFFFF) << 32) | k.name;
      if (map.find(packed) != map.end()) ++map_found;
    }
  });

  // What a caller does next with a found record: read it.
  uint64_t read = 0;
  const double read_time = Best(rounds, [&] {
    for (const Key& k : order)
      if (AnyEntry* r = table.Find(k.set, k.typeflags, k.name)) read += r->h.name;
  });

  uint64_t touched = 0;
  const double map_read_time = Best(rounds, [&] {
    for (const Key& k : order) {
      const uint64_t packed = (uint64_t{k.set} << 48) | (uint64_t(k.typeflags & 0xFFFF) << 32) | k.name;
      auto it = map.find(packed);
      if (it != map.end()) touched += static_cast<AnyEntry*>(it->second)->h.name;
    }
  });

  // Keys hashed beforehand, as a caller holding a DTKey passes them.
  std::vector<DTKey> hashed;
  hashed.reserve(order.size());
  for (const Key& k : order) hashed.push_back(DataTable::KeyOf(k.set, k.typeflags, k.name));
  long hashed_found = 0;
  const double hashed_time = Best(rounds, [&] {
    hashed_found = 0;
    for (const DTKey& k : hashed)
      if (table.Find(k)) ++hashed_found;
  });

  // Each key prefetched a few finds before its own, as a caller that knows
  // its key early does.
  constexpr size_t kAhead = 8;
  long ahead_found = 0;
  const double ahead_time = Best(rounds, [&] {
    ahead_found = 0;
    for (size_t i = 0; i < hashed.size(); ++i) {
      if (i + kAhead < hashed.size()) table.Prefetch(hashed[i + kAhead]);
      if (table.Find(hashed[i])) ++ahead_found;
    }
  });

  // The id of a record in hand.
  std::vector<const DataHeader*> records;
  records.reserve(order.size());
  for (const Key& k : order) records.push_back(&table.Find(k.set, k.typeflags, k.name)->h);
  long id_sum = 0;
  const double idof_time = Best(rounds, [&] {
    id_sum = 0;
    for (const DataHeader* r : records) id_sum += table.IdOf(r);
  });

  const double n = static_cast<double>(order.size());
  printf("keys: %ld (%ld requests, %ld hosts; %zu log paths, %zu log hosts)\n", total, requests,
         total - requests, paths.size(), hosts.size());
  printf("DataTable::Insert: %.0f inserts/s (%d pages, index %u entries)\n", made / insert_time,
         table.ChunkCount(), table.IndexSize());
  printf("std::unordered_map emplace: %.0f inserts/s\n", keys.size() / map_insert_time);
  printf("DataTable::Find: %.0f finds/s (%ld found)\n", n / find_time, found);
  printf("std::unordered_map find: %.0f finds/s (%ld found)\n", n / map_find_time, map_found);
  printf("DataTable::Find and record read: %.0f finds/s (%llu)\n", n / read_time,
         static_cast<unsigned long long>(read & 1));
  printf("std::unordered_map find and record read: %.0f finds/s (%llu)\n", n / map_read_time,
         static_cast<unsigned long long>(touched & 1));
  printf("DataTable::Find of a hashed key: %.0f finds/s (%ld found)\n", n / hashed_time, hashed_found);
  printf("DataTable::Find with Prefetch %zu ahead: %.0f finds/s (%ld found)\n", kAhead, n / ahead_time,
         ahead_found);
  printf("DataTable::IdOf: %.0f ids/s (%ld)\n", n / idof_time, id_sum & 1);
  printf("DataTable::Find / unordered_map find: %.2f\n", (n / find_time) / (n / map_find_time));
  MPDelete(pool);
  return 0;
}
