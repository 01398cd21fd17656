/*
 * Finds the data folder by trial and takes its PID-file lock. OpenPIDFile moves the default path
 * through up to three places and stops at the first where OpenIn succeeds; LockPIDFile then tries
 * the lock on that descriptor.
 */
#include "server/pidfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/procctl.h"
#include "config/cfgfile.h"

namespace {

// The folder CFGDefPath names now, ending in '/'.
std::string DefaultFolder() {
  FileSpec folder;
  CFGDefPath(folder);
  return folder.Path();
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int OpenIn(const std::string& folder, bool create) {
  std::string data = folder + "data";
  // mkdir's result is not checked: if there is still no folder, the open below fails and
  // OpenPIDFile moves on.
  if (create && !IsFolder(data) && IsFolder(folder)) mkdir(data.c_str(), 0700);
  std::string pid = data + "/qelvora.pid";
  return open(pid.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0660);
}

}  // namespace

int OpenPIDFile(bool create) {
  for (int where = 0; where <= 2; where++) {
    CFGSetDefPath(where);
    int fd = OpenIn(DefaultFolder(), create);
    if (fd >= 0) return fd;
  }
  CFGSetDefPath(2);
  return -1;
}

int LockPIDFile(bool* held_elsewhere) {
  *held_elsewhere = false;
  int fd = OpenPIDFile(true);
  if (fd < 0) return -1;
  if (!UnixPIDLock(fd)) {
    *held_elsewhere = true;
    close(fd);
    return -1;
  }
  return fd;
}
