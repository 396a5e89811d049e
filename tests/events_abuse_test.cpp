// The callback listener under abuse: garbage, cut and half-open connections
// by the thousand between real callbacks.  Every real callback must be
// answered, delivered once and in order, and the listener must go on
// answering; no sender may hold it longer than its timeouts allow.  The
// listener serves one connection at a time, so each abusive connection here
// ends by itself (the sender closes it, resets it or sends a request that
// cannot be read) rather than wait for the listener's own timeouts, which
// keeps the run bounded; one test holds it with a sender that trickles bytes
// and sees it cut off.
#include "qv2_client.h"

#include "callback_sender.h" // CallbackSender, executeCallBack
#include "callback_canned.h"
#include "canned.h"
#include "peer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qvtest;
using Clock = std::chrono::steady_clock;

namespace {

// The record of the n-th real callback: n travels as the job number.
std::string numbered(const std::string &job, int n)
{
    return "<jobnumber xsi:type=\"xsd:int\">" + std::to_string(n) + "</jobnumber><jobid xsi:type=\"xsd:string\">" +
           job +
           "</jobid><status xsi:type=\"xsd:string\">1</status>"
           "<progress xsi:type=\"xsd:int\">50</progress>";
}

std::string post(const std::string &body, const std::string &extraHead = "")
{
    return "POST / HTTP/1.0\r\nHost: localhost\r\nContent-Type: text/xml; charset=utf-8\r\n" + extraHead +
           "Content-Length: " + std::to_string(body.size()) + "\r\nSOAPAction: \"\"\r\n\r\n" + body;
}

// The same request, asking to keep the connection alive.
std::string keptAlivePost(const std::string &body)
{
    std::string request = post(body);
    request.replace(0, std::string("POST / HTTP/1.0").size(), "POST / HTTP/1.1");
    return request;
}

// Where the first whole answer in `in` ends (by its Content-Length), or npos.
size_t AnswerEnd(const std::string &in)
{
    const size_t head = in.find("\r\n\r\n");
    if (head == std::string::npos)
        return std::string::npos;
    const size_t length = in.find("Content-Length: ");
    if (length == std::string::npos || length > head)
        return std::string::npos;
    const size_t end = head + 4 + std::stoul(in.substr(length + 16));
    return end <= in.size() ? end : std::string::npos;
}

// The job numbers delivered, in order.
struct Inbox {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<int> numbers;
    static void Callback(const QVJobInfo *info, void *user)
    {
        Inbox *self = static_cast<Inbox *>(user);
        std::lock_guard<std::mutex> hold(self->lock);
        self->numbers.push_back(info->jobNumber);
        self->cv.notify_all();
    }
    bool WaitFor(size_t n, int seconds)
    {
        std::unique_lock<std::mutex> hold(lock);
        return cv.wait_for(hold, std::chrono::seconds(seconds), [&] { return numbers.size() >= n; });
    }
    std::vector<int> Numbers()
    {
        std::lock_guard<std::mutex> hold(lock);
        return numbers;
    }
};

// A raw connection to the listener, for what a real sender never does.
class Raw {
public:
    explicit Raw(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Raw()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    bool send(const std::string &bytes)
    {
        return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }
    // Closing with a reset instead of a FIN.
    void reset()
    {
        linger l = {1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd_);
        fd_ = -1;
    }
    // What comes back until the listener closes (at most `ms` in all).
    std::string readToClose(int ms)
    {
        std::string in;
        char buf[4096];
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            pollfd p = {fd_, POLLIN, 0};
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (::poll(&p, 1, std::max(left, 1)) <= 0)
                break;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            in.append(buf, size_t(n));
        }
        return in;
    }
    // What arrives within `ms`: "" when nothing did or the listener closed.
    std::string readSome(int ms)
    {
        char buf[4096];
        pollfd p = {fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return "";
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            closed_ = true;
            return "";
        }
        return std::string(buf, size_t(n));
    }
    bool closedByListener() const { return closed_; }

private:
    int fd_ = -1;
    bool closed_ = false;
};

class ListenerAbuse : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = openOn(peer);
        ASSERT_NE(session, nullptr);
        peer.push(registerAnswer());
        ASSERT_EQ(QVRegisterCB(session, job.c_str(), QV_EVENT_JOBSTATUS_CHANGE, Inbox::Callback, &inbox), QV_OK);
        port = portAnnouncedIn(peer.requests().back());
        ASSERT_GE(port, 18084);
        ASSERT_LE(port, 18094);
    }
    void TearDown() override
    {
        peer.push(soapAnswer("<qv2:UnRegisterForEventResponse><dummy>0</dummy></qv2:UnRegisterForEventResponse>"));
        QVUnRegisterCB(session, job.c_str(), QV_EVENT_JOBSTATUS_CHANGE);
        peer.push(closeAnswer());
        QVCloseSession(session);
    }

    // One real callback; the time its answer took, or -1 when it was not the
    // plain answer.
    double Valid(int n, int waitMs = 5000)
    {
        const auto start = Clock::now();
        Raw sender(port);
        if (!sender.send(post(executeCallBack(numbered(job, n)))))
            return -1;
        const std::string answer = sender.readToClose(waitMs);
        if (answer.find(kCallbackTaken) == std::string::npos) {
            std::lock_guard<std::mutex> hold(whyLock);
            if (why.size() < 5)
                why.push_back("after " + std::to_string(std::chrono::duration<double>(Clock::now() - start).count()) +
                              " s: " +
                              (answer.empty() ? std::string("no answer")
                                              : answer.substr(answer.find("<SOAP-ENV:Body>") == std::string::npos
                                                                  ? 0
                                                                  : answer.find("<SOAP-ENV:Body>"),
                                                              400)));
            return -1;
        }
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }

    // Why the first real callbacks that failed did.
    std::mutex whyLock;
    std::vector<std::string> why;
    std::string Why()
    {
        std::lock_guard<std::mutex> hold(whyLock);
        std::string text;
        for (const std::string &w : why)
            text += w + "\n";
        return text;
    }

    ScriptedPeer peer;
    QVSessionHandle session = nullptr;
    const std::string job = "abuse/" + std::to_string(getpid());
    Inbox inbox;
    int port = 0;
};

constexpr int kKinds = 12;
const char *const kKindNames[kKinds] = {
    "connect and close",         "random bytes, close",          "random bytes, half-close, read",
    "cut head, close",           "body shorter than its length", "cut envelope, half-close, read",
    "another operation",         "half a request, then reset",   "idle 5 ms, close",
    "half a request, idle 5 ms", "a head line of 20 KB",         "chunk size that never ends"};

// One abusive connection of kind `kind`; false when the listener did
// something it must not (answered a cut request with success).
bool Abuse(int port, int kind, std::mt19937 &rng)
{
    Raw c(port);
    if (!c.connected())
        return false;
    std::string garbage(64 + rng() % 448, '\0');
    for (char &ch : garbage)
        ch = static_cast<char>(rng());
    const std::string real = post(executeCallBack(numbered("abuse/none", 0)));
    switch (kind) {
    case 0: break;
    case 1: c.send(garbage); break;
    case 2: {
        c.send(garbage);
        c.shutdownWrite();
        const std::string answer = c.readToClose(3000);
        return answer.find(kCallbackTaken) == std::string::npos;
    }
    case 3: c.send(real.substr(0, 40)); break;
    case 4: c.send(real.substr(0, real.size() - 100)); break;
    case 5: {
        c.send(real.substr(0, real.size() - 100));
        c.shutdownWrite();
        const std::string answer = c.readToClose(3000);
        return answer.find(kCallbackTaken) == std::string::npos;
    }
    case 6: {
        c.send(post(soapEnvelope("<qv2:processJob><session>1</session></qv2:processJob>")));
        const std::string answer = c.readToClose(3000);
        return answer.find("SOAP-ENV:Fault") != std::string::npos;
    }
    case 7:
        c.send(real.substr(0, real.size() / 2));
        c.reset();
        break;
    case 8: std::this_thread::sleep_for(std::chrono::milliseconds(5)); break;
    case 9:
        c.send(real.substr(0, real.size() / 2));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        break;
    case 10: {
        c.send("POST / HTTP/1.0\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n");
        const std::string answer = c.readToClose(3000);
        return answer.find(kCallbackTaken) == std::string::npos;
    }
    default: {
        c.send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\n<a>");
        const std::string answer = c.readToClose(3000);
        return answer.find(kCallbackTaken) == std::string::npos;
    }
    }
    return true;
}

// Each kind in turn, one at a time, each followed by a real callback: what
// one connection left in the listener must not reach the next.
TEST_F(ListenerAbuse, EachKindLeavesTheNextCallbackIntact)
{
    std::mt19937 rng(7);
    int n = 0;
    for (int round = 0; round < 10; ++round)
        for (int kind = 0; kind < kKinds; ++kind) {
            SCOPED_TRACE(kKindNames[kind]);
            EXPECT_TRUE(Abuse(port, kind, rng));
            EXPECT_GE(Valid(n++), 0) << Why();
        }
    ASSERT_TRUE(inbox.WaitFor(size_t(n), 10));
    std::vector<int> expected(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        expected[size_t(i)] = i;
    EXPECT_EQ(inbox.Numbers(), expected);
}

// 10,000 abusive connections from two threads, and between them 1,000 real
// callbacks, each sent once ten abusive ones have been made since the last.
TEST_F(ListenerAbuse, EveryRealCallbackIsDeliveredAmongThousandsOfBrokenConnections)
{
    constexpr int kAbusive = 10000, kValid = 1000, kAbusers = 2;
    std::atomic<int> abused{0}, misanswered{0};
    std::atomic<int> byKind[kKinds] = {};
    const auto start = Clock::now();
    std::vector<std::thread> abusers;
    for (int a = 0; a < kAbusers; ++a)
        abusers.emplace_back([&, a] {
            std::mt19937 rng(a + 1);
            for (int i = a; i < kAbusive; i += kAbusers) {
                const int kind = int((i / kAbusers + a * 5) % kKinds);
                if (!Abuse(port, kind, rng))
                    ++misanswered;
                ++byKind[kind];
                ++abused;
            }
        });

    int failed = 0;
    double slowest = 0, total = 0;
    for (int n = 0; n < kValid; ++n) {
        // Bounded: the abusers make 10 connections in far less than a second.
        for (int wait = 0; wait < 2000 && abused < std::min(kAbusive, (n + 1) * kAbusive / kValid); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const double ms = Valid(n);
        if (ms < 0)
            ++failed;
        else {
            slowest = std::max(slowest, ms);
            total += ms;
        }
    }
    for (std::thread &t : abusers)
        t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    inbox.WaitFor(kValid, 30);
    // Still answering, and nothing more arrives than was sent.
    const bool answering = Valid(kValid) >= 0;
    inbox.WaitFor(kValid + 1, 10);
    usleep(100 * 1000);
    const std::vector<int> numbers = inbox.Numbers();

    std::printf("listener abuse: %d abusive connections and %d real callbacks in %.1f s\n", abused.load(), kValid,
                seconds);
    for (int k = 0; k < kKinds; ++k)
        std::printf("listener abuse:   %5d  %s\n", byKind[k].load(), kKindNames[k]);
    std::printf("listener abuse: %d real callbacks answered, %d not; %zu delivered; answer %.2f ms on average, "
                "%.1f ms at most\n",
                kValid - failed, failed, numbers.size() - 1, total / std::max(1, kValid - failed), slowest);
    std::fflush(stdout);

    EXPECT_TRUE(answering) << "the listener stopped answering";
    EXPECT_EQ(failed, 0) << Why();
    EXPECT_EQ(misanswered.load(), 0) << "a broken request was answered with success, or another operation "
                                        "without a fault";
    ASSERT_EQ(numbers.size(), size_t(kValid + 1)) << "lost or duplicated callbacks";
    for (int n = 0; n <= kValid; ++n)
        ASSERT_EQ(numbers[n], n) << "delivered out of order or twice";
}

// A sender that trickles its request a byte at a time, each well within the
// stall timeout, holds up no other sender, and is cut off once its request
// has taken the listener's bound for a whole request (a few seconds).
TEST_F(ListenerAbuse, ASenderThatTricklesBytesIsCutOff)
{
    const std::string real = post(executeCallBack(numbered(job, 1)));
    Raw trickle(port);
    ASSERT_TRUE(trickle.connected());
    std::atomic<bool> stop{false}, cut{false};
    std::thread sender([&] {
        // A byte every 200 ms: the whole request would take minutes.
        for (size_t i = 0; i < real.size() && !stop; ++i) {
            if (!trickle.send(real.substr(i, 1))) {
                cut = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the trickle is being served
    const auto start = Clock::now();
    const double ms = Valid(0, 30000); // waits in the backlog meanwhile
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("listener abuse: a sender behind a trickling one was answered after %.1f s\n", waited);
    // The listener closes the trickling connection: the next bytes fail (within a few sends).
    const std::string rest = trickle.readToClose(12000);
    stop = true;
    sender.join();
    EXPECT_GE(ms, 0) << "the sender behind the trickle was not answered: " << Why();
    EXPECT_LT(waited, 14.0);
    EXPECT_TRUE(trickle.closedByListener() || cut) << "the trickling connection is still open";
    EXPECT_EQ(rest.find(kCallbackTaken), std::string::npos);
    ASSERT_TRUE(inbox.WaitFor(1, 5));
    EXPECT_EQ(inbox.Numbers(), std::vector<int>{0}) << "the trickled request is not delivered";
}

// Three senders that trickle their requests a byte a second, each within
// the stall timeout, hold up no real callback: it is answered and delivered
// while they are still connected.
TEST_F(ListenerAbuse, ThreeTricklingSendersHoldUpNoRealCallback)
{
    const std::string trickled = post(executeCallBack(numbered("abuse/none", 0)));
    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<Raw>> tricklers;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        tricklers.push_back(std::make_unique<Raw>(port));
        ASSERT_TRUE(tricklers.back()->connected());
    }
    for (auto &raw : tricklers)
        threads.emplace_back([&, c = raw.get()] {
            for (size_t i = 0; i < trickled.size() && !stop; ++i) {
                if (!c->send(trickled.substr(i, 1)))
                    return;
                for (int wait = 0; wait < 20 && !stop; ++wait)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // all three are being served
    const auto start = Clock::now();
    const double ms = Valid(0, 30000);
    const bool delivered = inbox.WaitFor(1, 30);
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    for (std::thread &t : threads)
        t.join();
    std::printf("listener abuse: a callback beside three trickling senders was delivered after %.2f s\n", waited);
    EXPECT_GE(ms, 0) << Why();
    EXPECT_TRUE(delivered);
    EXPECT_LT(waited, 10.0) << "the trickling senders held the callback up";
    EXPECT_EQ(inbox.Numbers(), std::vector<int>{0});
}

// A sender that is not allowed is refused as soon as it connects, before it
// has sent a byte, and costs the next sender nothing.
TEST_F(ListenerAbuse, ASenderThatIsNotAllowedIsRefusedAsItConnects)
{
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        CallbackSender stranger(port, "127.0.0.9"); // not this machine's, nor announced
        ASSERT_TRUE(stranger.connected());
        const std::string answer = stranger.exchangeRaw(""); // sends nothing, reads what comes
        EXPECT_NE(answer.find("SOAP-ENV:Fault"), std::string::npos) << answer;
        EXPECT_NE(answer.find("not accepted"), std::string::npos) << answer;
        EXPECT_TRUE(stranger.closedByPeer());
    }
    EXPECT_GE(Valid(0), 0) << Why();
    ASSERT_TRUE(inbox.WaitFor(1, 10));
    EXPECT_EQ(inbox.Numbers(), std::vector<int>{0});
}

// A kept-alive sender that keeps its connection busy with a request now and
// then must not keep the one connection the listener serves from everybody
// else: once it is idle and another sender waits, it gives way.
TEST_F(ListenerAbuse, AnIdleKeptAliveSenderGivesWayToTheNext)
{
    CallbackSender steady(port);
    ASSERT_TRUE(steady.connected());
    ASSERT_NE(steady.exchange(executeCallBack(numbered(job, 0)), true).find(kCallbackTaken), std::string::npos);
    std::atomic<bool> stop{false};
    std::atomic<int> steadyAnswered{1};
    std::thread keeper([&] {
        // A request a second for eight seconds, on the same connection while it lasts.
        for (int i = 1; i <= 8 && !stop; ++i) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            if (steady.exchange(executeCallBack(numbered(job, 100 + i)), true).find(kCallbackTaken) ==
                std::string::npos)
                return; // the listener let the connection go
            ++steadyAnswered;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = Clock::now();
    const double ms = Valid(1, 30000);
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    keeper.join();
    std::printf("listener abuse: a sender behind an idle kept-alive one was answered after %.1f s\n", waited);
    EXPECT_GE(ms, 0) << Why();
    EXPECT_LT(waited, 5.0) << "the kept-alive sender held the listener";
    EXPECT_LT(steadyAnswered.load(), 9) << "the kept-alive connection was never given up";
}

// A kept-alive sender that writes its requests without waiting for the
// answers keeps its serving thread busy without a pause: the next request
// is always there.  Four of them hold every serving thread.  A fifth sender
// must still be served: the busy connection that finds it waiting is
// answered as its last, and its sender reconnects.
TEST_F(ListenerAbuse, BusyKeptAliveSendersGiveWayToOneThatWaits)
{
    constexpr int kBusy = 4; // as many as the listener has serving threads
    std::atomic<bool> stop{false};
    std::atomic<int> answering{0}, gaveWay{0};
    std::vector<std::thread> busy;
    for (int b = 0; b < kBusy; ++b)
        busy.emplace_back([&, b] {
            const std::string request = keptAlivePost(executeCallBack(numbered("abuse/busy", b)));
            bool counted = false;
            const auto end = Clock::now() + std::chrono::seconds(30);
            while (!stop && Clock::now() < end) {
                Raw c(port);
                if (!c.connected())
                    return;
                // Requests as fast as the connection takes them, until it is closed.
                std::thread writer([&] {
                    while (!stop && c.send(request)) {
                    }
                });
                std::string in;
                bool open = true;
                while (open && !stop && Clock::now() < end) {
                    in += c.readSome(100);
                    if (c.closedByListener())
                        open = false;
                    for (size_t e; open && (e = AnswerEnd(in)) != std::string::npos; in.erase(0, e)) {
                        if (!counted) {
                            counted = true;
                            ++answering;
                        }
                        open = in.substr(0, e).find("Connection: close") == std::string::npos;
                    }
                }
                c.shutdownWrite(); // the writer's send fails
                writer.join();
                if (!open)
                    ++gaveWay; // the listener ended the connection; the sender reconnects
            }
        });
    const auto wait = Clock::now() + std::chrono::seconds(20);
    while (answering < kBusy && Clock::now() < wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(answering.load(), kBusy);
    const auto start = Clock::now();
    const double ms = Valid(1, 10000);
    const double waited = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    for (std::thread &t : busy)
        t.join();
    std::printf("listener abuse: a sender behind four busy kept-alive ones was answered after %.3f s\n", waited);
    EXPECT_GE(ms, 0) << Why();
    EXPECT_GE(gaveWay.load(), 1) << "no busy kept-alive connection was given up";
    ASSERT_TRUE(inbox.WaitFor(1, 10));
    EXPECT_EQ(inbox.Numbers(), std::vector<int>{1});
}

} // namespace
