// Checks the cut a log's reading thread makes for its workers on arbitrary
// bytes: wherever RACutLength gives a length, the parser consumes exactly it
// and reads the line in a copy (its bytes, the byte after it, a NUL) as in
// the whole buffer: the same kind, fields and state. The first byte chooses
// the options as for the parser target: bit 0 day-first dates, bit 1
// queries kept in the path, bit 2 a user format (the text up to the first
// form feed). The rest is read as a log, line by line, as a direct read does.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/parser_input.h"
#include "process/parser.h"
#include "process/readahead.h"

namespace {

bool SameText(const char* a, const char* a_base, const char* a_path, const char* b, const char* b_base,
              const char* b_path) {
  if ((a == nullptr) != (b == nullptr)) return false;
  if (a == nullptr) return true;
  // Each lies at the same place of its line or is the same joined path or constant.
  const bool a_in = a >= a_base && a < a_path, b_in = b >= b_base && b < b_path;
  if (a_in != b_in) return false;
  if (a_in && a - a_base != b - b_base) return false;
  return std::strcmp(a, b) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  ParseLogs parser = ParserOfInput(data, size);
  std::vector<char> buf(data, data + size);
  buf.push_back(0);
  size_t at = 0;
  while (at < size) {
    char* line = buf.data() + at;
    const int avail = static_cast<int>(size - at);
    if (line[0] == '\0') {
      while (at < size && buf[at] == '\0') at++;
      continue;
    }
    const uint32_t cut = RACutLength(line, avail);
    std::vector<char> copy;
    ParseLogs worker = parser;
    if (cut != 0) {
      if (cut > static_cast<uint32_t>(avail)) __builtin_trap();
      copy.assign(line, line + cut + 1);
      copy.push_back(0);
    }
    ParseResult r;
    const int rc = parser.ParseLine(line, &r, avail);
    uint32_t length = r.length == 0 ? 1 : r.length;
    if (length > static_cast<uint32_t>(avail)) length = static_cast<uint32_t>(avail);
    if (cut != 0) {
      ParseResult w;
      const int in_copy = static_cast<int>(cut) + (copy[cut] != '\0' ? 1 : 0);
      const int wrc = worker.ParseLine(copy.data(), &w, in_copy);
      uint32_t wlength = w.length == 0 ? 1 : w.length;
      if (wlength > static_cast<uint32_t>(in_copy)) wlength = static_cast<uint32_t>(in_copy);
      if (length != cut || wlength != cut || wrc != rc) __builtin_trap();
      ParseStateKey key;
      parser.TakeStateKey(&key);
      if (!worker.SameStateKey(key)) __builtin_trap();
      if (rc == kParseEntry) {
        if (r.year != w.year || r.month != w.month || r.day != w.day || r.hour != w.hour ||
            r.minute != w.minute || r.second != w.second || r.status != w.status || r.bytes != w.bytes ||
            r.xfer_time != w.xfer_time)
          __builtin_trap();
        const char* const mine[] = {r.host,     r.path,  r.query, r.status_text, r.referrer,
                                    r.agent,    r.user,  r.method, r.protocol,   r.domain,
                                    r.server,   r.cookie, r.session, r.language};
        const char* const theirs[] = {w.host,     w.path,  w.query, w.status_text, w.referrer,
                                      w.agent,    w.user,  w.method, w.protocol,   w.domain,
                                      w.server,   w.cookie, w.session, w.language};
        for (size_t i = 0; i < sizeof mine / sizeof mine[0]; i++)
          if (!SameText(mine[i], line, line + cut + 1, theirs[i], copy.data(), copy.data() + cut + 1))
            __builtin_trap();
      }
    }
    at += length;
  }
  return 0;
}
