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

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void onSignal(int) { g_stop.store(true); }

const char kUsage[] =
    "usage: qv2-sim [options]\n"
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

struct Options {
    std::string config;
    std::string bind = "127.0.0.1";
    int port = 18081;
    int tlsPort = 18082;
    bool tlsPortGiven = false;
    std::string cert, key;
    int uploadPort = 18083;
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

// Accepts "--name value" and "--name=value".
bool parseArgs(int argc, char **argv, Options *o, std::string *error)
{
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i], value;
        bool inlineValue = false;
        const auto eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            inlineValue = true;
        }
        auto takeValue = [&](std::string *out) {
            if (inlineValue) {
                *out = value;
                return true;
            }
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            *out = argv[++i];
            return true;
        };
        auto takePort = [&](int *out, int low) {
            std::string v;
            if (!takeValue(&v))
                return false;
            if (!qvsim::ParseNumber(v, low, 65535, out)) {
                *error = arg + ": not a port number: " + v;
                return false;
            }
            return true;
        };
        auto flag = [&] {
            if (inlineValue)
                *error = arg + " takes no value";
            return !inlineValue;
        };
        if (arg == "--config") {
            if (!takeValue(&o->config))
                return false;
        } else if (arg == "--bind") {
            if (!takeValue(&o->bind))
                return false;
        } else if (arg == "--port") {
            if (!takePort(&o->port, 0))
                return false;
        } else if (arg == "--tls-port") {
            if (!takePort(&o->tlsPort, 0))
                return false;
            o->tlsPortGiven = true;
        } else if (arg == "--cert") {
            if (!takeValue(&o->cert))
                return false;
        } else if (arg == "--key") {
            if (!takeValue(&o->key))
                return false;
        } else if (arg == "--upload-port") {
            if (!takePort(&o->uploadPort, 0))
                return false;
            o->uploadPortGiven = true;
        } else if (arg == "--staging" || arg == "--output") {
            std::string *dir = arg == "--staging" ? &o->staging : &o->output;
            if (!takeValue(dir))
                return false;
            if (dir->empty()) {
                *error = arg + " needs a directory";
                return false;
            }
        } else if (arg == "--version-text") {
            if (!takeValue(&o->versionText))
                return false;
        } else if (arg == "--threads") {
            std::string v;
            if (!takeValue(&v))
                return false;
            if (!qvsim::ParseNumber(v, 1, 256, &o->threads)) {
                *error = "--threads: a number from 1 to 256, not " + v;
                return false;
            }
        } else if (arg == "--request-timeout") {
            std::string v;
            if (!takeValue(&v))
                return false;
            if (!qvsim::ParseNumber(v, 1, 3600, &o->requestSeconds)) {
                *error = "--request-timeout: a number of seconds from 1 to 3600, not " + v;
                return false;
            }
        } else if (arg == "--workflow-step-ms") {
            std::string v;
            if (!takeValue(&v))
                return false;
            if (!qvsim::ParseNumber(v, 0, 60000, &o->workflowStepMs)) {
                *error = "--workflow-step-ms: a number from 0 to 60000, not " + v;
                return false;
            }
        } else if (arg == "--keep-alive-requests" || arg == "--keep-alive-idle-ms") {
            const bool requests = arg == "--keep-alive-requests";
            std::string v;
            if (!takeValue(&v))
                return false;
            if (!qvsim::ParseNumber(v, 1, requests ? 100000 : 3600000,
                                    requests ? &o->keepAlive.maxRequests : &o->keepAlive.idleMs)) {
                *error = arg + (requests ? ": a number from 1 to 100000, not " : ": a number from 1 to 3600000, not ") + v;
                return false;
            }
        } else if (arg == "--verbose") {
            if (!flag())
                return false;
            o->verbose = true;
        } else if (arg == "--hash-password") {
            if (!flag())
                return false;
            o->hashPassword = true;
        } else if (arg == "--help" || arg == "-h") {
            o->help = true;
        } else {
            *error = "unknown option " + arg;
            return false;
        }
    }
    if (o->cert.empty() != o->key.empty()) {
        *error = "--cert and --key go together";
        return false;
    }
    return true;
}

int hashPassword()
{
    std::string password;
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    const std::string salt = qvsim::RandomSalt();
    const qvsim::Digest d = qvsim::Sha256(salt + password);
    std::cout << "salt = " << salt << "\n"
              << "password-sha256 = " << qvsim::ToHex(d.data(), d.size()) << std::endl;
    return 0;
}

std::string hostPort(const std::string &host, int port)
{
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace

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
        if (!o.uploadPortGiven)
            o.uploadPort = 0;
    }
    const bool withTls = !o.cert.empty();
    // An ephemeral upload port is on; only an explicit 0 turns it off.
    const bool withUpload = o.uploadPort != 0 || (o.port == 0 && !o.uploadPortGiven);

    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // Calls back registered clients on every change of a job's status; gone before `state`.
    qvsim::EventHub events(state, std::chrono::milliseconds(o.workflowStepMs), o.verbose);
    state.events = &events;

    qvsim::Server server(state, o.threads, o.verbose, o.requestSeconds);
    server.SetKeepAliveLimits(o.keepAlive);
    int plainPort = 0, tlsPort = 0, uploadPort = 0;
    qvsim::ListenerOptions plain;
    plain.bind = o.bind;
    plain.port = o.port;
    if (!server.AddListener(plain, &plainPort, &error)) {
        std::fprintf(stderr, "qv2-sim: %s\n", error.c_str());
        return 1;
    }
    if (withTls) {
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

    std::printf("qv2-sim listening on %s\n", hostPort(o.bind, plainPort).c_str());
    if (withTls)
        std::printf("qv2-sim tls listening on %s\n", hostPort(o.bind, tlsPort).c_str());
    if (withUpload)
        std::printf("qv2-sim upload listening on %s\n", hostPort(o.bind, uploadPort).c_str());
    std::fflush(stdout);

    server.Run(g_stop);
    return 0;
}
