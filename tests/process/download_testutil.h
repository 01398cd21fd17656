// Helpers shared by the download and folder download tests.
#pragma once

#include <dirent.h>

#include <set>
#include <string>

// The names in a folder, hidden ones included, without "." and "..".
inline std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  DIR* d = opendir(folder.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
  closedir(d);
  return names;
}
