// The sub-report part of a page path, as links to report pages carry it.
#pragma once

// Room SetName needs: "~" + a key of at most 60 characters + "/" + NUL.
constexpr int kSetNameSize = 64;

// Writes (not appends) into buffer (kSetNameSize bytes) the path part naming
// sub-report `set`: "" for set 0, for set 1 when it is the only sub-report and
// for a context beginning with '.' (static files); "~key/" when the set exists
// and its SetKey is 1 to 60 characters; else "<number>/".
void SetName(char* buffer, int set, const char* context);
