// The shared vocabulary of the web: response header records, form and URL
// coding, HTML escaping, URL parsing and resolution, IPv4 text and MIME types.
// Every function works on caller buffers and keeps no state.
#pragma once

#include <cstdint>

// Result types of a response header, the indexes of result_codes and result_strs.
enum : unsigned char {
  kResultOK = 0,
  kResultNotFound = 1,
  kResultError = 2,
  kResultMoved = 3,
  kResultNotModified = 4,
  kResultNotAuthorized = 5,
  kResultUnset = 6,
  kResultSent = 7,  // the handler wrote its own answer
  kResultForbidden = 8,  // refused whoever asks: a request from a page not ours
};
constexpr int kResultTypes = 9;

// The response header a page handler fills; the request layer reads it.
struct CGIHeadRec {
  unsigned char type;  // result type, kResultUnset until set
  const char* mime;    // caller's text, null: none
  uint32_t date;       // modification time, 0: none
  int32_t length;      // content length, -1: not given
  const char* extra;   // caller's header lines, each ending in CR LF; null: none
};

// HTTP status code and reason text of each result type: unset is answered as
// an internal error, and a handler that sent its own answer counts as OK.
extern const int result_codes[kResultTypes];
extern const char* const result_strs[kResultTypes];

// One field of a POST body; both texts point into the text CGIParsePost split.
struct CGIFormFld {
  char* name;
  char* value;
};

// Result type 6, no MIME type, date 0, length -1, no extra lines.
void CGISetDefault(CGIHeadRec* rec);
// Sets each field unless its argument is the keep value (type 6, null or empty
// mime, date 0, negative length, null extra). The record keeps the pointers.
void CGIHeader(CGIHeadRec* rec, unsigned char type, const char* mime, unsigned long date,
               long length, const char* extra);
// Stores each field into the outputs that are not null.
void CGIGetHeader(const CGIHeadRec* rec, unsigned char* type, const char** mime,
                  unsigned long* date, long* length, const char** extra);

// Form encoding (a blank as '+'; quotes are encoded too, so an encoded text
// can't end the attribute a URL stands in); destination needs
// 3 * strlen(text) + 1 bytes.
void CGIEncode(char* destination, const char* text);
// Form encoding into size bytes (NUL included); stops before an encoding that would not fit.
void CGIEncodeLimit(char* destination, const char* text, long size);
// URL encoding into size bytes, stopping the same way.
void URLEncodeLimit(char* destination, const char* text, long size);
// The byte two hexadecimal digits (either case) denote. REQUIRES: both are hex digits.
int dehex2(const char* text);
// Decodes every "%" with two hex digits in place; other "%" and "+" stay.
void CGIUnescape(char* text);
// Turns every "+" into a space, in place.
void plustospace(char* text);
// Copies source (null: empty) to destination (may be the same buffer), then
// turns "+" into spaces and decodes escapes, so "%2B" yields "+".
void CGIDecode(char* destination, const char* source);
// Splits "name=value&..." in place into at most max fields, values decoded;
// returns the number of fields.
int CGIParsePost(char* text, CGIFormFld* fields, int max);
// Appends text HTML-escaped to the NUL-terminated text in a buffer of size
// bytes ("&#160;" for a null or empty text); returns the new end (its NUL).
char* WriteString(char* buffer, const char* text, long size);
// The bytes every page writer escapes as numeric references ("&#60;"): control
// bytes and the five that could end a text or an attribute.
inline bool HTMLEscaped(unsigned char c) {
  return c < 32 || c == '"' || c == '\'' || c == '<' || c == '>' || c == '&';
}
// The digits of percent-encodings.
inline constexpr char kPercentHex[] = "0123456789ABCDEF";

// An absolute URL taken apart by NetParseURL; every field NUL-terminated.
struct NetParsedURL {
  char scheme[32];    // lower case
  char host[256];     // lower case
  char path[1024];    // path and query, never empty
  char user[64];
  char password[64];
  uint16_t port;
};

// Fills record from url; every field is cut at its width. The host follows
// the last '@' of the authority (which ends at the first '/', '?' or '#');
// user and password are percent-decoded, so "%2F" or "%40" can stand in them.
// Always returns 0.
int NetParseURL(const char* url, NetParsedURL* record);
// True for a host that may reach a peer or a command line: a name of letters,
// digits, '-' and '.' (not beginning with '-' or '.'), a dotted quad, or an
// IPv6 address in brackets.
bool NetValidHost(const char* host);
// True when url parses into something a client can use: a "file:///" URL, or
// a valid host and a port other than 0 (a port text out of range gives 0).
// A password holding a raw '/', '?' or '#' cuts the authority short and fails.
bool NetURLParses(const char* url);

// One part of a URL: a pointer into the parsed text and a length (0: absent).
struct URLPart {
  const char* text;
  int length;
};
// A URL split by ParseURL; separators belong to no part.
struct URLParts {
  URLPart scheme;
  URLPart authority;
  URLPart path;
  URLPart path2;  // second path piece, filled only by resolution
  URLPart query;
  URLPart fragment;
};

// Splits url into parts (generic syntax); returns the position of its "?" or null.
// The parts point into url, which must outlive them.
const char* ParseURL(const char* url, URLParts* parts);
// Writes parts as text into size bytes, cutting the part that does not fit.
void PrintURL(const URLParts* parts, char* buffer, long size);
// Removes dot segments and adds the "/" after a bare authority, in place within size bytes.
void NormalizeURL(char* url, long size);
// The normalised absolute URL of relative seen from base, within size bytes.
// REQUIRES: buffer overlaps neither base nor relative.
void ResolveRelativeURL(const char* base, const char* relative, char* buffer, long size);
// True when text begins with a scheme and ":".
bool AbsoluteURL(const char* text);

// True when text begins with a clean dotted quad; stores the address (first
// number in the most significant byte) when address is not null.
bool ValidIPAddr(const char* text, uint32_t* address);
// Writes address as dotted decimal; buffer needs 16 bytes.
void PrintIPAddr(uint32_t address, char* buffer);

// The MIME type of a file extension (exact, case-sensitive; "text/html" when unknown).
const char* GuessMime(const char* extension);
// True when value begins with type (any case) followed by its end, a blank or ";".
bool CheckMime(const char* type, const char* value);
