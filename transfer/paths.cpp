/*
 * Cuts file names out of paths: for `a/b\c`, GetFileNamePart gives `c` but GetUploadBaseName,
 * which prefers the slash, `b\c`.
 */
#include "transfer/paths.h"

#include <cstring>

namespace qv {

const char *GetFileNamePart(const char *path)
{
    const char *sep = FindLastOfAny(path, "\\/");
    return sep ? sep + 1 : path;
}

std::string GetUploadBaseName(const char *path)
{
    const char *sep = std::strrchr(path, '/');
    if (!sep)
        sep = std::strrchr(path, '\\');
    return sep ? std::string(sep + 1) : std::string(path);
}

} // namespace qv
