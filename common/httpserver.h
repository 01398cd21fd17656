// The built-in HTTP/1.0 server: a listener thread keeps a pool of idle
// workers; each accepts one connection, reads one request into a fixed buffer
// (the header within a short budget, the body within a longer one), hands it
// to the request handler and closes the connection when the handler returns.
// A client address past its share of connections is answered 503 at once.
#pragma once

#include <cstdint>

#include "common/net.h"
#include "common/webutil.h"
#include "common/writer.h"

// One incoming request as a handler sees it.
class ServerRequest {
 public:
  virtual ~ServerRequest() = default;
  // The request can still be answered.
  virtual unsigned char IsOK() = 0;
  virtual uint32_t GetIP() = 0;
  virtual char const* GetURI() = 0;
  // The If-Modified-Since time, 0 when none.
  virtual uint32_t GetIfModDate() = 0;
  // A header value or other piece of the request, or null.
  virtual char const* GetAux(char const* name, int index) = 0;
  // The announced body length (Content-length).
  virtual long GetDataSize() = 0;
  // Delivers the body to sink.
  virtual unsigned char GetData(Writer& sink) = 0;
  // Writes the response header; true when a body is to follow.
  virtual unsigned char WriteHeader(unsigned char type, char const* mime, long length,
                                    unsigned long moddate, char const* extra) = 0;
  virtual unsigned char WriteData(void const* data, long length) = 0;
  virtual void Abort() = 0;
  // The result type WriteHeader answered with (a not-modified answer in place
  // of OK shows here); the type asked for when nothing was written.
  virtual unsigned char ResponseType() { return kResultUnset; }
};

// Called on a worker thread once for every request read completely; answers
// through the request and returns.
using HTTPHandler = void (*)(ServerRequest* request);

// Parse states and methods of a request.
enum : unsigned char { kParseLine = 0, kParseHeaders = 1, kParseBodyStart = 2, kParseBody = 3, kParseDone = 4 };
enum : unsigned char {
  kMethodUnknown = 0,
  kMethodGET = 1,
  kMethodHEAD = 2,
  kMethodPOST = 3,
  kMethodBad = 5,
  kMethodNone = 6,  // the client sent nothing
};

class HTTPServerRequest : public ServerRequest {
 public:
  static constexpr int kBufferSize = 10240;
  // At most this many header lines are taken; more make a bad request.
  static constexpr int kMaxHeaderLines = 100;

  explicit HTTPServerRequest(NetHandle connection);
  // Ends a moved response, then closes the connection.
  ~HTTPServerRequest() override;
  HTTPServerRequest(const HTTPServerRequest&) = delete;
  HTTPServerRequest& operator=(const HTTPServerRequest&) = delete;

  // Reads and parses the request; false when it was malformed (answered with
  // the 400 reply) or nothing came.
  bool ReadHeader();

  unsigned char IsOK() override;
  uint32_t GetIP() override;
  char const* GetURI() override { return target_; }
  uint32_t GetIfModDate() override { return if_modified_; }
  char const* GetAux(char const* name, int index) override;
  long GetDataSize() override { return content_length_; }
  unsigned char GetData(Writer& sink) override;
  unsigned char WriteHeader(unsigned char type, char const* mime, long length, unsigned long moddate,
                            char const* extra) override;
  unsigned char WriteData(void const* data, long length) override;
  void Abort() override;
  unsigned char ResponseType() override { return response_type_; }
  unsigned char WasAbort() { return aborted_; }

  int Version() const { return version_; }
  unsigned char Method() const { return method_; }

 private:
  // Consumes what it can of the unparsed bytes; 0 while a line is incomplete.
  int32_t Parse();
  void ParseRequestLine(char* line);
  bool ParseHeaderLine(char* line);
  void Close();
  long MillisecondsLeft() const;

  NetHandle connection_;
  uint32_t client_ = 0;
  unsigned char state_ = kParseLine;
  int32_t unparsed_ = 0;
  char* parse_pos_;
  char* target_ = nullptr;
  unsigned char method_ = kMethodUnknown;
  unsigned char response_type_ = 6;
  unsigned char aborted_ = 0;
  char* request_line_ = nullptr;
  int32_t version_ = 0;
  uint32_t if_modified_ = 0;
  char* body_start_ = nullptr;
  int32_t content_length_ = 0;
  int header_lines_ = 0;
  int64_t started_ms_;       // the header's budget runs from here, then the body's
  char buffer_[kBufferSize];
};

// Starts the server: id (null: "Halvorn/1.0") becomes the "Server:" value.
// False when the listener thread could not be started (the listener is then
// closed and the stop state is 2).
bool HTTPServerStreamStart(char const* id, NetHandle listener, HTTPHandler handler, uint32_t address,
                           int port);
// The first call begins a graceful stop; force makes it a forced one.
void HTTPServerExit(bool force);
// True until the first HTTPServerExit.
bool HTTPServerRunning();
// Initialises the socket layer with the server's idle check; true.
bool NetworkInit();
void NetworkFini();

// The most workers the server runs at once (256 unless set; at least 6).
void HTTPServerSetMaxWorkers(int count);
// Worker threads alive now.
int HTTPServerWorkers();
// Seconds a request body may take to arrive after its header (120 unless set).
void HTTPServerSetReadBudget(int seconds);
// Seconds a request line and header may take to arrive (15 unless set).
void HTTPServerSetHeaderBudget(int seconds);
// One client address may have 32 connections open at once (never more than
// half the workers); the next get "503 Service Unavailable" at once.
