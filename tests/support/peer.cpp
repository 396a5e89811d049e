/*
 * Runs a scripted HTTP or TLS server and a small forwarding proxy on loopback, builds and parses
 * the messages they exchange, and makes the certificates for TLS tests. Server and proxy each have
 * one thread that serves connections one after the other. The test's thread shares their records
 * under a mutex and waits on a condition variable for counts to be reached. Polls in the serving
 * threads also watch a waker, which the destructor triggers before it joins. Replies leave the
 * queue in push order, one per request, so a test queues them before its client asks.
 */
#include "peer.h"

#include "test_platform.h"
#include "tools/common/xml.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#ifndef _WIN32
#  include <fcntl.h>
#  include <sys/file.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qvtest {
namespace {

using platform::kNoSocket;
using platform::PollEntry;
using platform::Socket;
using Clock = std::chrono::steady_clock;
constexpr int kIoTimeoutMs = 5000;        // per read/write/handshake step
constexpr int kLingerMs = 100;            // wait for the client's FIN after ours
constexpr size_t kMaxMessage = 64u << 20; // a runaway request fails instead of eating memory

Clock::time_point after(int ms)
{
    return Clock::now() + std::chrono::milliseconds(ms);
}

// The result suits poll's int timeout: 0 once the deadline has passed, at most INT_MAX, and never
// negative, which poll would take as "wait for ever". With 0.3 ms left it gives 1.
int remainingMs(Clock::time_point deadline)
{
    // Round up: poll() must not wake before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A substring test that ignores the case of `value` only, so `token` must be given in lower case.
// "Keep-Alive, TE" contains "keep-alive".
bool hasToken(const std::string &value, const char *token)
{
    return lower(value).find(token) != std::string::npos;
}

// Reads the last socket error itself, so it must be called before anything else can overwrite that
// error.
[[noreturn]] void sysFail(const std::string &what)
{
    throw std::runtime_error("qvtest: " + what + ": error " + std::to_string(platform::LastSocketError()));
}

std::string sslErrorText()
{
    // Peeks, so the queue keeps the error. The empty result for an empty queue is what handshake()
    // uses to recognise a connection that simply ended.
    unsigned long code = ERR_peek_last_error();
    if (!code)
        return {};
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return buf;
}

Socket listenLoopback(int &port, const std::string &host = "127.0.0.1")
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Port 0 lets the system choose a free one; getsockname below reads the choice back into
    // `port`.
    a.sin_port = 0;
    // Checked before the socket exists, so this throw has nothing to close.
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1)
        throw std::runtime_error("qvtest: not an IPv4 address: " + host);
    Socket fd = platform::NewStreamSocket(true);
    if (fd == kNoSocket)
        sysFail("socket");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&one), sizeof one);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        // The error code is taken before CloseSocket, which may replace it.
        const std::string what = "listen on " + host + ": error " + std::to_string(platform::LastSocketError());
        platform::CloseSocket(fd);
        throw std::runtime_error("qvtest: " + what);
    }
    port = ntohs(a.sin_port);
    return fd;
}

// Blocking connect is fine: the target is always loopback, so it completes or fails at once.
Socket connectLoopback(int port)
{
    Socket fd = platform::NewStreamSocket(false);
    if (fd == kNoSocket)
        return kNoSocket;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        platform::CloseSocket(fd);
        return kNoSocket;
    }
    // Stream needs calls that return at once, as its waiting is done in waitFor, where the waker
    // and the deadline are seen.
    platform::SetNonBlocking(fd);
    return fd;
}

// Once woken it stays readable, so every later poll sees the stop.
struct Waker {
    platform::WakePair pair;
    Socket &r = pair.r;
    Waker()
    {
        if (!pair.Open())
            sysFail("wake-up pair");
    }
    ~Waker() { pair.Close(); }
    void wake() { pair.Wake(); }
};

// Accepts connections one at a time, handing each to `serve`, until `wakeFd`
// becomes readable; SIGPIPE is blocked for the calling thread.
template <class Serve>
void acceptEach(Socket listenFd, Socket wakeFd, Serve serve)
{
    platform::IgnoreBrokenPipeInThisThread();
    for (;;) {
        PollEntry p[2] = {{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        // The one second is no limit: when it runs out without an event the loop just polls again.
        int rc = platform::Poll(p, 2, 1000);
        if (rc < 0 && !platform::LastInterrupted())
            return;
        // Tested before the listening socket, so a stop wins over clients still waiting to be
        // accepted.
        if (p[1].revents)
            return;
        if (!(p[0].revents & POLLIN))
            continue;
        Socket fd = platform::AcceptNonBlocking(listenFd);
        // `serve` takes over the socket and must close it. The next client is accepted only after
        // it returns.
        if (fd != kNoSocket)
            serve(fd);
    }
}

// Returns fd's revents, 0 when the deadline passed, -1 when the waker fired.
int waitFor(Socket fd, short events, Socket wakeFd, Clock::time_point deadline)
{
    for (;;) {
        PollEntry p[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
        // The time left is worked out anew on each round, so interruptions cannot stretch the
        // deadline.
        int rc = platform::Poll(p, 2, remainingMs(deadline));
        if (rc < 0) {
            if (platform::LastInterrupted())
                continue;
            return -1;
        }
        if (p[1].revents)
            return -1;
        if (p[0].revents)
            return p[0].revents;
        if (remainingMs(deadline) == 0)
            return 0;
    }
}

// Sleeps ms unless stopped; false when stopped.
bool pause(int ms, Socket wakeFd)
{
    PollEntry p{wakeFd, POLLIN, 0};
    auto deadline = after(ms);
    for (;;) {
        int rc = platform::Poll(&p, 1, remainingMs(deadline));
        // Only the waker is polled, so any event here means stop.
        if (rc > 0)
            return false;
        if (rc == 0 || remainingMs(deadline) == 0)
            return true;
        if (!platform::LastInterrupted())
            return true;
    }
}

// pause(), but a client that closes its end meanwhile ends it early (false):
// nobody would read the reply, and a connection the client abandoned must
// not hold up the next one for the rest of a long delay.
bool pauseWhileClientStays(int ms, Socket fd, Socket wakeFd)
{
    auto deadline = after(ms);
    for (;;) {
        PollEntry p[2] = {{wakeFd, POLLIN, 0}, {fd, POLLIN, 0}};
        int rc = platform::Poll(p, 2, remainingMs(deadline));
        if (rc < 0 && platform::LastInterrupted())
            continue;
        if (rc <= 0 || remainingMs(deadline) == 0)
            return true;
        if (p[0].revents)
            return false;
        // MSG_PEEK leaves the byte in the socket for the next readRequest; it only tells a client
        // that sent more from one that is gone.
        char byte;
        if (::recv(fd, &byte, 1, MSG_PEEK) <= 0)
            return false;                            // closed, reset or failed
        // From here only the waker is watched: the unread bytes keep `fd` readable, and polling it
        // again would spin until the deadline.
        return pause(remainingMs(deadline), wakeFd); // bytes sent ahead: they wait for their turn
    }
}

// Plain or TLS byte stream over a non-blocking socket; every call is bounded.
class Stream {
public:
    // Borrows the socket and the SSL object and releases neither. A null `ssl` selects the plain
    // socket calls.
    Stream(Socket fd, SSL *ssl, Socket wakeFd) : fd_(fd), ssl_(ssl), wake_(wakeFd) {}

    // > 0 bytes read, 0 orderly end, -1 error, timeout or stop.
    long readSome(char *buf, size_t cap, Clock::time_point deadline)
    {
        // Each round tries to read before it waits. Bytes already decrypted inside OpenSSL would
        // not show up in poll, and relay() depends on getting available data even with a deadline
        // of now.
        for (;;) {
            short want = POLLIN;
            if (ssl_) {
                // SSL_get_error also looks at the thread's error queue, so an old entry would make
                // this call seem to have failed.
                ERR_clear_error();
                int n = SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(cap, INT_MAX)));
                if (n > 0)
                    return n;
                int e = SSL_get_error(ssl_, n);
                // The client sent close_notify. A TLS connection that ends without one is reported
                // as -1 below, not as an orderly end.
                if (e == SSL_ERROR_ZERO_RETURN)
                    return 0;
                // A TLS read can need to send first, so the wait follows the direction OpenSSL
                // asks for.
                if (e == SSL_ERROR_WANT_WRITE)
                    want = POLLOUT;
                else if (e != SSL_ERROR_WANT_READ)
                    return -1;
            } else {
                long n = ::recv(fd_, buf, static_cast<int>(std::min<size_t>(cap, INT_MAX)), 0);
                if (n > 0)
                    return n;
                if (n == 0)
                    return 0;
                if (platform::LastInterrupted())
                    continue;
                if (!platform::LastWouldBlock())
                    return -1;
            }
            if (waitFor(fd_, want, wake_, deadline) <= 0)
                return -1;
        }
    }

    bool writeAll(const char *p, size_t n)
    {
        // One deadline covers the whole buffer; progress does not renew it.
        auto deadline = after(kIoTimeoutMs);
        while (n > 0) {
            short want = POLLOUT;
            if (ssl_) {
                ERR_clear_error();
                // The lengths are capped at INT_MAX because OpenSSL takes an int; the loop sends
                // whatever remains.
                int w = SSL_write(ssl_, p, static_cast<int>(std::min<size_t>(n, INT_MAX)));
                if (w > 0) {
                    // Fewer bytes than asked may go out. Going on from a moved pointer is allowed
                    // by the modes makeContext sets.
                    p += w;
                    n -= static_cast<size_t>(w);
                    continue;
                }
                int e = SSL_get_error(ssl_, w);
                if (e == SSL_ERROR_WANT_READ)
                    want = POLLIN;
                else if (e != SSL_ERROR_WANT_WRITE)
                    return false;
            } else {
                long w = ::send(fd_, p, static_cast<int>(std::min<size_t>(n, INT_MAX)), platform::kSendNoSignal);
                if (w > 0) {
                    p += w;
                    n -= static_cast<size_t>(w);
                    continue;
                }
                if (w < 0 && platform::LastInterrupted())
                    continue;
                if (w < 0 && !platform::LastWouldBlock())
                    return false;
            }
            // Reached when the stream cannot take more now; 0 for a timeout and -1 for a stop both
            // give up the write.
            if (waitFor(fd_, want, wake_, deadline) <= 0)
                return false;
        }
        return true;
    }

    bool writeAll(const std::string &s) { return writeAll(s.data(), s.size()); }

private:
    Socket fd_;
    SSL *ssl_;
    Socket wake_;
};

// Half-close, give the client a moment to read and close, then close. Closing with
// unread input would send RST and could destroy the reply before the client reads it.
void closeGracefully(Socket fd, Socket wakeFd)
{
    ::shutdown(fd, platform::kShutWrite);
    auto deadline = after(kLingerMs);
    char sink[4096];
    for (;;) {
        // What arrives is thrown away; 0 means the client has closed its end too.
        long n = ::recv(fd, sink, sizeof sink, 0);
        if (n == 0)
            break;
        if (n < 0) {
            if (platform::LastInterrupted())
                continue;
            if (!platform::LastWouldBlock())
                break;
            if (waitFor(fd, POLLIN, wakeFd, deadline) <= 0)
                break;
        }
    }
    platform::CloseSocket(fd);
}

// Offset just past a chunked body starting at `from`, npos while incomplete.
size_t chunkedEnd(const std::string &buf, size_t from)
{
    // `pos` stands at the start of a size line on every round. For "4\r\nabcd\r\n0\r\n\r\n" from 0
    // it moves to 3, then past the data to 9, then to 12 after the zero line, and the result is
    // 14.
    size_t pos = from;
    for (;;) {
        size_t eol = buf.find("\r\n", pos);
        if (eol == std::string::npos)
            return std::string::npos;
        std::string line = buf.substr(pos, eol - pos);
        size_t size = 0;
        try {
            // Sizes are hexadecimal. Anything after ';' is a chunk extension and is cut off;
            // without one, find gives npos and the whole line is used.
            size = std::stoul(line.substr(0, line.find(';')), nullptr, 16);
        } catch (...) {
            return eol + 2; // garbage: stop here rather than wait forever
        }
        pos = eol + 2;
        // The zero chunk ends the data. With no trailers the closing empty line follows directly;
        // otherwise the end is the first blank line after them.
        if (size == 0) {
            // Trailers end with an empty line.
            if (buf.compare(pos, 2, "\r\n") == 0)
                return pos + 2;
            size_t end = buf.find("\r\n\r\n", pos);
            return end == std::string::npos ? std::string::npos : end + 4;
        }
        if (buf.size() < pos + size + 2)
            return std::string::npos;
        pos += size + 2;
    }
}

// Total length of the message whose head ends at headEnd, npos while incomplete.
size_t messageEnd(const std::string &buf, size_t headEnd)
{
    // `headEnd` is the offset just past the blank line, so the parsed part has no body.
    HttpRequest head = parseRequest(buf.substr(0, headEnd));
    // Tested first because a chunked body is measured by its chunks, whatever Content-Length says.
    if (hasToken(head.header("Transfer-Encoding"), "chunked"))
        return chunkedEnd(buf, headEnd);
    // A request with neither header has no body and ends with its head, as a GET does.
    size_t length = 0;
    std::string cl = head.header("Content-Length");
    if (!cl.empty()) {
        try {
            length = std::stoul(cl);
        } catch (...) {
            length = 0;
        }
    }
    if (length > kMaxMessage)
        return headEnd;
    return buf.size() >= headEnd + length ? headEnd + length : std::string::npos;
}

// Closed means the stream ended, timed out or was stopped with nothing received; Failed means that
// happened inside a request, or that the request grew too large.
enum class Got { Request, Closed, Failed };

// Reads one request; `pending` carries bytes received past the previous one.
Got readRequest(Stream &s, std::string &pending, std::string &out, Clock::time_point deadline)
{
    char chunk[16384];
    for (;;) {
        // Looks at `pending` before reading, since a client that sends ahead may have delivered
        // the whole next request already.
        size_t head = pending.find("\r\n\r\n");
        if (head != std::string::npos) {
            size_t end = messageEnd(pending, head + 4);
            if (end != std::string::npos) {
                out = pending.substr(0, end);
                // Bytes past this request stay in `pending` for the next call.
                pending.erase(0, end);
                return Got::Request;
            }
        }
        if (pending.size() > kMaxMessage)
            return Got::Failed;
        long n = s.readSome(chunk, sizeof chunk, deadline);
        if (n <= 0)
            return pending.empty() ? Got::Closed : Got::Failed;
        pending.append(chunk, static_cast<size_t>(n));
        // Each piece received renews the time, so a long upload passes as long as it keeps moving.
        deadline = after(kIoTimeoutMs);
    }
}

std::string reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Any other code still gets a phrase, so the status line keeps its three parts.
    default: return "Status";
    }
}

std::string nameToString(X509_NAME *name)
{
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253);
    char *data = nullptr;
    long len = BIO_get_mem_data(bio, &data);
    // The memory belongs to the BIO and has no terminating zero, so it is copied by length before
    // BIO_free. A subject with one name comes out as "CN=qvtest client".
    std::string s(data ? data : "", data ? static_cast<size_t>(len) : 0);
    BIO_free(bio);
    return s;
}

bool waitOn(std::mutex &mu, std::condition_variable &cv, int timeoutMs, const std::function<bool()> &done)
{
    // `done` runs with the mutex held and may read guarded fields. A condition already met returns
    // at once, and false means the time ran out.
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
}

} // namespace

// ---------------------------------------------------------------------------
// ScriptedPeer

struct ScriptedPeer::Impl {
    Waker waker;
    Socket listenFd = kNoSocket;
    int port = 0;
    std::string host;
    // Null for a plain peer; serve() decides by this whether to do a handshake.
    SSL_CTX *ctx = nullptr;

    // Guards the fields from `script` to `idleMs`. `port`, `host` and `ctx` need no lock: they are
    // set before the thread starts and stay unchanged while it runs.
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    std::deque<Reply> script;
    std::vector<std::string> requests;
    std::vector<TlsHandshake> handshakes;
    // Counted on accept, so connections whose handshake fails are included.
    size_t connections = 0;
    size_t failures = 0;
    int idleMs = 5000;

    std::thread thread;

    Impl(const TlsServerConfig *tls, std::string bindHost) : host(std::move(bindHost))
    {
        // The certificates are loaded before the port is opened, so a bad file leaves no socket
        // behind.
        if (tls)
            ctx = makeContext(*tls);
        try {
            listenFd = listenLoopback(port, host);
        } catch (...) {
            // A constructor that throws gets no destructor call, so the context is freed by hand;
            // SSL_CTX_free ignores null.
            SSL_CTX_free(ctx);
            throw;
        }
        // Started last, once everything run() uses is in place.
        thread = std::thread([this] { run(); });
    }

    ~Impl()
    {
        // The order matters: wake the thread, join it, and only then release the socket and the
        // context it was using.
        waker.wake();
        if (thread.joinable())
            thread.join();
        platform::CloseSocket(listenFd);
        SSL_CTX_free(ctx);
    }

    static SSL_CTX *makeContext(const TlsServerConfig &c)
    {
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx)
            throw std::runtime_error("qvtest: SSL_CTX_new failed");
        // Takes the error text before freeing the context, then throws, so the checks below need
        // no return of their own.
        auto bad = [&](const std::string &what) {
            std::string why = sslErrorText();
            SSL_CTX_free(ctx);
            throw std::runtime_error("qvtest: " + what + ": " + why);
        };
        if (SSL_CTX_use_certificate_chain_file(ctx, c.certFile.c_str()) != 1)
            bad("load " + c.certFile);
        if (SSL_CTX_use_PrivateKey_file(ctx, c.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            bad("load " + c.keyFile);
        if (SSL_CTX_check_private_key(ctx) != 1)
            bad("key does not match certificate");
        if (!c.clientCaFile.empty()) {
            if (SSL_CTX_load_verify_locations(ctx, c.clientCaFile.c_str(), nullptr) != 1)
                bad("load " + c.clientCaFile);
            // Loading the CA file above settles which client certificates are accepted. This list
            // is only the names sent to the client so that it can choose a certificate; the
            // context takes ownership of it.
            STACK_OF(X509_NAME) *names = SSL_load_client_CA_file(c.clientCaFile.c_str());
            if (names)
                SSL_CTX_set_client_CA_list(ctx, names);
            // Without the second flag a client that sends no certificate still gets through, while
            // one that sends a certificate the CA did not sign is refused.
            SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | (c.requireClientCert ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
                               nullptr);
        }
        // Zero leaves the limit at the library's default.
        if (c.minVersion && SSL_CTX_set_min_proto_version(ctx, c.minVersion) != 1)
            bad("min version");
        if (c.maxVersion && SSL_CTX_set_max_proto_version(ctx, c.maxVersion) != 1)
            bad("max version");
        // writeAll relies on both modes: SSL_write may report part of a buffer, and a retry may
        // come from another address.
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        return ctx;
    }

    void run()
    {
        acceptEach(listenFd, waker.r, [this](Socket fd) {
            {
                // Counted before serve(), so waitForConnections can return while the connection is
                // still being served.
                std::lock_guard<std::mutex> lock(mu);
                ++connections;
            }
            cv.notify_all();
            serve(fd);
        });
    }

    // TLS handshake with a bounded wait; the outcome is recorded either way.
    SSL *handshake(Socket fd)
    {
        // Returns null after a failure, with the SSL object freed; the socket is left for serve()
        // to close.
        SSL *ssl = SSL_new(ctx);
        TlsHandshake rec;
        if (!ssl) {
            rec.error = "SSL_new failed";
        } else {
            SSL_set_fd(ssl, static_cast<int>(fd)); // Winsock handles fit in an int
            // One deadline covers all rounds of the handshake.
            auto deadline = after(kIoTimeoutMs);
            for (;;) {
                ERR_clear_error();
                int rc = SSL_accept(ssl);
                if (rc == 1) {
                    rec.ok = true;
                    break;
                }
                int e = SSL_get_error(ssl, rc);
                short want;
                if (e == SSL_ERROR_WANT_READ) {
                    want = POLLIN;
                } else if (e == SSL_ERROR_WANT_WRITE) {
                    want = POLLOUT;
                } else {
                    // The queue was cleared before SSL_accept, so this text belongs to this very
                    // step.
                    rec.error = sslErrorText();
                    if (rec.error.empty())
                        rec.error = "connection closed during handshake";
                    break;
                }
                int w = waitFor(fd, want, waker.r, deadline);
                if (w <= 0) {
                    rec.error = w == 0 ? "handshake timed out" : "peer stopping";
                    break;
                }
            }
            // Read after failures as well, so a test can see which name was asked for by a client
            // that then refused the certificate.
            if (const char *sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name))
                rec.serverName = sni;
            if (rec.ok) {
                rec.version = SSL_get_version(ssl);
                // The get0 call lends the certificate, so there is nothing to free. It is null
                // when the client sent none, and the subject then stays empty.
                if (X509 *cert = SSL_get0_peer_certificate(ssl))
                    rec.clientSubject = nameToString(X509_get_subject_name(cert));
            }
        }
        // Kept aside because `rec` is moved away below.
        bool ok = rec.ok;
        {
            std::lock_guard<std::mutex> lock(mu);
            // The count and the record change under one lock, so a test never sees one without the
            // other.
            if (!ok)
                ++failures;
            handshakes.push_back(std::move(rec));
        }
        cv.notify_all();
        if (!ok && ssl) {
            SSL_free(ssl);
            ssl = nullptr;
        }
        return ssl;
    }

    // Between keep-alive requests: true when the client sends more, false to drop the
    // connection (idle limit, stop, or another client waiting to be served).
    bool awaitNextRequest(Socket fd, SSL *ssl)
    {
        // Bytes OpenSSL already holds would not wake the poll below, and the request would sit
        // there until the idle limit.
        if (ssl && SSL_has_pending(ssl))
            return true;
        int idle;
        {
            std::lock_guard<std::mutex> lock(mu);
            // Copied under the lock, so a change by setIdleTimeoutMs counts from the next wait on.
            idle = idleMs;
        }
        auto deadline = after(idle);
        for (;;) {
            // The listening socket is watched too: with one connection served at a time, an idle
            // client kept alive would block a new one.
            PollEntry p[3] = {{fd, POLLIN, 0}, {waker.r, POLLIN, 0}, {listenFd, POLLIN, 0}};
            int rc = platform::Poll(p, 3, remainingMs(deadline));
            if (rc < 0 && !platform::LastInterrupted())
                return false;
            if (p[1].revents)
                return false;
            // This client's own data comes before a waiting newcomer. A close shows up here as
            // well, and readRequest then reports it.
            if (p[0].revents)
                return true;
            if (p[2].revents)
                return false;
            if (remainingMs(deadline) == 0)
                return false;
        }
    }

    void serve(Socket fd)
    {
        SSL *ssl = nullptr;
        if (ctx) {
            ssl = handshake(fd);
            if (!ssl) {
                closeGracefully(fd, waker.r); // lets our alert reach the client before any RST
                return;
            }
        }
        Stream stream(fd, ssl, waker.r);
        std::string pending;
        bool first = true;
        bool abortive = false;
        for (;;) {
            // The first request goes straight to readRequest and its own timeout. Later ones wait
            // here unless bytes of the next request are already in hand.
            if (!first && pending.empty() && !awaitNextRequest(fd, ssl))
                break;
            first = false;
            std::string request;
            if (readRequest(stream, pending, request, after(kIoTimeoutMs)) != Got::Request)
                break;
            // Only the header counts: an HTTP/1.1 client that does not name keep-alive is treated
            // as closing.
            bool clientKeepsAlive = hasToken(parseRequest(request).header("Connection"), "keep-alive");
            Reply reply;
            bool scripted = false;
            {
                // The request is recorded and its reply taken under one lock, so a test that sees
                // the request also sees the queue one shorter.
                std::lock_guard<std::mutex> lock(mu);
                requests.push_back(request);
                if (!script.empty()) {
                    reply = std::move(script.front());
                    script.pop_front();
                    scripted = true;
                }
            }
            // Signalled before the answer goes out, so waitForRequests can return while the client
            // is still waiting.
            cv.notify_all();
            // An empty queue gives a visible SOAP fault instead of a hang. It says "Connection:
            // close", so the connection ends after it.
            if (!scripted)
                reply.bytes = soapFault("SOAP-ENV:Server", "ScriptedPeer: no reply queued");
            // The delay comes before every form of reply, including the one that closes without an
            // answer.
            if (reply.delayMs > 0 && !pauseWhileClientStays(reply.delayMs, fd, waker.r))
                break;
            if (reply.closeWithoutAnswer) {
                abortive = true;
                break;
            }
            if (reply.closeAfterBytes != std::string::npos) {
                // The smaller of the two sizes goes out: 10 of a 200 byte reply sends 10, and 500
                // sends all 200. The connection is cut without close_notify either way.
                stream.writeAll(reply.bytes.data(), std::min(reply.closeAfterBytes, reply.bytes.size()));
                abortive = true;
                break;
            }
            // A split point at or past the end means no split, and the reply goes out in one
            // piece.
            if (reply.splitAt != std::string::npos && reply.splitAt < reply.bytes.size()) {
                // Head part, pause and rest run in this order, and the first that fails skips the
                // others. With splitAt 5, bytes 0 to 4 go before the pause and byte 5 starts the
                // second part.
                if (!stream.writeAll(reply.bytes.data(), reply.splitAt) || !pause(reply.splitDelayMs, waker.r) ||
                    !stream.writeAll(reply.bytes.data() + reply.splitAt, reply.bytes.size() - reply.splitAt)) {
                    abortive = true;
                    break;
                }
            } else if (!stream.writeAll(reply.bytes)) {
                abortive = true;
                break;
            }
            // Both sides must say keep-alive. parseRequest serves for the reply too, since its
            // header lines have the same form.
            if (!(clientKeepsAlive && hasToken(parseRequest(reply.bytes).header("Connection"), "keep-alive")))
                break;
        }
        // close_notify only on a normal end, so a cut reply looks cut to the client.
        if (ssl) {
            if (!abortive) {
                ERR_clear_error();
                // Called once: this sends our close_notify and does not wait for the client's.
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
        }
        // SSL_set_fd leaves the socket's closing to its owner, so it is still open after SSL_free
        // and is closed here.
        closeGracefully(fd, waker.r);
    }
};

ScriptedPeer::ScriptedPeer() : impl_(new Impl(nullptr, "127.0.0.1")) {}
ScriptedPeer::ScriptedPeer(const TlsServerConfig &tls) : impl_(new Impl(&tls, "127.0.0.1")) {}
ScriptedPeer::ScriptedPeer(const std::string &bindAddress) : impl_(new Impl(nullptr, bindAddress)) {}
ScriptedPeer::ScriptedPeer(const TlsServerConfig &tls, const std::string &bindAddress)
    : impl_(new Impl(&tls, bindAddress))
{
}
ScriptedPeer::~ScriptedPeer() = default;

int ScriptedPeer::port() const
{
    // Needs no lock, as the port is fixed before the constructor returns.
    return impl_->port;
}
const std::string &ScriptedPeer::host() const
{
    return impl_->host;
}
std::string ScriptedPeer::endpoint() const
{
    return impl_->host + ":" + std::to_string(impl_->port);
}

void ScriptedPeer::push(Reply r)
{
    // Nobody is notified, because the serving thread does not wait for replies: a request that
    // finds the queue empty gets the fault at once.
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->script.push_back(std::move(r));
}

void ScriptedPeer::push(const std::string &rawHttpResponse)
{
    // Leaves the other fields of Reply at their defaults, with just the bytes set.
    Reply r;
    r.bytes = rawHttpResponse;
    push(std::move(r));
}

void ScriptedPeer::setIdleTimeoutMs(int ms)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->idleMs = ms;
}

std::vector<std::string> ScriptedPeer::requests() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Returns a copy made under the lock, so the caller can go through it while the peer keeps
    // recording.
    return impl_->requests;
}

size_t ScriptedPeer::connectionCount() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->connections;
}

size_t ScriptedPeer::handshakeFailures() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->failures;
}

std::vector<TlsHandshake> ScriptedPeer::handshakes() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->handshakes;
}

size_t ScriptedPeer::pendingReplies() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Replies no request has taken yet; zero at the end of a test shows that the script was used
    // up.
    return impl_->script.size();
}

bool ScriptedPeer::waitForRequests(size_t n, int timeoutMs) const
{
    Impl &i = *impl_;
    // Counts from the peer's start, not from this call, so requests that came earlier are
    // included.
    return waitOn(i.mu, i.cv, timeoutMs, [&] { return i.requests.size() >= n; });
}

bool ScriptedPeer::waitForConnections(size_t n, int timeoutMs) const
{
    Impl &i = *impl_;
    return waitOn(i.mu, i.cv, timeoutMs, [&] { return i.connections >= n; });
}

bool ScriptedPeer::waitForHandshakeFailures(size_t n, int timeoutMs) const
{
    Impl &i = *impl_;
    return waitOn(i.mu, i.cv, timeoutMs, [&] { return i.failures >= n; });
}

// ---------------------------------------------------------------------------
// ConnectProxy

struct ConnectProxy::Impl {
    Waker waker;
    Socket listenFd = kNoSocket;
    int port = 0;

    mutable std::mutex mu;
    mutable std::condition_variable cv;
    // One entry for each request head received, with its closing blank line.
    std::vector<std::string> heads;
    std::string requiredAuth;
    bool authRequired = false;

    std::thread thread;

    Impl()
    {
        listenFd = listenLoopback(port);
        // If listenLoopback throws, no thread has been started and there is no socket to close.
        thread = std::thread([this] { run(); });
    }

    ~Impl()
    {
        waker.wake();
        if (thread.joinable())
            thread.join();
        platform::CloseSocket(listenFd);
    }

    void run()
    {
        acceptEach(listenFd, waker.r, [this](Socket fd) {
            handle(fd);
            // handle() returns from many places and never closes the client's socket, so it is
            // done here once for all of them.
            closeGracefully(fd, waker.r);
        });
    }

    // Splits "host:port" (or "[host]:port"); port defaults to defPort.
    static bool splitHostPort(const std::string &s, std::string &host, int &port, int defPort)
    {
        // "localhost:8080" gives localhost and 8080; "[::1]" gives ::1 and the default port. The
        // brackets are handled first because the address inside has colons of its own.
        std::string rest = s;
        if (!rest.empty() && rest[0] == '[') {
            size_t close = rest.find(']');
            if (close == std::string::npos)
                return false;
            host = rest.substr(1, close - 1);
            rest = rest.substr(close + 1);
        } else {
            size_t colon = rest.rfind(':');
            host = rest.substr(0, colon);
            rest = colon == std::string::npos ? "" : rest.substr(colon);
        }
        // A default of 0 makes the port compulsory, which is how CONNECT targets are read.
        if (rest.empty()) {
            port = defPort;
            return defPort > 0;
        }
        if (rest[0] != ':')
            return false;
        // stoi throws on an empty or non-numeric port and on one too large for an int; the range
        // is checked below.
        try {
            port = std::stoi(rest.substr(1));
        } catch (...) {
            return false;
        }
        return port > 0 && port < 65536;
    }

    static bool loopbackHost(const std::string &host)
    {
        // A comparison of text without any name lookup: other spellings of loopback, ::1 among
        // them, are refused with 403.
        std::string h = lower(host);
        return h == "127.0.0.1" || h == "localhost";
    }

    void handle(Socket fd)
    {
        Stream client(fd, nullptr, waker.r);
        std::string buf;
        char chunk[16384];
        size_t headEnd;
        // Covers the whole head and is not renewed by progress.
        auto deadline = after(kIoTimeoutMs);
        while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
            // A head that has not ended within 1 MiB is dropped without an answer.
            if (buf.size() > (1u << 20))
                return;
            long n = client.readSome(chunk, sizeof chunk, deadline);
            if (n <= 0)
                return;
            buf.append(chunk, static_cast<size_t>(n));
        }
        headEnd += 4;
        std::string head = buf.substr(0, headEnd);
        // Bytes that came with the head, such as the start of a body. relay() reads only from the
        // sockets, so these must be passed on separately.
        std::string early = buf.substr(headEnd);
        bool needAuth;
        std::string auth;
        {
            std::lock_guard<std::mutex> lock(mu);
            // Recorded before the authorization check, so refused requests count as well.
            heads.push_back(head);
            needAuth = authRequired;
            auth = requiredAuth;
        }
        cv.notify_all();

        HttpRequest req = parseRequest(head);
        std::istringstream line(req.requestLine);
        std::string method, target, version;
        line >> method >> target >> version;

        // The value must match exactly, scheme included. After the 407 the connection is closed,
        // so a client has to try again on a new one.
        if (needAuth && (!req.hasHeader("Proxy-Authorization") || req.header("Proxy-Authorization") != auth)) {
            client.writeAll("HTTP/1.0 407 Proxy Authentication Required\r\n"
                            "Proxy-Authenticate: Basic realm=\"qvtest\"\r\nContent-Length: 0\r\n\r\n");
            return;
        }

        std::string host;
        int port = 0;
        bool tunnel = method == "CONNECT";
        bool ok;
        if (tunnel) {
            // CONNECT names host and port directly, and the port has no default.
            ok = splitHostPort(target, host, port, 0);
        } else if (lower(target).rfind("http://", 0) == 0) {
            std::string authority = target.substr(7);
            authority = authority.substr(0, authority.find('/'));
            ok = splitHostPort(authority, host, port, 80);
        } else {
            client.writeAll("HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        if (!ok) {
            client.writeAll("HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        // Refuses to forward anywhere but this machine, so a test with a wrong target cannot reach
        // outside.
        if (!loopbackHost(host)) {
            client.writeAll("HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        Socket up = connectLoopback(port);
        if (up == kNoSocket) {
            client.writeAll("HTTP/1.0 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            return;
        }
        Stream upstream(up, nullptr, waker.r);
        // For a tunnel the client is told it stands and the head is not passed on; a plain request
        // goes upstream with its head unchanged, full URL included.
        bool started =
            tunnel ? client.writeAll("HTTP/1.0 200 Connection established\r\n\r\n") : upstream.writeAll(head);
        if (started && !early.empty())
            started = upstream.writeAll(early);
        if (started)
            relay(fd, up, client, upstream);
        // The upstream socket is closed here on both outcomes, whether relay() ran or not.
        closeGracefully(up, waker.r);
    }

    void relay(Socket a, Socket b, Stream &sa, Stream &sb)
    {
        char chunk[16384];
        // An idle limit for both directions together: each transfer renews it.
        auto deadline = after(kIoTimeoutMs);
        for (;;) {
            PollEntry p[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {waker.r, POLLIN, 0}};
            int rc = platform::Poll(p, 3, remainingMs(deadline));
            if (rc < 0 && !platform::LastInterrupted())
                return;
            if (p[2].revents)
                return;
            if (rc == 0 && remainingMs(deadline) == 0)
                return;
            for (int i = 0; i < 2; ++i) {
                if (!p[i].revents)
                    continue;
                Stream &from = i == 0 ? sa : sb;
                Stream &to = i == 0 ? sb : sa;
                // A deadline of now takes what is there without waiting, so one silent side cannot
                // hold up the other.
                long n = from.readSome(chunk, sizeof chunk, after(0));
                // The end of either side ends the whole relay; a half-closed connection is not
                // carried on.
                if (n == 0)
                    return;
                if (n < 0) {
                    // -1 can simply mean nothing to read yet. Only together with a hang-up or
                    // error event does it end the relay.
                    if (p[i].revents & (POLLHUP | POLLERR))
                        return;
                    continue;
                }
                if (!to.writeAll(chunk, static_cast<size_t>(n)))
                    return;
                deadline = after(kIoTimeoutMs);
            }
        }
    }
};

ConnectProxy::ConnectProxy() : impl_(new Impl) {}
ConnectProxy::~ConnectProxy() = default;

int ConnectProxy::port() const
{
    return impl_->port;
}
std::string ConnectProxy::endpoint() const
{
    return "127.0.0.1:" + std::to_string(impl_->port);
}

void ConnectProxy::requireProxyAuthorization(const std::string &value)
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Value and flag change under one lock, and handle() copies both together, so a request never
    // meets half of the setting.
    impl_->requiredAuth = value;
    impl_->authRequired = true;
}

std::vector<std::string> ConnectProxy::requestHeads() const
{
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->heads;
}

bool ConnectProxy::waitForHeads(size_t n, int timeoutMs) const
{
    Impl &i = *impl_;
    return waitOn(i.mu, i.cv, timeoutMs, [&] { return i.heads.size() >= n; });
}

// ---------------------------------------------------------------------------
// Canned answers and parsing

std::string httpResponse(int status, const std::string &body, const std::string &contentType, bool keepAlive)
{
    // Version and Connection header go together: HTTP/1.1 with keep-alive, HTTP/1.0 with close.
    // serve() reads that header to decide whether the connection stays open.
    std::string r = keepAlive ? "HTTP/1.1 " : "HTTP/1.0 ";
    r += std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    // An empty type leaves the header out altogether.
    if (!contentType.empty())
        r += "Content-Type: " + contentType + "\r\n";
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    r += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    r += "\r\n";
    r += body;
    return r;
}

std::string httpChunkedResponse(int status, const std::string &body, size_t chunk, bool keepAlive)
{
    // Zero asks for a single chunk. The step of the loop below must never be 0, hence the 1 for an
    // empty body.
    if (chunk == 0)
        chunk = body.size() ? body.size() : 1;
    std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    r += "Content-Type: text/xml; charset=utf-8\r\nTransfer-Encoding: chunked\r\n";
    r += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    r += "\r\n";
    char size[32];
    for (size_t pos = 0; pos < body.size(); pos += chunk) {
        // The last chunk takes what is left: "abcdef" in chunks of 4 becomes
        // "4\r\nabcd\r\n2\r\nef\r\n" and then the zero chunk.
        size_t n = std::min(chunk, body.size() - pos);
        // Chunk sizes are written in hexadecimal, so 26 bytes are announced as "1a".
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        r += size;
        r.append(body, pos, n);
        r += "\r\n";
    }
    r += "0\r\n\r\n";
    return r;
}

std::string soapEnvelope(const std::string &bodyInner)
{
    // `bodyInner` goes in as it is: it must be well-formed XML with its text already escaped, and
    // may use the prefixes declared here.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<SOAP-ENV:Envelope"
           " xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
           " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
           " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
           " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
           " xmlns:qv2=\"urn:QuarveServer\">"
           "<SOAP-ENV:Body>" +
           bodyInner + "</SOAP-ENV:Body></SOAP-ENV:Envelope>\n";
}

std::string xmlEscape(const std::string &text)
{
    return qv2tools::XmlEscape(text);
}

std::string soapFault(const std::string &faultcode, const std::string &faultstring)
{
    // SOAP 1.1 over HTTP sends faults with status 500. Both texts are escaped, so a message with
    // "<" or "&" stays valid XML.
    return httpResponse(500, soapEnvelope("<SOAP-ENV:Fault><faultcode>" + xmlEscape(faultcode) +
                                          "</faultcode><faultstring>" + xmlEscape(faultstring) +
                                          "</faultstring></SOAP-ENV:Fault>"));
}

std::string HttpRequest::header(const std::string &name) const
{
    std::string want = lower(name);
    // The first match wins when a header is repeated. An absent header and an empty one both give
    // ""; hasHeader tells them apart.
    for (const auto &h : headers)
        if (lower(h.first) == want)
            return h.second;
    return {};
}

bool HttpRequest::hasHeader(const std::string &name) const
{
    std::string want = lower(name);
    for (const auto &h : headers)
        if (lower(h.first) == want)
            return true;
    return false;
}

HttpRequest parseRequest(const std::string &raw)
{
    HttpRequest r;
    size_t headEnd = raw.find("\r\n\r\n");
    // Keeps one line end after the last header, so each line in `head` is closed the same way.
    // Input without a blank line is all head and has an empty body.
    std::string head = headEnd == std::string::npos ? raw : raw.substr(0, headEnd + 2);
    if (headEnd != std::string::npos)
        r.body = raw.substr(headEnd + 4);
    size_t pos = head.find("\r\n");
    r.requestLine = head.substr(0, pos);
    // Stops at the line end that closes the last header, where nothing follows.
    while (pos != std::string::npos && pos + 2 < head.size()) {
        size_t start = pos + 2;
        pos = head.find("\r\n", start);
        std::string line = head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
        // The first colon splits the line, so a value such as "localhost:80" keeps its own. Lines
        // without a colon are skipped.
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string value = line.substr(colon + 1);
        size_t b = value.find_first_not_of(" \t");
        size_t e = value.find_last_not_of(" \t");
        // Blanks round the value are dropped: " a b " becomes "a b". A value of blanks only would
        // give npos for both ends, so it is set to "" directly.
        value = b == std::string::npos ? "" : value.substr(b, e - b + 1);
        r.headers.emplace_back(line.substr(0, colon), value);
    }
    return r;
}

// ---------------------------------------------------------------------------
// TestPki

namespace {

#ifndef _WIN32
std::string shellQuote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote
        // and opens them again: it's becomes 'it'\''s'.
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

void runOpenssl(const std::string &args)
{
    // Runs through the shell, so callers quote each path or name themselves. The output is
    // discarded and only the exit status counts.
    std::string cmd = "openssl " + args + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0)
        throw std::runtime_error("qvtest: command failed: " + cmd);
}

std::string randomSerial()
{
    std::random_device rd;
    std::mt19937_64 gen((static_cast<uint64_t>(rd()) << 32) ^ rd());
    char buf[32];
    // The shift clears the top bit, so the serial stays positive and within eight bytes. Random
    // values keep certificates of separate runs from sharing a serial under the same CA name.
    std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(gen() >> 1));
    return buf;
}

// makeCa and makeLeaf choose one of the *_ext sections by name. The CN given here is replaced by
// -subj on each command line, and cnonly_ext differs from server_ext in having no subjectAltName.
const char kPkiConfig[] = "[req]\n"
                          "distinguished_name = dn\n"
                          "prompt = no\n"
                          "[dn]\n"
                          "CN = unused\n"
                          "[ca_ext]\n"
                          "basicConstraints = critical, CA:TRUE\n"
                          "keyUsage = critical, keyCertSign, cRLSign\n"
                          "subjectKeyIdentifier = hash\n"
                          "[server_ext]\n"
                          "basicConstraints = critical, CA:FALSE\n"
                          "keyUsage = critical, digitalSignature\n"
                          "extendedKeyUsage = serverAuth\n"
                          "subjectAltName = DNS:localhost, IP:127.0.0.1\n"
                          "subjectKeyIdentifier = hash\n"
                          "authorityKeyIdentifier = keyid\n"
                          "[other_ext]\n"
                          "basicConstraints = critical, CA:FALSE\n"
                          "keyUsage = critical, digitalSignature\n"
                          "extendedKeyUsage = serverAuth\n"
                          "subjectAltName = DNS:other.example\n"
                          "subjectKeyIdentifier = hash\n"
                          "authorityKeyIdentifier = keyid\n"
                          "[cnonly_ext]\n"
                          "basicConstraints = critical, CA:FALSE\n"
                          "keyUsage = critical, digitalSignature\n"
                          "extendedKeyUsage = serverAuth\n"
                          "subjectKeyIdentifier = hash\n"
                          "authorityKeyIdentifier = keyid\n"
                          "[client_ext]\n"
                          "basicConstraints = critical, CA:FALSE\n"
                          "keyUsage = critical, digitalSignature\n"
                          "extendedKeyUsage = clientAuth\n"
                          "subjectKeyIdentifier = hash\n"
                          "authorityKeyIdentifier = keyid\n";
#endif

void writeFile(const std::string &path, const std::string &data)
{
    // Binary mode keeps line ends as they are on Windows too.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
    if (!f)
        throw std::runtime_error("qvtest: cannot write " + path);
}

std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("qvtest: cannot read " + path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

TestPki TestPki::make(const std::string &dir)
{
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    TestPki p;
    p.dir = dir;
    auto at = [&](const char *name) { return (fs::path(dir) / name).string(); };
    // The paths are filled in before any file is made, so they are complete as well when an
    // existing set is reused.
    p.caCert = at("ca.pem");
    p.caKey = at("ca.key");
    p.serverCert = at("server.pem");
    p.serverKey = at("server.key");
    p.otherCert = at("other.pem");
    p.otherKey = at("other.key");
    p.cnOnlyCert = at("cnonly.pem");
    p.cnOnlyKey = at("cnonly.key");
    p.clientPem = at("client.pem");
    p.otherCaCert = at("otherca.pem");
    p.otherCaKey = at("otherca.key");

#ifdef _WIN32
    // A program under wine cannot run the openssl command line and wait for it:
    // the runner (tools/windows/test.sh) makes the same files with it and names
    // their directory in QV2_TEST_CERTS; they are copied here.
    const std::string from = platform::Env("QV2_TEST_CERTS");
    if (from.empty())
        throw std::runtime_error("qvtest: QV2_TEST_CERTS names no certificate directory");
    for (const char *name : {"ca.pem", "ca.key", "server.pem", "server.key", "other.pem", "other.key", "cnonly.pem",
                             "cnonly.key", "client.pem", "otherca.pem", "otherca.key"}) {
        const std::string source = (fs::path(from) / name).string();
        if (!fs::exists(source))
            throw std::runtime_error("qvtest: no " + source);
        // writeFile truncates, so the old content of a file with this name is gone before the
        // copy.
        writeFile(at(name), readFile(source)); // anew: a set left from a former run may have expired
    }
    return p;
#else
    // The lock makes parallel test processes sharing a directory wait for one maker.
    int lockFd = ::open(at(".pki.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lockFd < 0)
        sysFail("open " + at(".pki.lock"));
    // A signal can interrupt the wait for the lock, and then it is simply started again.
    while (::flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // Closing the descriptor releases the lock, and the destructor does it on every way out,
    // including a throw from a failed command.
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lockFd};

    const std::string done = at("pki.done");
    // Checked with the lock held, so a process that waited for another maker finds the finished
    // set here and does not make a second one.
    if (fs::exists(done))
        return p;

    const std::string cnf = shellQuote(at("pki.cnf"));
    writeFile(at("pki.cnf"), kPkiConfig);
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    auto q = [&](const char *name) { return shellQuote(at(name)); };

    // Makes a self-signed certificate with a new key, valid for two days.
    auto makeCa = [&](const char *cert, const char *key, const char *cn) {
        runOpenssl("req -x509 -new -config " + cnf + ec + " -keyout " + q(key) + " -out " + q(cert) +
                   " -days 2 -subj " + shellQuote(std::string("/CN=") + cn) + " -extensions ca_ext -set_serial " +
                   randomSerial());
    };
    // Works in two steps: a new key with a signing request, then the certificate signed by ca.pem.
    // That CA must therefore exist first, and each call overwrites the same leaf.csr.
    auto makeLeaf = [&](const char *cert, const char *key, const char *cn, const char *ext) {
        runOpenssl("req -new -config " + cnf + ec + " -keyout " + q(key) + " -out " + q("leaf.csr") + " -subj " +
                   shellQuote(std::string("/CN=") + cn));
        runOpenssl("x509 -req -in " + q("leaf.csr") + " -CA " + q("ca.pem") + " -CAkey " + q("ca.key") +
                   " -set_serial " + randomSerial() + " -days 2 -extfile " + cnf + " -extensions " + ext + " -out " +
                   q(cert));
    };

    makeCa("ca.pem", "ca.key", "qvtest CA");
    makeLeaf("server.pem", "server.key", "localhost", "server_ext");
    makeLeaf("other.pem", "other.key", "other.example", "other_ext");
    makeLeaf("cnonly.pem", "cnonly.key", "localhost", "cnonly_ext");
    makeLeaf("client.crt", "client.key", "qvtest client", "client_ext");
    // The passphrase goes into the command unquoted, so it must be a single plain shell word.
    runOpenssl("pkey -in " + q("client.key") + " -aes256 -passout pass:" + p.clientPassphrase + " -out " +
               q("client.key.enc"));
    // One file holds the client's certificate followed by its encrypted key.
    writeFile(p.clientPem, readFile(at("client.crt")) + readFile(at("client.key.enc")));
    // Signs none of the leaves above, so a client that trusts only this CA must reject them.
    makeCa("otherca.pem", "otherca.key", "qvtest other CA");

    // The unencrypted client key goes too, leaving only the encrypted copy in client.pem.
    for (const char *tmp : {"leaf.csr", "client.crt", "client.key", "client.key.enc"})
        fs::remove(at(tmp));
    // Written last, so a run that failed halfway leaves no marker and the next one makes the whole
    // set again.
    writeFile(done, "ok\n");
    return p;
#endif
}

} // namespace qvtest
