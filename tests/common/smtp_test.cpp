// The mail sender against a real SMTP server (aiosmtpd) on 127.0.0.1, started
// by each test and logging every line the sender wrote.
#include "common/smtp.h"

#include <cstdio>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/net.h"

namespace {

using ::testing::Contains;
using ::testing::Not;

// GoogleTest runs SetUp before the first test of the program, so the signal setting covers the
// whole run.
class SignalEnvironment : public ::testing::Environment {
 public:
  // As at the program's start: a peer that goes away must not end the process.
  void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};
// The initializer runs before main, which registers the environment in time for the test run.
// GoogleTest owns the object and deletes it, and nothing here reads the pointer.
[[maybe_unused]] const auto* const kSignalEnv =
    ::testing::AddGlobalTestEnvironment(new SignalEnvironment);

// mkdtemp replaces the X's in place, so the template has to be a writable array and not a pointer
// to a literal. An empty result means that no folder could be made.
std::string TempDir() {
  char dir[] = "/tmp/smtp_test.XXXXXX";
  return mkdtemp(dir) ? dir : "";
}

// The test server in one mode; Stop() ends it and returns its log lines.
class Server {
 public:
  // Starts the script as a child with its stdin and stdout on two pipes and waits for it to report
  // its port. On every failure port() stays 0, so a test must assert that it is positive before it
  // goes on.
  Server(const std::string& mode, const std::string& dir, const std::string& cert = "",
         const std::string& key = "")
      : log_(dir + "/" + mode + ".log") {
    // Index 0 is the reading end and index 1 the writing end. O_CLOEXEC keeps these descriptors
    // out of the script and out of a second server started while this one runs; an inherited copy
    // of a writing end would hold back the end of file that Stop() relies on.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // A descriptor made by dup2 does not carry the close-on-exec flag, so just 0 and 1 survive
      // into the script.
      dup2(in[0], 0);
      dup2(out[1], 1);
      const std::string script = QEL_TEST_DIR "/common/smtp_server.py";
      // Only a server given a certificate gets the last two arguments; the key is not looked at
      // without one.
      if (cert.empty()) {
        execl("/usr/bin/python3", "python3", script.c_str(), mode.c_str(), log_.c_str(), nullptr);
      } else {
        execl("/usr/bin/python3", "python3", script.c_str(), mode.c_str(), log_.c_str(),
              cert.c_str(), key.c_str(), nullptr);
      }
      // Reached only when execl failed. _exit leaves out the exit handlers and buffered output
      // that the child copied from the test program.
      _exit(127);
    }
    // The parent must drop its copy of out[1]: otherwise a script that dies early would cause no
    // end of file, and the loop below would sit out its timeout.
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    // "PORT n" within 20 seconds.
    std::string line;
    char ch;
    pollfd p{out[0], POLLIN, 0};
    // The time limit applies to each wait for a byte. A timeout, an end of file or an error ends
    // the loop with the line incomplete.
    while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) == 1 &&
           read(out[0], &ch, 1) == 1) {
      line += ch;
    }
    close(out[0]);
    // rfind with position 0 is a prefix test. For "PORT 2525\n", atoi starts behind the five
    // characters of the prefix and stops at the newline, giving 2525.
    if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
  }
  ~Server() { Stop(); }

  int port() const { return port_; }

  // Closing the pipe gives the script an end of file on its stdin, and waitpid then blocks until
  // the process has ended, so the log is read after its last write. With pid_ set to -1 a second
  // call, such as the destructor's, skips this part and just reads the file again.
  std::vector<std::string> Stop() {
    if (pid_ > 0) {
      close(stdin_);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string log_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// The value of the first log line "KEY value".
std::string Value(const std::vector<std::string>& log, const std::string& key) {
  // The blank added to the key makes it match as a whole word: "EMAIL_TO" finds "EMAIL_TO a, b"
  // but not "EMAIL_TO_ADDRS a,b".
  for (const std::string& line : log)
    if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
  // An absent key gives this marker and not an empty string, so a test that expects an empty value
  // still fails when the line was never logged.
  return "<missing " + key + ">";
}

// Turns two digits at a time into a byte, so "610d" becomes "a\r"; a single digit left at the end
// is ignored. A pair that doesn't begin as a number, as in the marker from Value, makes stoi
// throw.
std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t k = 0; k + 1 < hex.size(); k += 2) out += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
  return out;
}

// The client lines from the first one equal to `from` on.
std::vector<std::string> WireFrom(const std::vector<std::string>& log, const std::string& from) {
  // The run stops at the first line that is not the client's, and it is empty when `from` is not
  // in the log.
  auto it = std::find(log.begin(), log.end(), from);
  std::vector<std::string> out;
  for (; it != log.end() && it->rfind("C: ", 0) == 0; ++it) out.push_back(*it);
  return out;
}

// Points SSL_CERT_FILE at one trusted certificate for its lifetime, then
// puts back what was there.
class TrustedCertificate {
 public:
  explicit TrustedCertificate(const std::string& file) {
    // The value is copied into saved_ before Trust changes the variable, since setenv may
    // invalidate the pointer that getenv returned.
    const char* saved = std::getenv("SSL_CERT_FILE");
    had_ = saved != nullptr;
    if (had_) saved_ = saved;
    Trust(file);
  }
  ~TrustedCertificate() {
    if (had_) {
      setenv("SSL_CERT_FILE", saved_.c_str(), 1);
    } else {
      unsetenv("SSL_CERT_FILE");
    }
  }
  // May be called again during the object's life to switch certificates. The destructor still
  // restores the first value, as only the constructor saves it.
  void Trust(const std::string& file) { setenv("SSL_CERT_FILE", file.c_str(), 1); }

 private:
  // Tells a variable that was unset from one set to an empty value, which saved_ alone could not.
  bool had_ = false;    // the variable was set before
  std::string saved_;   // its value then
};

// The folder and certificates belong to the whole suite, so the keys are generated once and the
// tests share them.
class SmtpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = TempDir();
    // A self-signed certificate for 127.0.0.1 and localhost, and an unrelated one.
    for (const char* name : {"server", "other"}) {
      // Both the DNS name and the IP address are listed because the tests connect by either one.
      // The -nodes option leaves the key without a passphrase, so the server can load it
      // unattended.
      const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
                              " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                              dir_ + "/" + name + ".key' -out '" + dir_ + "/" + name +
                              ".pem' >/dev/null 2>&1";
      ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
  }
  static void TearDownTestSuite() { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  // Returns a message ready to send to a server on loopback. The caller owns it, and a test may
  // override single fields before the first call that connects.
  static SMTPMail* NewMail(int port, const char* to = "rcpt@example.test") {
    auto* mail = new SMTPMail;
    mail->SetSMTPHost("127.0.0.1");
    mail->SetPort(port);
    mail->SetFrom("sender@example.test");
    mail->SetTo(to);
    mail->SetSubject("Weekly report");
    return mail;
  }

  static std::string dir_;
};
std::string SmtpTest::dir_;

// One DoBody call does the whole exchange: connect, envelope, header, text and end. The test
// compares the lines on the wire, the raw content and the message as parsed on the server's side.
TEST_F(SmtpTest, SendsEnvelopeHeaderAndStuffedText) {
  Server server("plain", dir_);
  ASSERT_GT(server.port(), 0);
  // Blanks around the names and an empty entry in the list: two recipients must come out, "a" and
  // "b".
  std::unique_ptr<SMTPMail> mail(NewMail(server.port(), " a , ,b"));
  // A null result means success; a failure returns its message as text.
  EXPECT_EQ(mail->DoBody("a\n.b\nc"), nullptr);
  EXPECT_TRUE(mail->done());
  const std::vector<std::string> log = server.Stop();

  // The machine's own address, bracketed as an address literal.
  uint32_t me = 0;
  // The name to expect when NetMyIP reports a failure with a nonzero result.
  char want_name[32] = "localhost";
  if (NetMyIP(&me) == 0) {
    std::snprintf(want_name, sizeof want_name, "[%u.%u.%u.%u]", me >> 24, (me >> 16) & 0xFF,
                  (me >> 8) & 0xFF, me & 0xFF);
  }
  EXPECT_EQ(Value(log, "C: EHLO"), want_name);
  EXPECT_EQ(std::string(mail->local_name()), Value(log, "C: EHLO"));
  const std::vector<std::string> want = {"C: MAIL From: <sender@example.test>", "C: RCPT To: <a>",
                                         "C: RCPT To: <b>", "C: DATA"};
  std::vector<std::string> envelope = WireFrom(log, want[0]);
  // WireFrom runs on through the header lines, so the result is cut to the four envelope lines.
  // The min keeps resize from padding a shorter log with empty strings.
  envelope.resize(std::min<size_t>(envelope.size(), want.size()));
  EXPECT_EQ(envelope, want);
  // The text's lines on the wire: the dot doubled, then the end and QUIT.
  const std::vector<std::string> tail = {"C: a", "C: ..b", "C: c", "C: .", "C: QUIT"};
  EXPECT_EQ(WireFrom(log, "C: a"), tail);
  EXPECT_THAT(log, Not(Contains("C: RCPT To: <>")));

  const std::string content = Unhex(Value(log, "CONTENT"));
  // The server has taken the doubled dot away again, so ".b" stands here with one dot, and the
  // text's bare newlines have become CR LF.
  EXPECT_NE(content.find("\r\nTo: <a>, <b>\r\nFrom: <sender@example.test>\r\nSubject: Weekly report\r\n\r\na\r\n.b\r\nc\r\n"),
            std::string::npos)
      << content;
  EXPECT_EQ(content.rfind("Date: ", 0), 0u) << content;
  EXPECT_EQ(Value(log, "EMAIL_TO"), "a, b");
  EXPECT_EQ(Value(log, "EMAIL_TO_ADDRS"), "a,b");
  EXPECT_EQ(Value(log, "EMAIL_FROM"), "sender@example.test");
  EXPECT_EQ(Value(log, "EMAIL_SUBJECT"), "Weekly report");
  EXPECT_EQ(Value(log, "EMAIL_DATE_OK"), "1");
  EXPECT_EQ(Value(log, "EMAIL_DEFECTS"), "0");
  std::string body = Unhex(Value(log, "EMAIL_BODY"));
  // Carriage returns are dropped so that the comparison doesn't depend on the line ends the parser
  // kept.
  body.erase(std::remove(body.begin(), body.end(), '\r'), body.end());
  EXPECT_EQ(body, "a\n.b\nc\n");
  EXPECT_EQ(Value(log, "TLS"), "no");
}

// The pieces are cut inside a line end and inside a line. The CR and the LF of two calls must
// count as one line end, the dot after them stands at a line's start and is doubled, and the empty
// piece must not disturb that state: "x" continues ".b" to give "..bx".
TEST_F(SmtpTest, PiecesKeepLineStateAcrossCalls) {
  Server server("multiline", dir_);  // and a greeting of three lines
  ASSERT_GT(server.port(), 0);
  std::unique_ptr<SMTPMail> mail(NewMail(server.port()));
  // An empty subject leaves the field out altogether, so the blank line follows the From field
  // directly.
  mail->SetSubject("");
  ASSERT_EQ(mail->DoHeader(), nullptr);
  EXPECT_EQ(mail->DoHeader(), nullptr) << "already connected";
  EXPECT_EQ(mail->DoPartialBody(".first\r"), nullptr);
  EXPECT_EQ(mail->DoPartialBody("\n.b"), nullptr);
  EXPECT_EQ(mail->DoPartialBody(""), nullptr);
  EXPECT_EQ(mail->DoPartialBody("x\r\n"), nullptr);
  EXPECT_EQ(mail->DoComplete(), nullptr);
  // Once the message is complete, each entry point refuses with a message of its own and nothing
  // more goes out.
  EXPECT_EQ(mail->DoBody("again"), std::string("DoBody when done!"));
  EXPECT_EQ(mail->DoHeader(), std::string("Recursive call to DoHeader!"));
  EXPECT_EQ(mail->DoComplete(), std::string("DoComplete when stream not open!"));
  EXPECT_EQ(mail->DoPartialBody("x"), std::string("DoPartialBody when stream not open!"));
  const std::vector<std::string> log = server.Stop();
  // A text ending in CR LF is followed directly by the end line.
  const std::vector<std::string> tail = {"C: ..first", "C: ..bx", "C: .", "C: QUIT"};
  EXPECT_EQ(WireFrom(log, "C: ..first"), tail);
  const std::string content = Unhex(Value(log, "CONTENT"));
  EXPECT_EQ(content.find("Subject"), std::string::npos);
  EXPECT_NE(content.find(">\r\n\r\n.first\r\n.bx\r\n"), std::string::npos) << content;
}

// With both recipients refused, the sender goes from the last RCPT straight to QUIT, without DATA.
TEST_F(SmtpTest, AllRecipientsRefusedIsRejected) {
  Server server("refuse", dir_);
  ASSERT_GT(server.port(), 0);
  std::unique_ptr<SMTPMail> mail(NewMail(server.port(), "x@y, z@w"));
  EXPECT_EQ(mail->DoBody("never sent"), std::string("Rejected!"));
  EXPECT_TRUE(mail->done());
  const std::vector<std::string> log = server.Stop();
  const std::vector<std::string> want = {"C: RCPT To: <x@y>", "C: RCPT To: <z@w>", "C: QUIT"};
  EXPECT_EQ(WireFrom(log, want[0]), want);
}

// Three messages go to one server in turn: an accepted login, a refused one, and one whose login
// was set and then cleared.
TEST_F(SmtpTest, LoginOverPlainLoopback) {
  Server server("auth", dir_);
  ASSERT_GT(server.port(), 0);
  std::unique_ptr<SMTPMail> mail(NewMail(server.port()));
  mail->SetAuth("u", "p");
  EXPECT_EQ(mail->DoBody("with a login\n"), nullptr);
  std::unique_ptr<SMTPMail> wrong(NewMail(server.port()));
  wrong->SetAuth("u", "bad");
  EXPECT_EQ(wrong->DoBody("refused login"), std::string("Rejected!"));
  std::unique_ptr<SMTPMail> off(NewMail(server.port()));
  off->SetAuth("u", "p");
  off->SetAuth("", "");  // turned off again: no AUTH
  EXPECT_EQ(off->DoBody("no login"), nullptr);
  const std::vector<std::string> log = server.Stop();
  EXPECT_THAT(log, Contains("C: AUTH PLAIN AHUAcA=="));
  EXPECT_THAT(log, Contains("C: AUTH PLAIN AHUAYmFk"));
  EXPECT_EQ(Value(log, "LOGIN"), "u");
  EXPECT_EQ(Value(log, "TLS"), "no");
  // One greeting for each of the three connections, since nothing switches to TLS here, and no
  // fallback to HELO. The refused login also ends with a proper QUIT.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("C: EHLO ", 0) == 0; }), 3);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("C: HELO ", 0) == 0; }), 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), "C: QUIT"), 3);
}

// Two servers with the same certificate run at once. Only the trusted file changes between the
// messages, so that alone decides whether the login is sent.
TEST_F(SmtpTest, LoginSwitchesToCheckedTLS) {
  Server server("tls", dir_, dir_ + "/server.pem", dir_ + "/server.key");
  ASSERT_GT(server.port(), 0);
  std::vector<std::string> log;
  {
    // The certificate is self-signed and can therefore serve as its own trusted root.
    TrustedCertificate trusted(dir_ + "/server.pem");
    for (const char* host : {"127.0.0.1", "localhost"}) {
      std::unique_ptr<SMTPMail> mail(NewMail(server.port()));
      mail->SetSMTPHost(host);
      mail->SetAuth("u", "p");
      EXPECT_EQ(mail->DoBody("over TLS"), nullptr) << host;
    }
    // A certificate nobody vouches for: no login goes out.
    Server untrusted("tls", dir_, dir_ + "/server.pem", dir_ + "/server.key");
    // The same process has just accepted this certificate, so the new setting must take effect for
    // the next connection.
    trusted.Trust(dir_ + "/other.pem");
    std::unique_ptr<SMTPMail> mail(NewMail(untrusted.port()));
    mail->SetAuth("u", "p");
    EXPECT_EQ(mail->DoBody("not sent"), std::string("TLS with the SMTP host failed!"));
    log = untrusted.Stop();
  }
  EXPECT_THAT(log, Contains("C: STARTTLS"));
  // Looks for the word anywhere in a line, so neither the login nor any other line naming it may
  // appear.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("AUTH") != std::string::npos; }), 0);

  log = server.Stop();
  // One switch and one login for each of the two host names.
  EXPECT_EQ(std::count(log.begin(), log.end(), "C: STARTTLS"), 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "C: AUTH PLAIN AHUAcA=="), 2);
  EXPECT_EQ(Value(log, "TLS"), "yes");
  EXPECT_EQ(Value(log, "LOGIN"), "u");
  // EHLO again after the switch, as the protocol demands.
  const std::vector<std::string> wire = WireFrom(log, "C: STARTTLS");
  // A fatal check, because the next lines index into the vector.
  ASSERT_GE(wire.size(), 3u);
  EXPECT_EQ(wire[1].rfind("C: EHLO ", 0), 0u);
  EXPECT_EQ(wire[2], "C: AUTH PLAIN AHUAcA==");
}

// The counterpart without SetAuth: the switch to TLS depends on the server's offer and not on a
// login, and a failed check stops the message before the envelope.
TEST_F(SmtpTest, WithoutLoginTLSIsStillUsedWhenOffered) {
  Server server("tls", dir_, dir_ + "/server.pem", dir_ + "/server.key");
  ASSERT_GT(server.port(), 0);
  std::vector<std::string> untrusted_log;
  {
    TrustedCertificate trusted(dir_ + "/server.pem");
    std::unique_ptr<SMTPMail> mail(NewMail(server.port()));
    EXPECT_EQ(mail->DoBody("report over TLS"), nullptr);
    // The certificate is checked as with a login: a failed check sends nothing.
    Server untrusted("tls", dir_, dir_ + "/server.pem", dir_ + "/server.key");
    trusted.Trust(dir_ + "/other.pem");
    std::unique_ptr<SMTPMail> other(NewMail(untrusted.port()));
    EXPECT_EQ(other->DoBody("not sent"), std::string("TLS with the SMTP host failed!"));
    untrusted_log = untrusted.Stop();
  }
  const std::vector<std::string> log = server.Stop();
  EXPECT_EQ(Value(log, "TLS"), "yes");
  // The server logged the key with an empty value; an absent line would have given Value's marker.
  EXPECT_EQ(Value(log, "LOGIN"), "");
  const std::vector<std::string> wire = WireFrom(log, "C: STARTTLS");
  ASSERT_GE(wire.size(), 3u);
  EXPECT_EQ(wire[1].rfind("C: EHLO ", 0), 0u);
  EXPECT_EQ(wire[2], "C: MAIL From: <sender@example.test>");
  EXPECT_THAT(untrusted_log, Contains("C: STARTTLS"));
  EXPECT_THAT(untrusted_log, Not(Contains("C: MAIL From: <sender@example.test>")));
}

// With no TLS and no login asked for, the message is still delivered, and HELO carries the same
// name that local_name() returns.
TEST_F(SmtpTest, ServerWithoutEhloGetsHeloAndClearText) {
  Server server("helo", dir_);
  ASSERT_GT(server.port(), 0);
  std::unique_ptr<SMTPMail> mail(NewMail(server.port()));
  // The output is captured and dropped, as this test looks only at the log.
  testing::internal::CaptureStdout();
  EXPECT_EQ(mail->DoBody("plain report"), nullptr);
  testing::internal::GetCapturedStdout();
  const std::vector<std::string> log = server.Stop();
  EXPECT_EQ(Value(log, "C: HELO"), std::string(mail->local_name()));
  EXPECT_EQ(Value(log, "TLS"), "no");
}

// A server's reply goes into the program's output, so control bytes in it must appear as visible
// text.
TEST_F(SmtpTest, RepliesAreEscapedInTheLog) {
  Server server("escape", dir_);
  ASSERT_GT(server.port(), 0);
  std::unique_ptr<SMTPMail> mail(NewMail(server.port()));
  testing::internal::CaptureStdout();
  EXPECT_EQ(mail->DoBody("never sent"), std::string("Rejected!"));
  fflush(stdout);
  const std::string said = testing::internal::GetCapturedStdout();
  server.Stop();
  // The doubled backslashes stand for single ones: the escape byte is expected as the four
  // characters \x1b.
  EXPECT_NE(said.find("got: '550 5.1.1 \\x1b[2Jno such\\x07 user'"), std::string::npos) << said;
  // Neither control byte may appear raw anywhere in the output.
  EXPECT_EQ(said.find_first_of("\x1b\x07"), std::string::npos) << said;
}

TEST_F(SmtpTest, EmptyHostMeansTheLocalMachine) {
  Server server("plain", dir_);
  ASSERT_GT(server.port(), 0);
  // Declared after the server and therefore destroyed before it, so the server still runs when the
  // destructor ends the message.
  SMTPMail mail;
  mail.SetPort(server.port());
  mail.SetFrom("f@x");
  mail.SetTo("t@x");
  EXPECT_EQ(mail.DoHeader(), nullptr);
  EXPECT_EQ(mail.DoPartialBody("left open"), nullptr);
  // Still open: the destructor completes it.
}

// The inner block destroys the message before Stop() is called, so the log already holds the end
// line and QUIT.
TEST_F(SmtpTest, DestructorCompletesAnOpenMessage) {
  Server server("plain", dir_);
  ASSERT_GT(server.port(), 0);
  {
    std::unique_ptr<SMTPMail> mail(NewMail(server.port()));
    ASSERT_EQ(mail->DoHeader(), nullptr);
    ASSERT_EQ(mail->DoPartialBody("last words"), nullptr);
  }
  const std::vector<std::string> log = server.Stop();
  const std::vector<std::string> tail = {"C: last words", "C: .", "C: QUIT"};
  EXPECT_EQ(WireFrom(log, "C: last words"), tail);
}

TEST_F(SmtpTest, LineBreaksInHeaderFieldsAreRefusedBeforeConnecting) {
  Server server("plain", dir_);
  ASSERT_GT(server.port(), 0);
  struct Case {
    const char* from;
    const char* to;
    const char* subject;
  };
  // The breaks come as CR LF, a lone LF and a lone CR, spread over the three fields; each kind
  // alone must be enough for a refusal.
  for (const Case& t : {Case{"a@b\r\nRCPT To: <evil>", "c@d", "s"}, Case{"a@b", "c@d\n", "s"},
                        Case{"a@b", "c@d", "s\r\nBcc: evil@x"}, Case{"a@b", "c@d", "s\rX: y"}}) {
    std::unique_ptr<SMTPMail> mail(NewMail(server.port()));
    mail->SetFrom(t.from);
    mail->SetTo(t.to);
    mail->SetSubject(t.subject);
    EXPECT_EQ(mail->DoBody("x"), std::string("Line break in sender, recipients or subject!"));
    EXPECT_TRUE(mail->done());
  }
  const std::vector<std::string> log = server.Stop();
  // Not even a greeting was written, so the fields were checked before the first command.
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("C: ", 0) == 0; }), 0);
}

// No client line is in the log, so the failure came while waiting for the server's greeting, and
// no QUIT follows it.
TEST_F(SmtpTest, AReplyLineTooLongIsAFailure) {
  Server server("longline", dir_);
  ASSERT_GT(server.port(), 0);
  std::unique_ptr<SMTPMail> mail(NewMail(server.port()));
  EXPECT_EQ(mail->DoBody("x"), std::string("Failed!"));
  const std::vector<std::string> log = server.Stop();
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("C: ", 0) == 0; }), 0);
}

TEST(Smtp, ConnectionFailures) {
  // A loopback port bound and never listened on, held to the end so that no
  // other program can take it meanwhile.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, which lets the system choose a free one; getsockname then reads it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7F000001);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const int port = ntohs(a.sin_port);
  SMTPMail mail;
  mail.SetSMTPHost("127.0.0.1");
  mail.SetPort(port);
  mail.SetTo("x");
  EXPECT_EQ(mail.DoBody("x"), std::string("Could not connect to SMTP host!"));
  // A failed connection also finishes the message: a second call is refused and does not try
  // again.
  EXPECT_EQ(mail.DoBody("x"), std::string("DoBody when done!"));
  close(fd);
}

TEST(Smtp, OnlyLoopbackPeersGetALoginWithoutTLS) {
  EXPECT_TRUE(SMTPLoopback(0x7F000001));
  EXPECT_TRUE(SMTPLoopback(0x7F0A0B0C));
  EXPECT_FALSE(SMTPLoopback(0x0A000001));
  EXPECT_FALSE(SMTPLoopback(0xC0A80101));
  EXPECT_FALSE(SMTPLoopback(0x80000001));
  EXPECT_FALSE(SMTPLoopback(0));
}

}  // namespace
