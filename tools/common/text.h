// Text helpers shared by the tools, the tests and the benchmarks: the
// library's own (core/text.h, which needs nothing else of the library).
#ifndef QV2_TOOLS_COMMON_TEXT_H
#define QV2_TOOLS_COMMON_TEXT_H

#include "core/text.h"

namespace qv2tools {

using qv::Lower;
using qv::Trim;

} // namespace qv2tools

#endif
