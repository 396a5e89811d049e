// Process-wide state, constructed when the library is loaded and destroyed
// when it is unloaded, in a fixed order (see lifecycle.cpp).
#ifndef QV2_CORE_LIFECYCLE_H
#define QV2_CORE_LIFECYCLE_H

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

struct QVSession;

namespace qv {

// The set of logged-in sessions (endpoint URL, session identifier) and its
// lock.  The lock exists between the module's start and stop hooks only.
using RegistryKey = std::pair<std::string, int>;
std::set<RegistryKey> &RegistrySet();
std::mutex &RegistryLock();

// The records behind live handles, under a lock of their own that is never
// held across a remote call or together with another lock.
struct LiveTable {
    std::mutex lock;
    std::unordered_map<const QVSession *, std::shared_ptr<QVSession>> sessions;
    ~LiveTable();
};
LiveTable &LiveSessionTable();

// What stops the library's own threads at unload, before the objects above
// go; set (and cleared, null) by whoever starts such threads.
void SetUnloadStop(void (*stop)());

} // namespace qv

#endif
