// HTTP/1.0 client for "http" URLs: one connection per request, conditional
// and byte-range requests, Basic logins, request bodies given whole or piece
// by piece, redirects followed by DoFullHeader, the body streamed to a Writer.
#pragma once

#include <cstdint>

#include "common/net.h"
#include "common/netclient.h"

// Copies source into destination (size bytes), writing a blank or a double
// quote as "%XX" while more than 3 bytes of room are left; always terminated.
void encode_limit(char* destination, char const* source, int size);

class HTTPClient : public NetClient {
 public:
  explicit HTTPClient(char const* url);
  ~HTTPClient() override;
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  void SetNewerThan(unsigned long time) override { newer_than_ = static_cast<uint32_t>(time); }
  void SetByteRange(long from, long to) override;
  void SetUserPassword(char const* user, char const* password) override;
  void SetAgent(char const* agent) override;
  void SetReferrer(char const* referrer) override;
  void SetMethod(char const* method) override;
  void SetQuery(char const* query) override;
  void SetExtraHeader(char const* lines) override;
  void SetPassive(unsigned char) override {}
  void SetReuse() override {}
  void SetPostType(char const* type) override;
  void SetPostData(char const* data, long size) override;
  void SetPostSize(long size) override { post_size_ = static_cast<int32_t>(size); }
  void PutPostData(char const* data, long length) override;
  void DoHeader() override;
  void DoFullHeader() override;
  char const* GetMimeType() override;
  long GetLength() override;
  long GetSize() override;
  unsigned long GetModDate() override;
  char const* GetOther(char const* name, int index) override;
  NetClientStatus GetStatus() override { return status_; }
  int GetRawStatus() override;
  char const* GetRedirect() override;
  long GetPartialFrom() override;
  long GetPartialTo() override;
  char const* GetETag() override { return GetOther("ETag", 0); }
  unsigned char IsReusable() override { return 0; }
  void DoBody(Writer& w) override;
  void DoAbort() override;
  void Reuse(char const*) override { phase_ = 5; }

  static constexpr int kBufferSize = 5120;
  static constexpr int kRedirectSize = 1024;
  static constexpr int kMaxRedirects = 19;

 private:
  void FollowRedirect();
  void SendRequest();
  void ReadResponseHeader();
  void Fail(NetClientStatus status);
  // Reads at most *len bytes within what is left of the silence limit.
  int ReadSome(char* buffer, long* len);

  char const* url_;
  char const* query_ = nullptr;
  char const* method_ = nullptr;
  char const* agent_ = nullptr;
  char const* referrer_ = nullptr;
  char const* user_ = nullptr;
  char const* password_ = nullptr;
  char const* extra_ = nullptr;
  char const* post_type_ = nullptr;
  char const* post_data_ = nullptr;
  int32_t post_size_ = 0;
  int32_t post_sent_ = 0;
  uint32_t newer_than_ = 0;
  int64_t from_ = 0;
  int64_t to_ = -1;
  NetClientStatus status_ = NCS_NONE;
  unsigned char phase_ = 0;
  char buffer_[kBufferSize + 1];
  int32_t read_ = 0;
  int32_t body_bytes_ = 0;
  uint32_t last_tick_ = 0;
  NetHandle connection_ = nullptr;
  int32_t redirects_ = 0;
  char redirect_[kRedirectSize];
  char body_[kBufferSize];
};
