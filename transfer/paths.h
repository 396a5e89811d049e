// Path helpers shared by the configuration lookup and the file transfers.
// Both separators count: paths may come from Windows callers or servers.
#ifndef QV2_TRANSFER_PATHS_H
#define QV2_TRANSFER_PATHS_H

#include <string>

namespace qv {

// The last character of `text` that is one of `set`, or null.
const char *FindLastOfAny(const char *text, const char *set);

// The part of `path` before its last "\" or "/", with that separator when
// keepSeparator is set; empty when there is none.
std::string GetDirectoryPart(const char *path, bool keepSeparator);

// The text behind the last "\" or "/" of `path` (a pointer into it), or path.
const char *GetFileNamePart(const char *path);

// The name an uploaded file travels under: the text behind the last "/", or,
// only when there is no "/", behind the last "\"; the whole path otherwise.
std::string GetUploadBaseName(const char *path);

// Full path of the running executable ("" when it cannot be found).
std::string ExecutablePath();

} // namespace qv

#endif
