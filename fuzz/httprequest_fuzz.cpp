// Feeds arbitrary bytes to the HTTP server as one client's request, over a
// real loopback connection: the client sends the bytes and half-closes, the
// server reads and parses them as a worker does, and an echo handler reads
// every part of the request and echoes it into its answer. Checks that the
// handler never sees a value holding CR or LF, that the body it gets is a
// piece of what was sent, and that the answer is nothing, the exact 400 reply,
// a bare body (a request without a version) or a header nothing has split.
// The two bytes FF FE mark where the client pauses (a millisecond, at most
// eight times), so that lines and bodies also arrive in several reads.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/httpserver.h"
#include "common/net.h"
#include "common/webutil.h"
#include "common/writer.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr size_t kMaxInput = 16384;        // well past the request buffer, well inside the socket buffers
constexpr unsigned long kPageDate = 1700000000;
constexpr int kMaxPauses = 8;
const char kBadReply[] = "HTTP/1.0 400 Bad Request\r\n\r\nRequest Error!\n";
const char kBodyMark[] = "BODY\n";

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "httprequest_fuzz: %s\n", what);
  std::fflush(stderr);
  __builtin_trap();
}

bool HasBreak(const char* p, size_t n) { return std::memchr(p, '\r', n) || std::memchr(p, '\n', n); }

// A value the handler gets must not be able to start a header line of its own.
void CheckValue(const char* v) {
  if (v && HasBreak(v, std::strlen(v))) Fail("a request value holds CR or LF");
}

// Takes at most 700 bytes per offer, so the producer must offer the rest again.
class BodySink : public Writer {
 public:
  std::string got;
  unsigned char operator()(char const* data, long* len) override {
    if (*len < 1) Fail("a sink was offered nothing");
    if (*len > 700) *len = 700;
    got.append(data, static_cast<size_t>(*len));
    return 1;
  }
};

// What the handler did, for the checks on the answer.
struct Seen {
  bool called = false;
  int version = 0;
  unsigned char method = 0;
  unsigned char type = 0;
  unsigned char more = 0;
};

void EchoHandler(HTTPServerRequest* r, const uint8_t* sent, size_t sent_size, Seen* seen) {
  seen->called = true;
  seen->version = r->Version();
  seen->method = r->Method();
  if (seen->method != kMethodGET && seen->method != kMethodHEAD && seen->method != kMethodPOST)
    Fail("a handler got a request without a known method");
  if (!r->IsOK()) Fail("a fresh request is not OK");

  const char* uri = r->GetURI();
  if (!uri || uri[0] != '/') Fail("the target does not begin with /");
  CheckValue(uri);
  (void)r->GetIP();
  (void)r->GetIfModDate();
  const long size = r->GetDataSize();
  if (size < 0) Fail("a negative body size");

  CheckValue(r->GetAux(":METHOD", 0));
  for (int i = 0; i <= HTTPServerRequest::kMaxHeaderLines + 4; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, ":%d", i);
    const char* piece = r->GetAux(name, 0);
    CheckValue(piece);
    if (!piece && i > 0) break;
  }
  static const char* const kNames[] = {"Host",    "Cookie", "Authorization", "If-Modified-Since",
                                       "Content-length", "User-Agent", "Referer", "Accept", "X"};
  for (const char* name : kNames)
    for (int index = 0; index < 3; ++index) CheckValue(r->GetAux(name, index));
  const char* post = r->GetAux(":POST", 0);
  if (post) (void)std::strlen(post);

  BodySink sink;
  const bool whole = r->GetData(sink);
  if (static_cast<long>(sink.got.size()) > size) Fail("more body than announced");
  if (whole && static_cast<long>(sink.got.size()) != size) Fail("a body reported whole is short");
  if (!sink.got.empty() && !memmem(sent, sent_size, sink.got.data(), sink.got.size()))
    Fail("the body is not a piece of what was sent");

  // The answer: the type from the target's first character, the rest echoed
  // so that request bytes reach every part of the header.
  unsigned char type = kResultOK;
  if (uri[1] >= '0' && uri[1] <= '5') type = static_cast<unsigned char>(uri[1] - '0');
  seen->type = type;
  const char* host = r->GetAux("Host", 0);
  std::string extra = std::string("X-URI: ") + uri + "\r\n";
  if (host) extra += std::string("X-Host: ") + host + "\r\n";
  // The body may hold anything; lines of it that would split the header must
  // be left out by the server.
  extra += "X-Body: " + sink.got.substr(0, 300) + "\r\n";
  const char* mime = r->GetAux("Accept", 0);
  const unsigned long moddate = type == kResultOK ? kPageDate : 0;
  std::string page = std::string(kBodyMark) + uri + "\n" + sink.got.substr(0, 2000);
  seen->more = r->WriteHeader(type, mime ? mime : "text/plain", static_cast<long>(page.size()), moddate,
                              extra.c_str());
  if (seen->more && !r->WriteData(page.data(), static_cast<long>(page.size())))
    Fail("a write to a loopback client failed");
}

// Reads what has arrived; with wait, until the peer has closed.
void Drain(int fd, std::string* out, bool wait) {
  char piece[8192];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, wait ? 5000 : 0) <= 0) {
      if (wait) Fail("the server did not close the connection");
      return;
    }
    ssize_t n = recv(fd, piece, sizeof piece, MSG_DONTWAIT);
    if (n <= 0) return;
    out->append(piece, static_cast<size_t>(n));
  }
}

// A header from the status line up to its empty line: every line ends in
// CR LF and holds no other CR or LF. (Extra lines are the handler's own; the
// echo makes some of them lines of the body, which need not be name: value.)
void CheckHeaderLines(const std::string& header) {
  size_t at = 0;
  int line = 0;
  while (at < header.size()) {
    size_t end = header.find("\r\n", at);
    if (end == std::string::npos) Fail("a header line without its CR LF");
    if (HasBreak(header.data() + at, end - at)) Fail("a bare CR or LF in a header line");
    const std::string text = header.substr(at, end - at);
    if (line == 0) {
      if (text.compare(0, 9, "HTTP/1.0 ") != 0) Fail("a bad status line");
    } else if (line == 1) {
      if (text.compare(0, 6, "Date: ") != 0) Fail("the second line is not the date");
    } else if (line == 2) {
      if (text != "Server: Halvorn/1.0") Fail("the third line is not the server id");
    } else if (text.empty()) {
      Fail("an empty line inside the header");
    }
    at = end + 2;
    ++line;
  }
}

void CheckAnswer(const std::string& answer, const Seen& seen) {
  if (answer.empty()) {
    if (seen.called && seen.version >= 10) Fail("a request with a version got no header");
    if (seen.called && seen.more) Fail("a body went missing");
    return;
  }
  if (answer == kBadReply) {
    if (seen.called) Fail("a handled request also got the 400 reply");
    return;
  }
  if (!seen.called) Fail("an answer from a request that was never handled");
  if (seen.version < 10) {
    if (answer.compare(0, sizeof kBodyMark - 1, kBodyMark) != 0) Fail("a request without a version got a header");
    return;
  }
  if (answer.compare(0, 9, "HTTP/1.0 ") != 0) Fail("an answer that is none of the allowed forms");
  if (seen.type == kResultMoved) {
    // The handler's data is the Location value; the close ends the header.
    const size_t loc = answer.find("\r\nLocation: ");
    if (loc == std::string::npos || answer.size() < 4 || answer.compare(answer.size() - 4, 4, "\r\n\r\n") != 0)
      Fail("a moved answer without its Location line and end");
    if (loc + 2 > 1063) Fail("a header past its size");
    CheckHeaderLines(answer.substr(0, answer.size() - 2));
    return;
  }
  const size_t end = answer.find("\r\n\r\n");
  if (end == std::string::npos) Fail("a header without its empty line");
  if (end + 4 > 1063) Fail("a header past its size");
  CheckHeaderLines(answer.substr(0, end + 2));
  const std::string body = answer.substr(end + 4);
  if (seen.more) {
    if (body.compare(0, sizeof kBodyMark - 1, kBodyMark) != 0) Fail("the body went missing");
  } else if (!body.empty()) {
    Fail("a body behind a header that said none follows");
  }
  if (seen.method == kMethodHEAD && seen.more) Fail("HEAD was told to send a body");
}

NetHandle listener = nullptr;
uint16_t listen_port = 0;

int Connect() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("no client socket");
  int big = 1 << 18;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(listen_port);
  sa.sin_addr.s_addr = htonl(kLoopback);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) Fail("no loopback connection");
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!listener) {
    if (NetListen(kLoopback, 0, false, &listener) != kNetOK ||
        NetGetLocalInfo(listener, nullptr, &listen_port) != kNetOK)
      Fail("no loopback listener");
  }
  if (size > kMaxInput) size = kMaxInput;

  // The request without its pause marks, and where the pauses fall in it.
  std::string bytes;
  std::vector<size_t> pauses;
  for (size_t i = 0; i < size; ++i) {
    if (i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xFE && pauses.size() < kMaxPauses) {
      pauses.push_back(bytes.size());
      ++i;
      continue;
    }
    bytes.push_back(static_cast<char>(data[i]));
  }
  pauses.push_back(bytes.size());

  const int client = Connect();
  auto send_all = [&] {
    size_t from = 0;
    for (size_t i = 0; i < pauses.size(); ++i) {
      if (i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      while (from < pauses[i]) {
        ssize_t n = send(client, bytes.data() + from, pauses[i] - from, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
          shutdown(client, SHUT_WR);  // what did not fit is simply not part of this request
          return;
        }
        from += static_cast<size_t>(n);
      }
    }
    shutdown(client, SHUT_WR);
  };
  std::thread sender;
  if (pauses.size() > 1)
    sender = std::thread(send_all);
  else
    send_all();

  NetHandle connection = nullptr;
  if (NetAccept(listener, &connection) != kNetOK || !connection) Fail("the connection was not accepted");
  Seen seen;
  std::string answer;
  {
    auto* request = new HTTPServerRequest(connection);
    const bool read = request->ReadHeader();
    if (read) {
      // The sender may still be at it: a body the handler reads from the connection.
      EchoHandler(request, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &seen);
    } else {
      request->Abort();
    }
    if (sender.joinable()) sender.join();
    // Take what arrived before the server's close, which may reset the
    // connection when request bytes were left unread.
    Drain(client, &answer, false);
    delete request;
  }
  Drain(client, &answer, true);
  close(client);
  CheckAnswer(answer, seen);
  return 0;
}
