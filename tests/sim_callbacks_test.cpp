// qv2-sim's job-status callbacks, seen from a scripted listener of the test's
// own on an ephemeral loopback port (so no fixed port and no lock): what
// RegisterForEvent and UnRegisterForEvent change, what each ExecuteCallBack
// carries, in which order, and over how many connections.
#include "sim_process.h"

#include "protocol/transport.h"
#include "soapH.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One ExecuteCallBack as it arrived.
struct Call {
    int connection = 0; // 1 for the first connection accepted, and so on
    std::string jobId, status;
    // Stays -1 when the body has no progress text, which keeps that case apart from a reported 0.
    int progress = -1;
    std::string body;
};

// Takes the first element of that name, with or without attributes, by pattern rather than by
// parsing: `<progress xsi:type="xsd:int">40</progress>` gives "40". A missing element, an empty
// one and one that holds further elements all give an empty string. The name goes into the pattern
// as it is, so it must hold no regex characters, and entities in the text are not decoded.
std::string child(const std::string &body, const std::string &name)
{
    std::smatch m;
    const std::regex re("<" + name + "[^>]*>([^<]*)</" + name + ">");
    return std::regex_search(body, m, re) ? m[1].str() : std::string();
}

// An array rather than a pointer, so that sizeof gives its length; serve() takes 1 off for the
// terminating zero when it fills in Content-Length.
const char kAnswer[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
    "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:qv2=\"urn:QuarveServer\"><SOAP-ENV:Body "
    "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><qv2:ExecuteCallBackResponse>"
    "<dummy>0</dummy></qv2:ExecuteCallBackResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";

// Accepts connections on 127.0.0.1 (ephemeral port), one at a time, and
// answers each request with dummy 0, keeping the connection open when the
// request was HTTP/1.1.
class ScriptedListener {
public:
    // Binding with port 0 lets the kernel choose a free port, which getsockname then reads back.
    // If a step fails, port_ stays 0 and no thread is started, so a port above 0 tells a test that
    // the listener is up.
    ScriptedListener()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0)
            return;
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        // Started last, when the socket is listening and port_ is set; the lock and the call list
        // the thread uses are members already constructed by then.
        thread_ = std::thread([this] { loop(); });
    }
    ~ScriptedListener()
    {
        // The order matters: the thread polls and accepts on fd_, so it has to be joined before
        // the descriptor is closed. Its waits last 50 ms each, so it notices stop_ soon, even in
        // the middle of an idle connection.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }

    int port() const { return port_; }

    // Waits (at most 10 s) until `done` holds for the calls so far; a copy of them.
    template <class Pred>
    std::vector<Call> WaitFor(Pred done)
    {
        // The predicate runs with lock_ held, so it must look only at the list it is given;
        // calling CallsFor from it would deadlock. A timeout is not reported: the calls so far
        // come back, and the caller's checks have to notice what is lacking.
        std::unique_lock<std::mutex> hold(lock_);
        cv_.wait_for(hold, std::chrono::seconds(10), [&] { return done(calls_); });
        return calls_;
    }
    std::vector<Call> CallsFor(const std::string &jobId)
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Keeps the order of arrival, which the tests rely on when they compare calls by index.
        std::vector<Call> out;
        for (const Call &c : calls_)
            if (c.jobId == jobId)
                out.push_back(c);
        return out;
    }
    int Connections() const { return connections_; }

private:
    static bool readable(int fd, int ms)
    {
        pollfd p = {fd, POLLIN, 0};
        // A hang-up or a socket error also counts as readable, so the accept or recv that follows
        // gets to see it. A timeout gives 0 and a failed poll -1, both false.
        return ::poll(&p, 1, ms) > 0;
    }

    void loop()
    {
        // A connection is served to its end before the next is accepted; meanwhile others wait in
        // the listen backlog. The short poll is there so that stop_ is looked at even when nobody
        // connects.
        while (!stop_) {
            if (!readable(fd_, 50))
                continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                continue;
            const int number = ++connections_;
            serve(c, number);
            ::close(c);
        }
    }

    // The requests of one connection, until it closes or asks for no more.
    void serve(int c, int number)
    {
        // Lives as long as the connection: one recv may bring part of a request, or the end of one
        // and the start of the next.
        std::string in;
        char buf[8192];
        // Only idle waits count as rounds, so requests do not use up the limit; 100000 waits of 50
        // ms are about 83 minutes.
        for (int rounds = 0; rounds < 100000 && !stop_;) {
            const size_t headEnd = in.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                const std::string head = in.substr(0, headEnd);
                std::smatch m;
                // Without a Content-Length header the request is taken to have no body, and is
                // recorded with empty fields.
                size_t length = 0;
                if (std::regex_search(head, m, std::regex("[Cc]ontent-[Ll]ength: *([0-9]+)")))
                    length = std::stoul(m[1].str());
                // The 4 is the blank line's "\r\n\r\n". With the head ending at 200 and a length
                // of 500, the request is complete at 704 bytes; until then control falls through
                // to read more.
                if (in.size() >= headEnd + 4 + length) {
                    const std::string body = in.substr(headEnd + 4, length);
                    in.erase(0, headEnd + 4 + length);
                    const bool keep = head.find("HTTP/1.1") != std::string::npos;
                    std::string answer = std::string(keep ? "HTTP/1.1" : "HTTP/1.0") +
                                         " 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                                         std::to_string(sizeof kAnswer - 1) +
                                         "\r\nConnection: " + (keep ? "keep-alive" : "close") + "\r\n\r\n" + kAnswer;
                    {
                        // Recorded before the answer is sent, so a caller that has its answer can
                        // be sure the call is already in the list. The lock is released before the
                        // notify and the send, so a slow peer does not hold up the test thread.
                        std::lock_guard<std::mutex> hold(lock_);
                        Call call;
                        call.connection = number;
                        call.jobId = child(body, "jobid");
                        call.status = child(body, "status");
                        const std::string progress = child(body, "progress");
                        call.progress = progress.empty() ? -1 : std::stoi(progress);
                        call.body = body;
                        calls_.push_back(call);
                    }
                    cv_.notify_all();
                    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it
                    // SIGPIPE would end the whole test process. A short send ends the connection
                    // as well.
                    if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) != ssize_t(answer.size()) || !keep)
                        return;
                    // Looks at the buffer again before polling: a request already read into it
                    // would not make the socket readable.
                    continue;
                }
            }
            if (!readable(c, 50)) {
                ++rounds;
                continue;
            }
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            // 0 means the peer has closed, -1 an error; either way an incomplete request left in
            // the buffer is dropped.
            if (n <= 0)
                return;
            in.append(buf, static_cast<size_t>(n));
        }
    }

    int fd_ = -1, port_ = 0;
    // Atomic because the test thread and the listener's thread both use them without lock_, which
    // guards calls_.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Call> calls_;
};

// A client of the simulator through the generated calls.
class SimCallbacks : public ::testing::Test {
protected:
    // Returns void because the ASSERT macros can only be used in such functions. A test calls it
    // first: url_, soap_ and session_, which the helpers below use, are set here.
    void Start(std::vector<std::string> extra)
    {
        sim_.reset(new qvtest::SimProcess(QV2_SIM_PATH, QV2_SOURCE_DIR, extra));
        ASSERT_TRUE(sim_->Running()) << sim_->Output();
        url_ = "http://" + sim_->Server();
        soap_ = soap_new();
        qv::ApplyWireForm(soap_);
        char *user = const_cast<char *>("demo");
        std::string password = qvtest::DemoPassword(QV2_SOURCE_DIR);
        ASSERT_EQ(soap_call_qv2__openSession(soap_, url_.c_str(), nullptr, user, &password[0], nullptr, &session_),
                  SOAP_OK);
        ASSERT_NE(session_, 0);
    }
    void TearDown() override
    {
        // Null if Start gave up before making the context. The context is freed last, since the
        // two calls before it release what it manages. The simulator goes later still, with the
        // fixture, and so outlives a listener local to the test body.
        if (soap_) {
            soap_destroy(soap_);
            soap_end(soap_);
            soap_free(soap_);
        }
    }

    // A negative session stands for the fixture's own, while 0 is passed on, so a test can send an
    // invalid one. The strings are copied because the generated call takes writable char pointers.
    // The result code is returned unchecked, for tests that expect a refusal.
    int Register(const std::string &job, int port, const std::string &host = "127.0.0.1", int session = -1)
    {
        int dummy = -1;
        std::string j = job, h = host;
        return soap_call_qv2__RegisterForEvent(soap_, url_.c_str(), nullptr, 0, session < 0 ? session_ : session, &j[0],
                                               &h[0], port, &dummy);
    }
    int Unregister(const std::string &job)
    {
        int dummy = -1;
        std::string j = job;
        return soap_call_qv2__UnRegisterForEvent(soap_, url_.c_str(), nullptr, 0, session_, &j[0], &dummy);
    }
    int Control(int (*call)(struct soap *, const char *, const char *, int, char *, int *), const std::string &job)
    {
        // Remains -1 if the call fails, so a test's comparison with 1 fails too.
        int result = -1;
        std::string j = job;
        EXPECT_EQ(call(soap_, url_.c_str(), nullptr, session_, &j[0], &result), SOAP_OK);
        return result;
    }
    // Tells of the latest call made on soap_, so read it before making another.
    std::string Fault()
    {
        const char **s = soap_faultstring(soap_);
        return s && *s ? *s : "";
    }

    std::unique_ptr<qvtest::SimProcess> sim_;
    std::string url_;
    struct soap *soap_ = nullptr;
    int session_ = 0;
};

// Makes a predicate for WaitFor. It captures copies, so it may outlive the strings it was made
// from.
auto hasStatus(const std::string &job, const std::string &status)
{
    return [=](const std::vector<Call> &calls) {
        for (const Call &c : calls)
            if (c.jobId == job && c.status == status)
                return true;
        return false;
    };
}

TEST_F(SimCallbacks, AProcessedJobIsCalledBackStepByStepOverOneConnection)
{
    Start({"--workflow-step-ms", "40"});
    ScriptedListener listener;
    ASSERT_GT(listener.port(), 0);
    ASSERT_EQ(Register("J-1002", listener.port()), SOAP_OK);
    EXPECT_EQ(Control(soap_call_qv2__processJob, "J-1002"), 1);

    listener.WaitFor(hasStatus("J-1002", "4"));
    const std::vector<Call> calls = listener.CallsFor("J-1002");
    // The least that shows the whole course: the start, a step between and the last call.
    ASSERT_GE(calls.size(), 3u);
    // The start first (running, progress kept), then rising steps, the last one done at 100.
    EXPECT_EQ(calls.front().status, "1");
    EXPECT_EQ(calls.front().progress, 40);
    for (size_t i = 1; i < calls.size(); ++i) {
        EXPECT_GT(calls[i].progress, calls[i - 1].progress) << i;
        // With four calls, indexes 1 and 2 must still be "1" and index 3 must be "4".
        EXPECT_EQ(calls[i].status, i + 1 == calls.size() ? "4" : "1") << i;
    }
    EXPECT_EQ(calls.back().progress, 100);
    EXPECT_NE(calls.back().body.find("<message xsi:type=\"xsd:string\">Completed</message>"), std::string::npos)
        << calls.back().body;
    EXPECT_NE(calls.back().body.find("<jobnumber xsi:type=\"xsd:int\">1002</jobnumber>"), std::string::npos);
    // One kept-alive connection carried them all.
    for (const Call &c : calls)
        EXPECT_EQ(c.connection, 1);
    // Goes further than the check on each call: it would also catch a connection that was accepted
    // but carried no call.
    EXPECT_EQ(listener.Connections(), 1);
}

TEST_F(SimCallbacks, ControlChangesAreCalledBackUntilUnregistered)
{
    Start({});
    ScriptedListener listener;
    ASSERT_EQ(Register("J-1002", listener.port()), SOAP_OK);
    ASSERT_EQ(Register("J-1006", listener.port()), SOAP_OK);

    EXPECT_EQ(Control(soap_call_qv2__pauseJob, "J-1002"), 1);
    EXPECT_EQ(Control(soap_call_qv2__resumeJob, "J-1002"), 1);
    EXPECT_EQ(Control(soap_call_qv2__cancelJob, "J-1002"), 1);
    listener.WaitFor(hasStatus("J-1002", std::to_string(0x00200000)));
    std::vector<Call> calls = listener.CallsFor("J-1002");
    ASSERT_EQ(calls.size(), 3u);
    // 1025 is 0x400 | 1: pausing adds 0x400 to the running status 1, and resuming takes it away
    // again.
    EXPECT_EQ(calls[0].status, "1025");
    EXPECT_EQ(calls[1].status, "1");
    EXPECT_EQ(calls[2].status, std::to_string(0x00200000));
    // Without --workflow-step-ms a processed job stays running: one call, the start.
    EXPECT_EQ(Control(soap_call_qv2__processJob, "J-1006"), 1);
    // Counts both jobs: three calls for J-1002 and the start of J-1006.
    listener.WaitFor([](const std::vector<Call> &c) { return c.size() >= 4; });

    // Unregistered: the job's next change is not sent.  Calls to one listener
    // keep their order, so once J-1006's next call is in, J-1002's would be too.
    EXPECT_EQ(Unregister("J-1002"), SOAP_OK);
    EXPECT_EQ(Control(soap_call_qv2__processJob, "J-1002"), 1);
    EXPECT_EQ(Control(soap_call_qv2__cancelJob, "J-1006"), 1);
    listener.WaitFor(hasStatus("J-1006", std::to_string(0x00200000 | 0x40)));
    EXPECT_EQ(listener.CallsFor("J-1002").size(), 3u);
    EXPECT_EQ(listener.CallsFor("J-1006").size(), 2u);
    // Unregistering what is not registered is answered all the same.
    EXPECT_EQ(Unregister("J-1002"), SOAP_OK);
}

TEST_F(SimCallbacks, OneListenerRegisteredTwiceGetsEachChangeOnceUntilBothAreRemoved)
{
    Start({});
    ScriptedListener listener;
    ASSERT_EQ(Register("J-1002", listener.port()), SOAP_OK);
    ASSERT_EQ(Register("J-1002", listener.port()), SOAP_OK);
    ASSERT_EQ(Register("J-1006", listener.port()), SOAP_OK); // the marker: its calls come after J-1002's

    EXPECT_EQ(Control(soap_call_qv2__pauseJob, "J-1002"), 1);
    EXPECT_EQ(Control(soap_call_qv2__pauseJob, "J-1006"), 1);
    // Had each registration been sent its own call, the first two to arrive would both be
    // J-1002's, and the count below would be 2.
    listener.WaitFor([](const std::vector<Call> &c) { return c.size() >= 2; });
    EXPECT_EQ(listener.CallsFor("J-1002").size(), 1u);

    EXPECT_EQ(Unregister("J-1002"), SOAP_OK); // one of the two
    EXPECT_EQ(Control(soap_call_qv2__resumeJob, "J-1002"), 1);
    EXPECT_EQ(Control(soap_call_qv2__resumeJob, "J-1006"), 1);
    listener.WaitFor([](const std::vector<Call> &c) { return c.size() >= 4; });
    EXPECT_EQ(listener.CallsFor("J-1002").size(), 2u);

    EXPECT_EQ(Unregister("J-1002"), SOAP_OK); // the other
    EXPECT_EQ(Control(soap_call_qv2__pauseJob, "J-1002"), 1);
    EXPECT_EQ(Control(soap_call_qv2__pauseJob, "J-1006"), 1);
    // Waits for J-1006's own third call rather than a total, since that is the one that follows
    // anything sent for J-1002.
    listener.WaitFor([](const std::vector<Call> &c) {
        return std::count_if(c.begin(), c.end(), [](const Call &x) { return x.jobId == "J-1006"; }) >= 3;
    });
    EXPECT_EQ(listener.CallsFor("J-1002").size(), 2u);
}

TEST_F(SimCallbacks, AnUnresolvableNameIsCalledBackAtTheRegisteringAddress)
{
    Start({});
    ScriptedListener listener;
    // The .invalid domain is reserved and never resolves. The listener is bound to loopback only,
    // so a call that arrives there must have gone to the address the registration came from, with
    // the port it named.
    ASSERT_EQ(Register("J-1002", listener.port(), "no-such-host.invalid"), SOAP_OK);
    EXPECT_EQ(Control(soap_call_qv2__pauseJob, "J-1002"), 1);
    const std::vector<Call> calls = listener.WaitFor(hasStatus("J-1002", "1025"));
    ASSERT_EQ(calls.size(), 1u);
}

TEST_F(SimCallbacks, ALostListenerIsLoggedAndTheSimulatorGoesOn)
{
    Start({});
    int deadPort = 0;
    {
        ScriptedListener gone; // bound, then closed: nothing listens there now
        deadPort = gone.port();
    }
    ScriptedListener listener;
    ASSERT_EQ(Register("J-1002", deadPort), SOAP_OK);
    ASSERT_EQ(Register("J-1006", listener.port()), SOAP_OK);
    EXPECT_EQ(Control(soap_call_qv2__pauseJob, "J-1002"), 1);
    EXPECT_EQ(Control(soap_call_qv2__pauseJob, "J-1006"), 1);
    // Another listener is still served, and the simulator still answers.
    listener.WaitFor(hasStatus("J-1006", std::to_string(0x40 | 0x400)));
    EXPECT_EQ(Control(soap_call_qv2__resumeJob, "J-1002"), 1);
    // The loss is logged in the simulator's own time, not before a control call returns, so its
    // output is polled for up to 5 s (100 times 50 ms).
    for (int i = 0; i < 100 && sim_->Output().find("the listener is lost") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string out = sim_->Output();
    EXPECT_NE(out.find("callback to 127.0.0.1:" + std::to_string(deadPort)), std::string::npos) << out;
    EXPECT_NE(out.find("the listener is lost"), std::string::npos) << out;
}

TEST_F(SimCallbacks, RegistrationsAreRefusedForUnknownSessionsAndBadPorts)
{
    Start({});
    // Nothing needs to listen on this port, as the registration itself is refused. An unknown
    // session is a server fault, a bad port a client fault; 0 and 65536 lie just outside the valid
    // 1 to 65535.
    EXPECT_EQ(Register("J-1002", 18084, "127.0.0.1", 0), SOAP_SVR_FAULT);
    EXPECT_EQ(Fault(), "invalid session");
    EXPECT_EQ(Register("J-1002", 0), SOAP_CLI_FAULT);
    EXPECT_EQ(Fault(), "invalid port number");
    EXPECT_EQ(Register("J-1002", 65536), SOAP_CLI_FAULT);
    int dummy = -1;
    // Called directly because Unregister can only send the fixture's own session; the array gives
    // the writable string the call takes.
    char job[] = "J-1002";
    EXPECT_EQ(soap_call_qv2__UnRegisterForEvent(soap_, url_.c_str(), nullptr, 0, 0, job, &dummy), SOAP_SVR_FAULT);
    EXPECT_EQ(Fault(), "invalid session");
}

} // namespace
