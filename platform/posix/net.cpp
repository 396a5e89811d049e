/*
 * Thin wrappers over the POSIX socket calls that keep no state between calls. The two waits turn
 * poll's outcome into small codes and count an interrupted wait as a time-out, so a 0 may come
 * before the time is up.
 */
#include "platform/net.h"

#include <cerrno>

#include <ifaddrs.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::platform {

bool CloseSocket(Socket s)
{
    return ::close(s) == 0;
}

void ShutDown(Socket s)
{
    ::shutdown(s, SHUT_RDWR);
}
void AbandonAnswer(Socket s)
{
    ::shutdown(s, SHUT_RD);
}
void ShutDownWriting(Socket s)
{
    ::shutdown(s, SHUT_WR);
}

void WakeAcceptors(Socket, int) {}

long SendNow(Socket s, const char *data, size_t size)
{
    // MSG_DONTWAIT holds for this call only, even on a blocking socket; a full send buffer gives
    // -1 with EAGAIN or EWOULDBLOCK.
    return static_cast<long>(::send(s, data, size, MSG_DONTWAIT | MSG_NOSIGNAL));
}

long Peek(Socket s, char *buf, size_t size)
{
    return static_cast<long>(::recv(s, buf, size, MSG_PEEK));
}

int WaitReadable(Socket s, int timeoutMs, Socket orOther)
{
    pollfd fds[2] = {{s, POLLIN, 0}, {orOther, POLLIN, 0}};
    const int n = ::poll(fds, orOther != kNoSocket ? 2 : 1, timeoutMs);
    if (n <= 0)
        return n < 0 && errno != EINTR ? -1 : 0;
    // A hang-up or error counts as ready, so the caller's next read meets it. With both sockets
    // ready, s wins and the result is 1.
    return (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ? 1 : 2;
}

int WaitWritable(Socket s, int timeoutMs)
{
    pollfd p{s, POLLOUT, 0};
    const int n = ::poll(&p, 1, timeoutMs);
    return n < 0 && errno == EINTR ? 0 : n;
}

int NoSignalSendFlags()
{
    return MSG_NOSIGNAL;
}

int ListenerBindFlags()
{
    return SO_REUSEADDR;
}

bool IsAddressFamilyUnsupported(int errnum)
{
    return errnum == EAFNOSUPPORT;
}

bool IsRetryableAcceptError(int errnum)
{
    return errnum == 0 || errnum == EAGAIN || errnum == EWOULDBLOCK || errnum == EINTR;
}

// Nothing to start on POSIX systems.
bool SocketsStarted()
{
    return true;
}

std::vector<std::string> LocalAddresses()
{
    std::vector<std::string> addresses;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    // An interface without an address has a null ifa_addr, and other families are left out.
    for (const struct ifaddrs *i = list; i; i = i->ifa_next)
        if (i->ifa_addr && (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6))
            addresses.push_back(AddressText(i->ifa_addr));
    freeifaddrs(list);
    return addresses;
}

} // namespace qv::platform
