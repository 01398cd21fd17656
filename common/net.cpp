/*
 * Carries blocking TCP calls on sockets, cutting waits into short slices so that a process-wide
 * idle check can end them early. Connection state lives in small records that NetOpen, NetListen
 * and NetAccept take from a locked free list and NetClose puts back. NetInit should run before
 * other threads start waiting, since it installs the check those waits ask. Reads and writes leave
 * marks in the record: an end mark makes later reads stop at once, and a stall mark changes how
 * the close is done. Name lookups share one c-ares channel and a one-name cache under a single
 * lock, so they run one at a time.
 */
#include "common/net.h"

#include "common/aresloop.h"

#include <ares.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

// Records are never freed, only recycled, so a pointer kept after NetClose may later refer to
// somebody else's connection. Apart from the free list, no lock guards the fields; a record
// belongs to one thread at a time.
struct NetHandleRec {
  int fd;             // -1 when there is none
  uint32_t peer;      // peer address, most significant byte first
  uint8_t end;        // end of data seen
  uint8_t closed;     // set by NetClose
  uint8_t stalled;    // a write gave up: close without waiting for the peer
  NetHandleRec* next; // free-list link
};

namespace {

std::atomic<NetIdleCheck> idle_check{nullptr};
// Atomic because a setter may run while other threads wait; a wait already under way keeps the
// limit it loaded.
std::atomic<int> read_limit_ms{300 * 1000};
std::atomic<int> write_limit_ms{120 * 1000};
std::atomic<int> connect_limit_ms{30 * 1000};

// Waits are cut into slices so that a stopping server is noticed within one.
constexpr int kSliceMs = 1000;

std::mutex free_lock;
NetHandleRec* free_list = nullptr;

// Guards the lookup channel and the one-entry name cache.
std::mutex lookup_lock;
// Usable only once channel_made is true, and only with lookup_lock held.
ares_channel channel;
bool channel_made = false;
char cache_name[256];
uint32_t cache_address = 0;

int Idle() {
  NetIdleCheck check = idle_check.load();
  return check ? check() : 0;
}

int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Gives null when the free list is empty and allocation fails. A recycled record is reset in full,
// because a leftover end or stalled mark would cut short the next connection.
NetHandleRec* TakeHandle() {
  NetHandleRec* h;
  {
    std::lock_guard<std::mutex> lock(free_lock);
    h = free_list;
    if (h) free_list = h->next;
  }
  if (!h) h = new (std::nothrow) NetHandleRec;
  if (h) *h = NetHandleRec{-1, 0, 0, 0, 0, nullptr};
  return h;
}

void GiveHandle(NetHandleRec* h) {
  std::lock_guard<std::mutex> lock(free_lock);
  h->next = free_list;
  free_list = h;
}

void SetInt(int fd, int level, int option, int value) {
  setsockopt(fd, level, option, &value, sizeof value);
}

// Must be called with lookup_lock held, which also guards the static flag. The library flag is
// separate from channel_made so that a retry after a failed ares_init does not initialise the
// library again.
bool MakeChannel() {
  if (channel_made) return true;
  static bool library = false;
  if (!library) {
    if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) return false;
    library = true;
  }
  if (ares_init(&channel) != ARES_SUCCESS) return false;
  channel_made = true;
  return true;
}

// Runs the channel until it has no descriptor left to watch.
void DriveLookup() {
  while (AresService(channel, kSliceMs) > 0) {
  }
}

struct LookupResult {
  int status = ARES_ENOTFOUND;
  bool have = false;
  uint32_t address = 0;
  char name[256] = {};
  bool name_ok = false;
};

void OnHostByName(void* arg, int status, int, hostent* host) {
  auto* r = static_cast<LookupResult*>(arg);
  r->status = status;
  // The family and length are checked before four bytes are copied out. Only the first address of
  // the list is used.
  if (status == ARES_SUCCESS && host && host->h_addrtype == AF_INET && host->h_length == 4 &&
      host->h_addr_list && host->h_addr_list[0]) {
    uint32_t net;
    std::memcpy(&net, host->h_addr_list[0], 4);
    r->address = ntohl(net);
    r->have = true;
  }
}

void OnHostByAddr(void* arg, int status, int, hostent* host) {
  auto* r = static_cast<LookupResult*>(arg);
  r->status = status;
  if (status == ARES_SUCCESS && host && host->h_name) {
    size_t n = std::strlen(host->h_name);
    // The terminator is copied too, so a name of 255 characters fits and one of 256 is refused,
    // leaving name_ok false.
    if (n > 0 && n < sizeof r->name) {
      std::memcpy(r->name, host->h_name, n + 1);
      r->name_ok = true;
    }
  }
}

bool NotFound(int status) { return status == ARES_ENOTFOUND || status == ARES_ENODATA; }

// Waits for one of events on fd for at most ms (in slices that ask the idle
// check). 1 ready, 0 time passed, -1 interrupted or failed; *idle gets a
// nonzero idle result.
int WaitFor(int fd, short events, int64_t ms, int* idle) {
  // A fixed deadline keeps the slices from adding up to more than asked: 2500 ms becomes waits of
  // about 1000, 1000 and 500. With ms at 0 the function returns 0 without polling, even if data is
  // already there.
  int64_t deadline = NowMs() + ms;
  for (;;) {
    int64_t left = deadline - NowMs();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, static_cast<int>(left < kSliceMs ? left : kSliceMs));
    if (r > 0) return 1;
    // No call comes between poll and this return, so the caller can still read errno to tell an
    // interruption from a failure.
    if (r < 0) return -1;
    // An idle stop returns 0 just like a timeout, so callers must look at *idle before treating 0
    // as time passed.
    if ((*idle = Idle()) != 0) return 0;
  }
}

}  // namespace

int NetInit(NetIdleCheck idle) {
  idle_check.store(idle);
  struct sigaction sa;
  // Reads the present SIGALRM action and puts it back without SA_RESTART, keeping its handler and
  // mask. A handler installed later brings its own flags.
  if (sigaction(SIGALRM, nullptr, &sa) == 0) {
    sa.sa_flags &= ~SA_RESTART;
    sigaction(SIGALRM, &sa, nullptr);
  }
  return 0;
}

void NetFini() {}
void NetIdle() {}

void NetSetReadLimit(int seconds) { read_limit_ms.store(seconds > 0 ? seconds * 1000 : 1000); }
void NetSetWriteLimit(int seconds) { write_limit_ms.store(seconds > 0 ? seconds * 1000 : 1000); }
void NetSetConnectLimit(int milliseconds) { connect_limit_ms.store(milliseconds > 0 ? milliseconds : 1); }

int NetGetIP(const char* name, uint32_t* address) {
  if (!name) return kNetFailed;
  std::lock_guard<std::mutex> lock(lookup_lock);
  // The first-character test keeps an empty name from matching the cache before anything is
  // stored. An entry has no expiry: it stays until a different name is resolved through the
  // channel.
  if (cache_name[0] && std::strcmp(name, cache_name) == 0) {
    *address = cache_address;
    return kNetOK;
  }
  size_t len = std::strlen(name);
  if (len >= 256) return kNetNameTooLong;
  if (len < 17) {
    // Room for the longest dotted quad, 15 characters, plus a trailing dot and the terminator. For
    // example "10.0.0.1." loses its dot and parses without a lookup; text that does not parse goes
    // on to the resolver in its original form.
    char dotted[17];
    std::memcpy(dotted, name, len + 1);
    if (len > 0 && dotted[len - 1] == '.') dotted[len - 1] = '\0';
    in_addr a;
    if (inet_pton(AF_INET, dotted, &a) == 1) {
      *address = ntohl(a.s_addr);
      return kNetOK;
    }
  }
  if (len == 0 || !MakeChannel()) return kNetFailed;
  LookupResult r;
  // The callback writes into r on this stack, so the channel has to be driven before r is read or
  // goes out of scope.
  ares_gethostbyname(channel, name, AF_INET, OnHostByName, &r);
  DriveLookup();
  if (r.have) {
    std::memcpy(cache_name, name, len + 1);
    cache_address = r.address;
    *address = r.address;
    return kNetOK;
  }
  return NotFound(r.status) ? kNetNoAddress : kNetFailed;
}

int NetGetName(uint32_t address, char* name) {
  std::lock_guard<std::mutex> lock(lookup_lock);
  name[0] = '\0';
  if (!MakeChannel()) return kNetFailed;
  in_addr a;
  a.s_addr = htonl(address);
  LookupResult r;
  ares_gethostbyaddr(channel, &a, sizeof a, AF_INET, OnHostByAddr, &r);
  DriveLookup();
  if (r.name_ok) {
    std::memcpy(name, r.name, std::strlen(r.name) + 1);
    return kNetOK;
  }
  // A lookup that succeeded with an empty or oversized name also ends here, as kNetFailed; name is
  // then still the empty string set at the start.
  return r.status != ARES_SUCCESS && NotFound(r.status) ? kNetNoAddress : kNetFailed;
}

int NetGetNameTimed(uint32_t address, char* name, int) { return NetGetName(address, name); }

int NetMyIP(uint32_t* address) {
  char host[256];
  if (gethostname(host, sizeof host) == 0) {
    host[sizeof host - 1] = '\0';
    // NetGetIP takes lookup_lock, which is not recursive, so NetMyIP must not be called with that
    // lock held.
    if (host[0] && NetGetIP(host, address) == kNetOK) return kNetOK;
  }
  ifaddrs* list;
  if (getifaddrs(&list) != 0) return kNetFailed;
  int result = kNetFailed;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface may be listed without an address, so the pointer is tested before its family.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    *address = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    result = kNetOK;
    break;
  }
  freeifaddrs(list);
  return result;
}

namespace {

// A fresh handle with a new TCP socket and the IPv4 address to connect or
// bind to. 0, kNetNoMemory or kNetNoSocket.
int NewSocket(NetHandleRec** handle, uint32_t address, int port, sockaddr_in* sa) {
  *handle = TakeHandle();
  if (!*handle) return kNetNoMemory;
  (*handle)->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if ((*handle)->fd < 0) {
    GiveHandle(*handle);
    return kNetNoSocket;
  }
  (*handle)->peer = address;
  *sa = sockaddr_in{};
  sa->sin_family = AF_INET;
  sa->sin_port = htons(static_cast<uint16_t>(port));
  sa->sin_addr.s_addr = htonl(address);
  return kNetOK;
}

// Undoes NewSocket after a failed connect, bind or listen.
int DropSocket(NetHandleRec* h) {
  // The descriptor is closed and cleared before the record goes back, since another thread may
  // take it as soon as it is on the free list.
  close(h->fd);
  h->fd = -1;
  GiveHandle(h);
  return kNetFailed;
}

}  // namespace

int NetOpen(uint32_t address, int port, NetHandle* handle) {
  *handle = nullptr;
  NetHandleRec* h;
  sockaddr_in sa;
  if (int made = NewSocket(&h, address, port, &sa)) return made;
  // A connect to a host that drops the handshake would wait for the kernel's
  // retries (minutes): connect without blocking and wait within the limit, in
  // slices that notice a stop.
  int flags = fcntl(h->fd, F_GETFL);
  // The original flags are kept and restored once connected, so the handle leaves here in blocking
  // mode.
  if (flags < 0 || fcntl(h->fd, F_SETFL, flags | O_NONBLOCK) != 0) return DropSocket(h);
  if (connect(h->fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) return DropSocket(h);
    int idle = 0;
    int ready = WaitFor(h->fd, POLLOUT, connect_limit_ms.load(), &idle);
    int error = 0;
    socklen_t size = sizeof error;
    // A refused connect also makes the socket ready, so readiness alone proves nothing; SO_ERROR
    // holds the real outcome. A signal during the wait gives -1 and fails the connect.
    if (ready != 1 || getsockopt(h->fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      DropSocket(h);
      return idle ? idle : kNetFailed;
    }
  }
  if (fcntl(h->fd, F_SETFL, flags) != 0) return DropSocket(h);
  SetInt(h->fd, IPPROTO_TCP, TCP_NODELAY, 1);
  *handle = h;
  return kNetOK;
}

int NetListen(uint32_t address, int port, bool single, NetHandle* handle) {
  *handle = nullptr;
  NetHandleRec* h;
  sockaddr_in sa;
  if (int made = NewSocket(&h, address, port, &sa)) return made;
  int fd = h->fd;
  // Lets a restarted server bind its port while old connections are still in TIME_WAIT.
  SetInt(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  SetInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
  SetInt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  // On Linux accepted sockets inherit this setting, so closing one may wait up to 30 seconds for
  // unsent data to be delivered.
  linger lg{1, 30};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  // Non-blocking, so that a connection that vanished between the wait and
  // the accept gives "none" instead of a hang.
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, single ? 1 : 128) != 0 ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0)
    return DropSocket(h);
  *handle = h;
  return kNetOK;
}

int NetAccept(NetHandle listener, NetHandle* handle) {
  *handle = nullptr;
  if (!listener || listener->fd < 0) return kNetBadHandle;
  if (int idle = Idle()) return idle;
  for (;;) {
    pollfd p{listener->fd, POLLIN, 0};
    int r = poll(&p, 1, kSliceMs);
    if (r > 0) break;
    if (r < 0 && errno != EINTR) return kNetFailed;
    // Reached after an empty slice and after an interrupted poll alike, so a signal does not end
    // the wait but does get the idle check asked early.
    if (int idle = Idle()) return idle;
  }
  sockaddr_in sa{};
  socklen_t sl = sizeof sa;
  int fd = accept4(listener->fd, reinterpret_cast<sockaddr*>(&sa), &sl, SOCK_CLOEXEC);
  if (fd < 0) {
    // The waiting connection is gone or the call was interrupted: the result is kNetOK with a null
    // handle, so callers must test the handle as well as the result.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR) return kNetOK;
    return kNetFailed;
  }
  NetHandleRec* h = TakeHandle();
  if (!h) {
    close(fd);
    return kNetNoMemory;
  }
  h->fd = fd;
  h->peer = ntohl(sa.sin_addr.s_addr);
  SetInt(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  *handle = h;
  return kNetOK;
}

int NetReadWithin(NetHandle h, void* buffer, long* len, long limit_ms) {
  // On entry *len is the buffer's capacity and should be at least 1, because a zero-byte recv
  // returns 0 and would be taken for the peer's close.
  long want = *len;
  *len = 0;
  if (!h || h->fd < 0) return kNetBadHandle;
  if (int idle = Idle()) return idle;
  // The end mark is sticky: once set, later reads return kNetEnd without touching the socket.
  if (h->end) return kNetEnd;
  long full = read_limit_ms.load();
  // Decides what silence means. With the 300 s read limit, a caller allowing 15 s gets kNetFailed
  // and may read again, while one allowing 300 s or more gets kNetEnd for good.
  bool whole_limit = limit_ms >= full;
  int idle = 0;
  int ready = WaitFor(h->fd, POLLIN, whole_limit ? full : (limit_ms > 0 ? limit_ms : 0), &idle);
  if (idle) return idle;
  if (ready > 0) {
    ssize_t n = recv(h->fd, buffer, want, 0);
    if (n > 0) {
      *len = n;
      return kNetOK;
    }
    if (n == 0 || errno == EINTR) h->end = 1;
  } else if (ready < 0) {
    if (errno == EINTR) h->end = 1;
  } else if (whole_limit) {
    h->end = 1;  // silence for the whole read limit counts as the end
  }
  return h->end ? kNetEnd : kNetFailed;
}

int NetRead(NetHandle h, void* buffer, long* len) {
  return NetReadWithin(h, buffer, len, read_limit_ms.load());
}

int NetWrite(NetHandle h, const void* data, long len) {
  if (!h || h->fd < 0) return kNetBadHandle;
  const char* p = static_cast<const char*>(data);
  // The limit counts from the last bytes accepted, not from the start, so a slow peer that keeps
  // taking data can hold a long write well past 120 s in total.
  int64_t last_progress = NowMs();
  while (len > 0) {
    // Giving up here may leave part of the data sent, and the result does not say how much.
    if (int idle = Idle()) return idle;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE;
    // MSG_DONTWAIT keeps a full send buffer from blocking, so the waiting is done in WaitFor,
    // where a stop is noticed.
    ssize_t n = send(h->fd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      len -= n;
      last_progress = NowMs();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A peer that reads nothing must not hold us for ever.
      int64_t left = write_limit_ms.load() - (NowMs() - last_progress);
      int idle = 0;
      int ready = left > 0 ? WaitFor(h->fd, POLLOUT, left, &idle) : 0;
      if (idle) return idle;
      if (ready > 0) continue;
      // Only a timeout marks the stall; an interrupted or failed poll returns kNetFailed without
      // it, and NetClose then closes in the ordinary way.
      if (ready == 0) h->stalled = 1;
    }
    return kNetFailed;
  }
  return kNetOK;
}

int NetIP(NetHandle h, uint32_t* address) {
  if (!h) return kNetBadHandle;
  *address = h->peer;
  return kNetOK;
}

int NetGetLocalInfo(NetHandle h, uint32_t* address, uint16_t* port) {
  if (!h || h->fd < 0) return kNetFailed;
  sockaddr_in sa{};
  socklen_t sl = sizeof sa;
  if (getsockname(h->fd, reinterpret_cast<sockaddr*>(&sa), &sl) != 0 || sa.sin_family != AF_INET)
    return kNetFailed;
  if (address) *address = ntohl(sa.sin_addr.s_addr);
  if (port) *port = ntohs(sa.sin_port);
  return kNetOK;
}

void NetClose(NetHandle h) {
  if (!h || h->fd < 0) return;
  h->closed = 1;
  if (h->stalled) {
    // The peer stopped reading: drop the unsent data instead of lingering.
    linger lg{1, 0};
    setsockopt(h->fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  } else {
    // Ends both directions; data already queued is still sent before the connection finishes.
    shutdown(h->fd, SHUT_RDWR);
  }
  close(h->fd);
  // With fd at -1 a repeated close does nothing, but only until the record is taken again, so
  // callers must drop their pointer.
  h->fd = -1;
  GiveHandle(h);
}

void NetAbort(NetHandle h) { NetClose(h); }
bool NetOK(NetHandle) { return true; }
bool NetComplete() { return false; }
