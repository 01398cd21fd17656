// Page templates by number: the user's override file in the configuration
// folder when there is one that can be read, else the built-in text. So far
// the style sheet (-1) is the only template the pages ask for.
//
// An override is read only as a plain regular file of the configuration
// folder (a symbolic link is refused, so no link leads the server to a file
// elsewhere), of 1 to kOversMaxSize bytes, and read again whenever its
// modification time, size or identity changes. One copy serves every thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The largest override read; one byte more is refused with the size and
// kOversSizeShown in the log line.
constexpr long kOversMaxSize = 262139;
constexpr int kOversSizeShown = 262144;

// The built-in templates by entry: 0 the style sheet (overs_builtin.cpp).
extern const char* const def_overs[];
// The date of every built-in template, "7/22/10".
constexpr char kOversBuiltInDate[] = "7/22/10";

// A template as OversGet hands it out. The text of a user file stays alive as
// long as this value does, even when the file changes meanwhile.
struct OversTemplate {
  const char* text = nullptr;                // NUL-ended; null when there is no template
  uint32_t date = 0;                         // the text's modification date
  std::shared_ptr<const std::string> keep;   // holds a loaded override's text; null for a built-in one
};

// The template of `number`: -1 the style sheet, "qel.css" in the
// configuration folder, else def_overs entry 0. Any other number has no
// template yet (text null). `set` plays no part: overrides are global. An
// override that can't be used is logged once per change of the file and the
// built-in text serves instead. Safe on any thread.
OversTemplate OversGet(int number, int set);
