// Sessions and the wire form, as the server sees them: exact request bytes,
// escapes both ways, faults and HTTP failures, the open and close procedures.
#include "canned.h"
#include "context.h"
#include "dime_messages.h"
#include "local_session.h"
#include "peer.h"

#include "core/callframe.h"
#include "protocol/limits.h"
#include "protocol/transport.h"
#include "soapH.h"
#include "transfer/dime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace qvtest;

namespace {

// Compared byte for byte, so the order of the namespace declarations and the single blanks between
// them are part of what is tested.
const std::string kEnvelopeOpen =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:qv2=\"urn:QuarveServer\">"
    "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">";
// The line end after the envelope belongs to the body and is counted in Content-Length.
const std::string kEnvelopeClose = "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";

// Cuts out what stands between the Body tags. The marker is 11 characters long, hence b + 11. The
// SOAP-ENC namespace also ends in encoding/" but is followed by a blank, not by ">", so the first
// match is the Body tag.
std::string requestElement(const std::string &raw)
{
    const std::string body = parseRequest(raw).body;
    const size_t b = body.find("encoding/\">");
    const size_t e = body.find("</SOAP-ENV:Body>");
    // A request of another shape comes back whole, so that the failed comparison prints what was
    // really sent.
    if (b == std::string::npos || e == std::string::npos)
        return body;
    return body.substr(b + 11, e - b - 11);
}

// ---- the exact request ---------------------------------------------------------

TEST(Wire, CloseSessionOfSession7ByteForByte)
{
    ScriptedPeer peer;
    QVSessionHandle h = openOn(peer, 7);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(closeOn(peer, h), QV_OK);

    // Built before the head, which needs its size for Content-Length.
    const std::string body = kEnvelopeOpen +
                             "<qv2:closeSession><session xsi:type=\"xsd:int\">7</session></qv2:closeSession>" +
                             kEnvelopeClose;
    const std::string expected = "POST / HTTP/1.0\r\n"
                                 "Host: 127.0.0.1:" +
                                 std::to_string(peer.port()) +
                                 "\r\n"
                                 "User-Agent: gSOAP/2.2\r\n"
                                 "Content-Type: text/xml; charset=utf-8\r\n"
                                 "Content-Length: " +
                                 std::to_string(body.size()) +
                                 "\r\n"
                                 "Connection: close\r\n"
                                 "\r\n" +
                                 body;
    const auto reqs = peer.requests();
    // Opening sent two requests, the version question and the login, so the logout is the third,
    // at index 2. ASSERT stops the test before that index is read from a shorter list.
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[2], expected);
    // a plain session makes a new connection for every call
    EXPECT_EQ(peer.connectionCount(), 3u);
}

// No language is passed to openOn here. The login names "english" all the same, and the session
// keeps that value rather than an empty one.
TEST(Wire, OpenSendsVersionThenLoginWithFallbackLanguage)
{
    ScriptedPeer peer;
    QVSessionHandle h = openOn(peer, 12);
    ASSERT_NE(h, nullptr);
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(requestElement(reqs[0]), "<qv2:getQVSoapServerVer></qv2:getQVSoapServerVer>");
    EXPECT_EQ(requestElement(reqs[1]), "<qv2:openSession><userName xsi:type=\"xsd:string\">user</userName>"
                                       "<passwd xsi:type=\"xsd:string\">pw</passwd>"
                                       "<UILanguage xsi:type=\"xsd:string\">english</UILanguage></qv2:openSession>");
    EXPECT_EQ(h->uiLanguage, "english");
    EXPECT_EQ(h->sessionId, 12);
    EXPECT_EQ(closeOn(peer, h), QV_OK);
}

TEST(Wire, TextsEscapeEveryByteOutsidePrintableAscii)
{
    ScriptedPeer peer;
    peer.push(versionAnswer());
    peer.push(loginAnswer(0));
    QVSessionHandle h = nullptr;
    const std::string user = "<a&b>";
    // Covers a byte above ASCII, a control character, both quotes and the highest byte. Each byte
    // is escaped by its unsigned value: 0xE4 becomes &#228; and 0xFF becomes &#255;, where a
    // signed char would give a negative number.
    const std::string password = std::string("\xE4\n\"'\x01\xFF") + "x";
    // The queued login answer carries session number 0, which means refused. That is enough here,
    // as the test looks at the request and needs no open session.
    EXPECT_EQ(QVOpenSession(peer.endpoint().c_str(), user.c_str(), password.c_str(), "deutsch", &h, false, false),
              QV_ERR_LOGIN);
    EXPECT_EQ(h, nullptr);
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(requestElement(reqs[1]), "<qv2:openSession><userName xsi:type=\"xsd:string\">&lt;a&amp;b&gt;</userName>"
                                       "<passwd xsi:type=\"xsd:string\">&#228;&#10;&quot;&apos;&#1;&#255;x</passwd>"
                                       "<UILanguage xsi:type=\"xsd:string\">deutsch</UILanguage></qv2:openSession>");
}

// ---- the generated layer on a bare context ------------------------------------

class Protocol : public ::testing::Test {
protected:
    ScriptedPeer peer;
    BareContext bare;
    // A reference into bare, so bare must be declared first: members are initialised in the order
    // of their declaration.
    struct soap &ctx = bare.soap;
    std::string url;
    // The generated functions take a full URL, while the exports are given the bare host and port.
    void SetUp() override { url = "http://" + peer.endpoint(); }
    // Turns a return code into the runtime error number, with 0 for success. It consults the
    // context too, so call it before the context is cleaned or used for the next call.
    int Runtime(int rc) { return rc == SOAP_OK ? 0 : qv::RuntimeError(&ctx, rc); }
    std::string LastElement() { return requestElement(peer.requests().back()); }
};

TEST_F(Protocol, AnswerTextsDecodeToLatin1Bytes)
{
    // The literals are split after "\xE4" because a hexadecimal escape takes in every hex digit
    // that follows, and the "b" would become part of it. Both spellings, the reference &#228; and
    // the UTF-8 pair C3 A4, name U+00E4 and must come out as the single byte E4.
    const std::pair<std::string, std::string> cases[] = {
        {"a&#228;b", "a\xE4"
                     "b"},
        {"a\xC3\xA4"
         "b",
         "a\xE4"
         "b"},
        {"&lt;x&gt;&amp;&#10;", "<x>&\n"},
        {"", ""},
    };
    for (const auto &c : cases) {
        peer.push(soapAnswer("<qv2:getNotesResponse><notesXML>" + c.first + "</notesXML></qv2:getNotesResponse>"));
        char *notes = nullptr;
        ASSERT_EQ(soap_call_qv2__getNotes(&ctx, url.c_str(), nullptr, 7, (char *)"J", &notes), SOAP_OK);
        // An empty element gives an empty text and not a null pointer; without this check the
        // std::string below would be built from null.
        ASSERT_NE(notes, nullptr);
        EXPECT_EQ(std::string(notes), c.second);
    }
}

TEST_F(Protocol, NullTextLeavesNoElementEmptyTextAnEmptyOne)
{
    peer.push(resultAnswer("approveJob", 1));
    peer.push(resultAnswer("approveJob", 1));
    int result = 0;
    // Both optional texts are null and leave no trace in the request. The second call makes the
    // first of them "", which is sent as an empty element, so a server can tell "not given" from
    // "given as empty".
    ASSERT_EQ(soap_call_qv2__approveJob(&ctx, url.c_str(), nullptr, 7, (char *)"J1", nullptr, nullptr, 1, &result),
              SOAP_OK);
    EXPECT_EQ(LastElement(), "<qv2:approveJob><session xsi:type=\"xsd:int\">7</session>"
                             "<jobid xsi:type=\"xsd:string\">J1</jobid>"
                             "<bApproved xsi:type=\"xsd:int\">1</bApproved></qv2:approveJob>");
    ASSERT_EQ(soap_call_qv2__approveJob(&ctx, url.c_str(), nullptr, 7, (char *)"J1", (char *)"", nullptr, 1, &result),
              SOAP_OK);
    EXPECT_EQ(LastElement(), "<qv2:approveJob><session xsi:type=\"xsd:int\">7</session>"
                             "<jobid xsi:type=\"xsd:string\">J1</jobid>"
                             "<szApprModUID xsi:type=\"xsd:string\"></szApprModUID>"
                             "<bApproved xsi:type=\"xsd:int\">1</bApproved></qv2:approveJob>");
}

TEST_F(Protocol, EnumerationsTravelAsSymbolsOrNumbers)
{
    // Queues an answer and makes the call, so each use is complete in itself. The empty response
    // is enough, since the tests look at the request.
    auto listMyJobsEx = [&](int sortItem) {
        peer.push(soapAnswer("<qv2:listMyJobsExResponse></qv2:listMyJobsExResponse>"));
        qv2__listMyJobsExResponse out;
        return soap_call_qv2__listMyJobsEx(&ctx, url.c_str(), nullptr, 7, 1, 0, 0, 0, 10, 0, 0, 0, sortItem, 1, nullptr,
                                           &out);
    };
    // 6 has a symbol and is sent by it; 7 lies outside the enumeration and is sent as its number
    // instead of being refused.
    ASSERT_EQ(listMyJobsEx(6), SOAP_OK);
    EXPECT_NE(LastElement().find("<sortItem xsi:type=\"qv2:QVSortItem\">eQV-SORT-COMPLETEDTIME</sortItem>"),
              std::string::npos);
    ASSERT_EQ(listMyJobsEx(7), SOAP_OK);
    EXPECT_NE(LastElement().find("<sortItem xsi:type=\"qv2:QVSortItem\">7</sortItem>"), std::string::npos);

    peer.push(resultAnswer("addFilesToJobfromMIS", 1));
    int result = 0;
    // Even -1 has a symbol here, so a negative value does not by itself mean that a number is
    // sent.
    ASSERT_EQ(soap_call_qv2__addFilesToJobfromMIS(&ctx, url.c_str(), nullptr, 7, (char *)"J", (char *)"f", -1, &result),
              SOAP_OK);
    EXPECT_NE(LastElement().find("<filetype xsi:type=\"qv2:QVFileType\">eQV-FileTypeNone</filetype>"),
              std::string::npos);

    // on input: a symbol, any whole integer, anything else is a type mismatch
    const std::pair<std::string, int> inputs[] = {{"QV-PRINT-JOB-OVERRIDE", 2}, {"1", 1}, {"7", 7}, {" -3 ", -3}};
    // 7 is read although no symbol stands for it, and the blanks around -3 are dropped.
    for (const auto &in : inputs) {
        peer.push(soapAnswer("<qv2:JobOutputFileRecord><options>" + in.first +
                             "</options><pszJobOutputFile>x</pszJobOutputFile></qv2:JobOutputFileRecord>"));
        qv2__JobOutputFileRecord rec;
        ASSERT_EQ(soap_call_qv2__GetJobOutputFileEx(&ctx, url.c_str(), nullptr, 7, (char *)"J", &rec), SOAP_OK)
            << in.first;
        EXPECT_EQ(rec.options, in.second) << in.first;
    }
    // An empty text is a mismatch and not zero, and "1.5" is not cut to 1. 4 is the runtime's
    // number for a type mismatch.
    for (const char *bad : {"abc", "", "1.5", "QV-DEFAULT"}) {
        peer.push(soapAnswer(std::string("<qv2:JobOutputFileRecord><options>") + bad +
                             "</options></qv2:JobOutputFileRecord>"));
        qv2__JobOutputFileRecord rec;
        EXPECT_EQ(Runtime(soap_call_qv2__GetJobOutputFileEx(&ctx, url.c_str(), nullptr, 7, (char *)"J", &rec)), 4)
            << bad;
    }
}

TEST_F(Protocol, RecordChildrenInAnyOrderUnknownOnesSkipped)
{
    peer.push(soapAnswer("<qv2:JobRecord><notesPresent>1</notesPresent><unknown><deep>x</deep></unknown>"
                         "<status>33554432</status><jobName>N</jobName><jobid>J7</jobid>"
                         "<jobnumber xsi:type=\"xsd:unsignedShort\">42</jobnumber></qv2:JobRecord>"));
    // Left uninitialised on purpose of the test's reach: the call itself must set the members the
    // answer does not mention, as the last two checks show.
    qv2__JobRecord rec;
    ASSERT_EQ(soap_call_qv2__getJobInformation(&ctx, url.c_str(), nullptr, 7, (char *)"J7", &rec), SOAP_OK);
    // The children arrive in another order than the record's, and the unknown one is skipped
    // together with the element nested in it. The status stays a text although it looks like a
    // number.
    EXPECT_STREQ(rec.jobid, "J7");
    EXPECT_STREQ(rec.jobName, "N");
    EXPECT_STREQ(rec.status, "33554432");
    EXPECT_EQ(rec.jobnumber, 42);
    EXPECT_EQ(rec.notesPresent, 1);
    EXPECT_EQ(rec.customer, nullptr); // absent: null
    EXPECT_EQ(rec.progress, 0);
}

TEST_F(Protocol, ChildWithAnotherTypeIsATypeMismatch)
{
    // "5" could be read as a text as well as a number; the declared type alone makes it fail.
    // Children without xsi:type, as in the test above, are accepted.
    peer.push(soapAnswer("<qv2:JobRecord><jobid xsi:type=\"xsd:int\">5</jobid></qv2:JobRecord>"));
    qv2__JobRecord rec;
    EXPECT_EQ(Runtime(soap_call_qv2__getJobInformation(&ctx, url.c_str(), nullptr, 7, (char *)"J", &rec)), 4);
    peer.push(soapAnswer("<qv2:JobRecord><progress xsi:type=\"xsd:string\">5</progress></qv2:JobRecord>"));
    EXPECT_EQ(Runtime(soap_call_qv2__getJobInformation(&ctx, url.c_str(), nullptr, 7, (char *)"J", &rec)), 4);
}

TEST_F(Protocol, MultiReferenceAnswersAreResolved)
{
    // The value stands after the response element, so when the reference is read its target is not
    // known yet and has to be filled in later.
    peer.push(soapAnswer("<qv2:getNotesResponse><notesXML href=\"#n1\"/></qv2:getNotesResponse>"
                         "<text id=\"n1\" xsi:type=\"xsd:string\">shared</text>"));
    char *notes = nullptr;
    ASSERT_EQ(soap_call_qv2__getNotes(&ctx, url.c_str(), nullptr, 7, (char *)"J", &notes), SOAP_OK);
    EXPECT_STREQ(notes, "shared");
}

TEST_F(Protocol, ArraysWithAndWithoutDeclaredCount)
{
    const std::string item = "<item xsi:type=\"qv2:JobRecord\"><jobid>A</jobid></item>"
                             "<item xsi:type=\"qv2:JobRecord\"><jobid>B</jobid></item>";
    // A declared count wins over the number of items: 3 declared with two items gives three
    // records, the last with null and zero members. Without a count the size is the number of
    // items found, 2.
    struct Case {
        std::string attrs;
        int size;
    } cases[] = {
        {" xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"qv2:JobRecord[3]\"", 3},
        {" xsi:type=\"SOAP-ENC:Array\"", 2},
        {"", 2},
    };
    for (const Case &c : cases) {
        peer.push(soapAnswer("<qv2:listAllJobsResponse><return" + c.attrs + ">" + item +
                             "</return></qv2:listAllJobsResponse>"));
        qv2__listAllJobsResponse out;
        ASSERT_EQ(soap_call_qv2__listAllJobs(&ctx, url.c_str(), nullptr, 7, 0, 10, &out), SOAP_OK) << c.attrs;
        ASSERT_EQ(out._return.__size, c.size) << c.attrs;
        EXPECT_STREQ(out._return.__ptr[0].jobid, "A");
        EXPECT_STREQ(out._return.__ptr[1].jobid, "B");
        if (c.size == 3) {
            EXPECT_EQ(out._return.__ptr[2].jobid, nullptr);
            EXPECT_EQ(out._return.__ptr[2].progress, 0);
        }
    }
    // items beyond the declared count are not stored; a wrong item type is a mismatch
    peer.push(soapAnswer("<qv2:listAllJobsResponse><return xsi:type=\"SOAP-ENC:Array\" "
                         "SOAP-ENC:arrayType=\"qv2:JobRecord[1]\">" +
                         item + "</return></qv2:listAllJobsResponse>"));
    // One record is declared and two are sent: the second is dropped without an error and the size
    // stays 1.
    qv2__listAllJobsResponse out;
    ASSERT_EQ(Runtime(soap_call_qv2__listAllJobs(&ctx, url.c_str(), nullptr, 7, 0, 10, &out)), 0);
    ASSERT_EQ(out._return.__size, 1);
    EXPECT_STREQ(out._return.__ptr[0].jobid, "A");
    peer.push(soapAnswer("<qv2:listAllJobsResponse><return xsi:type=\"SOAP-ENC:Array\" "
                         "SOAP-ENC:arrayType=\"qv2:UserRecord[1]\">" +
                         item + "</return></qv2:listAllJobsResponse>"));
    // The items call themselves JobRecord while the array declares UserRecord, which is enough to
    // fail with a type mismatch.
    EXPECT_EQ(Runtime(soap_call_qv2__listAllJobs(&ctx, url.c_str(), nullptr, 7, 0, 10, &out)), 4);
}

// Real failures and the runtime error numbers they give.
TEST_F(Protocol, FailuresGiveTheirRuntimeNumbers)
{
    struct Case {
        const char *what;
        Reply reply;
        int expected;
    };
    Reply eof;
    eof.closeWithoutAnswer = true;
    Reply truncated;
    truncated.bytes = resultAnswer("closeSession", 1);
    // The head still promises the full length but the last 30 bytes do not come, so the reader
    // meets the end of the connection inside the answer.
    truncated.closeAfterBytes = truncated.bytes.size() - 30;
    // The fault code decides the number, not the HTTP status: the same Server fault gives 2 with
    // status 200 too. The words "not implemented" in a plain client fault do not make it 13.
    // Status codes that carry no SOAP, such as 404 and 302, give 21. A connection that ends early
    // gives -1, whether nothing or a part of the answer came.
    const Case cases[] = {
        {"server fault", {soapFault("SOAP-ENV:Server", "boom")}, 2},
        {"client fault", {soapFault("SOAP-ENV:Client", "bad")}, 1},
        {"must understand", {soapFault("SOAP-ENV:MustUnderstand", "h")}, 8},
        {"version mismatch", {soapFault("SOAP-ENV:VersionMismatch", "v")}, 26},
        {"other fault code", {soapFault("qv2:Whatever", "w")}, 12},
        {"not implemented", {notImplementedFault("closeSession")}, 13},
        {"client fault that merely mentions the words", {soapFault("SOAP-ENV:Client", "not implemented")}, 1},
        {"fault with status 200",
         {httpResponse(200, soapEnvelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server"
                                         "</faultcode></SOAP-ENV:Fault>"))},
         2},
        // gSOAP reports a body it cannot read by its HTTP status; for the statuses
        // that carry SOAP that is an element mismatch (QV_ERR_INVALID_ARG either way)
        {"fault cut off inside an element: malformed", {soapAnswer("<SOAP-ENV:Fault><faultcode><x>", 500)}, 5},
        {"another element with status 500", {soapAnswer("<qv2:somethingElse/>", 500)}, 3},
        {"HTTP 404", {httpResponse(404, "not here", "text/plain")}, 21},
        {"HTTP 302", {httpResponse(302, "", "text/plain")}, 21},
        {"malformed XML", {httpResponse(200, "<?xml version=\"1.0\"?><SOAP-ENV:Envelope><<<")}, 5},
        {"gzip answer",
         {"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Encoding: gzip\r\n"
          "Content-Length: 4\r\n\r\nxxxx"},
         23},
        {"closed without answer", eof, -1},
        {"answer cut short", truncated, -1},
    };
    // One context goes through the whole table, so a failure must also leave it fit for the next
    // call.
    for (const Case &c : cases) {
        peer.push(c.reply);
        int result = 0;
        EXPECT_EQ(Runtime(soap_call_qv2__closeSession(&ctx, url.c_str(), nullptr, 7, &result)), c.expected) << c.what;
    }
    const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort());
    int result = 0;
    // A refused connection has a number of its own, 20, apart from the -1 of a connection that was
    // made and then lost.
    EXPECT_EQ(Runtime(soap_call_qv2__closeSession(&ctx, closed.c_str(), nullptr, 7, &result)), 20);
}

TEST_F(Protocol, ChunkedAndContinuedAnswersAreRead)
{
    const std::string body = soapEnvelope("<qv2:closeSessionResponse><result>5</result></qv2:closeSessionResponse>");
    // Pieces of 9 bytes put chunk borders inside tags and names, so the parser must see one
    // continuous text.
    peer.push(httpChunkedResponse(200, body, 9));
    int result = 0;
    ASSERT_EQ(soap_call_qv2__closeSession(&ctx, url.c_str(), nullptr, 7, &result), SOAP_OK);
    EXPECT_EQ(result, 5);
    // The interim answer has its own head and blank line; the reader has to skip it and take the
    // 200 after it.
    peer.push("HTTP/1.1 100 Continue\r\n\r\n" + httpResponse(200, body));
    // Cleared so that the 5 of the call before cannot pass for this one's answer.
    result = 0;
    ASSERT_EQ(soap_call_qv2__closeSession(&ctx, url.c_str(), nullptr, 7, &result), SOAP_OK);
    EXPECT_EQ(result, 5);
    // a missing child leaves the default
    peer.push(soapAnswer("<qv2:closeSessionResponse></qv2:closeSessionResponse>"));
    // Starts at a value the answer does not contain: the 0 afterwards shows that the call wrote
    // the default and did not leave the variable alone.
    result = 9;
    ASSERT_EQ(soap_call_qv2__closeSession(&ctx, url.c_str(), nullptr, 7, &result), SOAP_OK);
    EXPECT_EQ(result, 0);
}

// ---- opening and closing -------------------------------------------------------

TEST(Open, RefusedArgumentsSendNothing)
{
    ScriptedPeer peer;
    // A handle that is neither null nor real, so that finding null afterwards proves the refused
    // open wrote to it. It is set again further down for the same reason.
    QVSessionHandle h = reinterpret_cast<QVSessionHandle>(0x1);
    EXPECT_EQ(QVOpenSession(peer.endpoint().c_str(), "u", "p", "", nullptr, false, false), QV_ERR_INVALID_ARG);
    EXPECT_EQ(QVOpenSession(peer.endpoint().c_str(), "", "p", "", &h, false, false), QV_ERR_INVALID_ARG);
    EXPECT_EQ(h, nullptr);
    h = reinterpret_cast<QVSessionHandle>(0x1);
    EXPECT_EQ(QVOpenSession(peer.endpoint().c_str(), nullptr, "p", "", &h, false, false), QV_ERR_INVALID_ARG);
    EXPECT_EQ(QVOpenSession(peer.endpoint().c_str(), "u", nullptr, "", &h, false, false), QV_ERR_INVALID_ARG);
    // 300 characters, too long for a server name; both opens refuse it before they connect.
    const std::string tooLong(300, 'h');
    EXPECT_EQ(QVOpenSession(tooLong.c_str(), "u", "p", "", &h, false, false), QV_ERR_INVALID_ARG);
    EXPECT_EQ(QVOpenSessionInternal(tooLong.c_str(), &h), QV_ERR_INVALID_ARG);
    EXPECT_EQ(QVOpenSessionInternal(peer.endpoint().c_str(), nullptr), QV_ERR_INVALID_ARG);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(QVCloseSession(nullptr), QV_ERR_INVALID_ARG);
    EXPECT_TRUE(peer.requests().empty());
    // Counted apart from the requests, as a connection opened and dropped without a request would
    // not show in the list above.
    EXPECT_EQ(peer.connectionCount(), 0u);
}

// One script of server answers, played to both ways of opening. The two results are kept apart
// because they differ for some answers: a refused login is QV_ERR_LOGIN for one and QV_ERR_FAILED
// for the other.
struct OpenCase {
    const char *what;
    std::vector<std::string> answers;
    QVResult open;     // QVOpenSession
    QVResult internal; // QVOpenSessionInternal
    // Trace lines expected. A call that fails leaves one; an answer that was read well but turned
    // down, such as a wrong version or session number 0, leaves none.
    int traces;
};

TEST(Open, OutcomesOfVersionAndLogin)
{
    // "2.10" passes and "2.0" does not, though as decimal fractions they are close. Rows that end
    // at the version hold a single answer, since no login is expected after it.
    const OpenCase cases[] = {
        {"compatible 2.10", {versionAnswer("2.10"), loginAnswer(5)}, QV_OK, QV_OK, 0},
        {"version 2.0", {versionAnswer("2.0")}, QV_ERR_VERSION, QV_ERR_VERSION, 0},
        {"version 3.0", {versionAnswer("3.0")}, QV_ERR_VERSION, QV_ERR_VERSION, 0},
        {"no version text",
         {soapAnswer("<qv2:getQVSoapServerVerResponse></qv2:getQVSoapServerVerResponse>")},
         QV_ERR_VERSION,
         QV_ERR_VERSION,
         0},
        {"version not implemented",
         {notImplementedFault("getQVSoapServerVer")},
         QV_ERR_VERSION,
         QV_ERR_NOT_IMPLEMENTED,
         1},
        {"version server fault", {soapFault("SOAP-ENV:Server", "x")}, QV_ERR_VERSION, QV_ERR_FAILED, 1},
        {"version HTTP 404", {httpResponse(404, "", "text/plain")}, QV_ERR_CALL, QV_ERR_CALL, 1},
        {"login refused", {versionAnswer(), loginAnswer(0)}, QV_ERR_LOGIN, QV_ERR_FAILED, 0},
        {"login server fault", {versionAnswer(), soapFault("SOAP-ENV:Server", "x")}, QV_ERR_FAILED, QV_ERR_FAILED, 1},
        {"login client fault", {versionAnswer(), soapFault("SOAP-ENV:Client", "x")}, QV_ERR_SOAP, QV_ERR_SOAP, 1},
        {"login not implemented",
         {versionAnswer(), notImplementedFault("openSession")},
         QV_ERR_NOT_IMPLEMENTED,
         QV_ERR_NOT_IMPLEMENTED,
         1},
        {"login unreadable",
         {versionAnswer(), soapAnswer("<qv2:openSessionResponse><session>abc</session></qv2:openSessionResponse>")},
         QV_ERR_INVALID_ARG,
         QV_ERR_INVALID_ARG,
         1},
    };
    for (const OpenCase &c : cases) {
        for (bool internal : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (internal ? " (internal)" : ""));
            ScriptedPeer peer;
            for (std::string a : c.answers) {
                if (internal) { // the credential-less login answers its own element, its length to match
                    HttpRequest answer = parseRequest(a);
                    std::string &body = answer.body;
                    // Replaces the 19 characters of the name in the start tag and in the end tag.
                    // The loop ends because the longer name no longer contains the one searched
                    // for. An answer to the version question has no match and keeps its text.
                    for (size_t p; (p = body.find("openSessionResponse")) != std::string::npos;)
                        body.replace(p, 19, "openSessionInternalResponse");
                    // Keeps the head with its closing blank line, hence + 4; the changed body is
                    // put back after the length is corrected.
                    a = a.substr(0, a.find("\r\n\r\n") + 4);
                    // 16 is the length of "Content-Length: ", so this points at the first digit.
                    // Each replaced name is 8 characters longer, so a start and an end tag add 16
                    // bytes, and with the old length the reader would stop short.
                    const size_t length = a.find("Content-Length: ") + 16;
                    a.replace(length, a.find("\r\n", length) - length, std::to_string(body.size()));
                    a += body;
                }
                peer.push(a);
            }
            // Made anew for each run, so its text holds the lines of this one open.
            TraceRecorder trace;
            QVSessionHandle h = reinterpret_cast<QVSessionHandle>(0x1);
            const QVResult r = internal ? QVOpenSessionInternal(peer.endpoint().c_str(), &h)
                                        : QVOpenSession(peer.endpoint().c_str(), "u", "p", "", &h, false, false);
            EXPECT_EQ(r, internal ? c.internal : c.open);
            EXPECT_EQ(trace.Text(),
                      TraceRecorder::Lines(internal ? "QVOpenSessionInternal" : "QVOpenSession", c.traces));
            if (r == QV_OK) {
                ASSERT_NE(h, nullptr);
                // No logout answer is queued, so the result is not checked; the call is there to
                // release the session's record.
                QVCloseSession(h);
            } else {
                EXPECT_EQ(h, nullptr);
            }
        }
    }
}

TEST(Open, UnreachableServerIsACallFailure)
{
    // A port with no listener: the connection is refused at once, so there is no waiting for a
    // timeout.
    const std::string server = "127.0.0.1:" + std::to_string(closedPort());
    QVSessionHandle h = nullptr;
    TraceRecorder trace;
    EXPECT_EQ(QVOpenSession(server.c_str(), "u", "p", "", &h, false, false), QV_ERR_CALL);
    EXPECT_EQ(QVOpenSessionInternal(server.c_str(), &h), QV_ERR_CALL);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(trace.Text(), TraceRecorder::Lines("QVOpenSession") + TraceRecorder::Lines("QVOpenSessionInternal"));
}

TEST(Close, InternalSessionsSendNoLogout)
{
    ScriptedPeer peer;
    peer.push(versionAnswer());
    peer.push(loginAnswer(3, "openSessionInternal"));
    QVSessionHandle h = nullptr;
    ASSERT_EQ(QVOpenSessionInternal(peer.endpoint().c_str(), &h), QV_OK);
    EXPECT_EQ(h->uiLanguage, "");
    // Not being registered is what the close goes by: it refuses and sends no logout, so the peer
    // still counts the two requests of the open.
    EXPECT_FALSE(qv::SessionRegistry::Contains(*h));
    EXPECT_EQ(QVCloseSession(h), QV_ERR_INVALID_ARG);
    EXPECT_EQ(peer.requests().size(), 2u);
}

// Two things end separately. The record behind the handle goes with the first close, whatever
// becomes of the logout. The registration, kept by server address and session number, goes once
// the server has answered, as it may still hold the session until then.
TEST(Close, FailedLogoutReleasesTheRecordButKeepsTheRegistration)
{
    ScriptedPeer peer;
    const std::string url = "http://" + peer.endpoint();
    QVSessionHandle h = openOn(peer, 4242);
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(qv::SessionRegistry::Contains(url, 4242));
    TraceRecorder trace;
    Reply gone;
    gone.closeWithoutAnswer = true; // the logout gets no answer
    peer.push(gone);
    EXPECT_EQ(QVCloseSession(h), QV_ERR_FAILED);
    EXPECT_EQ(trace.Text(), TraceRecorder::Lines("QVCloseSession"));
    EXPECT_TRUE(qv::SessionRegistry::Contains(url, 4242));
    EXPECT_EQ(QVCloseSession(h), QV_ERR_INVALID_ARG) << "the record is gone with the first close";

    // a later session of the same server with the same number closes it for good
    h = openOn(peer, 4242);
    ASSERT_NE(h, nullptr);
    // A result of 0 still counts as closed: that an answer came is what matters.
    peer.push(resultAnswer("closeSession", 0)); // the result is not examined
    EXPECT_EQ(QVCloseSession(h), QV_OK);
    EXPECT_FALSE(qv::SessionRegistry::Contains(url, 4242));
}

// Two servers may give out the same number; each session is still its own.
TEST(Close, SameNumberOnTwoServersAreTwoRegistrations)
{
    ScriptedPeer first, second;
    // Both servers hand out 7. Were sessions registered by number alone, closing the first would
    // remove the entry of the second too, and its close would be refused without a logout.
    QVSessionHandle a = openOn(first, 7), b = openOn(second, 7);
    ASSERT_TRUE(a && b);
    first.push(resultAnswer("closeSession", 1));
    second.push(resultAnswer("closeSession", 1));
    EXPECT_EQ(QVCloseSession(a), QV_OK);
    EXPECT_EQ(QVCloseSession(b), QV_OK);
    // Version, login and logout make three.
    ASSERT_EQ(second.requests().size(), 3u) << "the second session's logout was sent";
    EXPECT_EQ(requestElement(second.requests().back()),
              "<qv2:closeSession><session xsi:type=\"xsd:int\">7</session></qv2:closeSession>");
}

// A handle that was closed, or never returned by an open, is refused by
// every function that takes one, and never read.
TEST(Handles, ClosedAndForeignHandlesAreRefused)
{
    ScriptedPeer peer;
    QVSessionHandle closed = openOn(peer, 31, true);
    ASSERT_NE(closed, nullptr);
    ASSERT_EQ(closeOn(peer, closed), QV_OK);
    // Memory that is no session but readable and suitably aligned, filled with a pattern so that
    // taking it for a record would give nonsense values. The handle has to be looked up by its
    // address, not judged by what it points to.
    alignas(16) static unsigned char garbage[4096];
    std::memset(garbage, 0xA5, sizeof garbage);
    const QVSessionHandle foreign = reinterpret_cast<QVSessionHandle>(garbage);
    // Taken after the first session's open and close, so that equality at the end shows the
    // refused calls sent nothing.
    const size_t sent = peer.requests().size();
    for (QVSessionHandle h : {closed, foreign}) {
        EXPECT_EQ(QVCloseSession(h), QV_ERR_INVALID_ARG);
        EXPECT_EQ(QVPauseJob(h, "J1"), QV_ERR_INVALID_ARG);
        EXPECT_EQ(QVProcessJob(h, "J1"), QV_ERR_INVALID_ARG);
        int code = -1;
        // This function answers a bad handle with QV_ERR_CALL where its neighbours give
        // QV_ERR_INVALID_ARG, and it leaves the output alone.
        EXPECT_EQ(QVGetStatus(h, "J1", &code), QV_ERR_CALL);
        EXPECT_EQ(code, -1);
        EXPECT_EQ(QVSetProgressCallback(h, nullptr, nullptr), QV_ERR_INVALID_ARG);
    }
    EXPECT_EQ(peer.requests().size(), sent);
}

TEST(Open, TwoOpensAreIndependentSessions)
{
    ScriptedPeer peer;
    QVSessionHandle a = openOn(peer, 101);
    QVSessionHandle b = openOn(peer, 102);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    const std::string url = "http://" + peer.endpoint();
    EXPECT_TRUE(qv::SessionRegistry::Contains(url, 101));
    EXPECT_TRUE(qv::SessionRegistry::Contains(url, 102));
    EXPECT_EQ(closeOn(peer, a), QV_OK);
    EXPECT_FALSE(qv::SessionRegistry::Contains(url, 101));
    EXPECT_TRUE(qv::SessionRegistry::Contains(url, 102));
    EXPECT_EQ(closeOn(peer, b), QV_OK);
    // The last logout names 102, so the second session kept its own number after the first was
    // closed.
    EXPECT_EQ(requestElement(peer.requests().back()),
              "<qv2:closeSession><session xsi:type=\"xsd:int\">102</session></qv2:closeSession>");
}

TEST(Open, SessionsOpenAndCloseOnManyThreads)
{
    ScriptedPeer peerA, peerB;
    // The answers for all rounds are queued before the threads start, in the order the calls use
    // them: version, login, logout. Each thread has a peer to itself, so neither can take an
    // answer meant for the other.
    constexpr int kRounds = 20;
    for (int i = 0; i < kRounds; ++i) {
        peerA.push(versionAnswer());
        peerA.push(loginAnswer(500 + i));
        peerA.push(resultAnswer("closeSession", 1));
        peerB.push(versionAnswer());
        peerB.push(loginAnswer(600 + i));
        peerB.push(resultAnswer("closeSession", 1));
    }
    auto worker = [](ScriptedPeer *peer, int *failures) {
        for (int i = 0; i < kRounds; ++i) {
            QVSessionHandle h = nullptr;
            // The close is skipped when the open failed, and a round counts as one failure at
            // most.
            if (QVOpenSession(peer->endpoint().c_str(), "u", "p", "", &h, false, false) != QV_OK ||
                QVCloseSession(h) != QV_OK)
                ++*failures;
        }
    };
    // One counter per thread, read after both joins, so they need no lock.
    int failA = 0, failB = 0;
    std::thread a(worker, &peerA, &failA), b(worker, &peerB, &failB);
    a.join();
    b.join();
    EXPECT_EQ(failA + failB, 0);
}

// ---- the call frame --------------------------------------------------------------

// An export of the tests' own that honours the session's copy mode.
const qv::ExportSettings kCopyModeExport{"QVTestExport", true};

TEST(CallFrame, NullHandleLoggedOutSessionAndExceptions)
{
    // Counts how often a body runs: a refused call must not reach it, so it stays 0 to the end.
    // The throwing bodies below do not touch it.
    int bodies = 0;
    auto body = [&](qv::Call &) {
        ++bodies;
        return QV_OK;
    };
    EXPECT_EQ(qv::RunExport(nullptr, kCopyModeExport, body), QV_ERR_INVALID_ARG);
    // The settings can name the result for a refused handle, so the same null handle gives
    // QV_ERR_CALL here and QV_ERR_INVALID_ARG above.
    const qv::ExportSettings callOnBadArg{"QVTestExport", false, QV_ERR_CALL, QV_ERR_CALL};
    EXPECT_EQ(qv::RunExport(nullptr, callOnBadArg, body), QV_ERR_CALL);

    ScriptedPeer peer;
    for (bool copy : {false, true}) {
        QVSessionHandle h = openOn(peer, 77, copy);
        ASSERT_NE(h, nullptr);
        // Number 0 marks a session as not logged in. The real one is put back before anything
        // else, since the logout at the end has to send it.
        const int saved = h->sessionId;
        h->sessionId = 0;
        EXPECT_EQ(qv::RunExport(h, kCopyModeExport, body), QV_ERR_INVALID_ARG);
        h->sessionId = saved;
        EXPECT_EQ(bodies, 0);

        TraceRecorder trace;
        EXPECT_EQ(qv::RunExport(h, kCopyModeExport,
                                [&](qv::Call &c) -> QVResult {
                                    // The frame makes a private context when the export honours
                                    // copy mode and the session was opened with it; here the
                                    // export does, so the session decides.
                                    EXPECT_EQ(c.OnPrivateCopy(), copy);
                                    throw std::runtime_error("inside");
                                }),
                  QV_ERR_EXCEPTION);
        EXPECT_EQ(trace.Text(), TraceRecorder::Lines("QVTestExport"));
        EXPECT_EQ(closeOn(peer, h), QV_OK);
    }
}

// An open whose body throws: the result reached so far (nothing decided:
// QV_ERR_INVALID_ARG) after its trace line, no handle, and this thread's
// last failed open says what was caught.
TEST(CallFrame, AnOpenThatThrowsHandsOutNoHandle)
{
    // Its own address serves as a value that is not null, so the frame must have cleared it.
    QVSessionHandle h = reinterpret_cast<QVSessionHandle>(&h);
    TraceRecorder trace;
    EXPECT_EQ(qv::RunOpen(&h, qv::Export::QVOpenSessionInternal,
                          [](qv::Opening &opening) -> QVResult {
                              // The session already exists when the body throws, the point at
                              // which a half-made one could be handed out by mistake.
                              opening.session = std::make_shared<QVSession>();
                              throw std::runtime_error("inside");
                          }),
              QV_ERR_INVALID_ARG);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(trace.Text(), TraceRecorder::Lines("QVOpenSessionInternal"));
    // A failed open leaves no handle to ask, so the text is fetched with null.
    EXPECT_STREQ(QVGetLastErrorText(nullptr), "exception caught: inside");
    EXPECT_EQ(qv::RunOpen(nullptr, qv::Export::QVOpenSession, [](qv::Opening &) { return QV_OK; }), QV_ERR_INVALID_ARG);
}

// A session that is not logged in is released by its close all the same.
TEST(CallFrame, CloseReleasesASessionThatIsNotLoggedIn)
{
    // Number 0 means not logged in. Nothing is sent in this test, so no server has to listen at
    // the address.
    LocalSession local("http://127.0.0.1:9", 0);
    const QVSessionHandle h = local.Handle();
    int bodies = 0;
    EXPECT_EQ(qv::RunClose(h,
                           [&](qv::Call &) {
                               ++bodies;
                               return QV_OK;
                           }),
              QV_ERR_INVALID_ARG);
    // There is nothing to log out of, so the body is skipped and the call reports an invalid
    // argument; the record is released even so.
    EXPECT_EQ(bodies, 0);
    EXPECT_EQ(qv::LiveSessions::Find(h), nullptr);
    EXPECT_STREQ(QVGetLastErrorText(h), "") << "a closed handle keeps no text";
}

// A logout that throws: QV_ERR_EXCEPTION after the trace line, and the
// record stays, as whether the server let the session go is not known.
TEST(CallFrame, CloseThatThrowsKeepsTheSession)
{
    // Logged in under number 5, so the body does run, unlike in the test above.
    LocalSession local("http://127.0.0.1:9", 5);
    const QVSessionHandle h = local.Handle();
    TraceRecorder trace;
    EXPECT_EQ(qv::RunClose(h, [](qv::Call &) -> QVResult { throw std::runtime_error("inside"); }), QV_ERR_EXCEPTION);
    EXPECT_EQ(trace.Text(), TraceRecorder::Lines("QVCloseSession"));
    // Still among the live sessions, which is also why its error text can be read in the next
    // line.
    EXPECT_NE(qv::LiveSessions::Find(h), nullptr);
    EXPECT_STREQ(QVGetLastErrorText(h), "exception caught: inside");
}

// The local frame: what the row says of the handle, and a caught exception.
TEST(CallFrame, LocalExportsTakeTheirHandleAsTheirRowSays)
{
    using qv::LocalExport;
    LocalSession local("http://127.0.0.1:9", 5);
    // The local session is destroyed when the lambda returns, so the handle that comes out names a
    // session that is already gone.
    const QVSessionHandle closed = [] {
        LocalSession gone("http://127.0.0.1:9", 6);
        return gone.Handle();
    }();
    // Points at itself to begin with, so a body that was handed null can be told from one that did
    // not run.
    QVSession *seen = reinterpret_cast<QVSession *>(&seen);
    auto defaults = [&](QVSession *session) {
        seen = session;
        return QV_OK;
    };
    // Null is a meaningful handle for this export: it selects the process's defaults, and the body
    // receives the null.
    EXPECT_EQ(qv::RunLocal<LocalExport::QVSetTimeouts>(nullptr, defaults), QV_OK);
    EXPECT_EQ(seen, nullptr) << "kProcessDefaults: the body sets the process's defaults";
    EXPECT_EQ(qv::RunLocal<LocalExport::QVSetTimeouts>(local.Handle(), defaults), QV_OK);
    EXPECT_EQ(seen, local.Handle());

    int bodies = 0;
    auto onSession = [&](QVSession &) {
        ++bodies;
        return QV_OK;
    };
    EXPECT_EQ(qv::RunLocal<LocalExport::QVCancelTransfer>(nullptr, onSession), QV_ERR_INVALID_ARG);
    // Accepting null does not extend to a closed handle: that one is refused before the body, or
    // it would pass for the process's defaults.
    EXPECT_EQ(qv::RunLocal<LocalExport::QVSetTimeouts>(closed, defaults), QV_ERR_INVALID_ARG);
    EXPECT_EQ(qv::RunLocal<LocalExport::QVCancelTransfer>(closed, onSession), QV_ERR_INVALID_ARG);
    EXPECT_EQ(bodies, 0);
    EXPECT_EQ(qv::RunLocal<LocalExport::QVCancelTransfer>(local.Handle(), onSession), QV_OK);
    EXPECT_EQ(bodies, 1);

    TraceRecorder trace;
    // Makes a body that throws but has the return type of its argument, so one helper covers
    // exports that return a result, a pointer, a text or a bool.
    auto throws = [](auto result) { return [result]() -> decltype(result) { throw std::bad_alloc(); }; };
    // Each return type has its own value for a caught exception: QV_ERR_EXCEPTION, a null pointer,
    // an empty text and false. The text is "" and not null, so a caller may print it.
    EXPECT_EQ(qv::RunLocal<LocalExport::QVSetUploadAccount>(throws(QVResult{QV_OK})), QV_ERR_EXCEPTION);
    EXPECT_EQ(qv::RunLocal<LocalExport::QVContactsCreate>(throws(static_cast<CContacts *>(nullptr))), nullptr);
    EXPECT_STREQ(qv::RunLocal<LocalExport::QVGetLastErrorText>(throws(static_cast<const char *>("x"))), "");
    EXPECT_FALSE(qv::RunLocal<LocalExport::QVIsJobActive>(throws(true)));
    EXPECT_EQ(qv::RunLocal<LocalExport::QVCancelTransfer>(local.Handle(),
                                                          [](QVSession &) -> QVResult { throw std::bad_alloc(); }),
              QV_ERR_EXCEPTION);
    EXPECT_EQ(trace.Text(), "") << "no call to the server failed";
}

TEST(CallFrame, KeptTextsOutliveThePrivateCopy)
{
    ScriptedPeer peer;
    QVSessionHandle h = openOn(peer, 9, true);
    ASSERT_NE(h, nullptr);
    const char *kept = nullptr;
    peer.push(soapAnswer("<qv2:getNotesResponse><notesXML>&lt;n/&gt;</notesXML></qv2:getNotesResponse>"));
    EXPECT_EQ(qv::RunExport(h, kCopyModeExport,
                            [&](qv::Call &c) {
                                char *notes = nullptr;
                                if (!c.Send(soap_call_qv2__getNotes, c.SessionId(), "J", &notes))
                                    return c.Failed();
                                // The decoded text lies in the private context's memory and goes
                                // with it when the call ends. Keep gives a pointer that stays
                                // readable after that.
                                kept = c.Keep(notes);
                                return QV_OK;
                            }),
              QV_OK);
    ASSERT_NE(kept, nullptr);
    EXPECT_STREQ(kept, "<n/>"); // read after the copy was released (ASan would object otherwise)
    EXPECT_EQ(closeOn(peer, h), QV_OK);
}

// What a private context of a copy-mode call must be when the call starts:
// none of the session's connection, nothing of an earlier call's transfer,
// memory or error, and the session's hooks.
void expectFreshContext(const QVSession &s, struct soap *ctx)
{
    EXPECT_NE(ctx, &s.soap);
    EXPECT_FALSE(soap_valid_socket(ctx->socket));
    EXPECT_EQ(ctx->ssl, nullptr);
    EXPECT_EQ(ctx->error, SOAP_OK);
    EXPECT_EQ(ctx->alist, nullptr) << "memory of an earlier call";
    EXPECT_EQ(ctx->fault, nullptr);
    EXPECT_EQ(ctx->dime.first, nullptr);
    EXPECT_EQ(ctx->dime.list, nullptr);
    EXPECT_EQ(ctx->mime.first, nullptr);
    // Asks the transfer code as well, since the list pointers checked above do not cover what it
    // keeps of its own.
    EXPECT_TRUE(qv::DimeTransferIdle(ctx)) << "a transfer of an earlier call is still linked";
    EXPECT_EQ(ctx->fdimereadopen, s.soap.fdimereadopen);
    EXPECT_EQ(ctx->fdimeread, s.soap.fdimeread);
    EXPECT_EQ(ctx->fdimereadclose, s.soap.fdimereadclose);
    EXPECT_EQ(ctx->fdimewriteopen, s.soap.fdimewriteopen);
    EXPECT_EQ(ctx->fdimewrite, s.soap.fdimewrite);
    EXPECT_EQ(ctx->fdimewriteclose, s.soap.fdimewriteclose);
    EXPECT_EQ(ctx->fpreparefinalsend, s.soap.fpreparefinalsend);
    EXPECT_EQ(ctx->omode, s.soap.omode);
    EXPECT_EQ(ctx->imode, s.soap.imode);
}

TEST(CallFrame, OverlappingCopyModeCallsNeverShareAContext)
{
    ScriptedPeer peer;
    QVSessionHandle h = openOn(peer, 9, true);
    ASSERT_NE(h, nullptr);
    constexpr int kCalls = 4;
    for (int round = 0; round < 2; ++round) { // the second round runs on the contexts the first left ready
        SCOPED_TRACE(round);
        for (int i = 0; i < kCalls; ++i)
            peer.push(resultAnswer("pauseJob", 1));
        // These three make the calls overlap: all wait inside their bodies until the last has come
        // in. Without that they could run one after another on a single context, and the
        // comparison below would prove nothing.
        std::mutex lock;
        std::condition_variable allIn;
        int inside = 0;
        // Sized before the threads start and written at one index per thread, so it needs no lock.
        std::vector<struct soap *> used(kCalls, nullptr);
        std::vector<std::thread> threads;
        for (int t = 0; t < kCalls; ++t)
            threads.emplace_back([&, t] {
                EXPECT_EQ(qv::RunExport(h, kCopyModeExport,
                                        [&](qv::Call &c) {
                                            used[static_cast<size_t>(t)] = c.Context();
                                            expectFreshContext(*h, c.Context());
                                            {
                                                // Every call is inside before any sends.
                                                std::unique_lock<std::mutex> hold(lock);
                                                // The last one in wakes the others. The count has to
                                                // reach kCalls, so it must equal the number of
                                                // threads started, or the wait does not end.
                                                if (++inside == kCalls)
                                                    allIn.notify_all();
                                                allIn.wait(hold, [&] { return inside == kCalls; });
                                            }
                                            int r = 0;
                                            return c.Send(soap_call_qv2__pauseJob, c.SessionId(), "J", &r) ? QV_OK
                                                                                                           : c.Failed();
                                        }),
                          QV_OK);
            });
        for (std::thread &t : threads)
            t.join();
        // A sorted copy, because std::unique finds neighbouring duplicates only.
        std::vector<struct soap *> distinct = used;
        std::sort(distinct.begin(), distinct.end());
        EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << "two calls on one context";
        for (struct soap *ctx : used)
            EXPECT_NE(ctx, &h->soap);
        // Still 4 after the second round: it took the ready contexts and returned them. Had it
        // made new ones beside them, there would be 8.
        EXPECT_EQ(h->privateContexts.Ready(), static_cast<size_t>(kCalls)) << "each came back ready";
    }
    EXPECT_EQ(closeOn(peer, h), QV_OK);
}

TEST(CallFrame, APooledContextStartsEachCallClean)
{
    ScriptedPeer peer;
    QVSessionHandle h = openOn(peer, 9, true);
    ASSERT_NE(h, nullptr);
    const std::string file = ::testing::TempDir() + "qv2-pool-upload";
    {
        std::FILE *f = std::fopen(file.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("attachment", f);
        std::fclose(f);
    }
    struct soap *first = nullptr, *second = nullptr;
    // A call that decodes an answer and leaves memory on its context.
    peer.push(soapAnswer("<qv2:getNotesResponse><notesXML>n</notesXML></qv2:getNotesResponse>"));
    EXPECT_EQ(qv::RunExport(h, kCopyModeExport,
                            [&](qv::Call &c) {
                                // Kept to compare the address with the next call's. The context
                                // stays in the pool between the two calls, so an equal address
                                // means the same context and not memory used again.
                                first = c.Context();
                                char *notes = nullptr;
                                (void)soap_malloc(c.Context(), 100);
                                return c.Send(soap_call_qv2__getNotes, c.SessionId(), "J", &notes) ? QV_OK : c.Failed();
                            }),
              QV_OK);
    EXPECT_EQ(h->privateContexts.Ready(), 1u);
    // The next call gets that context again, with none of it left.
    EXPECT_EQ(qv::RunExport(h, kCopyModeExport,
                            [&](qv::Call &c) {
                                second = c.Context();
                                expectFreshContext(*h, c.Context());
                                // It leaves the upload hooks and an attachment linked, as no export does.
                                qv2__base64Binary att{};
                                // Links an attachment to the context and opens its file, and the
                                // body then returns without sending, so the transfer is still
                                // under way when the context comes back.
                                EXPECT_EQ(qv::DimeOpenUploadFile(c.Context(), &att, file.c_str()), SOAP_OK);
                                EXPECT_FALSE(qv::DimeTransferIdle(c.Context()));
                                // Closes the file by hand, as no send will do it. The attachment
                                // stays linked to the context, which is what the pool has to
                                // notice.
                                std::fclose(reinterpret_cast<std::FILE *>(att.__ptr));
                                return QV_OK;
                            }),
              QV_OK);
    EXPECT_EQ(second, first) << "the ready context was not used";
    // The pool was left with none: a context whose transfer has not ended is dropped, because the
    // next call would send that attachment with its own message.
    EXPECT_EQ(h->privateContexts.Ready(), 0u) << "a context with a transfer left on it was kept";
    // A failed call: its error and its broken connection stay with it.
    TraceRecorder trace;
    peer.push(soapFault("SOAP-ENV:Server", "x"));
    EXPECT_EQ(qv::RunExport(h, kCopyModeExport,
                            [&](qv::Call &c) {
                                // Runs on a newly made context, the pool being empty. The call
                                // after it checks that the error left by this fault does not reach
                                // the next body.
                                expectFreshContext(*h, c.Context());
                                int r = 0;
                                return c.Send(soap_call_qv2__pauseJob, c.SessionId(), "J", &r) ? QV_OK : c.Failed();
                            }),
              QV_ERR_CALL);
    EXPECT_EQ(qv::RunExport(h, kCopyModeExport,
                            [&](qv::Call &c) {
                                expectFreshContext(*h, c.Context());
                                return QV_OK;
                            }),
              QV_OK);
    std::remove(file.c_str());
    EXPECT_EQ(closeOn(peer, h), QV_OK);
}

TEST(CallFrame, SettingsMadeAfterTheOpenReachPooledContexts)
{
    ScriptedPeer peer;
    QVSessionHandle h = openOn(peer, 9, true);
    ASSERT_NE(h, nullptr);
    struct soap *pooled = nullptr;
    EXPECT_EQ(qv::RunExport(h, kCopyModeExport,
                            [&](qv::Call &c) {
                                pooled = c.Context();
                                return QV_OK;
                            }),
              QV_OK);
    // The test needs a context made before the settings change below; one made afterwards would
    // show the new values in any case.
    ASSERT_EQ(h->privateContexts.Ready(), 1u);
    // A setting of the session's context made later, between calls.
    h->soap.maxlevel = 77;
    // Changed on the session's context directly, without telling the pool. The next call must
    // still see 77 and 1, so a pooled context is matched to the session's settings when it is
    // taken.
    h->soap.connect_flags = 1;
    EXPECT_EQ(qv::RunExport(h, kCopyModeExport,
                            [&](qv::Call &c) {
                                EXPECT_EQ(c.Context()->maxlevel, 77u);
                                EXPECT_EQ(c.Context()->connect_flags, 1);
                                return QV_OK;
                            }),
              QV_OK);
    // A call that changes a setting of its own context does not hand it on.
    EXPECT_EQ(qv::RunExport(h, kCopyModeExport,
                            [&](qv::Call &c) {
                                // The reverse direction: the private context is changed, and the
                                // call after this one must see the session's value again.
                                c.Context()->socket_flags = 0;
                                return QV_OK;
                            }),
              QV_OK);
    EXPECT_EQ(qv::RunExport(h, kCopyModeExport,
                            [&](qv::Call &c) {
                                EXPECT_EQ(c.Context()->socket_flags, h->soap.socket_flags);
                                return QV_OK;
                            }),
              QV_OK);
    // A change the pool cannot see, announced.
    EXPECT_GE(h->privateContexts.Ready(), 1u);
    // For changes that a comparison of settings cannot reveal: the pool drops its ready contexts,
    // so later calls start on new ones.
    h->privateContexts.SettingsChanged();
    EXPECT_EQ(h->privateContexts.Ready(), 0u);
    EXPECT_NE(pooled, nullptr);
    EXPECT_EQ(closeOn(peer, h), QV_OK);
}

TEST(CallFrame, TranslatingExportsMapTheRuntimeError)
{
    ScriptedPeer peer;
    QVSessionHandle h = openOn(peer, 9);
    ASSERT_NE(h, nullptr);
    const qv::ExportSettings fixed{"QVFixed", false};
    // Differs from the other in its third value alone: a failed call is mapped by its runtime
    // error and does not give the one fixed result.
    const qv::ExportSettings translating{"QVTranslating", false, qv::kTranslateError};
    // One body for both settings, so differences in the results come from the settings. Failed()
    // picks the result, and the body does not know which.
    auto closeCall = [](qv::Call &c) {
        int r = 0;
        return c.Send(soap_call_qv2__closeSession, 1, &r) ? QV_OK : c.Failed();
    };
    TraceRecorder trace;
    peer.push(soapFault("SOAP-ENV:Server", "x"));
    EXPECT_EQ(qv::RunExport(h, fixed, closeCall), QV_ERR_CALL);
    peer.push(soapFault("SOAP-ENV:Server", "x"));
    // The same two faults go through both settings. Translated, a server fault gives QV_ERR_FAILED
    // and an unimplemented operation QV_ERR_NOT_IMPLEMENTED; the fixed export answers QV_ERR_CALL
    // to both.
    EXPECT_EQ(qv::RunExport(h, translating, closeCall), QV_ERR_FAILED);
    peer.push(notImplementedFault("closeSession"));
    EXPECT_EQ(qv::RunExport(h, translating, closeCall), QV_ERR_NOT_IMPLEMENTED);
    peer.push(notImplementedFault("closeSession"));
    EXPECT_EQ(qv::RunExport(h, fixed, closeCall), QV_ERR_CALL);
    peer.push(resultAnswer("closeSession", 1));
    EXPECT_EQ(qv::RunExport(h, fixed, closeCall), QV_OK);
    // The order follows the calls: one fixed, two translated, one fixed. The last call succeeded
    // and adds no line.
    EXPECT_EQ(trace.Text(), TraceRecorder::Lines("QVFixed") + TraceRecorder::Lines("QVTranslating", 2) +
                                TraceRecorder::Lines("QVFixed"));
    EXPECT_EQ(closeOn(peer, h), QV_OK);
}

// A sink may call back into the library: change the sink, or make a call
// that fails and traces itself, without waiting on a lock of the trace.
struct ReentrantSink {
    std::vector<std::string> pieces;
    QVSessionHandle failing = nullptr;
    int depth = 0;
    static void Sink(const char *text, void *user)
    {
        auto *self = static_cast<ReentrantSink *>(user);
        self->pieces.emplace_back(text);
        // True for the very first piece only, as the counter goes up with each one and is not
        // lowered. The pieces of the nested call are therefore just recorded and the recursion
        // stops at one level.
        if (self->depth++ == 0) {
            QVSetTraceSink(&ReentrantSink::Sink, self); // the same sink again
            EXPECT_EQ(QVPauseJob(self->failing, "J1"), QV_ERR_CALL);
        }
    }
};

TEST(Trace, ASinkMayCallBackIntoTheLibrary)
{
    // Its server port has no listener, so the nested call fails by itself and no peer has to
    // answer.
    qvtest::LocalSession closed("http://127.0.0.1:" + std::to_string(closedPort()), 7);
    ReentrantSink sink;
    sink.failing = closed.Handle();
    QVSetTraceSink(&ReentrantSink::Sink, &sink);
    qv::TraceSOAPFault("QVOuter");
    // Taken out before the checks: the library would otherwise keep a pointer to a local of this
    // function.
    QVSetTraceSink(nullptr, nullptr);
    // The nested trace sits inside the outer one. The outer's first piece arrives, the sink makes
    // its failing call, that call's three pieces follow, and then come the outer's remaining two.
    const std::vector<std::string> expected = {
        "SOAP-Error-TraceSOAPFault:", "SOAP-Error-TraceSOAPFault:", "QVPauseJob", "\r\n", "QVOuter", "\r\n"};
    EXPECT_EQ(sink.pieces, expected);
}

// The sink gets the prefix, the export's name and the line end in separate calls, so a line has to
// be put together by the receiver.
TEST(Trace, ThreePiecesToTheSink)
{
    TraceRecorder trace;
    qv::TraceSOAPFault("QVPauseJob");
    const std::vector<std::string> expected = {"SOAP-Error-TraceSOAPFault:", "QVPauseJob", "\r\n"};
    EXPECT_EQ(trace.Pieces(), expected);
}

} // namespace

namespace {

// ---- why a call failed ----------------------------------------------------------

TEST(LastError, EachKindOfFailureSaysWhy)
{
    ScriptedPeer peer;
    QVSessionHandle h = openOn(peer, 5);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(QVGetLastErrorText(h), "");
    struct Case {
        const char *name;
        Reply answer;
        // Searched for and not compared whole, since the rest of the text may hold details this
        // test does not fix.
        std::string expected; // a part of the text
    };
    const std::string where = peer.endpoint();
    const std::string whole = soapAnswer("<qv2:pauseJobResponse><result>1</result></qv2:pauseJobResponse>");
    const Case cases[] = {
        {"server fault", {soapFault("SOAP-ENV:Server", "no such job")}, "server fault: no such job"},
        {"client fault", {soapFault("SOAP-ENV:Client", "bad request")}, "server fault SOAP-ENV:Client: bad request"},
        {"http status", {"HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"}, "HTTP status 404 from " + where},
        {"no answer", {whole, 0, true}, where + " closed the connection before a whole answer arrived"},
        {"no fault in a 500",
         {httpResponse(500, soapEnvelope("<x/>"))},
         "the answer from " + where + " is not the operation's response"},
        {"not xml", {httpResponse(200, "<a><b></a>")}, "from " + where},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        peer.push(c.answer);
        // The result differs with the kind of failure and is tested elsewhere; here it is enough
        // that the call did not succeed.
        EXPECT_NE(QVPauseJob(h, "J1"), QV_OK);
        EXPECT_NE(std::string(QVGetLastErrorText(h)).find(c.expected), std::string::npos) << QVGetLastErrorText(h);
    }
    peer.push(resultAnswer("pauseJob", 1));
    EXPECT_EQ(QVPauseJob(h, "J1"), QV_OK);
    EXPECT_STREQ(QVGetLastErrorText(h), "") << "a call that succeeds clears it";
    // Refused before it reaches the server, yet it sets a text, so the empty one left by the
    // success above is replaced.
    EXPECT_EQ(QVPauseJob(h, ""), QV_ERR_INVALID_ARG);
    EXPECT_NE(std::string(QVGetLastErrorText(h)).find("nothing was sent"), std::string::npos);
    EXPECT_EQ(closeOn(peer, h), QV_OK);
}

TEST(LastError, FailedOpensSayWhyWithoutASession)
{
    const int closed = closedPort();
    QVSessionHandle h = nullptr;
    EXPECT_EQ(QVOpenSession(("127.0.0.1:" + std::to_string(closed)).c_str(), "u", "p", "", &h, false, false),
              QV_ERR_CALL);
    // The reason is the system's own text: strerror's on POSIX; on Windows
    // the system's message, whose words differ between versions (and wine).
    const std::string refused = "connect 127.0.0.1:" + std::to_string(closed) + ": ";
#ifdef _WIN32
    // rfind with position 0 asks whether the text begins with this; the check after it makes sure
    // that a reason of some kind follows.
    EXPECT_EQ(std::string(QVGetLastErrorText(nullptr)).rfind(refused, 0), 0u) << QVGetLastErrorText(nullptr);
    EXPECT_GT(std::string(QVGetLastErrorText(nullptr)).size(), refused.size()) << "a reason follows";
#else
    EXPECT_EQ(std::string(QVGetLastErrorText(nullptr)), refused + "Connection refused");
#endif

    ScriptedPeer peer;
    peer.push(versionAnswer("2.0"));
    EXPECT_EQ(QVOpenSession(peer.endpoint().c_str(), "u", "p", "", &h, false, false), QV_ERR_VERSION);
    // The version the server gave is quoted in the text, so the reason shows what was received.
    EXPECT_NE(std::string(QVGetLastErrorText(nullptr)).find("\"2.0\""), std::string::npos)
        << QVGetLastErrorText(nullptr);
    peer.push(versionAnswer());
    peer.push(loginAnswer(0));
    EXPECT_EQ(QVOpenSession(peer.endpoint().c_str(), "u", "p", "", &h, false, false), QV_ERR_LOGIN);
    EXPECT_NE(std::string(QVGetLastErrorText(nullptr)).find("refused the login"), std::string::npos);
    EXPECT_EQ(QVOpenSession(peer.endpoint().c_str(), "", "p", "", &h, false, false), QV_ERR_INVALID_ARG);
    EXPECT_NE(std::string(QVGetLastErrorText(nullptr)).find("invalid argument"), std::string::npos);
    // Names under .invalid are reserved and do not resolve, so this fails at the lookup. The text
    // then begins with "resolve", where a refused connection begins with "connect".
    EXPECT_EQ(QVOpenSession("qv2-no-such-host.invalid:1", "u", "p", "", &h, false, false), QV_ERR_CALL);
    EXPECT_EQ(std::string(QVGetLastErrorText(nullptr)).rfind("resolve qv2-no-such-host.invalid: ", 0), 0u)
        << QVGetLastErrorText(nullptr);
}

// Texts are per thread: calls on private copies on two threads keep their own.
TEST(LastError, EachThreadKeepsItsOwnText)
{
    ScriptedPeer peer;
    QVSessionHandle h = openOn(peer, 6, true);
    ASSERT_NE(h, nullptr);
    peer.push(soapFault("SOAP-ENV:Server", "first"));
    EXPECT_EQ(QVCancelJob(h, "J1"), QV_ERR_CALL);
    std::string other;
    // Asks about the same handle from a thread that made no call, and gets an empty text. The join
    // comes before the check, so the string is complete when it is read.
    std::thread([&] { other = QVGetLastErrorText(h); }).join();
    EXPECT_EQ(other, "");
    EXPECT_STREQ(QVGetLastErrorText(h), "server fault: first");
    EXPECT_EQ(closeOn(peer, h), QV_OK);
}

} // namespace

// ---- hostile answers ---------------------------------------------------------------

namespace {

// Reserves the full length first, as the callers ask for tens of thousands of pieces.
std::string repeat(const std::string &piece, size_t times)
{
    std::string s;
    s.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i)
        s += piece;
    return s;
}

// Builds a value reached through a row of references. With 3 links the result points to r0, r0 to
// r1, r1 to r2, and r2 holds the 1. There must be at least one link, since the last index is links
// - 1.
std::string hrefChain(size_t links)
{
    std::string s = "<qv2:pauseJobResponse><result href=\"#r0\"/></qv2:pauseJobResponse>";
    for (size_t i = 0; i + 1 < links; ++i)
        s += "<r id=\"r" + std::to_string(i) + "\" href=\"#r" + std::to_string(i + 1) + "\"/>";
    return s + "<r id=\"r" + std::to_string(links - 1) + "\" xsi:type=\"xsd:int\">1</r>";
}

// The attributes are put directly behind the type, so a text that is not empty has to start with
// its own blank.
std::string jobArray(const std::string &attrs, const std::string &items)
{
    return "<qv2:listAllJobsResponse><return xsi:type=\"SOAP-ENC:Array\"" + attrs + ">" + items +
           "</return></qv2:listAllJobsResponse>";
}

} // namespace

// Each limit of protocol/limits.h and each strict reading, crossed by one
// answer: the call fails with its runtime error, whatever the runtime alone
// would have made of it.
TEST_F(Protocol, HostileAnswersFailWithTheirRuntimeNumbers)
{
    using namespace qv::limits;
    // Selects the call that reads the answer, as each limit has to be met in a response that has
    // the matching part: a text, a list or a plain result.
    enum Op { kPause, kInfo, kList, kFiles, kAudit };
    struct Case {
        const char *what;
        Op op;
        std::string answer; // the whole HTTP answer
        int expected;
    };
    // As deep as the limit by itself, so the envelope, the body and the response element around it
    // take the whole beyond it.
    const std::string deep = repeat("<x>", kMaxDepth) + repeat("</x>", kMaxDepth);
    // Several numbers are picked to look harmless once cut to 32 bits: 4294967297 is 2^32 + 1 and
    // would become a size of 1, and &#4294967296; is 2^32 and would become a NUL. A largest size
    // with offset -1 and the lowest int probe the arithmetic on indexes. Nearly all rows answer
    // with a good result as well, so reading on past the offence would look like success.
    const Case cases[] = {
        {"another element than the answer", kPause,
         soapAnswer("<qv2:otherResponse><result>1</result></qv2:otherResponse>"), 3},
        {"another element, empty", kPause, soapAnswer("<qv2:otherResponse/>"), 3},
        {"the answer with another type", kPause,
         soapAnswer("<qv2:pauseJobResponse xsi:type=\"qv2:other\"><result>1</result></qv2:pauseJobResponse>"), 3},
        {"end tag of another name", kInfo, soapAnswer("<qv2:JobRecord><jobid>J1</jobi></qv2:JobRecord>"), 5},
        {"end tag of another name, in an unknown child", kPause,
         soapAnswer("<qv2:pauseJobResponse><future><a>1</b></future><result>1</result></qv2:pauseJobResponse>"), 5},
        {"too deep", kPause, soapAnswer("<qv2:pauseJobResponse>" + deep + "<result>1</result></qv2:pauseJobResponse>"),
         5},
        {"offset at the lowest int", kList,
         soapAnswer(jobArray(" SOAP-ENC:arrayType=\"qv2:JobRecord[1]\" SOAP-ENC:offset=\"[-2147483648]\"",
                             "<item><jobid>A</jobid></item>")),
         5},
        {"position at the lowest int", kFiles,
         soapAnswer(
             "<qv2:GetJobFileListResponse><aof xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"qv2:FileInfo[1]\">"
             "<item SOAP-ENC:position=\"[-2147483648]\"><fileIndex>1</fileIndex></item></aof>"
             "</qv2:GetJobFileListResponse>"),
         7},
        {"a position of another prefix that is no number, on a later item", kFiles,
         soapAnswer(
             "<qv2:GetJobFileListResponse><aof xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"qv2:FileInfo[3]\">"
             "<item xsi:type=\"qv2:FileInfo\"><fileIndex>1</fileIndex></item><item><fileIndex>2</fileIndex></item>"
             "<item xmlns:p=\"urn:p\" p:position=\"[x]\"><fileIndex>3</fileIndex></item></aof>"
             "</qv2:GetJobFileListResponse>"),
         7},
        {"largest size with offset -1", kAudit,
         soapAnswer("<qv2:getAuditTrailResponse><return xsi:type=\"SOAP-ENC:Array\" "
                    "SOAP-ENC:arrayType=\"qv2:AuditRecord[2147483647]\" SOAP-ENC:offset=\"[-1]\"></return>"
                    "</qv2:getAuditTrailResponse>"),
         5},
        {"declared size beyond the limit", kList,
         soapAnswer(jobArray(" SOAP-ENC:arrayType=\"qv2:JobRecord[" + std::to_string(kMaxArrayItems + 1) + "]\"",
                             "<item/><item/><item/>")),
         5},
        {"declared size that wraps", kList,
         soapAnswer(jobArray(" SOAP-ENC:arrayType=\"qv2:JobRecord[4294967297]\"", "<item/>")), 5},
        {"more items than the limit", kList, soapAnswer(jobArray("", repeat("<item/>", kMaxArrayItems + 1))), 5},
        {"a chain of references", kPause, soapAnswer(hrefChain(9000)), 19},
        {"an id twice", kPause,
         soapAnswer("<qv2:pauseJobResponse><result href=\"#a\"/></qv2:pauseJobResponse>"
                    "<v id=\"a\" xsi:type=\"xsd:int\">1</v><v id=\"a\" xsi:type=\"xsd:int\">2</v>"),
         17},
        {"a reference to a missing id", kPause,
         soapAnswer("<qv2:pauseJobResponse><result href=\"#nowhere\"/></qv2:pauseJobResponse>"), 18},
        {"too many attributes", kPause,
         soapAnswer("<qv2:pauseJobResponse" + repeat(" a=\"\"", kMaxAttributes + 1) +
                    "><result>1</result></qv2:pauseJobResponse>"),
         5},
        {"50,000 namespace declarations", kPause,
         soapAnswer("<qv2:pauseJobResponse" + repeat(" xmlns:n=\"urn:x\"", 50000) +
                    "><result>1</result></qv2:pauseJobResponse>"),
         5},
        {"a DTD", kPause,
         httpResponse(200, "<?xml version=\"1.0\"?><!DOCTYPE e [<!ENTITY x \"boom\">]>" +
                               soapEnvelope("<qv2:pauseJobResponse><result>1</result></qv2:pauseJobResponse>")),
         5},
        {"a NUL character", kInfo, soapAnswer("<qv2:JobRecord><jobid>J-1001&#0;evil</jobid></qv2:JobRecord>"), 5},
        {"a NUL character in hexadecimal", kInfo, soapAnswer("<qv2:JobRecord><jobid>J&#x00;</jobid></qv2:JobRecord>"),
         5},
        {"a character reference that wraps to NUL", kInfo,
         soapAnswer("<qv2:JobRecord><jobid>J&#4294967296;</jobid></qv2:JobRecord>"), 5},
        {"a NUL byte", kInfo, soapAnswer(std::string("<qv2:JobRecord><jobid>J\0x</jobid></qv2:JobRecord>", 44)), 5},
        {"a text beyond the limit", kInfo,
         soapAnswer("<qv2:JobRecord><jobid>" + std::string(kMaxTextBytes + 1, 'j') + "</jobid></qv2:JobRecord>"), 5},
        {"blanks beyond the limit", kPause,
         soapAnswer("<qv2:pauseJobResponse>" + std::string(kMaxTextBytes + 1, ' ') +
                    "<result>1</result></qv2:pauseJobResponse>"),
         5},
        {"bytes after the envelope", kPause,
         httpResponse(200, soapEnvelope("<qv2:pauseJobResponse><result>1</result></qv2:pauseJobResponse>") + "junk"),
         5},
        {"a second root", kPause,
         httpResponse(200, soapEnvelope("<qv2:pauseJobResponse><result>1</result></qv2:pauseJobResponse>") + "<x/>"),
         5},
        {"Content-Length short of the envelope", kPause,
         "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 300\r\n\r\n" +
             soapEnvelope("<qv2:pauseJobResponse><result>1</result></qv2:pauseJobResponse>"),
         5},
        {"a DIME attachment on an answer without one", kPause,
         dimeAnswer(soapEnvelope("<qv2:pauseJobResponse><result>1</result></qv2:pauseJobResponse>"),
                    {{"cid:x", std::string(100000, 'x')}}),
         24},
        {"Content-Length of 2^63", kPause,
         "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 9223372036854775808\r\n\r\n" +
             soapEnvelope("<qv2:pauseJobResponse><result>1</result></qv2:pauseJobResponse>"),
         5},
        {"a chunk that never ends", kPause,
         "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n7fffffff\r\n" +
             soapEnvelope("<qv2:pauseJobResponse><result>1</result></qv2:pauseJobResponse>"),
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        peer.push(c.answer);
        int rc = SOAP_OK;
        // Each output is declared in its own braces, which C++ needs for variables between case
        // labels, and it is new for every answer.
        switch (c.op) {
        case kPause: {
            int result = 0;
            rc = soap_call_qv2__pauseJob(&ctx, url.c_str(), nullptr, 7, (char *)"J1", &result);
            break;
        }
        case kInfo: {
            qv2__JobRecord rec;
            rc = soap_call_qv2__getJobInformation(&ctx, url.c_str(), nullptr, 7, (char *)"J1", &rec);
            break;
        }
        case kList: {
            qv2__listAllJobsResponse out;
            rc = soap_call_qv2__listAllJobs(&ctx, url.c_str(), nullptr, 7, 0, 10, &out);
            break;
        }
        case kFiles: {
            qv2__GetJobFileListResponse out;
            rc = soap_call_qv2__GetJobFileList(&ctx, url.c_str(), nullptr, 7, (char *)"J1", &out);
            break;
        }
        case kAudit: {
            qv2__getAuditTrailResponse out;
            rc = soap_call_qv2__getAuditTrail(&ctx, url.c_str(), nullptr, 7, (char *)"J1", &out);
            break;
        }
        }
        // Asked before the cleaning below, while the context still holds the state of the failed
        // call.
        EXPECT_EQ(Runtime(rc), c.expected);
        // Releases what the answer left on the context, so that large answers do not add up over
        // the table and no case starts with data of the one before.
        soap_destroy(&ctx);
        soap_end(&ctx);
    }
}

// What a real server sends stays readable right up to each limit.
TEST_F(Protocol, AnswersAtTheLimitsAreRead)
{
    using namespace qv::limits;
    peer.push(soapAnswer(jobArray("", repeat("<item><jobid>J</jobid></item>", 100000))));
    qv2__listAllJobsResponse out;
    ASSERT_EQ(Runtime(soap_call_qv2__listAllJobs(&ctx, url.c_str(), nullptr, 7, 0, 10, &out)), 0);
    EXPECT_EQ(out._return.__size, 100000);
    // Four less than the limit leaves room for the envelope, the body and the response element,
    // which count as levels too.
    const std::string deep = repeat("<x>", kMaxDepth - 4) + repeat("</x>", kMaxDepth - 4);
    // Exactly the limit, where the failing case above has one byte more.
    const std::string text(kMaxTextBytes, 't');
    // The names differ, a0, a1 and so on, because an XML element may not carry the same attribute
    // twice.
    std::string attributes;
    for (unsigned i = 0; i < kMaxAttributes; ++i)
        attributes += " a" + std::to_string(i) + "=\"\"";
    peer.push(soapAnswer("<qv2:getNotesResponse" + attributes + ">" + deep + "<notesXML>" + text +
                         "</notesXML></qv2:getNotesResponse>"));
    char *notes = nullptr;
    ASSERT_EQ(Runtime(soap_call_qv2__getNotes(&ctx, url.c_str(), nullptr, 7, (char *)"J", &notes)), 0);
    EXPECT_EQ(std::strlen(notes), text.size());
    // many references to one value are no chain
    std::string refs = "<qv2:listAllJobsResponse><return>";
    for (int i = 0; i < 1000; ++i)
        refs += "<item><jobid href=\"#j\"/></item>";
    peer.push(soapAnswer(refs + "</return></qv2:listAllJobsResponse><s id=\"j\" xsi:type=\"xsd:string\">J9</s>"));
    // Each of the 1000 items reaches the value in one step. The limit on chains concerns
    // references that lead to further references, so the number of references alone must not trip
    // it.
    ASSERT_EQ(Runtime(soap_call_qv2__listAllJobs(&ctx, url.c_str(), nullptr, 7, 0, 10, &out)), 0);
    ASSERT_EQ(out._return.__size, 1000);
    // The last item is checked, so the shared value was filled in to the end of the list and not
    // for the first reference alone.
    EXPECT_STREQ(out._return.__ptr[999].jobid, "J9");
}
