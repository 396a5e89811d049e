#include "tools/sim/server.h"

#include "tools/sim/request_reader.h"

#include "protocol/transport.h"
#include "soapH.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <strings.h>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace qvsim {
namespace {

constexpr int kAcceptTimeoutUs = 100000; // an accept the door was told is ready (the client may be gone)
constexpr int kDoorSliceMs = 100;        // how often the door looks at the stop flag and the silent
constexpr int kIoTimeoutSeconds = 10;    // a client silent this long is dropped, before or within a request
constexpr size_t kMaxQueued = 64;        // connections with bytes to read, waiting for a free thread
constexpr size_t kMaxAtTheDoor = 256;    // connections that have not sent a byte yet
constexpr int kWhileOthersWaitMs = 2000; // a request's limit while others wait for a thread
// A connection is kept alive only when the client asks for it ("Connection:
// keep-alive", whatever its HTTP version), for at most this many requests,
// and closed when it stays idle between two requests for the idle limit,
// or for kKeepAliveBusyIdleMs while other connections wait for a thread: a
// client cannot pin a thread of the pool (KeepAliveLimits, --keep-alive-*).
constexpr int kKeepAliveBusyIdleMs = 100;
constexpr int kIdleSliceMs = 20;

struct Listener {
    struct soap *master = nullptr;
    bool tls = false;
    bool upload = false;
};

struct Pending {
    struct soap *soap;
    bool tls;
    bool upload;
};

void release(struct soap *soap)
{
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}

std::string tlsError(const char *what)
{
    std::string text = what;
    if (const unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        text += std::string(": ") + buf;
    }
    return text;
}

int portOf(SOAP_SOCKET sock)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return -1;
    if (addr.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in *>(&addr)->sin_port);
    if (addr.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&addr)->sin6_port);
    return -1;
}

// "ns:name" -> "name", for the log.
std::string localName(const char *tag)
{
    if (!tag || !*tag)
        return "?";
    const char *colon = std::strchr(tag, ':');
    return colon ? colon + 1 : tag;
}

void logRequest(struct soap *soap, const std::string &op, const RequestNote &note, bool failed)
{
    std::string line = "qv2-sim: " + op + " session=" + (note.hasSession ? std::to_string(note.session) : "-");
    if (failed) {
        const char **fs = soap_faultstring(soap);
        line += std::string(" fault \"") + (fs && *fs ? *fs : "?") + "\"";
    } else {
        line += " ok";
        if (!note.detail.empty())
            line += " " + note.detail;
    }
    line += "\n";
    std::fputs(line.c_str(), stderr);
}

// Refuses the request as the dispatcher refuses an unknown method, but only
// after reading the rest of it (attachments drained, not stored), so that a
// client still sending a file gets the fault rather than a reset connection.
int refuse(struct soap *soap, Connection &conn)
{
    const std::string tag = soap->tag;
    conn.drainOnly = true;
    if (!soap_ignore_element(soap) && !soap_body_end_in(soap) && !soap_envelope_end_in(soap))
        (void)soap_end_recv(soap);
    conn.drainOnly = false;
    return NotImplemented(soap, tag.c_str());
}

// Whether the request being read asked for keep-alive ("Connection:
// keep-alive"). The runtime's own reading drops it on HTTP/1.0, the version
// our clients speak, so the header hook notes it; a connection is served by
// one thread from start to end, so the note is the thread's.
thread_local bool tAskedKeepAlive = false;
thread_local int (*tParseHeader)(struct soap *, const char *, const char *) = nullptr;

bool hasToken(const char *value, const char *token)
{
    const size_t n = std::strlen(token);
    for (const char *p = value; *p;) {
        while (*p == ' ' || *p == '\t' || *p == ',')
            ++p;
        const char *end = p;
        while (*end && *end != ',')
            ++end;
        const char *last = end;
        while (last > p && (last[-1] == ' ' || last[-1] == '\t'))
            --last;
        if (static_cast<size_t>(last - p) == n && !strncasecmp(p, token, n))
            return true;
        p = end;
    }
    return false;
}

int noteKeepAlive(struct soap *soap, const char *key, const char *val)
{
    if (key && val && !strcasecmp(key, "Connection"))
        tAskedKeepAlive = hasToken(val, "keep-alive");
    return tParseHeader(soap, key, val);
}

void setKeepAlive(struct soap *soap, bool keep)
{
    soap->keep_alive = keep ? 1 : 0;
    soap->http_version = keep ? "1.1" : "1.0";
}

// Waits for the next request of a kept-alive connection: true when bytes (or
// the client's close) came, false when it stayed idle past its limit.
bool nextRequestComes(struct soap *soap, int idleMs, const std::function<bool()> &othersWaiting)
{
    if (soap->bufidx < soap->buflen || (soap->ssl && SSL_pending(soap->ssl) > 0))
        return true;
    for (int idle = 0; idle < idleMs; idle += kIdleSliceMs) {
        pollfd p{soap->socket, POLLIN, 0};
        const int ready = ::poll(&p, 1, std::min(kIdleSliceMs, idleMs - idle));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        if (idle >= kKeepAliveBusyIdleMs && othersWaiting())
            return false;
    }
    return false;
}

// The log line of the request being served goes out as its answer begins,
// so that a client's next request, perhaps served by another thread, cannot
// be logged first.
struct PendingLog {
    bool verbose = false;
    bool written = false;
    std::string op;
    const RequestNote *note = nullptr;
};
thread_local PendingLog tLog;
thread_local int (*tResponse)(struct soap *, int, ULONG64) = nullptr;

void writePendingLog(struct soap *soap, bool failed)
{
    if (!tLog.verbose || tLog.written)
        return;
    tLog.written = true;
    logRequest(soap, tLog.op, *tLog.note, failed);
}

int logThenRespond(struct soap *soap, int status, ULONG64 count)
{
    writePendingLog(soap, status != SOAP_OK); // a fault is sent with its error as the status
    return tResponse(soap, status, count);
}

// soap_serve as generated, with one log line per request, and the
// connection kept alive as said above.
void serveConnection(struct soap *soap, Connection &conn, bool verbose, const KeepAliveLimits &limits,
                     const std::function<bool()> &othersWaiting)
{
    soap_set_imode(soap, SOAP_IO_KEEPALIVE);
    soap_set_omode(soap, SOAP_IO_KEEPALIVE);
    tParseHeader = soap->fparsehdr;
    soap->fparsehdr = noteKeepAlive;
    tResponse = soap->fresponse;
    soap->fresponse = logThenRespond;
    for (int served = 0; served < limits.maxRequests; ++served) {
        if (served > 0 && !nextRequestComes(soap, limits.idleMs, othersWaiting))
            return;
        conn.note = RequestNote{};
        tAskedKeepAlive = false;
        StartRequest();
        if (soap_begin_serve(soap)) {
            if (soap->error >= SOAP_STOP) // answered by the runtime itself; the connection ends as before
                return;
            // A client that leaves without sending a byte made no request.
            if (verbose && (soap->error != SOAP_EOF || soap->buflen > 0))
                logRequest(soap, "?", conn.note, true);
            return;
        }
        // What the answer says, and whether another request is read. A
        // kept-alive answer is HTTP/1.1: the runtime's client ends keep-alive
        // on any HTTP/1.0 answer, whatever its Connection header says.
        setKeepAlive(soap, tAskedKeepAlive && served + 1 < limits.maxRequests);
        (void)soap_peek_element(soap);
        const std::string op = localName(soap->tag);
        tLog = PendingLog{verbose, false, op, &conn.note};
        const bool refused = !ServedHere(soap, conn) && refuse(soap, conn);
        if ((refused || soap_serve_request(soap) || (soap->fserveloop && soap->fserveloop(soap))) && soap->error &&
            soap->error < SOAP_STOP) {
            setKeepAlive(soap, false); // a fault ends the connection: the request may not have been read whole
            soap_send_fault(soap);
            conn.EndRequest();
            writePendingLog(soap, true);
            return;
        }
        conn.EndRequest();
        writePendingLog(soap, false);
        soap_destroy(soap);
        soap_end(soap);
        if (!soap->keep_alive)
            return;
    }
}

} // namespace

struct Server::Impl {
    SimState &state;
    int threads;
    bool verbose;
    RequestLimits limits;
    KeepAliveLimits keepAlive;
    std::vector<Listener> listeners;

    std::mutex lock;
    std::condition_variable ready;
    std::deque<Pending> queue;
    bool closing = false;
    std::multiset<SOAP_SOCKET> active; // sockets being served, to cut them at stop

    Impl(SimState &s, int n, bool v, int requestSeconds) : state(s), threads(n), verbose(v)
    {
        limits.whole = std::chrono::seconds(requestSeconds);
        limits.whileOthersWait = std::min(limits.whole, std::chrono::milliseconds(kWhileOthersWaitMs));
    }

    // Hands a connection with bytes to read to the next free thread.
    void enqueue(const Pending &p)
    {
        std::unique_lock<std::mutex> hold(lock);
        if (queue.size() >= kMaxQueued) {
            hold.unlock();
            release(p.soap);
            return;
        }
        queue.push_back(p);
        ready.notify_one();
    }

    // A connection just made, for the door to hold until its first bytes.
    bool accept(Listener &l, Pending *out)
    {
        const SOAP_SOCKET sock = soap_accept(l.master);
        if (!soap_valid_socket(sock)) {
            if (l.master->errnum) // not the timeout: do not spin on a persistent error
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return false;
        }
        struct soap *copy = soap_copy(l.master);
        l.master->socket = SOAP_INVALID_SOCKET; // the copy owns it now
        if (!copy) {
            ::close(sock);
            return false;
        }
        // Every wait on it is bounded (request_reader.h, and the runtime's
        // own waits with its timeouts): a read never blocks.
        ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
        copy->recv_timeout = kIoTimeoutSeconds;
        copy->send_timeout = kIoTimeoutSeconds;
        InstallDimeHooks(copy);
        *out = {copy, l.tls, l.upload};
        return true;
    }

    // The door: accepts on every listener and holds each new connection
    // until its first bytes come, so that a thread is taken only by a client
    // that has begun its request (or its TLS handshake); one silent for the
    // stall timeout is closed here.
    void doorLoop(const std::atomic<bool> &stop)
    {
        struct AtTheDoor {
            Pending p;
            std::chrono::steady_clock::time_point since;
        };
        std::vector<AtTheDoor> waiting;
        std::vector<pollfd> fds;
        while (!stop.load()) {
            fds.clear();
            for (const Listener &l : listeners)
                fds.push_back({l.master->master, POLLIN, 0});
            for (const AtTheDoor &w : waiting)
                fds.push_back({w.p.soap->socket, POLLIN, 0});
            const int n = ::poll(fds.data(), fds.size(), kDoorSliceMs);
            if (n < 0 && errno != EINTR)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const auto now = std::chrono::steady_clock::now();
            size_t kept = 0;
            for (size_t i = 0; i < waiting.size(); ++i) {
                const short got = n > 0 ? fds[listeners.size() + i].revents : 0;
                if (got & POLLIN) // bytes, or the client's close: a thread reads it
                    enqueue(waiting[i].p);
                else if (got || now - waiting[i].since >= std::chrono::seconds(kIoTimeoutSeconds))
                    release(waiting[i].p.soap);
                else
                    waiting[kept++] = waiting[i];
            }
            waiting.resize(kept);
            for (size_t i = 0; i < listeners.size() && n > 0; ++i) {
                Pending p;
                if (!(fds[i].revents & POLLIN) || !accept(listeners[i], &p))
                    continue;
                if (waiting.size() < kMaxAtTheDoor)
                    waiting.push_back({p, now});
                else
                    release(p.soap);
            }
        }
        for (AtTheDoor &w : waiting)
            release(w.p.soap);
    }

    void workLoop()
    {
        for (;;) {
            Pending p;
            {
                std::unique_lock<std::mutex> hold(lock);
                ready.wait(hold, [&] { return closing || !queue.empty(); });
                if (closing)
                    return;
                p = queue.front();
                queue.pop_front();
                active.insert(p.soap->socket);
            }
            const SOAP_SOCKET sock = p.soap->socket;
            Connection conn;
            conn.state = &state;
            conn.uploadService = p.upload;
            p.soap->user = &conn;
            const auto othersWaiting = [this] {
                std::lock_guard<std::mutex> hold(lock);
                return !queue.empty();
            };
            ReadWithinLimits(p.soap, limits, othersWaiting);
            if (!p.tls || AcceptTls(p.soap))
                serveConnection(p.soap, conn, verbose, keepAlive, othersWaiting);
            {
                std::lock_guard<std::mutex> hold(lock);
                active.erase(active.find(sock));
            }
            release(p.soap);
        }
    }
};

Server::Server(SimState &state, int threads, bool verbose, int requestSeconds)
    : impl_(new Impl(state, threads, verbose, requestSeconds))
{
}

void Server::SetKeepAliveLimits(const KeepAliveLimits &limits)
{
    impl_->keepAlive = limits;
}

Server::~Server()
{
    for (Listener &l : impl_->listeners)
        release(l.master);
}

bool Server::AddListener(const ListenerOptions &options, int *boundPort, std::string *error)
{
    struct soap *master = soap_new();
    if (!master) {
        *error = "out of memory";
        return false;
    }
    qv::ApplyWireForm(master);
    master->bind_flags = SO_REUSEADDR;
    master->accept_timeout = -kAcceptTimeoutUs;
    const std::string where = options.bind + ":" + std::to_string(options.port);
    if (options.tls) {
        // The runtime wants key and certificate in one file; ours come apart,
        // so the context is made empty and filled here.
        if (soap_ssl_server_context(master, SOAP_SSL_DEFAULT | SOAP_SSL_NO_DEFAULT_CA_PATH, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr)) {
            *error = "TLS context: " + std::string(*soap_faultstring(master) ? *soap_faultstring(master) : "?");
            release(master);
            return false;
        }
        // An encrypted key fails here rather than prompting on the terminal.
        SSL_CTX_set_default_passwd_cb(master->ctx, [](char *, int, int, void *) { return 0; });
        if (SSL_CTX_use_certificate_chain_file(master->ctx, options.certFile.c_str()) != 1) {
            *error = tlsError(("certificate " + options.certFile).c_str());
            release(master);
            return false;
        }
        if (SSL_CTX_use_PrivateKey_file(master->ctx, options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(master->ctx) != 1) {
            *error = tlsError(("private key " + options.keyFile).c_str());
            release(master);
            return false;
        }
    }
    if (!soap_valid_socket(soap_bind(master, options.bind.c_str(), options.port, 100))) {
        const char **fs = soap_faultstring(master);
        const char **detail = soap_faultdetail(master);
        *error = "cannot listen on " + where + ": " + (fs && *fs ? *fs : "?") +
                 (detail && *detail ? std::string(" (") + *detail + ")" : std::string());
        release(master);
        return false;
    }
    *boundPort = portOf(master->master);
    impl_->listeners.push_back({master, options.tls, options.uploadService});
    return true;
}

void Server::Run(const std::atomic<bool> &stop)
{
    Impl &m = *impl_;
    std::vector<std::thread> workers;
    for (int i = 0; i < m.threads; ++i)
        workers.emplace_back([&m] { m.workLoop(); });
    m.doorLoop(stop);

    // No socket is opened from here on, so the numbers in `active` stay ours.
    std::deque<Pending> left;
    {
        std::lock_guard<std::mutex> hold(m.lock);
        m.closing = true;
        left.swap(m.queue);
        for (SOAP_SOCKET s : m.active)
            ::shutdown(s, SHUT_RDWR);
    }
    m.ready.notify_all();
    for (std::thread &t : workers)
        t.join();
    for (Pending &p : left)
        release(p.soap);
}

} // namespace qvsim
