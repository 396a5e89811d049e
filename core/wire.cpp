/*
 * Wraps gSOAP's send, receive and open callbacks to trace HTTP messages with secrets masked, to
 * note why a transfer stopped and to count the bytes of an answer. InstallWireHooks attaches a
 * WireLink to a context; the hooks look it up, do their part and pass the work on to gSOAP's own
 * functions. Bytes collect in the link's two WireMessage objects, and a change of direction or
 * FlushWireTrace turns them into text for the process-wide sink. A recorded stop lasts until
 * FlushWireTrace, so LastWireStop has to be read before the flush.
 */
#include "core/wire.h"

#include "core/callframe.h"
#include "core/session.h"
#include "platform/net.h"
#include "protocol/context_plugin.h"

#include "soapH.h"

#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>

namespace qv {
namespace {

// ---- the sink ---------------------------------------------------------------

std::mutex sinkLock; // guards the two below, never held while the sink runs
QVWireTraceSink sink = nullptr;
void *sinkUser = nullptr;
// Lets the hooks skip trace work without taking sinkLock. It is read apart from the sink pointer
// and may briefly disagree with it, so deliver still tests the pointer it copied.
std::atomic<bool> tracing{false};

// ---- the context's state ------------------------------------------------------

struct WireLink {
    WireMessage sent, received;
    const std::atomic<unsigned> *cancelEpoch = nullptr; // set while a transfer runs
    unsigned cancelAt = 0;
    WireStop stop = WireStop::kNone;
    bool opened = false;                // the runtime opened a connection since BeginWireCall
    unsigned long long answerBytes = 0; // bytes received since BeginWireCall
};

const char kLinkId[] = "qv2-wire";
using WirePlugin = ContextPlugin<WireLink, kLinkId>;

// Null for a context to which InstallWireHooks attached no link; callers have to handle that.
WireLink *linkOf(struct soap *soap)
{
    return WirePlugin::Find(soap);
}

// With TLS, gSOAP encrypts and decrypts inside these functions, so hooks placed around them see
// plain HTTP text.
struct DefaultIo {
    int (*send)(struct soap *, const char *, size_t);
    size_t (*recv)(struct soap *, char *, size_t);
    SOAP_SOCKET (*open)(struct soap *, const char *, const char *, int);
};

// gSOAP's own socket writer, reader and opener, taken from a fresh context once.
const DefaultIo &defaults()
{
    // The probe matters: a context that already carries the hooks would hand back wireSend as its
    // own writer, and the hook would then call itself without end.
    static const DefaultIo io = [] {
        struct soap probe;
        soap_init(&probe);
        DefaultIo d{probe.fsend, probe.frecv, probe.fopen};
        soap_done(&probe);
        return d;
    }();
    return io;
}

// Finish also resets the message, so the same bytes are not delivered twice. The sink is copied
// under the lock and called after its release, because a sink that calls QVSetWireTraceSink would
// otherwise wait for a lock its own thread holds.
void deliver(int direction, WireMessage &message)
{
    if (message.Empty())
        return;
    const std::string text = message.Finish();
    QVWireTraceSink to;
    void *user;
    {
        std::lock_guard<std::mutex> hold(sinkLock);
        to = sink;
        user = sinkUser;
    }
    if (to)
        to(direction, text.c_str(), user);
}

// Compares for difference, not order, so a counter that wraps still works. A transfer begun at 5
// is cancelled once QVCancelTransfer moves the count to 6; the next one, begun at 6, is not
// affected.
bool cancelled(const WireLink &link)
{
    return link.cancelEpoch && link.cancelEpoch->load(std::memory_order_acquire) != link.cancelAt;
}

using Clock = std::chrono::steady_clock;

// gSOAP's timeouts: seconds when positive, microseconds when negative.
Clock::duration timeoutOf(int t)
{
    // 30 gives 30 seconds and -500 gives 500 microseconds. Zero means no timeout in gSOAP, so
    // callers test for it before they use the result.
    return t > 0 ? Clock::duration(std::chrono::seconds(t)) : Clock::duration(std::chrono::microseconds(-t));
}

// OpenSSL may hold decrypted bytes that were already taken from the socket. The socket can then
// stay silent although there is data to read, and waiting on it would stall.
bool pendingInTls(struct soap *soap)
{
#ifdef WITH_OPENSSL
    return soap->ssl && SSL_pending(soap->ssl) > 0;
#else
    (void)soap;
    return false;
#endif
}

// While a transfer runs, waits in short slices for the socket to be ready, so
// that a cancel ends a stalled transfer, and no longer than the context's
// timeout for this direction; false (the stop noted) when it was cancelled
// or timed out.  The runtime's own wait follows and finds it ready.
enum class Direction { kReceive, kSend };

bool waitReady(struct soap *soap, WireLink &link, Direction direction, int timeout)
{
    // Outside a WireTransfer the wait is left to gSOAP, and only the elapsed-time checks in the
    // hooks can note a timeout.
    if (!link.cancelEpoch)
        return true;
    const Clock::time_point deadline = Clock::now() + timeoutOf(timeout);
    for (;;) {
        if (cancelled(link)) {
            link.stop = WireStop::kCancelled;
            return false;
        }
        // A socket that is not valid is passed on as ready, so that the runtime meets and reports
        // the error itself.
        if (!soap_valid_socket(soap->socket) || (direction == Direction::kReceive && pendingInTls(soap)))
            return true;
        // With a timeout of 0 the deadline is already past, which is why the timeout is tested
        // first: the loop then ends only on readiness, an error or a cancel.
        if (timeout && Clock::now() >= deadline) {
            link.stop = WireStop::kTimedOut;
            return false;
        }
        // Returns 0 when the slice ran out with nothing ready; the loop then looks at the cancel
        // count and the deadline again.
        const int r = direction == Direction::kReceive ? platform::WaitReadable(soap->socket, 100)
                                                       : platform::WaitWritable(soap->socket, 100);
        if (r != 0)
            return true; // ready, or an error the runtime will meet
    }
}

int wireSend(struct soap *soap, const char *s, size_t n)
{
    WireLink *link = linkOf(soap);
    if (!link)
        return defaults().send(soap, s, n);
    if (tracing.load(std::memory_order_relaxed)) {
        deliver(QV_WIRE_RECEIVED, link->received); // an answer not yet flushed ends here
        // Fed before the send, so a request that fails on its way still appears in the trace.
        link->sent.Feed(s, n);
    }
    if (!waitReady(soap, *link, Direction::kSend, soap->send_timeout))
        return soap->error = SOAP_EOF;
    const Clock::time_point start = Clock::now();
    const int rc = defaults().send(soap, s, n);
    // gSOAP reports a timeout and a broken connection alike as a failed send, so the time spent
    // tells them apart: with a 30 second limit, a failure after 30 seconds is a timeout, one after
    // 2 seconds is not.
    if (rc != SOAP_OK && soap->send_timeout && Clock::now() - start >= timeoutOf(soap->send_timeout))
        link->stop = WireStop::kTimedOut;
    return rc;
}

size_t wireRecv(struct soap *soap, char *s, size_t n)
{
    WireLink *link = linkOf(soap);
    if (!link)
        return defaults().recv(soap, s, n);
    if (tracing.load(std::memory_order_relaxed))
        deliver(QV_WIRE_SENT, link->sent); // the request is whole once its answer begins
    // gSOAP takes 0 bytes as the end of the input, so the call fails there; the reason is kept in
    // link->stop.
    if (!waitReady(soap, *link, Direction::kReceive, soap->recv_timeout))
        return 0;
    const Clock::time_point start = Clock::now();
    const size_t got = defaults().recv(soap, s, n);
    if (!got && soap->recv_timeout && Clock::now() - start >= timeoutOf(soap->recv_timeout))
        link->stop = WireStop::kTimedOut;
    // Counted whether or not tracing is on, since AnswerBytes does not depend on the trace.
    link->answerBytes += got;
    if (got && tracing.load(std::memory_order_relaxed))
        link->received.Feed(s, got);
    return got;
}

SOAP_SOCKET wireOpen(struct soap *soap, const char *endpoint, const char *host, int port)
{
    if (WireLink *link = linkOf(soap))
        link->opened = true;
    return defaults().open(soap, endpoint, host, port);
}

// ---- masking -------------------------------------------------------------------

constexpr const char *kMask = "***";
constexpr const char *kSecretHeaders[] = {"Authorization", "Proxy-Authorization"};
// Compared with case, unlike the header names, because XML names are case-sensitive.
constexpr const char *kSecretElements[] = {"passwd", "pszPassword", "password"};

// Masks the value of each header line named in kSecretHeaders.
void maskHeaders(std::string &text, size_t headEnd)
{
    size_t line = 0;
    while (line < headEnd) {
        size_t eol = text.find('\n', line);
        if (eol == std::string::npos || eol > headEnd)
            eol = headEnd;
        const size_t colon = text.find(':', line);
        // The search for the colon may run past this line, hence the test against eol.
        if (colon != std::string::npos && colon < eol) {
            for (const char *name : kSecretHeaders) {
                const size_t len = std::strlen(name);
                if (colon - line == len && !strncasecmp(text.c_str() + line, name, len)) {
                    size_t valueEnd = eol;
                    // Leaves the CR in place, so the masked line keeps its CRLF ending.
                    if (valueEnd > colon && text[valueEnd - 1] == '\r')
                        --valueEnd;
                    const std::string masked = std::string(" ") + kMask;
                    text.replace(colon + 1, valueEnd - colon - 1, masked);
                    // The text has changed length, so both ends move with it. In "Authorization:
                    // Basic abc" the 10 characters after the colon become the 4 of " ***", a delta
                    // of -6; without the shift the walk would resume inside a later line.
                    const long delta = static_cast<long>(masked.size()) - static_cast<long>(valueEnd - colon - 1);
                    eol = static_cast<size_t>(static_cast<long>(eol) + delta);
                    headEnd = static_cast<size_t>(static_cast<long>(headEnd) + delta);
                    break;
                }
            }
        }
        line = eol + 1;
    }
}

// Whether text[at] begins the start tag of `name` (perhaps prefixed).
bool startTagAt(const std::string &text, size_t at, const char *name, size_t &contentStart)
{
    // An end tag has '/' here, which is no name character, so "</passwd>" never matches. For
    // "<ns:passwd>" the loop stops at the colon and p moves behind it.
    size_t p = at + 1;
    size_t q = p;
    while (q < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[q])) || text[q] == '_' || text[q] == '-' || text[q] == '.'))
        ++q;
    if (q < text.size() && text[q] == ':') // a prefix
        p = ++q;
    const size_t len = std::strlen(name);
    if (text.compare(p, len, name) != 0)
        return false;
    const size_t after = p + len;
    // The text was cut right after the name. It counts as a start tag with its content at the end
    // of the text, and maskElements then appends the mask.
    if (after >= text.size()) {
        contentStart = text.size();
        return true;
    }
    // The name must end here, so "<passwdHint>" is not taken for "passwd".
    const char c = text[after];
    if (c != '>' && c != '/' && !std::isspace(static_cast<unsigned char>(c)))
        return false;
    const size_t close = text.find('>', after);
    if (close == std::string::npos) {
        contentStart = text.size();
        return true;
    }
    if (text[close - 1] == '/') // empty element
        return false;
    contentStart = close + 1;
    return true;
}

void maskElements(std::string &text, size_t from)
{
    for (size_t at = text.find('<', from); at != std::string::npos; at = text.find('<', at + 1)) {
        for (const char *name : kSecretElements) {
            size_t content = 0;
            if (!startTagAt(text, at, name, content))
                continue;
            // Content runs to the next '<', or to the end of a cut text. In "<passwd>abc</passwd>"
            // content is 8 and end is 11, and "abc" becomes "***". Empty content gets the mask
            // too, so the trace does not show that it was empty.
            const size_t end = text.find('<', content);
            const size_t contentEnd = end == std::string::npos ? text.size() : end;
            if (content < text.size())
                text.replace(content, contentEnd - content, kMask);
            else
                text += kMask;
            // Resumes inside the mask just written; the next '<' found is the one that ended the
            // content.
            at = content;
            break;
        }
    }
}

} // namespace

std::string MaskWireSecrets(std::string text)
{
    size_t headEnd = text.find("\r\n\r\n");
    // Without a blank line the whole text is taken as header lines, so a secret header cut off at
    // the head limit is still masked.
    if (headEnd == std::string::npos)
        headEnd = text.size();
    maskHeaders(text, headEnd);
    maskElements(text, 0);
    return text;
}

// ---- the trace text of one message ------------------------------------------------

namespace {

// A head that reaches this size without its blank line is closed as it stands, and the bytes after
// it are handled as body.
constexpr size_t kHeadLimit = 16 * 1024;
constexpr size_t kRecordNameLimit = 256;

// `value` must be given in lower case, since the header's value is lowered before the search. The
// search starts after the first line break, which skips the request or status line, and it matches
// anywhere in the value, so "gzip, chunked" counts as chunked.
bool headerSays(const std::string &head, const char *name, const char *value)
{
    const size_t len = std::strlen(name);
    size_t line = head.find('\n');
    while (line != std::string::npos && line + 1 < head.size()) {
        const size_t start = line + 1;
        if (!strncasecmp(head.c_str() + start, name, len) && head.size() > start + len && head[start + len] == ':') {
            const size_t eol = head.find('\n', start);
            std::string v =
                head.substr(start + len + 1, eol == std::string::npos ? std::string::npos : eol - start - len - 1);
            for (char &c : v)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (v.find(value) != std::string::npos)
                return true;
        }
        line = head.find('\n', start);
    }
    return false;
}

} // namespace

void WireMessage::Feed(const char *data, size_t size)
{
    if (!size)
        return;
    fed_ = true;
    if (stage_ == Stage::kHead) {
        size_t take = 0;
        // Byte by byte: the blank line may straddle two pieces.
        while (take < size && head_.size() < kHeadLimit) {
            head_ += data[take++];
            if (head_.size() >= 4 && !head_.compare(head_.size() - 4, 4, "\r\n\r\n"))
                break;
        }
        const bool ended = head_.size() >= 4 && !head_.compare(head_.size() - 4, 4, "\r\n\r\n");
        // Neither the blank line nor the limit was reached, so this piece was used up entirely and
        // the next one goes on with the head.
        if (!ended && head_.size() < kHeadLimit)
            return;
        stage_ = Stage::kBody;
        chunked_ = headerSays(head_, "Transfer-Encoding", "chunked");
        isDime_ = headerSays(head_, "Content-Type", "application/dime");
        data += take;
        size -= take;
    }
    if (!chunked_) {
        body(data, size);
        return;
    }
    // Undoes the chunked coding. The state lives in members because a piece may end anywhere, even
    // within a size line or between the CR and LF.
    while (size) {
        switch (chunk_) {
        case Chunk::kSize: {
            const char c = *data++;
            --size;
            // Builds the size digit by digit: "1a" gives 1, then 1 * 16 + 10 = 26. The first
            // character that is no hex digit ends the number, so hex letters in a chunk extension
            // do not change it.
            if (std::isxdigit(static_cast<unsigned char>(c)) && !chunkSizeSeen_) {
                chunkLeft_ = chunkLeft_ * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                                         ? c - '0'
                                                                         : (std::tolower(c) - 'a' + 10));
            } else if (c == '\n') {
                // A size of 0 marks the last chunk. chunkLeft_ is 0 again whenever a chunk's data
                // is used up, so the next size starts from 0.
                chunk_ = chunkLeft_ ? Chunk::kData : Chunk::kTrailer;
                chunkSizeSeen_ = false;
            } else {
                chunkSizeSeen_ = true; // extensions, or the CR
            }
            break;
        }
        case Chunk::kData: {
            const size_t n = chunkLeft_ < size ? static_cast<size_t>(chunkLeft_) : size;
            body(data, n);
            data += n;
            size -= n;
            chunkLeft_ -= n;
            if (!chunkLeft_)
                chunk_ = Chunk::kDataEnd;
            break;
        }
        case Chunk::kDataEnd:
            // Skips the CRLF that follows a chunk's data and is not part of the body.
            if (*data == '\n')
                chunk_ = Chunk::kSize;
            ++data;
            --size;
            break;
        case Chunk::kTrailer: return; // the trailer carries nothing worth showing
        }
    }
}

void WireMessage::body(const char *data, size_t size)
{
    if (isDime_)
        dime(data, size);
    else
        text(data, size);
}

void WireMessage::text(const char *data, size_t size)
{
    // Keeps what fits and counts the rest: with room for 10 bytes, a piece of 25 adds 10 to the
    // text and 15 to hiddenText_.
    const size_t room = text_.size() < kTextLimit ? kTextLimit - text_.size() : 0;
    const size_t n = size < room ? size : room;
    text_.append(data, n);
    hiddenText_ += size - n;
}

void WireMessage::endRecord()
{
    // For a record sent in chunks of 1000 and 500 bytes, the first end returns here with the count
    // kept, and the second writes one line with 1500 bytes.
    if (envelopeRecord_ || dimeReader_.Header().chunked)
        return; // the envelope is shown as text; a chunked record's size goes on in the next chunk
    std::string line = "\n[DIME attachment " + recordName_ + ": " + std::to_string(recordBytes_) + " bytes]";
    text_ += line; // bounded: one short line per record, names capped
    recordName_.clear();
    recordBytes_ = 0;
}

void WireMessage::dime(const char *data, size_t size)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
    while (size) {
        DimeReader::Step step;
        const size_t took = dimeReader_.Next(p, size, step);
        p += took;
        size -= took;
        const DimeHeader &h = dimeReader_.Header();
        const bool named = !dimeReader_.Continues(); // a chunk that continues a record has no name of its own
        switch (step.part) {
        case DimeReader::Part::kHeader:
            if (named) {
                // The first record of the message is taken as the SOAP envelope; the later ones
                // are attachments, shown by name and size.
                envelopeRecord_ = dimeReader_.Record() == 0;
                recordName_ = h.idLength ? "\"" : "";
                idHeld_ = 0;
                recordBytes_ = 0;
            }
            break;
        case DimeReader::Part::kId:
        case DimeReader::Part::kType: {
            if (!named)
                break;
            const size_t room = recordName_.size() < kRecordNameLimit ? kRecordNameLimit - recordName_.size() : 0;
            for (size_t i = 0; i < step.size && i < room; ++i)
                recordName_ += std::isprint(step.data[i]) ? static_cast<char>(step.data[i]) : '?';
            // The id may arrive in several steps, so the closing quote waits until all idLength
            // bytes have passed, counting those the name limit dropped. An id "a1" with type
            // "text/xml" gives "a1" in quotes, a space, then text/xml.
            if (step.part == DimeReader::Part::kId && (idHeld_ += step.size) == h.idLength)
                recordName_ += "\" ";
            break;
        }
        case DimeReader::Part::kData:
            if (envelopeRecord_)
                text(reinterpret_cast<const char *>(step.data), step.size);
            else
                recordBytes_ += step.size;
            break;
        case DimeReader::Part::kAfterLast:
            hiddenText_ += step.size; // nothing of a record: counted, not shown
            break;
        default: break;
        }
        if (step.recordEnds)
            endRecord();
    }
}

// Head and body are masked apart. The body is given a blank line in front, which makes its head
// empty, so its text is not searched for header lines; substr(4) takes those four characters off
// again. The message is left as new, ready for the next one.
std::string WireMessage::Finish()
{
    std::string head = MaskWireSecrets(std::move(head_));
    std::string body = text_;
    // An attachment whose end never came still has its count here. endRecord sets the count to 0,
    // so a finished one is not listed again.
    if (recordBytes_ && !envelopeRecord_)
        body += "\n[DIME attachment " + recordName_ + ": " + std::to_string(recordBytes_) + " bytes, cut]";
    // Masked after the cut: an element cut open at the limit is masked to its end.
    body = MaskWireSecrets("\r\n\r\n" + body).substr(4);
    if (hiddenText_)
        body += "\n[" + std::to_string(hiddenText_) + " more bytes not shown]";
    std::string all = std::move(head) + body;
    *this = WireMessage();
    return all;
}

// ---- hooks ---------------------------------------------------------------------

bool InstallWireHooks(struct soap *soap)
{
    // If the link cannot be attached, the callbacks stay as they were and the context works
    // without tracing or cancelling.
    if (!WirePlugin::Attach(soap))
        return false;
    defaults();
    soap->fsend = wireSend;
    soap->frecv = wireRecv;
    soap->fopen = wireOpen;
    return true;
}

void BeginWireCall(struct soap *soap)
{
    if (WireLink *link = linkOf(soap)) {
        // The recorded stop and the collected messages are left alone; clearing them is
        // FlushWireTrace's task.
        link->opened = false;
        link->answerBytes = 0;
    }
}

bool OpenedConnection(struct soap *soap)
{
    const WireLink *link = linkOf(soap);
    return !link || link->opened; // untraced: assume the worst, a new connection
}

unsigned long long AnswerBytes(struct soap *soap)
{
    const WireLink *link = linkOf(soap);
    return link ? link->answerBytes : 0;
}

void FlushWireTrace(struct soap *soap) noexcept
{
    try {
        WireLink *link = linkOf(soap);
        if (!link)
            return;
        // Reset even when nothing is traced, or a later call would report this call's timeout or
        // cancel.
        link->stop = WireStop::kNone;
        if (tracing.load(std::memory_order_relaxed)) {
            deliver(QV_WIRE_SENT, link->sent);
            deliver(QV_WIRE_RECEIVED, link->received);
        } else {
            // Tracing may have been switched off in the middle of a message; the part collected so
            // far is dropped, so it cannot turn up in a later trace.
            link->sent = WireMessage();
            link->received = WireMessage();
        }
    } catch (...) { // the trace is lost, never the call
    }
}

WireStop LastWireStop(struct soap *soap)
{
    const WireLink *link = linkOf(soap);
    return link ? link->stop : WireStop::kNone;
}

void ApplyTimeouts(struct soap *soap, int connectSeconds, int ioSeconds)
{
    soap->connect_timeout = connectSeconds;
    soap->send_timeout = ioSeconds;
    soap->recv_timeout = ioSeconds;
}

WireTimeouts &DefaultTimeouts()
{
    static WireTimeouts defaults;
    return defaults;
}

// The caller passes the count it read at the start, so a cancel that comes between that reading
// and this constructor still stops the transfer. The link keeps the pointer, so the counter must
// outlive this object.
WireTransfer::WireTransfer(struct soap *soap, const std::atomic<unsigned> *epoch, unsigned startedAt) : soap_(soap)
{
    if (WireLink *link = linkOf(soap)) {
        link->cancelEpoch = epoch;
        link->cancelAt = startedAt;
    }
}

// Ends the sliced waiting and the cancel checks but keeps link->stop, so the reason can still be
// read afterwards.
WireTransfer::~WireTransfer()
{
    if (WireLink *link = linkOf(soap_))
        link->cancelEpoch = nullptr;
}

} // namespace qv

extern "C" QV_API void QV_CALL QVSetWireTraceSink(QVWireTraceSink newSink, void *user)
{
    qv::RunLocal<qv::LocalExport::QVSetWireTraceSink>([&] {
        // Sink and user change under one lock, so deliver never pairs a new sink with the old user
        // pointer.
        std::lock_guard<std::mutex> hold(qv::sinkLock);
        qv::sink = newSink;
        qv::sinkUser = newSink ? user : nullptr;
        qv::tracing.store(newSink != nullptr);
    });
}

extern "C" QV_API QVResult QV_CALL QVSetTimeouts(QVSessionHandle handle, int connectSeconds, int ioSeconds)
{
    return qv::RunLocal<qv::LocalExport::QVSetTimeouts>(handle, [&](QVSession *session) {
        // Negative values are refused because gSOAP would read them as microseconds: -5 would mean
        // 5 microseconds. Zero is accepted and sets no limit.
        if (connectSeconds < 0 || ioSeconds < 0)
            return QV_ERR_INVALID_ARG;
        // Without a session the process's defaults change, which sessions opened later take over.
        qv::WireTimeouts &timeouts = session ? session->timeouts : qv::DefaultTimeouts();
        timeouts.connect.store(connectSeconds);
        timeouts.io.store(ioSeconds);
        // On the session's context, between calls: its private copies take
        // them from there (core/context_pool.h).
        if (session)
            qv::ApplyTimeouts(&session->soap, connectSeconds, ioSeconds);
        return QV_OK;
    });
}

extern "C" QV_API QVResult QV_CALL QVCancelTransfer(QVSessionHandle handle)
{
    return qv::RunLocal<qv::LocalExport::QVCancelTransfer>(handle, [](QVSession &session) {
        // Pairs with the acquire load in cancelled, which waitReady calls before each slice, so a
        // waiting transfer notices the change within about one slice. With no transfer running the
        // count merely moves on.
        session.cancelEpoch.fetch_add(1, std::memory_order_acq_rel);
        return QV_OK;
    });
}
