// Field cleaners: bring the fields of a log entry to one form, so that one page,
// host or referrer is always counted under one text, and the small helpers the
// crunching engine and the report pages use on paths (extension, directory
// prefix) and transfers (speed bucket).
//
// Every cleaner works in place on a NUL-terminated text the caller owns: it
// writes its result over its input from the first byte, ends it with a NUL and
// never makes it longer, so it can run on the log's line buffer. Work is linear
// in the length of the text, whatever bytes it holds. Character classes and case
// are the program's ASCII tables (common/text.h): bytes 0x80-0xFF keep their case.
//
// Results that are fixed texts are the constants below, never copies; compare
// pointers to tell them apart, and never write through them.
#pragma once

#include <cstdint>

// "(None)": a path without an extension.
extern const char kTextNone[];
// "/": a directory, or the path of a URL that names none.
extern const char kTextSlash[];

// Longest path CleanFileName returns; a longer one ends in "...".
constexpr uint32_t kCleanPathMax = 8192;
// Longest extension FigureExtension copies into its per-thread buffer.
constexpr int kExtensionMax = 31;

// The log-field host cleaner lives in a namespace of its own: the resolver in
// common/dns.h has a CleanHost of its own, which also empties names without '.'.
namespace logfield {
// Up to the first ':' (a port goes), keeps letters and digits lower-cased and
// "-.@/"; drops every other byte, then every trailing '.'.
void CleanHost(char* host);
}  // namespace logfield

// The request path: fragment cut, %HH and \xHH decoded (a zero byte gives "_";
// a decoded byte is plain text), "\\" and "\"" unescaped, "/./" and "/../"
// steps resolved, runs of '/' made one (except after ':'); lower-cased when
// `lower` is set. Returns the new length, at most kCleanPathMax (a longer result
// is cut to that many bytes, the last three "...").
uint32_t CleanFileName(char* path, bool lower);
// The rewriting pass CleanFileName runs when its read-only scan of the path
// finds something to change; the same result for every path.
uint32_t CleanFileNameGeneral(char* path, bool lower);

// For an absolute http(s) or ftp URL in `text` (a cleaned path of `*length`
// bytes): writes its lower-cased host (user part, a ":80" port and trailing dots
// gone) at the start of the text, points *path at the URL's path inside the
// text and sets *length to its length (kTextSlash and 1 when the URL has no
// path), and returns 1. Otherwise returns 0 and changes nothing.
int FileIsURL(char* text, const char** path, uint32_t* length);

// The query string: %HH and \xHH decoded (zero gives "_"), "\\" and "\""
// unescaped, '+' made a blank; lower-cased (but for the two unescapes) when
// `lower` is set.
void CleanSearch(char* query, bool lower);

// The referrer: scheme and host lower-cased, a host's trailing '.' and its
// scheme's default port dropped, the rest decoded like a query (but '+' only
// after the query separator, and a \x00 dropped) up to any '#'. A text whose
// scheme is not followed by "//" or a port ("about:blank", "file:///x") becomes
// the scheme alone with its first letter capitalised, and "bookmark..." gets a
// capital B. Returns the last '?' or ';' of the cleaned text, with *length the
// bytes before it; or null with *length the whole length.
char* CleanReferrer(char* referrer, uint32_t* length);
// The rewriting pass CleanReferrer runs for every referrer not already in
// clean form; the same result for every referrer.
char* CleanReferrerGeneral(char* referrer, uint32_t* length);

// A site or virtual-host domain: a user part before '@' and a final ":80" go;
// letters, digits and "-.:" stay lower-cased; everything else and trailing dots go.
void CleanDomain(char* domain);

// An accepted-language list: its first language, lower-cased ("ja-jpm" is "ja-jp").
void CleanLang(char* language);

// The extension of a path, its query ('?', ';' or '$' on) not counted: a pointer
// into the path, a copy of at most kExtensionMax bytes in a buffer of the calling
// thread (valid until its next call), kTextSlash for a directory, kTextNone when
// there is no '.' in the last component.
const char* FigureExtension(const char* path);

// Writes into out (size bytes) the directory prefix of path that holds `levels`
// directory levels (0 counts as 1), ending in '/': "/a/b/" for two levels of
// "/a/b/c/d.html", "/a/" for "/a/d.html", "/" for a path without '/'. The query
// is never part of it. A size below 3 gives "/" (size 2), "" (size 1) or nothing.
void DirName(char* out, const char* path, int levels, long size);

// The speed bucket of a transfer of `bytes` in `time` units of 1/600 second:
// each bucket spans a factor of two. Times below 30 are taken as 30.
int LogBPS(uint32_t bytes, uint32_t time);
