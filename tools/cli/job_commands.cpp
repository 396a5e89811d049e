// The commands about one job: its information and status, the actions on
// it and its documents.
#include "tools/cli/cli.h"
#include "tools/cli/text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qv2cli {

namespace {

// A document text as the server sent it (raw bytes, so that it can be saved
// and sent back with --set), or JSON.
int PrintDocument(const Context &ctx, const std::string &jobId, const char *key, const char *text)
{
    // JSON output comes before the null check, so a missing document still gives one object, its
    // text handed on as null, and no note is printed.
    if (ctx.global.json) {
        std::puts(JsonObject().Text("jobId", jobId).Text(key, text).Str().c_str());
        return 0;
    }
    // A null text means there is no document. That is a note and exit status 0, not a failure; an
    // empty text passes this test and prints nothing at all.
    if (!text) {
        Note(std::string("the server sent no ") + key + " for " + DisplayText(jobId.c_str()));
        return 0;
    }
    std::fputs(text, stdout);
    const size_t n = std::strlen(text);
    // The prompt should not land on the document's last line: "abc" gets a line end, "abc\n" does
    // not get a second one. The test of n comes first because an empty text has no last byte to
    // look at.
    if (n && text[n - 1] != '\n')
        std::fputc('\n', stdout);
    return 0;
}

// Whether QV_OK means the server confirmed the change (the library read
// its answer's result) or only that it answered.
enum class Answer { kConfirmsChange, kSaysNothing };

// The outcome of a call that returns nothing but its result: "closed
// J-1002", "set the notes of J-1002", "pause J-1002: request sent, server
// answered".
int PrintOutcome(const Context &ctx, const std::string &what, const std::string &jobId, QVResult result, Answer answer)
{
    // Both kinds of Answer share this path: a failed call is reported under the plain request,
    // such as "close J-1002", before any wording of success is chosen.
    if (result != QV_OK)
        return Report((what + " " + jobId).c_str(), result);
    // The JSON keeps `what` as the caller built it ("set notes", "pause"), and it looks the same
    // for both kinds of Answer. Only QV_OK can get this far.
    if (ctx.global.json) {
        std::puts(
            JsonObject().Text("jobId", jobId).Text("action", what).Text("result", QVResultName(result)).Str().c_str());
        return 0;
    }
    const std::string id = DisplayText(jobId.c_str());
    // "set notes" loses its first four characters and becomes "set the notes of J-1002"; "pause"
    // has no such prefix and becomes "pause J-1002". RunDocument builds the "set " prefix, so the
    // two must change together.
    const std::string request =
        what.compare(0, 4, "set ") == 0 ? "set the " + what.substr(4) + " of " + id : what + " " + id;
    // Without a confirmed result the message may say only that the server answered. With one,
    // "close" needs its own past form, while "set the notes of ..." already reads as done.
    if (answer == Answer::kSaysNothing)
        ConfirmAnswered(request, result);
    else
        Confirm(what == "close" ? "closed " + id : request, result);
    return 0;
}

// The second word of "job pause".
std::string Verb(const Context &ctx)
{
    // Everything after the first space counts, so "job pause" gives "pause"; a command name of one
    // word is used whole.
    const char *space = std::strchr(ctx.command->name, ' ');
    return space ? space + 1 : ctx.command->name;
}

// The file named by --set, when given.  False after a message.
bool SetContent(const Parsed &p, bool &set, std::string &content, int &exitStatus)
{
    // True with `set` false means that the document is to be printed; then content and exitStatus
    // are left as the caller had them.
    const std::string *path = p.Value("set");
    set = path != nullptr;
    // The assignment inside the condition keeps ReadInputFile's status for the caller, which
    // returns it as the exit status. Without --set nothing is read.
    if (set && (exitStatus = ReadInputFile(*path, content)) != 0)
        return false;
    return true;
}

// QVIsJobActive takes a whole job record, but RunJobStatus has only the code. A zeroed record with
// that one field filled in lets the library decide, so that the rule for "active" is not repeated
// here.
bool IsActive(QVSessionHandle s, int statusCode)
{
    QVJobInfo info{};
    info.statusCode = statusCode;
    return QVIsJobActive(s, &info);
}

} // namespace

// Prints all that one QVGetJobInformation call tells about a job. The status name and the active
// flag are worked out from that same record, so the lines agree with each other.
int RunJobInfo(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    return WithSession(ctx, [&](QVSessionHandle s) {
        // Zeroed first, so that a field the library leaves alone does not show stray memory.
        QVJobInfo info{};
        const QVResult r = QVGetJobInformation(s, id.c_str(), &info);
        if (r != QV_OK)
            return Report(("job info " + id).c_str(), r);
        struct Field {
            const char *label, *key, *text;
        };
        // One table serves both outputs: `label` is for people, `key` is the JSON name that
        // scripts rely on, and the order here is the order printed. It holds pointers and no
        // copies, so it must not outlive info.
        const Field texts[] = {
            {"job id", "jobId", info.jobId},
            {"name", "jobName", info.jobName},
            {"owner", "owner", info.owner},
            {"customer", "customer", info.customer},
            {"workflow", "workflow", info.workflow},
            {"hot folder", "hotFolder", info.hotFolder},
            {"process", "process", info.process},
            {"message", "message", info.message},
            {"time", "time", info.time},
            {"date/time", "dateTime", info.dateTime},
        };
        const bool active = QVIsJobActive(s, &info);
        const std::string meaning = QVJobStatusName(info.statusCode);
        if (ctx.global.json) {
            JsonObject o;
            o.Int("jobNumber", info.jobNumber).Int("jobIndex", info.jobIndex);
            for (const Field &f : texts)
                o.Text(f.key, f.text);
            o.Int("progress", info.progress)
                .Int("statusCode", info.statusCode)
                .Text("status", meaning)
                .Bool("active", active);
            std::puts(o.Str().c_str());
            return 0;
        }
        // Labels are padded to 12 characters with their colon. The longest, "job number:" and "hot
        // folder:", take 11 and leave one space; a longer label would push its value out of line.
        std::printf("%-12s%d\n%-12s%d\n", "job number:", info.jobNumber, "job index:", info.jobIndex);
        // Text from the server goes through DisplayText before it reaches the terminal, whereas
        // the JSON branch passes it on unchanged.
        for (const Field &f : texts)
            std::printf("%-12s%s\n", (std::string(f.label) + ":").c_str(), DisplayText(f.text).c_str());
        std::printf("%-12s%d%%\n", "progress:", info.progress);
        std::printf("%-12s%d (%s)\n", "status:", info.statusCode, meaning.c_str());
        std::printf("%-12s%s\n", "active:", active ? "yes" : "no");
        return 0;
    });
}

// Asks for the status code alone, which is less than RunJobInfo fetches; the name and the active
// flag are then derived from the code through the library.
int RunJobStatus(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    return WithSession(ctx, [&](QVSessionHandle s) {
        int code = 0;
        const QVResult r = QVGetStatus(s, id.c_str(), &code);
        if (r != QV_OK)
            return Report(("job status " + id).c_str(), r);
        const bool active = IsActive(s, code);
        if (ctx.global.json)
            std::puts(JsonObject()
                          .Text("jobId", id)
                          .Int("statusCode", code)
                          .Text("status", QVJobStatusName(code))
                          .Bool("active", active)
                          .Str()
                          .c_str());
        else
            std::printf("job:    %s\nstatus: %d (%s)\nactive: %s\n", DisplayText(id.c_str()).c_str(), code,
                        QVJobStatusName(code), active ? "yes" : "no");
        return 0;
    });
}

// The job actions that take only the job id, from the table's action column.
int RunJobAction(Context &ctx, const Parsed &p)
{
    // One function serves every command whose library call takes just a session and a job id. The
    // command's table entry supplies the call, and its name supplies the verb for the message.
    const std::string &id = p.positional[0];
    const JobAction action = ctx.command->action;
    // None of them reads the server's result: the answer is all there is.
    return WithSession(ctx, [&](QVSessionHandle s) {
        // The action runs while the arguments are being worked out, so PrintOutcome sees only its
        // result.
        return PrintOutcome(ctx, Verb(ctx), id, action(s, id.c_str()), Answer::kSaysNothing);
    });
}

int RunJobClose(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    int status = 0, rc = 0;
    // Read before the session is opened, so a bad number ends the command without a call to the
    // server. Without --status, 0 is sent.
    if (!IntOption(ctx, p, "status", 0, status, rc))
        return rc;
    // The server's result 1 is what makes QVCloseJob succeed.
    return WithSession(ctx, [&](QVSessionHandle s) {
        return PrintOutcome(ctx, "close", id, QVCloseJob(s, id.c_str(), status), Answer::kConfirmsChange);
    });
}

int RunJobResubmit(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    // This test is needed because IntOption accepts a missing option and would leave 0, and the
    // job would then be resubmitted under user id 0 without a word.
    if (!p.Has("user"))
        return UsageError(ctx, "--user N (the user id to resubmit as) is required");
    int userId = 0, rc = 0;
    if (!IntOption(ctx, p, "user", 0, userId, rc))
        return rc;
    return WithSession(ctx, [&](QVSessionHandle s) {
        // The user id goes before the job id here, unlike in the other job calls, where the job id
        // follows the session.
        return PrintOutcome(ctx, "resubmit", id, QVResubmitJob(s, userId, id.c_str()), Answer::kSaysNothing);
    });
}

namespace {

// A job document printed, or replaced from --set FILE: `get` and `set` are
// the library's pair for it; `answer` says what a successful set tells.
template <class Get, class Set>
int RunDocument(Context &ctx, const Parsed &p, const std::string &command, const std::string &name, Answer answer,
                Get get, Set set)
{
    // With --set the file is read first, so an unreadable one ends the command before a session is
    // opened. Otherwise the document is fetched and printed. `command` names the command in error
    // messages, `name` the document in the output.
    const std::string &id = p.positional[0];
    bool replace = false;
    std::string content;
    int rc = 0;
    if (!SetContent(p, replace, content, rc))
        return rc;
    return WithSession(ctx, [&](QVSessionHandle s) {
        if (replace)
            return PrintOutcome(ctx, "set " + name, id, set(s, id.c_str(), content.c_str()), answer);
        // Starts as null so that PrintDocument can tell "nothing sent" from an empty document. The
        // text is printed while the session is still open, and is not freed here.
        const char *text = nullptr;
        const QVResult r = get(s, id.c_str(), &text);
        // The two names can differ: for `job detail --type jobplan` a failed read is reported as
        // "job detail J-1002", while the JSON key is "jobplan".
        return r != QV_OK ? Report(("job " + command + " " + id).c_str(), r)
                          : PrintDocument(ctx, id, name.c_str(), text);
    });
}

} // namespace

// Both library calls already have the shape RunDocument expects, so they are passed directly,
// without the lambdas that the detail and ticket commands need.
int RunJobNotes(Context &ctx, const Parsed &p)
{
    // QVSetNotes fails on the server's result 0.
    return RunDocument(ctx, p, "notes", "notes", Answer::kConfirmsChange, QVGetNotes, QVSetNotes);
}

namespace {

// Ties a word accepted by --type to the library's constant. The word is also the JSON key and part
// of the message after --set, so renaming one changes the output too.
struct BlobType {
    const char *name;
    int type;
};

// A new entry is accepted at once, but the list of words in RunJobDetail's error message is
// written by hand and has to be extended as well.
const BlobType kBlobTypes[] = {{"jobinfo", QV_XML_JOBINFO},
                               {"jobplan", QV_XML_JOBPLAN},
                               {"jobfiles", QV_XML_JOBFILES},
                               {"jobnotes", QV_XML_JOBNOTES}};

} // namespace

int RunJobDetail(Context &ctx, const Parsed &p)
{
    const std::string *typeName = p.Value("type");
    if (!typeName)
        return UsageError(ctx, "--type is required");
    const BlobType *type = nullptr;
    // The match is exact, so "JobPlan" is refused. The pointer goes into the constant table and
    // stays valid for the whole run.
    for (const BlobType &b : kBlobTypes)
        if (*typeName == b.name)
            type = &b;
    if (!type)
        return UsageError(ctx, "unknown --type " + *typeName + " (jobinfo, jobplan, jobfiles or jobnotes)");
    // The detail calls take a blob type that RunDocument knows nothing of. Both lambdas carry a
    // copy of it, so that reading and replacing concern the same document.
    const int blob = type->type;
    // QVSetJobDetailXML does not read the server's result.
    return RunDocument(
        ctx, p, "detail", type->name, Answer::kSaysNothing,
        [blob](QVSessionHandle s, const char *job, const char **xml) { return QVGetJobDetailXML(s, job, blob, xml); },
        [blob](QVSessionHandle s, const char *job, const char *xml) { return QVSetJobDetailXML(s, job, blob, xml); });
}

namespace {

// Called once for an audit entry, with RunJobAudit's vector as `user`. An exception, such as one
// for lack of memory, becomes the return value 1, since one leaving a noexcept function would end
// the program.
int CollectAudit(const QVAuditEntry *e, void *user) noexcept
{
    try {
        auto &rows = *static_cast<std::vector<std::vector<std::string>> *>(user);
        // Kept as JSON and as display texts at once: the entry is gone after the callback.
        const char *texts[4] = {e->moduleName, e->moduleStatus, e->startTime, e->endTime};
        // A row ends up with eight cells: 0 to 3 are the JSON forms and 4 to 7 the display forms,
        // both in the order of texts. The start time, for instance, is in cells 2 and 6.
        std::vector<std::string> row;
        for (const char *t : texts)
            row.push_back(JsonString(t));
        for (const char *t : texts)
            row.push_back(DisplayText(t));
        rows.push_back(row);
        return 0;
    } catch (...) {
        return 1;
    }
}

} // namespace

int RunJobAudit(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    return WithSession(ctx, [&](QVSessionHandle s) {
        // Rows are gathered first and printed after the call has succeeded, so a trail that fails
        // halfway leaves no partial output.
        std::vector<std::vector<std::string>> rows;
        const QVResult r = QVGetAuditTrail(s, id.c_str(), CollectAudit, &rows);
        if (r != QV_OK)
            return Report(("job audit " + id).c_str(), r);
        if (ctx.global.json) {
            std::vector<std::string> items;
            // Raw, not Text: these cells are JSON already, and Text would quote them a second
            // time.
            for (const auto &row : rows)
                items.push_back(JsonObject()
                                    .Raw("module", row[0])
                                    .Raw("status", row[1])
                                    .Raw("start", row[2])
                                    .Raw("end", row[3])
                                    .Str());
            PrintJsonArray(items);
            return 0;
        }
        std::vector<std::vector<std::string>> cells;
        // The second half of the row holds the texts meant for the terminal.
        for (const auto &row : rows)
            cells.push_back({row[4], row[5], row[6], row[7]});
        PrintTable({"MODULE", "STATUS", "START", "END"}, cells, {false, false, false, false});
        return 0;
    });
}

// The lambdas bring the longer ticket calls to the shape RunDocument expects. They must pass the
// same endpoint and session arguments, or a ticket could be read from one place and written to
// another.
int RunJobTicket(Context &ctx, const Parsed &p)
{
    // The ticket calls use the session's own endpoint and session number;
    // QVSetJDFTicket fails on the server's result 0.
    return RunDocument(
        ctx, p, "ticket", "ticket", Answer::kConfirmsChange,
        [](QVSessionHandle s, const char *job, const char **t) {
            return QVGetJDFTicket(s, nullptr, nullptr, 0, job, t);
        },
        [](QVSessionHandle s, const char *job, const char *t) {
            return QVSetJDFTicket(s, nullptr, nullptr, 0, job, t);
        });
}

int RunJobFiles(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    return WithSession(ctx, [&](QVSessionHandle s) {
        int count = -1;
        QVJobFileEntry *files = nullptr;
        // The array comes back through `files` and has to be released on every way out, including
        // a failed call, so the guard below stands before the result is checked.
        const QVResult r = QVGetJobFileList(s, id.c_str(), &count, &files);
        // Ours to free whenever the library handed an array over.
        struct Release {
            // A reference, so the guard frees what `files` points to at the end; free() does
            // nothing with null.
            QVJobFileEntry *&files;
            ~Release() { std::free(files); }
        } release{files};
        if (r != QV_OK)
            return Report(("job files " + id).c_str(), r);
        // Without an array the count means nothing and is taken as 0. A negative count needs no
        // test, as the loop then does not run.
        const int n = files ? count : 0;
        std::vector<std::string> items;
        std::vector<std::vector<std::string>> cells;
        for (int i = 0; i < n; ++i) {
            const QVJobFileEntry &f = files[i];
            // The path is a fixed array that may be filled to its last byte with no terminator.
            // strnlen stops at the array's end, where strlen would read on into the next field.
            const std::string path(f.path, strnlen(f.path, sizeof f.path));
            if (ctx.global.json)
                items.push_back(
                    JsonObject().Int("index", f.fileIndex).Text("path", path).Int("size", f.fileSize).Str());
            else
                cells.push_back({std::to_string(f.fileIndex), std::to_string(f.fileSize), DisplayText(path.c_str())});
        }
        // A job without files takes the same path with an empty list, and the exit status is still
        // 0.
        if (ctx.global.json)
            PrintJsonArray(items);
        else
            PrintTable({"INDEX", "SIZE", "PATH"}, cells, {true, true, false});
        return 0;
    });
}

} // namespace qv2cli
