/*
 * Keeps the files of a folder as a linked list in a pool and compares them with the disk at each
 * rescan. DCChanged marks the entries as not seen, walks the folder and the accepted sub-folders
 * through Record, which adds or updates entries, and moves what stayed unseen to a free list.
 * DCFirst, DCNext, DCIsIn and DCChanged move the one cursor that DCInfo and DCSetAux work on, so a
 * lookup during a walk changes where the walk goes on.
 */
#include "common/dircache.h"

#include <sys/stat.h>

#include <cstring>
#include <new>

#include "common/assert.h"
#include "common/pool.h"

namespace {

// Longer names are cut to 63 bytes and a NUL. DCInfo copies all 64 bytes, so its caller's buffer
// must have that size.
constexpr int kNameSize = 64;

enum : unsigned char { kNotSeen = 0, kUnchanged = 1, kChanged = 2 };

struct DCEntry {
  DCEntry* next;
  int32_t subfolder;
  char name[kNameSize];
  int64_t size;  // the whole size: a file that grows by 4 GiB still changes
  uint32_t modified;
  void* aux;
  unsigned char state;
};

}  // namespace

struct DCObjRec {
  void* pool;
  FileSpec folder;
  DCFilter filter = nullptr;
  DCEntry* entries = nullptr;  // newest first
  DCEntry* cursor = nullptr;
  DCEntry* free = nullptr;     // entries of vanished files, for reuse
};

namespace {

DCEntry* Find(DCObjRec* dc, int32_t subfolder, const char* name) {
  for (DCEntry* e = dc->entries; e != nullptr; e = e->next)
    if (e->subfolder == subfolder && std::strcmp(e->name, name) == 0) return e;
  return nullptr;
}

// Files the scan's current entry under subfolder; true when it is new or changed.
bool Record(DCObjRec* dc, int32_t subfolder, const FileSpec& scan) {
  char full[FS_NAME_BUFFER];
  scan.GetName(full);
  char name[kNameSize];
  std::strncpy(name, full, kNameSize - 1);
  name[kNameSize - 1] = '\0';

  bool changed = false;
  DCEntry* e = Find(dc, subfolder, name);
  if (e == nullptr) {
    // Reusing entries keeps the pool from growing as files come and go. Such an entry still holds
    // its old file's values, so each field is set again below.
    if (dc->free != nullptr) {
      e = dc->free;
      dc->free = e->next;
    } else {
      e = static_cast<DCEntry*>(MPAlloc(dc->pool, sizeof(DCEntry)));
    }
    e->subfolder = subfolder;
    std::memcpy(e->name, name, kNameSize);
    e->size = 0;
    e->modified = 0;
    e->aux = nullptr;
    e->state = kChanged;
    e->next = dc->entries;
    dc->entries = e;
    changed = true;
  }
  struct stat info;
  int64_t size = 0;
  uint32_t modified = 0;
  // When stat fails, size and time stay 0, and the file remains listed with those values.
  if (stat(scan.Path(), &info) == 0) {
    size = static_cast<int64_t>(info.st_size);
    modified = static_cast<uint32_t>(info.st_mtime);
  }
  // changed is tested first because a new entry starts with size 0 and time 0, and a file with
  // just these values would otherwise pass as unchanged.
  if (!changed && size == e->size && modified == e->modified) {
    e->state = kUnchanged;
  } else {
    e->size = size;
    e->modified = modified;
    e->state = kChanged;
    changed = true;
  }
  return changed;
}

bool IsDotEntry(const char* name) {
  return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0;
}

// Records the accepted files of one sub-folder; its own folders are not entered.
bool ScanSubfolder(DCObjRec* dc, const FileSpec& at, int32_t subfolder) {
  FileSpec inner(at);
  inner.Enter();
  bool changed = false;
  char name[FS_NAME_BUFFER];
  for (inner.ScanContents(); !inner.ScanAtEndP(); inner.ScanNext()) {
    inner.GetName(name);
    unsigned char is_dir = inner.ScanDirectoryP();
    int ignored = 0;
    if (dc->filter(subfolder, name, is_dir, inner.ScanHiddenP(), &ignored) != 0) continue;
    if (!is_dir && Record(dc, subfolder, inner)) changed = true;
  }
  return changed;
}

}  // namespace

DCObj DCInit(const FileSpec& folder, void* pool) {
  void* memory = MPAlloc(pool, sizeof(DCObjRec));
  DCObj dc = memory == nullptr ? nullptr : new (memory) DCObjRec{pool, folder};
  QEL_CHECK("common/DirCache", dc != nullptr, "dc!=nil");
  return dc;
}

void DCSetFilter(DCObj dc, DCFilter filter) {
  QEL_CHECK("common/DirCache", dc != nullptr, "dc!=nil");
  dc->filter = filter;
}

bool DCChanged(DCObj dc) {
  QEL_CHECK("common/DirCache", dc != nullptr, "dc!=nil");
  for (DCEntry* e = dc->entries; e != nullptr; e = e->next) e->state = kNotSeen;

  bool changed = false;
  FileSpec scan(dc->folder);
  char name[FS_NAME_BUFFER];
  for (scan.ScanContents(); !scan.ScanAtEndP(); scan.ScanNext()) {
    scan.GetName(name);
    unsigned char is_dir = scan.ScanDirectoryP();
    unsigned char hidden = scan.ScanHiddenP();
    if (dc->filter == nullptr) {
      // Record must run for each accepted file even when changed is already true: an entry it does
      // not mark stays kNotSeen and is swept out below as if the file were gone.
      if (!is_dir && !hidden && Record(dc, 0, scan)) changed = true;
      continue;
    }
    int subfolder = 0;
    if (dc->filter(0, name, is_dir, hidden, &subfolder) != 0) continue;
    if (!is_dir) {
      if (Record(dc, 0, scan)) changed = true;
    } else if (!IsDotEntry(name)) {
      // "." and ".." are the folder itself and its parent, never a sub-folder.
      if (ScanSubfolder(dc, scan, subfolder)) changed = true;
    }
  }

  // link points at the pointer that leads to the entry, so the head and later entries are unlinked
  // the same way.
  for (DCEntry** link = &dc->entries; *link != nullptr;) {
    DCEntry* e = *link;
    if (e->state != kNotSeen) {
      link = &e->next;
      continue;
    }
    *link = e->next;
    // The caller's pointer is dropped without notice to the caller.
    e->aux = nullptr;
    e->next = dc->free;
    dc->free = e;
    changed = true;
  }
  // The old cursor may point at an entry that is now on the free list.
  dc->cursor = dc->entries;
  return changed;
}

void DCFirst(DCObj dc) { dc->cursor = dc->entries; }

void DCNext(DCObj dc) {
  if (dc->cursor != nullptr) dc->cursor = dc->cursor->next;
}

bool DCInfo(DCObj dc, int* subfolder_id, char* name, void** aux, bool* changed) {
  DCEntry* e = dc->cursor;
  if (e == nullptr) return false;
  if (subfolder_id != nullptr) *subfolder_id = e->subfolder;
  if (name != nullptr) std::memcpy(name, e->name, kNameSize);
  if (aux != nullptr) *aux = e->aux;
  if (changed != nullptr) *changed = e->state == kChanged;
  return true;
}

// A miss leaves the cursor and *aux as they were.
bool DCIsIn(DCObj dc, int subfolder_id, const char* name, void** aux) {
  DCEntry* e = Find(dc, subfolder_id, name);
  if (e == nullptr) return false;
  dc->cursor = e;
  if (aux != nullptr) *aux = e->aux;
  return true;
}

void DCSetAux(DCObj dc, void* pointer) {
  if (dc->cursor != nullptr) dc->cursor->aux = pointer;
}

void DCFini(DCObj dc) {}
