// The NoThrow forms of the contact classes: a piece of writing that raises,
// run so that its failure comes back as a CWriteFailure code.
#pragma once

#include "qv2_client.h"

#include <new>

namespace qv2contacts {

template <class Body>
int reported(Body body) noexcept
{
    try {
        body();
        return CWriteFailure::kDone;
    } catch (const CJobFileMemoryError &e) {
        return e.GetReason() == CJobFileMemoryError::kFixedBufferFull ? CWriteFailure::kBufferFull
                                                                      : CWriteFailure::kNoStorage;
    } catch (const std::bad_alloc &) {
        return CWriteFailure::kNoStorage;
    } catch (const CContactsFileError &) {
        return CWriteFailure::kFileFailed;
    } catch (...) {
        return CWriteFailure::kOther;
    }
}

} // namespace qv2contacts
