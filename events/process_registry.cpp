#include "events/process_registry.h"

#include "core/lifecycle.h"
#include "platform/process.h"

#include <new>

namespace qv {
namespace {

// The module's one ProcessRegistry, for the fork handler.
ProcessRegistry *gInstance = nullptr;

// The event notification objects: the callback registry with its lock, its
// two events, the listener port and the two thread flags (made afresh in a
// child made with fork()).  Constructed when the library is loaded.
ProcessRegistry callbackRegistry;

void stopThreads()
{
    callbackRegistry.Current().StopThreads();
}

} // namespace

CallbackRegistry &Callbacks()
{
    return callbackRegistry.Current();
}

ProcessRegistry::ProcessRegistry() : current_(new CallbackRegistry)
{
    gInstance = this;
    platform::OnForkInChild(StartAfreshInChild);
    SetUnloadStop(stopThreads);
}

ProcessRegistry::~ProcessRegistry()
{
    SetUnloadStop(nullptr);
    gInstance = nullptr;
    // At process exit on Windows the threads are gone, killed wherever they
    // were: the registry, its threads' handles, locks and condition
    // variables are left as they are.
    if (platform::ProcessExiting())
        return;
    delete current_.load();
}

// Runs in the child, on its one thread, before fork() returns there.
void ProcessRegistry::StartAfreshInChild()
{
    ProcessRegistry *self = gInstance;
    if (!self)
        return;
    CallbackRegistry *const parents = self->current_.load();
    Inherited *const kept = new (std::nothrow) Inherited{parents, self->inherited_};
    CallbackRegistry *const fresh = kept ? new (std::nothrow) CallbackRegistry : nullptr;
    if (!fresh) {
        delete kept;
        return; // out of memory in the child: it goes on with what it inherited
    }
    parents->CloseInheritedSockets();
    fresh->InheritCallbackAddress(*parents);
    self->inherited_ = kept;
    self->current_.store(fresh, std::memory_order_release);
}

} // namespace qv
