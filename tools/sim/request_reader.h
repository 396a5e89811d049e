// How a connection thread receives a request: whole within a time limit, so
// that a client that sends it a byte at a time cannot keep the thread.
#ifndef QV2_SIM_REQUEST_READER_H
#define QV2_SIM_REQUEST_READER_H

#include <chrono>
#include <functional>

struct soap;

namespace qvsim {

struct RequestLimits {
    // From the start of a request to its last byte.
    std::chrono::milliseconds whole{10000};
    // The same while other connections wait for a thread.
    std::chrono::milliseconds whileOthersWait{2000};
    // Each limit grows by a second for every this many bytes received, so
    // that a large upload at a fair rate is not cut.
    long long allowanceBytesPerSecond = 64 * 1024;
};

// Receives on `soap`'s connection (plain or TLS; its socket non-blocking)
// within `limits` from here on; the context's recv_timeout stays the
// longest silence allowed.  Past a limit a receive ends as if the client
// had closed.  For one connection of this thread at a time.
void ReadWithinLimits(struct soap *soap, const RequestLimits &limits, std::function<bool()> othersWaiting);

// The TLS handshake on `soap`'s connection (set up by ReadWithinLimits),
// within the limits of a request: true when it succeeded.  In place of
// soap_ssl_accept, whose own waits a client that sends a byte at a time
// keeps going for about 10 s.
bool AcceptTls(struct soap *soap);

// A request begins: its time starts.
void StartRequest();

} // namespace qvsim

#endif
