// Answers that are not what they claim to be: a status line that is no
// HTTP status, an envelope without an HTTP head, a chunked body cut before
// its zero chunk, a Content-Length no body can have; and answers that are
// what they claim though they look unusual (a SOAP header before the body).
// Each row is the answer's bytes, and what every export of the table gives
// for it: its result and its last error's text.
#include "qv2_client.h"

#include "canned.h"
#include "peer.h"

#include <gtest/gtest.h>

#include <string>

using namespace qvtest;

namespace {

const std::string kHtml = "<html><body>not a SOAP service</body></html>";

std::string withStatusLine(const std::string &statusLine, const std::string &body,
                           const std::string &type = "text/html")
{
    return statusLine + "\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// The answer of `op` with its result 1, `header` before its body.
std::string answerWithHeader(const std::string &op, const std::string &header)
{
    const std::string envelope = soapEnvelope("<qv2:" + op + "Response><result>1</result></qv2:" + op + "Response>");
    std::string e = envelope;
    e.insert(e.find("<SOAP-ENV:Body>"), "<SOAP-ENV:Header>" + header + "</SOAP-ENV:Header>");
    return httpResponse(200, e);
}

// A chunked answer that ends, with its connection, before its zero chunk.
std::string cutChunked(const std::string &op)
{
    const std::string whole =
        httpChunkedResponse(200, soapEnvelope("<qv2:" + op + "Response><result>1</result></qv2:" + op + "Response>"));
    return whole.substr(0, whole.size() - 5); // without "0\r\n\r\n"
}

struct Export {
    const char *name, *op;
    QVResult (*call)(QVSessionHandle);
};
const Export kExports[] = {
    {"QVPauseJob", "pauseJob", [](QVSessionHandle h) { return QVPauseJob(h, "J1"); }},
    {"QVEnableHotFolder", "enableHotFolder", [](QVSessionHandle h) { return QVEnableHotFolder(h, "HF"); }},
};

struct Row {
    const char *what;
    std::string (*answer)(const Export &);
    QVResult expected;
    const char *text; // the start of the last error's text after the host and port; "" for success
};

const Row kRows[] = {
    {"status 3000", [](const Export &) { return withStatusLine("HTTP/1.1 3000 OK", kHtml); }, QV_ERR_CALL,
     "unreadable answer from @ (runtime error 5)"},
    {"status 65535", [](const Export &) { return withStatusLine("HTTP/1.1 65535 OK", kHtml); }, QV_ERR_CALL,
     "unreadable answer from @ (runtime error 5)"},
    {"status -200", [](const Export &) { return withStatusLine("HTTP/1.1 -200 OK", kHtml); }, QV_ERR_CALL,
     "unreadable answer from @ (runtime error 5)"},
    {"status 2147483647", [](const Export &) { return withStatusLine("HTTP/1.1 2147483647 OK", kHtml); }, QV_ERR_CALL,
     "unreadable answer from @ (runtime error 5)"},
    {"status 2^64 + 200", [](const Export &) { return withStatusLine("HTTP/1.1 18446744073709551816 OK", kHtml); },
     QV_ERR_CALL, "unreadable answer from @ (runtime error 5)"},
    {"status of two digits", [](const Export &) { return withStatusLine("HTTP/1.1 20 OK", kHtml); }, QV_ERR_CALL,
     "unreadable answer from @ (runtime error 5)"},
    {"status 3000, the answer's envelope",
     [](const Export &e) {
         return withStatusLine(
             "HTTP/1.1 3000 OK",
             soapEnvelope(std::string("<qv2:") + e.op + "Response><result>1</result></qv2:" + e.op + "Response>"),
             "text/xml");
     },
     QV_ERR_CALL, "unreadable answer from @ (runtime error 5)"},
    {"status 3000 without header fields",
     [](const Export &) { return std::string("HTTP/1.1 3000 OK\r\n\r\n") + kHtml; }, QV_ERR_CALL,
     "unreadable answer from @ (runtime error 5)"},
    {"a request in place of an answer",
     [](const Export &e) {
         return withStatusLine(
             "POST / HTTP/1.1",
             soapEnvelope(std::string("<qv2:") + e.op + "Response><result>1</result></qv2:" + e.op + "Response>"),
             "text/xml");
     },
     QV_ERR_CALL, "unreadable answer from @ (runtime error 5)"},
    {"a start line of neither kind", [](const Export &) { return withStatusLine("HT?P/1.1 404 Not Found", kHtml); },
     QV_ERR_CALL, "unreadable answer from @ (runtime error 5)"},
    {"an envelope without an HTTP head (HTTP/0.9)",
     [](const Export &e) {
         return soapEnvelope(std::string("<qv2:") + e.op + "Response><result>1</result></qv2:" + e.op + "Response>");
     },
     QV_ERR_CALL, "unreadable answer from @ (runtime error 5)"},
    {"a chunked answer cut before its zero chunk", [](const Export &e) { return cutChunked(e.op); }, QV_ERR_CALL,
     "@ closed the connection before a whole answer arrived"},
    {"status 404 with a length no body has",
     [](const Export &) {
         return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 33366666687\r\n\r\n") + kHtml;
     },
     QV_ERR_CALL, "HTTP status 404 from @"},
    {"status 500 with a length no body has",
     [](const Export &) { return std::string("HTTP/1.1 500 Error\r\nContent-Length: 33366666687\r\n\r\n") + kHtml; },
     QV_ERR_CALL, "unreadable answer from @ (runtime error 5)"},
    {"a header entry before the body",
     [](const Export &e) { return answerWithHeader(e.op, "<t:Trace xmlns:t=\"urn:trace\">id-7</t:Trace>"); }, QV_OK,
     ""},
    {"a header entry that need not be understood",
     [](const Export &e) {
         return answerWithHeader(e.op, "<t:Trace xmlns:t=\"urn:trace\" SOAP-ENV:mustUnderstand=\"0\">id</t:Trace>");
     },
     QV_OK, ""},
    {"a header entry that must be understood",
     [](const Export &e) {
         return answerWithHeader(e.op, "<t:Trace xmlns:t=\"urn:trace\" SOAP-ENV:mustUnderstand=\"1\">id</t:Trace>");
     },
     QV_ERR_CALL, "server fault "}, // runtime error 8, as the runtime reports it
};

TEST(AnswerClaims, EachAnswerEndsAsItIs)
{
    ScriptedPeer peer;
    const QVSessionHandle h = openOn(peer);
    ASSERT_NE(h, nullptr);
    for (const Row &row : kRows)
        for (const Export &e : kExports) {
            SCOPED_TRACE(std::string(row.what) + ", " + e.name);
            peer.push(row.answer(e));
            EXPECT_EQ(e.call(h), row.expected);
            std::string text = row.text;
            if (const size_t at = text.find('@'); at != std::string::npos)
                text.replace(at, 1, peer.endpoint());
            const char *last = QVGetLastErrorText(h);
            if (row.expected != QV_OK)
                EXPECT_EQ(std::string(last ? last : "").substr(0, text.size()), text) << last;
        }
    EXPECT_EQ(closeOn(peer, h), QV_OK);
}

} // namespace
