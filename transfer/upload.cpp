/*
 * Sends one local file as an attachment and keeps the settings around it: the upload account,
 * shared by the whole process, and the upload service address of a session. UploadToStaging makes
 * the names and hands over to UploadFile, which opens the file, sends the call and reports how far
 * it got. Each setting is copied out under its own lock, so a later change does not affect a copy
 * already taken.
 */
#include "transfer/upload.h"

#include "core/callframe.h"
#include "transfer/dime.h"
#include "transfer/paths.h"
#include "platform/process.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

namespace qv {
namespace {

constexpr const char *kDefaultUploadUser = "guest";
constexpr const char *kDefaultUploadPassword = "";

// Built on first use, so that no order of static construction matters;
// released when the library is unloaded.
struct AccountStore {
    std::mutex lock;
    UploadAccount account{kDefaultUploadUser, kDefaultUploadPassword};
};

AccountStore &accounts()
{
    static AccountStore store;
    return store;
}

} // namespace

// Prints the bytes as hexadecimal groups without padding: 00 00 01 2C at the front gives "12C",
// and a single byte 0A gives "A". The length therefore varies, up to 8 + 4 + 4 + 8 x 2 = 32
// digits, which fits the buffer.
std::string FormatStagingName(const unsigned char (&u)[16])
{
    auto bigEndian = [&](int at, int n) {
        unsigned long v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | u[at + i];
        return v;
    };
    char text[64];
    std::snprintf(text, sizeof text, "%lX%lX%lX%X%X%X%X%X%X%X%X", bigEndian(0, 4), bigEndian(4, 2), bigEndian(6, 2),
                  u[8], u[9], u[10], u[11], u[12], u[13], u[14], u[15]);
    return text;
}

std::string MakeStagingName()
{
    unsigned char u[16] = {};
    if (!platform::NewGuid(u)) {
        std::random_device random; // the system gave no GUID: a name as unique
        for (unsigned char &b : u)
            b = static_cast<unsigned char>(random());
    }
    return FormatStagingName(u);
}

std::string UploadServiceAddress(const std::string &endpointUrl)
{
    std::string rest = endpointUrl;
    for (const char *scheme : {"http://", "https://"})
        if (!rest.compare(0, std::strlen(scheme), scheme)) {
            rest.erase(0, std::strlen(scheme));
            break;
        }
    const size_t colon = rest.rfind(':');
    return (colon == std::string::npos ? rest + ":" : rest.substr(0, colon + 1)) + std::to_string(kUploadServicePort);
}

std::string UploadServiceAddress(QVSession &session)
{
    std::string host;
    int port = 0;
    {
        std::lock_guard<std::mutex> hold(session.uploadServiceLock);
        host = session.uploadServiceHost;
        port = session.uploadServicePort;
    }
    const std::string standard = UploadServiceAddress(session.endpointUrl);
    if (host.empty())
        host = standard.substr(0, standard.rfind(':'));
    return host + ":" + std::to_string(port ? port : kUploadServicePort);
}

UploadAccount CurrentUploadAccount()
{
    AccountStore &store = accounts();
    std::lock_guard<std::mutex> hold(store.lock);
    // The copy is made while the lock is held, so user and password come from the same
    // QVSetUploadAccount call.
    return store.account;
}

UploadOutcome UploadFile(Call &call, UploadOperation op, const char *name, const char *jobId, const char *localPath,
                         const ProgressTarget &progress)
{
    UploadOutcome outcome;
    const WireTransfer transfer(call.Context(), progress.cancelEpoch, progress.cancelAt);
    // Lives until the function returns, because the runtime reads the file through its hooks
    // during Send; its destructor closes the file on each return below.
    DimeUpload upload(call.Context(), progress);
    qv2__base64Binary file{};
    if (upload.Open(&file, localPath, &outcome.problem) != SOAP_OK)
        return outcome; // kNotOpened
    char *filePath = nullptr;
    const bool sent = call.Send(op, name, jobId, file, &filePath);
    // The call can succeed although the file came up short. FailWith then records the error, and
    // its false result leads into this branch.
    if (!sent ||
        (upload.SourceCut() && !call.FailWith(kErrEof, std::string(localPath) + " changed size while it was sent"))) {
        outcome.status = UploadStatus::kCallFailed;
        return outcome;
    }
    outcome.status = UploadStatus::kSent;
    // Keeps a missing path apart from an empty one, as serverPath is an empty string in both
    // cases.
    outcome.hasPath = filePath != nullptr;
    if (filePath)
        outcome.serverPath = filePath;
    return outcome;
}

UploadOutcome UploadToStaging(Call &call, const char *localPath, const ProgressTarget &progress)
{
    const std::string name = GetUploadBaseName(localPath);
    const std::string folder = MakeStagingName();
    // The new folder name takes the place of the job id. Both names are locals, so their c_str()
    // pointers stay valid throughout the call.
    return UploadFile(call, soap_call_qv2__DimeFileUpload, name.c_str(), folder.c_str(), localPath, progress);
}

} // namespace qv

extern "C" QV_API QVResult QV_CALL QVSetUploadAccount(const char *user, const char *password)
{
    return qv::RunLocal<qv::LocalExport::QVSetUploadAccount>([&] {
        // An empty user counts as none, while an empty password is kept and only null selects the
        // default.
        qv::UploadAccount next{qv::HasText(user) ? user : qv::kDefaultUploadUser,
                               password ? password : qv::kDefaultUploadPassword};
        qv::AccountStore &store = qv::accounts();
        std::lock_guard<std::mutex> hold(store.lock);
        // The strings are built before locking and swapped in, so nothing is allocated under the
        // lock and both change together.
        store.account.user.swap(next.user);
        store.account.password.swap(next.password);
        return QV_OK;
    });
}

extern "C" QV_API QVResult QV_CALL QVSetUploadService(QVSessionHandle handle, const char *host, int port)
{
    return qv::RunLocal<qv::LocalExport::QVSetUploadService>(handle, [&](QVSession &session) {
        constexpr size_t kHostLimit = 200;
        // Port 0 is valid and selects the standard port; a host of 200 bytes passes, one of 201
        // does not. A null or empty host brings back the endpoint's own.
        if (port < 0 || port > 65535 || (host && std::strlen(host) > kHostLimit))
            return QV_ERR_INVALID_ARG;
        std::string next = host ? host : "";
        std::lock_guard<std::mutex> hold(session.uploadServiceLock);
        session.uploadServiceHost.swap(next);
        session.uploadServicePort = port;
        return QV_OK;
    });
}
