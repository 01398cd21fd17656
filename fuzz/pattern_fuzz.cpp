// Input: pattern, "\n", text, "\n", template. Compiles the pattern both ways,
// matches it, applies the template, and runs the direct matcher on the same
// texts. Expressions run under their match limits, so none may stall.
#include <cstdint>
#include <cstring>
#include <string>

#include "common/pattern.h"
#include "common/pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (MPInit(), true);
  (void)ready;
  std::string input(reinterpret_cast<const char*>(data), size);
  for (char& c : input) {
    if (c == 0) c = ' ';
  }
  size_t first = input.find('\n');
  std::string pattern = input.substr(0, first);
  std::string rest = first == std::string::npos ? "" : input.substr(first + 1);
  size_t second = rest.find('\n');
  std::string text = rest.substr(0, second);
  std::string templ = second == std::string::npos ? "*" : rest.substr(second + 1);

  void* pool = MPNew();
  PatUsePool(pool);
  for (bool fold : {false, true}) {
    unsigned char compiled[512];
    int used = 0, parts = 0, erroffset = 0;
    const char* error = nullptr;
    if (!PatCompile(pattern.c_str(), fold, compiled, sizeof compiled, &used, &parts, &error,
                    &erroffset)) {
      continue;
    }
    PatInvert(compiled);
    int captures[kPatVector];
    PatMatch(compiled, text.c_str(), nullptr, 0);
    if (PatMatch(compiled, text.c_str(), captures, kPatVector)) {
      unsigned char rep[128];
      if (PatRepCompile(templ.c_str(), fold ? 1 : 2, rep, sizeof rep, &used, parts, &error,
                        &erroffset) || error != nullptr) {
        char out[64];
        PatReplace(rep, out, sizeof out, text.c_str(), captures, kPatVector);
      }
    }
  }
  PatUsePool(nullptr);
  OPatMatch(pattern.c_str(), text.c_str());
  if (pattern.empty() || pattern[0] != '\'') PatEasyMatch(pattern.c_str(), text.c_str());
  MPDelete(pool);
  return 0;
}
