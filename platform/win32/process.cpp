/*
 * Answers questions about the process on Windows and ends threads in a way that works while the
 * library is being unloaded. Once gUnloading is set, a thread that calls ThreadEnds leaves its id
 * and a handle in a shared table and sleeps; JoinThread polls that table, terminates the thread it
 * finds and closes the handle. Without the flag, ThreadEnds returns at once and JoinThread is an
 * ordinary join.
 */
#include "platform/process.h"

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <pthread.h>

namespace qv::platform {

std::atomic<bool> gProcessExiting{false}; // both set by DllMain (dllmain.cpp)
std::atomic<bool> gUnloading{false};

namespace {

// Threads that reached ThreadEnds during FreeLibrary's unload, with a
// handle of their own.  A plain spin lock: no library lock may be taken.
std::atomic_flag parkedLock = ATOMIC_FLAG_INIT;
struct Parked {
    std::thread::id id;
    HANDLE handle;
};
Parked parked[16];
int parkedCount = 0;

// The entry leaves the table with its handle, which the caller must then close; null means the
// thread has not parked.
HANDLE takeParked(std::thread::id id)
{
    while (parkedLock.test_and_set(std::memory_order_acquire))
        Sleep(0);
    HANDLE found = nullptr;
    for (int i = 0; i < parkedCount; ++i)
        if (parked[i].id == id) {
            found = parked[i].handle;
            // The last entry fills the gap, since order does not matter: removing entry 0 of 3
            // moves entry 2 there.
            parked[i] = parked[--parkedCount];
            break;
        }
    parkedLock.clear(std::memory_order_release);
    return found;
}

} // namespace

std::string ExecutablePath()
{
    char buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    // A path cut short returns the full buffer size, so it is refused like a failure.
    if (n == 0 || n >= sizeof buf)
        return std::string();
    return std::string(buf, n);
}

bool NewGuid(unsigned char (&bytes)[16])
{
    GUID g;
    if (CoCreateGuid(&g) != S_OK)
        return false;
    // The integer fields go out highest byte first: Data1 0x01020304 becomes 01 02 03 04.
    const unsigned long fields[3] = {g.Data1, g.Data2, g.Data3};
    const int widths[3] = {4, 2, 2};
    int at = 0;
    for (int f = 0; f < 3; ++f)
        for (int i = widths[f] - 1; i >= 0; --i)
            bytes[at++] = static_cast<unsigned char>(fields[f] >> (8 * i));
    for (unsigned char b : g.Data4)
        bytes[at++] = b;
    return true;
}

void WriteDefaultTrace(const char *text) noexcept
{
    OutputDebugStringA(text);
}
void FlushDefaultTrace() noexcept {}

void OnForkInChild(void (*)()) {}

void OnExitOfModule(void (*)()) {}

bool ProcessExiting()
{
    return gProcessExiting.load();
}

void ThreadEnds()
{
    if (!gUnloading.load())
        return;
    // GetCurrentThread gives a pseudo handle that means whichever thread uses it, so the joiner
    // needs a real one.
    HANDLE self = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return; // it ends as threads do, and its joiner waits (as it would anyway)
    while (parkedLock.test_and_set(std::memory_order_acquire))
        Sleep(0);
    const bool listed = parkedCount < static_cast<int>(sizeof parked / sizeof parked[0]);
    if (listed)
        parked[parkedCount++] = Parked{std::this_thread::get_id(), self};
    // Must come before the sleep: this thread never gets further, and takeParked would spin
    // forever.
    parkedLock.clear(std::memory_order_release);
    if (!listed) {
        CloseHandle(self);
        return;
    }
    for (;;)
        Sleep(INFINITE);
}

void JoinThread(std::thread &thread)
{
    if (!gUnloading.load()) {
        thread.join();
        return;
    }
    const std::thread::id id = thread.get_id();
    const HANDLE native = pthread_gethandle(thread.native_handle());
    for (;;) {
        if (HANDLE h = takeParked(id)) {
            TerminateThread(h, 0);
            // TerminateThread does not wait for the thread to be gone.
            WaitForSingleObject(h, INFINITE);
            CloseHandle(h);
            // A std::thread still joinable when destroyed would call std::terminate.
            thread.detach();
            return;
        }
        // Ended before the unload began: gone already.
        if (native && WaitForSingleObject(native, 0) == WAIT_OBJECT_0) {
            thread.join();
            return;
        }
        Sleep(1);
    }
}

} // namespace qv::platform
