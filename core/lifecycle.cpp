// Load and unload.  The module's static objects live in this one file so that
// their order is fixed: constructed top to bottom when the library is loaded,
// destroyed bottom to top when it is unloaded.  Open sessions are not closed
// at unload and no logout is sent.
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
    std::mutex *lock = nullptr;

private:
    bool InitInstance()
    {
        lock = new std::mutex;
        return true;
    }
    int ExitInstance()
    {
        delete lock;
        lock = nullptr;
        return 0;
    }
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

void SetUnloadStop(void (*stop)()) { unloadStop.store(stop); }

// Sessions still open at unload are left as they are: releasing one would
// close its connection (perhaps TLS, after the process's TLS library has
// been shut down) for a caller that may still be exiting.
LiveTable::~LiveTable()
{
    for (auto &entry : sessions)
        new std::shared_ptr<QVSession>(std::move(entry.second));
}

std::set<RegistryKey> &RegistrySet() { return registrySet; }

LiveTable &LiveSessionTable() { return liveTable; }

std::mutex &RegistryLock()
{
    assert(moduleApp.lock && "the session registry is used outside the library's lifetime");
    return *moduleApp.lock;
}

} // namespace qv
