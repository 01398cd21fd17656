// Reads the input as a keyword-line file through the tokenizer, with the reads
// chosen by the first byte of each line, as a links-database reader would.
// Every line must end in finite steps and no read may pass the stream's buffer.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/filespec.h"
#include "common/pool.h"
#include "common/tokenize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (MPInit(), true);
  (void)ready;
  // One scratch file for every input, removed when the program ends.
  static char path_buffer[] = "/tmp/tokenize_fuzz.XXXXXX";
  static const std::string path = [] {
    const int fd = mkstemp(path_buffer);
    if (fd >= 0) close(fd);
    std::atexit([] { unlink(path_buffer); });
    return std::string(path_buffer);
  }();
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, out);
  std::fclose(out);

  void* pool = MPNew();
  FileSpec spec;
  spec.SetPath(path.c_str());
  {
    Tokenize t(spec, pool);
    static const char* const kKeywords[] = {"URL", "DOMAIN", "COOKIE", "VALUE", "PATH", "STOP", "END", nullptr};
    char buffer[64];
    uint32_t last_line = 0;
    for (size_t steps = 0; !t.EndOfFileP(); ++steps) {
      if (steps > size + 2) std::abort();  // every line release consumes a byte
      if (t.LineNo() <= last_line && last_line != 0) std::abort();
      last_line = t.LineNo();
      const int which = t.MatchVect(kKeywords);
      t.MatchList("URL", "END", nullptr);
      for (int field = 0; field < 8 && !t.EndOfLineP(); ++field) {
        switch ((which + field + t.GetChar()) & 3) {
          case 0:
            t.GetHex();
            break;
          case 1:
            t.GetNumber();
            break;
          case 2:
            t.GetString(buffer, 1 + (field * 13) % static_cast<int>(sizeof buffer));
            break;
          default:
            break;
        }
        t.NextToken();
      }
      t.NextLine();
    }
  }
  MPDelete(pool);
  return 0;
}
