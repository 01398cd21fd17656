// FTP client for "ftp" URLs: login, folder change, file date and size,
// passive or active data connections, restart at an offset, retrieval,
// upload and folder listings. The control connection can be kept for the
// next file of the same folder (SetReuse, IsReusable, Reuse).
#pragma once

#include <cstdint>

#include "common/net.h"
#include "common/netclient.h"

// The password an anonymous login sends; the text is copied (at most 63
// characters). The default has the form of an e-mail address.
void FTPSetAnonPassword(char const* password);

class FTPClient : public NetClient {
 public:
  explicit FTPClient(char const* url);
  ~FTPClient() override;
  FTPClient(const FTPClient&) = delete;
  FTPClient& operator=(const FTPClient&) = delete;

  void SetNewerThan(unsigned long time) override { newer_than_ = static_cast<uint32_t>(time); }
  void SetByteRange(long from, long to) override;
  void SetUserPassword(char const* user, char const* password) override;
  void SetAgent(char const*) override {}
  void SetReferrer(char const*) override {}
  void SetMethod(char const* method) override;
  void SetQuery(char const*) override {}
  void SetExtraHeader(char const*) override {}
  void SetPassive(unsigned char on) override { passive_ = on; }
  void SetReuse() override { reuse_ = 1; }
  void SetPostType(char const*) override {}
  void SetPostData(char const* data, long size) override;
  void SetPostSize(long size) override { upload_size_ = static_cast<int32_t>(size); }
  void PutPostData(char const* data, long length) override;
  void DoHeader() override;
  void DoFullHeader() override { DoHeader(); }
  char const* GetMimeType() override { return NetURLMime(url_); }
  long GetLength() override { return -1; }
  long GetSize() override { return size_; }
  unsigned long GetModDate() override { return mod_date_; }
  char const* GetOther(char const*, int) override { return nullptr; }
  NetClientStatus GetStatus() override { return status_; }
  int GetRawStatus() override { return NetClientRawStatus(status_); }
  char const* GetRedirect() override { return nullptr; }
  long GetPartialFrom() override { return status_ == NCS_PARTIAL ? from_ : 0; }
  long GetPartialTo() override { return -1; }
  char const* GetETag() override { return nullptr; }
  unsigned char IsReusable() override { return control_ != nullptr; }
  void DoBody(Writer& w) override;
  void DoAbort() override;
  void Reuse(char const* url) override;

  static constexpr int kLineSize = 512;
  static constexpr int kFolderSize = 768;

 private:
  // The data connection: a socket-layer handle (passive) or the descriptor
  // accepted on our own listening socket (active), so that every wait is bounded.
  struct Data {
    NetHandle handle = nullptr;
    int fd = -1;
    bool open() const { return handle || fd >= 0; }
  };

  int Send(char const* text);
  int Command(char const* verb, char const* argument);
  int Reply(int code1, int code2, int code3, char* text);
  int Login(char const* url_user, char const* url_password);
  int ChangeFolder(char const* folder);
  int DateAndSize(char const* name);
  int OpenData(char const* name, long offset);
  int Transfer(Writer& w);
  int DataRead(char* buffer, long* len, uint32_t since);
  int DataWrite(char const* data, long len);
  void DataClose(bool abort);
  void CloseListener();
  void EndPolitely();
  void AbortControl();

  char const* url_;
  char const* method_ = nullptr;
  char const* user_ = nullptr;
  char const* password_ = nullptr;
  char const* upload_ = nullptr;
  uint32_t newer_than_ = 0;
  int64_t from_ = 0;
  int32_t upload_size_ = 0;
  int32_t upload_sent_ = 0;
  unsigned char passive_ = 1;
  unsigned char reuse_ = 0;
  NetClientStatus status_ = NCS_NONE;
  uint32_t mod_date_ = 0;
  int64_t size_ = -1;
  unsigned char restart_accepted_ = 0;
  unsigned char restart_before_ = 0;
  char folder_[kFolderSize] = "";
  char carry_[kLineSize];
  int32_t carry_len_ = 0;
  NetHandle control_ = nullptr;
  Data data_;
  int listener_ = -1;
};
