// The queue of events waiting for delivery: it holds at most 10,000 events,
// refuses the next ones with a fault (and counts them), and an event in it
// costs about what its texts take.  A callback holds the delivery thread
// while the test fills the queue; what the queue allocates is read from the
// live bytes of operator new, which this test program counts.
#include "qv2_client.h"

#include "callback_canned.h"
#include "callback_sender.h"
#include "canned.h"
#include "peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Bytes handed out by operator new and not yet given back.
std::atomic<long long> gLiveBytes{0};
constexpr size_t kHeader = alignof(std::max_align_t);

} // namespace

void *operator new(size_t n)
{
    char *block = static_cast<char *>(std::malloc(n + kHeader));
    if (!block)
        throw std::bad_alloc();
    *reinterpret_cast<size_t *>(block) = n;
    gLiveBytes += static_cast<long long>(n);
    return block + kHeader;
}
void operator delete(void *p) noexcept
{
    if (!p)
        return;
    char *block = static_cast<char *>(p) - kHeader;
    gLiveBytes -= static_cast<long long>(*reinterpret_cast<size_t *>(block));
    std::free(block);
}
void operator delete(void *p, size_t) noexcept
{
    operator delete(p);
}
void *operator new(size_t n, const std::nothrow_t &) noexcept
{
    try {
        return operator new(n);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    operator delete(p);
}
void *operator new[](size_t n)
{
    return operator new(n);
}
void *operator new[](size_t n, const std::nothrow_t &t) noexcept
{
    return operator new(n, t);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    operator delete(p);
}
void operator delete[](void *p) noexcept
{
    operator delete(p);
}
void operator delete[](void *p, size_t) noexcept
{
    operator delete(p);
}

using namespace qvtest;

namespace {

constexpr int kLimit = 10000; // the queue's bound, as the header gives it

// The live bytes once the listener is done with the connections just closed
// (each holds a context of the runtime until its serving thread lets it go):
// read until they stay the same for 100 ms, 3 s at most.
long long settledLiveBytes()
{
    long long last = gLiveBytes.load();
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long long now = gLiveBytes.load();
        if (now == last)
            break;
        last = now;
    }
    return last;
}

// Holds the delivery thread in the first call until opened; records the job
// numbers delivered.
struct HeldCallback {
    std::mutex lock;
    std::condition_variable cv;
    bool open = false;
    std::vector<int> numbers;
    static void Callback(const QVJobInfo *info, void *user)
    {
        HeldCallback *self = static_cast<HeldCallback *>(user);
        std::unique_lock<std::mutex> hold(self->lock);
        self->numbers.push_back(info->jobNumber);
        self->cv.notify_all();
        self->cv.wait_for(hold, std::chrono::seconds(60), [self] { return self->open; });
    }
    bool WaitFor(size_t n, int seconds)
    {
        std::unique_lock<std::mutex> hold(lock);
        return cv.wait_for(hold, std::chrono::seconds(seconds), [&] { return numbers.size() >= n; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        cv.notify_all();
    }
};

// A record with a few short texts, as a server sends them.
std::string record(const std::string &job, int n)
{
    return "<jobnumber xsi:type=\"xsd:int\">" + std::to_string(n) + "</jobnumber><jobid xsi:type=\"xsd:string\">" +
           job +
           "</jobid><status xsi:type=\"xsd:string\">1</status><progress xsi:type=\"xsd:int\">50</progress>"
           "<message xsi:type=\"xsd:string\">Processing page 3 of 12</message>";
}

// What the listener answered to a run of events.
struct Answers {
    int taken = 0;
    int refused = 0;   // with the fault of a full queue
    std::string other; // the first answer that was neither
};

// Sends events numbered first to first + count - 1, 50 on each kept-alive
// connection (a fault ends its connection: the next one opens another).
Answers sendEvents(int port, const std::string &job, int first, int count)
{
    Answers answers;
    std::unique_ptr<CallbackSender> sender;
    int onConnection = 0;
    for (int n = first; n < first + count; ++n) {
        if (!sender || onConnection == 50) {
            sender = std::make_unique<CallbackSender>(port);
            onConnection = 0;
        }
        ++onConnection;
        const std::string answer = sender->exchange(executeCallBack(record(job, n)), true);
        if (answer.find(kCallbackTaken) != std::string::npos) {
            ++answers.taken;
            continue;
        }
        if (answer.find("SOAP-ENV:Fault") != std::string::npos && answer.find("not taken") != std::string::npos)
            ++answers.refused;
        else if (answers.other.empty())
            answers.other = answer.empty() ? "(no answer)" : answer;
        sender.reset();
    }
    return answers;
}

TEST(EventQueue, HoldsTenThousandEventsOfAFewHundredBytesAndRefusesMore)
{
    ScriptedPeer peer;
    QVSessionHandle session = openOn(peer);
    ASSERT_NE(session, nullptr);
    const std::string job = "queue/" + std::to_string(getpid());
    HeldCallback held;
    peer.push(registerAnswer());
    ASSERT_EQ(QVRegisterCB(session, job.c_str(), QV_EVENT_JOBSTATUS_CHANGE, HeldCallback::Callback, &held), QV_OK);
    const int port = portAnnouncedIn(peer.requests().back());
    ASSERT_GE(port, 18084);
    unsigned long long refusedBefore = 0;
    ASSERT_EQ(QVGetRefusedEventCount(&refusedBefore), QV_OK);
    EXPECT_EQ(QVGetRefusedEventCount(nullptr), QV_ERR_INVALID_ARG);

    // Event 0 holds the delivery thread; the next kLimit fill the queue.
    ASSERT_EQ(sendEvents(port, job, 0, 1).taken, 1);
    ASSERT_TRUE(held.WaitFor(1, 10));
    const long long before = settledLiveBytes();
    Answers answers = sendEvents(port, job, 1, kLimit);
    const long long queued = settledLiveBytes() - before;
    EXPECT_EQ(answers.taken, kLimit) << answers.other;

    // Full: the next ones get a fault and are counted.
    answers = sendEvents(port, job, kLimit + 1, 5);
    EXPECT_EQ(answers.refused, 5) << answers.other;
    unsigned long long refused = 0;
    ASSERT_EQ(QVGetRefusedEventCount(&refused), QV_OK);
    EXPECT_EQ(refused - refusedBefore, 5u);

    const double perEvent = static_cast<double>(queued) / kLimit;
    std::printf("event queue: %d events waiting take %lld bytes, %.0f bytes each (a QVJobInfo is %zu)\n", kLimit,
                queued, perEvent, sizeof(QVJobInfo));
    EXPECT_LT(perEvent, 400.0) << "an event waiting costs more than its texts";

    // Delivered, once each and in order, once the callback lets go; the
    // refused ones never; and the queue takes events again.
    held.Open();
    ASSERT_TRUE(held.WaitFor(kLimit + 1, 60));
    ASSERT_EQ(sendEvents(port, job, 20000, 1).taken, 1);
    ASSERT_TRUE(held.WaitFor(kLimit + 2, 10));
    std::vector<int> expected;
    for (int n = 0; n <= kLimit; ++n)
        expected.push_back(n);
    expected.push_back(20000);
    {
        std::lock_guard<std::mutex> hold(held.lock);
        EXPECT_EQ(held.numbers, expected);
    }

    peer.push(unregisterAnswer());
    EXPECT_EQ(QVUnRegisterCB(session, job.c_str(), QV_EVENT_JOBSTATUS_CHANGE), QV_OK);
    peer.push(closeAnswer());
    QVCloseSession(session);
}

// What an event waiting costs does not depend on how many wait: the queue
// gives its memory back once delivered.
TEST(EventQueue, GivesItsMemoryBackOnceDelivered)
{
    ScriptedPeer peer;
    QVSessionHandle session = openOn(peer);
    ASSERT_NE(session, nullptr);
    const std::string job = "queue-back/" + std::to_string(getpid());
    HeldCallback held;
    peer.push(registerAnswer());
    ASSERT_EQ(QVRegisterCB(session, job.c_str(), QV_EVENT_JOBSTATUS_CHANGE, HeldCallback::Callback, &held), QV_OK);
    const int port = portAnnouncedIn(peer.requests().back());
    ASSERT_EQ(sendEvents(port, job, 0, 1).taken, 1);
    ASSERT_TRUE(held.WaitFor(1, 10));
    const long long before = settledLiveBytes();
    EXPECT_EQ(sendEvents(port, job, 1, 2000).taken, 2000);
    EXPECT_GT(settledLiveBytes() - before, 2000 * 40) << "the events' texts are not counted";
    held.Open();
    ASSERT_TRUE(held.WaitFor(2001, 30));
    EXPECT_LT(settledLiveBytes() - before, 64 * 1024) << "delivered events stay in memory";
    peer.push(unregisterAnswer());
    EXPECT_EQ(QVUnRegisterCB(session, job.c_str(), QV_EVENT_JOBSTATUS_CHANGE), QV_OK);
    peer.push(closeAnswer());
    QVCloseSession(session);
}

} // namespace
