// qv2 jobs: the server's job lists as a table or JSON.
#include "tools/cli/cli.h"
#include "tools/cli/text.h"

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace qv2cli {

namespace {

// Our own copy of one job summary, made in the callback so that RunJobs can print it after the
// library call has returned.
struct JobRow {
    int index;
    // Tells a text the server left out from an empty one; a std::string alone could not, and JSON
    // output makes the difference.
    bool has[4];
    std::string text[4]; // job id, hot folder, status, message
    int progress;
};

// Callbacks run inside the library: nothing may be thrown through it.
int CollectJob(int index, const QVJobSummary *s, void *user) noexcept
{
    try {
        // The values follow the order of JobRow's fields, so moving a field means changing this
        // line too.
        JobRow row{index, {}, {}, s->progress};
        const char *texts[4] = {s->jobId, s->hotFolder, s->status, s->message};
        // A std::string must not be built from a null pointer, so a missing text is stored as
        // empty with has[i] false.
        for (int i = 0; i < 4; ++i) {
            row.has[i] = texts[i] != nullptr;
            row.text[i] = texts[i] ? texts[i] : "";
        }
        // `user` is the vector RunJobs passes along with this callback; rows keep the order in
        // which the library delivers them.
        static_cast<std::vector<JobRow> *>(user)->push_back(row);
        return 0;
    } catch (...) {
        return 1;
    }
}

// What a jobs listing needs from the command line.
struct ListRequest {
    // `end` is the last record wanted, itself included: start 20 with count 10 gives end 29. Both
    // forms are carried because the library's calls differ in which one they take. `hotFolder` is
    // null when the option was not given.
    int start, end, count, userId;
    const std::string *hotFolder;
};

// One kind of listing. `name` is also the command line option that selects it, and the two flags
// say which extra options it accepts. The lambdas capture nothing, which is what lets them be
// stored as plain function pointers.
struct ListMode {
    const char *name;
    bool takesHotFolder, takesUserId;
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
         // The tracker has separate calls for one hot folder and for all of them; the null pointer
         // decides between the two.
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

} // namespace

// Checks the options, fetches the chosen list into rows and prints it. Everything the command line
// can get wrong is settled before a session is opened.
int RunJobs(Context &ctx, const Parsed &p)
{
    // The first entry is the default, so `qv2 jobs` alone lists all jobs; the order of the table
    // matters here.
    const ListMode *mode = &kListModes[0];
    int given = 0;
    // The loop goes on after a match so that it can count them: --all together with --log gives 2
    // and is refused, although --all is the default anyway.
    for (const ListMode &m : kListModes)
        if (p.Has(m.name)) {
            mode = &m;
            ++given;
        }
    if (given > 1)
        return UsageError(ctx, "choose one of --all, --tracker, --log, --mine");
    ListRequest request{0, 0, 100, 0, p.Value("hotfolder")};
    // An option that the chosen list would ignore is refused, so that nobody takes an unfiltered
    // list for a filtered one.
    if (request.hotFolder && !mode->takesHotFolder)
        return UsageError(ctx, "--hotfolder goes with --tracker");
    if (p.Has("user-id") && !mode->takesUserId)
        return UsageError(ctx, "--user-id goes with --mine");
    int rc = 0;
    // The first number that cannot be read ends the chain, and rc then holds that option's exit
    // status.
    if (!IntOption(ctx, p, "start", 0, request.start, rc) || !IntOption(ctx, p, "count", 100, request.count, rc) ||
        !IntOption(ctx, p, "user-id", 0, request.userId, rc))
        return rc;
    // A count of 0 would put `end` before `start`.
    if (request.count < 1)
        return UsageError(ctx, "--count must be at least 1");
    if (request.start > 0 && request.count - 1 > INT_MAX - request.start)
        return UsageError(ctx, "--start plus --count is too large");
    request.end = request.start + request.count - 1;

    std::vector<JobRow> rows;
    return WithSession(ctx, [&](QVSessionHandle s) {
        const QVResult r = mode->list(s, request, CollectJob, &rows);
        if (r != QV_OK)
            return Report("jobs", r);
        // Turns a missing text back into null, undoing what CollectJob stored. The pointer belongs
        // to the row and is good only as long as the row is.
        auto text = [](const JobRow &row, int i) { return row.has[i] ? row.text[i].c_str() : nullptr; };
        if (ctx.global.json) {
            std::vector<std::string> items;
            for (const JobRow &row : rows) {
                // The flag word as a number, with the code and name it stands for.
                unsigned long flags = 0;
                // When the flag word cannot be read, all three status fields become null; the code
                // computed from 0 is then not used, as it would pass for a real status.
                const bool known = ParseStatusFlags(text(row, 2), flags);
                const int code = StatusCodeOfFlags(flags);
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
            // The table shows "?" for a status it cannot read, but the FLAGS column still has the
            // server's own text, so nothing is hidden.
            const bool known = ParseStatusFlags(text(row, 2), flags);
            cells.push_back({std::to_string(row.index), DisplayText(text(row, 0)), DisplayText(text(row, 1)),
                             std::to_string(row.progress) + "%",
                             known ? QVJobStatusName(StatusCodeOfFlags(flags)) : "?", DisplayText(text(row, 2)),
                             DisplayText(text(row, 3))});
        }
        // Headings, cells and the flags in the last list go by position: a new column needs an
        // entry in all three.
        PrintTable({"#", "JOB ID", "HOT FOLDER", "PROGRESS", "STATUS", "FLAGS", "MESSAGE"}, cells,
                   {true, false, false, true, false, true, false});
        return 0;
    });
}

} // namespace qv2cli
