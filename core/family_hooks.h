// What core asks of the families built on it, without knowing them: each
// family fills in its entry when it first takes part (not from a static
// initializer, which the static archive may drop, or run too late).  An
// entry never filled in answers as a family that never ran would.
#ifndef QV2_CORE_FAMILY_HOOKS_H
#define QV2_CORE_FAMILY_HOOKS_H

struct soap;

namespace qv {

// Whether no file transfer holds anything of `soap` (so that it may be
// handed to another call); true while the transfers have never run.
using TransferIdleCheck = bool (*)(struct soap *);
void SetTransferIdleCheck(TransferIdleCheck check);
bool TransferIdle(struct soap *soap);

} // namespace qv

#endif
