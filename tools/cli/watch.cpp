// qv2 watch and qv2 job process --wait: job-status callbacks followed until
// the jobs end (or Ctrl-C).
#include "cli.h"
#include "progress.h"
#include "text.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

namespace qv2cli {
namespace {

constexpr int kExitInterrupted = 130; // 128 + SIGINT, as shells report it
constexpr int kExitTimedOut = 75;     // EX_TEMPFAIL
// How often the jobs are also asked for directly: an event that never came
// (a listener that could not bind, a lost connection) does not leave the
// watch waiting for ever.
constexpr auto kPollEvery = std::chrono::seconds(5);
constexpr auto kWakeEvery = std::chrono::milliseconds(100); // looks at Ctrl-C

std::atomic<bool> gInterrupted{false};
extern "C" void OnInterrupt(int)
{
    gInterrupted.store(true);
}

// SIGINT and SIGTERM end the watch instead of the process while it lives.
class InterruptGuard {
public:
    InterruptGuard()
    {
        gInterrupted = false;
        struct sigaction sa = {};
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGTERM, &sa, &oldTerm_);
    }
    ~InterruptGuard()
    {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }

private:
    struct sigaction oldInt_ = {}, oldTerm_ = {};
};

// The events the library's delivery thread hands over, for the main thread.
struct Inbox {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<QVJobInfo> events;
};

// Runs on the library's delivery thread: nothing may be thrown through it.
void OnJobEvent(const QVJobInfo *info, void *user) noexcept
{
    try {
        Inbox &inbox = *static_cast<Inbox *>(user);
        std::lock_guard<std::mutex> hold(inbox.lock);
        inbox.events.push_back(*info);
        inbox.arrived.notify_one();
    } catch (...) {
    }
}

int TerminalWidth()
{
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1)
        return ws.ws_col - 1; // one column short of the edge: the cursor never wraps
    return 79;
}

std::string Printable(const char *text)
{
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
        out += *p >= 0x20 && *p < 0x7f ? static_cast<char>(*p) : '?';
    return out;
}

// Local time "HH:MM:SS.mmm" for the lines, UTC ISO 8601 for JSON.
std::string TimeText(bool json)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::tm tm{};
    if (json)
        gmtime_r(&tv.tv_sec, &tm);
    else
        localtime_r(&tv.tv_sec, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, json ? "%Y-%m-%dT%H:%M:%S" : "%H:%M:%S", &tm);
    char ms[8];
    std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(tv.tv_usec / 1000));
    return std::string(buf) + ms + (json ? "Z" : "");
}

struct Seen {
    bool ended = false;
    bool shown = false;
    int statusCode = 0, progress = 0;
    std::string message;
};

// Follows a set of jobs: registrations made, events shown, polls, the end.
class Follower {
public:
    Follower(const Context &ctx, QVSessionHandle s, bool bar) : ctx_(ctx), s_(s), bar_(bar) {}

    ~Follower() { Unregister(); }

    // Registers for each job; false after saying why.
    bool Register(const std::vector<std::string> &ids)
    {
        for (const std::string &id : ids) {
            if (jobs_.count(id))
                continue;
            const QVResult r = QVRegisterCB(s_, id.c_str(), QV_EVENT_JOBSTATUS_CHANGE, OnJobEvent, &inbox_);
            if (r != QV_OK) {
                Report(("watch " + id).c_str(), r);
                return false;
            }
            jobs_[id];
            registered_.push_back(id);
        }
        // Registered all the same when the listener found no free port: only the polls tell then.
        int port = 0;
        if (!registered_.empty() && QVGetCallbackPort(&port) == QV_OK && port == 0)
            Note("no callback port could be bound; polling every " + std::to_string(kPollEvery.count()) + " s");
        return true;
    }

    // The jobs as the server has them now; false (after saying why) when one cannot be read.
    bool Poll(bool mustSucceed)
    {
        for (auto &job : jobs_) {
            if (job.second.ended)
                continue;
            QVJobInfo info{};
            const QVResult r = QVGetJobInformation(s_, job.first.c_str(), &info);
            if (r != QV_OK) {
                if (mustSucceed) {
                    Report(("watch " + job.first).c_str(), r);
                    return false;
                }
                continue;
            }
            Show(info, false);
        }
        return true;
    }

    // Until every job ended, Ctrl-C, or `timeout` seconds (0: none).  The exit status.
    int Run(int timeout)
    {
        const auto start = std::chrono::steady_clock::now();
        auto nextPoll = start + kPollEvery;
        while (!AllEnded()) {
            if (gInterrupted)
                return Finish(kExitInterrupted, "interrupted");
            const auto now = std::chrono::steady_clock::now();
            if (timeout > 0 && now - start >= std::chrono::seconds(timeout))
                return Finish(kExitTimedOut, "timed out");
            if (now >= nextPoll) {
                Poll(false);
                nextPoll = now + kPollEvery;
                continue;
            }
            std::deque<QVJobInfo> batch;
            {
                std::unique_lock<std::mutex> hold(inbox_.lock);
                inbox_.arrived.wait_for(hold, kWakeEvery, [this] { return !inbox_.events.empty(); });
                batch.swap(inbox_.events);
            }
            for (const QVJobInfo &info : batch)
                Show(info, true);
        }
        return Finish(0, nullptr);
    }

    // The status code each job ended with.
    int EndCode(const std::string &id) const { return jobs_.at(id).statusCode; }

private:
    bool AllEnded() const
    {
        for (const auto &job : jobs_)
            if (!job.second.ended)
                return false;
        return true;
    }

    // An event (or a poll, shown only when it tells something new).
    void Show(const QVJobInfo &info, bool event)
    {
        auto found = jobs_.find(info.jobId);
        if (found == jobs_.end() || found->second.ended)
            return;
        Seen &seen = found->second;
        // Only what tells something new: a poll, or an event that repeats the last line, shows nothing.
        if (seen.shown && seen.statusCode == info.statusCode && seen.progress == info.progress &&
            seen.message == info.message)
            return;
        seen.shown = true;
        seen.statusCode = info.statusCode;
        seen.progress = info.progress;
        seen.message = info.message;
        seen.ended = !QVIsJobActive(s_, &info);
        const std::string status = QVJobStatusName(info.statusCode);
        if (bar_) {
            const std::string state = status + (info.message[0] ? ": " + Printable(info.message) : std::string());
            const std::string line = JobProgressLine(Printable(info.jobId), info.progress, state, TerminalWidth());
            const size_t clear = line.size() < drawn_ ? drawn_ - line.size() : 0;
            std::fprintf(stderr, "\r%s%s", line.c_str(), std::string(clear, ' ').c_str());
            std::fflush(stderr);
            drawn_ = line.size();
            return;
        }
        if (ctx_.global.json) {
            std::puts(JsonObject()
                          .Text("time", TimeText(true))
                          .Text("jobId", info.jobId)
                          .Int("statusCode", info.statusCode)
                          .Text("status", status)
                          .Int("progress", info.progress)
                          .Text("process", info.process)
                          .Text("message", info.message)
                          .Bool("active", !seen.ended)
                          .Text("source", event ? "event" : "poll")
                          .Str()
                          .c_str());
        } else {
            std::printf("%s  %s  %s  %d%%%s%s\n", TimeText(false).c_str(), DisplayText(info.jobId).c_str(),
                        status.c_str(), info.progress, info.message[0] ? "  " : "",
                        info.message[0] ? DisplayText(info.message).c_str() : "");
        }
        std::fflush(stdout);
    }

    int Finish(int status, const char *why)
    {
        if (bar_ && drawn_) {
            std::fputc('\n', stderr);
            drawn_ = 0;
        }
        if (why)
            Fail(status, std::string(ctx_.command->name) + ": " + why + " before every job ended");
        Unregister();
        return status;
    }

    void Unregister()
    {
        for (const std::string &id : registered_)
            (void)QVUnRegisterCB(s_, id.c_str(), QV_EVENT_JOBSTATUS_CHANGE);
        registered_.clear();
    }

    const Context &ctx_;
    QVSessionHandle s_;
    bool bar_;
    size_t drawn_ = 0;
    Inbox inbox_;
    std::map<std::string, Seen> jobs_;
    std::vector<std::string> registered_;
};

bool TimeoutOption(const Context &ctx, const Parsed &p, int &timeout, int &exitStatus)
{
    timeout = 0;
    const std::string *text = p.Value("max-wait");
    if (!text)
        return true;
    if (ParseInt(*text, timeout) && timeout > 0)
        return true;
    exitStatus = UsageError(ctx, "--max-wait needs a number of seconds above 0, not '" + *text + "'");
    return false;
}

// HOST, HOST:PORT, [HOST]:PORT or :PORT; an address with more than one ':'
// and no brackets is an IPv6 address without a port.
bool SplitHostPort(const std::string &text, std::string &host, int &port)
{
    port = 0;
    size_t colon = std::string::npos;
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':'))
            return false;
        host = text.substr(1, close - 1);
        colon = close + 1 < text.size() ? close + 1 : std::string::npos;
    } else {
        colon = text.find(':');
        if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos)
            colon = std::string::npos;
        host = text.substr(0, colon);
    }
    if (colon == std::string::npos)
        return true;
    return ParseInt(text.substr(colon + 1), port) && port > 0 && port <= 65535;
}

// --callback-address HOST[:PORT]: what the registrations announce.
bool CallbackAddressOption(const Context &ctx, const Parsed &p, int &exitStatus)
{
    const std::string *text = p.Value("callback-address");
    if (!text)
        return true;
    std::string host;
    int port = 0;
    if (SplitHostPort(*text, host, port) && QVSetCallbackAddress(host.c_str(), port) == QV_OK)
        return true;
    exitStatus = UsageError(ctx, "--callback-address needs HOST, HOST:PORT or [ADDRESS]:PORT, not '" + *text + "'");
    return false;
}

} // namespace

int RunWatch(Context &ctx, const Parsed &p)
{
    if (p.positional.empty())
        return UsageError(ctx, "name at least one job");
    int timeout = 0, rc = 0;
    if (!TimeoutOption(ctx, p, timeout, rc) || !CallbackAddressOption(ctx, p, rc))
        return rc;
    return WithSession(ctx, [&](QVSessionHandle s) {
        InterruptGuard guard;
        Follower follower(ctx, s, false);
        // Registered before the first look, so that no change falls between the two.
        if (!follower.Register(p.positional) || !follower.Poll(true))
            return 1;
        return follower.Run(timeout);
    });
}

int RunJobProcess(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    int timeout = 0, rc = 0;
    if (!TimeoutOption(ctx, p, timeout, rc))
        return rc;
    if (!p.Has("wait") && (p.Has("max-wait") || p.Has("callback-address")))
        return UsageError(ctx, std::string("--") + (p.Has("max-wait") ? "max-wait" : "callback-address") +
                                   " goes with --wait");
    if (!CallbackAddressOption(ctx, p, rc))
        return rc;
    return WithSession(ctx, [&](QVSessionHandle s) {
        if (!p.Has("wait")) {
            const QVResult r = QVProcessJob(s, id.c_str());
            if (r != QV_OK)
                return Report(("process " + id).c_str(), r);
            if (ctx.global.json)
                std::puts(JsonObject()
                              .Text("jobId", id)
                              .Text("action", "process")
                              .Text("result", QVResultName(r))
                              .Str()
                              .c_str());
            else
                Confirm("started processing " + DisplayText(id.c_str()), r);
            return 0;
        }
        InterruptGuard guard;
        // The bar on a terminal; else the lines (or JSON lines) of qv2 watch.
        Follower follower(ctx, s, !ctx.global.json && isatty(STDERR_FILENO) && ShowProgress());
        if (!follower.Register({id}))
            return 1;
        const QVResult r = QVProcessJob(s, id.c_str());
        if (r != QV_OK)
            return Report(("process " + id).c_str(), r);
        if (!follower.Poll(true))
            return 1;
        const int status = follower.Run(timeout);
        if (status != 0)
            return status;
        const int code = follower.EndCode(id);
        if (!ctx.global.json)
            std::printf("process %s: %s\n", DisplayText(id.c_str()).c_str(), QVJobStatusName(code));
        return code == 1 ? 0 : 1; // anything but "done" (failed, cancelled, stopped) is a failure
    });
}

} // namespace qv2cli
