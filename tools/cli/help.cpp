// The help of qv2 as a whole and of each command.
#include "tools/cli/cli.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace qv2cli {

namespace {

// Plain text that is not derived from the code it describes. The defaults, option names and
// configuration settings are typed out again here, so a change to one of them, such as a new key
// in Setting and kKnown, has to be repeated in this text. Line breaks and column alignment are
// part of the string and kept by hand.
const char kGlobalHelp[] = "Command-line client of the prepress workflow server.\n"
                           "\n"
                           "Global options (before or after COMMAND; after it, a command's own option of\n"
                           "the same name wins, as --user N of job resubmit and job reassign):\n"
                           "  --server S          host, host:port, http://host:port, \\\\host or :port\n"
                           "                      (default localhost, port 18081; with --tls 18082)\n"
                           "  --tls, --no-tls     use https or not; certificates and the port come from\n"
                           "                      qvsslclient.ini beside the qv2 executable\n"
                           "  --user U            the user name to log in as (required by the server commands)\n"
                           "  --password-file F   read the password from the first line of F; without it\n"
                           "                      qv2 asks on the terminal.  Never given on the command line.\n"
                           "  --language L        login language (default english)\n"
                           "  --json              print results as JSON, and a failure as {\"error\": NAME,\n"
                           "                      \"message\": TEXT, \"exitStatus\": N} on standard output\n"
                           "  -q, --quiet         print no confirmations (\"closed J-1002\"), notes or\n"
                           "                      progress bars; data asked for and errors still appear\n"
                           "  --no-progress       no progress bars, even on a terminal\n"
                           "  -v, --verbose       result names in the confirmations (\"closed J-1002: QV_OK\"),\n"
                           "                      the library's trace lines and every request and answer\n"
                           "                      on stderr (passwords masked, attachments by size)\n"
                           "  --trace-wire        only the requests and answers\n"
                           "  --timeout S         give up a call when the server takes S seconds to accept\n"
                           "                      or send the next bytes (default 60; 0: wait for ever); a\n"
                           "                      transfer that keeps moving never times out\n"
                           "  --upload-port N     the upload service's port on the server's host (default\n"
                           "                      18083)\n"
                           "  --no-keep-alive     a new connection for every call (by default a command's\n"
                           "                      calls, its login and logout among them, share one)\n"
                           "  --version           the versions of qv2 and of the qv2_client library\n"
                           "  --help              this text\n"
                           "\n"
                           "Configuration: $QV2_CONFIG, else ~/.config/qv2/config ($XDG_CONFIG_HOME/qv2/config),\n"
                           "holds lines \"setting = value\" (# starts a comment) for server, user,\n"
                           "password-file, tls (yes/no), timeout, upload-port and language; options given\n"
                           "on the command line override them.  It never holds a password, only\n"
                           "password-file, a path relative to the configuration's folder or to ~/.  qv2\n"
                           "refuses a configuration file that others may change, and a password file\n"
                           "named there that others may read (chmod 600).  A --password-file given on the\n"
                           "command line is read as it is.\n"
                           "\n"
                           "Texts: arguments and output are UTF-8; the server's texts are ISO 8859-1, so a\n"
                           "character beyond U+00FF cannot be sent and is refused (exit 65).  Documents\n"
                           "(notes, tickets, detail XML) are printed and sent byte for byte.\n";

// The numbers are written out rather than taken from the kExit constants, so a changed or added
// status needs an edit here as well.
const char kExitHelp[] = "Exit status: 0 success; 1..11 the library's result code of the failed step\n"
                         "(1 QV_ERR_FAILED, 2 QV_ERR_CALL, 7 QV_ERR_INVALID_ARG, 9 QV_ERR_LOGIN, ...);\n"
                         "64 usage error; 65 a text the server's texts cannot hold; 66 an input file\n"
                         "cannot be read; 70 an unexpected result code; 73 an output file cannot be\n"
                         "created; 78 the configuration or its password file is refused; 130\n"
                         "interrupted (Ctrl-C or SIGTERM: a transfer stops and leaves no partial file,\n"
                         "however many signals come; outside a transfer a second one ends qv2 at once).\n"
                         "Errors are lines \"qv2: ...\" on standard error.  Every server command opens a\n"
                         "session, does its work and closes the session.\n";

// The command list comes from Commands(), so a command added there shows up without a change here.
// The output goes to standard output.
void PrintProgramHelp()
{
    // The help text is passed as an argument for %s, not as the format, so a percent sign in it
    // would print as it is.
    std::printf("usage: qv2 [global options] COMMAND [arguments]\n\n%s\nCommands:\n", kGlobalHelp);
    // A first pass finds the longest name so that the second can line up the help texts. With
    // names of 10 and 13 characters the width is 13, and the shorter name gets three blanks of
    // padding.
    size_t width = 0;
    for (const Command &cmd : Commands())
        width = std::max(width, std::strlen(cmd.name));
    for (const Command &cmd : Commands())
        std::printf("  %-*s  %s\n", static_cast<int>(width), cmd.name, cmd.help);
    std::printf("\nqv2 help COMMAND or qv2 COMMAND --help shows a command's usage.\n\n%s", kExitHelp);
}
} // namespace

// `to` lets the caller choose the stream; RunHelp uses standard output. With `brief` only the
// usage line is printed, without the description and details.
void PrintCommandHelp(std::FILE *to, const Command &cmd, bool brief)
{
    // The blank before the usage is printed only when there is one, so a command without arguments
    // gets no trailing space. `usage` is read without a null test and must therefore point to a
    // text, if only an empty one; `details` below may be null.
    std::fprintf(to, "usage: qv2 [global options] %s%s%s\n", cmd.name, *cmd.usage ? " " : "", cmd.usage);
    if (brief)
        return;
    std::fprintf(to, "\n%s\n", cmd.help);
    // No newline is added after the details, so that text has to bring its own.
    if (cmd.details && *cmd.details)
        std::fprintf(to, "\n%s", cmd.details);
}

// Tries the words in turn as nothing at all (the program's help), as a full command name and as a
// group of commands. Only when none of these fits does it end in a usage error.
int RunHelp(Context &ctx, const Parsed &p)
{
    if (p.positional.empty()) {
        PrintProgramHelp();
        return 0;
    }
    size_t words = 0;
    const Command *cmd = FindCommand(p.positional, words);
    // The match has to use up every word. Words left over after a command's name lead to the error
    // below instead of being dropped unnoticed.
    if (cmd && words == p.positional.size()) {
        PrintCommandHelp(stdout, *cmd, false);
        return 0;
    }
    // Only a single word is tried as a group, and only after it failed to match as a command, so a
    // command of the same name would win.
    if (p.positional.size() == 1 && PrintGroup(stdout, p.positional[0]))
        return 0;
    std::string what;
    // Joins the words with single blanks for the message: "job" and "fly" become "no command job
    // fly".
    for (const std::string &w : p.positional)
        what += (what.empty() ? "" : " ") + w;
    return UsageError(ctx, "no command " + what);
}

} // namespace qv2cli
