// The listener thread: a SOAP server of the library's own on the first free
// port of 18084 to 18094, serving one connection at a time and one
// operation, ExecuteCallBack, whose job record it queues for delivery.
#include "events/registry.h"
#include "jobs/status.h"
#include "protocol/transport.h"

#include "soapH.h"

#include <chrono>
#include <thread>

#include <openssl/crypto.h>
#include <poll.h>

#include <sys/socket.h>
#include <unistd.h>

namespace qv {
namespace {

constexpr int kBacklog = 100;
constexpr int kAcceptTimeoutSeconds = 10;
// A sender that stalls in the middle of a request, or keeps an idle
// connection open, holds the one connection served at a time no longer;
// nor does one that trickles a request a byte at a time (the whole of one
// request, from the wait for its first byte, within the same time).
constexpr int kStallTimeoutSeconds = 10;

CallbackRegistry &RegistryOf(struct soap *soap) { return *static_cast<CallbackRegistry *>(soap->user); }

// Every socket of the listener's context is closed here, under the lock that
// StopThreads takes to shut them down: it never meets a descriptor that has
// been closed and perhaps reused meanwhile.
int CloseSocket(struct soap *soap, SOAP_SOCKET fd)
{
    CallbackRegistry &registry = RegistryOf(soap);
    std::lock_guard<std::mutex> hold(registry.socketLock);
    if (registry.connectionSocket == fd)
        registry.connectionSocket = -1;
    if (registry.listeningSocket == fd)
        registry.listeningSocket = -1;
    return ::close(fd) ? SOAP_EOF : SOAP_OK;
}

// ExecuteCallBack: read the event type and the job record, queue the record
// as a QVJobInfo (filled as QVGetJobInformation fills its record), answer
// dummy 0.  A sender that is not allowed gets a fault and queues nothing.
int ServeExecuteCallBack(struct soap *soap)
{
    struct qv2__ExecuteCallBack request;
    struct qv2__ExecuteCallBackResponse response;
    int dummy = 0;
    soap_default_qv2__ExecuteCallBackResponse(soap, &response);
    response.dummy = &dummy;
    soap_default_qv2__ExecuteCallBack(soap, &request);
    if (!soap_get_qv2__ExecuteCallBack(soap, &request, "qv2:ExecuteCallBack", nullptr))
        return soap->error;
    if (soap_body_end_in(soap) || soap_envelope_end_in(soap) || soap_end_recv(soap))
        return soap->error;

    CallbackRegistry &registry = RegistryOf(soap);
    if (!registry.SenderAllowed(AddressText(&soap->peer.addr)))
        return soap_sender_fault(soap, "Callbacks from this address are not accepted", nullptr);
    QVJobInfo info;
    FillJobInfo(info, request.cbParamRef);
    registry.QueueJobEvent(request.event, info);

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
    if (soap_end_count(soap) || soap_response(soap, SOAP_OK) || soap_envelope_begin_out(soap) ||
        soap_putheader(soap) || soap_body_begin_out(soap) ||
        soap_put_qv2__ExecuteCallBackResponse(soap, &response, "qv2:ExecuteCallBackResponse", "") ||
        soap_body_end_out(soap) || soap_envelope_end_out(soap) || soap_end_send(soap))
        return soap->error;
    return soap_closesock(soap);
}

// The one operation offered; any other gets the runtime's not-implemented fault.
int ServeRequest(struct soap *soap)
{
    (void)soap_peek_element(soap);
    if (!soap_match_tag(soap, soap->tag, "qv2:ExecuteCallBack"))
        return ServeExecuteCallBack(soap);
    return soap->error = SOAP_NO_METHOD;
}

// Between two requests of a kept-alive connection: whether its sender goes
// on.  The listener serves one connection at a time, so an idle kept-alive
// sender gives way as soon as another connection waits (it reconnects for
// its next request), and one idle for the stall timeout is let go.
bool NextRequestComes(struct soap *soap)
{
    if (soap->bufidx < soap->buflen)
        return true; // already received
    pollfd fds[2] = {{soap->socket, POLLIN, 0}, {soap->master, POLLIN, 0}};
    const int n = ::poll(fds, soap_valid_socket(soap->master) ? 2 : 1, kStallTimeoutSeconds * 1000);
    return n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// The requests of one connection, as the runtime's own serve loop takes
// them: up to max_keep_alive (100) while the sender keeps the connection
// alive; a fault answers and ends it.
void ServeConnection(struct soap *soap, const std::atomic<bool> &running)
{
    soap->keep_alive = soap->max_keep_alive + 1;
    bool first = true;
    do {
        if (!first && !NextRequestComes(soap))
            return;
        first = false;
        if (soap->keep_alive > 0 && soap->max_keep_alive > 0)
            soap->keep_alive--;
        if (soap_begin_serve(soap)) {
            if (soap->error >= SOAP_STOP)
                continue;
            return; // an unreadable request: the runtime has answered with its fault
        }
        // A kept-alive answer is HTTP/1.1: the runtime's client ends
        // keep-alive on any HTTP/1.0 answer, whatever its Connection header says.
        soap->http_version = soap->keep_alive > 0 ? "1.1" : "1.0";
        if (ServeRequest(soap) && soap->error && soap->error < SOAP_STOP) {
            soap->http_version = "1.0";
            soap_send_fault(soap);
            return;
        }
        soap_destroy(soap);
        soap_end(soap);
    } while (soap->keep_alive && running);
}

} // namespace

void ListenerThread(CallbackRegistry &registry)
{
    struct soap *soap = soap_new1(SOAP_IO_KEEPALIVE);
    if (!soap) {
        registry.listenerRunning = false;
        registry.listenerStartPending = true;
        registry.readyEvent.Signal();
        return;
    }
    ApplyWireForm(soap);
    soap->user = &registry;
    soap->fclosesocket = CloseSocket;
    soap->accept_timeout = kAcceptTimeoutSeconds;
    soap->recv_timeout = kStallTimeoutSeconds;
    soap->send_timeout = kStallTimeoutSeconds;
    soap->transfer_timeout = kStallTimeoutSeconds;
    // A port left in TIME_WAIT by our own earlier listener may be bound
    // again; one that another program listens on still refuses.
    soap->bind_flags = SO_REUSEADDR;

    const int first = registry.listenerPort;
    int bound = -1;
    for (int port = first; port < first + kListenerPortCount && bound < 0; ++port) {
        if (soap_valid_socket(soap_bind(soap, nullptr, port, kBacklog)))
            bound = port;
    }
    if (bound < 0) {
        registry.listenerRunning = false;
        registry.listenerStartPending = true;
        registry.readyEvent.Signal();
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(registry.socketLock);
        registry.listeningSocket = soap->master;
    }
    if (registry.listenerRunning)
        registry.listenerPort = bound;
    registry.readyEvent.Signal();

    while (registry.listenerRunning) {
        const SOAP_SOCKET s = soap_accept(soap);
        if (!soap_valid_socket(s)) {
            // Timed out, or woken at unload; a failing accept (out of
            // descriptors) is not retried in a busy loop.
            if (soap->errnum && registry.listenerRunning)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        {
            std::lock_guard<std::mutex> hold(registry.socketLock);
            registry.connectionSocket = s;
        }
        // Each connection is served on a fresh copy of the listening
        // context: what a broken request leaves in a context (the runtime
        // does not reset all of it) never reaches the next sender.
        struct soap *connection = registry.listenerRunning ? soap_copy(soap) : nullptr;
        soap->socket = SOAP_INVALID_SOCKET;
        if (connection) {
            ServeConnection(connection, registry.listenerRunning);
            soap_destroy(connection);
            soap_end(connection);
            soap_force_closesock(connection);
            connection->master = SOAP_INVALID_SOCKET; // the listening socket stays with `soap`
            soap_free(connection);
            // Releasing a context clears this thread's OpenSSL error queue,
            // which OpenSSL allocates per thread and frees only when the
            // thread ends; the listener runs until the process exits.
            OPENSSL_thread_stop();
        } else {
            CloseSocket(soap, s);
        }
    }
    soap_destroy(soap);
    soap_end(soap);
    if (soap_valid_socket(soap->master)) {
        CloseSocket(soap, soap->master);
        soap->master = SOAP_INVALID_SOCKET;
    }
    soap_free(soap);
    OPENSSL_thread_stop(); // what freeing the contexts left of this thread's OpenSSL state
}

} // namespace qv
