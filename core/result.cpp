/*
 * Turns runtime errors into result codes and result codes into text. MapSoapError reduces an error
 * number to a QVResult; the two exported functions look a code up in kResults through find and
 * return its name or its description. A new result code needs a row in that table, or callers get
 * the fallback texts.
 */
#include "core/result.h"

#include "core/callframe.h"
#include "protocol/transport.h"

namespace qv {
namespace {

// Both texts are string literals, so the exports hand out the pointers without a copy and the
// caller must not free them.
struct ResultInfo {
    QVResult code;
    const char *name;
    const char *description;
};

// The one table of result codes: names and explanations for callers, the CLI and tests.
const ResultInfo kResults[] = {
    {QV_OK, "QV_OK", "success"},
    {QV_ERR_FAILED, "QV_ERR_FAILED", "the server answered, but the operation did not succeed"},
    {QV_ERR_CALL, "QV_ERR_CALL",
     "the call could not be completed (connection, HTTP or TLS failure; for most calls also an unreadable answer or a "
     "server fault)"},
    {QV_ERR_NOT_IMPLEMENTED, "QV_ERR_NOT_IMPLEMENTED", "the server does not implement this operation"},
    {QV_ERR_EXCEPTION, "QV_ERR_EXCEPTION", "an exception was caught inside the library"},
    {QV_ERR_CALLBACK, "QV_ERR_CALLBACK", "a callback refused at least one record"},
    {QV_ERR_INVALID_ARG, "QV_ERR_INVALID_ARG",
     "an argument or the session is invalid, or the answer could not be read"},
    {QV_ERR_VERSION, "QV_ERR_VERSION", "the server's interface version is not compatible"},
    {QV_ERR_LOGIN, "QV_ERR_LOGIN", "the server refused the login"},
    {QV_ERR_UPLOAD, "QV_ERR_UPLOAD", "uploading a file failed"},
    {QV_ERR_SOAP, "QV_ERR_SOAP", "the SOAP layer reported a failure"},
};

const ResultInfo *find(QVResult code)
{
    for (const ResultInfo &r : kResults)
        if (r.code == code)
            return &r;
    return nullptr;
}

} // namespace

QVResult MapSoapError(int runtimeError)
{
    switch (runtimeError) {
    case kErrOk: return QV_OK;
    case kErrServerFault: return QV_ERR_FAILED;
    // Tag, type and syntax errors share the code of a bad argument; its description in the table
    // covers an unreadable answer for that reason.
    case kErrTagMismatch:
    case kErrType:
    case kErrSyntax: return QV_ERR_INVALID_ARG;
    case kErrNoMethod: return QV_ERR_NOT_IMPLEMENTED;
    case kErrTcp:
    case kErrHttp:
    case kErrTls: return QV_ERR_CALL;
    default: return QV_ERR_SOAP;
    }
}

} // namespace qv

extern "C" QV_API const char *QV_CALL QVResultName(QVResult result)
{
    return qv::RunLocal<qv::LocalExport::QVResultName>([&]() noexcept {
        // The code comes from the caller and may have no row; find then gives null, and a fixed
        // text is returned instead of a null pointer.
        const qv::ResultInfo *r = qv::find(result);
        return r ? r->name : "QV_UNKNOWN";
    });
}

extern "C" QV_API const char *QV_CALL QVResultDescription(QVResult result)
{
    return qv::RunLocal<qv::LocalExport::QVResultDescription>([&]() noexcept {
        const qv::ResultInfo *r = qv::find(result);
        return r ? r->description : "unknown result code";
    });
}
