// TLS sessions with the client configuration beside the executable:
// server verification and host names, client certificates, the proxy tunnel,
// keep-alive, and that plain sessions never read the file.
#include "canned.h"
#include "context.h"
#include "peer.h"
#include "test_platform.h"

#include "core/session.h"
#include "core/tls.h"
#include "protocol/transport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

using namespace qvtest;

namespace {

class Tls : public ::testing::Test {
protected:
    static TestPki pki;
    static void SetUpTestSuite() { pki = TestPki::make("pki"); } // beside the executable, named relatively

    void TearDown() override { std::remove(qv::ClientConfigPath().c_str()); }

    static void Config(const std::string &text) { std::ofstream(qv::ClientConfigPath()) << text; }

    static void PushSession(ScriptedPeer &peer, int id = 7)
    {
        peer.push(versionAnswer("2.01", true));
        peer.push(loginAnswer(id, "openSession", true));
        peer.push(resultAnswer("closeSession", 1, true));
    }

    // Opens, closes and returns the open's result.
    static QVResult OpenClose(const std::string &server, bool tls = true)
    {
        QVSessionHandle h = nullptr;
        const QVResult r = QVOpenSession(server.c_str(), "u", "p", "", &h, tls, false);
        if (r == QV_OK)
            EXPECT_EQ(QVCloseSession(h), QV_OK);
        else
            EXPECT_EQ(h, nullptr);
        return r;
    }

    // The runtime error of one version call on a context set up from the file.
    static int VersionCallError(const std::string &url, const std::string &host)
    {
        BareContext bare;
        struct soap &ctx = bare.soap;
        qv::ClientConfig cfg;
        EXPECT_EQ(qv::ReadClientConfig(qv::ClientConfigPath(), cfg), "");
        qv::ConfigureTls(&ctx, cfg, host);
        char *version = nullptr;
        const int rc = soap_call_qv2__getQVSoapServerVer(&ctx, url.c_str(), nullptr, &version);
        return rc == SOAP_OK ? 0 : qv::RuntimeError(&ctx, rc);
    }
};
TestPki Tls::pki;

TEST_F(Tls, VerifiedServerKeepsOneConnectionAlive)
{
    Config("[SSL Client]\nCA PEM=pki/ca.pem\n");
    ScriptedPeer peer(pki.server());
    PushSession(peer);
    EXPECT_EQ(OpenClose("localhost:" + std::to_string(peer.port())), QV_OK);
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), 3u);
    for (const std::string &r : reqs)
        EXPECT_EQ(parseRequest(r).header("Connection"), "keep-alive");
    EXPECT_EQ(peer.connectionCount(), 1u);
    ASSERT_FALSE(peer.handshakes().empty());
    EXPECT_EQ(peer.handshakes()[0].serverName, "localhost");
}

bool isSocket(SOAP_SOCKET fd)
{
#ifdef _WIN32
    int type = 0;
    int len = sizeof type;
    return fd != INVALID_SOCKET && ::getsockopt(fd, SOL_SOCKET, SO_TYPE, reinterpret_cast<char *>(&type), &len) == 0 &&
           type == SOCK_STREAM;
#else
    struct stat st;
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
#endif
}

// Calls on private copies open and close connections of their own, with TLS
// state of their own; the session's kept-alive connection is never used,
// written or closed by them.
TEST_F(Tls, PrivateCopiesNeverTouchTheSessionsConnection)
{
    Config("[SSL Client]\nCA PEM=pki/ca.pem\n");
    ScriptedPeer peer(pki.server());
    peer.push(versionAnswer("2.01", true));
    peer.push(loginAnswer(7, "openSession", true));
    QVSessionHandle h = nullptr;
    ASSERT_EQ(QVOpenSession(("localhost:" + std::to_string(peer.port())).c_str(), "u", "p", "", &h, true, true), QV_OK);
    peer.push(resultAnswer("pauseJob", 1, true));
    ASSERT_EQ(QVPauseJob(h, "J1"), QV_OK); // the session's own context
    const SOAP_SOCKET sessionFd = h->soap.socket;
    ASSERT_TRUE(isSocket(sessionFd));

    constexpr int kThreads = 4, kCalls = 5;
    for (int i = 0; i < kThreads * kCalls; ++i)
        peer.push(resultAnswer("cancelJob", 1, true));
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i)
                failures[t] += QVCancelJob(h, "J1") != QV_OK; // copy mode
        });
    for (std::thread &t : threads)
        t.join();
    for (int f : failures)
        EXPECT_EQ(f, 0);
    EXPECT_EQ(peer.handshakeFailures(), 0u);
    EXPECT_GE(peer.handshakes().size(), static_cast<size_t>(1 + kThreads * kCalls)) << "a handshake per copy";

    // The session's descriptor is still its socket: nobody closed it, so a
    // file opened now cannot take its number and receive the session's bytes.
    EXPECT_EQ(h->soap.socket, sessionFd);
    EXPECT_TRUE(isSocket(sessionFd));
#ifndef _WIN32
    // (POSIX: sockets and files share one space of numbers; Winsock's
    // sockets are no C runtime descriptors.)
    char name[] = "/tmp/qv2-fd-XXXXXX";
    const int file = ::mkstemp(name);
    ASSERT_GE(file, 0);
    ::unlink(name);
    EXPECT_NE(file, sessionFd);
    peer.push(resultAnswer("resumeJob", 1, true));
    EXPECT_EQ(QVResumeJob(h, "J1"), QV_OK); // own context again, before and after the copies
    struct stat st;
    ASSERT_EQ(::fstat(file, &st), 0);
    EXPECT_EQ(st.st_size, 0) << "the session wrote into a file of the host";
    ::close(file);
#else
    peer.push(resultAnswer("resumeJob", 1, true));
    EXPECT_EQ(QVResumeJob(h, "J1"), QV_OK); // own context again, before and after the copies
#endif
    peer.push(resultAnswer("closeSession", 1, true));
    EXPECT_EQ(QVCloseSession(h), QV_OK);
    const auto reqs = peer.requests();
    ASSERT_EQ(reqs.size(), static_cast<size_t>(5 + kThreads * kCalls));
    for (const std::string &r : reqs)
        EXPECT_EQ(parseRequest(r).header("Connection"), "keep-alive") << "what travels is unchanged";
}

TEST_F(Tls, HostNamesAreCheckedByOpenSsl)
{
    struct Case {
        const char *what;
        TlsServerConfig cert;
        const char *host;
        bool accepted;
    } cases[] = {
        {"SAN DNS", pki.server(), "localhost", true},
        {"SAN IP", pki.server(), "127.0.0.1", true},
        {"name in upper case", pki.server(), "LOCALHOST", true},
        {"certificate for another host", pki.other(), "localhost", false},
        {"common name only, no SAN", pki.cnOnly(), "localhost", true},
    };
    Config("[SSL Client]\nCA PEM=pki/ca.pem\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer(c.cert);
        const std::string port = std::to_string(peer.port());
        if (c.accepted) {
            PushSession(peer);
            EXPECT_EQ(OpenClose(std::string(c.host) + ":" + port), QV_OK);
        } else {
            EXPECT_EQ(OpenClose(std::string(c.host) + ":" + port), QV_ERR_CALL);
            EXPECT_EQ(VersionCallError(std::string("https://") + c.host + ":" + port, c.host), 22);
            EXPECT_TRUE(peer.requests().empty());
        }
    }
}

TEST_F(Tls, UnknownAuthorityRefusedUnlessServerAuthIsOff)
{
    ScriptedPeer peer(pki.server());
    const std::string server = "localhost:" + std::to_string(peer.port());

    Config("[SSL Client]\nCA PEM=pki/otherca.pem\n");
    EXPECT_EQ(OpenClose(server), QV_ERR_CALL);
    const std::string why = QVGetLastErrorText(nullptr);
    EXPECT_EQ(why.rfind("TLS with " + server + ": ", 0), 0u) << why;
    EXPECT_NE(why.find("certificate verify failed"), std::string::npos) << why;
    EXPECT_EQ(VersionCallError("https://" + server, "localhost"), 22);

    std::remove(qv::ClientConfigPath().c_str()); // no file: the system's authorities, which do not know ours
    EXPECT_EQ(OpenClose(server), QV_ERR_CALL);

    Config("[SSL Client]\nServer Auth=0\n");
    PushSession(peer);
    EXPECT_EQ(OpenClose(server), QV_OK);
    EXPECT_EQ(peer.requests().size(), 3u);
}

TEST_F(Tls, SslPortGivesTheDefaultPort)
{
    ScriptedPeer peer(pki.server());
    Config("[SSL Client]\nSSL Port=" + std::to_string(peer.port()) + "\nCA PEM=pki/ca.pem\n");
    PushSession(peer);
    EXPECT_EQ(OpenClose("localhost"), QV_OK);
    EXPECT_EQ(parseRequest(peer.requests()[0]).header("Host"), "localhost:" + std::to_string(peer.port()));
}

TEST_F(Tls, ClientCertificateWithKeyPassword)
{
    TlsServerConfig cfg = pki.server();
    cfg.clientCaFile = pki.caCert;
    cfg.requireClientCert = true;
    ScriptedPeer peer(cfg);
    const std::string server = "localhost:" + std::to_string(peer.port());

    Config("[SSL Client]\nCA PEM=pki/ca.pem\nClient PEM=pki/client.pem\nPassword=clientpw\n");
    PushSession(peer);
    EXPECT_EQ(OpenClose(server), QV_OK);
    ASSERT_FALSE(peer.handshakes().empty());
    EXPECT_NE(peer.handshakes()[0].clientSubject, "");

    Config("[SSL Client]\nCA PEM=pki/ca.pem\nClient PEM=pki/client.pem\nPassword=wrong\n");
    EXPECT_EQ(OpenClose(server), QV_ERR_CALL);
    Config("[SSL Client]\nCA PEM=pki/ca.pem\nClient PEM=pki/missing.pem\n");
    EXPECT_EQ(OpenClose(server), QV_ERR_CALL);
}

TEST_F(Tls, ServerThatRequiresACertificateRefusesTheHandshake)
{
    // Under TLS 1.3 a server checks the client certificate after the handshake
    // and the refusal reads as the end of the answer; under TLS 1.2 it is a
    // handshake failure.
    TlsServerConfig cfg = pki.server();
    cfg.clientCaFile = pki.caCert;
    cfg.requireClientCert = true;
    cfg.maxVersion = 0x0303;
    ScriptedPeer peer(cfg);
    Config("[SSL Client]\nCA PEM=pki/ca.pem\n");
    EXPECT_EQ(OpenClose("localhost:" + std::to_string(peer.port())), QV_ERR_CALL);
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(Tls, PathsAreReadWhole)
{
    // The file names a CA file of 40 characters; its first 31 name another
    // file, with an authority that does not know the server.
    const std::string name = "pki/a-ca-file-whose-name-is-40-chars.pem";
    ASSERT_EQ(name.size(), 40u);
    // (removed first: mingw's libstdc++ refuses overwrite_existing on Windows)
    for (const auto &[from, to] : {std::pair(pki.caCert, name), std::pair(pki.otherCaCert, name.substr(0, 31))}) {
        std::filesystem::remove(to);
        std::filesystem::copy_file(from, to);
    }
    Config("[SSL Client]\nCA PEM=" + name + "\n");
    ScriptedPeer peer(pki.server());
    PushSession(peer);
    EXPECT_EQ(OpenClose("localhost:" + std::to_string(peer.port())), QV_OK) << QVGetLastErrorText(nullptr);
}

TEST_F(Tls, ProxyTunnelWithConnect)
{
    ScriptedPeer peer(pki.server());
    ConnectProxy proxy;
    Config("[SSL Client]\nCA PEM=pki/ca.pem\n[Proxy]\nProxy Host=127.0.0.1\nProxy Port=" +
           std::to_string(proxy.port()) + "\nUser ID=pu\nPassword=pp\n");
    PushSession(peer);
    EXPECT_EQ(OpenClose("localhost:" + std::to_string(peer.port())), QV_OK);
    const auto heads = proxy.requestHeads();
    ASSERT_FALSE(heads.empty());
    const HttpRequest connect = parseRequest(heads[0]);
    EXPECT_EQ(connect.requestLine, "CONNECT localhost:" + std::to_string(peer.port()) + " HTTP/1.0");
    EXPECT_EQ(connect.header("Proxy-Authorization"), "Basic cHU6cHA=");
    EXPECT_EQ(peer.requests().size(), 3u);
}

TEST_F(Tls, PlainSessionsNeverReadTheFile)
{
    // A proxy that is not there would break every call that used the file.
    Config("[Proxy]\nProxy Host=127.0.0.1\nProxy Port=" + std::to_string(closedPort()) + "\n");
    ScriptedPeer peer;
    peer.push(versionAnswer());
    peer.push(loginAnswer(7));
    peer.push(resultAnswer("closeSession", 1));
    EXPECT_EQ(OpenClose(peer.endpoint(), false), QV_OK);
    EXPECT_EQ(parseRequest(peer.requests()[0]).header("Connection"), "close");
    EXPECT_EQ(peer.connectionCount(), 3u);
}

TEST_F(Tls, TheFileIsReadAnewAtEveryOpen)
{
    ScriptedPeer peer(pki.server());
    const std::string server = "localhost:" + std::to_string(peer.port());
    Config("[SSL Client]\nCA PEM=pki/otherca.pem\n");
    EXPECT_EQ(OpenClose(server), QV_ERR_CALL);
    Config("[SSL Client]\nCA PEM=pki/ca.pem\n");
    PushSession(peer);
    EXPECT_EQ(OpenClose(server), QV_OK);
}

// A server that completes the handshake and then stalls is given up after
// the I/O timeout alone: neither the connect timeout nor a wait for the
// server's close_notify as the connection is closed comes on top.
TEST_F(Tls, AStallAfterTheHandshakeTakesTheIoTimeoutOnly)
{
    Config("[SSL Client]\nCA PEM=pki/ca.pem\n");
    ScriptedPeer peer(pki.server());
    Reply stall;
    stall.bytes = versionAnswer("2.01", true);
    stall.delayMs = 30000; // far beyond both timeouts; the peer's end wakes it
    peer.push(stall);
    ASSERT_EQ(QVSetTimeouts(nullptr, 10, 1), QV_OK);
    const auto start = std::chrono::steady_clock::now();
    QVSessionHandle h = nullptr;
    // The peer's own address: by name the connect would first try ::1, where
    // nothing listens, and on Windows the runtime waits out the connect
    // timeout on a refused address (it watches for writability only).
    const QVResult r =
        QVOpenSession(("127.0.0.1:" + std::to_string(peer.port())).c_str(), "u", "p", "", &h, true, false);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(QVSetTimeouts(nullptr, 0, 0), QV_OK);
    EXPECT_EQ(r, QV_ERR_CALL);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(peer.handshakeFailures(), 0u);
    EXPECT_EQ(peer.requests().size(), 1u) << "the request went out over the finished handshake";
    const std::string why = QVGetLastErrorText(nullptr);
    EXPECT_EQ(why.rfind("timed out", 0), 0u) << why;
    // About 1 s; generous for a loaded machine, short of the 6 s that the
    // close's wait for the server's alert made of it.
    EXPECT_LT(took, 5.0) << why;
}

} // namespace
