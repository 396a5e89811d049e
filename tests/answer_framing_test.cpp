// Answers as they arrive on the wire: every kind of answer a real server
// sends, delivered in two pieces split at every byte position with a pause
// at the split, must read as it reads in one piece.  A gSOAP sender ends
// every message with CR LF after the envelope's end tag, and that last
// line may come in a segment of its own.
#include "qv2_client.h"

#include "canned.h"
#include "dime_messages.h"
#include "peer.h"
#include "wire_helpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace qvtest;

namespace {

// A SOAP envelope as a gSOAP sender writes it: ending in CR LF.
std::string gsoapEnvelope(const std::string &bodyInner)
{
    std::string e = soapEnvelope(bodyInner);
    if (!e.empty() && e.back() == '\n')
        e.insert(e.size() - 1, "\r");
    return e;
}

const std::string kFile = "%PDF-1.4 output of the job";

struct AnswerKind {
    const char *name;
    std::string answer;
    std::function<QVResult(QVSessionHandle, const TempDir &)> call;
    QVResult expected;
    std::string errorText; // the last error's text after the call, when it fails
};

// Whether `kind`'s call on `h` gave what it should.
bool readAsItShould(const AnswerKind &kind, QVSessionHandle h, const TempDir &dir)
{
    if (kind.call(h, dir) != kind.expected)
        return false;
    const char *text = QVGetLastErrorText(h);
    return kind.errorText.empty() || (text && kind.errorText == text);
}

std::vector<AnswerKind> answerKinds()
{
    const std::string paused = gsoapEnvelope("<qv2:pauseJobResponse><result>1</result></qv2:pauseJobResponse>");
    const auto pause = [](QVSessionHandle h, const TempDir &) { return QVPauseJob(h, "J1"); };
    return {
        {"plain answer with its length", httpResponse(200, paused), pause, QV_OK},
        {"chunked answer", httpChunkedResponse(200, paused, 100), pause, QV_OK},
        {"fault",
         httpResponse(500, gsoapEnvelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                                         "<faultstring>refused</faultstring></SOAP-ENV:Fault>")),
         pause, QV_ERR_CALL, "server fault: refused"},
        {"DIME answer",
         dimeAnswer(gsoapEnvelope("<qv2:GetJobOutputFile-DIMEResponse><file href=\"cid:out1\"/>"
                                  "</qv2:GetJobOutputFile-DIMEResponse>"),
                    {{"cid:out1", kFile}}),
         [](QVSessionHandle h, const TempDir &d) {
             const QVResult r = QVGetJobOutputFile_DIME(h, "J1", (d / "out.pdf").c_str());
             return r == QV_OK && readFile(d / "out.pdf") != kFile ? QV_ERR_SOAP : r;
         },
         QV_OK},
    };
}

// Each split position of `kind`'s answer in turn, on `workers` sessions of
// their own at once; the positions whose call did not give the expected
// result.
std::vector<size_t> failingSplits(const AnswerKind &kind, int delayMs, unsigned workers = 8)
{
    std::atomic<size_t> next{1};
    std::mutex lock;
    std::vector<size_t> failed;
    std::vector<std::thread> threads;
    for (unsigned w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            ScriptedPeer peer;
            TempDir dir;
            const QVSessionHandle h = openOn(peer);
            if (!h) {
                std::lock_guard<std::mutex> hold(lock);
                failed.push_back(0);
                return;
            }
            for (size_t at = next++; at < kind.answer.size(); at = next++) {
                Reply r;
                r.bytes = kind.answer;
                r.splitAt = at;
                r.splitDelayMs = delayMs;
                peer.push(r);
                if (!readAsItShould(kind, h, dir)) {
                    std::lock_guard<std::mutex> hold(lock);
                    failed.push_back(at);
                }
            }
            closeOn(peer, h);
        });
    for (std::thread &t : threads)
        t.join();
    std::sort(failed.begin(), failed.end());
    return failed;
}

std::string positions(const std::vector<size_t> &at, size_t size)
{
    std::string s = std::to_string(at.size()) + " of " + std::to_string(size - 1) + " split points fail:";
    for (size_t i = 0; i < at.size() && i < 40; ++i)
        s += " " + std::to_string(at[i]);
    return s;
}

TEST(AnswerFraming, EveryKindOfAnswerReadsWhereverItIsSplit)
{
    for (const AnswerKind &kind : answerKinds()) {
        SCOPED_TRACE(kind.name);
        const std::vector<size_t> failed = failingSplits(kind, 20);
        EXPECT_TRUE(failed.empty()) << positions(failed, kind.answer.size());
    }
}

// The last line alone, 50 ms after the rest: the case seen with real servers.
TEST(AnswerFraming, TheFinalLineMayComeLate)
{
    for (const AnswerKind &kind : answerKinds()) {
        SCOPED_TRACE(kind.name);
        ScriptedPeer peer;
        TempDir dir;
        const QVSessionHandle h = openOn(peer);
        ASSERT_NE(h, nullptr);
        for (size_t tail : {1, 2}) {
            Reply r;
            r.bytes = kind.answer;
            r.splitAt = kind.answer.size() - tail;
            r.splitDelayMs = 50;
            peer.push(r);
            EXPECT_TRUE(readAsItShould(kind, h, dir))
                << "the last " << tail << " bytes late: " << QVGetLastErrorText(h);
        }
        EXPECT_EQ(closeOn(peer, h), QV_OK);
    }
}

} // namespace
