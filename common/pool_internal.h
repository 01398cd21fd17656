// What the decompressor hooks need from a pool beyond the public interface.
#pragma once

#include <cstddef>

// The hook states a pool keeps for its streams, one per decompressor kind.
enum MPHookKind { MP_HOOK_ZLIB = 0, MP_HOOK_BZIP = 1, MP_HOOK_ZIP = 2, MP_HOOK_KINDS = 3 };

// REQUIRES: pool alive. The pool's slot for its hook state of that kind, null
// until the first stream of that kind stores one there.
void** MPHookState(void* pool, MPHookKind kind);

// REQUIRES: pool alive. Like MPAlloc, but null instead of a stop when the size is
// out of range or no block can be had, so a library can report its own error.
void* MPTryAlloc(void* pool, size_t size);
