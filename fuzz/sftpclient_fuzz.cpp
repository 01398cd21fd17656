// Feeds hostile messages to the SFTP client's reader over a socket pair, in
// ssh's place (SFTPSetConnector). Byte 0 chooses the request (bits 0-1 the
// method: none, GET, HEAD, NLST; bit 2 a byte range from 100, bit 3 to 200;
// bit 4 a newer-than time; bit 5 a second file over the same stream; bit 7
// answers keep the ids they have instead of taking the request's). The rest,
// split at "@@@@", is the answer to each request in turn, length word and all
// (a piece more when the client waits in silence for bytes an answer promised);
// when they run out the stream is shut. Checks every request (its length
// word, no more than the client's buffer), that reads ask for no more than
// the read size, that no more data is delivered than came, and that the
// size and status are sane.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/netclient.h"
#include "common/sftpclient.h"
#include "fuzz/netpeer.h"

namespace {

constexpr size_t kMaxInput = 65536;
constexpr int kRead = 5;
constexpr int kInit = 1;

int client_end = -1;  // the socket the next client takes

int Connect(char const*) {
  const int fd = client_end;
  client_end = -1;
  return fd;
}

uint32_t Word(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool ReadAll(int fd, unsigned char* to, size_t n) {
  while (n > 0) {
    const ssize_t got = recv(fd, to, n, 0);
    if (got <= 0) return false;
    to += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// The server side: reads each request whole and checks it, then answers with
// the next piece, its id made the request's unless asked not to. When the
// client stays silent, it is waiting for bytes an answer promised: the next
// piece follows as more of it. With the pieces used up, the sending side is
// shut and requests are read until the client closes.
void Serve(int fd, const std::vector<std::string>& answers, bool keep_ids) {
  size_t next = 0;
  unsigned char id[4] = {0, 0, 0, 0};
  bool id_known = false;
  bool shut = false;
  auto answer = [&] {
    if (next >= answers.size()) {
      if (!shut) shutdown(fd, SHUT_WR);
      shut = true;
      return;
    }
    std::string piece = answers[next++];
    if (!keep_ids && id_known && piece.size() >= 9) std::memcpy(&piece[5], id, 4);
    if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(piece.size())) shut = true;
  };
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, shut ? 5000 : 10);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      if (shut) break;
      answer();
      continue;
    }
    unsigned char head[4];
    if (ready < 0 || !ReadAll(fd, head, 4)) break;
    const uint32_t length = Word(head);
    if (length < 1 || length + 4 > static_cast<uint32_t>(SFTPClient::kBufferSize))
      FuzzFail("a request whose length word is out of bounds");
    std::vector<unsigned char> body(length);
    if (!ReadAll(fd, body.data(), length)) FuzzFail("a request shorter than its length word");
    const int type = body[0];
    if (type != kInit && length < 5) FuzzFail("a request without its id");
    if (type == kRead) {
      // id, handle string, 64-bit offset, 32-bit length
      if (length < 9) FuzzFail("a read without its handle");
      const uint32_t handle = Word(body.data() + 5);
      if (9 + handle + 12 != length) FuzzFail("a read of the wrong length");
      if (Word(body.data() + 9 + handle + 8) > SFTPClient::kReadSize) FuzzFail("a read past the read size");
    }
    id_known = type != kInit;
    if (id_known) std::memcpy(id, body.data() + 1, 4);
    answer();
  }
  close(fd);
}

FuzzRequest Request(uint8_t flags) {
  static const char* const kMethods[] = {nullptr, "GET", "HEAD", "NLST"};
  return {kMethods[flags & 3], (flags & 4) ? 100 : 0, (flags & 12) == 12 ? 200 : -1, (flags & 16) != 0,
          (flags & 32) != 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    NetClientSetStallTicks(30);  // half a second: the server side never keeps anyone waiting longer
    SFTPSetConnector(Connect);
    return true;
  }();
  (void)started;
  if (size < 1 || size > kMaxInput) return 0;
  const uint8_t flags = data[0];
  const std::vector<std::string> answers =
      FuzzScript(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) FuzzFail("no socket pair");
  client_end = pair[0];
  std::thread server(Serve, pair[1], std::cref(answers), (flags & 128) != 0);

  long delivered = 0;
  {
    SFTPClient client((flags & 3) == 3 ? "sftp://sftp.example.com/logs/" : "sftp://sftp.example.com/logs/access.log");
    delivered += FuzzFetch(client, Request(flags), false);
    if ((flags & 32) && client.IsReusable()) {
      client.Reuse("sftp://sftp.example.com/logs/access.log.1");
      delivered += FuzzFetch(client, Request(static_cast<uint8_t>(flags >> 2)), false);
    }
  }
  if (client_end >= 0) {
    close(client_end);  // a client that never asked for its stream
    client_end = -1;
  }
  server.join();
  long sent = 0;
  for (const std::string& answer : answers) sent += static_cast<long>(answer.size());
  if (delivered > sent) FuzzFail("more data than the server sent");
  return 0;
}
