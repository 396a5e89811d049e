// What the benchmarks share: qv2-sim as a child process, running a program
// (or this one again, in a child mode) to its end, /proc figures, units, and
// the command-line options every benchmark takes.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d);
double mibOfKiB(long kib);
double mibOfBytes(long long bytes);

// A "Key:  123 kB" line of /proc/PID/status (pid 0: this process), in KiB; -1
// when there is none.  `key` includes its colon: "VmRSS:", "VmHWM:".
long statusKiB(pid_t pid, const char *key);

// The largest count a benchmark option takes.
constexpr int kCountLimit = 100000000;

// A whole decimal number from `low` to `high`, nothing after it.
bool parseCount(const char *text, int low, int *out, int high = kCountLimit);

// ---- child processes ---------------------------------------------------------------

// The path that runs this program again (for a benchmark's child mode).
constexpr char kSelfExe[] = "/proc/self/exe";

// Gets a child's stdout a block at a time, as it comes.
using OutputSink = std::function<void(const char *data, size_t size)>;

// Runs `binary args` to its end, its stdout handed to `onOutput` and, when
// `stdinText` is given, that text on its stdin (it must fit in a pipe: a
// short line does).  True when it exited 0; its resource use in *usage when
// asked.
bool runProcess(const std::string &binary, const std::vector<std::string> &args, const std::string *stdinText,
                const OutputSink &onOutput, rusage *usage = nullptr);

// The same, its stdout collected in *output.
bool runCapture(const std::string &binary, const std::vector<std::string> &args, const std::string *stdinText,
                std::string *output, rusage *usage = nullptr);

// qv2-sim as a child process: its stdout read for its listening lines, its
// stderr written to `errPath`.  Stopped when the object goes.
struct SimProcess {
    pid_t pid = -1;
    int port = 0;        // of the main service, from "qv2-sim listening on 127.0.0.1:PORT"
    std::string errPath; // set before Start

    SimProcess() = default;
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;
    ~SimProcess() { Stop(); }

    // Starts `binary args` and waits (at most 15 s) for its listening line
    // and, when `alsoWaitFor` is not empty, for that text in its output too.
    // False when it did not get there: it is stopped then, and StderrText()
    // says why.
    bool Start(const std::string &binary, const std::vector<std::string> &args, const std::string &alsoWaitFor = "");

    // What it wrote to its stderr.
    std::string StderrText() const;

    // SIGTERM; SIGKILL when it has not exited 10 s later.
    void Stop();
};

// ---- the command line ----------------------------------------------------------------

// The qv2-sim built with the benchmarks; empty when there was none to build.
const char *builtSimBinary();

// The options every benchmark takes besides its own.
struct CommonOptions {
    std::string sim = builtSimBinary(); // --sim PATH: the qv2-sim binary
    std::string dir;                    // --dir DIR: where the temporary directory goes
};

// What a benchmark's own option handler says of one option.
enum class OptionUse {
    Taken,   // one of its own, with a good value
    Bad,     // one of its own, with a wrong value (the handler may say why)
    NotMine, // not one of its own, or its value is missing
};

// Gets each option with a function that takes the word after it as its value
// (null when there is none).
using OptionHandler = std::function<OptionUse(const std::string &option, const std::function<const char *()> &value)>;

// Goes through argv: --help or -h prints `usage` and exits 0; `own` is asked
// about every other option before --sim and --dir.  False when an option is
// bad, or unknown or incomplete (then said on stderr after "`program`: ").
bool parseCommandLine(int argc, char **argv, const char *program, const char *usage, CommonOptions *common,
                      const OptionHandler &own);

// An option that sets a count: its name, the least and the largest value it
// takes, and where the count goes.
struct CountOption {
    const char *name;
    int low;
    int *count;
    int high = kCountLimit;
};

// What an option handler says of `option` when `counts` are among its own:
// Taken or Bad when it is one of them with a value, else NotMine.
OptionUse takeCount(const std::vector<CountOption> &counts, const std::string &option,
                    const std::function<const char *()> &value);

// ---- the run's setting ---------------------------------------------------------------

// True when `sim` is an executable file; else says so on stderr, after "`program`: ".
bool simBinaryUsable(const char *program, const std::string &sim);

// Writes to `path` a configuration of qv2-sim: what `configFor` makes of the
// account lines for `password` that `sim --hash-password` printed.  False,
// after saying why on stderr after "`program`: ", when it cannot.
bool writeSimConfig(const char *program, const std::string &sim, const char *password, const std::string &path,
                    const std::function<std::string(const std::string &accountLines)> &configFor);

// A fresh directory of the run's own, removed with all in it when the object goes.
class TempDir {
public:
    TempDir() = default;
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    ~TempDir();

    // Makes "`name`-XXXXXX" under `parent` (empty: $TMPDIR, else /tmp); false,
    // after saying why on stderr after "`program`: ", when it cannot.
    bool Make(const char *program, const std::string &parent, const char *name);

    const std::string &path() const { return path_; }

private:
    std::string path_;
    bool made_ = false;
};

} // namespace bench
