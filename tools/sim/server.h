// The simulator's listeners and the pool of threads that serves their connections.
#ifndef QV2_SIM_SERVER_H
#define QV2_SIM_SERVER_H

#include "tools/sim/service.h"

#include <atomic>
#include <memory>
#include <string>

namespace qvsim {

struct ListenerOptions {
    std::string bind = "127.0.0.1";
    int port = 0; // 0: an ephemeral port
    bool tls = false;
    std::string certFile;       // PEM certificate (chain), with tls
    std::string keyFile;        // PEM private key, with tls
    bool uploadService = false; // serves only the upload service's operations
};

// How long a request may take to arrive whole once a thread reads it (plus
// a second per 64 KiB it carries; 2 s at most while other connections wait
// for a thread) before its connection is dropped.  A connection takes a
// thread only when its first bytes have come.
constexpr int kDefaultRequestSeconds = 10;
// How long a kept-alive connection lasts: at most `maxRequests` requests,
// and no longer than `idleMs` idle between two of them.
struct KeepAliveLimits {
    int maxRequests = 100;
    int idleMs = 5000;
};

class Server {
public:
    Server(SimState &state, int threads, bool verbose, int requestSeconds = kDefaultRequestSeconds);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds a listener; the port it got in *boundPort.  False with *error on failure.
    bool AddListener(const ListenerOptions &options, int *boundPort, std::string *error);
    // Before Run.
    void SetKeepAliveLimits(const KeepAliveLimits &limits);
    // Accepts and serves until `stop` turns true, then closes every
    // connection and returns.
    void Run(const std::atomic<bool> &stop);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace qvsim

#endif
