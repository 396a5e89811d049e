// idle_session_bench: what an open session that makes no call holds, in a
// process that keeps many of them (a connector with a session per user).
//
// N sessions are opened against qv2-sim on loopback in a fresh child process
// and left idle; the process's resident size and the bytes malloc has handed
// out are read before the opens and after them, per session.  Three kinds,
// each in a process of its own: plain sessions, copy-mode sessions that made
// no call yet, and copy-mode sessions after one call on a private context;
// with --tls also TLS sessions, trusting the system's CAs and a CA file.
//
// Not a test: it prints figures and a verdict and exits 0 whatever they are
// (1 when it cannot set up or a call fails, 2 for a bad command line).
#include "bench_support.h"
#include "qv2_client.h"

#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using bench::parseCount;
using bench::statusKiB;

constexpr double kTargetKiB = 100.0;
constexpr const char kUser[] = "idle";
constexpr const char kPassword[] = "idle session bench";
constexpr const char kJob[] = "IDLE-0001";

const char kUsage[] = "usage: idle_session_bench [--sessions N] [--tls] [--sim PATH] [--dir DIR]\n"
                      "  --sessions  sessions opened and left idle in each process (default 200)\n"
                      "  --tls       also TLS sessions (needs the openssl command; writes\n"
                      "              qvsslclient.ini beside this program while they run)\n"
                      "  --sim       the qv2-sim binary (default: the one built with this program)\n"
                      "  --dir       where the temporary directory goes (default $TMPDIR or /tmp)\n"
                      "Each kind (plain, copy mode unused, copy mode after one call) runs in a\n"
                      "process of its own; the verdict compares the resident KiB per plain idle\n"
                      "session with a target of 100.\n";

struct Options : bench::CommonOptions {
    int sessions = 200;
    bool tls = false;
};

bool parseArgs(int argc, char **argv, Options *o)
{
    const std::vector<bench::CountOption> counts = {{"--sessions", 1, &o->sessions, 100000}};
    return bench::parseCommandLine(argc, argv, "idle_session_bench", kUsage, o,
                                   [&](const std::string &arg, const std::function<const char *()> &value) {
                                       if (arg == "--tls") {
                                           o->tls = true;
                                           return bench::OptionUse::Taken;
                                       }
                                       return bench::takeCount(counts, arg, value);
                                   });
}

// The kinds of session measured, each in a process of its own.
enum class Kind { Plain, CopyUnused, CopyUsed, TlsSystemCas, TlsCaFile };
const Kind kKinds[] = {Kind::Plain, Kind::CopyUnused, Kind::CopyUsed, Kind::TlsSystemCas, Kind::TlsCaFile};
constexpr int kPlainKinds = 3, kAllKinds = 5;
bool isTls(Kind k)
{
    return k == Kind::TlsSystemCas || k == Kind::TlsCaFile;
}

const char *kindName(Kind k)
{
    switch (k) {
    case Kind::Plain: return "plain";
    case Kind::CopyUnused: return "copy mode, no call";
    case Kind::CopyUsed: return "copy mode, one call";
    case Kind::TlsSystemCas: return "TLS, system CAs";
    case Kind::TlsCaFile: return "TLS, CA file";
    }
    return "?";
}

struct Memory {
    long rssKiB = 0;
    long long heapBytes = 0;
};

Memory measure()
{
    Memory m;
    m.rssKiB = statusKiB(0, "VmRSS:");
    const struct mallinfo2 info = ::mallinfo2();
    m.heapBytes = static_cast<long long>(info.uordblks + info.hblkhd);
    return m;
}

// ---- one kind, in a process of its own ----------------------------------------------

constexpr const char kChildFlag[] = "--child-idle";

bool openOne(const char *endpoint, Kind kind, QVSessionHandle *session)
{
    const bool copy = kind == Kind::CopyUnused || kind == Kind::CopyUsed;
    const QVResult r = QVOpenSession(endpoint, kUser, kPassword, "english", session, isTls(kind), copy);
    if (r != QV_OK) {
        std::fprintf(stderr, "idle_session_bench: QVOpenSession(%s): %s\n", endpoint, QVResultName(r));
        return false;
    }
    if (kind != Kind::CopyUsed)
        return true;
    QVJobInfo info; // runs on a private context in copy mode
    const QVResult got = QVGetJobInformation(*session, kJob, &info);
    if (got != QV_OK || std::strcmp(info.jobId, kJob)) {
        std::fprintf(stderr, "idle_session_bench: QVGetJobInformation(%s): %s\n", kJob, QVResultName(got));
        return false;
    }
    return true;
}

// argv: flag endpoint kind sessions.  Prints "RESULT rss_kib heap_bytes"
// for all the sessions together.
int childMain(int argc, char **argv)
{
    int kind = 0, count = 0;
    if (argc != 5 || !parseCount(argv[3], 0, &kind, kAllKinds - 1) || !parseCount(argv[4], 1, &count)) {
        std::fprintf(stderr, "idle_session_bench: bad child arguments\n");
        return 2;
    }
    const char *endpoint = argv[2];
    const Kind k = kKinds[kind];
    // One session opened and closed first: what the library sets up once
    // per process (its tables, the runtime's defaults) is not a session's.
    QVSessionHandle first = nullptr;
    if (!openOne(endpoint, k, &first))
        return 1;
    QVCloseSession(first);
    const Memory before = measure();
    std::vector<QVSessionHandle> sessions(static_cast<size_t>(count), nullptr);
    for (QVSessionHandle &s : sessions)
        if (!openOne(endpoint, k, &s))
            return 1;
    const Memory after = measure();
    for (QVSessionHandle s : sessions)
        QVCloseSession(s);
    const Memory closed = measure();
    std::printf("  %-20s %d sessions: RSS %+8.0f KiB, heap %+8.0f KiB; after the closes RSS %+8.0f KiB, heap "
                "%+8.0f KiB\n",
                kindName(k), count, static_cast<double>(after.rssKiB - before.rssKiB),
                static_cast<double>(after.heapBytes - before.heapBytes) / 1024.0,
                static_cast<double>(closed.rssKiB - before.rssKiB),
                static_cast<double>(closed.heapBytes - before.heapBytes) / 1024.0);
    std::printf("RESULT %ld %lld\n", after.rssKiB - before.rssKiB, after.heapBytes - before.heapBytes);
    return 0;
}

struct KindResult {
    bool ok = false;
    long rssKiB = 0;
    long long heapBytes = 0;
};

KindResult runKind(const std::string &endpoint, int kind, int sessions)
{
    KindResult res;
    std::string pending, result;
    const auto passLinesOn = [&](const char *data, size_t size) {
        pending.append(data, size);
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            const std::string line = pending.substr(0, nl + 1);
            if (line.compare(0, 7, "RESULT ") == 0)
                result = line;
            else
                std::fputs(line.c_str(), stdout);
        }
        std::fflush(stdout);
    };
    const std::vector<std::string> args = {kChildFlag, endpoint, std::to_string(kind), std::to_string(sessions)};
    if (!bench::runProcess(bench::kSelfExe, args, nullptr, passLinesOn))
        return res;
    res.ok = std::sscanf(result.c_str(), "RESULT %ld %lld", &res.rssKiB, &res.heapBytes) == 2;
    return res;
}

// A free port of 127.0.0.1 for the simulator's TLS service (it prints only
// its plain port in a form the launcher reads).
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

// The client configuration file the library reads beside the program that
// runs it, present while the TLS sessions run.
struct ClientConfigFile {
    std::string path;
    bool written = false;
    ~ClientConfigFile()
    {
        if (written)
            std::remove(path.c_str());
    }
    bool Write(const std::string &text)
    {
        std::ofstream out(path, std::ios::trunc);
        out << text;
        written = true;
        return static_cast<bool>(out);
    }
};

std::string selfDirectory()
{
    char buf[4096];
    const ssize_t n = ::readlink(bench::kSelfExe, buf, sizeof buf - 1);
    if (n <= 0)
        return std::string();
    const std::string exe(buf, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

std::string makeConfig(const std::string &accountLines)
{
    return "; generated by idle_session_bench\n[account " + std::string(kUser) + "]\n" + accountLines + "\n[job " +
           kJob + "]\nnumber = 1\nname = Idle bench job\nowner = " + kUser + "\ncreator = " + kUser +
           "\nworkflow = Offset CMYK\n";
}

int parentMain(const Options &o)
{
    if (!bench::simBinaryUsable("idle_session_bench", o.sim))
        return 1;
    bench::TempDir tempDir;
    if (!tempDir.Make("idle_session_bench", o.dir, "qv2-idlebench"))
        return 1;
    const std::string &root = tempDir.path();
    const std::string confPath = root + "/bench.conf";
    if (!bench::writeSimConfig("idle_session_bench", o.sim, kPassword, confPath, makeConfig))
        return 1;
    std::vector<std::string> simArgs = {"--config", confPath,    "--port",          "0",        "--upload-port",
                                        "0",        "--staging", root + "/staging", "--output", root + "/output"};
    const std::string cert = root + "/server.pem", key = root + "/server.key";
    int tlsPort = 0;
    ClientConfigFile clientConfig;
    if (o.tls) {
        clientConfig.path = selfDirectory() + "qvsslclient.ini";
        if (std::ifstream(clientConfig.path)) {
            std::fprintf(stderr, "idle_session_bench: %s exists already; --tls would replace it\n",
                         clientConfig.path.c_str());
            return 1;
        }
        const std::string make = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
                                 "-subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                 key + "' -out '" + cert + "' 2>/dev/null";
        tlsPort = freePort();
        if (std::system(make.c_str()) != 0 || !tlsPort) {
            std::fprintf(stderr, "idle_session_bench: no certificate for --tls (is openssl there?)\n");
            return 1;
        }
        // A TLS session keeps its connection: one serving thread each.
        simArgs.insert(simArgs.end(), {"--cert", cert, "--key", key, "--tls-port", std::to_string(tlsPort), "--threads",
                                       std::to_string(o.sessions + 4)});
    }
    bench::SimProcess sim;
    sim.errPath = root + "/sim.err";
    if (!sim.Start(o.sim, simArgs)) {
        std::fprintf(stderr, "idle_session_bench: qv2-sim did not start:\n%s", sim.StderrText().c_str());
        return 1;
    }
    const std::string endpoint = "127.0.0.1:" + std::to_string(sim.port);
    std::printf("idle_session_bench: %d idle sessions per process against qv2-sim on %s\n", o.sessions,
                endpoint.c_str());
    std::printf("  RSS = VmRSS of the process; heap = bytes malloc has handed out and not had back\n");
    std::fflush(stdout);

    const int kinds = o.tls ? kAllKinds : kPlainKinds;
    KindResult results[kAllKinds];
    for (int k = 0; k < kinds; ++k) {
        const Kind kind = kKinds[k];
        if (isTls(kind)) {
            const std::string trust = kind == Kind::TlsCaFile ? "CA PEM=" + cert + "\n" : "Server Auth=0\n";
            if (!clientConfig.Write("[SSL Client]\n" + trust)) {
                std::fprintf(stderr, "idle_session_bench: cannot write %s\n", clientConfig.path.c_str());
                return 1;
            }
        }
        results[k] = runKind(isTls(kind) ? "127.0.0.1:" + std::to_string(tlsPort) : endpoint, k, o.sessions);
        if (!results[k].ok) {
            std::fprintf(stderr, "idle_session_bench: the %s sessions failed\n", kindName(kKinds[k]));
            return 1;
        }
    }
    sim.Stop();

    std::printf("\nper idle session:\n");
    for (int k = 0; k < kinds; ++k)
        std::printf("  %-20s RSS %7.1f KiB  heap %7.1f KiB\n", kindName(kKinds[k]),
                    static_cast<double>(results[k].rssKiB) / o.sessions,
                    static_cast<double>(results[k].heapBytes) / 1024.0 / o.sessions);
    const double plainKiB = static_cast<double>(results[0].rssKiB) / o.sessions;
    std::printf("verdict: %s (plain idle session %.1f KiB resident, target at most %.0f)\n",
                plainKiB <= kTargetKiB ? "meets target" : "MISSES target", plainKiB, kTargetKiB);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && !std::strcmp(argv[1], kChildFlag))
        return childMain(argc, argv);
    Options o;
    if (!parseArgs(argc, argv, &o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return parentMain(o);
}
