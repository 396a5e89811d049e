// The library end to end against qv2-sim on loopback: sessions plain and
// over TLS, the job family, and calls on private copies side by side.
#include "canned.h"
#include "context.h"
#include "peer.h"
#include "sim_process.h"

#include "core/session.h"
#include "core/tls.h"
#include "protocol/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace qvtest;

namespace {

#ifdef QV2_SIM_PATH

// Each fixture test starts its own qv2-sim process, reads the demo password from the source tree
// and drives the library's public calls against that server. Open() gives a test its session; the
// test then checks result codes, data read back and, in places, the session object itself, and
// closes the session while the simulator still runs. The TLS test stands outside the fixture
// because its simulator needs certificate arguments and its client a configuration file. Without
// QV2_SIM_PATH the whole suite shrinks to one skipped test.
class LibraryAgainstSim : public ::testing::Test {
protected:
    // A fatal failure here keeps googletest from running the test body, so the tests may use sim
    // and password unchecked.
    void SetUp() override
    {
        sim = std::make_unique<SimProcess>(QV2_SIM_PATH, QV2_SOURCE_DIR);
        ASSERT_TRUE(sim->Running()) << sim->Output();
        password = DemoPassword(QV2_SOURCE_DIR);
        ASSERT_FALSE(password.empty());
    }
    // ASSERT macros need a void function, so a failed open is only recorded here and the handle
    // comes back null; callers must check it before use.
    QVSessionHandle Open(bool copyPerCall = false)
    {
        QVSessionHandle h = nullptr;
        EXPECT_EQ(QVOpenSession(sim->Server().c_str(), "demo", password.c_str(), "", &h, false, copyPerCall), QV_OK);
        return h;
    }
    std::unique_ptr<SimProcess> sim;
    std::string password;
};

TEST_F(LibraryAgainstSim, OpenAndCloseSessions)
{
    QVSessionHandle a = Open(), b = Open();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->sessionId, b->sessionId);
    EXPECT_TRUE(qv::SessionRegistry::Contains(*a));
    EXPECT_EQ(QVCloseSession(a), QV_OK);
    EXPECT_EQ(QVCloseSession(b), QV_OK);

    QVSessionHandle h = nullptr;
    EXPECT_EQ(QVOpenSession(sim->Server().c_str(), "demo", "wrong", "", &h, false, false), QV_ERR_LOGIN);
    EXPECT_EQ(QVOpenSession(sim->Server().c_str(), "nobody", password.c_str(), "", &h, false, false), QV_ERR_LOGIN);
    // Neither refused login may leave a handle behind.
    EXPECT_EQ(h, nullptr);

    ASSERT_EQ(QVOpenSessionInternal(sim->Server().c_str(), &h), QV_OK);
    EXPECT_NE(h->sessionId, 0);
    EXPECT_EQ(QVCloseSession(h), QV_ERR_INVALID_ARG); // never registered: no logout
}

TEST_F(LibraryAgainstSim, UnknownOperationsAnswerNotImplemented)
{
    QVSessionHandle h = Open();
    ASSERT_NE(h, nullptr);
    char *name = nullptr;
    // Calls the generated stub directly on the session's soap context; RuntimeError then turns the
    // stub's result and that context into the library's code. The close that follows must still
    // succeed, so the refused operation has not ended the session.
    const int rc = soap_call_qv2__getDefaultJobName(&h->soap, h->endpointUrl.c_str(), nullptr, h->sessionId, &name);
    EXPECT_EQ(qv::RuntimeError(&h->soap, rc), qv::kErrNoMethod);
    EXPECT_EQ(QVCloseSession(h), QV_OK);
}

TEST_F(LibraryAgainstSim, JobsFlow)
{
    QVSessionHandle h = Open();
    ASSERT_NE(h, nullptr);
    std::vector<std::string> ids;
    // Captures nothing, so it converts to the plain callback pointer; the vector travels through
    // user.
    auto collect = [](int, const QVJobSummary *s, void *user) {
        static_cast<std::vector<std::string> *>(user)->push_back(s->jobId ? s->jobId : "");
        return 0;
    };
    ASSERT_EQ(QVListAllJobs(h, 0, 100, collect, &ids), QV_OK);
    ASSERT_FALSE(ids.empty());
    const std::string job = ids[1];

    // Starts at -1, and still holds 11 before the second query, so a call that returned QV_OK
    // without writing the status would fail either check.
    int code = -1;
    ASSERT_EQ(QVPauseJob(h, job.c_str()), QV_OK);
    ASSERT_EQ(QVGetStatus(h, job.c_str(), &code), QV_OK);
    EXPECT_EQ(code, 11);
    ASSERT_EQ(QVResumeJob(h, job.c_str()), QV_OK);
    ASSERT_EQ(QVGetStatus(h, job.c_str(), &code), QV_OK);
    EXPECT_NE(code, 11);

    QVJobInfo info;
    ASSERT_EQ(QVGetJobInformation(h, job.c_str(), &info), QV_OK);
    EXPECT_EQ(std::string(info.jobId), job);
    EXPECT_TRUE(QVIsJobActive(h, &info));
    EXPECT_EQ(QVGetJobInformation(h, "no-such-job", &info), QV_ERR_FAILED); // a server fault

    // Markup characters, a newline and a byte above 127 must come back byte for byte. The space
    // after \xE4 also ends the hex escape, which would otherwise take in following hex digits.
    const std::string notes = "<notes>\xE4 & \"x\"\n</notes>";
    ASSERT_EQ(QVSetNotes(h, job.c_str(), notes.c_str()), QV_OK);
    const char *back = nullptr;
    ASSERT_EQ(QVGetNotes(h, job.c_str(), &back), QV_OK);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), notes);

    int count = 0;
    QVJobFileEntry *files = nullptr;
    ASSERT_EQ(QVGetJobFileList(h, job.c_str(), &count, &files), QV_OK);
    EXPECT_GE(count, 0);
    std::free(files);

    EXPECT_EQ(QVCloseSession(h), QV_OK);
}

TEST_F(LibraryAgainstSim, PrivateCopiesRunSideBySide)
{
    QVSessionHandle h = Open(true);
    ASSERT_NE(h, nullptr);
    std::vector<std::string> ids;
    ASSERT_EQ(QVListMyJobs(
                  h, 0, 0, 0, 0, 100, 0, 0, 1,
                  [](int, const QVJobSummary *s, void *user) {
                      static_cast<std::vector<std::string> *>(user)->push_back(s->jobId);
                      return 0;
                  },
                  &ids),
              QV_OK);
    ASSERT_FALSE(ids.empty());
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // Shifts the job by thread and round: with three ids, thread 1 asks for 1, 2, 0,
                // and so on. Neighbouring threads thus want different jobs at the same round, and
                // a mixed-up answer shows as a wrong jobId.
                const std::string &job = ids[(t + i) % ids.size()];
                QVJobInfo info;
                const char *notes = nullptr;
                if (QVGetJobInformation(h, job.c_str(), &info) != QV_OK || job != info.jobId ||
                    QVGetNotes(h, job.c_str(), &notes) != QV_OK)
                    ++failures;
            }
        });
    // The threads hold references to h, ids and failures, so all must end before the count is read
    // and the session closed.
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(QVCloseSession(h), QV_OK);
}

TEST(LibraryAgainstSimTls, VerifiedTlsSession)
{
    const TestPki pki = TestPki::make("pki");
    SimProcess sim(QV2_SIM_PATH, QV2_SOURCE_DIR, {"--tls-port", "0", "--cert", pki.serverCert, "--key", pki.serverKey});
    ASSERT_TRUE(sim.Running()) << sim.Output();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // session is opened.
    std::ofstream(qv::ClientConfigPath()) << "[SSL Client]\nCA PEM=pki/ca.pem\n";
    const std::string password = DemoPassword(QV2_SOURCE_DIR);
    const std::string server = "localhost:" + std::to_string(sim.TlsPort());
    QVSessionHandle h = nullptr;
    EXPECT_EQ(QVOpenSession(server.c_str(), "demo", password.c_str(), "", &h, true, false), QV_OK);
    if (h) {
        EXPECT_EQ(h->endpointUrl, "https://" + server);
        EXPECT_EQ(QVPauseJob(h, "J-1002"), QV_OK);
        EXPECT_EQ(QVResumeJob(h, "J-1002"), QV_OK);
        EXPECT_EQ(QVCloseSession(h), QV_OK);
    }
    // without the file the system's authorities do not know the simulator's
    std::remove(qv::ClientConfigPath().c_str());
    // The second open in the same process must fail, so the authority file may not be remembered
    // from the first.
    EXPECT_EQ(QVOpenSession(server.c_str(), "demo", password.c_str(), "", &h, true, false), QV_ERR_CALL);
}

#else
// TEST may share the fixture's suite name because only one branch is compiled; googletest refuses
// TEST and TEST_F in one suite.
TEST(LibraryAgainstSim, NeedsTheSimulator)
{
    GTEST_SKIP() << "qv2-sim is not built";
}
#endif

} // namespace
