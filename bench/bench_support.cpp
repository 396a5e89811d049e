/*
 * Runs child processes for the benchmarks, reads figures from /proc, parses options and sets up a
 * run's files. `spawn` does every fork and exec; `runProcess` drains a child to its end and reaps
 * it, while `SimProcess` leaves its child running after the awaited output came and reaps it in
 * `Stop`. Failures come back as return values, with a line on stderr from the functions that are
 * given a program name. A run checks the simulator binary and makes its directory before `Start`,
 * since the stderr file is usually placed in that directory.
 */
#include "bench_support.h"
#include "tools/common/io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#ifndef QV2_SIM_BINARY
#  define QV2_SIM_BINARY ""
#endif

namespace bench {

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}
double mibOfKiB(long kib)
{
    return static_cast<double>(kib) / 1024.0;
}
double mibOfBytes(long long bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// The key must begin the line. For "VmRSS:    5120 kB" and the key "VmRSS:", `atol` starts after
// the colon, skips the blanks and stops at " kB", giving 5120.
long statusKiB(pid_t pid, const char *key)
{
    std::ifstream in(pid ? "/proc/" + std::to_string(pid) + "/status" : std::string("/proc/self/status"));
    const size_t n = std::strlen(key);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, n, key) == 0)
            return std::atol(line.c_str() + n);
    return -1;
}

bool parseCount(const char *text, int low, int *out, int high)
{
    char *end = nullptr;
    // `strtol` sets errno on overflow but never clears it, so an old error would reject a good
    // number.
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    // `end == text` catches text without digits and `*end` catches a tail such as "12x". The range
    // is checked as a long, before the narrowing to int, and `*out` keeps its old value on
    // failure.
    if (errno || end == text || *end || v < low || v > high)
        return false;
    *out = static_cast<int>(v);
    return true;
}

namespace {

// Forks `binary args` with `stdinFd` and `stdoutFd` as its stdin and stdout
// (-1: as they are) and its stderr written to `stderrPath` (empty: as it is).
// The child's pid, or -1.
pid_t spawn(const std::string &binary, const std::vector<std::string> &args, int stdinFd, int stdoutFd,
            const std::string &stderrPath)
{
    // Built before the fork: the child only redirects and execs.
    std::vector<char *> argv{const_cast<char *>(binary.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // The pipes are close-on-exec, but a descriptor made by `dup2` is not: the program keeps only
    // its standard streams, and no stray write end delays the end of file.
    if (stdinFd >= 0)
        ::dup2(stdinFd, STDIN_FILENO);
    if (stdoutFd >= 0)
        ::dup2(stdoutFd, STDOUT_FILENO);
    if (!stderrPath.empty()) {
        const int err = ::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
    }
    ::execv(binary.c_str(), argv.data());
    // Reached only when the exec failed. `_exit` skips the exit handlers and the stdio buffers
    // copied from the parent, which would otherwise be written twice; callers see 127 as an
    // ordinary failed exit.
    _exit(127);
}

void closePipe(int fds[2])
{
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace

bool runProcess(const std::string &binary, const std::vector<std::string> &args, const std::string *stdinText,
                const OutputSink &onOutput, rusage *usage)
{
    int in[2] = {-1, -1}, out[2];
    if (stdinText && ::pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        if (stdinText)
            closePipe(in);
        return false;
    }
    // Without `stdinText`, `in[0]` is still -1 and the child shares this process's stdin. The
    // parent must close its copy of `out[1]` afterwards, or the read loop would never meet the end
    // of file.
    const pid_t pid = spawn(binary, args, in[0], out[1], "");
    ::close(out[1]);
    bool wrote = true;
    if (stdinText) {
        ::close(in[0]);
        // Small enough for the pipe, so writing it before reading cannot block.
        wrote = pid > 0 && qv2tools::WriteAll(in[1], stdinText->data(), stdinText->size());
        ::close(in[1]);
    }
    char buf[1024];
    for (ssize_t n; pid > 0 && (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        onOutput(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    // `wait4` comes before the tests of `wrote` and the status, so a started child is reaped even
    // when the write to it failed.
    return pid > 0 && ::wait4(pid, &status, 0, usage) == pid && wrote && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Appends to `*output` without clearing it, and what came before a failure stays there.
bool runCapture(const std::string &binary, const std::vector<std::string> &args, const std::string *stdinText,
                std::string *output, rusage *usage)
{
    return runProcess(
        binary, args, stdinText, [output](const char *data, size_t size) { output->append(data, size); }, usage);
}

bool SimProcess::Start(const std::string &binary, const std::vector<std::string> &args, const std::string &alsoWaitFor)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    pid = spawn(binary, args, -1, out[1], errPath);
    ::close(out[1]);
    std::string text;
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    const char listening[] = "qv2-sim listening on 127.0.0.1:";
    bool sawAlso = alsoWaitFor.empty();
    // Ends early once both texts were seen. The 200 ms poll lets a silent child be checked against
    // the deadline, and the end of its output breaks out at once.
    while (pid > 0 && Clock::now() < deadline && !(port && sawAlso)) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 200) == 1) {
            char buf[512];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n <= 0)
                break;
            text.append(buf, static_cast<size_t>(n));
        }
        // The port counts once its line is whole.
        const char *at = std::strstr(text.c_str(), listening);
        // A read may end inside the number: "…:180" now and "84\n" next would give port 180.
        // `sizeof listening` counts the final null, hence the minus 1.
        if (at && std::strchr(at, '\n'))
            port = std::atoi(at + sizeof listening - 1);
        sawAlso = sawAlso || text.find(alsoWaitFor) != std::string::npos;
    }
    ::close(out[0]);
    if (port && sawAlso)
        return true;
    port = 0;
    Stop();
    return false;
}

std::string SimProcess::StderrText() const
{
    std::ifstream in(errPath);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void SimProcess::Stop()
{
    // Makes a second call harmless, such as the destructor's after a failed `Start`. It also keeps
    // -1 from `kill`, which would signal every process it may reach.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Zero means still running after 1000 waits of 10 ms. A child reaped in the loop gives -1
    // here, so its old pid is not signalled.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    pid = -1;
}

const char *builtSimBinary()
{
    return QV2_SIM_BINARY;
}

bool parseCommandLine(int argc, char **argv, const char *program, const char *usage, CommonOptions *common,
                      const OptionHandler &own)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Advances the loop's own `i`, so a value taken here is not read again as an option. With
        // no word left, `i` stays put.
        const std::function<const char *()> value = [&]() -> const char * {
            return i + 1 < argc ? argv[++i] : nullptr;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            std::exit(0);
        }
        const OptionUse use = own(arg, value);
        if (use == OptionUse::Taken)
            continue;
        if (use == OptionUse::Bad)
            return false;
        const char *v = nullptr;
        if (arg == "--sim" && (v = value())) {
            common->sim = v;
        } else if (arg == "--dir" && (v = value())) {
            common->dir = v;
        } else {
            std::fprintf(stderr, "%s: unknown or incomplete option %s\n", program, arg.c_str());
            return false;
        }
    }
    return true;
}

OptionUse takeCount(const std::vector<CountOption> &counts, const std::string &option,
                    const std::function<const char *()> &value)
{
    for (const CountOption &c : counts)
        if (option == c.name) {
            const char *v = value();
            // NotMine sends the option on to `parseCommandLine`, whose last branch reports it as
            // incomplete.
            if (!v)
                return OptionUse::NotMine;
            return parseCount(v, c.low, c.count, c.high) ? OptionUse::Taken : OptionUse::Bad;
        }
    return OptionUse::NotMine;
}

bool simBinaryUsable(const char *program, const std::string &sim)
{
    if (!sim.empty() && ::access(sim.c_str(), X_OK) == 0)
        return true;
    std::fprintf(stderr, "%s: no qv2-sim binary (give --sim PATH)\n", program);
    return false;
}

bool writeSimConfig(const char *program, const std::string &sim, const char *password, const std::string &path,
                    const std::function<std::string(const std::string &accountLines)> &configFor)
{
    std::string accountLines;
    // The password travels on stdin, so it does not appear in the child's argument list.
    const std::string passwordLine = std::string(password) + "\n";
    if (!runCapture(sim, {"--hash-password"}, &passwordLine, &accountLines) ||
        accountLines.find("password-sha256 = ") == std::string::npos) {
        std::fprintf(stderr, "%s: %s --hash-password failed\n", program, sim.c_str());
        return false;
    }
    std::ofstream out(path);
    out << configFor(accountLines);
    // A failed open or write leaves the stream in a failed state, and flushing first brings out
    // errors still hidden by buffering.
    if (!out.flush()) {
        std::fprintf(stderr, "%s: cannot write %s\n", program, path.c_str());
        return false;
    }
    return true;
}

bool TempDir::Make(const char *program, const std::string &parent, const char *name)
{
    const char *tmp = std::getenv("TMPDIR");
    path_ = (parent.empty() ? std::string(tmp && *tmp ? tmp : "/tmp") : parent) + "/" + name + "-XXXXXX";
    // `mkdtemp` replaces the six X's inside `path_` itself, so afterwards it holds the real name.
    made_ = ::mkdtemp(&path_[0]) != nullptr;
    if (!made_)
        std::fprintf(stderr, "%s: cannot make %s: %s\n", program, path_.c_str(), std::strerror(errno));
    return made_;
}

TempDir::~TempDir()
{
    if (!made_)
        return;
    // The error code overload reports failures without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace bench
