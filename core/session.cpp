#include "core/session.h"

#include "core/callframe.h"
#include "core/keep_alive.h"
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
namespace {
RegistryKey keyOf(const QVSession &s) { return {s.endpointUrl, s.sessionId}; }
} // namespace

void Add(const QVSession &session)
{
    RegistryKey key = keyOf(session);
    std::lock_guard<std::mutex> hold(RegistryLock());
    RegistrySet().insert(std::move(key));
}

void Remove(const QVSession &session)
{
    const RegistryKey key = keyOf(session);
    std::lock_guard<std::mutex> hold(RegistryLock());
    RegistrySet().erase(key);
}

bool Contains(const std::string &endpointUrl, int sessionId)
{
    const RegistryKey key{endpointUrl, sessionId};
    std::lock_guard<std::mutex> hold(RegistryLock());
    return RegistrySet().count(key) != 0;
}

bool Contains(const QVSession &session) { return Contains(session.endpointUrl, session.sessionId); }

} // namespace SessionRegistry

// ---- live handles ----------------------------------------------------------

namespace LiveSessions {

QVSessionHandle Add(SessionRef session)
{
    QVSessionHandle handle = session.get();
    LiveTable &table = LiveSessionTable();
    std::lock_guard<std::mutex> hold(table.lock);
    table.sessions.emplace(handle, std::move(session));
    return handle;
}

SessionRef Find(QVSessionHandle handle)
{
    if (!handle)
        return nullptr;
    LiveTable &table = LiveSessionTable();
    std::lock_guard<std::mutex> hold(table.lock);
    const auto it = table.sessions.find(handle);
    return it == table.sessions.end() ? nullptr : it->second;
}

void Remove(QVSessionHandle handle)
{
    SessionRef last; // released after the lock: the record may go with it
    LiveTable &table = LiveSessionTable();
    std::lock_guard<std::mutex> hold(table.lock);
    const auto it = table.sessions.find(handle);
    if (it != table.sessions.end()) {
        last = std::move(it->second);
        table.sessions.erase(it);
    }
}

} // namespace LiveSessions

// ---- per-call contexts -----------------------------------------------------

QVResult Finish(const QVSession *session, QVResult result)
{
    try {
        if (result != QV_OK && !*LastError::Get(session))
            LastError::Set(session, DescribeResult(result));
    } catch (...) { // no text: the result stands
    }
    return result;
}

QVResult FinishUnsent(const QVSession *session, QVResult result, const ExportSettings &settings, const char *why) noexcept
{
    try {
        LastError::Set(session, NothingSent(settings, why));
    } catch (...) { // no text: Finish gives the result's own
    }
    return Finish(session, result);
}

CallContext::CallContext(QVSession &session, bool privateCopy)
    : session_(session), lease_(privateCopy ? session.privateContexts.Take() : ContextPool::Lease{&session.soap}),
      ctx_(lease_.ctx)
{
}

CallContext::~CallContext()
{
    if (ctx_ == &session_.soap)
        QVSession::ReleaseDecoded(ctx_);
    else
        session_.privateContexts.Give(lease_);
}

} // namespace qv

QVSession::QVSession() = default;

const char *QVSession::Keep(const char *text)
{
    if (!text)
        return nullptr;
    std::lock_guard<std::mutex> hold(keptLock);
    kept.emplace_front(text);
    return kept.front().c_str();
}

namespace qv {

// ---- opening ---------------------------------------------------------------

namespace {

SessionRef newSession(const std::string &url, const std::string &language, bool copyPerCall,
                      const QVSession *settingsFrom = nullptr)
{
    SessionRef s = std::make_shared<QVSession>();
    s->endpointUrl = url;
    s->uiLanguage = language;
    s->copyContextPerCall = copyPerCall;
    ApplyWireForm(&s->soap);
    InstallWireHooks(&s->soap);
    const WireTimeouts &from = settingsFrom ? settingsFrom->timeouts : DefaultTimeouts();
    s->timeouts.connect.store(from.connect.load());
    s->timeouts.io.store(from.io.load());
    ApplyTimeouts(&s->soap, s->timeouts.connect.load(), s->timeouts.io.load());
    ApplyKeepAlive(*s, settingsFrom ? settingsFrom->keepAlive.load() : DefaultKeepAlive().load());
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
    Export which;
    bool versionFailureIsVersionError; // a failed version call other than a call failure gives QV_ERR_VERSION
    QVResult refusedLogin;             // the login answered session 0
    bool registers;                    // the session joins the registry
};

const OpenRules kWithCredentials{Export::QVOpenSession, true, QV_ERR_LOGIN, true};
const OpenRules kWithoutCredentials{Export::QVOpenSessionInternal, false, QV_ERR_FAILED, false};

// The version check and the login on a new session record; `login` sends the
// login through the call and stores the session number it received.
template <class Login> QVResult versionAndLogin(QVSession &s, const OpenRules &rules, Login login)
{
    Call call(s, &s.soap, SettingsOf(rules.which));
    struct Decoded { // the version text and the login's answer go with the open
        struct soap *ctx;
        ~Decoded() { QVSession::ReleaseDecoded(ctx); }
    } decoded{&s.soap};
    char *version = nullptr;
    if (!call.Send(soap_call_qv2__getQVSoapServerVer, &version)) {
        const QVResult mapped = call.Failed();
        return rules.versionFailureIsVersionError && mapped != QV_ERR_CALL ? QV_ERR_VERSION : mapped;
    }
    if (!IsServerVersionCompatible(version))
        return call.Refuse(QV_ERR_VERSION, "the server's interface version is \"" + std::string(version ? version : "") +
                                               "\"; 2.01 or a later 2.x is needed");
    int sessionId = 0;
    if (!login(call, sessionId))
        return call.Failed();
    if (!sessionId)
        return call.Refuse(rules.refusedLogin, "the server refused the login (it answered session 0)");
    s.sessionId = sessionId;
    if (rules.registers)
        SessionRegistry::Add(s);
    return QV_OK;
}

// Hands the record to the caller on success; otherwise it goes, with its
// context, and the caller's handle is null.
// The failure's text (`why`, else the record's) becomes this thread's last
// failed open.
QVResult finishOpen(QVResult result, SessionRef &session, QVSessionHandle *handle, std::string why = std::string())
{
    try {
        if (result != QV_OK) {
            if (why.empty() && session)
                why = LastError::Get(session.get());
            if (session)
                LastError::Forget(session.get());
            LastError::Set(nullptr, why.empty() ? DescribeResult(result) : why);
        } else {
            LastError::Forget(session.get()); // a new record starts with no text
        }
    } catch (...) { // no text: the result stands
    }
    *handle = result == QV_OK ? LiveSessions::Add(std::move(session)) : nullptr;
    return result;
}

} // namespace

QVResult OpenSessionCore(const char *server, const char *userName, const char *password, const char *language,
                         QVSessionHandle *handle, bool tls, int plainDefaultPort, bool copyPerCall,
                         const QVSession *settingsFrom)
{
    const ExportSettings &settings = SettingsOf(kWithCredentials.which);
    if (!handle)
        return FinishUnsent(nullptr, QV_ERR_INVALID_ARG, settings, "no place for the session handle");
    *handle = nullptr;
    LastError::Clear(nullptr);
    QVResult result = QV_ERR_INVALID_ARG;
    SessionRef session;
    std::string caught;
    try {
        ClientConfig config;
        std::string configProblem;
        if (tls)
            configProblem = ReadClientConfig(ClientConfigPath(), config);
        const std::string defaultPort = std::to_string(tls ? config.sslPort : plainDefaultPort);
        std::string url;
        const bool urlBuilt = BuildEndpointUrl(server, tls, defaultPort.c_str(), url);
        const std::string loginLanguage = HasText(language) ? language : kFallbackLanguage;
        if (!urlBuilt || !HasText(userName) || !password)
            return finishOpen(QV_ERR_INVALID_ARG, session, handle,
                              NothingSent(settings, "invalid argument (no user name, a null password, or a server "
                                                    "text too long for an endpoint)"));
        // A file the open cannot use fails it with QV_ERR_CALL, as a CA or
        // key file that cannot be read does, but before anything is sent: a
        // port that is none, or a cut path, would reach another server or
        // file than the one the file means.
        if (!configProblem.empty())
            return finishOpen(QV_ERR_CALL, session, handle, configProblem);

        session = newSession(url, loginLanguage, copyPerCall, settingsFrom);
        if (tls) {
            session->tls = config;
            ConfigureTls(&session->soap, session->tls, hostOf(url));
        }
        QVSession &s = *session;
        result = versionAndLogin(s, kWithCredentials, [&](Call &call, int &sessionId) {
            return call.Send(soap_call_qv2__openSession, userName, password, s.uiLanguage.c_str(), &sessionId);
        });
    } catch (...) {
        TraceSOAPFault(settings.traceName);
        caught = DescribeCaughtException();
    }
    return finishOpen(result, session, handle, caught);
}

} // namespace qv

using namespace qv;

extern "C" QV_API QVResult QV_CALL QVOpenSession(const char *server, const char *userName, const char *password,
                                                 const char *language, QVSessionHandle *session, bool tls, bool copyPerCall)
{
    return OpenSessionCore(server, userName, password, language, session, tls, kDefaultPlainPort, copyPerCall);
}

extern "C" QV_API QVResult QV_CALL QVOpenSessionInternal(const char *server, QVSessionHandle *handle)
{
    const ExportSettings &settings = SettingsOf(kWithoutCredentials.which);
    if (!handle)
        return FinishUnsent(nullptr, QV_ERR_INVALID_ARG, settings, "no place for the session handle");
    *handle = nullptr;
    LastError::Clear(nullptr);
    QVResult result = QV_ERR_INVALID_ARG;
    SessionRef session;
    std::string caught;
    try {
        std::string url;
        if (!BuildEndpointUrl(server, false, std::to_string(kDefaultPlainPort).c_str(), url))
            return finishOpen(QV_ERR_INVALID_ARG, session, handle,
                              NothingSent(settings, "invalid argument (a server text too long for an endpoint)"));
        session = newSession(url, std::string(), false);
        result = versionAndLogin(*session, kWithoutCredentials, [&](Call &call, int &sessionId) {
            return call.Send(soap_call_qv2__openSessionInternal, &sessionId);
        });
    } catch (...) {
        TraceSOAPFault(settings.traceName);
        caught = DescribeCaughtException();
    }
    return finishOpen(result, session, handle, caught);
}

extern "C" QV_API QVResult QV_CALL QVCloseSession(QVSessionHandle handle)
{
    const ExportSettings &settings = SettingsOf(Export::QVCloseSession);
    const SessionRef session = LiveSessions::Find(handle);
    if (!session)
        return FinishUnsent(handle, settings.badArgument, settings,
                            handle ? "not an open session (closed, or never opened)" : "no session given");
    QVResult result = settings.badArgument;
    try {
        if (session->sessionId != 0 && SessionRegistry::Contains(*session)) {
            Call call(*session, &session->soap, settings);
            int ignored = 0;
            if (!call.Send(soap_call_qv2__closeSession, session->sessionId, &ignored)) {
                result = call.Failed();
            } else {
                SessionRegistry::Remove(*session);
                result = QV_OK;
            }
        }
        // The record goes, with its context, its buffers and connection, once
        // no call holds it any more.
        LiveSessions::Remove(handle);
        LastError::Forget(session.get());
    } catch (...) {
        TraceSOAPFault(settings.traceName);
        LastError::Set(session.get(), DescribeCaughtException());
        return QV_ERR_EXCEPTION;
    }
    return result;
}
