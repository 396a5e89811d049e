// qv2: command-line client of the prepress workflow server.
#include "cli.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qv2cli {

namespace {

// The library traces failed calls to stderr by default; qv2 reports results
// itself and shows these lines only with --verbose.
extern "C" void TraceToStderr(const char *text, void *)
{
    if (std::strcmp(text, "\r\n") == 0)
        std::fputc('\n', stderr);
    else
        std::fputs(text, stderr);
}
extern "C" void DropTrace(const char *, void *) {}

// --verbose: every request and answer, secrets masked by the library.
extern "C" void WireToStderr(int direction, const char *message, void *)
{
    std::fprintf(stderr, "%s\n%s\n", direction == QV_WIRE_SENT ? "qv2: >>> request" : "qv2: <<< answer", message);
}

// --timeout S and --upload-port N: a whole number in [0, limit].
bool ParseBounded(const std::string &text, int limit, int &value)
{
    return ParseInt(text, value) && value >= 0 && value <= limit;
}

// Global options, up to the command word.  Returns 0 and sets `next`, or an
// exit status.
int ParseGlobal(int argc, char **argv, GlobalOptions &global, int &next, bool &help)
{
    struct Valued {
        const char *name;
        std::string GlobalOptions::*field;
    };
    static const Valued kValued[] = {
        {"--server", &GlobalOptions::server},
        {"--user", &GlobalOptions::user},
        {"--password-file", &GlobalOptions::passwordFile},
        {"--language", &GlobalOptions::language},
    };
    struct Flag {
        const char *name;
        bool GlobalOptions::*field;
    };
    static const Flag kFlags[] = {
        {"--tls", &GlobalOptions::tls},
        {"--json", &GlobalOptions::json},
        {"--verbose", &GlobalOptions::verbose},
    };
    const Context none;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--help" || arg == "-h") {
            help = true;
            continue;
        }
        if (arg == "-v") {
            global.verbose = true;
            continue;
        }
        std::string value;
        const size_t eq = arg.find('=');
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) {
            value = arg.substr(eq + 1);
            arg.erase(eq);
        }
        if (arg == "--password")
            return UsageError(none, "passwords are not taken from the command line: use --password-file FILE "
                                    "or let qv2 ask on the terminal");
        bool known = false;
        if (arg == "--timeout" || arg == "--upload-port") {
            if (!inlineValue) {
                if (i + 1 >= argc)
                    return UsageError(none, arg + " needs a value");
                value = argv[++i];
            }
            const bool timeout = arg == "--timeout";
            if (!ParseBounded(value, timeout ? 86400 : 65535, timeout ? global.timeoutSeconds : global.uploadPort))
                return UsageError(none, arg + (timeout ? " needs whole seconds (0: no timeout)" : " needs a port number"));
            known = true;
        }
        for (const Valued &v : kValued) {
            if (arg != v.name)
                continue;
            if (!inlineValue) {
                if (i + 1 >= argc)
                    return UsageError(none, arg + " needs a value");
                value = argv[++i];
            }
            global.*v.field = value;
            known = true;
        }
        for (const Flag &f : kFlags) {
            if (arg != f.name)
                continue;
            if (inlineValue)
                return UsageError(none, arg + " takes no value");
            global.*f.field = true;
            known = true;
        }
        if (!known)
            return UsageError(none, "unknown option " + arg);
    }
    next = i;
    return 0;
}

} // namespace

int Main(int argc, char **argv)
{
    Context ctx;
    int next = 0;
    bool help = false;
    if (int rc = ParseGlobal(argc, argv, ctx.global, next, help))
        return rc;
    QVSetTraceSink(ctx.global.verbose ? TraceToStderr : DropTrace, nullptr);
    if (ctx.global.verbose)
        QVSetWireTraceSink(WireToStderr, nullptr);

    std::vector<std::string> args(argv + next, argv + argc);
    if (help)
        args.insert(args.begin(), "help");
    else if (args.empty())
        return UsageError(ctx, "no command given");

    size_t words = 0;
    const Command *found = FindCommand(args, words);
    if (!found) {
        // A group word ("job") alone or with an unknown action: say what exists.
        const bool wantsHelp = args.size() > 1 && (args[1] == "--help" || args[1] == "-h");
        if (!PrintGroup(nullptr, args[0]))
            return UsageError(ctx, "unknown command " + args[0]);
        if (wantsHelp) {
            PrintGroup(stdout, args[0]);
            return 0;
        }
        if (args.size() == 1)
            std::fprintf(stderr, "qv2: %s needs an action\n", args[0].c_str());
        else
            std::fprintf(stderr, "qv2: unknown command %s %s\n", args[0].c_str(), args[1].c_str());
        PrintGroup(stderr, args[0]);
        return kExitUsage;
    }

    ctx.command = found;
    args.erase(args.begin(), args.begin() + static_cast<long>(words));
    Parsed parsed;
    std::string error;
    if (!ParseOptions(args, found->options, parsed, error))
        return UsageError(ctx, error);
    if (parsed.flags.count("help")) {
        PrintCommandHelp(stdout, *found, false);
        return 0;
    }
    if (found->positional >= 0 && parsed.positional.size() != static_cast<size_t>(found->positional))
        return UsageError(ctx, found->positional == 1 && parsed.positional.empty()
                                   ? std::string("a job id is required")
                                   : "expected " + std::to_string(found->positional) + " argument(s), got " +
                                         std::to_string(parsed.positional.size()));
    return found->run(ctx, parsed);
}

} // namespace qv2cli

int main(int argc, char **argv)
{
    return qv2cli::Main(argc, argv);
}
