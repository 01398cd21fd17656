// SMTPMail sends one mail message to an SMTP server: it greets with EHLO (HELO
// when the server knows no EHLO and no login is set), logs in with AUTH PLAIN
// when a login is set, gives the sender and each recipient, sends a small
// header block and the message text with the protocol's transparency, and
// quits. Every failure comes back as a short text for the status line.
//
// Whenever the server offers STARTTLS the sender switches to TLS, with or
// without a login, the server's certificate checked against the system's
// trust store and the server's name; a failed switch sends nothing. Reports go
// in clear only to servers that offer no TLS, and a password travels without
// TLS only to a server on a loopback address.
//
// An object belongs to one thread and sends one message; several may be in
// use at once.
#pragma once

#include <cstdint>

struct SMTPConnection;  // the open conversation

class SMTPMail {
 public:
  SMTPMail();
  // Completes a conversation that is still open.
  ~SMTPMail();
  SMTPMail(const SMTPMail&) = delete;
  SMTPMail& operator=(const SMTPMail&) = delete;

  // Each copies its text, cut to the field's width. The host may be empty
  // (the local machine); the list holds addresses separated by commas.
  void SetSMTPHost(const char* host);
  void SetFrom(const char* address);
  void SetTo(const char* list);
  void SetSubject(const char* text);
  // Stores the login and turns authentication on; a null argument, or both
  // texts empty, turns it off.
  void SetAuth(const char* user, const char* password);
  // The server's port, 25 unless set.
  void SetPort(int port) { port_ = port; }

  // Opens the conversation up to the start of the message text. Null on
  // success or when already connected, else an error text.
  const char* DoHeader();
  // Sends a piece of the message text; null on success (also for an empty
  // text), else an error text.
  const char* DoPartialBody(const char* text);
  // Ends the message and the conversation; null on success, else an error text.
  const char* DoComplete();
  // The whole message in one call; the first error text or null.
  const char* DoBody(const char* text);

  bool done() const { return done_; }
  const char* local_name() const { return local_name_; }

 private:
  const char* Dialogue(bool* refused);
  void Close();

  char host_[256];
  char local_name_[256];
  char from_[384];
  char to_[384];
  char subject_[256];
  char user_[128];
  char password_[128];
  bool authenticate_;
  bool done_;
  SMTPConnection* connection_;
  int last_char_;  // the last character of message text sent, 256 before any
  int port_;
};

// True when an IPv4 address (first number in the most significant byte) is a
// loopback address, the only kind of peer a password goes to without TLS.
bool SMTPLoopback(uint32_t address);
