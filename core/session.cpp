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

// Where the two ways of opening differ.
struct OpenRules {
    const char *traceName;
    bool versionFailureIsVersionError; // a failed version call other than a call failure gives QV_ERR_VERSION
    QVResult refusedLogin;             // the login answered session 0
    bool registers;                    // the session joins the registry
};

const OpenRules kWithCredentials{"QVOpenSession", true, QV_ERR_LOGIN, true};
const OpenRules kWithoutCredentials{"QVOpenSessionInternal", false, QV_ERR_FAILED, false};

// The version check and the login on a new session record; `login` sends the
// login and returns gSOAP's code, storing the session number it received.
template <class Login> QVResult versionAndLogin(QVSession &s, const OpenRules &rules, Login login)
{
    char *version = nullptr;
    int rc = soap_call_qv2__getQVSoapServerVer(&s.soap, s.endpointUrl.c_str(), nullptr, &version);
    if (rc != SOAP_OK) {
        TraceSOAPFault(rules.traceName);
        const QVResult mapped = MapSoapError(RuntimeError(&s.soap, rc));
        return rules.versionFailureIsVersionError && mapped != QV_ERR_CALL ? QV_ERR_VERSION : mapped;
    }
    if (!IsServerVersionCompatible(version))
        return QV_ERR_VERSION;
    int sessionId = 0;
    rc = login(sessionId);
    if (rc != SOAP_OK) {
        TraceSOAPFault(rules.traceName);
        return MapSoapError(RuntimeError(&s.soap, rc));
    }
    if (!sessionId)
        return rules.refusedLogin;
    s.sessionId = sessionId;
    if (rules.registers)
        SessionRegistry::Add(sessionId);
    return QV_OK;
}

// Hands the record to the caller on success; otherwise it goes, with its
// context, and the caller's handle is null.
QVResult finishOpen(QVResult result, std::unique_ptr<QVSession> &session, QVSessionHandle *handle)
{
    if (result == QV_OK)
        *handle = session.release();
    else
        *handle = nullptr;
    return result;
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
        QVSession &s = *session;
        result = versionAndLogin(s, kWithCredentials, [&](int &sessionId) {
            return soap_call_qv2__openSession(&s.soap, s.endpointUrl.c_str(), nullptr, Arg(userName), Arg(password),
                                              Arg(s.uiLanguage.c_str()), &sessionId);
        });
    } catch (...) {
        TraceSOAPFault(kWithCredentials.traceName);
    }
    return finishOpen(result, session, handle);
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
        QVSession &s = *session;
        result = versionAndLogin(s, kWithoutCredentials, [&](int &sessionId) {
            return soap_call_qv2__openSessionInternal(&s.soap, s.endpointUrl.c_str(), nullptr, &sessionId);
        });
    } catch (...) {
        TraceSOAPFault(kWithoutCredentials.traceName);
    }
    return finishOpen(result, session, handle);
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
