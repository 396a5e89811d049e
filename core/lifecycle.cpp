// Load and unload.  The objects of this file, the session registry, the
// live handles and the module's lock, are constructed top to bottom when the
// library is loaded and destroyed bottom to top when it is unloaded.  Open
// sessions are not closed at unload and no logout is sent.
//
// The module's other static objects live with their code, and nothing
// depends on their order among the files:
//   - the trace and wire-trace sinks with their std::mutex and the wire
//     trace flag (core/trace.cpp, core/wire.cpp) are constant-initialized:
//     there before any object is made at load, destroyed after all of them;
//   - the per-thread last-error texts (core/last_error.cpp), the trace's
//     line lock (core/trace.cpp) and the callbacks' objects
//     (events/process_registry.cpp) are made at load, in the order the
//     linker gives their files.  None uses another as it is made or
//     destroyed; what uses them during unload is the library's own threads,
//     and those are stopped before the first of them goes: on POSIX by the
//     exit handler their first start registers (events/registry.cpp), which
//     runs before the destructor of any object made at load; on Windows by
//     the callbacks' objects themselves or step 4 below, whichever goes
//     first (the glob of CMakeLists.txt links events/ after core/);
//   - the process's default timeouts and keep-alive (core/wire.cpp,
//     core/keep_alive.cpp) and the upload account (transfer/upload.cpp) are
//     made on first use and hold no resource but memory.
#include "core/lifecycle.h"

#include <atomic>
#include <cassert>

namespace qv {
namespace {

// 1. The event notification objects live with the callbacks
//    (events/process_registry.cpp), which hand over how their threads are
//    stopped (SetUnloadStop): core knows nothing of them.  Set and read
//    without order: the slot is constant-initialized, so it is there
//    whichever module file is constructed first.
std::atomic<void (*)()> unloadStop{nullptr};

// 2. The session registry set, empty, and the records behind live handles.
std::set<RegistryKey> registrySet;
LiveTable liveTable;

// 3. The module object: its start hook creates the registry lock, its stop
//    hook deletes it.
class ModuleApp {
public:
    ModuleApp() { InitInstance(); }
    ~ModuleApp() { ExitInstance(); }
    std::mutex *Lock() const { return lock_; } // null outside the hooks

private:
    bool InitInstance()
    {
        lock_ = new std::mutex;
        return true;
    }
    int ExitInstance()
    {
        delete lock_;
        lock_ = nullptr;
        return 0;
    }

    std::mutex *lock_ = nullptr;
};

ModuleApp moduleApp;

// 4. Destroyed first: the listener and delivery threads are stopped before
//    anything they use goes (a callback may still call an export).  When
//    the callbacks' objects were made after these, they are destroyed
//    before them, stopping the threads then, and they clear the step.
struct EventThreadsStop {
    ~EventThreadsStop()
    {
        if (void (*stop)() = unloadStop.load())
            stop();
    }
} eventThreadsStop;

} // namespace

void SetUnloadStop(void (*stop)())
{
    unloadStop.store(stop);
}

// Sessions still open at unload are left as they are: releasing one would
// close its connection (perhaps TLS, after the process's TLS library has
// been shut down) for a caller that may still be exiting.
LiveTable::~LiveTable()
{
    for (auto &entry : sessions)
        new std::shared_ptr<QVSession>(std::move(entry.second));
}

std::set<RegistryKey> &RegistrySet()
{
    return registrySet;
}

LiveTable &LiveSessionTable()
{
    return liveTable;
}

std::mutex &RegistryLock()
{
    assert(moduleApp.Lock() && "the session registry is used outside the library's lifetime");
    return *moduleApp.Lock();
}

} // namespace qv
