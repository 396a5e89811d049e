// A network namespace of the test process's own, with its loopback up, for
// the tests that bind the callback listener's fixed ports on all interfaces:
// no other test, in this run or another, can hold those ports or send there.
#ifndef QV2_TESTS_OWN_NETWORK_H
#define QV2_TESTS_OWN_NETWORK_H

// Moves the calling process into a network namespace of its own.  Returns
// nullptr on success, or why it could not (the process stays where it was).
const char *EnterOwnNetwork();

#endif
