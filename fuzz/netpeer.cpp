/*
 * Answers the socket layer's lookups itself and sends its connects to a loopback server that runs
 * on a thread of its own. While no route is set, the wrappers hand their calls to the real
 * functions; FuzzClientPeer has the peer listening before it sets the route. For each conversation
 * Serve loads the script and starts Run, which accepts, sends and receives until Finish wakes it
 * through a pipe and joins it. The script and the connection list are shared without a lock, so
 * the calling thread touches them only while Run is not running.
 */
#include "fuzz/netpeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/net.h"
#include "common/netclient.h"
#include "common/webutil.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint32_t kNamedHost = 0xC0000201;  // 192.0.2.1
constexpr uint32_t kOwnAddress = 0xC0000202;  // 192.0.2.2

// Null means the wrappers pass calls through. Atomic because the thread that connects need not be
// the one that sets it.
std::atomic<int (*)(uint32_t, int)> route{nullptr};

// Prints errno, so call it straight after the call that failed.
[[noreturn]] void Stop(const char* what) {
  std::fprintf(stderr, "netpeer: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

void NonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// The real functions, and the wrappers the linker puts in their place.
extern "C" {
// The linker's --wrap works on mangled names: callers of a wrapped function reach __wrap_ plus
// that name, and __real_ plus it is the original. The names encode the parameter types, so a
// changed signature in the socket layer needs new names here and in the link flags.
int __real__Z8NetGetIPPKcPj(const char* name, uint32_t* address);
int __real__Z7NetOpenjiPP12NetHandleRec(uint32_t address, int port, NetHandle* handle);
int __real__Z7NetMyIPPj(uint32_t* address);
int __real__Z10NetGetNamejPc(uint32_t address, char* name);

int __wrap__Z8NetGetIPPKcPj(const char* name, uint32_t* address) {
  if (!route.load()) return __real__Z8NetGetIPPKcPj(name, address);
  if (!name || std::strlen(name) > 255) return kNetNameTooLong;
  if (!*name) return kNetNoAddress;
  // A numeric address is kept as ValidIPAddr parsed it; any other name becomes the one fixed
  // address.
  if (!ValidIPAddr(name, address)) *address = kNamedHost;
  return kNetOK;
}

int __wrap__Z7NetOpenjiPP12NetHandleRec(uint32_t address, int port, NetHandle* handle) {
  auto* to = route.load();
  if (!to) return __real__Z7NetOpenjiPP12NetHandleRec(address, port, handle);
  const int local = to(address, port);
  // Zero is refused as well as -1, since it is no port to connect to.
  if (local <= 0) return kNetFailed;
  return __real__Z7NetOpenjiPP12NetHandleRec(kLoopback, local, handle);
}

int __wrap__Z7NetMyIPPj(uint32_t* address) {
  if (!route.load()) return __real__Z7NetMyIPPj(address);
  *address = kOwnAddress;
  return kNetOK;
}

int __wrap__Z10NetGetNamejPc(uint32_t address, char* name) {
  if (!route.load()) return __real__Z10NetGetNamejPc(address, name);
  // Leaves an empty, terminated string for a caller that reads the buffer despite the error.
  name[0] = '\0';
  return kNetNoAddress;
}
}

void FuzzRouteConnects(int (*to)(uint32_t, int)) { route.store(to); }

void FuzzFail(const char* what) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, what);
  std::fflush(stderr);
  __builtin_trap();
}

void FuzzCheckLines(const std::string& text) {
  // Does not return, because FuzzFail traps; the loop below relies on that when no CR LF is found.
  // The text is shown from the start of the bad line, with control and non-ASCII bytes in hex, so
  // a CR appears as \x0d.
  auto fail = [&](size_t at, const char* what) {
    std::string shown;
    for (size_t i = at; i < text.size() && shown.size() < 200; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      char hex[8];
      std::snprintf(hex, sizeof hex, c < 0x20 || c >= 0x7f ? "\\x%02x" : "%c", c);
      shown += hex;
    }
    std::fprintf(stderr, "the line: %s\n", shown.c_str());
    FuzzFail(what);
  };
  for (size_t at = 0; at < text.size();) {
    // The search stops at the first full CR LF, so in "a\r\r\n" it finds index 2 and the scan
    // below catches the lone CR at index 1. Empty text passes.
    const size_t crlf = text.find("\r\n", at);
    if (crlf == std::string::npos) fail(at, "a line sent without its CR LF");
    for (size_t i = at; i < crlf; ++i)
      if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0') fail(at, "a stray CR, LF or NUL in a line sent");
    at = crlf + 2;
  }
}

// Gives at least one piece, so empty input makes one empty piece. "a@@@@b" splits at 1 and goes on
// from 5, giving "a" and "b"; a separator at the very end adds an empty last piece.
std::vector<std::string> FuzzScript(const std::string& input) {
  std::vector<std::string> pieces;
  for (size_t at = 0;;) {
    const size_t sep = input.find("@@@@", at);
    pieces.push_back(input.substr(at, sep == std::string::npos ? std::string::npos : sep - at));
    if (sep == std::string::npos) return pieces;
    at = sep + 4;
  }
}

unsigned char FuzzSink::operator()(char const* data, long* len) {
  if (*len < 1) FuzzFail("a writer was offered nothing");
  // An offer of 10 is cut to 5 and one of 4 to 2, while 3 or fewer are taken whole, so each call
  // makes progress and the producer's loop can end.
  if (partial_ && *len > 3) *len /= 2;
  (void)*static_cast<const volatile char*>(data + *len - 1);  // the bytes offered must be readable
  taken += *len;
  return 1;
}

long FuzzFetch(NetClient& client, const FuzzRequest& request, bool partial) {
  if (request.method) client.SetMethod(request.method);
  if (request.from != 0 || request.to != -1) client.SetByteRange(request.from, request.to);
  if (request.newer) client.SetNewerThan(1700000000);
  if (request.reuse) client.SetReuse();
  client.DoHeader();
  if (client.GetStatus() > NCS_NO_RESPONSE) FuzzFail("a status outside the list");
  if (client.GetSize() < -1) FuzzFail("a negative size");
  (void)client.GetRawStatus();
  (void)client.GetLength();
  (void)client.GetModDate();
  (void)client.GetPartialFrom();
  (void)client.GetPartialTo();
  (void)std::strlen(client.GetMimeType());
  FuzzSink sink(partial);
  client.DoBody(sink);
  // Checked again because reading the body can change the status.
  if (client.GetStatus() > NCS_NO_RESPONSE) FuzzFail("a status outside the list");
  return sink.taken;
}

FuzzPeer& FuzzClientPeer() {
  // Allocated and never deleted, so no destructor joins a thread or closes sockets at exit.
  static FuzzPeer* peer = [] {
    NetInit(nullptr);
    NetClientSetStallTicks(30);
    auto* made = new FuzzPeer;
    // Static so that the lambda below can use it without a capture; only a captureless lambda
    // converts to the plain function pointer the route takes.
    static uint16_t port = made->port();
    FuzzRouteConnects([](uint32_t, int) { return static_cast<int>(port); });
    return made;
  }();
  return *peer;
}

FuzzPeer::FuzzPeer() {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) Stop("no socket");
  // Zeroed, so the port asked for is 0 and the kernel picks a free one, which getsockname reads
  // back.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(kLoopback);
  socklen_t len = sizeof sa;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    Stop("no loopback listener");
  // The accept loops in Serve and Run end only when accept4 fails on an empty queue; a blocking
  // listener would hang them.
  NonBlocking(listener_);
  port_ = ntohs(sa.sin_port);
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) Stop("no pipe");
}

FuzzPeer::~FuzzPeer() {
  // The thread polls these descriptors, so it must be joined before they are closed.
  if (thread_.joinable()) Finish();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

void FuzzPeer::Serve(std::vector<std::string> pieces, Listener on_receive) {
  pieces_ = std::move(pieces);
  next_piece_ = 0;
  on_receive_ = std::move(on_receive);
  connections_.clear();
  // Connections a previous input left in the queue are no part of this one.
  for (int fd; (fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) close(fd);
  char drop[16];
  // Run leaves Finish's wake byte in the pipe; undrained, it would end the new thread on its first
  // poll.
  while (read(wake_[0], drop, sizeof drop) > 0) {
  }
  thread_ = std::thread([this] { Run(); });
}

std::vector<std::string> FuzzPeer::Finish() {
  (void)!write(wake_[1], "x", 1);
  thread_.join();
  std::vector<std::string> received;
  for (Connection& c : connections_) {
    // The client has closed its end by now: what it sent last is still to read.
    char buffer[8192];
    // The sockets are non-blocking, so this stops at end of stream or when nothing more is
    // waiting, even if the client still holds its end open.
    for (ssize_t n; c.open && (n = recv(c.fd, buffer, sizeof buffer, 0)) > 0;) c.received.append(buffer, static_cast<size_t>(n));
    if (c.open) close(c.fd);
    received.push_back(std::move(c.received));
  }
  connections_.clear();
  return received;
}

void FuzzPeer::Adopt(int fd) {
  NonBlocking(fd);
  std::string piece = next_piece_ < pieces_.size() ? pieces_[next_piece_] : std::string();
  // Counts on past the end of the script; later connections get an empty piece, so Run shuts their
  // sending side at the first chance.
  ++next_piece_;
  connections_.push_back({fd, std::move(piece), "", false, true});
}

void FuzzPeer::ConnectOut(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(kLoopback);
  // Connects while the socket still blocks, so the result is known here; Adopt makes it
  // non-blocking afterwards. A failed connect uses up no piece.
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return;
  }
  Adopt(fd);
}

void FuzzPeer::Run() {
  for (;;) {
    std::vector<pollfd> p;
    p.push_back({wake_[0], POLLIN, 0});
    p.push_back({listener_, POLLIN, 0});
    for (const Connection& c : connections_)
      p.push_back({c.open ? c.fd : -1, static_cast<short>(POLLIN | (c.sent_all ? 0 : POLLOUT)), 0});
    if (poll(p.data(), p.size(), 1000) < 0 && errno != EINTR) Stop("poll failed");
    if (p[0].revents) return;
    if (p[1].revents & POLLIN)
      for (int fd; (fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) Adopt(fd);
    // Connections adopted above (or by a listener below) are looked at next time round.
    const size_t watched = p.size() - 2;
    for (size_t i = 0; i < watched; ++i) {
      // Valid only until the listener runs: ConnectOut may grow connections_ and move its
      // elements, so nothing may use c after that call.
      Connection& c = connections_[i];
      const short events = p[i + 2].revents;
      if (!c.open || !events) continue;
      if (!c.sent_all && (events & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t n = c.out.empty() ? 0 : send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n > 0) c.out.erase(0, static_cast<size_t>(n));
        // A short send keeps the rest for the next round, and EAGAIN or EINTR tries again; any
        // other error gives up what is left.
        if (c.out.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) {
          // Closes only the sending side: the client sees the end of the reply while its own bytes
          // can still arrive.
          shutdown(c.fd, SHUT_WR);
          c.sent_all = true;
        }
      }
      // Errors and hang-ups go through recv too, so that its result closes the connection;
      // otherwise poll would report them again at once.
      if (events & (POLLIN | POLLERR | POLLHUP)) {
        char buffer[8192];
        ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          c.received.append(buffer, static_cast<size_t>(n));
          // A copy: the listener may connect out, which moves the connections.
          if (on_receive_) on_receive_(*this, i, std::string(c.received));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          close(connections_[i].fd);
          connections_[i].open = false;
        }
      }
    }
  }
}
