/*
 * Serves images by exact name from memory, looking first through the user's replacements and then
 * through the compiled-in tables. PreLoadOverrideArt fills one shared list that DoBuiltinArt only
 * reads, so loading has to be finished before requests are handled. Both sources pass through the
 * same copying step, which checks the size before it touches the buffer.
 */
#include "server/art.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/errqueue.h"
#include "common/filespec.h"
#include "common/pool.h"
#include "config/cfgfile.h"
#include "process/cleaners.h"

namespace {

// The user's images, loaded once before the server starts and only read
// afterwards. A file that could not be loaded keeps size 0, so the built-in
// image of its name stays in use.
struct UserArt {
  std::string name;
  std::vector<unsigned char> bytes;
};
std::vector<UserArt> override_art;

bool Serve(CGIHeadRec* header, const char* name, const unsigned char* data, long size, char* buffer,
           long* length) {
  if (size > kMaxArtSize) {
    std::snprintf(ErrStr(), kErrSlotSize, "Art too large (%ld/%ld).", size, kMaxArtSize);
    return false;
  }
  std::memcpy(buffer, data, static_cast<size_t>(size));
  *length = size;
  CGIHeader(header, kResultOK, GuessMime(FigureExtension(name)), 0, size, nullptr);
  return true;
}

}  // namespace

bool DoBuiltinArt(CGIHeadRec* header, const char* name, char* buffer, long* length) {
  *length = 0;
  for (const UserArt& art : override_art)
    if (!art.bytes.empty() && art.name == name)
      return Serve(header, name, art.bytes.data(), static_cast<long>(art.bytes.size()), buffer, length);
  for (int i = 0; i < file_count; i++)
    if (std::strcmp(file_names[i], name) == 0) return Serve(header, name, file_data[i], file_lens[i], buffer, length);
  std::snprintf(ErrStr(), kErrSlotSize, "404:Art resource not found '%s'.", name);
  return false;
}

void PreLoadOverrideArt() {
  override_art.clear();
  FileSpec folder;
  CFGDefPath(folder);
  if (folder.SetSubDir("userart")) {
    // The scan only gathers names. Opening the files in a second pass, each with a fresh FileSpec,
    // leaves the scanning one unchanged while it runs.
    for (folder.ScanContents(); !folder.ScanAtEndP(); folder.ScanNext()) {
      if (folder.ScanHiddenP() || folder.ScanDirectoryP()) continue;
      char name[FS_NAME_BUFFER];
      folder.GetName(name);
      override_art.push_back({name, {}});
    }
  }
  for (UserArt& art : override_art) {
    FileSpec file;
    CFGDefPath(file);
    file.SetSubDir("userart");
    // A name that cannot be set counts as size 0, so the range check below turns it away together
    // with empty files.
    int64_t size = file.SetName(art.name.c_str()) ? file.GetSize() : 0;
    if (size < 1 || size > kMaxUserArt) {
      std::printf("Invalid file size (%ld/%d) on user art '%s'.\n", static_cast<long>(size),
                  static_cast<int>(kMaxUserArt), art.name.c_str());
      continue;
    }
    FILE* f = file.Fopen("rb");
    if (!f) continue;
    art.bytes.resize(static_cast<size_t>(size));
    // A short read shrinks the vector to the bytes that arrived; if none did, it is empty and
    // DoBuiltinArt passes over it.
    art.bytes.resize(std::fread(art.bytes.data(), 1, art.bytes.size(), f));
    std::fclose(f);
  }
  std::printf("Loaded %d user art files.\n", static_cast<int>(override_art.size()));
}
