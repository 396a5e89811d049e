// callback_bench: job-status callbacks from one server connection into the
// caller's function, on loopback.
//
// The library registers two callbacks with qv2-sim (which learns the
// listener's port from it), then this program plays the server: it sends
// ExecuteCallBack with the generated client call on one kept-alive
// connection straight to the library's listener, and measures
//   1. throughput: N events back to back, first send to last callback,
//      against the same sender sending as many to a raw gSOAP server of
//      ExecuteCallBack in this process (bench/raw/callback_server.h: the
//      generated soap_serve, a handler that does nothing), first send to
//      last answer, the two in turns by blocks; the ratio of the two, and
//      the connections each took;
//   2. latency: one event at a time, from just before the send to the
//      callback's entry (median, 99th percentile), and the sender's answer time;
//   3. a slow callback (it sleeps) registered beside the fast one: every
//      tenth event goes to it; the sender's answer time with it against
//      without it shows whether the listener and the sender are held up;
//   4. trickling senders: with three connections that send a request a byte
//      a second, one event at a time on a connection of its own, send to
//      callback, against the same without them;
//   5. refused senders: with twenty connections from an address that is not
//      allowed (127.0.0.2), open and sending nothing, the same again, and
//      how long the listener takes to refuse each.
//
// Not a test: it prints figures and a verdict and exits 0 whatever they are
// (1 when it cannot set up or a send fails, 2 for a bad command line).
#include "bench_support.h"
#include "qv2_client.h"
#include "raw/callback_server.h"

#include "protocol/transport.h"
#include "soapH.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using bench::Clock;

constexpr double kTargetRatio = 0.8; // callbacks/s against the raw server's answers/s
constexpr double kTargetP99Ms = 1.0;
constexpr double kTargetBesideTricklersMs = 2000;
constexpr double kTargetBesideRefusedMs = 100;
constexpr int kTricklers = 3;
constexpr int kStrangers = 20;
constexpr char kStranger[] = "127.0.0.2"; // on loopback, but neither announced to nor allowed
constexpr char kFastJob[] = "BENCH-FAST";
constexpr char kSlowJob[] = "BENCH-SLOW";

const char kUsage[] =
    "usage: callback_bench [--events N] [--rounds N] [--latency N] [--slow N] [--slow-ms MS] [--fresh N] [--quick]\n"
    "                      [--sim PATH] [--dir DIR]\n"
    "  --events   events sent back to back for the throughput (default 50000), as many to the raw server\n"
    "  --rounds   blocks the throughput's events are sent in, to the raw server and the library in turns\n"
    "             (default 10)\n"
    "  --latency  events sent one at a time for the latency (default 5000)\n"
    "  --slow     events of the run beside the slow callback, every tenth to it (default 2000)\n"
    "  --slow-ms  how long the slow callback sleeps (default 20)\n"
    "  --fresh    events on connections of their own beside tricklers and refused senders (default 20)\n"
    "  --quick    a smoke run: 2000 events in 2 rounds, 300 one at a time, 200 beside the slow callback, 5 fresh\n"
    "  --sim      the qv2-sim binary (default: the one built with this program)\n"
    "  --dir      where the temporary directory goes (default $TMPDIR or /tmp)\n"
    "Later options win over earlier ones.  The library's listener takes the first free\n"
    "port of 18084-18094: run no other listener at the same time.\n";

struct Options : bench::CommonOptions {
    int events = 50000;
    int latency = 5000;
    int slow = 2000;
    int slowMs = 20;
    int fresh = 20;
    int rounds = 10;
};

bool parseArgs(int argc, char **argv, Options *o)
{
    const std::vector<bench::CountOption> counts = {{"--events", 1, &o->events}, {"--latency", 1, &o->latency},
                                                    {"--slow", 10, &o->slow},    {"--slow-ms", 1, &o->slowMs},
                                                    {"--fresh", 1, &o->fresh},   {"--rounds", 1, &o->rounds}};
    const auto own = [&](const std::string &arg, const std::function<const char *()> &value) {
        if (arg == "--quick") {
            o->events = 2000;
            o->latency = 300;
            o->slow = 200;
            o->fresh = 5;
            o->rounds = 2;
            return bench::OptionUse::Taken;
        }
        return bench::takeCount(counts, arg, value);
    };
    return bench::parseCommandLine(argc, argv, "callback_bench", kUsage, o, own);
}

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The q-quantile of `values` (sorted here), in the values' unit.
double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())));
    return values[at];
}

// What the callbacks record: the time each event (by its job number) came in.
struct Arrivals {
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Clock::time_point> at;
    std::vector<char> seen;
    long count = 0;
    int slowMs = 20;
    std::atomic<long> slowCalls{0};

    void Reset(size_t n)
    {
        std::lock_guard<std::mutex> hold(lock);
        at.assign(n, Clock::time_point());
        seen.assign(n, 0);
        count = 0;
    }
    void Record(int number)
    {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> hold(lock);
        if (number >= 0 && static_cast<size_t>(number) < at.size() && !seen[static_cast<size_t>(number)]) {
            at[static_cast<size_t>(number)] = now;
            seen[static_cast<size_t>(number)] = 1;
            ++count;
            arrived.notify_all();
        }
    }
    // Waits until `n` events came, or `limit` passed; whether they all did.
    bool WaitFor(long n, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> hold(lock);
        return arrived.wait_for(hold, limit, [&] { return count >= n; });
    }
};

void onFast(const QVJobInfo *info, void *user)
{
    static_cast<Arrivals *>(user)->Record(info->jobNumber);
}

void onSlow(const QVJobInfo *info, void *user)
{
    Arrivals &a = *static_cast<Arrivals *>(user);
    std::this_thread::sleep_for(std::chrono::milliseconds(a.slowMs));
    ++a.slowCalls;
    a.Record(info->jobNumber);
}

// The server's side: ExecuteCallBack on one kept-alive connection.
class Sender {
public:
    explicit Sender(int port) : endpoint_("http://127.0.0.1:" + std::to_string(port))
    {
        soap_ = soap_new();
        qv::ApplyWireForm(soap_);
        soap_set_imode(soap_, SOAP_IO_KEEPALIVE);
        soap_set_omode(soap_, SOAP_IO_KEEPALIVE);
        // Each request is written once into memory and sent with its length,
        // instead of counted in a first pass and written in a second.
        soap_set_omode(soap_, SOAP_IO_STORE);
        soap_->http_version = "1.1";
        soap_->recv_timeout = 60; // a listener that never answers fails the run, not hangs it
        soap_->send_timeout = 60;
        soap_->user = this;
        open_ = soap_->fopen;
        soap_->fopen = [](struct soap *s, const char *endpoint, const char *host, int port) {
            Sender &self = *static_cast<Sender *>(s->user);
            ++self.connections_;
            return self.open_(s, endpoint, host, port);
        };
    }
    ~Sender()
    {
        soap_destroy(soap_);
        soap_end(soap_);
        soap_free(soap_);
    }

    // One event for `job` numbered `number`; false (after saying why) when it failed.
    bool Send(const char *job, int number)
    {
        qv2__JobRecord r;
        soap_default_qv2__JobRecord(soap_, &r);
        r.jobnumber = number;
        r.jobid = const_cast<char *>(job);
        r.status = const_cast<char *>("1");
        r.progress = number % 101;
        r.message = const_cast<char *>("Processing");
        int dummy = -1;
        const int rc = soap_call_qv2__ExecuteCallBack(soap_, endpoint_.c_str(), nullptr, 0, r, &dummy);
        if (rc != SOAP_OK) {
            std::fprintf(stderr, "callback_bench: ExecuteCallBack %d failed: ", number);
            soap_print_fault(soap_, stderr);
        }
        soap_end(soap_);
        return rc == SOAP_OK;
    }
    long Connections() const { return connections_; }

private:
    std::string endpoint_;
    struct soap *soap_;
    SOAP_SOCKET (*open_)(struct soap *, const char *, const char *, int) = nullptr;
    long connections_ = 0;
};

// A raw connection to the listener from `source` (numeric IPv4, "" for
// any), for senders that misbehave.
class RawConnection {
public:
    RawConnection(int port, const char *source)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0)
            return;
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        if (*source) {
            inet_pton(AF_INET, source, &a.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
                Close();
        }
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            Close();
    }
    ~RawConnection() { Close(); }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    bool Connected() const { return fd_ >= 0; }
    bool Send(char byte) { return fd_ >= 0 && ::send(fd_, &byte, 1, MSG_NOSIGNAL) == 1; }
    // Waits (at most `limitMs`) until the listener has closed the connection
    // (all it sent read); whether it did.
    bool WaitClosed(int limitMs)
    {
        char buf[4096];
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(limitMs);
        while (fd_ >= 0 && Clock::now() < end) {
            pollfd p = {fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0 && ::recv(fd_, buf, sizeof buf, 0) <= 0)
                return true;
        }
        return false;
    }

private:
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};

// Events 0 to n-1, each on a connection of its own: send to callback, in ms
// (sorted); fewer when one did not reach the callback within a minute.
std::vector<double> freshEvents(int port, Arrivals &arrivals, int n)
{
    std::vector<double> times;
    arrivals.Reset(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const Clock::time_point t0 = Clock::now();
        Sender fresh(port);
        if (!fresh.Send(kFastJob, i) || !arrivals.WaitFor(i + 1, std::chrono::milliseconds(60000)))
            break;
        times.push_back(ms(arrivals.at[static_cast<size_t>(i)] - t0));
    }
    std::sort(times.begin(), times.end());
    return times;
}

void printFresh(const char *what, const std::vector<double> &times, int n)
{
    if (static_cast<int>(times.size()) < n) {
        std::printf("%s: only %zu of %d events reached the callback within a minute each\n", what, times.size(), n);
        return;
    }
    std::printf("%s: %d events, send to callback median %.3f ms, max %.3f ms\n", what, n, quantile(times, 0.5),
                quantile(times, 1.0));
}

// The port the library announced, as the simulator logged the registration.
int announcedPort(const bench::SimProcess &sim)
{
    const std::regex re("RegisterForEvent session=[0-9]+ ok job=" + std::string(kFastJob) +
                        " event=0 listener=[^ ]*:([0-9]+) ");
    for (int i = 0; i < 500; ++i) {
        std::smatch m;
        const std::string text = sim.StderrText();
        if (std::regex_search(text, m, re))
            return std::stoi(m[1].str());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

struct AnswerTimes {
    std::vector<double> ms;
    double median() const { return quantile(ms, 0.5); }
    double p99() const { return quantile(ms, 0.99); }
};

int run(const Options &o)
{
    if (!bench::simBinaryUsable("callback_bench", o.sim))
        return 1;
    bench::TempDir dir;
    if (!dir.Make("callback_bench", o.dir, "callback-bench"))
        return 1;
    bench::SimProcess sim;
    sim.errPath = dir.path() + "/sim.err";
    const std::string source = QV2_SOURCE_DIR;
    if (!sim.Start(o.sim, {"--config", source + "/tools/sim/example.conf", "--port", "0", "--upload-port", "0",
                           "--verbose"})) {
        std::fprintf(stderr, "callback_bench: qv2-sim did not start: %s\n", sim.StderrText().c_str());
        return 1;
    }
    std::string password;
    {
        FILE *f = std::fopen((source + "/tools/sim/demo-password.txt").c_str(), "r");
        char line[256] = {};
        if (f && std::fgets(line, sizeof line, f))
            password = line;
        if (f)
            std::fclose(f);
        while (!password.empty() && (password.back() == '\n' || password.back() == '\r'))
            password.pop_back();
    }
    const std::string server = "127.0.0.1:" + std::to_string(sim.port);
    QVSessionHandle h = nullptr;
    if (QVOpenSession(server.c_str(), "demo", password.c_str(), "", &h, false, false) != QV_OK) {
        std::fprintf(stderr, "callback_bench: cannot log in to qv2-sim at %s\n", server.c_str());
        return 1;
    }
    Arrivals arrivals;
    arrivals.slowMs = o.slowMs;
    if (QVRegisterCB(h, kFastJob, QV_EVENT_JOBSTATUS_CHANGE, onFast, &arrivals) != QV_OK ||
        QVRegisterCB(h, kSlowJob, QV_EVENT_JOBSTATUS_CHANGE, onSlow, &arrivals) != QV_OK) {
        std::fprintf(stderr, "callback_bench: QVRegisterCB failed\n");
        return 1;
    }
    const int port = announcedPort(sim);
    if (!port) {
        std::fprintf(stderr, "callback_bench: the library announced no listener port (all of 18084-18094 busy?)\n%s",
                     sim.StderrText().c_str());
        return 1;
    }
    std::printf("callback_bench: library listener on 127.0.0.1:%d, the sender is this program (gSOAP client, "
                "one kept-alive connection)\n",
                port);
    std::unique_ptr<Sender> kept(new Sender(port));
    Sender &sender = *kept;

    // 1. Throughput, in rounds: each sends a block of the events to the raw
    //    server and a block to the library's listener, in turns (which goes
    //    first alternates), so that both meet the same load of a shared
    //    machine.  A library block lasts from its first send to its last
    //    callback; the next block begins after it.
    rawcb_bench::RawCallbackServer raw;
    const int rawPort = raw.Start();
    if (!rawPort) {
        std::fprintf(stderr, "callback_bench: the raw reference server did not start\n");
        return 1;
    }
    std::unique_ptr<Sender> toRaw(new Sender(rawPort));
    const long connectionsBefore = sender.Connections();
    Clock::duration rawTime{}, libraryTime{}, librarySending{};
    const int rounds = std::min(o.rounds, o.events); // each block has an event
    int sentSoFar = 0;
    for (int round = 0; round < rounds; ++round) {
        const int block = (o.events - sentSoFar) / (rounds - round);
        sentSoFar += block;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == (round % 2 == 0)) {
                const Clock::time_point t0 = Clock::now();
                for (int i = 0; i < block; ++i)
                    if (!toRaw->Send(kFastJob, i))
                        return 1;
                rawTime += Clock::now() - t0;
                continue;
            }
            arrivals.Reset(static_cast<size_t>(block));
            const Clock::time_point t0 = Clock::now();
            for (int i = 0; i < block; ++i)
                if (!sender.Send(kFastJob, i))
                    return 1;
            librarySending += Clock::now() - t0;
            if (!arrivals.WaitFor(block, std::chrono::milliseconds(30000))) {
                std::fprintf(stderr, "callback_bench: %ld of %d events reached the callback\n", arrivals.count, block);
                return 1;
            }
            libraryTime += *std::max_element(arrivals.at.begin(), arrivals.at.end()) - t0;
        }
    }
    const long rawConnections = toRaw->Connections();
    toRaw.reset();
    raw.Stop();
    if (raw.Requests() != o.events) {
        std::fprintf(stderr, "callback_bench: the raw server answered %ld of %d events\n", raw.Requests(), o.events);
        return 1;
    }
    const double rawPerSecond = o.events / bench::seconds(rawTime);
    const double perSecond = o.events / bench::seconds(libraryTime);
    std::printf("raw gSOAP server (soap_serve, 1 thread, a handler that does nothing): %d events in %.3f s: "
                "%.0f answers/s, %ld connections\n",
                o.events, bench::seconds(rawTime), rawPerSecond, rawConnections);
    std::printf("throughput: %d events in %.3f s: %.0f callbacks/s (sending took %.3f s, %ld connections)\n", o.events,
                bench::seconds(libraryTime), perSecond, bench::seconds(librarySending),
                sender.Connections() - connectionsBefore);
    const double ratio = perSecond / rawPerSecond;
    std::printf("ratio: library callbacks/s against raw answers/s: %.2f (%d rounds, the two in turns)\n", ratio,
                rounds);

    // 2. Latency, one event at a time.
    arrivals.Reset(static_cast<size_t>(o.latency));
    std::vector<double> latency;
    AnswerTimes alone; // answers to the one-at-a-time events
    for (int i = 0; i < o.latency; ++i) {
        const Clock::time_point t0 = Clock::now();
        if (!sender.Send(kFastJob, i))
            return 1;
        alone.ms.push_back(ms(Clock::now() - t0));
        if (!arrivals.WaitFor(i + 1, std::chrono::milliseconds(5000))) {
            std::fprintf(stderr, "callback_bench: event %d did not reach the callback\n", i);
            return 1;
        }
        latency.push_back(ms(arrivals.at[static_cast<size_t>(i)] - t0));
    }
    const double median = quantile(latency, 0.5), p99 = quantile(latency, 0.99);
    std::printf("latency: send to callback over %d events: median %.3f ms, p99 %.3f ms, max %.3f ms\n", o.latency,
                median, p99, quantile(latency, 1.0));
    std::printf("answer time, one at a time: median %.3f ms, p99 %.3f ms\n", alone.median(), alone.p99());

    // 3. Back to back, the fast callback only, then beside the slow one:
    //    every tenth event goes to it.  Only the slow callback differs.
    AnswerTimes fastOnly, beside;
    double sendingMs = 0, deliveredMs = 0;
    const long slowEvents = o.slow / 10;
    for (int withSlow = 0; withSlow < 2; ++withSlow) {
        AnswerTimes &times = withSlow ? beside : fastOnly;
        arrivals.Reset(static_cast<size_t>(o.slow));
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < o.slow; ++i) {
            const Clock::time_point t0 = Clock::now();
            if (!sender.Send(withSlow && i % 10 == 9 ? kSlowJob : kFastJob, i))
                return 1;
            times.ms.push_back(ms(Clock::now() - t0));
        }
        sendingMs = ms(Clock::now() - start);
        const auto drainLimit = std::chrono::milliseconds(10000 + slowEvents * o.slowMs * 2);
        if (!arrivals.WaitFor(o.slow, drainLimit)) {
            std::fprintf(stderr, "callback_bench: %ld of %d events reached their callbacks\n", arrivals.count, o.slow);
            return 1;
        }
        deliveredMs = ms(*std::max_element(arrivals.at.begin(), arrivals.at.end()) - start);
    }
    std::printf("answer time, %d events back to back, fast callback only: median %.3f ms, p99 %.3f ms\n", o.slow,
                fastOnly.median(), fastOnly.p99());
    std::printf("answer time, %d events back to back, %ld of them to a slow callback sleeping %d ms: median %.3f ms, "
                "p99 %.3f ms; all sent after %.0f ms, all delivered after %.0f ms\n",
                o.slow, slowEvents, o.slowMs, beside.median(), beside.p99(), sendingMs, deliveredMs);

    kept.reset(); // its kept-alive connection goes

    // 4. Trickling senders, against events on fresh connections alone.
    const std::vector<double> freshAlone = freshEvents(port, arrivals, o.fresh);
    std::vector<double> besideTricklers;
    {
        std::atomic<bool> stop{false};
        std::vector<std::unique_ptr<RawConnection>> tricklers;
        std::vector<std::thread> threads;
        for (int t = 0; t < kTricklers; ++t) {
            tricklers.emplace_back(new RawConnection(port, ""));
            if (!tricklers.back()->Connected()) {
                std::fprintf(stderr, "callback_bench: cannot connect a trickling sender\n");
                return 1;
            }
        }
        const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                                    "Content-Length: 600\r\n\r\n<?xml version=\"1.0\"?>";
        for (auto &t : tricklers)
            threads.emplace_back([&, c = t.get()] {
                for (size_t i = 0; !stop && c->Send(request[i % request.size()]); ++i)
                    for (int wait = 0; wait < 100 && !stop; ++wait)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // each is being served
        besideTricklers = freshEvents(port, arrivals, o.fresh);
        stop = true;
        for (std::thread &t : threads)
            t.join();
    }
    printFresh("fresh connections alone", freshAlone, o.fresh);
    printFresh("beside 3 trickling senders (a byte a second)", besideTricklers, o.fresh);

    // 5. Refused senders: all connected at once, then the events.
    std::vector<double> refusals, besideRefused;
    {
        std::vector<std::unique_ptr<RawConnection>> strangers;
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kStrangers; ++i) {
            strangers.emplace_back(new RawConnection(port, kStranger));
            if (!strangers.back()->Connected()) {
                std::fprintf(stderr, "callback_bench: cannot connect from %s\n", kStranger);
                return 1;
            }
        }
        besideRefused = freshEvents(port, arrivals, o.fresh);
        for (auto &c : strangers)
            if (c->WaitClosed(15000))
                refusals.push_back(ms(Clock::now() - t0));
        std::sort(refusals.begin(), refusals.end());
    }
    printFresh("beside 20 refused senders (connected, sending nothing)", besideRefused, o.fresh);
    std::printf("refused senders: %zu of %d closed by the listener within 15 s, the last %.3f ms after they "
                "connected\n",
                refusals.size(), kStrangers, refusals.empty() ? 0.0 : refusals.back());

    QVUnRegisterCB(h, kFastJob, QV_EVENT_JOBSTATUS_CHANGE);
    QVUnRegisterCB(h, kSlowJob, QV_EVENT_JOBSTATUS_CHANGE);
    QVCloseSession(h);

    // The sender is held up when its answers wait for the slow callback: then
    // their p99 reaches the sleep, and sending takes as long as delivering.
    const bool fastEnough = ratio >= kTargetRatio;
    const bool quickEnough = p99 < kTargetP99Ms;
    const bool notHeldUp = beside.p99() < o.slowMs / 2.0;
    const bool tricklersHarmless = static_cast<int>(besideTricklers.size()) == o.fresh &&
                                   quantile(besideTricklers, 1.0) < kTargetBesideTricklersMs;
    const bool refusedHarmless =
        static_cast<int>(besideRefused.size()) == o.fresh && quantile(besideRefused, 1.0) < kTargetBesideRefusedMs;
    std::printf("targets: ratio to raw %.2f %s %.2f; p99 %.3f ms %s %.1f ms; answer p99 beside the slow callback "
                "%.3f ms against %.3f ms without it: %s\n",
                ratio, fastEnough ? ">=" : "<", kTargetRatio, p99, quickEnough ? "<" : ">=", kTargetP99Ms, beside.p99(),
                fastOnly.p99(), notHeldUp ? "not held up" : "HELD UP");
    std::printf("targets: beside trickling senders max %.3f ms %s %.0f ms (fresh connections alone: max %.3f ms); "
                "beside refused senders max %.3f ms %s %.0f ms\n",
                quantile(besideTricklers, 1.0), tricklersHarmless ? "<" : "NOT <", kTargetBesideTricklersMs,
                quantile(freshAlone, 1.0), quantile(besideRefused, 1.0), refusedHarmless ? "<" : "NOT <",
                kTargetBesideRefusedMs);
    std::printf("verdict: %s\n", fastEnough && quickEnough && notHeldUp && tricklersHarmless && refusedHarmless
                                     ? "meets targets"
                                     : "MISSES targets");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parseArgs(argc, argv, &o))
        return 2;
    return run(o);
}
