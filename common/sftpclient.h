// SFTP client for "sftp" URLs. It runs the system's ssh in SFTP subsystem
// mode as a child process and speaks the file transfer protocol, version 3,
// over a local socket pair; ssh alone authenticates (its own configuration
// and keys), the client hands it only the host name. One child serves every
// request of a client until it is deleted (Reuse for the next file).
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "common/netclient.h"

// Looks for "ssh" along path_env (':'-separated; only absolute entries of at
// most 1018 characters are searched, never an empty or relative one) or, when
// path_env is null, in /usr/bin, /usr/local/bin and /bin. True with the first
// existing name in found (1024 bytes).
bool SFTPFindSSH(char const* path_env, char* found);
// True when url's authority names a port (":" and digits after the host),
// which then goes to ssh; without one ssh's configuration picks the port.
bool SFTPExplicitPort(char const* url);

// For tests and fuzzing: when set, a client takes the other end of its
// protocol stream from connect (a connected socket it then owns, or -1 when
// there is none) instead of starting ssh for host. Null brings ssh back.
using SFTPConnector = int (*)(char const* host);
void SFTPSetConnector(SFTPConnector connect);

class SFTPClient : public NetClient {
 public:
  explicit SFTPClient(char const* url);
  ~SFTPClient() override;
  SFTPClient(const SFTPClient&) = delete;
  SFTPClient& operator=(const SFTPClient&) = delete;

  void SetNewerThan(unsigned long time) override { newer_than_ = static_cast<uint32_t>(time); }
  void SetByteRange(long from, long to) override;
  void SetUserPassword(char const*, char const*) override {}
  void SetAgent(char const*) override {}
  void SetReferrer(char const*) override {}
  void SetMethod(char const* method) override;
  void SetQuery(char const*) override {}
  void SetExtraHeader(char const*) override {}
  void SetPassive(unsigned char) override {}
  void SetReuse() override { reuse_ = 1; }
  void SetPostType(char const*) override {}
  void SetPostData(char const*, long) override {}
  void SetPostSize(long) override {}
  void PutPostData(char const*, long) override {}
  void DoHeader() override;
  void DoFullHeader() override { DoHeader(); }
  char const* GetMimeType() override { return NetURLMime(url_); }
  long GetLength() override;
  long GetSize() override { return size_; }
  unsigned long GetModDate() override { return mod_date_; }
  char const* GetOther(char const*, int) override { return nullptr; }
  NetClientStatus GetStatus() override { return status_; }
  int GetRawStatus() override { return NetClientRawStatus(status_); }
  char const* GetRedirect() override { return nullptr; }
  long GetPartialFrom() override { return status_ == NCS_PARTIAL ? from_ : 0; }
  long GetPartialTo() override { return status_ == NCS_PARTIAL ? to_ : -1; }
  char const* GetETag() override { return nullptr; }
  unsigned char IsReusable() override { return socket_ >= 0; }
  void DoBody(Writer& w) override;
  void DoAbort() override;
  void Reuse(char const* url) override;

  static constexpr int kBufferSize = 2048;
  static constexpr int kMaxHandle = 256;
  static constexpr int32_t kMaxMessage = 262144;
  static constexpr uint32_t kReadSize = 32768;

 private:
  bool StartSSH(char const* host, char const* user, int port);
  void ShowErrors();
  void DoFail();
  // Request building.
  void Begin(int type);
  void PutU32(uint32_t value);
  void PutU64(uint64_t value);
  void PutString(char const* text, int length);
  bool Send();
  // Response reading: the type, or -1 when none came.
  int Receive();
  bool Fill(int need);
  int GetByte();
  uint32_t GetU32();
  uint64_t GetU64();
  int GetString(char* out, int size);
  void Skip(int64_t count);
  void SkipRest();
  void SkipAttributes();
  void ReadAttributes();
  NetClientStatus ErrorStatus(uint32_t code);
  void Stat(char const* path);
  void Open(char const* path);
  // Ends a run of reads or listings on an answer other than data: a STATUS
  // (end of file or folder, or an error), or an invalid type, which ends the child.
  void EndRun(int type, char const* what);
  void ReadFile(Writer& w);
  void ListFolder(Writer& w);
  void CloseHandle();
  bool IsMethod(char const* name) const;

  char const* url_;
  char const* method_ = nullptr;
  uint32_t newer_than_ = 0;
  int64_t from_ = 0;
  int64_t to_ = -1;
  unsigned char reuse_ = 0;
  NetClientStatus status_ = NCS_NONE;
  uint32_t mod_date_ = 0;
  int64_t size_ = -1;
  int socket_ = -1;
  int errors_ = -1;
  pid_t child_ = -1;
  uint32_t version_ = 0;
  int32_t msg_size_ = 0;  // size of the response being read, 0 when none
  int32_t msg_left_ = 0;  // its bytes not yet read from the socket
  int32_t handle_len_ = 0;
  char handle_[kMaxHandle];
  int32_t held_ = 0;
  int32_t pos_ = 0;
  unsigned char buffer_[kBufferSize];
  // Sent request's type and id, to check the answer against.
  int sent_type_ = 0;
  uint32_t sent_id_ = 0;
  bool sent_has_id_ = false;
};
