// Kept-alive connections on the wire (QVSetKeepAlive): reuse, a server that
// closes a kept connection between calls or as a request goes out, one that
// closes mid-answer, copy mode, and TLS.
#include "canned.h"
#include "dime_messages.h"
#include "peer.h"

#include "core/tls.h"
#include "qv2_client.h"
#include "wire_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace qvtest;

namespace {

const bool kKeep = true;

std::string pauseAnswer()
{
    return resultAnswer("pauseJob", 1, kKeep);
}
std::string cancelAnswer()
{
    return resultAnswer("cancelJob", 1, kKeep);
}

bool asksKeepAlive(const std::string &request)
{
    return parseRequest(request).header("Connection").find("keep-alive") != std::string::npos;
}

// Sets the process's default for the sessions a test opens, and puts it back.
class DefaultKeepAlive {
public:
    explicit DefaultKeepAlive(bool on) { QVSetKeepAlive(nullptr, on); }
    ~DefaultKeepAlive() { QVSetKeepAlive(nullptr, false); }
};

// A session opened at the peer with keep-alive asked for by the process's
// default; the open's two calls answered on a kept connection.
QVSessionHandle openKept(ScriptedPeer &peer, bool copyPerCall = false, bool tls = false)
{
    const DefaultKeepAlive on(true);
    peer.push(versionAnswer("2.01", kKeep));
    peer.push(loginAnswer(7, "openSession", kKeep));
    QVSessionHandle h = nullptr;
    EXPECT_EQ(QVOpenSession(peer.endpoint().c_str(), "user", "pw", "", &h, tls, copyPerCall), QV_OK)
        << QVGetLastErrorText(nullptr);
    return h;
}

void closeKept(ScriptedPeer &peer, QVSessionHandle h)
{
    peer.push(resultAnswer("closeSession", 1, kKeep));
    EXPECT_EQ(QVCloseSession(h), QV_OK);
}

// Lets the peer drop the idle connection (its idle limit is far shorter).
void idle()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
}

TEST(KeepAlive, OffByDefaultEveryCallOnItsOwnConnection)
{
    ScriptedPeer peer;
    peer.push(versionAnswer("2.01", kKeep));
    peer.push(loginAnswer(7, "openSession", kKeep));
    QVSessionHandle h = nullptr;
    ASSERT_EQ(QVOpenSession(peer.endpoint().c_str(), "user", "pw", "", &h, false, false), QV_OK);
    for (int i = 0; i < 2; ++i) {
        peer.push(pauseAnswer());
        EXPECT_EQ(QVPauseJob(h, "J-1"), QV_OK);
    }
    closeKept(peer, h);
    EXPECT_EQ(peer.connectionCount(), 5u);
    for (const std::string &r : peer.requests())
        EXPECT_FALSE(asksKeepAlive(r)) << r;
}

TEST(KeepAlive, ProcessDefaultKeepsOneConnectionForEveryCall)
{
    ScriptedPeer peer;
    QVSessionHandle h = openKept(peer);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 3; ++i) {
        peer.push(pauseAnswer());
        EXPECT_EQ(QVPauseJob(h, "J-1"), QV_OK);
    }
    closeKept(peer, h);
    EXPECT_EQ(peer.connectionCount(), 1u);
    const auto sent = peer.requests();
    ASSERT_EQ(sent.size(), 6u);
    for (const std::string &r : sent)
        EXPECT_TRUE(asksKeepAlive(r)) << r;
}

TEST(KeepAlive, PerSessionOnAndOff)
{
    ScriptedPeer peer;
    QVSessionHandle h = openOn(peer);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(QVSetKeepAlive(h, true), QV_OK);
    for (int i = 0; i < 2; ++i) {
        peer.push(pauseAnswer());
        EXPECT_EQ(QVPauseJob(h, "J-1"), QV_OK);
    }
    EXPECT_EQ(peer.connectionCount(), 3u); // the open's two, then one kept
    ASSERT_EQ(QVSetKeepAlive(h, false), QV_OK);
    peer.push(pauseAnswer());
    EXPECT_EQ(QVPauseJob(h, "J-1"), QV_OK);
    EXPECT_EQ(peer.connectionCount(), 4u);
    EXPECT_FALSE(asksKeepAlive(peer.requests().back()));
    closeKept(peer, h);
    EXPECT_EQ(QVSetKeepAlive(h, true), QV_ERR_INVALID_ARG); // closed
}

TEST(KeepAlive, ServerClosedWhileIdleNewConnectionRequestSentOnce)
{
    ScriptedPeer peer;
    peer.setIdleTimeoutMs(50);
    QVSessionHandle h = openKept(peer);
    ASSERT_NE(h, nullptr);
    const size_t before = peer.requests().size();
    for (int i = 0; i < 3; ++i) {
        idle();
        peer.push(pauseAnswer());
        EXPECT_EQ(QVPauseJob(h, "J-1"), QV_OK) << QVGetLastErrorText(h);
    }
    EXPECT_EQ(peer.requests().size(), before + 3) << "each call sent once";
    EXPECT_EQ(peer.connectionCount(), 4u);
    idle();
    closeKept(peer, h);
}

// The server reads the request on the kept connection and closes it without
// a byte of answer: the call goes once more, on a new connection.
TEST(KeepAlive, ClosedAsTheRequestWentOutSentAgainOnANewConnection)
{
    ScriptedPeer peer;
    QVSessionHandle h = openKept(peer);
    ASSERT_NE(h, nullptr);
    Reply closed;
    closed.closeWithoutAnswer = true;
    peer.push(closed);
    peer.push(pauseAnswer());
    EXPECT_EQ(QVPauseJob(h, "J-1"), QV_OK) << QVGetLastErrorText(h);
    const auto sent = peer.requests();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[2], sent[3]);
    EXPECT_EQ(peer.connectionCount(), 2u);
    closeKept(peer, h);
}

TEST(KeepAlive, SentAgainAndFailedAgainTheTextSaysSo)
{
    ScriptedPeer peer;
    QVSessionHandle h = openKept(peer);
    ASSERT_NE(h, nullptr);
    TraceRecorder trace;
    Reply closed;
    closed.closeWithoutAnswer = true;
    peer.push(closed);
    peer.push(closed);
    EXPECT_EQ(QVPauseJob(h, "J-1"), QV_ERR_CALL);
    EXPECT_EQ(peer.requests().size(), 4u) << "sent twice, never a third time";
    const std::string why = QVGetLastErrorText(h);
    EXPECT_NE(why.find("the server closed the kept connection before answering; sent again on a new connection: "),
              std::string::npos)
        << why;
    EXPECT_EQ(trace.Text(), TraceRecorder::Lines("QVPauseJob"));
    closeKept(peer, h);
}

// The wire trace of a kept connection: one text per message, as on a
// fresh one; a call sent again shows its first request on its own.
class WireTrace {
public:
    WireTrace() { QVSetWireTraceSink(&WireTrace::Sink, this); }
    ~WireTrace() { QVSetWireTraceSink(nullptr, nullptr); }
    std::vector<std::pair<int, std::string>> messages;

private:
    static void Sink(int direction, const char *text, void *user)
    {
        static_cast<WireTrace *>(user)->messages.emplace_back(direction, text);
    }
};

TEST(KeepAlive, WireTraceOfKeptAndSentAgainCalls)
{
    ScriptedPeer peer;
    QVSessionHandle h = openKept(peer);
    ASSERT_NE(h, nullptr);
    std::vector<std::pair<int, std::string>> seen;
    {
        WireTrace trace;
        peer.push(pauseAnswer());
        EXPECT_EQ(QVPauseJob(h, "J-1"), QV_OK);
        Reply closed;
        closed.closeWithoutAnswer = true;
        peer.push(closed);
        peer.push(pauseAnswer());
        EXPECT_EQ(QVPauseJob(h, "J-2"), QV_OK);
        seen = trace.messages;
    }
    const int directions[] = {QV_WIRE_SENT, QV_WIRE_RECEIVED, QV_WIRE_SENT, QV_WIRE_SENT, QV_WIRE_RECEIVED};
    ASSERT_EQ(seen.size(), 5u);
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].first, directions[i]);
        EXPECT_NE(seen[i].second.find("pauseJob"), std::string::npos) << seen[i].second;
    }
    EXPECT_NE(seen[2].second.find("J-2"), std::string::npos);
    EXPECT_EQ(seen[2].second, seen[3].second);
    closeKept(peer, h);
}

// A stalled download on a kept connection stops at the cancel, and is not
// sent again.
TEST(KeepAlive, CancelledDownloadOnAKeptConnectionIsNotSentAgain)
{
    TempDir dir;
    ScriptedPeer peer;
    QVSessionHandle h = openKept(peer);
    ASSERT_NE(h, nullptr);
    peer.push(pauseAnswer());
    ASSERT_EQ(QVPauseJob(h, "J-1"), QV_OK); // the connection is a kept one now
    Reply stalled;
    stalled.bytes = dimeAnswer(soapEnvelope("<qv2:GetJobOutputFile-DIMEResponse><file href=\"cid:o\"/>"
                                            "</qv2:GetJobOutputFile-DIMEResponse>"),
                               {{"cid:o", std::string(1000, 'D')}});
    stalled.delayMs = 30000;
    peer.push(stalled);
    std::thread canceller([&] {
        if (peer.waitForRequests(4, 10000))
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QVCancelTransfer(h);
    });
    TraceRecorder trace;
    EXPECT_EQ(QVGetJobOutputFile_DIME(h, "J-1", (dir / "out.pdf").c_str()), QV_ERR_CALL);
    canceller.join();
    EXPECT_NE(std::string(QVGetLastErrorText(h)).find("cancelled"), std::string::npos) << QVGetLastErrorText(h);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(peer.requests().size(), 4u);
    peer.push(resultAnswer("closeSession", 1, kKeep));
    QVCloseSession(h);
}

// What is never sent again: a call on a new connection, one whose answer
// had begun, one that timed out.
struct NoResendRow {
    const char *what;
    Reply reply;
    bool onNewConnection;
    int ioTimeout;
};

TEST(KeepAlive, NeverSentAgain)
{
    Reply closed;
    closed.closeWithoutAnswer = true;
    Reply cut;
    cut.bytes = pauseAnswer();
    cut.closeAfterBytes = 20;
    Reply cutInBody = cut;
    cutInBody.closeAfterBytes = cut.bytes.size() - 10;
    Reply slow;
    slow.bytes = pauseAnswer();
    slow.delayMs = 3000;
    const NoResendRow rows[] = {
        {"closed on a new connection", closed, true, 0},
        {"closed in the answer's head", cut, false, 0},
        {"closed in the answer's body", cutInBody, false, 0},
        {"timed out", slow, false, 1},
    };
    TraceRecorder trace; // the failed calls' lines
    for (const NoResendRow &row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedPeer peer;
        QVSessionHandle h = openKept(peer);
        ASSERT_NE(h, nullptr);
        if (row.onNewConnection) {
            // The server ends the kept connection with its answer.
            peer.push(resultAnswer("pauseJob", 1, false));
            EXPECT_EQ(QVPauseJob(h, "J-1"), QV_OK);
        }
        ASSERT_EQ(QVSetTimeouts(h, 0, row.ioTimeout), QV_OK);
        const size_t before = peer.requests().size();
        peer.push(row.reply);
        peer.push(pauseAnswer()); // what a second attempt would get
        EXPECT_EQ(QVPauseJob(h, "J-1"), QV_ERR_CALL);
        peer.waitForRequests(before + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(row.ioTimeout ? 2500 : 100));
        EXPECT_EQ(peer.requests().size(), before + 1);
        EXPECT_EQ(std::string(QVGetLastErrorText(h)).find("sent again"), std::string::npos);
        ASSERT_EQ(QVSetTimeouts(h, 0, 0), QV_OK);
        peer.setIdleTimeoutMs(50);
        QVCloseSession(h); // the second attempt's answer, or a fault: either way it goes
    }
}

// Copy mode: each private context keeps a connection of its own, never the
// session's; one the server closed is closed before it serves again.
TEST(KeepAlive, CopyModeContextsKeepTheirOwnConnection)
{
    ScriptedPeer peer;
    QVSessionHandle h = openKept(peer, true);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 3; ++i) {
        peer.push(cancelAnswer());
        EXPECT_EQ(QVCancelJob(h, "J-1"), QV_OK) << QVGetLastErrorText(h);
    }
    EXPECT_EQ(peer.connectionCount(), 2u) << "the session's, then the private context's";
    // The peer serves one connection at a time: the session's own call makes
    // it drop the private context's kept connection.
    peer.push(pauseAnswer());
    EXPECT_EQ(QVPauseJob(h, "J-1"), QV_OK);
    EXPECT_EQ(peer.connectionCount(), 3u);
    peer.push(cancelAnswer());
    EXPECT_EQ(QVCancelJob(h, "J-1"), QV_OK) << QVGetLastErrorText(h);
    EXPECT_EQ(peer.connectionCount(), 4u);
    EXPECT_EQ(peer.requests().size(), 7u) << "each call sent once";
    closeKept(peer, h);
}

TEST(KeepAlive, CopyModeOffClosesEachCallsConnection)
{
    ScriptedPeer peer;
    QVSessionHandle h = openOn(peer, 7, true);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 2; ++i) {
        peer.push(cancelAnswer());
        EXPECT_EQ(QVCancelJob(h, "J-1"), QV_OK);
    }
    EXPECT_EQ(peer.connectionCount(), 4u);
    closeKept(peer, h);
}

class KeepAliveTls : public ::testing::Test {
protected:
    static TestPki pki;
    static void SetUpTestSuite() { pki = TestPki::make("pki"); }
    void SetUp() override { std::ofstream(qv::ClientConfigPath()) << "[SSL Client]\nCA PEM=pki/ca.pem\n"; }
    void TearDown() override { std::remove(qv::ClientConfigPath().c_str()); }
};
TestPki KeepAliveTls::pki;

TEST_F(KeepAliveTls, CopyModeContextsKeepTheirTlsConnection)
{
    ScriptedPeer peer(pki.server());
    QVSessionHandle h = openKept(peer, true, true);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 3; ++i) {
        peer.push(cancelAnswer());
        EXPECT_EQ(QVCancelJob(h, "J-1"), QV_OK) << QVGetLastErrorText(h);
    }
    EXPECT_EQ(peer.connectionCount(), 2u);
    EXPECT_EQ(peer.handshakes().size(), 2u);
    closeKept(peer, h);
}

TEST_F(KeepAliveTls, ClosedAsTheRequestWentOutSentAgain)
{
    ScriptedPeer peer(pki.server());
    QVSessionHandle h = openKept(peer, false, true);
    ASSERT_NE(h, nullptr);
    Reply closed;
    closed.closeWithoutAnswer = true;
    peer.push(closed);
    peer.push(pauseAnswer());
    EXPECT_EQ(QVPauseJob(h, "J-1"), QV_OK) << QVGetLastErrorText(h);
    EXPECT_EQ(peer.requests().size(), 4u);
    EXPECT_EQ(peer.connectionCount(), 2u);
    closeKept(peer, h);
}

TEST_F(KeepAliveTls, ServerClosedWhileIdleRequestSentOnce)
{
    ScriptedPeer peer(pki.server());
    peer.setIdleTimeoutMs(50);
    QVSessionHandle h = openKept(peer, false, true);
    ASSERT_NE(h, nullptr);
    for (int i = 0; i < 2; ++i) {
        idle();
        peer.push(pauseAnswer());
        EXPECT_EQ(QVPauseJob(h, "J-1"), QV_OK) << QVGetLastErrorText(h);
    }
    EXPECT_EQ(peer.requests().size(), 4u);
    idle();
    closeKept(peer, h);
}

} // namespace
