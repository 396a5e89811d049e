// Record delivery shared by the list and audit-trail exports.
#ifndef QV2_JOBS_DELIVERY_H
#define QV2_JOBS_DELIVERY_H

#include "qv2_client.h"

namespace qv {

// Hands every item of a decoded array to `one(index, item)` in the server's
// order.  A refusal (non-zero) is remembered, but the remaining items are
// still delivered.
template <class Array, class One>
QVResult DeliverEach(const Array &items, One one)
{
    QVResult result = QV_OK;
    for (int i = 0; items.__ptr && i < items.__size; ++i)
        if (one(i, items.__ptr[i]))
            result = QV_ERR_CALLBACK;
    return result;
}

} // namespace qv

#endif
