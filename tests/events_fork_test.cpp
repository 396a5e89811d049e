// fork() after the callback threads have started: a child that only exits
// does so at once, a child may register and receive callbacks of its own,
// and the parent goes on as before.
#include "qv2_client.h"

#include "callback_canned.h"
#include "callback_sender.h"
#include "canned.h"
#include "peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The child starts threads of its own after a fork of a process with
// threads, which ThreadSanitizer only allows when told to.
extern "C" const char *__tsan_default_options()
{
    return "die_after_fork=0";
}

// In a child, what the parent's threads held is reachable only from stacks
// the child does not have, and LeakSanitizer would report it at the child's
// exit: the leak check is the parent's alone.
static const pid_t gTestProcess = ::getpid();
extern "C" int __lsan_is_turned_off()
{
    return ::getpid() != gTestProcess;
}

using namespace qvtest;

namespace {

std::atomic<int> gDelivered{0};
std::atomic<int> gLastNumber{-1};
void Count(const QVJobInfo *info, void *)
{
    gLastNumber = info->jobNumber;
    ++gDelivered;
}

bool waitDelivered(int n, int seconds)
{
    for (int i = 0; i < seconds * 100 && gDelivered < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return gDelivered >= n;
}

std::string numbered(const std::string &job, int n)
{
    return "<jobnumber xsi:type=\"xsd:int\">" + std::to_string(n) + "</jobnumber><jobid xsi:type=\"xsd:string\">" +
           job + "</jobid>";
}

// The child's exit status, or -1 when it had not ended within `seconds`
// (it is killed then).
int waitChild(pid_t child, int seconds)
{
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return -1;
}

// Waits until every other thread of the process sleeps (in accept, poll or
// a wait), twice in a row.  A sanitizer's allocator is not made safe for
// fork() the way the C library's is: a child forked while another thread
// was inside it would hang there on its first allocation.
void waitForQuietThreads()
{
    const std::string self = std::to_string(::syscall(SYS_gettid));
    int quiet = 0;
    for (int i = 0; i < 500 && quiet < 2; ++i) {
        bool allAsleep = true;
        if (DIR *tasks = ::opendir("/proc/self/task")) {
            while (const dirent *e = ::readdir(tasks)) {
                if (e->d_name[0] == '.' || self == e->d_name)
                    continue;
                std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
                std::string line;
                std::getline(stat, line);
                const size_t close = line.rfind(')');
                if (close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'S')
                    allAsleep = false;
            }
            ::closedir(tasks);
        }
        quiet = allAsleep ? quiet + 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

class Fork : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = openOn(peer);
        ASSERT_NE(session, nullptr);
        peer.push(registerAnswer());
        ASSERT_EQ(QVRegisterCB(session, job.c_str(), QV_EVENT_JOBSTATUS_CHANGE, Count, nullptr), QV_OK);
        port = portAnnouncedIn(peer.requests().back());
        ASSERT_GE(port, 18084);
        // The delivery thread has delivered and waits for the next event.
        CallbackSender sender(port);
        ASSERT_NE(sender.exchange(executeCallBack(numbered(job, 1))).find(kCallbackTaken), std::string::npos);
        ASSERT_TRUE(waitDelivered(1, 10));
    }
    void TearDown() override
    {
        peer.push(closeAnswer());
        QVCloseSession(session);
    }

    // The parent still receives its events.
    void ExpectParentServed(int number)
    {
        const int before = gDelivered;
        CallbackSender sender(port);
        EXPECT_NE(sender.exchange(executeCallBack(numbered(job, number))).find(kCallbackTaken), std::string::npos);
        EXPECT_TRUE(waitDelivered(before + 1, 10));
        EXPECT_EQ(gLastNumber.load(), number);
    }

    ScriptedPeer peer;
    QVSessionHandle session = nullptr;
    const std::string job = "fork/" + std::to_string(getpid());
    int port = 0;
};

TEST_F(Fork, AChildThatOnlyExitsExitsAtOnce)
{
    waitForQuietThreads();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        std::exit(0); // static destructors and exit handlers run: the registry's among them
    EXPECT_EQ(waitChild(child, 20), 0) << "the child did not exit (-1: it hung)";
    ExpectParentServed(2);
}

// In the child: the parent's registration is not the child's; then a
// session of its own, a registration, a callback from a sender of its own.
// The result says how far it got.
int childRegistersAndReceives(QVSessionHandle parentSession, const std::string &parentJob, int parentPort)
{
    if (QVUnRegisterCB(parentSession, parentJob.c_str(), QV_EVENT_JOBSTATUS_CHANGE) != QV_ERR_FAILED)
        return 1;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer cannot follow a thread started in a child of a process
    // with threads (it takes the child's new thread for one of the parent's
    // and ends the child): the rest needs threads.
    (void)parentPort;
    return 0;
#endif
    ScriptedPeer own;
    QVSessionHandle s = openOn(own, 9);
    if (!s)
        return 2;
    own.push(registerAnswer());
    if (QVRegisterCB(s, "fork/child", QV_EVENT_JOBSTATUS_CHANGE, Count, nullptr) != QV_OK)
        return 3;
    const int port = portAnnouncedIn(own.requests().back());
    // The parent still listens on its port: the child's listener takes the next.
    if (port < 18084 || port > 18094 || port == parentPort)
        return 4;
    const int before = gDelivered;
    CallbackSender sender(port);
    if (sender.exchange(executeCallBack(numbered("fork/child", 7))).find(kCallbackTaken) == std::string::npos)
        return 5;
    if (!waitDelivered(before + 1, 10) || gLastNumber != 7)
        return 6;
    own.push(unregisterAnswer());
    if (QVUnRegisterCB(s, "fork/child", QV_EVENT_JOBSTATUS_CHANGE) != QV_OK)
        return 7;
    own.push(closeAnswer());
    QVCloseSession(s);
    return 0;
}

TEST_F(Fork, AChildRegistersAndReceivesCallbacksOfItsOwn)
{
    // The child's outcome comes back through a pipe, and its exit status says
    // whether it exited.
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    waitForQuietThreads();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(result[0]);
        const char outcome = static_cast<char>(childRegistersAndReceives(session, job, port));
        (void)!::write(result[1], &outcome, 1);
        ::close(result[1]);
        std::exit(0);
    }
    ::close(result[1]);
    const int status = waitChild(child, 30);
    char outcome = -1;
    const bool told = ::read(result[0], &outcome, 1) == 1;
    ::close(result[0]);
    ASSERT_TRUE(told) << "the child ended before it said how far it got (status " << status << ")";
    EXPECT_EQ(outcome, 0) << "1 the parent's registration is there, 2 no session, 3 no registration, 4 wrong port, 5 "
                             "not answered, 6 not delivered, "
                             "7 not unregistered";
    EXPECT_EQ(status, 0) << "-1: it hung";
    ExpectParentServed(3);
}

// In the child: no listener of its own yet (port 0), but the announced
// address the parent set.  The result says how far it got.
int childKeepsTheAnnouncedAddress()
{
    int port = -1;
    if (QVGetCallbackPort(&port) != QV_OK || port != 0)
        return 1;
#if defined(__SANITIZE_THREAD__)
    return 0; // registering starts threads, which ThreadSanitizer cannot follow here (above)
#endif
    ScriptedPeer own;
    QVSessionHandle s = openOn(own, 9);
    if (!s)
        return 2;
    own.push(registerAnswer());
    if (QVRegisterCB(s, "fork/announced", QV_EVENT_JOBSTATUS_CHANGE, Count, nullptr) != QV_OK)
        return 3;
    const std::string body = parseRequest(own.requests().back()).body;
    if (body.find(">gateway.example<") == std::string::npos || portAnnouncedIn(own.requests().back()) != 4444)
        return 4;
    if (QVGetCallbackPort(&port) != QV_OK || port < 18084 || port > 18094)
        return 5;
    own.push(closeAnswer());
    QVCloseSession(s);
    return 0;
}

TEST_F(Fork, AChildKeepsTheAnnouncedAddressButNotTheParentsPort)
{
    ASSERT_EQ(QVSetCallbackAddress("gateway.example", 4444), QV_OK);
    int result[2];
    ASSERT_EQ(::pipe(result), 0);
    waitForQuietThreads();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(result[0]);
        const char outcome = static_cast<char>(childKeepsTheAnnouncedAddress());
        (void)!::write(result[1], &outcome, 1);
        ::close(result[1]);
        std::exit(0);
    }
    ::close(result[1]);
    const int status = waitChild(child, 30);
    char outcome = -1;
    const bool told = ::read(result[0], &outcome, 1) == 1;
    ::close(result[0]);
    EXPECT_EQ(QVSetCallbackAddress(nullptr, 0), QV_OK);
    ASSERT_TRUE(told) << "the child ended before it said how far it got (status " << status << ")";
    EXPECT_EQ(outcome, 0) << "1 a port in the child before it registered, 2 no session, 3 no registration, "
                             "4 not the parent's address, 5 no port after registering";
    EXPECT_EQ(status, 0) << "-1: it hung";
    int parentPort = 0;
    EXPECT_EQ(QVGetCallbackPort(&parentPort), QV_OK);
    EXPECT_EQ(parentPort, port);
    ExpectParentServed(4);
}

} // namespace
