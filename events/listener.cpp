// The listener: a SOAP server of the library's own on the first free port of
// 18084 to 18094 (IPv6 and IPv4), serving one operation, ExecuteCallBack,
// whose job record it queues for delivery.  kServingThreads threads (the
// listener thread and the ones it starts) each accept and serve one
// connection at a time, so a sender that trickles its request holds up one
// of them, for kRequestSeconds at most, and never the others.
#include "events/registry.h"
#include "events/request_frames.h"
#include "jobs/status.h"
#include "platform/net.h"
#include "platform/process.h"
#include "protocol/transport.h"

#include "soapH.h"

#include <chrono>
#include <ctime>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <openssl/crypto.h>

namespace qv {
namespace {

constexpr int kBacklog = 100;
constexpr int kAcceptTimeoutSeconds = 10;
// A whole request, from the wait for its first byte to its last, and the
// answer to it: a sender that stalls or trickles gives its serving thread up
// after that.
constexpr int kRequestSeconds = 5;
// A kept-alive connection waiting for its next request is let go after
// this, or as soon as another connection waits to be accepted.
constexpr int kIdleSeconds = 10;
// What a context's keep_alive holds for a connection kept alive with no
// count of the requests left: a positive one is such a count, announced in
// each answer; zero closes the connection after the answer.
constexpr short kKeptAlive = -1;

// What a listener context's user pointer holds: the registry, and for a
// connection being served, where its requests end.
struct Serving {
    CallbackRegistry *registry;
    RequestFrames frames;
    uint64_t started = 0; // requests begun on the connection
    size_t (*recv)(struct soap *, char *, size_t) = nullptr;
};

Serving &ServingOf(struct soap *soap)
{
    return *static_cast<Serving *>(soap->user);
}
CallbackRegistry &RegistryOf(struct soap *soap)
{
    return *ServingOf(soap).registry;
}

// Whether the request being served has arrived whole, by its Content-Length.
bool RequestArrived(const Serving &serving)
{
    return serving.frames.Framed() && serving.frames.Complete() >= serving.started;
}

// The connection's receive hook: reads nothing more once the request being
// served has arrived whole, so that the runtime meets its end there instead
// of waiting for more.
size_t ReceiveWithinRequest(struct soap *soap, char *buf, size_t len)
{
    Serving &serving = ServingOf(soap);
    if (RequestArrived(serving))
        return 0;
    const size_t n = serving.recv(soap, buf, len);
    serving.frames.Feed(buf, n);
    return n;
}

// The milliseconds a wait of the runtime's timeout `seconds` lasts
// (negative: microseconds; 0: no limit, -1 to the platform).
int WaitMs(int seconds)
{
    return seconds > 0 ? seconds * 1000 : seconds < 0 ? -seconds / 1000 : -1;
}

// Whether the message being read or written has taken longer than the
// context's transfer_timeout (seconds, microseconds when negative), from
// the time the runtime noted when the message began.
bool TransferTimedOut(const struct soap *soap)
{
    if (!soap->transfer_timeout)
        return false;
    const double elapsed = difftime(time(nullptr), static_cast<time_t>(soap->start));
    return soap->transfer_timeout > 0 ? elapsed > soap->transfer_timeout : elapsed > -1e-6 * soap->transfer_timeout;
}

// Whether a socket call failed only because the socket had nothing (or
// took nothing) now.
bool WouldBlock(int err)
{
    return err == SOAP_EAGAIN || err == SOAP_EWOULDBLOCK || err == SOAP_EINTR;
}

// The listener's socket receiver and sender, under the runtime's input
// checks.  Each tries the socket first and waits only when it has nothing
// (takes nothing) now, where the runtime's own waits for the socket before
// every read and every write: a call saved on each, for every request and
// answer.  The runtime's timeouts hold as before: each wait lasts at most
// recv_timeout (send_timeout), and nothing more is read or written once
// transfer_timeout has passed since the message began.
size_t ReceiveNowOrWait(struct soap *soap, char *buf, size_t len)
{
    for (;;) {
        if (TransferTimedOut(soap))
            return 0;
        const auto n = ::recv(soap->socket, buf, static_cast<int>(len), 0);
        if (n >= 0)
            return static_cast<size_t>(n); // bytes, or 0 at the end
        soap->errnum = soap_socket_errno;
        if (!WouldBlock(soap->errnum) || platform::WaitReadable(soap->socket, WaitMs(soap->recv_timeout)) != 1)
            return 0;
    }
}

int SendNowOrWait(struct soap *soap, const char *bytes, size_t len)
{
    while (len > 0) {
        if (TransferTimedOut(soap))
            return SOAP_EOF;
        const long sent = platform::SendNow(soap->socket, bytes, len);
        if (sent > 0) {
            bytes += sent;
            len -= static_cast<size_t>(sent);
            continue;
        }
        soap->errnum = sent < 0 ? soap_socket_errno : 0;
        if ((sent < 0 && !WouldBlock(soap->errnum)) ||
            platform::WaitWritable(soap->socket, WaitMs(soap->send_timeout)) != 1)
            return SOAP_EOF;
    }
    return SOAP_OK;
}

// Every socket of the listener's context is closed here, by the registry,
// under the lock that StopThreads takes to shut them down: it never meets a
// descriptor that has been closed and perhaps reused meanwhile.
int CloseSocket(struct soap *soap, SOAP_SOCKET fd)
{
    return RegistryOf(soap).CloseListenerSocket(fd) ? SOAP_OK : SOAP_EOF;
}

// ExecuteCallBack: read the event type and the job record, answer dummy 0,
// then queue the record as a QVJobInfo (filled as QVGetJobInformation fills
// its record).  The answer goes first: the callback may end the process, and
// the sender would then count the event as lost.  When the queue is full the
// event is not taken: the answer is a fault, so that the sender knows.
int SendExecuteCallBackAnswer(struct soap *soap)
{
    struct qv2__ExecuteCallBackResponse response;
    int dummy = 0;
    soap_default_qv2__ExecuteCallBackResponse(soap, &response);
    response.dummy = &dummy;
    soap->encodingStyle = "";
    soap_serializeheader(soap);
    soap_serialize_qv2__ExecuteCallBackResponse(soap, &response);
    if (soap_begin_count(soap))
        return soap->error;
    if ((soap->mode & SOAP_IO_LENGTH) &&
        (soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
         soap_put_qv2__ExecuteCallBackResponse(soap, &response, "qv2:ExecuteCallBackResponse", "") ||
         soap_body_end_out(soap) || soap_envelope_end_out(soap)))
        return soap->error;
    if (soap_end_count(soap) || soap_response(soap, SOAP_OK) || soap_envelope_begin_out(soap) || soap_putheader(soap) ||
        soap_body_begin_out(soap) ||
        soap_put_qv2__ExecuteCallBackResponse(soap, &response, "qv2:ExecuteCallBackResponse", "") ||
        soap_body_end_out(soap) || soap_envelope_end_out(soap) || soap_end_send(soap))
        return soap->error;
    return SOAP_OK;
}

int ServeExecuteCallBack(struct soap *soap)
{
    struct qv2__ExecuteCallBack request;
    soap_default_qv2__ExecuteCallBack(soap, &request);
    if (!soap_get_qv2__ExecuteCallBack(soap, &request, "qv2:ExecuteCallBack", nullptr))
        return soap->error;
    if (soap_body_end_in(soap) || soap_envelope_end_in(soap) || soap_end_recv(soap))
        return soap->error;

    QVJobInfo info;
    FillJobInfo(info, request.cbParamRef);
    CallbackRegistry &registry = RegistryOf(soap);
    const EventTicket ticket = registry.ReserveJobEvent(request.event, info.jobId);
    if (ticket.outcome == QueueOutcome::kQueueFull)
        return soap_receiver_fault(soap, "Too many events wait for delivery: this one was not taken", nullptr);
    // Queued whether or not the answer reached the sender: the event was read whole.
    const int rc = SendExecuteCallBackAnswer(soap);
    registry.QueueJobEvent(ticket, info);
    return rc ? rc : soap_closesock(soap);
}

// The one operation offered; any other gets the runtime's not-implemented fault.
int ServeRequest(struct soap *soap)
{
    (void)soap_peek_element(soap);
    if (!soap_match_tag(soap, soap->tag, "qv2:ExecuteCallBack"))
        return ServeExecuteCallBack(soap);
    return soap->error = SOAP_NO_METHOD;
}

// Between two requests of a kept-alive connection: what its sender does
// next, as the connection and the listening socket show it.
enum class Next {
    kComes,     // a request comes
    kComesLast, // a request comes, and another connection waits to be accepted
    kGoesAway,  // idle while another connection waits, idle for kIdleSeconds, or ended
};

// An idle kept-alive sender gives way as soon as another connection waits
// (it reconnects for its next request); a busy one is answered once more,
// as the connection's last.  One wait, on both sockets, in the usual case.
Next NextRequest(struct soap *soap)
{
    const bool listening = soap_valid_socket(soap->master);
    if (soap->bufidx < soap->buflen) // already received
        return listening && platform::WaitReadable(soap->master, 0) == 1 ? Next::kComesLast : Next::kComes;
    if (!listening)
        return platform::WaitReadable(soap->socket, kIdleSeconds * 1000) == 1 ? Next::kComes : Next::kGoesAway;
    switch (platform::WaitReadable(soap->master, kIdleSeconds * 1000, soap->socket)) {
    case 2: return Next::kComes;
    case 1: return platform::WaitReadable(soap->socket, 0) == 1 ? Next::kComesLast : Next::kGoesAway;
    default: return Next::kGoesAway;
    }
}

// The requests of one connection, as the runtime's own serve loop takes
// them, for as long as the sender keeps the connection alive and no other
// connection waits: a sender never waits for one that keeps its serving
// thread busy, since the request that finds another waiting is answered as
// the connection's last.  Each request stays bounded by kRequestSeconds and
// each wait between two by kIdleSeconds.  A fault answers and ends it.
void ServeConnection(struct soap *soap)
{
    Serving &serving = ServingOf(soap);
    serving.recv = soap->frecv;
    soap->frecv = ReceiveWithinRequest;
    soap->keep_alive = kKeptAlive;
    bool first = true;
    do {
        const Next next = first ? Next::kComes : NextRequest(soap);
        if (next == Next::kGoesAway)
            return;
        first = false;
        ++serving.started;
        if (soap_begin_serve(soap)) {
            // The runtime answers an unreadable request with its fault, but
            // leaves one whose body is not XML (or another HTTP method) to
            // handlers that the listener does not have, and one that ended
            // before its envelope did unanswered: both are answered here.
            if (soap->error > SOAP_STOP || (soap->error == SOAP_EOF && RequestArrived(serving))) {
                soap->error = SOAP_SYNTAX_ERROR;
                soap->http_version = "1.0";
                soap_send_fault(soap);
                return;
            }
            if (soap->error == SOAP_STOP)
                continue;
            return;
        }
        // Cleared only once the request has begun: the runtime, beginning
        // to read one with keep_alive clear, drops what it has buffered of it.
        if (next == Next::kComesLast)
            soap->keep_alive = 0;
        // A kept-alive answer is HTTP/1.1: the runtime's client ends
        // keep-alive on any HTTP/1.0 answer, whatever its Connection header says.
        soap->http_version = soap->keep_alive ? "1.1" : "1.0";
        if (ServeRequest(soap) && soap->error && soap->error < SOAP_STOP) {
            soap->http_version = "1.0";
            soap_send_fault(soap);
            return;
        }
        soap_destroy(soap);
        soap_end(soap);
    } while (soap->keep_alive && serving.registry->ListenerRunning());
}

// The answer to a sender that is not allowed, sent as soon as it connects,
// before anything it sends is read.
const std::string &RefusalAnswer()
{
    static const std::string answer = [] {
        const std::string body =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"><SOAP-ENV:Body>"
            "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode>"
            "<faultstring>Callbacks from this address are not accepted</faultstring></SOAP-ENV:Fault>"
            "</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n";
        return "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }();
    return answer;
}

// One serving thread: accepts connections on the shared listening socket
// with `soap`, its own copy of the listening context (freed here), and
// serves each in turn, until the listener stops.  `index` names the
// thread's connection to the registry (ServingConnection).
void ServeConnections(struct soap *soap, CallbackRegistry &registry, int index)
{
    while (registry.ListenerRunning()) {
        const SOAP_SOCKET s = soap_accept(soap);
        if (!soap_valid_socket(s)) {
            // Timed out, taken by another serving thread, or woken at unload;
            // a failing accept (out of descriptors) is not retried in a busy loop.
            if (!platform::IsRetryableAcceptError(soap->errnum) && registry.ListenerRunning())
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        registry.ServingConnection(index, s);
        if (!registry.SenderAllowed(platform::AddressText(&soap->peer.addr))) {
            const std::string &answer = RefusalAnswer();
            (void)platform::SendNow(s, answer.data(), answer.size());
            platform::ShutDownWriting(s);
            CloseSocket(soap, s);
            soap->socket = SOAP_INVALID_SOCKET;
            continue;
        }
        // Each connection is served on a fresh copy of the accepting
        // context: what a broken request leaves in a context (the runtime
        // does not reset all of it) never reaches the next sender.
        struct soap *connection = registry.ListenerRunning() ? soap_copy(soap) : nullptr;
        soap->socket = SOAP_INVALID_SOCKET;
        if (connection) {
            Serving serving{&registry, {}};
            connection->user = &serving;
            ServeConnection(connection);
            soap_destroy(connection);
            soap_end(connection);
            soap_force_closesock(connection);
            connection->master = SOAP_INVALID_SOCKET; // the listening socket stays with the listener
            soap_free(connection);
            // Releasing a context clears this thread's OpenSSL error queue,
            // which OpenSSL allocates per thread and frees only when the
            // thread ends; the listener runs until the process exits.
            OPENSSL_thread_stop();
        } else {
            CloseSocket(soap, s);
        }
    }
    soap->master = SOAP_INVALID_SOCKET;
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
    OPENSSL_thread_stop(); // what freeing the contexts left of this thread's OpenSSL state
}

// Binds `port` on all interfaces: IPv6 and IPv4 on one socket where the
// system has IPv6, else IPv4 alone.
bool Bind(struct soap *soap, int port)
{
    soap->bind_inet6 = 1;
    soap->bind_v6only = 0;
    if (soap_valid_socket(soap_bind(soap, nullptr, port, kBacklog)))
        return true;
    if (!platform::IsAddressFamilyUnsupported(soap->errnum))
        return false;
    soap->bind_inet6 = 0;
    return soap_valid_socket(soap_bind(soap, nullptr, port, kBacklog));
}

} // namespace

void ListenerThread(CallbackRegistry &registry)
{
    struct soap *soap = soap_new1(SOAP_IO_KEEPALIVE);
    if (!soap) {
        registry.ListenerFailed();
        platform::ThreadEnds();
        return;
    }
    Serving listening{&registry, {}};
    // Beneath what ApplyWireForm puts over them, and copied with the context.
    soap->frecv = ReceiveNowOrWait;
    soap->fsend = SendNowOrWait;
    ApplyWireForm(soap);
    // An answer is written once into memory and sent with its length,
    // instead of counted in a first pass and written in a second.
    soap_set_omode(soap, SOAP_IO_STORE);
    soap->user = &listening;
    soap->fclosesocket = CloseSocket;
    soap->accept_timeout = kAcceptTimeoutSeconds;
    soap->recv_timeout = kRequestSeconds;
    soap->send_timeout = kRequestSeconds;
    soap->transfer_timeout = kRequestSeconds;
    // A port left in TIME_WAIT by our own earlier listener may be bound
    // again; one that another program listens on still refuses.
    soap->bind_flags = platform::ListenerBindFlags();

    const int first = registry.ListenerPort();
    int bound = -1;
    for (int port = first; port < first + kListenerPortCount && bound < 0; ++port)
        if (Bind(soap, port))
            bound = port;
    if (bound < 0) {
        registry.ListenerFailed();
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
        platform::ThreadEnds();
        return;
    }
    registry.ListenerBound(soap->master, bound);

    // The serving threads, each with its own accepting copy of the context.
    // Each has begun to run before the next starts and before the ready
    // signal: the caller may unload the library as soon as its registration
    // returns, and on Windows a thread not yet begun would then wait for
    // ever for the loader lock the unload holds, where it cannot be stopped.
    AutoResetEvent begun;
    std::vector<std::thread> others;
    for (int i = 1; i < kServingThreads && registry.ListenerRunning(); ++i) {
        struct soap *copy = soap_copy(soap);
        if (!copy)
            break;
        try {
            others.emplace_back([copy, &registry, &begun, i] {
                begun.Signal();
                ServeConnections(copy, registry, i);
                platform::ThreadEnds();
            });
            begun.Wait();
        } catch (const std::system_error &) {
            copy->master = SOAP_INVALID_SOCKET;
            soap_free(copy);
            break; // fewer serving threads, still served
        }
    }
    registry.ListenerReady();
    if (struct soap *own = soap_copy(soap))
        ServeConnections(own, registry, 0);
    for (std::thread &t : others)
        platform::JoinThread(t);

    soap_destroy(soap);
    soap_end(soap);
    if (soap_valid_socket(soap->master)) {
        CloseSocket(soap, soap->master);
        soap->master = SOAP_INVALID_SOCKET;
    }
    soap_free(soap);
    OPENSSL_thread_stop(); // what freeing the contexts left of this thread's OpenSSL state
    platform::ThreadEnds();
}

} // namespace qv
