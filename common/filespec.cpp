/*
 * Builds, resolves and uses file paths held as one string per FileSpec, with a few free helpers
 * for names, error texts and stdio sizes. A trailing "/" marks a folder: setting a name appends to
 * such a path and replaces the last part of another. Open, rename, delete, size and date calls
 * first pass the string through ResolvePath, so they can rewrite the stored path to an absolute
 * one. A scan writes entry names into the same buffer after the folder part; call ScanContents,
 * then ScanNext until ScanAtEndP is true.
 */
#include "common/filespec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMaxName = 255;

// Start of the file name: just past the last "/", or the whole path.
int NameStart(const char* path) {
  // "a/b" gives 2, "a/b/" gives 4 (the end, so a new name is appended) and "b" gives 0.
  const char* slash = std::strrchr(path, '/');
  return slash == nullptr ? 0 : static_cast<int>(slash - path) + 1;
}

// Length of the part of name that SetName takes: up to its first "/", at most
// 255 characters.
int NamePart(const char* name) {
  int length = 0;
  while (length < kMaxName && name[length] != '\0' && name[length] != '/') length++;
  return length;
}

// A name that would stay in place or climb: empty, "." or "..".
bool ClimbingName(const char* name, int length) {
  return length == 0 || (length == 1 && name[0] == '.') ||
         (length == 2 && name[0] == '.' && name[1] == '.');
}

// Writes up to limit characters and then the NUL, so destination needs limit + 1 bytes. A longer
// source is cut silently.
void CopyBounded(char* destination, const char* source, int limit) {
  int length = 0;
  while (length < limit && source[length] != '\0') {
    destination[length] = source[length];
    length++;
  }
  destination[length] = '\0';
}

// Open's modes by first letter; -1 for a mode it does not know.
int OpenFlags(const char* mode) {
  switch (mode[0]) {
    case 'r':
      // Covers "r+" and "rb+"; mode[1] is tested first so that mode[2] is not read past the end of
      // "r". Unlike fopen's "r+", this creates a missing file.
      if (mode[1] == '+' || (mode[1] != '\0' && mode[2] == '+')) return O_RDWR | O_CREAT;
      return O_RDONLY;
    case 'w':
      return O_RDWR | O_CREAT | O_TRUNC;
    case 'a':
      return O_WRONLY | O_APPEND | O_CREAT;
    default:
      return -1;
  }
}

}  // namespace

FileSpec::FileSpec() { SetDefDir(); }

// scan_ is not copied and starts null, so two objects never share, or close twice, one open
// folder.
FileSpec::FileSpec(const FileSpec& other) : dir_len_(other.dir_len_) {
  std::memcpy(path_, other.path_, sizeof path_);
}

FileSpec& FileSpec::operator=(const FileSpec& other) {
  if (this != &other) {
    std::memcpy(path_, other.path_, sizeof path_);
    dir_len_ = other.dir_len_;
  }
  return *this;
}

void FileSpec::SetDefDir() { std::strcpy(path_, "./"); }

void FileSpec::SetRootDir() { std::strcpy(path_, "/"); }

void FileSpec::SetPath(const char* text) { CopyBounded(path_, text, FS_MAX_PATH - 1); }

// A refused name returns before path_ is touched. A name that does not fit is cut and still gives
// true: with the name starting at 1020 and room 1024, four characters are kept.
bool FileSpec::PutName(const char* name, int room) {
  int length = NamePart(name);
  if (ClimbingName(name, length)) return false;
  int at = NameStart(path_);
  for (int i = 0; i < length && at < room; i++) path_[at++] = name[i];
  path_[at] = '\0';
  return true;
}

bool FileSpec::SetName(const char* name) { return PutName(name, FS_MAX_PATH); }

bool FileSpec::SetSubDir(const char* name) {
  // One character less than SetName allows, which leaves room for the "/" added next.
  if (!PutName(name, FS_MAX_PATH - 1)) return false;
  std::strcat(path_, "/");
  ResolvePath(path_, true);
  return true;
}

void FileSpec::Enter() {
  size_t length = std::strlen(path_);
  // A path of 1023 characters still gets its "/"; one of 1024 is left as it is.
  if ((length == 0 || path_[length - 1] != '/') && length <= FS_MAX_PATH - 1) {
    path_[length] = '/';
    path_[length + 1] = '\0';
  }
}

void FileSpec::AppendExt(const char* ext) {
  int ext_length = static_cast<int>(std::strlen(ext));
  if (ext_length > 253) ext_length = 253;
  int start = NameStart(path_);
  int length = static_cast<int>(std::strlen(path_));
  // The dot is not counted: a 252-character name with "new" is cut to 250, which makes 254
  // characters in all.
  if (length - start + ext_length > 253) {
    length = start + 253 - ext_length;
    path_[length] = '\0';
  }
  if (length + 1 > FS_MAX_PATH - 1) return;
  // Cuts the extension at the path limit: at length 1020, "html" keeps 1023 - 1020 - 1 = 2
  // characters.
  if (length + 1 + ext_length > FS_MAX_PATH - 1) ext_length = FS_MAX_PATH - 1 - length - 1;
  path_[length++] = '.';
  std::memcpy(path_ + length, ext, ext_length);
  path_[length + ext_length] = '\0';
}

void FileSpec::GetName(char* buffer) const { std::strcpy(buffer, path_ + NameStart(path_)); }

// The path can reach 1024 characters, so the buffer needs all FS_NAME_BUFFER bytes, NUL included.
void FileSpec::GetPath(char* buffer) const { std::strcpy(buffer, path_); }

bool FileSpec::IsDir() const {
  size_t length = std::strlen(path_);
  return length > 0 && path_[length - 1] == '/';
}

bool FileSpec::IsFile() {
  struct stat info;
  return !IsDir() && stat(path_, &info) == 0;
}

void FileSpec::ShowPath() const {
  std::printf("Path: '");
  if (std::strncmp(path_, "./", 2) == 0) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
      size_t length = std::strlen(cwd);
      // The "/" is left out when the working folder is the root, which already ends in one. In
      // "/srv", "./log" prints as "/srv/log".
      std::printf("%s%s%s", cwd, length > 0 && cwd[length - 1] == '/' ? "" : "/", path_ + 2);
    } else {
      std::printf("%s", path_);
    }
  } else {
    std::printf("%s", path_);
  }
  std::printf("'.\n");
}

int FileSpec::Open(const char* mode, int a, int b) { return OpenMsg(mode, a, b, nullptr); }

int FileSpec::OpenMsg(const char* mode, int a, int b, const char** message) {
  if (message != nullptr) *message = nullptr;
  int flags = OpenFlags(mode);
  if (flags < 0) {
    std::printf("Invalid mode in ::Open '%s'\n", mode);
    return -1;
  }
  ResolvePath(path_, false);
  int fd = open(path_, flags | O_CLOEXEC, 0660);
  if (fd < 0 && message != nullptr) *message = std::strerror(errno);
  return fd;
}

FILE* FileSpec::Fopen(const char* mode) { return FopenMsg(mode, nullptr); }

FILE* FileSpec::FopenMsg(const char* mode, const char** message) {
  if (message != nullptr) *message = nullptr;
  ResolvePath(path_, false);
  FILE* file = std::fopen(path_, mode);
  if (file == nullptr) {
    // Saved first, because the fprintf below may change errno before the message is made.
    int error = errno;
    if (error != ENOENT) std::fprintf(stderr, "Opening file: %s\n", std::strerror(error));
    if (message != nullptr) *message = std::strerror(error);
  }
  return file;
}

gzFile FileSpec::Gzopen(const char* mode) {
  ResolvePath(path_, false);
  return gzopen(path_, mode);
}

int FileSpec::Rename(const char* name) {
  ResolvePath(path_, false);
  // The copy is taken after resolving, so the new name lands in the folder of the real file, even
  // when the path was a link.
  FileSpec target(*this);
  if (!target.SetName(name)) {
    errno = EINVAL;
    return -1;
  }
  int result = rename(path_, target.path_);
  // Done only on success; after a failure the object still names the old file.
  if (result == 0) std::strcpy(path_, target.path_);
  return result;
}

// As links are resolved first, a link to an existing file leads to that file being deleted while
// the link stays. A dangling link does not resolve and is itself removed.
int FileSpec::del() {
  ResolvePath(path_, false);
  return unlink(path_);
}

int FileSpec::SetModDate(time_t time) {
  ResolvePath(path_, false);
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = time;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  return utimensat(AT_FDCWD, path_, times, 0);
}

int FileSpec::NewDir(const char* name) {
  if (!SetName(name)) return -1;
  ResolvePath(path_, false);
  // EEXIST counts as success, so repeating the call for an existing folder does no harm. After a
  // failure path_ keeps the new name.
  if (mkdir(path_, 0777) == 0 || errno == EEXIST) return 0;
  return -1;
}

int64_t FileSpec::GetSize() {
  if (IsDir()) return 0;
  ResolvePath(path_, false);
  struct stat info;
  // The S_ISDIR test catches a folder whose path lacks the trailing "/".
  if (stat(path_, &info) != 0 || S_ISDIR(info.st_mode)) return 0;
  return static_cast<int64_t>(info.st_size);
}

time_t FileSpec::GetModDate() {
  ResolvePath(path_, false);
  struct stat info;
  return stat(path_, &info) == 0 ? info.st_mtime : 0;
}

void FileSpec::GetMacTypes(uint32_t* type, uint32_t* creator) {
  if (type != nullptr) *type = 0;
  if (creator != nullptr) *creator = 0;
}

// The path must end in "/", since entry names are put directly behind it. Starting again during a
// scan closes the old one and cuts its entry name off first. If opendir fails, scan_ is null and
// the scan counts as ended.
void FileSpec::ScanContents() {
  if (scan_ != nullptr) {
    closedir(scan_);
    path_[dir_len_] = '\0';
  }
  dir_len_ = static_cast<int>(std::strlen(path_));
  scan_ = opendir(path_);
  if (scan_ != nullptr) ScanStep();
}

void FileSpec::ScanNext() {
  if (scan_ != nullptr) ScanStep();
}

// Relies on the first dir_len_ characters of path_ being unchanged since ScanContents. Operations
// that resolve the path can change its length, so run them on a copy of the FileSpec during a
// scan. The entries "." and ".." are delivered too; ScanHiddenP is true for both.
void FileSpec::ScanStep() {
  struct dirent* entry = readdir(scan_);
  // readdir gives null at the end and on an error alike; both end the scan.
  if (entry == nullptr) {
    closedir(scan_);
    scan_ = nullptr;
    path_[dir_len_] = '\0';
    return;
  }
  CopyBounded(path_ + dir_len_, entry->d_name, FS_MAX_PATH - dir_len_);
}

bool FileSpec::ScanAtEndP() const { return scan_ == nullptr; }

bool FileSpec::ScanDirectoryP() {
  struct stat info;
  return scan_ != nullptr && stat(path_, &info) == 0 && S_ISDIR(info.st_mode);
}

bool FileSpec::ScanHiddenP() const {
  if (scan_ == nullptr) return false;
  const char* name = path_ + dir_len_;
  return name[0] == '.' || std::strcmp(name, "Icon\r") == 0;
}

// A result of 0 means that the object exists, not that path was replaced: if realpath fails or its
// result is too long, a warning is printed and path stays as it was.
int ResolvePath(char* path, bool is_directory) {
  struct stat info;
  if (stat(path, &info) != 0) return errno;
  size_t length = std::strlen(path);
  // realpath drops a trailing "/", so the need for one is noted here and it is put back below: in
  // "/srv", "./logs/" becomes "/srv/logs/". The root keeps its single "/".
  bool slash = is_directory || (length > 0 && path[length - 1] == '/');
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) {
    std::printf("Warning: %s following alias.\n", TranErrCode(errno));
    return 0;
  }
  size_t resolved_length = std::strlen(resolved);
  bool root = resolved_length == 1 && resolved[0] == '/';
  size_t total = resolved_length + (slash && !root ? 1 : 0);
  if (total > FS_MAX_PATH) {
    std::printf("Warning: %s following alias.\n", TranErrCode(ENAMETOOLONG));
    return 0;
  }
  std::memcpy(path, resolved, resolved_length + 1);
  if (slash && !root) std::strcat(path, "/");
  return 0;
}

const char* TranErrCode(int code) {
  switch (code) {
    case EBUSY:
    case ETXTBSY:
      return "File is locked";
    case EACCES:
    case EPERM:
      return "Permissions error";
    case ESTALE:
    case ENOTCONN:
      return "Server volume has been disconnected";
    case EROFS:
      return "Permissions don't allow writing";
    case ENOENT:
    case ENOTDIR:
      return "File not found";
    case EMFILE:
    case ENFILE:
      return "Too many files open";
    case ENODEV:
    case ENXIO:
      return "Volume not found";
    case ENOSPC:
    case EDQUOT:
      return "Disk full";
    case EMLINK:
      return "Directory full";
    default: {
      // One buffer per thread: threads do not overwrite each other's text, but a thread's next
      // unknown code replaces its previous one.
      thread_local char text[32];
      std::snprintf(text, sizeof text, "OS error code %d", code);
      return text;
    }
  }
}

// One byte is written for one byte read, so a multi-byte UTF-8 character becomes several "_". For
// a 300-character text, 249 bytes are taken from the front, then reading jumps to 294 and the last
// 6 fill the name to 255.
void ValidFileName(char* destination, const char* text) {
  static const char kUnsafe[] = "\\/:*?\"<>|&;$@#`' ";
  int source_length = static_cast<int>(std::strlen(text));
  int in = 0;
  int out = 0;
  while (in < source_length && out < kMaxName) {
    // Keep the end of a long name, where its extension is.
    if (out == 249 && source_length - in > 6) in = source_length - 6;
    unsigned char c = static_cast<unsigned char>(text[in]);
    // A "-" is replaced only in first place. Zero never reaches strchr, which would match it to
    // the end of kUnsafe.
    bool unsafe = c < 32 || c == 127 || c >= 128 || (out == 0 && c == '-') ||
                  std::strchr(kUnsafe, c) != nullptr;
    destination[out++] = unsafe ? '_' : static_cast<char>(c);
    in++;
  }
  // Reached with out at 0 only for an empty text.
  if (out == 0) destination[out++] = 'A';
  destination[out] = '\0';
}

// Finds the size by seeking to the end, so the stream must be seekable; a failed seek gives -1.
int64_t MYfsize(FILE* file, int whence) {
  off_t position = ftello(file);
  if (fseeko(file, 0, SEEK_END) != 0) return -1;
  int64_t size = static_cast<int64_t>(ftello(file));
  if (whence == 1)
    fseeko(file, position, SEEK_SET);
  else if (whence == 0)
    fseeko(file, 0, SEEK_SET);
  return size;
}

int MYfsetpos(FILE* file, int64_t position) {
  return fseeko(file, static_cast<off_t>(position), SEEK_SET);
}
