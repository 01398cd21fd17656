// Feeds hostile replies to the HTTP client: byte 0 chooses the request (bits
// 0-1 the method: none, HEAD, POST with a body, GET; bit 2 a byte range; bit 3
// a newer-than time; bit 4 a login; bit 5 extra header lines; bit 6 reads
// the header and every getter before the body; bit 7 a writer that takes
// part of each offer), and the rest, split at "@@@@", is the reply each
// connection gets in turn, so that redirects are followed from one to the
// next. Every connect lands on the target's loopback peer (fuzz/netpeer.h).
// Checks that every request is whole lines without a stray CR or LF, that a
// login goes only to the host and port it was given for, that redirects stop
// at their limit, and that the body delivered is no longer than what came.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/httpclient.h"
#include "common/net.h"
#include "fuzz/netpeer.h"

namespace {

const char kURL[] = "http://www.example.com:8080/logs/access.log";
const char kHostLine[] = "Host: www.example.com:8080\r\n";
constexpr size_t kMaxInput = 65536;

void CheckRequest(const std::string& request, bool login_here) {
  if (request.empty()) return;
  const size_t end = request.find("\r\n\r\n");
  if (end == std::string::npos) FuzzFail("a request header without its end");
  const std::string header = request.substr(0, end + 2);
  FuzzCheckLines(header);
  if (header.find("\r\nAuthorization:") != std::string::npos && !login_here)
    FuzzFail("a login went to another host");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  FuzzPeer& peer = FuzzClientPeer();
  const uint8_t flags = data[0];
  const std::vector<std::string> replies = FuzzScript(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  peer.Serve(replies);

  static const char kPost[] = "a=1&b=2";
  long delivered = 0;
  {
    HTTPClient client(kURL);
    switch (flags & 3) {
      case 1: client.SetMethod("HEAD"); break;
      case 2:
        client.SetMethod("POST");
        client.SetPostData(kPost, sizeof kPost - 1);
        break;
      case 3: client.SetMethod("GET"); break;
    }
    if (flags & 4) client.SetByteRange(100, (flags & 1) ? 200 : -1);
    if (flags & 8) client.SetNewerThan(1700000000);
    if (flags & 16) client.SetUserPassword("user", "secret");
    if (flags & 32) client.SetExtraHeader("X-Extra: 1\r\n");
    client.SetAgent("fuzz/1.0");
    if (flags & 64) {
      client.DoFullHeader();
      const NetClientStatus status = client.GetStatus();
      if (status > NCS_NO_RESPONSE) FuzzFail("a status outside the list");
      (void)client.GetRawStatus();
      (void)client.GetLength();
      (void)client.GetSize();
      (void)client.GetModDate();
      (void)client.GetPartialFrom();
      (void)client.GetPartialTo();
      for (const char* name : {"Content-Type", "ETag", "Location", "Set-Cookie", "X"})
        for (int i = 0; i < 3; ++i) {
          const char* v = client.GetOther(name, i);
          if (v && std::strpbrk(v, "\r\n")) FuzzFail("a header value holding CR or LF");
        }
      (void)std::strlen(client.GetMimeType());
      const char* to = client.GetRedirect();
      if (to) (void)std::strlen(to);
    }
    FuzzSink sink((flags & 128) != 0);
    client.DoBody(sink);
    delivered = sink.taken;
    if (client.GetStatus() > NCS_NO_RESPONSE) FuzzFail("a status outside the list");
  }
  const std::vector<std::string> requests = peer.Finish();
  if (requests.size() > static_cast<size_t>(HTTPClient::kMaxRedirects) + 2) FuzzFail("redirects past their limit");
  long sent = 0;
  for (const std::string& reply : replies) sent += static_cast<long>(reply.size());
  if (delivered > sent) FuzzFail("more body than the peer sent");
  for (const std::string& request : requests) {
    const bool here = request.find(kHostLine) != std::string::npos;
    CheckRequest(request, (flags & 16) && here);
  }
  return 0;
}
