// Process-wide state, constructed when the library is loaded and destroyed
// when it is unloaded, in a fixed order (see lifecycle.cpp).
#ifndef QV2_CORE_LIFECYCLE_H
#define QV2_CORE_LIFECYCLE_H

#include <mutex>
#include <set>

namespace qv {

// The set of logged-in session identifiers and its lock.  The lock exists
// between the module's start and stop hooks only.
std::set<int> &RegistrySet();
std::mutex &RegistryLock();

} // namespace qv

#endif
