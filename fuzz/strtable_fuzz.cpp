// Loads damaged string-table files. The input patches a sound saved table
// (so that the fuzzer reaches the page checks instead of failing on gzip
// framing): byte 0 chooses how the result is written, then come patches of
// {offset: 4 bytes big-endian, length: 1 byte, bytes}. Whatever the bytes,
// the load must end in a sound table (loaded or empty) that takes new texts.
//
// Byte 0: bit 0 cuts the file at byte 1 / 256 of its length; bit 1 writes it
// without gzip; bit 2 writes the input after byte 0 as the whole file, as it is.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/filespec.h"
#include "common/pool.h"
#include "database/strtable.h"
#include "fuzz/fuzz_folder.h"
#include "fuzz/patch_input.h"

namespace {

struct Setup {
  std::string dir;
  std::vector<uint8_t> base;  // a sound table, uncompressed
};

const Setup& Base() {
  static const Setup setup = [] {
    MPInit();
    Setup s;
    s.dir = qel_fuzz::Folder("strtable_fuzz");
    void* pool = MPNew();
    {
      StringTable table(pool);
      std::vector<STID> ids;
      for (int i = 0; i < 60; ++i)
        ids.push_back(table.Insert(("/dir/" + std::to_string(i * 37) + "/page.html").c_str()));
      for (int i = 0; i < 60; i += 7) table.UnRef(ids[i]);
      FileSpec file;
      std::string path = s.dir + "/base.str";
      file.SetPath(path.c_str());
      if (!table.Write(file)) abort();
      s.base = Gunzip(path);
      unlink(path.c_str());
    }
    MPDelete(pool);
    return s;
  }();
  return setup;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, bool raw) {
  if (raw) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
    fclose(f);
    return;
  }
  gzFile gz = gzopen(path.c_str(), "wb1");
  if (!gz) abort();
  if (!bytes.empty() && gzwrite(gz, bytes.data(), bytes.size()) != static_cast<int>(bytes.size())) abort();
  gzclose(gz);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Setup& setup = Base();
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> bytes = PatchedInput(data, size, setup.base);
  const std::string path = setup.dir + "/report.str";
  WriteFile(path, bytes, (mode & 6) != 0);

  void* pool = MPNew();
  FileSpec file;
  file.SetPath(path.c_str());
  {
    StringTable table(file, pool, true);
    if (!table.Validate()) abort();
    for (STID id = table.First(); id; id = table.Next(id)) {
      if (table.Find(table.Get(id)) != id) abort();
    }
    STID added = table.Insert("/fuzz/added.html");
    if (!added || table.Find("/fuzz/added.html") != added) abort();
    for (STID id = table.First(); id; id = table.Next(id)) table.UnRef(id);
    table.Idle();
    if (!table.Validate()) abort();
  }
  MPDelete(pool);
  unlink(path.c_str());
  return 0;
}
