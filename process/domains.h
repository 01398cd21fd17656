// Domains, search engines and proxy clusters: the second-level domain (the
// registrable part) of a host name, the search engine behind a referring host,
// and the folding of the many addresses or names of one large proxy farm into
// one host. Host names and referrers come from logs: every routine reads only
// up to the text's NUL and writes only within the caller's buffer.
#pragma once

#include <cstdint>

// Size of the buffers FigureSLD, SLDfromURL and ClustNameTran fill.
constexpr int kSLDSize = 64;

// Writes the second-level domain of host (cleaned: lower case) into out
// (kSLDSize bytes), or "(Invalid)" for an empty, one-label or numeric host.
void FigureSLD(const char* host, char* out);

// The second-level domain of the host of an absolute URL, into out (kSLDSize
// bytes); the empty text when the URL has no "://", its host holds ')' or is
// a numeric IPv4 address.
void SLDfromURL(char* out, const char* url);

// 1 for the placeholders that begin with '(' and the domains of crawler and
// search companies, which are no internet providers; else 0.
int SLDNotISP(const char* sld);

// The title of the search engine (an engine's name, or its name, ", " and a
// country; "Others" for smaller sites) behind a referring host; null when the
// host is no known search site.
const char* SrchEngTran(const char* host);

// Compares two four-byte addresses (first number first) byte by byte.
int CompareIP(const unsigned char* a, const unsigned char* b);

// The base address of the proxy cluster an IPv4 address (first number in the
// top byte) belongs to; 0 when it belongs to none or is itself a base.
uint32_t ClustIPTran(uint32_t address);

// 1 when the address is the base address of a proxy cluster.
int ClustBaseIP(uint32_t address);

// 1 with the cluster's base name in out (size bytes) when the host name belongs
// to a proxy cluster and is not its base; else 0.
int ClustNameTran(char* out, const char* name, int size);

// 1 when the host name (at most 63 characters) belongs to one of the proxy
// cluster families, its base names included.
int ClustBaseName(const char* name);
