// Proves the test peers themselves, with raw sockets and a bare OpenSSL client.
#include "canned.h"
#include "loopback.h"
#include "peer.h"
#include "test_platform.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#ifndef _WIN32
#  include "unprivileged.h"

#  include <fcntl.h>
#  include <sys/stat.h>
#  include <sys/time.h>
#  include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace qvtest;

namespace {

using Clock = std::chrono::steady_clock;

// These tests check the helpers that other tests lean on: a scripted HTTP and TLS server, a
// CONNECT proxy, the chooser of loopback addresses, the runner for unprivileged checks, the
// message builders and the test certificates. The usual path is to queue replies on a
// ScriptedPeer, connect a Socket, wrap it in a TlsClient if needed, send text built by post() and
// compare both the bytes received and the request the peer recorded. The peer works alongside the
// test, so tests wait for a request or handshake before reading its record unless the answer
// already proves it. Certificates are made once by pki(), shared, and deleted after the last test.
long msSince(Clock::time_point t0)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// ---- PKI made on first use (only TLS tests pay for it), removed at exit ----
std::string gPkiDir;
// Null until pki() is first called; TearDown takes null to mean that there is no directory to
// delete.
std::unique_ptr<TestPki> gPki;

// Googletest runs SetUp before the first test and TearDown after the last one. It also owns the
// registered object and deletes it, so nothing here may.
class SelftestEnvironment : public ::testing::Environment {
public:
    // The bare clients below write with SSL_write/send on sockets the peer may have dropped.
    void SetUp() override
    {
#ifndef _WIN32
        // A write to a dropped connection now returns an error; the signal's default action would
        // end the whole test program.
        std::signal(SIGPIPE, SIG_IGN);
#endif
    }
    void TearDown() override
    {
        if (!gPki)
            return;
        gPki.reset();
        std::error_code ec;
        // With an error code passed in, a directory that cannot be removed raises no exception at
        // exit.
        std::filesystem::remove_all(gPkiDir, ec);
    }
};
::testing::Environment *const gEnv = ::testing::AddGlobalTestEnvironment(new SelftestEnvironment);

// The check and the creation are not locked, so call this from the test's own thread. The process
// id in the directory name keeps parallel runs apart, and the reference holds until the
// environment's TearDown.
const TestPki &pki()
{
    if (!gPki) {
        gPkiDir = ::testing::TempDir() + "qvtest_peer_selftest_" + std::to_string(platform::ProcessId());
        gPki = std::make_unique<TestPki>(TestPki::make(gPkiDir));
    }
    return *gPki;
}

// ---- raw blocking client with 5 s socket timeouts so nothing hangs ----
class Socket {
public:
    // The host must be a dotted IPv4 address, since inet_pton resolves no names. A refused
    // connection does not throw; it shows in connected().
    explicit Socket(int port, const std::string &host = "127.0.0.1")
    {
        fd_ = platform::NewStreamSocket(false);
#ifdef _WIN32
        // Winsock takes the timeout as a count of milliseconds, POSIX as seconds and microseconds;
        // both values mean 5 seconds.
        const DWORD tv = 5000;
#else
        const timeval tv{5, 0};
#endif
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&tv), sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char *>(&tv), sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        a.sin_port = htons(static_cast<uint16_t>(port));
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~Socket()
    {
        if (fd_ != platform::kNoSocket)
            platform::CloseSocket(fd_);
    }
    // A copy would close the same descriptor a second time, by then perhaps another socket's.
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    platform::Socket fd() const
    {
        return fd_;
    }
    bool connected() const
    {
        return connected_;
    }

    // A single send may accept only part of the text, so the loop goes on from off until all is
    // taken. On false, some of the text may already have gone out.
    bool send(const std::string &s)
    {
        size_t off = 0;
        while (off < s.size()) {
            long n = ::send(fd_, s.data() + off, static_cast<int>(s.size() - off), platform::kSendNoSignal);
            if (n <= 0)
                return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }

    // Everything until the peer closes (or 5 s of silence).
    std::string readAll()
    {
        std::string out;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            // Zero means the peer closed, a negative value a timeout or reset. All of them just
            // end the text, so a caller that must tell them apart uses closedByPeer().
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    // Byte by byte up to the blank line, so nothing after it is consumed.
    std::string readHead()
    {
        std::string out;
        char c;
        // Reading ahead would swallow bytes that belong to the next reader: after a proxy's 200
        // the same descriptor is handed to OpenSSL. If the peer closes or falls silent first, the
        // part read so far is returned.
        while (out.find("\r\n\r\n") == std::string::npos && ::recv(fd_, &c, 1, 0) == 1)
            out += c;
        return out;
    }

    // One response framed by Content-Length.
    std::string readResponse()
    {
        std::string out = readHead();
        // The leading zero makes an empty value parse as 0 where stoul would throw; "42" becomes
        // "042", still 42 in base 10. parseRequest serves for responses too, as it only splits
        // start line, headers and body.
        size_t want = std::stoul("0" + parseRequest(out).header("Content-Length"));
        std::string body;
        char buf[4096];
        while (body.size() < want) {
            // Asks for no more than is still missing, so the start of a following response stays
            // in the socket.
            long n = ::recv(fd_, buf, static_cast<int>(std::min(sizeof buf, want - body.size())), 0);
            if (n <= 0)
                break;
            body.append(buf, static_cast<size_t>(n));
        }
        return out + body;
    }

    // True when the peer has closed: recv reports EOF (or reset) before the timeout.
    bool closedByPeer()
    {
        char c;
        // Takes a byte if one is waiting and then answers false, so call it only after the whole
        // reply has been read.
        long n = ::recv(fd_, &c, 1, 0);
        return n == 0 || (n < 0 && !platform::LastWouldBlock() && !timedOut());
    }

private:
    // The receive timeout ran out (Winsock says so apart from EAGAIN).
    static bool timedOut()
    {
#ifdef _WIN32
        return platform::LastSocketError() == WSAETIMEDOUT;
#else
        // POSIX reports an expired receive timeout as EAGAIN, which LastWouldBlock() has already
        // ruled out.
        return false;
#endif
    }
    platform::Socket fd_ = platform::kNoSocket;
    bool connected_ = false;
};

// Builds a whole request whose Content-Length is the size of body, so the peer can tell where it
// ends. Tests keep the returned text to compare it with what the peer recorded.
std::string post(const std::string &body, bool keepAlive, const std::string &path = "/")
{
    std::string r = "POST " + path +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: selftest\r\n"
                    "Content-Type: text/xml; charset=utf-8\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n";
    // HTTP/1.1 keeps connections open by default, so the closing case must be stated.
    r += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    r += "SOAPAction: \"\"\r\n\r\n" + body;
    return r;
}

// ---- bare OpenSSL client over a connected Socket ----
class TlsClient {
public:
    // With SSL_VERIFY_PEER the handshake fails unless the server's certificate chains to an
    // authority in caFile. The system's authorities are not loaded, so an empty name leaves
    // nothing to trust.
    explicit TlsClient(const std::string &caFile)
    {
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        if (!caFile.empty())
            SSL_CTX_load_verify_locations(ctx_, caFile.c_str(), nullptr);
    }
    ~TlsClient()
    {
        // Frees only the TLS state. SSL_set_fd does not take over the descriptor, which stays with
        // the Socket; declare the Socket before the TlsClient so that it outlives it.
        if (ssl_)
            SSL_free(ssl_);
        SSL_CTX_free(ctx_);
    }
    TlsClient(const TlsClient &) = delete;
    TlsClient &operator=(const TlsClient &) = delete;

    // Call before handshake(), because SSL_new copies the certificate settings of the context. The
    // one PEM file must hold both the certificate and its key.
    bool useClientCert(const std::string &pem, const std::string &pass)
    {
        // OpenSSL keeps just the pointer given on the next line, so the passphrase needs a home
        // that lives as long as the context.
        pass_ = pass;
        SSL_CTX_set_default_passwd_cb_userdata(ctx_, &pass_);
        SSL_CTX_set_default_passwd_cb(ctx_, [](char *buf, int size, int, void *u) {
            const std::string &p = *static_cast<std::string *>(u);
            // The callback returns a length and needs no terminator; a passphrase longer than
            // OpenSSL's buffer is cut to fit.
            int n = std::min(size, static_cast<int>(p.size()));
            std::memcpy(buf, p.data(), static_cast<size_t>(n));
            return n;
        });
        return SSL_CTX_use_certificate_chain_file(ctx_, pem.c_str()) == 1 &&
               SSL_CTX_use_PrivateKey_file(ctx_, pem.c_str(), SSL_FILETYPE_PEM) == 1;
    }

    bool handshake(platform::Socket fd, const std::string &host)
    {
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, static_cast<int>(fd));
        // Sends the name to the server, while the next call sets the name the certificate is
        // checked against. Either one alone would leave the other half untested.
        SSL_set_tlsext_host_name(ssl_, host.c_str());
        SSL_set1_host(ssl_, host.c_str());
        return SSL_connect(ssl_) == 1;
    }

    bool write(const std::string &s)
    {
        // On a blocking socket and in OpenSSL's default mode SSL_write returns after all bytes or
        // with an error, so no loop is needed as in Socket::send.
        return SSL_write(ssl_, s.data(), static_cast<int>(s.size())) == static_cast<int>(s.size());
    }

    // Reads until the stream ends; `clean` tells whether it ended with close_notify.
    std::string readAll(bool *clean = nullptr)
    {
        std::string out;
        char buf[4096];
        for (;;) {
            int n = SSL_read(ssl_, buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (clean)
                *clean = SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN;
            break;
        }
        ERR_clear_error();
        return out;
    }

private:
    SSL_CTX *ctx_ = nullptr;
    SSL *ssl_ = nullptr;
    std::string pass_;
};

// ---- certificate inspection ----
struct X509Ptr {
    X509 *p = nullptr;
    explicit X509Ptr(const std::string &file)
    {
        if (FILE *f = std::fopen(file.c_str(), "r")) {
            // Reads the first certificate in the file and passes over other PEM blocks, so it also
            // works on the client's file, which holds a key too. p stays null if the file cannot
            // be opened or has no certificate.
            p = PEM_read_X509(f, nullptr, nullptr, nullptr);
            std::fclose(f);
        }
    }
    ~X509Ptr() { X509_free(p); }
};

// Checks the chain against caFile as the only authority, not the name; matchesHost() and
// matchesIp() do that. A self-signed certificate passes with itself as caFile.
bool verifies(const std::string &certFile, const std::string &caFile)
{
    X509Ptr cert(certFile);
    if (!cert.p)
        return false;
    X509_STORE *store = X509_STORE_new();
    X509_STORE_load_file(store, caFile.c_str());
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, cert.p, nullptr);
    bool ok = X509_verify_cert(ctx) == 1;
    // The context refers to the store and the certificate, so it goes first; cert is freed last,
    // on return.
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return ok;
}

bool hasSan(const std::string &certFile)
{
    X509Ptr cert(certFile);
    // The call gives the extension's index, which can be 0, or a negative value when there is
    // none.
    return X509_get_ext_by_NID(cert.p, NID_subject_alt_name, -1) >= 0;
}

bool matchesHost(const std::string &certFile, const std::string &host)
{
    X509Ptr cert(certFile);
    // The call returns 1 for a match, 0 for none and a negative number on error, so the comparison
    // counts errors as a mismatch.
    return X509_check_host(cert.p, host.data(), host.size(), 0, nullptr) == 1;
}

bool matchesIp(const std::string &certFile, const std::string &ip)
{
    X509Ptr cert(certFile);
    // Compares with the certificate's IP address entries only; an address written as a DNS name
    // would not match.
    return X509_check_ip_asc(cert.p, ip.c_str(), 0) == 1;
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

// ============================================================================
// Plain HTTP

TEST(ScriptedPeer, RecordsExactRequestAndSendsCannedReply)
{
    ScriptedPeer peer;
    const std::string reply = httpResponse(200, soapEnvelope("<qv2:PingResponse/>"));
    // Replies are queued before the client connects, since a request that finds the script empty
    // is answered with a fault.
    peer.push(reply);
    EXPECT_EQ(peer.endpoint(), "127.0.0.1:" + std::to_string(peer.port()));

    const std::string body = soapEnvelope("<qv2:Ping><a xsi:type=\"xsd:int\">1</a></qv2:Ping>");
    const std::string request = post(body, false, "/qv2");
    Socket s(peer.port());
    ASSERT_TRUE(s.connected());
    ASSERT_TRUE(s.send(request));
    // readAll returns at the close, which comes at once because post() was told not to keep the
    // connection.
    EXPECT_EQ(s.readAll(), reply);

    // The client may see the reply before the peer's record is looked at, so wait for the count
    // first.
    ASSERT_TRUE(peer.waitForRequests(1));
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0], request);
    EXPECT_EQ(peer.connectionCount(), 1u);
    EXPECT_EQ(peer.pendingReplies(), 0u);

    HttpRequest r = parseRequest(peer.requests()[0]);
    EXPECT_EQ(r.requestLine, "POST /qv2 HTTP/1.1");
    // The lower-case name also shows that header lookup ignores case.
    EXPECT_EQ(r.header("content-length"), std::to_string(body.size()));
    EXPECT_EQ(r.body, body);
}

TEST(ScriptedPeer, ListensOnTheAddressItIsGiven)
{
    for (const std::string host : {"127.0.0.1", "127.3.2.1", "127.254.255.254"}) {
        SCOPED_TRACE(host);
        for (bool tls : {false, true}) {
            SCOPED_TRACE(tls ? "TLS" : "plain");
            std::unique_ptr<ScriptedPeer> made =
                tls ? std::make_unique<ScriptedPeer>(pki().server(), host) : std::make_unique<ScriptedPeer>(host);
            ScriptedPeer &peer = *made;
            EXPECT_EQ(peer.host(), host);
            EXPECT_EQ(peer.endpoint(), host + ":" + std::to_string(peer.port()));
            {
                Socket s(peer.port(), host);
                EXPECT_TRUE(s.connected());
            }
            EXPECT_TRUE(peer.waitForConnections(1));
            if (host != "127.0.0.1") {
                // Another test may listen on 127.0.0.1 with the same port number, so
                // what counts is whether this peer accepted the connection.
                Socket elsewhere(peer.port());
                // The first connection is already counted, so reaching 2 within 200 ms would mean
                // that the peer accepted this one as well.
                EXPECT_FALSE(peer.waitForConnections(2, 200)) << "the peer listens on 127.0.0.1 too";
            }
        }
    }
    // The constructor takes dotted addresses only: a host name and an octet of 256 are both
    // refused.
    EXPECT_THROW(ScriptedPeer("localhost"), std::runtime_error);
    EXPECT_THROW(ScriptedPeer("127.0.0.256"), std::runtime_error);
}

TEST(ScriptedPeer, ServesOnAnotherAddress)
{
    const std::string host = "127.9.8.7";
    ScriptedPeer peer(host);
    const std::string reply = httpResponse(200, "ok", "text/plain");
    peer.push(reply);
    Socket s(peer.port(), host);
    ASSERT_TRUE(s.connected());
    ASSERT_TRUE(s.send(post("x", false)));
    EXPECT_EQ(s.readAll(), reply);
    ASSERT_TRUE(peer.waitForRequests(1));
    EXPECT_EQ(parseRequest(peer.requests()[0]).body, "x");
}

TEST(ScriptedPeer, RequestBodyArrivingInPiecesIsRecordedWhole)
{
    ScriptedPeer peer;
    peer.push(httpResponse(200, "ok", "text/plain"));
    const std::string request = post(std::string(100000, 'x'), false);
    Socket s(peer.port());
    // Head alone first, then the body in two parts: the peer must wait for all of it.
    size_t head = request.find("\r\n\r\n") + 4;
    ASSERT_TRUE(s.send(request.substr(0, head)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(s.send(request.substr(head, 500)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The head has promised 100000 bytes and 500 have come, so nothing may be recorded yet. The
    // pauses give the peer time to make that mistake.
    EXPECT_EQ(peer.requests().size(), 0u);
    ASSERT_TRUE(s.send(request.substr(head + 500)));
    EXPECT_EQ(parseRequest(s.readAll()).body, "ok");
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0], request);
}

TEST(ScriptedPeer, ChunkedRequestIsRecordedWithItsFraming)
{
    ScriptedPeer peer;
    peer.push(httpResponse(200, ""));
    // Two chunks, of 5 and 3 bytes, the second with a chunk extension, then the closing zero
    // chunk. The record must keep the size lines and the extension, not the decoded "helloabc".
    const std::string request = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                                "5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\n\r\n";
    Socket s(peer.port());
    ASSERT_TRUE(s.send(request));
    EXPECT_NE(s.readAll().find("200 OK"), std::string::npos);
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0], request);
}

TEST(ScriptedPeer, KeepAliveServesTwoRequestsOnOneConnection)
{
    ScriptedPeer peer;
    // The connection outlives an exchange only when both sides ask for it: true here makes the
    // reply say keep-alive, and post() below does so for the request.
    const std::string r1 = httpResponse(200, soapEnvelope("<one/>"), "text/xml; charset=utf-8", true);
    const std::string r2 = httpResponse(200, soapEnvelope("<two/>"), "text/xml; charset=utf-8", true);
    peer.push(r1);
    peer.push(r2);
    Socket s(peer.port());
    ASSERT_TRUE(s.send(post("first", true)));
    // readAll would sit here until the 5 s timeout, because this connection stays open; framing by
    // Content-Length returns at once.
    EXPECT_EQ(s.readResponse(), r1);
    ASSERT_TRUE(s.send(post("second", true)));
    EXPECT_EQ(s.readResponse(), r2);
    ASSERT_TRUE(peer.waitForRequests(2));
    EXPECT_EQ(peer.connectionCount(), 1u);
    EXPECT_EQ(parseRequest(peer.requests()[0]).body, "first");
    EXPECT_EQ(parseRequest(peer.requests()[1]).body, "second");
}

TEST(ScriptedPeer, ClosesWhenReplyDoesNotKeepAlive)
{
    ScriptedPeer peer;
    // The requests ask to keep the connection and the replies do not, so each exchange needs a
    // connection of its own. The second reply stays queued until the client comes back.
    peer.push(httpResponse(200, "a", "text/plain", false));
    peer.push(httpResponse(200, "b", "text/plain", false));
    {
        Socket s(peer.port());
        ASSERT_TRUE(s.send(post("1", true)));
        EXPECT_EQ(parseRequest(s.readResponse()).body, "a");
        EXPECT_TRUE(s.closedByPeer());
    }
    Socket s2(peer.port());
    ASSERT_TRUE(s2.send(post("2", true)));
    EXPECT_EQ(parseRequest(s2.readAll()).body, "b");
    EXPECT_EQ(peer.connectionCount(), 2u);
}

TEST(ScriptedPeer, ClosesWhenRequestDoesNotAskForKeepAlive)
{
    ScriptedPeer peer;
    // The mirror case: the reply offers keep-alive, but the request declines it, and the peer must
    // close.
    peer.push(httpResponse(200, "a", "text/plain", true));
    Socket s(peer.port());
    ASSERT_TRUE(s.send(post("1", false)));
    EXPECT_EQ(parseRequest(s.readResponse()).body, "a");
    EXPECT_TRUE(s.closedByPeer());
}

TEST(ScriptedPeer, IdleKeptAliveConnectionIsClosedAfterIdleTimeout)
{
    ScriptedPeer peer;
    // Set before the client connects. The 2000 ms bound below leaves room for a slow machine, yet
    // stays under the client's own 5 s timeout.
    peer.setIdleTimeoutMs(200);
    peer.push(httpResponse(200, "a", "text/plain", true));
    Socket s(peer.port());
    ASSERT_TRUE(s.send(post("1", true)));
    s.readResponse();
    auto t0 = Clock::now();
    EXPECT_TRUE(s.closedByPeer());
    EXPECT_LT(msSince(t0), 2000);
}

TEST(ScriptedPeer, NewConnectionIsServedWhileKeptAliveOneIsIdle)
{
    ScriptedPeer peer;
    peer.push(httpResponse(200, "a", "text/plain", true));
    peer.push(httpResponse(200, "b", "text/plain"));
    Socket s1(peer.port());
    ASSERT_TRUE(s1.send(post("1", true)));
    s1.readResponse();
    auto t0 = Clock::now();
    Socket s2(peer.port());
    ASSERT_TRUE(s2.send(post("2", false)));
    EXPECT_EQ(parseRequest(s2.readAll()).body, "b");
    EXPECT_LT(msSince(t0), 1000); // not after the 5 s idle limit
    EXPECT_EQ(peer.connectionCount(), 2u);
    // The peer gives up the idle connection to serve the new one; a test must not expect both to
    // stay open.
    EXPECT_TRUE(s1.closedByPeer());
}

TEST(ScriptedPeer, CloseWithoutAnswerRecordsRequestAndSendsNothing)
{
    ScriptedPeer peer;
    Reply r;
    // The reply carries no bytes. The request is still read whole and recorded before the close,
    // so a test can see what was sent in vain.
    r.closeWithoutAnswer = true;
    peer.push(r);
    Socket s(peer.port());
    ASSERT_TRUE(s.send(post("lost", true)));
    EXPECT_EQ(s.readAll(), "");
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(parseRequest(peer.requests()[0]).body, "lost");
}

TEST(ScriptedPeer, CloseAfterBytesTruncatesReply)
{
    ScriptedPeer peer;
    Reply r;
    r.bytes = httpResponse(200, soapEnvelope("<qv2:Long/>"), "text/xml; charset=utf-8", true);
    // The cut falls inside the Content-Type line, so the client gets a broken head. The connection
    // closes although both sides asked to keep it.
    r.closeAfterBytes = 40;
    peer.push(r);
    Socket s(peer.port());
    ASSERT_TRUE(s.send(post("x", true)));
    EXPECT_EQ(s.readAll(), r.bytes.substr(0, 40));
}

TEST(ScriptedPeer, EmptyScriptAnswersSoapFault500)
{
    ScriptedPeer peer;
    Socket s(peer.port());
    ASSERT_TRUE(s.send(post("x", true)));
    std::string got = s.readAll();
    HttpRequest resp = parseRequest(got);
    // The fallback reply is HTTP/1.0 and closes the connection, which lets readAll return although
    // the request asked for keep-alive. rfind from position 0 matches only at the start.
    EXPECT_EQ(resp.requestLine.rfind("HTTP/1.0 500", 0), 0u) << got;
    EXPECT_NE(resp.body.find("<SOAP-ENV:Fault>"), std::string::npos);
    EXPECT_EQ(resp.header("Content-Length"), std::to_string(resp.body.size()));
}

TEST(ScriptedPeer, RepliesAreUsedInOrder)
{
    ScriptedPeer peer;
    for (const char *b : {"first", "second", "third"})
        peer.push(httpResponse(200, b, "text/plain"));
    for (const char *b : {"first", "second", "third"}) {
        Socket s(peer.port());
        ASSERT_TRUE(s.send(post("q", false)));
        EXPECT_EQ(parseRequest(s.readAll()).body, b);
    }
    EXPECT_EQ(peer.connectionCount(), 3u);
}

TEST(ScriptedPeer, DelayHoldsTheReply)
{
    ScriptedPeer peer;
    Reply r;
    r.bytes = httpResponse(200, "late", "text/plain");
    r.delayMs = 300;
    peer.push(r);
    Socket s(peer.port());
    // Taken before the send, so the measured time contains the whole delay. There is no upper
    // bound, and a slow machine cannot fail the test.
    auto t0 = Clock::now();
    ASSERT_TRUE(s.send(post("x", false)));
    EXPECT_EQ(parseRequest(s.readAll()).body, "late");
    EXPECT_GE(msSince(t0), 300);
}

TEST(ScriptedPeer, DestructorIsPromptWhileClientHoldsConnection)
{
    auto peer = std::make_unique<ScriptedPeer>();
    peer->push(httpResponse(200, "a", "text/plain", true));
    Socket s(peer->port());
    ASSERT_TRUE(s.send(post("1", true)));
    s.readResponse();
    auto t0 = Clock::now();
    // The client still holds the kept-alive connection, so the destructor must break off the wait
    // for its next request instead of sitting out the idle limit.
    peer.reset();
    EXPECT_LT(msSince(t0), 1000);
}

TEST(ScriptedPeer, DestructorIsPromptDuringDelayAndHalfRequest)
{
    auto peer = std::make_unique<ScriptedPeer>();
    Reply r;
    r.bytes = httpResponse(200, "never", "text/plain");
    r.delayMs = 10000;
    peer->push(r);
    Socket s(peer->port());
    ASSERT_TRUE(s.send(post("1", false)));
    // Makes sure the peer has the request and has its 10 s delay ahead before it is destroyed; the
    // 1 s bound then shows that the wait is cut short.
    ASSERT_TRUE(peer->waitForRequests(1));
    Socket half(peer->port()); // queued behind, sends half a head
    ASSERT_TRUE(half.send("POST / HTTP/1.0\r\nContent-"));
    auto t0 = Clock::now();
    peer.reset();
    EXPECT_LT(msSince(t0), 1000);
}

TEST(ScriptedPeer, ClientThatConnectsAndLeavesDoesNotStopThePeer)
{
    ScriptedPeer peer;
    peer.push(httpResponse(200, "ok", "text/plain"));
    {
        // Connects and closes without a byte. It counts as a connection but uses up no reply, so
        // "ok" is still there for the next client.
        Socket gone(peer.port());
    }
    Socket s(peer.port());
    ASSERT_TRUE(s.send(post("x", false)));
    EXPECT_EQ(parseRequest(s.readAll()).body, "ok");
    EXPECT_EQ(peer.connectionCount(), 2u);
    EXPECT_EQ(peer.requests().size(), 1u);
}

// ============================================================================
// TLS

TEST(ScriptedPeerTls, HandshakeVerifiedAgainstCaSucceeds)
{
    ScriptedPeer peer(pki().server());
    const std::string reply = httpResponse(200, soapEnvelope("<qv2:Ok/>"));
    peer.push(reply);
    Socket s(peer.port());
    TlsClient c(pki().caCert);
    // "localhost" is both the name sent to the server, checked as serverName below, and the name
    // the certificate must carry.
    ASSERT_TRUE(c.handshake(s.fd(), "localhost"));
    const std::string request = post("secret", false);
    ASSERT_TRUE(c.write(request));
    bool clean = false;
    EXPECT_EQ(c.readAll(&clean), reply);
    EXPECT_TRUE(clean); // a normal reply ends with close_notify
    ASSERT_TRUE(peer.waitForRequests(1));
    EXPECT_EQ(peer.requests()[0], request);
    EXPECT_EQ(peer.handshakeFailures(), 0u);
    ASSERT_EQ(peer.handshakes().size(), 1u);
    EXPECT_TRUE(peer.handshakes()[0].ok);
    EXPECT_EQ(peer.handshakes()[0].serverName, "localhost");
    EXPECT_FALSE(peer.handshakes()[0].version.empty());
}

TEST(ScriptedPeerTls, RejectingClientIsCountedAndPeerCarriesOn)
{
    ScriptedPeer peer(pki().server());
    peer.push(httpResponse(200, "after", "text/plain"));
    auto t0 = Clock::now();
    {
        Socket s(peer.port());
        TlsClient c(pki().otherCaCert); // does not trust our CA
        EXPECT_FALSE(c.handshake(s.fd(), "localhost"));
    }
    // The client's handshake can return before the peer has noted the refusal, so wait before
    // reading the counters.
    ASSERT_TRUE(peer.waitForHandshakeFailures(1));
    EXPECT_EQ(peer.handshakeFailures(), 1u);
    EXPECT_LT(msSince(t0), 2000);
    EXPECT_FALSE(peer.handshakes()[0].error.empty());
    EXPECT_EQ(peer.requests().size(), 0u);

    Socket s(peer.port());
    TlsClient c(pki().caCert);
    ASSERT_TRUE(c.handshake(s.fd(), "localhost"));
    // A failed handshake takes no reply from the script, so the one queued at the start answers
    // this client.
    ASSERT_TRUE(c.write(post("x", false)));
    EXPECT_EQ(parseRequest(c.readAll()).body, "after");
    EXPECT_EQ(peer.handshakeFailures(), 1u);
    EXPECT_EQ(peer.connectionCount(), 2u);
}

TEST(ScriptedPeerTls, PlainClientOnTlsPortIsAHandshakeFailure)
{
    ScriptedPeer peer(pki().server());
    Socket s(peer.port());
    // An HTTP request line is no TLS record, so the handshake fails and the text is never recorded
    // as a request.
    ASSERT_TRUE(s.send(post("plain", false)));
    s.readAll();
    ASSERT_TRUE(peer.waitForHandshakeFailures(1));
    EXPECT_EQ(peer.requests().size(), 0u);
}

TEST(ScriptedPeerTls, KeepAliveOverTls)
{
    ScriptedPeer peer(pki().server());
    peer.push(httpResponse(200, "a", "text/plain", true));
    peer.push(httpResponse(200, "b", "text/plain", false));
    Socket s(peer.port());
    TlsClient c(pki().caCert);
    ASSERT_TRUE(c.handshake(s.fd(), "localhost"));
    ASSERT_TRUE(c.write(post("1", true)));
    // TlsClient has no read framed by length, so the peer's record tells when the second request
    // may be sent. The second reply closes the connection, and one readAll then collects both.
    ASSERT_TRUE(peer.waitForRequests(1));
    ASSERT_TRUE(c.write(post("2", true)));
    std::string both = c.readAll();
    // A blank line followed by the letter finds the body directly behind its head, not the same
    // letter in a header.
    EXPECT_NE(both.find("\r\n\r\na"), std::string::npos);
    EXPECT_NE(both.find("\r\n\r\nb"), std::string::npos);
    EXPECT_EQ(peer.requests().size(), 2u);
    EXPECT_EQ(peer.connectionCount(), 1u);
}

TEST(ScriptedPeerTls, TruncatedReplyEndsWithoutCloseNotify)
{
    ScriptedPeer peer(pki().server());
    Reply r;
    r.bytes = httpResponse(200, "0123456789");
    r.closeAfterBytes = 20;
    peer.push(r);
    Socket s(peer.port());
    TlsClient c(pki().caCert);
    ASSERT_TRUE(c.handshake(s.fd(), "localhost"));
    ASSERT_TRUE(c.write(post("x", false)));
    // Starts true, so the false expected below must come from readAll itself.
    bool clean = true;
    EXPECT_EQ(c.readAll(&clean), r.bytes.substr(0, 20));
    EXPECT_FALSE(clean);
}

TEST(ScriptedPeerTls, ClientCertificateIsVerifiedAndRecorded)
{
    // A copy, so asking for client certificates here does not change the shared settings of later
    // tests.
    TlsServerConfig cfg = pki().server();
    cfg.clientCaFile = pki().caCert;
    cfg.requireClientCert = true;
    ScriptedPeer peer(cfg);
    peer.push(httpResponse(200, "hi", "text/plain"));
    {
        Socket s(peer.port());
        TlsClient c(pki().caCert);
        // Must come before the handshake, which takes the certificate from the context.
        ASSERT_TRUE(c.useClientCert(pki().clientPem, pki().clientPassphrase));
        ASSERT_TRUE(c.handshake(s.fd(), "localhost"));
        ASSERT_TRUE(c.write(post("x", false)));
        EXPECT_EQ(parseRequest(c.readAll()).body, "hi");
    }
    ASSERT_EQ(peer.handshakes().size(), 1u);
    EXPECT_EQ(peer.handshakes()[0].clientSubject, "CN=qvtest client");

    // Without a certificate the peer refuses (under TLS 1.3 the client only learns on read).
    Socket s(peer.port());
    TlsClient c(pki().caCert);
    // With TLS 1.3 the client can finish its side before the server rejects the missing
    // certificate, so both outcomes are allowed. What counts is the peer's failure count and that
    // "y" never became a request.
    if (c.handshake(s.fd(), "localhost")) {
        c.write(post("y", false));
        c.readAll();
    }
    ASSERT_TRUE(peer.waitForHandshakeFailures(1));
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(ScriptedPeerTls, BadServerConfigThrows)
{
    // The pair does not match, and the constructor must say so; otherwise the mistake would
    // surface only as failed handshakes in some later test.
    TlsServerConfig cfg{pki().serverCert, pki().otherKey}; // key of another certificate
    EXPECT_THROW(ScriptedPeer{cfg}, std::runtime_error);
    cfg = {pki().dir + "/missing.pem", pki().serverKey};
    EXPECT_THROW(ScriptedPeer{cfg}, std::runtime_error);
}

// ============================================================================
// Proxy

TEST(ConnectProxy, RelaysConnectToTlsPeer)
{
    ScriptedPeer peer(pki().server());
    const std::string reply = httpResponse(200, soapEnvelope("<qv2:ViaProxy/>"));
    peer.push(reply);
    ConnectProxy proxy;
    // The tunnel is addressed by number while the handshake asks for "localhost": the certificate
    // is checked against the name given to TlsClient, not the CONNECT target.
    const std::string target = "127.0.0.1:" + std::to_string(peer.port());
    const std::string connect =
        "CONNECT " + target + " HTTP/1.0\r\nHost: " + target + "\r\nProxy-Authorization: Basic dXNlcjpwdw==\r\n\r\n";
    Socket s(proxy.port());
    ASSERT_TRUE(s.send(connect));
    // readHead stops exactly at the blank line, so the first TLS bytes remain for OpenSSL.
    EXPECT_EQ(s.readHead(), "HTTP/1.0 200 Connection established\r\n\r\n");

    TlsClient c(pki().caCert);
    ASSERT_TRUE(c.handshake(s.fd(), "localhost"));
    const std::string request = post("tunnelled", false);
    ASSERT_TRUE(c.write(request));
    EXPECT_EQ(c.readAll(), reply);

    // The proxy records just the head it acted on, and the peer just the request inside the
    // tunnel.
    ASSERT_EQ(proxy.requestHeads().size(), 1u);
    EXPECT_EQ(proxy.requestHeads()[0], connect);
    HttpRequest head = parseRequest(proxy.requestHeads()[0]);
    EXPECT_EQ(head.requestLine, "CONNECT " + target + " HTTP/1.0");
    EXPECT_EQ(head.header("Proxy-Authorization"), "Basic dXNlcjpwdw==");
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0], request);
}

TEST(ConnectProxy, ForwardsAbsoluteUriRequestVerbatim)
{
    ScriptedPeer peer;
    peer.push(httpResponse(200, "plain via proxy", "text/plain"));
    ConnectProxy proxy;
    // Without CONNECT the target stands in the request line. The proxy must pass that line on
    // unchanged, so the peer records the full URI and not a shortened path.
    const std::string request = "POST http://localhost:" + std::to_string(peer.port()) +
                                "/qv2 HTTP/1.0\r\nHost: localhost\r\nContent-Length: 4\r\n\r\nbody";
    Socket s(proxy.port());
    ASSERT_TRUE(s.send(request));
    EXPECT_EQ(parseRequest(s.readAll()).body, "plain via proxy");
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0], request);
}

TEST(ConnectProxy, RefusesNonLoopbackTarget)
{
    ConnectProxy proxy;
    Socket s(proxy.port());
    ASSERT_TRUE(s.send("CONNECT example.com:443 HTTP/1.0\r\n\r\n"));
    // The refusal comes from the proxy itself, so the test needs no network. The head is recorded
    // even though nothing was forwarded.
    EXPECT_EQ(parseRequest(s.readAll()).requestLine, "HTTP/1.0 403 Forbidden");
    EXPECT_EQ(proxy.requestHeads().size(), 1u);
}

TEST(ConnectProxy, UnreachableTargetIs502)
{
    ConnectProxy proxy;
    Socket s(proxy.port());
    // closedPort() supplies a loopback port without a listener, so the target passes the loopback
    // rule and fails only when the proxy connects.
    ASSERT_TRUE(s.send("CONNECT 127.0.0.1:" + std::to_string(qvtest::closedPort()) + " HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(parseRequest(s.readAll()).requestLine, "HTTP/1.0 502 Bad Gateway");
}

TEST(ConnectProxy, RequiredAuthorizationGives407)
{
    ScriptedPeer peer;
    peer.push(httpResponse(200, "in", "text/plain"));
    ConnectProxy proxy;
    // Must be set before the client connects. The header value is compared as a whole, scheme word
    // included.
    proxy.requireProxyAuthorization("Basic dXNlcjpwdw==");
    const std::string target = "127.0.0.1:" + std::to_string(peer.port());
    {
        Socket s(proxy.port());
        ASSERT_TRUE(s.send("CONNECT " + target + " HTTP/1.0\r\n\r\n"));
        HttpRequest r = parseRequest(s.readAll());
        EXPECT_EQ(r.requestLine, "HTTP/1.0 407 Proxy Authentication Required");
        EXPECT_EQ(r.header("Proxy-Authenticate"), "Basic realm=\"qvtest\"");
    }
    Socket s(proxy.port());
    ASSERT_TRUE(s.send("CONNECT " + target + " HTTP/1.0\r\nProxy-Authorization: Basic dXNlcjpwdw==\r\n\r\n"));
    EXPECT_EQ(s.readHead(), "HTTP/1.0 200 Connection established\r\n\r\n");
    // Plain HTTP inside a CONNECT tunnel: the proxy relays bytes and does not insist on TLS.
    ASSERT_TRUE(s.send(post("x", false)));
    EXPECT_EQ(parseRequest(s.readAll()).body, "in");
    // The request turned away with 407 never reached the peer, so only the authorized one counts.
    EXPECT_EQ(peer.connectionCount(), 1u);
}

TEST(ConnectProxy, DestructorIsPromptWithOpenTunnel)
{
    ScriptedPeer peer;
    auto proxy = std::make_unique<ConnectProxy>();
    Socket s(proxy->port());
    ASSERT_TRUE(s.send("CONNECT 127.0.0.1:" + std::to_string(peer.port()) + " HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(s.readHead(), "HTTP/1.0 200 Connection established\r\n\r\n");
    auto t0 = Clock::now();
    // The tunnel is open and silent on both sides, so the destructor has to end the relay itself.
    proxy.reset();
    EXPECT_LT(msSince(t0), 1000);
}

// ============================================================================
// Loopback addresses of a test's own

// The four numbers of a dotted address; empty when it is not one.
std::vector<int> octets(const std::string &host)
{
    in_addr a{};
    if (::inet_pton(AF_INET, host.c_str(), &a) != 1)
        return {};
    const uint32_t v = ntohl(a.s_addr);
    return {int(v >> 24), int((v >> 16) & 255), int((v >> 8) & 255), int(v & 255)};
}

TEST(LoopbackHost, IsOfLoopbackNeverTheCommonAddressAndFree)
{
    std::set<std::string> seen;
    for (int i = 0; i < 40; ++i) {
        const std::string key = "Suite.Test" + std::to_string(i);
        SCOPED_TRACE(key);
        const std::string host = LoopbackHostFor(key, 18083);
        // The address is derived from the key and tested for a free port, but not reserved;
        // another process could still take it before the caller binds.
        const std::vector<int> o = octets(host);
        ASSERT_EQ(o.size(), 4u) << host;
        EXPECT_EQ(o[0], 127);
        EXPECT_GE(o[1], 1) << "127.0.0.0/24 holds the address every other test uses";
        EXPECT_NE(o[3], 0);
        EXPECT_NE(o[3], 255);
        EXPECT_TRUE(CanListenOn(host, 18083));
        // A test must get the same address each time it asks, or its server and client would miss
        // each other.
        EXPECT_EQ(LoopbackHostFor(key, 18083), host) << "the same key moved within one process";
        seen.insert(host);
    }
    // Different keys may fall on the same address, so up to five repeats among the 40 are
    // accepted.
    EXPECT_GE(seen.size(), 35u) << "keys should spread over the addresses";
    // The running test's key is its suite and test name joined by a dot, so renaming this test
    // means changing the string below.
    EXPECT_EQ(LoopbackHostForThisTest(18083),
              LoopbackHostFor("LoopbackHost.IsOfLoopbackNeverTheCommonAddressAndFree", 18083));
}

TEST(LoopbackHost, PassesOverAnAddressWhosePortIsTaken)
{
    const std::string first = LoopbackHostFor("taken", 18083);
    ASSERT_FALSE(first.empty());
    ScriptedPeer other(first); // an ephemeral port: 18083 of `first` stays free
    EXPECT_EQ(LoopbackHostFor("taken", 18083), first);

    const platform::Socket fd = platform::NewStreamSocket(false);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(18083);
    ASSERT_EQ(::inet_pton(AF_INET, first.c_str(), &a.sin_addr), 1);
    // Binding and listening hold the port without accepting anyone, which is enough to make the
    // address unusable for others.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_FALSE(CanListenOn(first, 18083));
    const std::string next = LoopbackHostFor("taken", 18083);
    EXPECT_NE(next, first);
    EXPECT_FALSE(next.empty());
    EXPECT_TRUE(CanListenOn(next, 18083));
    // Once the port is free the key falls back to its first choice: availability is tested on each
    // call, not remembered.
    platform::CloseSocket(fd);
    EXPECT_EQ(LoopbackHostFor("taken", 18083), first);
}

TEST(LoopbackHost, CanListenOnRefusesWhatIsNoAddress)
{
    EXPECT_FALSE(CanListenOn("localhost", 18083));
    EXPECT_FALSE(CanListenOn("", 18083));
    EXPECT_FALSE(CanListenOn("192.0.2.1", 18083)) << "not an address of this host";
}

// ============================================================================
// Checks run without privileges

#ifndef _WIN32
TEST(RunUnprivileged, TheCheckRunsAsAnOrdinaryUserAndItsValueComesBack)
{
    // An array and not a pointer to a literal, since mkdtemp writes the chosen name over the X
    // characters.
    char made[] = "/tmp/qv2-selftest-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string dir = made, locked = dir + "/locked";
    // mkdtemp allows only the owner in, so the unprivileged child could not reach the file inside.
    // The check would then fail because of the directory and prove nothing about the file.
    ASSERT_TRUE(MakeTraversable(dir.c_str()));
    std::ofstream(locked) << "secret";
    // Root passes over permission bits, so a refusal to open this file shows that the child really
    // gave up its privileges.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    const bool root = ::geteuid() == 0;

    struct Case {
        const char *what;
        std::function<int()> check;
        // The value travels as an exit status, which holds 0 to 255: 300 would wrap to 44, so it
        // is reported as 125 instead.
        int expected;
    } cases[] = {
        {"its value", [] { return 7; }, 7},
        {"zero", [] { return 0; }, 0},
        {"a value past the exit status's range", [] { return 300; }, 125},
        {"not root", [] { return ::geteuid() == 0 || ::getuid() == 0 ? 1 : 0; }, 0},
        {"not of root's group", [] { return ::getegid() == 0 || ::getgid() == 0 ? 1 : 0; }, 0},
        {"root does not come back", [] { return ::setuid(0) == 0 || ::seteuid(0) == 0 ? 1 : 0; }, 0},
        {"a file of mode 0 cannot be opened",
         [&] {
             // The results differ by cause: 1 if the file opened, 0 if refused for lack of
             // permission, 2 for another error such as a missing file.
             const int fd = ::open(locked.c_str(), O_RDONLY);
             if (fd >= 0) {
                 ::close(fd);
                 return 1;
             }
             return errno == EACCES ? 0 : 2;
         },
         0},
        {"but it is there",
         [&] {
             struct stat st;
             // stat needs access to the directory but not to the file. Success shows that the
             // refusal above came from the file's mode.
             return ::stat(locked.c_str(), &st) == 0 ? 0 : 1;
         },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RunUnprivileged(c.check), c.expected);
    }
    // An ordinary user has no privileges to drop, so the exact user and group, and the parent's
    // identity afterwards, are checked only when the tests run as root.
    if (root) {
        // Apart from this process: what the child changes stays with it.
        int changed = 0;
        EXPECT_EQ(RunUnprivileged([&] {
                      // The lambda holds a reference, but it runs in a child process with its own
                      // copy of memory, so the parent's variable must still be 0 afterwards.
                      changed = 1;
                      // getgroups with size 0 returns the number of supplementary groups. Any left
                      // over from root could still open files, so none may remain.
                      return int(::geteuid() == kNobody && ::getegid() == kNobody && ::getgroups(0, nullptr) == 0);
                  }),
                  1);
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(::geteuid(), 0u);
        EXPECT_EQ(RunUnprivileged([] {
                      ::kill(::getpid(), SIGKILL);
                      // Not reached: the signal kills the child first. The caller must get
                      // kChildFailed and not mistake the death for a result of 0.
                      return 0;
                  }),
                  kChildFailed);
    }
    std::filesystem::remove_all(dir);
}
#endif

// ============================================================================
// Canned answers and parsing

TEST(Helpers, HttpResponseFraming)
{
    EXPECT_EQ(httpResponse(200, "abc", "text/plain"),
              "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n"
              "Connection: close\r\n\r\nabc");
    // The last argument switches the version as well as the Connection header: keep-alive replies
    // are HTTP/1.1, closing ones HTTP/1.0.
    HttpRequest k = parseRequest(httpResponse(404, "", "text/xml", true));
    EXPECT_EQ(k.requestLine, "HTTP/1.1 404 Not Found");
    EXPECT_EQ(k.header("Connection"), "keep-alive");
    EXPECT_EQ(k.header("Content-Length"), "0");
}

TEST(Helpers, ChunkedResponseDecodesToBody)
{
    const std::string body = soapEnvelope("<qv2:R>some text that spans chunks</qv2:R>");
    HttpRequest r = parseRequest(httpChunkedResponse(200, body, 7));
    EXPECT_EQ(r.requestLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(r.header("Transfer-Encoding"), "chunked");
    EXPECT_FALSE(r.hasHeader("Content-Length"));
    std::string decoded, raw = r.body;
    size_t pos = 0, chunks = 0;
    for (;;) {
        size_t eol = raw.find("\r\n", pos);
        ASSERT_NE(eol, std::string::npos);
        // Chunk sizes are hexadecimal, hence base 16.
        size_t n = std::stoul(raw.substr(pos, eol - pos), nullptr, 16);
        if (n == 0) {
            // After the zero size only its line end and the final blank line may follow, with no
            // trailers.
            EXPECT_EQ(raw.substr(eol), "\r\n\r\n");
            break;
        }
        EXPECT_LE(n, 7u);
        decoded += raw.substr(eol + 2, n);
        EXPECT_EQ(raw.substr(eol + 2 + n, 2), "\r\n");
        // Skips the size line's end, the data and the data's line end. With "7" at position 0, eol
        // is 1, the data starts at 3 and the next size line at 1 + 4 + 7 = 12.
        pos = eol + 4 + n;
        ++chunks;
    }
    EXPECT_EQ(decoded, body);
    // Rounds up: a body of 15 bytes needs (15 + 6) / 7 = 3 chunks, of 7, 7 and 1.
    EXPECT_EQ(chunks, (body.size() + 6) / 7);
}

TEST(Helpers, SoapEnvelopeAndFault)
{
    std::string env = soapEnvelope("<qv2:X/>");
    for (const char *ns : {"xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\"",
                           "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\"",
                           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
                           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"", "xmlns:qv2=\"urn:QuarveServer\""})
        EXPECT_NE(env.find(ns), std::string::npos) << ns;
    EXPECT_NE(env.find("<SOAP-ENV:Body><qv2:X/></SOAP-ENV:Body>"), std::string::npos);

    HttpRequest f = parseRequest(soapFault("SOAP-ENV:Client", "bad <input> & more"));
    EXPECT_EQ(f.requestLine, "HTTP/1.0 500 Internal Server Error");
    EXPECT_NE(f.body.find("<faultcode>SOAP-ENV:Client</faultcode>"), std::string::npos);
    // The fault text must be escaped, or "<input>" would become an element. The length checked
    // below counts the escaped form.
    EXPECT_NE(f.body.find("<faultstring>bad &lt;input&gt; &amp; more</faultstring>"), std::string::npos);
    EXPECT_EQ(f.header("Content-Length"), std::to_string(f.body.size()));
}

TEST(Helpers, ParseRequestSplitsHeadAndBody)
{
    HttpRequest r =
        parseRequest("POST /x HTTP/1.0\r\nHost: h\r\nSOAPAction:  \"urn:a\" \r\nX-Empty:\r\n\r\nline1\r\n\r\nline2");
    EXPECT_EQ(r.requestLine, "POST /x HTTP/1.0");
    ASSERT_EQ(r.headers.size(), 3u);
    EXPECT_EQ(r.headers[1].first, "SOAPAction");
    EXPECT_EQ(r.header("soapaction"), "\"urn:a\"");
    EXPECT_TRUE(r.hasHeader("x-empty"));
    // An empty value alone does not tell whether the header was sent; hasHeader() does.
    EXPECT_EQ(r.header("X-Empty"), "");
    EXPECT_FALSE(r.hasHeader("Missing"));
    EXPECT_EQ(r.body, "line1\r\n\r\nline2");
}

// ============================================================================
// Certificates

TEST(TestPki, CertificatesHaveTheIntendedProperties)
{
    const TestPki &p = pki();
    EXPECT_TRUE(verifies(p.serverCert, p.caCert));
    EXPECT_TRUE(matchesHost(p.serverCert, "localhost"));
    EXPECT_TRUE(matchesIp(p.serverCert, "127.0.0.1"));
    // The same certificate fails under the other authority, which shows that the success above
    // depends on the CA given.
    EXPECT_FALSE(verifies(p.serverCert, p.otherCaCert));

    // Signed by the trusted authority but for another name, so a client that rejects it must have
    // checked the host and not just the chain.
    EXPECT_TRUE(verifies(p.otherCert, p.caCert));
    EXPECT_TRUE(matchesHost(p.otherCert, "other.example"));
    EXPECT_FALSE(matchesHost(p.otherCert, "localhost"));
    EXPECT_FALSE(matchesIp(p.otherCert, "127.0.0.1"));

    // Has its name only in the subject, for testing how a client treats a certificate without
    // alternative names.
    EXPECT_TRUE(verifies(p.cnOnlyCert, p.caCert));
    EXPECT_FALSE(hasSan(p.cnOnlyCert));
    X509Ptr cn(p.cnOnlyCert);
    char buf[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cn.p), NID_commonName, buf, sizeof buf);
    EXPECT_STREQ(buf, "localhost");

    EXPECT_TRUE(verifies(p.clientPem, p.caCert));
    // A self-signed root, as it must be to serve as an authority of its own.
    EXPECT_TRUE(verifies(p.otherCaCert, p.otherCaCert));
}

TEST(TestPki, ClientKeyNeedsThePassphrase)
{
    const TestPki &p = pki();
    std::string pem = slurp(p.clientPem);
    EXPECT_NE(pem.find("BEGIN CERTIFICATE"), std::string::npos);
    EXPECT_NE(pem.find("BEGIN ENCRYPTED PRIVATE KEY"), std::string::npos);
    auto load = [&](const char *pass) {
        FILE *f = std::fopen(p.clientPem.c_str(), "r");
        // With no callback given, OpenSSL takes the last argument as the passphrase itself, a C
        // string. The cast only fits the parameter's type.
        EVP_PKEY *k = PEM_read_PrivateKey(f, nullptr, nullptr, const_cast<char *>(pass));
        std::fclose(f);
        bool ok = k != nullptr;
        if (k) {
            X509Ptr cert(p.clientPem);
            // Decrypting is not enough; the key must also belong to the certificate in the same
            // file.
            ok = X509_check_private_key(cert.p, k) == 1;
        }
        EVP_PKEY_free(k);
        // A wrong passphrase leaves entries in OpenSSL's error queue, which could mislead a later
        // test on this thread.
        ERR_clear_error();
        return ok;
    };
    EXPECT_FALSE(load("wrong"));
    EXPECT_TRUE(load("clientpw"));
}

TEST(TestPki, MakeIsIdempotent)
{
    std::string before = slurp(pki().caCert);
    // Making the set again in the same directory must keep the files. A new authority would no
    // longer match the certificates other tests already use, and its bytes would differ from those
    // read before.
    TestPki again = TestPki::make(pki().dir);
    EXPECT_EQ(slurp(again.caCert), before);
    EXPECT_EQ(again.serverCert, pki().serverCert);
}
