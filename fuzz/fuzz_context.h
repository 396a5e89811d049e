// A SOAP context of the library's wire form whose socket is a byte string:
// the runtime connects to nothing, sends into nothing and receives the
// fuzzer's bytes through its receive hook.
#pragma once

#include "protocol/transport.h"
#include "soapH.h"

#include <cstddef>
#include <cstring>

namespace qvfuzz {

class FuzzContext {
public:
    FuzzContext(const unsigned char *data, size_t size) : data_(data), size_(size)
    {
        qv::ApplyWireForm(&soap);
        soap.user = this;
        soap.fopen = [](struct soap *, const char *, const char *, int) -> SOAP_SOCKET { return 1000; };
        soap.fsend = [](struct soap *, const char *, size_t) { return SOAP_OK; };
        soap.frecv = [](struct soap *s, char *buf, size_t len) -> size_t {
            auto *self = static_cast<FuzzContext *>(s->user);
            // In pieces of varying size, as a socket delivers them.
            size_t n = self->size_ - self->at_;
            if (n > len)
                n = len;
            if (n > 1 && self->size_ > 0)
                n = 1 + (self->at_ * 7919 + n) % n;
            std::memcpy(buf, self->data_ + self->at_, n);
            self->at_ += n;
            return n;
        };
        soap.fclose = [](struct soap *) { return SOAP_OK; };
        soap.fclosesocket = [](struct soap *, SOAP_SOCKET) { return SOAP_OK; };
        soap.fshutdownsocket = [](struct soap *, SOAP_SOCKET, int) { return SOAP_OK; };
        soap.fpoll = [](struct soap *) { return SOAP_OK; };
    }
    ~FuzzContext()
    {
        soap_destroy(&soap);
        soap_end(&soap);
    }
    FuzzContext(const FuzzContext &) = delete;
    FuzzContext &operator=(const FuzzContext &) = delete;

    struct soap soap;

private:
    const unsigned char *data_;
    size_t size_;
    size_t at_ = 0;
};

constexpr const char *kEndpoint = "http://fuzz.invalid:1";

} // namespace qvfuzz
