// Shared pieces of qv2: global options, the command table and the common
// steps every command uses (opening and closing a session, reporting results).
#ifndef QV2_CLI_CLI_H
#define QV2_CLI_CLI_H

#include "qv2_client.h"
#include "tools/cli/option_list.h"
#include "tools/cli/output.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace qv2cli {

// Exit statuses besides the result codes (1..11), after sysexits.h.
constexpr int kExitUsage = 64;
constexpr int kExitNoInput = 66;    // a file named on the command line cannot be read
constexpr int kExitCantCreate = 73; // a file to be written cannot be created there
constexpr int kExitDataErr = 65;    // a text that the server's 8-bit texts cannot hold
constexpr int kExitSoftware = 70;   // a result code outside 1..63
constexpr int kExitConfig = 78;     // the configuration file is unsafe or cannot be read

struct GlobalOptions {
    std::string server; // empty: the library's default
    bool tls = false;
    std::string user;
    std::string passwordFile;
    std::string language;
    bool json = false;
    int verbose = 0;                     // -v: result names, the library's trace and the wire
    bool traceWire = false;              // --trace-wire (or -v): every request and answer
    bool quiet = false;                  // -q: no confirmations, notes or progress bars
    bool noProgress = false;             // --no-progress: no progress bars
    int timeoutSeconds = 60;             // --timeout: each connect, send and receive (0: none)
    int uploadPort = 0;                  // --upload-port: the upload service's port (0: 18083)
    bool keepAlive = true;               // --no-keep-alive: a new connection for every call
    bool passwordFileFromConfig = false; // the password file was named by the configuration file

    bool Progress() const { return !quiet && !noProgress; }
};

// The per-user configuration file (config.cpp): $QV2_CONFIG when set, else
// $XDG_CONFIG_HOME/qv2/config or ~/.config/qv2/config when it exists.  Fills
// `global` from it; returns 0 or an exit status after saying why.
int LoadConfig(GlobalOptions &global);
// Where the configuration is read from ("" when there is none).
std::string ConfigPath();
// 0 when the password file open as `fd` is this user's and nobody else's to
// read or change; else kExitConfig after saying why.
int CheckPrivatePasswordFile(int fd, const std::string &path);

// While it lives, SIGINT and SIGTERM stop the session's transfers
// (QVCancelTransfer) instead of ending qv2 (interrupt.cpp); WithSession
// then exits kExitOnSignal.  A repeated signal ends qv2 at once, unless a
// transfer runs (Busy).
constexpr int kExitOnSignal = 130; // 128 + SIGINT, as shells report it
class TransferInterrupt {
public:
    explicit TransferInterrupt(QVSessionHandle session);
    ~TransferInterrupt();
    TransferInterrupt(const TransferInterrupt &) = delete;
    TransferInterrupt &operator=(const TransferInterrupt &) = delete;
    static bool Interrupted();

    // While one lives, a transfer runs whose download may have a temporary
    // file: a repeated signal stops it again instead of ending qv2.
    class Busy {
    public:
        Busy();
        ~Busy();
        Busy(const Busy &) = delete;
        Busy &operator=(const Busy &) = delete;
    };

private:
    struct Watch;
    Watch *watch_ = nullptr;
};

struct Command;

struct Context {
    GlobalOptions global;
    const Command *command = nullptr;
};

using Handler = int (*)(Context &, const Parsed &);
using JobAction = QVResult (*)(QVSessionHandle, const char *);

struct Command {
    const char *name;    // one or two words: "jobs", "job info"
    const char *usage;   // what follows the name
    const char *help;    // one line
    const char *details; // more lines for --help, or null
    OptionList options;  // accepted options besides --help
    int positional;      // exact number of arguments, -1 any
    Handler run;
    JobAction action; // for the plain job actions, else null
};

const std::vector<Command> &Commands();

// The command named by the leading words of args (the longest match); sets
// `words` to how many it took.  Null when none matches.
const Command *FindCommand(const std::vector<std::string> &args, size_t &words);

// The usage lines of the commands "WORD ..." (to null: only checks); false
// when there are none.
bool PrintGroup(std::FILE *to, const std::string &word);

// Prints "qv2: NAME: message" and the command's usage to stderr; returns kExitUsage.
int UsageError(const Context &ctx, const std::string &message);

// An integer option, or `fallback` when absent.  False after a usage message
// (its exit status in exitStatus).
bool IntOption(const Context &ctx, const Parsed &p, const char *name, int fallback, int &value, int &exitStatus);

// Every error goes through Fail: "qv2: message" (UTF-8) on stderr, and
// "qv2: why" under it when given; with --json also {"error": NAME,
// "message": "message: why", "exitStatus": N} on stdout (the first error of
// a run only).  NAME is a result name, or by default the status's own
// ("usage", "no-input", ...).  Returns `status`.
int Fail(int status, const std::string &message, const char *name = nullptr, const std::string &why = "");

// Whether `cmd` has the option --name; `withValue` says whether it takes one.
bool CommandTakesOption(const Command &cmd, const std::string &name, bool &withValue);
// The options Fail, Confirm and Note follow; set once by main.
void SetReporting(const GlobalOptions &global);
// A success that only confirms ("closed J-1002"): printed unless --quiet,
// with ": QV_OK (...)" under --verbose.  `sentence` is UTF-8.  Only for a
// change the server's answer confirmed (the library read its result).
void Confirm(const std::string &sentence, QVResult result = QV_OK);
// The confirmation of a request whose answer says nothing of its outcome
// (the library does not read the server's result for it, so an unknown job
// looks the same): "pause J-1002: request sent, server answered".
void ConfirmAnswered(const std::string &request, QVResult result = QV_OK);
// "qv2: note: ..." on stderr unless --quiet.
void Note(const std::string &text);
// The version lines of qv2 --version.
void PrintVersion(const GlobalOptions &global);
void PrintCommandHelp(std::FILE *to, const Command &cmd, bool brief);

// Handlers of the command table, with the file each is in.
int RunHelp(Context &ctx, const Parsed &p);  // help.cpp
int RunLogin(Context &ctx, const Parsed &p); // login.cpp
int RunJobs(Context &ctx, const Parsed &p);  // job_list.cpp
// One job (job_commands.cpp).
int RunJobInfo(Context &ctx, const Parsed &p);
int RunJobStatus(Context &ctx, const Parsed &p);
int RunJobAction(Context &ctx, const Parsed &p); // uses Command::action with the job id
int RunJobClose(Context &ctx, const Parsed &p);
int RunJobResubmit(Context &ctx, const Parsed &p);
int RunJobNotes(Context &ctx, const Parsed &p);
int RunJobDetail(Context &ctx, const Parsed &p);
int RunJobAudit(Context &ctx, const Parsed &p);
int RunJobTicket(Context &ctx, const Parsed &p);
int RunJobFiles(Context &ctx, const Parsed &p);

// The exit status of a result code: 0, the code itself, or kExitSoftware.
int ExitStatus(QVResult result);

// Unless result is QV_OK, Fail with "WHAT failed: NAME (description)" and
// the library's text of why (the server's fault, the host and port it could
// not reach, ...) on the next line; returns ExitStatus(result).  WHAT is a
// server text (as ids travel), shown as UTF-8.
int Report(const char *what, QVResult result);
extern QVSessionHandle gReportedSession; // set by WithSession

// "NAME (description)".
std::string ResultText(QVResult result);

// Reads the password (file or terminal prompt). Returns 0 or an exit status
// after printing why.
int ReadPassword(const GlobalOptions &global, std::string &password);

// Wipes a password buffer so it does not linger in memory.
void Wipe(std::string &secret);

// Opens a session with the global options; prints why it failed.  Returns 0
// or an exit status.
int OpenSession(Context &ctx, QVSessionHandle &session);

// Opens a session, runs `work`, closes the session.  The exit status is that
// of `work`; a failed close is reported on stderr but does not change it.
int WithSession(Context &ctx, const std::function<int(QVSessionHandle)> &work);

// The file-transfer commands (transfer.cpp).
int RunJobAddFile(Context &ctx, const Parsed &p);
int RunJobOutput(Context &ctx, const Parsed &p);
int RunWorkflowData(Context &ctx, const Parsed &p);
int RunJobWebData(Context &ctx, const Parsed &p);
int RunJobAttachWorkflow(Context &ctx, const Parsed &p);

// Runs one call that uploads or downloads; on a terminal a progress bar on
// stderr for each file, labelled with labels[0], labels[1], ... in turn
// (transfer.cpp).
QVResult WithProgress(QVSessionHandle s, const std::vector<std::string> &labels, const std::function<QVResult()> &call);
// "upload NAME": the label of sending the local file `path`.
std::string UploadLabel(const std::string &path);
// Whether progress bars may be drawn (not --quiet, not --no-progress).
bool ShowProgress();

// 0 when `path` is a regular local file that can be read and sent; else
// kExitNoInput after saying why.
int CheckUploadableFile(const std::string &path);

// Job creation (creation.cpp).
int RunJobCreate(Context &ctx, const Parsed &p);
int RunJobDuplicate(Context &ctx, const Parsed &p);

// The catalogue commands (catalogue.cpp).
int RunHotFolders(Context &ctx, const Parsed &p);
int RunPrinters(Context &ctx, const Parsed &p);
int RunCatalogueAction(Context &ctx, const Parsed &p); // uses Command::action with the one name
int RunHotFolderAdd(Context &ctx, const Parsed &p);
int RunHotFolderPath(Context &ctx, const Parsed &p);
int RunUsers(Context &ctx, const Parsed &p);
int RunMe(Context &ctx, const Parsed &p);
int RunJobReassign(Context &ctx, const Parsed &p);
int RunTemplateCategories(Context &ctx, const Parsed &p);
int RunTemplateList(Context &ctx, const Parsed &p);
int RunTemplateAdd(Context &ctx, const Parsed &p);
int RunTemplateDelete(Context &ctx, const Parsed &p);

// Job-status callbacks (watch.cpp).
int RunWatch(Context &ctx, const Parsed &p);
int RunJobProcess(Context &ctx, const Parsed &p); // with --wait follows the job to its end

// Reads a whole file ("-" is standard input).  Returns 0 or kExitNoInput
// after printing why.
int ReadInputFile(const std::string &path, std::string &content);

} // namespace qv2cli

#endif
