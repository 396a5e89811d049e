// The callback registry of this process, and the one place that knows about
// fork().  A child made with fork() has only the thread that called it: the
// listener and delivery threads, and every lock or condition variable they
// held or waited on, stayed with the parent.  The child leaves the registry
// it inherited untouched (destroying it would wait for the parent's threads
// for ever), closes its copies of the listener's sockets, and goes on with
// a fresh, empty registry: its first registration starts its own threads.
// Only the caller's setting of the announced address is carried over.
// A platform without fork() needs none of this; one whose process exit
// kills the threads first (Windows) meets the same care in the destructor
// and at StopThreads (platform::ProcessExiting).
#ifndef QV2_EVENTS_PROCESS_REGISTRY_H
#define QV2_EVENTS_PROCESS_REGISTRY_H

#include "events/registry.h"

#include <atomic>

namespace qv {

class ProcessRegistry {
public:
    ProcessRegistry();  // makes the registry and installs the fork handler
    ~ProcessRegistry(); // destroys the registry made in this process only
    ProcessRegistry(const ProcessRegistry &) = delete;
    ProcessRegistry &operator=(const ProcessRegistry &) = delete;

    CallbackRegistry &Current() { return *current_.load(std::memory_order_acquire); }

private:
    static void StartAfreshInChild();

    // Registries inherited from a parent (and its parents): never destroyed,
    // and kept here so that they are not taken for leaks either.
    struct Inherited {
        CallbackRegistry *registry;
        Inherited *before;
    };

    std::atomic<CallbackRegistry *> current_;
    Inherited *inherited_ = nullptr;
};

} // namespace qv

#endif
