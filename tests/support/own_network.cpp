// Linked into the tests that bind the callback listener's fixed ports: each
// test process moves into a network namespace of its own before main.  When
// the build found that possible (QV2_OWN_NETWORK_REQUIRED) these tests take no
// shared lock and run beside each other, so a process that cannot move fails
// at once rather than meeting another test on the shared ports; under CI it
// fails too, as a skipped test would hide that nothing was isolated.
// Otherwise the ctest lock the tests take keeps them apart within one run.
#include "own_network.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

namespace {

bool ownNetworkRequired()
{
#ifdef QV2_OWN_NETWORK_REQUIRED
    return true;
#else
    const char *ci = std::getenv("CI");
    return ci && *ci && std::string_view(ci) != "false";
#endif
}

struct OwnNetwork {
    OwnNetwork()
    {
        const char *why = EnterOwnNetwork();
        if (why && ownNetworkRequired()) {
            std::fprintf(stderr, "own network namespace: %s; this test needs one here\n", why);
            std::fflush(stderr);
            ::_exit(1);
        }
    }
} ownNetwork;

} // namespace
