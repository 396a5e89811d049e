// The library's version, from the header's macros: a program compares it with
// the macros it was built with.
#include "qv2_client.h"

#define QV2_TEXT(x) #x
#define QV2_VERSION_TEXT(major, minor, patch) QV2_TEXT(major) "." QV2_TEXT(minor) "." QV2_TEXT(patch)

extern "C" QV_API const char *QV_CALL QVLibraryVersion(void)
{
    return QV2_VERSION_TEXT(QV2_CLIENT_VERSION_MAJOR, QV2_CLIENT_VERSION_MINOR, QV2_CLIENT_VERSION_PATCH);
}
