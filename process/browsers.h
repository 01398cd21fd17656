// Browser names, brands and robots: the browser report's name (product and
// major version) read from an agent text, whether it is one of the big
// browsers, its brand, a short browser-and-platform label, and the robot
// table lookup. Agents come from logs: every routine reads only up to the
// text's NUL, works in proportion to its length and writes only inside the
// buffer it is given.
#pragma once

#include <cstddef>

// Writes the browser name of `agent` into out (at most size - 1 characters,
// always terminated when size > 0); "(Unknown)" when nothing is left.
void FigureBrowser(const char* agent, char* out, size_t size);

// 1 when the browser name is one of the big browsers, else 0.
int MajorBrowser(const char* name);

// The brand of a browser name (a constant text), or null when none is known.
const char* BrowserBrand(const char* name);

// Size of the buffer BlendBrowPlat writes: every label it makes fits.
constexpr size_t kBlendLabelSize = 32;

// 1 and a short combined label in out (kBlendLabelSize bytes) with the
// platform's class in *platform_class (0 Windows, 1 Macintosh, 2 phones and
// tablets, 3 the Unix family, 4 other); 0 when no label can be made.
int BlendBrowPlat(const char* browser, const char* platform, char* out, int* platform_class);

// The robot table entry that `text` begins with (without regard to case), or null.
const char* FigureRobot(const char* text);
