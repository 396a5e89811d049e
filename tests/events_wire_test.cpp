// Job-status callbacks on the wire: what QVRegisterCB and QVUnRegisterCB send,
// and the listener as a scripted sender meets it.  The registry is the
// process's own, shared by every test here: each test uses job identifiers
// of its own and reads the listener's port from what was announced.
#include "qv2_client.h"

#include "callback_canned.h"
#include "callback_sender.h"
#include "canned.h"
#include "local_session.h"
#include "peer.h"
#include "wire_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

using namespace qvtest;

namespace {

// The tests compare this name with the ipAddress child of the announcement, so it has to be read
// from the same system call on the same machine, not written out as a fixed text.
std::string hostName()
{
    char host[256] = {};
    // One byte less than the buffer is offered, and the buffer starts zeroed, so the text stays
    // terminated even if a long name is cut.
    gethostname(host, sizeof host - 1);
    return host;
}

// What the callbacks received, with the user value each came with.
struct Received {
    // The record is copied, not pointed to, so a test can read it long after the callback has
    // returned.
    struct Event {
        QVJobInfo info;
        void *user;
    };
    // Guards the events, which the delivery thread appends to while the test's thread reads them.
    std::mutex lock;
    std::condition_variable cv;
    std::vector<Event> events;
    // The user value to register with: the callback finds this record through it.
    Received *self = this;

    // The user value is the address of a Received pointer, not of the record itself, hence the
    // double indirection. A test that registers with &firstSlot gets user == &firstSlot here, and
    // reading through it gives &first. The address therefore also tells one registration from
    // another.
    static void Callback(const QVJobInfo *info, void *user)
    {
        Received *self = *static_cast<Received **>(user);
        std::lock_guard<std::mutex> hold(self->lock);
        self->events.push_back({*info, user});
        self->cv.notify_all();
    }
    // True as soon as n or more events are there, false after 5 s. It does not say that no further
    // event follows: tests that need exactly n check the size themselves, some after a short
    // pause.
    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> hold(lock);
        return cv.wait_for(hold, std::chrono::seconds(5), [&] { return events.size() >= n; });
    }
    // A copy taken under the lock, so the caller can walk it while deliveries go on.
    std::vector<Event> Events()
    {
        std::lock_guard<std::mutex> hold(lock);
        return events;
    }
};

// The listener's port: from the announcement of the registration that
// started it, which every fixture makes first.
int gListenerPort = 0;

// Registrations made through Register are not removed at the end of a test, and their user values
// point into the fixture or into locals of the test. Later tests must therefore not send events
// for an earlier test's job identifier, which is what Unique is for.
class Events : public ::testing::Test {
protected:
    void SetUp() override
    {
        session_ = openOn(peer_);
        ASSERT_NE(session_, nullptr);
        // A registration of the fixture's own starts the listener (the first
        // time) and tells every test the port.
        ASSERT_TRUE(Register(Unique("fixture")));
        // The registration just made is the last thing sent to the peer, so the last request
        // carries the port. It must be read here, before a test sends anything else.
        const auto requests = peer_.requests();
        gListenerPort = portAnnouncedIn(requests.back());
        ASSERT_GE(gListenerPort, 18084);
        ASSERT_LE(gListenerPort, 18094);
    }
    void TearDown() override
    {
        // TearDown runs even when SetUp stopped at a failed assertion, so the session may still be
        // null. The answer is queued before the call because closing sends a request that the
        // scripted peer has to answer.
        if (session_) {
            peer_.push(closeAnswer());
            QVCloseSession(session_);
        }
    }

    // A job identifier no other test uses.
    std::string Unique(const std::string &what) const
    {
        // In the test AcceptedJobs, for example, "J" would give "AcceptedJobs/J". Two names within
        // one test have to differ in their second part, and the whole has to stay within the 255
        // bytes a job identifier may take.
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "/" + what;
    }

    // Queues the server's answer first, then registers. The answer goes to peer_, so a session
    // given here has to be one opened on peer_; sessions of other peers call QVRegisterCB
    // directly. Without a slot the events land in sink_. A slot has to outlive the deliveries made
    // to it.
    bool Register(const std::string &jobId, Received **slot = nullptr, QVSessionHandle session = nullptr)
    {
        peer_.push(registerAnswer());
        return QVRegisterCB(session ? session : session_, jobId.c_str(), QV_EVENT_JOBSTATUS_CHANGE, Received::Callback,
                            slot ? slot : &nowhere_) == QV_OK;
    }

    // Sends one event for jobId from loopback and expects the plain answer.
    void Send(const std::string &jobId, int progress = 10, const std::string &status = "1")
    {
        // A new connection for each call, ended after one exchange. The answer checked here means
        // that the listener took the request, not that a callback ran or that a registration
        // matched: events without a match get the same answer. A failed assertion leaves Send but
        // not the calling test.
        CallbackSender sender(gListenerPort);
        ASSERT_TRUE(sender.connected());
        const std::string answer = sender.exchange(executeCallBack(jobRecord(jobId, progress, status)));
        EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
        EXPECT_NE(answer.find(kCallbackTaken), std::string::npos) << answer;
    }

    ScriptedPeer peer_;
    QVSessionHandle session_ = nullptr;
    Received sink_;
    // Register hands out the address of this pointer by default, so the callback reaches sink_
    // through it like through any other slot.
    Received *nowhere_ = &sink_;
};

TEST_F(Events, RegistrationAnnouncesTheHostNameAndTheBoundPort)
{
    // Counted before the call, so that the check below shows exactly one request per registration.
    const size_t before = peer_.requests().size();
    const std::string job = Unique("J1");
    ASSERT_TRUE(Register(job));
    ASSERT_EQ(peer_.requests().size(), before + 1);
    const std::string raw = peer_.requests().back();
    // The children are compared as one text: a changed order, a changed type or an additional
    // child fails here too.
    EXPECT_EQ(
        childrenOf(raw, "RegisterForEvent"),
        "<event xsi:type=\"qv2:AddCallBackType\">kQV-EVENT-JOBSTATUS-CHANGE</event>" +
            serialize({kSession7, Str("jobID", job), Str("ipAddress", hostName()), Int("portNumber", gListenerPort)}));

    // An event type without a symbol travels as its number; the port stays.
    peer_.push(registerAnswer());
    ASSERT_EQ(QVRegisterCB(session_, job.c_str(), 5, Received::Callback, &nowhere_), QV_OK);
    EXPECT_EQ(
        childrenOf(peer_.requests().back(), "RegisterForEvent"),
        "<event xsi:type=\"qv2:AddCallBackType\">5</event>" +
            serialize({kSession7, Str("jobID", job), Str("ipAddress", hostName()), Int("portNumber", gListenerPort)}));
}

TEST_F(Events, RegistrationsThatAreRefusedRecordAndSendNothing)
{
    LocalSession notLoggedIn(peer_.endpoint(), 0);
    LocalSession notRegistered("http://" + peer_.endpoint(), 99); // as QVOpenSessionInternal leaves it
    const std::string longId(256, 'x');
    // Each row breaks one precondition and keeps the other arguments usable, so a row that passes
    // cannot owe its refusal to another one's reason. The handle never handed out is the address
    // of the LocalSession object itself, which is not null but differs from what Handle() returns.
    struct Case {
        const char *what;
        QVSessionHandle session;
        const char *jobId;
        QVEventCallback callback;
    } cases[] = {
        {"null handle", nullptr, "J", Received::Callback},
        {"handle never handed out", reinterpret_cast<QVSessionHandle>(&notLoggedIn), "J", Received::Callback},
        {"session 0", notLoggedIn.Handle(), "J", Received::Callback},
        {"not in the session registry", notRegistered.Handle(), "J", Received::Callback},
        {"null job id", session_, nullptr, Received::Callback},
        {"job id of 256 bytes", session_, longId.c_str(), Received::Callback},
        {"null callback", session_, "J", nullptr},
    };
    const size_t before = peer_.requests().size();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QVRegisterCB(c.session, c.jobId, 0, c.callback, &nowhere_), QV_ERR_FAILED);
        // In the last row the session and the job identifier are good and this call takes no
        // callback, so its failure shows that the refused registration left no entry behind.
        EXPECT_EQ(QVUnRegisterCB(c.session, c.jobId, 0), QV_ERR_FAILED);
    }
    EXPECT_EQ(peer_.requests().size(), before);

    // Nothing was recorded: an event for "J" reaches no one.
    Send("J");
    // That nothing arrives can only be observed for a while: the pause gives the delivery thread
    // time to hand over an event that should not exist.
    usleep(100 * 1000);
    EXPECT_TRUE(sink_.Events().empty());

    // 255 bytes fit.
    const std::string longest(255, 'y');
    EXPECT_TRUE(Register(longest));
    Send(longest);
    ASSERT_TRUE(sink_.WaitFor(1));
    // Compared in full, so an identifier cut short by one character on its way into the record
    // would show.
    EXPECT_EQ(sink_.Events()[0].info.jobId, longest);
}

TEST_F(Events, RegistrationSucceedsWhenTheServerFailsOrIsGone)
{
    // A fault answer.
    const std::string job = Unique("J");
    // No registerAnswer was queued for this call, unlike in Register. The result is still QV_OK
    // because the local record decides it, not the server's reply.
    EXPECT_EQ(QVRegisterCB(session_, job.c_str(), 0, Received::Callback, &nowhere_), QV_OK);
    // No server at all.
    auto gone = std::make_unique<ScriptedPeer>();
    // Logging in needs a living server, so the session is opened first and the peer destroyed
    // afterwards. What remains is a usable handle whose server no longer answers.
    QVSessionHandle orphan = openOn(*gone, 8);
    ASSERT_NE(orphan, nullptr);
    gone.reset();
    // Created after the login, so it records only what the calls below trace.
    TraceRecorder trace;
    EXPECT_EQ(QVRegisterCB(orphan, job.c_str(), 0, Received::Callback, &nowhere_), QV_OK);
    EXPECT_EQ(trace.Text(), "") << "these exports never trace";
    // Both were recorded: the first receives the event.
    Send(job);
    ASSERT_TRUE(sink_.WaitFor(1));
    // Both registrations share job and user value, so the event above cannot show that the second
    // one exists. Its successful removal does, and it also shows that removing works without a
    // server.
    EXPECT_EQ(QVUnRegisterCB(orphan, job.c_str(), 0), QV_OK);
    EXPECT_EQ(trace.Text(), "");
    QVCloseSession(orphan);
}

// The listener fills the caller's record exactly as QVGetJobInformation does.
TEST_F(Events, EachEventReachesTheCallbackAsAJobInfo)
{
    const std::string job = Unique("J");
    Received got;
    ASSERT_TRUE(Register(job, &got.self));
    struct Case {
        std::string record;
        // The expected values. Progress outside 0 to 100 becomes 0 and is not clamped: 150 gives
        // 0, not 100, while 100 itself is kept. A status that is no number and a missing status
        // both give 0. The text "5" gives 1, as "4" does in the kept-alive test below, where "1"
        // gives 2.
        int status, progress;
    } cases[] = {
        {jobRecord(job, 40, "33554432"), 20, 40},
        {jobRecord(job, 150, "5"), 1, 0},
        {jobRecord(job, -5, "513"), 0, 0},
        {jobRecord(job, 100, "x"), 0, 100},
        // No status child at all.
        {"<jobid xsi:type=\"xsd:string\">" + job + "</jobid><progress xsi:type=\"xsd:int\">7</progress>", 0, 7},
    };
    // Each exchange ends before the next begins, so the events are queued in the order of the
    // table and events[i] can be compared with cases[i].
    for (const Case &c : cases) {
        CallbackSender sender(gListenerPort);
        EXPECT_NE(sender.exchange(executeCallBack(c.record)).find(kCallbackTaken), std::string::npos);
    }
    ASSERT_TRUE(got.WaitFor(std::size(cases)));
    const auto events = got.Events();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].user, &got.self);
        EXPECT_EQ(events[i].info.statusCode, cases[i].status);
        EXPECT_EQ(events[i].info.progress, cases[i].progress);
        EXPECT_STREQ(events[i].info.jobId, job.c_str());
    }
    // The first event was built by jobRecord, which supplies 12 and 3. The fifth was written by
    // hand without a job number, and the missing child reads as 0.
    EXPECT_EQ(events[0].info.jobNumber, 12);
    EXPECT_EQ(events[0].info.jobIndex, 3);
    EXPECT_EQ(events[4].info.jobNumber, 0);

    // Every text field, the children in another order, an unknown child
    // skipped, and the event type as a number.
    const std::string full = "<progress xsi:type=\"xsd:int\">55</progress><userOwner>own</userOwner>"
                             "<jobName>name</jobName><message>msg</message><workflow>wf</workflow>"
                             "<hotfolder>hf</hotfolder><time>t</time><customer>cu</customer>"
                             "<datetime>dt</datetime><process>pr</process><userCreator>cr</userCreator>"
                             "<unknown>u</unknown><jobid>" +
                             job + "</jobid>";
    // Apart from the progress, these children carry no xsi:type, so this also shows that the
    // listener reads untyped elements.
    CallbackSender sender(gListenerPort);
    EXPECT_NE(sender.exchange(executeCallBack(full, "0")).find(kCallbackTaken), std::string::npos);
    ASSERT_TRUE(got.WaitFor(std::size(cases) + 1));
    // Has to be a copy: Events() returns a temporary vector, and a reference to its last element
    // would dangle after this line.
    const QVJobInfo info = got.Events().back().info;
    EXPECT_STREQ(info.owner, "own");
    EXPECT_STREQ(info.jobName, "name");
    EXPECT_STREQ(info.message, "msg");
    EXPECT_STREQ(info.workflow, "wf");
    EXPECT_STREQ(info.hotFolder, "hf");
    EXPECT_STREQ(info.time, "t");
    EXPECT_STREQ(info.customer, "cu");
    EXPECT_STREQ(info.dateTime, "dt");
    EXPECT_STREQ(info.process, "pr");
    EXPECT_EQ(info.progress, 55);
}

TEST_F(Events, EventsThatMatchNoRegistrationAreAnsweredAndDropped)
{
    const std::string job = Unique("J");
    ASSERT_TRUE(Register(job));
    Send(Unique("j")); // another case
    {
        CallbackSender sender(gListenerPort); // another event type
        EXPECT_NE(sender.exchange(executeCallBack(jobRecord(job), "3")).find(kCallbackTaken), std::string::npos);
    }
    // The matching event goes last. Events are delivered in the order they were queued, so one
    // wrongly queued before it would already stand at the front of the list.
    Send(job);
    ASSERT_TRUE(sink_.WaitFor(1));
    usleep(100 * 1000);
    ASSERT_EQ(sink_.Events().size(), 1u);
    EXPECT_STREQ(sink_.Events()[0].info.jobId, job.c_str());
}

TEST_F(Events, TheEarliestRegistrationWinsUntilItIsRemoved)
{
    const std::string job = Unique("J");
    // Two records with a slot each, registered for the same session, job and type: the user value
    // alone shows which registration an event went to.
    Received first, second;
    Received *firstSlot = &first, *secondSlot = &second;
    ASSERT_TRUE(Register(job, &firstSlot));
    ASSERT_TRUE(Register(job, &secondSlot));
    Send(job, 1);
    ASSERT_TRUE(first.WaitFor(1));

    const size_t before = peer_.requests().size();
    peer_.push(unregisterAnswer());
    // Takes away one of the two equal registrations, the earlier one. The request names the
    // session, the type and the job but, unlike the announcement, no address and no port.
    EXPECT_EQ(QVUnRegisterCB(session_, job.c_str(), 0), QV_OK);
    ASSERT_EQ(peer_.requests().size(), before + 1);
    EXPECT_EQ(childrenOf(peer_.requests().back(), "UnRegisterForEvent"),
              "<event xsi:type=\"qv2:AddCallBackType\">kQV-EVENT-JOBSTATUS-CHANGE</event>" +
                  serialize({kSession7, Str("jobID", job)}));

    Send(job, 2);
    ASSERT_TRUE(second.WaitFor(1));
    EXPECT_EQ(first.Events().size(), 1u);
    // The first event of the second record has progress 2, so the event with progress 1 went to
    // the first registration alone and not to both.
    EXPECT_EQ(second.Events()[0].info.progress, 2);

    peer_.push(unregisterAnswer());
    EXPECT_EQ(QVUnRegisterCB(session_, job.c_str(), 0), QV_OK);
    // Two registrations, two removals: the third finds nothing. No answer is queued for it, since
    // a removal without a match sends no request.
    EXPECT_EQ(QVUnRegisterCB(session_, job.c_str(), 0), QV_ERR_FAILED);
}

TEST_F(Events, UnregisteringMatchesSessionJobAndTypeExactly)
{
    const std::string job = Unique("Job1");
    ASSERT_TRUE(Register(job));
    ScriptedPeer otherPeer;
    QVSessionHandle other = openOn(otherPeer, 7); // the same number at another server
    ASSERT_NE(other, nullptr);
    const size_t before = peer_.requests().size(), otherBefore = otherPeer.requests().size();
    // These three calls differ from the registration in one thing each: the case of one letter,
    // the case of the whole word, and the type, 1 in place of 0.
    EXPECT_EQ(QVUnRegisterCB(session_, Unique("job1").c_str(), 0), QV_ERR_FAILED);
    EXPECT_EQ(QVUnRegisterCB(session_, Unique("JOB1").c_str(), 0), QV_ERR_FAILED);
    EXPECT_EQ(QVUnRegisterCB(session_, job.c_str(), 1), QV_ERR_FAILED);
    // The match is looked for before anything is sent, so a failed removal leaves both servers'
    // counts unchanged.
    EXPECT_EQ(peer_.requests().size(), before);
    EXPECT_EQ(otherPeer.requests().size(), otherBefore);
    otherPeer.push(closeAnswer());
    QVCloseSession(other);

    Send(job);
    ASSERT_TRUE(sink_.WaitFor(1)) << "still registered";
}

TEST_F(Events, RegistrationsOutliveTheirSession)
{
    const std::string job = Unique("J");
    ScriptedPeer otherPeer;
    QVSessionHandle other = openOn(otherPeer, 9);
    ASSERT_NE(other, nullptr);
    otherPeer.push(registerAnswer());
    Received got;
    // Called directly because Register would queue the answer at peer_, while this session talks
    // to otherPeer.
    ASSERT_EQ(QVRegisterCB(other, job.c_str(), 0, Received::Callback, &got.self), QV_OK);
    otherPeer.push(closeAnswer());
    ASSERT_EQ(QVCloseSession(other), QV_OK);
    // Taken after the close, so the closing request itself is already counted and only later
    // traffic could raise the number.
    const size_t sent = otherPeer.requests().size();

    Send(job, 33);
    ASSERT_TRUE(got.WaitFor(1));
    EXPECT_EQ(got.Events()[0].info.progress, 33);
    EXPECT_EQ(otherPeer.requests().size(), sent) << "closing tells the server nothing of registrations";
}

TEST_F(Events, TwoRequestsOnOneKeptAliveConnectionAreBothQueuedInOrder)
{
    const std::string job = Unique("J");
    Received got;
    ASSERT_TRUE(Register(job, &got.self));
    CallbackSender sender(gListenerPort);
    // The last argument asks to keep the connection, so the second exchange travels on the same
    // socket as the first.
    const std::string first = sender.exchange(executeCallBack(jobRecord(job, 1, "1")), true);
    const std::string second = sender.exchange(executeCallBack(jobRecord(job, 2, "4")), true);
    EXPECT_NE(first.find(kCallbackTaken), std::string::npos) << first;
    EXPECT_NE(second.find(kCallbackTaken), std::string::npos) << first << "\n----\n" << second;
    // Kept-alive answers are HTTP/1.1, which a gSOAP sender needs to keep the connection.
    EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first;
    EXPECT_NE(first.find("Connection: keep-alive\r\n"), std::string::npos) << first;
    ASSERT_TRUE(got.WaitFor(2));
    const auto events = got.Events();
    // Progress tells the two events apart: 1 was sent first. The status texts "1" and "4" arrive
    // as the codes 2 and 1.
    EXPECT_EQ(events[0].info.progress, 1);
    EXPECT_EQ(events[0].info.statusCode, 2);
    EXPECT_EQ(events[1].info.progress, 2);
    EXPECT_EQ(events[1].info.statusCode, 1);
}

// A server that keeps its connection alive keeps it for as many events as
// it sends while nobody else waits: it is not made to reconnect after a
// count of requests.
TEST_F(Events, AKeptAliveSenderKeepsItsOneConnectionForEveryEvent)
{
    const std::string job = Unique("J");
    Received got;
    ASSERT_TRUE(Register(job, &got.self));
    constexpr int kEvents = 250;
    CallbackSender sender(gListenerPort);
    ASSERT_TRUE(sender.connected());
    for (int i = 0; i < kEvents; ++i) {
        // The job number serves as a sequence number, so the loop at the end finds a lost, doubled
        // or swapped event by its position.
        const std::string record = "<jobnumber xsi:type=\"xsd:int\">" + std::to_string(i) +
                                   "</jobnumber><jobid xsi:type=\"xsd:string\">" + job + "</jobid>";
        const std::string answer = sender.exchange(executeCallBack(record), true);
        // An assertion, not an expectation: once the connection has failed, the remaining rounds
        // could only repeat the failure.
        ASSERT_NE(answer.find(kCallbackTaken), std::string::npos) << "event " << i << ": " << answer;
        ASSERT_NE(answer.find("Connection: keep-alive\r\n"), std::string::npos) << "event " << i << ": " << answer;
    }
    EXPECT_FALSE(sender.closedByPeer()) << "the connection was closed after the last event";
    ASSERT_TRUE(got.WaitFor(kEvents));
    const auto events = got.Events();
    ASSERT_EQ(events.size(), size_t(kEvents));
    for (int i = 0; i < kEvents; ++i)
        EXPECT_EQ(events[size_t(i)].info.jobNumber, i);
}

TEST_F(Events, OtherOperationsAndUnreadableRequestsGetFaultsAndTheListenerStaysUp)
{
    const std::string job = Unique("J");
    Received got;
    ASSERT_TRUE(Register(job, &got.self));
    struct Case {
        // Names the row in the failure output. The field fault is a text the answer has to
        // contain; where it is empty the search finds it at position 0 of whatever came, so those
        // rows check the status 500 and the fault element alone.
        const char *what;
        std::string body;
        const char *fault;
    } cases[] = {
        {"another operation", soapEnvelope("<qv2:processJob><session>1</session></qv2:processJob>"),
         "Method 'qv2:processJob' not implemented"},
        {"an unknown event symbol", executeCallBack(jobRecord(job), "kQV-EVENT-UNKNOWN"), ""},
        {"a broken record",
         soapEnvelope("<qv2:ExecuteCallBack><event>0</event><cbParamRef><jobid>" + job +
                      "</jobid><progress>ten</progress></cbParamRef></qv2:ExecuteCallBack>"),
         ""},
        // Whole, with its Content-Length: answered at once, not after a timeout.
        {"a body that is not XML", "this is not XML at all", ""},
        {"a body of blanks", "   \r\n  ", ""},
        {"a body that ends inside a tag", "<SOAP-ENV:Envelope", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CallbackSender sender(gListenerPort);
        const std::string answer = sender.exchange(c.body, true);
        EXPECT_NE(answer.find("500"), std::string::npos) << answer;
        EXPECT_NE(answer.find("SOAP-ENV:Fault"), std::string::npos) << answer;
        EXPECT_NE(answer.find(c.fault), std::string::npos) << answer;
        // The request asked to keep the connection, yet a fault ends it.
        EXPECT_TRUE(sender.closedByPeer());
    }
    // The unknown symbol and the broken record name this same job, so if either had been queued it
    // would arrive ahead of this event and the count below would exceed 1.
    Send(job, 9);
    ASSERT_TRUE(got.WaitFor(1));
    EXPECT_EQ(got.Events().size(), 1u) << "no fault queued anything";
}

TEST_F(Events, OnlyAnnouncedServersAndAllowedSendersAreServed)
{
    // A server at 127.0.0.7: its address is allowed once a registration was
    // announced to it; 127.0.0.9 is not, until the caller allows it.
    ScriptedPeer server("127.0.0.7");
    QVSessionHandle there = openOn(server, 11);
    ASSERT_NE(there, nullptr);
    const std::string job = Unique("J");
    Received got;
    server.push(registerAnswer());
    ASSERT_EQ(QVRegisterCB(there, job.c_str(), 0, Received::Callback, &got.self), QV_OK);

    {
        CallbackSender stranger(gListenerPort, "127.0.0.9");
        // The refusal does not happen at connect: a stranger gets its connection and is then
        // answered with a fault.
        ASSERT_TRUE(stranger.connected());
        const std::string answer = stranger.exchange(executeCallBack(jobRecord(job, 1)));
        EXPECT_NE(answer.find("SOAP-ENV:Fault"), std::string::npos) << answer;
        EXPECT_NE(answer.find("not accepted"), std::string::npos) << answer;
    }
    {
        CallbackSender announced(gListenerPort, "127.0.0.7");
        EXPECT_NE(announced.exchange(executeCallBack(jobRecord(job, 2))).find(kCallbackTaken), std::string::npos);
    }
    ASSERT_TRUE(got.WaitFor(1));

    EXPECT_EQ(QVAllowCallbackSender(nullptr), QV_ERR_INVALID_ARG);
    EXPECT_EQ(QVAllowCallbackSender(""), QV_ERR_INVALID_ARG);
    // Names under .invalid are reserved never to resolve, so this row does not depend on the
    // network.
    EXPECT_EQ(QVAllowCallbackSender("no-such-host.invalid"), QV_ERR_INVALID_ARG);
    EXPECT_EQ(QVAllowCallbackSender("127.0.0.9"), QV_OK);
    {
        CallbackSender allowed(gListenerPort, "127.0.0.9");
        EXPECT_NE(allowed.exchange(executeCallBack(jobRecord(job, 3))).find(kCallbackTaken), std::string::npos);
    }
    ASSERT_TRUE(got.WaitFor(2));
    const auto events = got.Events();
    // The progress values label the attempts: 1 was refused, 2 came from the announced server and
    // 3 from the address allowed afterwards. Only 2 and 3 may be here, in that order.
    ASSERT_EQ(events.size(), 2u) << "the refused event was not queued";
    EXPECT_EQ(events[0].info.progress, 2);
    EXPECT_EQ(events[1].info.progress, 3);
    QVCloseSession(there);
}

// The listener takes IPv6 senders as well as IPv4 ones: the loopback
// address ::1 is served as 127.0.0.1 is.
TEST_F(Events, TheListenerServesIPv6Senders)
{
    const std::string job = Unique("J");
    Received got;
    ASSERT_TRUE(Register(job, &got.self));
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0) << "no IPv6 here";
    sockaddr_in6 to = {};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(static_cast<uint16_t>(gListenerPort));
    to.sin6_addr = in6addr_loopback;
    // Limits each receive to 10 s, so a listener that does not answer makes the test fail instead
    // of hang.
    const timeval limit = {10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0) << std::strerror(errno);
    const std::string body = executeCallBack(jobRecord(job, 6));
    const std::string request = "POST / HTTP/1.0\r\nHost: [::1]\r\nContent-Type: text/xml; charset=utf-8\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
    // MSG_NOSIGNAL turns a connection already closed by the listener into an error result; without
    // it SIGPIPE would end the whole test program.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    std::string answer;
    char buf[4096];
    // HTTP/1.0 without keep-alive: the listener closes after its answer, so reading until 0 yields
    // the complete text. A timeout ends the loop as well.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        answer.append(buf, size_t(n));
    ::close(fd);
    EXPECT_NE(answer.find(kCallbackTaken), std::string::npos) << answer;
    ASSERT_TRUE(got.WaitFor(1));
    EXPECT_EQ(got.Events()[0].info.progress, 6);
}

// A gate a callback waits at until the test opens it.
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    // Both flags are guarded by the lock and signalled through the one condition variable, so each
    // waiter checks its own flag when woken.
    bool open = false, reached = false;
    std::vector<std::string> seen;
    static void Callback(const QVJobInfo *info, void *user)
    {
        Gate *g = static_cast<Gate *>(user);
        std::unique_lock<std::mutex> hold(g->lock);
        g->seen.push_back(info->jobId);
        g->reached = true;
        g->cv.notify_all();
        // Waiting releases the lock, which WaitReached and Open need. The 5 s bound frees the
        // delivery thread even if a test fails before it opens the gate. Once the gate is open,
        // later calls pass straight through.
        g->cv.wait_for(hold, std::chrono::seconds(5), [g] { return g->open; });
    }
    bool WaitReached()
    {
        std::unique_lock<std::mutex> hold(lock);
        return cv.wait_for(hold, std::chrono::seconds(5), [this] { return reached; });
    }
    void Open()
    {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        cv.notify_all();
    }
};

TEST_F(Events, ASlowCallbackHoldsUpNeitherTheListenerNorTheSender)
{
    const std::string slow = Unique("slow"), fast = Unique("fast");
    Gate gate;
    // Queued by hand, since Register always registers Received::Callback and this one needs the
    // gate's.
    peer_.push(registerAnswer());
    ASSERT_EQ(QVRegisterCB(session_, slow.c_str(), 0, Gate::Callback, &gate), QV_OK);
    ASSERT_TRUE(Register(fast));
    Send(slow);
    ASSERT_TRUE(gate.WaitReached());
    // The callback is still running: the listener answers and queues anyway.
    for (int i = 0; i < 3; ++i)
        Send(fast, i);
    // The one delivery thread is still inside the gate, so the three events wait in the queue
    // although the listener has answered for them.
    EXPECT_TRUE(sink_.Events().empty()) << "delivered one at a time";
    gate.Open();
    ASSERT_TRUE(sink_.WaitFor(3));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sink_.Events()[i].info.progress, i);
    peer_.push(unregisterAnswer());
    // The gate is a local of this test, so its registration must be gone before it is destroyed.
    EXPECT_EQ(QVUnRegisterCB(session_, slow.c_str(), 0), QV_OK);
}

// The sender has its answer before the event reaches a callback, which may
// end the process: a callback looks whether the answer has arrived on the
// sender's socket (loopback delivers a write at once).
std::atomic<int> gSenderSocket{-1};
std::atomic<int> gAnsweredBeforeCallback{0}, gCallbacksSeen{0};
// Runs on the delivery thread. MSG_PEEK leaves the byte in the socket and MSG_DONTWAIT returns at
// once with an error when nothing has arrived, so a result of 1 means that the answer was there
// before the callback. The count of calls rises last because the test closes the socket as soon as
// it sees it.
void PeekAtSender(const QVJobInfo *, void *)
{
    char c;
    if (::recv(gSenderSocket.load(), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 1)
        ++gAnsweredBeforeCallback;
    ++gCallbacksSeen;
}

TEST_F(Events, TheSenderIsAnsweredBeforeTheCallbackRuns)
{
    const std::string job = Unique("answered");
    peer_.push(registerAnswer());
    ASSERT_EQ(QVRegisterCB(session_, job.c_str(), 0, PeekAtSender, nullptr), QV_OK);
    const std::string body = executeCallBack(jobRecord(job, 10, "1"));
    const std::string request = "POST / HTTP/1.0\r\nHost: localhost\r\nContent-Type: text/xml; charset=utf-8\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\nSOAPAction: \"\"\r\n\r\n" + body;
    // The order of answer and callback is a matter of timing, so a single round could come out
    // right by chance.
    constexpr int kRounds = 40;
    for (int i = 0; i < kRounds; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(gListenerPort));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        // Set before the request is sent: the callback may run at any moment after that and reads
        // the socket from here.
        gSenderSocket = fd;
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        // Waits for the callback without reading the answer, at most 1000 times 5 ms, which is 5
        // s. In round 0 the loop ends when the count reaches 1.
        for (int w = 0; w < 1000 && gCallbacksSeen <= i; ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::close(fd);
        ASSERT_EQ(gCallbacksSeen.load(), i + 1) << "round " << i;
    }
    EXPECT_EQ(gAnsweredBeforeCallback.load(), kRounds);
    peer_.push(unregisterAnswer());
    EXPECT_EQ(QVUnRegisterCB(session_, job.c_str(), 0), QV_OK);
}

// Events queued for registrations that go before delivery: each reaches the
// registration it was queued for, or no one.
TEST_F(Events, PendingEventsFollowTheirRegistrationOrAreDropped)
{
    const std::string a = Unique("A"), b = Unique("B"), c = Unique("C");
    Gate gate;
    // Shared by B and C, so an event of B that was delivered after all would show up as a second
    // entry.
    Received got;
    peer_.push(registerAnswer());
    ASSERT_EQ(QVRegisterCB(session_, a.c_str(), 0, Gate::Callback, &gate), QV_OK);
    ASSERT_TRUE(Register(b, &got.self));
    ASSERT_TRUE(Register(c, &got.self));
    Send(a);
    // B and C are sent only once the delivery thread is held in A's callback. Otherwise their
    // events could be delivered before the removal and nothing would be pending.
    ASSERT_TRUE(gate.WaitReached());
    Send(b);
    Send(c);
    // B goes while its event waits; C moves to B's position.
    peer_.push(unregisterAnswer());
    ASSERT_EQ(QVUnRegisterCB(session_, b.c_str(), 0), QV_OK);
    gate.Open();
    ASSERT_TRUE(got.WaitFor(1));
    // Gives a dropped event the time to turn up wrongly before the count is checked.
    usleep(100 * 1000);
    const auto events = got.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_STREQ(events[0].info.jobId, c.c_str());
    peer_.push(unregisterAnswer());
    EXPECT_EQ(QVUnRegisterCB(session_, a.c_str(), 0), QV_OK);
}

// Once QVUnRegisterCB returns, the callback is not running and never runs again.
TEST_F(Events, UnregisteringWaitsForACallbackInProgress)
{
    struct Slow {
        // Atomic because the delivery thread sets them while the test's thread reads them.
        std::atomic<bool> started{false}, finished{false};
        static void Callback(const QVJobInfo *, void *user)
        {
            Slow *s = static_cast<Slow *>(user);
            s->started = true;
            // The window in which the removal below has to arrive: the callback has started but is
            // not finished.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            s->finished = true;
        }
    } slow;
    const std::string job = Unique("J");
    peer_.push(registerAnswer());
    ASSERT_EQ(QVRegisterCB(session_, job.c_str(), 0, Slow::Callback, &slow), QV_OK);
    Send(job);
    for (int i = 0; i < 500 && !slow.started; ++i)
        usleep(10 * 1000);
    ASSERT_TRUE(slow.started);
    peer_.push(unregisterAnswer());
    ASSERT_EQ(QVUnRegisterCB(session_, job.c_str(), 0), QV_OK);
    // Checked without waiting: the removal itself has to have waited. Callers rely on this to
    // destroy the user value right after it, as happens here to slow.
    EXPECT_TRUE(slow.finished);
}

// A callback may unregister itself (and register again) without deadlock.
TEST_F(Events, ACallbackMayUnregisterItself)
{
    struct Self {
        QVSessionHandle session;
        std::string job;
        // -1 means that the callback has not stored a result yet; the loop below waits for at most
        // 5 s until the value is no longer negative.
        std::atomic<int> result{-1};
        static void Callback(const QVJobInfo *, void *user)
        {
            Self *s = static_cast<Self *>(user);
            // Runs on the delivery thread, inside the very callback that a removal otherwise waits
            // for. Waiting here would never end, so this call has to return while the callback is
            // still running.
            s->result = QVUnRegisterCB(s->session, s->job.c_str(), 0);
        }
    } self;
    self.session = session_;
    self.job = Unique("J");
    peer_.push(registerAnswer());
    ASSERT_EQ(QVRegisterCB(session_, self.job.c_str(), 0, Self::Callback, &self), QV_OK);
    // Queued before the event is sent, because the removal comes from the delivery thread and may
    // reach the peer before Send returns.
    peer_.push(unregisterAnswer());
    Send(self.job);
    for (int i = 0; i < 500 && self.result < 0; ++i)
        usleep(10 * 1000);
    EXPECT_EQ(self.result, QV_OK);
}

// Registrations, events and removals from several threads at once (run
// under ThreadSanitizer too).  Each thread has a job of its own.
TEST_F(Events, ConcurrentRegistrationsEventsAndRemovals)
{
    constexpr int kThreads = 4, kRounds = 20;
    // A server that answers everything, on a connection of its own per call.
    ScriptedPeer busy;
    QVSessionHandle shared = openOn(busy, 21, true);
    ASSERT_NE(shared, nullptr);
    // One answer for each registration and each removal, 4 * 20 * 2 = 160, and 4 to spare. The
    // threads' requests arrive in no fixed order, so the same answer is queued for both kinds.
    for (int i = 0; i < kThreads * kRounds * 2 + 4; ++i)
        busy.push(registerAnswer());
    std::atomic<int> delivered{0};
    struct Counter {
        static void Callback(const QVJobInfo *, void *user) { ++*static_cast<std::atomic<int> *>(user); }
    };
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes t while the threads run.
        // The rest is shared by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            const std::string job = Unique("T" + std::to_string(t));
            for (int r = 0; r < kRounds; ++r) {
                if (QVRegisterCB(shared, job.c_str(), 0, Counter::Callback, &delivered) != QV_OK)
                    ++failures;
                CallbackSender sender(gListenerPort);
                if (sender.exchange(executeCallBack(jobRecord(job, r))).find(kCallbackTaken) == std::string::npos)
                    ++failures;
                // May overtake the delivery of the event just sent, which is then dropped. That is
                // allowed; a failing removal is not.
                if (QVUnRegisterCB(shared, job.c_str(), 0) != QV_OK)
                    ++failures;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures, 0);
    // An upper bound only, 4 * 20 = 80: how many events lose the race against their removal
    // differs from run to run, but none may be delivered twice.
    EXPECT_LE(delivered, kThreads * kRounds);
    QVCloseSession(shared);
}

} // namespace
