#include "protocol/input_guard.h"

#include "protocol/body_scan.h"
#include "protocol/context_plugin.h"
#include "protocol/limits.h"
#include "platform/net.h"

#include "soapH.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace qv {
namespace {

using namespace limits;

bool blank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// ---- the state of one context ------------------------------------------------------

const char kGuardId[] = "qv2-input-guard";

struct Defaults {
    int (*parse)(struct soap *);
};
const Defaults &defaults()
{
    static const Defaults d = [] {
        struct soap probe;
        soap_init(&probe);
        Defaults r{probe.fparse};
        soap_done(&probe);
        return r;
    }();
    return d;
}

struct Guard {
    // per message
    bool body = false;          // the HTTP header has been read
    bool readingAnswer = false; // a client reading an answer (not a server reading a request)
    bool decided = false, dime = false;
    unsigned long long bodyBytes = 0; // of the message, as its framing counts them
    bool lastChunk = false;           // a chunked message's zero chunk has arrived
    std::string head;                 // on a server, the bytes of the head read so far
    bool startJudged = false, keptWhole = false;
    bool inBody = false; // reading the children of SOAP-ENV:Body
    BodyScan scan;
    std::unordered_set<std::string> ids;
    bool answerChecked = false, wrongAnswer = false;
    // The runtime's attribute names as read so far (positionAttribute)
    const struct soap_attribute *attributesHead = nullptr, *attributesSeen = nullptr;
    std::vector<const struct soap_attribute *> positions;
    int (*nextHeaderField)(struct soap *, const char *, const char *) = nullptr; // the reader ours wraps
    size_t (*nextRecv)(struct soap *, char *, size_t) = nullptr;                 // the receiver ours wraps
    // what this context sent last: its first bytes, the request element's name
    std::string sent;
    std::string request;
    bool sentRequest = false; // what it sent last was a request, not an answer
    bool readRequest = false; // what it read last was a request, not an answer

    void Reset()
    {
        body = readingAnswer = decided = dime = lastChunk = false;
        bodyBytes = 0;
        head.clear();
        startJudged = keptWhole = inBody = false;
        scan.Start(false);
        ids.clear();
        answerChecked = wrongAnswer = false;
        attributesHead = attributesSeen = nullptr;
        positions.clear();
    }
};

// A copy reads headers through the same reader as the context it came from.
void keepHeaderReader(Guard &copy, const Guard &from)
{
    copy.nextHeaderField = from.nextHeaderField;
    copy.nextRecv = from.nextRecv;
}
using GuardPlugin = ContextPlugin<Guard, kGuardId, keepHeaderReader>;

Guard *guardOf(struct soap *soap)
{
    return GuardPlugin::Find(soap);
}

// ---- hooks ------------------------------------------------------------------------

int initRecv(struct soap *soap)
{
    if (Guard *g = guardOf(soap))
        g->Reset();
    // A message without attachments is capped until its header says otherwise.
    soap->recv_maxlength = kMaxMessageBytes;
    return SOAP_OK;
}

// The largest Content-Length a message may claim: a DIME message with its
// envelope and attachments each at their caps.  The runtime streams such a
// body through the checks above; it allocates from a Content-Length only
// for a body it keeps whole, which kMaxKeptBodyBytes caps.
constexpr unsigned long long kMaxClaimedLength =
    kMaxMessageBytes + kMaxDimeRecords * static_cast<unsigned long long>(kMaxAttachmentBytes);

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// An answer's start line: "HTTP/d.d NNN", NNN a status from 100 to 599,
// then a blank and a reason or nothing.  The status, or 0 when it is not one.
int answerStatus(const char *line)
{
    if (std::strncmp(line, "HTTP/", 5) || !digit(line[5]) || line[6] != '.' || !digit(line[7]) || line[8] != ' ')
        return 0;
    const char *code = line + 9;
    if (!digit(code[0]) || !digit(code[1]) || !digit(code[2]) || (code[3] && code[3] != ' '))
        return 0;
    const int status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
    return status >= 100 && status <= 599 ? status : 0;
}

// A request's start line: a method, a target and "HTTP/d.d", one blank
// between each.  The runtime takes a line of any other method for an
// answer's status line.
bool requestLine(const char *line)
{
    static const char *const kMethods[] = {"POST ", "GET ", "PUT ", "PATCH ", "DELETE ", "HEAD ", "OPTIONS "};
    const char *target = nullptr;
    for (const char *m : kMethods)
        if (!std::strncmp(line, m, std::strlen(m)))
            target = line + std::strlen(m);
    if (!target || *target == ' ' || !*target)
        return false;
    const char *version = std::strchr(target, ' ');
    return version && !std::strncmp(version + 1, "HTTP/", 5) && digit(version[6]) && version[7] == '.' &&
           digit(version[8]) && !version[9];
}

// The message's start line (the runtime keeps it in msgbuf while it reads
// the head), judged once: a context that sent a request reads an answer
// with a valid status line, any other reads a request.  Whether the
// runtime keeps the body whole follows: it reads an answer whose status
// carries no SOAP (not 2xx, 400 or 500) for its text.
int judgeStartLine(struct soap *soap, Guard &g)
{
    if (g.startJudged)
        return SOAP_OK;
    g.startJudged = true;
    const bool answer = !std::strncmp(soap->msgbuf, "HTTP/", 5);
    if (answer != g.sentRequest)
        return SOAP_SYNTAX_ERROR;
    if (!answer) {
        if (!requestLine(soap->msgbuf))
            return SOAP_SYNTAX_ERROR;
        g.readRequest = true;
        return SOAP_OK;
    }
    const int status = answerStatus(soap->msgbuf);
    if (!status)
        return SOAP_SYNTAX_ERROR;
    g.readRequest = false;
    g.keptWhole = !(status >= 200 && status <= 299) && status != 400 && status != 500;
    return SOAP_OK;
}

// A Content-Length is a whole number within what any message may be; the
// runtime would otherwise trust it.  It reads a body it keeps whole no
// further than kMaxKeptBodyBytes: the call fails by the status anyway.
int headerField(struct soap *soap, const char *key, const char *val)
{
    Guard *g = guardOf(soap);
    if (g) {
        if (const int rc = judgeStartLine(soap, *g)) {
            // The runtime would report a header error by the answer's HTTP
            // status; forgetting the status keeps the malformed message.
            soap->status = 0;
            return soap->error = rc;
        }
    }
    if (key && val && !soap_tag_cmp(key, "Content-Length")) {
        const char *p = val;
        while (blank(static_cast<unsigned char>(*p)))
            ++p;
        unsigned long long n = 0;
        size_t digits = 0;
        for (; *p >= '0' && *p <= '9' && n <= kMaxClaimedLength; ++p, ++digits)
            n = n * 10 + static_cast<unsigned>(*p - '0');
        while (blank(static_cast<unsigned char>(*p)))
            ++p;
        if (!digits || *p || n > kMaxClaimedLength) {
            soap->status = 0;
            return soap->error = SOAP_SYNTAX_ERROR;
        }
    }
    const int rc = g && g->nextHeaderField ? g->nextHeaderField(soap, key, val) : SOAP_OK;
    if (g && g->keptWhole && soap->length > kMaxKeptBodyBytes)
        soap->length = kMaxKeptBodyBytes;
    return rc;
}

int parseHttp(struct soap *soap)
{
    int rc = defaults().parse(soap);
    Guard *g = guardOf(soap);
    if (!g)
        return rc;
    // A head without fields reaches no field reader: its start line is judged here.
    if (rc == SOAP_OK && judgeStartLine(soap, *g) != SOAP_OK) {
        soap->status = 0;
        rc = soap->error = SOAP_SYNTAX_ERROR;
    }
    if (rc == SOAP_OK) {
        g->body = true;
        g->readingAnswer = soap->status > 0 && soap->status < 1000;
    }
    return rc;
}

bool chunked(struct soap *soap)
{
    return (soap->mode & SOAP_IO) == SOAP_IO_CHUNK;
}

int received(struct soap *soap, const char *buf, size_t len)
{
    Guard *g = guardOf(soap);
    if (!g || !g->body)
        return SOAP_OK;
    if (!len) {
        // The runtime hands on nothing only for the zero chunk of a chunked body.
        if (chunked(soap))
            g->lastChunk = true;
        return SOAP_OK;
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(buf);
    if (!g->decided) {
        g->decided = true;
        // DIME by its content type, or by its first byte (version 1 in the top bits).
        g->dime = (soap->mode & SOAP_ENC_DIME) || (p[0] >> 3) == 1;
        if (g->dime) // the envelope and the attachments, each within its own cap
            soap->recv_maxlength = kMaxClaimedLength;
        else if (soap->length > kMaxMessageBytes)
            return soap->error = SOAP_SYNTAX_ERROR;
        g->scan.Start(g->dime);
    }
    // Beyond its Content-Length: a server reads no further (framedRead).
    if (soap->length && !chunked(soap) && g->bodyBytes + len > soap->length)
        return soap->error = g->dime ? SOAP_DIME_ERROR : SOAP_SYNTAX_ERROR;
    g->bodyBytes += len;
    switch (g->scan.Feed(p, len)) {
    case BodyScan::kFine: return SOAP_OK;
    case BodyScan::kBadXml: return soap->error = SOAP_SYNTAX_ERROR;
    case BodyScan::kBadDime: break;
    }
    return soap->error = SOAP_DIME_ERROR;
}

// The rest of a message the runtime has read to its end: a Content-Length
// announces bytes that may still be on their way (a sender's closing CR LF
// often comes in a segment of its own), a chunked body ends with its zero
// chunk.  What arrives within the receive timeout is judged like the rest
// (only blanks after the root); a connection that closes first cuts the
// message.  The next message on the connection starts right after.
int drainRest(struct soap *soap, Guard &g)
{
    if (chunked(soap)) {
        while (!g.lastChunk)
            if (soap_recv_raw(soap) && !g.lastChunk)
                return soap->error ? soap->error : SOAP_EOF;
        return SOAP_OK;
    }
    if (!soap->length)
        return SOAP_OK; // read to the close
    while (g.bodyBytes < soap->length) {
        soap->bufidx = soap->buflen; // judged already
        if (soap_recv_raw(soap))
            return soap->error ? soap->error : SOAP_EOF;
    }
    soap->bufidx = soap->buflen; // the message's last bytes, judged blank
    return SOAP_OK;
}

// ---- reading a request no further than its end ---------------------------------------

// The length of a whole head in `head` (up to its blank line), 0 when it has
// not all arrived; `length` gets its Content-Length (0 without one or with
// chunking).
size_t headLength(const char *head, size_t n, unsigned long long &length)
{
    length = 0;
    bool chunkedBody = false;
    for (size_t line = 0; line < n;) {
        const char *end = static_cast<const char *>(std::memchr(head + line, '\n', n - line));
        if (!end)
            return 0;
        const size_t next = static_cast<size_t>(end - head) + 1;
        const size_t size = next - line - (end > head + line && end[-1] == '\r' ? 2 : 1);
        if (size == 0)
            return line == 0 ? 0 : next;
        std::string field(head + line, size);
        const size_t colon = field.find(':');
        if (colon != std::string::npos) {
            const std::string key = field.substr(0, colon);
            const char *val = field.c_str() + colon + 1;
            while (blank(static_cast<unsigned char>(*val)))
                ++val;
            if (!soap_tag_cmp(key.c_str(), "Content-Length"))
                length = std::strtoull(val, nullptr, 10);
            else if (!soap_tag_cmp(key.c_str(), "Transfer-Encoding") && !soap_tag_cmp(val, "chunked*"))
                chunkedBody = true;
        }
        line = next;
    }
    if (chunkedBody)
        length = 0;
    return 0;
}

// A head longer than this is read as it comes (a sender's is a few hundred bytes).
constexpr size_t kMaxPeekedHead = 8192;

// How much a server may read of what has arrived without taking bytes of
// the next request: a sender on a kept-alive connection may send it before
// the answer to this one, and they stay on the socket, where the server's
// loop looks for them.  The head is looked at before it is read.
size_t framedRead(struct soap *soap, Guard &g, size_t len)
{
    if (g.body) {
        if (!soap->length || chunked(soap) || g.bodyBytes >= soap->length)
            return len;
        return static_cast<size_t>(std::min<unsigned long long>(len, soap->length - g.bodyBytes));
    }
    const int timeout = soap->recv_timeout > 0   ? soap->recv_timeout * 1000
                        : soap->recv_timeout < 0 ? -soap->recv_timeout / 1000
                                                 : -1;
    if (platform::WaitReadable(soap->socket, timeout) <= 0)
        return len; // the runtime's receiver reports what is wrong
    char peek[kMaxPeekedHead];
    const long n = platform::Peek(soap->socket, peek, std::min(len, sizeof peek));
    if (n <= 0 || g.head.size() >= sizeof peek)
        return len;
    const std::string seen = g.head + std::string(peek, static_cast<size_t>(n));
    unsigned long long length = 0;
    const size_t head = headLength(seen.data(), seen.size(), length);
    if (!head)
        return len;
    return static_cast<size_t>(std::min<unsigned long long>(len, head - g.head.size() + length));
}

// The runtime's receiver, on a server within the request being read.
size_t receive(struct soap *soap, char *buf, size_t len)
{
    Guard *g = guardOf(soap);
    if (!g || !g->nextRecv)
        return 0;
    if (!soap_valid_socket(soap->master) || !soap_valid_socket(soap->socket) || soap->ssl)
        return g->nextRecv(soap, buf, len);
    const size_t n = g->nextRecv(soap, buf, framedRead(soap, *g, len));
    if (!g->body && g->head.size() < kMaxPeekedHead)
        g->head.append(buf, std::min(n, kMaxPeekedHead - g->head.size()));
    return n;
}

int finalRecv(struct soap *soap)
{
    Guard *g = guardOf(soap);
    if (!g)
        return SOAP_OK;
    if (!g->body) // a message without an HTTP head
        return soap->error = SOAP_SYNTAX_ERROR;
    if (!g->scan.Complete())
        return soap->error = g->dime ? SOAP_DIME_ERROR : SOAP_SYNTAX_ERROR;
    if (const int rc = drainRest(soap, *g))
        return soap->error = rc;
    if (!g->scan.Complete())
        return soap->error = g->dime ? SOAP_DIME_ERROR : SOAP_SYNTAX_ERROR;
    if (g->wrongAnswer)
        return soap->error = SOAP_TAG_MISMATCH;
    return SOAP_OK;
}

// A bracketed list of whole numbers ("[3]", "[1,2]"), each at most the
// array limit and their product too; an empty text passes.
bool arrayNumbers(const char *s)
{
    if (!s || !*s)
        return true;
    while (blank(static_cast<unsigned char>(*s)))
        ++s;
    if (*s++ != '[')
        return false;
    unsigned long long product = 1;
    for (;;) {
        while (blank(static_cast<unsigned char>(*s)))
            ++s;
        unsigned long long v = 0;
        size_t digits = 0;
        for (; *s >= '0' && *s <= '9'; ++s, ++digits) {
            v = v * 10 + static_cast<unsigned>(*s - '0');
            if (v > kMaxArrayItems)
                return false;
        }
        while (blank(static_cast<unsigned char>(*s)))
            ++s;
        if (!digits)
            return false;
        product *= v ? v : 1;
        if (product > kMaxArrayItems)
            return false;
        if (*s == ',') {
            ++s;
            continue;
        }
        if (*s++ != ']')
            return false;
        while (blank(static_cast<unsigned char>(*s)))
            ++s;
        return *s == '\0';
    }
}

// Whether an attribute's name is `local`, alone or after its first colon.
// Compared here byte by byte: it runs for every attribute of every element.
bool hasLocalName(const char *name, const char *local)
{
    const char *p = name;
    while (*p && *p != ':')
        ++p;
    for (p = *p ? p + 1 : name; *p && *p == *local; ++p, ++local) {
    }
    return *p == *local;
}

const char *rawAttribute(struct soap *soap, const char *local)
{
    for (const struct soap_attribute *a = soap->attributes; a; a = a->next)
        if (a->visible == 2 && hasLocalName(a->name, local))
            return a->value ? a->value : "";
    return nullptr;
}

// The value of the element's "position" attribute (of any prefix), as
// rawAttribute finds it.  The runtime keeps each attribute name it reads in
// one list, made afresh for each message (soap_begin_recv frees it before
// initRecv runs) and only added to at its tail while the message is read:
// each name is looked at once, and for each element only the flags of those
// named "position".  In canonical mode the runtime orders the list: walked
// whole then.
const char *positionAttribute(struct soap *soap, Guard &g)
{
    if (soap->mode & SOAP_XML_CANONICAL)
        return rawAttribute(soap, "position");
    if (soap->attributes != g.attributesHead) {
        g.attributesHead = soap->attributes;
        g.attributesSeen = nullptr;
        g.positions.clear();
    }
    for (const struct soap_attribute *a = g.attributesSeen ? g.attributesSeen->next : soap->attributes; a;
         a = a->next) {
        if (hasLocalName(a->name, "position"))
            g.positions.push_back(a);
        g.attributesSeen = a;
    }
    for (const struct soap_attribute *a : g.positions)
        if (a->visible == 2)
            return a->value ? a->value : "";
    return nullptr;
}

// Whether `tag` may be the answer element of the operation `request`: its
// name and "Response"; for the operations whose answer is a record, also
// the record's element.
bool isAnswerOf(struct soap *soap, const char *tag, const std::string &request)
{
    static const struct {
        const char *request, *answer;
    } kRecordAnswers[] = {
        {"qv2:getJobInformation", "qv2:JobRecord"},
        {"qv2:GetJobOutputFileEx", "qv2:JobOutputFileRecord"},
        {"qv2:GetJobOutputFile-DIMEEx", "qv2:JobOutputFileRecord"},
        {"qv2:Login", "qv2:UserInfo"},
        {"qv2:getMISMetaData", "qv2:MISMetaData"},
    };
    auto named = [&](const char *expected) {
        return soap_match_tag(soap, tag, expected) == SOAP_OK &&
               (!*soap->type || soap_match_tag(soap, soap->type, expected) == SOAP_OK);
    };
    for (const auto &r : kRecordAnswers)
        if (request == r.request && named(r.answer))
            return true;
    return named((request + "Response").c_str());
}

int elementIn(struct soap *soap, const char *tag)
{
    Guard *g = guardOf(soap);
    if (!g)
        return SOAP_OK;
    if (!g->body) // an envelope without an HTTP head before it
        return soap->error = SOAP_SYNTAX_ERROR;
    // Most elements carry none of the three: their empty texts are looked at here.
    const auto numbersOk = [](const char *s) { return !s || !*s || arrayNumbers(s); };
    if (!numbersOk(soap->arraySize) || !numbersOk(soap->arrayOffset) || !numbersOk(positionAttribute(soap, *g))) {
        // The generated readers go on with an item's position whatever the
        // error says: a position no offset can overflow takes it out of bounds.
        *soap->arraySize = '\0';
        *soap->arrayOffset = '\0';
        soap->position = 1;
        soap->positions[0] = -1;
        return soap->error = SOAP_SYNTAX_ERROR;
    }
    if (*soap->id) {
        if (*soap->href) // a reference that is itself referenced: chains are refused
            return soap->error = SOAP_HREF;
        if (std::strlen(soap->id) > kMaxNameBytes || !g->ids.insert(soap->id).second)
            return soap->error = SOAP_DUPLICATE_ID;
    }
    // The first element of an answer's body is the operation's answer (or a
    // fault); the entries of a header before the body are not.
    if (soap->level == 1)
        g->inBody = soap_match_tag(soap, tag, "SOAP-ENV:Body") == SOAP_OK;
    if (g->readingAnswer && g->inBody && !g->answerChecked && soap->level == 2 && !g->request.empty()) {
        g->answerChecked = true;
        if (soap_match_tag(soap, tag, "SOAP-ENV:Fault") != SOAP_OK && !isAnswerOf(soap, tag, g->request))
            g->wrongAnswer = true;
    }
    return SOAP_OK;
}

// Notes the request element, the first element written inside the body,
// from the bytes as they are sent (the envelope is our own wire form).
int sendStarts(struct soap *soap)
{
    if (Guard *g = guardOf(soap)) {
        g->sent.clear();
        g->request.clear();
        // A server answers the request it read; a client sends a request.
        g->sentRequest = !g->readRequest;
    }
    return SOAP_OK;
}

int sending(struct soap *soap, const char *buf, size_t len)
{
    Guard *g = guardOf(soap);
    if (!g || !g->request.empty() || g->sent.size() > 4096)
        return SOAP_OK;
    g->sent.append(buf, std::min(len, static_cast<size_t>(4096)));
    const size_t body = g->sent.find("<SOAP-ENV:Body");
    const size_t open = body == std::string::npos ? body : g->sent.find('<', body + 1);
    if (open == std::string::npos)
        return SOAP_OK;
    const size_t end = g->sent.find_first_of(" \t\r\n/>", open + 1);
    if (end != std::string::npos)
        g->request = g->sent.substr(open + 1, end - open - 1);
    return SOAP_OK;
}

// Attachments where no download expects one (a download installs hooks of
// its own for the length of its call): refused, not kept in memory.
char refusedSink;
void *attachmentOpen(struct soap *, const char *, const char *, const char *)
{
    return &refusedSink;
}
int attachmentWrite(struct soap *soap, void *, const char *, size_t)
{
    return soap->error = SOAP_DIME_ERROR;
}
void attachmentClose(struct soap *, void *) {}
// MIME attachments the same: the service sends none.
void *mimeOpen(struct soap *, void *, const char *, const char *, const char *, enum soap_mime_encoding)
{
    return &refusedSink;
}
int mimeWrite(struct soap *soap, void *, const char *, size_t)
{
    return soap->error = SOAP_MIME_ERROR;
}

} // namespace

void ApplyInputLimits(struct soap *soap)
{
    Guard *g = GuardPlugin::Attach(soap);
    if (!g)
        return;
    if (soap->fparsehdr != headerField) {
        g->nextHeaderField = soap->fparsehdr;
        soap->fparsehdr = headerField;
    }
    if (soap->frecv != receive) {
        g->nextRecv = soap->frecv;
        soap->frecv = receive;
    }
    soap->maxlevel = kMaxDepth;
    soap->maxoccurs = kMaxArrayItems;
    soap->maxlength = kMaxTextBytes;
    soap->recv_maxlength = kMaxMessageBytes;
    soap->fprepareinitrecv = initRecv;
    soap->fparse = parseHttp;
    soap->fpreparerecv = received;
    soap->fpreparefinalrecv = finalRecv;
    soap->feltbegin = elementIn;
    soap->fdimewriteopen = attachmentOpen;
    soap->fdimewrite = attachmentWrite;
    soap->fdimewriteclose = attachmentClose;
    soap->fmimewriteopen = mimeOpen;
    soap->fmimewrite = mimeWrite;
    soap->fmimewriteclose = attachmentClose;
    soap->fprepareinitsend = sendStarts;
    soap->fpreparesend = sending;
}

} // namespace qv
