// The reference check of the string table against the records of a data
// table: every text's count is one more than the records that name it (63 is
// sticky), and every text a record names is alive.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "common/text.h"
#include "database/datatable.h"
#include "database/records.h"
#include "database/strtable.h"

namespace qel_test {

// Every string id the record names: key, second key, string fields, and the
// request ids a Path record's name lists.
inline void EachHeld(const AnyEntry* r, const StringTable& st,
                     std::unordered_map<uint32_t, int>& held) {
  const DataHeader& h = r->h;
  if (DTNameIsString(&h)) held[h.name]++;
  if (DTKey2IsString(&h)) held[r->h2.key2]++;
  DTEachFieldString(r, false, [](uint32_t id, void* arg) {
    if (id) (*static_cast<std::unordered_map<uint32_t, int>*>(arg))[id]++;
  }, &held);
  if (h.type != kPath) return;
  const char* p = st.Get(h.name);
  while (*p) {
    if (*p == ',') {
      ++p;
      continue;
    }
    const char* end = nullptr;
    held[ParseBase128(p, &end)]++;
    if (end == p) break;
    p = end;
  }
}

// Adds a failure for each text out of balance (the first ten named); returns
// the number of live texts.
inline int CheckReferenceBalance(DataTable& dt, const StringTable& st) {
  std::unordered_map<uint32_t, int> held;
  for (long id = dt.First(); id; id = dt.Next(id)) EachHeld(dt.Get(id), st, held);
  int texts = 0, faults = 0;
  for (STID id = st.First(); id; id = st.Next(id)) {
    ++texts;
    const int count = st.GetRef(id);
    auto it = held.find(id);
    const int want = it == held.end() ? 1 : it->second + 1;
    const bool ok = count == 63 ? want >= 2 : count == want;
    if (!ok && ++faults <= 10)
      ADD_FAILURE() << "text '" << std::string(st.Get(id)).substr(0, 60) << "' count " << count
                    << ", named " << want - 1 << " times";
  }
  for (const auto& [id, n] : held)
    if (!st.Valid(id) || st.GetRef(id) == 0) ADD_FAILURE() << "named text " << id << " is gone";
  EXPECT_EQ(faults, 0);
  return texts;
}

}  // namespace qel_test
