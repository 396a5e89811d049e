// qv2: command-line client of the prepress workflow server.
#include "cli.h"
#include "text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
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

// -v or --trace-wire: every request and answer, secrets masked by the library.
extern "C" void WireToStderr(int direction, const char *message, void *)
{
    std::fprintf(stderr, "%s\n%s\n", direction == QV_WIRE_SENT ? "qv2: >>> request" : "qv2: <<< answer", message);
}

// What the command line asks for besides the options themselves.
struct Invocation {
    bool help = false;
    bool version = false;
};

// --timeout S and --upload-port N: a whole number in [0, limit].
bool Bounded(const std::string &text, int limit, int &value)
{
    return ParseInt(text, value) && value >= 0 && value <= limit;
}

// One global option: its long name, its letter (or 0), whether it takes a
// value, and what it does.  The same table serves before and after the command.
struct GlobalOption {
    const char *name;
    char letter;
    bool valued;
    bool (*apply)(GlobalOptions &, Invocation &, const std::string &value, std::string &error);
};

const GlobalOption kGlobalOptions[] = {
    {"server", 0, true,
     [](GlobalOptions &g, Invocation &, const std::string &v, std::string &) {
         g.server = v;
         return true;
     }},
    {"tls", 0, false,
     [](GlobalOptions &g, Invocation &, const std::string &, std::string &) {
         g.tls = true;
         return true;
     }},
    {"no-tls", 0, false,
     [](GlobalOptions &g, Invocation &, const std::string &, std::string &) {
         g.tls = false;
         return true;
     }},
    {"user", 0, true,
     [](GlobalOptions &g, Invocation &, const std::string &v, std::string &) {
         g.user = v;
         return true;
     }},
    {"password-file", 0, true,
     [](GlobalOptions &g, Invocation &, const std::string &v, std::string &) {
         g.passwordFile = v;
         g.passwordFileFromConfig = false;
         return true;
     }},
    {"language", 0, true,
     [](GlobalOptions &g, Invocation &, const std::string &v, std::string &) {
         g.language = v;
         return true;
     }},
    {"json", 0, false,
     [](GlobalOptions &g, Invocation &, const std::string &, std::string &) {
         g.json = true;
         return true;
     }},
    {"verbose", 'v', false,
     [](GlobalOptions &g, Invocation &, const std::string &, std::string &) {
         ++g.verbose;
         return true;
     }},
    {"trace-wire", 0, false,
     [](GlobalOptions &g, Invocation &, const std::string &, std::string &) {
         g.traceWire = true;
         return true;
     }},
    {"quiet", 'q', false,
     [](GlobalOptions &g, Invocation &, const std::string &, std::string &) {
         g.quiet = true;
         return true;
     }},
    {"no-progress", 0, false,
     [](GlobalOptions &g, Invocation &, const std::string &, std::string &) {
         g.noProgress = true;
         return true;
     }},
    {"timeout", 0, true,
     [](GlobalOptions &g, Invocation &, const std::string &v, std::string &error) {
         if (Bounded(v, 86400, g.timeoutSeconds))
             return true;
         error = "--timeout needs whole seconds (0: no timeout)";
         return false;
     }},
    {"upload-port", 0, true,
     [](GlobalOptions &g, Invocation &, const std::string &v, std::string &error) {
         if (Bounded(v, 65535, g.uploadPort))
             return true;
         error = "--upload-port needs a port number";
         return false;
     }},
    {"no-keep-alive", 0, false,
     [](GlobalOptions &g, Invocation &, const std::string &, std::string &) {
         g.keepAlive = false;
         return true;
     }},
    {"version", 0, false,
     [](GlobalOptions &, Invocation &i, const std::string &, std::string &) {
         i.version = true;
         return true;
     }},
    {"help", 'h', false,
     [](GlobalOptions &, Invocation &i, const std::string &, std::string &) {
         i.help = true;
         return true;
     }},
};

const GlobalOption *FindGlobal(const std::string &name)
{
    for (const GlobalOption &o : kGlobalOptions)
        if (name == o.name)
            return &o;
    return nullptr;
}

const GlobalOption *FindLetter(char letter)
{
    for (const GlobalOption &o : kGlobalOptions)
        if (o.letter && o.letter == letter)
            return &o;
    return nullptr;
}

// The global options of a command line, applied as they are read and kept,
// so that they can be applied again over the configuration file's values.
class GlobalReader {
public:
    GlobalReader(GlobalOptions &global, Invocation &invocation) : global_(global), invocation_(invocation) {}

    // Whether args[i] is a global option; if so it is applied and i moves
    // past its value.  False with `status` set after a usage error.
    bool Take(const std::vector<std::string> &args, size_t &i, bool &taken, int &status)
    {
        taken = false;
        const std::string &arg = args[i];
        const Context none;
        if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
            // -v, -vv, -q, -h and clusters of them.
            std::vector<const GlobalOption *> letters;
            for (size_t k = 1; k < arg.size(); ++k) {
                const GlobalOption *o = FindLetter(arg[k]);
                if (!o)
                    return true; // not ours
                letters.push_back(o);
            }
            for (const GlobalOption *o : letters)
                Apply(*o, "");
            taken = true;
            return true;
        }
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0)
            return true;
        std::string name = arg.substr(2), value;
        const size_t eq = name.find('=');
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) {
            value = name.substr(eq + 1);
            name.erase(eq);
        }
        if (name == "password") {
            status = UsageError(none, "passwords are not taken from the command line: use --password-file FILE, "
                                      "a password-file line in the configuration file, or let qv2 ask on the terminal");
            return false;
        }
        const GlobalOption *o = FindGlobal(name);
        if (!o)
            return true;
        if (o->valued && !inlineValue) {
            if (i + 1 >= args.size()) {
                status = UsageError(none, "--" + name + " needs a value");
                return false;
            }
            value = args[++i];
        } else if (!o->valued && inlineValue) {
            status = UsageError(none, "--" + name + " takes no value");
            return false;
        }
        std::string error;
        if (!o->apply(global_, invocation_, value, error)) {
            status = UsageError(none, error);
            return false;
        }
        given_.emplace_back(o, value);
        taken = true;
        return true;
    }

    // Applies what the command line gave over `base` (the configuration's values).
    void ApplyOver(GlobalOptions &base) const
    {
        Invocation ignored;
        std::string error;
        for (const auto &g : given_)
            g.first->apply(base, ignored, g.second, error);
    }

private:
    void Apply(const GlobalOption &o, const std::string &value)
    {
        std::string error;
        o.apply(global_, invocation_, value, error);
        given_.emplace_back(&o, value);
    }

    GlobalOptions &global_;
    Invocation &invocation_;
    std::vector<std::pair<const GlobalOption *, std::string>> given_;
};

// Levenshtein distance, for "did you mean".
size_t Distance(const std::string &a, const std::string &b)
{
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The command (or group word) closest to what was typed, when it is close.
std::string Closest(const std::string &typed)
{
    std::string best;
    size_t bestDistance = typed.size() < 4 ? 1 : 2;
    for (const Command &cmd : Commands()) {
        const std::string name = cmd.name;
        const std::string group = name.substr(0, name.find(' '));
        for (const std::string &candidate : {name, group}) {
            const size_t d = Distance(typed, candidate);
            if (d <= bestDistance && d > 0 && (best.empty() || d < bestDistance)) {
                best = candidate;
                bestDistance = d;
            }
        }
    }
    return best;
}

// "unknown command 'jbos' (did you mean 'jobs'?); see qv2 --help": one line.
int UnknownCommand(const std::string &typed)
{
    const std::string near = Closest(typed);
    return Fail(kExitUsage, "unknown command '" + LocalText(typed) + "'" +
                                (near.empty() ? std::string() : " (did you mean '" + near + "'?)") +
                                "; see qv2 --help");
}

// The option values that name files of this machine: they stay as the
// file system spells them.  Everything else a command sends is a text of
// the server's.
bool IsLocalFileOption(const std::string &name)
{
    static const char *const kLocal[] = {"set",     "to",    "jdf",    "comment-xml", "contacts",
                                         "job-xml", "files", "ticket", "webdata"};
    for (const char *l : kLocal)
        if (name == l)
            return true;
    return false;
}

// One text as it travels; false after saying why it cannot.
bool ToWire(std::string &text, const std::string &what, int &status)
{
    std::string wire, error;
    if (ToWireText(text, wire, error)) {
        text = wire;
        return true;
    }
    status = Fail(kExitDataErr, what + " '" + LocalText(text) + "' " + error);
    return false;
}

// The user's texts (UTF-8) as the server's (ISO 8859-1), in place.
int ConvertForTheWire(const Command &cmd, GlobalOptions &global, Parsed &parsed)
{
    int status = 0;
    if (!ToWire(global.user, "the user name", status) || !ToWire(global.language, "the language", status))
        return status;
    for (auto &v : parsed.values)
        if (!IsLocalFileOption(v.first) && !ToWire(v.second, "--" + v.first, status))
            return status;
    const bool localPath = std::strcmp(cmd.name, "job add-file") == 0 && parsed.Has("upload");
    for (size_t i = 0; i < parsed.positional.size(); ++i)
        if (!(localPath && i == 1) && !ToWire(parsed.positional[i], "the argument", status))
            return status;
    return 0;
}

} // namespace

int Main(int argc, char **argv)
{
    Context ctx;
    Invocation invocation;
    SetReporting(ctx.global);
    GlobalReader reader(ctx.global, invocation);
    const std::vector<std::string> all(argv + 1, argv + argc);

    // Global options before the command.
    size_t i = 0;
    for (; i < all.size() && all[i].size() > 1 && all[i][0] == '-'; ++i) {
        if (all[i] == "--") {
            ++i;
            break;
        }
        bool taken = false;
        int status = 0;
        if (!reader.Take(all, i, taken, status))
            return status;
        if (!taken)
            return UsageError(Context(), "unknown option " + LocalText(all[i]));
    }
    std::vector<std::string> args(all.begin() + static_cast<long>(i), all.end());
    if (invocation.version) {
        PrintVersion(ctx.global);
        return 0;
    }
    if (invocation.help)
        args.insert(args.begin(), "help");
    else if (args.empty())
        return UsageError(ctx, "no command given");

    size_t words = 0;
    const Command *found = FindCommand(args, words);
    if (!found) {
        // A group word ("job") alone or with an unknown action.
        if (!PrintGroup(nullptr, args[0]))
            return UnknownCommand(args[0]);
        if (args.size() > 1 && (args[1] == "--help" || args[1] == "-h")) {
            PrintGroup(stdout, args[0]);
            return 0;
        }
        if (args.size() > 1 && args[1][0] != '-')
            return UnknownCommand(args[0] + " " + args[1]);
        std::string actions;
        for (const Command &cmd : Commands())
            if (std::strncmp(cmd.name, (args[0] + " ").c_str(), args[0].size() + 1) == 0)
                actions += std::string(actions.empty() ? "" : ", ") + (cmd.name + args[0].size() + 1);
        return Fail(kExitUsage, args[0] + " needs an action: " + actions + "; see qv2 help " + args[0]);
    }

    ctx.command = found;
    // Global options after the command too, where the command has no option of that name.
    std::vector<std::string> rest;
    bool onlyArguments = false;
    for (size_t k = words; k < args.size(); ++k) {
        const std::string &arg = args[k];
        if (onlyArguments || arg == "-h" || arg.size() < 2 || arg[0] != '-') {
            rest.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyArguments = true;
            rest.push_back(arg);
            continue;
        }
        bool withValue = false;
        const std::string name = arg.compare(0, 2, "--") == 0 ? arg.substr(2, arg.find('=') - 2) : "";
        if (!name.empty() && CommandTakesOption(*found, name, withValue)) {
            rest.push_back(arg);
            if (withValue && arg.find('=') == std::string::npos && k + 1 < args.size())
                rest.push_back(args[++k]);
            continue;
        }
        bool taken = false;
        int status = 0;
        if (!reader.Take(args, k, taken, status))
            return status;
        if (!taken)
            rest.push_back(arg);
    }
    if (invocation.version) {
        PrintVersion(ctx.global);
        return 0;
    }

    Parsed parsed;
    std::string error;
    if (!ParseOptions(rest, found->options, parsed, error))
        return UsageError(ctx, error);
    if (parsed.flags.count("help") || invocation.help) {
        if (std::strcmp(found->name, "help") != 0) {
            PrintCommandHelp(stdout, *found, false);
            return 0;
        }
    }
    if (found->positional >= 0 && parsed.positional.size() != static_cast<size_t>(found->positional))
        return UsageError(ctx, found->positional == 1 && parsed.positional.empty()
                                   ? std::string("a job id is required")
                                   : "expected " + std::to_string(found->positional) + " argument(s), got " +
                                         std::to_string(parsed.positional.size()));

    if (std::strcmp(found->name, "help") != 0) {
        // The configuration file first, the command line over it.
        GlobalOptions configured;
        configured.json = ctx.global.json; // its own errors follow --json
        SetReporting(configured);
        if (int rc = LoadConfig(configured)) {
            SetReporting(ctx.global);
            return rc;
        }
        reader.ApplyOver(configured);
        ctx.global = configured;
        SetReporting(ctx.global);
        if (int rc = ConvertForTheWire(*found, ctx.global, parsed))
            return rc;
    }
    QVSetTraceSink(ctx.global.verbose ? TraceToStderr : DropTrace, nullptr);
    if (ctx.global.verbose || ctx.global.traceWire)
        QVSetWireTraceSink(WireToStderr, nullptr);
    return found->run(ctx, parsed);
}

} // namespace qv2cli

int main(int argc, char **argv)
{
    return qv2cli::Main(argc, argv);
}
