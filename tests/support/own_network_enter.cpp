/*
 * Moves the process into a new network namespace and brings up the loopback interface there, which
 * starts out down. The conditions that can be checked beforehand come first, so most refusals
 * change nothing. If the loopback fails after the move, the process goes back through a descriptor
 * of its old namespace.
 */
#include "own_network.h"

#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace {

bool bringLoopbackUp()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq req{};
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(s, SIOCGIFFLAGS, &req) == 0;
    // Reads the flags first and adds IFF_UP to them, so the other flags of the interface are kept.
    if (up && !(req.ifr_flags & IFF_UP)) {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
        up = ::ioctl(s, SIOCSIFFLAGS, &req) == 0;
    }
    ::close(s);
    return up;
}

// The listener announces this host's name, so a sender in the namespace
// reaches it only when that name is a loopback address.
bool hostNameIsLoopback()
{
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0)
        return false;
    bool loopback = found != nullptr;
    for (const addrinfo *a = found; a; a = a->ai_next) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(a->ai_addr);
        loopback = loopback && (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    }
    ::freeaddrinfo(found);
    return loopback;
}

} // namespace

const char *EnterOwnNetwork()
{
    if (::geteuid() != 0)
        return "not run as root";
    if (!hostNameIsLoopback())
        return "this host's name does not resolve to a loopback address";
    // Opened before unshare, because afterwards this path names the new namespace and the way back
    // would be lost.
    const int previous = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (previous < 0)
        return "/proc/self/ns/net cannot be opened";
    const char *why = nullptr;
    if (::unshare(CLONE_NEWNET) != 0) {
        why = "unshare(CLONE_NEWNET) failed";
    } else if (!bringLoopbackUp()) {
        ::setns(previous, CLONE_NEWNET);
        why = "the namespace's loopback could not be brought up";
    }
    ::close(previous);
    return why;
}
