#include "core/trace.h"

#include "qv2_client.h"

#include <cstdio>
#include <mutex>

namespace qv {
namespace {

std::mutex sinkLock;
QVTraceSink sink = nullptr;
void *sinkUser = nullptr;

} // namespace

void TraceSOAPFault(const char *name) noexcept
{
    const char *pieces[] = {"SOAP-Error-TraceSOAPFault:", name ? name : "", "\r\n"};
    std::lock_guard<std::mutex> hold(sinkLock);
    for (const char *piece : pieces) {
        if (sink)
            sink(piece, sinkUser);
        else
            std::fputs(piece, stderr);
    }
    if (!sink)
        std::fflush(stderr);
}

} // namespace qv

extern "C" QV_API void QVSetTraceSink(QVTraceSink newSink, void *user)
{
    std::lock_guard<std::mutex> hold(qv::sinkLock);
    qv::sink = newSink;
    qv::sinkUser = newSink ? user : nullptr;
}
