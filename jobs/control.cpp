// Job control: one operation for one job, from a single table.
#include "core/callframe.h"

#include <iterator>

namespace qv {
namespace {

// Every control operation as (session, job id, one integer of the export, result).
using ControlOp = int (*)(struct soap *, const char *, const char *, int session, char *jobid, int extra, int *result);

// Adapts an operation that takes only a job id to the ControlOp shape by accepting the extra
// integer and dropping it. Op is a template argument, so each instantiation is a plain function
// whose address can sit in the constexpr table.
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
int approve(struct soap *soap, const char *endpoint, const char *action, int session, char *jobid, int, int *result)
{
    // The unnamed integer is the table's extra and is dropped; the 1 is the same for every
    // approval.
    return soap_call_qv2__approveJob(soap, endpoint, action, session, jobid, nullptr, nullptr, 1, result);
}

// Decides what the result integer means once the call itself has succeeded: kOneMeansDone accepts
// 1 alone, kAnswerIsEnough does not look at it.
enum class ResultRule { kOneMeansDone, kAnswerIsEnough };

struct ControlRow {
    Export which;
    ControlOp op;
    ResultRule rule;
};

// soap_call_qv2__removeJob stands here without an adapter because it already has the ControlOp
// shape; its extra is the status given to QVCloseJob.
constexpr ControlRow kControl[] = {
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
template <Export which>
QVResult runControl(QVSessionHandle handle, const char *jobId, int extra = 0)
{
    // The row is found at compile time. An index outside the table stops the build, so the access
    // to kControl below stays in range.
    constexpr size_t index = RowIndexOf(kControl, which);
    static_assert(index < std::size(kControl), "a control export has one row in kControl");
    const ControlRow &row = kControl[index];
    return RunExport(handle, row.which, [&](Call &call) -> QVResult {
        if (!HasText(jobId))
            return call.Invalid();
        // Starts at 0 so that, under kOneMeansDone, a result that was never filled in counts as a
        // failure.
        int result = 0;
        if (!call.Send(row.op, call.SessionId(), jobId, extra, &result))
            return call.Failed();
        // With a result of 0, QVCloseJob returns QV_ERR_FAILED while QVPauseJob returns QV_OK.
        return row.rule == ResultRule::kOneMeansDone && result != 1 ? QV_ERR_FAILED : QV_OK;
    });
}

} // namespace
} // namespace qv

using qv::Export;
using qv::runControl;

extern "C" QV_API QVResult QV_CALL QVCloseJob(QVSessionHandle s, const char *jobId, int status)
{
    return runControl<Export::QVCloseJob>(s, jobId, status);
}

extern "C" QV_API QVResult QV_CALL QVResubmitJob(QVSessionHandle s, int userId, const char *jobId)
{
    // The export takes the user id first, but runControl wants the job id first and the integer
    // last; resubmit then puts the user id in front again for the request.
    return runControl<Export::QVResubmitJob>(s, jobId, userId);
}

// The exports that take the job id alone.
#define QV2_JOB_ID_EXPORT(Name)                                                                                        \
  extern "C" QV_API QVResult QV_CALL Name(QVSessionHandle s, const char *jobId)                                        \
  {                                                                                                                    \
    return runControl<Export::Name>(s, jobId);                                                                         \
  }

// These exports leave extra at its default 0, which jobOnly and approve discard. An operation that
// uses its integer needs a written-out export, as QVCloseJob has, or it would send 0.
QV2_JOB_ID_EXPORT(QVProcessJob)
QV2_JOB_ID_EXPORT(QVCancelJob)
QV2_JOB_ID_EXPORT(QVPauseJob)
QV2_JOB_ID_EXPORT(QVResumeJob)
QV2_JOB_ID_EXPORT(QVInteractJob)
QV2_JOB_ID_EXPORT(QVDeleteJob)
QV2_JOB_ID_EXPORT(QVApproveJob)
QV2_JOB_ID_EXPORT(QVExecuteJob)
