// The library's version, from the header's macros: a program compares it with
// the macros it was built with.
#include "core/callframe.h"

#define QV2_TEXT(x)                           #x
#define QV2_VERSION_TEXT(major, minor, patch) QV2_TEXT(major) "." QV2_TEXT(minor) "." QV2_TEXT(patch)

extern "C" QV_API const char *QV_CALL QVLibraryVersion(void)
{
    return qv::RunLocal<qv::LocalExport::QVLibraryVersion>([]() noexcept {
        return QV2_VERSION_TEXT(QV2_CLIENT_VERSION_MAJOR, QV2_CLIENT_VERSION_MINOR, QV2_CLIENT_VERSION_PATCH);
    });
}
