/*
 * Carries the keep-alive setting to where it takes effect and decides, call by call, whether a
 * connection is reused, closed or worth a second attempt. The setting lives in three places that
 * ApplyKeepAlive updates together: the session's flag, the mode bits of its runtime context and
 * its pool of private contexts. Around a call the order is PrepareConnection first, then the send,
 * then MaySendAgain if a call on a kept connection failed. That last answer rests on what the wire
 * layer noted about the call, so it has to be asked before another call begins on the same
 * context.
 */
#include "core/keep_alive.h"

#include "core/callframe.h"
#include "core/session.h"
#include "core/wire.h"
#include "core/family_hooks.h"

#include "soapH.h"

namespace qv {

// Returns a reference to the one process-wide flag, so callers store to it and read it directly;
// being atomic, it needs no lock.
std::atomic<bool> &DefaultKeepAlive()
{
    // Local to the function, so it exists at the first use even if that comes from another file's
    // static initializer. It starts off.
    static std::atomic<bool> on{false};
    return on;
}

void ApplyKeepAlive(QVSession &session, bool on)
{
    session.keepAlive.store(on);
    // A TLS session's own context keeps its connection either way (core/tls.cpp).
    if (!session.IsTls()) {
        // The runtime keeps separate mode words for input and output, and both must carry the
        // flag. When it is cleared, a socket still open from an earlier call stays open for now:
        // ConnectionKept then answers false because of the output flag, and the next
        // PrepareConnection closes it.
        if (on) {
            soap_set_imode(&session.soap, SOAP_IO_KEEPALIVE);
            soap_set_omode(&session.soap, SOAP_IO_KEEPALIVE);
        } else {
            soap_clr_imode(&session.soap, SOAP_IO_KEEPALIVE);
            soap_clr_omode(&session.soap, SOAP_IO_KEEPALIVE);
        }
    }
    // Done for TLS sessions too, and after the mode bits are set: a change drops the ready
    // contexts, and copies taken from here on carry the new bits.
    session.privateContexts.KeepConnections(on);
}

bool ConnectionKept(struct soap *ctx)
{
    // All three must hold: a socket is open, the runtime left this connection marked to be kept,
    // and the context's setting still asks for it.
    return soap_valid_socket(ctx->socket) && ctx->keep_alive && (ctx->omode & SOAP_IO_KEEPALIVE);
}

// Leaves the context's error code as it was, so a caller can drop the connection after a failure
// and still report that failure.
void DropConnection(struct soap *ctx)
{
    // Also without a socket: the runtime then frees what a failed TLS
    // connection may have left.
    const int saved = ctx->error;
    // With this mark left on, soap_closesock may leave the socket open for reuse.
    ctx->keep_alive = 0; // makes the runtime close it
    soap_closesock(ctx);
    // soap_closesock sets the error field itself, so the code saved above is put back.
    ctx->error = saved;
}

bool PrepareConnection(struct soap *ctx)
{
    // Comes before the early returns, so that a call without a socket starts its wire record as
    // well.
    BeginWireCall(ctx);
    if (!soap_valid_socket(ctx->socket))
        return false;
    if (ConnectionKept(ctx))
        return true;
    // A socket is open but may not be reused, so the call starts on a new connection and does not
    // count as one on a kept connection.
    DropConnection(ctx);
    return false;
}

// Each condition rules out a case where the server may have acted on the request or where it
// cannot be repeated. SOAP_EOF with no stop noted, no new connection and 0 answer bytes gives
// true; a single byte of answer, or a transfer still holding the context, gives false.
bool MaySendAgain(struct soap *ctx, int rc)
{
    // The runtime also reports SOAP_EOF for a timeout, so the code alone is not enough;
    // LastWireStop tells a timeout or a cancel from a closed connection.
    const bool connectionFailed = rc == SOAP_EOF || rc == SOAP_TCP_ERROR || rc == SOAP_SSL_ERROR;
    return connectionFailed && LastWireStop(ctx) == WireStop::kNone && !OpenedConnection(ctx) &&
           AnswerBytes(ctx) == 0 && TransferIdle(ctx);
}

std::string SentAgainNote()
{
    // Ends in a colon and a space because the text of the second failure is appended directly.
    return "the server closed the kept connection before answering; sent again on a new connection: ";
}

} // namespace qv

using namespace qv;

extern "C" QV_API QVResult QV_CALL QVSetKeepAlive(QVSessionHandle handle, bool keepAlive)
{
    // The export's row says kProcessDefaults, so a null handle reaches the lambda as a null
    // session instead of being refused. That branch changes only the default and leaves sessions
    // already open alone.
    return RunLocal<LocalExport::QVSetKeepAlive>(handle, [&](QVSession *session) {
        if (session)
            ApplyKeepAlive(*session, keepAlive);
        else
            DefaultKeepAlive().store(keepAlive);
        return QV_OK;
    });
}
