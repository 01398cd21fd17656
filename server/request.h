// Request entry: the handler the built-in HTTP server calls for every request.
// It reads a POST body into an area of its own, claims one of four response
// buffers (so at most four pages are built at once), turns the request into a
// CGIRecord, has the page dispatcher build the page, sends it and logs one
// access line.
#pragma once

#include <cstdint>
#include <ctime>

#include "common/httpserver.h"
#include "common/webutil.h"

constexpr int kResponseBuffers = 4;
constexpr int kResponseBufferSize = 172032;
constexpr int kMaxURI = 1023;        // longer URIs are cut to this
constexpr int kMaxPostBody = 32767;  // longer bodies are cut to this
constexpr int kMaxFormFields = 400;
constexpr uint32_t kBufferWaitTicks = 1200;  // 20 s for a free response buffer

// The request as the dispatcher sees it; filled afresh for each request.
struct CGIRecord {
  char* path;               // the URI's path, cut at '?' and %-decoded
  char* query;              // the text after the first '?', null without one
  char userName[64];        // Basic-authentication user, empty when none
  char password[64];        // its password, empty when none
  char host[256];           // the Host header's host part, else the server's name
  int32_t port;             // the port the server listens on (ports above 32767 too)
  const char* basePath;     // always "/"
  char clientAddress[32];   // dotted IPv4 address of the client
  CGIFormFld* formFields;   // fields split out of a POST body
  int32_t formCount;        // 0 to 400
  char* responseData;       // where the page is written (a claimed buffer)
  int32_t responseLength;   // the page's length, set by the dispatcher
  ServerRequest* request;   // for handlers that read more or answer themselves
};

// Makes the four buffers (one that cannot be had now is allocated when first
// claimed) and opens them to requests. A request finding all four held waits
// until one is given back, at most 20 s (kBufferWaitTicks).
void BuffInit();
// Closes the buffers to new requests; they stay until the process ends.
void BuffFini();

// The request handler of the HTTP server (HTTPServerStreamStart).
void DoRequest(ServerRequest* request);

// The user and password of a "Basic" Authorization header; true when both
// were found (each at most 63 characters), else both empty.
bool GetAuth(ServerRequest* request, char* userName, char* password);
// Copies source into target (64 bytes), or empties target for null.
void SetChars(char* target, const char* source);

// True when text is "host" or "host:port" with a host of letters, digits,
// '-' and '.' (or a bracketed IPv6 address) and a port of 1 to 5 digits.
bool ValidHostHeader(const char* text);

// The HTTP status logged for a result type (unknown types: 500).
int ResultStatus(unsigned char type);
// Formats the access line (with its line end) into out (size bytes): the
// client, the user or "-", the local time, "GET <uri> HTTP/1.0", the status and
// the length. Control characters in the user and the URI are written as \xHH.
void FormatAccessLine(char* out, int size, const char* client, const char* user,
                      const char* uri, int status, long length, time_t now);

