// Linked into the tests that bind the callback listener's fixed ports on all
// interfaces: run as root, each test process moves into a network namespace
// of its own (with its loopback up) before main, so that no other test run on
// this machine can hold those ports or send to them.  Only when this host's
// name resolves to loopback: the listener announces that name, and a sender
// in the namespace must reach it.  Otherwise, and without root, the ctest
// lock that these tests take still keeps them apart within one run.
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
    if (up && !(req.ifr_flags & IFF_UP)) {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
        up = ::ioctl(s, SIOCSIFFLAGS, &req) == 0;
    }
    ::close(s);
    return up;
}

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

struct OwnNetwork {
    OwnNetwork()
    {
        if (::geteuid() != 0 || !hostNameIsLoopback())
            return;
        const int previous = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (previous < 0)
            return;
        if (::unshare(CLONE_NEWNET) == 0 && !bringLoopbackUp())
            ::setns(previous, CLONE_NEWNET); // no loopback there: back to the shared one
        ::close(previous);
    }
} ownNetwork;

} // namespace
