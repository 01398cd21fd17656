/*
 * Runs an HTTP exchange as a state machine in phase_: 0 request to send, 1 sent and waiting for
 * body bytes or the response, 2 header read, 3 redirect pending, 4 done, 5 failed. DoHeader takes
 * one step per call, DoFullHeader repeats it until the header is settled, and DoBody then streams
 * the rest. buffer_ holds first the request, then the response header with the first body bytes
 * behind it; read_ - body_bytes_ is the header's length. The getters read that header in place, so
 * their texts last until the next request.
 */
#include "common/httpclient.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/dates.h"
#include "common/text.h"
#include "common/thread.h"
#include "common/webutil.h"

namespace {

// Texts that go into the request verbatim must not split it into more lines.
bool HasLineBreak(char const* text) { return std::strpbrk(text, "\r\n") != nullptr; }

// False for null as well, so a setter given null or an overlong text keeps its earlier value.
bool FitsBelow(char const* text, size_t limit) { return text && std::strlen(text) < limit; }

// Appends a formatted line to the request at *n, never past the exchange buffer.
__attribute__((format(printf, 3, 4))) void Append(char* b, int* n, char const* fmt, ...) {
  constexpr int size = HTTPClient::kBufferSize;
  if (*n >= size) return;
  va_list args;
  va_start(args, fmt);
  int wrote = std::vsnprintf(b + *n, size - *n, fmt, args);
  va_end(args);
  // vsnprintf returns the length it wanted, not what it wrote, so a cut line would carry *n past
  // the buffer. The clamp below stops that and makes later calls return at once.
  if (wrote > 0) *n += wrote;
  if (*n > size) *n = size;
}

}  // namespace

// A '%' passes unchanged, so a URL that is already escaped is not escaped twice. With size 6, "a
// b" becomes "a%20b": five characters and the terminator.
void encode_limit(char* destination, char const* source, int size) {
  if (size <= 0) return;
  int out = 0;
  while (*source && size - out > 1) {
    unsigned char c = static_cast<unsigned char>(*source);
    // An escape takes three bytes and snprintf adds a terminator, hence more than 3 bytes of room;
    // with less, the character is copied as it is.
    if ((c == ' ' || c == '"') && size - out > 3) {
      std::snprintf(destination + out, 4, "%%%02X", c);
      out += 3;
    } else {
      destination[out++] = static_cast<char>(c);
    }
    ++source;
  }
  destination[out] = '\0';
}

// Keeps the pointer, not a copy: the caller's URL must outlive its use here. The text setters and
// SetPostData do the same.
HTTPClient::HTTPClient(char const* url) : url_(url ? url : "") {
  buffer_[0] = '\0';
  redirect_[0] = '\0';
}

HTTPClient::~HTTPClient() { DoAbort(); }

// to is exclusive and -1 means up to the end, so 0 and -1 together ask for no range. An empty or
// negative range is ignored and the earlier one stays.
void HTTPClient::SetByteRange(long from, long to) {
  if (from < 0 || (to != -1 && to <= from)) return;
  from_ = from;
  to_ = to;
}

// The limit of 63 characters each is what SendRequest's fixed login buffers rely on.
void HTTPClient::SetUserPassword(char const* user, char const* password) {
  if (user && std::strlen(user) < 64) user_ = user;
  if (password && std::strlen(password) < 64) password_ = password;
}

void HTTPClient::SetAgent(char const* agent) {
  if (FitsBelow(agent, 256) && !HasLineBreak(agent)) agent_ = agent;
}

void HTTPClient::SetReferrer(char const* referrer) {
  if (FitsBelow(referrer, 512) && !HasLineBreak(referrer)) referrer_ = referrer;
}

void HTTPClient::SetMethod(char const* method) {
  if (FitsBelow(method, 16) && !std::strpbrk(method, "\r\n ")) method_ = method;
}

void HTTPClient::SetQuery(char const* query) {
  if (FitsBelow(query, 256)) query_ = query;
}

// Line breaks are allowed here because the text is sent verbatim as whole lines; each must bring
// its own CR LF, since SendRequest adds none.
void HTTPClient::SetExtraHeader(char const* lines) {
  if (FitsBelow(lines, 1024)) extra_ = lines;
}

void HTTPClient::SetPostType(char const* type) {
  if (FitsBelow(type, 64) && !HasLineBreak(type)) post_type_ = type;
}

void HTTPClient::SetPostData(char const* data, long size) {
  post_data_ = data;
  post_size_ = static_cast<int32_t>(size);
}

// Ends the exchange for good: DoHeader does nothing in phase 5, and DoBody leaves that phase
// alone.
void HTTPClient::Fail(NetClientStatus status) {
  if (connection_) {
    NetClose(connection_);
    connection_ = nullptr;
  }
  phase_ = 5;
  status_ = status;
}

// Ticks run at 60 a second, so 90 ticks left give a wait of 1500 ms. With the limit already used
// up, one tick remains, so the read still gets a short positive time-out.
int HTTPClient::ReadSome(char* buffer, long* len) {
  long left_ticks = NetClientStallTicks() - static_cast<int32_t>(FineTime() - last_tick_);
  if (left_ticks < 1) left_ticks = 1;
  return NetReadWithin(connection_, buffer, len, left_ticks * 1000 / 60);
}

// The size must be set first, because the header announces it. Bytes beyond it are dropped: with
// size 10 and 8 sent, a piece of 5 writes 2, and the completed body makes DoHeader read the
// response.
void HTTPClient::PutPostData(char const* data, long length) {
  if (phase_ == 0) DoHeader();
  if (phase_ != 1 || post_sent_ >= post_size_) return;
  long owed = post_size_ - post_sent_;
  long n = length < owed ? length : owed;
  if (n > 0) {
    if (NetWrite(connection_, data, n) != kNetOK) {
      Fail(NCS_FAILED);
      return;
    }
    post_sent_ += static_cast<int32_t>(n);
  }
  if (post_sent_ >= post_size_) DoHeader();
}

void HTTPClient::DoFullHeader() {
  // Without a data pointer the missing bytes cannot come from here, so the size is dropped. A
  // request not yet sent then announces no body, and one already sent goes on to its response.
  if (post_sent_ < post_size_ && !post_data_) post_size_ = 0;
  while (phase_ == 0 || phase_ == 1 || phase_ == 3) {
    unsigned char before = phase_;
    DoHeader();
    // A refused login returns to phase 0 so that the caller can set another and call again;
    // without this break the same request would repeat endlessly.
    if (phase_ == 0 && status_ == NCS_NOT_AUTHORIZED) break;
    // A request still waiting for body bytes can make no progress here.
    if (phase_ == 1 && before == 1 && post_sent_ < post_size_) break;
  }
}

// Following a redirect also sends the new request in the same call; reading its response takes
// another one.
void HTTPClient::DoHeader() {
  if (phase_ == 3) {
    FollowRedirect();
    if (phase_ != 0) return;
  }
  if (phase_ == 0) {
    SendRequest();
  } else if (phase_ == 1 && post_sent_ >= post_size_) {
    ReadResponseHeader();
  }
}

void HTTPClient::FollowRedirect() {
  char const* target = GetRedirect();
  if (!target) {
    Fail(NCS_FAILED);
    return;
  }
  // The target lives in the exchange buffer and the base may be the redirect
  // buffer itself, so both are copied before the new URL is written.
  char wanted[kRedirectSize];
  StrCopy(wanted, target, sizeof wanted);
  char base[kRedirectSize];
  StrCopy(base, url_, sizeof base);
  if (AbsoluteURL(wanted)) {
    encode_limit(redirect_, wanted, kRedirectSize);
  } else {
    char resolved[kRedirectSize];
    ResolveRelativeURL(base, wanted, resolved, sizeof resolved);
    encode_limit(redirect_, resolved, kRedirectSize);
  }
  // A login or extra header lines meant for one server are not handed to another.
  NetParsedURL from_url, to_url;
  NetParseURL(base, &from_url);
  NetParseURL(redirect_, &to_url);
  // The port counts too: moving from port 80 to 8080 on the same host drops the login.
  if (std::strcmp(from_url.host, to_url.host) != 0 || from_url.port != to_url.port) {
    user_ = nullptr;
    password_ = nullptr;
    extra_ = nullptr;
  }
  url_ = redirect_;
  phase_ = 0;
  // Nineteen redirects are followed and the twentieth fails, which ends a loop between servers.
  // The count is kept for the object's whole life.
  if (++redirects_ > kMaxRedirects) Fail(NCS_FAILED);
}

void HTTPClient::SendRequest() {
  NetParsedURL parsed;
  NetParseURL(url_, &parsed);
  // Clears the old response before buffer_ is reused, so the getters don't take request text for a
  // header. Resetting post_sent_ makes a redirected request send its body again.
  read_ = 0;
  body_bytes_ = 0;
  post_sent_ = 0;
  if (std::strcmp(parsed.scheme, "http") != 0) {
    Fail(NCS_FAILED);
    return;
  }
  // Control characters in the URL would end the request line early.
  for (char const* p = parsed.path; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7f) {
      Fail(NCS_BAD_URL);
      return;
    }
  for (char const* p = parsed.host; *p; ++p)
    if (static_cast<unsigned char>(*p) <= 0x20) {
      Fail(NCS_BAD_URL);
      return;
    }

  uint32_t address = 0;
  int result = NetGetIP(parsed.host, &address);
  if (result == kNetOK) result = NetOpen(address, parsed.port, &connection_);

  if (result == kNetOK) {
    char* b = buffer_;
    int n =
        std::snprintf(b, kBufferSize, "%s %s HTTP/1.0\r\n", method_ ? method_ : "GET", parsed.path);
    if (parsed.port == 80)
      Append(b, &n, "Host: %s\r\n", parsed.host);
    else
      Append(b, &n, "Host: %s:%d\r\n", parsed.host, static_cast<int>(parsed.port));
    if (newer_than_) {
      char date[kDate822Size];
      PrintDate822(newer_than_, date);
      Append(b, &n, "If-Modified-Since: %s\r\n", date);
    }
    if (from_ != 0 || to_ != -1) {
      char end[24] = "";
      // HTTP ranges include their last byte while to_ does not: 100 and 200 give "bytes=100-199",
      // and an open end gives "bytes=100-".
      if (to_ != -1) std::snprintf(end, sizeof end, "%lld", static_cast<long long>(to_) - 1);
      Append(b, &n, "Range: bytes=%lld-%s\r\n", static_cast<long long>(from_), end);
    }
    Append(b, &n, "User-Agent: %s\r\n", agent_ ? agent_ : "NetClient/1.0");
    if (post_size_ != 0) {
      Append(b, &n, "Content-type: %s\r\n",
             post_type_ ? post_type_ : "application/x-www-form-urlencoded");
      Append(b, &n, "Content-length: %ld\r\n", static_cast<long>(post_size_));
    }
    if (user_ || password_) {
      // Two parts of 63 characters, the colon and the terminator take 128 bytes; the 127
      // characters encode to 172, which fits coded.
      char login[132];
      std::snprintf(login, sizeof login, "%s:%s", user_ ? user_ : "", password_ ? password_ : "");
      size_t len = std::strlen(login);
      if (n + (4 * len + 2) / 3 <= 5093) {
        char coded[180];
        Base64Encode(coded, login);
        Append(b, &n, "Authorization: Basic %s\r\n", coded);
      }
    }
    // A referrer or extra block too long for the remaining room is left out whole, since a cut one
    // would damage the lines after it.
    if (referrer_ && n + std::strlen(referrer_) <= 5105)
      Append(b, &n, "Referer: %s\r\n", referrer_);
    if (extra_ && n + std::strlen(extra_) <= 5116) Append(b, &n, "%s", extra_);
    Append(b, &n, "\r\n");
    result = NetWrite(connection_, buffer_, n);
    // Without post_data_ only the size has been announced; phase 1 then waits for PutPostData to
    // supply the bytes.
    if (result == kNetOK && post_size_ > 0 && post_data_) {
      result = NetWrite(connection_, post_data_, post_size_);
      if (result == kNetOK) post_sent_ = post_size_;
    }
  }
  switch (result) {
    case kNetOK:
      phase_ = 1;
      status_ = NCS_NONE;
      return;
    case kNetNameTooLong:
      Fail(NCS_BAD_URL);
      return;
    case kNetNoAddress:
      Fail(NCS_NO_HOST);
      return;
    case 9:
      Fail(NCS_NO_RESPONSE);
      return;
    default:
      Fail(NCS_FAILED);
      return;
  }
}

void HTTPClient::ReadResponseHeader() {
  read_ = 0;
  body_bytes_ = 0;
  // A header that never came whole is no header: the getters must not read
  // its raw lines, CR and LF still in them.
  auto fail = [this] {
    read_ = 0;
    Fail(NCS_FAILED);
  };
  // Set once and not renewed in the loop, so the limit covers the whole header, unlike in DoBody,
  // where each successful read renews it.
  last_tick_ = FineTime();
  bool open = true;
  bool status_line = false;
  int header_len = -1;  // complete header part, when known
  while (header_len < 0) {
    long room = kBufferSize - 1 - read_;
    // A header still unfinished after 5056 bytes is given up as too long.
    if (room < 64) {
      fail();
      return;
    }
    long got = 0;
    if (open) {
      // The whole header comes within the silence limit: a peer that
      // trickles it byte by byte cannot hold us either.
      if (static_cast<int32_t>(FineTime() - last_tick_) >= NetClientStallTicks()) {
        fail();
        return;
      }
      got = room;
      int r = ReadSome(buffer_ + read_, &got);
      if (r == kNetEnd) {
        open = false;
        NetClose(connection_);
        connection_ = nullptr;
      } else if (r != kNetOK) {
        fail();  // a broken connection, or silence past the limit
        return;
      }
      if (got > 0) read_ += static_cast<int32_t>(got);
    }
    if (got == 0 && open) continue;
    buffer_[read_] = '\0';
    if (!status_line) {
      char* lf = static_cast<char*>(std::memchr(buffer_, '\n', read_));
      if (!lf) {
        // No line end within 512 bytes, or before the peer closes, means a reply without a header:
        // length 0 makes everything read so far body, and GetRawStatus then reports 200.
        if (read_ >= 512 || !open) header_len = 0;
        continue;
      }
      char* blank = static_cast<char*>(std::memchr(buffer_, ' ', lf - buffer_));
      if (std::strncmp(buffer_, "HTTP/", 5) == 0 && blank && blank < lf - 2 &&
          std::isdigit(static_cast<unsigned char>(blank[1]))) {
        status_line = true;
      } else {
        header_len = 0;
        continue;
      }
    }
    char* crlf = std::strstr(buffer_, "\r\n\r\n");
    char* lflf = std::strstr(buffer_, "\n\n");
    // The earlier empty line wins, so a double line feed inside body bytes that came along is not
    // taken for the header's end.
    if (crlf && (!lflf || crlf < lflf)) {
      header_len = static_cast<int>(crlf + 4 - buffer_);
    } else if (lflf) {
      header_len = static_cast<int>(lflf + 2 - buffer_);
    } else if (!open) {
      // The peer left before its header ended: nothing usable came.
      fail();
      return;
    }
  }
  // Must be set before GetRawStatus, which works out the header length from it.
  body_bytes_ = read_ - header_len;

  int raw = GetRawStatus();
  unsigned char phase = 2;
  NetClientStatus status;
  if (raw == 301 || raw == 302 || raw == 303) {
    phase = 3;
    status = NCS_REDIRECT;
  } else if (raw == 200) {
    // A plain 200 to a range request means that the server sent the whole resource, which the
    // caller must tell apart from NCS_PARTIAL.
    status = (from_ != 0 || to_ != -1) ? NCS_FULL : NCS_OK;
  } else if (raw == 206) {
    status = NCS_PARTIAL;
  } else if (raw == 304) {
    phase = 4;
    status = NCS_NOT_MODIFIED;
  } else if (raw >= 200 && raw <= 299) {
    status = NCS_OTHER_OK;
  } else if (raw == 404) {
    status = NCS_NOT_FOUND;
  } else if (raw == 401 || raw == 403) {
    phase = 0;
    status = NCS_NOT_AUTHORIZED;
  } else if (raw >= 400 && raw <= 499) {
    status = NCS_REFUSED;
  } else if (raw >= 500 && raw <= 599) {
    status = NCS_SERVER_ERROR;
  } else {
    // Also takes redirect codes not followed here, such as 307; phase stays 2, so their body can
    // still be read.
    status = NCS_OTHER_ERROR;
  }
  phase_ = phase;
  status_ = status;
  if (phase != 2 && connection_) {
    NetClose(connection_);
    connection_ = nullptr;
  }
  // Every line of the header part becomes its own text for GetOther.
  for (int i = 0; i < header_len; ++i)
    if (buffer_[i] == '\r' || buffer_[i] == '\n') buffer_[i] = '\0';
}

// Relies on ReadResponseHeader having turned line ends into terminators, so the result ends with
// its line. index counts matching lines from 0, the status line is skipped, and an empty value
// gives null.
char const* HTTPClient::GetOther(char const* name, int index) {
  int header_len = read_ - body_bytes_;
  if (header_len <= 0 || !name) return nullptr;
  int i = 0;
  bool first = true;
  while (i < header_len) {
    char const* line = buffer_ + i;
    int len = 0;
    while (i + len < header_len && line[len] != '\0' && line[len] != '\n') ++len;
    if (!first && len > 0 && Match(name, line)) {
      if (index-- == 0) {
        char const* colon = static_cast<char const*>(std::memchr(line, ':', len));
        if (!colon) return nullptr;
        char const* v = colon + 1;
        while (v < line + len && (*v == ' ' || *v == '\t')) ++v;
        if (v >= line + len || *v == '\r') return nullptr;
        return v;
      }
    }
    first = false;
    i += len + 1;
  }
  return nullptr;
}

char const* HTTPClient::GetMimeType() {
  char const* type = GetOther("Content-Type", 0);
  return type ? type : "unknown/unknown";
}

long HTTPClient::GetLength() {
  char const* v = GetOther("Content-Length", 0);
  if (v && std::isdigit(static_cast<unsigned char>(*v))) return my_atoll(v);
  return -1;
}

long HTTPClient::GetSize() {
  char const* range = GetOther("Content-Range", 0);
  if (!range) return GetLength();
  if (Match("bytes", range)) {
    char const* slash = std::strchr(range, '/');
    if (slash && std::isdigit(static_cast<unsigned char>(slash[1]))) return my_atoll(slash + 1);
  }
  return -1;
}

unsigned long HTTPClient::GetModDate() {
  char const* v = GetOther("Last-Modified", 0);
  uint32_t t = 0;
  if (!v || !ParseGMT(v, &t)) return 0;
  return t;
}

int HTTPClient::GetRawStatus() {
  // With no header there is no code to read, so a bare reply counts as success.
  if (read_ - body_bytes_ <= 0) return 200;
  char const* blank = std::strchr(buffer_, ' ');
  if (blank && std::isdigit(static_cast<unsigned char>(blank[1]))) return my_atol(blank + 1);
  return 500;
}

char const* HTTPClient::GetRedirect() { return phase_ == 3 ? GetOther("Location", 0) : nullptr; }

long HTTPClient::GetPartialFrom() {
  char const* range = GetOther("Content-Range", 0);
  if (!range || !Match("bytes", range)) return 0;
  char const* blank = std::strchr(range, ' ');
  if (blank && std::isdigit(static_cast<unsigned char>(blank[1]))) return my_atoll(blank + 1);
  return 0;
}

// Exclusive, as in SetByteRange: "bytes 100-199/1000" gives 200, and subtracting GetPartialFrom's
// 100 leaves the part's length.
long HTTPClient::GetPartialTo() {
  char const* range = GetOther("Content-Range", 0);
  if (!range || !Match("bytes", range)) return -1;
  char const* dash = std::strchr(range, '-');
  if (dash && std::isdigit(static_cast<unsigned char>(dash[1]))) return my_atoll(dash + 1) + 1L;
  return -1;
}

void HTTPClient::DoBody(Writer& w) {
  DoFullHeader();
  if (phase_ == 2) {
    // A body that ends before the length its header announced is cut short.
    long expected = -1;
    // A HEAD response may announce a length but carries no body, so it is not checked for being
    // short.
    if (!method_ || strcasecmp(method_, "HEAD") != 0) {
      if (status_ == NCS_PARTIAL && GetPartialTo() > 0)
        expected = GetPartialTo() - GetPartialFrom();
      else
        expected = GetLength();
    }
    long delivered = 0;
    long held = body_bytes_;
    // The body gets its own buffer, which leaves the header in buffer_ readable by the getters
    // while data streams.
    std::memcpy(body_, buffer_ + (read_ - body_bytes_), held);
    last_tick_ = FineTime();
    for (;;) {
      if (connection_ && held < kBufferSize) {
        long got = kBufferSize - held;
        int r = ReadSome(body_ + held, &got);
        if (r == kNetEnd) {
          NetClose(connection_);
          connection_ = nullptr;
        } else if (r != kNetOK) {
          DoAbort();  // a broken connection, or silence past the limit
          break;
        } else {
          held += got;
          last_tick_ = FineTime();
        }
      }
      if (held > 0) {
        long before = held;
        // The writer may take less than offered; the next read appends at body_ + held, so the
        // remainder has to sit at the front of body_.
        if (!NetClientOffer(w, body_, &held)) {
          DoAbort();
          break;
        }
        delivered += before - held;
      } else if (connection_) {
        NetIdle();
      }
      // A closed connection is not yet the end: bytes still held are offered until the writer has
      // taken them.
      if (!connection_ && held == 0) {
        if (expected >= 0 && delivered < expected) Fail(NCS_FAILED);
        break;
      }
    }
  }
  // Any outcome but failure ends here, even a refused login; status_ still tells which it was.
  if (phase_ != 5) phase_ = 4;
  if (connection_) {
    NetClose(connection_);
    connection_ = nullptr;
  }
}

void HTTPClient::DoAbort() {
  if (connection_) {
    NetAbort(connection_);
    connection_ = nullptr;
  }
  status_ = NCS_FAILED;
  phase_ = 5;
}
