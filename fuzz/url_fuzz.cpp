// Takes hostile texts through the URL functions: NetParseURL and NetMaskURL,
// ResolveRelativeURL and NormalizeURL in buffers of exactly the size they are
// given, and CGIParsePost. Byte 0 picks the buffer sizes; the rest is split at
// its first two line feeds into a URL (also the base), a relative URL and a
// form body. Checks that every result is terminated inside its buffer, that a
// password NetParseURL finds never survives NetMaskURL (the masked URL parses
// with "****" as its password and the same host and port), and that form
// fields point into the text they were split from. The relative URL also
// serves as the password of URLs built around it, which must mask to exactly
// the URL without it and, with the password percent-encoded, parse back.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/netclient.h"
#include "common/webutil.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& input) {
  std::fprintf(stderr, "url_fuzz: %s (input \"%s\")\n", what, input.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

template <size_t N>
void CheckField(const char (&field)[N], const char* what, const std::string& input) {
  if (strnlen(field, N) >= N) Fail(what, input);
}

void CheckParsed(const NetParsedURL& p, const std::string& input) {
  CheckField(p.scheme, "scheme not terminated", input);
  CheckField(p.host, "host not terminated", input);
  CheckField(p.path, "path not terminated", input);
  CheckField(p.user, "user not terminated", input);
  CheckField(p.password, "password not terminated", input);
  if (!p.path[0]) Fail("an empty path", input);
}

void CheckMasking(const std::string& url, size_t small) {
  NetParsedURL parsed;
  NetParseURL(url.c_str(), &parsed);
  CheckParsed(parsed, url);

  std::vector<char> masked(url.size() + 8);
  NetMaskURL(url.c_str(), masked.data(), static_cast<long>(masked.size()));
  if (strnlen(masked.data(), masked.size()) >= masked.size()) Fail("masked URL not terminated", url);
  if (parsed.password[0]) {
    NetParsedURL again;
    NetParseURL(masked.data(), &again);
    if (std::strcmp(again.password, "****") != 0) Fail("a password survived masking", url);
    if (std::strcmp(again.host, parsed.host) != 0 || again.port != parsed.port)
      Fail("masking changed the host", url);
  }
  // A buffer too small for the URL still ends in a NUL inside it.
  std::vector<char> cut(small);
  NetMaskURL(url.c_str(), cut.data(), static_cast<long>(cut.size()));
  if (strnlen(cut.data(), cut.size()) >= cut.size()) Fail("cut masked URL not terminated", url);
}

// Any password at all masks to "****": written as it is ('@' aside, which no
// parser could tell from the host's), or with '/', '?', '#', '@', ':' and '%'
// percent-encoded, when it must also parse back, with the host and path as built.
void CheckBuiltLogin(const std::string& relative) {
  static const char kExpected[] = "ftp://u:****@host.example/logs/";
  std::string raw, encoded;
  for (char c : relative) {
    if (c != '@') raw += c;
    if (std::strchr("/?#@:%", c)) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      encoded += hex;
    } else {
      encoded += c;
    }
  }
  // A raw password that begins like a port ("2024") and holds a '?' or '#'
  // reads as a port and a query: nothing marks its '@' as the login's end.
  size_t digits = 0;
  while (digits < raw.size() && raw[digits] >= '0' && raw[digits] <= '9') ++digits;
  const bool like_port = digits > 0 && (digits == raw.size() || std::strchr("/?#", raw[digits]));
  const bool ambiguous = like_port && raw.find_first_of("?#") != std::string::npos;
  for (const std::string* password : {&raw, &encoded}) {
    if (password == &raw && ambiguous) continue;
    const std::string url = "ftp://u:" + *password + "@host.example/logs/";
    std::vector<char> masked(url.size() + 8);
    NetMaskURL(url.c_str(), masked.data(), static_cast<long>(masked.size()));
    if (std::strcmp(masked.data(), kExpected) != 0) Fail("a password survived masking", url);
  }
  const std::string url = "ftp://u:" + encoded + "@host.example/logs/";
  NetParsedURL parsed;
  NetParseURL(url.c_str(), &parsed);
  if (std::strcmp(parsed.host, "host.example") != 0 || std::strcmp(parsed.path, "/logs/") != 0 ||
      std::strcmp(parsed.user, "u") != 0 || parsed.port != 21)
    Fail("an encoded password moved into the host or path", url);
  if (encoded.size() < sizeof parsed.password && relative != parsed.password)
    Fail("an encoded password did not decode to itself", url);
}

void CheckResolve(const std::string& base, const std::string& relative, size_t size) {
  std::vector<char> out(size);
  ResolveRelativeURL(base.c_str(), relative.c_str(), out.data(), static_cast<long>(size));
  if (strnlen(out.data(), size) >= size) Fail("resolved URL not terminated", base + " | " + relative);
  // Normalising again inside the same buffer stays inside it.
  NormalizeURL(out.data(), static_cast<long>(size));
  if (strnlen(out.data(), size) >= size) Fail("renormalised URL not terminated", base + " | " + relative);
}

void CheckNormalize(const std::string& url, size_t spare) {
  std::vector<char> buffer(url.size() + 1 + spare);
  std::memcpy(buffer.data(), url.c_str(), url.size() + 1);
  NormalizeURL(buffer.data(), static_cast<long>(buffer.size()));
  if (strnlen(buffer.data(), buffer.size()) >= buffer.size()) Fail("normalised URL not terminated", url);
}

void CheckPost(const std::string& body, int max) {
  std::vector<char> text(body.c_str(), body.c_str() + body.size() + 1);
  std::vector<CGIFormFld> fields(static_cast<size_t>(max > 0 ? max : 1));
  const int n = CGIParsePost(text.data(), fields.data(), max);
  if (n < 0 || n > max) Fail("a field count past the limit", body);
  const char* begin = text.data();
  const char* end = begin + text.size();
  for (int i = 0; i < n; ++i) {
    const CGIFormFld& f = fields[static_cast<size_t>(i)];
    for (const char* s : {f.name, f.value}) {
      if (s < begin || s >= end) Fail("a form field outside its text", body);
      if (!std::memchr(s, '\0', static_cast<size_t>(end - s))) Fail("a form field without its end", body);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 8192) return 0;
  const uint8_t sizes = data[0];
  // Texts end at a NUL, as they would in the program.
  std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  rest = rest.substr(0, std::strlen(rest.c_str()));
  std::string pieces[3];
  size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    size_t lf = i < 2 ? rest.find('\n', at) : std::string::npos;
    pieces[i] = rest.substr(at, lf == std::string::npos ? std::string::npos : lf - at);
    if (lf == std::string::npos) break;
    at = lf + 1;
  }
  const std::string& url = pieces[0];
  const std::string& relative = pieces[1];

  CheckMasking(url, 1 + (sizes & 15));
  CheckMasking(relative, 1 + (sizes >> 4));
  CheckBuiltLogin(relative);
  // Sizes from one byte to well past the longest text.
  const size_t resolve_size = (sizes & 0x80) ? 4096 : 1 + (sizes & 0x7F) * 4;
  CheckResolve(url, relative, resolve_size);
  CheckResolve(relative, url, 1 + (sizes & 0x3F));
  CheckNormalize(url, sizes & 3);
  CheckNormalize(relative, (sizes >> 2) & 3);
  CheckPost(pieces[2], 1 + (sizes & 7));
  (void)AbsoluteURL(url.c_str());
  return 0;
}
