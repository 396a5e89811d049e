// Job output: the server's path of the output file, a copy of it, or the
// file itself as an attachment.
#include "transfer/fetch.h"
#include "transfer/files.h"

#include <cstring>
#include <string>

namespace qv {
namespace {

// The frame of the two that do not download: job id, then where the answer goes.
template <class Body>
QVResult runOutput(QVSessionHandle handle, Export which, const char *jobId, bool targetValid, Body &&body)
{
    // Both checks come before `body`, so a bad argument never reaches the server.
    return RunExport(handle, which, [&](Call &call) -> QVResult {
        if (!HasText(jobId) || !targetValid)
            return call.Invalid();
        return body(call);
    });
}

} // namespace
} // namespace qv

using namespace qv;

// The caller's buffer must hold QV_SERVER_PATH_SIZE bytes. It is written only after all checks
// have passed, so a failed call leaves its content as it was.
extern "C" QV_API QVResult QV_CALL QVGetJobOutputFile(QVSessionHandle s, const char *jobId, char *outPath)
{
    return runOutput(s, Export::QVGetJobOutputFile, jobId, outPath != nullptr, [&](Call &call) -> QVResult {
        char *path = nullptr;
        if (!call.Send(soap_call_qv2__GetJobOutputFile, call.SessionId(), jobId, &path))
            return call.Failed();
        // Whole or not at all: a cut path would name another file.
        if (!path)
            return call.Refuse(QV_ERR_FAILED, "the server answered no output path");
        if (std::strlen(path) >= QV_SERVER_PATH_SIZE)
            return call.Refuse(QV_ERR_FAILED, "the output path the server answered is " +
                                                  std::to_string(std::strlen(path)) + " bytes; at most " +
                                                  std::to_string(QV_SERVER_PATH_SIZE - 1) + " fit");
        // The added 1 copies the terminator too, which is why a path of exactly
        // QV_SERVER_PATH_SIZE bytes is already refused above.
        std::memcpy(outPath, path, std::strlen(path) + 1);
        return QV_OK;
    });
}

// The server answers with a path, not with content: this process opens that path itself, so it
// must be readable from this machine. The copy goes through CopyFileReplacing, and newFileName
// keeps its old content on any failure.
extern "C" QV_API QVResult QV_CALL QVGetJobOutputFileEx(QVSessionHandle s, const char *jobId, const char *newFileName,
                                                        int *override)
{
    return runOutput(s, Export::QVGetJobOutputFileEx, jobId, HasText(newFileName), [&](Call &call) -> QVResult {
        qv2__JobOutputFileRecord answer{};
        if (!call.Send(soap_call_qv2__GetJobOutputFileEx, call.SessionId(), jobId, &answer))
            return call.Failed();
        if (!HasText(answer.pszJobOutputFile))
            return call.Refuse(QV_ERR_FAILED, "the server named no output file");
        // The callback and the cancel count are sampled here, so a cancel made while the copy runs
        // stops it and comes back as QV_ERR_FAILED.
        ProgressMeter meter(ProgressOf(call.Session()));
        std::string why;
        if (!CopyFileReplacing(answer.pszJobOutputFile, newFileName, &meter, &why))
            return call.Refuse(QV_ERR_FAILED, "copy the output file: " + why);
        // Stored only once the copy is in place. Options 1 and 2 pass unchanged, anything else,
        // say 5, becomes 0; a null `override` is skipped.
        StoreOverride(answer, override);
        return QV_OK;
    });
}

// FetchFile gets `true`, so an empty job id is refused before anything is sent. No override
// pointer is passed, so nothing is stored beyond the file.
extern "C" QV_API QVResult QV_CALL QVGetJobOutputFile_DIME(QVSessionHandle s, const char *jobId, const char *localPath)
{
    return FetchFile(s, Export::QVGetJobOutputFile_DIME, true, jobId, localPath, soap_call_qv2__GetJobOutputFile_DIME);
}

// `override` may be null, and it is not touched unless the download has already replaced
// localPath.
extern "C" QV_API QVResult QV_CALL QVGetJobOutputFile_DIMEEx(QVSessionHandle s, const char *jobId,
                                                             const char *localPath, int *override)
{
    return FetchFile(s, Export::QVGetJobOutputFile_DIMEEx, true, jobId, localPath,
                     soap_call_qv2__GetJobOutputFile_DIMEEx, override);
}
