// Built-in art (the program's images, compiled in) and the user's
// replacements from the "userart" folder, loaded once at start-up.
#pragma once

#include <cstdint>

#include "common/webutil.h"

// The built-in images: names, sizes and bytes, file_count entries each.
extern const int file_count;
extern const char* const file_names[];
extern const int32_t file_lens[];
extern const unsigned char* const file_data[];

// Largest image served; a larger one is refused.
constexpr long kMaxArtSize = 172032;
// Largest user image loaded.
constexpr long kMaxUserArt = 131071;

// Copies the image of that exact name into buffer (the user's image first,
// then the built-in one), sets *length and the header (OK, the MIME type of
// the name's extension, the length); true when found. False with a queued
// message: "Art resource not found '%s'." (status 404) or "Art too large
// (%ld/%ld).".
bool DoBuiltinArt(CGIHeadRec* header, const char* name, char* buffer, long* length);

// Loads the files of the "userart" folder under the default path; prints
// "Loaded %d user art files.\n". Call once, before the server starts.
void PreLoadOverrideArt();
