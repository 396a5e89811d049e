// Job documents: detail XML, notes, audit trail, JDF ticket, comment XML and
// the file list.
#include "core/callframe.h"
#include "jobs/delivery.h"
#include "jobs/status.h"

#include <cstdlib>
#include <string>

namespace qv {
namespace {

// Where a document call goes: the session's own endpoint and number, or the
// caller's endpoint, SOAPAction and session number (the comment calls).
struct Route {
    // When true, Send ignores the other three fields and takes the session number from the call.
    bool own;
    const char *endpoint;
    const char *action;
    int session;

    // Puts the session number in front of the arguments, so callers pass only what follows it: the
    // job id, the parameters and the place for the answer.
    template <class Op, class... Args>
    bool Send(Call &call, Op op, Args &&...args) const
    {
        if (own)
            return call.Send(op, call.SessionId(), std::forward<Args>(args)...);
        return call.SendTo(endpoint, action, op, session, std::forward<Args>(args)...);
    }
};

// The nulls and the 0 are fillers that are never read, because own is true.
constexpr Route kOwnRoute{true, nullptr, nullptr, 0};
Route callerRoute(const char *endpoint, const char *action, int session)
{
    return {false, endpoint, action, session};
}

// The frame of every document export: the job id is required, then the
// export's own checks (argsValid), then its body.
template <class Body>
QVResult runDocument(QVSessionHandle handle, Export which, const char *jobId, bool argsValid, Body &&body)
{
    return RunExport(handle, which, [&](Call &call) -> QVResult {
        // argsValid was worked out by the export before this frame was entered, so it can depend
        // only on the export's own arguments. A failed check returns before the body runs, and no
        // request is made.
        if (!HasText(jobId) || !argsValid)
            return call.Invalid();
        return body(call);
    });
}

// A text-out getter: op(session, jobId, params..., &text), the text kept for the caller.
template <class Op, class... Params>
QVResult getText(QVSessionHandle handle, Export which, const Route &route, const char *jobId, bool argsValid,
                 const char **out, Op op, Params... params)
{
    // The out pointer is checked together with the export's own conditions, so the write to *out
    // below needs no test of its own.
    return runDocument(handle, which, jobId, argsValid && out, [&](Call &call) -> QVResult {
        // Stays null if the answer carries no text; that is not treated as a failure here, and the
        // null goes to Keep like any other text. When the call fails, *out is not written.
        char *text = nullptr;
        if (!route.Send(call, op, jobId, params..., &text))
            return call.Failed();
        *out = call.Keep(text);
        return QV_OK;
    });
}

// Says whether a result of 0 from a call that went through is reported as QV_ERR_FAILED or passed
// over. A call that failed is reported under either rule.
enum class SetRule { kZeroFails, kResultIgnored };

// An export that sends a text: op(session, jobId, params..., &result), the
// result judged by `rule`.
template <class Op, class... Params>
QVResult putText(QVSessionHandle handle, Export which, const Route &route, const char *jobId, bool argsValid,
                 SetRule rule, Op op, Params... params)
{
    return runDocument(handle, which, jobId, argsValid, [&](Call &call) -> QVResult {
        // The 0 matters under kZeroFails: a result that the call leaves unset is reported as a
        // failure, not as success.
        int result = 0;
        if (!route.Send(call, op, jobId, params..., &result))
            return call.Failed();
        // A result of 0 gives QV_ERR_FAILED under kZeroFails and QV_OK under kResultIgnored; a
        // result of 5 gives QV_OK under both.
        return rule == SetRule::kZeroFails && result == 0 ? QV_ERR_FAILED : QV_OK;
    });
}

// Accepts the whole range from QV_XML_JOBINFO to QV_XML_JOBNOTES, both ends included. A new blob
// type numbered outside these bounds is refused until the bounds are changed.
bool isBlobType(int blobType)
{
    return blobType >= QV_XML_JOBINFO && blobType <= QV_XML_JOBNOTES;
}

// The caller's copy of the file list; null when it cannot be allocated.
QVJobFileEntry *copyFiles(const qv2__FileInfo *files, int n)
{
    // n must be above 0: calloc may return null for a size of zero, which the caller would take
    // for lack of memory. The block starts zeroed, so bytes not written below are 0.
    auto *out = static_cast<QVJobFileEntry *>(std::calloc(static_cast<size_t>(n), sizeof(QVJobFileEntry)));
    if (!out)
        return nullptr;
    for (int i = 0; i < n; ++i) {
        out[i].fileIndex = files[i].fileIndex;
        // The path goes into a fixed array inside the entry, so its size is passed along. The
        // entry therefore holds its own text and does not point into the decoded answer.
        CopyText(out[i].path, sizeof out[i].path, files[i].filePath);
        out[i].fileSize = files[i].fileSize;
    }
    // Ownership passes to the caller; nothing in this file frees the block.
    return out;
}

} // namespace
} // namespace qv

using namespace qv;

extern "C" QV_API QVResult QV_CALL QVGetJobDetailXML(QVSessionHandle s, const char *jobId, int blobType,
                                                     const char **xml)
{
    return getText(s, Export::QVGetJobDetailXML, kOwnRoute, jobId, isBlobType(blobType), xml,
                   soap_call_qv2__GetJobDetailXML, blobType);
}

extern "C" QV_API QVResult QV_CALL QVSetJobDetailXML(QVSessionHandle s, const char *jobId, int blobType,
                                                     const char *xml)
{
    // Unlike the notes and ticket setters, this one refuses an empty text as well as a null one.
    return putText(s, Export::QVSetJobDetailXML, kOwnRoute, jobId, isBlobType(blobType) && HasText(xml),
                   SetRule::kResultIgnored, soap_call_qv2__SetJobDetailXML, blobType, xml);
}

extern "C" QV_API QVResult QV_CALL QVGetJobUNCPath(QVSessionHandle s, const char *jobId, const char *path)
{
    return putText(s, Export::QVGetJobUNCPath, kOwnRoute, jobId, path != nullptr, SetRule::kResultIgnored,
                   soap_call_qv2__getJobUNCPath, path);
}

extern "C" QV_API QVResult QV_CALL QVGetNotes(QVSessionHandle s, const char *jobId, const char **notesXml)
{
    return getText(s, Export::QVGetNotes, kOwnRoute, jobId, true, notesXml, soap_call_qv2__getNotes);
}

extern "C" QV_API QVResult QV_CALL QVSetNotes(QVSessionHandle s, const char *jobId, const char *notesXml)
{
    // An empty text passes the check and is sent; only null is refused.
    return putText(s, Export::QVSetNotes, kOwnRoute, jobId, notesXml != nullptr, SetRule::kZeroFails,
                   soap_call_qv2__setNotesXML, notesXml);
}

extern "C" QV_API QVResult QV_CALL QVGetAuditTrail(QVSessionHandle s, const char *jobId, QVAuditCallback callback,
                                                   void *user)
{
    return runDocument(s, Export::QVGetAuditTrail, jobId, callback != nullptr, [&](Call &call) -> QVResult {
        qv2__getAuditTrailResponse out{};
        if (!call.Send(soap_call_qv2__getAuditTrail, call.SessionId(), jobId, &out))
            return call.Failed();
        // With three records and a callback that returns 1 for the second, the callback still runs
        // three times and the export returns QV_ERR_CALLBACK. With no records it is never called
        // and the export returns QV_OK.
        return DeliverEach(out._return, [&](int, const qv2__AuditRecord &r) {
            // The entry lives only for this one callback, so a callback that needs it later must
            // copy it rather than keep the pointer.
            const QVAuditEntry entry{r.module_name, r.module_status, r.start_time, r.end_time};
            return callback(&entry, user);
        });
    });
}

extern "C" QV_API QVResult QV_CALL QVSetAuditTrail(QVSessionHandle s, const char *jobId, const QVAuditEntry *entries,
                                                   unsigned int count)
{
    // The service has no way to take entries: it is asked for the trail, which is dropped.
    return runDocument(s, Export::QVSetAuditTrail, jobId, entries && count, [&](Call &call) -> QVResult {
        qv2__setAuditTrailResponse out{};
        return call.Send(soap_call_qv2__setAuditTrail, call.SessionId(), jobId, &out) ? QV_OK : call.Failed();
    });
}

// The three unnamed parameters are accepted but not used; the request goes to the session's own
// endpoint with its own number.
extern "C" QV_API QVResult QV_CALL QVGetJDFTicket(QVSessionHandle s, const char *, const char *, int, const char *jobId,
                                                  const char **ticket)
{
    return getText(s, Export::QVGetJDFTicket, kOwnRoute, jobId, true, ticket, soap_call_qv2__GetJDFTicket);
}

extern "C" QV_API QVResult QV_CALL QVSetJDFTicket(QVSessionHandle s, const char *, const char *, int, const char *jobId,
                                                  const char *ticket)
{
    return putText(s, Export::QVSetJDFTicket, kOwnRoute, jobId, ticket != nullptr, SetRule::kZeroFails,
                   soap_call_qv2__SetJDFTicket, ticket);
}

extern "C" QV_API QVResult QV_CALL QVGetCommentXML(QVSessionHandle s, const char *endpoint, const char *soapAction,
                                                   int sessionNumber, const char *jobId, const char **commentXml)
{
    // The endpoint must hold text, while the SOAPAction and the session number are passed on
    // unchecked. The handle is still needed for the frame, but its own session number is not sent.
    return getText(s, Export::QVGetCommentXML, callerRoute(endpoint, soapAction, sessionNumber), jobId,
                   HasText(endpoint), commentXml, soap_call_qv2__GetCommentXML);
}

extern "C" QV_API QVResult QV_CALL QVSetCommentXML(QVSessionHandle s, const char *endpoint, const char *soapAction,
                                                   int sessionNumber, const char *jobId, const char *commentXml)
{
    // Both texts are checked before anything is sent: an empty endpoint is refused, an empty
    // comment is not. A result of 0 counts as a failure.
    return putText(s, Export::QVSetCommentXML, callerRoute(endpoint, soapAction, sessionNumber), jobId,
                   HasText(endpoint) && commentXml, SetRule::kZeroFails, soap_call_qv2__SetCommentXML, commentXml);
}

extern "C" QV_API QVResult QV_CALL QVGetJobFileList(QVSessionHandle s, const char *jobId, int *count,
                                                    QVJobFileEntry **files)
{
    // Checked ahead of runDocument because *count is written before the frame is entered. From
    // then on -1 marks a failure, whichever step it came from, until the real number replaces it.
    if (!count)
        return FinishUnsent(s, QV_ERR_INVALID_ARG, SettingsOf(Export::QVGetJobFileList), "no place for the count");
    *count = -1;
    return runDocument(s, Export::QVGetJobFileList, jobId, files != nullptr, [&](Call &call) -> QVResult {
        qv2__GetJobFileListResponse out{};
        if (!call.Send(soap_call_qv2__GetJobFileList, call.SessionId(), jobId, &out))
            return call.Failed();
        // A null array or a size of zero or less becomes 0, so copyFiles never sees a count it
        // cannot allocate for.
        const int n = out.aof.__ptr && out.aof.__size > 0 ? out.aof.__size : 0;
        if (n > 0) {
            // The list must be copied because the caller keeps it after the call. *files is set
            // only when there are entries: for an empty list *count becomes 0 and *files keeps its
            // old value, so callers must look at the count first.
            QVJobFileEntry *copy = copyFiles(out.aof.__ptr, n);
            // Returns with *count still -1 and *files untouched, so a list that could not be
            // copied cannot be mistaken for an empty one.
            if (!copy)
                return call.Refuse(QV_ERR_FAILED, "out of memory for the list of " + std::to_string(n) + " files");
            *files = copy;
        }
        *count = n;
        return QV_OK;
    });
}
