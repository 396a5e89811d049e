// A job's record and its status, both read from getJobInformation.
#include "core/callframe.h"
#include "jobs/status.h"

#include <cstring>
#include <string>

namespace qv {
namespace {

// Asks for the server's record of jobId and lets `use` turn it into the
// result; `use` also learns whether the answer names the job asked about
// (ids are compared case-sensitively, as the server keeps them).
template <class Use>
QVResult withRecord(QVSessionHandle handle, Export which, const char *jobId, const void *out, Use use)
{
    return RunExport(handle, which, [&](Call &call) -> QVResult {
        if (!HasText(jobId) || !out)
            return call.Invalid();
        qv2__JobRecord record{};
        if (!call.Send(soap_call_qv2__getJobInformation, call.SessionId(), jobId, &record))
            return call.Failed();
        const bool sameJob = record.jobid && !std::strcmp(record.jobid, jobId);
        const QVResult result = use(record, sameJob);
        if (result == QV_OK)
            return result;
        // The answer came, but not the record asked for.
        if (!sameJob)
            return call.Refuse(result, "the server answered the record of job \"" +
                                           std::string(record.jobid ? record.jobid : "") + "\", not of \"" + jobId +
                                           "\"");
        return call.Refuse(result, "the server's record of job \"" + std::string(jobId) + "\" has no job name");
    });
}

} // namespace
} // namespace qv

using namespace qv;

extern "C" QV_API QVResult QV_CALL QVGetJobInformation(QVSessionHandle s, const char *jobId, QVJobInfo *info)
{
    return withRecord(s, Export::QVGetJobInformation, jobId, info, [&](const qv2__JobRecord &record, bool sameJob) {
        FillJobInfo(*info, record);
        return sameJob ? QV_OK : QV_ERR_INVALID_ARG;
    });
}

extern "C" QV_API QVResult QV_CALL QVGetStatus(QVSessionHandle s, const char *jobId, int *statusCode)
{
    return withRecord(s, Export::QVGetStatus, jobId, statusCode, [&](const qv2__JobRecord &record, bool sameJob) {
        if (!record.jobName || !sameJob)
            return QV_ERR_INVALID_ARG;
        *statusCode = MapJobStatusFlags(ReadStatusFlags(record.status));
        return QV_OK;
    });
}

extern "C" QV_API bool QV_CALL QVIsJobActive(QVSessionHandle, const QVJobInfo *info)
{
    return RunLocal<LocalExport::QVIsJobActive>(
        [&]() noexcept { return info && IsActiveStatusCode(info->statusCode); });
}
