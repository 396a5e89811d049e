// Job-status callbacks end to end: the library registers with qv2-sim, the
// simulator runs the job's workflow and calls the library's listener back,
// and the caller's function receives each change in order.  The listener
// binds the fixed ports 18084-18094: the executable's name (events_*) gives
// every test here the ctest lock qv2_listener_ports.
#include "sim_process.h"

#include "qv2_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

using namespace qvtest;

namespace {

// What the delivery thread hands over.
struct Inbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<QVJobInfo> events;

    static void Take(const QVJobInfo *info, void *user)
    {
        Inbox &inbox = *static_cast<Inbox *>(user);
        std::lock_guard<std::mutex> hold(inbox.lock);
        inbox.events.push_back(*info);
        inbox.arrived.notify_all();
    }

    // Waits (at most 15 s) until `done` holds; a copy of the events so far.
    template <class Pred>
    std::vector<QVJobInfo> WaitFor(Pred done)
    {
        std::unique_lock<std::mutex> hold(lock);
        arrived.wait_for(hold, std::chrono::seconds(15), [&] { return done(events); });
        return events;
    }
    std::vector<QVJobInfo> For(const std::string &job)
    {
        std::lock_guard<std::mutex> hold(lock);
        std::vector<QVJobInfo> out;
        for (const QVJobInfo &e : events)
            if (job == e.jobId)
                out.push_back(e);
        return out;
    }
};

auto reached(const std::string &job, int statusCode)
{
    return [=](const std::vector<QVJobInfo> &events) {
        for (const QVJobInfo &e : events)
            if (job == e.jobId && e.statusCode == statusCode)
                return true;
        return false;
    };
}

class EventsAgainstSim : public ::testing::Test {
protected:
    void Start(std::vector<std::string> extra = {})
    {
        sim = std::make_unique<SimProcess>(QV2_SIM_PATH, QV2_SOURCE_DIR, extra);
        ASSERT_TRUE(sim->Running()) << sim->Output();
        password = DemoPassword(QV2_SOURCE_DIR);
    }
    QVSessionHandle Open()
    {
        QVSessionHandle session = nullptr;
        EXPECT_EQ(QVOpenSession(sim->Server().c_str(), "demo", password.c_str(), "", &session, false, false), QV_OK);
        return session;
    }
    // Registers `inbox` for the status changes of `job`.
    QVResult Follow(QVSessionHandle session, const char *job)
    {
        return QVRegisterCB(session, job, QV_EVENT_JOBSTATUS_CHANGE, Inbox::Take, &inbox);
    }
    // Starts the simulator, opens the session `h` and follows `job`.
    void StartFollowing(const char *job, std::vector<std::string> extra = {})
    {
        ASSERT_NO_FATAL_FAILURE(Start(std::move(extra)));
        h = Open();
        ASSERT_TRUE(h);
        ASSERT_EQ(Follow(h, job), QV_OK);
    }
    Inbox inbox; // goes after the simulator that sends to it
    std::unique_ptr<SimProcess> sim;
    std::string password;
    QVSessionHandle h = nullptr;
};

TEST_F(EventsAgainstSim, AProcessedJobReportsEachStepInOrderUntilItIsDone)
{
    ASSERT_NO_FATAL_FAILURE(StartFollowing("J-1002", {"--workflow-step-ms", "30"}));
    ASSERT_EQ(QVProcessJob(h, "J-1002"), QV_OK);

    inbox.WaitFor(reached("J-1002", 1));
    const std::vector<QVJobInfo> events = inbox.For("J-1002");
    ASSERT_GE(events.size(), 3u) << sim->Output();
    // The start (processing, its progress kept), then the steps with rising
    // progress; only the last is done, at 100, and no longer active.
    EXPECT_EQ(events.front().statusCode, 2);
    EXPECT_EQ(events.front().progress, 40);
    for (size_t i = 0; i < events.size(); ++i) {
        const bool last = i + 1 == events.size();
        EXPECT_EQ(events[i].statusCode, last ? 1 : 2) << i;
        EXPECT_EQ(QVIsJobActive(h, &events[i]), !last) << i;
        if (i > 0)
            EXPECT_GT(events[i].progress, events[i - 1].progress) << i;
        EXPECT_EQ(events[i].jobNumber, 1002);
        EXPECT_STREQ(events[i].jobName, "Business cards");
    }
    EXPECT_EQ(events.back().progress, 100);
    EXPECT_STREQ(events.back().message, "Completed");
    // What the events said last is what the server holds now.
    QVJobInfo now{};
    ASSERT_EQ(QVGetJobInformation(h, "J-1002", &now), QV_OK);
    EXPECT_EQ(now.statusCode, 1);
    EXPECT_EQ(now.progress, 100);

    // Unregistered: a new run of the job reaches nobody.  J-1006, registered
    // at the same listener, marks the point: events of one server arrive in
    // order, so J-1002's would have come first.
    ASSERT_EQ(QVUnRegisterCB(h, "J-1002", QV_EVENT_JOBSTATUS_CHANGE), QV_OK);
    ASSERT_EQ(Follow(h, "J-1006"), QV_OK);
    const size_t before = events.size();
    ASSERT_EQ(QVResubmitJob(h, 1, "J-1002"), QV_OK);
    ASSERT_EQ(QVPauseJob(h, "J-1006"), QV_OK);
    inbox.WaitFor([&](const std::vector<QVJobInfo> &all) { return all.size() > before; });
    EXPECT_EQ(inbox.For("J-1002").size(), before);
    EXPECT_EQ(inbox.For("J-1006").size(), 1u);
    EXPECT_EQ(QVUnRegisterCB(h, "J-1006", QV_EVENT_JOBSTATUS_CHANGE), QV_OK);
    EXPECT_EQ(QVUnRegisterCB(h, "J-1006", QV_EVENT_JOBSTATUS_CHANGE), QV_ERR_FAILED);
    EXPECT_EQ(QVCloseSession(h), QV_OK);
}

TEST_F(EventsAgainstSim, ControlChangesArriveAsStatusCodes)
{
    ASSERT_NO_FATAL_FAILURE(StartFollowing("J-1002"));
    ASSERT_EQ(QVPauseJob(h, "J-1002"), QV_OK);
    ASSERT_EQ(QVResumeJob(h, "J-1002"), QV_OK);
    ASSERT_EQ(QVCancelJob(h, "J-1002"), QV_OK);
    const std::vector<QVJobInfo> events = inbox.WaitFor(reached("J-1002", 14));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].statusCode, 11); // paused
    EXPECT_STREQ(events[0].message, "Paused");
    EXPECT_EQ(events[1].statusCode, 2);  // processing again
    EXPECT_EQ(events[2].statusCode, 14); // cancelled
    EXPECT_FALSE(QVIsJobActive(h, &events[2]));
    EXPECT_EQ(QVUnRegisterCB(h, "J-1002", QV_EVENT_JOBSTATUS_CHANGE), QV_OK);
    EXPECT_EQ(QVCloseSession(h), QV_OK);
}

TEST_F(EventsAgainstSim, ARegistrationOutlivesItsSession)
{
    Start();
    QVSessionHandle first = Open();
    ASSERT_TRUE(first);
    ASSERT_EQ(Follow(first, "J-1002"), QV_OK);
    ASSERT_EQ(QVCloseSession(first), QV_OK);

    QVSessionHandle second = Open();
    ASSERT_TRUE(second);
    ASSERT_EQ(QVPauseJob(second, "J-1002"), QV_OK);
    const std::vector<QVJobInfo> events = inbox.WaitFor(reached("J-1002", 11));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_STREQ(events[0].jobId, "J-1002");
    EXPECT_EQ(QVCloseSession(second), QV_OK);
}

} // namespace
