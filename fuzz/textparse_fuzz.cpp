// The text readers that network input reaches: Base64 of the Authorization
// header (into a buffer of a chosen size), HTTP dates of request headers, the
// short date of forms, base-128 codes and decimal numbers. The first byte picks
// the decode buffer's size; the rest is the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/dates.h"
#include "common/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t dest_size = data[0] % 64;
  std::vector<char> text(reinterpret_cast<const char*>(data) + 1, reinterpret_cast<const char*>(data) + size);
  text.push_back(0);
  const char* s = text.data();

  // An exact heap block: any write past dest_size is seen by the sanitizer.
  char* dest = static_cast<char*>(std::malloc(dest_size ? dest_size : 1));
  if (Base64Decode(dest, dest_size, s) && std::strlen(dest) >= dest_size) std::abort();
  std::free(dest);

  uint32_t t = 0;
  if (ParseGMT(s, &t)) {
    // Whatever parses prints as a date that parses back to the same moment.
    char printed[kDate822Size];
    PrintDate822(t, printed);
    uint32_t again = 1;
    if (!ParseGMT(printed, &again) || again != t) std::abort();
  } else if (t != kNoTime) {
    std::abort();
  }
  if (ParseDate(s, &t) && t % 86400 != 0) std::abort();  // always a midnight

  const char* end = nullptr;
  ParseBase128(s, &end);
  if (end < s || end > s + std::strlen(s)) std::abort();
  my_atol(s);
  GetMonth(s);
  SkipSpace(s);
  IsStrIn(s, "Mozilla/5.0 (compatible; bot)");
  Match(s, "GET /index.html");
  return 0;
}
