#include "core/trace.h"

#include "core/callframe.h"
#include "platform/process.h"
#include "qv2_client.h"

#include <mutex>

namespace qv {
namespace {

std::mutex sinkLock; // guards the two below, never held while the sink runs
QVTraceSink sink = nullptr;
void *sinkUser = nullptr;

// Keeps the three pieces of one line together.  Recursive: a sink may call
// into the library, and a failure there traces on the same thread.
std::recursive_mutex lineLock;

} // namespace

void TraceSOAPFault(const char *name) noexcept
{
    const char *pieces[] = {"SOAP-Error-TraceSOAPFault:", name ? name : "", "\r\n"};
    QVTraceSink to;
    void *user;
    {
        std::lock_guard<std::mutex> hold(sinkLock);
        to = sink;
        user = sinkUser;
    }
    std::lock_guard<std::recursive_mutex> line(lineLock);
    for (const char *piece : pieces) {
        if (to)
            to(piece, user);
        else
            platform::WriteDefaultTrace(piece);
    }
    if (!to)
        platform::FlushDefaultTrace();
}

} // namespace qv

extern "C" QV_API void QV_CALL QVSetTraceSink(QVTraceSink newSink, void *user)
{
    qv::RunLocal<qv::LocalExport::QVSetTraceSink>([&] {
        std::lock_guard<std::mutex> hold(qv::sinkLock);
        qv::sink = newSink;
        qv::sinkUser = newSink ? user : nullptr;
    });
}
