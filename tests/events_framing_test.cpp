// Callback requests as they arrive on the wire: a sender's request split in
// two at every byte position, with a pause at the split, must be taken as
// it is in one piece; so must two requests sent ahead on one kept-alive
// connection.  A gSOAP sender ends every message with CR LF after the
// envelope's end tag, and that last line may come in a segment of its own.
#include "qv2_client.h"

#include "callback_canned.h"
#include "callback_sender.h" // executeCallBack
#include "canned.h"
#include "peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qvtest;
using Clock = std::chrono::steady_clock;

namespace {

std::atomic<int> gDelivered{0};
void countDelivery(const QVJobInfo *, void *)
{
    ++gDelivered;
}

// An ExecuteCallBack request as a gSOAP sender writes it: the envelope ends
// in CR LF, HTTP/1.1 when it keeps the connection.
std::string callbackRequest(bool keepAlive)
{
    const std::string body = executeCallBack("<jobid xsi:type=\"xsd:string\">J</jobid>") + "\r\n";
    return std::string("POST / HTTP/") + (keepAlive ? "1.1" : "1.0") +
           "\r\nHost: localhost\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + (keepAlive ? "\r\nConnection: keep-alive" : "") +
           "\r\nSOAPAction: \"\"\r\n\r\n" + body;
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// Sends `bytes` to the listener in two writes, `splitAt` bytes first and the
// rest `delayMs` later; returns how many answers took a callback, read until
// `answers` came, the listener closed, or 5 s passed.
size_t sendSplit(int port, const std::string &bytes, size_t splitAt, int delayMs, size_t answers)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string in;
    if (::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0 &&
        ::send(fd, bytes.data(), splitAt, MSG_NOSIGNAL) == ssize_t(splitAt)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        const size_t rest = bytes.size() - splitAt;
        if (::send(fd, bytes.data() + splitAt, rest, MSG_NOSIGNAL) == ssize_t(rest)) {
            const auto end = Clock::now() + std::chrono::seconds(5);
            char buf[4096];
            while (count(in, "</SOAP-ENV:Envelope>") < answers && Clock::now() < end) {
                pollfd p = {fd, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                in.append(buf, size_t(n));
            }
        }
    }
    ::close(fd);
    return count(in, kCallbackTaken);
}

class CallbackFraming : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = openOn(peer);
        ASSERT_NE(session, nullptr);
        peer.push(registerAnswer());
        ASSERT_EQ(QVRegisterCB(session, "J", QV_EVENT_JOBSTATUS_CHANGE, countDelivery, nullptr), QV_OK);
        port = portAnnouncedIn(peer.requests().back());
        ASSERT_GE(port, 18084);
        gDelivered = 0;
    }
    void TearDown() override
    {
        peer.push(unregisterAnswer());
        QVUnRegisterCB(session, "J", QV_EVENT_JOBSTATUS_CHANGE);
        peer.push(closeAnswer());
        QVCloseSession(session);
    }

    // Every split position of `bytes`, carrying `requests` callbacks; the
    // positions at which not all were taken.
    std::vector<size_t> FailingSplits(const std::string &bytes, size_t requests, int delayMs)
    {
        std::vector<size_t> failed;
        for (size_t at = 1; at < bytes.size(); ++at)
            if (sendSplit(port, bytes, at, delayMs, requests) != requests)
                failed.push_back(at);
        return failed;
    }

    bool WaitForDeliveries(int n)
    {
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (gDelivered < n && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return gDelivered == n;
    }

    ScriptedPeer peer;
    QVSessionHandle session = nullptr;
    int port = 0;
};

std::string positions(const std::vector<size_t> &at, size_t size)
{
    std::string s = std::to_string(at.size()) + " of " + std::to_string(size - 1) + " split points fail:";
    for (size_t i = 0; i < at.size() && i < 40; ++i)
        s += " " + std::to_string(at[i]);
    return s;
}

TEST_F(CallbackFraming, ACallbackIsTakenWhereverItIsSplit)
{
    const std::string request = callbackRequest(false);
    const std::vector<size_t> failed = FailingSplits(request, 1, 10);
    EXPECT_TRUE(failed.empty()) << positions(failed, request.size());
    EXPECT_TRUE(WaitForDeliveries(int(request.size() - 1 - failed.size())));
}

TEST_F(CallbackFraming, TwoCallbacksSentAheadAreBothTakenWhereverTheyAreSplit)
{
    const std::string two = callbackRequest(true) + callbackRequest(true);
    const std::vector<size_t> failed = FailingSplits(two, 2, 10);
    EXPECT_TRUE(failed.empty()) << positions(failed, two.size());
}

// The last line alone, 50 ms after the rest: the case seen with real senders.
TEST_F(CallbackFraming, TheFinalLineMayComeLate)
{
    for (bool keepAlive : {false, true}) {
        SCOPED_TRACE(keepAlive ? "kept alive" : "closed");
        const std::string request = callbackRequest(keepAlive);
        for (size_t tail : {1, 2})
            EXPECT_EQ(sendSplit(port, request, request.size() - tail, 50, 1), 1u)
                << "the last " << tail << " bytes late";
        if (keepAlive) { // the next request on the connection starts right after it
            const std::string two = request + request;
            EXPECT_EQ(sendSplit(port, two, request.size() - 1, 50, 2), 2u);
        }
    }
    EXPECT_TRUE(WaitForDeliveries(2 + 2 + 2));
}

// What no sender of callbacks sends: an answer, with a length no body can
// have.  The runtime read such a body whole, allocating it from the length
// first; the listener refuses it and takes the next callback.
TEST_F(CallbackFraming, AnAnswerWithAForgedLengthIsRefused)
{
    for (const char *startLine : {"HTTP/1.1 404 Not Found", "HTTP/1.1 300 Multiple Choices", "HTTP/1.1 200 OK",
                                  "HT?P/1.1 404 Not Found", "HTT/1P1 408 Not Found", "POST /"}) {
        SCOPED_TRACE(startLine);
        const std::string forged = std::string(startLine) + "\r\nContent-Length: 33366666687\r\n\r\nabc";
        EXPECT_EQ(sendSplit(port, forged, forged.size() - 3, 0, 1), 0u);
        const std::string request = callbackRequest(false);
        EXPECT_EQ(sendSplit(port, request, request.size() / 2, 0, 1), 1u);
    }
    EXPECT_TRUE(WaitForDeliveries(6));
}

} // namespace
