#include "core/session.h"

#include "core/callframe.h"
#include "core/lifecycle.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

namespace qv {

// ---- endpoint and version --------------------------------------------------

bool BuildEndpointUrl(const char *server, bool tls, const char *defaultPort, std::string &url)
{
    if (!HasText(server)) {
        url = kDefaultEndpoint;
        return true;
    }
    const char *scheme = tls ? "https://" : "http://";
    const size_t schemeLen = std::strlen(scheme);
    const char *rest = server;
    if (!strncasecmp(rest, scheme, schemeLen))
        rest += schemeLen;
    else if (rest[0] == '\\' && rest[1] == '\\')
        rest += 2;

    std::string host, port;
    const char *colon = std::strchr(rest, ':');
    if (!colon) {
        host = rest;
        port = defaultPort;
    } else if (colon == rest) {
        host = "localhost";
        port = colon + 1;
    } else {
        host.assign(rest, static_cast<size_t>(colon - rest));
        const size_t n = std::strlen(colon + 1);
        port = (n >= 1 && n <= 5) ? std::string(colon + 1) : std::string(defaultPort);
    }
    std::string built = std::string(scheme) + host + ":" + port;
    if (built.size() > kEndpointUrlLimit)
        return false;
    url = std::move(built);
    return true;
}

namespace {

// Decimal reading as atoi does it: blanks, a sign, digits up to the first non-digit.
int leadingNumber(const std::string &s) { return std::atoi(s.c_str()); }

} // namespace

bool IsServerVersionCompatible(const char *version)
{
    if (!HasText(version))
        return false;
    auto split = [](const char *text, int &major, int &minor) {
        const char *dot = std::strchr(text, '.');
        major = leadingNumber(dot ? std::string(text, static_cast<size_t>(dot - text)) : std::string(text));
        minor = dot ? leadingNumber(dot + 1) : 0;
    };
    int reqMajor, reqMinor, major, minor;
    split(kRequiredServerVersion, reqMajor, reqMinor);
    split(version, major, minor);
    return major == reqMajor && minor >= reqMinor;
}

// ---- registry --------------------------------------------------------------

namespace SessionRegistry {

void Add(int sessionId)
{
    std::lock_guard<std::mutex> hold(RegistryLock());
    RegistrySet().insert(sessionId);
}

void Remove(int sessionId)
{
    std::lock_guard<std::mutex> hold(RegistryLock());
    RegistrySet().erase(sessionId);
}

bool Contains(int sessionId)
{
    std::lock_guard<std::mutex> hold(RegistryLock());
    return RegistrySet().count(sessionId) != 0;
}

} // namespace SessionRegistry

// ---- per-call copies -------------------------------------------------------

struct soap *CopyContext(QVSession &session)
{
    return soap_copy(&session.soap);
}

void ReleaseCopy(struct soap *copy)
{
    soap_destroy(copy);
    soap_end(copy);
    soap_free(copy);
}

const char *Call::Keep(const char *text)
{
    if (!text || !OnPrivateCopy())
        return text;
    std::lock_guard<std::mutex> hold(session_.keptLock);
    session_.kept.emplace_back(text);
    return session_.kept.back().c_str();
}

// ---- opening ---------------------------------------------------------------

namespace {

std::unique_ptr<QVSession> newSession(const std::string &url, const std::string &language, bool copyPerCall)
{
    std::unique_ptr<QVSession> s(new QVSession);
    s->endpointUrl = url;
    s->uiLanguage = language;
    s->copyContextPerCall = copyPerCall;
    ApplyWireForm(&s->soap);
    return s;
}

std::string hostOf(const std::string &url)
{
    const size_t start = url.find("://") + 3;
    const size_t colon = url.rfind(':');
    return url.substr(start, colon > start ? colon - start : std::string::npos);
}

// The interface version; the runtime error of a failed call, or 0.
int fetchVersion(QVSession &s, bool &compatible)
{
    char *version = nullptr;
    const int rc = soap_call_qv2__getQVSoapServerVer(&s.soap, s.endpointUrl.c_str(), nullptr, &version);
    if (rc != SOAP_OK)
        return RuntimeError(&s.soap, rc);
    compatible = IsServerVersionCompatible(version);
    return kErrOk;
}

} // namespace

QVResult OpenSessionCore(const char *server, const char *userName, const char *password, const char *language,
                         QVSessionHandle *handle, bool tls, int plainDefaultPort, bool copyPerCall)
{
    if (!handle)
        return QV_ERR_INVALID_ARG;
    *handle = nullptr;
    QVResult result = QV_ERR_INVALID_ARG;
    std::unique_ptr<QVSession> session;
    try {
        ClientConfig config;
        if (tls)
            config = ReadClientConfig(ClientConfigPath());
        const std::string defaultPort = std::to_string(tls ? config.sslPort : plainDefaultPort);
        std::string url;
        const bool urlBuilt = BuildEndpointUrl(server, tls, defaultPort.c_str(), url);
        const std::string loginLanguage = HasText(language) ? language : kFallbackLanguage;
        if (!urlBuilt || !HasText(userName) || !password)
            return QV_ERR_INVALID_ARG;

        session = newSession(url, loginLanguage, copyPerCall);
        *handle = session.get();
        if (tls) {
            session->tls = config;
            ConfigureTls(&session->soap, session->tls, hostOf(url));
        }

        bool compatible = false;
        const int versionError = fetchVersion(*session, compatible);
        if (versionError != kErrOk) {
            TraceSOAPFault("QVOpenSession");
            result = MapSoapError(versionError) == QV_ERR_CALL ? QV_ERR_CALL : QV_ERR_VERSION;
        } else if (!compatible) {
            result = QV_ERR_VERSION;
        } else {
            int sessionId = 0;
            const int rc = soap_call_qv2__openSession(&session->soap, url.c_str(), nullptr, Arg(userName),
                                                      Arg(password), Arg(loginLanguage.c_str()), &sessionId);
            if (rc != SOAP_OK) {
                TraceSOAPFault("QVOpenSession");
                result = MapSoapError(RuntimeError(&session->soap, rc));
            } else if (sessionId != 0) {
                session->sessionId = sessionId;
                SessionRegistry::Add(sessionId);
                result = QV_OK;
            } else {
                result = QV_ERR_LOGIN;
            }
        }
    } catch (...) {
        TraceSOAPFault("QVOpenSession");
    }
    if (result == QV_OK) {
        session.release(); // the caller holds it now
    } else {
        *handle = nullptr; // the record goes with `session`
    }
    return result;
}

} // namespace qv

using namespace qv;

extern "C" QV_API QVResult QVOpenSession(const char *server, const char *userName, const char *password,
                                         const char *language, QVSessionHandle *session, bool tls, bool copyPerCall)
{
    return OpenSessionCore(server, userName, password, language, session, tls, kDefaultPlainPort, copyPerCall);
}

extern "C" QV_API QVResult QVOpenSessionInternal(const char *server, QVSessionHandle *handle)
{
    if (!handle)
        return QV_ERR_INVALID_ARG;
    *handle = nullptr;
    QVResult result = QV_ERR_INVALID_ARG;
    std::unique_ptr<QVSession> session;
    try {
        std::string url;
        if (!BuildEndpointUrl(server, false, std::to_string(kDefaultPlainPort).c_str(), url))
            return QV_ERR_INVALID_ARG;
        session = newSession(url, std::string(), false);
        *handle = session.get();

        bool compatible = false;
        const int versionError = fetchVersion(*session, compatible);
        if (versionError != kErrOk) {
            TraceSOAPFault("QVOpenSessionInternal");
            result = MapSoapError(versionError);
        } else if (!compatible) {
            result = QV_ERR_VERSION;
        } else {
            int sessionId = 0;
            const int rc = soap_call_qv2__openSessionInternal(&session->soap, url.c_str(), nullptr, &sessionId);
            if (rc != SOAP_OK) {
                TraceSOAPFault("QVOpenSessionInternal");
                result = MapSoapError(RuntimeError(&session->soap, rc));
            } else {
                session->sessionId = sessionId;
                result = sessionId != 0 ? QV_OK : QV_ERR_FAILED;
            }
        }
    } catch (...) {
        TraceSOAPFault("QVOpenSessionInternal");
    }
    if (result == QV_OK)
        session.release();
    else
        *handle = nullptr;
    return result;
}

extern "C" QV_API QVResult QVCloseSession(QVSessionHandle session)
{
    if (!session)
        return QV_ERR_INVALID_ARG;
    QVResult result = QV_ERR_INVALID_ARG;
    try {
        if (session->sessionId != 0 && SessionRegistry::Contains(session->sessionId)) {
            int ignored = 0;
            const int rc = soap_call_qv2__closeSession(&session->soap, session->endpointUrl.c_str(), nullptr,
                                                       session->sessionId, &ignored);
            if (rc != SOAP_OK) {
                TraceSOAPFault("QVCloseSession");
                result = QV_ERR_FAILED;
            } else {
                SessionRegistry::Remove(session->sessionId);
                result = QV_OK;
            }
        }
        delete session; // the context with all it decoded, its buffers and connection
    } catch (...) {
        TraceSOAPFault("QVCloseSession");
        return QV_ERR_EXCEPTION;
    }
    return result;
}
