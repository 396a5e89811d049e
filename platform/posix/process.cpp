#include "platform/process.h"

#include <cstdio>

#include <pthread.h>
#include <sys/random.h>
#include <unistd.h>

extern "C" int __cxa_atexit(void (*)(void *), void *, void *);
extern "C" void *__dso_handle;

namespace qv::platform {

std::string ExecutablePath()
{
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

// A random (version 4) UUID, as libuuid's uuid_generate makes one.
bool NewGuid(unsigned char (&bytes)[16])
{
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    return true;
}

void WriteDefaultTrace(const char *text) noexcept
{
    std::fputs(text, stderr);
}
void FlushDefaultTrace() noexcept
{
    std::fflush(stderr);
}

// Removed again when the module is unloaded (the C library drops the
// handlers of an unloaded module).
void OnForkInChild(void (*child)())
{
    pthread_atfork(nullptr, nullptr, child);
}

namespace {
void runExitHandler(void *handler)
{
    reinterpret_cast<void (*)()>(handler)();
}
} // namespace

// Registered for this module (its dso handle), so it runs, or is dropped,
// when the library is unloaded.
void OnExitOfModule(void (*handler)())
{
    __cxa_atexit(runExitHandler, reinterpret_cast<void *>(handler), &__dso_handle);
}

bool ProcessExiting()
{
    return false;
}

void ThreadEnds() {}

void JoinThread(std::thread &thread)
{
    thread.join();
}

} // namespace qv::platform
