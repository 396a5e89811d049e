// The callback listener as a host program meets it through dlopen: each test
// loads a fresh copy of the library, so that its first registration starts
// the threads, and unloads it again: nothing of it may stay behind.
#include "qv2_client.h"
#include "events/registry.h" // kServingThreads

#include "callback_canned.h"
#include "callback_sender.h"
#include "canned.h"
#include "loopback.h"
#include "peer.h"
#include "port_holder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The module's own libstdc++ leaves one block at unload (see library_test).
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:ld-linux\n";
}

using namespace qvtest;

namespace {

int entriesIn(const char *dir)
{
    int n = 0;
    DIR *d = opendir(dir);
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n - (std::string(dir) == "/proc/self/fd" ? 1 : 0); // the directory's own descriptor
}
// Whether the library is still mapped into the process.
bool mapped()
{
    FILE *maps = fopen("/proc/self/maps", "r");
    char line[4096];
    bool found = false;
    while (!found && fgets(line, sizeof line, maps))
        found = std::strstr(line, "libqv2_client") != nullptr;
    fclose(maps);
    return found;
}

int threadCount()
{
    return entriesIn("/proc/self/task");
}
int descriptorCount()
{
    return entriesIn("/proc/self/fd");
}

// Runs f on a thread of its own and returns its result.  The library keeps
// per-thread state (the last error texts); a thread that touched it pins the
// library in memory until that thread ends, so every call of these tests is
// made from a short-lived thread and dlclose really unloads.
template <class F>
auto onThread(F f) -> decltype(f())
{
    decltype(f()) result{};
    std::thread([&] { result = f(); }).join();
    return result;
}

// One loaded copy of the library and the exports the tests use.
struct Library {
    void *handle = nullptr;
    QVResult (*open)(const char *, const char *, const char *, const char *, QVSessionHandle *, bool, bool) = nullptr;
    QVResult (*close)(QVSessionHandle) = nullptr;
    QVResult (*reg)(QVSessionHandle, const char *, int, QVEventCallback, void *) = nullptr;
    QVResult (*unreg)(QVSessionHandle, const char *, int) = nullptr;

    Library()
    {
        handle = dlopen(QV2_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        open = reinterpret_cast<decltype(open)>(dlsym(handle, "QVOpenSession"));
        close = reinterpret_cast<decltype(close)>(dlsym(handle, "QVCloseSession"));
        reg = reinterpret_cast<decltype(reg)>(dlsym(handle, "QVRegisterCB"));
        unreg = reinterpret_cast<decltype(unreg)>(dlsym(handle, "QVUnRegisterCB"));
    }
    ~Library() { Unload(); }
    bool Unload()
    {
        if (!handle)
            return true;
        const bool ok = dlclose(handle) == 0;
        handle = nullptr;
        return ok;
    }
    QVSessionHandle OpenOn(ScriptedPeer &peer, int id = 7)
    {
        peer.push(versionAnswer());
        peer.push(loginAnswer(id));
        return onThread([&] {
            QVSessionHandle h = nullptr;
            return open(peer.endpoint().c_str(), "user", "pw", "", &h, false, false) == QV_OK ? h : nullptr;
        });
    }
    QVResult Register(QVSessionHandle h, const char *jobId, QVEventCallback callback)
    {
        return onThread([&] { return reg(h, jobId, 0, callback, nullptr); });
    }
    void Close(ScriptedPeer &peer, QVSessionHandle h)
    {
        peer.push(closeAnswer());
        onThread([&] { return close(h); });
    }
};

std::atomic<int> gDelivered{0};
void Count(const QVJobInfo *, void *)
{
    ++gDelivered;
}

TEST(EventsLoad, TheFirstRegistrationStartsItsThreadsAndAnnouncesTheFirstPort)
{
    ASSERT_TRUE(CanListenOn("0.0.0.0", 18084)) << "another program holds 18084";
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    ScriptedPeer peer;
    QVSessionHandle s = lib.OpenOn(peer);
    ASSERT_NE(s, nullptr);
    const int withPeer = threadCount();

    peer.push(registerAnswer());
    ASSERT_EQ(lib.Register(s, "J", Count), QV_OK);
    EXPECT_EQ(portAnnouncedIn(peer.requests().back()), 18084);
    // The delivery thread and the listener's serving threads (the listener
    // thread is the first of them).
    const int started = 1 + qv::kServingThreads;
    for (int i = 0; i < 200 && threadCount() < withPeer + started; ++i)
        usleep(10 * 1000);
    EXPECT_EQ(threadCount(), withPeer + started);
    peer.push(registerAnswer());
    ASSERT_EQ(lib.Register(s, "K", Count), QV_OK);
    EXPECT_EQ(portAnnouncedIn(peer.requests().back()), 18084);
    EXPECT_EQ(threadCount(), withPeer + started) << "later registrations start nothing";
    lib.Close(peer, s);
    EXPECT_TRUE(lib.Unload());
    EXPECT_EQ(threadCount(), withPeer);
    EXPECT_FALSE(mapped()) << "the library stays loaded";
}

TEST(EventsLoad, ATakenPortGivesTheNextOne)
{
    PortHolder first(18084);
    ASSERT_TRUE(first.held());
    Library lib;
    ScriptedPeer peer;
    QVSessionHandle s = lib.OpenOn(peer);
    ASSERT_NE(s, nullptr);
    peer.push(registerAnswer());
    ASSERT_EQ(lib.Register(s, "J", Count), QV_OK);
    EXPECT_EQ(portAnnouncedIn(peer.requests().back()), 18085);
    lib.Close(peer, s);
}

// With every port of the range held: recorded, not announced, nothing
// delivered; the next registration tries the range again.
TEST(EventsLoad, NoFreePortSwitchesDeliveryOffUntilARegistrationFindsOne)
{
    std::vector<std::unique_ptr<PortHolder>> held;
    for (int port = 18084; port <= 18094; ++port) {
        held.push_back(std::make_unique<PortHolder>(port));
        ASSERT_TRUE(held.back()->held()) << port;
    }
    Library lib;
    ScriptedPeer peer;
    QVSessionHandle s = lib.OpenOn(peer);
    ASSERT_NE(s, nullptr);
    const size_t sent = peer.requests().size();
    const int threads = threadCount();
    EXPECT_EQ(lib.Register(s, "J", Count), QV_OK);
    EXPECT_EQ(lib.Register(s, "J2", Count), QV_OK);
    EXPECT_EQ(peer.requests().size(), sent) << "nothing announced";
    for (int i = 0; i < 100 && threadCount() != threads; ++i)
        usleep(10 * 1000);
    EXPECT_EQ(threadCount(), threads) << "no thread stays behind";

    held[5].reset(); // 18089 comes free
    peer.push(registerAnswer());
    EXPECT_EQ(lib.Register(s, "J3", Count), QV_OK);
    ASSERT_EQ(peer.requests().size(), sent + 1);
    EXPECT_EQ(portAnnouncedIn(peer.requests().back()), 18089);
    lib.Close(peer, s);
}

// A gate that holds the delivery thread inside the first callback.
std::atomic<bool> gInside{false};
std::atomic<int> gCalls{0};
void HoldFirst(const QVJobInfo *, void *)
{
    if (gCalls++ == 0) {
        gInside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

// Loading, registering, serving events and unloading, again and again:
// every copy stops its threads, closes its sockets and frees its queue
// (AddressSanitizer checks the memory), and the next copy binds 18084 again.
TEST(EventsLoad, LoadingAndUnloadingInALoopLeaksNothing)
{
    ScriptedPeer peer;
    const int threads = threadCount();
    const int descriptors = descriptorCount();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        gCalls = 0;
        gInside = false;
        Library lib;
        ASSERT_NE(lib.handle, nullptr);
        QVSessionHandle s = lib.OpenOn(peer);
        ASSERT_NE(s, nullptr);
        peer.push(registerAnswer());
        ASSERT_EQ(lib.Register(s, "J", HoldFirst), QV_OK);
        const int port = portAnnouncedIn(peer.requests().back());
        EXPECT_EQ(port, 18084);
        // Three events: the first holds the delivery thread, two stay queued.
        for (int i = 0; i < 3; ++i) {
            CallbackSender sender(port);
            EXPECT_NE(sender.exchange(executeCallBack(jobRecord("J", i))).find(kCallbackTaken), std::string::npos);
        }
        for (int i = 0; i < 500 && !gInside; ++i)
            usleep(1000);
        ASSERT_TRUE(gInside);
        lib.Close(peer, s);
        // An idle kept-alive connection open at unload does not keep it waiting.
        CallbackSender idle(port);
        EXPECT_NE(idle.exchange(executeCallBack(jobRecord("other")), true).find(kCallbackTaken), std::string::npos);
        EXPECT_TRUE(lib.Unload());
        EXPECT_TRUE(idle.closedByPeer());
        EXPECT_LE(gCalls, 1) << "what was still queued is dropped at unload";
        EXPECT_EQ(threadCount(), threads);
    }
    EXPECT_EQ(descriptorCount(), descriptors);
}

// The process may exit while callbacks are queued: the threads stop and the
// exit completes.
TEST(EventsLoadDeathTest, TheProcessExitsWhileCallbacksAreQueued)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Library lib;
            ScriptedPeer peer;
            QVSessionHandle s = lib.OpenOn(peer);
            peer.push(registerAnswer());
            if (!s || lib.Register(s, "J", HoldFirst) != QV_OK)
                std::_Exit(3);
            const int port = portAnnouncedIn(peer.requests().back());
            for (int i = 0; i < 3; ++i) {
                CallbackSender sender(port);
                sender.exchange(executeCallBack(jobRecord("J", i)));
            }
            lib.Close(peer, s);   // sessions left open are kept at exit on purpose
            lib.handle = nullptr; // left loaded: exit unloads it
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
