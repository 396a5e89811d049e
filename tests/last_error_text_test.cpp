// What QVGetLastErrorText says for each way a call can fail: one row per
// failure, with how it is provoked, the export, its result and the parts
// the text must have.  A local failure names the file and gives the
// system's reason; a refusal says that nothing was sent.
#include "canned.h"
#include "dime_messages.h"
#include "local_session.h"
#include "peer.h"
#include "session_fixture.h"
#include "wire_helpers.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#ifndef _WIN32
#  include <sys/resource.h>
#  include <sys/stat.h>
#endif

using namespace qvtest;

namespace {

std::string answer(const std::string &op, const std::string &children)
{
    return soapAnswer("<qv2:" + op + "Response>" + children + "</qv2:" + op + "Response>");
}

std::string downloadAnswer(const std::string &data)
{
    return dimeAnswer(soapEnvelope("<qv2:GetJobOutputFile-DIMEResponse><file href=\"cid:f\"/>"
                                   "</qv2:GetJobOutputFile-DIMEResponse>"),
                      {{"cid:f", data}});
}

const std::string kServerFault = soapFault("SOAP-ENV:Server", "job J1 is locked by another user");

void QV_CALL onEvent(const QVJobInfo *, void *) {}
// A caller's callback that runs out of memory: the library catches it.
int QV_CALL runsOutOfMemory(const void *, void *, unsigned, unsigned)
{
    throw std::bad_alloc();
}

class LastErrorTexts;

// What a row's call gave: its result and the text it left.
struct Outcome {
    QVResult result;
    std::string text;
};

struct Row {
    const char *failure; // how it is provoked
    const char *exportName;
    std::function<Outcome(LastErrorTexts &)> provoke;
    QVResult expected;
    std::vector<std::string> parts; // of the text; "{dir}" is the test's folder, "{port}" a closed port
};

class LastErrorTexts : public SessionAtPeer {
public:
    LastErrorTexts() : SessionAtPeer(false) {}

    // The call's result and the text it left on the session.
    Outcome OnSession(QVResult r) const { return {r, QVGetLastErrorText(h_)}; }
    // ... on no session (refusals without a session, opens).
    static Outcome OnNone(QVResult r) { return {r, QVGetLastErrorText(nullptr)}; }

    QVSessionHandle h() const { return h_; }
    ScriptedPeer &peer() { return peer_; }
    std::string At(const std::string &name) const { return dir_ / name; }
    const TempDir &Dir() const { return dir_; }

    const int closed = closedPort();

private:
    TempDir dir_;
};

std::string expand(std::string text, const LastErrorTexts &t)
{
    for (size_t at; (at = text.find("{dir}")) != std::string::npos;)
        text.replace(at, 5, t.Dir().Path());
    for (size_t at; (at = text.find("{port}")) != std::string::npos;)
        text.replace(at, 6, std::to_string(t.closed));
    return text;
}

char gJobId[QV_JOB_ID_SIZE];

const std::vector<Row> &rows()
{
    static const std::vector<Row> table = {
        // ---- local files ----
        {"a listed file that does not exist", "QVCreateCompleteJob",
         [](LastErrorTexts &t) {
             const std::string list = t.At("missing.pdf");
             return t.OnSession(QVCreateCompleteJob(t.h(), "WF", "", "job", list.c_str(), 1, gJobId));
         },
         QV_ERR_UPLOAD, {"file 1 of 1", "{dir}/missing.pdf", "No such file or directory", "nothing was sent"}},
        {"a folder given as the file to upload", "QVSetWorkflowDataForJob_DIME",
         [](LastErrorTexts &t) {
             return t.OnSession(QVSetWorkflowDataForJob_DIME(t.h(), "J1", t.Dir().Path().c_str()));
         },
#ifdef _WIN32 // Windows refuses to open a folder as a file: "Permission denied"
         QV_ERR_FAILED, {"open {dir}", "nothing was sent"}},
#else
         QV_ERR_FAILED,
         {"open {dir}", "Is a directory", "nothing was sent"}},
#endif
        {"an upload the server refused", "QVCreateCompleteJob",
         [](LastErrorTexts &t) {
             writeFile(t.At("a.pdf"), "%PDF");
             t.peer().push(kServerFault);
             const std::string list = t.At("a.pdf");
             return t.OnSession(QVCreateCompleteJob(t.h(), "WF", "", "job", list.c_str(), 1, gJobId));
         },
         QV_ERR_UPLOAD, {"file 1 of 1", "upload {dir}/a.pdf", "server fault: job J1 is locked"}},
        {"a download into a folder that does not exist", "QVGetJobOutputFile_DIME",
         [](LastErrorTexts &t) {
             t.peer().push(downloadAnswer("data"));
             return t.OnSession(QVGetJobOutputFile_DIME(t.h(), "J1", t.At("missing/out.pdf").c_str()));
         },
         QV_ERR_FAILED, {"{dir}/missing/out.pdf", "No such file or directory"}},
        {"a download onto a folder", "QVGetJobOutputFile_DIME",
         [](LastErrorTexts &t) {
             std::filesystem::create_directory(t.At("taken"));
             t.peer().push(downloadAnswer("data"));
             return t.OnSession(QVGetJobOutputFile_DIME(t.h(), "J1", t.At("taken").c_str()));
         },
#ifdef _WIN32 // Windows refuses to replace a folder: "Permission denied"
         QV_ERR_FAILED, {"replace {dir}/taken"}},
#else
         QV_ERR_FAILED,
         {"replace {dir}/taken", "Is a directory"}},
#endif
#ifndef _WIN32 // no file-size limit on Windows
        {"a download that the disk cannot take", "QVGetJobOutputFile_DIME",
         [](LastErrorTexts &t) {
             // Files may not grow past 10000 bytes for a moment: writes fail
             // as on a full disk, with EFBIG for ENOSPC.
             t.peer().push(downloadAnswer(std::string(70001, 'x')));
             struct rlimit saved;
             if (::getrlimit(RLIMIT_FSIZE, &saved) != 0)
                 return Outcome{QV_OK, "getrlimit failed"};
             struct rlimit small = saved;
             small.rlim_cur = 10000;
             void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
             Outcome out{QV_OK, "setrlimit failed"};
             if (::setrlimit(RLIMIT_FSIZE, &small) == 0) {
                 const QVResult r = QVGetJobOutputFile_DIME(t.h(), "J1", t.At("big.pdf").c_str());
                 ::setrlimit(RLIMIT_FSIZE, &saved);
                 out = t.OnSession(r);
             }
             std::signal(SIGXFSZ, previous);
             return out;
         },
         QV_ERR_FAILED, {"write {dir}/big.pdf", "File too large"}},
#endif
        {"a download answer without the file", "QVGetJobOutputFile_DIME",
         [](LastErrorTexts &t) {
             t.peer().push(httpResponse(200, soapEnvelope("<qv2:GetJobOutputFile-DIMEResponse>"
                                                          "<file xsi:type=\"xsd:base64Binary\">aGVsbG8=</file>"
                                                          "</qv2:GetJobOutputFile-DIMEResponse>")));
             return t.OnSession(QVGetJobOutputFile_DIME(t.h(), "J1", t.At("out.pdf").c_str()));
         },
         QV_ERR_FAILED, {"no file attachment"}},
        {"an output file to copy that is not there", "QVGetJobOutputFileEx",
         [](LastErrorTexts &t) {
             t.peer().push(soapAnswer("<qv2:JobOutputFileRecord><pszJobOutputFile>" + t.At("gone.pdf") +
                                      "</pszJobOutputFile></qv2:JobOutputFileRecord>"));
             int override = 0;
             return t.OnSession(QVGetJobOutputFileEx(t.h(), "J1", t.At("copy.pdf").c_str(), &override));
         },
         QV_ERR_FAILED, {"copy the output file", "open {dir}/gone.pdf", "No such file or directory"}},

        // ---- refused before sending ----
        {"no session", "QVRegisterCB",
         [](LastErrorTexts &) { return LastErrorTexts::OnNone(QVRegisterCB(nullptr, "J1", 1, onEvent, nullptr)); },
         QV_ERR_FAILED, {"QVRegisterCB: no session given; nothing was sent"}},
        {"no session", "QVPauseJob",
         [](LastErrorTexts &) { return LastErrorTexts::OnNone(QVPauseJob(nullptr, "J1")); }, QV_ERR_INVALID_ARG,
         {"QVPauseJob: no session given; nothing was sent"}},
        {"a handle that is not open", "QVCancelJob",
         [](LastErrorTexts &) {
             static int notASession;
             const auto h = reinterpret_cast<QVSessionHandle>(&notASession);
             return Outcome{QVCancelJob(h, "J1"), QVGetLastErrorText(h)};
         },
         QV_ERR_INVALID_ARG, {"QVCancelJob: not an open session", "nothing was sent"}},
        {"a session that is not logged in", "QVGetStatus",
         [](LastErrorTexts &t) {
             LocalSession idle("http://" + t.peer().endpoint(), 0);
             int code = 0;
             return Outcome{QVGetStatus(idle.Handle(), "J1", &code), QVGetLastErrorText(idle.Handle())};
         },
         QV_ERR_CALL, {"QVGetStatus: the session is not logged in; nothing was sent"}},
        {"no place for the session handle", "QVOpenSession",
         [](LastErrorTexts &t) {
             return LastErrorTexts::OnNone(QVOpenSession(t.peer().endpoint().c_str(), "u", "p", "", nullptr, false, false));
         },
         QV_ERR_INVALID_ARG, {"QVOpenSession: no place for the session handle; nothing was sent"}},
        {"no user name", "QVOpenSession",
         [](LastErrorTexts &t) {
             QVSessionHandle h = nullptr;
             return LastErrorTexts::OnNone(QVOpenSession(t.peer().endpoint().c_str(), "", "p", "", &h, false, false));
         },
         QV_ERR_INVALID_ARG, {"QVOpenSession: invalid argument", "no user name", "nothing was sent"}},
        {"no registration to remove", "QVUnRegisterCB",
         [](LastErrorTexts &t) { return t.OnSession(QVUnRegisterCB(t.h(), "J-none", 3)); }, QV_ERR_FAILED,
         {"QVUnRegisterCB: no registration", "J-none", "nothing was sent"}},

        // ---- bad arguments, one export of each kind of result ----
        {"an empty job id", "QVPauseJob", [](LastErrorTexts &t) { return t.OnSession(QVPauseJob(t.h(), "")); },
         QV_ERR_INVALID_ARG, {"QVPauseJob: an argument is missing, empty or out of range; nothing was sent"}},
        {"no status pointer", "QVGetStatus",
         [](LastErrorTexts &t) { return t.OnSession(QVGetStatus(t.h(), "J1", nullptr)); }, QV_ERR_CALL,
         {"QVGetStatus: an argument is missing", "nothing was sent"}},
        {"no file list", "QVCreateCompleteJob",
         [](LastErrorTexts &t) {
             return t.OnSession(QVCreateCompleteJob(t.h(), "WF", "", "job", nullptr, 0, gJobId));
         },
         QV_ERR_CALL, {"QVCreateCompleteJob: an argument is missing", "nothing was sent"}},
        {"no job id", "QVRegisterCB",
         [](LastErrorTexts &t) { return t.OnSession(QVRegisterCB(t.h(), nullptr, 1, onEvent, nullptr)); },
         QV_ERR_FAILED, {"QVRegisterCB: an argument is missing", "nothing was sent"}},
        {"no callback", "QVListAllJobs",
         [](LastErrorTexts &t) { return t.OnSession(QVListAllJobs(t.h(), 0, 10, nullptr, nullptr)); },
         QV_ERR_INVALID_ARG, {"QVListAllJobs: an argument is missing", "nothing was sent"}},
        {"no place for the count", "QVGetJobFileList",
         [](LastErrorTexts &t) {
             QVJobFileEntry *files = nullptr;
             return t.OnSession(QVGetJobFileList(t.h(), "J1", nullptr, &files));
         },
         QV_ERR_INVALID_ARG, {"QVGetJobFileList: no place for the count; nothing was sent"}},
        {"an empty hot folder", "QVEnableHotFolder",
         [](LastErrorTexts &t) { return t.OnSession(QVEnableHotFolder(t.h(), "")); }, QV_ERR_INVALID_ARG,
         {"QVEnableHotFolder: an argument is missing", "nothing was sent"}},

        // ---- the server and the connection ----
        {"a server fault", "QVPauseJob",
         [](LastErrorTexts &t) {
             t.peer().push(kServerFault);
             return t.OnSession(QVPauseJob(t.h(), "J1"));
         },
         QV_ERR_CALL, {"server fault: job J1 is locked by another user"}},
        {"a server fault", "QVGetStatus",
         [](LastErrorTexts &t) {
             t.peer().push(kServerFault);
             int code = 0;
             return t.OnSession(QVGetStatus(t.h(), "J1", &code));
         },
         QV_ERR_FAILED, {"server fault: job J1 is locked by another user"}},
        {"a server fault on the copy", "QVDuplicateJob",
         [](LastErrorTexts &t) {
             t.peer().push(kServerFault);
             return t.OnSession(QVDuplicateJob(t.h(), "J1", "HF", nullptr, gJobId, false));
         },
         QV_ERR_FAILED, {"server fault: job J1 is locked by another user"}},
        {"another job's record", "QVGetJobInformation",
         [](LastErrorTexts &t) {
             t.peer().push(answer("getJobInformation", "<jobid>J2</jobid><jobName>N</jobName>"));
             QVJobInfo info{};
             return t.OnSession(QVGetJobInformation(t.h(), "J1", &info));
         },
         QV_ERR_INVALID_ARG, {"the server answered the record of job \"J2\", not of \"J1\""}},
        {"no job id in the answer", "QVCreateNewJob",
         [](LastErrorTexts &t) {
             t.peer().push(answer("createNewJobfromJDF", ""));
             return t.OnSession(QVCreateNewJob(t.h(), "WF", gJobId, "job"));
         },
         QV_ERR_FAILED, {"the server answered no job identifier"}},
        {"connection refused", "QVPauseJob",
         [](LastErrorTexts &t) {
             LocalSession away("http://127.0.0.1:" + std::to_string(t.closed), 7);
             return Outcome{QVPauseJob(away.Handle(), "J1"), QVGetLastErrorText(away.Handle())};
         },
#ifdef _WIN32 // the system's words differ between versions (and wine)
         QV_ERR_CALL, {"connect 127.0.0.1:{port}: "}},
#else
         QV_ERR_CALL,
         {"connect 127.0.0.1:{port}: Connection refused"}},
#endif
        {"a server that does not answer in time", "QVCancelJob",
         [](LastErrorTexts &t) {
             Reply late{resultAnswer("cancelJob", 1)};
             late.delayMs = 2500;
             t.peer().push(late);
             QVSetTimeouts(t.h(), 0, 1);
             const Outcome out = t.OnSession(QVCancelJob(t.h(), "J1"));
             QVSetTimeouts(t.h(), 0, 0);
             return out;
         },
         QV_ERR_CALL, {"timed out", "1 s"}},

        // ---- inside the library ----
        {"memory that runs out in the call", "QVEnumWorkflows",
         [](LastErrorTexts &t) {
             t.peer().push(answer("getHotFolders",
                                  "<return xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"qv2:HotFolder[1]\">"
                                  "<item><folderName>HF</folderName></item></return>"));
             return t.OnSession(QVEnumWorkflows(t.h(), runsOutOfMemory, nullptr));
         },
         QV_ERR_EXCEPTION, {"out of memory"}},
    };
return table;
} // namespace

TEST_F(LastErrorTexts, EachFailureSaysWhatWentWrong)
{
    for (const Row &row : rows()) {
        SCOPED_TRACE(std::string(row.exportName) + ", " + row.failure);
        const Outcome out = row.provoke(*this);
        EXPECT_EQ(out.result, row.expected) << QVResultName(out.result);
        for (const std::string &part : row.parts)
            EXPECT_NE(out.text.find(expand(part, *this)), std::string::npos)
                << "\"" << expand(part, *this) << "\" is not in \"" << out.text << "\"";
        Forget();
    }
}

} // namespace
