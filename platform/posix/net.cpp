#include "platform/net.h"

#include <cerrno>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv::platform {

bool CloseSocket(Socket s) { return ::close(s) == 0; }

void ShutDown(Socket s) { ::shutdown(s, SHUT_RDWR); }
void AbandonAnswer(Socket s) { ::shutdown(s, SHUT_RD); }
void ShutDownWriting(Socket s) { ::shutdown(s, SHUT_WR); }

void WakeAcceptors(Socket, int) {}

long SendNow(Socket s, const char *data, size_t size)
{
    return static_cast<long>(::send(s, data, size, MSG_DONTWAIT | MSG_NOSIGNAL));
}

long Peek(Socket s, char *buf, size_t size) { return static_cast<long>(::recv(s, buf, size, MSG_PEEK)); }

int WaitReadable(Socket s, int timeoutMs, Socket orOther)
{
    pollfd fds[2] = {{s, POLLIN, 0}, {orOther, POLLIN, 0}};
    const int n = ::poll(fds, orOther != kNoSocket ? 2 : 1, timeoutMs);
    if (n <= 0)
        return n < 0 && errno != EINTR ? -1 : 0;
    return (fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ? 1 : 2;
}

int WaitWritable(Socket s, int timeoutMs)
{
    pollfd p{s, POLLOUT, 0};
    const int n = ::poll(&p, 1, timeoutMs);
    return n < 0 && errno == EINTR ? 0 : n;
}

int NoSignalSendFlags() { return MSG_NOSIGNAL; }

int ListenerBindFlags() { return SO_REUSEADDR; }

bool IsAddressFamilyUnsupported(int errnum) { return errnum == EAFNOSUPPORT; }

bool IsRetryableAcceptError(int errnum)
{
    return errnum == 0 || errnum == EAGAIN || errnum == EWOULDBLOCK || errnum == EINTR;
}

std::string AddressText(const ::sockaddr *address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        const in6_addr &a6 = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a6))
            inet_ntop(AF_INET, &a6.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &a6, text, sizeof text);
    }
    return text;
}

bool IsIpLiteral(const std::string &host)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::vector<std::string> Resolve(const std::string &host)
{
    std::vector<std::string> addresses;
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *list = nullptr;
    if (host.empty() || getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0)
        return addresses;
    for (const struct addrinfo *a = list; a; a = a->ai_next) {
        const std::string text = AddressText(a->ai_addr);
        if (!text.empty())
            addresses.push_back(text);
    }
    freeaddrinfo(list);
    return addresses;
}

std::vector<std::string> LocalAddresses()
{
    std::vector<std::string> addresses;
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return addresses;
    for (const struct ifaddrs *i = list; i; i = i->ifa_next)
        if (i->ifa_addr && (i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6))
            addresses.push_back(AddressText(i->ifa_addr));
    freeifaddrs(list);
    return addresses;
}

std::string HostName()
{
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0)
        return std::string();
    return host;
}

} // namespace qv::platform
