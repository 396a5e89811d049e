// qv2's -v, --timeout, --upload-port and Ctrl-C, run as a user runs them:
// against the scripted peer (a server that stalls when the test says) and
// against qv2-sim.
#include "canned.h"
#include "dime_messages.h"
#include "peer.h"
#include "sim_process.h"
#include "wire_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Starts qv2 as a child process and judges it by its exit status, its captured stderr, the files
// it leaves and the requests its server recorded. The stall tests queue the peer's answers first,
// start a Qv2, and then send signals or let a timeout run. Answers are queued in the order qv2
// asks for them: version, login, then the call under test. The fixture's temporary directory is
// shared by the children of a test: they read the password there, and each new child overwrites
// the output files of the one before.
extern char **environ;

using namespace qvtest;

namespace {

using Clock = std::chrono::steady_clock;

// qv2 started with `args`, its output going to files of `dir`.
class Qv2 {
public:
    // Only a reference to `dir` is kept, so the directory must outlive this object. `args` is
    // taken by value because the program path is put in front of it.
    Qv2(const TempDir &dir, std::vector<std::string> args) : dir_(dir)
    {
        args.insert(args.begin(), QV2_CLI_PATH);
        std::vector<char *> argv;
        // The pointers go into the strings' own buffers, so `args` must not change between this
        // loop and the spawn. The final null ends the list, as exec requires.
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // With /dev/null as stdin qv2 can never sit waiting for typed input.
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, (dir / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, QV2_CLI_PATH, &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Qv2()
    {
        // A test that fails early leaves its child running. SIGKILL cannot be caught, so the
        // blocking waitpid after it comes back and no zombie remains.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    void Signal(int sig) { ::kill(pid_, sig); }
    // The exit status, or -1 when it did not end within `limit`.
    int Wait(std::chrono::seconds limit = std::chrono::seconds(20))
    {
        // Polls with WNOHANG every 10 ms, because a plain waitpid has no time limit. The -1 for a
        // timeout cannot be confused with an exit status, which is 0 to 255.
        const Clock::time_point end = Clock::now() + limit;
        while (Clock::now() < end) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once reaped, the number may be given to another process, so the destructor must
                // not signal it.
                pid_ = -1;
                // A death by signal is reported as a shell does: SIGINT (2) gives 130, SIGTERM
                // (15) gives 143. A qv2 that exits with 130 by itself and one killed by SIGINT
                // therefore look the same here, and only its stderr tells them apart.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    std::string Err() const { return readFile(dir_ / "stderr"); }
    std::string Out() const { return readFile(dir_ / "stdout"); }

private:
    const TempDir &dir_;
    pid_t pid_ = -1;
};

// Files qv2 left in `dir` beside its own output files.
std::vector<std::string> leftIn(const TempDir &dir)
{
    std::vector<std::string> left;
    for (const std::string &e : dir.Entries())
        if (e != "stdout" && e != "stderr" && e != "password")
            left.push_back(e);
    return left;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeFile(dir_ / "password", "s3cret-pw\n");
        // Results get a directory of their own, so that listing it is not mixed up with stdout,
        // stderr and the password file.
        out_ = dir_.Path() + "/out";
        ASSERT_EQ(::mkdir(out_.c_str(), 0700), 0);
    }
    std::vector<std::string> Global(const ScriptedPeer &server)
    {
        return {"--server", server.endpoint(), "--user", "anna", "--password-file", dir_ / "password"};
    }
    void ScriptLogin(ScriptedPeer &peer)
    {
        // These two answers are used up before the command's own call, which makes that call the
        // third request. The tests rely on this when they wait for 3 requests.
        peer.push(versionAnswer());
        peer.push(loginAnswer(7));
    }
    static Reply Stalled(std::string bytes)
    {
        Reply r;
        r.bytes = std::move(bytes);
        // 30 seconds is longer than the limits given to Wait (20 and 10), so a qv2 that simply
        // sits out the stall fails the test.
        r.delayMs = 30000;
        return r;
    }
    TempDir dir_;
    std::string out_;
};

std::string downloadAnswer(size_t size)
{
    // The href in the envelope and the attachment's id must be the same text, as that is how the
    // answer points at its file.
    return dimeAnswer(soapEnvelope("<qv2:GetJobOutputFile-DIMEResponse><file href=\"cid:o\"/>"
                                   "</qv2:GetJobOutputFile-DIMEResponse>"),
                      {{"cid:o", std::string(size, 'D')}});
}

TEST_F(Cli, CtrlCOrSigtermStopsAStalledDownloadLeavesNoPartAndExits130)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        ScriptedPeer server;
        ScriptLogin(server);
        server.push(Stalled(downloadAnswer(1000)));
        std::vector<std::string> args = Global(server);
        for (const char *a : {"job", "output", "J1", "--to"})
            args.push_back(a);
        args.push_back(out_ + "/result.pdf");
        args.push_back("--dime");
        Qv2 qv2(dir_, args);
        ASSERT_TRUE(server.waitForRequests(3, 10000)) << qv2.Err();
        // The peer having the request does not mean qv2 is already waiting for the answer; the
        // pause gives it time to get there.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        qv2.Signal(sig);
        // 130 is wanted for SIGTERM too, where a plain death by the signal would give 143.
        EXPECT_EQ(qv2.Wait(), 130) << qv2.Err();
        // For SIGINT the status alone proves nothing, so the message shows that qv2 handled the
        // signal itself.
        EXPECT_NE(qv2.Err().find("interrupted"), std::string::npos) << qv2.Err();
        std::vector<std::string> left;
        for (const auto &e : std::filesystem::directory_iterator(out_))
            left.push_back(e.path().filename());
        EXPECT_EQ(left, std::vector<std::string>{});
    }
}

TEST_F(Cli, ASecondSignalOutsideATransferEndsQv2AtOnce)
{
    // Nothing to remove: a call that hangs can still be left with a second Ctrl-C.
    ScriptedPeer server;
    ScriptLogin(server);
    server.push(Stalled(resultAnswer("pauseJob", 0)));
    std::vector<std::string> args = Global(server);
    for (const char *a : {"job", "pause", "J1"})
        args.push_back(a);
    Qv2 qv2(dir_, args);
    ASSERT_TRUE(server.waitForRequests(3, 10000)) << qv2.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    qv2.Signal(SIGINT);
    // Two pending signals of the same kind merge into one, so the first must be delivered before
    // the second is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    qv2.Signal(SIGINT);
    EXPECT_EQ(qv2.Wait(std::chrono::seconds(10)), 128 + SIGINT) << qv2.Err();
    EXPECT_EQ(qv2.Err().find("interrupted"), std::string::npos) << "ended by the signal, not by qv2: " << qv2.Err();
}

TEST_F(Cli, CtrlCStopsAStalledUploadAndExits130)
{
    ScriptedPeer server, upload;
    ScriptLogin(server);
    // The upload port gets a version request and a login of its own, with session 31 instead of 7.
    // Its third request is the upload, so the wait below is on `upload` and not on `server`.
    upload.push(versionAnswer());
    upload.push(loginAnswer(31));
    upload.push(Stalled(soapAnswer("<qv2:DimeFileUpload-WithPortResponse><filePath>x</filePath>"
                                   "</qv2:DimeFileUpload-WithPortResponse>")));
    writeFile(out_ + "/a.pdf", std::string(100000, 'U'));
    std::vector<std::string> args = Global(server);
    for (const std::string &a : std::vector<std::string>{"--upload-port", std::to_string(upload.port()), "job",
                                                         "add-file", "J1", out_ + "/a.pdf", "--upload"})
        args.push_back(a);
    Qv2 qv2(dir_, args);
    ASSERT_TRUE(upload.waitForRequests(3, 10000)) << qv2.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    qv2.Signal(SIGINT);
    EXPECT_EQ(qv2.Wait(), 130) << qv2.Err();
    // Nothing was added to the job: the caller saw the open and the logout.
    EXPECT_EQ(operationsOf(server.requests()),
              (std::vector<std::string>{"getQVSoapServerVer", "openSession", "closeSession"}));
}

TEST_F(Cli, TimeoutEndsACallTheServerNeverAnswers)
{
    ScriptedPeer server;
    ScriptLogin(server);
    server.push(Stalled(resultAnswer("pauseJob", 0)));
    std::vector<std::string> args = Global(server);
    for (const char *a : {"--timeout", "1", "job", "pause", "J1"})
        args.push_back(a);
    const Clock::time_point start = Clock::now();
    Qv2 qv2(dir_, args);
    EXPECT_EQ(qv2.Wait(), 2) << qv2.Err();
    // The bound lies well under the 30 second stall but leaves a slow machine ample time beyond
    // the 1 second timeout.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
    EXPECT_NE(qv2.Err().find("qv2: timed out"), std::string::npos) << qv2.Err();
}

TEST_F(Cli, BadValuesOfTheNewOptionsAreUsageErrors)
{
    ScriptedPeer server;
    for (const std::vector<std::string> &bad : std::vector<std::vector<std::string>>{
             {"--timeout", "-1"}, {"--timeout", "soon"}, {"--upload-port", "70000"}, {"--timeout"}}) {
        std::vector<std::string> args = Global(server);
        args.insert(args.end(), bad.begin(), bad.end());
        // The lone --timeout has to stay last: with "jobs" behind it, that word would be taken as
        // its value and a different error tested.
        if (bad.size() == 2)
            args.push_back("jobs");
        Qv2 qv2(dir_, args);
        EXPECT_EQ(qv2.Wait(), 64) << bad[0] << " " << qv2.Err();
    }
    EXPECT_EQ(server.requests().size(), 0u);
}

TEST_F(Cli, WireTraceShowsEveryRequestAndAnswerWithThePasswordMasked)
{
    SimProcess sim(QV2_SIM_PATH, QV2_SOURCE_DIR);
    ASSERT_TRUE(sim.Running()) << sim.Output();
    // Replaces the password from SetUp, since the simulator checks the demo user's real one.
    writeFile(dir_ / "password", DemoPassword(QV2_SOURCE_DIR) + "\n");
    // -v or --trace-wire, before or after the command.
    for (const std::vector<std::string> &flags : std::vector<std::vector<std::string>>{
             {"-v"}, {"--verbose"}, {"-vv"}, {"--trace-wire"}, {"jobs", "--trace-wire"}, {"jobs", "-v"}}) {
        SCOPED_TRACE(flags[0] + " " + flags.back());
        std::vector<std::string> args = flags;
        for (const std::string &a : {std::string("--server"), sim.Server(), std::string("--user"), std::string("demo"),
                                     std::string("--password-file"), std::string(dir_ / "password")})
            args.push_back(a);
        // Flag lists that begin with "jobs" already hold the command; for the others it goes last,
        // so the option is tried on both sides of it.
        if (flags[0] != "jobs")
            args.push_back("jobs");
        Qv2 qv2(dir_, args);
        ASSERT_EQ(qv2.Wait(), 0) << qv2.Err();
        const std::string err = qv2.Err();
        for (const char *shown : {"qv2: >>> request\nPOST / HTTP/1.0", "qv2: <<< answer\nHTTP/1.", "<qv2:openSession>",
                                  "<passwd xsi:type=\"xsd:string\">***</passwd>", "<qv2:closeSession>"})
            EXPECT_NE(err.find(shown), std::string::npos) << shown << " in\n" << err.substr(0, 4000);
        // Searches the whole of stderr, so the password may not show up outside the masked element
        // either.
        EXPECT_EQ(err.find(DemoPassword(QV2_SOURCE_DIR)), std::string::npos);
    }
    // Without it, none of this.
    for (const char *flag : {"--no-progress", "-q"}) {
        Qv2 quiet(dir_,
                  {flag, "--server", sim.Server(), "--user", "demo", "--password-file", dir_ / "password", "jobs"});
        ASSERT_EQ(quiet.Wait(), 0) << quiet.Err();
        EXPECT_EQ(quiet.Err().find(">>> request"), std::string::npos) << flag << quiet.Err();
    }
}

} // namespace
