/*
 * Loops over write until nothing is left, moving the pointer on and the count down by what each
 * call took.
 */
#include "tools/common/io.h"

#include <cerrno>
#include <unistd.h>

namespace qv2tools {

bool WriteAll(int fd, const char *data, size_t size)
{
    while (size) {
        const auto n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace qv2tools
