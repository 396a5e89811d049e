// A job's information as an event waiting for delivery keeps it: the numbers
// and the texts' bytes, without the fixed-size fields of a QVJobInfo.
#ifndef QV2_EVENTS_PENDING_EVENT_H
#define QV2_EVENTS_PENDING_EVENT_H

#include "qv2_client.h"

#include <string>

namespace qv {

struct PackedJobInfo {
    int jobNumber = 0;
    int jobIndex = 0;
    int statusCode = 0;
    int progress = 0;
    std::string texts; // QVJobInfo's texts in their order, each ended by its NUL
};

PackedJobInfo PackJobInfo(const QVJobInfo &info);

// Fills all of *info (zero bytes where it had nothing) from `packed`.
void UnpackJobInfo(const PackedJobInfo &packed, QVJobInfo *info);

} // namespace qv

#endif
