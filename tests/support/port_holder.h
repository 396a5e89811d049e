// Ports held as another program would hold them: a listening socket on all
// interfaces (IPv4; the callback listener's dual-stack bind meets it too).
// For the tests of what the library does when its listener finds no port.
#pragma once

#include "events/registry.h" // kFirstListenerPort, kListenerPortCount

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvtest {

class PortHolder {
public:
    explicit PortHolder(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        held_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(fd_, 1) == 0;
    }
    ~PortHolder()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    PortHolder(const PortHolder &) = delete;
    PortHolder &operator=(const PortHolder &) = delete;
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

// Every port the callback listener tries, held (a failed expectation for
// each that could not be).
inline std::vector<std::unique_ptr<PortHolder>> HoldTheListenerRange()
{
    std::vector<std::unique_ptr<PortHolder>> held;
    for (int port = qv::kFirstListenerPort; port < qv::kFirstListenerPort + qv::kListenerPortCount; ++port) {
        held.push_back(std::make_unique<PortHolder>(port));
        EXPECT_TRUE(held.back()->held()) << "port " << port << " is held by another program";
    }
    return held;
}

} // namespace qvtest
