// in_own_network PROGRAM [ARG...]: runs PROGRAM in a network namespace of
// its own (see own_network.h), for tests that are not gtest programs (the
// Python module's) and bind the callback listener's ports.
#include "own_network.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: in_own_network PROGRAM [ARG...]\n");
        return 2;
    }
    if (const char *why = EnterOwnNetwork()) {
        std::fprintf(stderr, "in_own_network: %s\n", why);
        return 1;
    }
    ::execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
