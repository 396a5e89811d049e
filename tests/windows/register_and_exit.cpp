// Registers for a job's callbacks and returns from main at once: the
// process must end although the library's listener and delivery thread
// run (sim_e2e_test runs it and bounds its life). Exit code 0 when the
// registration was made.
#include "test_platform.h"

#include "qv2_client.h"

#include <cstdio>

int main()
{
    namespace pf = qvtest::platform;
    const std::string server = pf::Env("QV2_SIM_ADDRESS"), password = pf::Env("QV2_SIM_PASSWORD");
    QVSessionHandle h = nullptr;
    if (QVOpenSession(server.c_str(), "demo", password.c_str(), "", &h, false, false) != QV_OK) {
        std::fprintf(stderr, "register_and_exit: open: %s\n", QVGetLastErrorText(nullptr));
        return 2;
    }
    if (QVRegisterCB(h, "J-E2E", QV_EVENT_JOBSTATUS_CHANGE, [](const QVJobInfo *, void *) {}, nullptr) != QV_OK) {
        std::fprintf(stderr, "register_and_exit: register: %s\n", QVGetLastErrorText(h));
        return 3;
    }
    return 0; // the session and the registration are left open on purpose
}
