// Loads damaged current-visits files. Byte 0 chooses: bit 0 session ids on,
// bit 1 the rest is written without gzip. Whatever the bytes, loading must end
// with a tracker whose visits all hang on their Host records, and that saves,
// loads again to the same count, takes a sub-report deletion and ends every
// visit with the string table still sound.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/pool.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "process/parser.h"
#include "process/visits.h"
#include "fuzz/fuzz_folder.h"

namespace {

const std::string& Dir() {
  static const std::string& dir = (static_cast<void>(MPInit()), qel_fuzz::Folder("visits_fuzz"));
  return dir;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size, bool raw) {
  if (raw) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    return;
  }
  gzFile gz = gzopen(path.c_str(), "wb1");
  if (!gz) abort();
  if (size && gzwrite(gz, data, static_cast<unsigned>(size)) != static_cast<int>(size)) abort();
  gzclose(gz);
}

// Every open visit is in its host's chain.
void CheckChains(DataTable& dt) {
  int n = 0;
  for (VisitEntry* v = VisitFirstActive(); v; v = VisitNextActive(v)) {
    AnyEntry* r = dt.Get(v->host);
    if (!r || r->h.type != kHost) abort();
    uint32_t id = r->host.open_visit;
    while (id && VisitGet(id) != v) id = VisitGet(id)->host_next;
    if (!id) abort();
    if (++n > VisitOpenCount()) abort();
  }
  if (n != VisitOpenCount()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = Dir();
  if (size < 1) return 0;
  const std::string path = dir + "/curvisits.gz";
  WriteFile(path, data + 1, size - 1, data[0] & 2);

  VisitSettings settings;
  settings.visit_ids = data[0] & 1;
  settings.data_folder.SetPath((dir + "/").c_str());
  void* pool = MPNew();
  {
    StringTable st(pool);
    DataTable dt(pool, st);
    fflush(stdout);
    VisitInit(pool, true, &dt, &st, settings);
    CheckChains(dt);
    const int loaded = VisitOpenCount();
    for (VisitEntry* v = VisitFirstActive(); v; v = VisitNextActive(v))
      VisitUnique(v, st.Insert("/fuzz/page.html"), &st);
    if (!VisitFini(true)) abort();
    VisitInit(pool, true, &dt, &st, settings);
    if (VisitOpenCount() != loaded) abort();
    CheckChains(dt);
    ParseResult e{};
    char session[] = "fuzz-session";
    e.session = session;
    AnyEntry* host = dt.Insert(1, kHost, st.Insert("fuzz.example.com"));
    if (host && !VisitFind(&host->host, st.Insert("Fuzz/1.0"), 1700000000, &e, &st)) abort();
    VisitExpire(0, &st);
    if (VisitOpenCount() != 0) abort();
    VisitFini(false);
    // Only a write can fail here, and the folder is the fuzzer's own.
    if (!VisitDelSet(1, &st)) abort();
    VisitRef(&st);
    if (!st.Validate()) abort();
  }
  MPDelete(pool);
  unlink(path.c_str());
  return 0;
}
