// qv2 with a download of some size against qv2-sim: web data printed to
// standard output streams through in constant memory, plain or as JSON, and
// signals that come in twos and threes while a download runs leave no
// temporary file behind.
#include "sim_process.h"
#include "wire_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

using namespace qvtest;

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMiB = 1024 * 1024;
constexpr size_t kSize = 64 * kMiB; // quick to move, too large to hide

// The web data: a head with bytes JSON must escape, then letters.
const std::string kHead("\"\\\x00\xe9\x1b", 5);
const std::string kJsonHead = "\\\"\\\\\\u0000\\u00e9\\u001b";

char ByteAt(size_t i)
{
    return i < kHead.size() ? kHead[i] : static_cast<char>('a' + (i * 7 + i / 4096) % 26);
}

void WriteWebData(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::vector<char> chunk(kMiB);
    for (size_t at = 0; at < kSize; at += chunk.size()) {
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = ByteAt(at + i);
        ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
    }
    ::close(fd);
}

// qv2 running with its standard output on a pipe the test reads, or on a file.
class Qv2Run {
public:
    Qv2Run(const std::vector<std::string> &args, const std::string &errFile, const std::string &outFile = "",
           const std::string &tmpdir = "")
    {
        int out[2] = {-1, -1};
        if (outFile.empty() && ::pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> all = {QV2_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &a : all)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "TMPDIR=", 7) != 0 || tmpdir.empty())
                env.push_back(*e);
        if (!tmpdir.empty())
            env.push_back("TMPDIR=" + tmpdir);
        std::vector<char *> envp;
        for (std::string &e : env)
            envp.push_back(&e[0]);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (outFile.empty())
            posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        else
            posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, QV2_CLI_PATH, &fa, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        if (out[1] >= 0)
            ::close(out[1]);
        out_ = out[0];
    }
    ~Qv2Run()
    {
        if (out_ >= 0)
            ::close(out_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Qv2Run(const Qv2Run &) = delete;
    Qv2Run &operator=(const Qv2Run &) = delete;

    bool Started() const { return pid_ > 0; }
    void Signal(int sig) { ::kill(pid_, sig); }
    int Out() const { return out_; }

    // Waits for the end: the exit status (128 + the signal that ended it),
    // -1 when it took longer than `limit`; the peak resident size in KiB.
    int Wait(long &peakKiB, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        const Clock::time_point end = Clock::now() + limit;
        while (Clock::now() < end) {
            int status = 0;
            struct rusage usage {};
            if (::wait4(pid_, &status, WNOHANG, &usage) == pid_) {
                pid_ = -1;
                peakKiB = usage.ru_maxrss;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Whether a download's temporary (.qv2-part-*) is somewhere under `dir`.
bool PartUnder(const std::string &dir)
{
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().filename().string().rfind(".qv2-part-", 0) == 0)
            return true;
    return false;
}

std::vector<std::string> EverythingUnder(const std::string &dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        names.push_back(it->path().string());
    return names;
}

class LargeDownload : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim_.Running()) << sim_.Output();
        writeFile(dir_ / "password", DemoPassword(QV2_SOURCE_DIR) + "\n");
        WriteWebData(dir_ / "webdata.xml");
        if (HasFatalFailure())
            return;
        out_ = dir_ / "out";
        ASSERT_EQ(::mkdir(out_.c_str(), 0700), 0);
        long peak = 0;
        Qv2Run set(Args({"job", "webdata", kJob, "--set", dir_ / "webdata.xml"}), dir_ / "set.err", dir_ / "set.out");
        ASSERT_EQ(set.Wait(peak), 0) << readFile(dir_ / "set.err");
    }

    std::vector<std::string> Args(const std::vector<std::string> &command) const
    {
        std::vector<std::string> args = {"--server", sim_.Server(),     "--user",
                                         "demo",     "--password-file", dir_ / "password"};
        args.insert(args.end(), command.begin(), command.end());
        return args;
    }

    static constexpr const char *kJob = "J-1002";
    SimProcess sim_{QV2_SIM_PATH, QV2_SOURCE_DIR};
    TempDir dir_;
    std::string out_;
};

// The peak resident size of qv2 printing the small web data of another job:
// what the program itself needs, which a sanitizer makes much larger.
long SmallDownloadPeakKiB(const std::vector<std::string> &args, const std::string &errFile)
{
    Qv2Run qv2(args, errFile);
    char buf[4096];
    while (::read(qv2.Out(), buf, sizeof buf) > 0) {
    }
    long peakKiB = 0;
    EXPECT_EQ(qv2.Wait(peakKiB), 0) << readFile(errFile);
    return peakKiB;
}

TEST_F(LargeDownload, WebDataOnStandardOutputStreamsInConstantMemory)
{
    const long baseKiB = SmallDownloadPeakKiB(Args({"job", "webdata", "J-1001"}), dir_ / "err");
    ASSERT_GT(baseKiB, 0);
    const struct {
        bool json;
        std::string head, tail;
    } kCases[] = {
        {false, kHead, "\n"}, // a line feed ends what does not end with one
        {true, "{\"jobId\": \"J-1002\", \"webdata\": \"" + kJsonHead, "\"}\n"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.json ? "--json" : "plain");
        std::vector<std::string> command = {"job", "webdata", kJob};
        if (c.json)
            command.insert(command.begin(), "--json");
        Qv2Run qv2(Args(command), dir_ / "err");
        ASSERT_TRUE(qv2.Started());
        // Read as it comes and compared piece by piece: the test holds no copy either.
        const size_t bodyEnd = c.head.size() + (kSize - kHead.size());
        const size_t total = bodyEnd + c.tail.size();
        size_t at = 0, firstWrong = std::string::npos;
        std::vector<char> buf(256 * 1024);
        for (;;) {
            const ssize_t n = ::read(qv2.Out(), buf.data(), buf.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i, ++at) {
                const char want = at < c.head.size() ? c.head[at]
                                  : at < bodyEnd     ? ByteAt(at - c.head.size() + kHead.size())
                                  : at < total       ? c.tail[at - bodyEnd]
                                                     : '\0';
                if (firstWrong == std::string::npos && (at >= total || buf[static_cast<size_t>(i)] != want))
                    firstWrong = at;
            }
        }
        long peakKiB = 0;
        ASSERT_EQ(qv2.Wait(peakKiB), 0) << readFile(dir_ / "err");
        EXPECT_EQ(firstWrong, std::string::npos) << "output differs at byte " << firstWrong;
        EXPECT_EQ(at, total);
        // Holding the whole would take 64 MiB at least; a quarter of it is
        // generous room for buffers.
        EXPECT_LT((peakKiB - baseKiB) * 1024L, static_cast<long>(kSize / 4))
            << "peak resident size " << peakKiB << " KiB, " << baseKiB << " KiB for a small download";
    }
}

TEST_F(LargeDownload, SignalsInARowLeaveNoTemporaryBehind)
{
    const struct {
        const char *what;
        std::vector<int> signals;
        bool toStdout;
    } kCases[] = {
        {"two Ctrl-C", {SIGINT, SIGINT}, false},
        {"timeout's SIGTERM to qv2 and to its group", {SIGTERM, SIGTERM}, false},
        {"three of both kinds", {SIGINT, SIGTERM, SIGINT}, false},
        {"two Ctrl-C, printing to standard output", {SIGINT, SIGINT}, true},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.what);
        // The signals must arrive while the download runs: once its
        // temporary is there.  A download that ends first is tried again.
        bool caught = false;
        for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
            std::vector<std::string> command = {"job", "webdata", kJob};
            if (!c.toStdout) {
                command.push_back("--to");
                command.push_back(out_ + "/webdata.xml");
            }
            Qv2Run qv2(Args(command), dir_ / "err", dir_ / "stdout", c.toStdout ? out_ : "");
            ASSERT_TRUE(qv2.Started());
            const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
            long peak = 0;
            while (!PartUnder(out_) && Clock::now() < end)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (!PartUnder(out_)) {
                EXPECT_EQ(qv2.Wait(peak), 0) << readFile(dir_ / "err");
                std::filesystem::remove_all(out_);
                ::mkdir(out_.c_str(), 0700);
                continue;
            }
            caught = true;
            for (int sig : c.signals)
                qv2.Signal(sig);
            EXPECT_EQ(qv2.Wait(peak), 130) << readFile(dir_ / "err");
            EXPECT_NE(readFile(dir_ / "err").find("qv2: interrupted"), std::string::npos) << readFile(dir_ / "err");
            EXPECT_EQ(EverythingUnder(out_), std::vector<std::string>{});
        }
        EXPECT_TRUE(caught) << "no download was seen running";
    }
}

} // namespace
