// QVGetCallbackPort and QVSetCallbackAddress: which port the listener serves
// on, and where registrations tell the server to call back, for a server
// that reaches this machine through address translation or a forwarded port.
#include "core/callframe.h"
#include "events/registry.h"

#include <cstring>

namespace qv {
namespace {

// What a host name or a numeric IPv4 or IPv6 address (with a zone) is made
// of: nothing that XML or the server's resolver would read otherwise.
bool IsHostCharacter(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == ':' || c == '%';
}

bool IsAnnounceableHost(const char *host)
{
    const size_t length = std::strlen(host);
    if (length > kCallbackHostLimit)
        return false;
    for (size_t i = 0; i < length; ++i)
        if (!IsHostCharacter(static_cast<unsigned char>(host[i])))
            return false;
    return true;
}

} // namespace
} // namespace qv

using namespace qv;

extern "C" QV_API QVResult QV_CALL QVGetCallbackPort(int *port)
{
    return RunLocal<LocalExport::QVGetCallbackPort>([&]() -> QVResult {
        if (!port)
            return QV_ERR_INVALID_ARG;
        *port = Callbacks().BoundPort();
        return QV_OK;
    });
}

extern "C" QV_API QVResult QV_CALL QVSetCallbackAddress(const char *host, int port)
{
    // A lock that cannot be taken throws: the frame gives QV_ERR_EXCEPTION
    // and the setting is unchanged.
    return RunLocal<LocalExport::QVSetCallbackAddress>([&]() -> QVResult {
        if (port < 0 || port > 65535 || (host && !IsAnnounceableHost(host)))
            return QV_ERR_INVALID_ARG;
        CallbackAddress address;
        if (host)
            std::memcpy(address.host, host, std::strlen(host)); // fits: checked above, the rest stays 0
        address.port = port;
        Callbacks().SetCallbackAddress(address);
        return QV_OK;
    });
}
