// URL clients: one abstract interface for fetching a resource named by an
// http, ftp, sftp or file URL into a Writer, the local file client and the
// client that only reports a status. The network clients build on this file;
// the factory that picks one by scheme lives apart, in netfactory.cpp, so no
// part of the family includes the parts built on it.
//
// Callers drive a client in a fixed order: New(url), setters, DoHeader or
// DoFullHeader, getters (GetStatus first), DoBody(writer) when a body follows,
// then drop it (or Reuse(next url) when the client is reusable). Setters keep
// the caller's pointers: the texts must live as long as the client.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "common/filespec.h"
#include "common/writer.h"

// The client's result so far.
using NetClientStatus = unsigned char;
enum : unsigned char {
  NCS_NONE = 0,          // nothing done yet (HTTP: request sent, answer not read)
  NCS_READY = 1,         // a reused connection waits for the new request
  NCS_OK = 2,            // the whole resource follows
  NCS_PARTIAL = 3,       // only the requested byte range follows
  NCS_FULL = 4,          // a range was asked for, the whole resource follows
  NCS_OTHER_OK = 5,      // another HTTP success code
  NCS_NOT_MODIFIED = 6,  // not modified since the SetNewerThan time
  NCS_REDIRECT = 7,      // HTTP redirect pending
  NCS_BAD_URL = 8,
  NCS_BAD_PROTOCOL = 9,  // unsupported scheme; sftp: ssh cannot be started
  NCS_NO_HOST = 10,
  NCS_FAILED = 11,  // connect, send or receive failed, or aborted
  NCS_NOT_FOUND = 12,
  NCS_NOT_AUTHORIZED = 13,
  NCS_REFUSED = 14,
  NCS_SERVER_ERROR = 15,
  NCS_NOT_FILE = 16,
  NCS_OTHER_ERROR = 17,
  NCS_NO_RESPONSE = 18,
};

class NetClient {
 public:
  virtual ~NetClient() = default;

  virtual void SetNewerThan(unsigned long time) = 0;
  // Bytes from up to (not including) to; to -1 means to the end.
  virtual void SetByteRange(long from, long to) = 0;
  virtual void SetUserPassword(char const* user, char const* password) = 0;
  virtual void SetAgent(char const* agent) = 0;
  virtual void SetReferrer(char const* referrer) = 0;
  virtual void SetMethod(char const* method) = 0;
  virtual void SetQuery(char const* query) = 0;
  // Extra request header lines, each ending in CR LF.
  virtual void SetExtraHeader(char const* lines) = 0;
  virtual void SetPassive(unsigned char on) = 0;
  virtual void SetReuse() = 0;
  virtual void SetPostType(char const* type) = 0;
  virtual void SetPostData(char const* data, long size) = 0;
  virtual void SetPostSize(long size) = 0;
  virtual void PutPostData(char const* data, long length) = 0;
  virtual void DoHeader() = 0;
  virtual void DoFullHeader() = 0;
  virtual char const* GetMimeType() = 0;
  virtual long GetLength() = 0;
  virtual long GetSize() = 0;
  virtual unsigned long GetModDate() = 0;
  virtual char const* GetOther(char const* name, int index) = 0;
  virtual NetClientStatus GetStatus() = 0;
  virtual int GetRawStatus() = 0;
  virtual char const* GetRedirect() = 0;
  virtual long GetPartialFrom() = 0;
  virtual long GetPartialTo() = 0;
  virtual char const* GetETag() = 0;
  virtual unsigned char IsReusable() = 0;
  virtual void DoBody(Writer& w) = 0;
  virtual void DoAbort() = 0;
  virtual void Reuse(char const* url) = 0;

  // A new client for url's scheme (http, ftp, file, sftp); a URL that does not
  // parse or any other scheme gives an ErrorClient. Never null.
  static std::unique_ptr<NetClient> New(char const* url);
};

// The MIME type a resource's URL suggests by its extension; the file, FTP and
// SFTP clients answer GetMimeType with it.
char const* NetURLMime(char const* url);

// Copies url into buffer (size bytes, always terminated) with the password of
// its user part, if any, written as "****", so URLs can be printed or stored.
void NetMaskURL(char const* url, char* buffer, long size);

// Offers the *held bytes at buffer to w once and removes what it took from
// the front (*held lowered). False when the writer said stop.
bool NetClientOffer(Writer& w, char* buffer, long* held);

// The HTTP status code a status stands for in the clients without one of
// their own (FTP, SFTP): 200, 206, 304, 404, 401, else 500.
int NetClientRawStatus(NetClientStatus status);

// Ticks (1/60 s) without data after which a transfer gives up; 7199 (two
// minutes) unless a test lowers it. Shared by the network clients.
void NetClientSetStallTicks(long ticks);
long NetClientStallTicks();

// Local files named by "file:///" URLs.
class FileClient : public NetClient {
 public:
  explicit FileClient(char const* url);
  ~FileClient() override;
  FileClient(const FileClient&) = delete;
  FileClient& operator=(const FileClient&) = delete;

  void SetNewerThan(unsigned long time) override;
  void SetByteRange(long from, long to) override;
  void SetUserPassword(char const*, char const*) override {}
  void SetAgent(char const*) override {}
  void SetReferrer(char const*) override {}
  void SetMethod(char const* method) override;
  void SetQuery(char const*) override {}
  void SetExtraHeader(char const*) override {}
  void SetPassive(unsigned char) override {}
  void SetReuse() override {}
  void SetPostType(char const*) override {}
  void SetPostData(char const*, long) override {}
  void SetPostSize(long) override {}
  void PutPostData(char const*, long) override {}
  void DoHeader() override;
  void DoFullHeader() override { DoHeader(); }
  char const* GetMimeType() override { return NetURLMime(url_); }
  long GetLength() override { return -1; }
  long GetSize() override { return size_; }
  unsigned long GetModDate() override { return mod_date_; }
  char const* GetOther(char const*, int) override { return nullptr; }
  NetClientStatus GetStatus() override { return status_; }
  int GetRawStatus() override { return size_ < 0 ? 404 : 200; }
  char const* GetRedirect() override { return nullptr; }
  long GetPartialFrom() override { return from_; }
  long GetPartialTo() override { return to_; }
  char const* GetETag() override { return nullptr; }
  unsigned char IsReusable() override { return 0; }
  void DoBody(Writer& w) override;
  void DoAbort() override;
  void Reuse(char const*) override {}

 private:
  char const* url_;
  char const* method_ = nullptr;
  uint32_t newer_than_ = 0;
  int64_t from_ = 0;
  int64_t to_ = -1;
  NetClientStatus status_ = NCS_NONE;
  FileSpec spec_;
  int64_t size_ = -1;
  uint32_t mod_date_ = 0;
  FILE* file_ = nullptr;
};

// Reports the status it was made with and does nothing else.
class ErrorClient : public NetClient {
 public:
  explicit ErrorClient(NetClientStatus status) : status_(status) {}

  void SetNewerThan(unsigned long) override {}
  void SetByteRange(long, long) override {}
  void SetUserPassword(char const*, char const*) override {}
  void SetAgent(char const*) override {}
  void SetReferrer(char const*) override {}
  void SetMethod(char const*) override {}
  void SetQuery(char const*) override {}
  void SetExtraHeader(char const*) override {}
  void SetPassive(unsigned char) override {}
  void SetReuse() override {}
  void SetPostType(char const*) override {}
  void SetPostData(char const*, long) override {}
  void SetPostSize(long) override {}
  void PutPostData(char const*, long) override {}
  void DoHeader() override {}
  void DoFullHeader() override {}
  char const* GetMimeType() override { return "unknown/unknown"; }
  long GetLength() override { return -1; }
  long GetSize() override { return -1; }
  unsigned long GetModDate() override { return 0; }
  char const* GetOther(char const*, int) override { return nullptr; }
  NetClientStatus GetStatus() override { return status_; }
  int GetRawStatus() override { return 500; }
  char const* GetRedirect() override { return nullptr; }
  long GetPartialFrom() override { return 0; }
  long GetPartialTo() override { return -1; }
  char const* GetETag() override { return nullptr; }
  unsigned char IsReusable() override { return 0; }
  void DoBody(Writer&) override {}
  void DoAbort() override {}
  void Reuse(char const*) override {}

 private:
  NetClientStatus status_;
};
