// The call frame every export follows.  An export states only what is its
// own: an ExportSpec (trace name, copy mode, results of a failed check and of
// a failed call) and a body that checks its arguments, sends its operation
// through Call::Send and turns the answer into the result.
#ifndef QV2_CORE_CALLFRAME_H
#define QV2_CORE_CALLFRAME_H

#include "core/result.h"
#include "core/session.h"
#include "core/trace.h"
#include "protocol/transport.h"

#include <utility>

namespace qv {

// failedCall value of the exports that translate the runtime error.
constexpr int kTranslateError = -1;

struct ExportSpec {
    const char *traceName;
    bool copyMode;                  // honours copyContextPerCall
    int failedCall = QV_ERR_CALL;   // result of a failed call, or kTranslateError
    int badArgument = QV_ERR_INVALID_ARG;
    bool traceFailedCall = true;
};

inline bool HasText(const char *s) { return s && *s; }

// The generated calls take char*; they only read it.
inline char *Arg(const char *s) { return const_cast<char *>(s); }
template <class T> T &&Arg(T &&v) { return std::forward<T>(v); }

class Call {
public:
    Call(QVSession &session, struct soap *ctx, const ExportSpec &spec) : session_(session), ctx_(ctx), spec_(spec) {}

    QVSession &Session() const { return session_; }
    struct soap *Context() const { return ctx_; }
    int SessionId() const { return session_.sessionId; }
    bool OnPrivateCopy() const { return ctx_ != &session_.soap; }
    const ExportSpec &Spec() const { return spec_; }

    // A failed argument check.
    QVResult Invalid() const { return spec_.badArgument; }

    // Sends the operation `op` (a generated soap_call_...) to the session's
    // endpoint without SOAPAction; the arguments follow the context, endpoint
    // and action.  False when the call failed (see Failed()).
    template <class Op, class... Args> bool Send(Op op, Args &&...args)
    {
        return SendTo(session_.endpointUrl.c_str(), nullptr, op, std::forward<Args>(args)...);
    }
    template <class Op, class... Args> bool SendTo(const char *endpoint, const char *action, Op op, Args &&...args)
    {
        const int rc = op(ctx_, endpoint, action, Arg(std::forward<Args>(args))...);
        runtimeError_ = rc == SOAP_OK ? kErrOk : RuntimeError(ctx_, rc);
        return rc == SOAP_OK;
    }

    int LastRuntimeError() const { return runtimeError_; }

    // The export's result for the call that just failed, after its trace line.
    QVResult Failed() const
    {
        if (spec_.traceFailedCall)
            TraceSOAPFault(spec_.traceName);
        return spec_.failedCall == kTranslateError ? MapSoapError(runtimeError_) : spec_.failedCall;
    }

    // A text from the answer that the caller receives by pointer: valid until
    // the session is closed, also when the call ran on a private copy.
    const char *Keep(const char *text);

private:
    QVSession &session_;
    struct soap *ctx_;
    const ExportSpec &spec_;
    int runtimeError_ = kErrOk;
};

// A private copy of the session's context for one call, released with all it holds.
struct soap *CopyContext(QVSession &session);
void ReleaseCopy(struct soap *copy);

template <class Body> QVResult RunExport(QVSessionHandle handle, const ExportSpec &spec, Body &&body)
{
    if (!handle)
        return spec.badArgument;
    QVSession &session = *handle;
    struct soap *ctx = &session.soap;
    if (spec.copyMode && session.copyContextPerCall) {
        ctx = CopyContext(session);
        if (!ctx)
            return QV_ERR_EXCEPTION;
    }
    QVResult result;
    if (!session.sessionId) {
        result = spec.badArgument;
    } else {
        try {
            Call call(session, ctx, spec);
            result = body(call);
        } catch (...) {
            TraceSOAPFault(spec.traceName);
            result = QV_ERR_EXCEPTION;
        }
    }
    if (ctx != &session.soap)
        ReleaseCopy(ctx);
    return result;
}

} // namespace qv

#endif
