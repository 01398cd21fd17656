// Request analysis: the kind, goal and group flags of a Request record, local
// paths brought into request-name form, one query argument added to a request
// name, the sub-report's own request aliases, local referrers rewritten to the
// site's preferred form, the '/x' and '/x/' pairing, and the CGI argument and
// cookie breakdowns of a hit.
//
// A "temporary marker" (`temporary`) holds the id of a request text interned
// for the current entry alone (0 none): a function that replaces it releases
// it first (a reference taken and dropped, which frees a text nothing else
// holds) and marks the new one.
//
// Processing thread only, between CrunchBegin and CrunchEnd.
#pragma once

#include <cstdint>

#include "config/cfgdesc.h"
#include "database/records.h"

// Room of the request-name and referrer buffers.
constexpr int kRequestBuffer = 1024;
constexpr int kReferrerBuffer = 1324;
// Longest CGI argument and cookie counted; the rest of one is skipped.
constexpr int kArgMax = 255;
constexpr int kCookieMax = 511;

// The parts of an absolute URL: where its scheme ends, its host (after any
// user part ending in '@', up to '/', '(' or the end, trailing dots gone, cut
// to kUrlHostMax bytes) and where the rest begins.
constexpr size_t kUrlHostMax = 261;
struct UrlParts {
  const char* scheme_end;  // the ':' of "://"
  char host[kUrlHostMax + 1];
  const char* rest;        // the first '/', '(' after the host, or its end
};
// False when text has no scheme followed by "://" (u is then untouched).
bool SplitUrl(const char* text, UrlParts* u);

// The kind bits (1 page, 2 graphic, 4 download, 8 other), goals (16, 32) and
// groups (bits 10-21) of a Request record whose `ext` is set.
uint32_t FigureFileFlags(const FileEntry* record);
// The local request text of path in out (kRequestBuffer bytes); len is the
// path's length without its query (0: no cut).
void ExtractLocalFile(char* out, const char* path, int len, int set);
// The interned ExtractLocalFile(path, 0, set).
uint32_t FigureLocalFile(const char* path, int set);
// 1 with *value and *length when an argument `name` with a non-empty value
// (not starting with '?') stands in query; else 0.
int LocateOneQuery(const char* query, const char* name, const char** value, int* length);
// The request extended by "?name=value" of the argument found in query, or
// unchanged when there is none or the text would not fit in 1023 bytes.
uint32_t FixupOneQueryArg(uint32_t id, const char* query, const char* name, uint32_t* temporary);
// The request after the set's own request aliases.
uint32_t FixupSubAlias(uint32_t id, int set, uint32_t* temporary);
// The interned referrer (its first ref_len bytes), rebuilt in the site's
// preferred form when it points into the site. ref_query is the query
// separator inside referrer, or null.
uint32_t FixupLocalRef(const char* referrer, uint32_t ref_len, const char* ref_query, int set);
// For a Request record just made: pairs '/x' with '/x/' (the slash-less one
// gets the directory as its `alias`; a new directory takes over the counts
// of an existing slash-less record).
void CheckDirNoSlash(int set, FileEntry* record);
// Counts the CGI Argument records and Request/CGI Argument pairs of query.
void FigureArgs(uint32_t request, const char* query, int set, uint32_t bytes, int kind,
                bool error);
// Counts the Cookie records of a cookie header.
void FigureCookie(const char* cookie, int set, uint32_t bytes, int kind, bool error);
// Gives up a text interned for this entry alone: frees it unless a record or
// visit now holds it.
void ReleaseTemporary(uint32_t id);
// Interns text as the entry's temporary request in place of the one before;
// its id, or 0 when the table can't take it (the old one is kept then).
uint32_t TakeTemporary(const char* text, uint32_t* temporary);

// Keys of the twelve group patterns, in flag-bit order from bit 10.
inline constexpr int kGroupPatterns[12] = {cfg::Grp1Pat, cfg::Grp2Pat,  cfg::Grp3Pat,  cfg::Grp4Pat,
                                           cfg::Grp5Pat, cfg::Grp6Pat,  cfg::Grp7Pat,  cfg::Grp8Pat,
                                           cfg::Grp9Pat, cfg::Grp10Pat, cfg::Grp11Pat, cfg::Grp12Pat};
