// Workflow web data: the server writes it to a path of its own, sends it as
// an attachment, or takes it from a path or an uploaded file; and workflows
// attached to jobs.
#include "transfer/fetch.h"
#include "transfer/upload.h"

#include "platform/files.h"

#include <iterator>

namespace qv {
namespace {

// ---- web data written by the server to its own path ------------------------

using WriteOperation = int (*)(struct soap *, const char *, const char *, int, char *key, char *webDataFile,
                               char *imageDir, int *result);

// Pairs an export with the server operation that does its work, so one body, runWrite, can serve
// each export listed in kWrite.
struct WriteRow {
    Export which;
    // The operation must have exactly the WriteOperation parameter list; one that takes other
    // arguments cannot join this table and needs a body of its own.
    WriteOperation op;
};

constexpr WriteRow kWrite[] = {
    {Export::QVGetModulesForWorkflow, soap_call_qv2__GetWebDataForWorkflow},
    {Export::QVGetWorkflowDataForJob, soap_call_qv2__GetWebDataForJob},
};

// Only the target is checked; a null key or image folder is left out.
template <Export which>
QVResult runWrite(QVSessionHandle handle, const char *key, const char *webDataFile, const char *imageDir)
{
    // The row is looked up while compiling, from the template argument: QVGetWorkflowDataForJob
    // gives index 1, the second row. An export without a row stops the build at the assertion
    // below instead of reading past the table at run time.
    constexpr size_t index = RowIndexOf(kWrite, which);
    static_assert(index < std::size(kWrite), "a web data export has one row in kWrite");
    const WriteRow &row = kWrite[index];
    return RunExport(handle, row.which, [&](Call &call) -> QVResult {
        // A null or empty target is refused before anything is sent.
        if (!HasText(webDataFile))
            return call.Invalid();
        int result = 0;
        return call.Send(row.op, call.SessionId(), key, webDataFile, imageDir, &result) ? QV_OK : call.Failed();
    });
}

// ---- web data as an attachment ------------------------------------------------

// ---- setting a job's web data ---------------------------------------------------

// Job id, a path, and something of that name here (a directory passes).
bool setArgsValid(const char *jobId, const char *path)
{
    // The order matters: HasText(path) runs first, so PathExists is not reached with a null or
    // empty path.
    return HasText(jobId) && HasText(path) && platform::PathExists(path);
}

// Last step of both setters. The path is sent as text for the server to resolve, so the caller
// must pass one that means something there: the user's own path in the plain export, the path the
// upload returned in the DIME one.
QVResult setWebData(Call &call, const char *jobId, const char *path)
{
    int result = 0;
    return call.Send(soap_call_qv2__SetWebDataForJob, call.SessionId(), jobId, path, &result) ? QV_OK : call.Failed();
}

} // namespace
} // namespace qv

using namespace qv;

extern "C" QV_API QVResult QV_CALL QVGetModulesForWorkflow(QVSessionHandle s, const char *workflow,
                                                           const char *webDataFile, const char *imageDir)
{
    return runWrite<Export::QVGetModulesForWorkflow>(s, workflow, webDataFile, imageDir);
}

extern "C" QV_API QVResult QV_CALL QVGetWorkflowDataForJob(QVSessionHandle s, const char *jobId,
                                                           const char *webDataFile, const char *imageDir)
{
    return runWrite<Export::QVGetWorkflowDataForJob>(s, jobId, webDataFile, imageDir);
}

extern "C" QV_API QVResult QV_CALL QVGetModulesForWorkflow_DIME(QVSessionHandle s, const char *workflow,
                                                                const char *localPath)
{
    // The arguments are not checked here; they go to FetchFile as they came, along with the
    // operation that belongs to this export.
    return FetchFile(s, Export::QVGetModulesForWorkflow_DIME, false, workflow, localPath,
                     soap_call_qv2__GetWebDataForWorkflow_DIME);
}

extern "C" QV_API QVResult QV_CALL QVGetWorkflowDataForJob_DIME(QVSessionHandle s, const char *jobId,
                                                                const char *localPath)
{
    return FetchFile(s, Export::QVGetWorkflowDataForJob_DIME, false, jobId, localPath,
                     soap_call_qv2__GetWebDataForJob_DIME);
}

extern "C" QV_API QVResult QV_CALL QVSetWorkflowDataForJob(QVSessionHandle s, const char *jobId,
                                                           const char *webDataFile)
{
    // No file content travels in this variant, only the path. It must also exist as seen from this
    // machine, or the call is refused before sending.
    return RunExport(s, Export::QVSetWorkflowDataForJob, [&](Call &call) -> QVResult {
        if (!setArgsValid(jobId, webDataFile))
            return call.Invalid();
        return setWebData(call, jobId, webDataFile);
    });
}

extern "C" QV_API QVResult QV_CALL QVSetWorkflowDataForJob_DIME(QVSessionHandle s, const char *jobId,
                                                                const char *localPath)
{
    return RunExport(s, Export::QVSetWorkflowDataForJob_DIME, [&](Call &call) -> QVResult {
        if (!setArgsValid(jobId, localPath))
            return call.Invalid();
        // Two server calls in a fixed order: the upload comes first because its answer supplies
        // the path that setWebData sends. Each outcome other than kSent returns before the second
        // call.
        const UploadOutcome sent = UploadToStaging(call, localPath, ProgressOf(call.Session()));
        if (sent.status == UploadStatus::kNotOpened)
            return call.Refuse(QV_ERR_FAILED, sent.problem + "; nothing was sent");
        // Kept apart from kNotOpened because here the call itself failed and Call::Failed has the
        // details, while a file that could not be opened is explained only by sent.problem.
        if (sent.status == UploadStatus::kCallFailed)
            return call.Failed();
        // The server's copy must fit the path buffer the service works with.
        if (sent.serverPath.empty())
            return call.Refuse(QV_ERR_FAILED, "the server answered no path for the uploaded " + std::string(localPath));
        // One byte is kept for the terminating null: with a size of 100, a path of 99 bytes passes
        // and one of 100 is refused.
        if (sent.serverPath.size() >= QV_SERVER_PATH_SIZE)
            return call.Refuse(QV_ERR_FAILED, "the server's path of the uploaded file is " +
                                                  std::to_string(sent.serverPath.size()) + " bytes; at most " +
                                                  std::to_string(QV_SERVER_PATH_SIZE - 1) + " fit");
        // The pointer borrows from sent, which lives until this lambda returns and so outlasts the
        // call.
        return setWebData(call, jobId, sent.serverPath.c_str());
    });
}

extern "C" QV_API QVResult QV_CALL QVAddWorkflowToJob(QVSessionHandle s, const char *workflow, const char *jobId)
{
    return RunExport(s, Export::QVAddWorkflowToJob, [&](Call &call) -> QVResult {
        if (!HasText(workflow) || !HasText(jobId))
            return call.Invalid();
        int result = 0;
        // The operation takes the job before the workflow, the reverse of the export's parameters.
        // Both are plain strings, so the compiler would not notice a swap.
        if (!call.Send(soap_call_qv2__AttachWorkflowToJob, call.SessionId(), jobId, workflow, &result))
            return call.Failed();
        // A completed call is not enough: only an answer of exactly 1 counts as attached. Starting
        // from 0 makes a result left unset a failure.
        return result == 1 ? QV_OK : QV_ERR_FAILED;
    });
}
