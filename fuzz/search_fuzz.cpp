// Runs the input, as a referrer would reach crunching, through the query walk,
// the search-term test, phrase cleaning and word splitting, and through the
// domain, engine and proxy-cluster lookups. Every walk must end, every result
// must stay within its buffer, and phrases must keep their clean form.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/coding.h"
#include "process/domains.h"
#include "process/search.h"

namespace {

void CheckPhrase(const char* phrase) {
  size_t n = std::strlen(phrase);
  if (n >= static_cast<size_t>(kPhraseSize)) std::abort();
  if (n > 0 && (phrase[0] == ' ' || phrase[n - 1] == ' ')) std::abort();
  if (std::strstr(phrase, "  ")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const char* q = text.c_str();
  // The query walk: each step moves on, and the walk ends at the text's end.
  const char* p = q;
  const char* end = q + std::strlen(q);
  for (;;) {
    int v, e, n;
    QueryToken(p, &v, &e, &n);
    if (n < 1) break;
    if (v < 0 || v > e || e > n || p + n > end) std::abort();
    if (SearchTermP(p, e - v) || e - v > 0) {
      char phrase[kPhraseSize + 8];
      std::memset(phrase, 0x55, sizeof phrase);
      CleanPhrase(phrase, p + v, e - v, kPhraseSize);
      if (static_cast<unsigned char>(phrase[kPhraseSize]) != 0x55) std::abort();
      CheckPhrase(phrase);
      char* cursor = phrase;
      int words = 0;
      while (char* w = GetAWord(&cursor)) {
        if (std::strlen(w) < 2 || ++words > kPhraseSize) std::abort();
      }
    }
    p += n;
  }
  // The same text split as a phrase.
  std::string copy = text.substr(0, std::strlen(q));
  char* cursor = copy.data();
  size_t words = 0;
  while (GetAWord(&cursor)) {
    if (++words > copy.size()) std::abort();
  }
  // Domains and clusters of the text as a host and as a URL.
  char out[kSLDSize + 8];
  std::memset(out, 0x55, sizeof out);
  FigureSLD(q, out);
  SLDfromURL(out, q);
  ClustNameTran(out, q, kSLDSize);
  if (static_cast<unsigned char>(out[kSLDSize]) != 0x55) std::abort();
  SLDNotISP(q);
  SrchEngTran(q);
  ClustBaseName(q);
  if (size >= 4) {
    uint32_t a = DecodeFixed32BE(data);
    uint32_t base = ClustIPTran(a);
    if (base && (!ClustBaseIP(base) || ClustIPTran(base))) std::abort();
  }
  return 0;
}
