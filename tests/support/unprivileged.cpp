#include "unprivileged.h"

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvtest {
namespace {

constexpr int kDropFailed = 126;

bool dropPrivileges()
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        return false;
    // For good: neither identity comes back.
    return ::setuid(0) != 0 && ::setgid(0) != 0 && ::geteuid() == kNobody && ::getegid() == kNobody;
}

// The value as the exit status carries it: 0 to 125.
int fit(int value)
{
    return value >= 0 && value < kDropFailed ? value : kDropFailed - 1;
}

} // namespace

int RunUnprivileged(const std::function<int()> &check)
{
    if (::geteuid() != 0)
        return fit(check());
    const pid_t pid = ::fork();
    if (pid < 0)
        return kChildFailed;
    if (pid == 0) {
        // _exit: the child runs no destructor and flushes nothing of the parent's.
        if (!dropPrivileges())
            ::_exit(kDropFailed);
        const int value = check();
        ::_exit(fit(value));
    }
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (got != pid || !WIFEXITED(status) || WEXITSTATUS(status) == kDropFailed)
        return kChildFailed;
    return WEXITSTATUS(status);
}

bool MakeTraversable(const char *dir)
{
    return ::geteuid() != 0 || ::chmod(dir, 0711) == 0;
}

} // namespace qvtest
