// Feeds hostile replies to the SMTP sender. Byte 0 chooses the message (bit
// 0 a login; bit 1 a server named by a host name, which is no loopback
// address, instead of 127.0.0.1; bit 2 three recipients; bit 3 the text in
// pieces through DoPartialBody; bit 4 a subject); the rest is every reply
// the server gives, all at once. The connect lands on the target's loopback
// peer (fuzz/netpeer.h). Checks that what the sender writes is whole lines
// without a stray CR, LF or NUL, that it never sends a login in clear to a
// server that is not on a loopback address, and that every call ends with
// null or one of its texts.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/smtp.h"
#include "fuzz/netpeer.h"

namespace {

constexpr size_t kMaxInput = 65536;

void CheckResult(const char* text) {
  if (text && (!*text || std::strpbrk(text, "\r\n"))) FuzzFail("an error text that is empty or holds a line break");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  FuzzPeer& peer = FuzzClientPeer();
  const uint8_t flags = data[0];
  peer.Serve({std::string(reinterpret_cast<const char*>(data + 1), size - 1)});
  const bool loopback = !(flags & 2);
  {
    SMTPMail mail;
    mail.SetSMTPHost(loopback ? "127.0.0.1" : "mail.example.com");
    mail.SetPort(2525);
    mail.SetFrom("report@example.com");
    mail.SetTo((flags & 4) ? "a@example.com, b@example.com ,,c@example.com" : "a@example.com");
    if (flags & 16) mail.SetSubject("Weekly report");
    if (flags & 1) mail.SetAuth("user", "secret");
    if (flags & 8) {
      const char* error = mail.DoHeader();
      CheckResult(error);
      if (!error) {
        for (const char* piece : {"First line\n", ".dotted line\r\n", "no end", "\n.\n", ""}) {
          error = mail.DoPartialBody(piece);
          CheckResult(error);
          if (error) break;
        }
        if (!error) CheckResult(mail.DoComplete());
      }
    } else {
      CheckResult(mail.DoBody("A report\n.\nwith a dot line\n"));
    }
  }
  const std::vector<std::string> received = peer.Finish();
  if (received.size() > 1) FuzzFail("more than one connection");
  if (received.empty()) return 0;
  // After STARTTLS the bytes are TLS records: only what came before is in clear.
  const size_t tls = received[0].find("STARTTLS\r\n");
  const std::string clear = tls == std::string::npos ? received[0] : received[0].substr(0, tls + 10);
  // The login's Base64 ("\0user\0secret") would follow AUTH PLAIN.
  if (!loopback && (clear.find("AUTH") != std::string::npos || clear.find("AHVzZXIAc2VjcmV0") != std::string::npos))
    FuzzFail("a login sent in clear to a server off loopback");
  FuzzCheckLines(clear);
  return 0;
}
