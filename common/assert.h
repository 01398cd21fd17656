// Broken invariants (a key, set, record type or id out of range) stop the program.
#pragma once

// Prints "<module>:<line>: failed assertion `<text>'" to the log and aborts.
[[noreturn]] void AssertFailed(const char* module, unsigned line, const char* text);

// QEL_CHECK(module, condition, text): stops the program when `condition` is
// false. `module` is the name the message shows ("common/MemoryPool",
// "DataTable", ...), not the C++ file name; `text` is the condition as the
// message has always spelled it, which tests and log readers match, so it is
// written out rather than derived from the C++ expression.
#define QEL_CHECK(module, condition, text) \
  ((condition) ? (void)0 : AssertFailed((module), __LINE__, (text)))
