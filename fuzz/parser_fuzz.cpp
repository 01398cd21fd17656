// Feeds arbitrary bytes to the log line parser. The first byte chooses the
// options: bit 0 day-first dates, bit 1 queries kept in the path, bit 2 a user
// format (the text up to the first form feed), bit 3 a saved state (the next
// 248 bytes). The rest is parsed as a log, line by line, in a buffer of its
// exact size, and the state is saved and restored afterwards.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/parser_input.h"
#include "process/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t flags = 0;
  ParseLogs parser = ParserOfInput(data, size, &flags);
  if ((flags & 8) && size >= 248) {
    std::vector<uint8_t> state(data, data + 248);
    parser.PutState(state.data());
    data += 248;
    size -= 248;
  }
  std::vector<char> buf(data, data + size);
  buf.push_back(0);
  size_t at = 0;
  while (at < size) {
    ParseResult r;
    const int rc = parser.ParseLine(buf.data() + at, &r);
    if (rc != 0 && rc != 2 && rc != 3) __builtin_trap();
    if (rc == 3) {
      // Every text of an entry lies inside the buffer or the path buffer.
      const char* texts[] = {r.host,   r.path,    r.query,    r.referrer, r.agent,
                             r.user,   r.method,  r.protocol, r.domain,   r.server,
                             r.cookie, r.session, r.language};
      for (const char* t : texts) {
        if (!t) continue;
        const bool in_line = t >= buf.data() && t < buf.data() + buf.size();
        const bool in_path = t >= parser.path_buf && t < parser.path_buf + sizeof parser.path_buf;
        if (!in_line && !in_path) __builtin_trap();
        (void)std::strlen(t);
      }
    }
    if (r.length == 0) __builtin_trap();  // a reader must always move on
    at += r.length;
  }
  unsigned char saved[156];
  parser.GetState(saved, sizeof saved);
  ParseLogs again(0, 0);
  again.PutState(saved);
  unsigned char twice[156];
  again.GetState(twice, sizeof twice);
  if (std::memcmp(saved, twice, 154) != 0) __builtin_trap();
  return 0;
}
