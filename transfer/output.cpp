// Job output: the server's path of the output file, a copy of it, or the
// file itself as an attachment.
#include "transfer/fetch.h"
#include "transfer/files.h"

#include <cstring>

namespace qv {
namespace {

// The frame of the two that do not download: job id, then where the answer goes.
template <class Body>
QVResult runOutput(QVSessionHandle handle, Export which, const char *jobId, bool targetValid, Body &&body)
{
    return RunExport(handle, which, [&](Call &call) -> QVResult {
        if (!HasText(jobId) || !targetValid)
            return call.Invalid();
        return body(call);
    });
}

} // namespace
} // namespace qv

using namespace qv;

extern "C" QV_API QVResult QV_CALL QVGetJobOutputFile(QVSessionHandle s, const char *jobId, char *outPath)
{
    return runOutput(s, Export::QVGetJobOutputFile, jobId, outPath != nullptr, [&](Call &call) -> QVResult {
        char *path = nullptr;
        if (!call.Send(soap_call_qv2__GetJobOutputFile, call.SessionId(), jobId, &path))
            return call.Failed();
        // Whole or not at all: a cut path would name another file.
        if (!path || std::strlen(path) >= QV_SERVER_PATH_SIZE)
            return QV_ERR_FAILED;
        std::memcpy(outPath, path, std::strlen(path) + 1);
        return QV_OK;
    });
}

extern "C" QV_API QVResult QV_CALL QVGetJobOutputFileEx(QVSessionHandle s, const char *jobId, const char *newFileName,
                                                        int *override)
{
    return runOutput(s, Export::QVGetJobOutputFileEx, jobId, HasText(newFileName), [&](Call &call) -> QVResult {
        qv2__JobOutputFileRecord answer{};
        if (!call.Send(soap_call_qv2__GetJobOutputFileEx, call.SessionId(), jobId, &answer))
            return call.Failed();
        ProgressMeter meter(ProgressOf(call.Session()));
        if (!HasText(answer.pszJobOutputFile) || !CopyFileReplacing(answer.pszJobOutputFile, newFileName, &meter))
            return QV_ERR_FAILED;
        StoreOverride(answer, override);
        return QV_OK;
    });
}

extern "C" QV_API QVResult QV_CALL QVGetJobOutputFile_DIME(QVSessionHandle s, const char *jobId, const char *localPath)
{
    return FetchFile(s, Export::QVGetJobOutputFile_DIME, true, jobId, localPath, soap_call_qv2__GetJobOutputFile_DIME);
}

extern "C" QV_API QVResult QV_CALL QVGetJobOutputFile_DIMEEx(QVSessionHandle s, const char *jobId, const char *localPath,
                                                             int *override)
{
    return FetchFile(s, Export::QVGetJobOutputFile_DIMEEx, true, jobId, localPath, soap_call_qv2__GetJobOutputFile_DIMEEx, override);
}
