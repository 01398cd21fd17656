/*
 * Drives one SFTP conversation at a time over socket_, strictly one request and then its reply.
 * DoHeader validates the URL, starts ssh when the client is fresh, asks for attributes and opens a
 * handle; DoBody then streams the file or folder to the writer and closes the handle. Requests and
 * replies share buffer_: Begin and the Put functions fill it and Send empties it, then Receive and
 * the Get functions read through it by way of Fill. A reply must be used up with SkipRest before
 * the next Begin. Protocol and socket failures end in DoFail, which drops the connection, reaps
 * the child and sets status_, so later steps only need to test socket_ and status_.
 */
#include "common/sftpclient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/assert.h"
#include "common/coding.h"
#include "common/text.h"
#include "common/thread.h"
#include "common/webutil.h"

namespace {

// Message type bytes of the protocol. Begin writes the request types; kVersion and the values from
// 101 up come back from Receive as its result.
enum : int {
  kInit = 1,
  kVersion = 2,
  kOpen = 3,
  kClose = 4,
  kRead = 5,
  kLstat = 7,
  kOpendir = 11,
  kReaddir = 12,
  kStat = 17,
  kStatus = 101,
  kHandle = 102,
  kData = 103,
  kName = 104,
  kAttrs = 105,
};

// Request ids are shared by every client of the process.
std::atomic<uint32_t> sequence{0};

// Atomic because SFTPSetConnector may run on one thread while another is in StartSSH; null means
// the real ssh is started.
std::atomic<SFTPConnector> connector{nullptr};

// The search for ssh runs once per process and its result is kept, so a PATH changed later has no
// effect. ssh_path is written only inside that one call.
std::once_flag ssh_once;
bool ssh_found = false;
char ssh_path[1024];

bool Exists(char const* path) {
  struct stat st;
  return stat(path, &st) == 0;
}

// Milliseconds left of the silence limit since `since` (at least 1).
int MsLeft(uint32_t since) {
  // FineTime counts in sixtieths of a second, and the signed difference stays right when the
  // 32-bit counter wraps. With a limit of 600 ticks and none elapsed this gives 601 * 1000 / 60 +
  // 1 = 10017 ms; rounding up keeps poll from waking just short of the limit.
  long ticks = NetClientStallTicks() + 1 - static_cast<int32_t>(FineTime() - since);
  if (ticks < 1) ticks = 1;
  return static_cast<int>(ticks * 1000 / 60 + 1);
}

// Waits for fd to be ready for events within the silence limit; false on
// time-out (errno ETIMEDOUT) or a failed wait.
bool WaitReady(int fd, short events) {
  uint32_t since = FineTime();
  for (;;) {
    pollfd p{fd, events, 0};
    // The time left is worked out anew on each pass, so a signal that interrupts poll does not
    // restart the full wait. A hang-up or socket error also counts as ready here; the recv or send
    // that follows reports it.
    int r = poll(&p, 1, MsLeft(since));
    if (r > 0) return true;
    if (r == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

// Runs between fork and exec, where stdio could meet a lock held by another thread of the parent,
// hence the bare write. Once descriptor 2 is the error pipe, the text reaches the parent through
// ShowErrors.
void ChildSays(char const* text) {
  ssize_t n = write(2, text, std::strlen(text));
  (void)n;
}

}  // namespace

// Tests only that a name exists, not that it can be executed; a file that can't be run shows up
// later as a failed execv in the child.
bool SFTPFindSSH(char const* path_env, char* found) {
  if (!path_env) {
    for (char const* p : {"/usr/bin/ssh", "/usr/local/bin/ssh", "/bin/ssh"}) {
      if (Exists(p)) {
        StrCopy(found, p, 1024);
        return true;
      }
    }
    return false;
  }
  // The limit of 1018 leaves room for the slash, "ssh" and the final zero: 1018 + 1 + 3 + 1 = 1023
  // of the 1024 bytes. The leading '/' also guarantees n >= 1, which the look at name[n - 1]
  // needs.
  char const* entry = path_env;
  for (;;) {
    size_t n = std::strcspn(entry, ":");
    // An empty or relative entry names a folder by the working folder, which
    // whoever can write there could fill with an "ssh" of their own.
    if (n <= 1018 && entry[0] == '/') {
      char name[1024];
      std::memcpy(name, entry, n);
      name[n] = '\0';
      if (name[n - 1] != '/') std::strcat(name, "/");
      std::strcat(name, "ssh");
      if (Exists(name)) {
        StrCopy(found, name, 1024);
        return true;
      }
    }
    if (!entry[n]) return false;
    entry += n + 1;
  }
}

bool SFTPExplicitPort(char const* url) {
  if (!url) return false;
  char const* sep = std::strstr(url, "://");
  char const* auth = sep ? sep + 3 : url;
  char const* end = auth + std::strcspn(auth, "/?#");
  char const* host = auth;
  for (char const* p = auth; p < end; ++p)
    if (*p == '@') host = p + 1;
  char const* colon = nullptr;
  for (char const* p = host; p < end; ++p)
    if (*p == ':') colon = p;
  if (!colon || colon + 1 >= end) return false;
  // Inside brackets a colon belongs to the IPv6 address.
  if (*host == '[' && colon[-1] != ']') return false;
  for (char const* p = colon + 1; p < end; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Keeps the pointer, not a copy, so the caller's string must outlive its use here.
SFTPClient::SFTPClient(char const* url) : url_(url ? url : "") {}

SFTPClient::~SFTPClient() { DoAbort(); }

// The range runs from `from` up to but not including `to`, and -1 means no end. A range that makes
// no sense is ignored and the earlier one stays.
void SFTPClient::SetByteRange(long from, long to) {
  if (from < 0 || (to != -1 && to <= from)) return;
  from_ = from;
  to_ = to;
}

// As with the URL only the pointer is kept. A null or a name of 32 characters or more leaves the
// current method as it was.
void SFTPClient::SetMethod(char const* method) {
  if (method && std::strlen(method) < 32) method_ = method;
}

// With no method set this is false for every name, so such a client asks for attributes and then
// reads a file.
bool SFTPClient::IsMethod(char const* name) const {
  return method_ && std::strcmp(method_, name) == 0;
}

// Length of the part to be delivered, not of the whole file: a range of 1000 to 51000 gives 50000,
// and a file of 8000 bytes read from 1000 without an end gives 7000. -1 means the server's size is
// not known.
long SFTPClient::GetLength() {
  if (to_ > 0) return to_ - from_;
  if (size_ < 0) return -1;
  return size_ - from_;
}

void SFTPSetConnector(SFTPConnector connect) { connector.store(connect); }

// Leaves socket_ as our end of the protocol stream, with child_ and errors_ set only when a real
// ssh was forked. On false nothing is left open and the caller sets the status.
bool SFTPClient::StartSSH(char const* host, char const* user, int port) {
  // With a connector there is no child and no error pipe; child_ and errors_ stay at -1 and DoFail
  // and ShowErrors pass over them.
  if (SFTPConnector connect = connector.load()) {
    socket_ = connect(host);
    return socket_ >= 0;
  }
  std::call_once(ssh_once, [] { ssh_found = SFTPFindSSH(std::getenv("PATH"), ssh_path); });
  if (!ssh_found) {
    std::printf("SFTP: Unable to locate ssh!\n");
    return false;
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    std::printf("Getting a socket to talk to ssh: %s\n", std::strerror(errno));
    return false;
  }
  int pipe_fds[2] = {-1, -1};
  // The pipe only carries ssh's messages to the log, so the connection goes ahead without it; ssh
  // then inherits our standard error.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    std::printf("Getting a pipe to log ssh errors: %s\n", std::strerror(errno));
    pipe_fds[0] = pipe_fds[1] = -1;
  }
  // Built before the fork: the child may only make async-signal-safe calls.
  char port_text[8];
  std::snprintf(port_text, sizeof port_text, "%d", port);
  char const* argv[20] = {ssh_path, "-oFallBackToRsh no", "-oForwardX11 no", "-oForwardAgent no",
                          "-oProtocol 2",
                          // Never wait at a prompt, and give up on a dead or silent server.
                          "-oBatchMode yes", "-oConnectTimeout 30", "-oServerAliveInterval 15",
                          "-oServerAliveCountMax 4"};
  int argc = 9;
  // The URL's user and port, when it names them; otherwise ssh's own
  // configuration decides.
  if (user && *user) {
    argv[argc++] = "-l";
    argv[argc++] = user;
  }
  if (port > 0) {
    argv[argc++] = "-p";
    argv[argc++] = port_text;
  }
  // The "--" ends ssh's options, so the host can't be taken for one. With user and port both given
  // the array holds 9 + 2 + 2 + 4 = 17 entries plus the closing null, within its 20.
  for (char const* rest : {"-s", "--", host, "sftp"}) argv[argc++] = rest;
  argv[argc] = nullptr;
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) {
    std::printf("Forking to start ssh: %s\n", std::strerror(errno));
    close(sv[0]);
    close(sv[1]);
    if (pipe_fds[0] >= 0) {
      close(pipe_fds[0]);
      close(pipe_fds[1]);
    }
    return false;
  }
  if (pid == 0) {
    // Move our ends above the standard descriptors first, so dup2 never
    // meets itself (that would keep close-on-exec set).
    int s = fcntl(sv[1], F_DUPFD, 3);
    // The copies made by F_DUPFD and dup2 do not carry close-on-exec, so descriptors 0, 1 and 2
    // survive the exec.
    int e = pipe_fds[1] >= 0 ? fcntl(pipe_fds[1], F_DUPFD, 3) : -1;
    if (s < 0 || dup2(s, 0) < 0 || dup2(s, 1) < 0) {
      ChildSays("dup2 failed on ssh child\n");
      _exit(1);
    }
    if (e >= 0 && dup2(e, 2) < 0) ChildSays("dup2 aux failed on ssh child\n");
    // Nothing else of ours goes to ssh: listening sockets, files, other
    // clients' pipes, whether or not they were opened close-on-exec.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
      // Fallback for a kernel without close_range: descriptors are closed one by one up to the
      // process limit, or up to 1024 when the limit is unknown.
      long last = sysconf(_SC_OPEN_MAX);
      for (long fd = 3; fd < (last > 0 ? last : 1024); ++fd) close(static_cast<int>(fd));
    }
    // ssh starts with no signal held back by the thread that made it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(ssh_path, const_cast<char* const*>(argv));
    ChildSays("execv failed in SFTP\n");
    _exit(1);
  }
  // The parent must drop its copy of ssh's end, otherwise the socket would never report end of
  // stream after ssh exits.
  close(sv[1]);
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  // ShowErrors polls this pipe in passing, after each Send and in DoFail; a blocking read would
  // hang whenever ssh has nothing to say.
  if (pipe_fds[0] >= 0) fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
  errors_ = pipe_fds[0];
  child_ = pid;
  socket_ = sv[0];
  return true;
}

// Takes at most 1023 bytes per call; anything beyond that waits in the pipe for the next one.
void SFTPClient::ShowErrors() {
  if (errors_ < 0) return;
  char text[1024];
  ssize_t n = read(errors_, text, sizeof text - 1);
  if (n <= 0) return;
  text[n] = '\0';
  for (ssize_t i = 0; i < n; ++i) {
    // CR LF becomes a space and a line feed, while a lone CR becomes a line feed itself, so text
    // that ssh meant to overwrite on a terminal gets a log line of its own.
    if (text[i] == '\r') text[i] = (i + 1 < n && text[i + 1] == '\n') ? ' ' : '\n';
  }
  // One log line per line of ssh's, each escaped: the server's banner and
  // messages come through here and must not forge lines of our own.
  for (char* line = text; *line;) {
    size_t len = std::strcspn(line, "\n");
    char* next = line[len] ? line + len + 1 : line + len;
    line[len] = '\0';
    char const* piece = std::strncmp(line, "ssh: ", 5) == 0 ? line + 5 : line;
    if (*piece) {
      char shown[4 * sizeof text];
      std::printf("SFTP: %s\n", StrLoggable(shown, piece, sizeof shown));
    }
    line = next;
  }
}

// Tears the connection down and may be called again at once, since each part is skipped when
// already gone. It can block for about five seconds while the child exits. Callers that want a
// status other than NCS_SERVER_ERROR must set it afterwards.
void SFTPClient::DoFail() {
  // Closed before the wait below because the end of its input is what tells ssh to exit.
  if (socket_ >= 0) {
    shutdown(socket_, SHUT_RDWR);
    close(socket_);
    socket_ = -1;
  }
  if (child_ > 0) {
    bool reaped = false;
    for (int i = 0; i < 50 && !reaped; ++i) {
      pid_t r = waitpid(child_, nullptr, WNOHANG);
      // ECHILD means that the child was already collected elsewhere, so there is nothing left to
      // wait for.
      if (r == child_ || (r < 0 && errno == ECHILD)) {
        reaped = true;
      } else {
        // Fifty tries of 100 ms give ssh up to five seconds.
        usleep(100000);
      }
    }
    if (!reaped) {
      std::printf("SFTP: child is not exiting!\n");
      // A child left behind would live on with our connection.
      kill(child_, SIGKILL);
      // This wait may block, as SIGKILL can't be ignored; without it a zombie would remain.
      waitpid(child_, nullptr, 0);
    }
    child_ = -1;
  }
  // Read only after the child has ended, so its parting messages are in the pipe, and before the
  // pipe is closed.
  ShowErrors();
  if (errors_ >= 0) {
    close(errors_);
    errors_ = -1;
  }
  status_ = NCS_SERVER_ERROR;
  // With nothing held and nothing left to read, the Get functions fail at once, and Begin's check
  // that no reply is pending passes.
  held_ = pos_ = 0;
  msg_size_ = msg_left_ = 0;
  handle_len_ = 0;
}

// --- Requests ---

void SFTPClient::Begin(int type) {
  // A reply that was not finished with SkipRest would leave its bytes in the stream, and they
  // would be taken for the start of the next reply.
  QEL_CHECK("common/SFTPClient", msg_size_ == 0, "msg_size==0");
  // The first four bytes are kept free for the length, which Send fills in once the message is
  // complete.
  held_ = 4;
  buffer_[held_++] = static_cast<unsigned char>(type);
  sent_type_ = type;
  // INIT carries a version number where other requests have an id, and its answer has no id
  // either, so Receive must not look for one.
  sent_has_id_ = type != kInit;
  if (sent_has_id_) {
    sent_id_ = ++sequence;
    PutU32(sent_id_);
  }
}

void SFTPClient::PutU32(uint32_t value) {
  QEL_CHECK("common/SFTPClient", held_ + 4 <= kBufferSize, "buff_off+4<=MAX_BUFF_SIZE");
  EncodeFixed32BE(buffer_ + held_, value);
  held_ += 4;
}

void SFTPClient::PutU64(uint64_t value) {
  PutU32(static_cast<uint32_t>(value >> 32));
  PutU32(static_cast<uint32_t>(value));
}

// Writes the protocol's string form, a 32-bit length and then the bytes without a final zero. The
// length is explicit because handles are binary and may contain zeros.
void SFTPClient::PutString(char const* text, int length) {
  QEL_CHECK("common/SFTPClient", held_ + 4 + length <= kBufferSize,
            "buff_off+4+len<=MAX_BUFF_SIZE");
  PutU32(static_cast<uint32_t>(length));
  std::memcpy(buffer_ + held_, text, length);
  held_ += length;
}

bool SFTPClient::Send() {
  if (socket_ < 0) {
    std::printf("SFTP: trying to send a message on a closed connection!\n");
    held_ = pos_ = 0;
    return false;
  }
  // The length does not count its own four bytes. An INIT message has held_ = 9 (4 + 1 type + 4
  // version), so 5 is sent as 00 00 00 05.
  uint32_t length = static_cast<uint32_t>(held_ - 4);
  for (int i = 0; i < 4; ++i) buffer_[i] = static_cast<unsigned char>(length >> (8 * (3 - i)));
  int total = held_;
  int sent = 0;
  while (sent < total) {
    // MSG_NOSIGNAL turns a vanished ssh into an error return instead of a SIGPIPE for the process.
    // MSG_DONTWAIT makes a full socket return at once, so that the waiting happens in WaitReady
    // under the silence limit.
    ssize_t n = send(socket_, buffer_ + sent, total - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitReady(socket_, POLLOUT)) continue;
    break;
  }
  held_ = pos_ = 0;
  ShowErrors();
  if (sent < total) {
    if (sent == 0 && errno != ETIMEDOUT)
      std::printf("Problem writing SFTP request: %s\n", std::strerror(errno));
    else
      std::printf("Partial write %d/%d on SFTP request!\n", sent, total);
    DoFail();
    return false;
  }
  return true;
}

// --- Responses ---

int SFTPClient::Receive() {
  held_ = pos_ = 0;
  msg_size_ = msg_left_ = 0;
  if (socket_ < 0) return -1;
  unsigned char word[4];
  int got = 0;
  while (got < 4) {
    if (!WaitReady(socket_, POLLIN)) {
      std::printf("Problem reading SFTP response: %s\n", std::strerror(errno));
      DoFail();
      return -1;
    }
    // Asks for no more than the length word itself; what follows is counted in msg_left_ and has
    // to go through Fill.
    ssize_t n = recv(socket_, word + got, 4 - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) std::printf("Problem reading SFTP response: %s\n", std::strerror(errno));
      DoFail();
      return -1;
    }
    got += static_cast<int>(n);
  }
  uint32_t size = DecodeFixed32BE(word);
  if (size > static_cast<uint32_t>(kMaxMessage) || size == 0) {
    std::printf("SFTP: Invalid response message size %d!\n", static_cast<int>(size));
    DoFail();
    return -1;
  }
  msg_size_ = msg_left_ = static_cast<int32_t>(size);
  int type = GetByte();
  if (type < 0) return -1;
  if (sent_has_id_) {
    // A message of fewer than five bytes has no room for type and id. Fill then returns false
    // without dropping the connection, so it is done here.
    if (!Fill(4)) {
      DoFail();
      return -1;
    }
    // Stays valid across GetU32: the four bytes are already held, so Fill returns without moving
    // the buffer.
    unsigned char const* id = buffer_ + pos_;
    uint32_t got_id = GetU32();
    if (got_id != sent_id_) {
      unsigned char mine[4];
      EncodeFixed32BE(mine, sent_id_);
      std::printf(
          "SFTP: sequence error on %d %02x%02x%02x%02x/%02x%02x%02x%02x (%x), response %d\n",
          sent_type_, mine[0], mine[1], mine[2], mine[3], id[0], id[1], id[2], id[3],
          sequence.load(), type);
      // An answer to some other request: what follows cannot be trusted.
      DoFail();
      return -1;
    }
  }
  return type;
}

// Makes at least `need` unread bytes lie together at pos_, never reading past the current message.
// False has two meanings: the message ended too soon, with the connection intact, or the socket
// failed and DoFail has run; socket_ tells them apart. Pointers into buffer_ don't survive a call
// that has to read.
bool SFTPClient::Fill(int need) {
  if (need > kBufferSize) need = kBufferSize;
  if (held_ - pos_ >= need) return true;
  if (socket_ < 0 || msg_left_ <= 0) return false;
  // Unread bytes move to the front so that the whole rest of the buffer is free for recv.
  std::memmove(buffer_, buffer_ + pos_, held_ - pos_);
  held_ -= pos_;
  pos_ = 0;
  while (held_ < need && msg_left_ > 0) {
    int room = kBufferSize - held_;
    if (room > msg_left_) room = msg_left_;
    if (!WaitReady(socket_, POLLIN)) {
      std::printf("Problem reading SFTP response: %s\n", std::strerror(errno));
      DoFail();
      return false;
    }
    ssize_t n = recv(socket_, buffer_ + held_, room, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) std::printf("Problem reading SFTP response: %s\n", std::strerror(errno));
      DoFail();  // the child went away in the middle of a message
      return false;
    }
    held_ += static_cast<int32_t>(n);
    msg_left_ -= static_cast<int32_t>(n);
  }
  return held_ - pos_ >= need;
}

int SFTPClient::GetByte() {
  if (!Fill(1)) return -1;
  return buffer_[pos_++];
}

// A number cut short yields all ones and drops the leftover bytes. Callers reading a length treat
// that value as missing.
uint32_t SFTPClient::GetU32() {
  if (!Fill(4)) {
    pos_ = held_;
    return 0xFFFFFFFFu;
  }
  const uint32_t v = DecodeFixed32BE(buffer_ + pos_);
  pos_ += 4;
  return v;
}

uint64_t SFTPClient::GetU64() {
  // High half first, in a statement of its own: two calls in one expression could run in either
  // order and swap the halves.
  uint64_t high = GetU32();
  return (high << 32) | GetU32();
}

// Uses the buffer as scratch space, so a skip may be far longer than kBufferSize. It stops early
// when the message ends or the socket fails.
void SFTPClient::Skip(int64_t count) {
  while (count > 0) {
    int32_t have = held_ - pos_;
    if (have > 0) {
      int32_t n = count < have ? static_cast<int32_t>(count) : have;
      pos_ += n;
      count -= n;
      continue;
    }
    if (!Fill(1)) return;
  }
}

// Returns the length the server gave, even if out was too small, and always moves past the whole
// string. With size 1099 and a string of 2000 bytes, 1098 are copied, 902 skipped and 2000
// returned. A null out just skips; a missing or impossible length gives 0 and an empty out.
int SFTPClient::GetString(char* out, int size) {
  uint32_t len = GetU32();
  int64_t available = static_cast<int64_t>(held_ - pos_) + msg_left_;
  if (len == 0xFFFFFFFFu || len > available) {
    if (len != 0xFFFFFFFFu)
      std::printf("SFTP: String longer than available bytes (%d/%d)\n", static_cast<int>(len),
                  static_cast<int>(available));
    if (out && size > 0) out[0] = '\0';
    return 0;
  }
  int copied = 0;
  if (out && size > 0) {
    int want = static_cast<int>(len < static_cast<uint32_t>(size - 1) ? len : size - 1);
    while (copied < want) {
      if (!Fill(1)) break;
      int n = held_ - pos_;
      if (n > want - copied) n = want - copied;
      std::memcpy(out + copied, buffer_ + pos_, n);
      pos_ += n;
      copied += n;
    }
    out[copied] = '\0';
  }
  Skip(static_cast<int64_t>(len) - copied);
  return static_cast<int>(len);
}

void SFTPClient::SkipRest() {
  // Drops what is buffered first, so that msg_left_ is exactly what remains to be skipped.
  pos_ = held_;
  Skip(msg_left_);
  held_ = pos_ = 0;
  msg_size_ = msg_left_ = 0;
}

// Each flag bit announces a field, in this order: size (8 bytes), user and group ids (8),
// permissions (4), access and modification times (8), then counted pairs of strings. The order
// must be kept, since the fields have no tags.
void SFTPClient::SkipAttributes() {
  uint32_t flags = GetU32();
  if (flags & 1) Skip(8);
  if (flags & 2) Skip(8);
  if (flags & 4) Skip(4);
  if (flags & 8) Skip(8);
  if (flags & 0x80000000u) {
    uint32_t count = GetU32();
    // The count is the server's word and may be as high as four billion; the loop also ends when
    // the message runs out or the connection drops.
    for (uint32_t i = 0; i < count && socket_ >= 0 && (held_ > pos_ || msg_left_ > 0); ++i) {
      GetString(nullptr, 0);
      GetString(nullptr, 0);
    }
  }
}

void SFTPClient::ReadAttributes() {
  uint32_t flags = GetU32();
  if (flags & 1) {
    uint64_t size = GetU64();
    // Sizes that don't fit the signed field are capped, because negative values of size_ mean
    // unknown.
    size_ = size > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(size);
  } else {
    size_ = -1;
  }
  if (flags & 2) Skip(8);
  if (flags & 4) Skip(4);
  if (flags & 8) {
    // The access time comes first and isn't used.
    Skip(4);
    mod_date_ = GetU32();
  } else {
    mod_date_ = 0;
  }
  // Extended pairs are left to the skip of the message's rest.
}

// Code 0, success, also maps to an error: callers come here where they needed attributes, a handle
// or data, and a bare success supplies none of them. The normal end of a file, code 1, is caught
// earlier in EndRun.
NetClientStatus SFTPClient::ErrorStatus(uint32_t code) {
  switch (code) {
    case 0:
    case 1:
    case 4:
    case 5:
    case 8:
      return NCS_OTHER_ERROR;
    case 2:
      return NCS_NOT_FOUND;
    case 3:
      return NCS_NOT_AUTHORIZED;
    case 6:
    case 7:
      return NCS_FAILED;
    default:
      std::printf("SFTP: Unknown error code %d\n", static_cast<int>(code));
      return NCS_OTHER_ERROR;
  }
}

// Fills size_ and mod_date_. A refusal by the server sets only status_ and keeps the connection,
// while a reply of the wrong type drops it.
void SFTPClient::Stat(char const* path) {
  Begin(version_ == 0 ? kLstat : kStat);
  PutString(path, static_cast<int>(std::strlen(path)));
  if (!Send()) return;
  int type = Receive();
  if (type == kAttrs) {
    ReadAttributes();
  } else if (type == kStatus) {
    status_ = ErrorStatus(GetU32());
  } else {
    std::printf("SFTP: Invalid response to stat (%d)\n", type);
    DoFail();
    return;
  }
  SkipRest();
}

// Gets a handle for a folder with NLST and for a file otherwise. handle_len_ becomes nonzero only
// once the whole handle has arrived, and the later steps take that as the sign that something is
// open.
void SFTPClient::Open(char const* path) {
  if (IsMethod("NLST")) {
    Begin(kOpendir);
    PutString(path, static_cast<int>(std::strlen(path)));
  } else {
    Begin(kOpen);
    PutString(path, static_cast<int>(std::strlen(path)));
    PutU32(1);  // read
    PutU32(0);  // no attributes
  }
  if (!Send()) return;
  int type = Receive();
  if (type == kHandle) {
    uint32_t len = GetU32();
    if (len < 1 || len > static_cast<uint32_t>(kMaxHandle)) {
      std::printf("SFTP: Invalid handle size on open (%d)!\n", static_cast<int>(len));
      DoFail();
      return;
    }
    // The handle is copied in pieces since it may straddle two reads of the buffer; its bytes are
    // opaque and go back to the server unchanged.
    int copied = 0;
    while (copied < static_cast<int>(len) && Fill(1)) {
      int n = held_ - pos_;
      if (n > static_cast<int>(len) - copied) n = static_cast<int>(len) - copied;
      std::memcpy(handle_ + copied, buffer_ + pos_, n);
      pos_ += n;
      copied += n;
    }
    if (copied < static_cast<int>(len)) {
      DoFail();
      return;
    }
    handle_len_ = static_cast<int32_t>(len);
  } else if (type == kStatus) {
    status_ = ErrorStatus(GetU32());
  } else {
    std::printf("SFTP: Invalid response to open (%d)\n", type);
    DoFail();
    return;
  }
  SkipRest();
}

void SFTPClient::EndRun(int type, char const* what) {
  if (type == kStatus) {
    uint32_t code = GetU32();
    if (code != 1) status_ = ErrorStatus(code);  // 1: the end of the file or folder
    SkipRest();
    return;
  }
  std::printf("SFTP: Invalid response to %s (%d)\n", what, type);
  DoFail();
}

// Asks for one block at a time and continues from the bytes actually delivered, so short answers
// are fine. A range of 1000 to 51000 wants 50000 bytes: 32768 from offset 1000, then 17232 from
// offset 33768.
void SFTPClient::ReadFile(Writer& w) {
  if (socket_ < 0 || handle_len_ == 0) return;
  uint64_t offset = static_cast<uint64_t>(from_);
  int64_t wanted = to_ > 0 ? to_ - from_ : INT64_MAX;  // without an end: up to the end of file
  while (status_ < NCS_BAD_URL && wanted > 0) {
    Begin(kRead);
    PutString(handle_, handle_len_);
    PutU64(offset);
    PutU32(static_cast<uint32_t>(wanted < kReadSize ? wanted : kReadSize));
    if (!Send()) return;
    int type = Receive();
    if (type == kData) {
      uint32_t n = GetU32();
      int64_t available = static_cast<int64_t>(held_ - pos_) + msg_left_;
      if (n == 0xFFFFFFFFu || n > available) {
        DoFail();  // the data would run past its message
        return;
      }
      if (n == 0) {
        SkipRest();  // nothing more comes from an empty answer
        return;
      }
      while (n > 0) {
        // The length was checked against the message, so a failure here means that the connection
        // is gone and DoFail has set the status.
        if (!Fill(1)) return;
        long offer = held_ - pos_;
        if (offer > static_cast<long>(n)) offer = static_cast<long>(n);
        long taken = offer;
        if (!w(reinterpret_cast<char const*>(buffer_ + pos_), &taken)) {
          status_ = NCS_OTHER_ERROR;
          // Leaves only the inner loop; the rest of the message is still skipped below, which
          // keeps the stream in step for the CLOSE request.
          break;
        }
        // A writer may take part of the offer and gets the rest again on the next pass. A count
        // outside 1..offer is read as having taken everything, so the loop always advances.
        if (taken < 1 || taken > offer) taken = offer;
        pos_ += static_cast<int32_t>(taken);
        n -= static_cast<uint32_t>(taken);
        offset += static_cast<uint64_t>(taken);
        wanted -= taken;
      }
    } else {
      EndRun(type, "read");
      return;
    }
    SkipRest();
  }
}

// Writes one name per line. After the writer refuses, the remaining entries of the current answer
// are still parsed but not offered, and no further answer is requested.
void SFTPClient::ListFolder(Writer& w) {
  if (socket_ < 0 || handle_len_ == 0) return;
  bool offering = true;
  while (offering && status_ < NCS_BAD_URL) {
    Begin(kReaddir);
    PutString(handle_, handle_len_);
    if (!Send()) return;
    int type = Receive();
    if (type == kName) {
      uint32_t count = GetU32();
      for (uint32_t i = 0; i < count && socket_ >= 0 && (held_ > pos_ || msg_left_ > 0); ++i) {
        char name[1100];
        // One byte of the array is held back: at most 1098 characters are stored, so the line feed
        // put over the final zero stays inside.
        int len = GetString(name, static_cast<int>(sizeof name) - 1);
        GetString(nullptr, 0);  // long name
        SkipAttributes();
        if (offering && len > 0) {
          // The stored length, not len: a name may have been cut to fit, or may contain a zero
          // byte.
          int shown = static_cast<int>(std::strlen(name));
          name[shown] = '\n';
          // The writer contract: a sink that takes part gets the rest offered again.
          if (!WriterPut(w, name, shown + 1)) offering = false;
        }
      }
    } else {
      EndRun(type, "read dir");
      return;
    }
    SkipRest();
  }
}

void SFTPClient::CloseHandle() {
  if (socket_ < 0 || handle_len_ == 0) return;
  Begin(kClose);
  PutString(handle_, handle_len_);
  // Cleared before sending, so a handle is never closed twice, whatever becomes of this request.
  handle_len_ = 0;
  if (!Send()) return;
  int type = Receive();
  if (type == kStatus) {
    uint32_t code = GetU32();
    if (code != 0) status_ = ErrorStatus(code);
  } else {
    std::printf("SFTP: Invalid response to close (%d)\n", type);
    DoFail();
    return;
  }
  SkipRest();
}

void SFTPClient::DoHeader() {
  // Runs for a fresh client or after Reuse; in any other state the outcome is already settled and
  // a repeated call changes nothing.
  if (status_ != NCS_NONE && status_ != NCS_READY) return;
  // Writing is not supported: refused before anything is started.
  if (IsMethod("PUT")) {
    status_ = NCS_BAD_PROTOCOL;
    return;
  }
  NetParsedURL parsed;
  NetParseURL(url_, &parsed);
  char const* path = parsed.path[0] ? parsed.path : "/.";
  // Only a plain host name or address reaches ssh: one that began with '-'
  // would be read as an option, and ssh's configuration may expand any other
  // byte (%h) into a command. A user name is handed over as one argument,
  // but never one with control characters.
  bool clean_user = true;
  for (char const* p = parsed.user; *p; ++p)
    if (static_cast<unsigned char>(*p) < 32 || *p == 127) clean_user = false;
  if (path[0] != '/' || !NetValidHost(parsed.host) || !clean_user) {
    status_ = NCS_BAD_URL;
    return;
  }
  char remote[1024];
  // The leading slash only separates host and path, so "/docs/a" asks for "docs/a", which the
  // server resolves from the login folder, while "//etc/motd" asks for the absolute "/etc/motd". A
  // lone "/" becomes ".".
  StrCopy(remote, path + 1, sizeof remote);
  if (!remote[0]) std::strcpy(remote, ".");

  // NCS_READY skips this block: the ssh of the previous request is still connected and its version
  // is known.
  if (status_ == NCS_NONE) {
    if (!StartSSH(parsed.host, parsed.user, SFTPExplicitPort(url_) ? parsed.port : 0)) {
      std::printf("SFTP: Unable to start ssh to establish secure connection!\n");
      status_ = NCS_BAD_PROTOCOL;
      return;
    }
    Begin(kInit);
    PutU32(3);
    int type = Send() ? Receive() : -1;
    if (type != kVersion) {
      std::printf("SFTP: Failed to establish a connection! (%d/%d)\n", type, kVersion);
      DoFail();
      // Set after DoFail, which would otherwise overwrite it with NCS_SERVER_ERROR.
      status_ = NCS_REFUSED;
      return;
    }
    version_ = GetU32();
    SkipRest();
  }
  if (socket_ < 0) {
    status_ = NCS_NOT_AUTHORIZED;
    return;
  }
  // GET saves a round trip, at the price of an unknown size and date; the check for an unmodified
  // file below therefore can't apply to it.
  if (!IsMethod("GET")) Stat(remote);
  if (status_ >= NCS_BAD_URL) return;
  // A zero on either side means no date, and then the file counts as changed.
  bool not_modified = mod_date_ && newer_than_ && mod_date_ <= newer_than_;
  if (not_modified) {
    status_ = NCS_NOT_MODIFIED;
    return;
  }
  if (!IsMethod("HEAD")) {
    Open(remote);
    if (status_ >= NCS_BAD_URL) return;
  }
  status_ = from_ != 0 ? NCS_PARTIAL : NCS_OK;
}

// Calls DoHeader itself if the caller has not. After HEAD no handle is open, so ReadFile and
// CloseHandle return without sending anything.
void SFTPClient::DoBody(Writer& w) {
  if (status_ < NCS_OK) DoHeader();
  if (socket_ >= 0 && (status_ == NCS_OK || status_ == NCS_PARTIAL)) {
    if (IsMethod("NLST"))
      ListFolder(w);
    else
      ReadFile(w);
    CloseHandle();
    return;
  }
  CloseHandle();
  if (status_ < NCS_BAD_URL) status_ = NCS_SERVER_ERROR;
}

void SFTPClient::DoAbort() {
  DoFail();
  status_ = NCS_SERVER_ERROR;
}

// Needs a live connection: without one the client is put into an error state rather than starting
// ssh again. The new URL's host is not compared with the connected one, so the caller must pass a
// URL for the same server and account.
void SFTPClient::Reuse(char const* url) {
  if (socket_ < 0) {
    status_ = NCS_SERVER_ERROR;
    return;
  }
  url_ = url ? url : "";
  size_ = -1;
  mod_date_ = 0;
  status_ = NCS_READY;
  method_ = nullptr;
  newer_than_ = 0;
  from_ = 0;
  reuse_ = 0;
}
