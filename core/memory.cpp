// The release function for memory the library hands over: the caller's own
// C runtime may not be the one whose malloc made it.
#include "core/callframe.h"

#include <cstdlib>

extern "C" QV_API void QV_CALL QVFreeMemory(void *memory)
{
    qv::RunLocal<qv::LocalExport::QVFreeMemory>([&]() noexcept { std::free(memory); });
}
