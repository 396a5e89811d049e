// Seeing the wire, timing out and cancelling: the trace text of a message
// from its raw bytes (masking, chunked bodies, DIME summaries, the bound),
// the trace of real calls against the scripted peer, timeouts against a peer
// that never answers, cancelled downloads and uploads, and the upload
// service's override.
#include "canned.h"
#include "dime_messages.h"
#include "peer.h"
#include "wire_helpers.h"

#include "core/callframe.h"
#include "core/session.h"
#include "core/wire.h"
#include "transfer/upload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace qvtest;

namespace {

using Clock = std::chrono::steady_clock;

// Wraps children in the response element of op inside a SOAP envelope. Nothing is escaped, so
// children must already be well-formed XML.
std::string answer(const std::string &op, const std::string &children)
{
    return soapAnswer("<qv2:" + op + "Response>" + children + "</qv2:" + op + "Response>");
}

// Content-Length is taken from the body, so the message is consistent for whatever body a case
// passes. Header lines in extraHeaders go in as they are, so each must end with its own CR LF; an
// empty string adds none.
std::string httpRequest(const std::string &extraHeaders, const std::string &body,
                        const std::string &contentType = "text/xml; charset=utf-8")
{
    return "POST / HTTP/1.0\r\nHost: 127.0.0.1:18081\r\nUser-Agent: gSOAP/2.2\r\nContent-Type: " + contentType +
           "\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The password is pasted in unescaped, so a caller that wants markup characters in it passes them
// already encoded, as in "a&lt;b&amp;c".
std::string loginBody(const std::string &passwd)
{
    return soapEnvelope("<qv2:openSession><userName xsi:type=\"xsd:string\">anna</userName>"
                        "<passwd xsi:type=\"xsd:string\">" +
                        passwd + "</passwd><UILanguage xsi:type=\"xsd:string\">english</UILanguage></qv2:openSession>");
}

// Feeds the message in slices of piece bytes and returns the finished text. The last slice is
// clipped to what is left: 10 bytes at piece 7 go in as 7 and 3. A piece of 0 would never advance,
// and one larger than the message feeds it whole.
std::string traceOf(const std::string &raw, size_t piece)
{
    qv::WireMessage m;
    for (size_t at = 0; at < raw.size(); at += piece)
        m.Feed(raw.data() + at, std::min(piece, raw.size() - at));
    return m.Finish();
}

// ---- the text of one message ----------------------------------------------------------------

struct TraceCase {
    const char *what;
    std::string raw;
    std::vector<std::string> shown;  // each appears in the text
    std::vector<std::string> hidden; // none appears
};

// One repeated letter, so a search for "ZZZZ" finds any run of four or more attachment bytes that
// reaches the trace. The size also shows up as a number, 300000, in the expected summary lines.
const std::string kBigAttachment(300000, 'Z');

// Builds the table of messages with what their trace must and must not contain. A mask is "***"
// whatever the secret's length, even for an empty password, so the trace doesn't tell whether one
// was given. Header names match without regard to case but as whole names, which is why
// X-Authorization-Hint stays readable.
std::vector<TraceCase> traceCases()
{
    const std::string env = soapEnvelope("<qv2:GetJobOutputFile-DIMEResponse><file href=\"cid:out1\"/>"
                                         "</qv2:GetJobOutputFile-DIMEResponse>");
    // The hidden strings matter as much as the shown ones. A chunked body must lose its "5" size
    // lines, and an attachment split into records of 70000 bytes must be reported by its total of
    // 300000, with no line for a single record.
    return {
        {"the login's password",
         httpRequest("", loginBody("s3cret-pw")),
         {"POST / HTTP/1.0", "<userName xsi:type=\"xsd:string\">anna</userName>",
          "<passwd xsi:type=\"xsd:string\">***</passwd>", "english"},
         {"s3cret-pw"}},
        {"a password with markup in it",
         httpRequest("", loginBody("a&lt;b&amp;c")),
         {"<passwd xsi:type=\"xsd:string\">***</passwd>"},
         {"a&lt;b", "&amp;c"}},
        {"an empty password", httpRequest("", loginBody("")), {"<passwd xsi:type=\"xsd:string\">***</passwd>"}, {}},
        {"a prefixed password element",
         httpRequest("", soapEnvelope("<qv2:Login><qv2:pszPassword>hunter2</qv2:pszPassword></qv2:Login>")),
         {"<qv2:pszPassword>***</qv2:pszPassword>"},
         {"hunter2"}},
        {"Authorization and Proxy-Authorization",
         httpRequest("Authorization: Basic dXNlcjpzZWNyZXQ=\r\nproxy-authorization: Basic cHJveHk6cHc=\r\n",
                     soapEnvelope("<qv2:pauseJob/>")),
         {"Authorization: ***\r\n", "proxy-authorization: ***\r\n", "<qv2:pauseJob/>"},
         {"dXNlcjpzZWNyZXQ=", "cHJveHk6cHc="}},
        {"a header that only looks like one",
         httpRequest("X-Authorization-Hint: visible\r\n", soapEnvelope("<x/>")),
         {"X-Authorization-Hint: visible"},
         {}},
        {"a chunked answer is joined",
         httpChunkedResponse(200, soapEnvelope("<qv2:pauseJobResponse/>"), 5),
         {"Transfer-Encoding: chunked", soapEnvelope("<qv2:pauseJobResponse/>")},
         {"\r\n5\r\n"}},
        {"a DIME answer: the envelope, the attachment by its size",
         dimeAnswer(env, {{"cid:out1", kBigAttachment}}),
         {"Content-Type: application/dime", "<file href=\"cid:out1\"/>",
          "[DIME attachment \"cid:out1\" application/octet-stream: 300000 bytes]"},
         {"ZZZZ"}},
        {"chunked DIME records count as one attachment",
         dimeAnswer(env, {{"cid:out1", kBigAttachment, 70000}}),
         {"[DIME attachment \"cid:out1\" application/octet-stream: 300000 bytes]"},
         {"ZZZZ", "70000 bytes"}},
        {"two attachments, two lines",
         dimeAnswer(env, {{"cid:a", "first"}, {"cid:b", "second!"}}),
         {"[DIME attachment \"cid:a\" application/octet-stream: 5 bytes]",
          "[DIME attachment \"cid:b\" application/octet-stream: 7 bytes]"},
         {"first", "second!"}},
        {"DIME inside a chunked answer",
         "HTTP/1.1 200 OK\r\nContent-Type: application/dime\r\nTransfer-Encoding: chunked\r\n\r\n" +
             [&] {
                 // A whole DIME answer is built first and then cut after its blank line, because
                 // this case needs the bare DIME body under a head of its own that announces
                 // chunked encoding.
                 const std::string dime = dimeAnswer(env, {{"cid:out1", kBigAttachment}});
                 const std::string body = dime.substr(dime.find("\r\n\r\n") + 4);
                 std::string chunked;
                 // Chunks of 4093 bytes don't line up with the DIME records, so record headers and
                 // padding can fall across chunk borders. The two layers have to be undone in
                 // order, chunks first and DIME second.
                 for (size_t at = 0; at < body.size(); at += 4093) {
                     const std::string piece = body.substr(at, 4093);
                     char size[16];
                     // Chunk sizes are written in hexadecimal, as HTTP requires: a full chunk of
                     // 4093 bytes is announced as "ffd". The final chunk is usually shorter and
                     // gets its own size.
                     std::snprintf(size, sizeof size, "%zx", piece.size());
                     chunked += std::string(size) + "\r\n" + piece + "\r\n";
                 }
                 // The zero-size chunk with its empty line ends the body.
                 return chunked + "0\r\n\r\n";
             }(),
         {"<file href=\"cid:out1\"/>", "[DIME attachment \"cid:out1\" application/octet-stream: 300000 bytes]"},
         {"ZZZZ"}},
    };
}

// The parameter is the number of bytes handed to Feed at a time.
class TraceText : public ::testing::TestWithParam<size_t> {};

// The expectations are the same for every piece size, so the trace may not depend on how the bytes
// arrive. At size 1 each header name, tag, chunk size and DIME record header is split at every
// possible place, which fails if the parser forgets its state between calls.
TEST_P(TraceText, EachCaseWholeOrInPieces)
{
    for (const TraceCase &c : traceCases()) {
        SCOPED_TRACE(c.what);
        const std::string text = traceOf(c.raw, GetParam());
        for (const std::string &s : c.shown)
            EXPECT_NE(text.find(s), std::string::npos) << "missing " << s << " in\n" << text.substr(0, 3000);
        for (const std::string &s : c.hidden)
            EXPECT_EQ(text.find(s), std::string::npos) << "shows " << s;
    }
}

// Whole, in the runtime's usual pieces, in odd pieces, byte by byte.
INSTANTIATE_TEST_SUITE_P(Pieces, TraceText, ::testing::Values(size_t(1) << 30, 65536, 4093, 7, 1));

// Checks two bounds: the memory held while a body streams in, and the length of the final text.
// The body is 160 pieces of 65536 bytes, 10485760 in all, and is never kept whole.
TEST(TraceTextBound, AHugeBodyIsCutAndCountedAndHoldsLittle)
{
    qv::WireMessage m;
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n";
    m.Feed(head.data(), head.size());
    const std::string piece(65536, 'x');
    size_t most = 0;
    for (int i = 0; i < 160; ++i) { // 10 MiB
        m.Feed(piece.data(), piece.size());
        // The peak is sampled after each piece, since looking once at the end would miss a buffer
        // that grew and was then dropped.
        most = std::max(most, m.HeldBytes());
    }
    // The limit applies to the body text, so the head is allowed on top of it.
    EXPECT_LE(most, qv::WireMessage::kTextLimit + head.size());
    const std::string text = m.Finish();
    // The extra 200 bytes leave room for the 43-byte head and the closing note that counts what
    // was left out.
    EXPECT_LE(text.size(), qv::WireMessage::kTextLimit + 200);
    EXPECT_NE(text.find("[" + std::to_string(160 * 65536 - qv::WireMessage::kTextLimit) + " more bytes not shown]"),
              std::string::npos);
}

// The closing tag lies beyond the limit and never reaches the kept text, so masking can't depend
// on finding it. An unclosed password element has to be masked up to where the text ends.
TEST(TraceTextBound, APasswordCutOffByTheLimitIsMaskedToTheEnd)
{
    // 500 equal letters make any unmasked remainder visible to the search for "SSS".
    const std::string login = loginBody(std::string(500, 'S'));
    // The start tag fits; its content crosses the limit.
    const std::string filler(qv::WireMessage::kTextLimit - login.find("<passwd") - 40, ' ');
    // The filler puts "<passwd" 40 bytes before the limit. The start tag takes 30 of them, so 10
    // letters of the password fall inside the kept text and would show if they were not masked.
    const std::string text = traceOf(httpRequest("", filler + login), 4096);
    EXPECT_EQ(text.find("SSS"), std::string::npos);
    EXPECT_NE(text.find("***"), std::string::npos);
}

// One WireMessage serves several messages in turn, and Finish must clear it. The second message
// differs in kind, a chunked response after a plain request, so leftover framing state would spoil
// it as surely as leftover text.
TEST(TraceTextBound, MessagesStartOver)
{
    qv::WireMessage m;
    const std::string first = httpRequest("", loginBody("one"));
    m.Feed(first.data(), first.size());
    m.Finish();
    EXPECT_TRUE(m.Empty());
    // Chunks of 2 bytes split "<b/>" into "<b" and "/>", so finding it whole below proves that the
    // chunks were joined.
    const std::string second = httpChunkedResponse(200, "<b/>", 2);
    m.Feed(second.data(), second.size());
    const std::string text = m.Finish();
    EXPECT_EQ(text.find("openSession"), std::string::npos);
    EXPECT_NE(text.find("<b/>"), std::string::npos);
}

// ---- the trace of real calls ---------------------------------------------------------------

class WireRecorder {
public:
    // Registers itself as the process-wide trace sink for as long as it lives. The sink keeps a
    // raw pointer to this object, so the destructor must unregister before the messages go. Create
    // it after opening a session if the open's own traffic should stay out of the record.
    WireRecorder() { QVSetWireTraceSink(&WireRecorder::Sink, this); }
    ~WireRecorder() { QVSetWireTraceSink(nullptr, nullptr); }
    struct Message {
        int direction;
        std::string text;
    };
    // Returns a copy made under the lock, so a test can walk through it while the sink is still
    // able to append.
    std::vector<Message> Messages() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return messages_;
    }
    std::string All() const
    {
        std::string all;
        // Goes through Messages instead of taking the lock here, as the mutex isn't recursive and
        // a second lock on the same thread would hang or worse.
        for (const Message &m : Messages())
            all += m.text + "\n";
        return all;
    }

private:
    static void Sink(int direction, const char *text, void *user)
    {
        auto *self = static_cast<WireRecorder *>(user);
        std::lock_guard<std::mutex> hold(self->lock_);
        self->messages_.push_back({direction, text});
    }
    mutable std::mutex lock_;
    std::vector<Message> messages_;
};

// An open makes two calls, the version query and the login, and each leaves one sent and one
// received message, hence four.
TEST(WireTrace, TheOpenIsFourMessagesInOrderWithThePasswordMasked)
{
    ScriptedPeer peer;
    WireRecorder wire;
    peer.push(versionAnswer());
    peer.push(loginAnswer(7));
    QVSessionHandle h = nullptr;
    ASSERT_EQ(QVOpenSession(peer.endpoint().c_str(), "anna", "s3cret-pw", "", &h, false, false), QV_OK);
    const auto messages = wire.Messages();
    ASSERT_EQ(messages.size(), 4u) << wire.All();
    const int directions[] = {QV_WIRE_SENT, QV_WIRE_RECEIVED, QV_WIRE_SENT, QV_WIRE_RECEIVED};
    const char *contents[] = {"<qv2:getQVSoapServerVer", "<soapServerVer>2.01</soapServerVer>", "<qv2:openSession",
                              "<session>7</session>"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(messages[i].direction, directions[i]) << i;
        EXPECT_NE(messages[i].text.find(contents[i]), std::string::npos) << messages[i].text;
    }
    EXPECT_NE(messages[0].text.find("POST / HTTP/1.0\r\nHost: " + peer.endpoint()), std::string::npos);
    EXPECT_EQ(wire.All().find("s3cret-pw"), std::string::npos);
    EXPECT_NE(messages[2].text.find("<passwd xsi:type=\"xsd:string\">***</passwd>"), std::string::npos);
    // What was traced is what travelled, the password aside.
    std::string travelled = peer.requests()[0];
    EXPECT_EQ(messages[0].text, travelled);

    // The sink is taken away before the close, so the logout must not add a fifth message. The
    // recorder's destructor clears it again, which does no harm.
    QVSetWireTraceSink(nullptr, nullptr);
    EXPECT_EQ(closeOn(peer, h), QV_OK);
    EXPECT_EQ(wire.Messages().size(), 4u); // off: nothing more
}

TEST(WireTrace, ADownloadIsTracedByItsSizeAndPrivateCopiesTraceToo)
{
    TempDir dir;
    for (bool copies : {false, true}) {
        SCOPED_TRACE(copies ? "private copy" : "own context");
        ScriptedPeer peer;
        // The session is opened before the recorder exists, so exactly two messages are expected:
        // the download request and its answer.
        QVSessionHandle h = openOn(peer, 7, copies);
        ASSERT_NE(h, nullptr);
        WireRecorder wire;
        peer.push(dimeAnswer(soapEnvelope("<qv2:GetJobOutputFile-DIMEResponse><file href=\"cid:o\"/>"
                                          "</qv2:GetJobOutputFile-DIMEResponse>"),
                             {{"cid:o", std::string(2 << 20, 'Q')}}));
        ASSERT_EQ(QVGetJobOutputFile_DIME(h, "J1", (dir / "out.pdf").c_str()), QV_OK);
        const auto messages = wire.Messages();
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_NE(messages[0].text.find("<pszJobID xsi:type=\"xsd:string\">J1</pszJobID>"), std::string::npos);
        // 2 << 20 is 2097152, the size the summary must give in place of the data.
        EXPECT_NE(messages[1].text.find("[DIME attachment \"cid:o\" application/octet-stream: 2097152 bytes]"),
                  std::string::npos)
            << messages[1].text;
        EXPECT_EQ(messages[1].text.find("QQQQ"), std::string::npos);
        // The answer is over 2 MiB, yet its text must stay below 4 KiB.
        EXPECT_LT(messages[1].text.size(), 4096u);
        peer.push(resultAnswer("closeSession", 1));
        QVCloseSession(h);
    }
}

// Nothing is sent when the connection is refused, so the trace must stay empty, without even a
// message for the failed attempt.
TEST(WireTrace, AFailedConnectionTracesNothingAndTheCallStillFails)
{
    WireRecorder wire;
    QVSessionHandle h = nullptr;
    const std::string server = "127.0.0.1:" + std::to_string(closedPort());
    EXPECT_EQ(QVOpenSession(server.c_str(), "u", "pw", "", &h, false, false), QV_ERR_CALL);
    EXPECT_TRUE(wire.Messages().empty());
}

// ---- timeouts --------------------------------------------------------------------------------

// A generous bound: the calls below time out after 1 s.
constexpr auto kBound = std::chrono::seconds(6);

// One call to run against a silent peer: copies picks the session's context mode at the open, and
// failed is the result the call must return.
struct TimeoutRow {
    const char *what;
    bool copies;
    std::function<QVResult(QVSessionHandle)> call;
    QVResult failed;
};

TEST(Timeouts, ACallToAPeerThatNeverAnswersFailsAndSaysSo)
{
    TempDir dir;
    const std::vector<TimeoutRow> rows = {
        {"own context", false, [](QVSessionHandle h) { return QVPauseJob(h, "J1"); }, QV_ERR_CALL},
        {"private copy", true, [](QVSessionHandle h) { return QVCancelJob(h, "J1"); }, QV_ERR_CALL},
        {"a download", true,
         [&](QVSessionHandle h) { return QVGetJobOutputFile_DIME(h, "J1", (dir / "o.pdf").c_str()); }, QV_ERR_CALL},
        {"a translating export", false,
         [](QVSessionHandle h) {
             QVJobInfo info;
             return QVGetJobInformation(h, "J1", &info);
         },
         QV_ERR_CALL},
    };
    for (const TimeoutRow &row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedPeer peer;
        QVSessionHandle h = openOn(peer, 7, row.copies);
        ASSERT_NE(h, nullptr);
        // Two seconds to connect and one for sending or receiving. The peer does accept the
        // connection, so it is the one-second limit that ends the call.
        ASSERT_EQ(QVSetTimeouts(h, 2, 1), QV_OK);
        Reply never;
        never.bytes = resultAnswer("pauseJob", 0);
        // The answer would come after 20 seconds. As the elapsed time must stay under 6, a call
        // that simply waited for it can't pass.
        never.delayMs = 20000;
        peer.push(never);
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(row.call(h), row.failed);
        EXPECT_LT(Clock::now() - start, kBound);
        const std::string why = QVGetLastErrorText(h);
        // rfind with start 0 matches at the beginning alone, so this is a test that the text
        // starts with "timed out".
        EXPECT_EQ(why.rfind("timed out", 0), 0u) << why;
        EXPECT_NE(why.find(peer.endpoint()), std::string::npos) << why;
        // The download row must not leave a partial or temporary file behind after the timeout.
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
        QVCloseSession(h); // the peer is still asleep: the logout fails, the record goes
    }
}

TEST(Timeouts, TheDefaultWaitsForASlowAnswer)
{
    ScriptedPeer peer;
    QVSessionHandle h = openOn(peer);
    ASSERT_NE(h, nullptr);
    Reply slow;
    slow.bytes = resultAnswer("pauseJob", 0);
    slow.delayMs = 1500;
    peer.push(slow);
    EXPECT_EQ(QVPauseJob(h, "J1"), QV_OK);
    // Turned off again, the same.
    ASSERT_EQ(QVSetTimeouts(h, 1, 1), QV_OK);
    // Zero turns the limits off. The answer takes 1.5 seconds, so if the 1-second limit set just
    // before were still in force, the next call would fail.
    ASSERT_EQ(QVSetTimeouts(h, 0, 0), QV_OK);
    peer.push(slow);
    EXPECT_EQ(QVPauseJob(h, "J1"), QV_OK);
    EXPECT_EQ(closeOn(peer, h), QV_OK);
}

// With a null session the setting becomes the default for the process, which is the one way to
// limit an open, since no handle exists yet to set it on.
TEST(Timeouts, TheProcessDefaultCoversTheOpen)
{
    ScriptedPeer peer;
    ASSERT_EQ(QVSetTimeouts(nullptr, 2, 1), QV_OK);
    Reply never;
    never.bytes = versionAnswer();
    never.delayMs = 20000;
    peer.push(never);
    QVSessionHandle h = nullptr;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(QVOpenSession(peer.endpoint().c_str(), "u", "pw", "", &h, false, false), QV_ERR_CALL);
    EXPECT_LT(Clock::now() - start, kBound);
    // The default outlives this test, so it is put back before the remaining checks; otherwise
    // later tests in the same process would run with a 1-second limit.
    ASSERT_EQ(QVSetTimeouts(nullptr, 0, 0), QV_OK);
    EXPECT_EQ(h, nullptr);
    // The failed open gave out no handle, so its error text is read with a null session.
    EXPECT_EQ(std::string(QVGetLastErrorText(nullptr)).rfind("timed out", 0), 0u) << QVGetLastErrorText(nullptr);
}

TEST(Timeouts, Settings)
{
    ScriptedPeer peer;
    QVSessionHandle h = openOn(peer);
    ASSERT_NE(h, nullptr);
    struct Row {
        QVSessionHandle session;
        int connect, io;
        QVResult expected;
    };
    // Zero is valid and means no limit, while a negative value in either place is refused. The
    // last row passes a non-null pointer that isn't a session, which must be detected and not
    // followed.
    const Row rows[] = {
        {h, 5, 60, QV_OK},
        {h, 0, 0, QV_OK},
        {h, -1, 5, QV_ERR_INVALID_ARG},
        {h, 5, -1, QV_ERR_INVALID_ARG},
        {reinterpret_cast<QVSessionHandle>(&peer), 1, 1, QV_ERR_INVALID_ARG},
    };
    for (const Row &r : rows)
        EXPECT_EQ(QVSetTimeouts(r.session, r.connect, r.io), r.expected) << r.connect << " " << r.io;
    ASSERT_EQ(QVSetTimeouts(h, 5, 60), QV_OK);
    // Looks behind the exported functions to see that the values were stored on the session
    // itself.
    const qv::SessionRef s = qv::LiveSessions::Find(h);
    EXPECT_EQ(s->timeouts.connect.load(), 5);
    EXPECT_EQ(s->timeouts.io.load(), 60);
    // Applied to each call's context, a private copy's too.
    for (bool copy : {false, true}) {
        qv::CallContext ctx(*s, copy);
        EXPECT_EQ(ctx.Get()->connect_timeout, 5);
        // The single io value sets both the send and the receive limit of the gSOAP context, so 60
        // is expected in both.
        EXPECT_EQ(ctx.Get()->send_timeout, 60);
        EXPECT_EQ(ctx.Get()->recv_timeout, 60);
    }
    peer.push(resultAnswer("closeSession", 1));
    QVCloseSession(h);
}

// ---- cancel ------------------------------------------------------------------------------------

struct Canceller {
    QVSessionHandle session = nullptr;
    std::atomic<int> reports{0};
    static void OnProgress(long long, long long, void *user)
    {
        auto *self = static_cast<Canceller *>(user);
        // The counter is raised before it is compared, so the cancel goes out on the first report
        // alone and later reports are just counted. Setting reports back to 0 arms it again for
        // another transfer.
        if (self->reports++ == 0)
            QVCancelTransfer(self->session);
    }
};

std::string downloadAnswer(size_t size)
{
    return dimeAnswer(soapEnvelope("<qv2:GetJobOutputFile-DIMEResponse><file href=\"cid:o\"/>"
                                   "</qv2:GetJobOutputFile-DIMEResponse>"),
                      {{"cid:o", std::string(size, 'D')}});
}

// Runs three downloads on one session: a cancelled one to a new name, a cancelled one over an
// existing file, and one that completes. The last shows that a cancel doesn't stick to the
// session.
TEST(Cancel, ADownloadStoppedFromItsProgressCallbackLeavesNoFile)
{
    TempDir dir;
    writeFile(dir / "keep.pdf", "old");
    for (bool copies : {false, true}) {
        SCOPED_TRACE(copies ? "private copy" : "own context");
        ScriptedPeer peer;
        Canceller c;
        c.session = openOn(peer, 7, copies);
        ASSERT_NE(c.session, nullptr);
        ASSERT_EQ(QVSetProgressCallback(c.session, &Canceller::OnProgress, &c), QV_OK);
        // 64 MiB leaves plenty still to come when the first progress report arrives, so the cancel
        // takes hold in the middle of the transfer.
        peer.push(downloadAnswer(64 << 20));
        EXPECT_EQ(QVGetJobOutputFile_DIME(c.session, "J1", (dir / "out.pdf").c_str()), QV_ERR_CALL);
        EXPECT_GE(c.reports.load(), 1);
        EXPECT_NE(std::string(QVGetLastErrorText(c.session)).find("cancelled"), std::string::npos)
            << QVGetLastErrorText(c.session);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"keep.pdf"});
        // The same, replacing a file that exists: it stays as it was.
        c.reports = 0;
        peer.push(downloadAnswer(64 << 20));
        // The Ex variant reports the same cancel as QV_ERR_FAILED, where the plain function
        // returns QV_ERR_CALL.
        EXPECT_EQ(QVGetJobOutputFile_DIMEEx(c.session, "J1", (dir / "keep.pdf").c_str(), nullptr), QV_ERR_FAILED);
        EXPECT_EQ(readFile(dir / "keep.pdf"), "old");
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"keep.pdf"});
        // A later transfer is not affected.
        ASSERT_EQ(QVSetProgressCallback(c.session, nullptr, nullptr), QV_OK);
        peer.push(downloadAnswer(3 << 20));
        EXPECT_EQ(QVGetJobOutputFile_DIME(c.session, "J1", (dir / "out.pdf").c_str()), QV_OK);
        EXPECT_EQ(readFile(dir / "out.pdf").size(), size_t(3) << 20);
        // The second pass of the loop expects to find keep.pdf alone, so the completed download
        // has to go.
        std::filesystem::remove(dir / "out.pdf");
        QVCloseSession(c.session);
    }
}

// Here no data arrives, so no progress callback can run and the cancel must come from another
// thread while the call is blocked waiting for the peer.
TEST(Cancel, AStalledDownloadStopsWhenAnotherThreadCancels)
{
    TempDir dir;
    ScriptedPeer peer;
    QVSessionHandle h = openOn(peer, 7, true);
    ASSERT_NE(h, nullptr);
    Reply never; // longer than the cancel takes; the logout below waits for it
    never.bytes = downloadAnswer(1000);
    never.delayMs = 4000;
    peer.push(never);
    std::atomic<bool> done{false};
    // The thread tries every 25 ms, up to 400 times, so it gives up after about 10 seconds if the
    // call never returns.
    std::thread canceller([&] {
        // Until the call has returned: a cancel before the transfer began has no effect.
        for (int i = 0; i < 400 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            QVCancelTransfer(h);
        }
    });
    const Clock::time_point start = Clock::now();
    // EXPECT and not ASSERT while the thread is running: a fatal failure would leave the function
    // with the thread still joinable, and its destructor would end the process.
    EXPECT_EQ(QVGetJobOutputFile_DIME(h, "J1", (dir / "out.pdf").c_str()), QV_ERR_CALL);
    done = true;
    // Joined before the session is closed, so no cancel can be sent on a handle that is already
    // gone.
    canceller.join();
    EXPECT_LT(Clock::now() - start, kBound);
    EXPECT_NE(std::string(QVGetLastErrorText(h)).find("cancelled"), std::string::npos) << QVGetLastErrorText(h);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
    QVCloseSession(h);
}

// A cancel with no transfer under way succeeds but is not remembered, so the download that follows
// must arrive complete.
TEST(Cancel, ACancelBeforeTheTransferHasNoEffectAndBadHandlesAreRefused)
{
    TempDir dir;
    ScriptedPeer peer;
    QVSessionHandle h = openOn(peer);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(QVCancelTransfer(h), QV_OK);
    peer.push(downloadAnswer(1000));
    EXPECT_EQ(QVGetJobOutputFile_DIME(h, "J1", (dir / "out.pdf").c_str()), QV_OK);
    EXPECT_EQ(readFile(dir / "out.pdf"), std::string(1000, 'D'));
    EXPECT_EQ(QVCancelTransfer(nullptr), QV_ERR_INVALID_ARG);
    EXPECT_EQ(QVCancelTransfer(reinterpret_cast<QVSessionHandle>(&peer)), QV_ERR_INVALID_ARG);
    peer.push(resultAnswer("closeSession", 1));
    QVCloseSession(h);
}

// ---- the upload service elsewhere; uploads cancelled and timed out ------------------------------

std::string uploadAnswer(const char *path)
{
    return answer("DimeFileUpload-WithPort", std::string("<filePath>") + path + "</filePath>");
}

// Works with two peers: caller_ holds the user's session, and upload_ plays the upload service
// that SetUp points that session to. Keeping them apart lets a test see which server received
// which request.
class UploadElsewhere : public ::testing::Test {
protected:
    void SetUp() override
    {
        h_ = openOn(caller_);
        ASSERT_NE(h_, nullptr);
        ASSERT_EQ(QVSetUploadService(h_, upload_.host().c_str(), upload_.port()), QV_OK);
    }
    void TearDown() override
    {
        // The callback is removed before anything else is sent, because a test may have registered
        // a local Canceller that no longer exists by now.
        QVSetProgressCallback(h_, nullptr, nullptr);
        caller_.push(resultAnswer("closeSession", 1));
        QVCloseSession(h_);
    }
    // An upload opens a session of its own on the service, so its version and login answers come
    // first. Call this before pushing the answers for the upload and its logout, since the peer is
    // scripted in the order of the requests.
    void ScriptOpen()
    {
        upload_.push(versionAnswer());
        upload_.push(loginAnswer(31));
    }
    ScriptedPeer caller_, upload_;
    QVSessionHandle h_ = nullptr;
    TempDir dir_;
};

TEST_F(UploadElsewhere, TheAddFilesReachTheServiceWhereItWasSet)
{
    writeFile(dir_ / "a.pdf", "content");
    ScriptOpen();
    upload_.push(uploadAnswer("D:\\up\\a.pdf"));
    upload_.push(resultAnswer("closeSession", 1));
    caller_.push(resultAnswer("addFilesToJobfromMIS", 1));
    // The file goes to the upload service first, and the path that comes back is then added to the
    // job through the caller's session.
    ASSERT_EQ(QVAddFilesToQuarveJob_DIMEEx(h_, "J1", (dir_ / "a.pdf").c_str(), nullptr, 1), QV_OK);
    const auto up = upload_.requests();
    ASSERT_EQ(operationsOf(up), (std::vector<std::string>{"getQVSoapServerVer", "openSession",
                                                          "DimeFileUpload-WithPort", "closeSession"}));
    // The Host header must name the upload service in all four requests, not the server the
    // session was opened on.
    for (const std::string &r : up)
        EXPECT_EQ(parseRequest(r).header("Host"), upload_.endpoint());
    EXPECT_EQ(operationOf(caller_.requests().back()), "addFilesToJobfromMIS");
}

// The rows build on each other and must run in this order: a refused setting leaves the previous
// address in place, so the last three rows still expect "upload.example:9".
TEST_F(UploadElsewhere, TheAddressOfEachSetting)
{
    const qv::SessionRef s = qv::LiveSessions::Find(h_);
    struct Row {
        const char *host;
        int port;
        QVResult result;
        std::string address; // after the call
    };
    const std::string own = caller_.host();
    const std::string longHost(201, 'h');
    // A null or empty host falls back to the session's own host, and port 0 to 18083, each
    // independently of the other. Since SetUp has already set an address, the first row also shows
    // that it can be cleared. 65536 is one above the highest TCP port, and a host of 201
    // characters is too long.
    const Row rows[] = {
        {nullptr, 0, QV_OK, own + ":18083"},
        {"", 0, QV_OK, own + ":18083"},
        {nullptr, 28083, QV_OK, own + ":28083"},
        {"upload.example", 0, QV_OK, "upload.example:18083"},
        {"upload.example", 9, QV_OK, "upload.example:9"},
        {"x", -1, QV_ERR_INVALID_ARG, "upload.example:9"},
        {"x", 65536, QV_ERR_INVALID_ARG, "upload.example:9"},
        {longHost.c_str(), 1, QV_ERR_INVALID_ARG, "upload.example:9"},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(QVSetUploadService(h_, r.host, r.port), r.result) << (r.host ? r.host : "null") << " " << r.port;
        EXPECT_EQ(qv::UploadServiceAddress(*s), r.address);
    }
    EXPECT_EQ(QVSetUploadService(nullptr, "h", 1), QV_ERR_INVALID_ARG);
}

TEST_F(UploadElsewhere, AnUploadStoppedFromItsProgressCallbackFails)
{
    const std::string big(48 << 20, 'U');
    writeFile(dir_ / "big.pdf", big);
    Canceller c;
    c.session = h_;
    ASSERT_EQ(QVSetProgressCallback(h_, &Canceller::OnProgress, &c), QV_OK);
    ScriptOpen();
    upload_.push(uploadAnswer("D:\\up\\big.pdf"));
    upload_.push(resultAnswer("closeSession", 1));
    // Counted beforehand, because the open has already left requests on this peer.
    const size_t callerBefore = caller_.requests().size();
    EXPECT_EQ(QVAddFilesToQuarveJob_DIME(h_, "J1", (dir_ / "big.pdf").c_str(), 1, reinterpret_cast<void *>(1)),
              QV_ERR_CALL);
    EXPECT_GE(c.reports.load(), 1);
    const std::string why = QVGetLastErrorText(h_);
    // The prefix tells the user that the upload service failed and not the server of the session,
    // though the text is read from the caller's handle.
    EXPECT_EQ(why.rfind("upload service: ", 0), 0u) << why;
    EXPECT_NE(why.find("cancelled"), std::string::npos) << why;
    // Nothing was added; the upload request never arrived whole.
    EXPECT_EQ(caller_.requests().size(), callerBefore);
    // A request that carried the whole file would be at least its 50331648 bytes long, so a
    // smaller size shows that the sending was cut short.
    for (const std::string &r : upload_.requests())
        EXPECT_LT(r.size(), big.size());
}

// The limits are set on the caller's session, but the peer that stays silent is the upload
// service, at the first request of the upload's own open. The call can end in time only if the new
// session takes the limits over.
TEST_F(UploadElsewhere, TheUploadSessionTakesTheSessionsTimeouts)
{
    writeFile(dir_ / "a.pdf", "content");
    ASSERT_EQ(QVSetTimeouts(h_, 2, 1), QV_OK);
    Reply never;
    never.bytes = versionAnswer();
    never.delayMs = 20000;
    upload_.push(never);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(QVAddFilesToQuarveJob_DIME(h_, "J1", (dir_ / "a.pdf").c_str(), 1, reinterpret_cast<void *>(1)),
              QV_ERR_CALL);
    EXPECT_LT(Clock::now() - start, kBound);
    const std::string why = QVGetLastErrorText(h_);
    EXPECT_EQ(why.rfind("upload service: timed out", 0), 0u) << why;
    // Lifts the limits again so that the logout in TearDown isn't held to one second.
    ASSERT_EQ(QVSetTimeouts(h_, 0, 0), QV_OK);
}

} // namespace
