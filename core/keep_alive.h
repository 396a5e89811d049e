// Kept-alive connections (QVSetKeepAlive): the setting of a session and of
// the process, and the rules a call follows on a connection kept from an
// earlier call.
//
// A call on a kept connection first makes sure the connection is still
// open: the runtime polls it before it sends, closes one the server closed
// while it was idle and opens a new one.  A call that then fails on the kept connection
// is sent once more, on a new connection, only when it cannot have been
// answered: the failure is the connection's (closed or reset, not a timeout
// or a cancel), the runtime did not open a new connection for it, no byte of
// the answer arrived, and it carries no file.  That is the rule HTTP clients
// follow for a connection that the server may close at any moment while it
// is idle; a call is never sent a second time otherwise.
#ifndef QV2_CORE_KEEP_ALIVE_H
#define QV2_CORE_KEEP_ALIVE_H

#include <atomic>
#include <string>

struct soap;
struct QVSession;

namespace qv {

// The keep-alive setting of sessions opened later (QVSetKeepAlive(NULL, ...)).
std::atomic<bool> &DefaultKeepAlive();

// Puts a session's setting on its context and its pool of private
// contexts; between calls, as the timeouts.
void ApplyKeepAlive(QVSession &session, bool on);

// Before a call on `ctx`: true when it will go on a connection kept from an
// earlier call, unless the runtime finds it closed (OpenedConnection then
// says so).  A connection that is not to be kept is closed first.
bool PrepareConnection(struct soap *ctx);

// Whether `ctx` holds a connection that the last call left kept alive.  No
// system call: whether the server closed it since is for the runtime's poll
// before the next request.
bool ConnectionKept(struct soap *ctx);

// Closes the connection of `ctx`, kept or not.
void DropConnection(struct soap *ctx);

// After a failed call (gSOAP's code `rc`) that went on a kept connection:
// whether it may go once more on a new connection (the rule above).
bool MaySendAgain(struct soap *ctx, int rc);

// The words that begin the failure's text when the second attempt failed too.
std::string SentAgainNote();

} // namespace qv

#endif
