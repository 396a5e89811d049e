#include "platform/net.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

namespace qv::platform {

// gSOAP starts Winsock for each context it makes; the library's own calls
// (resolving before any context exists) make sure of it here.
bool SocketsStarted()
{
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

bool CloseSocket(Socket s)
{
    return ::closesocket(s) == 0;
}

void ShutDown(Socket s)
{
    ::shutdown(s, SD_BOTH);
}
// A wait for reading (select, WSAPoll, a blocking recv) does not end at
// SD_RECEIVE on Windows as it does at SHUT_RD on POSIX; the one use, after
// a message that came out short, needs the wait to end, and ending the
// sending side too does that: the peer sees the end and closes.
void AbandonAnswer(Socket s)
{
    ::shutdown(s, SD_BOTH);
}
void ShutDownWriting(Socket s)
{
    ::shutdown(s, SD_SEND);
}

void WakeAcceptors(Socket s, int count)
{
    sockaddr_storage address{};
    int size = sizeof address;
    if (::getsockname(s, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return;
    if (address.ss_family == AF_INET6) {
        auto &a6 = reinterpret_cast<sockaddr_in6 &>(address);
        a6.sin6_addr = in6addr_loopback;
    } else if (address.ss_family == AF_INET) {
        reinterpret_cast<sockaddr_in &>(address).sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
        return;
    }
    for (int i = 0; i < count; ++i) {
        const SOCKET c = ::socket(address.ss_family, SOCK_STREAM, IPPROTO_TCP);
        if (c == INVALID_SOCKET)
            return;
        const bool connected = ::connect(c, reinterpret_cast<sockaddr *>(&address), size) == 0;
        ::closesocket(c);
        if (!connected)
            return;
    }
}

// Windows raises no signal for a peer that has gone.  A socket gSOAP uses
// may be blocking: it is made non-blocking for this one send only.
long SendNow(Socket s, const char *data, size_t size)
{
    u_long on = 1, off = 0;
    ::ioctlsocket(s, FIONBIO, &on);
    const int n = ::send(s, data, static_cast<int>(size), 0);
    ::ioctlsocket(s, FIONBIO, &off);
    return n;
}

long Peek(Socket s, char *buf, size_t size)
{
    return ::recv(s, buf, static_cast<int>(size), MSG_PEEK);
}

int WaitReadable(Socket s, int timeoutMs, Socket orOther)
{
    WSAPOLLFD fds[2] = {{s, POLLRDNORM, 0}, {orOther, POLLRDNORM, 0}};
    const int n = ::WSAPoll(fds, orOther != kNoSocket ? 2 : 1, timeoutMs);
    if (n <= 0)
        return n < 0 ? -1 : 0;
    return (fds[0].revents & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) ? 1 : 2;
}

int WaitWritable(Socket s, int timeoutMs)
{
    WSAPOLLFD p{s, POLLWRNORM, 0};
    const int n = ::WSAPoll(&p, 1, timeoutMs);
    return n < 0 ? -1 : n;
}

int NoSignalSendFlags()
{
    return 0;
}

int ListenerBindFlags()
{
    return SO_EXCLUSIVEADDRUSE;
}

bool IsAddressFamilyUnsupported(int errnum)
{
    return errnum == WSAEAFNOSUPPORT || errnum == WSAEPFNOSUPPORT;
}

bool IsRetryableAcceptError(int errnum)
{
    return errnum == 0 || errnum == WSAEWOULDBLOCK || errnum == WSAEINTR || errnum == WSAETIMEDOUT;
}

std::vector<std::string> LocalAddresses()
{
    std::vector<std::string> addresses;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 3 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.resize(size);
        rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()), &size);
    }
    if (rc != NO_ERROR)
        return addresses;
    for (auto *a = reinterpret_cast<IP_ADAPTER_ADDRESSES *>(buffer.data()); a; a = a->Next)
        for (IP_ADAPTER_UNICAST_ADDRESS *u = a->FirstUnicastAddress; u; u = u->Next)
            if (u->Address.lpSockaddr)
                addresses.push_back(AddressText(u->Address.lpSockaddr));
    return addresses;
}

} // namespace qv::platform
