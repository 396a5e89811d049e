#include "canned.h"

#include "test_platform.h"

namespace qvtest {

int closedPort()
{
    // Bind an ephemeral port and let it go: nothing listens there afterwards.
    const platform::Socket fd = platform::NewStreamSocket(false);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    platform::CloseSocket(fd);
    return ntohs(a.sin_port);
}

} // namespace qvtest
