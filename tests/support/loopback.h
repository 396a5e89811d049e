// Loopback addresses of their own for tests that need a fixed port (the
// upload service's 18083 follows the session's host): each test takes an
// address of 127.0.0.0/8 picked from its name, so that such tests run side by
// side, in one run or in several, without meeting on one address.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace qvtest {

// An address 127.A.B.C (A > 0, so never 127.0.0.1) chosen from `key` and this
// process, on which `port` can be bound now; when it cannot, the next one,
// up to 64 in all. "" when none of them could be bound.
std::string LoopbackHostFor(const std::string &key, int port);

// Whether a listener could bind host:port now, as a server does (SO_REUSEADDR).
bool CanListenOn(const std::string &host, int port);

// The address of the running test, keyed by its full name.
inline std::string LoopbackHostForThisTest(int port)
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    return LoopbackHostFor(info ? std::string(info->test_suite_name()) + "." + info->name() : "", port);
}

} // namespace qvtest
