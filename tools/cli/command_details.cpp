// The longer help of the commands: what qv2 COMMAND --help shows below the
// usage line.
#include "tools/cli/command_details.h"

namespace qv2cli {

// Holds the longer help texts as constant strings, one for a command or for a group of commands
// that share their wording. A command's table entry points at its text, so notes, detail and
// ticket can share one array, and a command with nothing more to say has null there. Adjacent
// literals join into one string when compiled, so each help line carries its own newline and its
// own leading blanks. The included header matters to the linker: a const array at namespace scope
// is local to its file unless an extern declaration comes first. Defaults and exit codes quoted
// here repeat what handlers do and must change with them.
const char kJobsDetails[] = "  --all (default)     every job: listAllJobs with --start and --count\n"
                            "  --tracker           the tracker's jobs, records --start to --start+--count-1;\n"
                            "                      with --hotfolder H only those of hot folder H\n"
                            "  --log               the log's jobs, records --start to --start+--count-1\n"
                            "  --mine              jobs created by the user --user-id N (default 0)\n"
                            "  --start N           first record (default 0); --count N records (default 100)\n"
                            "Columns: # (record index), JOB ID, HOT FOLDER, PROGRESS, STATUS (the name of\n"
                            "the job status code the flags stand for, as job status shows it), FLAGS (the\n"
                            "server's status flag word), MESSAGE.  Texts are shown as UTF-8; control bytes\n"
                            "as \\xNN.  With --json the numbers are numbers: statusFlags, statusCode, and\n"
                            "status the name.\n";

// Shared by job notes, job detail and job ticket, the entries that print a document or replace it
// with --set. It describes the plain output; with --json the text becomes a member of a JSON
// object instead.
const char kDocumentDetails[] = "Without --set the document is printed as the server sent it (save it, edit\n"
                                "it, send it back with --set FILE); --set - reads standard input.\n";

// The two modes differ in whose file system PATH is looked up in, the server's or this machine's,
// so the text starts with the case where the option is absent. Port 18083 is the default and gives
// way to the global option --upload-port.
const char kAddFileDetails[] = "  (no --upload)   PATH names a file the server opens itself; --name N is the\n"
                               "                  name it gets in the job (default: PATH's last part)\n"
                               "                  (QVAddFilesToQuarveJobEx)\n"
                               "  --upload        PATH is a local file: it is uploaded to the server's upload\n"
                               "                  service (port 18083 of the server's host, account \"guest\")\n"
                               "                  and the server's copy is added to the job\n"
                               "                  (QVAddFilesToQuarveJob_DIME); with --name it travels under\n"
                               "                  that name and is added as informative\n"
                               "                  (QVAddFilesToQuarveJob_DIMEEx)\n"
                               "  --type T        informative (default), executable or none\n"
                               "On a terminal the upload shows a progress bar on standard error.\n";

// The forms build on each other, as the nested brackets of the usage show: --dime qualifies --to,
// and --ex qualifies --dime. The override is printed by the second and the fourth form, so its
// three values are explained once, below them.
const char kOutputDetails[] = "  (no --to)              print the path of the job's output file on the server\n"
                              "                         (QVGetJobOutputFile)\n"
                              "  --to FILE              copy the file the server names (a path this machine can\n"
                              "                         read) to FILE and print the override (QVGetJobOutputFileEx)\n"
                              "  --to FILE --dime       download the file as a DIME attachment to FILE\n"
                              "                         (QVGetJobOutputFile_DIME)\n"
                              "  --to FILE --dime --ex  the same, and print the override\n"
                              "                         (QVGetJobOutputFile_DIMEEx)\n"
                              "The override: 0 default, 1 hold, 2 print.  FILE is replaced only when a file\n"
                              "arrived; on a terminal downloads show a progress bar on standard error.\n";

// --upload decides whether the server gets the contents of FILE or just its path. A path is sent
// as an absolute one because a relative path would mean something else to a process running in
// another folder.
const char kWebDataDetails[] = "  (no option)        print the job's web data (downloaded as a DIME attachment\n"
                               "                     into a private folder of $TMPDIR, then streamed out)\n"
                               "  --to FILE          save it to FILE instead\n"
                               "  --set FILE         set it from FILE, a path the server opens; FILE must exist\n"
                               "                     here too and is sent as an absolute path\n"
                               "                     (QVSetWorkflowDataForJob)\n"
                               "  --set FILE --upload  upload the local FILE to the server's staging area and\n"
                               "                     set the web data from the server's copy\n"
                               "                     (QVSetWorkflowDataForJob_DIME)\n"
                               "On a terminal transfers show a progress bar on standard error.\n";

// The table entry lists which options exist but not which go together, so the grouping by form is
// told here. --name changes its part with the form: needed for a bare job and in a hot folder,
// optional beside --jdf and --files. The factor in the last lines of the --jdf form means that
// --deadline 20 stands as 20000 in the contact document.
const char kCreateDetails[] =
    "Prints the new job's id (with --json {\"jobId\": ...}).  The forms:\n"
    "  --workflow W --name N      a bare job of workflow W (QVCreateNewJob)\n"
    "  --workflow W --jdf FILE    a job from the JDF ticket in FILE\n"
    "                             (QVCreateNewJobfromJDF), with any of:\n"
    "      --name N (its description name)  --job-id J  --part-id P\n"
    "      --customer C  --comment-url U  --comment-xml FILE\n"
    "      --start N  --end N  --deadline N (times as the server counts them)\n"
    "      --cost-type none|chargeable|nonchargeable\n"
    "      --work-type none|original|alteration|rework\n"
    "      --work-detail none|customer-request|internal-change|resource-damaged|\n"
    "                    equipment-malfunction|user-error\n"
    "      --contacts FILE  the customer's contact, a JSON object:\n"
    "        {\"address\": {\"city\", \"country\", \"countryCode\", \"postalCode\",\n"
    "                     \"region\", \"street\"},\n"
    "         \"person\":  {\"familyName\", \"firstName\", \"jobTitle\", \"namePrefix\",\n"
    "                     \"channels\": [{\"type\": \"phone\", \"value\": \"555 01\"}, ...]},\n"
    "         \"company\": {\"organizationName\", \"organizationUnit\"}}\n"
    "        every member optional, every value a text; channel types: phone,\n"
    "        email, fax, www, jmf, privateDirectory, instantMessaging (only phone\n"
    "        and email are written).  The customer, the name and the deadline\n"
    "        (times 1000) go into the contact document too.\n"
    "  --hotfolder H --name N [--job-xml FILE]\n"
    "                             a job in hot folder H; the local job XML FILE is\n"
    "                             uploaded first (QVCreateNewJobEx)\n"
    "  --workflow W --files A,B,C [--ticket FILE] [--name N]\n"
    "                             a job with the local files A, B, C, uploaded first\n"
    "                             in that order, and the JDF ticket in FILE\n"
    "                             (QVCreateCompleteJob)\n"
    "On a terminal uploads show a progress bar on standard error.\n";

// The id printed is the copy's, so a script can go on with the new job. The source goes last,
// since a copy that failed after the deletion would leave neither job.
const char kDuplicateDetails[] = "Copies job ID into hot folder H and prints the copy's id (with --json\n"
                                 "{\"jobId\": ...}) (QVDuplicateJob).\n"
                                 "  --webdata FILE   upload the local FILE and set it as the copy's web data\n"
                                 "  --remove-source  delete job ID once the copy exists\n";

// Says what the name of the call would not lead one to expect: the path goes out with the request
// and no path comes back to print. Without --path an empty one is sent.
const char kHotFolderPathDetails[] = "The path travels to the server as the hot folder's path; nothing comes back\n"
                                     "but the call's result (QVGetHotFolderUNCPath).\n";

// Shared by the six templates commands. The session it speaks of is the template database's own,
// opened in addition to the login session of every server command. The full path is what --path
// carries in templates add and templates delete.
const char kTemplateDetails[] = "Each templates command opens the server's template database session first\n"
                                "and closes it afterwards.  A template is named by its file's full path.\n";

// The exit status tells a script why the watching stopped: 0 for ended jobs, 130 for an interrupt,
// 75 for time run out. The regular reading limits how long a lost callback can hide a change. An
// IPv6 address needs its brackets because it contains colons itself, and the port could not be
// told from it otherwise.
const char kWatchDetails[] = "Registers for each job's status changes (the server calls this machine back\n"
                             "on a port from 18084 to 18094) and prints a line per change: time, job,\n"
                             "status, progress and message (with --json, one JSON object a line).  Ends\n"
                             "when every job is no longer active (exit 0), on Ctrl-C (130) or after\n"
                             "--max-wait S seconds (75), and unregisters.  The jobs are also read every\n"
                             "5 s, so that a missed change does not keep it waiting (a note says so when\n"
                             "no port was free).\n"
                             "  --callback-address HOST[:PORT]  tell the server to call back there (a\n"
                             "      forwarded port, an address outside a container) instead of at this\n"
                             "      machine's name and the port bound; [ADDRESS]:PORT for IPv6\n";

// Registering comes before processing because a short job could otherwise end before anyone
// listens. The exit status depends on how the job ended, whereas qv2 watch gives 0 as soon as its
// jobs are no longer active, whatever their end.
const char kWaitDetails[] = "--wait registers for the job's status changes first, then follows it to its\n"
                            "end: a progress bar on a terminal, else the lines of qv2 watch.  Exit 0 when\n"
                            "the job ended done, 1 when it ended otherwise (failed, cancelled, stopped).\n"
                            "--callback-address HOST[:PORT] as for qv2 watch.\n";

// Used by workflow data. A download that fails leaves an earlier FILE with its old contents.
const char kTransferDetails[] = "FILE is replaced only when a file arrived; on a terminal the download shows a\n"
                                "progress bar on standard error.\n";

} // namespace qv2cli
