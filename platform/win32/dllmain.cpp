// The DLL's entry.  At process exit (ExitProcess: lpReserved not null) every
// other thread is already gone, killed wherever it was, perhaps holding a
// lock or waiting on a condition variable: the static destructors that run
// after this must touch none of them (platform::ProcessExiting).  At
// FreeLibrary (lpReserved null) the threads still run, and the destructors
// stop them as the Linux unload does.
#include "platform/process.h"

#include <windows.h>

#include <atomic>

namespace qv::platform {
extern std::atomic<bool> gProcessExiting;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr)
        qv::platform::gProcessExiting.store(true);
    return TRUE;
}
