/*
 * Speaks the FTP control and data protocol for one URL at a time. DoHeader connects, logs in,
 * changes folder, asks for date and size and opens the data connection; DoBody then moves the
 * file, reads the closing answer and ends or keeps the control connection. The steps return 0 for
 * success, 5 mainly for a 550 answer, 11 for another well-formed but unwanted one, and other
 * values for a failed conversation; the callers turn these into status_. Replies must be read in
 * the order of the commands, since bytes beyond one reply wait in carry_ for the next.
 */
#include "common/ftpclient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/assert.h"
#include "common/dates.h"
#include "common/text.h"
#include "common/thread.h"
#include "common/webutil.h"

namespace {

std::mutex anon_mutex;
char anon_password[64] = "qelvora@local";

// Ticks left of the silence limit since `since`, as milliseconds (at least 1).
long MsLeft(uint32_t since) {
  // One tick more than the limit, so that a wait that runs out has passed it.
  long ticks = NetClientStallTicks() + 1 - static_cast<int32_t>(FineTime() - since);
  // poll takes a negative timeout as no limit at all, so a limit already passed must still give a
  // short wait. One tick left gives 1 * 1000 / 60 + 1 = 17 ms, 301 ticks give 5017 ms.
  if (ticks < 1) ticks = 1;
  return ticks * 1000 / 60 + 1;
}

// The signed 32-bit difference still holds when the tick counter wraps: from 0xFFFFFFF0 to
// 0x00000010 it gives 32 ticks.
bool TimedOut(uint32_t since) {
  return static_cast<int32_t>(FineTime() - since) >= NetClientStallTicks();
}

// %-decodes n bytes of text into out (size bytes); false when the result holds
// CR, LF or NUL, which would end the command early or add another one.
bool DecodeArgument(char const* text, size_t n, char* out, size_t size) {
  if (n >= size) return false;
  std::memcpy(out, text, n);
  out[n] = '\0';
  // An encoded NUL has to be found before decoding, because afterwards it would look like the end
  // of the string: "a%00b" would become "a" and pass the check below.
  for (size_t i = 0; i < n; ++i)
    if (text[i] == '%' && i + 2 < n && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) && dehex2(text + i + 1) == 0)
      return false;
  CGIUnescape(out);
  return std::strpbrk(out, "\r\n") == nullptr;
}

// Null passes, since user_, password_ and method_ stay null until they are set.
bool CleanArgument(char const* text) { return !text || std::strpbrk(text, "\r\n") == nullptr; }

bool StartsWith(char const* text, char const* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

void FTPSetAnonPassword(char const* password) {
  std::lock_guard<std::mutex> lock(anon_mutex);
  StrCopy(anon_password, password ? password : "", sizeof anon_password);
}

// Keeps the pointer, not a copy: the caller's string has to stay valid until Reuse replaces it or
// the object is gone. The same goes for the user, password, method and upload pointers set below.
FTPClient::FTPClient(char const* url) : url_(url ? url : "") {}

FTPClient::~FTPClient() { DoAbort(); }

// The upper end is ignored, because REST can name a start but no end. A negative start leaves
// from_ as it was.
void FTPClient::SetByteRange(long from, long) {
  if (from >= 0) from_ = from;
}

void FTPClient::SetUserPassword(char const* user, char const* password) {
  if (user && std::strlen(user) < 64) user_ = user;
  if (password && std::strlen(password) < 64) password_ = password;
}

void FTPClient::SetMethod(char const* method) {
  if (method && std::strlen(method) < 32) method_ = method;
}

void FTPClient::SetPostData(char const* data, long size) {
  upload_ = data;
  upload_size_ = static_cast<int32_t>(size);
}

int FTPClient::Send(char const* text) {
  return NetWrite(control_, text, static_cast<long>(std::strlen(text)));
}

int FTPClient::Command(char const* verb, char const* argument) {
  // A cut line would lose its CR LF and leave the server waiting for the rest. The longest file
  // command fits: a 31-character method, a space, a 1023-character name and CR LF come to 1057
  // bytes.
  char line[1100];
  if (argument)
    std::snprintf(line, sizeof line, "%s %s\r\n", verb, argument);
  else
    std::snprintf(line, sizeof line, "%s\r\n", verb);
  return Send(line);
}

// Reads one whole reply and compares its code with up to three wanted ones; a negative code2 or
// code3 is unused. Returns 0 on a match, 5 for an unwanted 550, 11 for another final line of the
// form "nnn text", 1 for other text, or a network code when reading fails. On a match, text
// receives the final line and needs room for kLineSize bytes.
int FTPClient::Reply(int code1, int code2, int code3, char* text) {
  if (code2 < 0 && code3 >= 0) {
    code2 = code3;
    code3 = -1;
  }
  QEL_CHECK("common/FTPClient", code1 >= 0, "code1 >= 0");
  char line[kLineSize + 1];
  int len = 0;
  // Start with what an earlier read brought beyond its own reply: "150" and "226" may arrive
  // together.
  if (carry_len_ > 0) {
    std::memcpy(line, carry_, carry_len_);
    len = carry_len_;
    carry_len_ = 0;
  }
  bool multi = false;
  int code = -1;
  // The whole reply comes within the silence limit, so a peer that talks
  // without ever finishing its reply cannot hold us either.
  uint32_t start = FineTime();
  for (;;) {
    char* lf = static_cast<char*>(std::memchr(line, '\n', len));
    if (!lf) {
      if (len >= kLineSize) len = kLineSize - 64;  // an over-long line keeps its start
      long got = kLineSize - len;
      if (TimedOut(start)) return kNetFailed;
      int r = NetReadWithin(control_, line + len, &got, MsLeft(start));
      if (r != kNetOK) return r;
      len += static_cast<int>(got);
      continue;
    }
    int line_len = static_cast<int>(lf - line);
    int rest = len - line_len - 1;
    *lf = '\0';
    if (line_len > 0 && lf[-1] == '\r') lf[-1] = '\0';
    bool complete = false;
    bool three_digits = std::isdigit(static_cast<unsigned char>(line[0])) &&
                        std::isdigit(static_cast<unsigned char>(line[1])) &&
                        std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ';
    // "230-Welcome" opens a multi-line reply; the lines after it are skipped until one starts with
    // three digits and a space, such as "230 Logged in", whose code then counts. A first line
    // without a leading digit ends the reply at once with code -1.
    if (!multi) {
      if (std::isdigit(static_cast<unsigned char>(line[0]))) {
        code = my_atol(line);
        char const* p = line;
        while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
        if (*p == '-')
          multi = true;
        else
          complete = true;
      } else {
        code = -1;
        complete = true;
      }
    } else if (three_digits) {
      code = my_atol(line);
      complete = true;
    }
    if (complete) {
      if (rest > 0) {
        std::memcpy(carry_, lf + 1, rest);
        carry_len_ = rest;
      }
      if (code == code1 || (code2 >= 0 && code == code2) || (code3 >= 0 && code == code3)) {
        if (text) StrCopy(text, line, kLineSize);
        return 0;
      }
      char shown[4 * kLineSize];
      StrLoggable(shown, line, sizeof shown);
      if (code2 < 0)
        std::printf("FTP expected %d got: '%s'\n", code1, shown);
      else if (code3 < 0)
        std::printf("FTP expected %d or %d got: '%s'\n", code1, code2, shown);
      else
        std::printf("FTP expected %d or %d or %d got: '%s'\n", code1, code2, code3, shown);
      if (code == 550) return 5;
      return three_digits ? 11 : 1;
    }
    std::memmove(line, lf + 1, rest);
    len = rest;
  }
}

// Expects the server's greeting first, so it runs once, right after the connection opens. For name
// and password alike, a non-empty value from the caller wins over the one in the URL, and the
// anonymous default applies when neither gave one.
int FTPClient::Login(char const* url_user, char const* url_password) {
  int r = Reply(220, -1, -1, nullptr);
  if (r) return r;
  char const* user =
      (user_ && *user_) ? user_ : (*url_user ? url_user : (user_ ? "" : "anonymous"));
  if ((r = Command("USER", user))) return r;
  char text[kLineSize];
  // A server may let the user in without a password.
  if ((r = Reply(331, 230, -1, text))) return r;
  if (!StartsWith(text, "230")) {
    char anon[64];
    {
      // Copied out so that the lock is not held while waiting for the network.
      std::lock_guard<std::mutex> lock(anon_mutex);
      StrCopy(anon, anon_password, sizeof anon);
    }
    char const* password = (password_ && *password_)
                               ? password_
                               : (*url_password ? url_password : (password_ ? "" : anon));
    if ((r = Command("PASS", password))) return r;
    if ((r = Reply(230, -1, -1, nullptr))) return r;
  }
  // Binary mode: in ASCII mode the server may convert line ends, and sizes and restart offsets
  // would no longer count the file's own bytes.
  if ((r = Send("TYPE I\r\n"))) return r;
  return Reply(200, -1, -1, nullptr);
}

// folder_ is the path last entered on this connection, empty for the login folder. Once it is set,
// a relative path would be resolved from there, so a different folder must be absolute: after
// "pub", "pub" needs no command, "/pub/new" is sent and "docs" fails.
int FTPClient::ChangeFolder(char const* wanted) {
  if (!*folder_ && !*wanted) return 0;
  if (*folder_) {
    if (std::strcmp(folder_, wanted) == 0) return 0;
    if (*wanted != '/') {
      std::printf("Internal error in FTP current directory tracking!\n");
      return 1;
    }
  }
  int r = Command("CWD", wanted);
  if (!r) r = Reply(250, -1, -1, nullptr);
  // After a refusal, or with a path too long to keep, the current folder is not recorded. The
  // non-empty filler makes a later call send an absolute CWD instead of assuming that it is
  // already in place.
  if (!r && std::strlen(wanted) < static_cast<size_t>(kFolderSize))
    StrCopy(folder_, wanted, sizeof folder_);
  else
    StrCopy(folder_, "XXXXXXXXXXX", sizeof folder_);
  return r;
}

// Fills mod_date_ and size_ as far as the server tells them; a command it does not support leaves
// that value unset and is no error. Returns 5 when the server says that the name is not a plain
// file.
int FTPClient::DateAndSize(char const* name) {
  if (!*name) return 0;
  char text[kLineSize];
  int r = Command("MDTM", name);
  if (!r) r = Reply(213, 500, 550, text);
  if (r && r != 5 && r != 11) return r;
  if (!r) {
    if (StartsWith(text, "50")) {
      std::printf("FTP server doesn't support MDTM, can't determine file date!\n");
    } else if (StartsWith(text, "55")) {
      if (std::strstr(text, "not a plain file")) return 5;
    } else {
      char const* p = text + 3;
      while (*p && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
      int digits = 0;
      while (std::isdigit(static_cast<unsigned char>(p[digits]))) ++digits;
      // The digits read YYYYMMDDhhmmss: "213 20240315093000" gives 2024, month 3 - 1 = 2, day 15
      // and 09:30:00. With fewer than 14 digits the date stays unknown.
      if (digits >= 14) {
        auto num = [&](int at, int n) {
          int v = 0;
          for (int i = 0; i < n; ++i) v = v * 10 + (p[at + i] - '0');
          return v;
        };
        mod_date_ = MakeGMT(num(0, 4), num(4, 2) - 1, num(6, 2), num(8, 2), num(10, 2), num(12, 2));
      }
    }
  }
  r = Command("SIZE", name);
  if (!r) r = Reply(213, 500, 550, text);
  if (r == 5 || r == 11) return 0;
  if (r) return r;
  if (StartsWith(text, "50")) {
    std::printf("FTP server doesn't support SIZE, can't determine file size!\n");
    return 0;
  }
  if (StartsWith(text, "55")) return std::strstr(text, "not a plain file") ? 5 : 0;
  char const* p = text + 3;
  while (*p && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
  if (std::isdigit(static_cast<unsigned char>(*p))) {
    size_ = my_atoll(p);
  }
  return 0;
}

void FTPClient::CloseListener() {
  if (listener_ >= 0) close(listener_);
  listener_ = -1;
}

// On success data_ is open and the 125 or 150 answer has been read, while the closing answer is
// still to come. The order matters: PASV or PORT first, then REST, then the transfer command that
// REST applies to.
int FTPClient::OpenData(char const* name, long offset) {
  char text[kLineSize];
  int r;
  if (passive_) {
    if ((r = Send("PASV\r\n")) || (r = Reply(227, -1, -1, text))) return r;
    char const* p = std::strchr(text, '(');
    if (!p) return 1;
    ++p;
    int v[6];
    for (int i = 0; i < 6; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(*p))) return 1;
      v[i] = 0;
      while (std::isdigit(static_cast<unsigned char>(*p))) {
        // Growth stops at four digits, so a long run of digits cannot overflow, and the result
        // still fails the range test below.
        if (v[i] < 1000) v[i] = v[i] * 10 + (*p - '0');
        ++p;
      }
      if (v[i] > 255) return 1;
      if (i < 5) {
        if (*p != ',') return 1;
        ++p;
      }
    }
    // The address the server names is not trusted: the data connection goes
    // to the peer of the control connection, so it cannot be turned on a third host.
    uint32_t address = 0;
    NetIP(control_, &address);
    // The last two numbers form the port: 19,137 gives 19 * 256 + 137 = 5001.
    r = NetOpen(address, v[4] * 256 + v[5], &data_.handle);
    if (r) return r;
  } else {
    uint32_t address = 0;
    if (NetGetLocalInfo(control_, &address, nullptr)) return 1;
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(address);
    socklen_t sl = sizeof sa;
    // Binding to port 0 lets the system choose a free port, which getsockname reports. Listening
    // starts before PORT is sent, so the server finds the socket ready whenever it connects.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &sl) != 0) {
      CloseListener();
      return 1;
    }
    unsigned port = ntohs(sa.sin_port);
    char line[64];
    // The port goes out as high and low byte: 50001 becomes 195,81.
    std::snprintf(line, sizeof line, "PORT %u,%u,%u,%u,%u,%u\r\n", address >> 24,
                  (address >> 16) & 255, (address >> 8) & 255, address & 255, port >> 8,
                  port & 255);
    if ((r = Send(line)) || (r = Reply(200, -1, -1, nullptr))) {
      CloseListener();
      return r;
    }
  }

  auto fail = [&](int result) {
    DataClose(true);
    CloseListener();
    return result;
  };
  if (offset > 0) {
    char number[24];
    std::snprintf(number, sizeof number, "%ld", offset);
    r = Command("REST", number);
    if (!r) r = Reply(350, -1, -1, nullptr);
    // A refused REST does not stop the transfer: the file comes from its start, and DoHeader
    // reports NCS_FULL instead of NCS_PARTIAL.
    if (r == 11 || r == 5) {
      restart_accepted_ = 0;
    } else if (r) {
      return fail(r);
    } else {
      restart_accepted_ = 1;
    }
  } else if (restart_before_) {
    // The previous file on this connection was restarted at an offset; setting it back to 0 keeps
    // a server that remembers it from applying it here.
    r = Command("REST", "0");
    if (!r) r = Reply(350, -1, -1, nullptr);
    if (r && r != 11 && r != 5) return fail(r);
  }

  char const* verb = "RETR";
  if (method_ && std::strcmp(method_, "GET") != 0)
    verb = std::strcmp(method_, "PUT") == 0 ? "STOR" : method_;
  // An empty name comes from a URL that ends in '/' and asks for a listing of the current folder.
  if (!*name && std::strcmp(verb, "RETR") == 0)
    r = Command("LIST", nullptr);
  else
    r = Command(verb, *name ? name : nullptr);
  if (!r) r = Reply(125, 150, -1, nullptr);
  if (r) return fail(r);
  if (!passive_) {
    // Only the server may send the data: a connection from any other address
    // (someone who guessed the port) is closed and the wait goes on.
    uint32_t server = 0;
    NetIP(control_, &server);
    uint32_t since = FineTime();
    int fd = -1;
    while (fd < 0 && static_cast<int32_t>(FineTime() - since) <= NetClientStallTicks()) {
      pollfd p{listener_, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(MsLeft(since)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      sockaddr_in peer{};
      socklen_t size = sizeof peer;
      fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        break;
      }
      if (peer.sin_family != AF_INET || ntohl(peer.sin_addr.s_addr) != server) {
        linger lg{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        close(fd);
        fd = -1;
      }
    }
    CloseListener();
    if (fd < 0) return fail(1);
    data_.fd = fd;
  }
  return 0;
}

// Does nothing when no connection is open and forgets the one it closes, so it may be called
// repeatedly. With abort, a zero linger time makes close reset the connection, which the peer can
// tell from a normal end of file.
void FTPClient::DataClose(bool abort) {
  if (data_.handle) {
    if (abort)
      NetAbort(data_.handle);
    else
      NetClose(data_.handle);
  }
  if (data_.fd >= 0) {
    if (abort) {
      linger lg{1, 0};
      setsockopt(data_.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    } else {
      shutdown(data_.fd, SHUT_RDWR);
    }
    close(data_.fd);
  }
  data_ = Data{};
}

// *len is the room on entry and must be above zero, as recv with no room returns 0, which would
// pass for the end of the data. since is the time of the last progress, so repeated calls share
// one silence limit.
int FTPClient::DataRead(char* buffer, long* len, uint32_t since) {
  if (data_.handle) {
    int r = NetReadWithin(data_.handle, buffer, len, MsLeft(since));
    return r;
  }
  long want = *len;
  *len = 0;
  for (;;) {
    pollfd p{data_.fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(MsLeft(since)));
    if (ready < 0 && errno == EINTR) continue;  // a signal is no reason to stop
    if (ready <= 0) return kNetFailed;
    ssize_t n = recv(data_.fd, buffer, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      *len = n;
      return kNetOK;
    }
    return n == 0 ? kNetEnd : kNetFailed;
  }
}

int FTPClient::DataWrite(char const* data, long len) {
  if (data_.handle) return NetWrite(data_.handle, data, len);
  while (len > 0) {
    pollfd p{data_.fd, POLLOUT, 0};
    int ready = poll(&p, 1, static_cast<int>(MsLeft(FineTime())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return kNetFailed;
    // MSG_DONTWAIT sends what fits now instead of blocking beyond the limit, and the loop offers
    // the rest. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
    ssize_t n = send(data_.fd, data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) return kNetFailed;
    data += n;
    len -= n;
  }
  return kNetOK;
}

// carry_ is emptied along with the connection, or its bytes would be read as the greeting of the
// next one.
void FTPClient::AbortControl() {
  if (control_) NetAbort(control_);
  control_ = nullptr;
  carry_len_ = 0;
}

void FTPClient::EndPolitely() {
  if (!control_) return;
  if (Send("QUIT\r\n") == 0 && Reply(221, -1, -1, nullptr) == 0) {
    NetClose(control_);
    control_ = nullptr;
    carry_len_ = 0;
  } else {
    AbortControl();
  }
}

// Works only from NCS_NONE, a new object, or NCS_READY, set by Reuse, so PutPostData and DoBody
// can call it without repeating the work. From NCS_READY it skips connection and login.
void FTPClient::DoHeader() {
  if (status_ != NCS_NONE && status_ != NCS_READY) return;
  NetParsedURL parsed;
  NetParseURL(url_, &parsed);
  char* slash = std::strrchr(parsed.path, '/');
  if (!slash) {
    status_ = NCS_BAD_URL;
    return;
  }
  char folder[1024];
  // The first slash only separates host and path: "/pub/docs/a.txt" gives the folder "pub/docs",
  // relative to the login folder, while "//pub/a.txt" gives the absolute "/pub".
  char const* folder_text = parsed.path[0] == '/' ? parsed.path + 1 : parsed.path;
  size_t folder_len = slash > folder_text ? static_cast<size_t>(slash - folder_text) : 0;
  // The name is decoded like the folders before it: a listed name holding
  // '%' reaches us as "%25". Names, folders and logins go into command
  // lines: a line break in any of them would smuggle in another command.
  char name[1024];
  if (!DecodeArgument(folder_text, folder_len, folder, sizeof folder) ||
      !DecodeArgument(slash + 1, std::strlen(slash + 1), name, sizeof name) ||
      !CleanArgument(parsed.user) || !CleanArgument(parsed.password) || !CleanArgument(user_) ||
      !CleanArgument(password_) || !CleanArgument(method_)) {
    status_ = NCS_BAD_URL;
    return;
  }

  int r = 0;
  bool refusal = false;  // the conversation ended on a well-formed answer
  NetClientStatus fail = NCS_NONE;
  if (status_ == NCS_NONE) {
    uint32_t address = 0;
    if (NetGetIP(parsed.host, &address) != kNetOK) {
      status_ = NCS_NO_HOST;
      return;
    }
    if (NetOpen(address, parsed.port ? parsed.port : 21, &control_) != kNetOK) {
      control_ = nullptr;
      status_ = NCS_FAILED;
      return;
    }
    carry_len_ = 0;
    folder_[0] = '\0';
    r = Login(parsed.user, parsed.password);
    if (r) {
      fail = r == 9 ? NCS_NO_RESPONSE : NCS_NOT_AUTHORIZED;
      refusal = r == 11 || r == 5;
    }
  }
  if (!fail) {
    r = ChangeFolder(folder);
    if (r == 5 || r == 11) {
      fail = NCS_NOT_FOUND;
      refusal = true;
    } else if (r) {
      fail = NCS_FAILED;
    }
  }
  bool get = method_ && std::strcmp(method_, "GET") == 0;
  // An explicit "GET" skips these questions. size_ then stays -1, which makes the offset below 0,
  // so a range request ends as NCS_FULL.
  if (!fail && !get) {
    r = DateAndSize(name);
    if (r == 5) {
      status_ = NCS_NOT_FILE;
      return;
    }
    if (r) fail = NCS_FAILED;
  }
  // A zero on either side means unknown or not asked for, and the file is then fetched. This early
  // return leaves the control connection open, so Reuse can still follow.
  bool not_modified = mod_date_ && newer_than_ && mod_date_ <= newer_than_;
  if (!fail && not_modified) {
    status_ = NCS_NOT_MODIFIED;
    return;
  }
  bool head = method_ && std::strcmp(method_, "HEAD") == 0;
  if (!fail && !head) {
    long offset = (size_ >= 0 && from_ < size_) ? from_ : 0;
    r = OpenData(name, offset);
    if (r == 5) {
      fail = NCS_NOT_FOUND;
      refusal = true;
    } else if (r == 11) {
      fail = NCS_REFUSED;
      refusal = true;
    } else if (r) {
      fail = NCS_FAILED;
    }
  }
  if (fail) {
    status_ = fail;
    // After a refusal both sides are still in step and QUIT can be answered; after other failures
    // the next reply might belong to something else, so the connection is cut.
    if (refusal)
      EndPolitely();
    else
      AbortControl();
    return;
  }
  if (from_ == 0)
    status_ = NCS_OK;
  else
    status_ = restart_accepted_ ? NCS_PARTIAL : NCS_FULL;
}

// Bytes beyond the announced size are dropped: with 10 announced and 8 sent, a call with 5 bytes
// sends 2. The first call may run DoHeader, so method and size have to be set before it.
void FTPClient::PutPostData(char const* data, long length) {
  if (status_ < NCS_OK && !data_.open()) DoHeader();
  if (data_.open() && upload_sent_ < upload_size_) {
    long owed = upload_size_ - upload_sent_;
    long n = length < owed ? length : owed;
    if (n > 0 && DataWrite(data, n) != kNetOK) {
      status_ = NCS_FAILED;
      DataClose(false);
      return;
    }
    upload_sent_ += static_cast<int32_t>(n);
    if (upload_sent_ >= upload_size_) DoHeader();
  }
}

// buffer keeps the bytes that the writer has not taken yet, and the loop runs until the peer has
// ended and held is back to 0. last moves on with each successful read, so the limit applies to
// silence and not to the whole transfer.
int FTPClient::Transfer(Writer& w) {
  char buffer[4096];
  long held = 0;
  uint32_t last = FineTime();
  bool ended = false;
  while (!ended || held > 0) {
    if (!ended && held < static_cast<long>(sizeof buffer)) {
      long got = static_cast<long>(sizeof buffer) - held;
      int r = DataRead(buffer + held, &got, last);
      if (r == kNetEnd) {
        ended = true;
      } else if (r != kNetOK) {
        if (!TimedOut(last)) {
          DataClose(true);
          return r;
        }
        std::printf("FTP Client Timed Out!\n");
        DataClose(true);
        return 1;
      } else if (got < 0) {
        std::printf("Invalid size returned by NetRead (%ld)\n", got);
      } else {
        held += got;
        last = FineTime();
      }
    }
    if (held > 0) {
      if (!NetClientOffer(w, buffer, &held)) {
        DataClose(true);
        return 1;
      }
    } else if (!ended) {
      NetIdle();
    }
  }
  DataClose(false);
  char text[kLineSize];
  // Completion is reported on the control connection after the data has ended. 421 says that the
  // server is closing that connection: the file counts as delivered, and clearing reuse_ makes
  // DoBody close our end.
  int r = Reply(226, 421, -1, text);
  if (r) return r;
  if (StartsWith(text, "421")) {
    reuse_ = 0;
    return 0;
  }
  if (reuse_) return 0;
  if ((r = Send("QUIT\r\n"))) return r;
  return Reply(221, -1, -1, nullptr);
}

void FTPClient::DoBody(Writer& w) {
  if (status_ < NCS_OK) DoHeader();
  if (!control_ || !data_.open()) {
    if (status_ < NCS_BAD_URL) status_ = NCS_SERVER_ERROR;
    return;
  }
  int r;
  if (method_ && std::strcmp(method_, "PUT") == 0) {
    if (upload_) PutPostData(upload_, upload_size_);
    // Closing the data connection marks the end of the file for the server, so it has to come
    // before the wait for 226.
    DataClose(false);
    r = control_ ? Reply(226, -1, -1, nullptr) : 1;
    if (!r && !reuse_) {
      r = Send("QUIT\r\n");
      if (!r) r = Reply(221, -1, -1, nullptr);
    }
  } else {
    r = Transfer(w);
  }
  if (data_.open()) DataClose(true);
  if (r == 0) {
    if (!reuse_ && control_) {
      NetClose(control_);
      control_ = nullptr;
      carry_len_ = 0;
    }
  } else if (r == 11) {
    EndPolitely();
    status_ = NCS_FAILED;
  } else {
    AbortControl();
    status_ = NCS_FAILED;
  }
}

// Also the destructor's cleanup, so it copes with an object that never connected. A status of
// NCS_BAD_URL or above is kept, so an earlier error is not overwritten.
void FTPClient::DoAbort() {
  if (status_ < NCS_BAD_URL && control_) {
    if (Send("QUIT\r\n") == 0) {
      // A transfer still running is cut first, so the answer is not held up by it.
      DataClose(true);
      if (Reply(221, -1, -1, nullptr) == 0) {
        NetClose(control_);
        control_ = nullptr;
      }
    }
  }
  DataClose(true);
  CloseListener();
  AbortControl();
  if (status_ < NCS_BAD_URL) status_ = NCS_OTHER_ERROR;
}

// Needs a live control connection. folder_ and carry_ are left alone because they describe that
// connection, while the request settings go back to their defaults; SetReuse, too, has to be
// called again for the next file.
void FTPClient::Reuse(char const* url) {
  if (!control_) {
    status_ = NCS_SERVER_ERROR;
    return;
  }
  url_ = url ? url : "";
  DataClose(true);
  status_ = NCS_READY;
  size_ = -1;
  method_ = nullptr;
  // Has to be taken over before restart_accepted_ is cleared below; OpenData uses it to decide
  // whether to send REST 0.
  restart_before_ = restart_accepted_;
  user_ = password_ = nullptr;
  upload_ = nullptr;
  newer_than_ = 0;
  from_ = 0;
  upload_size_ = upload_sent_ = 0;
  mod_date_ = 0;
  restart_accepted_ = 0;
  passive_ = 1;
  reuse_ = 0;
}
