// Sockets, as the library uses them beyond what gSOAP does for it.  The
// socket type is gSOAP's own (SOAP_SOCKET): an int on POSIX systems, a
// 64-bit SOCKET on 64-bit Windows.
#ifndef QV2_PLATFORM_NET_H
#define QV2_PLATFORM_NET_H

#include "stdsoap2.h"

#include <cstddef>
#include <string>
#include <vector>

struct sockaddr;

namespace qv::platform {

using Socket = SOAP_SOCKET;
inline constexpr Socket kNoSocket = SOAP_INVALID_SOCKET;

// Closes a socket (closesocket on Windows, where close() fails at run time).
bool CloseSocket(Socket s);

// Ends both directions, or one, of a connection; a thread blocked on it wakes.
void ShutDown(Socket s);
void ShutDownWriting(Socket s);
// Ends at once the wait for an answer to a request that went out short:
// the receiving side shut on POSIX; both sides on Windows, where shutting
// only the receiving side does not end a wait.
void AbandonAnswer(Socket s);

// Wakes up to `count` threads waiting to accept on the listening socket
// `s`, which ShutDown has shut: POSIX systems wake them at the shutdown
// already; Windows does not, and each is handed a connection from loopback
// that is closed at once.
void WakeAcceptors(Socket s, int count);

// Sends what the socket takes now, without waiting and without a signal
// when the peer has gone; the bytes sent, or -1.
long SendNow(Socket s, const char *data, size_t size);

// Copies up to `size` bytes that have arrived, leaving them to be read; the
// bytes copied, 0 at the end, -1 on failure.
long Peek(Socket s, char *buf, size_t size);

// Waits up to `timeoutMs` (-1: without limit) until `s` has something to
// read (or has ended or failed), or with `orOther` valid, until that one
// has.  1 when `s` is ready, 2 when only `orOther` is, 0 on time-out or
// when a signal interrupted the wait, -1 on an error.
int WaitReadable(Socket s, int timeoutMs, Socket orOther = kNoSocket);
// The same for sending: 1 ready, 0 time-out, -1 error.
int WaitWritable(Socket s, int timeoutMs);

// What the library passes as send flags to gSOAP: no SIGPIPE where that is a flag.
int NoSignalSendFlags();

// The bind option of the callback listener: a port another socket listens
// on is never shared, while one our own earlier listener left in TIME_WAIT
// may be bound again (SO_REUSEADDR on POSIX; SO_EXCLUSIVEADDRUSE on Windows,
// where SO_REUSEADDR would let two sockets take one port).
int ListenerBindFlags();

// The runtime's error numbers (soap->errnum) for a family the system lacks,
// and for an accept that only timed out or was interrupted.
bool IsAddressFamilyUnsupported(int errnum);
bool IsRetryableAcceptError(int errnum);

// Numeric texts of this machine's own addresses (every interface).
std::vector<std::string> LocalAddresses();

// Whether the system's sockets may be used outside a gSOAP context: on
// Windows, Winsock started (at the first call); nothing to start elsewhere.
bool SocketsStarted();

// Written once for both systems (platform/sockets/addresses.cpp):

// Numeric text of an address, with IPv4-mapped IPv6 addresses as IPv4 ("" for
// another family).
std::string AddressText(const ::sockaddr *address);

// Whether `host` is an IPv4 or IPv6 literal.
bool IsIpLiteral(const std::string &host);

// Each address `host` resolves to now, as numeric text.
std::vector<std::string> Resolve(const std::string &host);

// This machine's name ("" when it has none to give).
std::string HostName();

} // namespace qv::platform

#endif
