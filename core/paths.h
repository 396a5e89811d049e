// Path helpers of the configuration lookup, also used by the file transfers.
// Both separators count: paths may come from Windows callers or servers.
#ifndef QV2_CORE_PATHS_H
#define QV2_CORE_PATHS_H

#include <string>

namespace qv {

// The last character of `text` that is one of `set`, or null.
const char *FindLastOfAny(const char *text, const char *set);

// The part of `path` before its last "\" or "/", with that separator when
// keepSeparator is set; empty when there is none.
std::string GetDirectoryPart(const char *path, bool keepSeparator);

// Full path of the running executable ("" when it cannot be found).
std::string ExecutablePath();

} // namespace qv

#endif
