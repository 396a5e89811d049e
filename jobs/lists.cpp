// Job lists: the records go to the caller's callback one by one.
#include "core/callframe.h"
#include "jobs/delivery.h"

namespace qv {
namespace {

// A list export: `op` is sent with the session and `args`, its records go to the callback.
template <class Response, class Op, class... Args>
QVResult listJobs(QVSessionHandle handle, Export which, bool argsValid, QVJobRecordCallback callback, void *user, Op op,
                  Args... args)
{
    // The check, the request and the delivery all run in this one body, so the five exports below
    // differ only in response type, operation and arguments.
    return RunExport(handle, which, [&](Call &call) -> QVResult {
        // A null callback or a bad argument ends the call before any request goes out. Numbers
        // such as start and end are not checked here; they reach the server as given.
        if (!argsValid || !callback)
            return call.Invalid();
        Response out{};
        // The arguments land between the session id and the response, so an export must list them
        // in the order of the operation's own parameters: two swapped ints would still compile.
        if (!call.Send(op, call.SessionId(), args..., &out))
            return call.Failed();
        return DeliverEach(out._return, [&](int i, const qv2__JobRecord &r) {
            // Filled by position, so the order must match the fields of QVJobSummary. It lives on
            // the stack for one record, so a callback must not keep the pointer after it returns.
            const QVJobSummary summary{r.jobid, r.hotfolder, r.message, r.progress, r.status};
            return callback(i, &summary, user);
        });
    });
}

} // namespace
} // namespace qv

using namespace qv;

extern "C" QV_API QVResult QV_CALL QVGetTrackerJobRecords(QVSessionHandle s, int start, int end,
                                                          QVJobRecordCallback callback, void *user)
{
    return listJobs<qv2__getTrackerJobRecordsResponse>(s, Export::QVGetTrackerJobRecords, true, callback, user,
                                                       soap_call_qv2__getTrackerJobRecords, start, end);
}

extern "C" QV_API QVResult QV_CALL QVGetTrackerJobRecordsInHotFolder(QVSessionHandle s, int start, int end,
                                                                     const char *hotFolder,
                                                                     QVJobRecordCallback callback, void *user)
{
    // The folder's text is tested here, but a null or empty one is refused inside listJobs, so
    // that result too comes through RunExport.
    return listJobs<qv2__getTrackerJobRecordsInHotFolderResponse>(
        s, Export::QVGetTrackerJobRecordsInHotFolder, HasText(hotFolder), callback, user,
        soap_call_qv2__getTrackerJobRecordsInHotFolder, start, end, hotFolder);
}

extern "C" QV_API QVResult QV_CALL QVGetLogJobRecords(QVSessionHandle s, int start, int end,
                                                      QVJobRecordCallback callback, void *user)
{
    return listJobs<qv2__getLogJobRecordsResponse>(s, Export::QVGetLogJobRecords, true, callback, user,
                                                   soap_call_qv2__getLogJobRecords, start, end);
}

extern "C" QV_API QVResult QV_CALL QVListAllJobs(QVSessionHandle s, int start, int count, QVJobRecordCallback callback,
                                                 void *user)
{
    return listJobs<qv2__listAllJobsResponse>(s, Export::QVListAllJobs, true, callback, user,
                                              soap_call_qv2__listAllJobs, start, count);
}

extern "C" QV_API QVResult QV_CALL QVListMyJobs(QVSessionHandle s, int userID, int onlyJobsICreated, int team,
                                                int start, int count, int direction, int TypeofJobs, int closedJobsflag,
                                                QVJobRecordCallback callback, void *user)
{
    // Eight ints in a row, passed on unchanged; the compiler cannot notice if two change places.
    return listJobs<qv2__listMyJobsResponse>(s, Export::QVListMyJobs, true, callback, user, soap_call_qv2__listMyJobs,
                                             userID, onlyJobsICreated, team, start, count, direction, TypeofJobs,
                                             closedJobsflag);
}
