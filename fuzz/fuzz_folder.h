// The folder a fuzz target writes its files in: made once (in /dev/shm where
// it can be, else /tmp) and removed with whatever is left in it when the
// program ends, so neither fuzzing nor the corpus replay leaves a tree behind.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace qel_fuzz {

// The folder of this program (one per program: the first stem names it);
// the program stops when none can be made.
inline const std::string& Folder(const char* stem) {
  static const std::string dir = [stem] {
    std::string name;
    for (const char* root : {"/dev/shm/", "/tmp/"}) {
      name = std::string(root) + stem + "XXXXXX";
      if (mkdtemp(name.data())) break;
      name.clear();
    }
    if (name.empty()) abort();
    static std::string to_remove;
    to_remove = name;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(to_remove, ignored);
    });
    return name;
  }();
  return dir;
}

}  // namespace qel_fuzz
