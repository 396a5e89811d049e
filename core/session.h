// The session record behind QVSessionHandle, the registry of logged-in
// sessions and the open routine shared with the upload sessions.
#ifndef QV2_CORE_SESSION_H
#define QV2_CORE_SESSION_H

#include "qv2_client.h"
#include "core/context_pool.h"
#include "core/tls.h"
#include "core/wire.h"

#include "soapH.h"

#include <atomic>
#include <forward_list>
#include <memory>
#include <mutex>
#include <string>

struct QVSession {
    // Provided, so that making a record (std::make_shared) does not zero it
    // first: the context's buffers, most of the record, are then touched
    // only as far as calls use them, and an idle session stays small.
    QVSession();

    std::string endpointUrl; // never changed after the open
    std::string uiLanguage;  // the login language ("" without credentials)
    struct soap soap;        // the session's own context
    // Ready private copies of `soap` for copy-mode calls, released before
    // it.  Settings made on `soap` after the open reach them (see
    // core/context_pool.h); one the pool cannot see is announced with
    // privateContexts.SettingsChanged().
    qv::ContextPool privateContexts{soap};
    int sessionId = 0; // 0: not logged in
    bool copyContextPerCall = false;
    // Calls keep their connection for the next (QVSetKeepAlive, core/keep_alive.h).
    std::atomic<bool> keepAlive{false};
    bool IsTls() const { return endpointUrl.compare(0, 8, "https://") == 0; }

    qv::ClientConfig tls; // texts the TLS context points into

    // Texts handed back by pointer live here until the session is closed:
    // the memory a session holds between calls is these and nothing else.
    // A list, not a deque: it allocates nothing until a text is kept.
    std::mutex keptLock;
    std::forward_list<std::string> kept;
    const char *Keep(const char *text);

    // Progress of this session's uploads and downloads, read once per
    // transfer (transfer/progress.cpp); also reaches calls on private copies.
    std::mutex progressLock;
    QVProgressCallback progressCallback = nullptr;
    void *progressUser = nullptr;

    // Wire settings (core/wire.cpp): the timeouts set on `soap` (kept here
    // for the upload sessions it opens), the count QVCancelTransfer moves on, and where
    // the DIME add-files reach the upload service (empty host: the
    // session's; port 0: 18083).
    qv::WireTimeouts timeouts;
    std::atomic<unsigned> cancelEpoch{0};
    std::mutex uploadServiceLock;
    std::string uploadServiceHost;
    int uploadServicePort = 0;

    // The context's destructor only closes it; what it decoded goes here.
    ~QVSession() { ReleaseDecoded(&soap); }

    static void ReleaseDecoded(struct soap *ctx)
    {
        soap_destroy(ctx);
        soap_end(ctx);
    }
};

namespace qv {

constexpr const char *kDefaultEndpoint = "http://localhost:18081";
constexpr int kDefaultPlainPort = 18081;
constexpr const char *kRequiredServerVersion = "2.01";
constexpr const char *kFallbackLanguage = "english";
constexpr size_t kEndpointUrlLimit = 255;

// The endpoint URL for a server text; false when it would exceed the limit.
bool BuildEndpointUrl(const char *server, bool tls, const char *defaultPort, std::string &url);

bool IsServerVersionCompatible(const char *version);

// The process-wide set of logged-in sessions, each known by its server
// (endpoint URL) and the identifier that server gave it: two servers may
// hand out the same number.
namespace SessionRegistry {
void Add(const QVSession &session);
void Remove(const QVSession &session);
bool Contains(const QVSession &session);
bool Contains(const std::string &endpointUrl, int sessionId);
} // namespace SessionRegistry

// The records behind the handles the library handed out and has not yet
// released.  A handle that is not here (closed, or never returned by an
// open) is never read as memory; a call holds its record until it returns.
using SessionRef = std::shared_ptr<QVSession>;
namespace LiveSessions {
QVSessionHandle Add(SessionRef session);
SessionRef Find(QVSessionHandle handle);
void Remove(QVSessionHandle handle);
} // namespace LiveSessions

// The whole open procedure of QVOpenSession, traced as "QVOpenSession".
// The new session takes its timeouts from `settingsFrom` (an upload
// session from the session it serves), else the process's defaults.
QVResult OpenSessionCore(const char *server, const char *userName, const char *password, const char *language,
                         QVSessionHandle *session, bool tls, int plainDefaultPort, bool copyPerCall,
                         const QVSession *settingsFrom = nullptr);

} // namespace qv

#endif
