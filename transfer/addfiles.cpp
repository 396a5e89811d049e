// Adding files to a job: a file the server can reach by its path, or a local
// file uploaded first to the upload service beside the server.
#include "core/callframe.h"
#include "transfer/paths.h"
#include "transfer/upload.h"

#include <cstring>

namespace qv {
namespace {

// A file name must fit a file system's 255 bytes; a cut name would be another file.
constexpr size_t kActualNameLimit = 256;
constexpr int kInformative = 0;
constexpr int kLogoutAfterCancel = 2; // seconds

// The checks of all four: job id, file, then `reserved` where the export has one.
template <class Body>
QVResult runAddFiles(QVSessionHandle handle, Export which, const char *jobId, const char *file, bool reservedValid,
                     Body &&body)
{
    return RunExport(handle, which, [&](Call &call) -> QVResult {
        if (!HasText(jobId) || !HasText(file) || !reservedValid)
            return call.Invalid();
        return body(call);
    });
}

QVResult addResult(int result)
{
    return result == 1 ? QV_OK : QV_ERR_FAILED;
}

// Logs out of the upload service when it goes, whatever path was taken.
class UploadSession {
public:
    UploadSession() = default;
    ~UploadSession() { Close(); }
    UploadSession(const UploadSession &) = delete;
    UploadSession &operator=(const UploadSession &) = delete;
    QVSessionHandle *Out() { return &handle_; }
    QVSession &Get() const { return *handle_; } // ours until Close
    void Close()
    {
        if (handle_)
            QVCloseSession(handle_); // its result does not change ours
        handle_ = nullptr;
    }

private:
    QVSessionHandle handle_ = nullptr;
};

// Uploads localPath to the upload service as `name` for the job, then adds
// the server's copy to the job through the caller's session.
QVResult addByUpload(Call &call, const char *jobId, const char *localPath, const std::string &name, int fileType)
{
    QVSession &session = call.Session();
    const UploadAccount account = CurrentUploadAccount();
    const std::string server = UploadServiceAddress(session);
    UploadSession upload;
    const QVResult opened =
        OpenSessionCore(server.c_str(), account.user.c_str(), account.password.c_str(), session.uiLanguage.c_str(),
                        upload.Out(), false, kUploadServicePort, false, &session);
    if (opened != QV_OK)
        return call.Refuse(opened, "upload service: " + std::string(LastError::Get(nullptr)));
    Call uploadCall(upload.Get(), &upload.Get().soap, call.Settings());
    const ProgressTarget progress = ProgressOf(session);
    const UploadOutcome sent =
        UploadFile(uploadCall, soap_call_qv2__DimeFileUpload_WithPort, name.c_str(), jobId, localPath, progress);
    // A cancelled upload is not kept waiting by the logout of its upload session.
    if (progress.cancelEpoch && progress.cancelEpoch->load() != progress.cancelAt)
        ApplyTimeouts(&upload.Get().soap, kLogoutAfterCancel, kLogoutAfterCancel);
    if (sent.status == UploadStatus::kCallFailed)
        call.FailWith(uploadCall, "upload service: "); // reported once the upload session is gone
    upload.Close();                                    // logged out before the add, whatever the upload did
    if (sent.status == UploadStatus::kNotOpened)
        return call.Refuse(QV_ERR_FAILED, sent.problem + "; nothing was sent");
    if (sent.status == UploadStatus::kCallFailed)
        return call.Failed();
    int result = 0;
    if (!call.Send(soap_call_qv2__addFilesToJobfromMIS, call.SessionId(), jobId,
                   sent.hasPath ? sent.serverPath.c_str() : nullptr, fileType, &result))
        return call.Failed();
    return addResult(result);
}

} // namespace
} // namespace qv

using namespace qv;

extern "C" QV_API QVResult QV_CALL QVAddFilesToQuarveJob(QVSessionHandle s, const char *jobId, const char *file,
                                                         int fileType, void *reserved)
{
    return runAddFiles(s, Export::QVAddFilesToQuarveJob, jobId, file, reserved != nullptr, [&](Call &call) -> QVResult {
        int result = 0;
        if (!call.Send(soap_call_qv2__addFilesToJobfromMIS, call.SessionId(), jobId, file, fileType, &result))
            return call.Failed();
        return addResult(result);
    });
}

extern "C" QV_API QVResult QV_CALL QVAddFilesToQuarveJobEx(QVSessionHandle s, const char *jobId, const char *file,
                                                           const char *actualFileName, int fileType, void *reserved)
{
    return runAddFiles(s, Export::QVAddFilesToQuarveJobEx, jobId, file, reserved != nullptr,
                       [&](Call &call) -> QVResult {
                           const char *name = actualFileName ? actualFileName : GetFileNamePart(file);
                           if (std::strlen(name) >= kActualNameLimit)
                               return call.Invalid();
                           int result = 0;
                           if (!call.Send(soap_call_qv2__addFilesToJobfromMISEx, call.SessionId(), jobId, file, name,
                                          fileType, &result))
                               return call.Failed();
                           return addResult(result);
                       });
}

extern "C" QV_API QVResult QV_CALL QVAddFilesToQuarveJob_DIME(QVSessionHandle s, const char *jobId,
                                                              const char *localPath, int fileType, void *reserved)
{
    return runAddFiles(s, Export::QVAddFilesToQuarveJob_DIME, jobId, localPath, reserved != nullptr,
                       [&](Call &call) -> QVResult {
                           return addByUpload(call, jobId, localPath, GetUploadBaseName(localPath), fileType);
                       });
}

extern "C" QV_API QVResult QV_CALL QVAddFilesToQuarveJob_DIMEEx(QVSessionHandle s, const char *jobId,
                                                                const char *localPath, const char *actualFileName,
                                                                int fileType)
{
    return runAddFiles(s, Export::QVAddFilesToQuarveJob_DIMEEx, jobId, localPath, true, [&](Call &call) -> QVResult {
        // A file named by the caller is added as informative, whatever type was asked for.
        if (HasText(actualFileName))
            return addByUpload(call, jobId, localPath, actualFileName, kInformative);
        return addByUpload(call, jobId, localPath, GetUploadBaseName(localPath), fileType);
    });
}
