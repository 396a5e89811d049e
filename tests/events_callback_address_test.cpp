// Where registrations point the server (QVSetCallbackAddress) and which port
// the listener serves on (QVGetCallbackPort): on the wire with the scripted
// peer, with every port of the listener's range taken, and against qv2-sim
// through a forwarder.  Each test loads a fresh copy of the library, so that
// its registry starts as a host program's does: no listener yet, the default
// address.
#include "qv2_client.h"
#include "events/registry.h" // kFirstListenerPort, kListenerPortCount

#include "callback_canned.h"
#include "callback_sender.h"
#include "canned.h"
#include "loopback.h"
#include "peer.h"
#include "port_holder.h"
#include "sim_process.h"
#include "wire_helpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

std::string hostName()
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

// Runs f on a short-lived thread: the library's per-thread state would
// otherwise pin the loaded copy until this thread ends (see events_load_test).
template <class F>
auto onThread(F f) -> decltype(f())
{
    decltype(f()) result{};
    std::thread([&] { result = f(); }).join();
    return result;
}

// One loaded copy of the library.
struct Library {
    void *handle = dlopen(QV2_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);

    ~Library()
    {
        if (handle)
            dlclose(handle);
    }
    template <class Fn>
    Fn *Get(const char *name) const
    {
        return reinterpret_cast<Fn *>(dlsym(handle, name));
    }
    // Loaded, with the two exports these tests are about.
    bool Loaded() const
    {
        return handle && dlsym(handle, "QVGetCallbackPort") && dlsym(handle, "QVSetCallbackAddress");
    }

    QVResult SetAddress(const char *host, int port) const
    {
        return onThread([&] { return Get<decltype(QVSetCallbackAddress)>("QVSetCallbackAddress")(host, port); });
    }
    QVResult GetPort(int *port) const
    {
        return onThread([&] { return Get<decltype(QVGetCallbackPort)>("QVGetCallbackPort")(port); });
    }
    int Port() const
    {
        int port = -1;
        return GetPort(&port) == QV_OK ? port : -1;
    }
    QVSessionHandle Open(const std::string &server, const std::string &password = "pw") const
    {
        return onThread([&] {
            QVSessionHandle h = nullptr;
            return Get<decltype(QVOpenSession)>("QVOpenSession")(server.c_str(), "demo", password.c_str(), "", &h,
                                                                 false, false) == QV_OK
                       ? h
                       : nullptr;
        });
    }
    QVSessionHandle OpenOn(ScriptedPeer &peer) const
    {
        peer.push(versionAnswer());
        peer.push(loginAnswer(7));
        return Open(peer.endpoint());
    }
    QVResult Register(QVSessionHandle s, const std::string &job, QVEventCallback callback = Ignore,
                      void *user = nullptr) const
    {
        return onThread([&] {
            return Get<decltype(QVRegisterCB)>("QVRegisterCB")(s, job.c_str(), QV_EVENT_JOBSTATUS_CHANGE, callback,
                                                               user);
        });
    }
    QVResult Pause(QVSessionHandle s, const char *job) const
    {
        return onThread([&] { return Get<decltype(QVPauseJob)>("QVPauseJob")(s, job); });
    }
    void Close(QVSessionHandle s) const
    {
        onThread([&] { return Get<decltype(QVCloseSession)>("QVCloseSession")(s); });
    }

    static void QV_CALL Ignore(const QVJobInfo *, void *) {}
};

// What the callbacks received.
struct Inbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<QVJobInfo> events;

    static void QV_CALL Take(const QVJobInfo *info, void *user)
    {
        Inbox &inbox = *static_cast<Inbox *>(user);
        std::lock_guard<std::mutex> hold(inbox.lock);
        inbox.events.push_back(*info);
        inbox.arrived.notify_all();
    }
    // Waits (at most 15 s) until an event of `job` with `statusCode` (-1: any) came.
    bool WaitFor(const std::string &job, int statusCode = -1)
    {
        std::unique_lock<std::mutex> hold(lock);
        return arrived.wait_for(hold, std::chrono::seconds(15), [&] {
            for (const QVJobInfo &e : events)
                if (job == e.jobId && (statusCode < 0 || e.statusCode == statusCode))
                    return true;
            return false;
        });
    }
};

// The children a RegisterForEvent for `job` carries when it announces host:port.
std::string announcement(const std::string &job, const std::string &host, int port)
{
    return "<event xsi:type=\"qv2:AddCallBackType\">kQV-EVENT-JOBSTATUS-CHANGE</event>" +
           serialize({kSession7, Str("jobID", job), Str("ipAddress", host), Int("portNumber", port)});
}

TEST(CallbackPort, IsZeroBeforeAnyRegistrationAndTheBoundPortAfter)
{
    Inbox inbox; // outlives the library's delivery thread (unloaded first)
    Library lib;
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    EXPECT_EQ(lib.GetPort(nullptr), QV_ERR_INVALID_ARG);
    EXPECT_EQ(lib.Port(), 0);

    ScriptedPeer peer;
    QVSessionHandle s = lib.OpenOn(peer);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(lib.Port(), 0) << "an open session starts no listener";
    peer.push(registerAnswer());
    ASSERT_EQ(lib.Register(s, "J", Inbox::Take, &inbox), QV_OK);
    const int port = lib.Port();
    EXPECT_GE(port, qv::kFirstListenerPort);
    EXPECT_LT(port, qv::kFirstListenerPort + qv::kListenerPortCount);
    EXPECT_EQ(portAnnouncedIn(peer.requests().back()), port);

    // A sender reaches the listener there.
    CallbackSender sender(port);
    ASSERT_TRUE(sender.connected());
    EXPECT_NE(sender.exchange(executeCallBack(jobRecord("J", 30, "1"))).find(kCallbackTaken), std::string::npos);
    EXPECT_TRUE(inbox.WaitFor("J"));

    // A later registration keeps it.
    peer.push(registerAnswer());
    ASSERT_EQ(lib.Register(s, "K"), QV_OK);
    EXPECT_EQ(lib.Port(), port);
    peer.push(closeAnswer());
    lib.Close(s);
}

// QVRegisterCB still returns QV_OK; only QVGetCallbackPort tells.
TEST(CallbackPort, IsZeroWhenNoPortOfTheRangeCouldBeBound)
{
    auto held = HoldTheListenerRange();
    Library lib;
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    ScriptedPeer peer;
    QVSessionHandle s = lib.OpenOn(peer);
    ASSERT_NE(s, nullptr);
    const size_t sent = peer.requests().size();
    EXPECT_EQ(lib.Register(s, "J"), QV_OK);
    EXPECT_EQ(lib.Port(), 0);
    EXPECT_EQ(peer.requests().size(), sent) << "nothing announced";

    // A port comes free: the next registration binds it, and the query says so.
    const int freed = qv::kFirstListenerPort + 3;
    held[3].reset();
    peer.push(registerAnswer());
    EXPECT_EQ(lib.Register(s, "K"), QV_OK);
    EXPECT_EQ(lib.Port(), freed);
    ASSERT_EQ(peer.requests().size(), sent + 1);
    EXPECT_EQ(portAnnouncedIn(peer.requests().back()), freed);
    peer.push(closeAnswer());
    lib.Close(s);
}

// Each row sets (or not) the address, then registers a job of its own; the
// request carries exactly the announced host and port.  In order: the last
// rows go back to the defaults.
TEST(CallbackAddress, RegistrationsAnnounceWhatWasSetLast)
{
    Library lib;
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    ScriptedPeer peer;
    QVSessionHandle s = lib.OpenOn(peer);
    ASSERT_NE(s, nullptr);
    peer.push(registerAnswer());
    ASSERT_EQ(lib.Register(s, "first"), QV_OK);
    const int bound = lib.Port();
    ASSERT_GT(bound, 0);
    EXPECT_EQ(childrenOf(peer.requests().back(), "RegisterForEvent"), announcement("first", hostName(), bound));

    const std::string longest(qv::kCallbackHostLimit, 'h');
    struct Row {
        const char *what;
        bool set;
        const char *host;
        int port;
        std::string announcedHost; // "" for this machine's name
        int announcedPort;         // 0 for the bound port
    } rows[] = {
        {"nothing set", false, nullptr, 0, "", 0},
        {"host only", true, "gateway.example.com", 0, "gateway.example.com", 0},
        {"host and port", true, "203.0.113.7", 40123, "203.0.113.7", 40123},
        {"IPv6 and the highest port", true, "2001:db8::7%eth0", 65535, "2001:db8::7%eth0", 65535},
        {"the longest host", true, longest.c_str(), 1, longest, 1},
        {"port only (null host)", true, nullptr, 40124, "", 40124},
        {"port only (empty host)", true, "", 40125, "", 40125},
        {"host, port back to the bound one", true, "nat_host-1.example", 0, "nat_host-1.example", 0},
        {"both back to the defaults", true, nullptr, 0, "", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const size_t before = peer.requests().size();
        if (row.set)
            ASSERT_EQ(lib.SetAddress(row.host, row.port), QV_OK);
        EXPECT_EQ(peer.requests().size(), before) << "setting sends nothing";
        const std::string job = std::string("J/") + row.what;
        peer.push(registerAnswer());
        ASSERT_EQ(lib.Register(s, job), QV_OK);
        ASSERT_EQ(peer.requests().size(), before + 1);
        EXPECT_EQ(childrenOf(peer.requests().back(), "RegisterForEvent"),
                  announcement(job, row.announcedHost.empty() ? hostName() : row.announcedHost,
                               row.announcedPort ? row.announcedPort : bound));
        EXPECT_EQ(lib.Port(), bound) << "the listener stays where it is";
    }
    peer.push(closeAnswer());
    lib.Close(s);
}

TEST(CallbackAddress, BadArgumentsAreRefusedAndLeaveTheSettingAsItWas)
{
    Library lib;
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    ASSERT_EQ(lib.SetAddress("kept.example", 4321), QV_OK);
    const std::string tooLong(qv::kCallbackHostLimit + 1, 'h');
    struct Row {
        const char *what;
        const char *host;
        int port;
    } rows[] = {
        {"port -1", nullptr, -1},
        {"port 65536", "ok.example", 65536},
        {"port INT_MIN", "ok.example", INT_MIN},
        {"port INT_MAX", nullptr, INT_MAX},
        {"host of 256 bytes", tooLong.c_str(), 0},
        {"markup", "<host>", 0},
        {"an entity", "a&amp;b", 0},
        {"a quote", "a\"b", 0},
        {"an apostrophe", "a'b", 0},
        {"a space", "a b", 0},
        {"a tab", "a\tb", 0},
        {"a line break", "a\r\nb", 0},
        {"a byte above 127", "h\xe9te", 0},
        {"brackets", "[::1]", 0},
        {"a path", "host/path", 0},
        {"a URL", "http://host", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(lib.SetAddress(row.host, row.port), QV_ERR_INVALID_ARG);
    }
    ScriptedPeer peer;
    QVSessionHandle s = lib.OpenOn(peer);
    ASSERT_NE(s, nullptr);
    peer.push(registerAnswer());
    ASSERT_EQ(lib.Register(s, "J"), QV_OK);
    EXPECT_EQ(childrenOf(peer.requests().back(), "RegisterForEvent"), announcement("J", "kept.example", 4321));
    peer.push(closeAnswer());
    lib.Close(s);
}

// Setters and registrations at once: every announcement is one of the
// settings whole, never the host of one with the port of the other.
TEST(CallbackAddress, ASettingIsAnnouncedWholeWhileAnotherThreadChangesIt)
{
    Library lib;
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    ScriptedPeer peer;
    QVSessionHandle s = lib.OpenOn(peer);
    ASSERT_NE(s, nullptr);
    auto set = lib.Get<decltype(QVSetCallbackAddress)>("QVSetCallbackAddress");
    auto reg = lib.Get<decltype(QVRegisterCB)>("QVRegisterCB");
    constexpr int kRegistrations = 40;
    for (int i = 0; i < kRegistrations; ++i)
        peer.push(registerAnswer());
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; !done && i < 100000; ++i)
            (void)set(i % 2 ? "odd.example" : "even-and-longer.example", i % 2 ? 1111 : 2222);
    });
    std::thread registering([&] {
        for (int i = 0; i < kRegistrations; ++i)
            (void)reg(s, ("J" + std::to_string(i)).c_str(), 0, Library::Ignore, nullptr);
        done = true;
    });
    registering.join();
    setter.join();
    const auto requests = peer.requests();
    int seen = 0;
    for (const std::string &raw : requests) {
        if (raw.find("RegisterForEvent") == std::string::npos)
            continue;
        ++seen;
        const std::string body = parseRequest(raw).body;
        const bool odd = body.find(">odd.example<") != std::string::npos && portAnnouncedIn(raw) == 1111;
        const bool even = body.find(">even-and-longer.example<") != std::string::npos && portAnnouncedIn(raw) == 2222;
        const bool before =
            body.find(">" + hostName() + "<") != std::string::npos && portAnnouncedIn(raw) == lib.Port();
        EXPECT_TRUE(odd || even || before) << body;
    }
    EXPECT_EQ(seen, kRegistrations);
    peer.push(closeAnswer());
    lib.Close(s);
}

// A TCP forwarder on `host` (an ephemeral port): each connection is relayed
// to 127.0.0.1 at the port `target` names when the connection comes.
class Forwarder {
public:
    Forwarder(const std::string &host, std::function<int()> target) : target_(std::move(target))
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        socklen_t len = sizeof a;
        if (::bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_, 8) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        accepting_ = std::thread([this] { Accept(); });
    }
    ~Forwarder()
    {
        stop_ = true;
        if (accepting_.joinable())
            accepting_.join();
        for (std::thread &t : relays_)
            t.join();
        ::close(listen_);
    }
    int port() const { return port_; }
    int connections() const { return connections_; }

private:
    void Accept()
    {
        while (!stop_) {
            pollfd p = {listen_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const int in = ::accept(listen_, nullptr, nullptr);
            if (in < 0)
                continue;
            ++connections_;
            relays_.emplace_back([this, in] { Relay(in); });
        }
    }
    // Both ways until a side closes, or the forwarder stops.
    void Relay(int in)
    {
        const int out = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(target_()));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(out, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
            char buf[4096];
            bool open = true;
            while (open && !stop_) {
                pollfd p[2] = {{in, POLLIN, 0}, {out, POLLIN, 0}};
                if (::poll(p, 2, 50) <= 0)
                    continue;
                for (int i = 0; i < 2 && open; ++i) {
                    if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                        continue;
                    const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                    open = n > 0 && ::send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
                }
            }
        }
        ::close(out);
        ::close(in);
    }

    std::function<int()> target_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread accepting_;
    std::vector<std::thread> relays_; // touched by the accepting thread only, until it is joined
};

// The server reaches the listener only through what was announced: the
// forwarder's address and port, on a loopback address of the test's own.
TEST(CallbackAddressAgainstSim, EventsArriveThroughTheAnnouncedForwarder)
{
    Inbox inbox; // outlives the library's delivery thread (unloaded first)
    Library lib;
    ASSERT_TRUE(lib.Loaded()) << dlerror();
    const std::string host = LoopbackHostForThisTest(0);
    ASSERT_FALSE(host.empty());
    Forwarder forwarder(host, [&] { return lib.Port(); });
    ASSERT_GT(forwarder.port(), 0);
    ASSERT_EQ(lib.SetAddress(host.c_str(), forwarder.port()), QV_OK);

    SimProcess sim(QV2_SIM_PATH, QV2_SOURCE_DIR, {"--verbose"});
    ASSERT_TRUE(sim.Running()) << sim.Output();
    QVSessionHandle s = lib.Open(sim.Server(), DemoPassword(QV2_SOURCE_DIR));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(lib.Register(s, "J-1002", Inbox::Take, &inbox), QV_OK);
    ASSERT_GT(lib.Port(), 0);
    ASSERT_NE(lib.Port(), forwarder.port());
    ASSERT_EQ(lib.Pause(s, "J-1002"), QV_OK);
    EXPECT_TRUE(inbox.WaitFor("J-1002", 11)) << sim.Output();
    EXPECT_GE(forwarder.connections(), 1);
    const std::string announced = "listener=" + host + ":" + std::to_string(forwarder.port());
    EXPECT_NE(sim.Output().find(announced), std::string::npos) << sim.Output();
    lib.Close(s);
}

} // namespace
