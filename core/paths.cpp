#include "core/paths.h"

#include "platform/process.h"

#include <cstring>

namespace qv {

// Texts here are 8-bit and no double-byte code page is active, so a
// byte-wise search finds the same separators a multibyte-aware one would.
const char *FindLastOfAny(const char *text, const char *set)
{
    const char *last = nullptr;
    for (const char *p = text; p && *p; ++p)
        if (std::strchr(set, *p))
            last = p;
    return last;
}

std::string GetDirectoryPart(const char *path, bool keepSeparator)
{
    const char *sep = FindLastOfAny(path, "\\/");
    if (!sep)
        return std::string();
    return std::string(path, static_cast<size_t>(sep - path) + (keepSeparator ? 1 : 0));
}

std::string ExecutablePath()
{
    return platform::ExecutablePath();
}

} // namespace qv
