// A bare context with the library's wire form, released with all it decoded.
#pragma once

#include "protocol/transport.h"
#include "soapH.h"

namespace qvtest {

struct BareContext {
    struct soap soap;
    BareContext() { qv::ApplyWireForm(&soap); }
    ~BareContext()
    {
        soap_destroy(&soap);
        soap_end(&soap);
    }
    BareContext(const BareContext &) = delete;
    BareContext &operator=(const BareContext &) = delete;
};

} // namespace qvtest
