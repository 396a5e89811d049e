// The DLL's entry.  At process exit (ExitProcess: lpReserved not null) every
// other thread is already gone, killed wherever it was, perhaps holding a
// lock or waiting on a condition variable: the static destructors that run
// after this must touch none of them (platform::ProcessExiting).  At
// FreeLibrary (lpReserved null) the threads still run, and the destructors
// stop them as the Linux unload does, but under the loader lock, which a
// thread needs to end: platform::JoinThread meets them in ThreadEnds.
#include "platform/process.h"

#include <windows.h>

#include <openssl/crypto.h>

#include <atomic>

namespace qv::platform {
extern std::atomic<bool> gProcessExiting;
extern std::atomic<bool> gUnloading;
} // namespace qv::platform

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    // OpenSSL, linked in, would otherwise put its cleanup in the process's
    // exit table, which outlives the library: called after FreeLibrary,
    // it runs code no longer there.  What OpenSSL holds is left at unload.
    if (reason == DLL_PROCESS_ATTACH)
        OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    if (reason == DLL_PROCESS_DETACH) {
        if (reserved != nullptr)
            qv::platform::gProcessExiting.store(true);
        else
            qv::platform::gUnloading.store(true);
    }
    return TRUE;
}
