// The namespace table of every context the library, the listener and the
// simulator create.  The envelope URI is the SOAP 1.1 one, so every message is
// SOAP 1.1; the wildcards accept SOAP 1.2 and older schema URIs on input.
#include "protocol/transport.h"

#include "stdsoap2.h"

// The runtime's default table is the global `namespaces`; ours is that table.
struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"qv2", "urn:QuarveServer", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

namespace qv {
const struct Namespace *const kNamespaces = namespaces;
} // namespace qv
