// Option parsing, usage messages and result reporting shared by all commands.
#include "cli.h"
#include "text.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace qv2cli {

namespace {

// The option names of a Command::options text; `withValue` tells which take one.
void SplitOptionNames(const char *names, std::set<std::string> &flags, std::set<std::string> &withValue)
{
    // The text is split at white space and a trailing '=' marks a valued option: "to= force" gives
    // the valued option "to" and the flag "force". A null text leaves just "help".
    std::istringstream in(names ? names : "");
    std::string word;
    while (in >> word) {
        if (word.back() == '=')
            withValue.insert(word.substr(0, word.size() - 1));
        else
            flags.insert(word);
    }
    flags.insert("help");
}

// Borrowed, not owned: the options it points to must stay alive while anything here reports. It is
// null until SetReporting is called, so each reader tests it first.
const GlobalOptions *gReporting = nullptr;
bool gErrorShown = false;

// The "error" of a --json failure that is not a result code.
const char *StatusName(int status)
{
    switch (status) {
    case kExitUsage: return "usage";
    case kExitDataErr: return "text-not-sendable";
    case kExitNoInput: return "no-input";
    case kExitCantCreate: return "cannot-create";
    case kExitConfig: return "config";
    case kExitOnSignal: return "interrupted";
    case 75: return "timed-out"; // EX_TEMPFAIL: qv2 watch --max-wait
    // Statuses between 0 and kExitUsage are result codes passed through by ExitStatus, so the
    // library can name them.
    default: return status > 0 && status < kExitUsage ? QVResultName(status) : "software";
    }
}

} // namespace

// `withValue` is set in either case and is false for an unknown name. Main asks this before trying
// the global options, so a command's own option wins over a global one of the same name.
bool CommandTakesOption(const Command &cmd, const std::string &name, bool &withValue)
{
    std::set<std::string> flags, valued;
    SplitOptionNames(cmd.options, flags, valued);
    withValue = valued.count(name) != 0;
    return withValue || flags.count(name) != 0;
}

// Keeps the address, not a copy, so later changes to the options show at once. Main points it at a
// local object while the configuration loads and points it back before that object goes away.
void SetReporting(const GlobalOptions &global) { gReporting = &global; }

// Returns `status` unchanged, so a caller can report and leave in one statement. The text goes to
// stderr, with `why` on a line of its own.
int Fail(int status, const std::string &message, const char *name, const std::string &why)
{
    // Messages quote what the user gave (arguments, lines of files): never
    // raw bytes on the terminal.  What is escaped already stays as it is.
    std::fprintf(stderr, "qv2: %s\n", LocalText(message).c_str());
    if (!why.empty())
        std::fprintf(stderr, "qv2: %s\n", LocalText(why).c_str());
    // Just the first failure of the process becomes a JSON object; later ones appear on stderr
    // alone, so stdout does not collect several error objects.
    if (gReporting && gReporting->json && !gErrorShown) {
        gErrorShown = true;
        std::puts(JsonObject()
                      .Raw("error", JsonUtf8(name ? name : StatusName(status)))
                      .Raw("message", JsonUtf8(why.empty() ? message : message + ": " + why))
                      .Int("exitStatus", status)
                      .Str()
                      .c_str());
        std::fflush(stdout);
    }
    return status;
}

void Confirm(const std::string &sentence, QVResult result)
{
    // Tested before verbose, so --quiet wins when both are given.
    if (gReporting && gReporting->quiet)
        return;
    if (gReporting && gReporting->verbose)
        std::printf("%s: %s\n", sentence.c_str(), ResultText(result).c_str());
    else
        std::printf("%s\n", sentence.c_str());
}

void ConfirmAnswered(const std::string &request, QVResult result)
{
    Confirm(request + ": request sent, server answered", result);
}

// Progress is shown when no options have been registered yet.
bool ShowProgress() { return !gReporting || gReporting->Progress(); }

void Note(const std::string &text)
{
    if (!gReporting || !gReporting->quiet)
        std::fprintf(stderr, "qv2: note: %s\n", LocalText(text).c_str());
}

void PrintVersion(const GlobalOptions &global)
{
    char header[32];
    std::snprintf(header, sizeof header, "%d.%d.%d", QV2_CLIENT_VERSION_MAJOR, QV2_CLIENT_VERSION_MINOR,
                  QV2_CLIENT_VERSION_PATCH);
    if (global.json)
        std::puts(JsonObject().Text("qv2", header).Text("library", QVLibraryVersion()).Str().c_str());
    else
        std::printf("qv2 %s\nqv2_client library %s\n", header, QVLibraryVersion());
}

// Works from the option names as one text instead of a table. On failure `out` keeps what was read
// before the bad word, so callers should use it only after true.
bool ParseOptions(const std::vector<std::string> &args, const char *options, Parsed &out, std::string &error)
{
    std::set<std::string> flags, withValue;
    SplitOptionNames(options, flags, withValue);
    bool onlyArguments = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (onlyArguments || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            if (arg == "-h" && !onlyArguments) {
                out.flags.insert("help");
                continue;
            }
            out.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            // From here on each word is positional, even one that starts with "--" or is "-h".
            onlyArguments = true;
            continue;
        }
        std::string name = arg.substr(2);
        std::string value;
        const size_t eq = name.find('=');
        const bool inlineValue = eq != std::string::npos;
        if (inlineValue) {
            value = name.substr(eq + 1);
            name.erase(eq);
        }
        // Checked before the flags, so a name listed both ways takes a value, in agreement with
        // CommandTakesOption.
        if (withValue.count(name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    error = "--" + name + " needs a value";
                    return false;
                }
                // Advancing `i` keeps the value from being read again as an argument of its own.
                value = args[++i];
            }
            // A second value is an error rather than a silent replacement; a repeated flag is
            // harmless, as the set holds it once.
            if (out.values.count(name)) {
                error = "--" + name + " given twice";
                return false;
            }
            out.values[name] = value;
        } else if (flags.count(name)) {
            if (inlineValue) {
                error = "--" + name + " takes no value";
                return false;
            }
            out.flags.insert(name);
        } else {
            error = "unknown option --" + name;
            return false;
        }
    }
    return true;
}

bool ParseInt(const std::string &text, int &value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    // strtol sets errno on overflow but does not clear it on success, so an old error would
    // otherwise make a good number fail.
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // The range test matters where long is wider than int: 3000000000 fits a 64-bit long but is
    // refused here.
    if (errno || *end || v < INT_MIN || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

void PrintCommandHelp(std::FILE *to, const Command &cmd, bool brief)
{
    // `usage` is dereferenced and must not be null, though it may be empty; `details` may be null.
    std::fprintf(to, "usage: qv2 [global options] %s%s%s\n", cmd.name, *cmd.usage ? " " : "", cmd.usage);
    if (brief)
        return;
    std::fprintf(to, "\n%s\n", cmd.help);
    if (cmd.details && *cmd.details)
        std::fprintf(to, "\n%s", cmd.details);
}

// An integer option, or `fallback` when absent.  False after a usage message.
bool IntOption(const Context &ctx, const Parsed &p, const char *name, int fallback, int &value, int &exitStatus)
{
    // Set first, because ParseInt leaves `value` alone on failure: both an absent and a malformed
    // option leave the fallback in it.
    value = fallback;
    const std::string *text = p.Value(name);
    if (!text || ParseInt(*text, value))
        return true;
    exitStatus = UsageError(ctx, std::string("--") + name + " needs an integer, not '" + *text + "'");
    return false;
}

int UsageError(const Context &ctx, const std::string &message)
{
    // With a command known, its name leads the message and its usage line follows; before that,
    // the user is pointed to the general help.
    if (ctx.command) {
        Fail(kExitUsage, std::string(ctx.command->name) + ": " + message);
        PrintCommandHelp(stderr, *ctx.command, true);
        return kExitUsage;
    }
    return Fail(kExitUsage, message + " (see qv2 --help)");
}

int ExitStatus(QVResult result)
{
    if (result == QV_OK)
        return 0;
    // Codes that would be zero, negative or reach the range of the kExit statuses become
    // kExitSoftware, so a failure cannot end as 0.
    return result > 0 && result < kExitUsage ? result : kExitSoftware;
}

std::string ResultText(QVResult result)
{
    return std::string(QVResultName(result)) + " (" + QVResultDescription(result) + ")";
}

// The session whose calls Report explains: the one WithSession opened, or
// none (the text of the thread's last open then).
QVSessionHandle gReportedSession = nullptr;

int Report(const char *what, QVResult result)
{
    if (result == QV_OK)
        return 0;
    // Read from the session in gReportedSession; an empty text leaves out the second line.
    const char *why = QVGetLastErrorText(gReportedSession);
    return Fail(ExitStatus(result), DisplayText(what) + " failed: " + ResultText(result), QVResultName(result),
                *why ? DisplayText(why) : std::string());
}

int ReadInputFile(const std::string &path, std::string &content)
{
    // "-" means standard input; a file of that name can be given as "./-".
    if (path == "-") {
        content.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return 0;
    }
    // Binary mode keeps the bytes as stored, without line-end translation. An empty file gives
    // empty content and 0.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Fail(kExitNoInput, "cannot read " + LocalText(path) + ": " + std::strerror(errno));
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        return Fail(kExitNoInput, "cannot read " + LocalText(path));
    return 0;
}

} // namespace qv2cli
