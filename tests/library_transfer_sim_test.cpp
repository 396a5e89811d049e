// Files through the library and qv2-sim on loopback, bytes compared: the
// upload service on port 18083, the job's output as a streamed download, a
// local copy from the path the server names, and web data both ways.
#include "loopback.h"
#include "sim_process.h"

#include "qv2_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

#ifdef QV2_SIM_PATH

// Each test sends files through the library to a private qv2-sim and compares the bytes on disk at
// both ends. SetUp builds a scratch directory, a configuration with one empty job, J-E2E, a
// simulator on its own loopback address, a session and a random payload saved as source.bin. The
// tests upload that file, look for it in the simulator's staging directory, fetch it back by
// several calls and compare it with the payload in memory. TearDown undoes this in reverse order.
// Without QV2_SIM_PATH a single skipped test remains.
std::string readFile(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TransferAgainstSim : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel runs apart; the removal clears what an earlier process
        // with the same id may have left.
        dir = fs::temp_directory_path() / ("qv2-xfer-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The example's accounts, and a job without files, so that an upload
        // becomes its first file and so the source of its output.
        // (The example names its sample files relative to its own directory.)
        std::string example = readFile(fs::path(QV2_SOURCE_DIR) / "tools/sim/example.conf");
        const std::string simDir = std::string(QV2_SOURCE_DIR) + "/tools/sim/";
        // Turns "= ./a" into "= <source>/tools/sim/a": at + 2 skips "= " and the two characters
        // "./" are replaced. The search resumes at the same match, so it ends only if the source
        // directory does not itself begin with "./".
        for (size_t at = 0; (at = example.find("= ./", at)) != std::string::npos;)
            example.replace(at + 2, 2, simDir);
        // The stream is a temporary, closed at the end of the statement, so the simulator started
        // below finds the whole file.
        std::ofstream(dir / "sim.conf") << example
                                        << "\n[job J-E2E]\nnumber = 4242\nname = Transfer test\nowner = demo\n"
                                           "workflow = Offset CMYK\nhotfolder = HF-Offset\nstatus = 0\n";
        // The upload goes to port 18083 of the session's host: a loopback
        // address of this test's own.
        const std::string host = LoopbackHostForThisTest(18083);
        ASSERT_FALSE(host.empty()) << "no loopback address with port 18083 free";
        sim = std::make_unique<SimProcess>(
            QV2_SIM_PATH, QV2_SOURCE_DIR,
            std::vector<std::string>{"--config", (dir / "sim.conf").string(), "--bind", host, "--upload-port", "18083",
                                     "--staging", (dir / "staging").string(), "--output", (dir / "output").string()});
        ASSERT_TRUE(sim->Running()) << "qv2-sim could not start on " << host << ":\n" << sim->Output();
        ASSERT_EQ(sim->Host(), host);
        ASSERT_EQ(sim->UploadPort(), 18083);
        const std::string password = DemoPassword(QV2_SOURCE_DIR);
        ASSERT_EQ(QVOpenSession(sim->Server().c_str(), "demo", password.c_str(), "", &h, false, true), QV_OK);

        std::mt19937 rng(42);
        // 3145745 bytes, an odd number, so no buffer of even size divides it and the last block of
        // a transfer is a partial one. The fixed seed gives the same bytes on each run.
        payload.resize(3 * 1024 * 1024 + 17);
        for (char &c : payload)
            c = static_cast<char>(rng());
        std::ofstream(dir / "source.bin", std::ios::binary) << payload;
    }
    // Also runs after a failed SetUp, when h may still be null. The session is closed while the
    // server can answer, and the server stops before its directories are deleted.
    void TearDown() override
    {
        if (h)
            EXPECT_EQ(QVCloseSession(h), QV_OK);
        sim.reset();
        fs::remove_all(dir);
    }

    fs::path dir;
    std::unique_ptr<SimProcess> sim;
    QVSessionHandle h = nullptr;
    std::string payload;
};

TEST_F(TransferAgainstSim, UploadThenDownloadTheOutput)
{
    // the reports of one file never go back; each file starts anew
    struct Progress {
        // Starting at -1 lets a first report of 0 pass the check that done never falls.
        long long done = -1, total = 0;
    } progress;
    QVSetProgressCallback(
        h,
        [](long long done, long long total, void *user) {
            auto *p = static_cast<Progress *>(user);
            EXPECT_GE(done, p->done);
            p->done = done;
            p->total = total;
        },
        &progress);
    // Needed before each further download: done stands at 3145745 after a full transfer, and the
    // next file's first report would look like a step back.
    auto nextFile = [&] { progress = Progress(); };
    int reserved = 0;
    ASSERT_EQ(QVAddFilesToQuarveJob_DIME(h, "J-E2E", (dir / "source.bin").c_str(), 0, &reserved), QV_OK);
    EXPECT_EQ(progress.done, static_cast<long long>(payload.size()));
    EXPECT_EQ(progress.total, static_cast<long long>(payload.size()));
    EXPECT_EQ(readFile(dir / "staging" / "J-E2E" / "source.bin"), payload);

    int count = 0;
    QVJobFileEntry *files = nullptr;
    ASSERT_EQ(QVGetJobFileList(h, "J-E2E", &count, &files), QV_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::string(files[0].path), (dir / "staging" / "J-E2E" / "source.bin").string());
    std::free(files);

    // The job must be processed before its output is asked for; the simulator's output is expected
    // to equal the uploaded file.
    ASSERT_EQ(QVProcessJob(h, "J-E2E"), QV_OK);
    nextFile();
    ASSERT_EQ(QVGetJobOutputFile_DIME(h, "J-E2E", (dir / "output-dime.bin").c_str()), QV_OK);
    EXPECT_EQ(readFile(dir / "output-dime.bin"), payload);
    EXPECT_EQ(progress.done, static_cast<long long>(payload.size()));

    // Starts at -1, so the 0 expected below proves that the call wrote it.
    int override = -1;
    nextFile();
    ASSERT_EQ(QVGetJobOutputFile_DIMEEx(h, "J-E2E", (dir / "output-dimeex.bin").c_str(), &override), QV_OK);
    EXPECT_EQ(override, 0);
    EXPECT_EQ(readFile(dir / "output-dimeex.bin"), payload);

    char path[QV_SERVER_PATH_SIZE] = {};
    ASSERT_EQ(QVGetJobOutputFile(h, "J-E2E", path), QV_OK);
    // The path is the server's own; it can be tested here because the simulator shares this
    // machine's file system.
    EXPECT_TRUE(fs::exists(path)) << path;
    nextFile();
    ASSERT_EQ(QVGetJobOutputFileEx(h, "J-E2E", (dir / "output-copy.bin").c_str(), &override), QV_OK);
    EXPECT_EQ(readFile(dir / "output-copy.bin"), payload);
    // progress lives on this function's stack while the session lasts until TearDown, so the
    // callback is taken off first.
    QVSetProgressCallback(h, nullptr, nullptr);

    // no temporary files are left beside the downloads
    for (const auto &entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().rfind(".qv2-part", 0), std::string::npos) << entry.path();
}

TEST_F(TransferAgainstSim, WebDataBothWays)
{
    ASSERT_EQ(QVSetWorkflowDataForJob_DIME(h, "J-E2E", (dir / "source.bin").c_str()), QV_OK);
    ASSERT_EQ(QVGetWorkflowDataForJob_DIME(h, "J-E2E", (dir / "webdata.bin").c_str()), QV_OK);
    EXPECT_EQ(readFile(dir / "webdata.bin"), payload);
    ASSERT_EQ(QVGetModulesForWorkflow_DIME(h, "Offset CMYK", (dir / "modules.xml").c_str()), QV_OK);
    EXPECT_FALSE(readFile(dir / "modules.xml").empty());
    // The job was configured with HF-Offset, so reading HF-Digital back shows that the call
    // changed it.
    EXPECT_EQ(QVAddWorkflowToJob(h, "HF-Digital", "J-E2E"), QV_OK);
    QVJobInfo info;
    ASSERT_EQ(QVGetJobInformation(h, "J-E2E", &info), QV_OK);
    EXPECT_STREQ(info.hotFolder, "HF-Digital");
}

TEST_F(TransferAgainstSim, EmptyFileAndRefusedUploads)
{
    // Creates a file of zero length, which must still arrive as an existing, empty file under its
    // new name.
    std::ofstream(dir / "empty.bin").close();
    int reserved = 0;
    ASSERT_EQ(QVAddFilesToQuarveJob_DIMEEx(h, "J-E2E", (dir / "empty.bin").c_str(), "renamed.bin", 1), QV_OK);
    EXPECT_TRUE(fs::exists(dir / "staging" / "J-E2E" / "renamed.bin"));
    EXPECT_EQ(fs::file_size(dir / "staging" / "J-E2E" / "renamed.bin"), 0u);

    // The call takes no session, so the account applies beyond h; the null pair takes it back
    // before the last upload, which must fail for its missing file and not for the login.
    QVSetUploadAccount("guest", "not-the-password");
    EXPECT_EQ(QVAddFilesToQuarveJob_DIME(h, "J-E2E", (dir / "source.bin").c_str(), 0, &reserved), QV_ERR_LOGIN);
    QVSetUploadAccount(nullptr, nullptr);
    EXPECT_FALSE(fs::exists(dir / "staging" / "J-E2E" / "source.bin"));
    EXPECT_EQ(QVAddFilesToQuarveJob_DIME(h, "J-E2E", (dir / "missing.bin").c_str(), 0, &reserved), QV_ERR_FAILED);
}

#else
TEST(TransferAgainstSim, NeedsTheSimulator)
{
    GTEST_SKIP() << "qv2-sim is not built";
}
#endif

} // namespace
