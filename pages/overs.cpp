#include "pages/overs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "common/dates.h"
#include "common/filespec.h"
#include "config/cfgfile.h"

namespace {

constexpr char kStyleSheetName[] = "qel.css";

// What tells one state of a file from the next: a rewrite in place changes
// the time or size, a replacement by rename changes the inode.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  int64_t seconds = 0;
  long nanoseconds = 0;
  int64_t size = -1;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, static_cast<int64_t>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec,
          static_cast<int64_t>(info.st_size)};
}

// The override as last seen: its stamp, and its text when it could be used
// (null after a failed load, so the failure is logged once, not per request).
struct Override {
  bool seen = false;                         // a file was there at the last look
  FileStamp stamp;                           // the file's state when it was read
  std::shared_ptr<const std::string> text;   // what it held; null when unusable
};

std::mutex override_lock;  // guards style_sheet across the request threads
Override style_sheet;      // the user's "qel.css"

uint32_t BuiltInDate() {
  uint32_t date = 0;
  ParseDate(kOversBuiltInDate, &date);
  return date;
}

// Reads the file at path. Null, with the reason logged, when it isn't a plain
// file of a fitting size or can't be read whole. *stamp receives the state of
// what was actually opened.
std::shared_ptr<const std::string> Load(const char* path, const char* name, FileStamp* stamp) {
  // O_NOFOLLOW refuses a link put there after the look; O_NONBLOCK keeps a
  // FIFO put there from holding the request until someone writes to it.
  int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) ::close(fd);
    std::printf("Unable to open '%s' for reading!\n", path);
    return nullptr;
  }
  *stamp = StampOf(info);
  if (info.st_size < 1 || info.st_size > kOversMaxSize) {
    ::close(fd);
    std::printf("Custom Overview %s is invalid size (%lu/%d)\n", name, static_cast<unsigned long>(info.st_size),
                kOversSizeShown);
    return nullptr;
  }
  auto text = std::make_shared<std::string>(static_cast<size_t>(info.st_size), '\0');
  size_t got = 0;
  while (got < text->size()) {
    ssize_t n = ::read(fd, text->data() + got, text->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != text->size()) {
    std::printf("Read error on '%s'!\n", path);
    return nullptr;
  }
  return text;
}

// The current text of the override `name` in the configuration folder, kept
// in `slot`; null when there is none that can be used.
std::shared_ptr<const std::string> Current(Override& slot, const char* name, uint32_t* date) {
  FileSpec file;
  ConfigPath(file);
  if (!file.SetName(name)) return nullptr;
  const char* path = file.Path();
  std::lock_guard<std::mutex> hold(override_lock);
  struct stat info;
  if (lstat(path, &info) != 0) {
    slot = Override{};  // gone: the built-in text serves until it comes back
    return nullptr;
  }
  if (!slot.seen || !(StampOf(info) == slot.stamp)) {
    slot.seen = true;
    slot.stamp = StampOf(info);
    FileStamp opened = slot.stamp;
    // A link is refused before anything is opened, so it is never followed,
    // not even to learn its target's size.
    if (S_ISLNK(info.st_mode)) {
      std::printf("Unable to open '%s' for reading!\n", path);
      slot.text = nullptr;
    } else {
      slot.text = Load(path, name, &opened);
    }
    // Stamped as opened, so a file swapped between look and open is read
    // again at the next request rather than kept under the old one's stamp.
    if (!(opened == slot.stamp)) slot.seen = false;
  }
  if (slot.text) *date = static_cast<uint32_t>(slot.stamp.seconds);
  return slot.text;
}

}  // namespace

OversTemplate OversGet(int number, int set) {
  OversTemplate result;
  if (number != -1) return result;
  uint32_t date = 0;
  result.keep = Current(style_sheet, kStyleSheetName, &date);
  if (result.keep) {
    result.text = result.keep->c_str();
    result.date = date;
  } else {
    result.text = def_overs[0];
    result.date = BuiltInDate();
  }
  return result;
}
