#include "raw/callback_server.h"

#include "rawcbH.h"

namespace rawcb {

// The namespace table soapcpp2 writes into QuarveServer.nsmap, which defines
// the global `namespaces` that the library's own table takes.
static struct Namespace kNamespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"qv2", "urn:QuarveServer", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr}};

// The do-nothing handler: the event is read by the generated skeleton and
// dropped; the answer is dummy 0, as the library's listener answers.
int qv2__ExecuteCallBack(struct soap *soap, enum qv2__AddCallBackType, struct qv2__JobRecord, int *dummy)
{
    ++*static_cast<std::atomic<long> *>(soap->user);
    *dummy = 0;
    return SOAP_OK;
}

} // namespace rawcb

namespace rawcb_bench {

int RawCallbackServer::Start()
{
    soap_ = soap_new1(SOAP_IO_KEEPALIVE);
    if (!soap_)
        return 0;
    soap_set_namespaces(soap_, rawcb::kNamespaces);
    soap_->user = &requests_;
    soap_->bind_flags = SO_REUSEADDR;
    soap_->accept_timeout = -100000; // 100 ms, to look at running_ between connections
    if (!soap_valid_socket(soap_bind(soap_, "127.0.0.1", 0, 100))) {
        soap_free(soap_);
        soap_ = nullptr;
        return 0;
    }
    struct sockaddr_storage bound = {};
    socklen_t size = sizeof bound;
    if (getsockname(soap_->master, reinterpret_cast<struct sockaddr *>(&bound), &size) != 0) {
        soap_free(soap_);
        soap_ = nullptr;
        return 0;
    }
    running_ = true;
    thread_ = std::thread([this] { Serve(); });
    return ntohs(reinterpret_cast<struct sockaddr_in *>(&bound)->sin_port);
}

void RawCallbackServer::Serve()
{
    while (running_) {
        if (!soap_valid_socket(soap_accept(soap_)))
            continue;
        ++connections_;
        rawcb::soap_serve(soap_); // up to max_keep_alive (100) requests, then the connection closes
        soap_destroy(soap_);
        soap_end(soap_);
        soap_closesock(soap_);
    }
}

void RawCallbackServer::Stop()
{
    if (!soap_)
        return;
    running_ = false;
    if (thread_.joinable())
        thread_.join();
    soap_destroy(soap_);
    soap_end(soap_);
    soap_free(soap_);
    soap_ = nullptr;
}

} // namespace rawcb_bench
