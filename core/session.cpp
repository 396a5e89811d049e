/*
 * Opens, tracks and closes server sessions. An open builds the endpoint URL, makes a session
 * record, checks the server's version and logs in; FinishOpen then puts the record in the live
 * table, and its address becomes the caller's handle. Two tables are kept apart: the live table
 * owns the records behind handles, while the registry holds only URL and session number of logins
 * that may be logged out. Each has its own lock, and failure texts travel beside the result codes
 * through LastError.
 */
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
    // A server without text takes the default endpoint as it stands; tls and defaultPort matter
    // only when a server is given.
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
        // "srv:8080" keeps its port, while "srv:" (no characters) and "srv:123456" (six) fall back
        // to the default one.
        const size_t n = std::strlen(colon + 1);
        port = (n >= 1 && n <= 5) ? std::string(colon + 1) : std::string(defaultPort);
    }
    std::string built = std::string(scheme) + host + ":" + port;
    // The limit is tested on the finished text, scheme and port included. On false the caller's
    // url is left untouched.
    if (built.size() > kEndpointUrlLimit)
        return false;
    url = std::move(built);
    return true;
}

namespace {

// Decimal reading as atoi does it: blanks, a sign, digits up to the first non-digit.
int leadingNumber(const std::string &s)
{
    return std::atoi(s.c_str());
}

} // namespace

// The majors must be equal and the minor at least the required one, compared as numbers and not as
// text: against 2.01, "2.10" passes with minor 10, "2.00" fails, and so does "3.0". A version
// without a dot has minor 0.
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
// Add, Remove and Contains must see the same URL and session number, so neither may change while
// the session is registered.
RegistryKey keyOf(const QVSession &s)
{
    return {s.endpointUrl, s.sessionId};
}
} // namespace

void Add(const QVSession &session)
{
    // The key, with its string copy, is made before the lock is taken, which keeps the locked part
    // short. Adding a key that is already there changes nothing.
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

bool Contains(const QVSession &session)
{
    return Contains(session.endpointUrl, session.sessionId);
}

} // namespace SessionRegistry

// ---- live handles ----------------------------------------------------------

namespace LiveSessions {

QVSessionHandle Add(SessionRef session)
{
    // The pointer is read before the move below, which leaves `session` empty. The table's
    // reference keeps the record alive for as long as the handle is listed.
    QVSessionHandle handle = session.get();
    LiveTable &table = LiveSessionTable();
    std::lock_guard<std::mutex> hold(table.lock);
    table.sessions.emplace(handle, std::move(session));
    return handle;
}

// The handle is only looked up, never dereferenced, so one that is no longer listed gives null.
// The returned reference keeps the record alive for its holder even if another thread removes the
// handle meanwhile.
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
    // Must stay declared before `hold`: locals are destroyed in reverse order, so below it the
    // record's destructor could run with the table locked.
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
        // A text already set by the failing step is more exact than the general one for the code,
        // so it is kept.
        if (result != QV_OK && !*LastError::Get(session))
            LastError::Set(session, DescribeResult(result));
    } catch (...) { // no text: the result stands
    }
    return result;
}

QVResult FinishUnsent(const QVSession *session, QVResult result, const ExportSettings &settings,
                      const char *why) noexcept
{
    try {
        // Set before Finish runs, which then finds a text and does not replace it.
        LastError::Set(session, NothingSent(settings, why));
    } catch (...) { // no text: Finish gives the result's own
    }
    return Finish(session, result);
}

// Without a private copy the lease merely points at the session's own context. ctx_ is read from
// lease_, so the class must declare lease_ first: members are initialized in declaration order,
// whatever the order here.
CallContext::CallContext(QVSession &session, bool privateCopy)
    : session_(session), lease_(privateCopy ? session.privateContexts.Take() : ContextPool::Lease{&session.soap}),
      ctx_(lease_.ctx)
{
}

CallContext::~CallContext()
{
    // The address tells the two cases apart: the session's own context stays and just drops what
    // the call decoded, while a leased one goes back to the pool.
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
    // The lock covers both the insertion and front(); released in between, another thread's text
    // could be the one returned.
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
    // The values are copied once, from the given session or else the process defaults, so a later
    // change to the source does not reach this session.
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
// Sessions opened this way stay out of the registry, so QVCloseSession turns them down before it
// sends a logout.
const OpenRules kWithoutCredentials{Export::QVOpenSessionInternal, false, QV_ERR_FAILED, false};

// The version check and the login on a new session record; `login` sends the
// login through the call and stores the session number it received.
template <class Login>
QVResult versionAndLogin(QVSession &s, const OpenRules &rules, Login login)
{
    Call call(s, &s.soap, SettingsOf(rules.which));
    // Runs on every return below, after the returned value is computed, so `version` can still be
    // quoted in the refusal text.
    struct Decoded { // the version text and the login's answer go with the open
        struct soap *ctx;
        ~Decoded() { QVSession::ReleaseDecoded(ctx); }
    } decoded{&s.soap};
    char *version = nullptr;
    if (!call.Send(soap_call_qv2__getQVSoapServerVer, &version)) {
        const QVResult mapped = call.Failed();
        // With credentials, a result such as QV_ERR_NOT_IMPLEMENTED becomes QV_ERR_VERSION, while
        // QV_ERR_CALL passes through because the server's version was never learned.
        return rules.versionFailureIsVersionError && mapped != QV_ERR_CALL ? QV_ERR_VERSION : mapped;
    }
    if (!IsServerVersionCompatible(version))
        return call.Refuse(QV_ERR_VERSION, "the server's interface version is \"" +
                                               std::string(version ? version : "") +
                                               "\"; 2.01 or a later 2.x is needed");
    int sessionId = 0;
    if (!login(call, sessionId))
        return call.Failed();
    // The call itself succeeded here; the zero number is the refusal, so the result comes from the
    // rules and not from a runtime error.
    if (!sessionId)
        return call.Refuse(rules.refusedLogin, "the server refused the login (it answered session 0)");
    // Stored before Add, which builds the registry key from it; in the other order the close would
    // look for a key that was never added.
    s.sessionId = sessionId;
    if (rules.registers)
        SessionRegistry::Add(s);
    return QV_OK;
}

} // namespace

QVResult FinishOpen(QVResult result, Opening &opening, QVSessionHandle *handle)
{
    try {
        if (result != QV_OK) {
            // The reason given by the open itself comes first, then the record's own text. That
            // text is copied before Forget drops it and then filed under null, since a failed open
            // leaves the caller no handle to ask with.
            std::string why = std::move(opening.why);
            if (why.empty() && opening.session)
                why = LastError::Get(opening.session.get());
            if (opening.session)
                LastError::Forget(opening.session.get());
            LastError::Set(nullptr, why.empty() ? DescribeResult(result) : why);
        } else {
            // Texts are filed by record address, and a new record may get the address of one
            // released earlier.
            LastError::Forget(opening.session.get()); // a new record starts with no text
        }
    } catch (...) { // no text: the result stands
    }
    *handle = result == QV_OK ? LiveSessions::Add(std::move(opening.session)) : nullptr;
    return result;
}

// A handle that is not listed counts as released. If the removal throws, false is returned and the
// text stays; after it, the handle serves only as a key, as the record may be gone.
bool ReleaseSession(QVSessionHandle handle) noexcept
{
    try {
        LiveSessions::Remove(handle);
    } catch (...) {
        return false;
    }
    LastError::Forget(handle);
    return true;
}

QVResult OpenSessionCore(const char *server, const char *userName, const char *password, const char *language,
                         QVSessionHandle *handle, bool tls, int plainDefaultPort, bool copyPerCall,
                         const QVSession *settingsFrom)
{
    return RunOpen(handle, kWithCredentials.which, [&](Opening &opening) {
        ClientConfig config;
        // Kept until the arguments have been checked, so a bad argument is reported ahead of a bad
        // configuration file.
        std::string configProblem;
        if (tls)
            configProblem = ReadClientConfig(ClientConfigPath(), config);
        const std::string defaultPort = std::to_string(tls ? config.sslPort : plainDefaultPort);
        std::string url;
        const bool urlBuilt = BuildEndpointUrl(server, tls, defaultPort.c_str(), url);
        const std::string loginLanguage = HasText(language) ? language : kFallbackLanguage;
        // An empty password is accepted and sent; only a null one is refused. The user name must
        // have text.
        if (!urlBuilt || !HasText(userName) || !password) {
            opening.why = NothingSent(SettingsOf(kWithCredentials.which),
                                      "invalid argument (no user name, a null password, or a server text too long "
                                      "for an endpoint)");
            return QV_ERR_INVALID_ARG;
        }
        // A file the open cannot use fails it with QV_ERR_CALL, as a CA or
        // key file that cannot be read does, but before anything is sent: a
        // port that is none, or a cut path, would reach another server or
        // file than the one the file means.
        if (!configProblem.empty()) {
            opening.why = configProblem;
            return QV_ERR_CALL;
        }
        // Held by `opening` and not by a local, so that after a failed login FinishOpen can still
        // fetch the record's text.
        opening.session = newSession(url, loginLanguage, copyPerCall, settingsFrom);
        QVSession &s = *opening.session;
        if (tls) {
            s.tls = config;
            // Given the record's copy of the settings, since `config` ends with this lambda. The
            // host comes from the built URL, where a leading "\\" or scheme and the port are
            // already sorted out.
            ConfigureTls(&s.soap, s.tls, hostOf(url));
        }
        return versionAndLogin(s, kWithCredentials, [&](Call &call, int &sessionId) {
            return call.Send(soap_call_qv2__openSession, userName, password, s.uiLanguage.c_str(), &sessionId);
        });
    });
}

} // namespace qv

using namespace qv;

extern "C" QV_API QVResult QV_CALL QVOpenSession(const char *server, const char *userName, const char *password,
                                                 const char *language, QVSessionHandle *session, bool tls,
                                                 bool copyPerCall)
{
    return OpenSessionCore(server, userName, password, language, session, tls, kDefaultPlainPort, copyPerCall);
}

extern "C" QV_API QVResult QV_CALL QVOpenSessionInternal(const char *server, QVSessionHandle *handle)
{
    return RunOpen(handle, kWithoutCredentials.which, [&](Opening &opening) {
        std::string url;
        // Plain HTTP with the plain default port is the one form offered here, so no configuration
        // file is read.
        if (!BuildEndpointUrl(server, false, std::to_string(kDefaultPlainPort).c_str(), url)) {
            opening.why = NothingSent(SettingsOf(kWithoutCredentials.which),
                                      "invalid argument (a server text too long for an endpoint)");
            return QV_ERR_INVALID_ARG;
        }
        opening.session = newSession(url, std::string(), false);
        return versionAndLogin(*opening.session, kWithoutCredentials, [&](Call &call, int &sessionId) {
            return call.Send(soap_call_qv2__openSessionInternal, &sessionId);
        });
    });
}

// Logs out a session opened with credentials that is still registered;
// RunClose releases the handle either way.
extern "C" QV_API QVResult QV_CALL QVCloseSession(QVSessionHandle handle)
{
    return RunClose(handle, [](Call &call) {
        QVSession &session = call.Session();
        // Fails for a session opened without credentials and for one whose logout already
        // succeeded; nothing is sent then.
        if (!SessionRegistry::Contains(session))
            return call.Invalid();
        int ignored = 0;
        if (!call.Send(soap_call_qv2__closeSession, call.SessionId(), &ignored))
            return call.Failed();
        // Only after the server accepted the logout: until then the entry is what lets the check
        // above pass.
        SessionRegistry::Remove(session);
        return QV_OK;
    });
}
