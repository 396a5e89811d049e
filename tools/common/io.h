// File descriptor helpers shared by the tools, the tests and the benchmarks.
#ifndef QV2_TOOLS_COMMON_IO_H
#define QV2_TOOLS_COMMON_IO_H

#include <cstddef>

namespace qv2tools {

// Writes all `size` bytes to `fd`, again after EINTR and short writes;
// false when a write fails or writes nothing.
bool WriteAll(int fd, const char *data, size_t size);

} // namespace qv2tools

#endif
