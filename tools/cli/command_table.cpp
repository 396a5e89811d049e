// The commands of qv2: names, usage, options and handlers, and finding one
// by the words of a command line.
#include "tools/cli/cli.h"
#include "tools/cli/command_details.h"

#include <cstdio>
#include <string>
#include <vector>

namespace qv2cli {

// Turns the words of a command line into a command: one constant table holds each command's texts,
// options, argument count and handler, and the functions below search it. FindCommand picks the
// entry and says how many words its name took, so that the remaining words are the arguments.
// CommandTakesOption then tells from that entry whether an option belongs to the command and
// whether a value follows it. PrintGroup serves a first word such as job, which begins several
// names but is no command itself. The table is built on the first call and shared by reference
// afterwards.
const std::vector<Command> &Commands()
{
    // The columns are name, usage, short help, longer help or null, options, number of positional
    // arguments, handler and action, and their order counts because the entries are
    // brace-initialised. The number is -1 where the usage leaves it open, as in watch ID... with
    // any number of jobs. The action is filled in where several commands share one handler:
    // RunJobAction and RunCatalogueAction need it to know which library call is meant. The order
    // of the entries is the order in which PrintGroup prints them.
    static const std::vector<Command> table = {
        {"help", "[COMMAND]", "show the usage of qv2 or of a command", nullptr, {}, -1, RunHelp, nullptr},
        {"login", "", "log in and out again, showing each step's result", nullptr, {}, 0, RunLogin, nullptr},
        {"jobs",
         "[--all|--tracker|--log|--mine] [--hotfolder H] [--start N] [--count N] [--user-id N]",
         "list jobs as a table (or JSON)",
         kJobsDetails,
         {Flag("all"), Flag("tracker"), Flag("log"), Flag("mine"), Valued("hotfolder"), Valued("start"),
          Valued("count"), Valued("user-id")},
         0,
         RunJobs,
         nullptr},
        {"job info",
         "ID",
         "all of a job's information, its status and whether it is active",
         nullptr,
         {},
         1,
         RunJobInfo,
         nullptr},
        {"job status",
         "ID",
         "a job's status code, its meaning and whether it is active",
         nullptr,
         {},
         1,
         RunJobStatus,
         nullptr},
        {"job close",
         "ID [--status N]",
         "close (remove) a job, with status N (default 0)",
         nullptr,
         {Valued("status")},
         1,
         RunJobClose,
         nullptr},
        {"job process",
         "ID [--wait [--max-wait S] [--callback-address HOST[:PORT]]]",
         "start processing a job; with --wait follow it to its end",
         kWaitDetails,
         {Flag("wait"), Valued("max-wait"), Valued("callback-address")},
         1,
         RunJobProcess,
         nullptr},
        {"watch",
         "ID... [--max-wait S] [--callback-address HOST[:PORT]]",
         "show each status change of the jobs as it comes, until they end",
         kWatchDetails,
         {Valued("max-wait"), Valued("callback-address")},
         -1,
         RunWatch,
         nullptr},
        {"job cancel", "ID", "cancel a job", nullptr, {}, 1, RunJobAction, QVCancelJob},
        {"job pause", "ID", "pause a job", nullptr, {}, 1, RunJobAction, QVPauseJob},
        {"job resume", "ID", "resume a paused job", nullptr, {}, 1, RunJobAction, QVResumeJob},
        {"job interact", "ID", "ask for interaction with a job", nullptr, {}, 1, RunJobAction, QVInteractJob},
        {"job delete", "ID", "delete a job", nullptr, {}, 1, RunJobAction, QVDeleteJob},
        {"job approve", "ID", "approve a job", nullptr, {}, 1, RunJobAction, QVApproveJob},
        {"job execute", "ID", "execute a job", nullptr, {}, 1, RunJobAction, QVExecuteJob},
        {"job resubmit",
         "ID --user N",
         "resubmit a job as user id N",
         nullptr,
         {Valued("user")},
         1,
         RunJobResubmit,
         nullptr},
        {"job notes",
         "ID [--set FILE]",
         "print a job's notes XML, or replace it with FILE",
         kDocumentDetails,
         {Valued("set")},
         1,
         RunJobNotes,
         nullptr},
        {"job detail",
         "ID --type jobinfo|jobplan|jobfiles|jobnotes [--set FILE]",
         "print one of a job's detail XML documents, or replace it with FILE",
         kDocumentDetails,
         {Valued("type"), Valued("set")},
         1,
         RunJobDetail,
         nullptr},
        {"job audit", "ID", "a job's audit trail", nullptr, {}, 1, RunJobAudit, nullptr},
        {"job ticket",
         "ID [--set FILE]",
         "print a job's JDF ticket, or replace it with FILE",
         kDocumentDetails,
         {Valued("set")},
         1,
         RunJobTicket,
         nullptr},
        {"job files", "ID", "the files of a job", nullptr, {}, 1, RunJobFiles, nullptr},
        {"job add-file",
         "ID PATH [--upload] [--name N] [--type informative|executable|none]",
         "add a file to a job: a path the server opens, or with --upload a local file",
         kAddFileDetails,
         {Flag("upload"), Valued("name"), Valued("type")},
         2,
         RunJobAddFile,
         nullptr},
        {"job output",
         "ID [--to FILE [--dime [--ex]]]",
         "print the server path of a job's output file, or fetch the file to FILE",
         kOutputDetails,
         {Valued("to"), Flag("dime"), Flag("ex")},
         1,
         RunJobOutput,
         nullptr},
        {"job webdata",
         "ID [--to FILE | --set FILE [--upload]]",
         "print or save a job's workflow web data, or set it from FILE",
         kWebDataDetails,
         {Valued("to"), Valued("set"), Flag("upload")},
         1,
         RunJobWebData,
         nullptr},
        {"job attach-workflow",
         "ID NAME",
         "attach the workflow NAME to a job",
         nullptr,
         {},
         2,
         RunJobAttachWorkflow,
         nullptr},
        {"job create",
         "--workflow W (--name N | --jdf FILE [...] | --files A,B,C [...]) | --hotfolder H --name N [--job-xml FILE]",
         "create a job: bare, from a JDF ticket, with files, or in a hot folder",
         kCreateDetails,
         {Valued("workflow"), Valued("name"), Valued("jdf"), Valued("contacts"), Valued("customer"), Valued("deadline"),
          Valued("job-id"), Valued("part-id"), Valued("comment-url"), Valued("comment-xml"), Valued("start"),
          Valued("end"), Valued("cost-type"), Valued("work-type"), Valued("work-detail"), Valued("hotfolder"),
          Valued("job-xml"), Valued("files"), Valued("ticket")},
         0,
         RunJobCreate,
         nullptr},
        {"job duplicate",
         "ID --hotfolder H [--webdata FILE] [--remove-source]",
         "copy a job into a hot folder, optionally with web data, optionally removing it",
         kDuplicateDetails,
         {Valued("hotfolder"), Valued("webdata"), Flag("remove-source")},
         1,
         RunJobDuplicate,
         nullptr},
        {"job reassign",
         "ID --user N",
         "give a job to the user with id N",
         nullptr,
         {Valued("user")},
         1,
         RunJobReassign,
         nullptr},
        {"hotfolders", "", "the hot folders: project, enabled, configured", nullptr, {}, 0, RunHotFolders, nullptr},
        {"printers", "", "the hot folders with their network printers", nullptr, {}, 0, RunPrinters, nullptr},
        {"hotfolder enable", "NAME", "enable a hot folder", nullptr, {}, 1, RunCatalogueAction, QVEnableHotFolder},
        {"hotfolder disable", "NAME", "disable a hot folder", nullptr, {}, 1, RunCatalogueAction, QVDisableHotFolder},
        {"hotfolder remove", "NAME", "remove a hot folder", nullptr, {}, 1, RunCatalogueAction, QVRemoveHotFolder},
        {"hotfolder add",
         "NAME --project P --config PATH",
         "add a hot folder of project P configured by PATH",
         nullptr,
         {Valued("project"), Valued("config")},
         1,
         RunHotFolderAdd,
         nullptr},
        {"hotfolder path",
         "NAME [--path P]",
         "send the path P (default empty) for a hot folder",
         kHotFolderPathDetails,
         {Valued("path")},
         1,
         RunHotFolderPath,
         nullptr},
        {"users", "", "the server's users with their groups and teams", nullptr, {}, 0, RunUsers, nullptr},
        {"me", "", "the logged-in user's own user, group and team", nullptr, {}, 0, RunMe, nullptr},
        {"templates categories",
         "",
         "the imposition template categories",
         kTemplateDetails,
         {},
         0,
         RunTemplateCategories,
         nullptr},
        {"templates list",
         "CATEGORY [--binding N]",
         "the templates of a category, or those with binding N",
         kTemplateDetails,
         {Valued("binding")},
         1,
         RunTemplateList,
         nullptr},
        {"templates add-category",
         "NAME",
         "add a template category",
         kTemplateDetails,
         {},
         1,
         RunCatalogueAction,
         QVImpTMDB_AddCategory},
        {"templates delete-category",
         "NAME",
         "delete a template category",
         kTemplateDetails,
         {},
         1,
         RunCatalogueAction,
         QVImpTMDB_DeleteCategory},
        {"templates add",
         "CATEGORY --path P --signatures N [--pjtf] [--creator T] [--binding N]",
         "add the template file P to a category",
         kTemplateDetails,
         {Valued("path"), Valued("signatures"), Flag("pjtf"), Valued("creator"), Valued("binding")},
         1,
         RunTemplateAdd,
         nullptr},
        {"templates delete",
         "--path P",
         "delete the template whose file is P",
         kTemplateDetails,
         {Valued("path")},
         0,
         RunTemplateDelete,
         nullptr},
        {"workflow data",
         "NAME --to FILE",
         "download a workflow's web data (its modules) to FILE",
         kTransferDetails,
         {Valued("to")},
         1,
         RunWorkflowData,
         nullptr},
    };
    // The table is static and const, so the reference, and a pointer to one of its entries, stays
    // good for the rest of the run.
    return table;
}

// Finds the command with the longest name that matches the start of args. For job pause J-1002 it
// returns the entry "job pause" with words = 2, and the id is args[2]. For job alone it returns
// null with words = 0, as it does for an empty args.
const Command *FindCommand(const std::vector<std::string> &args, size_t &words)
{
    const Command *found = nullptr;
    // Starting from 0 lets a name of any length win at first, and gives the caller a defined count
    // when nothing matches.
    words = 0;
    for (const Command &cmd : Commands()) {
        const std::string name = cmd.name;
        const size_t space = name.find(' ');
        // A name has one word or two. A third word would stay in the second part, blank included,
        // and match only a single argument that itself contains the blank.
        const size_t n = space == std::string::npos ? 1 : 2;
        // The first test keeps args[0] and args[1] below from reading past the end. The second
        // skips names that are no longer than the best one so far, so a two-word match cannot be
        // displaced by a one-word name, and the first of two equal names wins.
        if (n > args.size() || n <= words)
            continue;
        // Whole words are compared, case and all: job does not match the entry "jobs", and there
        // are no abbreviations.
        const bool match =
            n == 1 ? args[0] == name : args[0] == name.substr(0, space) && args[1] == name.substr(space + 1);
        if (match) {
            // The loop goes on after a match, because a longer name may stand further down the
            // table. The address is that of the table's own entry, not of a copy made by the loop.
            found = &cmd;
            words = n;
        }
    }
    return found;
}

// Answers two questions at once: the return value says whether the command has the option,
// withValue whether an argument follows it. For jobs, hotfolder gives true and true, tracker gives
// true and false, and dime gives false and false.
bool CommandTakesOption(const Command &cmd, const std::string &name, bool &withValue)
{
    const OptionDefinition *option = FindOption(cmd.options, name);
    // The pointer is tested first, since an option the command does not have gives none to look
    // into. withValue is written in that case too, so no value from an earlier call is left in it.
    withValue = option && option->valued;
    return option != nullptr;
}

// Prints the help of each command whose first word is word, and returns whether there was one.
// With a null stream nothing is printed and the function is a plain test.
bool PrintGroup(std::FILE *to, const std::string &word)
{
    bool any = false;
    for (const Command &cmd : Commands()) {
        const std::string name = cmd.name;
        // The size test comes first so that name[word.size()] is a character of the name. The
        // blank at that place makes the match end at a word: job takes "job pause" but not "jobs",
        // and hotfolder does not take "hotfolders". An empty word finds nothing, since no name
        // begins with a blank.
        if (name.size() > word.size() && name.compare(0, word.size(), word) == 0 && name[word.size()] == ' ') {
            if (to)
                PrintCommandHelp(to, cmd, true);
            // Set whether or not something was printed, so that the answer is the same with and
            // without a stream.
            any = true;
        }
    }
    return any;
}

} // namespace qv2cli
