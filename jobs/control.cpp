// Job control: one operation for one job, from a single table.
#include "core/callframe.h"

namespace qv {
namespace {

// Every control operation as (session, job id, one integer of the export, result).
using ControlOp = int (*)(struct soap *, const char *, const char *, int session, char *jobid, int extra, int *result);

template <int (*Op)(struct soap *, const char *, const char *, int, char *, int *)>
int jobOnly(struct soap *soap, const char *endpoint, const char *action, int session, char *jobid, int, int *result)
{
    return Op(soap, endpoint, action, session, jobid, result);
}

// The user id travels before the job id.
int resubmit(struct soap *soap, const char *endpoint, const char *action, int session, char *jobid, int userId,
             int *result)
{
    return soap_call_qv2__resubmitJob(soap, endpoint, action, session, userId, jobid, result);
}

// Approves without naming a module or a previous result file (null texts are left out).
int approve(struct soap *soap, const char *endpoint, const char *action, int session, char *jobid, int,
            int *result)
{
    return soap_call_qv2__approveJob(soap, endpoint, action, session, jobid, nullptr, nullptr, 1, result);
}

enum class ResultRule { kOneMeansDone, kAnswerIsEnough };

struct ControlRow {
    Export which;
    ControlOp op;
    ResultRule rule;
};

enum ControlExport { kClose, kProcess, kCancel, kPause, kResume, kResubmit, kInteract, kDelete, kApprove, kExecute };

const ControlRow kControl[] = {
    {Export::QVCloseJob, soap_call_qv2__removeJob, ResultRule::kOneMeansDone},
    {Export::QVProcessJob, jobOnly<soap_call_qv2__processJob>, ResultRule::kOneMeansDone},
    {Export::QVCancelJob, jobOnly<soap_call_qv2__cancelJob>, ResultRule::kAnswerIsEnough},
    {Export::QVPauseJob, jobOnly<soap_call_qv2__pauseJob>, ResultRule::kAnswerIsEnough},
    {Export::QVResumeJob, jobOnly<soap_call_qv2__resumeJob>, ResultRule::kAnswerIsEnough},
    {Export::QVResubmitJob, resubmit, ResultRule::kAnswerIsEnough},
    {Export::QVInteractJob, jobOnly<soap_call_qv2__interactJob>, ResultRule::kAnswerIsEnough},
    {Export::QVDeleteJob, jobOnly<soap_call_qv2__deleteJob>, ResultRule::kAnswerIsEnough},
    {Export::QVApproveJob, approve, ResultRule::kAnswerIsEnough},
    {Export::QVExecuteJob, jobOnly<soap_call_qv2__executeJob>, ResultRule::kAnswerIsEnough},
};
static_assert(sizeof kControl / sizeof kControl[0] == kExecute + 1, "one row per control export");

QVResult runControl(ControlExport which, QVSessionHandle handle, const char *jobId, int extra = 0)
{
    const ControlRow &row = kControl[which];
    return RunExport(handle, row.which, [&](Call &call) -> QVResult {
        if (!HasText(jobId))
            return call.Invalid();
        int result = 0;
        if (!call.Send(row.op, call.SessionId(), jobId, extra, &result))
            return call.Failed();
        return row.rule == ResultRule::kOneMeansDone && result != 1 ? QV_ERR_FAILED : QV_OK;
    });
}

} // namespace
} // namespace qv

using qv::runControl;

extern "C" QV_API QVResult QV_CALL QVCloseJob(QVSessionHandle s, const char *jobId, int status)
{
    return runControl(qv::kClose, s, jobId, status);
}

extern "C" QV_API QVResult QV_CALL QVResubmitJob(QVSessionHandle s, int userId, const char *jobId)
{
    return runControl(qv::kResubmit, s, jobId, userId);
}

// The exports that take the job id alone.
#define QV2_JOB_ID_EXPORT(Name, row)                                                                               \
    extern "C" QV_API QVResult QV_CALL Name(QVSessionHandle s, const char *jobId) { return runControl(row, s, jobId); }

QV2_JOB_ID_EXPORT(QVProcessJob, qv::kProcess)
QV2_JOB_ID_EXPORT(QVCancelJob, qv::kCancel)
QV2_JOB_ID_EXPORT(QVPauseJob, qv::kPause)
QV2_JOB_ID_EXPORT(QVResumeJob, qv::kResume)
QV2_JOB_ID_EXPORT(QVInteractJob, qv::kInteract)
QV2_JOB_ID_EXPORT(QVDeleteJob, qv::kDelete)
QV2_JOB_ID_EXPORT(QVApproveJob, qv::kApprove)
QV2_JOB_ID_EXPORT(QVExecuteJob, qv::kExecute)
