#include "protocol/input_guard.h"

#include "protocol/context_plugin.h"
#include "protocol/limits.h"
#include "platform/net.h"

#include "soapH.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace qv {
namespace {

using namespace limits;

bool blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// ---- XML, byte by byte -----------------------------------------------------------

// Follows the markup of one XML document as its bytes arrive, in any pieces.
// It keeps only what its checks need: the names of the open elements.
class XmlScan {
public:
    // SOAP_OK, or SOAP_SYNTAX_ERROR from the first byte that breaks a rule.
    int Feed(const unsigned char *p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            if (!Step(p[i]))
                return SOAP_SYNTAX_ERROR;
        return SOAP_OK;
    }
    // The root element has been closed (what follows it may only be blank).
    bool Complete() const { return rootClosed_ && state_ == kText && ref_ == kNoRef; }

private:
    enum State {
        kText, kLess, kStartName, kInTag, kAttrName, kAfterAttrName, kBeforeValue, kValue, kSlash,
        kEndName, kAfterEndName, kBang, kBangDash, kComment, kCommentDash, kCommentDashDash, kCdataOpen,
        kCdata, kCdataBracket, kCdataBrackets, kPi, kPiQuestion
    };
    enum Ref { kNoRef, kAmp, kHash, kDec, kHexMark, kHex, kNamed };

    State state_ = kText;
    bool rootSeen_ = false, rootClosed_ = false;
    std::string names_;              // the open elements' names, one after another
    std::vector<uint32_t> starts_;   // where each begins in names_
    std::string name_;               // the name being read
    size_t run_ = 0;                 // bytes of the text or attribute value being read
    unsigned attributes_ = 0;
    unsigned char quote_ = 0;
    size_t cdataMatched_ = 0;
    Ref ref_ = kNoRef;
    uint32_t refValue_ = 0;
    size_t refLength_ = 0;

    static bool nameByte(unsigned char c) { return !blank(c) && c != '/' && c != '>' && c != '=' && c != '<'; }

    // A character reference must name a character XML allows in a text we
    // keep: not NUL (a text would end there), not beyond U+10FFFF.
    bool RefStep(unsigned char c)
    {
        switch (ref_) {
        case kNoRef:
            if (c == '&') {
                ref_ = kAmp;
                refValue_ = 0;
                refLength_ = 0;
            }
            return true;
        case kAmp:
            ref_ = c == '#' ? kHash : kNamed;
            return c != ';';
        case kHash:
            if (c == 'x') {
                ref_ = kHexMark;
                return true;
            }
            ref_ = kDec;
            [[fallthrough]];
        case kDec:
        case kHexMark:
        case kHex: {
            if (c == ';') {
                const bool ok = ref_ != kHexMark && refLength_ > 0 && refValue_ != 0 && refValue_ <= 0x10FFFF;
                ref_ = kNoRef;
                return ok;
            }
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (ref_ != kDec && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (ref_ != kDec && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                return false;
            if (ref_ == kHexMark)
                ref_ = kHex;
            refValue_ = refValue_ > 0x10FFFF ? refValue_ : refValue_ * (ref_ == kDec ? 10 : 16) + digit;
            ++refLength_;
            return true;
        }
        case kNamed:
            if (c == ';')
                ref_ = kNoRef;
            else if (++refLength_ > 32 || blank(c) || c == '&')
                return false;
            return true;
        }
        return true;
    }

    bool OpenElement()
    {
        if (rootClosed_ || starts_.size() >= kMaxDepth)
            return false;
        rootSeen_ = true;
        starts_.push_back(static_cast<uint32_t>(names_.size()));
        names_ += name_;
        return true;
    }
    bool EmptyElement()
    {
        if (rootClosed_)
            return false;
        rootSeen_ = true;
        if (starts_.empty())
            rootClosed_ = true;
        return true;
    }
    bool CloseElement()
    {
        if (starts_.empty())
            return false;
        const size_t start = starts_.back();
        if (names_.compare(start, std::string::npos, name_) != 0)
            return false;
        names_.resize(start);
        starts_.pop_back();
        if (starts_.empty())
            rootClosed_ = true;
        return true;
    }
    bool NameByte(unsigned char c)
    {
        if (name_.size() >= kMaxNameBytes)
            return false;
        name_.push_back(static_cast<char>(c));
        return true;
    }
    bool Run()
    {
        return ++run_ <= static_cast<size_t>(kMaxTextBytes);
    }

    bool Step(unsigned char c)
    {
        if (c == 0)
            return false;
        switch (state_) {
        case kText:
            if (c == '<') {
                if (ref_ != kNoRef)
                    return false;
                state_ = kLess;
                run_ = 0;
                return true;
            }
            if (!Run() || !RefStep(c))
                return false;
            // Before the root only blanks and a byte-order mark; after it, only blanks.
            return !rootClosed_ || blank(c);
        case kLess:
            if (c == '/') {
                name_.clear();
                state_ = kEndName;
                return true;
            }
            if (c == '!') {
                state_ = kBang;
                return true;
            }
            if (c == '?') {
                state_ = kPi;
                return true;
            }
            if (!nameByte(c))
                return false;
            name_.clear();
            attributes_ = 0;
            state_ = kStartName;
            return NameByte(c);
        case kStartName:
            if (nameByte(c))
                return NameByte(c);
            state_ = kInTag;
            [[fallthrough]];
        case kInTag:
            if (blank(c))
                return true;
            if (c == '>') {
                state_ = kText;
                return OpenElement();
            }
            if (c == '/') {
                state_ = kSlash;
                return true;
            }
            if (c == '=' || c == '<' || ++attributes_ > kMaxAttributes)
                return false;
            state_ = kAttrName;
            run_ = 1;
            return true;
        case kAttrName:
            if (nameByte(c))
                return ++run_ <= kMaxNameBytes;
            state_ = kAfterAttrName;
            [[fallthrough]];
        case kAfterAttrName:
            if (blank(c))
                return true;
            if (c != '=')
                return false;
            state_ = kBeforeValue;
            return true;
        case kBeforeValue:
            if (blank(c))
                return true;
            if (c != '"' && c != '\'')
                return false;
            quote_ = c;
            run_ = 0;
            state_ = kValue;
            return true;
        case kValue:
            if (c == quote_) {
                if (ref_ != kNoRef)
                    return false;
                state_ = kInTag;
                return true;
            }
            return c != '<' && Run() && RefStep(c);
        case kSlash:
            if (c != '>')
                return false;
            state_ = kText;
            return EmptyElement();
        case kEndName:
            if (nameByte(c))
                return NameByte(c);
            state_ = kAfterEndName;
            [[fallthrough]];
        case kAfterEndName:
            if (blank(c))
                return true;
            if (c != '>')
                return false;
            state_ = kText;
            return CloseElement();
        case kBang:
            if (c == '-') {
                state_ = kBangDash;
                return true;
            }
            if (c == '[' && rootSeen_ && !rootClosed_) {
                state_ = kCdataOpen;
                cdataMatched_ = 1;
                return true;
            }
            return false; // <!DOCTYPE, <!ENTITY and the like: no DTD is read
        case kBangDash:
            state_ = kComment;
            return c == '-';
        case kComment:
            if (c == '-')
                state_ = kCommentDash;
            return true;
        case kCommentDash:
            state_ = c == '-' ? kCommentDashDash : kComment;
            return true;
        case kCommentDashDash:
            if (c == '>') {
                state_ = kText;
                return true;
            }
            return false; // "--" inside a comment
        case kCdataOpen: {
            static const char kOpen[] = "[CDATA[";
            if (c != static_cast<unsigned char>(kOpen[cdataMatched_]))
                return false;
            if (++cdataMatched_ == sizeof kOpen - 1) {
                state_ = kCdata;
                run_ = 0;
            }
            return true;
        }
        case kCdata:
            if (c == ']')
                state_ = kCdataBracket;
            return Run();
        case kCdataBracket:
            state_ = c == ']' ? kCdataBrackets : kCdata;
            return Run();
        case kCdataBrackets:
            if (c == '>')
                state_ = kText;
            else if (c != ']')
                state_ = kCdata;
            return Run();
        case kPi:
            if (c == '?')
                state_ = kPiQuestion;
            return Run();
        case kPiQuestion:
            if (c == '>') {
                state_ = kText;
                run_ = 0;
            } else if (c != '?') {
                state_ = kPi;
            }
            return Run();
        }
        return false;
    }
};

// ---- DIME framing -----------------------------------------------------------------

size_t padded(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// Follows the records of one DIME message; the first record's data (the
// envelope) goes through an XmlScan.
class DimeScan {
public:
    int Feed(const unsigned char *p, size_t n, XmlScan &xml)
    {
        for (;;) {
            if (header_ == sizeof head_ && !skip_ && !data_ && !End(xml))
                return SOAP_DIME_ERROR;
            if (!n)
                return SOAP_OK;
            if (done_)
                return SOAP_DIME_ERROR; // bytes after the last record
            if (header_ < sizeof head_) {
                const size_t take = std::min(n, sizeof head_ - header_);
                std::memcpy(head_ + header_, p, take);
                header_ += take;
                p += take;
                n -= take;
                if (header_ == sizeof head_ && !Begin())
                    return SOAP_DIME_ERROR;
                continue;
            }
            if (skip_) { // options, id and type with their padding
                const size_t take = static_cast<size_t>(std::min<unsigned long long>(n, skip_));
                skip_ -= take;
                p += take;
                n -= take;
                continue;
            }
            const size_t take = static_cast<size_t>(std::min<unsigned long long>(n, data_));
            if (envelope_) {
                const size_t xmlBytes = static_cast<size_t>(std::min<unsigned long long>(take, dataLeft_));
                if (xml.Feed(p, xmlBytes) != SOAP_OK)
                    return SOAP_SYNTAX_ERROR;
            }
            dataLeft_ -= std::min<unsigned long long>(take, dataLeft_);
            data_ -= take;
            p += take;
            n -= take;
        }
    }
    // The last record has ended.
    bool Complete() const { return done_; }

private:
    unsigned char head_[12];
    size_t header_ = 0;
    unsigned long long skip_ = 0, data_ = 0, dataLeft_ = 0;
    unsigned records_ = 0, chunks_ = 0;
    unsigned long long logicalBytes_ = 0;
    bool envelope_ = true;   // the record being read belongs to the envelope
    bool chunked_ = false;   // the record being read continues in the next
    bool last_ = false;
    bool done_ = false;
    bool continuing_ = false; // the record being read continues a chunked one

    static unsigned be16(const unsigned char *b) { return (b[0] << 8) | b[1]; }
    static unsigned long long be32(const unsigned char *b)
    {
        return (static_cast<unsigned long long>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    }

    bool Begin()
    {
        const unsigned char flags = head_[0];
        if ((flags >> 3) != 1) // version 1
            return false;
        const bool first = records_ == 0 && chunks_ == 0;
        if (((flags & 0x04) != 0) != first) // begin-of-message on the first record only
            return false;
        if (++chunks_ > kMaxDimeChunks)
            return false;
        if (!continuing_) {
            if (++records_ > kMaxDimeRecords)
                return false;
            logicalBytes_ = 0;
        }
        const unsigned long long size = be32(head_ + 8);
        logicalBytes_ += size;
        const unsigned long long cap = envelope_ ? kMaxMessageBytes : static_cast<unsigned long long>(kMaxAttachmentBytes);
        if (logicalBytes_ > cap)
            return false;
        chunked_ = (flags & 0x01) != 0;
        last_ = (flags & 0x02) != 0;
        if (last_ && chunked_)
            return false;
        skip_ = padded(be16(head_ + 2)) + padded(be16(head_ + 4)) + padded(be16(head_ + 6));
        data_ = padded(static_cast<size_t>(size));
        dataLeft_ = size;
        return true;
    }
    // The record's data has been read.
    bool End(XmlScan &xml)
    {
        if (envelope_ && !chunked_) {
            if (!xml.Complete())
                return false;
            envelope_ = false;
        }
        continuing_ = chunked_;
        header_ = 0;
        if (last_)
            done_ = true;
        return true;
    }
};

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
    bool body = false;           // the HTTP header has been read
    bool readingAnswer = false;  // a client reading an answer (not a server reading a request)
    bool decided = false, dime = false;
    unsigned long long bodyBytes = 0; // of the message, as its framing counts them
    bool lastChunk = false;  // a chunked message's zero chunk has arrived
    std::string head;        // on a server, the bytes of the head read so far
    bool startJudged = false, keptWhole = false;
    bool inBody = false;     // reading the children of SOAP-ENV:Body
    XmlScan xml;
    DimeScan dimeScan;
    std::unordered_set<std::string> ids;
    bool answerChecked = false, wrongAnswer = false;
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
        xml = XmlScan();
        dimeScan = DimeScan();
        ids.clear();
        answerChecked = wrongAnswer = false;
    }
};

// A copy reads headers through the same reader as the context it came from.
void keepHeaderReader(Guard &copy, const Guard &from)
{
    copy.nextHeaderField = from.nextHeaderField;
    copy.nextRecv = from.nextRecv;
}
using GuardPlugin = ContextPlugin<Guard, kGuardId, keepHeaderReader>;

Guard *guardOf(struct soap *soap) { return GuardPlugin::Find(soap); }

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

bool digit(char c) { return c >= '0' && c <= '9'; }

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

bool chunked(struct soap *soap) { return (soap->mode & SOAP_IO) == SOAP_IO_CHUNK; }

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
    }
    // Beyond its Content-Length: a server reads no further (framedRead).
    if (soap->length && !chunked(soap) && g->bodyBytes + len > soap->length)
        return soap->error = g->dime ? SOAP_DIME_ERROR : SOAP_SYNTAX_ERROR;
    g->bodyBytes += len;
    const int rc = g->dime ? g->dimeScan.Feed(p, len, g->xml) : g->xml.Feed(p, len);
    return rc ? (soap->error = rc) : SOAP_OK;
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
    const int timeout = soap->recv_timeout > 0 ? soap->recv_timeout * 1000
                        : soap->recv_timeout < 0 ? -soap->recv_timeout / 1000 : -1;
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
    if (g->dime ? !g->dimeScan.Complete() : !g->xml.Complete())
        return soap->error = g->dime ? SOAP_DIME_ERROR : SOAP_SYNTAX_ERROR;
    if (const int rc = drainRest(soap, *g))
        return soap->error = rc;
    if (g->dime ? !g->dimeScan.Complete() : !g->xml.Complete())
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

const char *rawAttribute(struct soap *soap, const char *local)
{
    for (const struct soap_attribute *a = soap->attributes; a; a = a->next) {
        if (a->visible != 2)
            continue;
        const char *colon = std::strchr(a->name, ':');
        if (!std::strcmp(colon ? colon + 1 : a->name, local))
            return a->value ? a->value : "";
    }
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
        return soap_match_tag(soap, tag, expected) == SOAP_OK
            && (!*soap->type || soap_match_tag(soap, soap->type, expected) == SOAP_OK);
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
    if (!arrayNumbers(soap->arraySize) || !arrayNumbers(soap->arrayOffset) || !arrayNumbers(rawAttribute(soap, "position"))) {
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
void *attachmentOpen(struct soap *, const char *, const char *, const char *) { return &refusedSink; }
int attachmentWrite(struct soap *soap, void *, const char *, size_t) { return soap->error = SOAP_DIME_ERROR; }
void attachmentClose(struct soap *, void *) {}
// MIME attachments the same: the service sends none.
void *mimeOpen(struct soap *, void *, const char *, const char *, const char *, enum soap_mime_encoding)
{
    return &refusedSink;
}
int mimeWrite(struct soap *soap, void *, const char *, size_t) { return soap->error = SOAP_MIME_ERROR; }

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
