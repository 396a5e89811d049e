// Progress reports of one transfer to the session's callback.
#ifndef QV2_TRANSFER_PROGRESS_H
#define QV2_TRANSFER_PROGRESS_H

#include "qv2_client.h"

#include <atomic>
#include <chrono>
#include <cstddef>

struct QVSession;

namespace qv {

// Where a transfer reports; taken from the session once, when it starts, so a
// callback changed meanwhile does not apply halfway through a file.
struct ProgressTarget {
    QVProgressCallback callback = nullptr;
    void *user = nullptr;
    // The session's cancel count and its value when the transfer started
    // (QVCancelTransfer); null: the transfer cannot be cancelled.
    const std::atomic<unsigned> *cancelEpoch = nullptr;
    unsigned cancelAt = 0;
};

ProgressTarget ProgressOf(QVSession &session);

// Counts the bytes of one file and reports them: when a MiB more has moved or
// a quarter second has passed since the last report, and once at the end.
class ProgressMeter {
public:
    static constexpr long long kStepBytes = 1LL << 20;
    static constexpr std::chrono::milliseconds kStepTime{250};

    explicit ProgressMeter(const ProgressTarget &target = {}) : target_(target) {}

    void Begin(long long total); // a new file: done starts at 0
    void Advance(size_t bytes);
    void End(); // the final report of the file, once
    long long Done() const { return done_; }
    // QVCancelTransfer was called on the session since the transfer started.
    bool Cancelled() const
    {
        return target_.cancelEpoch && target_.cancelEpoch->load(std::memory_order_acquire) != target_.cancelAt;
    }

private:
    void report();

    ProgressTarget target_;
    long long total_ = -1;
    long long done_ = 0;
    long long reported_ = 0;
    bool running_ = false;
    std::chrono::steady_clock::time_point last_{};
};

} // namespace qv

#endif
