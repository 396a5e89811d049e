// qv2 watch and qv2 job process --wait against qv2-sim: one qv2 follows a
// job that another qv2 processes.  qv2 watch runs the library's callback
// listener (fixed ports 18084-18094): the executable's name (events_*) gives
// every test here the ctest lock qv2_listener_ports.
#include "port_holder.h"
#include "sim_process.h"
#include "tools/cli/progress.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Drives the real qv2 executable in child processes against a simulator started anew in each test,
// and judges it by exit status, captured output and the simulator's log. Run starts one qv2 and
// waits for its end, while a Qv2Process held in a test stays in the background so that a second
// qv2 can act on the same job meanwhile. In such tests the order matters: the background process
// must have printed its first line before the second command or signal is sent. One test needs no
// process and checks the text of the progress line directly.
extern char **environ;

using namespace qvtest;

namespace {

// Opens the file afresh on each call, so a caller polling it sees whatever a running child has
// written so far. A file that cannot be opened gives an empty string, the same as an empty file.
std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A last line without a newline counts as a line too, and empty text gives an empty vector, so
// check the size before using front() or back().
std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// One qv2 running in the background, its output in files.
class Qv2Process {
public:
    Qv2Process(const std::vector<std::string> &args)
    {
        // mkstemp writes the chosen name over the X's, so this has to be a writable array. The
        // file stays on disk after the close, and the child opens it again by name.
        char name[] = "/tmp/qv2-watch-out-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        out_ = name;
        // argv owns the strings and raw only points into them. It must be filled completely before
        // the first pointer is taken, since a later insert could move the strings.
        std::vector<std::string> argv = {QV2_CLI_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char *> raw;
        for (std::string &a : argv)
            raw.push_back(&a[0]);
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // Needs no O_CREAT because mkstemp made the file. The .err file beside it does not exist
        // yet, so the next action creates it, with a mode.
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_TRUNC, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (out_ + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // posix_spawn returns an error number instead of setting errno, and pid_ is not specified
        // after a failure. Setting it to -1 makes Wait return -1 at once and leaves the destructor
        // nothing to kill.
        if (posix_spawn(&pid_, raw[0], &actions, nullptr, raw.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // Ends a child that a failed assertion left running, then reaps it so that no zombie remains.
    // Both output files go as well, so Out() and Err() have to be read while the object lives.
    ~Qv2Process()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        std::remove(out_.c_str());
        std::remove((out_ + ".err").c_str());
    }

    std::string Out() const { return readAll(out_); }
    std::string Err() const { return readAll(out_ + ".err"); }
    void Signal(int sig) { kill(pid_, sig); }

    // Waits at most `seconds` for its stdout to hold `text`.
    bool WaitForOutput(const std::string &text, int seconds = 15) const
    {
        // Fifty looks of 20 ms make one second, so the default of 15 allows 750 looks. The end of
        // the process does not cut the wait short.
        for (int i = 0; i < seconds * 50; ++i) {
            if (Out().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Its exit status, waiting at most `seconds`; -1 when it has not ended (or died of a signal).
    int Wait(int seconds = 20)
    {
        for (int i = 0; i < seconds * 50 && pid_ > 0; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Once reaped, the number may be given to another process. Forgetting it keeps the
                // destructor from killing that one, and a second Wait returns -1.
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    std::string out_;
    // Positive from a successful spawn until Wait has reaped the child, -1 otherwise.
    pid_t pid_ = -1;
};

// The line job process --wait redraws on a terminal.
TEST(JobProgressLine, FitsItsWidthAndFillsTheBarByThePercentage)
{
    using qv2cli::JobProgressLine;
    const std::string half = JobProgressLine("J-1", 50, "processing: Impose", 60);
    EXPECT_EQ(half.size(), 60u) << half;
    // rfind from position 0 can match only at the start, so this tests a prefix. The percentage is
    // padded to three places, which gives three spaces before 50 and would give two before 100.
    EXPECT_EQ(half.rfind("J-1   50% [", 0), 0u) << half;
    const size_t open = half.find('['), close = half.find(']');
    ASSERT_NE(close, std::string::npos);
    const std::string bar = half.substr(open + 1, close - open - 1);
    // Half is rounded down: a bar of 21 cells would have to show 10 filled ones.
    EXPECT_EQ(std::count(bar.begin(), bar.end(), '#'), static_cast<long>(bar.size() / 2)) << bar;
    EXPECT_NE(half.find("]  processing: Impose"), std::string::npos) << half;

    // Out of range is clamped; full is all '#'.
    EXPECT_NE(JobProgressLine("J-1", 150, "done", 40).find("100% [####"), std::string::npos);
    EXPECT_NE(JobProgressLine("J-1", -5, "", 40).find("  0% [...."), std::string::npos);
    // Narrow: a short bar of ten cells, then cut at the width.
    const std::string narrow = JobProgressLine("J-1", 30, "a long state text here", 30);
    // The part up to the opening bracket takes 11 columns, ten cells and the closing bracket bring
    // it to 22, and two spaces to 24. That leaves 6 of the 30 columns for the text, which is cut
    // to "a long".
    EXPECT_EQ(narrow.size(), 30u) << narrow;
    EXPECT_NE(narrow.find("[###.......]"), std::string::npos) << narrow;
}

class WatchAgainstSim : public ::testing::Test {
protected:
    // The simulated workflow takes a step every `stepMs`.
    void Start(int stepMs = 60)
    {
        sim = std::make_unique<SimProcess>(
            QV2_SIM_PATH, QV2_SOURCE_DIR,
            std::vector<std::string>{"--workflow-step-ms", std::to_string(stepMs), "--verbose"});
        ASSERT_TRUE(sim->Running()) << sim->Output();
    }
    // Server and login options go before the command. Whatever is in rest follows as given, so a
    // global option such as --json must come first in it.
    std::vector<std::string> Args(std::vector<std::string> rest) const
    {
        std::vector<std::string> args = {
            "--server", sim->Server(),     "--user",
            "demo",     "--password-file", std::string(QV2_SOURCE_DIR) + "/tools/sim/demo-password.txt"};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }
    // Returns the exit status, or -1 when qv2 has not ended within Wait's default of 20 s. The
    // text in out is all of stdout followed by all of stderr, not interleaved as it was written.
    int Run(std::vector<std::string> rest, std::string *out = nullptr)
    {
        Qv2Process p(Args(rest));
        const int rc = p.Wait();
        if (out)
            *out = p.Out() + p.Err();
        return rc;
    }
    // Null until Start has run; Args, and so Run, read the server address from it. Processes local
    // to a test are destroyed before the fixture, so the simulator outlives them.
    std::unique_ptr<SimProcess> sim;
};

TEST_F(WatchAgainstSim, WatchFollowsAJobAnotherQv2ProcessesToItsEnd)
{
    Start();
    Qv2Process watch(Args({"watch", "J-1002", "--max-wait", "30"}));
    // Its first line, the job as it stands, comes once it is registered.
    ASSERT_TRUE(watch.WaitForOutput("\n")) << watch.Out() << watch.Err();
    std::string processed;
    // Issued only after the first line was seen. With a step every 60 ms, an unregistered watch
    // could miss the early steps that are checked below.
    ASSERT_EQ(Run({"job", "process", "J-1002"}, &processed), 0) << processed;
    EXPECT_EQ(watch.Wait(), 0) << watch.Out() << watch.Err();

    const std::vector<std::string> shown = lines(watch.Out());
    // An assertion that stops the test, because front() and back() below are undefined on an empty
    // vector.
    ASSERT_GE(shown.size(), 4u) << watch.Out();
    // time, job, status name, progress, message
    EXPECT_NE(shown.front().find("  J-1002  processing  40%  Processing"), std::string::npos) << shown.front();
    EXPECT_EQ(shown.front().find(':'), 2u) << "a time first: " << shown.front();
    for (const char *step : {"processing  45%  Processing: Normalize", "processing  70%  Processing: Impose",
                             "processing  90%  Processing: RIP"})
        EXPECT_NE(watch.Out().find(step), std::string::npos) << step << "\n" << watch.Out();
    EXPECT_NE(shown.back().find("  J-1002  done  100%  Completed"), std::string::npos) << shown.back();
    // It unregistered when the job ended.
    const std::string log = sim->Output();
    EXPECT_NE(log.find("RegisterForEvent session="), std::string::npos) << log;
    EXPECT_NE(log.find("UnRegisterForEvent session="), std::string::npos) << log;
    EXPECT_NE(log.find("job=J-1002 removed"), std::string::npos) << log;
    // The simulator called back over one kept-alive connection.
    size_t callbacks = 0;
    for (const std::string &line : lines(log))
        if (line.find("ExecuteCallBack job=J-1002") != std::string::npos) {
            ++callbacks;
            EXPECT_NE(line.find(" ok connection=1"), std::string::npos) << line;
        }
    // One for the start, which repeats 40%, then 45%, 70%, 90% and the end at 100% make five. The
    // repeated one is not printed, so the count of shown lines is no measure of the callbacks.
    EXPECT_GE(callbacks, 5u) << log;
}

TEST_F(WatchAgainstSim, JsonLinesSayWhetherAnEventOrAPollToldThem)
{
    Start();
    Qv2Process watch(Args({"--json", "watch", "J-1002", "J-1003", "--max-wait", "30"}));
    ASSERT_TRUE(watch.WaitForOutput("\"jobId\": \"J-1002\"")) << watch.Out() << watch.Err();
    ASSERT_EQ(Run({"job", "process", "J-1002"}), 0);
    EXPECT_EQ(watch.Wait(), 0) << watch.Out() << watch.Err();
    const std::string out = watch.Out();
    // J-1003 is done already: its one line comes from the first look.
    EXPECT_NE(out.find("\"jobId\": \"J-1003\", \"statusCode\": 1, \"status\": \"done\""), std::string::npos) << out;
    // Matched as one run of text, so the order and spacing of the fields are part of what is
    // checked, not just their values.
    EXPECT_NE(out.find("\"progress\": 70, \"process\": \"Impose\", \"message\": \"Processing: Impose\", "
                       "\"active\": true, \"source\": \"event\"}"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\"status\": \"done\", \"progress\": 100, \"process\": \"Output\", \"message\": "
                       "\"Completed\", \"active\": false, \"source\": \"event\"}"),
              std::string::npos)
        << out;
    // Each line must be an object of its own that opens with the time, in a year starting with 20.
    for (const std::string &line : lines(out))
        EXPECT_EQ(line.rfind("{\"time\": \"20", 0), 0u) << line;
    // The first look showed J-1002 as it stood; the start's event repeats it and is not shown again.
    EXPECT_EQ(out.find("\"progress\": 40, \"process\": \"Imposition\", \"message\": \"Processing\", \"active\": true, "
                       "\"source\": \"event\""),
              std::string::npos)
        << out;
}

TEST_F(WatchAgainstSim, ProcessWaitFollowsTheJobAndExitsWithItsEnd)
{
    Start();
    std::string out;
    // Run gives up after 20 s, before the 30 s of --max-wait, so a job that never ended would show
    // here as -1.
    ASSERT_EQ(Run({"job", "process", "J-1002", "--wait", "--max-wait", "30"}, &out), 0) << out;
    EXPECT_NE(out.find("J-1002  processing  90%  Processing: RIP"), std::string::npos) << out;
    EXPECT_NE(out.find("process J-1002: done"), std::string::npos) << out;
}

TEST_F(WatchAgainstSim, ANewJobRunsFromQueuedToDone)
{
    Start();
    std::string created;
    ASSERT_EQ(Run({"--json", "job", "create", "--workflow", "Digital proof", "--name", "Watched"}, &created), 0)
        << created;
    // Takes the new job's id from the JSON text: begin is the first character after the key and
    // its opening quote, and the length runs to the next quote. For "jobId": "J-7" the key is 10
    // characters long and the id is the 3 after it.
    const size_t at = created.find("\"jobId\": \"");
    ASSERT_NE(at, std::string::npos) << created;
    const size_t begin = at + std::strlen("\"jobId\": \"");
    const std::string id = created.substr(begin, created.find('"', begin) - begin);
    std::string out;
    ASSERT_EQ(Run({"job", "process", id, "--wait", "--max-wait", "30"}, &out), 0) << out;
    EXPECT_NE(out.find(id + "  processing  0%  Processing"), std::string::npos) << out; // no longer queued
    EXPECT_NE(out.find(id + "  processing  20%  Processing: Preflight"), std::string::npos) << out;
    EXPECT_NE(out.find(id + "  done  100%  Completed"), std::string::npos) << out;
    EXPECT_NE(out.find("process " + id + ": done"), std::string::npos) << out;
}

TEST_F(WatchAgainstSim, ProcessWaitOfAJobCancelledMeanwhileExitsOne)
{
    Start(60000); // no step comes before the cancel
    Qv2Process wait(Args({"job", "process", "J-1004", "--wait", "--max-wait", "30"}));
    // The cancel must meet a job that is already being processed and followed, so it waits for
    // this line.
    ASSERT_TRUE(wait.WaitForOutput("J-1004  processing  0%")) << wait.Out() << wait.Err();
    ASSERT_EQ(Run({"job", "cancel", "J-1004"}), 0);
    // The command itself worked, but a job that ends as cancelled gives 1, where one that ends as
    // done gives 0.
    EXPECT_EQ(wait.Wait(), 1) << wait.Out() << wait.Err();
    EXPECT_NE(wait.Out().find("J-1004  cancelled  0%  Cancelled"), std::string::npos) << wait.Out();
    EXPECT_NE(wait.Out().find("process J-1004: cancelled"), std::string::npos) << wait.Out();
}

TEST_F(WatchAgainstSim, CtrlCEndsTheWatchAndUnregisters)
{
    Start();
    Qv2Process watch(Args({"watch", "J-1001"})); // paused: nothing moves it
    ASSERT_TRUE(watch.WaitForOutput("J-1001  paused")) << watch.Out() << watch.Err();
    watch.Signal(SIGINT);
    // 130 is 128 plus SIGINT's number 2. Wait gives -1 for a process killed by a signal, so this
    // also shows that qv2 caught it and exited by itself, with time to unregister.
    EXPECT_EQ(watch.Wait(), 130) << watch.Out() << watch.Err();
    EXPECT_NE(watch.Err().find("interrupted before every job ended"), std::string::npos) << watch.Err();
    EXPECT_NE(sim->Output().find("job=J-1001 removed"), std::string::npos) << sim->Output();

    // --max-wait gives up the same way, with its own status.
    Qv2Process bounded(Args({"watch", "J-1001", "--max-wait", "1"}));
    EXPECT_EQ(bounded.Wait(), 75) << bounded.Out() << bounded.Err();
    EXPECT_NE(bounded.Err().find("timed out before every job ended"), std::string::npos) << bounded.Err();
}

TEST_F(WatchAgainstSim, AnUnknownJobIsReportedBeforeAnythingIsWatched)
{
    Start();
    std::string out;
    EXPECT_NE(Run({"watch", "J-0"}, &out), 0);
    EXPECT_NE(out.find("watch J-0"), std::string::npos) << out;
    EXPECT_NE(Run({"watch"}, &out), 0);
}

// With every port of the listener's range taken the watch still works, by
// polling, and says so instead of waiting silently for events.
TEST_F(WatchAgainstSim, WatchSaysWhenNoCallbackPortCouldBeBound)
{
    Start();
    // The complete line with its newline, used both ways: it must be absent while the ports are
    // free and present once they are held.
    const std::string note = "qv2: note: no callback port could be bound; polling every 5 s\n";
    Qv2Process listening(Args({"watch", "J-1003"})); // done already: the first look ends it
    EXPECT_EQ(listening.Wait(), 0) << listening.Out() << listening.Err();
    EXPECT_EQ(listening.Err().find(note), std::string::npos) << listening.Err();

    // Kept in a variable to the end of the test, so that the ports are still taken when the second
    // command runs.
    auto held = HoldTheListenerRange();
    // The first element names its type because the loop cannot deduce one from bare braces; the
    // second is then converted to it.
    for (const std::vector<std::string> &command :
         {std::vector<std::string>{"watch", "J-1003"}, {"job", "process", "J-1003", "--wait", "--max-wait", "30"}}) {
        SCOPED_TRACE(command[0]);
        Qv2Process polling(Args(command));
        // Allows 60 s instead of 20, which leaves room for several polls at 5 s each and lets the
        // 30 s of --max-wait run out first.
        EXPECT_EQ(polling.Wait(60), 0) << polling.Out() << polling.Err(); // job process: its end comes by a poll
        EXPECT_NE(polling.Err().find(note), std::string::npos) << polling.Err();
        EXPECT_NE(polling.Out().find("J-1003  done"), std::string::npos) << polling.Out();
    }
}

// --callback-address: what the server is told, as its log shows it.
TEST_F(WatchAgainstSim, CallbackAddressIsWhatTheRegistrationAnnounces)
{
    Start();
    // Brackets are needed only to part an IPv6 address from its port, and the log shows the
    // address without them: [2001:db8::9]:40002 is logged as 2001:db8::9:40002.
    struct Row {
        const char *option;
        std::string listener; // "" for this machine's name
        int port;             // 0: the listener's own (any of the range)
    } rows[] = {
        {"127.0.0.9:40001", "127.0.0.9", 40001},
        {"[2001:db8::9]:40002", "2001:db8::9", 40002},
        {"gateway.example", "gateway.example", 0},
        {"2001:db8::10", "2001:db8::10", 0},
        {":40003", "", 40003},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.option);
        std::string out;
        ASSERT_EQ(Run({"watch", "J-1003", "--callback-address", row.option}, &out), 0) << out;
        // Zeroed and passed one byte short, so the name is terminated even if gethostname has to
        // cut it.
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        // With port 0 the expected text stops after the colon, as in "listener=gateway.example:",
        // and any port matches. The log grows over the rows, but no two rows expect the same text,
        // so an earlier one cannot satisfy a later one.
        const std::string announced = "listener=" + (row.listener.empty() ? std::string(host) : row.listener) + ":" +
                                      (row.port ? std::to_string(row.port) : std::string());
        EXPECT_NE(sim->Output().find(announced), std::string::npos) << announced << "\n" << sim->Output();
    }
    std::string out;
    ASSERT_EQ(Run({"job", "process", "J-1003", "--wait", "--callback-address", "127.0.0.9:40004"}, &out), 0) << out;
    EXPECT_NE(sim->Output().find("listener=127.0.0.9:40004"), std::string::npos) << sim->Output();

    // 0 and 65536 lie just outside the valid ports on either side. The others are a blank in the
    // host, a port that is no number, a bracket left open, text straight after the closing
    // bracket, and markup characters.
    for (const char *bad : {"a b", "host:0", "host:65536", "host:x", "[::1", "[::1]x", "<host>"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Run({"watch", "J-1003", "--callback-address", bad}, &out), 64) << out;
        EXPECT_NE(out.find("--callback-address needs HOST"), std::string::npos) << out;
    }
    // The address is valid here. It is refused because without --wait nothing is registered that
    // could announce it, so the message differs while the status stays 64.
    EXPECT_EQ(Run({"job", "process", "J-1003", "--callback-address", "127.0.0.9"}, &out), 64) << out;
    EXPECT_NE(out.find("--callback-address goes with --wait"), std::string::npos) << out;
}

} // namespace
