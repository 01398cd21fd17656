// File helpers the tests share: a temporary folder that goes with everything
// in it, whole-file reads and writes, and gzip files both ways (every member
// of a file read in turn).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qel_test {

// A fresh folder under /tmp, removed with its contents by the destructor.
class TempFolder {
 public:
  explicit TempFolder(const std::string& stem = "qel-test") {
    std::string name = "/tmp/" + stem + "-XXXXXX";
    if (mkdtemp(name.data())) path_ = name;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  // The folder, empty when it could not be made.
  const std::string& path() const { return path_; }
  // A name inside the folder.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;  // owned: removed with the object
};

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

template <class Bytes>
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}
inline void WriteFile(const std::string& path, const char* text) { WriteFile(path, std::string(text)); }

// The decompressed bytes of every gzip member of the file (a plain file
// reads as it is); empty when it cannot be opened.
inline std::vector<uint8_t> Gunzip(const std::string& path) {
  std::vector<uint8_t> out;
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) return out;
  uint8_t buffer[65536];
  int n;
  while ((n = gzread(gz, buffer, sizeof buffer)) > 0) out.insert(out.end(), buffer, buffer + n);
  gzclose(gz);
  return out;
}

// Writes bytes as one gzip member (mode as gzopen takes it: "wb1", "wb9").
template <class Bytes>
void Gzip(const std::string& path, const Bytes& bytes, const char* mode = "wb1") {
  gzFile gz = gzopen(path.c_str(), mode);
  ASSERT_NE(gz, nullptr) << path;
  if (!bytes.empty()) {
    ASSERT_EQ(gzwrite(gz, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
  }
  ASSERT_EQ(gzclose(gz), Z_OK);
}

}  // namespace qel_test
