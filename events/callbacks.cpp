// QVRegisterCB, QVUnRegisterCB, QVAllowCallbackSender and QVGetRefusedEventCount.  Neither of the
// first two traces or looks at the outcome of its remote call.
#include "core/callframe.h"
#include "events/registry.h"
#include "platform/net.h"

#include <cstring>
#include <string>
#include <vector>

namespace qv {
namespace {

// Each address `host` resolves to now, as numeric text.
std::vector<std::string> Resolve(const std::string &host) { return platform::Resolve(host); }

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
template <class Body> QVResult Untraced(Body &&body)
{
    try {
        return body();
    } catch (...) {
        return QV_ERR_EXCEPTION;
    }
}

} // namespace
} // namespace qv

using namespace qv;

extern "C" QV_API QVResult QV_CALL QVRegisterCB(QVSessionHandle s, const char *jobId, int eventType, QVEventCallback callback,
                                                void *user)
{
    return RunExport(s, Export::QVRegisterCB, [&](Call &call) -> QVResult {
        return Untraced([&]() -> QVResult {
            if (!SessionRegistry::Contains(call.Session()))
                return call.Invalid();
            if (!jobId || !callback || std::strlen(jobId) > kJobIdLimit)
                return call.Invalid();
            char host[256] = {};
            std::strncpy(host, platform::HostName().c_str(), sizeof host - 1);
            const std::vector<std::string> senders = Resolve(HostOf(call.Session().endpointUrl));
            bool loopback = false;
            for (const std::string &a : senders)
                loopback = loopback || IsLoopback(a);
            CallbackRegistry &registry = Callbacks();
            if (!registry.Register(callback, eventType, jobId, user, call.SessionId(), senders, loopback))
                return QV_OK; // no port could be bound: recorded, not announced
            int ignored = 0;
            call.Send(soap_call_qv2__RegisterForEvent, eventType, call.SessionId(), jobId, host,
                      registry.ListenerPort(), &ignored);
            return QV_OK;
        });
    });
}

extern "C" QV_API QVResult QV_CALL QVUnRegisterCB(QVSessionHandle s, const char *jobId, int eventType)
{
    return RunExport(s, Export::QVUnRegisterCB, [&](Call &call) -> QVResult {
        return Untraced([&]() -> QVResult {
            if (!SessionRegistry::Contains(call.Session()) || !jobId)
                return call.Invalid();
            if (!Callbacks().Unregister(call.SessionId(), jobId, eventType))
                return call.Invalid();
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
