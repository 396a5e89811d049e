// Thread keys on both systems: POSIX threads' own, and winpthreads' on
// Windows (linked in statically), which free a thread's value when the
// thread ends as POSIX keys do.
#include "platform/process.h"

#include <pthread.h>

namespace qv::platform {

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

void *ThreadKey::Get() const
{
    return valid_ ? ::pthread_getspecific(static_cast<pthread_key_t>(key_)) : nullptr;
}

bool ThreadKey::Set(void *value)
{
    return valid_ && ::pthread_setspecific(static_cast<pthread_key_t>(key_), value) == 0;
}

} // namespace qv::platform
