// Option parsing, usage messages and result reporting shared by all commands.
#include "cli.h"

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

} // namespace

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
        if (withValue.count(name)) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    error = "--" + name + " needs a value";
                    return false;
                }
                value = args[++i];
            }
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
    errno = 0;
    char *end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno || *end || v < INT_MIN || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

void PrintCommandHelp(std::FILE *to, const Command &cmd, bool brief)
{
    std::fprintf(to, "usage: qv2 [global options] %s%s%s\n", cmd.name, *cmd.usage ? " " : "", cmd.usage);
    if (brief)
        return;
    std::fprintf(to, "\n%s\n", cmd.help);
    if (cmd.details && *cmd.details)
        std::fprintf(to, "\n%s", cmd.details);
}

int UsageError(const Context &ctx, const std::string &message)
{
    if (ctx.command) {
        std::fprintf(stderr, "qv2 %s: %s\n", ctx.command->name, message.c_str());
        PrintCommandHelp(stderr, *ctx.command, true);
    } else {
        std::fprintf(stderr, "qv2: %s\n(try qv2 --help)\n", message.c_str());
    }
    return kExitUsage;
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
    if (result != QV_OK) {
        std::fprintf(stderr, "%s failed: %s\n", what, ResultText(result).c_str());
        const char *why = QVGetLastErrorText(gReportedSession);
        if (*why)
            std::fprintf(stderr, "qv2: %s\n", why);
    }
    return ExitStatus(result);
}

int ReadInputFile(const std::string &path, std::string &content)
{
    if (path == "-") {
        content.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return 0;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qv2: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return kExitNoInput;
    }
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        std::fprintf(stderr, "qv2: cannot read %s\n", path.c_str());
        return kExitNoInput;
    }
    return 0;
}

} // namespace qv2cli
