// Blocking IPv4 TCP connections behind small opaque handles: synchronous name
// and address lookups, the machine's own address, outgoing connections, the
// listening socket and accept of the built-in server, bounded reads and writes,
// and a process-wide idle check that makes every wait give up while the HTTP
// server stops. Every thread may use the layer; each handle belongs to one
// thread at a time.
#pragma once

#include <cstdint>

// One TCP connection (or listening socket). Closed handles are recycled.
struct NetHandleRec;
using NetHandle = NetHandleRec*;

// Result codes of the layer's operations; any other nonzero value is the idle
// check's result.
enum : int {
  kNetOK = 0,
  kNetFailed = 1,     // lookup, connect, bind, listen, accept, read or send failed
  kNetNoMemory = 4,   // no memory for a handle
  kNetNoSocket = 5,   // no socket could be made
  kNetBadHandle = 6,  // null handle or one without a descriptor
  kNetNameTooLong = 7,
  kNetNoAddress = 8,  // the host name has no address
  kNetEnd = 10,       // end of data: the peer closed, or the read limit passed
};

// Asked before every accept, read and write wait; nonzero makes them give up
// with that result. Must be callable from any thread.
using NetIdleCheck = int (*)();

// Installs the idle check (null: none) and lets the alarm signal interrupt
// system calls. Returns 0.
int NetInit(NetIdleCheck idle);
// Ends the layer; nothing is left to release.
void NetFini();
void NetIdle();

// Seconds of silence after which a read gives up with end of data (300 by default).
void NetSetReadLimit(int seconds);
// Seconds without progress after which a write to a peer that reads nothing
// gives up with kNetFailed (120 by default).
void NetSetWriteLimit(int seconds);

// Resolves a host name or dotted quad to an IPv4 address (first number in the
// most significant byte). 0, kNetFailed, kNetNameTooLong or kNetNoAddress.
int NetGetIP(const char* name, uint32_t* address);
// Reverse lookup into a caller buffer of 256 bytes: 0 with the name,
// kNetNoAddress when the address has no name, kNetFailed otherwise.
int NetGetName(uint32_t address, char* name);
// The same; the limit is ignored.
int NetGetNameTimed(uint32_t address, char* name, int limit);
// This machine's address: its own host name's address, else the first up,
// non-loopback interface with an IPv4 address. 0, or kNetFailed.
int NetMyIP(uint32_t* address);

// Milliseconds a connect may take before it gives up with kNetFailed (30 s by default).
void NetSetConnectLimit(int milliseconds);

// Connects to address:port within the connect limit (a stop ends the wait with
// the idle check's result). 0 with a new handle, kNetNoMemory, kNetNoSocket,
// kNetFailed or the idle check's result.
int NetOpen(uint32_t address, int port, NetHandle* handle);
// A listening socket on address (0: every address) and port; the pending
// queue holds 128 connections, or 1 when single.
int NetListen(uint32_t address, int port, bool single, NetHandle* handle);
// Waits in 1-second slices for one connection. 0 with the new handle (null
// when the connection went away before it was taken), kNetFailed,
// kNetNoMemory or the idle check's result.
int NetAccept(NetHandle listener, NetHandle* handle);

// Reads at most *len bytes: 0 with *len the number read (at least 1); else *len
// becomes 0 and the result is kNetEnd, kNetFailed, kNetBadHandle or the idle
// check's result.
int NetRead(NetHandle handle, void* buffer, long* len);
// The same, waiting at most limit_ms milliseconds for data (at most the read
// limit); a wait that runs out gives kNetFailed without ending the data, so a
// caller can keep one budget across several reads.
int NetReadWithin(NetHandle handle, void* buffer, long* len, long limit_ms);
// Sends all len bytes (nothing for len <= 0). 0, kNetFailed, kNetBadHandle or
// the idle check's result.
int NetWrite(NetHandle handle, const void* data, long len);

// The peer address; 0 (kNetBadHandle for a null handle).
int NetIP(NetHandle handle, uint32_t* address);
// The local address and port (either output optional); 0 or kNetFailed.
int NetGetLocalInfo(NetHandle handle, uint32_t* address, uint16_t* port);

// Shuts the connection down, closes it and recycles the handle, which must
// not be used afterwards. A null handle or one without a descriptor is left alone.
void NetClose(NetHandle handle);
void NetAbort(NetHandle handle);
bool NetOK(NetHandle handle);
bool NetComplete();
