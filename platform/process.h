// The process the library lives in: its executable, its threads' own
// values, its debugger, and its life (fork, exit, unload).
#ifndef QV2_PLATFORM_PROCESS_H
#define QV2_PLATFORM_PROCESS_H

#include <string>

namespace qv::platform {

// Full path of the running executable ("" when it cannot be found).
std::string ExecutablePath();

// 16 random bytes of a new GUID, its first three fields big-endian: on
// Windows CoCreateGuid's Data1, Data2, Data3 and Data4 in that order.
// False when the system gave none.
bool NewGuid(unsigned char (&bytes)[16]);

// Where the trace goes when the host set no sink: standard error on POSIX,
// the debugger's output on Windows.
void WriteDefaultTrace(const char *text) noexcept;
void FlushDefaultTrace() noexcept;

// One value per thread, with a function that frees a thread's value when
// that thread ends (not when the key is deleted).
class ThreadKey {
public:
    explicit ThreadKey(void (*threadEnded)(void *));
    ~ThreadKey() { Delete(); }
    ThreadKey(const ThreadKey &) = delete;
    ThreadKey &operator=(const ThreadKey &) = delete;

    bool Valid() const { return valid_; }
    void *Get() const;
    bool Set(void *value);
    void Delete(); // no thread's value is freed after this

private:
    unsigned long key_ = 0;
    bool valid_ = false;
};

// Runs `child` in the child made by fork(), on its one thread, before fork
// returns there.  Nothing happens on a system without fork().
void OnForkInChild(void (*child)());

// Runs `handler` when the process exits, before the handlers registered
// earlier (OpenSSL's among them); dropped when the library is unloaded
// first.  On Windows nothing is registered: the threads are stopped, or
// left, at detach (see ProcessExiting).
void OnExitOfModule(void (*handler)());

// True once the system has begun ending the process while the library is
// still loaded: on Windows, after ExitProcess has killed every other thread
// (DllMain's process detach), when a thread or lock they used must not be
// touched.  Always false on POSIX systems, where exit() leaves them running.
bool ProcessExiting();

} // namespace qv::platform

#endif
