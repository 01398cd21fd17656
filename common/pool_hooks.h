// Allocation hooks that route the memory of the zlib, bzip2 and zip readers into
// a pool and recycle their large buffers, so a pool through which many compressed
// files are opened in turn does not grow by a window per file.
//
// The hooks are handed to each stream when it is opened (through z_stream's and
// bz_stream's zalloc/zfree/opaque, or bzalloc/bzfree/opaque); nothing is installed
// process-wide, so streams of different threads never see each other's hooks.
#pragma once

#include <bzlib.h>
#include <minizip/unzip.h>
#include <zlib.h>

#include <cstdio>

// Callbacks for one zlib stream (or any reader with zlib-style callbacks). A null
// alloc means the library's own heap use (set zalloc, zfree and opaque to Z_NULL).
struct MPZlibHooks {
  alloc_func alloc;
  free_func free;
  voidpf opaque;
};

// Callbacks for one bzip2 stream; all null means the library's own heap use.
struct MPBzipHooks {
  void* (*alloc)(void* opaque, int items, int size);
  void (*free)(void* opaque, void* pointer);
  void* opaque;
};

// REQUIRES: pool alive, or null. The hooks recycle through the pool's zlib hook
// state, shared by every stream of that pool: use them only on the pool's owner
// thread (as every pool allocation) and only while the pool lives. Null pool: heap.
MPZlibHooks MPgzset(void* pool);

// REQUIRES: as MPgzset. The same for bzip2 streams (their 64116-byte decoder states
// recycled in the pool, other memory from MPmalloc and given back when freed).
MPBzipHooks MPbzset(void* pool);

// REQUIRES: as MPgzset. Hooks for a zip reader that takes zlib-style callbacks,
// recycling the buffer sizes a zip archive and its members use.
MPZlibHooks MPZipHooks(void* pool);

// Opens a zip archive on an open stdio file, reading it through the file's stdio
// operations; null when the file holds no zip archive. unzClose closes the archive
// (and frees what the library took from the heap for it) but never the file. The
// pool may be null: the stock library takes no allocation callbacks.
unzFile MPZipOpen(void* pool, FILE* file);
