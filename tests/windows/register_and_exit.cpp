// Registers for a job's callbacks and returns from main at once: the
// process must end although the library's listener and delivery thread
// run (sim_e2e_test runs it and bounds its life). With "--after-event" it
// first makes the job change (pause, then resume) and waits for the event,
// so that the listener has served a connection when main returns. With
// "--port-taken" (which implies "--after-event") it first holds the first
// free callback port itself, as another program would: the library's
// listener must pass over it and announce the port it did take, or the
// event never arrives.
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
    const bool portTaken = argc > 1 && std::strcmp(argv[1], "--port-taken") == 0;
    const bool afterEvent = portTaken || (argc > 1 && std::strcmp(argv[1], "--after-event") == 0);
    pf::Socket holder = pf::kNoSocket;
    for (int port = 18084; portTaken && holder == pf::kNoSocket && port <= 18094; ++port) {
        const pf::Socket s = pf::NewStreamSocket(false);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<unsigned short>(port));
        if (s != pf::kNoSocket && ::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(s, 4) == 0)
            holder = s;
        else if (s != pf::kNoSocket)
            pf::CloseSocket(s);
    }
    if (portTaken && holder == pf::kNoSocket) {
        std::fprintf(stderr, "register_and_exit: no callback port to hold\n");
        return 6;
    }
    const std::string server = pf::Env("QV2_SIM_ADDRESS"), password = pf::Env("QV2_SIM_PASSWORD");
    QVSessionHandle h = nullptr;
    if (QVOpenSession(server.c_str(), "demo", password.c_str(), "", &h, false, false) != QV_OK) {
        std::fprintf(stderr, "register_and_exit: open: %s\n", QVGetLastErrorText(nullptr));
        return 2;
    }
    if (QVRegisterCB(
            h, "J-E2E", QV_EVENT_JOBSTATUS_CHANGE, [](const QVJobInfo *, void *) { ++events; }, nullptr) != QV_OK) {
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
