#include "common/httpserver.h"

#include <pthread.h>
#include <strings.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "common/assert.h"
#include "common/dates.h"
#include "common/procctl.h"
#include "common/text.h"
#include "common/thread.h"
#include "common/webutil.h"

namespace {

constexpr int kMaxHeader = 1063;       // the whole response header
constexpr int kLifetimeTicks = 216000;  // a worker retires after about an hour

char server_id[128] = "Halvorn/1.0";
NetHandle listen_handle = nullptr;
HTTPHandler request_handler = nullptr;
std::atomic<bool> running{false};

// The stop state is kept in the shared counter for the rest of the program and
// mirrored here, since every read and write of every connection asks it.
std::atomic<int> stop_state{0};
std::mutex stop_lock;

std::atomic<int> live_workers{0};
std::atomic<int> max_workers{256};
std::atomic<int> read_budget_ms{120 * 1000};
std::atomic<int> header_budget_ms{15 * 1000};

// Connections each client address has in the hands of a worker. A client
// past its cap gets the busy answer at once, so no one address can tie up
// the workers with connections that never finish their header.
std::mutex clients_lock;
std::unordered_map<uint32_t, int> client_connections;

const char kBusy[] = "HTTP/1.0 503 Service Unavailable\r\n\r\nToo many connections!\n";

// At most a few dozen connections per address, and never more than half the
// workers, so that other clients always find one.
constexpr int kClientCap = 32;

int ClientCap() {
  int half = max_workers.load() / 2;
  return kClientCap < half ? kClientCap : (half > 0 ? half : 1);
}

// Counts a connection for its address; false (nothing counted) past the cap.
bool ClaimClient(uint32_t address) {
  std::lock_guard<std::mutex> lock(clients_lock);
  int& held = client_connections[address];
  if (held >= ClientCap()) {
    if (held == 0) client_connections.erase(address);
    return false;
  }
  ++held;
  return true;
}

void ReleaseClient(uint32_t address) {
  std::lock_guard<std::mutex> lock(clients_lock);
  auto found = client_connections.find(address);
  if (found != client_connections.end() && --found->second <= 0) client_connections.erase(found);
}

// One worker at a time waits in accept; a blocking lock with a time-out hands
// it on at once, where polling tries would leave the socket unwatched.
pthread_mutex_t accept_lock = PTHREAD_MUTEX_INITIALIZER;

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SetStop(int value) {
  // Caller holds stop_lock.
  int old = stop_state.load();
  if (old != value) THCount(TH_SERVER_STOP, value - old);
  stop_state.store(value);
}

int StopState() { return stop_state.load(); }
bool Forced() { return StopState() > 1; }

int ServerIdle() { return StopState() > 0 ? 1 : 0; }

bool TakeAcceptLock() {
  timespec until;
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_nsec += 100 * 1000000;
  if (until.tv_nsec >= 1000000000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000;
  }
  return pthread_mutex_timedlock(&accept_lock, &until) == 0;
}

// Copies text without CR and LF (and cut to size), so nothing we echo into a
// header can start a line of its own.
void CopyHeaderText(char* out, size_t size, const char* text) {
  size_t n = 0;
  for (; text && *text && n + 1 < size; ++text)
    if (*text != '\r' && *text != '\n') out[n++] = *text;
  out[n] = '\0';
}

// Appends text to the header being built unless it would pass limit.
bool Append(char* header, int* used, int limit, const char* text, size_t n) {
  if (*used + static_cast<long>(n) > limit) return false;
  std::memcpy(header + *used, text, n);
  *used += static_cast<int>(n);
  return true;
}

void Worker(void*);

bool SpawnWorker() {
  live_workers.fetch_add(1);
  THCount(TH_IDLE_WORKERS, 1);
  if (THSpawn(Worker, nullptr, nullptr) != 0) {
    live_workers.fetch_sub(1);
    THCount(TH_IDLE_WORKERS, -1);
    return false;
  }
  return true;
}

void Listener(void*) {
  SpawnWorker();
  while (StopState() <= 0) {
    // Keep more than five idle, but never more workers than the cap.
    while (StopState() <= 0 && THCount(TH_IDLE_WORKERS, 0) <= 5 && live_workers.load() < max_workers.load())
      if (!SpawnWorker()) break;
    UnixSleep1000th(33);
  }
}

void Worker(void*) {
  uint32_t born = FineTime();
  uint32_t lifetime = kLifetimeTicks + static_cast<uint32_t>(RandomN(20)) * 3600;
  for (;;) {
    NetHandle connection = nullptr;
    int result = kNetFailed;
    bool accepted = false;
    while (StopState() <= 0) {
      if (!TakeAcceptLock()) continue;
      if (StopState() <= 0) result = NetAccept(listen_handle, &connection);
      pthread_mutex_unlock(&accept_lock);
      THCount(TH_IDLE_WORKERS, -1);
      accepted = true;
      break;
    }
    if (!accepted || result != kNetOK || !connection || StopState() > 0) {
      NetClose(connection);
      break;
    }
    uint32_t address = 0;
    NetIP(connection, &address);
    if (!ClaimClient(address)) {
      NetWrite(connection, kBusy, sizeof kBusy - 1);
      NetClose(connection);
      THCount(TH_IDLE_WORKERS, 1);
      continue;
    }
    auto* request = new HTTPServerRequest(connection);
    if (request->ReadHeader())
      request_handler(request);
    else
      request->Abort();
    bool aborted = request->WasAbort();
    delete request;
    ReleaseClient(address);
    if (aborted || StopState() > 0 || static_cast<uint32_t>(FineTime() - born) > lifetime) break;
    THCount(TH_IDLE_WORKERS, 1);
  }
  live_workers.fetch_sub(1);
}

// A header or request line may not hide a line break or cut a line short:
// either could smuggle a header past GetAux.
bool CleanLine(const char* line, const char* end) {
  for (const char* p = line; p < end; ++p)
    if (*p == '\r' || *p == '\0') return false;
  return true;
}

}  // namespace

HTTPServerRequest::HTTPServerRequest(NetHandle connection)
    : connection_(connection), parse_pos_(buffer_), started_ms_(NowMs()) {
  std::memset(buffer_, 0, sizeof buffer_);
}

HTTPServerRequest::~HTTPServerRequest() {
  if (response_type_ == kResultMoved && !aborted_ && version_ >= 10 && connection_)
    NetWrite(connection_, "\r\n\r\n", 4);
  Close();
}

void HTTPServerRequest::Close() {
  if (!connection_) return;
  if (Forced()) aborted_ = 1;
  NetClose(connection_);
  connection_ = nullptr;
}

long HTTPServerRequest::MillisecondsLeft() const {
  // The header has a short budget of its own, so a client that never ends it
  // gives its worker back soon; the body's longer budget runs from the header's end.
  const int budget = state_ < kParseBodyStart ? header_budget_ms.load() : read_budget_ms.load();
  return static_cast<long>(budget - (NowMs() - started_ms_));
}

bool HTTPServerRequest::ReadHeader() {
  started_ms_ = NowMs();
  bool failed = false;
  while (state_ != kParseDone) {
    long left = MillisecondsLeft();
    if (left <= 0) {
      failed = true;
      break;
    }
    char* end = parse_pos_ + unparsed_;
    long room = static_cast<long>(buffer_ + kBufferSize - 1 - end);
    if (room <= 7) {
      if (state_ == kParseBody) break;  // GetData reads the rest of the body
      std::printf("Read error on HTTP request (%d).\n", 2);
      failed = true;
      break;
    }
    long len = room;
    int result = NetReadWithin(connection_, end, &len, left);
    if (result == kNetEnd) {
      *end = '\0';
      if (state_ == kParseLine) method_ = kMethodNone;
      state_ = kParseDone;
      break;
    }
    if (result != kNetOK) {
      if (MillisecondsLeft() > 0) std::printf("Read error on HTTP request (%d).\n", result);
      failed = true;
      break;
    }
    unparsed_ += static_cast<int32_t>(len);
    const bool in_header = state_ < kParseBodyStart;
    for (int32_t used; (used = Parse()) > 0;) {
      parse_pos_ += used;
      unparsed_ -= used;
    }
    if (in_header && state_ >= kParseBodyStart) started_ms_ = NowMs();
    if (state_ != kParseDone) THYield(0, 0);
  }
  if (failed) {
    if (method_ != kMethodBad) method_ = (state_ > kParseLine || method_ != kMethodUnknown) ? kMethodBad : kMethodNone;
    state_ = kParseDone;
  }
  if (body_start_ && content_length_ > 0 && content_length_ < buffer_ + kBufferSize - body_start_) {
    body_start_[content_length_] = '\0';
  }
  if (method_ == kMethodBad) {
    static const char kBad[] = "HTTP/1.0 400 Bad Request\r\n\r\nRequest Error!\n";
    NetWrite(connection_, kBad, sizeof kBad - 1);
    return false;
  }
  return method_ != kMethodNone;
}

void HTTPServerRequest::ParseRequestLine(char* line) {
  request_line_ = line;
  if (Match("GET", line) && line[3] == ' ')
    method_ = kMethodGET;
  else if (Match("HEAD", line) && line[4] == ' ')
    method_ = kMethodHEAD;
  else if (Match("POST", line) && line[4] == ' ')
    method_ = kMethodPOST;
  else {
    method_ = kMethodBad;
    state_ = kParseDone;
    return;
  }
  char* space = std::strchr(line, ' ');
  *space = '\0';
  target_ = space + 1;
  if (*target_ != '/') {
    method_ = kMethodBad;
    state_ = kParseDone;
    return;
  }
  char* rest = std::strchr(target_, ' ');
  int version = 9;
  if (rest) {
    *rest++ = '\0';
    if (std::strncmp(rest, "HTTP/", 5) == 0 && rest[5] >= '0' && rest[5] <= '9') {
      const char* p = rest + 5;
      int major = 0;
      while (*p >= '0' && *p <= '9' && major < 100000) major = major * 10 + (*p++ - '0');
      int minor = (p[0] == '.' && p[1] >= '0' && p[1] <= '9') ? p[1] - '0' : 0;
      version = major * 10 + minor;
    } else if (method_ != kMethodGET) {
      method_ = kMethodBad;
      state_ = kParseDone;
      return;
    }
  }
  version_ = version;
  if (version_ >= 10) {
    state_ = kParseHeaders;
  } else {
    if (method_ != kMethodGET) method_ = kMethodBad;
    state_ = kParseDone;
  }
}

bool HTTPServerRequest::ParseHeaderLine(char* line) {
  if (++header_lines_ > kMaxHeaderLines) return false;
  char* colon = std::strchr(line, ':');
  if (!colon || colon[1] == '\0') return true;
  const char* value = colon + 2;
  size_t name_len = static_cast<size_t>(colon - line);
  if (name_len == 17 && strncasecmp(line, "If-Modified-Since", 17) == 0) {
    uint32_t when;
    if (ParseGMT(value, &when)) if_modified_ = when;
  } else if (name_len == 14 && strncasecmp(line, "Content-length", 14) == 0) {
    char* stop;
    errno = 0;
    long n = std::strtol(value, &stop, 10);
    if (n < 0 || stop == value) n = 0;
    content_length_ = static_cast<int32_t>(n > INT32_MAX ? INT32_MAX : n);
  }
  return true;
}

int32_t HTTPServerRequest::Parse() {
  switch (state_) {
    case kParseLine:
    case kParseHeaders: {
      char* nl = static_cast<char*>(std::memchr(parse_pos_, '\n', unparsed_));
      if (!nl) return 0;
      int32_t used = static_cast<int32_t>(nl - parse_pos_ + 1);
      char* content_end = nl;
      if (nl > parse_pos_ && nl[-1] == '\r') {
        nl[-1] = '\0';
        content_end = nl - 1;
      } else {
        *nl = '\0';
      }
      bool clean = CleanLine(parse_pos_, content_end);
      if (state_ == kParseLine) {
        if (!clean) {
          request_line_ = parse_pos_;
          method_ = kMethodBad;
          state_ = kParseDone;
        } else {
          ParseRequestLine(parse_pos_);
        }
      } else if (used > 2) {
        if (!clean || !ParseHeaderLine(parse_pos_)) {
          method_ = kMethodBad;
          state_ = kParseDone;
        }
      } else {
        state_ = (method_ == kMethodPOST && content_length_ > 0) ? kParseBodyStart : kParseDone;
      }
      return used;
    }
    case kParseBodyStart:
      body_start_ = parse_pos_;
      state_ = kParseBody;
      [[fallthrough]];
    case kParseBody:
      if (parse_pos_ + unparsed_ - body_start_ >= content_length_) state_ = kParseDone;
      return unparsed_;
    case kParseDone:
      // Bytes behind a finished request are no part of it: left unparsed, they
      // stay outside what GetAux searches, so a line sent after the empty line
      // (or after a request without a version) can't pass for a header.
      return 0;
    default:
      std::printf("Invalid state in parse (%d).\n", state_);
      return 0;
  }
}

unsigned char HTTPServerRequest::IsOK() {
  if (Forced()) aborted_ = 1;
  return !aborted_;
}

uint32_t HTTPServerRequest::GetIP() {
  if (!client_ && !aborted_ && connection_) NetIP(connection_, &client_);
  return client_;
}

namespace {

// True when the header line [line, end) carries exactly name (any case)
// before its colon: "Host1:" or "Host.x:" are other headers, never Host.
bool HeaderNamed(const char* name, const char* line, const char* end) {
  size_t n = std::strlen(name);
  return n > 0 && static_cast<size_t>(end - line) > n && strncasecmp(line, name, n) == 0 && line[n] == ':';
}

}  // namespace

char const* HTTPServerRequest::GetAux(char const* name, int index) {
  if (!request_line_ || !name) return nullptr;
  if (std::strcmp(name, ":METHOD") == 0) return request_line_;
  if (std::strcmp(name, ":POST") == 0) return body_start_;
  const char* end = body_start_ ? body_start_ : parse_pos_;
  bool numbered = name[0] == ':';
  int wanted = numbered ? std::atoi(name + 1) : index;
  if (wanted < 0) wanted = 0;
  int count = 0;
  for (const char* p = request_line_; p < end;) {
    while (p < end && (*p == '\0' || *p == '\r' || *p == '\n')) ++p;
    if (p >= end) break;
    const char* piece = p;
    while (p < end && *p != '\0' && *p != '\r' && *p != '\n') ++p;
    if (numbered) {
      if (count++ == wanted) return piece;
    } else if (HeaderNamed(name, piece, p)) {
      if (count++ == wanted) {
        const char* colon = static_cast<const char*>(std::memchr(piece, ':', p - piece));
        if (!colon || colon + 1 >= p) return nullptr;
        return colon + 2 <= p ? colon + 2 : nullptr;
      }
    }
  }
  return nullptr;
}

unsigned char HTTPServerRequest::GetData(Writer& sink) {
  if (content_length_ <= 0) return 1;
  int64_t started = NowMs();
  long have = 0;
  if (body_start_) {
    have = static_cast<long>(parse_pos_ + unparsed_ - body_start_);
    if (have > content_length_) have = content_length_;
    if (have > 0 && !WriterPut(sink, body_start_, have)) return 0;
    if (have < 0) have = 0;
  }
  long missing = content_length_ - have;
  char piece[1024];
  while (missing > 0) {
    long left = static_cast<long>(read_budget_ms.load() - (NowMs() - started));
    if (left <= 0) return 0;
    long len = missing < static_cast<long>(sizeof piece) ? missing : static_cast<long>(sizeof piece);
    int result = NetReadWithin(connection_, piece, &len, left);
    if (result != kNetOK) {
      std::printf("Read error on HTTP data (%d).\n", result);
      return 0;
    }
    if (!WriterPut(sink, piece, len)) return 0;
    missing -= len;
    THYield(0, 0);
  }
  return 1;
}

unsigned char HTTPServerRequest::WriteHeader(unsigned char type, char const* mime, long length,
                                             unsigned long moddate, char const* extra) {
  if (Forced()) aborted_ = 1;
  if (aborted_) return 0;
  response_type_ = type;
  if (version_ >= 10) {
    if (type == kResultOK && moddate != 0 && if_modified_ != 0 && moddate <= if_modified_)
      response_type_ = kResultNotModified;
    QEL_CHECK("common/HTTPServer", response_type_ <= 5 || response_type_ == kResultForbidden,
              "response_type_ <= 5");

    char header[kMaxHeader + 1];
    int used = 0;
    char date[kDate822Size];
    PrintGMT(GetGMTNow(), date);
    used = std::snprintf(header, sizeof header, "HTTP/1.0 %d %s\r\nDate: %s\r\nServer: %s\r\n",
                         result_codes[response_type_], result_strs[response_type_], date, server_id);
    char line[300];
    if (mime) {
      char clean[200];
      CopyHeaderText(clean, sizeof clean, mime);
      int n = std::snprintf(line, sizeof line, "Content-type: %s\r\n", clean);
      Append(header, &used, kMaxHeader, line, n);
    }
    if (length >= 0 && response_type_ != kResultMoved) {
      int n = std::snprintf(line, sizeof line, "Content-length: %ld\r\n", length);
      Append(header, &used, kMaxHeader, line, n);
    }
    if (moddate != 0) {
      PrintGMT(static_cast<uint32_t>(moddate), date);
      int n = std::snprintf(line, sizeof line, "Last-modified: %s\r\n", date);
      Append(header, &used, kMaxHeader, line, n);
    }
    // Room kept for what must follow the extra lines.
    static const char kPad[] = "X-Pad: avoid browser bug\r\n";
    int tail = response_type_ == kResultMoved ? 10 : static_cast<int>(sizeof kPad - 1) + 2;
    // Extra lines go out whole or not at all. Only CR LF ends a line: a line
    // holding a stray CR or LF, an empty one or one without its CR LF would
    // split the header, so it is left out.
    for (const char* p = extra; p && *p;) {
      const char* crlf = std::strstr(p, "\r\n");
      if (!crlf) break;
      const char* next = crlf + 2;
      bool clean = crlf > p;
      for (const char* q = p; q < crlf && clean; ++q)
        if (*q == '\r' || *q == '\n') clean = false;
      if (clean && !Append(header, &used, kMaxHeader - tail, p, static_cast<size_t>(next - p))) break;
      p = next;
    }
    if (response_type_ == kResultMoved) {
      Append(header, &used, kMaxHeader, "Location: ", 10);
    } else {
      if (used >= 252 && used <= 260) Append(header, &used, kMaxHeader, kPad, sizeof kPad - 1);
      Append(header, &used, kMaxHeader, "\r\n", 2);
    }
    if (NetWrite(connection_, header, used) != kNetOK) {
      aborted_ = 1;
      return 0;
    }
  }
  if (method_ == kMethodHEAD) return response_type_ == kResultMoved;
  return response_type_ != kResultNotModified;
}

unsigned char HTTPServerRequest::WriteData(void const* data, long length) {
  if (Forced()) aborted_ = 1;
  if (aborted_) return 0;
  if (length <= 0) return 1;
  int result;
  if (response_type_ == kResultMoved && version_ >= 10) {
    // This is the Location value: line breaks in it would split the header.
    const char* p = static_cast<const char*>(data);
    const char* end = p + length;
    result = kNetOK;
    while (p < end && result == kNetOK) {
      const char* q = p;
      while (q < end && *q != '\r' && *q != '\n') ++q;
      result = NetWrite(connection_, p, q - p);
      p = q + 1;
    }
  } else {
    result = NetWrite(connection_, data, length);
  }
  if (result != kNetOK) {
    aborted_ = 1;
    return 0;
  }
  return 1;
}

void HTTPServerRequest::Abort() {
  aborted_ = 1;
  Close();
}

bool HTTPServerStreamStart(char const* id, NetHandle listener, HTTPHandler handler, uint32_t, int) {
  {
    std::lock_guard<std::mutex> lock(stop_lock);
    SetStop(0);
  }
  CopyHeaderText(server_id, sizeof server_id, id ? id : "Halvorn/1.0");
  listen_handle = listener;
  request_handler = handler;
  running.store(true);
  if (THSpawn(Listener, nullptr, nullptr) != 0) {
    NetClose(listener);
    listen_handle = nullptr;
    std::lock_guard<std::mutex> lock(stop_lock);
    SetStop(2);
    return false;
  }
  return true;
}

void HTTPServerExit(bool force) {
  std::lock_guard<std::mutex> lock(stop_lock);
  if (running.exchange(false)) SetStop(1);
  if (force && StopState() <= 1) SetStop(StopState() + 2);
}

bool HTTPServerRunning() { return running.load(); }

bool NetworkInit() {
  NetInit(ServerIdle);
  return true;
}

void NetworkFini() { NetFini(); }

void HTTPServerSetMaxWorkers(int count) { max_workers.store(count < 6 ? 6 : count); }
int HTTPServerWorkers() { return live_workers.load(); }
void HTTPServerSetReadBudget(int seconds) { read_budget_ms.store((seconds > 0 ? seconds : 1) * 1000); }
void HTTPServerSetHeaderBudget(int seconds) { header_budget_ms.store((seconds > 0 ? seconds : 1) * 1000); }
