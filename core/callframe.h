// The call frames every export follows: RunExport for the exports that call
// the server, RunOpen and RunClose for the session's ends, RunLocal for the
// exports that stay inside the library.  An export states only what is its
// own: its row in export_list.h (trace name, copy mode, results of a failed
// check and of a failed call; for a local export how it takes its handle)
// and a body that checks its arguments, sends its operation through
// Call::Send and turns the answer into the result.
#ifndef QV2_CORE_CALLFRAME_H
#define QV2_CORE_CALLFRAME_H

#include "core/exports.h"
#include "core/keep_alive.h"
#include "core/last_error.h"
#include "core/result.h"
#include "core/session.h"
#include "core/trace.h"
#include "core/wire.h"
#include "protocol/transport.h"

#include <string>
#include <type_traits>
#include <utility>

namespace qv {

inline bool HasText(const char *s)
{
    return s && *s;
}

// The generated calls take char*; they only read it.
inline char *Arg(const char *s)
{
    return const_cast<char *>(s);
}
template <class T>
T &&Arg(T &&v)
{
    return std::forward<T>(v);
}

// One export's traffic on one context.  Every operation the library sends
// goes through Send or SendTo, so the runtime error that Failed() maps and
// traces is always that of the call that failed.
class Call {
public:
    Call(QVSession &session, struct soap *ctx, const ExportSettings &settings)
        : session_(session), ctx_(ctx), settings_(settings)
    {
    }

    QVSession &Session() const { return session_; }
    struct soap *Context() const { return ctx_; }
    int SessionId() const { return session_.sessionId; }
    bool OnPrivateCopy() const { return ctx_ != &session_.soap; }
    const ExportSettings &Settings() const { return settings_; }

    // A failed argument check: the bad-argument result, "<export>: <why>;
    // nothing was sent" as its text.
    QVResult Invalid(const char *why = "an argument is missing, empty or out of range") const
    {
        return Refuse(settings_.badArgument, NothingSent(settings_, why));
    }

    // Sends the operation `op` (a generated soap_call_...) to the session's
    // endpoint without SOAPAction; the arguments follow the context, endpoint
    // and action.  False when the call failed (see Failed()).
    template <class Op, class... Args>
    bool Send(Op op, Args &&...args)
    {
        return SendTo(session_.endpointUrl.c_str(), nullptr, op, std::forward<Args>(args)...);
    }
    template <class Op, class... Args>
    bool SendTo(const char *endpoint, const char *action, Op op, Args &&...args)
    {
        const bool kept = PrepareConnection(ctx_);
        int rc = op(ctx_, endpoint, action, Arg(args)...);
        // A kept connection that the server closed as the request went out:
        // once more on a new one, when nothing of the answer came.
        const bool again = rc != SOAP_OK && kept && MaySendAgain(ctx_, rc);
        if (again) {
            FlushWireTrace(ctx_); // the first attempt is a message of its own
            DropConnection(ctx_);
            BeginWireCall(ctx_);
            rc = op(ctx_, endpoint, action, Arg(args)...);
        }
        runtimeError_ = rc == SOAP_OK ? kErrOk : RuntimeError(ctx_, rc);
        // A timed-out or cancelled exchange failed as a connection does.
        if (rc != SOAP_OK && LastWireStop(ctx_) != WireStop::kNone)
            runtimeError_ = kErrTcp;
        if (rc != SOAP_OK)
            failure_ = (again ? SentAgainNote() : std::string()) + DescribeFailure(ctx_, endpoint, runtimeError_);
        FlushWireTrace(ctx_);
        return rc == SOAP_OK;
    }

    // A call that the runtime saw succeed but that failed all the same (an
    // upload whose file changed while it was sent); false, for Failed().
    bool FailWith(int runtimeError, std::string why)
    {
        runtimeError_ = runtimeError;
        failure_ = std::move(why);
        return false;
    }
    // The failure of another call made for this export (the upload session's).
    bool FailWith(const Call &other, const std::string &step)
    {
        return FailWith(other.runtimeError_, step + other.failure_);
    }

    // Why the call that just failed failed (the last error text it sets).
    const std::string &FailureText() const { return failure_; }

    // The export's result for the call that just failed, after its trace
    // line; the session's last error text says why.
    QVResult Failed() const
    {
        LastError::Set(&session_, failure_);
        if (settings_.traceFailedCall)
            TraceSOAPFault(settings_.traceName);
        return settings_.failedCall == kTranslateError ? MapSoapError(runtimeError_) : settings_.failedCall;
    }

    // A failure of the export's own making (a local file, an answer that
    // does not fit): the text for the last error, and `result`.
    QVResult Refuse(QVResult result, std::string why) const
    {
        LastError::Set(&session_, std::move(why));
        return result;
    }

    // A text from the answer that the caller receives by pointer: copied into
    // the session, so it stays valid until the session is closed, whichever
    // context decoded it (what a call decoded goes when the export returns).
    const char *Keep(const char *text) { return session_.Keep(text); }

private:
    QVSession &session_;
    struct soap *ctx_;
    const ExportSettings &settings_;
    int runtimeError_ = kErrOk;
    std::string failure_;
};

// The context one export runs on: a private copy of the session's context
// (its own connection, TLS state and memory), or the session's own.  When it
// goes, what the call decoded is freed; a private copy goes back to the
// session's pool of ready copies (core/context_pool.h), its connection
// closed unless the session keeps connections; the session's own keeps its
// connection when the runtime kept it alive.
class CallContext {
public:
    CallContext(QVSession &session, bool privateCopy);
    ~CallContext();
    CallContext(const CallContext &) = delete;
    CallContext &operator=(const CallContext &) = delete;
    struct soap *Get() const { return ctx_; } // null: no copy could be made

private:
    QVSession &session_;
    ContextPool::Lease lease_;
    struct soap *ctx_;
};

// Gives `result`; a failure that no step described gets the text of its result.
QVResult Finish(const QVSession *session, QVResult result);

// Gives `result` for a call that ended before anything was sent, with
// "<export>: <why>; nothing was sent" as the last error text of `session`.
QVResult FinishUnsent(const QVSession *session, QVResult result, const ExportSettings &settings,
                      const char *why) noexcept;

template <class Body>
QVResult RunExport(QVSessionHandle handle, const ExportSettings &settings, Body &&body)
{
    const SessionRef session = LiveSessions::Find(handle);
    if (!session)
        return FinishUnsent(handle, settings.badArgument, settings,
                            handle ? "not an open session (closed, or never opened)" : "no session given");
    LastError::Clear(session.get());
    CallContext ctx(*session, settings.copyMode && session->copyContextPerCall);
    if (!ctx.Get())
        return FinishUnsent(session.get(), QV_ERR_EXCEPTION, settings,
                            "out of memory for a private copy of the session's context");
    if (!session->sessionId)
        return FinishUnsent(session.get(), settings.badArgument, settings, "the session is not logged in");
    try {
        Call call(*session, ctx.Get(), settings);
        return Finish(session.get(), body(call));
    } catch (...) {
        TraceSOAPFault(settings.traceName);
        LastError::Set(session.get(), DescribeCaughtException());
        return Finish(session.get(), QV_ERR_EXCEPTION);
    }
}

template <class Body>
QVResult RunExport(QVSessionHandle handle, Export which, Body &&body)
{
    return RunExport(handle, SettingsOf(which), std::forward<Body>(body));
}

// ---- the session's ends ----------------------------------------------------

// A new session record on its way to the caller: handed over when the open
// succeeds, else released with its context.
struct Opening {
    SessionRef session;
    std::string why; // the failure's text, when the record holds none
};

// Hands the record to the caller on success (*handle), else makes the
// failure's text this thread's last failed open; gives `result`.
QVResult FinishOpen(QVResult result, Opening &opening, QVSessionHandle *handle);

// The frame of an open: the caller's handle is null until the open
// succeeds, this thread's last failed open starts without text, and an
// exception is traced and gives the result reached so far, the bad-argument
// result (nothing had been decided: every step that decides returns), with
// its text.  The body makes the record in opening.session and gives the
// open's result.
template <class Body>
QVResult RunOpen(QVSessionHandle *handle, const ExportSettings &settings, Body &&body)
{
    if (!handle)
        return FinishUnsent(nullptr, settings.badArgument, settings, "no place for the session handle");
    *handle = nullptr;
    LastError::Clear(nullptr);
    Opening opening;
    QVResult result = settings.badArgument;
    try {
        result = body(opening);
    } catch (...) {
        TraceSOAPFault(settings.traceName);
        opening.why = DescribeCaughtException();
    }
    return FinishOpen(result, opening, handle);
}

template <class Body>
QVResult RunOpen(QVSessionHandle *handle, Export which, Body &&body)
{
    return RunOpen(handle, SettingsOf(which), std::forward<Body>(body));
}

// Releases a closed session's handle and this thread's text of it; the
// record goes, with its context, buffers and connection, once no call holds
// it.  False when that failed.
bool ReleaseSession(QVSessionHandle handle) noexcept;

// The frame of QVCloseSession: that of every export (the body logs out),
// then the handle is released whatever the body gave, also when the session
// was never logged in; only after an exception the record stays, as the
// logout's outcome is not known.
template <class Body>
QVResult RunClose(QVSessionHandle handle, Body &&body)
{
    const QVResult result = RunExport(handle, Export::QVCloseSession, std::forward<Body>(body));
    if (result == QV_ERR_EXCEPTION)
        return result;
    if (!ReleaseSession(handle)) {
        TraceSOAPFault(SettingsOf(Export::QVCloseSession).traceName);
        return QV_ERR_EXCEPTION;
    }
    return result;
}

// ---- exports that stay inside the library ----------------------------------

// What a local export gives when its body throws: QV_ERR_EXCEPTION for a
// result, "" for a text (they are never null), a null pointer, false, or
// nothing.  A body declared noexcept runs without the guard.
template <class R>
R CaughtResult()
{
    if constexpr (std::is_void_v<R>)
        return;
    else if constexpr (std::is_same_v<R, const char *>)
        return "";
    else if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else if constexpr (std::is_same_v<R, bool>)
        return false;
    else {
        static_assert(std::is_same_v<R, QVResult>, "a local export gives a result, a text, a pointer or a truth");
        return QV_ERR_EXCEPTION;
    }
}

template <class Body>
auto GuardLocal(Body &&body) -> decltype(body())
{
    if constexpr (noexcept(body())) {
        return body();
    } else {
        try {
            return body();
        } catch (...) { // no trace line: no call to the server failed
            return CaughtResult<decltype(body())>();
        }
    }
}

// The frame of a local export that takes no session handle, or one only as
// a key: the body's result, or CaughtResult when it throws.
template <LocalExport which, class Body>
auto RunLocal(Body &&body) -> decltype(body())
{
    static_assert(RowOf(which).handle != kLiveHandle, "this export's row says the frame looks its handle up");
    return GuardLocal(std::forward<Body>(body));
}

// The frame of a local export on a live session.  A closed handle gives
// QV_ERR_INVALID_ARG; a null one the row's result, or, where the row says
// kProcessDefaults, a body that gets a null session and sets the process's
// defaults.  The body takes a QVSession * there, a QVSession & elsewhere.
template <LocalExport which, class Body>
QVResult RunLocal(QVSessionHandle handle, Body &&body)
{
    constexpr LocalExportRow row = RowOf(which);
    static_assert(row.handle == kLiveHandle, "this export's row says it looks no handle up");
    return GuardLocal([&]() -> QVResult {
        if (!handle) {
            if constexpr (row.nullHandle == kProcessDefaults)
                return body(static_cast<QVSession *>(nullptr));
            else
                return row.nullHandle;
        }
        const SessionRef session = LiveSessions::Find(handle);
        if (!session)
            return QV_ERR_INVALID_ARG;
        if constexpr (row.nullHandle == kProcessDefaults)
            return body(session.get());
        else
            return body(*session);
    });
}

} // namespace qv

#endif
