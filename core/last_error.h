// Why the last call failed, as a text for the person reading a log.  Each
// thread keeps its own text per session (calls on private copies may run on
// several threads at once) and one for its last failed open, which has no
// session yet.
#ifndef QV2_CORE_LAST_ERROR_H
#define QV2_CORE_LAST_ERROR_H

#include <string>

struct soap;
struct QVSession;

namespace qv {
namespace LastError {

// The text of `session` on this thread (null: the last failed open); "" when
// none.  Valid until this thread's next call on that session.
const char *Get(const QVSession *session) noexcept;
void Set(const QVSession *session, std::string text) noexcept;
void Clear(const QVSession *session) noexcept;
void Forget(const QVSession *session) noexcept; // the session is closed

} // namespace LastError

// What went wrong in the call that just failed on `soap` (sent to
// `endpoint`), given its runtime error number: the step and the reason.
std::string DescribeFailure(struct soap *soap, const char *endpoint, int runtimeError);

// The text of a failure that left no description of its own.
std::string DescribeResult(int result);

struct ExportSettings;

// The exported name of the export with these settings ("QVPauseJob").
const char *ExportNameOf(const ExportSettings &settings) noexcept;

// Inside a catch block: what was caught, as a reason ("out of memory").
std::string DescribeCaughtException() noexcept;

// A failure before anything was sent: "<export>: <why>; nothing was sent".
std::string NothingSent(const ExportSettings &settings, const char *why);

} // namespace qv

#endif
