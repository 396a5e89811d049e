/*
 * Snapshots a session's callback and cancel count for one transfer, and turns byte counts into
 * spaced-out callback calls. Begin resets the counts, Advance adds to them and End closes the run;
 * without a Begin, Advance and End do nothing. The callback and its user pointer are read and set
 * under progressLock, so they always match.
 */
#include "transfer/progress.h"

#include "core/callframe.h"
#include "core/session.h"

namespace qv {

ProgressTarget ProgressOf(QVSession &session)
{
    std::lock_guard<std::mutex> hold(session.progressLock);
    return {session.progressCallback, session.progressUser, &session.cancelEpoch,
            session.cancelEpoch.load(std::memory_order_acquire)};
}

void ProgressMeter::Begin(long long total)
{
    total_ = total;
    done_ = 0;
    reported_ = 0;
    running_ = true;
    last_ = std::chrono::steady_clock::now();
}

void ProgressMeter::Advance(size_t bytes)
{
    if (!running_ || !bytes)
        return;
    done_ += static_cast<long long>(bytes);
    if (!target_.callback)
        return;
    // Chunks of 256 KiB report on every fourth one (4 x 256 KiB = 1 MiB), or sooner once 250 ms
    // have passed.
    if (done_ - reported_ >= kStepBytes || std::chrono::steady_clock::now() - last_ >= kStepTime)
        report();
}

void ProgressMeter::End()
{
    if (!running_)
        return;
    running_ = false;
    if (target_.callback)
        report();
}

void ProgressMeter::report()
{
    reported_ = done_;
    last_ = std::chrono::steady_clock::now();
    target_.callback(done_, total_, target_.user);
}

} // namespace qv

extern "C" QV_API QVResult QV_CALL QVSetProgressCallback(QVSessionHandle handle, QVProgressCallback callback,
                                                         void *user)
{
    return qv::RunLocal<qv::LocalExport::QVSetProgressCallback>(handle, [&](QVSession &session) {
        std::lock_guard<std::mutex> hold(session.progressLock);
        session.progressCallback = callback;
        session.progressUser = callback ? user : nullptr;
        return QV_OK;
    });
}
