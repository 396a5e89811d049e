// Addresses as text, and names resolved to them, on both systems: the BSD
// socket calls are Winsock's too.  Their headers come with gSOAP's
// (stdsoap2.h, through platform/net.h): Winsock's on Windows, the usual
// ones elsewhere.
#include "platform/net.h"

namespace qv::platform {
namespace {

// inet_ntop as both systems declare it: MinGW's takes the address as a
// pointer to non-const.
void addressToText(int family, const void *address, char *text, size_t size)
{
    inet_ntop(family, const_cast<void *>(address), text, size);
}

} // namespace

std::string AddressText(const ::sockaddr *address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        addressToText(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        const in6_addr &a6 = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a6))
            addressToText(AF_INET, &a6.s6_addr[12], text, sizeof text);
        else
            addressToText(AF_INET6, &a6, text, sizeof text);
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
    if (host.empty() || !SocketsStarted())
        return addresses;
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0)
        return addresses;
    for (const struct addrinfo *a = list; a; a = a->ai_next) {
        const std::string text = AddressText(a->ai_addr);
        if (!text.empty())
            addresses.push_back(text);
    }
    freeaddrinfo(list);
    return addresses;
}

std::string HostName()
{
    char host[256] = {};
    if (!SocketsStarted() || gethostname(host, sizeof host - 1) != 0)
        return std::string();
    return host;
}

} // namespace qv::platform
