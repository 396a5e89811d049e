// Registers for a job's callbacks and returns from main at once: the
// process must end although the library's listener and delivery thread
// run (sim_e2e_test runs it and bounds its life). With "--after-event" it
// first makes the job change (pause, then resume) and waits for the event,
// so that the listener has served a connection when main returns.
// Exit code 0 when all of that was done.
#include "test_platform.h"

#include "qv2_client.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {
std::atomic<int> events{0};
}

int main(int argc, char **argv)
{
    namespace pf = qvtest::platform;
    const bool afterEvent = argc > 1 && std::strcmp(argv[1], "--after-event") == 0;
    const std::string server = pf::Env("QV2_SIM_ADDRESS"), password = pf::Env("QV2_SIM_PASSWORD");
    QVSessionHandle h = nullptr;
    if (QVOpenSession(server.c_str(), "demo", password.c_str(), "", &h, false, false) != QV_OK) {
        std::fprintf(stderr, "register_and_exit: open: %s\n", QVGetLastErrorText(nullptr));
        return 2;
    }
    if (QVRegisterCB(h, "J-E2E", QV_EVENT_JOBSTATUS_CHANGE, [](const QVJobInfo *, void *) { ++events; }, nullptr) !=
        QV_OK) {
        std::fprintf(stderr, "register_and_exit: register: %s\n", QVGetLastErrorText(h));
        return 3;
    }
    if (afterEvent) {
        if (QVPauseJob(h, "J-E2E") != QV_OK || QVResumeJob(h, "J-E2E") != QV_OK) {
            std::fprintf(stderr, "register_and_exit: pause/resume: %s\n", QVGetLastErrorText(h));
            return 4;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (events == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (events == 0) {
            std::fprintf(stderr, "register_and_exit: no event within 30 s\n");
            return 5;
        }
    }
    return 0; // the session and the registration are left open on purpose
}
