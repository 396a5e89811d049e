// The job exports as the server sees them: the exact children of every
// request, how answers, faults and failed connections become results, bad
// arguments that send nothing, record delivery and the job status codes.
#include "canned.h"
#include "wire_helpers.h"
#include "local_session.h"
#include "peer.h"
#include "session_fixture.h"

#include "core/session.h"
#include "jobs/status.h"
#include "protocol/transport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qvtest;

namespace {

// ---- request children and canned answers ---------------------------------------

Child Blob(const char *symbol)
{
    // The enumeration travels as its symbol, not as a number: in the rows below kind 1 is sent as
    // eXMLBlob-JobInfo, 2 as eXMLBlob-JobPlan, 3 as eXMLBlob-JobFiles and 4 as eXMLBlob-JobNotes.
    return {"param1", "qv2:JobDetailXMLBlobType", symbol};
}

std::string answer(const std::string &op, const std::string &children)
{
    // The response element is the operation name with "Response" added, so "getNotes" gives
    // qv2:getNotesResponse. The children are inserted as they stand: text that contains markup
    // must arrive escaped, as the &lt;plan/&gt; of the job plan row does.
    return soapAnswer("<qv2:" + op + "Response>" + children + "</qv2:" + op + "Response>");
}

// A SOAP-encoded array child; `declared` overrides the item count in arrayType.
std::string encodedArray(const char *name, const char *itemType, const std::vector<std::string> &items,
                         int declared = -1)
{
    // Any negative count, the default -1 included, stands for the real number of items. With two
    // items and declared = 3 the attribute says [3] while two item elements follow, which is how
    // the rows with a short array are made.
    std::string s = std::string("<") + name + " xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"" + itemType + "[" +
                    std::to_string(declared < 0 ? static_cast<int>(items.size()) : declared) + "]\">";
    for (const std::string &item : items)
        s += "<item>" + item + "</item>";
    return s + "</" + name + ">";
}
std::string jobRecords(const std::vector<std::string> &items, int declared = -1)
{
    return encodedArray("return", "qv2:JobRecord", items, declared);
}

// ---- what the caller receives, as text ------------------------------------------

const char *show(const char *text)
{
    // Building a std::string from a null pointer is undefined, and an absent text must stay
    // distinct from an empty one: null becomes "(null)", while "" stays empty.
    return text ? text : "(null)";
}

// One call's inputs and its rendered results. Callbacks receive its address as their user pointer
// and append to seen, so the order of the entries is the order of delivery and the object must
// live until the export has returned.
struct Exchange {
    QVSessionHandle h;
    std::string url;               // the peer, as a caller-given endpoint
    std::vector<std::string> seen; // what came back, rendered
};
using ExportCall = QVResult (*)(Exchange &);

int collectRecord(int index, const QVJobSummary *s, void *user)
{
    // The fields are copied into a string while the callback runs, so no pointer into the record
    // is kept. Record 0 of kThreeRecords becomes "0:A|HA|mA|150|4".
    static_cast<Exchange *>(user)->seen.push_back(std::to_string(index) + ":" + show(s->jobId) + "|" +
                                                  show(s->hotFolder) + "|" + show(s->message) + "|" +
                                                  std::to_string(s->progress) + "|" + show(s->status));
    // Zero accepts the record; a nonzero return would turn the export's result into
    // QV_ERR_CALLBACK.
    return 0;
}

int collectAudit(const QVAuditEntry *e, void *user)
{
    // No index is passed for audit entries, so their order shows only in the order of seen. An
    // entry without status and start time reads "m2|(null)|(null)|e2".
    static_cast<Exchange *>(user)->seen.push_back(std::string(show(e->moduleName)) + "|" + show(e->moduleStatus) + "|" +
                                                  show(e->startTime) + "|" + show(e->endTime));
    return 0;
}

std::string showInfo(const QVJobInfo &i)
{
    // The texts of QVJobInfo are held in the structure itself, so an absent one shows as an empty
    // string between two bars and not as "(null)".
    return std::to_string(i.jobNumber) + "/" + std::to_string(i.jobIndex) + " " + i.jobId + "|" + i.owner + "|" +
           i.jobName + "|" + i.message + "|" + i.workflow + "|" + i.hotFolder + "|" + i.time + "|" + i.customer + "|" +
           i.dateTime + "|" + i.process + " code=" + std::to_string(i.statusCode) +
           " progress=" + std::to_string(i.progress);
}

// Fills the structure with 0x55 bytes before the call, so that an export that returned without
// writing can be told from one that cleared the structure or filled in part of it. The texts may
// be read only in the second case, since the pattern holds no terminator.
QVResult jobInfo(Exchange &x, const char *jobId)
{
    QVJobInfo info;
    std::memset(&info, 0x55, sizeof info);
    const QVResult r = QVGetJobInformation(x.h, jobId, &info);
    // jobNumber is four bytes of 0x55 if nothing was written. An answer with the wrong id does
    // write the record: asking for "job1" and getting "JOB1" fails, yet the info shows JOB1.
    x.seen.push_back(info.jobNumber == 0x55555555 ? "info untouched" : showInfo(info));
    return r;
}

QVResult status(Exchange &x)
{
    // The status codes run from 0 to 23, so -99 in the result means the export left the caller's
    // variable alone.
    int code = -99;
    const QVResult r = QVGetStatus(x.h, "J1", &code);
    x.seen.push_back("code=" + std::to_string(code));
    return r;
}

// Renders the count first and then one line per file. The pointer starts at a marker object, which
// shows whether the export stored a list: the marker itself must be neither read as a list nor
// freed.
QVResult fileList(Exchange &x)
{
    static QVJobFileEntry marker;
    QVJobFileEntry *files = &marker;
    int count = -7;
    const QVResult r = QVGetJobFileList(x.h, "J1", &count, &files);
    x.seen.push_back("count=" + std::to_string(count));
    // Still the marker, so there is no list to walk or release. On a server fault the rendering
    // ends here or with an empty loop, as the count is -1.
    if (files == &marker)
        return r;
    for (int i = 0; i < count; ++i)
        x.seen.push_back(std::to_string(files[i].fileIndex) + ":" + files[i].path + ":" +
                         std::to_string(files[i].fileSize));
    // The caller owns the list. The entries were rendered above, and a null pointer, possible for
    // an empty list, is accepted by free.
    std::free(files);
    return r;
}

// The getters are lambdas that capture the exchange, which a plain function pointer cannot hold,
// hence the template parameter.
template <class Getter>
QVResult text(Exchange &x, Getter get)
{
    // Three outcomes stay apart: "untouched" when the export did not write the pointer, "(null)"
    // when it stored null for an answer without text, and otherwise the text itself, read after
    // the export has returned.
    const char *t = "untouched";
    const QVResult r = get(&t);
    x.seen.push_back(show(t));
    return r;
}

// ---- the table of exchanges -------------------------------------------------------

// How a row's export reports a failed call: the plain QV_ERR_CALL with a trace
// line, the translated runtime error, or the file list's untraced QV_ERR_FAILED.
enum class Failure { kPlain, kTranslated, kFileList };

// One export call with its request and outcome. The tests on normal answers use the whole row; the
// fault and closed port tests supply their own failure and read just exportName, call and failure
// from it, and the context test reads copyMode. A new row therefore joins all of these tests and
// needs every field right.
struct WireRow {
    const char *exportName;
    const char *note;
    ExportCall call;
    const char *op;
    // In the order they are sent: QVResubmitJob puts the user id before the job id, and the row
    // lists it that way.
    std::vector<Child> children;
    std::string answer; // the whole HTTP answer
    QVResult expected;
    // Holds for the normal answer only; after a failed call the expected contents depend on
    // failure instead.
    std::vector<std::string> seen;
    // True if the export works on a private copy of the SOAP context once the session was opened
    // with Open(true); false if it uses the session's own context even then.
    bool copyMode;
    Failure failure = Failure::kPlain;
};

// Creator and owner differ so that the row can tell which one reaches QVJobInfo: it is the owner.
// Status 5 sets bits 0 and 2, and bit 2 ranks higher, which gives code 1.
const std::string kFullRecord =
    "<jobnumber>12</jobnumber><jobIndex>3</jobIndex><jobid>J1</jobid><userCreator>creator</userCreator>"
    "<userOwner>owner</userOwner><jobName>Name</jobName><message>msg</message><workflow>wf</workflow>"
    "<hotfolder>hf</hotfolder><time>t</time><process>proc</process><status>5</status><progress>40</progress>"
    "<customer>cust</customer><datetime>dt</datetime>";

// The first record is complete, the second lacks most children, and the third has them in another
// order with an unknown one between. Together they show that children are matched by name and that
// a value from one record does not leak into the next.
const std::string kThreeRecords = jobRecords({
    "<jobid>A</jobid><hotfolder>HA</hotfolder><message>mA</message><progress>150</progress><status>4</status>",
    "<jobid>B</jobid><progress>-5</progress>",
    "<status>33554432</status><jobid>C</jobid><unknownChild>x</unknownChild><message>mC</message>",
});
// List records are handed over raw: progress 150 and -5 pass unchanged, and 33554432 stays text,
// whereas QVGetJobInformation turns such progress into 0 and that status into code 20. An absent
// progress is 0 and an absent text is null.
const std::vector<std::string> kThreeSeen = {"0:A|HA|mA|150|4", "1:B|(null)|(null)|-5|(null)",
                                             "2:C|(null)|mC|0|33554432"};

const std::vector<WireRow> &wireRows()
{
    // Built once, on the first call, and shared by reference among the tests that walk the table.
    // The lambdas capture nothing from outside, so they convert to the plain ExportCall pointer;
    // everything that varies comes through the Exchange.
    static const std::vector<WireRow> rows = {
        // job control
        {"QVCloseJob", "result 1", [](Exchange &x) { return QVCloseJob(x.h, "J1", 3); }, "removeJob",
         {kSession7, Str("jobid", "J1"), Int("status", 3)}, resultAnswer("removeJob", 1), QV_OK, {}, false},
        {"QVCloseJob", "result 0", [](Exchange &x) { return QVCloseJob(x.h, "J1", 0); }, "removeJob",
         {kSession7, Str("jobid", "J1"), Int("status", 0)}, resultAnswer("removeJob", 0), QV_ERR_FAILED, {}, false},
        {"QVCloseJob", "result 2", [](Exchange &x) { return QVCloseJob(x.h, "J1", -1); }, "removeJob",
         {kSession7, Str("jobid", "J1"), Int("status", -1)}, resultAnswer("removeJob", 2), QV_ERR_FAILED, {}, false},
        {"QVProcessJob", "result 1", [](Exchange &x) { return QVProcessJob(x.h, "J1"); }, "processJob",
         {kSession7, Str("jobID", "J1")}, resultAnswer("processJob", 1), QV_OK, {}, true},
        {"QVProcessJob", "result 0", [](Exchange &x) { return QVProcessJob(x.h, "J1"); }, "processJob",
         {kSession7, Str("jobID", "J1")}, resultAnswer("processJob", 0), QV_ERR_FAILED, {}, true},
        {"QVCancelJob", "result 0", [](Exchange &x) { return QVCancelJob(x.h, "J1"); }, "cancelJob",
         {kSession7, Str("jobid", "J1")}, resultAnswer("cancelJob", 0), QV_OK, {}, true},
        {"QVPauseJob", "result 0", [](Exchange &x) { return QVPauseJob(x.h, "J1"); }, "pauseJob",
         {kSession7, Str("jobid", "J1")}, resultAnswer("pauseJob", 0), QV_OK, {}, false},
        {"QVResumeJob", "no result", [](Exchange &x) { return QVResumeJob(x.h, "J1"); }, "resumeJob",
         {kSession7, Str("jobid", "J1")}, answer("resumeJob", ""), QV_OK, {}, false},
        {"QVResubmitJob", "user id first", [](Exchange &x) { return QVResubmitJob(x.h, -42, "J1"); }, "resubmitJob",
         {kSession7, Int("userid", -42), Str("jobid", "J1")}, resultAnswer("resubmitJob", 0), QV_OK, {}, false},
        {"QVInteractJob", "result 0", [](Exchange &x) { return QVInteractJob(x.h, "J1"); }, "interactJob",
         {kSession7, Str("jobid", "J1")}, resultAnswer("interactJob", 0), QV_OK, {}, false},
        {"QVDeleteJob", "result 0", [](Exchange &x) { return QVDeleteJob(x.h, "J&1"); }, "deleteJob",
         {kSession7, Str("jobid", "J&amp;1")}, resultAnswer("deleteJob", 0), QV_OK, {}, true},
        {"QVApproveJob", "null texts left out", [](Exchange &x) { return QVApproveJob(x.h, "J1"); }, "approveJob",
         {kSession7, Str("jobid", "J1"), Int("bApproved", 1)}, resultAnswer("approveJob", 0), QV_OK, {}, false},
        {"QVExecuteJob", "result 0", [](Exchange &x) { return QVExecuteJob(x.h, "J1"); }, "executeJob",
         {kSession7, Str("jobid", "J1")}, resultAnswer("executeJob", 0), QV_OK, {}, false},

        // lists
        {"QVGetTrackerJobRecords", "three records",
         [](Exchange &x) { return QVGetTrackerJobRecords(x.h, 0, 10, collectRecord, &x); }, "getTrackerJobRecords",
         {kSession7, Int("start", 0), Int("end", 10)}, answer("getTrackerJobRecords", kThreeRecords), QV_OK,
         kThreeSeen, false},
        {"QVGetTrackerJobRecordsInHotFolder", "one record",
         [](Exchange &x) { return QVGetTrackerJobRecordsInHotFolder(x.h, 1, 2, "HF", collectRecord, &x); },
         "getTrackerJobRecordsInHotFolder", {kSession7, Int("start", 1), Int("end", 2), Str("hotfolder", "HF")},
         answer("getTrackerJobRecordsInHotFolder", jobRecords({"<jobid>A</jobid><hotfolder>HF</hotfolder>"})),
         QV_OK, {"0:A|HF|(null)|0|(null)"}, false},
        {"QVGetLogJobRecords", "array without arrayType",
         [](Exchange &x) { return QVGetLogJobRecords(x.h, 3, 4, collectRecord, &x); }, "getLogJobRecords",
         {kSession7, Int("start", 3), Int("end", 4)},
         answer("getLogJobRecords", "<return><item><jobid>L1</jobid></item><item><jobid>L2</jobid></item></return>"),
         QV_OK, {"0:L1|(null)|(null)|0|(null)", "1:L2|(null)|(null)|0|(null)"}, false},
        {"QVListAllJobs", "empty array", [](Exchange &x) { return QVListAllJobs(x.h, 5, 6, collectRecord, &x); },
         "listAllJobs", {kSession7, Int("start", 5), Int("count", 6)}, answer("listAllJobs", jobRecords({})), QV_OK,
         {}, false},
        {"QVListMyJobs", "three records",
         [](Exchange &x) { return QVListMyJobs(x.h, 11, 12, 13, 14, 15, 16, 17, 18, collectRecord, &x); },
         "listMyJobs",
         {kSession7, Int("userID", 11), Int("onlyJobsICreated", 12), Int("team", 13), Int("start", 14),
          Int("count", 15), Int("direction", 16), Int("TypeofJobs", 17), Int("closedJobsflag", 18)},
         answer("listMyJobs", kThreeRecords), QV_OK, kThreeSeen, true},
        {"QVListMyJobs", "no array at all",
         [](Exchange &x) { return QVListMyJobs(x.h, 0, 0, 0, 0, 0, 0, 0, 0, collectRecord, &x); }, "listMyJobs",
         {kSession7, Int("userID", 0), Int("onlyJobsICreated", 0), Int("team", 0), Int("start", 0), Int("count", 0),
          Int("direction", 0), Int("TypeofJobs", 0), Int("closedJobsflag", 0)},
         answer("listMyJobs", ""), QV_OK, {}, true},

        // records and status
        {"QVGetJobInformation", "full record", [](Exchange &x) { return jobInfo(x, "J1"); }, "getJobInformation",
         {kSession7, Str("jobid", "J1")}, answer("getJobInformation", kFullRecord), QV_OK,
         {"12/3 J1|owner|Name|msg|wf|hf|t|cust|dt|proc code=1 progress=40"}, true, Failure::kTranslated},
        {"QVGetJobInformation", "other case of the id", [](Exchange &x) { return jobInfo(x, "job1"); },
         "getJobInformation", {kSession7, Str("jobid", "job1")},
         answer("getJobInformation", "<jobid>JOB1</jobid><jobName>N</jobName>"), QV_ERR_INVALID_ARG,
         {"0/0 JOB1||N||||||| code=0 progress=0"}, true, Failure::kTranslated},
        {"QVGetJobInformation", "no id in the answer", [](Exchange &x) { return jobInfo(x, "J1"); },
         "getJobInformation", {kSession7, Str("jobid", "J1")},
         answer("getJobInformation", "<jobName>N</jobName><progress>100</progress>"), QV_ERR_INVALID_ARG,
         {"0/0 ||N||||||| code=0 progress=100"}, true, Failure::kTranslated},
        {"QVGetStatus", "any child order, unknown children", status, "getJobInformation",
         {kSession7, Str("jobid", "J1")},
         answer("getJobInformation",
                "<status>33554432</status><futureField><x>1</x></futureField><jobName>N</jobName><jobid>J1</jobid>"),
         QV_OK, {"code=20"}, true, Failure::kTranslated},
        {"QVGetStatus", "no job name", status, "getJobInformation", {kSession7, Str("jobid", "J1")},
         answer("getJobInformation", "<jobid>J1</jobid><status>5</status>"), QV_ERR_INVALID_ARG, {"code=-99"}, true,
         Failure::kTranslated},
        {"QVGetStatus", "no job id", status, "getJobInformation", {kSession7, Str("jobid", "J1")},
         answer("getJobInformation", "<jobName>N</jobName><status>5</status>"), QV_ERR_INVALID_ARG, {"code=-99"},
         true, Failure::kTranslated},
        {"QVGetStatus", "other job id", status, "getJobInformation", {kSession7, Str("jobid", "J1")},
         answer("getJobInformation", "<jobName>N</jobName><jobid>j1</jobid><status>5</status>"),
         QV_ERR_INVALID_ARG, {"code=-99"}, true, Failure::kTranslated},

        // documents
        {"QVGetJobDetailXML", "job plan",
         [](Exchange &x) { return text(x, [&](const char **t) { return QVGetJobDetailXML(x.h, "J1", 2, t); }); },
         "GetJobDetailXML", {kSession7, Str("jobid", "J1"), Blob("eXMLBlob-JobPlan")},
         answer("GetJobDetailXML", "<jobXML>&lt;plan/&gt;</jobXML>"), QV_OK, {"<plan/>"}, false},
        {"QVGetJobDetailXML", "no text in the answer",
         [](Exchange &x) { return text(x, [&](const char **t) { return QVGetJobDetailXML(x.h, "J1", 1, t); }); },
         "GetJobDetailXML", {kSession7, Str("jobid", "J1"), Blob("eXMLBlob-JobInfo")},
         answer("GetJobDetailXML", ""), QV_OK, {"(null)"}, false},
        {"QVSetJobDetailXML", "result not examined",
         [](Exchange &x) { return QVSetJobDetailXML(x.h, "J1", 4, "<n/>"); }, "SetJobDetailXML",
         {kSession7, Str("jobid", "J1"), Blob("eXMLBlob-JobNotes"), Str("jobInfoXML", "&lt;n/&gt;")},
         resultAnswer("SetJobDetailXML", 0), QV_OK, {}, false},
        {"QVSetJobDetailXML", "job files", [](Exchange &x) { return QVSetJobDetailXML(x.h, "J1", 3, "f"); },
         "SetJobDetailXML", {kSession7, Str("jobid", "J1"), Blob("eXMLBlob-JobFiles"), Str("jobInfoXML", "f")},
         resultAnswer("SetJobDetailXML", 1), QV_OK, {}, false},
        {"QVGetJobUNCPath", "empty path", [](Exchange &x) { return QVGetJobUNCPath(x.h, "J1", ""); }, "getJobUNCPath",
         {kSession7, Str("jobid", "J1"), Str("uncPath", "")}, resultAnswer("getJobUNCPath", 0), QV_OK, {}, false},
        {"QVGetNotes", "notes",
         [](Exchange &x) { return text(x, [&](const char **t) { return QVGetNotes(x.h, "J1", t); }); }, "getNotes",
         {kSession7, Str("jobid", "J1")}, answer("getNotes", "<notesXML>hello</notesXML>"), QV_OK, {"hello"}, true},
        {"QVSetNotes", "empty notes, result 1", [](Exchange &x) { return QVSetNotes(x.h, "J1", ""); }, "setNotesXML",
         {kSession7, Str("jobid", "J1"), Str("notesXML", "")}, resultAnswer("setNotesXML", 1), QV_OK, {}, true},
        {"QVSetNotes", "result 0", [](Exchange &x) { return QVSetNotes(x.h, "J1", "n"); }, "setNotesXML",
         {kSession7, Str("jobid", "J1"), Str("notesXML", "n")}, resultAnswer("setNotesXML", 0), QV_ERR_FAILED, {},
         true},
        {"QVGetAuditTrail", "two entries", [](Exchange &x) { return QVGetAuditTrail(x.h, "J1", collectAudit, &x); },
         "getAuditTrail", {kSession7, Str("jobid", "J1")},
         answer("getAuditTrail",
                encodedArray("return", "qv2:AuditRecord",
                             {"<module-name>m1</module-name><module-status>ok</module-status>"
                              "<start-time>s1</start-time><end-time>e1</end-time>",
                              "<end-time>e2</end-time><module-name>m2</module-name>"})),
         QV_OK, {"m1|ok|s1|e1", "m2|(null)|(null)|e2"}, true},
        {"QVSetAuditTrail", "entries stay home",
         [](Exchange &x) {
             // An entry and a count of 1 are needed to get past the argument checks, yet the
             // expected request has just the session and the job id.
             const QVAuditEntry entry{"m", "s", "a", "b"};
             return QVSetAuditTrail(x.h, "J1", &entry, 1);
         },
         "setAuditTrail", {kSession7, Str("jobid", "J1")},
         answer("setAuditTrail", encodedArray("return", "qv2:AuditRecord", {"<module-name>m</module-name>"})), QV_OK,
         {}, true},
        {"QVGetJDFTicket", "own session whatever is passed",
         [](Exchange &x) {
             // The endpoint, the action and session number 99 are all ignored: the request reaches
             // the fixture's peer and carries session 7. Were the given endpoint used, the call
             // would not get the queued answer.
             return text(x, [&](const char **t) {
                 return QVGetJDFTicket(x.h, "http://127.0.0.1:9", "urn:no", 99, "J1", t);
             });
         },
         "GetJDFTicket", {kSession7, Str("jobid", "J1")}, answer("GetJDFTicket", "<jdfTicket>JDF</jdfTicket>"), QV_OK,
         {"JDF"}, true},
        {"QVSetJDFTicket", "empty ticket, result 0",
         [](Exchange &x) { return QVSetJDFTicket(x.h, nullptr, nullptr, 99, "J1", ""); }, "SetJDFTicket",
         {kSession7, Str("jobid", "J1"), Str("jdfTicket", "")}, resultAnswer("SetJDFTicket", 0), QV_ERR_FAILED, {},
         true},
        {"QVSetJDFTicket", "result 1", [](Exchange &x) { return QVSetJDFTicket(x.h, "", "", 0, "J1", "t"); },
         "SetJDFTicket", {kSession7, Str("jobid", "J1"), Str("jdfTicket", "t")}, resultAnswer("SetJDFTicket", 1),
         QV_OK, {}, true},
        {"QVGetCommentXML", "caller's session number",
         [](Exchange &x) {
             // The opposite of the ticket calls: the endpoint passed here is where the request
             // goes, and 55 is sent as the session number in place of the login's 7.
             return text(x, [&](const char **t) {
                 return QVGetCommentXML(x.h, x.url.c_str(), "urn:act", 55, "J1", t);
             });
         },
         "GetCommentXML", {Int("session", 55), Str("jobid", "J1")},
         answer("GetCommentXML", "<commentXML>c</commentXML>"), QV_OK, {"c"}, false},
        {"QVSetCommentXML", "result 0",
         [](Exchange &x) { return QVSetCommentXML(x.h, x.url.c_str(), nullptr, 56, "J1", ""); }, "SetCommentXML",
         {Int("session", 56), Str("jobid", "J1"), Str("commentXML", "")}, resultAnswer("SetCommentXML", 0),
         QV_ERR_FAILED, {}, false},
        {"QVSetCommentXML", "result 1",
         [](Exchange &x) { return QVSetCommentXML(x.h, x.url.c_str(), "a", 0, "J1", "c"); }, "SetCommentXML",
         {Int("session", 0), Str("jobid", "J1"), Str("commentXML", "c")}, resultAnswer("SetCommentXML", 1), QV_OK,
         {}, false},
        {"QVGetJobFileList", "two files", fileList, "GetJobFileList", {kSession7, Str("jobid", "J1")},
         answer("GetJobFileList",
                encodedArray("aof", "qv2:FileInfo",
                             {"<fileIndex>0</fileIndex><filePath>a.pdf</filePath><fileSize>10</fileSize>",
                              "<fileSize>20</fileSize><editflag>1</editflag><fileIndex>1</fileIndex>"})),
         QV_OK, {"count=2", "0:a.pdf:10", "1::20"}, true, Failure::kFileList},
        {"QVGetJobFileList", "declared three, two sent", fileList, "GetJobFileList", {kSession7, Str("jobid", "J1")},
         answer("GetJobFileList", encodedArray("aof", "qv2:FileInfo",
                                               {"<fileIndex>4</fileIndex><filePath>x</filePath>",
                                                "<fileIndex>5</fileIndex><filePath>y</filePath>"},
                                               3)),
         QV_OK, {"count=3", "4:x:0", "5:y:0", "0::0"}, true, Failure::kFileList},
        {"QVGetJobFileList", "no files", fileList, "GetJobFileList", {kSession7, Str("jobid", "J1")},
         answer("GetJobFileList", encodedArray("aof", "qv2:FileInfo", {})), QV_OK, {"count=0"}, true,
         Failure::kFileList},
    };
    return rows;
}

std::string rowName(const WireRow &row)
{
    // The export name alone would be ambiguous, since several exports have more than one row; the
    // note tells them apart in a failure message.
    return std::string(row.exportName) + " (" + row.note + ")";
}

// ---- the fixture -------------------------------------------------------------------

class JobsWire : public SessionAtPeer {
protected:
    // Made anew for each call from the current handle and peer, so seen starts empty and a session
    // replaced by Open(true) is the one that gets used.
    Exchange Ex() { return {h_, "http://" + peer_.endpoint(), {}}; }

    void RunRow(const WireRow &row)
    {
        // Names the row in every failure reported from the check below, which would otherwise
        // point at the same line for the whole table.
        SCOPED_TRACE(rowName(row));
        CheckRow(row, Ex());
    }
};

// ---- every export on the wire ------------------------------------------------------

TEST_F(JobsWire, EveryRowSendsItsChildrenAndGetsItsResult)
{
    // All rows share one session, so a row also fails if an earlier call left something behind
    // that changes a later request or result.
    for (const WireRow &row : wireRows())
        RunRow(row);
}

TEST_F(JobsWire, EveryRowBehavesTheSameOnPrivateCopies)
{
    // Texts are rendered after the call returned, when the copy is gone:
    // under AddressSanitizer a text left in the copy would be caught here.
    Open(true);
    for (const WireRow &row : wireRows())
        RunRow(row);
}

TEST_F(JobsWire, ServerFaultGivesEachFamilyItsResultAndOneTraceLine)
{
    for (const WireRow &row : wireRows()) {
        SCOPED_TRACE(rowName(row));
        // Queued before the call because the export does not return until it has read an answer.
        peer_.push(soapFault("SOAP-ENV:Server", "refused"));
        Exchange x = Ex();
        const QVResult r = row.call(x);
        switch (row.failure) {
        // Rows without an output leave seen empty, as do the callback rows, since a fault delivers
        // no record. The text rows add "untouched" themselves, which shows the caller's pointer
        // was not overwritten.
        case Failure::kPlain:
            EXPECT_EQ(r, QV_ERR_CALL);
            EXPECT_EQ(trace_.Text(), TraceRecorder::Lines(row.exportName));
            // no callback ran, no text was handed out
            EXPECT_TRUE(x.seen.empty() || x.seen == std::vector<std::string>{"untouched"});
            break;
        // These exports tell a fault from a lost connection: a server that answers with a fault
        // gives QV_ERR_FAILED, while a connection that cannot be made gives QV_ERR_CALL, as the
        // test with the closed port shows.
        case Failure::kTranslated:
            EXPECT_EQ(r, QV_ERR_FAILED);
            EXPECT_EQ(trace_.Text(), TraceRecorder::Lines(row.exportName));
            EXPECT_TRUE(x.seen == std::vector<std::string>{"info untouched"} ||
                        x.seen == std::vector<std::string>{"code=-99"});
            break;
        // The count was set to -1 before the call and stays so, and no line for a file follows it.
        // The missing trace line is part of this export's behaviour.
        case Failure::kFileList:
            EXPECT_EQ(r, QV_ERR_FAILED);
            EXPECT_EQ(trace_.Text(), "");
            EXPECT_EQ(x.seen, std::vector<std::string>{"count=-1"});
            break;
        }
        // Exactly one request: a fault is not answered by a second attempt.
        EXPECT_EQ(Sent().size(), 1u);
        // Without this the next row would find this row's request and trace line as well, and its
        // check for a single one would fail.
        Forget();
    }
}

TEST_F(JobsWire, CopyModeDecidesWhichContextCarriesTheCall)
{
    // A call on the session's own context leaves its fault there; one on a
    // private copy leaves the session's context as the login left it.
    Open(true);
    for (const WireRow &row : wireRows()) {
        SCOPED_TRACE(rowName(row));
        // A row that runs on the session's own context leaves its fault in this field. Unless it
        // is cleared first, a following copy mode row would seem to have touched the context too.
        h_->soap.error = SOAP_OK;
        peer_.push(soapFault("SOAP-ENV:Server", "refused"));
        Exchange x = Ex();
        row.call(x);
        // Both directions are checked. QVGetNotes works on a copy, so the error stays SOAP_OK
        // here; QVPauseJob works on the session's context, so the fault must show. Changing an
        // export's mode without its row fails either way.
        EXPECT_EQ(h_->soap.error == SOAP_OK, row.copyMode);
    }
    h_->soap.error = SOAP_OK;
}

// Nothing a call decoded stays in the session's context when the export
// returns, whatever its result; what the caller receives by pointer is the
// session's own copy.
TEST_F(JobsWire, AnswersAreReleasedWhenTheExportReturns)
{
    // gSOAP chains the plain memory it allocates for a context in alist and the class instances in
    // clist; both are null once soap_destroy and soap_end have released everything.
    auto empty = [&] { return h_->soap.alist == nullptr && h_->soap.clist == nullptr; };
    Exchange x = Ex();
    peer_.push(answer("listAllJobs", kThreeRecords));
    // The session was opened without copy mode, so every call in this test decodes into h_->soap,
    // the context that is inspected.
    EXPECT_EQ(QVListAllJobs(h_, 0, 3, collectRecord, &x), QV_OK);
    EXPECT_EQ(x.seen.size(), 3u);
    EXPECT_TRUE(empty()) << "after a list";
    const char *notes = nullptr;
    peer_.push(answer("getNotes", "<notesXML>kept</notesXML>"));
    EXPECT_EQ(QVGetNotes(h_, "J1", &notes), QV_OK);
    EXPECT_TRUE(empty()) << "after a text handed back by pointer";
    peer_.push(soapFault("SOAP-ENV:Server", "refused"));
    EXPECT_EQ(QVPauseJob(h_, "J1"), QV_ERR_CALL);
    EXPECT_TRUE(empty()) << "after a fault";
    QVJobInfo info;
    peer_.push(answer("getJobInformation", kFullRecord));
    EXPECT_EQ(QVGetJobInformation(h_, "J1", &info), QV_OK);
    EXPECT_TRUE(empty()) << "after a record";
    // Read after two more calls and after the context was emptied, so the text can still be there
    // only if the session keeps a copy of its own.
    EXPECT_STREQ(notes, "kept");
}

TEST_F(JobsWire, KeptTextsOutliveLaterCallsOnPrivateCopies)
{
    // In this mode the answer is decoded into a copy of the context that is gone when the export
    // returns, so the pointers below cannot point into it.
    Open(true);
    const char *notes = nullptr, *ticket = nullptr;
    peer_.push(answer("getNotes", "<notesXML>first notes</notesXML>"));
    ASSERT_EQ(QVGetNotes(h_, "J1", &notes), QV_OK);
    peer_.push(answer("GetJDFTicket", "<jdfTicket>the ticket</jdfTicket>"));
    ASSERT_EQ(QVGetJDFTicket(h_, nullptr, nullptr, 0, "J1", &ticket), QV_OK);
    peer_.push(answer("getNotes", "<notesXML>second</notesXML>"));
    const char *again = nullptr;
    ASSERT_EQ(QVGetNotes(h_, "J1", &again), QV_OK);
    // A second QVGetNotes neither frees nor overwrites the text of the first: a kept text belongs
    // to its own call, not to a slot per export.
    EXPECT_STREQ(notes, "first notes");
    EXPECT_STREQ(ticket, "the ticket");
    EXPECT_STREQ(again, "second");
}

// Answers the runtime alone would read as a success: another element than
// the operation's answer, an end tag of another name, a NUL that would cut an
// id short.  Each fails the export with its failed-call result and trace.
TEST_F(JobsWire, MalformedAnswersFailTheExportWithItsTrace)
{
    struct Case {
        const char *what, *exportName;
        ExportCall call;
        std::string answer;
        QVResult expected;
    };
    // The NUL case needs care: cut at the NUL, the id would read "J-1001", exactly what was asked
    // for, and the call would pass. An information call that cannot decode its answer gives
    // QV_ERR_INVALID_ARG, not the QV_ERR_FAILED of a server fault; the other exports here give
    // QV_ERR_CALL.
    const Case cases[] = {
        {"another answer element", "QVPauseJob", [](Exchange &x) { return QVPauseJob(x.h, "J1"); },
         answer("other", "<result>1</result>"), QV_ERR_CALL},
        {"another answer element, empty", "QVCancelJob", [](Exchange &x) { return QVCancelJob(x.h, "J1"); },
         soapAnswer("<qv2:cancelJobResponseX/>"), QV_ERR_CALL},
        {"end tag of another name", "QVGetJobInformation", [](Exchange &x) { return jobInfo(x, "J1"); },
         answer("getJobInformation", "<jobid>J1</jobi>"), QV_ERR_INVALID_ARG},
        {"a NUL character in the id", "QVGetJobInformation", [](Exchange &x) { return jobInfo(x, "J-1001"); },
         answer("getJobInformation", "<jobid>J-1001&#0;evil</jobid>"), QV_ERR_INVALID_ARG},
        {"end tag of another name in a list", "QVListAllJobs",
         [](Exchange &x) { return QVListAllJobs(x.h, 0, 1, collectRecord, &x); },
         answer("listAllJobs", jobRecords({"<jobid>A</jobid><hotfolder>H</hotfolde>"})), QV_ERR_CALL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        peer_.push(c.answer);
        Exchange x = Ex();
        EXPECT_EQ(c.call(x), c.expected);
        // seen[0] is evaluated only if the condition is false, and then seen has at least one
        // element, so the message does not index an empty vector. A list broken inside its first
        // record delivers no record.
        EXPECT_TRUE(x.seen.empty() || x.seen == std::vector<std::string>{"info untouched"}) << x.seen[0];
        EXPECT_EQ(trace_.Text(), TraceRecorder::Lines(c.exportName));
        Forget();
    }
}

TEST(JobsNoServer, FailedConnectionsGiveCallErrorsAndFileListFailed)
{
    // A logged-in record whose endpoint has nobody listening.
    LocalSession session("http://127.0.0.1:" + std::to_string(closedPort()), 7);
    TraceRecorder trace;
    for (const WireRow &row : wireRows()) {
        SCOPED_TRACE(rowName(row));
        Exchange x{session.Handle(), session.Url(), {}};
        const QVResult r = row.call(x);
        // The file list gives the same untraced QV_ERR_FAILED as for a server fault, so its caller
        // cannot tell the two apart. All other exports report QV_ERR_CALL with one trace line, the
        // translated ones included.
        if (row.failure == Failure::kFileList) {
            EXPECT_EQ(r, QV_ERR_FAILED);
            EXPECT_EQ(x.seen, std::vector<std::string>{"count=-1"});
            EXPECT_EQ(trace.Text(), "");
        } else {
            EXPECT_EQ(r, QV_ERR_CALL);
            EXPECT_EQ(trace.Text(), TraceRecorder::Lines(row.exportName));
        }
        // Each row expects a trace of its own line or none, so the recorder must be empty again
        // before the next one.
        trace.Clear();
    }
}

// ---- bad arguments send nothing ------------------------------------------------------

struct JobIdRow {
    // The call is a plain function pointer: an export whose signature fits is named directly, and
    // the others are wrapped in a lambda without captures that fills in the remaining arguments
    // with acceptable values.
    const char *exportName;
    QVResult (*call)(QVSessionHandle, const char *jobId);
    QVResult bad;
};

// Outputs for the rows below, whose lambdas cannot capture locals. They give the exports a
// non-null place to write, so that the job id, the handle or the login is the one thing wrong;
// their contents are not checked.
const char *gOut;
QVJobInfo gInfo;
QVJobFileEntry *gFiles;
int gNumber;

// QVGetStatus is the exception in this table: its bad arguments give QV_ERR_CALL, and its null
// output below does the same. A caller therefore cannot tell them from a failed connection by the
// result alone.
const JobIdRow kJobIdRows[] = {
    {"QVCloseJob", [](QVSessionHandle h, const char *j) { return QVCloseJob(h, j, 0); }, QV_ERR_INVALID_ARG},
    {"QVProcessJob", QVProcessJob, QV_ERR_INVALID_ARG},
    {"QVCancelJob", QVCancelJob, QV_ERR_INVALID_ARG},
    {"QVPauseJob", QVPauseJob, QV_ERR_INVALID_ARG},
    {"QVResumeJob", QVResumeJob, QV_ERR_INVALID_ARG},
    {"QVResubmitJob", [](QVSessionHandle h, const char *j) { return QVResubmitJob(h, 1, j); }, QV_ERR_INVALID_ARG},
    {"QVInteractJob", QVInteractJob, QV_ERR_INVALID_ARG},
    {"QVDeleteJob", QVDeleteJob, QV_ERR_INVALID_ARG},
    {"QVApproveJob", QVApproveJob, QV_ERR_INVALID_ARG},
    {"QVExecuteJob", QVExecuteJob, QV_ERR_INVALID_ARG},
    {"QVGetJobInformation", [](QVSessionHandle h, const char *j) { return QVGetJobInformation(h, j, &gInfo); },
     QV_ERR_INVALID_ARG},
    {"QVGetStatus", [](QVSessionHandle h, const char *j) { return QVGetStatus(h, j, &gNumber); }, QV_ERR_CALL},
    {"QVGetJobDetailXML", [](QVSessionHandle h, const char *j) { return QVGetJobDetailXML(h, j, 1, &gOut); },
     QV_ERR_INVALID_ARG},
    {"QVSetJobDetailXML", [](QVSessionHandle h, const char *j) { return QVSetJobDetailXML(h, j, 1, "x"); },
     QV_ERR_INVALID_ARG},
    {"QVGetJobUNCPath", [](QVSessionHandle h, const char *j) { return QVGetJobUNCPath(h, j, "p"); },
     QV_ERR_INVALID_ARG},
    {"QVGetNotes", [](QVSessionHandle h, const char *j) { return QVGetNotes(h, j, &gOut); }, QV_ERR_INVALID_ARG},
    {"QVSetNotes", [](QVSessionHandle h, const char *j) { return QVSetNotes(h, j, "n"); }, QV_ERR_INVALID_ARG},
    {"QVGetAuditTrail", [](QVSessionHandle h, const char *j) { return QVGetAuditTrail(h, j, collectAudit, nullptr); },
     QV_ERR_INVALID_ARG},
    {"QVSetAuditTrail",
     [](QVSessionHandle h, const char *j) {
         // An empty entry with a count of 1 passes the checks on the entries, which leaves the job
         // id as the argument under test.
         const QVAuditEntry e{};
         return QVSetAuditTrail(h, j, &e, 1);
     },
     QV_ERR_INVALID_ARG},
    {"QVGetJDFTicket", [](QVSessionHandle h, const char *j) { return QVGetJDFTicket(h, "", "", 0, j, &gOut); },
     QV_ERR_INVALID_ARG},
    {"QVSetJDFTicket", [](QVSessionHandle h, const char *j) { return QVSetJDFTicket(h, "", "", 0, j, "t"); },
     QV_ERR_INVALID_ARG},
    {"QVGetCommentXML",
     [](QVSessionHandle h, const char *j) { return QVGetCommentXML(h, "http://127.0.0.1:9", "", 0, j, &gOut); },
     QV_ERR_INVALID_ARG},
    {"QVSetCommentXML",
     [](QVSessionHandle h, const char *j) { return QVSetCommentXML(h, "http://127.0.0.1:9", "", 0, j, "c"); },
     QV_ERR_INVALID_ARG},
    {"QVGetJobFileList", [](QVSessionHandle h, const char *j) { return QVGetJobFileList(h, j, &gNumber, &gFiles); },
     QV_ERR_INVALID_ARG},
};

TEST_F(JobsWire, MissingJobIdHandleOrLoginSendsNothing)
{
    // Session number 0 means not logged in. The record still points at the listening peer, so a
    // request sent in spite of that would be recorded there.
    LocalSession unlogged("http://" + peer_.endpoint(), 0);
    struct Variant {
        const char *what;
        QVSessionHandle h;
        const char *jobId;
    } variants[] = {{"empty job id", h_, ""},
                    {"null job id", h_, nullptr},
                    {"null handle", nullptr, "J1"},
                    {"not logged in", unlogged.Handle(), "J1"}};
    // Every export is tried with every variant and must give the same result for all four, so a
    // caller learns that the call was refused but not which of the reasons applied.
    for (const JobIdRow &row : kJobIdRows)
        for (const Variant &v : variants) {
            SCOPED_TRACE(std::string(row.exportName) + ", " + v.what);
            EXPECT_EQ(row.call(v.h, v.jobId), row.bad);
        }
    // The two comment rows name port 9 and not the peer, so this check does not cover them; for
    // those the evidence is their result, since an attempted connection would end in QV_ERR_CALL,
    // and the empty trace below.
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(trace_.Text(), "");
}

// Each row has a single bad argument on a logged-in session. The url is the peer's, for the
// exports that take an endpoint, so that the endpoint is acceptable where another argument is the
// bad one.
struct BadArgRow {
    const char *what;
    QVResult (*call)(QVSessionHandle, const char *url);
    QVResult bad;
};

int refuseAll(int, const QVJobSummary *, void *)
{
    // Were a record delivered after all, this refusal would turn the result into QV_ERR_CALLBACK
    // and the row would fail, so the callback also guards against an unexpected delivery.
    return 1;
}

// The limits to keep in mind: blob kinds run from 1 to 4, so 0 and 5 are the nearest values
// refused. An empty detail document is refused, but empty notes, UNC paths, tickets and comments
// are valid and appear among the rows that send; for those a null is the error.
const BadArgRow kBadArgRows[] = {
    {"status: null out", [](QVSessionHandle h, const char *) { return QVGetStatus(h, "J1", nullptr); }, QV_ERR_CALL},
    {"information: null info", [](QVSessionHandle h, const char *) { return QVGetJobInformation(h, "J1", nullptr); },
     QV_ERR_INVALID_ARG},
    {"tracker: null callback",
     [](QVSessionHandle h, const char *) { return QVGetTrackerJobRecords(h, 0, 1, nullptr, nullptr); },
     QV_ERR_INVALID_ARG},
    {"hot folder: empty folder",
     [](QVSessionHandle h, const char *) { return QVGetTrackerJobRecordsInHotFolder(h, 0, 1, "", refuseAll, nullptr); },
     QV_ERR_INVALID_ARG},
    {"hot folder: null folder",
     [](QVSessionHandle h, const char *) {
         return QVGetTrackerJobRecordsInHotFolder(h, 0, 1, nullptr, refuseAll, nullptr);
     },
     QV_ERR_INVALID_ARG},
    {"hot folder: null callback",
     [](QVSessionHandle h, const char *) { return QVGetTrackerJobRecordsInHotFolder(h, 0, 1, "HF", nullptr, nullptr); },
     QV_ERR_INVALID_ARG},
    {"log: null callback",
     [](QVSessionHandle h, const char *) { return QVGetLogJobRecords(h, 0, 1, nullptr, nullptr); }, QV_ERR_INVALID_ARG},
    {"all jobs: null callback",
     [](QVSessionHandle h, const char *) { return QVListAllJobs(h, 0, 1, nullptr, nullptr); }, QV_ERR_INVALID_ARG},
    {"my jobs: null callback",
     [](QVSessionHandle h, const char *) { return QVListMyJobs(h, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr); },
     QV_ERR_INVALID_ARG},
    {"detail: blob 0", [](QVSessionHandle h, const char *) { return QVGetJobDetailXML(h, "J1", 0, &gOut); },
     QV_ERR_INVALID_ARG},
    {"detail: blob 5", [](QVSessionHandle h, const char *) { return QVGetJobDetailXML(h, "J1", 5, &gOut); },
     QV_ERR_INVALID_ARG},
    {"detail: null out", [](QVSessionHandle h, const char *) { return QVGetJobDetailXML(h, "J1", 1, nullptr); },
     QV_ERR_INVALID_ARG},
    {"set detail: blob 5", [](QVSessionHandle h, const char *) { return QVSetJobDetailXML(h, "J1", 5, "x"); },
     QV_ERR_INVALID_ARG},
    {"set detail: empty xml", [](QVSessionHandle h, const char *) { return QVSetJobDetailXML(h, "J1", 1, ""); },
     QV_ERR_INVALID_ARG},
    {"set detail: null xml", [](QVSessionHandle h, const char *) { return QVSetJobDetailXML(h, "J1", 1, nullptr); },
     QV_ERR_INVALID_ARG},
    {"unc path: null path", [](QVSessionHandle h, const char *) { return QVGetJobUNCPath(h, "J1", nullptr); },
     QV_ERR_INVALID_ARG},
    {"notes: null out", [](QVSessionHandle h, const char *) { return QVGetNotes(h, "J1", nullptr); },
     QV_ERR_INVALID_ARG},
    {"set notes: null notes", [](QVSessionHandle h, const char *) { return QVSetNotes(h, "J1", nullptr); },
     QV_ERR_INVALID_ARG},
    {"audit: null callback", [](QVSessionHandle h, const char *) { return QVGetAuditTrail(h, "J1", nullptr, nullptr); },
     QV_ERR_INVALID_ARG},
    {"set audit: null entries", [](QVSessionHandle h, const char *) { return QVSetAuditTrail(h, "J1", nullptr, 3); },
     QV_ERR_INVALID_ARG},
    {"set audit: no entries",
     [](QVSessionHandle h, const char *) {
         // The entry itself is acceptable here and the count of 0 is what gets refused; the row
         // before has it the other way round, a null pointer with a count of 3.
         const QVAuditEntry e{};
         return QVSetAuditTrail(h, "J1", &e, 0);
     },
     QV_ERR_INVALID_ARG},
    {"jdf: null out", [](QVSessionHandle h, const char *url) { return QVGetJDFTicket(h, url, "", 0, "J1", nullptr); },
     QV_ERR_INVALID_ARG},
    {"set jdf: null ticket",
     [](QVSessionHandle h, const char *url) { return QVSetJDFTicket(h, url, "", 0, "J1", nullptr); },
     QV_ERR_INVALID_ARG},
    {"comment: null endpoint",
     [](QVSessionHandle h, const char *) { return QVGetCommentXML(h, nullptr, "a", 0, "J1", &gOut); },
     QV_ERR_INVALID_ARG},
    {"comment: empty endpoint",
     [](QVSessionHandle h, const char *) { return QVGetCommentXML(h, "", "a", 0, "J1", &gOut); }, QV_ERR_INVALID_ARG},
    {"comment: null out",
     [](QVSessionHandle h, const char *url) { return QVGetCommentXML(h, url, "a", 0, "J1", nullptr); },
     QV_ERR_INVALID_ARG},
    {"set comment: empty endpoint",
     [](QVSessionHandle h, const char *) { return QVSetCommentXML(h, "", "a", 0, "J1", "c"); }, QV_ERR_INVALID_ARG},
    {"set comment: null text",
     [](QVSessionHandle h, const char *url) { return QVSetCommentXML(h, url, "a", 0, "J1", nullptr); },
     QV_ERR_INVALID_ARG},
    {"file list: null files",
     [](QVSessionHandle h, const char *) { return QVGetJobFileList(h, "J1", &gNumber, nullptr); }, QV_ERR_INVALID_ARG},
};

TEST_F(JobsWire, OtherBadArgumentsSendNothing)
{
    const std::string url = "http://" + peer_.endpoint();
    for (const BadArgRow &row : kBadArgRows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.call(h_, url.c_str()), row.bad);
    }
    // Checked once after the whole table. The argument checks come before any exchange, so neither
    // a request nor a trace line may exist by now.
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(trace_.Text(), "");
}

TEST_F(JobsWire, ListsWithoutSessionOrLoginSendNothing)
{
    LocalSession unlogged("http://" + peer_.endpoint(), 0);
    // The cast is needed because the braced list must deduce one element type, and a bare nullptr
    // has another type than the handle.
    for (QVSessionHandle h : {static_cast<QVSessionHandle>(nullptr), unlogged.Handle()}) {
        EXPECT_EQ(QVGetTrackerJobRecords(h, 0, 1, refuseAll, nullptr), QV_ERR_INVALID_ARG);
        EXPECT_EQ(QVGetTrackerJobRecordsInHotFolder(h, 0, 1, "HF", refuseAll, nullptr), QV_ERR_INVALID_ARG);
        EXPECT_EQ(QVGetLogJobRecords(h, 0, 1, refuseAll, nullptr), QV_ERR_INVALID_ARG);
        EXPECT_EQ(QVListAllJobs(h, 0, 1, refuseAll, nullptr), QV_ERR_INVALID_ARG);
        EXPECT_EQ(QVListMyJobs(h, 0, 0, 0, 0, 0, 0, 0, 0, refuseAll, nullptr), QV_ERR_INVALID_ARG);
    }
    EXPECT_TRUE(Sent().empty());
}

TEST_F(JobsWire, FileListNeedsCountAndSetsItFirst)
{
    QVJobFileEntry *files = nullptr;
    // With no count to write to, the export refuses the call even though everything else is valid.
    EXPECT_EQ(QVGetJobFileList(h_, "J1", nullptr, &files), QV_ERR_INVALID_ARG);
    int count = 5;
    // The count changes from 5 to -1 although the handle is null, so it is written before the
    // handle and the job id are checked. Callers can rely on a negative count after a refused
    // call.
    EXPECT_EQ(QVGetJobFileList(nullptr, "J1", &count, &files), QV_ERR_INVALID_ARG);
    EXPECT_EQ(count, -1);
    count = 5;
    EXPECT_EQ(QVGetJobFileList(h_, "", &count, &files), QV_ERR_INVALID_ARG);
    EXPECT_EQ(count, -1);
    // A refused call leaves the list pointer as it was, here null, so there is nothing to free.
    EXPECT_EQ(files, nullptr);
    EXPECT_TRUE(Sent().empty());
}

// ---- record delivery -------------------------------------------------------------------

struct Refusals {
    std::vector<int> indexes;
    // Indexes start at 0, so the default -1 matches no record and refuses none.
    int refuse = -1; // index refused
};

int refuseOne(int index, const QVJobSummary *, void *user)
{
    auto *r = static_cast<Refusals *>(user);
    // Recorded before the decision, so a refused record appears in the list too.
    r->indexes.push_back(index);
    return index == r->refuse;
}

TEST_F(JobsWire, ARefusedRecordStillLetsTheRestThrough)
{
    // Refusing the first record shows that delivery goes on afterwards, refusing the last that the
    // refusal still counts at the end, and -1 is the control without one.
    for (int refuse : {0, 2, -1}) {
        SCOPED_TRACE(refuse);
        peer_.push(answer("getTrackerJobRecords", kThreeRecords));
        Refusals r;
        r.refuse = refuse;
        // One refusal is enough for QV_ERR_CALLBACK, even if later records are accepted: with
        // refuse = 0 the callbacks return 1, 0, 0 and the export still reports it.
        EXPECT_EQ(QVGetTrackerJobRecords(h_, 0, 3, refuseOne, &r), refuse < 0 ? QV_OK : QV_ERR_CALLBACK);
        EXPECT_EQ(r.indexes, (std::vector<int>{0, 1, 2}));
    }
    // A refusal is the caller's own decision and not a failed call, so it leaves no trace line.
    EXPECT_EQ(trace_.Text(), "");
}

TEST_F(JobsWire, DeclaredArraySizeCountsEvenWhenItemsAreMissing)
{
    // Three declared, two sent. The third record is still delivered, with null texts and a
    // progress of 0, so a callback must be ready for a null jobId.
    peer_.push(answer("listAllJobs", jobRecords({"<jobid>A</jobid>", "<jobid>B</jobid>"}, 3)));
    Exchange x = Ex();
    EXPECT_EQ(QVListAllJobs(h_, 0, 3, collectRecord, &x), QV_OK);
    EXPECT_EQ(x.seen, (std::vector<std::string>{"0:A|(null)|(null)|0|(null)", "1:B|(null)|(null)|0|(null)",
                                                "2:(null)|(null)|(null)|0|(null)"}));
}

int throwing(int, const QVJobSummary *, void *)
{
    // The exception leaves a callback that was called through a C interface. The export has to
    // stop it there and report it as a result, since a C caller could not catch it.
    throw std::runtime_error("caller's bug");
}
int refuseAudit(const QVAuditEntry *, void *user)
{
    ++*static_cast<int *>(user);
    return 1;
}

TEST_F(JobsWire, CallbacksThatThrowOrRefuse)
{
    peer_.push(answer("listMyJobs", kThreeRecords));
    // Unlike a refusal, a throwing callback is reported with a trace line of the export.
    EXPECT_EQ(QVListMyJobs(h_, 0, 0, 0, 0, 0, 0, 0, 0, throwing, nullptr), QV_ERR_EXCEPTION);
    EXPECT_EQ(trace_.Text(), TraceRecorder::Lines("QVListMyJobs"));

    // Three empty items are three entries with nothing in them. All are delivered although every
    // one is refused, so calls ends at 3.
    peer_.push(answer("getAuditTrail", encodedArray("return", "qv2:AuditRecord", {"", "", ""})));
    int calls = 0;
    EXPECT_EQ(QVGetAuditTrail(h_, "J1", refuseAudit, &calls), QV_ERR_CALLBACK);
    EXPECT_EQ(calls, 3);
    peer_.push(answer("getAuditTrail", ""));
    // An answer without an array is an empty trail: the callback does not run, calls stays at 3,
    // and with nothing to refuse the result is QV_OK.
    EXPECT_EQ(QVGetAuditTrail(h_, "J1", refuseAudit, &calls), QV_OK);
    EXPECT_EQ(calls, 3);
}

// ---- job records and status codes ------------------------------------------------------

// The status flags as bit numbers, highest precedence first, and their codes.
const int kBitsByPrecedence[] = {29, 25, 22, 21, 8, 13, 14, 10, 20, 18, 6, 4, 9, 5, 1, 2, 17, 16, 0};
// Code 0 belongs to bit 9 but is also the result for a word without any known flag, so 0 alone
// does not show that bit 9 was set.
const int kCodesByPrecedence[] = {23, 20, 15, 14, 19, 12, 13, 11, 10, 9, 8, 6, 0, 5, 7, 1, 4, 3, 2};
constexpr size_t kFlagCount = sizeof kBitsByPrecedence / sizeof kBitsByPrecedence[0];
static_assert(kFlagCount == sizeof kCodesByPrecedence / sizeof kCodesByPrecedence[0], "one code a flag");

TEST(JobStatus, EachFlagAloneAndSampleWords)
{
    // 513 is 0x201, bits 9 and 0: bit 9 ranks higher and gives 0, not the 2 of bit 0. 0x8 and
    // 0x80000000 are bits 3 and 31, which have no code and give 0. 33554432 is bit 25, code 20,
    // and with all bits set bit 29 wins with 23.
    const struct {
        unsigned flags;
        int code;
    } words[] = {{33554432u, 20}, {5u, 1},          {513u, 0}, {0u, 0},
                 {0x201u, 0},     {0x80000000u, 0}, {0x8u, 0}, {0xFFFFFFFFu, 23}};
    for (const auto &w : words)
        EXPECT_EQ(qv::MapJobStatusFlags(w.flags), w.code) << std::hex << w.flags;
    for (size_t i = 0; i < kFlagCount; ++i)
        EXPECT_EQ(qv::MapJobStatusFlags(1u << kBitsByPrecedence[i]), kCodesByPrecedence[i]) << kBitsByPrecedence[i];
}

TEST(JobStatus, EachFlagWinsOverAllLaterOnes)
{
    // Each word holds flag i and all flags of lower precedence. For i = 17 these are bits 16 and
    // 0, and the code must be 3, that of bit 16. Swapping two neighbours in the mapping makes at
    // least one of the words fail.
    for (size_t i = 0; i < kFlagCount; ++i) {
        unsigned word = 0;
        for (size_t j = i; j < kFlagCount; ++j)
            word |= 1u << kBitsByPrecedence[j];
        EXPECT_EQ(qv::MapJobStatusFlags(word), kCodesByPrecedence[i]) << std::hex << word;
    }
}

TEST_F(JobsWire, StatusTextIsReadAsALeadingDecimal)
{
    // Leading blanks and a sign are accepted, and reading stops at the first character that is not
    // a digit. "+4" is bit 2, code 1; "0x10" stops after the 0 and gives 0, where a hexadecimal
    // reading would give 16, bit 4, code 6. Absent, empty and unreadable texts count as 0 and are
    // not errors.
    const struct {
        const char *statusChild;
        int code;
    } cases[] = {
        {"<status></status>", 0},    {"", 0},
        {"<status>abc</status>", 0}, {"<status> 5</status>", 1},
        {"<status>-0</status>", 0},  {"<status>33554432junk</status>", 20},
        {"<status>+4</status>", 1},  {"<status>0x10</status>", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.statusChild);
        // QVGetStatus refuses an answer without a job name, so this one has it; the answer for
        // QVGetJobInformation below does without.
        peer_.push(answer("getJobInformation", std::string("<jobid>J1</jobid><jobName>n</jobName>") + c.statusChild));
        int code = -99;
        EXPECT_EQ(QVGetStatus(h_, "J1", &code), QV_OK);
        EXPECT_EQ(code, c.code);
        peer_.push(answer("getJobInformation", std::string("<jobid>J1</jobid>") + c.statusChild));
        QVJobInfo info;
        EXPECT_EQ(QVGetJobInformation(h_, "J1", &info), QV_OK);
        // Both exports must translate the same text to the same code.
        EXPECT_EQ(info.statusCode, c.code);
    }
}

TEST_F(JobsWire, ProgressOutsideZeroToHundredBecomesZeroInJobInfo)
{
    // Both ends of the range are kept, 0 and 100. A value outside is not moved to the nearest end:
    // 150 and 101 become 0, not 100.
    const struct {
        int sent, kept;
    } cases[] = {{150, 0}, {-5, 0}, {0, 0}, {100, 100}, {101, 0}, {-1, 0}, {1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sent);
        peer_.push(answer("getJobInformation", "<jobid>J1</jobid><progress>" + std::to_string(c.sent) + "</progress>"));
        QVJobInfo info;
        EXPECT_EQ(QVGetJobInformation(h_, "J1", &info), QV_OK);
        EXPECT_EQ(info.progress, c.kept);
    }
}

TEST(JobStatus, ActiveUnlessDoneOrStopped)
{
    QVJobInfo info{};
    // Covers the whole range of codes that the flags can give. A new code above 23 needs this
    // limit raised, or it goes untested.
    for (int code = 0; code <= 23; ++code) {
        info.statusCode = code;
        // By the tables above these codes come from bits 2, 18, 13, 14 and 21, in that order.
        const bool inactive = code == 1 || code == 9 || code == 12 || code == 13 || code == 14;
        // The handle may be null: the answer depends on the record that is passed in and needs no
        // session.
        EXPECT_EQ(QVIsJobActive(nullptr, &info), !inactive) << code;
    }
    EXPECT_FALSE(QVIsJobActive(nullptr, nullptr));
}

TEST_F(JobsWire, LongTextsAreCutWithoutWritingBeyond)
{
    // The guard directly follows the record in memory, so a copy that ran past the end of the
    // record would change its 0xA5 bytes.
    struct Guarded {
        QVJobInfo info;
        unsigned char guard[64];
    } g;
    std::memset(&g, 0xA5, sizeof g);
    // Both texts are longer than their fields, and they differ in length and letter, so text that
    // spilled from one field into another could be recognised.
    const std::string name(400, 'n'), tail(300, 't');
    peer_.push(answer("getJobInformation", "<jobid>J1</jobid><jobName>" + name +
                                               "</jobName><message>m</message>"
                                               "<process>" +
                                               tail + "</process>"));
    ASSERT_EQ(QVGetJobInformation(h_, "J1", &g.info), QV_OK);
    // 259 characters and the terminator fill 260 bytes; the remaining 141 of the 400 are dropped
    // and the call still succeeds.
    EXPECT_EQ(std::string(g.info.jobName), name.substr(0, 259));
    EXPECT_STREQ(g.info.message, "m");
    EXPECT_EQ(std::string(g.info.process), tail.substr(0, 259));
    for (unsigned char b : g.guard)
        ASSERT_EQ(b, 0xA5);

    // The first path is cut from 300 to 261 characters, while the second has exactly 261 and must
    // arrive whole, so the limit is tested from above and at its edge.
    const std::string path(300, 'p');
    peer_.push(answer("GetJobFileList",
                      encodedArray("aof", "qv2:FileInfo",
                                   {"<fileIndex>1</fileIndex><filePath>" + path + "</filePath><fileSize>9</fileSize>",
                                    "<fileIndex>2</fileIndex><filePath>" + path.substr(0, 261) + "</filePath>"})));
    int count = 0;
    QVJobFileEntry *files = nullptr;
    ASSERT_EQ(QVGetJobFileList(h_, "J1", &count, &files), QV_OK);
    ASSERT_EQ(count, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(std::string(files[i].path), path.substr(0, 261));
        // Index 261 is the place after the last kept character, so a path takes up to 262 bytes
        // with its terminator.
        EXPECT_EQ(files[i].path[261], '\0');
    }
    // The other numbers of the entries are checked because a path written too far could overwrite
    // its neighbours.
    EXPECT_EQ(files[0].fileSize, 9);
    EXPECT_EQ(files[1].fileIndex, 2);
    std::free(files);
}

TEST(JobStatus, FillJobInfoClearsAndCopiesPresentTextsOnly)
{
    // Starts with every pointer null and every number 0, so the fields assigned below are the only
    // ones present in the record.
    qv2__JobRecord record{};
    char id[] = "J9", creator[] = "creator", status[] = "4";
    record.jobid = id;
    record.userCreator = creator;
    record.status = status;
    record.jobnumber = 5;
    QVJobInfo info;
    // Old contents that are neither zero nor terminated: a field the function skips without
    // clearing shows up in the checks below.
    std::memset(&info, 0x7F, sizeof info);
    qv::FillJobInfo(info, record);
    EXPECT_STREQ(info.jobId, "J9");
    // The record has a creator but no owner, and the creator does not stand in for it: the field
    // stays empty.
    EXPECT_STREQ(info.owner, "");
    EXPECT_EQ(info.statusCode, 1);
    EXPECT_EQ(info.jobNumber, 5);
    // Looks at all bytes of an absent text and not just at its first character, so the field must
    // be cleared to its full length and hold none of the old 0x7F bytes.
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&info.customer);
    for (size_t i = 0; i < sizeof info.customer; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

// ---- where the ticket and comment calls go -------------------------------------------

TEST_F(JobsWire, JdfTicketUsesTheSessionsRouteAndCommentTheCallers)
{
    // A second listening server, so that the requests show by where they arrive whether the
    // caller's endpoint was used.
    ScriptedPeer other;
    const std::string otherUrl = "http://" + other.endpoint();

    // The one ticket answer is queued at the session's peer. A request to the other server would
    // find nothing prepared for it.
    peer_.push(answer("GetJDFTicket", "<jdfTicket>T</jdfTicket>"));
    const char *ticket = nullptr;
    ASSERT_EQ(QVGetJDFTicket(h_, otherUrl.c_str(), "urn:act", 99, "J1", &ticket), QV_OK);
    ASSERT_EQ(Sent().size(), 1u);
    // The caller's action "urn:act" is dropped along with the endpoint, and the next line shows
    // session 7 sent in place of 99.
    EXPECT_FALSE(parseRequest(Sent()[0]).hasHeader("SOAPAction"));
    EXPECT_EQ(childrenOf(Sent()[0], "GetJDFTicket"), serialize({kSession7, Str("jobid", "J1")}));
    // Clears the ticket request, so that the last check of this test speaks of the comment calls
    // alone.
    Forget();

    // Answers are taken in the order they are queued, so the get must be called before the set.
    other.push(answer("GetCommentXML", "<commentXML>C</commentXML>"));
    other.push(resultAnswer("SetCommentXML", 1));
    const char *comment = nullptr;
    ASSERT_EQ(QVGetCommentXML(h_, otherUrl.c_str(), "urn:act", 55, "J1", &comment), QV_OK);
    EXPECT_STREQ(comment, "C");
    ASSERT_EQ(QVSetCommentXML(h_, otherUrl.c_str(), nullptr, 56, "J1", "x"), QV_OK);
    const auto reqs = other.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The action is sent in double quotes, as SOAP 1.1 has it. With a null action, as in the
    // second call, the header is left out altogether.
    EXPECT_EQ(parseRequest(reqs[0]).header("SOAPAction"), "\"urn:act\"");
    EXPECT_EQ(childrenOf(reqs[0], "GetCommentXML"), serialize({Int("session", 55), Str("jobid", "J1")}));
    EXPECT_FALSE(parseRequest(reqs[1]).hasHeader("SOAPAction"));
    EXPECT_EQ(childrenOf(reqs[1], "SetCommentXML"),
              serialize({Int("session", 56), Str("jobid", "J1"), Str("commentXML", "x")}));
    EXPECT_TRUE(Sent().empty());
}

} // namespace
