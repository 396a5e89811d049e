// Usage messages and result reporting shared by all commands: what qv2
// prints on success and on failure, and its exit statuses.
#include "cli.h"
#include "text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

namespace qv2cli {

namespace {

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
    default: return status > 0 && status < kExitUsage ? QVResultName(status) : "software";
    }
}

} // namespace

void SetReporting(const GlobalOptions &global)
{
    gReporting = &global;
}

int Fail(int status, const std::string &message, const char *name, const std::string &why)
{
    // Messages quote what the user gave (arguments, lines of files): never
    // raw bytes on the terminal.  What is escaped already stays as it is.
    std::fprintf(stderr, "qv2: %s\n", LocalText(message).c_str());
    if (!why.empty())
        std::fprintf(stderr, "qv2: %s\n", LocalText(why).c_str());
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

bool ShowProgress()
{
    return !gReporting || gReporting->Progress();
}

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

// An integer option, or `fallback` when absent.  False after a usage message.
bool IntOption(const Context &ctx, const Parsed &p, const char *name, int fallback, int &value, int &exitStatus)
{
    value = fallback;
    const std::string *text = p.Value(name);
    if (!text || ParseInt(*text, value))
        return true;
    exitStatus = UsageError(ctx, std::string("--") + name + " needs an integer, not '" + *text + "'");
    return false;
}

int UsageError(const Context &ctx, const std::string &message)
{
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
    const char *why = QVGetLastErrorText(gReportedSession);
    return Fail(ExitStatus(result), DisplayText(what) + " failed: " + ResultText(result), QVResultName(result),
                *why ? DisplayText(why) : std::string());
}

int ReadInputFile(const std::string &path, std::string &content)
{
    if (path == "-") {
        content.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return 0;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Fail(kExitNoInput, "cannot read " + LocalText(path) + ": " + std::strerror(errno));
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad())
        return Fail(kExitNoInput, "cannot read " + LocalText(path));
    return 0;
}

} // namespace qv2cli
