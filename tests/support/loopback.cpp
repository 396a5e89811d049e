#include "loopback.h"

#include "test_platform.h"

#include <cstdint>

namespace qvtest {
namespace {

constexpr int kTries = 64;

// FNV-1a: the same name gives the same start within one process.
uint32_t hashOf(const std::string &text)
{
    uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

// The n-th address 127.A.B.C with A in 1..254, B in 0..255, C in 1..254.
std::string addressAt(uint32_t n)
{
    const uint32_t c = 1 + n % 254, b = (n / 254) % 256, a = 1 + (n / 254 / 256) % 254;
    return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

} // namespace

bool CanListenOn(const std::string &host, int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1)
        return false;
    const platform::Socket fd = platform::NewStreamSocket(false);
    if (fd == platform::kNoSocket)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on), sizeof on);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(fd, 1) == 0;
    platform::CloseSocket(fd);
    return free;
}

std::string LoopbackHostFor(const std::string &key, int port)
{
    // The process goes into the start too: two runs of the same test at once
    // (two build directories, two users) start apart.
    const uint32_t start = hashOf(key + "/" + std::to_string(platform::ProcessId()));
    for (uint32_t i = 0; i < kTries; ++i) {
        const std::string host = addressAt(start + i);
        if (CanListenOn(host, port))
            return host;
    }
    return "";
}

} // namespace qvtest
