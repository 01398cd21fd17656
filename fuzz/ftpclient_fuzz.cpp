// Feeds hostile replies to the FTP client. Byte 0 chooses the request (bits
// 0-1 the method: none, GET, HEAD, NLST; bit 2 active mode; bit 3 a restart
// offset; bit 4 a newer-than time; bit 5 a login set by the caller; bit 6 the
// connection kept and reused for a second file; bit 7 a folder listing URL).
// The rest, split at "@@@@", is what each connection gets in turn: first the
// control connection (every reply at once: greeting, login, CWD, MDTM, SIZE,
// PASV, REST, RETR, 226 ...), then each data connection, which in passive
// mode the client makes and in active mode the peer makes to every PORT the
// client names. Checks that every command is one whole line, that the file
// size and date are sane, and that no more data is delivered than came.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/ftpclient.h"
#include "common/net.h"
#include "fuzz/netpeer.h"

namespace {

constexpr size_t kMaxInput = 65536;

// Active mode: the peer connects to every port the client names in a PORT
// command, once, as a server would before it answers RETR.
size_t ports_done = 0;

void OnControl(FuzzPeer& peer, size_t connection, const std::string& received) {
  if (connection != 0) return;
  size_t seen = 0;
  for (size_t at = received.find("PORT "); at != std::string::npos; at = received.find("PORT ", at + 5)) {
    const size_t end = received.find("\r\n", at);
    if (end == std::string::npos) break;
    if (++seen <= ports_done) continue;
    ++ports_done;
    unsigned h1, h2, h3, h4, p1, p2;
    if (std::sscanf(received.c_str() + at, "PORT %u,%u,%u,%u,%u,%u", &h1, &h2, &h3, &h4, &p1, &p2) == 6 &&
        p1 < 256 && p2 < 256)
      peer.ConnectOut(static_cast<uint16_t>(p1 * 256 + p2));
  }
}

FuzzRequest Request(uint8_t flags) {
  static const char* const kMethods[] = {nullptr, "GET", "HEAD", "NLST"};
  return {kMethods[flags & 3], (flags & 8) ? 100 : 0, -1, (flags & 16) != 0, (flags & 64) != 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  FuzzPeer& peer = FuzzClientPeer();
  const uint8_t flags = data[0];
  const std::vector<std::string> pieces = FuzzScript(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  ports_done = 0;
  peer.Serve(pieces, OnControl);

  long delivered = 0;
  {
    FTPClient client((flags & 128) ? "ftp://ftp.example.com/logs/" : "ftp://u:pw@ftp.example.com/logs/access.log");
    if (flags & 32) client.SetUserPassword("user", "secret");
    if (flags & 4) client.SetPassive(0);
    delivered += FuzzFetch(client, Request(flags), false);
    if ((flags & 64) && client.IsReusable()) {
      client.Reuse("ftp://u:pw@ftp.example.com/logs/access.log.1");
      delivered += FuzzFetch(client, Request(static_cast<uint8_t>(flags >> 1)), false);
    }
  }
  const std::vector<std::string> received = peer.Finish();
  long sent = 0;
  for (size_t i = 1; i < pieces.size(); ++i) sent += static_cast<long>(pieces[i].size());
  if (delivered > sent) FuzzFail("more data than the peer sent");
  if (!received.empty()) FuzzCheckLines(received[0]);
  return 0;
}
