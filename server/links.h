// Link, name and text builders of the page kit: the URL of a page keyword, a
// catalogue report, the built-in art and the manual, built for the place the
// page will be read, and the texts that go safely into a page.
//
// The page context (the last argument) says where that is: '.' and the
// relative path to the root of the static copy ("./" or "../"); "@" text,
// spreadsheet and e-mail output; "+" a continuation page; anything else the
// served base, host[:port]/. The set prefix of a served URL is SetName's (one
// home, in process/setname.h, which the format guesser uses too).
//
// URL builders write plain URLs (not HTML-escaped): the page writes them with
// PageOut::Text or Attr. Each needs kLinkRoom bytes at the point it writes.
#pragma once

#include "process/setname.h"

// Room a URL builder may use from where it writes.
constexpr int kLinkRoom = 1024;

// True for the static copy's context.
inline bool StaticContext(const char* context) { return context && context[0] == '.'; }

// Writes the folder of a sub-report in the static copy: "" for set 1 of a
// single-set system and for a set outside 1..NumSets; the SetKey when it has
// 1 to 60 characters; else "Report_<set>". Returns the end.
char* SetFolderName(char* out, int set);
// Writes, for a static context and a set other than 0, the set folder and "/"
// (nothing when the folder is empty); otherwise SetName's prefix. Returns the end.
char* SubSetName(char* out, int set, const char* context);
// Appends the path to the root of the served tree. Static: the context for
// set 0 and a single set 1, else one level up more ("../" for "./", "../../"
// for "../"); otherwise the context from its first '/' ("" when none).
char* RootName(char* out, int set, const char* context);
// Writes the URL of a page keyword: static: context, keyword, ".html" (the
// context alone for an empty keyword); otherwise the context from its first
// '/' (the whole context when it is empty or begins with '/') and the keyword.
char* CmdName(char* out, const char* keyword, const char* context);
// Writes the URL of a keyword of a sub-report: CmdName for set 0; else
// CmdName's root part, the set prefix, the keyword, and ".html" for a static
// context and a non-empty keyword.
char* CmdSetName(char* out, int set, const char* keyword, const char* context);
// Appends the URL of catalogue report reportId: a page definition ("/status",
// "/overview/1") as its path (static: "status.html", "overview_1.html"), a
// links report as "links/XX" ("links-XX.html"), any other as "report/XX"
// ("report-XX.html"), XX the id (less 512 for links) in upper-case hex.
char* PutRepLink(char* out, int reportId, int set, const char* context);
// Appends the root path, "art/" and the image name.
char* ArtName(char* out, const char* name, int set, const char* context);
// Appends the root path, the set prefix (served only), "docs/" and the
// document ("manual.html" for an empty one in a static context).
char* DocsSetName(char* out, int set, const char* document, const char* context);
// Appends the "?" help link of a column heading; nothing for an empty tag or
// the "@" context. Lower-case letters of the anchor are doubled, so "Nd" and
// "ND" differ in a case-blind anchor.
char* ColumnHelpLink(char* out, const char* tag, int set, const char* context);
// Writes at out the growth mark of a cell: `change` in hundredths of a percent,
// `span` the days the figures cover in hundredths, `down` the direction. For
// "@" eight characters, else one to four arrow images.
char* GrowthArrows(char* out, int span, int change, unsigned char down, int set, const char* context);

// Appends text so the whole stays within size bytes with its NUL.
char* CatString(char* out, const char* text, int size);
// Appends at most count bytes of text HTML-escaped ('"', '\'', '<', '>', '&',
// control bytes as "&#N;"), the whole within size bytes. It stops at a byte
// that needs escaping when fewer than 7 bytes remain, so a cut never leaves a
// raw '<' or half an entity. A null text appends "&#160;" when it fits.
char* WriteStringLen(char* out, const char* text, int count, int size);
// Appends text escaped, shortened to about `width` characters with "..." in
// the middle, cut where separators stand; length -1: the whole text. out needs
// 5 * width + 8 bytes (every byte may become an entity).
char* Abbreviate(char* out, int width, const char* text, int length);
// Appends the abbreviated text with the width limited to what fits in size
// bytes (out is the start of the text so far).
char* WritePathClip(char* out, const char* text, int size, int width);
// Form-encodes a search text in place within size bytes: a blank as '+';
// quotes, '<', '>', '%', '&', '#', '+', control bytes and bytes from 127 up as
// %XX. A text that would no longer fit ends before the byte that did not.
void EncodeSearch(char* text, int size);
