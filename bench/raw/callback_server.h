// The reference of callback_bench: a raw gSOAP server of ExecuteCallBack
// (bench/raw/callback_service.h), gSOAP's generated soap_serve on one thread
// with the runtime's defaults (keep-alive as gSOAP keeps it: at most 100
// requests a connection), whose handler does nothing but answer dummy 0.
#pragma once

#include <atomic>
#include <thread>

struct soap;

namespace rawcb_bench {

class RawCallbackServer {
public:
    RawCallbackServer() = default;
    ~RawCallbackServer() { Stop(); }
    RawCallbackServer(const RawCallbackServer &) = delete;
    RawCallbackServer &operator=(const RawCallbackServer &) = delete;

    // Binds a free port on 127.0.0.1 and starts serving; the port, 0 when
    // it could not bind.
    int Start();
    // Stops serving once the connection being served ends (within 100 ms
    // when none is).
    void Stop();

    long Requests() const { return requests_; }       // ExecuteCallBack answered
    long Connections() const { return connections_; } // connections accepted

private:
    void Serve();

    struct soap *soap_ = nullptr;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<long> requests_{0};
    std::atomic<long> connections_{0};
};

} // namespace rawcb_bench
