// Runs every field cleaner over the input text, each on a heap copy of exactly
// the text's size, so a read or write past it is a sanitizer report. Checks that
// no cleaner makes its text longer, that the lengths and pointers they return
// describe the cleaned text, and that the host, language and (on text
// without escapes) path cleaners are idempotent.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "process/cleaners.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// A fresh exact-size copy of the text.
std::unique_ptr<char[]> Copy(const std::string& text) {
  std::unique_ptr<char[]> buf(new char[text.size() + 1]);
  std::memcpy(buf.get(), text.c_str(), text.size() + 1);
  return buf;
}

template <typename F>
std::string Clean(const std::string& text, F clean) {
  auto buf = Copy(text);
  clean(buf.get());
  std::string out(buf.get());
  Check(out.size() <= text.size());
  return out;
}

bool Within(const char* p, const char* buf, size_t size) { return p >= buf && p < buf + size; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The fields of a log line end at their first NUL.
  const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  const size_t n = text.size();

  const std::string host = Clean(text, [](char* t) { logfield::CleanHost(t); });
  Check(Clean(host, [](char* t) { logfield::CleanHost(t); }) == host);
  Check(host.empty() || host.back() != '.');
  Check(host.find(':') == std::string::npos);

  const std::string lang = Clean(text, CleanLang);
  Check(Clean(lang, CleanLang) == lang);

  const std::string domain = Clean(text, CleanDomain);
  Check(domain.empty() || domain.back() != '.');
  Check(domain.find('@') == std::string::npos);

  Clean(text, [](char* t) { CleanSearch(t, false); });
  Clean(text, [](char* t) { CleanSearch(t, true); });

  for (bool lower : {false, true}) {
    auto buf = Copy(text);
    const uint32_t length = CleanFileName(buf.get(), lower);
    Check(length <= kCleanPathMax && length <= n && length == std::strlen(buf.get()));
    const std::string cleaned(buf.get());
    // Without escapes, a second pass finds nothing more to do.
    if (text.find_first_of("%\\") == std::string::npos && length < kCleanPathMax)
      Check(Clean(cleaned, [&](char* t) { CleanFileName(t, lower); }) == cleaned);
    const char* path = nullptr;
    uint32_t path_len = length;
    if (FileIsURL(buf.get(), &path, &path_len)) {
      Check(std::strlen(buf.get()) < length);
      if (path == kTextSlash) {
        Check(path_len == 1);
      } else {
        Check(Within(path, buf.get(), length) && *path == '/');
        Check(path_len == std::strlen(path));
      }
    } else {
      Check(cleaned == buf.get());
    }
  }

  {
    auto buf = Copy(text);
    uint32_t length = 0;
    const char* query = CleanReferrer(buf.get(), &length);
    const size_t cleaned = std::strlen(buf.get());
    Check(cleaned <= n);
    if (query) {
      Check(Within(query, buf.get(), cleaned) && (*query == '?' || *query == ';'));
      Check(length == static_cast<uint32_t>(query - buf.get()));
    } else {
      Check(length == cleaned);
    }
  }

  {
    auto buf = Copy(text);
    const char* ext = FigureExtension(buf.get());
    if (ext != kTextNone && ext != kTextSlash && !Within(ext, buf.get(), n + 1))
      Check(std::strlen(ext) <= static_cast<size_t>(kExtensionMax));
  }

  // The directory prefix into buffers of every small size and one roomy one.
  for (long room : {0L, 1L, 2L, 3L, 4L, 7L, 16L, 1024L}) {
    std::unique_ptr<char[]> out(new char[room > 0 ? room : 1]);
    const int levels = n ? static_cast<unsigned char>(text[0]) % 5 : 1;
    DirName(out.get(), text.c_str(), levels, room);
    if (room >= 2) {
      const size_t len = std::strlen(out.get());
      Check(len < static_cast<size_t>(room) && len > 0 && out[len - 1] == '/');
    }
  }

  if (size >= 8) {
    uint32_t bytes, time;
    std::memcpy(&bytes, data, 4);
    std::memcpy(&time, data + 4, 4);
    const int bucket = LogBPS(bytes, time);
    Check(bucket >= 1 && bucket <= 41);  // 4 GB in 1/20 s: 33 + 9 - 1
  }
  return 0;
}
