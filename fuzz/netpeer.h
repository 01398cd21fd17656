// The network side of the client fuzz targets, which must never reach a real
// network. Every fuzz program is linked with the socket layer's lookups and
// connects wrapped (-Wl,--wrap, see CMakeLists.txt); once a target calls
// FuzzRouteConnects, host names "resolve" to 192.0.2.1 (a documentation
// address) without any lookup, NetMyIP answers 192.0.2.2, reverse lookups
// find nothing, and every connect, whatever its address and port, goes to
// the loopback port the route names. Before that the layer works as always.
//
// FuzzPeer is the server behind the route: a loopback listener whose thread
// gives each connection it accepts the next piece of a script, then shuts
// its sending side and keeps what the client sends until it closes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/netclient.h"
#include "common/writer.h"

// Reports a broken invariant with the program's name and stops it so that
// the fuzzer keeps the input.
[[noreturn]] void FuzzFail(const char* what);

// Checks that text is whole lines, each ending in CR LF and holding no other
// CR, LF or NUL (what a client sends must never split a command or header).
void FuzzCheckLines(const std::string& text);

// Splits a fuzz input into the pieces of a script at every "@@@@".
std::vector<std::string> FuzzScript(const std::string& input);

// A sink that counts what it is offered; with partial it takes only half of
// every offer longer than 3 bytes, so the producer must offer the rest again.
class FuzzSink : public Writer {
 public:
  explicit FuzzSink(bool partial = false) : partial_(partial) {}
  unsigned char operator()(char const* data, long* len) override;
  long taken = 0;  // bytes taken so far

 private:
  bool partial_;  // takes part of each offer
};

// What a client target asks for, set on the client before DoHeader.
struct FuzzRequest {
  const char* method;  // null: none set
  long from, to;       // a byte range, from 0 to -1 for none
  bool newer;          // a newer-than time
  bool reuse;          // the connection kept for another file
};

// Drives a URL client the way a download does: the request's setters,
// DoHeader, every getter, DoBody into a FuzzSink (partial as given). Checks
// the status and size; returns the bytes the sink took.
long FuzzFetch(NetClient& client, const FuzzRequest& request, bool partial);

// route(address, port) returns the loopback port to connect to, or -1 to
// refuse the connect. Called on the connecting thread.
void FuzzRouteConnects(int (*route)(uint32_t address, int port));

class FuzzPeer {
 public:
  // Listens on 127.0.0.1 (a free port); stops the program when it cannot.
  FuzzPeer();
  // Ends a conversation still running and closes the listener.
  ~FuzzPeer();
  FuzzPeer(const FuzzPeer&) = delete;
  FuzzPeer& operator=(const FuzzPeer&) = delete;

  uint16_t port() const { return port_; }

  // Called on the peer's thread whenever a connection has received bytes,
  // with its index (in the order connections came) and all it received.
  using Listener = std::function<void(FuzzPeer& peer, size_t connection, const std::string& received)>;

  // Starts serving: the n-th connection accepted gets pieces[n] (nothing
  // when the script has run out). REQUIRES: no conversation running.
  void Serve(std::vector<std::string> pieces, Listener on_receive = nullptr);
  // From the listener only: connects out to the loopback port and gives that
  // connection the next piece, as if it had been accepted.
  void ConnectOut(uint16_t port);
  // Ends the conversation (every connection closed) and returns what each
  // connection received, in the order they came.
  std::vector<std::string> Finish();

 private:
  struct Connection {
    int fd;
    std::string out;       // still to send
    std::string received;  // everything the client sent
    bool sent_all;         // out sent and the sending side shut
    bool open;
  };
  void Run();
  void Adopt(int fd);

  int listener_ = -1;   // the loopback listening socket
  uint16_t port_ = 0;   // its port
  int wake_[2] = {-1, -1};  // a pipe that ends the thread's wait when Finish is called
  std::thread thread_;
  std::vector<std::string> pieces_;  // the script
  size_t next_piece_ = 0;
  Listener on_receive_;
  std::vector<Connection> connections_;
};

// The one peer of a client target, made on first use: the socket layer
// started, a transfer given up after half a second of silence (the peer never
// keeps a client waiting longer) and every connect routed to the peer.
FuzzPeer& FuzzClientPeer();
