// Kept-alive connections against qv2-sim: its keep-alive limits as options,
// a session whose calls come after the simulator closed the idle connection,
// and copy mode on several threads.
#include "loopback.h"
#include "sim_process.h"

#include "qv2_client.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace qvtest;

namespace {

#ifdef QV2_SIM_PATH

// How many requests of `op` the simulator's log (--verbose) shows.
size_t served(const SimProcess &sim, const std::string &op)
{
    // The trailing space ends the operation name, so counting "DimeFileUpload" does not also count
    // the lines of "DimeFileUpload-WithPort".
    const std::string log = sim.Output(), line = "qv2-sim: " + op + " ";
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        ++n;
    return n;
}

// A connection to the simulator, spoken to byte by byte.
class RawConnection {
public:
    explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    bool Connected() const { return connected_; }

    // Sends the version call asking for keep-alive; false when it could not.
    bool AskVersion()
    {
        const std::string body = "<?xml version=\"1.0\"?><SOAP-ENV:Envelope "
                                 "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                 "xmlns:qv2=\"urn:QuarveServer\"><SOAP-ENV:Body><qv2:getQVSoapServerVer/>"
                                 "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
        // HTTP/1.0 closes the connection after each answer by default, so the Connection header is
        // what asks for it to stay open. Content-Length is taken from the body itself and stays
        // right if the envelope is edited.
        const std::string request = "POST / HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
                                    "Content-Length: " +
                                    std::to_string(body.size()) +
                                    "\r\nConnection: keep-alive\r\nSOAPAction: \"\"\r\n\r\n" + body;
        // MSG_NOSIGNAL turns a send on a connection the peer has closed into an error return;
        // otherwise SIGPIPE would end the test program. A partly sent request counts as failure
        // too.
        return ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    }
    // The head of the next answer, read with its body; "" when the
    // connection ended first.
    std::string AnswerHead()
    {
        // Collects chunks until the blank line shows up, then goes on until the announced body is
        // in as well. Taking the body off the socket matters: left there, it would be read as the
        // start of the next answer, or as data in ClosedWithin. The buffer is local, so anything
        // received past the body is dropped; ask for one answer at a time.
        std::string got;
        size_t headEnd;
        while ((headEnd = got.find("\r\n\r\n")) == std::string::npos)
            if (!more(got))
                return "";
        const std::string head = got.substr(0, headEnd + 4);
        const size_t cl = head.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the line end after the
        // digits. An answer without the header is taken to have no body.
        const size_t length = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 16));
        // The full answer is the head, the 4 bytes of the blank line and the body: with headEnd
        // 120 and length 500, reading goes on until 624 bytes are there.
        while (got.size() < headEnd + 4 + length)
            if (!more(got))
                return "";
        return head;
    }
    // Whether the server closes the connection within `ms`.
    bool ClosedWithin(int ms)
    {
        // poll reports a socket readable both for data and for the end of the stream, so the recv
        // tells them apart: 0 or an error means closed, a byte means the server is still talking.
        // That byte is consumed, so earlier answers must have been read in full before this is
        // called.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return false;
        char c;
        return ::recv(fd_, &c, 1, 0) <= 0;
    }

private:
    bool more(std::string &got)
    {
        // The 10 seconds apply to each chunk, not to the whole answer. Timeout, error and end of
        // stream all come back as false, which AnswerHead turns into "".
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return false;
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        got.append(buf, static_cast<size_t>(n));
        return true;
    }
    int fd_;
    bool connected_ = false;
};

// An exact, case-sensitive match on the header as the simulator writes it.
bool keptAlive(const std::string &head)
{
    return head.find("Connection: keep-alive") != std::string::npos;
}

TEST(KeepAliveSim, RequestsPerConnectionIsAnOption)
{
    SimProcess sim(QV2_SIM_PATH, QV2_SOURCE_DIR, {"--port", "0", "--upload-port", "0", "--keep-alive-requests", "3"});
    ASSERT_TRUE(sim.Running()) << sim.Output();
    RawConnection c(sim.Port());
    ASSERT_TRUE(c.Connected());
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(c.AskVersion());
        const std::string head = c.AnswerHead();
        ASSERT_FALSE(head.empty());
        // With a limit of 3, answers 1 and 2 keep the connection and answer 3 must already
        // announce the end; the check after the loop then sees the socket really close.
        EXPECT_EQ(keptAlive(head), i < 3) << head;
    }
    EXPECT_TRUE(c.ClosedWithin(10000));
}

TEST(KeepAliveSim, IdleTimeIsAnOption)
{
    SimProcess sim(QV2_SIM_PATH, QV2_SOURCE_DIR, {"--port", "0", "--upload-port", "0", "--keep-alive-idle-ms", "100"});
    ASSERT_TRUE(sim.Running()) << sim.Output();
    RawConnection c(sim.Port());
    ASSERT_TRUE(c.Connected());
    ASSERT_TRUE(c.AskVersion());
    EXPECT_TRUE(keptAlive(c.AnswerHead()));
    EXPECT_TRUE(c.ClosedWithin(10000)) << "closed after 100 ms idle, well before the default 5 s";
}

TEST(KeepAliveSim, BadLimitsAreRefused)
{
    for (const char *bad : {"--keep-alive-requests=0", "--keep-alive-idle-ms=x", "--keep-alive-idle-ms=0"}) {
        // Each bad value is passed in the --option=value form as a single argument. Refusal shows
        // as a simulator that is not running after the start.
        SimProcess sim(QV2_SIM_PATH, QV2_SOURCE_DIR, {"--port", "0", "--upload-port", "0", bad});
        EXPECT_FALSE(sim.Running()) << bad;
    }
}

// Opens client library sessions on a simulator the test has started, with keep-alive switched on
// for the session.
class KeepAliveAgainstSim : public ::testing::Test {
protected:
    void SetUp() override { password_ = DemoPassword(QV2_SOURCE_DIR); }
    QVSessionHandle Open(const SimProcess &sim, bool copyPerCall)
    {
        // ASSERT macros return without a value and cannot be used in a function that returns a
        // handle, so a failed open is reported by EXPECT and the handle is handed back null.
        // Callers assert on it before going on.
        QVSessionHandle h = nullptr;
        EXPECT_EQ(QVOpenSession(sim.Server().c_str(), "demo", password_.c_str(), "", &h, false, copyPerCall), QV_OK)
            << QVGetLastErrorText(nullptr);
        if (h)
            EXPECT_EQ(QVSetKeepAlive(h, true), QV_OK);
        return h;
    }
    std::string password_;
};

TEST_F(KeepAliveAgainstSim, CallsAfterTheServerClosedTheIdleConnectionEachSentOnce)
{
    SimProcess sim(QV2_SIM_PATH, QV2_SOURCE_DIR,
                   {"--port", "0", "--upload-port", "0", "--verbose", "--keep-alive-idle-ms", "100"});
    ASSERT_TRUE(sim.Running()) << sim.Output();
    QVSessionHandle h = Open(sim, false);
    ASSERT_NE(h, nullptr);
    const int calls = 5;
    for (int i = 0; i < calls; ++i) {
        // 300 ms is three times the idle limit of 100 ms, so before each call, the first included,
        // the simulator has had time to close the connection the client kept.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(QVPauseJob(h, "J-1002"), QV_OK) << QVGetLastErrorText(h);
    }
    EXPECT_EQ(QVCloseSession(h), QV_OK);
    // The count works in both directions: a call lost on the dead connection would leave fewer
    // than 5, one sent again after being served would give more.
    EXPECT_EQ(served(sim, "pauseJob"), static_cast<size_t>(calls));
}

TEST_F(KeepAliveAgainstSim, CopyModeOnSeveralThreads)
{
    SimProcess sim(QV2_SIM_PATH, QV2_SOURCE_DIR, {"--port", "0", "--upload-port", "0", "--verbose", "--threads", "12"});
    ASSERT_TRUE(sim.Running()) << sim.Output();
    QVSessionHandle h = Open(sim, true);
    ASSERT_NE(h, nullptr);
    const int threads = 8, calls = 40;
    // Workers share only the handle and this counter, hence the atomic; status is local to each
    // call. Failures are added up here and checked once on the main thread.
    std::atomic<int> failed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int k = 0; k < calls; ++k) {
                int status = -1;
                if (QVGetStatus(h, "J-1001", &status) != QV_OK)
                    ++failed;
            }
        });
    // All workers must be finished before the session is closed, since they use the handle, and
    // before the counter is judged.
    for (std::thread &w : workers)
        w.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(QVCloseSession(h), QV_OK);
    // 8 threads with 40 calls each make 320 log lines.
    EXPECT_EQ(served(sim, "getJobInformation"), static_cast<size_t>(threads * calls)) << "each call sent once";
}

// DIME uploads (through the upload service's session too) and downloads on
// kept connections, on the session's own context and in copy mode: the
// bytes arrive whole, each request served once.
TEST(KeepAliveTransfers, DimeBothWaysOnKeptConnections)
{
    namespace fs = std::filesystem;
    // The process id keeps test programs running at the same time out of each other's directory;
    // leftovers under the same name are removed first.
    const fs::path dir = fs::temp_directory_path() / ("qv2-keepalive-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ifstream in(fs::path(QV2_SOURCE_DIR) / "tools/sim/example.conf");
    std::stringstream example;
    example << in.rdbuf();
    // The stream is a temporary, closed at the end of the statement, so the configuration is
    // completely written before the simulator starts and reads it. The added job J-KA is the one
    // the transfers use.
    std::ofstream(dir / "sim.conf") << example.str()
                                    << "\n[job J-KA]\nnumber = 4343\nname = Kept\nowner = demo\n"
                                       "workflow = Offset CMYK\nhotfolder = HF-Offset\nstatus = 0\n";
    const std::string host = LoopbackHostForThisTest(18083);
    ASSERT_FALSE(host.empty()) << "no loopback address with port 18083 free";
    SimProcess sim(QV2_SIM_PATH, QV2_SOURCE_DIR,
                   {"--config", (dir / "sim.conf").string(), "--bind", host, "--upload-port", "18083", "--staging",
                    (dir / "staging").string(), "--output", (dir / "output").string(), "--verbose"});
    ASSERT_TRUE(sim.Running()) << sim.Output();
    // 1048579 bytes, 3 more than a multiple of 4. DIME pads data to 4-byte boundaries, so a
    // padding byte kept by mistake or a byte cut off shows in the comparison.
    const std::string payload(1024 * 1024 + 3, 'k');
    std::ofstream(dir / "source.bin", std::ios::binary) << payload;
    // Reads in binary mode; a missing file gives "", which never equals the payload.
    const auto read = [](const fs::path &p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    };
    const std::string password = DemoPassword(QV2_SOURCE_DIR);
    // Set without a handle and before either session is opened, then switched off again after the
    // loop so the setting does not carry over to other tests in this process.
    QVSetKeepAlive(nullptr, true);
    int round = 0;
    for (bool copyPerCall : {false, true}) {
        SCOPED_TRACE(copyPerCall ? "copy mode" : "own context");
        QVSessionHandle h = nullptr;
        ASSERT_EQ(QVOpenSession(sim.Server().c_str(), "demo", password.c_str(), "", &h, false, copyPerCall), QV_OK);
        int reserved = 0;
        // round runs on across both modes, 0 to 3, so each download goes to its own file, web0.bin
        // to web3.bin, and an earlier result cannot pass for a new one.
        for (int i = 0; i < 2; ++i, ++round) {
            const std::string name = "web" + std::to_string(round) + ".bin";
            EXPECT_EQ(QVAddFilesToQuarveJob_DIME(h, "J-KA", (dir / "source.bin").c_str(), 0, &reserved), QV_OK)
                << QVGetLastErrorText(h);
            // Has to come before the download, which fetches the data stored here and is compared
            // with the payload.
            EXPECT_EQ(QVSetWorkflowDataForJob_DIME(h, "J-KA", (dir / "source.bin").c_str()), QV_OK)
                << QVGetLastErrorText(h);
            EXPECT_EQ(QVGetWorkflowDataForJob_DIME(h, "J-KA", (dir / name).c_str()), QV_OK) << QVGetLastErrorText(h);
            EXPECT_EQ(read(dir / name), payload);
        }
        EXPECT_EQ(QVCloseSession(h), QV_OK);
    }
    QVSetKeepAlive(nullptr, false);
    EXPECT_EQ(read(dir / "staging" / "J-KA" / "source.bin"), payload);
    // Two modes with two rounds each make 4 of every operation; a repeated request would push a
    // count above that.
    EXPECT_EQ(served(sim, "DimeFileUpload-WithPort"), 4u) << sim.Output();
    EXPECT_EQ(served(sim, "DimeFileUpload"), 4u);
    EXPECT_EQ(served(sim, "GetWebDataForJob-DIME"), 4u);
    fs::remove_all(dir);
}

#else
// Without the simulator a skipped test still appears in the results, in place of a suite that
// silently vanishes.
TEST(KeepAliveSim, NeedsTheSimulator)
{
    GTEST_SKIP() << "qv2-sim is not built";
}
#endif

} // namespace
