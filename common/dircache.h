// Directory snapshots: a folder (and, through a filter, one level of its
// sub-folders) remembered in a memory pool, telling at each rescan whether
// files were added, changed or removed.
#pragma once

#include "common/filespec.h"

// Decides on one folder entry: 0 accepts it. For an accepted folder the filter
// stores in *out_subfolder_id the id under which that folder's files are filed.
using DCFilter = unsigned char (*)(int subfolder_id, const char* name,
                                   unsigned char is_directory, unsigned char is_hidden,
                                   int* out_subfolder_id);

struct DCObjRec;
using DCObj = DCObjRec*;

// A new snapshot of a copy of folder (a folder path) in pool; nothing scanned yet.
// Lives as long as the pool.
DCObj DCInit(const FileSpec& folder, void* pool);
// Installs the filter used by the next rescans.
void DCSetFilter(DCObj dc, DCFilter filter);
// Rescans; true when a file was added, changed or removed since the last scan
// (the first scan reports every file as added). Leaves the cursor at the first entry.
bool DCChanged(DCObj dc);
// Moves the cursor to the first entry, or on to the next (nothing past the end).
void DCFirst(DCObj dc);
void DCNext(DCObj dc);
// For the entry under the cursor stores each given output: sub-folder id, name
// (64 bytes), aux pointer, and whether it was new or changed at the last rescan.
// False when the cursor is past the end.
bool DCInfo(DCObj dc, int* subfolder_id, char* name, void** aux, bool* changed);
// Finds the entry with that sub-folder id and exactly that name; when found it
// becomes the cursor, *aux (when given) receives its pointer, and the result is true.
bool DCIsIn(DCObj dc, int subfolder_id, const char* name, void** aux);
// Keeps a caller pointer with the entry under the cursor, across rescans while
// the file stays.
void DCSetAux(DCObj dc, void* pointer);
// Does nothing: the snapshot goes with its pool.
void DCFini(DCObj dc);
