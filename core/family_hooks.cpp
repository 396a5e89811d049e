#include "core/family_hooks.h"

#include <atomic>

namespace qv {
namespace {

// Constant-initialized: there before any module file's constructor runs.
std::atomic<TransferIdleCheck> transferIdle{nullptr};

} // namespace

void SetTransferIdleCheck(TransferIdleCheck check)
{
    transferIdle.store(check, std::memory_order_release);
}

bool TransferIdle(struct soap *soap)
{
    const TransferIdleCheck check = transferIdle.load(std::memory_order_acquire);
    return !check || check(soap);
}

} // namespace qv
