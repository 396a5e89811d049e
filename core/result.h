#ifndef QV2_CORE_RESULT_H
#define QV2_CORE_RESULT_H

#include "qv2_client.h"

namespace qv {

// Result code of a failed call, from the service's runtime error number.
QVResult MapSoapError(int runtimeError);

} // namespace qv

#endif
