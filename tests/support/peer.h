// Loopback test peers for the client library: a scripted HTTP/TLS server,
// a CONNECT proxy, and a throw-away PKI made with the openssl command line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

struct TlsServerConfig {
    TlsServerConfig(std::string cert = {}, std::string key = {}) : certFile(std::move(cert)), keyFile(std::move(key)) {}
    std::string certFile, keyFile;      // PEM files
    std::string clientCaFile;           // when set, ask for a client certificate and verify it against this PEM
    bool requireClientCert = false;     // with clientCaFile: fail the handshake when none is sent
    int minVersion = 0, maxVersion = 0; // e.g. TLS1_2_VERSION (0x0303); 0 keeps OpenSSL's default
};

struct Reply {
    std::string bytes;                          // raw bytes written back (full HTTP response)
    int delayMs = 0;                            // wait this long before answering
    bool closeWithoutAnswer = false;            // read the request, then close the socket
    size_t closeAfterBytes = std::string::npos; // write only this many bytes of `bytes`, then close
    size_t splitAt = std::string::npos;         // write this many bytes of `bytes`, wait splitDelayMs, then the rest
    int splitDelayMs = 0;
};

// One TLS handshake attempt as the peer saw it.
struct TlsHandshake {
    bool ok = false;
    std::string error;         // OpenSSL's reason when !ok
    std::string serverName;    // SNI sent by the client, empty if none
    std::string clientSubject; // RFC 2253 subject of the client certificate, empty if none
    std::string version;       // e.g. "TLSv1.3" when ok
};

// Loopback server on 127.0.0.1:<ephemeral> (or another address given, e.g. one
// of 127.0.0.0/8). One thread serves connections one at a
// time: each request is recorded byte for byte and answered with the next queued
// Reply (an HTTP 500 SOAP fault when the queue is empty). A connection stays open
// only when the request said "Connection: keep-alive" and the reply does too; while
// such a connection is idle, a newly arriving connection makes the peer drop it.
class ScriptedPeer {
public:
    ScriptedPeer();                                 // plain HTTP
    explicit ScriptedPeer(const TlsServerConfig &); // TLS; handshake failures are recorded, not fatal
    // The same on bindAddress (dotted IPv4) instead of 127.0.0.1.
    explicit ScriptedPeer(const std::string &bindAddress);
    ScriptedPeer(const TlsServerConfig &, const std::string &bindAddress);
    ~ScriptedPeer(); // wakes and joins the thread (well under 1 s)
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    int port() const;
    const std::string &host() const; // the address it listens on
    std::string endpoint() const;    // "HOST:PORT", e.g. "127.0.0.1:PORT"

    void push(Reply r);
    void push(const std::string &rawHttpResponse);
    void setIdleTimeoutMs(int ms); // idle limit of a kept-alive connection; default 5000

    std::vector<std::string> requests() const; // each complete request (head + body), byte for byte
    size_t connectionCount() const;            // accepted TCP connections
    size_t handshakeFailures() const;          // TLS only
    std::vector<TlsHandshake> handshakes() const;
    size_t pendingReplies() const; // queued replies not used yet

    bool waitForRequests(size_t n, int timeoutMs = 5000) const;
    bool waitForConnections(size_t n, int timeoutMs = 5000) const;
    bool waitForHandshakeFailures(size_t n, int timeoutMs = 5000) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// HTTP proxy on 127.0.0.1:<ephemeral>, one connection at a time. CONNECT to
// 127.0.0.1/localhost is answered "HTTP/1.0 200 Connection established" and then
// relayed both ways until a side closes or stays idle for 5 s. A request with an
// absolute http:// URI to such a host is forwarded verbatim and relayed the same
// way. Other targets get 403, unreachable ones 502.
class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy &) = delete;
    ConnectProxy &operator=(const ConnectProxy &) = delete;

    int port() const;
    std::string endpoint() const; // "127.0.0.1:PORT"
    // When set, a request whose Proxy-Authorization value differs gets 407.
    void requireProxyAuthorization(const std::string &value);

    std::vector<std::string> requestHeads() const; // bytes up to and including the blank line
    bool waitForHeads(size_t n, int timeoutMs = 5000) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Canned answers.
std::string httpResponse(int status, const std::string &body,
                         const std::string &contentType = "text/xml; charset=utf-8",
                         bool keepAlive = false); // HTTP/1.0 (1.1 with keepAlive), Content-Length
std::string httpChunkedResponse(int status, const std::string &body, size_t chunk = 7,
                                bool keepAlive = false); // HTTP/1.1, Transfer-Encoding: chunked
// SOAP 1.1 envelope declaring SOAP-ENV, SOAP-ENC, xsi, xsd and qv2="urn:QuarveServer".
std::string soapEnvelope(const std::string &bodyInner);
// Whole HTTP/1.0 500 response carrying a SOAP-ENV:Fault (faultstring is XML-escaped).
std::string soapFault(const std::string &faultcode, const std::string &faultstring);
std::string xmlEscape(const std::string &text);

// A recorded request (or any HTTP message) split into its parts.
struct HttpRequest {
    std::string requestLine;                                  // without CRLF
    std::vector<std::pair<std::string, std::string>> headers; // in order, values trimmed
    std::string body;
    std::string header(const std::string &name) const; // case-insensitive; "" when absent
    bool hasHeader(const std::string &name) const;
};
HttpRequest parseRequest(const std::string &raw);

// Certificates made with the openssl command line, EC P-256, valid 2 days.
// make() is idempotent per directory and safe to call from parallel processes.
struct TestPki {
    std::string dir;
    std::string caCert, caKey;         // ca.pem, ca.key
    std::string serverCert, serverKey; // server.pem/.key: CN and SAN localhost, SAN IP 127.0.0.1
    std::string otherCert, otherKey;   // other.pem/.key: SAN DNS:other.example only
    std::string cnOnlyCert, cnOnlyKey; // cnonly.pem/.key: CN=localhost, no SAN
    std::string clientPem;             // client.pem: certificate + key encrypted with clientPassphrase
    std::string clientPassphrase = "clientpw";
    std::string otherCaCert, otherCaKey; // otherca.pem/.key: unrelated CA

    static TestPki make(const std::string &dir);
    TlsServerConfig server() const { return {serverCert, serverKey}; }
    TlsServerConfig other() const { return {otherCert, otherKey}; }
    TlsServerConfig cnOnly() const { return {cnOnlyCert, cnOnlyKey}; }
};

} // namespace qvtest
