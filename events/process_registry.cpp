#include "events/process_registry.h"

#include <new>

#include <pthread.h>

namespace qv {
namespace {

// The module's one ProcessRegistry, for the fork handler.
ProcessRegistry *gInstance = nullptr;

} // namespace

ProcessRegistry::ProcessRegistry() : current_(new CallbackRegistry)
{
    gInstance = this;
    // Removed again when the module is unloaded (the C library drops the
    // handlers of an unloaded module).
    pthread_atfork(nullptr, nullptr, StartAfreshInChild);
}

ProcessRegistry::~ProcessRegistry()
{
    gInstance = nullptr;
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
    self->inherited_ = kept;
    self->current_.store(fresh, std::memory_order_release);
}

} // namespace qv
