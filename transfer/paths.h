// The names local files travel under.  Both separators count: paths may come
// from Windows callers or servers.
#ifndef QV2_TRANSFER_PATHS_H
#define QV2_TRANSFER_PATHS_H

#include "core/paths.h"

#include <string>

namespace qv {

// The text behind the last "\" or "/" of `path` (a pointer into it), or path.
const char *GetFileNamePart(const char *path);

// The name an uploaded file travels under: the text behind the last "/", or,
// only when there is no "/", behind the last "\"; the whole path otherwise.
std::string GetUploadBaseName(const char *path);

} // namespace qv

#endif
