// qv2-sim: a workflow server simulator for developing and testing qv2_client.
#include "tools/sim/config.h"
#include "tools/sim/events_service.h"
#include "tools/sim/password.h"
#include "tools/sim/server.h"
#include "tools/sim/service.h"
#include "tools/sim/text.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// Server::Run polls this flag through its door loop, which wakes at least every 100 ms, so the
// handler need not wake any thread itself. Nothing here resets it, so a stop request is final.
std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

// Only stores the flag, because a signal can interrupt code that holds a lock or is allocating.
// The real shutdown happens on the normal path, when Run returns and main's objects are destroyed.
extern "C" void onSignal(int)
{
    g_stop.store(true);
}

// Goes to stderr after a command line error and to stdout for --help. The defaults in the text are
// written by hand, so a change in Options or in a range below has to be repeated here.
const char kUsage[] = "usage: qv2-sim [options]\n"
                      "  --config FILE        accounts and jobs (INI style, see tools/sim/example.conf)\n"
                      "  --bind ADDR          address to listen on (default 127.0.0.1)\n"
                      "  --port N             plain HTTP port (default 18081; 0 = ephemeral)\n"
                      "  --tls-port N         TLS port (default 18082), used only with --cert and --key\n"
                      "  --cert PEM           server certificate (chain)\n"
                      "  --key PEM            server private key (not encrypted)\n"
                      "  --upload-port N      upload service port (default 18083; 0 = off)\n"
                      "  --staging DIR        where uploads are stored as DIR/FOLDER/NAME (default: a fresh\n"
                      "                       directory under $TMPDIR, removed at exit)\n"
                      "  --output DIR         where processed jobs put their output (default: likewise)\n"
                      "  --version-text T     what getQVSoapServerVer answers (default 2.01)\n"
                      "  --threads N          connections served at once (default 4)\n"
                      "  --request-timeout S  a request must arrive whole within S seconds, plus a second\n"
                      "                       per 64 KiB it carries, of when the simulator starts\n"
                      "                       reading it, or its connection is dropped (default 10)\n"
                      "  --workflow-step-ms N a processed (or resumed) job runs through five workflow\n"
                      "                       steps, one every N ms, to completion (default 0: it stays\n"
                      "                       running); each change is called back to registered clients\n"
                      "  --keep-alive-requests N  requests a kept-alive connection serves at most\n"
                      "                       (default 100)\n"
                      "  --keep-alive-idle-ms N   a kept-alive connection idle this long is closed\n"
                      "                       (default 5000)\n"
                      "  --verbose            one line per request on stderr\n"
                      "  --hash-password      read a password on stdin, print salt and hash lines for the config\n"
                      "  --help               this text\n"
                      "With --port 0, the TLS and upload ports not given are ephemeral too, so that\n"
                      "instances started side by side do not meet.  Each bound port is printed on\n"
                      "stdout: \"qv2-sim listening on ADDR:PORT\" first, then \"qv2-sim tls listening\n"
                      "on ...\" and \"qv2-sim upload listening on ...\".\n";

// The initial values stand for whatever the command line leaves out. A repeated option simply
// overwrites its field, so the last one wins.
struct Options {
    std::string config;
    std::string bind = "127.0.0.1";
    int port = 18081;
    int tlsPort = 18082;
    // Tells "--tls-port 18082" from the untouched default. It matters only with --port 0, where a
    // given port is kept and the default becomes ephemeral.
    bool tlsPortGiven = false;
    std::string cert, key;
    int uploadPort = 18083;
    // Also separates the two meanings of a zero upload port: off when the user asked for 0,
    // ephemeral when main put the 0 there.
    bool uploadPortGiven = false;
    std::string staging, output;
    std::string versionText = "2.01";
    int threads = 4;
    int requestSeconds = qvsim::kDefaultRequestSeconds;
    int workflowStepMs = 0;
    qvsim::KeepAliveLimits keepAlive;
    bool verbose = false;
    bool hashPassword = false;
    bool help = false;
};

// ---- the command line ---------------------------------------------------------

enum class Takes {
    kValue,    // "--name V" or "--name=V"
    kNothing,  // a flag: "--name=V" is refused
    kAnything, // a flag that ignores "=V" (--help)
};

// What an option's value does to the options; false with `error` set when
// it is refused.  `name` is the option as given ("--port").
using Apply = bool (*)(Options &o, const std::string &name, const std::string &value, std::string &error);

// One row of the option table. parseArgs checks `takes` before it calls `apply`, so a kNothing row
// sees an empty value. `apply` is a plain function pointer, so its lambdas cannot capture and get
// the options as an argument.
struct SimOption {
    const char *name;
    Takes takes;
    Apply apply;
};

// Accepts 0 for every port option and leaves its meaning to main.
bool port(const std::string &name, const std::string &value, int *out, std::string &error)
{
    if (qvsim::ParseNumber(value, 0, 65535, out))
        return true;
    error = name + ": not a port number: " + value;
    return false;
}

// "NAME: WHAT from LOW to HIGH, not VALUE" when refused.
bool number(const std::string &name, const char *what, int low, int high, const std::string &value, int *out,
            std::string &error)
{
    if (qvsim::ParseNumber(value, low, high, out))
        return true;
    // For example, "--threads 0" gives "--threads: a number from 1 to 256, not 0".
    error = name + ": " + what + " from " + std::to_string(low) + " to " + std::to_string(high) + ", not " + value;
    return false;
}

// Refuses only the empty string and does not look at the disk. An empty field in Options means
// "not given", so "--staging=" would otherwise pass for the default.
bool directory(const std::string &name, const std::string &value, std::string *out, std::string &error)
{
    *out = value;
    if (!value.empty())
        return true;
    error = name + " needs a directory";
    return false;
}

// A new option needs a row here, a field in Options and a line in kUsage. The name is matched
// whole and the first matching row wins, so names must be unique.
const SimOption kOptions[] = {
    {"--config", Takes::kValue,
     [](Options &o, const std::string &, const std::string &v, std::string &) {
         o.config = v;
         return true;
     }},
    {"--bind", Takes::kValue,
     [](Options &o, const std::string &, const std::string &v, std::string &) {
         o.bind = v;
         return true;
     }},
    {"--port", Takes::kValue,
     [](Options &o, const std::string &n, const std::string &v, std::string &e) { return port(n, v, &o.port, e); }},
    {"--tls-port", Takes::kValue,
     [](Options &o, const std::string &n, const std::string &v, std::string &e) {
         o.tlsPortGiven = true;
         return port(n, v, &o.tlsPort, e);
     }},
    {"--cert", Takes::kValue,
     [](Options &o, const std::string &, const std::string &v, std::string &) {
         o.cert = v;
         return true;
     }},
    {"--key", Takes::kValue,
     [](Options &o, const std::string &, const std::string &v, std::string &) {
         o.key = v;
         return true;
     }},
    {"--upload-port", Takes::kValue,
     [](Options &o, const std::string &n, const std::string &v, std::string &e) {
         o.uploadPortGiven = true;
         return port(n, v, &o.uploadPort, e);
     }},
    {"--staging", Takes::kValue,
     [](Options &o, const std::string &n, const std::string &v, std::string &e) {
         return directory(n, v, &o.staging, e);
     }},
    {"--output", Takes::kValue,
     [](Options &o, const std::string &n, const std::string &v, std::string &e) {
         return directory(n, v, &o.output, e);
     }},
    {"--version-text", Takes::kValue,
     [](Options &o, const std::string &, const std::string &v, std::string &) {
         o.versionText = v;
         return true;
     }},
    {"--threads", Takes::kValue,
     [](Options &o, const std::string &n, const std::string &v, std::string &e) {
         // At least 1, because the worker threads do all the serving: with none, connections would
         // be queued and never answered.
         return number(n, "a number", 1, 256, v, &o.threads, e);
     }},
    {"--request-timeout", Takes::kValue,
     [](Options &o, const std::string &n, const std::string &v, std::string &e) {
         return number(n, "a number of seconds", 1, 3600, v, &o.requestSeconds, e);
     }},
    {"--workflow-step-ms", Takes::kValue,
     [](Options &o, const std::string &n, const std::string &v, std::string &e) {
         return number(n, "a number", 0, 60000, v, &o.workflowStepMs, e);
     }},
    {"--keep-alive-requests", Takes::kValue,
     [](Options &o, const std::string &n, const std::string &v, std::string &e) {
         // At least 1, because the server counts the first request too: a limit of 1 means no
         // keep-alive, and 0 would serve nothing.
         return number(n, "a number", 1, 100000, v, &o.keepAlive.maxRequests, e);
     }},
    {"--keep-alive-idle-ms", Takes::kValue,
     [](Options &o, const std::string &n, const std::string &v, std::string &e) {
         return number(n, "a number", 1, 3600000, v, &o.keepAlive.idleMs, e);
     }},
    {"--verbose", Takes::kNothing,
     [](Options &o, const std::string &, const std::string &, std::string &) {
         o.verbose = true;
         return true;
     }},
    {"--hash-password", Takes::kNothing,
     [](Options &o, const std::string &, const std::string &, std::string &) {
         o.hashPassword = true;
         return true;
     }},
    {"--help", Takes::kAnything,
     [](Options &o, const std::string &, const std::string &, std::string &) {
         o.help = true;
         return true;
     }},
    {"-h", Takes::kAnything,
     [](Options &o, const std::string &, const std::string &, std::string &) {
         o.help = true;
         return true;
     }},
};

// Returns a pointer into the static table, or null for an unknown name. Abbreviations such as
// "--verb" are not matched.
const SimOption *findOption(const std::string &name)
{
    for (const SimOption &option : kOptions)
        if (name == option.name)
            return &option;
    return nullptr;
}

// Accepts "--name value" and "--name=value".
bool parseArgs(int argc, char **argv, Options *o, std::string *error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value;
        bool inlineValue = false;
        // The first "=" splits, so "--version-text=a=b" gives the name "--version-text" and the
        // value "a=b".
        const auto eq = arg.find('=');
        // Only names with two dashes are split; "-h=x" stays whole and is reported as unknown.
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            inlineValue = true;
        }
        const SimOption *option = findOption(arg);
        if (!option) {
            *error = "unknown option " + arg;
            return false;
        }
        // "--bind=" counts as an inline value even though it is empty, so it does not swallow the
        // next argument.
        if (option->takes == Takes::kValue && !inlineValue) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            // Takes the next argument whatever it looks like, so "--cert --key" makes "--key" the
            // certificate name. The increment keeps the loop from reading the value as an option.
            value = argv[++i];
        } else if (option->takes == Takes::kNothing && inlineValue) {
            *error = arg + " takes no value";
            return false;
        }
        if (!option->apply(*o, arg, value, *error))
            return false;
    }
    // True when exactly one of the two is empty. It waits until the loop is done because the
    // options may come in either order.
    if (o->cert.empty() != o->key.empty()) {
        *error = "--cert and --key go together";
        return false;
    }
    return true;
}

// Reads one line from stdin, so the password stays off the command line. Empty input is not
// refused: the hash is then that of the salt alone.
int hashPassword()
{
    std::string password;
    std::getline(std::cin, password);
    // getline removes the "\n" but leaves the "\r" of a CRLF line, which would otherwise become
    // part of the hashed password.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    const std::string salt = qvsim::RandomSalt();
    // The salt goes in as its 32 hex characters, not as the 16 bytes behind them, so the printed
    // salt line is exactly the text that was hashed.
    const qvsim::Digest d = qvsim::Sha256(salt + password);
    std::cout << "salt = " << salt << "\n"
              << "password-sha256 = " << qvsim::ToHex(d.data(), d.size()) << std::endl;
    return 0;
}

// Brackets an address that contains a colon, so that the port stays recognisable: "::1" and 18081
// give "[::1]:18081".
std::string hostPort(const std::string &host, int port)
{
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace

// Exits with 2 for a bad command line, 1 when a startup step fails and 0 otherwise. The order of
// the locals matters: they are destroyed in reverse, so the server goes before the event hub, and
// the hub before the state both refer to.
int main(int argc, char **argv)
{
    Options o;
    std::string error;
    if (!parseArgs(argc, argv, &o, &error)) {
        std::fprintf(stderr, "qv2-sim: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (o.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (o.hashPassword)
        return hashPassword();

    qvsim::SimConfig config;
    if (!o.config.empty()) {
        if (!qvsim::LoadConfigFile(o.config, &config, &error)) {
            std::fprintf(stderr, "qv2-sim: %s\n", error.c_str());
            return 1;
        }
    } else {
        std::fputs("qv2-sim: no --config given: no accounts, no jobs\n", stderr);
    }
    // The parts of `config` are handed over here and below, so they must not be read afterwards.
    qvsim::SimState state(o.versionText, std::move(config.accounts), std::move(config.jobs),
                          std::move(config.workflows));
    state.catalogue.Load(std::move(config.catalogue));
    // Fresh directories are removed when `state` goes, on every return below.
    if (!state.files.Setup(o.staging, o.output, &error)) {
        std::fprintf(stderr, "qv2-sim: %s\n", error.c_str());
        return 1;
    }

    // Ephemeral main port: the others follow unless given, so instances do not clash.
    if (o.port == 0) {
        if (!o.tlsPortGiven)
            o.tlsPort = 0;
        // With "--port 0 --tls-port 19000", TLS stays on 19000 and the upload port becomes
        // ephemeral.
        if (!o.uploadPortGiven)
            o.uploadPort = 0;
    }
    const bool withTls = !o.cert.empty();
    // An ephemeral upload port is on; only an explicit 0 turns it off.
    const bool withUpload = o.uploadPort != 0 || (o.port == 0 && !o.uploadPortGiven);

    // Without this, writing to a connection the client has already closed would kill the process;
    // now the write just fails with an error.
    std::signal(SIGPIPE, SIG_IGN);
    // Installed before any listener opens. A signal that comes during startup is remembered in the
    // flag, and Run then stops at once.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // Calls back registered clients on every change of a job's status; gone before `state`.
    qvsim::EventHub events(state, std::chrono::milliseconds(o.workflowStepMs), o.verbose);
    // Set before Run starts the worker threads, so they all see the pointer without a lock.
    state.events = &events;

    qvsim::Server server(state, o.threads, o.verbose, o.requestSeconds);
    server.SetKeepAliveLimits(o.keepAlive);
    // These receive the ports really bound, which differ from the requested ones when 0 was asked
    // for.
    int plainPort = 0, tlsPort = 0, uploadPort = 0;
    qvsim::ListenerOptions plain;
    plain.bind = o.bind;
    plain.port = o.port;
    if (!server.AddListener(plain, &plainPort, &error)) {
        std::fprintf(stderr, "qv2-sim: %s\n", error.c_str());
        return 1;
    }
    if (withTls) {
        // Copies the plain listener's options to share its bind address, then changes what
        // differs.
        qvsim::ListenerOptions tls = plain;
        tls.port = o.tlsPort;
        tls.tls = true;
        tls.certFile = o.cert;
        tls.keyFile = o.key;
        if (!server.AddListener(tls, &tlsPort, &error)) {
            std::fprintf(stderr, "qv2-sim: TLS: %s\n", error.c_str());
            return 1;
        }
    }
    if (withUpload) {
        qvsim::ListenerOptions upload = plain;
        upload.port = o.uploadPort;
        upload.uploadService = true;
        if (!server.AddListener(upload, &uploadPort, &error)) {
            std::fprintf(stderr, "qv2-sim: upload: %s (--upload-port 0 turns it off)\n", error.c_str());
            return 1;
        }
    }

    // Printed only once every listener is bound, so whoever reads these lines can connect right
    // away, even though Run has not started yet.
    std::printf("qv2-sim listening on %s\n", hostPort(o.bind, plainPort).c_str());
    if (withTls)
        std::printf("qv2-sim tls listening on %s\n", hostPort(o.bind, tlsPort).c_str());
    if (withUpload)
        std::printf("qv2-sim upload listening on %s\n", hostPort(o.bind, uploadPort).c_str());
    // stdout is normally buffered in full when it is a pipe, so without the flush a script waiting
    // for the ports would see nothing until exit.
    std::fflush(stdout);

    // Blocks until the flag is set, then cuts the connections being served and joins the workers,
    // so no worker still uses the state when main returns.
    server.Run(g_stop);
    return 0;
}
