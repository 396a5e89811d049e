/*
 * Keeps the text of the last error per thread and per session, and turns runtime errors,
 * exceptions and result codes into the words stored there. A thread's texts sit in a map of its
 * own, found through a thread key, so only the registry of those maps needs a lock. The LastError
 * functions are the way in and swallow every exception, because a missing text must not turn into
 * a second failure. The Describe functions only build strings; storing one is up to the caller,
 * through LastError::Set.
 */
#include "core/last_error.h"

#include "core/exports.h"
#include "core/callframe.h"
#include "core/result.h"
#include "core/wire.h"
#include "platform/process.h"
#include "protocol/transport.h"

#include "soapH.h"

#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <unordered_map>

namespace qv {
namespace {

using Texts = std::unordered_map<const QVSession *, std::string>;

// Per thread: the texts of the sessions it called, and of its last open.
// Keys are only compared, never followed.  Not a thread_local object: its
// destructor would keep the library loaded for as long as any thread that
// ever called it lives.  A thread key frees a thread's texts when it ends,
// and whatever is left goes when the library is unloaded.
class ThreadTexts {
public:
    // The key is created with the function that the platform runs, with the stored pointer, when a
    // thread ends.
    ThreadTexts() : key_(&ThreadTexts::ThreadEnded) {}
    ~ThreadTexts()
    {
        key_.Delete(); // first: no thread that ends now frees its texts twice
        std::lock_guard<std::mutex> hold(lock_);
        // What is left here belongs to threads that are still running or whose maps ThreadEnded
        // did not free.
        for (Texts *t : all_)
            delete t;
        all_.clear();
    }

    // Gives the calling thread's map, made on its first use. Throws bad_alloc when there is no key
    // or no memory; the LastError functions catch it. The map itself needs no lock, since only its
    // own thread uses it.
    Texts &Mine()
    {
        if (!key_.Valid())
            throw std::bad_alloc();
        if (auto *t = static_cast<Texts *>(key_.Get()))
            return *t;
        // Ownership passes in steps: registered in all_, then stored under the key, and only then
        // released. If registering throws, the unique_ptr frees the map; if storing fails, the map
        // is taken out of all_ first, so the destructor never meets a freed pointer.
        auto owned = std::make_unique<Texts>();
        {
            std::lock_guard<std::mutex> hold(lock_);
            all_.insert(owned.get());
        }
        if (!key_.Set(owned.get())) {
            std::lock_guard<std::mutex> hold(lock_);
            all_.erase(owned.get());
            throw std::bad_alloc();
        }
        return *owned.release();
    }

private:
    static void ThreadEnded(void *p);

    platform::ThreadKey key_;
    std::mutex lock_;
    std::set<Texts *> all_;
};

ThreadTexts threadTexts;

// Gets only the stored pointer, no object, and therefore reaches the registry through the global
// threadTexts. The map leaves all_ before it is deleted, so the destructor cannot delete it again;
// the delete itself needs no lock.
void ThreadTexts::ThreadEnded(void *p)
{
    auto *t = static_cast<Texts *>(p);
    {
        std::lock_guard<std::mutex> hold(threadTexts.lock_);
        threadTexts.all_.erase(t);
    }
    delete t;
}

std::string hostAndPort(const char *endpoint)
{
    std::string e = endpoint ? endpoint : "";
    const size_t scheme = e.find("://");
    if (scheme != std::string::npos)
        e.erase(0, scheme + 3);
    return e;
}

std::string orEmpty(const char *s)
{
    return s ? s : "";
}

// The runtime's own explanation, on one line; its detail names the runtime
// function that failed, which helps only where the reason says little.
std::string runtimeReason(struct soap *soap, bool withDetail = true)
{
    // The detail is added in brackets only when the reason does not already contain it; with an
    // empty reason the detail stands alone.
    std::string reason = orEmpty(soap_fault_string(soap));
    const std::string detail = orEmpty(soap_fault_detail(soap));
    if (withDetail && !detail.empty() && reason.find(detail) == std::string::npos)
        reason += reason.empty() ? detail : " (" + detail + ")";
    while (!reason.empty() && std::strchr(" \r\n\t", reason.back()))
        reason.pop_back();
    for (char &c : reason)
        if (c == '\n' || c == '\r')
            c = ' ';
    return reason.empty() ? "no reason given" : reason;
}

} // namespace

namespace LastError {

// None of these throws: without memory for a text there is no text.
const char *Get(const QVSession *session) noexcept
{
    // The pointer leads into this thread's map. It holds until the same thread sets, clears or
    // forgets the text of this session, or ends; texts of other sessions do not move it. Asking
    // for a session without a text adds an empty entry.
    try {
        return threadTexts.Mine()[session].c_str();
    } catch (...) {
        return "";
    }
}

void Set(const QVSession *session, std::string text) noexcept
{
    try {
        threadTexts.Mine()[session] = std::move(text);
    } catch (...) {
    }
}

void Clear(const QVSession *session) noexcept
{
    try {
        // Looks the session up with find, not with [], so that clearing adds no entry for a
        // session this thread has no text for.
        Texts &texts = threadTexts.Mine();
        const auto it = texts.find(session);
        if (it != texts.end())
            it->second.clear();
    } catch (...) {
    }
}

// Removes the entry itself, in the calling thread's map only. Keys are addresses, so an entry left
// behind would answer for a later session placed at the same address.
void Forget(const QVSession *session) noexcept
{
    try {
        threadTexts.Mine().erase(session);
    } catch (...) {
    }
}

} // namespace LastError

std::string DescribeFailure(struct soap *soap, const char *endpoint, int runtimeError)
{
    const std::string where = hostAndPort(endpoint);
    // Asked before the error code: a cancelled or timed-out transfer also reaches the caller as a
    // runtime error, and would otherwise read as a connection the server closed.
    switch (LastWireStop(soap)) {
    case WireStop::kCancelled: return "the transfer with " + where + " was cancelled";
    case WireStop::kTimedOut:
        return "timed out: " + where + " sent or took nothing for " + std::to_string(soap->recv_timeout) + " s";
    case WireStop::kNone: break;
    }
    // A connect that ran into its limit leaves no system error number, so errnum 0 together with
    // "connect" in the detail marks it. With connect_timeout 5 the text ends in "timed out after 5
    // s"; other TCP failures go on to the switch.
    if (runtimeError == kErrTcp && soap->connect_timeout > 0 && soap->errnum == 0 &&
        orEmpty(soap_fault_detail(soap)).find("connect") != std::string::npos)
        return "connect " + where + ": timed out after " + std::to_string(soap->connect_timeout) + " s";
    switch (runtimeError) {
    case kErrTcp: {
        const std::string detail = orEmpty(soap_fault_detail(soap));
        // The failed name lookup is known only by the words of the detail. The port is irrelevant
        // then, so the text is cut at the last colon: "printer:8080" is reported as "printer";
        // without a colon it stays whole.
        if (detail.find("getaddrinfo") != std::string::npos || detail.find("host by name") != std::string::npos)
            return "resolve " + where.substr(0, where.rfind(':')) + ": " + runtimeReason(soap, false);
        return "connect " + where + ": " + runtimeReason(soap, false);
    }
    case kErrTls: return "TLS with " + where + ": " + runtimeReason(soap);
    case kErrHttp: return "HTTP status " + std::to_string(soap->status) + " from " + where;
    case kErrEof: return where + " closed the connection before a whole answer arrived";
    case kErrServerFault: return "server fault: " + orEmpty(*soap_faultstring(soap));
    case kErrClientFault:
    case kErrNoMethod:
    case kErrMustUnderstand:
    case kErrVersionMismatch:
    case kErrOtherFault:
        return "server fault " + orEmpty(*soap_faultcode(soap)) + ": " + orEmpty(*soap_faultstring(soap));
    case kErrCompression: return "the answer from " + where + " is compressed, which was not asked for";
    case kErrTagMismatch: return "the answer from " + where + " is not the operation's response";
    default:
        return "unreadable answer from " + where + " (runtime error " + std::to_string(runtimeError) +
               "): " + runtimeReason(soap);
    }
}

const char *ExportNameOf(const ExportSettings &settings) noexcept
{
    // Compares addresses, not contents, so it finds the row only for a reference into kExportRows,
    // as SettingsOf returns; a copy of the settings falls back to the trace name. The two can
    // differ: QVGetJobOutputFile_DIMEEx is found under its own name though it traces as
    // QVGetJobOutputFile_DIME.
    for (const ExportRow &row : kExportRows)
        if (&row.settings == &settings)
            return row.name;
    return settings.traceName;
}

std::string DescribeCaughtException() noexcept
{
    // "out of memory" needs no memory of its own (it fits the string itself).
    try {
        // Rethrows the exception being handled to learn its type, so this may be called only from
        // within a catch block; with no exception in flight the program would terminate.
        throw;
    } catch (const std::bad_alloc &) {
        return "out of memory";
    } catch (const std::exception &e) {
        // Building the text may itself run out of memory, and an exception leaving a noexcept
        // function ends the process; hence the inner try.
        try {
            return std::string("exception caught: ") + e.what();
        } catch (...) {
            return "out of memory";
        }
    } catch (...) {
        try {
            return "an exception of unknown type was caught";
        } catch (...) {
            return "out of memory";
        }
    }
}

std::string NothingSent(const ExportSettings &settings, const char *why)
{
    // For the settings of QVDeleteJob and the reason "no job" this gives "QVDeleteJob: no job;
    // nothing was sent".
    return std::string(ExportNameOf(settings)) + ": " + why + "; nothing was sent";
}

std::string DescribeResult(int result)
{
    // These codes get wording that says how far the call came; the others use the public
    // description of the code.
    switch (result) {
    case QV_ERR_INVALID_ARG: return "invalid argument; nothing was sent";
    case QV_ERR_FAILED: return "the server answered, but the operation did not succeed";
    case QV_ERR_CALLBACK: return "a callback refused at least one record (all were delivered)";
    case QV_ERR_EXCEPTION: return "an exception was caught inside the library";
    default: return QVResultDescription(result);
    }
}

} // namespace qv

extern "C" QV_API const char *QV_CALL QVGetLastErrorText(QVSessionHandle session)
{
    // The handle is not passed to RunLocal: it serves only as a key, so a closed handle or a null
    // one is never followed.
    return qv::RunLocal<qv::LocalExport::QVGetLastErrorText>([&]() noexcept { return qv::LastError::Get(session); });
}
