// QVRegisterCB, QVUnRegisterCB, QVAllowCallbackSender and QVGetRefusedEventCount.  Neither of the
// first two traces or looks at the outcome of its remote call.  Where
// registrations point the server is set in events/callback_address.cpp.
#include "core/callframe.h"
#include "events/registry.h"
#include "platform/net.h"

#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace {

// Each address `host` resolves to now, as numeric text.
std::vector<std::string> Resolve(const std::string &host)
{
    return platform::Resolve(host);
}

// The host of an endpoint URL "scheme://host:port".
std::string HostOf(const std::string &url)
{
    const size_t scheme = url.find("://");
    const size_t begin = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t colon = url.rfind(':');
    const size_t end = colon == std::string::npos || colon < begin ? url.size() : colon;
    return url.substr(begin, end - begin);
}

bool IsLoopback(const std::string &address)
{
    return address.rfind("127.", 0) == 0 || address == "::1";
}

// Catches what the frame would trace: these two exports never trace.
template <class Body>
QVResult Untraced(Body &&body)
{
    try {
        return body();
    } catch (...) {
        return QV_ERR_EXCEPTION;
    }
}
template <class Body>
QVResult Untraced(const Call &call, Body &&body)
{
    try {
        return body();
    } catch (...) {
        LastError::Set(&call.Session(), DescribeCaughtException());
        return QV_ERR_EXCEPTION;
    }
}

// Registration needs a session logged in with credentials and still open.
const char kNotRegistered[] = "the session was not opened with credentials, or has logged out";

} // namespace
} // namespace qv

using namespace qv;

extern "C" QV_API QVResult QV_CALL QVRegisterCB(QVSessionHandle s, const char *jobId, int eventType,
                                                QVEventCallback callback, void *user)
{
    return RunExport(s, Export::QVRegisterCB, [&](Call &call) -> QVResult {
        return Untraced(call, [&]() -> QVResult {
            if (!SessionRegistry::Contains(call.Session()))
                return call.Invalid(kNotRegistered);
            if (!jobId || !callback || std::strlen(jobId) > kJobIdLimit)
                return call.Invalid();
            const std::vector<std::string> senders = Resolve(HostOf(call.Session().endpointUrl));
            bool loopback = false;
            for (const std::string &a : senders)
                loopback = loopback || IsLoopback(a);
            CallbackRegistry &registry = Callbacks();
            if (!registry.Register(callback, eventType, jobId, user, call.SessionId(), senders, loopback))
                return QV_OK; // no port could be bound: recorded, not announced
            // As QVSetCallbackAddress last set it; by default this machine's
            // name and the port the listener bound.
            CallbackAddress announced = registry.AnnouncedAddress();
            if (!announced.host[0])
                std::strncpy(announced.host, platform::HostName().c_str(), kCallbackHostLimit);
            const int port = announced.port ? announced.port : registry.ListenerPort();
            int ignored = 0;
            call.Send(soap_call_qv2__RegisterForEvent, eventType, call.SessionId(), jobId, announced.host, port,
                      &ignored);
            return QV_OK;
        });
    });
}

extern "C" QV_API QVResult QV_CALL QVUnRegisterCB(QVSessionHandle s, const char *jobId, int eventType)
{
    return RunExport(s, Export::QVUnRegisterCB, [&](Call &call) -> QVResult {
        return Untraced(call, [&]() -> QVResult {
            if (!SessionRegistry::Contains(call.Session()))
                return call.Invalid(kNotRegistered);
            if (!jobId)
                return call.Invalid();
            if (!Callbacks().Unregister(call.SessionId(), jobId, eventType)) {
                const std::string none = "no registration of this session for job \"" + std::string(jobId) +
                                         "\", event type " + std::to_string(eventType);
                return call.Invalid(none.c_str());
            }
            int ignored = 0;
            call.Send(soap_call_qv2__UnRegisterForEvent, eventType, call.SessionId(), jobId, &ignored);
            return QV_OK;
        });
    });
}

extern "C" QV_API QVResult QV_CALL QVAllowCallbackSender(const char *address)
{
    return RunLocal<LocalExport::QVAllowCallbackSender>([&]() -> QVResult {
        if (!HasText(address))
            return QV_ERR_INVALID_ARG;
        const std::vector<std::string> addresses = Resolve(address);
        if (addresses.empty())
            return QV_ERR_INVALID_ARG;
        for (const std::string &a : addresses)
            Callbacks().AllowSender(a);
        return QV_OK;
    });
}

extern "C" QV_API QVResult QV_CALL QVGetRefusedEventCount(unsigned long long *count)
{
    return RunLocal<LocalExport::QVGetRefusedEventCount>([&]() -> QVResult {
        if (!count)
            return QV_ERR_INVALID_ARG;
        *count = Callbacks().RefusedEventCount();
        return QV_OK;
    });
}
