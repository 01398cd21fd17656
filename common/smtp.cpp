// The SMTP mail sender: one conversation per object over a connection of the
// socket layer, switched to TLS before a password is sent.
#include "common/smtp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/dates.h"
#include "common/net.h"
#include "common/procctl.h"
#include "common/text.h"

namespace {

constexpr const char* kRejected = "Rejected!";
constexpr const char* kFailed = "Failed!";
constexpr const char* kNoTLS = "SMTP host offers no TLS, login not sent!";
constexpr const char* kTLSFailed = "TLS with the SMTP host failed!";
constexpr const char* kLineBreak = "Line break in sender, recipients or subject!";

constexpr long kReadMs = 300000;  // the socket layer's read limit caps it
constexpr long kQuitMs = 5000;    // the answer to a parting QUIT

constexpr size_t kReplyLine = 256;  // a reply line with its line end must fit

}  // namespace

// One connection of the socket layer, plain or TLS, with a read buffer for
// reply lines.
struct SMTPConnection {
  NetHandle net = nullptr;
  uint32_t peer = 0;
  long read_ms = kReadMs;  // the wait for the next bytes
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  char in[4096];
  size_t in_start = 0, in_end = 0;
};

namespace {

// TLS runs over the socket layer's reads and writes, so its limits and the
// idle check hold for encrypted conversations too.
int TLSWrite(BIO* bio, const char* data, size_t len, size_t* written) {
  auto* c = static_cast<SMTPConnection*>(BIO_get_data(bio));
  if (len > static_cast<size_t>(LONG_MAX) || NetWrite(c->net, data, static_cast<long>(len)) != 0)
    return 0;
  *written = len;
  return 1;
}

int TLSRead(BIO* bio, char* buffer, size_t size, size_t* got) {
  auto* c = static_cast<SMTPConnection*>(BIO_get_data(bio));
  long len = static_cast<long>(std::min<size_t>(size, LONG_MAX));
  if (NetReadWithin(c->net, buffer, &len, c->read_ms) != 0) return 0;
  *got = static_cast<size_t>(len);
  return 1;
}

long TLSControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int TLSCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* TLSMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "socket layer");
    if (m != nullptr) {
      BIO_meth_set_write_ex(m, TLSWrite);
      BIO_meth_set_read_ex(m, TLSRead);
      BIO_meth_set_ctrl(m, TLSControl);
      BIO_meth_set_create(m, TLSCreate);
    }
    return m;
  }();
  return method;
}

// Reads some bytes into the buffer; false on end of data, failure or silence.
bool Fill(SMTPConnection* c) {
  c->in_start = 0;
  c->in_end = 0;
  if (c->ssl != nullptr) {
    size_t got = 0;
    if (SSL_read_ex(c->ssl, c->in, sizeof c->in, &got) != 1) return false;
    c->in_end = got;
    return true;
  }
  long len = sizeof c->in;
  if (NetReadWithin(c->net, c->in, &len, c->read_ms) != 0) return false;
  c->in_end = static_cast<size_t>(len);
  return true;
}

bool WriteAll(SMTPConnection* c, const char* data, size_t len) {
  if (len == 0) return true;
  if (c->ssl != nullptr) {
    size_t sent = 0;
    return SSL_write_ex(c->ssl, data, len, &sent) == 1 && sent == len;
  }
  return len <= static_cast<size_t>(LONG_MAX) && NetWrite(c->net, data, static_cast<long>(len)) == 0;
}

bool WriteText(SMTPConnection* c, const std::string& text) {
  return WriteAll(c, text.data(), text.size());
}

// One reply line without its line end (a CR before the LF dropped) into line,
// which holds kReplyLine bytes. False on a socket failure or a line too long.
bool ReadLine(SMTPConnection* c, char* line) {
  size_t n = 0;
  for (;;) {
    if (c->in_start == c->in_end && !Fill(c)) return false;
    const char ch = c->in[c->in_start++];
    if (ch == '\n') break;
    if (n + 1 >= kReplyLine) return false;
    line[n++] = ch;
  }
  if (n > 0 && line[n - 1] == '\r') --n;
  line[n] = 0;
  return true;
}

enum class Reply { kOK, kRefused, kFailed };

// Reads one reply, all its continuation lines included, and checks every line
// for the expected code. With starttls given, it tells whether a line offers
// the STARTTLS extension.
Reply ReadReply(SMTPConnection* c, int code, bool* starttls = nullptr) {
  char line[kReplyLine];
  char want[4];
  std::snprintf(want, sizeof want, "%03d", code);
  bool refused = false;
  if (starttls != nullptr) *starttls = false;
  for (;;) {
    if (!ReadLine(c, line)) return Reply::kFailed;
    const bool same = std::strncmp(line, want, 3) == 0 &&
                      (line[3] == 0 || line[3] == ' ' || line[3] == '-');
    if (!same && !refused) {
      char shown[4 * kReplyLine];
      std::printf("SMTP expected %d got: '%s'\n", code, StrLoggable(shown, line, sizeof shown));
      refused = true;
    }
    if (same && starttls != nullptr && line[3] != 0 && Match("STARTTLS", line + 4)) *starttls = true;
    // A line whose code is followed by '-' is continued; whatever it held,
    // the whole reply is read so the next command meets its own reply.
    if (std::strlen(line) < 4 || line[3] != '-') break;
  }
  return refused ? Reply::kRefused : Reply::kOK;
}

Reply Command(SMTPConnection* c, const std::string& text, int code, bool* starttls = nullptr) {
  if (!WriteText(c, text)) return Reply::kFailed;
  return ReadReply(c, code, starttls);
}

// Switches the connection to TLS, the server's certificate checked against
// the system's trust store and against host (a name or a dotted address).
bool StartTLS(SMTPConnection* c, const char* host) {
  c->ctx = SSL_CTX_new(TLS_client_method());
  if (c->ctx == nullptr || TLSMethod() == nullptr) return false;
  SSL_CTX_set_min_proto_version(c->ctx, TLS1_2_VERSION);
  if (SSL_CTX_set_default_verify_paths(c->ctx) != 1) return false;
  SSL_CTX_set_verify(c->ctx, SSL_VERIFY_PEER, nullptr);
  c->ssl = SSL_new(c->ctx);
  if (c->ssl == nullptr) return false;
  BIO* bio = BIO_new(TLSMethod());
  if (bio == nullptr) return false;
  BIO_set_data(bio, c);
  SSL_set_bio(c->ssl, bio, bio);
  in_addr numeric{};
  if (inet_pton(AF_INET, host, &numeric) == 1) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(c->ssl), host) != 1) return false;
  } else if (SSL_set1_host(c->ssl, host) != 1 || SSL_set_tlsext_host_name(c->ssl, host) != 1) {
    return false;
  }
  return SSL_connect(c->ssl) == 1 && SSL_get_verify_result(c->ssl) == X509_V_OK;
}

bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

bool IsBlank(char ch) { return __ctype_table[static_cast<unsigned char>(ch)] & kCharSpace; }

// The recipients of a comma-separated list, each stripped of white space at
// both ends; empty items are skipped.
template <typename Visit>
void EachRecipient(const char* list, Visit visit) {
  const char* at = list;
  for (;;) {
    const char* comma = std::strchr(at, ',');
    const char* end = comma != nullptr ? comma : at + std::strlen(at);
    const char* first = at;
    while (first < end && IsBlank(*first)) ++first;
    const char* last = end;
    while (last > first && IsBlank(last[-1])) --last;
    if (last > first) visit(std::string(first, last));
    if (comma == nullptr) break;
    at = comma + 1;
  }
}

}  // namespace

bool SMTPLoopback(uint32_t address) { return (address >> 24) == 127; }

SMTPMail::SMTPMail()
    : authenticate_(false), done_(false), connection_(nullptr), last_char_(256), port_(25) {
  host_[0] = local_name_[0] = from_[0] = to_[0] = subject_[0] = user_[0] = password_[0] = 0;
}

SMTPMail::~SMTPMail() {
  if (connection_ != nullptr && !done_) DoComplete();
  Close();
}

void SMTPMail::SetSMTPHost(const char* host) { StrCopy(host_, host ? host : "", sizeof host_); }
void SMTPMail::SetFrom(const char* address) { StrCopy(from_, address ? address : "", sizeof from_); }
void SMTPMail::SetTo(const char* list) { StrCopy(to_, list ? list : "", sizeof to_); }
void SMTPMail::SetSubject(const char* text) { StrCopy(subject_, text ? text : "", sizeof subject_); }

void SMTPMail::SetAuth(const char* user, const char* password) {
  if (user == nullptr || password == nullptr || (*user == 0 && *password == 0)) {
    authenticate_ = false;
    user_[0] = password_[0] = 0;
    return;
  }
  StrCopy(user_, user, sizeof user_);
  StrCopy(password_, password, sizeof password_);
  authenticate_ = true;
}

void SMTPMail::Close() {
  if (connection_ == nullptr) return;
  if (connection_->ssl != nullptr) {
    SSL_shutdown(connection_->ssl);  // one close notice, no wait for the peer's
    SSL_free(connection_->ssl);
  }
  if (connection_->ctx != nullptr) SSL_CTX_free(connection_->ctx);
  ERR_clear_error();
  NetClose(connection_->net);
  delete connection_;
  connection_ = nullptr;
}

// The conversation from the greeting to the header block. Null on success;
// kRejected with *refused set when the server refused, else a failure text.
const char* SMTPMail::Dialogue(bool* refused) {
  SMTPConnection* c = connection_;
  *refused = false;
  auto result = [&](Reply r) -> const char* {
    if (r == Reply::kRefused) *refused = true;
    return r == Reply::kRefused ? kRejected : kFailed;
  };
  Reply r = ReadReply(c, 220);
  if (r != Reply::kOK) return result(r);
  // EHLO with or without a login, so that a server offering STARTTLS always
  // gets the report over TLS, its certificate checked; the text goes in clear
  // only to a server that offers no TLS (or knows no EHLO, and so no TLS).
  const std::string ehlo = std::string("EHLO ") + local_name_ + "\r\n";
  bool starttls = false;
  r = Command(c, ehlo, 250, &starttls);
  if (r == Reply::kRefused && !authenticate_) {
    r = Command(c, std::string("HELO ") + local_name_ + "\r\n", 250);
    starttls = false;
  }
  if (r != Reply::kOK) return result(r);
  if (starttls) {
    r = Command(c, "STARTTLS\r\n", 220);
    if (r != Reply::kOK) return result(r);
    // Bytes that came before the switch could be anyone's: refuse them.
    if (c->in_start != c->in_end) return kTLSFailed;
    if (!StartTLS(c, host_)) return kTLSFailed;
    r = Command(c, ehlo, 250);
    if (r != Reply::kOK) return result(r);
  } else if (authenticate_ && !SMTPLoopback(c->peer)) {
    *refused = true;  // polite QUIT, then the reason
    return kNoTLS;
  }
  if (authenticate_) {
    // "\0user\0password" in Base64.
    char login[1 + sizeof user_ + 1 + sizeof password_];
    const size_t user_len = std::strlen(user_), password_len = std::strlen(password_);
    login[0] = 0;
    std::memcpy(login + 1, user_, user_len);
    login[1 + user_len] = 0;
    std::memcpy(login + 2 + user_len, password_, password_len);
    char encoded[4 * ((sizeof login + 2) / 3) + 1];
    Base64EncodeLen(encoded, login, 2 + user_len + password_len);
    std::memset(login, 0, sizeof login);
    std::string auth = std::string("AUTH PLAIN ") + encoded + "\r\n";
    std::memset(encoded, 0, sizeof encoded);
    r = Command(c, auth, 235);
    std::fill(auth.begin(), auth.end(), 0);
    if (r != Reply::kOK) return result(r);
  }
  r = Command(c, std::string("MAIL From: <") + from_ + ">\r\n", 250);
  if (r != Reply::kOK) return result(r);
  int accepted = 0;
  bool failed = false;
  std::string to_line;
  EachRecipient(to_, [&](const std::string& rcpt) {
    to_line += to_line.empty() ? "To: <" : ">, <";
    to_line += rcpt;
    if (failed) return;
    const Reply one = Command(c, "RCPT To: <" + rcpt + ">\r\n", 250);
    if (one == Reply::kOK) ++accepted;
    if (one == Reply::kFailed) failed = true;
  });
  if (failed) return kFailed;
  if (accepted == 0) {
    *refused = true;
    return kRejected;
  }
  r = Command(c, "DATA\r\n", 354);
  if (r != Reply::kOK) return result(r);
  char date[kDate822Size];
  PrintDate822(GetGMTNow(), date);
  std::string head = std::string("Date: ") + date + "\r\n" + to_line + ">\r\n" + "From: <" + from_ +
                     ">\r\n";
  if (subject_[0] != 0) head += std::string("Subject: ") + subject_ + "\r\n";
  head += "\r\n";
  return WriteText(c, head) ? nullptr : kFailed;
}

const char* SMTPMail::DoHeader() {
  if (connection_ != nullptr && !done_) return nullptr;
  if (done_) return "Recursive call to DoHeader!";
  // Whatever a caller puts in these ends up in commands and header lines.
  if (HasLineBreak(from_) || HasLineBreak(to_) || HasLineBreak(subject_)) {
    done_ = true;
    return kLineBreak;
  }
  if (host_[0] == 0) SysGuessSMTP(host_);
  if (host_[0] == 0) {
    done_ = true;
    return "Could not determine outgoing SMTP host!";
  }
  uint32_t address = 0;
  if (NetGetIP(host_, &address) != 0) {
    done_ = true;
    return "SMTP host not found!";
  }
  NetHandle net = nullptr;
  if (NetOpen(address, port_, &net) != 0) {
    done_ = true;
    return "Could not connect to SMTP host!";
  }
  connection_ = new SMTPConnection;
  connection_->net = net;
  connection_->peer = address;
  if (local_name_[0] == 0) {
    uint32_t me = 0;
    if (NetMyIP(&me) == 0) {
      // A bare address is written as an address literal.
      std::snprintf(local_name_, sizeof local_name_, "[%u.%u.%u.%u]", me >> 24, (me >> 16) & 0xFF,
                    (me >> 8) & 0xFF, me & 0xFF);
    } else {
      SysGuessSMTP(local_name_);
    }
  }
  bool refused = false;
  const char* error = Dialogue(&refused);
  if (error == nullptr) return nullptr;
  // After a refusal the server hears QUIT; its answer is awaited briefly.
  if (refused && WriteText(connection_, "QUIT\r\n")) {
    connection_->read_ms = kQuitMs;
    ReadReply(connection_, 221);
  }
  Close();
  done_ = true;
  return error;
}

const char* SMTPMail::DoPartialBody(const char* text) {
  if (connection_ == nullptr || done_) return "DoPartialBody when stream not open!";
  if (text == nullptr) return nullptr;
  char out[4096];
  size_t n = 0;
  auto put = [&](char ch) {
    out[n++] = ch;
    if (n == sizeof out) {
      const bool ok = WriteAll(connection_, out, n);
      n = 0;
      return ok;
    }
    return true;
  };
  bool ok = true;
  for (const char* at = text; *at != 0 && ok; ++at) {
    const unsigned char ch = static_cast<unsigned char>(*at);
    if (ch == '\n' && last_char_ != '\r') ok = put('\r');
    if (ok && ch == '.' && (last_char_ == 256 || last_char_ == '\n')) ok = put('.');
    if (ok) ok = put(static_cast<char>(ch));
    last_char_ = ch;
  }
  if (ok && n > 0) ok = WriteAll(connection_, out, n);
  if (ok) return nullptr;
  Close();
  done_ = true;
  return "Net write error!";
}

const char* SMTPMail::DoComplete() {
  if (connection_ == nullptr || done_) return "DoComplete when stream not open!";
  bool ok = true;
  if (last_char_ != '\n' && last_char_ != 256) ok = WriteText(connection_, "\r\n");
  Reply r = ok ? Command(connection_, ".\r\n", 250) : Reply::kFailed;
  ok = r == Reply::kOK;
  if (r != Reply::kFailed) ok = Command(connection_, "QUIT\r\n", 221) == Reply::kOK && ok;
  Close();
  done_ = true;
  return ok ? nullptr : kFailed;
}

const char* SMTPMail::DoBody(const char* text) {
  if (done_) return "DoBody when done!";
  if (connection_ == nullptr) {
    if (const char* error = DoHeader()) return error;
  }
  if (const char* error = DoPartialBody(text)) return error;
  return DoComplete();
}
