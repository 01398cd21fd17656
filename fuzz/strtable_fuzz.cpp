// Loads arbitrary bytes as a saved string table. Whatever the bytes, the load
// must end in a sound table (loaded or empty) that takes new texts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/filespec.h"
#include "common/pool.h"
#include "database/strtable.h"

namespace {

const std::string& InputPath() {
  static const std::string path = [] {
    MPInit();
    char dir[] = "/tmp/strtable_fuzzXXXXXX";
    if (!mkdtemp(dir)) abort();
    return std::string(dir) + "/report.str";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = InputPath();
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);

  void* pool = MPNew();
  FileSpec file;
  file.SetPath(path.c_str());
  {
    StringTable table(file, pool, true);
    if (!table.Validate()) abort();
    for (STID id = table.First(); id; id = table.Next(id)) {
      const char* text = table.Get(id);
      if (table.Find(text) != id) abort();
      table.Ref(id);
      table.UnRef(id);
    }
    STID added = table.Insert("/fuzz/added.html");
    if (!added || table.Find("/fuzz/added.html") != added) abort();
    table.UnRef(added);
    table.Idle();
    if (!table.Validate()) abort();
  }
  MPDelete(pool);
  unlink(path.c_str());
  return 0;
}
