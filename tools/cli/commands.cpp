// The command table of qv2 and the handlers behind it.
#include "cli.h"
#include "text.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace qv2cli {

// ---- output helpers -----------------------------------------------------

void PrintJsonArray(const std::vector<std::string> &items)
{
    // The empty list gets a line of its own, since the loop form would spread two brackets over
    // two lines. The items must be finished JSON texts: nothing is quoted or escaped here.
    if (items.empty()) {
        std::puts("[]");
        return;
    }
    std::puts("[");
    // JSON allows no comma after the last element, so with three items the first two lines end in
    // one and the third does not.
    for (size_t i = 0; i < items.size(); ++i)
        std::printf("  %s%s\n", items[i].c_str(), i + 1 < items.size() ? "," : "");
    std::puts("]");
}

// An aligned table; cells are already display texts.  Columns whose header
// is in `rightAligned` are numbers.
void PrintTable(const std::vector<std::string> &header, const std::vector<std::vector<std::string>> &rows,
                const std::vector<bool> &rightAligned)
{
    // The header sets the number of columns. A row may have fewer cells but not more, because
    // width is indexed by the cell's number without a check, and rightAligned needs an entry for
    // each column for the same reason.
    std::vector<size_t> width(header.size());
    for (size_t c = 0; c < header.size(); ++c)
        width[c] = DisplayWidth(header[c]);
    // The widths must be final before the first line goes out, so the rows are gone through twice.
    // Under the header SIZE, 4 wide, a cell 10240 makes the column 5 wide.
    for (const auto &row : rows)
        for (size_t c = 0; c < row.size(); ++c)
            width[c] = std::max(width[c], DisplayWidth(row[c]));
    // One lambda prints the header and the rows, so that a header is aligned to the same side as
    // the cells under it.
    auto line = [&](const std::vector<std::string> &cells) {
        std::string out;
        for (size_t c = 0; c < cells.size(); ++c) {
            // The padding is counted in display columns, not in bytes: a UTF-8 ü is two bytes but
            // one column, and a printf width would come out one short. The subtraction cannot wrap
            // below zero, because width[c] is the largest over these same cells.
            const std::string pad(width[c] - DisplayWidth(cells[c]), ' ');
            const bool last = c + 1 == cells.size();
            if (c)
                out += "  ";
            // A number gets its padding in front, a text behind. A text in the last column gets
            // none, or every line would be filled up to the length of the longest message.
            out += rightAligned[c] ? pad + cells[c] : cells[c] + (last ? "" : pad);
        }
        std::puts(out.c_str());
    };
    line(header);
    for (const auto &row : rows)
        line(row);
}

namespace {

// A document text as the server sent it (raw bytes, so that it can be saved
// and sent back with --set), or JSON.
int PrintDocument(const Context &ctx, const std::string &jobId, const char *key, const char *text)
{
    // Tested before the null text, so with --json the output is an object even when the server
    // sent no document.
    if (ctx.global.json) {
        std::puts(JsonObject().Text("jobId", jobId).Text(key, text).Str().c_str());
        return 0;
    }
    // A missing document is not treated as an error: the user gets a note, and the exit status is
    // 0.
    if (!text) {
        Note(std::string("the server sent no ") + key + " for " + DisplayText(jobId.c_str()));
        return 0;
    }
    // The bytes go out unformatted: a percent sign has no meaning to fputs, and DisplayText is
    // left out because it would change what is to be sent back later.
    std::fputs(text, stdout);
    const size_t n = std::strlen(text);
    // The length is tested first, since text[n - 1] of an empty text would lie before its start. A
    // document ending in a newline gets no second one, and an empty document prints nothing.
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
    // A failure is reported the same way with and without --json, by Report and with the action
    // and id as its subject, for example "pause J-1002". Below this point result is QV_OK.
    if (result != QV_OK)
        return Report((what + " " + jobId).c_str(), result);
    // The JSON form has no wording for the difference between confirmed and merely answered:
    // action holds what as it was passed, for example "set notes", and result the name of QV_OK.
    if (ctx.global.json) {
        std::puts(JsonObject().Text("jobId", jobId).Text("action", what).Text("result", QVResultName(result))
                      .Str().c_str());
        return 0;
    }
    const std::string id = DisplayText(jobId.c_str());
    // The test looks at the first four characters and is harmless for a shorter text, which
    // compares unequal. "set notes" becomes "set the notes of J-1002", while "resubmit" becomes
    // "resubmit J-1002".
    const std::string request = what.compare(0, 4, "set ") == 0 ? "set the " + what.substr(4) + " of " + id
                                                                : what + " " + id;
    // The message must not claim more than is known, so a call that leaves the server's result
    // unread goes to ConfirmAnswered. Of the confirmed actions just close needs another form for
    // the past tense; "set" reads the same in both.
    if (answer == Answer::kSaysNothing)
        ConfirmAnswered(request, result);
    else
        Confirm(what == "close" ? "closed " + id : request, result);
    return 0;
}

// The second word of "job pause".
std::string Verb(const Context &ctx)
{
    // The entry's name is cut after its first blank, so "job pause" gives "pause". A name of one
    // word is returned whole.
    const char *space = std::strchr(ctx.command->name, ' ');
    return space ? space + 1 : ctx.command->name;
}

// The file named by --set, when given.  False after a message.
bool SetContent(const Parsed &p, bool &set, std::string &content, int &exitStatus)
{
    // Value gives a pointer that is null when the option was not given. The caller must go by set
    // and not by content being empty, since content stays untouched without --set.
    const std::string *path = p.Value("set");
    set = path != nullptr;
    // The assignment inside the condition is meant: ReadInputFile returns 0 on success, and
    // another value is kept as the exit status for the caller. Without --set the file is not read
    // and exitStatus is left alone, so the caller has to initialise it.
    if (set && (exitStatus = ReadInputFile(*path, content)) != 0)
        return false;
    return true;
}

// Describes the connection for the login messages. Without a server setting and without TLS it
// gives "localhost (default port) over http".
std::string ServerText(const GlobalOptions &g)
{
    return (g.server.empty() ? std::string("localhost (default port)") : g.server) + (g.tls ? " over https" : " over http");
}

// ---- login ----------------------------------------------------------------

int RunLogin(Context &ctx, const Parsed &)
{
    // The session is opened and closed by hand instead of through WithSession, which leaves the
    // result of the close at hand to be shown. When the opening fails, its exit status is returned
    // and there is nothing to close.
    QVSessionHandle session = nullptr;
    if (int rc = OpenSession(ctx, session))
        return rc;
    const QVResult closed = QVCloseSession(session);
    const GlobalOptions &g = ctx.global;
    // The JSON object is printed even when the close failed, with the failure's name under
    // "close". "login" can be the constant QV_OK, because a failed login has returned above.
    if (g.json) {
        std::puts(JsonObject()
                      .Text("server", g.server.empty() ? nullptr : g.server.c_str())
                      .Bool("tls", g.tls)
                      .Text("user", g.user)
                      .Text("login", QVResultName(QV_OK))
                      .Text("close", QVResultName(closed))
                      .Str()
                      .c_str());
    } else if (closed != QV_OK) {
        // Without --json a failed close ends here, so the two branches below can speak of a
        // completed login and logout.
        return Report("logout", closed);
    } else if (g.verbose) {
        std::printf("server: %s\n", ServerText(g).c_str());
        std::printf("login as %s: %s\n", DisplayText(g.user.c_str()).c_str(), ResultText(QV_OK).c_str());
        std::printf("close: %s\n", ResultText(closed).c_str());
    } else {
        Confirm("logged in to " + ServerText(g) + " as " + DisplayText(g.user.c_str()) + " and out again");
    }
    // After JSON output the close may have failed, so the exit status is derived from closed
    // instead of being a plain 0.
    return ExitStatus(closed);
}

// ---- jobs -------------------------------------------------------------------

struct JobRow {
    // The record number the library passes to the callback, shown in the # column. It is not the
    // position in the vector.
    int index;
    // Keeps a null text apart from an empty one, a difference std::string cannot hold. has[i]
    // belongs to text[i].
    bool has[4];
    std::string text[4];   // job id, hot folder, status, message
    int progress;
};

// Callbacks run inside the library: nothing may be thrown through it.
int CollectJob(int index, const QVJobSummary *s, void *user) noexcept
{
    // Copying the texts and growing the vector can run out of memory. As the function is noexcept,
    // an exception that got out would end the program through std::terminate, so it is turned into
    // a return value.
    try {
        JobRow row{index, {}, {}, s->progress};
        // The order fixes the numbers used later in RunJobs: 0 job id, 1 hot folder, 2 status, 3
        // message. The texts are copied, so the rows do not depend on the library's strings after
        // the return.
        const char *texts[4] = {s->jobId, s->hotFolder, s->status, s->message};
        for (int i = 0; i < 4; ++i) {
            row.has[i] = texts[i] != nullptr;
            // A null pointer must not be assigned to a std::string, which would read through it.
            // The empty text takes its place, and has[i] remembers the difference.
            row.text[i] = texts[i] ? texts[i] : "";
        }
        // user is the address of the rows vector that RunJobs hands to the listing call. The cast
        // is unchecked, so the two types must be changed together.
        static_cast<std::vector<JobRow> *>(user)->push_back(row);
        return 0;
    } catch (...) {
        return 1;
    }
}

// What a jobs listing needs from the command line.
struct ListRequest {
    // end is the last record wanted, itself included, and is worked out from start and count in
    // RunJobs. Both forms are kept so that each listing can take the one its call expects.
    int start, end, count, userId;
    // Null when --hotfolder was not given. It points to a string held by the parsed command line,
    // which must outlive the request.
    const std::string *hotFolder;
};

// One listing that the jobs command can make. name is also the option that selects it, so a new
// listing needs a row here, the option in the command table and its name in the message for
// conflicting choices. The two flags let RunJobs refuse an option that the listing would have no
// use for.
struct ListMode {
    const char *name;
    bool takesHotFolder, takesUserId;
    // A plain function pointer is enough because the lambdas below capture nothing. What they need
    // from the command line comes in through the request.
    QVResult (*list)(QVSessionHandle, const ListRequest &, QVJobRecordCallback, void *);
};

// The tracker and the log count records from start to end; the others take start and count.
const ListMode kListModes[] = {
    {"all", false, false,
     [](QVSessionHandle s, const ListRequest &r, QVJobRecordCallback cb, void *u) {
         return QVListAllJobs(s, r.start, r.count, cb, u);
     }},
    {"tracker", true, false,
     [](QVSessionHandle s, const ListRequest &r, QVJobRecordCallback cb, void *u) {
         // The hot folder selects a different library call, not an extra argument, so the pointer
         // is tested before its text is used.
         return r.hotFolder ? QVGetTrackerJobRecordsInHotFolder(s, r.start, r.end, r.hotFolder->c_str(), cb, u)
                            : QVGetTrackerJobRecords(s, r.start, r.end, cb, u);
     }},
    {"log", false, false,
     [](QVSessionHandle s, const ListRequest &r, QVJobRecordCallback cb, void *u) {
         return QVGetLogJobRecords(s, r.start, r.end, cb, u);
     }},
    // Only the jobs the user created; no team, default order, open jobs.
    {"mine", false, true,
     [](QVSessionHandle s, const ListRequest &r, QVJobRecordCallback cb, void *u) {
         return QVListMyJobs(s, r.userId, 1, 0, r.start, r.count, 0, 0, 0, cb, u);
     }},
};

// Lists jobs in three steps: choose the listing and check the options, let the library fill rows
// through CollectJob, then print the rows as JSON or as a table. The option checks come before the
// session is opened, so a usage error costs no login.
int RunJobs(Context &ctx, const Parsed &p)
{
    // The first row of kListModes is the default, so "all" has to stay in front.
    const ListMode *mode = &kListModes[0];
    int given = 0;
    // The loop does not stop at the first match, because it also counts the choices: --log --mine
    // gives 2 and is refused below, while one option written twice still counts once.
    for (const ListMode &m : kListModes)
        if (p.Has(m.name)) {
            mode = &m;
            ++given;
        }
    if (given > 1)
        return UsageError(ctx, "choose one of --all, --tracker, --log, --mine");
    // The values are start 0, end 0, count 100, user id 0 and the hot folder. end is a placeholder
    // until start and count have been read and checked.
    ListRequest request{0, 0, 100, 0, p.Value("hotfolder")};
    // Refused rather than ignored: a list of every job would otherwise look like the list of one
    // hot folder.
    if (request.hotFolder && !mode->takesHotFolder)
        return UsageError(ctx, "--hotfolder goes with --tracker");
    if (p.Has("user-id") && !mode->takesUserId)
        return UsageError(ctx, "--user-id goes with --mine");
    int rc = 0;
    // A false from IntOption means that rc already holds the exit status. The chain stops at the
    // first bad number, so a later one is not looked at.
    if (!IntOption(ctx, p, "start", 0, request.start, rc) || !IntOption(ctx, p, "count", 100, request.count, rc) ||
        !IntOption(ctx, p, "user-id", 0, request.userId, rc))
        return rc;
    // With a count of 0 the last record would come before the first, for example 0 to -1.
    if (request.count < 1)
        return UsageError(ctx, "--count must be at least 1");
    // The test is turned round so that it does not overflow itself. With start at INT_MAX a count
    // of 1 passes, since 0 > 0 is false, and a count of 2 is refused, since 1 > 0. For a start of
    // 0 or less the sum cannot exceed INT_MAX, and the subtraction is skipped.
    if (request.start > 0 && request.count - 1 > INT_MAX - request.start)
        return UsageError(ctx, "--start plus --count is too large");
    // The last record is part of the range, hence the minus one: start 20 and count 10 give the
    // records 20 to 29.
    request.end = request.start + request.count - 1;

    // The rows are collected first and printed after the call has succeeded, so a listing that
    // fails halfway prints no partial table or broken JSON.
    std::vector<JobRow> rows;
    return WithSession(ctx, [&](QVSessionHandle s) {
        const QVResult r = mode->list(s, request, CollectJob, &rows);
        if (r != QV_OK)
            return Report("jobs", r);
        // Gives back the null that CollectJob recorded in has. The pointer leads into the row
        // itself, so it is good as long as the row is.
        auto text = [](const JobRow &row, int i) { return row.has[i] ? row.text[i].c_str() : nullptr; };
        if (ctx.global.json) {
            std::vector<std::string> items;
            for (const JobRow &row : rows) {
                // The flag word as a number, with the code and name it stands for.
                unsigned long flags = 0;
                // The status arrives as text and may be missing or not a number. flags starts at 0
                // so that the next call has a defined input even then; its code is used just when
                // known is true.
                const bool known = ParseStatusFlags(text(row, 2), flags);
                const int code = StatusCodeOfFlags(flags);
                // Raw writes its text without quotes, which makes statusFlags and statusCode JSON
                // numbers, or the literal null when the status could not be read.
                items.push_back(JsonObject()
                                    .Int("index", row.index)
                                    .Text("jobId", text(row, 0))
                                    .Text("hotFolder", text(row, 1))
                                    .Int("progress", row.progress)
                                    .Raw("statusFlags", known ? std::to_string(flags) : "null")
                                    .Raw("statusCode", known ? std::to_string(code) : "null")
                                    .Text("status", known ? QVJobStatusName(code) : nullptr)
                                    .Text("message", text(row, 3))
                                    .Str());
            }
            PrintJsonArray(items);
            return 0;
        }
        std::vector<std::vector<std::string>> cells;
        for (const JobRow &row : rows) {
            unsigned long flags = 0;
            const bool known = ParseStatusFlags(text(row, 2), flags);
            // The cells follow the header given to PrintTable below. A status that cannot be read
            // shows as "?", while FLAGS still shows the server's own text, so nothing is hidden.
            cells.push_back({std::to_string(row.index), DisplayText(text(row, 0)), DisplayText(text(row, 1)),
                             std::to_string(row.progress) + "%", known ? QVJobStatusName(StatusCodeOfFlags(flags)) : "?",
                             DisplayText(text(row, 2)), DisplayText(text(row, 3))});
        }
        // The true entries mark the number columns #, PROGRESS and FLAGS. Adding a column means
        // changing the header, the cells and this list together.
        PrintTable({"#", "JOB ID", "HOT FOLDER", "PROGRESS", "STATUS", "FLAGS", "MESSAGE"}, cells,
                   {true, false, false, true, false, true, false});
        return 0;
    });
}

// ---- one job ------------------------------------------------------------------

bool IsActive(QVSessionHandle s, int statusCode)
{
    // QVIsJobActive wants a whole QVJobInfo, but job status knows just the code. The braces zero
    // the other members, so the library is not handed random pointers or numbers.
    QVJobInfo info{};
    info.statusCode = statusCode;
    return QVIsJobActive(s, &info);
}

// Fetches the job's record and shows it in two forms from one list of fields. positional[0] relies
// on the table entry, which asks for one argument; the handler does not check it.
int RunJobInfo(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    return WithSession(ctx, [&](QVSessionHandle s) {
        QVJobInfo info{};
        const QVResult r = QVGetJobInformation(s, id.c_str(), &info);
        if (r != QV_OK)
            return Report(("job info " + id).c_str(), r);
        // Label, JSON key and text stand side by side, so a field added to the list appears in
        // both outputs. The texts belong to info, which lives until the lambda returns.
        struct Field {
            const char *label, *key, *text;
        };
        const Field texts[] = {
            {"job id", "jobId", info.jobId},        {"name", "jobName", info.jobName},
            {"owner", "owner", info.owner},         {"customer", "customer", info.customer},
            {"workflow", "workflow", info.workflow}, {"hot folder", "hotFolder", info.hotFolder},
            {"process", "process", info.process},   {"message", "message", info.message},
            {"time", "time", info.time},            {"date/time", "dateTime", info.dateTime},
        };
        // Asked with the full record just fetched, and inside the lambda because the call needs
        // the open session.
        const bool active = QVIsJobActive(s, &info);
        const std::string meaning = QVJobStatusName(info.statusCode);
        if (ctx.global.json) {
            JsonObject o;
            o.Int("jobNumber", info.jobNumber).Int("jobIndex", info.jobIndex);
            for (const Field &f : texts)
                o.Text(f.key, f.text);
            o.Int("progress", info.progress).Int("statusCode", info.statusCode).Text("status", meaning).Bool("active", active);
            std::puts(o.Str().c_str());
            return 0;
        }
        // The labels are padded to 12 columns. The longest, "job number:" and "hot folder:", have
        // 11 characters, which leaves one blank; a longer label would push its value out of line.
        std::printf("%-12s%d\n%-12s%d\n", "job number:", info.jobNumber, "job index:", info.jobIndex);
        for (const Field &f : texts)
            std::printf("%-12s%s\n", (std::string(f.label) + ":").c_str(), DisplayText(f.text).c_str());
        std::printf("%-12s%d%%\n", "progress:", info.progress);
        std::printf("%-12s%d (%s)\n", "status:", info.statusCode, meaning.c_str());
        std::printf("%-12s%s\n", "active:", active ? "yes" : "no");
        return 0;
    });
}

// Makes do with the status code alone, where job info fetches the whole record. IsActive turns the
// code into the active answer, and the name comes from QVJobStatusName.
int RunJobStatus(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    return WithSession(ctx, [&](QVSessionHandle s) {
        int code = 0;
        const QVResult r = QVGetStatus(s, id.c_str(), &code);
        if (r != QV_OK)
            return Report(("job status " + id).c_str(), r);
        // Worked out before the output forms part, so that JSON and plain text give the same
        // answer from one call.
        const bool active = IsActive(s, code);
        if (ctx.global.json)
            std::puts(JsonObject().Text("jobId", id).Int("statusCode", code).Text("status", QVJobStatusName(code))
                          .Bool("active", active).Str().c_str());
        else
            std::printf("job:    %s\nstatus: %d (%s)\nactive: %s\n", DisplayText(id.c_str()).c_str(), code,
                        QVJobStatusName(code), active ? "yes" : "no");
        return 0;
    });
}

// The job actions that take only the job id, from the table's action column.
int RunJobAction(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    // The action is called without a test, so each table entry that names this handler must fill
    // its action column.
    const JobAction action = ctx.command->action;
    // None of them reads the server's result: the answer is all there is.
    return WithSession(ctx, [&](QVSessionHandle s) {
        // The word for the message comes from the command's own name through Verb, so a new action
        // of this kind needs a table entry and no code here.
        return PrintOutcome(ctx, Verb(ctx), id, action(s, id.c_str()), Answer::kSaysNothing);
    });
}

int RunJobClose(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    // Without --status the job is closed with status 0. The number is read before the session is
    // opened, so a bad one sends nothing to the server.
    int status = 0, rc = 0;
    if (!IntOption(ctx, p, "status", 0, status, rc))
        return rc;
    // The server's result 1 is what makes QVCloseJob succeed.
    return WithSession(ctx, [&](QVSessionHandle s) {
        // PrintOutcome compares with this very word to write "closed J-1002". Another word here
        // would change the message to its general form.
        return PrintOutcome(ctx, "close", id, QVCloseJob(s, id.c_str(), status), Answer::kConfirmsChange);
    });
}

int RunJobResubmit(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    // IntOption falls back to its default when the option is missing, so the absence has to be
    // tested here. Otherwise the job would be resubmitted as user 0 without a word.
    if (!p.Has("user"))
        return UsageError(ctx, "--user N (the user id to resubmit as) is required");
    int userId = 0, rc = 0;
    if (!IntOption(ctx, p, "user", 0, userId, rc))
        return rc;
    return WithSession(ctx, [&](QVSessionHandle s) {
        // The user id comes before the job id in this call, unlike in QVCloseJob, where the job
        // comes first.
        return PrintOutcome(ctx, "resubmit", id, QVResubmitJob(s, userId, id.c_str()), Answer::kSaysNothing);
    });
}

// A job document printed, or replaced from --set FILE: `get` and `set` are
// the library's pair for it; `answer` says what a successful set tells.
template <class Get, class Set>
int RunDocument(Context &ctx, const Parsed &p, const std::string &command, const std::string &name, Answer answer,
                Get get, Set set)
{
    const std::string &id = p.positional[0];
    bool replace = false;
    std::string content;
    int rc = 0;
    // The file is read before the session is opened: an unreadable one ends the command with
    // nothing sent and no login made.
    if (!SetContent(p, replace, content, rc))
        return rc;
    return WithSession(ctx, [&](QVSessionHandle s) {
        // The leading "set " is what PrintOutcome looks for: "set notes" becomes "set the notes
        // of" and the id.
        if (replace)
            return PrintOutcome(ctx, "set " + name, id, set(s, id.c_str(), content.c_str()), answer);
        // The text is printed inside the lambda, while the session is still at hand, and its
        // pointer is not kept beyond it.
        const char *text = nullptr;
        const QVResult r = get(s, id.c_str(), &text);
        return r != QV_OK ? Report(("job " + command + " " + id).c_str(), r) : PrintDocument(ctx, id, name.c_str(), text);
    });
}

int RunJobNotes(Context &ctx, const Parsed &p)
{
    // QVSetNotes fails on the server's result 0.
    return RunDocument(ctx, p, "notes", "notes", Answer::kConfirmsChange, QVGetNotes, QVSetNotes);
}

// Pairs the word given with --type with the library's number for that document. The word also
// serves as the JSON key and in messages such as "set the jobplan of J-1002".
struct BlobType {
    const char *name;
    int type;
};
const BlobType kBlobTypes[] = {
    {"jobinfo", QV_XML_JOBINFO}, {"jobplan", QV_XML_JOBPLAN}, {"jobfiles", QV_XML_JOBFILES}, {"jobnotes", QV_XML_JOBNOTES}};

// Checks --type before handing over to RunDocument, so a missing or unknown type is reported
// before a --set file is read or a session opened.
int RunJobDetail(Context &ctx, const Parsed &p)
{
    const std::string *typeName = p.Value("type");
    if (!typeName)
        return UsageError(ctx, "--type is required");
    const BlobType *type = nullptr;
    // The words are compared exactly, so JobInfo is not jobinfo. The pointer leads into the
    // constant table and stays good after the loop.
    for (const BlobType &b : kBlobTypes)
        if (*typeName == b.name)
            type = &b;
    if (!type)
        return UsageError(ctx, "unknown --type " + *typeName + " (jobinfo, jobplan, jobfiles or jobnotes)");
    // RunDocument calls get and set with a session, a job and a text. The lambdas capture this
    // number by value to supply the one argument more that the detail calls take.
    const int blob = type->type;
    // QVSetJobDetailXML does not read the server's result.
    return RunDocument(
        ctx, p, "detail", type->name, Answer::kSaysNothing,
        [blob](QVSessionHandle s, const char *job, const char **xml) { return QVGetJobDetailXML(s, job, blob, xml); },
        [blob](QVSessionHandle s, const char *job, const char *xml) { return QVSetJobDetailXML(s, job, blob, xml); });
}

// Keeps one audit entry as a row of eight texts: cells 0 to 3 are the module, status, start and
// end as JSON, cells 4 to 7 the same four for display. RunJobAudit relies on these positions.
int CollectAudit(const QVAuditEntry *e, void *user) noexcept
{
    try {
        auto &rows = *static_cast<std::vector<std::vector<std::string>> *>(user);
        // Kept as JSON and as display texts at once: the entry is gone after the callback.
        const char *texts[4] = {e->moduleName, e->moduleStatus, e->startTime, e->endTime};
        std::vector<std::string> row;
        for (const char *t : texts)
            row.push_back(JsonString(t));
        for (const char *t : texts)
            row.push_back(DisplayText(t));
        rows.push_back(row);
        return 0;
    } catch (...) {
        // The function is noexcept like CollectJob, so running out of memory is told by a nonzero
        // return instead of an exception.
        return 1;
    }
}

// Collects the whole trail before printing, so a failed call leaves no half-written output. Which
// half of each row is used depends on --json.
int RunJobAudit(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    return WithSession(ctx, [&](QVSessionHandle s) {
        std::vector<std::vector<std::string>> rows;
        const QVResult r = QVGetAuditTrail(s, id.c_str(), CollectAudit, &rows);
        if (r != QV_OK)
            return Report(("job audit " + id).c_str(), r);
        if (ctx.global.json) {
            std::vector<std::string> items;
            // Cells 0 to 3 are finished JSON texts, quotes included. Raw puts them in as they are,
            // where Text would quote them a second time.
            for (const auto &row : rows)
                items.push_back(JsonObject().Raw("module", row[0]).Raw("status", row[1]).Raw("start", row[2])
                                    .Raw("end", row[3]).Str());
            PrintJsonArray(items);
            return 0;
        }
        std::vector<std::vector<std::string>> cells;
        // Cells 4 to 7 are the display half of the row and stand in the order of the header below.
        for (const auto &row : rows)
            cells.push_back({row[4], row[5], row[6], row[7]});
        PrintTable({"MODULE", "STATUS", "START", "END"}, cells, {false, false, false, false});
        return 0;
    });
}

int RunJobTicket(Context &ctx, const Parsed &p)
{
    // The ticket calls use the session's own endpoint and session number;
    // QVSetJDFTicket fails on the server's result 0.
    return RunDocument(
        ctx, p, "ticket", "ticket", Answer::kConfirmsChange,
        [](QVSessionHandle s, const char *job, const char **t) { return QVGetJDFTicket(s, nullptr, nullptr, 0, job, t); },
        [](QVSessionHandle s, const char *job, const char *t) { return QVSetJDFTicket(s, nullptr, nullptr, 0, job, t); });
}

int RunJobFiles(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    return WithSession(ctx, [&](QVSessionHandle s) {
        // Both results start with defined values, so the release and the test below work even if
        // the call fails without writing them.
        int count = -1;
        QVJobFileEntry *files = nullptr;
        const QVResult r = QVGetJobFileList(s, id.c_str(), &count, &files);
        // Ours to free whenever the library handed an array over.
        struct Release {
            // Holds a reference to the pointer and frees the array on each way out of the lambda,
            // an exception from a string included. Freeing null does nothing. Since std::free is
            // used, delete would be the wrong partner for this array.
            QVJobFileEntry *&files;
            ~Release() { std::free(files); }
        } release{files};
        if (r != QV_OK)
            return Report(("job files " + id).c_str(), r);
        // Without an array there are no entries, whatever count says. A negative count simply
        // leaves the loop unentered.
        const int n = files ? count : 0;
        std::vector<std::string> items;
        std::vector<std::vector<std::string>> cells;
        for (int i = 0; i < n; ++i) {
            const QVJobFileEntry &f = files[i];
            // A path may fill its array to the last byte with no terminator. strnlen stops at the
            // array's size, so reading does not run on into the next member.
            const std::string path(f.path, strnlen(f.path, sizeof f.path));
            // Just the list for the chosen output is filled; the other stays empty and is not
            // printed.
            if (ctx.global.json)
                items.push_back(JsonObject().Int("index", f.fileIndex).Text("path", path).Int("size", f.fileSize).Str());
            else
                cells.push_back({std::to_string(f.fileIndex), std::to_string(f.fileSize), DisplayText(path.c_str())});
        }
        if (ctx.global.json)
            PrintJsonArray(items);
        else
            PrintTable({"INDEX", "SIZE", "PATH"}, cells, {true, true, false});
        return 0;
    });
}

// ---- help -----------------------------------------------------------------------

const char kGlobalHelp[] =
    "Command-line client of the prepress workflow server.\n"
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

// Kept apart from the global help because the list of commands is printed between the two. The
// library's result codes pass through as 1 to 11, so the client's own codes begin at 64 and the
// two cannot be confused.
const char kExitHelp[] =
    "Exit status: 0 success; 1..11 the library's result code of the failed step\n"
    "(1 QV_ERR_FAILED, 2 QV_ERR_CALL, 7 QV_ERR_INVALID_ARG, 9 QV_ERR_LOGIN, ...);\n"
    "64 usage error; 65 a text the server's texts cannot hold; 66 an input file\n"
    "cannot be read; 70 an unexpected result code; 73 an output file cannot be\n"
    "created; 78 the configuration or its password file is refused; 130\n"
    "interrupted (Ctrl-C or SIGTERM: a transfer stops and leaves no partial file,\n"
    "however many signals come; outside a transfer a second one ends qv2 at once).\n"
    "Errors are lines \"qv2: ...\" on standard error.  Every server command opens a\n"
    "session, does its work and closes the session.\n";

void PrintProgramHelp()
{
    std::printf("usage: qv2 [global options] COMMAND [arguments]\n\n%s\nCommands:\n", kGlobalHelp);
    // The help texts start in one column, set by the longest name. That is "templates
    // delete-category" with 25 characters, so each text begins after 2 + 25 + 2 = 29 characters.
    size_t width = 0;
    for (const Command &cmd : Commands())
        width = std::max(width, std::strlen(cmd.name));
    // The star takes the width from the arguments and requires an int, hence the cast from size_t.
    for (const Command &cmd : Commands())
        std::printf("  %-*s  %s\n", static_cast<int>(width), cmd.name, cmd.help);
    std::printf("\nqv2 help COMMAND or qv2 COMMAND --help shows a command's usage.\n\n%s", kExitHelp);
}

// Tries the readings from the plainest on: no words give the program's help, a full command name
// its own help, a single group word the help of its commands. What is left is a usage error.
int RunHelp(Context &ctx, const Parsed &p)
{
    if (p.positional.empty()) {
        PrintProgramHelp();
        return 0;
    }
    size_t words = 0;
    const Command *cmd = FindCommand(p.positional, words);
    // The name must use up all the words: help job pause J-1002 finds "job pause" with words = 2
    // but has three words, so it is refused instead of dropping the last one.
    if (cmd && words == p.positional.size()) {
        PrintCommandHelp(stdout, *cmd, false);
        return 0;
    }
    // PrintGroup prints and answers in one call, so a true needs no further output. It is tried
    // for one word alone: help job lists the job commands, while help job foo is an error.
    if (p.positional.size() == 1 && PrintGroup(stdout, p.positional[0]))
        return 0;
    std::string what;
    // Joins the words with single blanks, and with none in front of the first, so that the message
    // repeats what was asked for.
    for (const std::string &w : p.positional)
        what += (what.empty() ? "" : " ") + w;
    return UsageError(ctx, "no command " + what);
}

// The ranges and defaults repeat RunJobs: --tracker --start 100 --count 50 covers the records 100
// to 149. The default of 100 stands there twice, in the request and in the IntOption call, and a
// change has to reach all three places.
const char kJobsDetails[] =
    "  --all (default)     every job: listAllJobs with --start and --count\n"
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

// The three commands that share this text run through RunDocument, so the behaviour it describes
// is the same for notes, detail and ticket.
const char kDocumentDetails[] =
    "Without --set the document is printed as the server sent it (save it, edit\n"
    "it, send it back with --set FILE); --set - reads standard input.\n";

// Without --upload just the text of PATH travels; with it the file's contents do. The call names
// in brackets show which library function each choice ends in.
const char kAddFileDetails[] =
    "  (no --upload)   PATH names a file the server opens itself; --name N is the\n"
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

// The plain form prints a path and creates no file here. The forms with --to promise that a failed
// transfer leaves an existing FILE as it was.
const char kOutputDetails[] =
    "  (no --to)              print the path of the job's output file on the server\n"
    "                         (QVGetJobOutputFile)\n"
    "  --to FILE              copy the file the server names (a path this machine can\n"
    "                         read) to FILE and print the override (QVGetJobOutputFileEx)\n"
    "  --to FILE --dime       download the file as a DIME attachment to FILE\n"
    "                         (QVGetJobOutputFile_DIME)\n"
    "  --to FILE --dime --ex  the same, and print the override\n"
    "                         (QVGetJobOutputFile_DIMEEx)\n"
    "The override: 0 default, 1 hold, 2 print.  FILE is replaced only when a file\n"
    "arrived; on a terminal downloads show a progress bar on standard error.\n";

// --to and --set exclude each other in the usage, as one reads the web data and the other replaces
// it, and --upload has a meaning beside --set alone.
const char kWebDataDetails[] =
    "  (no option)        print the job's web data (downloaded as a DIME attachment\n"
    "                     into a private folder of $TMPDIR, then streamed out)\n"
    "  --to FILE          save it to FILE instead\n"
    "  --set FILE         set it from FILE, a path the server opens; FILE must exist\n"
    "                     here too and is sent as an absolute path\n"
    "                     (QVSetWorkflowDataForJob)\n"
    "  --set FILE --upload  upload the local FILE to the server's staging area and\n"
    "                     set the web data from the server's copy\n"
    "                     (QVSetWorkflowDataForJob_DIME)\n"
    "On a terminal transfers show a progress bar on standard error.\n";

// Ordered by form, since the usage line has no room to tell which of the many options fit
// together. The escaped quotes are part of the JSON example and appear as plain quotes on the
// terminal.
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

// The upload concerns the copy and the removal concerns the source, so the two options do not
// touch the same job.
const char kDuplicateDetails[] =
    "Copies job ID into hot folder H and prints the copy's id (with --json\n"
    "{\"jobId\": ...}) (QVDuplicateJob).\n"
    "  --webdata FILE   upload the local FILE and set it as the copy's web data\n"
    "  --remove-source  delete job ID once the copy exists\n";

// Tells the user not to wait for a path in the output: success or failure of the call is the whole
// answer.
const char kHotFolderPathDetails[] =
    "The path travels to the server as the hot folder's path; nothing comes back\n"
    "but the call's result (QVGetHotFolderUNCPath).\n";

// Each command handles the database session by itself, so none of them depends on another
// templates command having run before.
const char kTemplateDetails[] =
    "Each templates command opens the server's template database session first\n"
    "and closes it afterwards.  A template is named by its file's full path.\n";

// The callbacks give the quick answer and the reading every 5 s is the fallback, so a change that
// was missed shows up late instead of not at all.
const char kWatchDetails[] =
    "Registers for each job's status changes (the server calls this machine back\n"
    "on a port from 18084 to 18094) and prints a line per change: time, job,\n"
    "status, progress and message (with --json, one JSON object a line).  Ends\n"
    "when every job is no longer active (exit 0), on Ctrl-C (130) or after\n"
    "--max-wait S seconds (75), and unregisters.  The jobs are also read every\n"
    "5 s, so that a missed change does not keep it waiting.\n";

// Here 0 means that the job ended done. In qv2 watch it means no more than that the jobs are no
// longer active, so a script that needs success has to use this one.
const char kWaitDetails[] =
    "--wait registers for the job's status changes first, then follows it to its\n"
    "end: a progress bar on a terminal, else the lines of qv2 watch.  Exit 0 when\n"
    "the job ended done, 1 when it ended otherwise (failed, cancelled, stopped).\n";

// Belongs to workflow data, whose --to names FILE.
const char kTransferDetails[] =
    "FILE is replaced only when a file arrived; on a terminal the download shows a\n"
    "progress bar on standard error.\n";

} // namespace

// Gives the one list that the program help, the command search and the group help all go through,
// so an entry added here shows up in each of them. It is built on the first call and not copied
// afterwards.
const std::vector<Command> &Commands()
{
    // The options stand in one string, divided by blanks, and a name whose usage shows a value
    // ends in an equals sign: "hotfolder=" for --hotfolder H, but "remove-source" alone. The
    // number after it counts the positional arguments, with -1 where the usage leaves it open. The
    // order of the entries is the order of the printed list.
    static const std::vector<Command> table = {
        {"help", "[COMMAND]", "show the usage of qv2 or of a command", nullptr, "", -1, RunHelp, nullptr},
        {"login", "", "log in and out again, showing each step's result", nullptr, "", 0, RunLogin, nullptr},
        {"jobs", "[--all|--tracker|--log|--mine] [--hotfolder H] [--start N] [--count N] [--user-id N]",
         "list jobs as a table (or JSON)", kJobsDetails, "all tracker log mine hotfolder= start= count= user-id=", 0,
         RunJobs, nullptr},
        {"job info", "ID", "all of a job's information, its status and whether it is active", nullptr, "", 1,
         RunJobInfo, nullptr},
        {"job status", "ID", "a job's status code, its meaning and whether it is active", nullptr, "", 1, RunJobStatus,
         nullptr},
        {"job close", "ID [--status N]", "close (remove) a job, with status N (default 0)", nullptr, "status=", 1,
         RunJobClose, nullptr},
        {"job process", "ID [--wait [--max-wait S]]", "start processing a job; with --wait follow it to its end",
         kWaitDetails, "wait max-wait=", 1, RunJobProcess, nullptr},
        {"watch", "ID... [--max-wait S]", "show each status change of the jobs as it comes, until they end",
         kWatchDetails, "max-wait=", -1, RunWatch, nullptr},
        {"job cancel", "ID", "cancel a job", nullptr, "", 1, RunJobAction, QVCancelJob},
        {"job pause", "ID", "pause a job", nullptr, "", 1, RunJobAction, QVPauseJob},
        {"job resume", "ID", "resume a paused job", nullptr, "", 1, RunJobAction, QVResumeJob},
        {"job interact", "ID", "ask for interaction with a job", nullptr, "", 1, RunJobAction, QVInteractJob},
        {"job delete", "ID", "delete a job", nullptr, "", 1, RunJobAction, QVDeleteJob},
        {"job approve", "ID", "approve a job", nullptr, "", 1, RunJobAction, QVApproveJob},
        {"job execute", "ID", "execute a job", nullptr, "", 1, RunJobAction, QVExecuteJob},
        {"job resubmit", "ID --user N", "resubmit a job as user id N", nullptr, "user=", 1, RunJobResubmit, nullptr},
        {"job notes", "ID [--set FILE]", "print a job's notes XML, or replace it with FILE", kDocumentDetails, "set=",
         1, RunJobNotes, nullptr},
        {"job detail", "ID --type jobinfo|jobplan|jobfiles|jobnotes [--set FILE]",
         "print one of a job's detail XML documents, or replace it with FILE", kDocumentDetails, "type= set=", 1,
         RunJobDetail, nullptr},
        {"job audit", "ID", "a job's audit trail", nullptr, "", 1, RunJobAudit, nullptr},
        {"job ticket", "ID [--set FILE]", "print a job's JDF ticket, or replace it with FILE", kDocumentDetails, "set=",
         1, RunJobTicket, nullptr},
        {"job files", "ID", "the files of a job", nullptr, "", 1, RunJobFiles, nullptr},
        {"job add-file", "ID PATH [--upload] [--name N] [--type informative|executable|none]",
         "add a file to a job: a path the server opens, or with --upload a local file", kAddFileDetails,
         "upload name= type=", 2, RunJobAddFile, nullptr},
        {"job output", "ID [--to FILE [--dime [--ex]]]",
         "print the server path of a job's output file, or fetch the file to FILE", kOutputDetails, "to= dime ex", 1,
         RunJobOutput, nullptr},
        {"job webdata", "ID [--to FILE | --set FILE [--upload]]",
         "print or save a job's workflow web data, or set it from FILE", kWebDataDetails, "to= set= upload", 1,
         RunJobWebData, nullptr},
        {"job attach-workflow", "ID NAME", "attach the workflow NAME to a job", nullptr, "", 2, RunJobAttachWorkflow,
         nullptr},
        {"job create", "--workflow W (--name N | --jdf FILE [...] | --files A,B,C [...]) | --hotfolder H --name N [--job-xml FILE]",
         "create a job: bare, from a JDF ticket, with files, or in a hot folder", kCreateDetails,
         "workflow= name= jdf= contacts= customer= deadline= job-id= part-id= comment-url= comment-xml= start= end= "
         "cost-type= work-type= work-detail= hotfolder= job-xml= files= ticket=",
         0, RunJobCreate, nullptr},
        {"job duplicate", "ID --hotfolder H [--webdata FILE] [--remove-source]",
         "copy a job into a hot folder, optionally with web data, optionally removing it", kDuplicateDetails,
         "hotfolder= webdata= remove-source", 1, RunJobDuplicate, nullptr},
        {"job reassign", "ID --user N", "give a job to the user with id N", nullptr, "user=", 1, RunJobReassign,
         nullptr},
        {"hotfolders", "", "the hot folders: project, enabled, configured", nullptr, "", 0, RunHotFolders, nullptr},
        {"printers", "", "the hot folders with their network printers", nullptr, "", 0, RunPrinters, nullptr},
        {"hotfolder enable", "NAME", "enable a hot folder", nullptr, "", 1, RunCatalogueAction, QVEnableHotFolder},
        {"hotfolder disable", "NAME", "disable a hot folder", nullptr, "", 1, RunCatalogueAction, QVDisableHotFolder},
        {"hotfolder remove", "NAME", "remove a hot folder", nullptr, "", 1, RunCatalogueAction, QVRemoveHotFolder},
        {"hotfolder add", "NAME --project P --config PATH", "add a hot folder of project P configured by PATH",
         nullptr, "project= config=", 1, RunHotFolderAdd, nullptr},
        {"hotfolder path", "NAME [--path P]", "send the path P (default empty) for a hot folder", kHotFolderPathDetails,
         "path=", 1, RunHotFolderPath, nullptr},
        {"users", "", "the server's users with their groups and teams", nullptr, "", 0, RunUsers, nullptr},
        {"me", "", "the logged-in user's own user, group and team", nullptr, "", 0, RunMe, nullptr},
        {"templates categories", "", "the imposition template categories", kTemplateDetails, "", 0,
         RunTemplateCategories, nullptr},
        {"templates list", "CATEGORY [--binding N]", "the templates of a category, or those with binding N",
         kTemplateDetails, "binding=", 1, RunTemplateList, nullptr},
        {"templates add-category", "NAME", "add a template category", kTemplateDetails, "", 1, RunCatalogueAction,
         QVImpTMDB_AddCategory},
        {"templates delete-category", "NAME", "delete a template category", kTemplateDetails, "", 1,
         RunCatalogueAction, QVImpTMDB_DeleteCategory},
        {"templates add", "CATEGORY --path P --signatures N [--pjtf] [--creator T] [--binding N]",
         "add the template file P to a category", kTemplateDetails, "path= signatures= pjtf creator= binding=", 1,
         RunTemplateAdd, nullptr},
        {"templates delete", "--path P", "delete the template whose file is P", kTemplateDetails, "path=", 0,
         RunTemplateDelete, nullptr},
        {"workflow data", "NAME --to FILE", "download a workflow's web data (its modules) to FILE", kTransferDetails,
         "to=", 1, RunWorkflowData, nullptr},
    };
    return table;
}

// Looks for the longest command name at the start of args and reports its length in words. RunHelp
// compares that length with the number of words typed to notice leftovers.
const Command *FindCommand(const std::vector<std::string> &args, size_t &words)
{
    const Command *found = nullptr;
    // Reset here, so a count left over from the caller cannot shut out a match.
    words = 0;
    for (const Command &cmd : Commands()) {
        const std::string name = cmd.name;
        const size_t space = name.find(' ');
        const size_t n = space == std::string::npos ? 1 : 2;
        // Keeps the comparison inside args and lets just a longer name replace an earlier find.
        // For a lone job the two-word names are passed over here, and no one-word name fits, so
        // the result is null.
        if (n > args.size() || n <= words)
            continue;
        // A two-word name is compared part by part with two separate arguments, so "job pause"
        // typed as one quoted argument does not match.
        const bool match = n == 1 ? args[0] == name
                                  : args[0] == name.substr(0, space) && args[1] == name.substr(space + 1);
        if (match) {
            // The search continues after this, as a longer match may follow. The pointer leads
            // into the static table and outlives the loop.
            found = &cmd;
            words = n;
        }
    }
    return found;
}

// Prints the commands that begin with the given first word, in table order, and returns false when
// there are none, on which RunHelp goes on to its error message.
bool PrintGroup(std::FILE *to, const std::string &word)
{
    bool any = false;
    for (const Command &cmd : Commands()) {
        const std::string name = cmd.name;
        // Requires a blank right after the word, so templates finds "templates list" while
        // template finds nothing. The size comparison in front keeps the index within the name.
        if (name.size() > word.size() && name.compare(0, word.size(), word) == 0 && name[word.size()] == ' ') {
            // A null stream asks the question without printing, and the result is the same.
            if (to)
                PrintCommandHelp(to, cmd, true);
            any = true;
        }
    }
    return any;
}

} // namespace qv2cli
