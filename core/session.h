// The session record behind QVSessionHandle, the registry of logged-in
// sessions and the open routine shared with the upload sessions.
#ifndef QV2_CORE_SESSION_H
#define QV2_CORE_SESSION_H

#include "qv2_client.h"
#include "core/tls.h"

#include "soapH.h"

#include <deque>
#include <mutex>
#include <string>

struct QVSession {
    std::string endpointUrl;        // never changed after the open
    std::string uiLanguage;         // the login language ("" without credentials)
    struct soap soap;               // the session's own context
    int sessionId = 0;              // 0: not logged in
    bool copyContextPerCall = false;

    qv::ClientConfig tls;           // texts the TLS context points into

    // Texts handed back by pointer from calls that ran on a private copy are
    // moved here, so they live as long as those from the session's own context.
    std::mutex keptLock;
    std::deque<std::string> kept;

    // Progress of this session's uploads and downloads, read once per
    // transfer (transfer/progress.cpp); also reaches calls on private copies.
    std::mutex progressLock;
    QVProgressCallback progressCallback = nullptr;
    void *progressUser = nullptr;

    // The context's destructor only closes it; what it decoded goes here.
    ~QVSession()
    {
        soap_destroy(&soap);
        soap_end(&soap);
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

// The process-wide set of logged-in session identifiers.
namespace SessionRegistry {
void Add(int sessionId);
void Remove(int sessionId);
bool Contains(int sessionId);
} // namespace SessionRegistry

// The whole open procedure of QVOpenSession, traced as "QVOpenSession".
QVResult OpenSessionCore(const char *server, const char *userName, const char *password, const char *language,
                         QVSessionHandle *session, bool tls, int plainDefaultPort, bool copyPerCall);

} // namespace qv

#endif
