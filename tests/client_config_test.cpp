// The client configuration file "qvsslclient.ini": what the reader makes of
// each kind of value, and that a value no open can use refuses the open
// before anything is sent, with a text that names the key.
#include "test_platform.h"
#include "canned.h"
#include "peer.h"

#include "core/tls.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace qvtest;

namespace {

// Runs a table of configuration texts through qv::ReadClientConfig and checks either the resulting
// fields or the start of the refusal text. Small builders make each expected configuration from a
// default one and change just what the row is about, so a match also shows that other settings
// were left alone. A null refusedKey marks an accepted row; in a refused one `expected` is not
// looked at. The second test takes the refused rows alone, puts each at qv::ClientConfigPath() and
// shows that a TLS open fails with that text and without a connection. A row added to Cases() is
// picked up by both tests as it applies.
struct Case {
    const char *what;
    std::optional<std::string> file; // the file's contents; none: no file
    qv::ClientConfig expected;       // what is read when the file is accepted
    const char *refusedKey;          // the key a refusal names; null: accepted
};

qv::ClientConfig defaults()
{
    return qv::ClientConfig();
}

qv::ClientConfig port(int n)
{
    qv::ClientConfig c;
    c.sslPort = n;
    return c;
}

qv::ClientConfig verification(bool on)
{
    qv::ClientConfig c;
    c.verifyServer = on;
    return c;
}

qv::ClientConfig caFile(const std::string &path)
{
    qv::ClientConfig c;
    c.caPem = path;
    return c;
}

qv::ClientConfig clientFile(const std::string &path)
{
    qv::ClientConfig c;
    c.clientPem = path;
    return c;
}

qv::ClientConfig everything()
{
    qv::ClientConfig c;
    // The same text as `forty` in Cases(), so the two must be changed together. The port for SSL
    // and the client PEM keep their defaults, because the row that expects this sets neither.
    c.caPem = "/a/path/of/exactly/forty/characters/x.pem";
    c.verifyServer = false;
    // Both sections have a key called Password. The different values, "keypw" here and "pp" for
    // the proxy, would expose a reader that mixes them up.
    c.keyPassword = "keypw";
    c.proxyHost = "proxy.local";
    c.proxyPort = 3128;
    c.proxyUser = "u";
    c.proxyPassword = "pp";
    return c;
}

qv::ClientConfig cutTexts(const std::string &text31)
{
    qv::ClientConfig c;
    c.keyPassword = c.proxyHost = c.proxyUser = c.proxyPassword = text31;
    return c;
}

std::string ssl(const std::string &lines)
{
    return "[SSL Client]\n" + lines;
}

// Paths by length first: a path of thousands of characters says little.
void ExpectSamePath(const std::string &got, const std::string &want)
{
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want) << got.substr(0, 64);
}

void ExpectSame(const qv::ClientConfig &got, const qv::ClientConfig &want)
{
    // Each field is compared separately and without stopping, so one run reports all that differ.
    // A field added to ClientConfig goes unchecked until it gets a line here.
    EXPECT_EQ(got.sslPort, want.sslPort);
    EXPECT_EQ(got.verifyServer, want.verifyServer);
    ExpectSamePath(got.clientPem, want.clientPem);
    ExpectSamePath(got.caPem, want.caPem);
    EXPECT_EQ(got.keyPassword, want.keyPassword);
    EXPECT_EQ(got.proxyHost, want.proxyHost);
    EXPECT_EQ(got.proxyPort, want.proxyPort);
    EXPECT_EQ(got.proxyUser, want.proxyUser);
    EXPECT_EQ(got.proxyPassword, want.proxyPassword);
}

std::vector<Case> Cases()
{
    const std::string forty = "/a/path/of/exactly/forty/characters/x.pem";
    // One slash and kConfigPathLimit - 1 letters make exactly the limit, the longest path
    // accepted. `tooLong` has one character more and is refused, not cut.
    const std::string longest = "/" + std::string(qv::kConfigPathLimit - 1, 'p');
    const std::string tooLong = longest + "p";
    const std::string text40 = "0123456789012345678901234567890123456789";
    const std::string text31 = text40.substr(0, 31);
    // 29 zeros and "443" make 32 characters, one too many, although the number itself is a good
    // port. With 28 zeros the text has 31 characters and is read as 443.
    const std::string port32 = std::string(29, '0') + "443";
    const std::string port31 = std::string(28, '0') + "443";
    // Ports are plain decimal from 1 to 65535, with blanks or quotes around them dropped. 83618
    // would become 18082 if cut to 16 bits and 18446744073709551616 is 2 to the power 64, which
    // would wrap to 0, so both catch a reader that lets numbers overflow. Server Auth is off only
    // for a value made of zeros, such as 0 or 00; 0x0, -0, an empty value and words leave
    // verification on. Overlong paths are refused, while passwords, host and user are cut to 31
    // characters.
    return {
        {"no file", std::nullopt, defaults(), nullptr},
        {"empty file", "", defaults(), nullptr},
        {"every key",
         ssl("CA PEM=" + forty + "\nServer Auth=0\nPassword=keypw\n") +
             "[Proxy]\nProxy Host=proxy.local\nProxy Port=3128\nUser ID=u\nPassword=pp\n",
         everything(), nullptr},

        {"SSL Port", ssl("SSL Port=443\n"), port(443), nullptr},
        {"SSL Port with blanks", ssl("SSL Port =  443  \n"), port(443), nullptr},
        {"SSL Port quoted", ssl("SSL Port=\"443\"\n"), port(443), nullptr},
        {"SSL Port lowest", ssl("SSL Port=1\n"), port(1), nullptr},
        {"SSL Port highest", ssl("SSL Port=65535\n"), port(65535), nullptr},
        {"SSL Port leading zeros", ssl("SSL Port=" + port31 + "\n"), port(443), nullptr},
        {"SSL Port empty is no setting", ssl("SSL Port=\n"), defaults(), nullptr},
        {"SSL Port beyond 65535", ssl("SSL Port = 83618\n"), {}, "SSL Port"},
        {"SSL Port 65536", ssl("SSL Port=65536\n"), {}, "SSL Port"},
        {"SSL Port 0", ssl("SSL Port=0\n"), {}, "SSL Port"},
        {"SSL Port with a tail", ssl("SSL Port=443abc\n"), {}, "SSL Port"},
        {"SSL Port negative", ssl("SSL Port=-443\n"), {}, "SSL Port"},
        {"SSL Port in hex", ssl("SSL Port=0x1BB\n"), {}, "SSL Port"},
        {"SSL Port a word", ssl("SSL Port=https\n"), {}, "SSL Port"},
        {"SSL Port of 20 digits", ssl("SSL Port=18446744073709551616\n"), {}, "SSL Port"},
        {"SSL Port longer than 31 characters", ssl("SSL Port=" + port32 + "\n"), {}, "SSL Port"},

        {"Server Auth 0", ssl("Server Auth=0\n"), verification(false), nullptr},
        {"Server Auth 00", ssl("Server Auth=00\n"), verification(false), nullptr},
        {"Server Auth 0 with blanks", ssl("Server Auth =  0 \n"), verification(false), nullptr},
        {"Server Auth 0 quoted", ssl("Server Auth='0'\n"), verification(false), nullptr},
        {"Server Auth 0x1", ssl("Server Auth = 0x1\n"), verification(true), nullptr},
        {"Server Auth 0x0", ssl("Server Auth=0x0\n"), verification(true), nullptr},
        {"Server Auth 0.5", ssl("Server Auth=0.5\n"), verification(true), nullptr},
        {"Server Auth 0 and a comment", ssl("Server Auth=0 ; off\n"), verification(true), nullptr},
        {"Server Auth -0", ssl("Server Auth=-0\n"), verification(true), nullptr},
        {"Server Auth +0", ssl("Server Auth=+0\n"), verification(true), nullptr},
        {"Server Auth 1", ssl("Server Auth=1\n"), verification(true), nullptr},
        {"Server Auth 2", ssl("Server Auth=2\n"), verification(true), nullptr},
        {"Server Auth empty", ssl("Server Auth=\n"), verification(true), nullptr},
        {"Server Auth no", ssl("Server Auth=no\n"), verification(true), nullptr},
        {"Server Auth in another section", "[Proxy]\nServer Auth=0\n", verification(true), nullptr},

        {"CA PEM of 40 characters", ssl("CA PEM=" + forty + "\n"), caFile(forty), nullptr},
        {"Client PEM of 40 characters", ssl("Client PEM=" + forty + "\n"), clientFile(forty), nullptr},
        {"CA PEM quoted with blanks", ssl("CA PEM = \" /certs/my ca.pem \"\n"), caFile(" /certs/my ca.pem "), nullptr},
        {"CA PEM of the longest path", ssl("CA PEM=" + longest + "\n"), caFile(longest), nullptr},
        {"CA PEM longer than a path", ssl("CA PEM=" + tooLong + "\n"), {}, "CA PEM"},
        {"Client PEM longer than a path", ssl("Client PEM=" + tooLong + "\n"), {}, "Client PEM"},

        {"other texts cut to 31 characters",
         ssl("Password=" + text40 + "\n") + "[Proxy]\nProxy Host=" + text40 + "\nUser ID=" + text40 +
             "\nPassword=" + text40 + "\n",
         cutTexts(text31), nullptr},
    };
}

class ClientConfigFile : public ::testing::Test {
protected:
    // The process id keeps test processes running in the same directory from overwriting each
    // other's file.
    std::string path = "client_config_" + std::to_string(qvtest::platform::ProcessId()) + ".ini";
    void TearDown() override
    {
        // Runs after a failed test too. A refused file left at the client's own path would make
        // TLS opens in later tests fail; removing a file that is not there just returns an error,
        // which is ignored.
        std::remove(path.c_str());
        std::remove(qv::ClientConfigPath().c_str());
    }
    // Binary mode keeps "\n" as one byte on every platform. The temporary stream is closed at the
    // end of the statement, so the text is on file before a reader opens it.
    static void Write(const std::string &to, const std::string &text) { std::ofstream(to, std::ios::binary) << text; }
};

TEST_F(ClientConfigFile, EachValueAsTheReaderTakesIt)
{
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.what);
        // The "no file" row needs the previous row's file gone, as nothing is written for it.
        std::remove(path.c_str());
        if (c.file)
            Write(path, *c.file);
        qv::ClientConfig got;
        got.sslPort = -1; // every field is written, also on a refusal
        const std::string problem = qv::ReadClientConfig(path, got);
        if (c.refusedKey) {
            // rfind with position 0 can match only at the start, so this asks whether the text
            // begins with the path, the section and the key. The blank after the key keeps a
            // longer key name from passing.
            EXPECT_EQ(problem.rfind(path + ": [SSL Client] " + c.refusedKey + " ", 0), 0u) << problem;
            EXPECT_NE(got.sslPort, -1);
        } else {
            EXPECT_EQ(problem, "");
            ExpectSame(got, c.expected);
        }
    }
}

// A refused file refuses a TLS open with QV_ERR_CALL, as a CA file that
// cannot be read does, but before any connection is made.
TEST_F(ClientConfigFile, ARefusedFileRefusesTheOpenBeforeAnythingIsSent)
{
    ScriptedPeer peer;
    const std::string server = "localhost:" + std::to_string(peer.port());
    for (const Case &c : Cases()) {
        if (!c.refusedKey)
            continue;
        SCOPED_TRACE(c.what);
        // Dereferencing is allowed because every refused row has contents; a new refused row
        // without a file would break this.
        Write(qv::ClientConfigPath(), *c.file);
        // Starts as some non-null pointer, so that finding null afterwards proves the failed open
        // wrote to it.
        QVSessionHandle h = reinterpret_cast<QVSessionHandle>(&peer);
        EXPECT_EQ(QVOpenSession(server.c_str(), "u", "p", "", &h, true, false), QV_ERR_CALL);
        EXPECT_EQ(h, nullptr);
        // Copied into a string because the second open may replace the library's text. No session
        // came into being, so the text is asked for with a null handle.
        const std::string why = QVGetLastErrorText(nullptr);
        EXPECT_EQ(why.rfind(qv::ClientConfigPath() + ": [SSL Client] " + c.refusedKey + " ", 0), 0u) << why;
        // The port of a server text without one comes from the refused file too.
        EXPECT_EQ(QVOpenSession("localhost", "u", "p", "", &h, true, false), QV_ERR_CALL);
        EXPECT_EQ(QVGetLastErrorText(nullptr), why);
    }
    // Counts connections and not requests, so even a connection closed without sending anything
    // would be noticed.
    EXPECT_EQ(peer.connectionCount(), 0u);

    // Plain sessions never read the file: the last refused one is still there.
    peer.push(versionAnswer());
    // Queued in the order the plain session asks: version, login, then the close.
    peer.push(loginAnswer(7));
    peer.push(resultAnswer("closeSession", 1));
    QVSessionHandle h = nullptr;
    ASSERT_EQ(QVOpenSession(server.c_str(), "u", "p", "", &h, false, false), QV_OK);
    EXPECT_EQ(QVCloseSession(h), QV_OK);
}

} // namespace
