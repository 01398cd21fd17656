// Broken invariants (a key, set, record type or id out of range) stop the program.
#pragma once

// Prints "<file>:<line>: failed assertion `<condition>'" to the log and aborts.
[[noreturn]] void AssertFailed(const char* file, unsigned line, const char* condition);

// QEL_ASSERT(file, condition): `file` is the module name the message shows
// ("common/MemoryPool", "DataTable", ...), not the C++ file name.
#define QEL_ASSERT(file, condition) \
  ((condition) ? (void)0 : AssertFailed((file), __LINE__, #condition))
