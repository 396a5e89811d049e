#include "platform/process.h"

#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <pthread.h>

namespace qv::platform {

std::atomic<bool> gProcessExiting{false}; // set by DllMain (dllmain.cpp)

std::string ExecutablePath()
{
    char buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    if (n == 0 || n >= sizeof buf)
        return std::string();
    return std::string(buf, n);
}

bool NewGuid(unsigned char (&bytes)[16])
{
    GUID g;
    if (CoCreateGuid(&g) != S_OK)
        return false;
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

void WriteDefaultTrace(const char *text) noexcept { OutputDebugStringA(text); }
void FlushDefaultTrace() noexcept {}

// winpthreads' keys: they free a thread's value when the thread ends, as
// POSIX keys do (linked into the library statically).
static_assert(sizeof(pthread_key_t) <= sizeof(unsigned long), "a thread key fits its holder");

ThreadKey::ThreadKey(void (*threadEnded)(void *))
{
    pthread_key_t key;
    valid_ = ::pthread_key_create(&key, threadEnded) == 0;
    if (valid_)
        key_ = static_cast<unsigned long>(key);
}

void ThreadKey::Delete()
{
    if (valid_)
        ::pthread_key_delete(static_cast<pthread_key_t>(key_));
    valid_ = false;
}

void *ThreadKey::Get() const { return valid_ ? ::pthread_getspecific(static_cast<pthread_key_t>(key_)) : nullptr; }

bool ThreadKey::Set(void *value)
{
    return valid_ && ::pthread_setspecific(static_cast<pthread_key_t>(key_), value) == 0;
}

void OnForkInChild(void (*)()) {}

void OnExitOfModule(void (*)()) {}

bool ProcessExiting() { return gProcessExiting.load(); }

} // namespace qv::platform
