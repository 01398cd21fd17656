// Loads arbitrary bytes as a saved data table. Input that starts like a gzip
// stream is the file itself; any other input is the uncompressed image, its
// last page filled up with zeros, compressed here (so that mutations reach the
// page layout). Whatever the bytes, the load must end in a table (loaded or
// empty) that can be searched, sorted, packed, saved and added to.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/filespec.h"
#include "common/pool.h"
#include "database/datatable.h"
#include "database/strtable.h"
#include "fuzz/fuzz_folder.h"

namespace {

const std::string& Folder() {
  static const std::string& dir = (static_cast<void>(MPInit()), qel_fuzz::Folder("datatable_fuzz"));
  return dir;
}

void WriteInput(const std::string& path, const uint8_t* data, size_t size) {
  if (size >= 2 && data[0] == 0x1F && data[1] == 0x8B) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    return;
  }
  std::vector<uint8_t> image(data, data + size);
  if (image.size() > 20) {
    const size_t pages = (image.size() - 20 + sizeof(DtData) - 1) / sizeof(DtData);
    image.resize(20 + pages * sizeof(DtData), 0);
  }
  gzFile f = gzopen(path.c_str(), "wb1");
  if (!f) abort();
  if (!image.empty() && gzwrite(f, image.data(), static_cast<unsigned>(image.size())) <= 0) abort();
  gzclose(f);
}

unsigned char All(DataHeader*, void*) { return 1; }
unsigned char Odd(DataHeader* r, void*) { return r->name & 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = Folder() + "/report.dat";
  WriteInput(path, data, size);
  void* pool = MPNew();
  FileSpec file;
  file.SetPath(path.c_str());
  {
    StringTable strings(pool);
    DataTable table(file, pool, strings, true);
    // Strings are only trusted after validation, as at start-up.
    const bool sound = table.Validate();
    long n = 0;
    for (long id = table.First(); id; id = table.Next(id)) {
      AnyEntry* rec = table.Get(id);
      if (!rec) abort();
      if (++n > table.Count()) abort();
      if (!(rec->h.flags & FLAG_KEY2)) {
        AnyEntry* found = table.Find(rec->h.set, rec->h.type | (rec->h.flags << 8), rec->h.name);
        if (!found || found->h.type != rec->h.type || found->h.name != rec->h.name) abort();
      }
    }
    if (n != table.Count()) abort();
    for (int type = 1; type < NumberOfTypes; ++type) {
      table.DTSortType(type, sort_funct[type % kSortKeys]);
      table.SortSelect(type, DTByHits, Odd, nullptr);
    }
    if (sound) {
      table.DropType(kHost, Odd, nullptr);
      table.DropType(kDay, All, nullptr);
    }
    table.Idle();
    if (!table.Insert(1, kHost | (FLAG_NUMBER << 8), 0x7F000001)) abort();
    if (sound && !table.Validate()) abort();
    FileSpec out;
    out.SetPath((Folder() + "/out.dat").c_str());
    if (!table.Write(out)) abort();
  }
  MPDelete(pool);
  unlink(path.c_str());
  return 0;
}
