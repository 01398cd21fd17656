// Merges damaged item streams. The input patches a sound stream (so that the
// fuzzer reaches the records instead of failing on the header): byte 0 chooses
// the form, then come patches of {offset: 4 bytes big-endian, length: 1 byte,
// bytes}. Whatever the bytes, the merge must leave sound tables whose string
// counts match the records that hold them, and the result must save and merge
// again.
//
// Byte 0: bit 0 cuts the stream at byte 1 / 256 of its length; bit 1 writes it
// gzip-compressed; bit 2 takes the input after byte 0 as the whole stream;
// bit 3 merges into a table that already holds the sound stream.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/filespec.h"
#include "common/pool.h"
#include "common/text.h"
#include "database/datatable.h"
#include "database/itemstream.h"
#include "database/merge.h"
#include "database/strtable.h"
#include "fuzz/fuzz_folder.h"
#include "fuzz/patch_input.h"

namespace {

struct Setup {
  std::string dir;
  std::vector<uint8_t> base;  // a sound stream, uncompressed
};

STID Text(StringTable& st, const char* text) {
  const STID id = st.Insert(text);
  st.Ref(id);
  return id;
}

const Setup& Base() {
  static const Setup setup = [] {
    MPInit();
    Setup s;
    s.dir = qel_fuzz::Folder("itemstream_fuzz");
    void* pool = MPNew();
    {
      StringTable st(pool);
      DataTable table(pool, st);
      for (int i = 0; i < 6; ++i) {
        AnyEntry* r = table.Insert(1, kRequest, st.Insert(("/p" + std::to_string(i) + ".html").c_str()));
        r->file.hits.hits = i + 1;
        r->file.ext = Text(st, "html");
        r->file.history.hist.day_counts[i] = 3;
      }
      AnyEntry* r = table.Insert(1, kReferrer, st.Insert("http://r.example/"));
      r->refer.ref_domain = Text(st, "r.example");
      r->refer.urls.top[0] = {Text(st, "http://r.example/?a"), 2};
      r = table.Insert(1, kAgent, st.Insert("Mozilla/5.0"));
      r->agent.browser = Text(st, "Safari 412");
      std::string list;
      for (const char* step : {"/p0.html", "/p1.html"}) {
        char code[8];
        PrintBase128(code, Text(st, step));
        if (!list.empty()) list += ',';
        list += code;
      }
      r = table.Insert(1, kPath, st.Insert(list.c_str()));
      r->count.count = 1;
      Data2Header key{};
      key.set = 1;
      key.type = 27;
      key.flags = FLAG_KEY2;
      key.name = st.Insert("Engine");
      key.key2 = st.Insert("phrase");
      table.Insert(&key)->pair.count = 2;
      r = table.Insert(0, kSubReport | FLAG_NUMBER << 8, 1);
      r->set.site_name = Text(st, "Main");
      r = table.Insert(1, kRequestHistory, st.Insert("/p0.html"));
      r->history.months[0] = 4;
      r = table.Insert(1, kYear | FLAG_NUMBER << 8, 2024);
      r->date.hits.bytes = {0, 77};
      FileSpec file;
      std::string path = s.dir + "/base.is";
      file.SetPath(path.c_str());
      if (!DataWriteAll(file, pool, &table, &st, 0, nullptr)) abort();
      s.base = Gunzip(path);
      unlink(path.c_str());
    }
    MPDelete(pool);
    return s;
  }();
  return setup;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes, bool gzip) {
  if (!gzip) {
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

// Every live text's count is one more than the records that hold it (sticky
// counts aside); abort otherwise.
void CheckBalance(DataTable& table, StringTable& st) {
  std::map<STID, int> holders;
  auto hold = [](uint32_t id, void* arg) {
    if (id) ++(*static_cast<std::map<STID, int>*>(arg))[id];
  };
  for (long id = table.First(); id; id = table.Next(id)) {
    const AnyEntry* e = table.Get(id);
    if (DTNameIsString(&e->h)) hold(e->h.name, &holders);
    if (DTKey2IsString(&e->h)) hold(e->h2.key2, &holders);
    DTEachFieldString(e, true, hold, &holders);
    if (e->h.type == kPath && DTNameIsString(&e->h)) {
      const std::string list = st.Get(e->h.name);
      for (const char* p = list.c_str(); *p;) {
        const char* end = nullptr;
        const uint32_t s = ParseBase128(p, &end);
        if (end == p) {
          ++p;
          continue;
        }
        hold(s, &holders);
        p = end;
      }
    }
  }
  for (STID id = st.First(); id; id = st.Next(id)) {
    const int refs = st.GetRef(id);
    if (refs < 63 && refs - 1 != holders[id]) {
      fprintf(stderr, "unbalanced text '%s': count %d, %d holders\n", st.Get(id), refs, holders[id]);
      abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Setup& setup = Base();
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<uint8_t> bytes = PatchedInput(data, size, setup.base);
  const std::string path = setup.dir + "/in.is";
  const std::string again = setup.dir + "/again.is";
  WriteFile(path, bytes, (mode & 2) != 0);

  void* pool = MPNew();
  {
    StringTable st(pool);
    DataTable table(pool, st);
    st.AllowLarge(true);
    table.AllowLarge(true);
    FileSpec file;
    if (mode & 8) {
      const std::string sound = setup.dir + "/sound.is";
      WriteFile(sound, setup.base, false);
      file.SetPath(sound.c_str());
      if (!DataMerge(file, &table, &st, 0)) abort();
      unlink(sound.c_str());
    }
    file.SetPath(path.c_str());
    // A damaged stream may be refused part way; what it merged stays sound
    // and comes back whole through a stream of its own.
    const bool merged = DataMerge(file, &table, &st, mode >> 4);
    if (!st.Validate() || !table.Validate()) abort();
    CheckBalance(table, st);
    FileSpec out;
    out.SetPath(again.c_str());
    if (!DataWriteAll(out, pool, &table, &st, 0, nullptr)) abort();
    StringTable st2(pool);
    DataTable table2(pool, st2);
    st2.AllowLarge(true);
    table2.AllowLarge(true);
    if (!DataMerge(out, &table2, &st2, 0)) abort();
    if (merged && table2.Count() != table.Count()) abort();
    CheckBalance(table2, st2);
    unlink(again.c_str());
  }
  MPDelete(pool);
  unlink(path.c_str());
  return 0;
}
