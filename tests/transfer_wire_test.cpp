// File transfers as the server sees them: DIME requests taken apart record by
// record, DIME answers streamed to disk, the upload service beside the server
// and the order of its calls, every transfer export's checks, results and
// trace lines, descriptors, progress reports and memory.
#include "canned.h"
#include "dime_messages.h"
#include "wire_helpers.h"
#include "context.h"
#include "loopback.h"
#include "local_session.h"
#include "peer.h"
#include "session_fixture.h"
#include "test_platform.h"
#ifndef _WIN32
#  include "unprivileged.h"
#endif

#include "core/session.h"
#include "protocol/limits.h"
#include "protocol/transport.h"
#include "transfer/paths.h"
#include "transfer/upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#  include <sys/resource.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

// ---- files and folders ----------------------------------------------------------

// Every byte value, in an order that shows a lost or repeated block.
char patternByte(size_t i)
{
    // 131 is odd, so i * 131 runs through all 256 byte values before it repeats, and i / 256
    // shifts each following run by one. Byte 0 is 0 and byte 1 is 131, while byte 256 is 1 where
    // an unshifted run would give 0 again, so neighbouring runs never look alike. The whole
    // sequence repeats after 65536 bytes, which is why comparisons also look at the length.
    return static_cast<char>((i * 131 + i / 256) & 0xFF);
}
// The result depends on n alone, so a check can compare a file with patternByte at each offset and
// need not keep the data. Zero gives an empty string, which the upload tests use for a file of no
// bytes.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = patternByte(i);
    return s;
}

#ifdef _WIN32
// Windows: a handle of the process's own on `path` keeps an open that
// shares nothing from succeeding; the handle count stands for the list.
size_t descriptorsOn(const std::string &path)
{
    // Share mode 0 makes the open fail while another handle on the file exists. The result is
    // therefore a yes or no, 1 or 0, and not a true count as in the POSIX form; the tests compare
    // it with zero.
    const HANDLE h =
        ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        ::CloseHandle(h);
        return 0;
    }
    // Other errors, such as a file that does not exist, count as no handle, so a check on a
    // missing path gives 0 as well.
    return ::GetLastError() == ERROR_SHARING_VIOLATION ? 1 : 0;
}

std::vector<std::string> openDescriptors()
{
    DWORD count = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &count);
    // Only the size of this vector carries meaning here: the entries are empty strings, one for
    // each open handle. Callers that want to run on both platforms may compare sizes but not look
    // for a name.
    return std::vector<std::string>(count);
}
#else
// Each entry is the target of one link in /proc/self/fd. The directory being listed is itself open
// meanwhile and appears in the result, so a count is useful against another count taken the same
// way and not as an absolute number.
std::vector<std::string> openDescriptors()
{
    std::vector<std::string> targets;
    for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
        // The overload with an error code gives an empty path for a link that cannot be read,
        // where the other one would throw and end the test.
        std::error_code ec;
        targets.push_back(fs::read_symlink(e.path(), ec).string());
    }
    return targets;
}

// The comparison is by exact text, and the kernel reports absolute paths with symbolic links
// resolved. A path spelled in another way would count as 0 even while the file is open.
size_t descriptorsOn(const std::string &path)
{
    const auto all = openDescriptors();
    return static_cast<size_t>(std::count(all.begin(), all.end(), path));
}
#endif

// ---- requests ------------------------------------------------------------------------

Child FileType(const char *symbol)
{
    // The third part is the text as it stands on the wire: a symbol such as eQV-EXECUTABLE for the
    // caller's 1, or plain digits for a number that has no symbol, as in the row that passes 5.
    return {"filetype", "qv2:QVFileType", symbol};
}

// ---- canned answers --------------------------------------------------------------------

std::string answer(const std::string &op, const std::string &children)
{
    // The children go in as raw XML without escaping, so a text with special characters must
    // already be written with entities by the caller.
    return soapAnswer("<qv2:" + op + "Response>" + children + "</qv2:" + op + "Response>");
}
std::string pathAnswer(const std::string &op, const char *path)
{
    // Null leaves the element out, while an empty string sends an empty element. The tests need
    // both, because the add request repeats that difference and the staging upload has to refuse
    // either one.
    return answer(op, path ? std::string("<filePath>") + path + "</filePath>" : std::string());
}
// An answer that arrives complete but refuses the call. Tests push it to reach the failed-call
// result of an export without breaking the connection.
const std::string kFault = soapFault("SOAP-ENV:Server", "refused");

// Collects what a progress callback is told. Its address is handed over as the callback's user
// pointer, so an object must outlive the transfers that report to it; the tests keep it on the
// stack of the whole test.
struct Reports {
    std::mutex lock;
    std::vector<std::pair<long long, long long>> calls;
    // Optional: a test can act in the middle of a transfer, as the one that cuts the file short
    // during its upload does. Empty means that reports are just recorded.
    std::function<void(long long)> onReport;
    static void Record(long long done, long long total, void *user)
    {
        // The user pointer comes back untyped. It must be the Reports that was registered with
        // QVSetProgressCallback, or the cast reads something else.
        auto *self = static_cast<Reports *>(user);
        {
            // The lock is held just for the append. The hook below runs after it is released,
            // because std::mutex is not recursive and a hook that called Check or took the lock
            // would otherwise hang.
            std::lock_guard<std::mutex> hold(self->lock);
            self->calls.emplace_back(done, total);
        }
        if (self->onReport)
            self->onReport(done);
    }
    // Monotonic, one total, ending at `end`.
    void Check(long long total, long long end, size_t atLeast)
    {
        std::lock_guard<std::mutex> hold(lock);
        // This has to come first: with at least one entry demanded, the call to back() at the end
        // has something to read. A failed ASSERT leaves Check alone, so the calling test goes on.
        ASSERT_GE(calls.size(), atLeast);
        // Starting at zero refuses a negative count. Equal neighbours pass, so the same number
        // reported twice in a row is accepted, while a count that goes back is not.
        long long previous = 0;
        for (const auto &c : calls) {
            EXPECT_EQ(c.second, total);
            EXPECT_GE(c.first, previous);
            previous = c.first;
        }
        EXPECT_EQ(calls.back().first, end);
    }
};

// ---- the fixture of one server -----------------------------------------------------------

class Transfer : public SessionAtPeer {
protected:
    Transfer() : SessionAtPeer(false) {}
    // The session's own context is as the open left it.
    void ExpectHooksPutBack()
    {
        // In gSOAP the read hooks supply the bytes of attachments being sent and the write hooks
        // take those being received. A hook left behind by a finished transfer would be called in
        // the next one with data that no longer exists.
        EXPECT_EQ(h_->soap.fdimereadopen, nullptr);
        EXPECT_EQ(h_->soap.fdimeread, nullptr);
        EXPECT_EQ(h_->soap.fdimereadclose, nullptr);
        // the write hooks that refuse attachments nobody asked for
        const BareContext wired;
        // The expected write hooks are taken from a freshly made context and not compared with
        // null, because a session has its own set from the start and a transfer must put exactly
        // those back.
        EXPECT_EQ(h_->soap.fdimewriteopen, wired.soap.fdimewriteopen);
        EXPECT_EQ(h_->soap.fdimewrite, wired.soap.fdimewrite);
        EXPECT_EQ(h_->soap.fdimewriteclose, wired.soap.fdimewriteclose);
        // A finished call must not leave this hook set either, since it would then run in the
        // sending of later calls that have nothing to do with a file.
        EXPECT_EQ(h_->soap.fpreparefinalsend, nullptr);
        EXPECT_EQ(h_->soap.socket_flags, qvtest::platform::kSendNoSignal); // MSG_NOSIGNAL; none on Windows
    }

    // Each test gets a folder of its own, so the checks on its entries can demand an exact list
    // and thereby notice temporary files.
    TempDir dir_;
};

// ---- every export refuses bad arguments without sending -----------------------------------

struct BadArgRow {
    // A label for the failure message. In everyExport it is exactly the export's name, because
    // another test finds its row by comparing this text.
    const char *what;
    // The folder is passed at call time since the tables are built without knowing which test's
    // folder will be used.
    std::function<QVResult(QVSessionHandle, const TempDir &)> call;
};

// Valid targets for the arguments that a row does not test. They are shared by the rows, and gPath
// is also what showPath reads after a call.
int gReserved;
int gOverride;
char gPath[QV_SERVER_PATH_SIZE];

// Each export with arguments that are all valid except the one named.
std::vector<BadArgRow> badArgRows()
{
    // 256 bytes is the first length refused; the row with 255 bytes among the XML exports is its
    // accepted neighbour. The lambdas capture the string by value because they run after this
    // function has returned.
    const std::string longName(256, 'n');
    // Here the name is not given but taken from the path. The six characters before it do not
    // count: it is the part after the last separator that reaches 256 bytes.
    const std::string longFile = "C:\\in\\" + longName;
    // The text built here is a temporary whose c_str() stays valid until the end of the full
    // expression, so it lasts until the export has returned. Keeping the pointer for later would
    // leave it dangling.
    auto file = [](const TempDir &d) { return d / "local.pdf"; };
    return {
        {"add: null job",
         [](QVSessionHandle h, const TempDir &) { return QVAddFilesToQuarveJob(h, nullptr, "f", 1, &gReserved); }},
        {"add: empty job",
         [](QVSessionHandle h, const TempDir &) { return QVAddFilesToQuarveJob(h, "", "f", 1, &gReserved); }},
        {"add: null file",
         [](QVSessionHandle h, const TempDir &) { return QVAddFilesToQuarveJob(h, "J1", nullptr, 1, &gReserved); }},
        {"add: empty file",
         [](QVSessionHandle h, const TempDir &) { return QVAddFilesToQuarveJob(h, "J1", "", 1, &gReserved); }},
        {"add: null reserved",
         [](QVSessionHandle h, const TempDir &) { return QVAddFilesToQuarveJob(h, "J1", "f", 1, nullptr); }},
        {"addEx: empty job",
         [](QVSessionHandle h, const TempDir &) { return QVAddFilesToQuarveJobEx(h, "", "f", "a", 1, &gReserved); }},
        {"addEx: null file",
         [](QVSessionHandle h, const TempDir &) {
             return QVAddFilesToQuarveJobEx(h, "J1", nullptr, "a", 1, &gReserved);
         }},
        {"addEx: null reserved",
         [](QVSessionHandle h, const TempDir &) { return QVAddFilesToQuarveJobEx(h, "J1", "f", "a", 1, nullptr); }},
        {"addEx: 256-byte name",
         [longName](QVSessionHandle h, const TempDir &) {
             return QVAddFilesToQuarveJobEx(h, "J1", "f", longName.c_str(), 1, &gReserved);
         }},
        {"addEx: 256-byte name part",
         [longFile](QVSessionHandle h, const TempDir &) {
             return QVAddFilesToQuarveJobEx(h, "J1", longFile.c_str(), nullptr, 1, &gReserved);
         }},
        {"add DIME: null job",
         [file](QVSessionHandle h, const TempDir &d) {
             return QVAddFilesToQuarveJob_DIME(h, nullptr, file(d).c_str(), 1, &gReserved);
         }},
        {"add DIME: empty path",
         [](QVSessionHandle h, const TempDir &) { return QVAddFilesToQuarveJob_DIME(h, "J1", "", 1, &gReserved); }},
        {"add DIME: null reserved",
         [file](QVSessionHandle h, const TempDir &d) {
             return QVAddFilesToQuarveJob_DIME(h, "J1", file(d).c_str(), 1, nullptr);
         }},
        {"add DIMEEx: empty job",
         [file](QVSessionHandle h, const TempDir &d) {
             return QVAddFilesToQuarveJob_DIMEEx(h, "", file(d).c_str(), "a", 1);
         }},
        {"add DIMEEx: null path",
         [](QVSessionHandle h, const TempDir &) { return QVAddFilesToQuarveJob_DIMEEx(h, "J1", nullptr, "a", 1); }},
        {"output: empty job", [](QVSessionHandle h, const TempDir &) { return QVGetJobOutputFile(h, "", gPath); }},
        {"output: null buffer",
         [](QVSessionHandle h, const TempDir &) { return QVGetJobOutputFile(h, "J1", nullptr); }},
        {"outputEx: null job",
         [file](QVSessionHandle h, const TempDir &d) {
             return QVGetJobOutputFileEx(h, nullptr, file(d).c_str(), &gOverride);
         }},
        {"outputEx: empty name",
         [](QVSessionHandle h, const TempDir &) { return QVGetJobOutputFileEx(h, "J1", "", &gOverride); }},
        {"output DIME: empty job",
         [file](QVSessionHandle h, const TempDir &d) { return QVGetJobOutputFile_DIME(h, "", file(d).c_str()); }},
        {"output DIME: null path",
         [](QVSessionHandle h, const TempDir &) { return QVGetJobOutputFile_DIME(h, "J1", nullptr); }},
        {"output DIMEEx: null job",
         [file](QVSessionHandle h, const TempDir &d) {
             return QVGetJobOutputFile_DIMEEx(h, nullptr, file(d).c_str(), &gOverride);
         }},
        {"output DIMEEx: empty path",
         [](QVSessionHandle h, const TempDir &) { return QVGetJobOutputFile_DIMEEx(h, "J1", "", &gOverride); }},
        {"modules: null file",
         [](QVSessionHandle h, const TempDir &) { return QVGetModulesForWorkflow(h, "W", nullptr, "i"); }},
        {"modules: empty file",
         [](QVSessionHandle h, const TempDir &) { return QVGetModulesForWorkflow(h, "W", "", "i"); }},
        {"modules DIME: empty path",
         [](QVSessionHandle h, const TempDir &) { return QVGetModulesForWorkflow_DIME(h, "W", ""); }},
        {"job data: null file",
         [](QVSessionHandle h, const TempDir &) { return QVGetWorkflowDataForJob(h, "J1", nullptr, "i"); }},
        {"job data DIME: null path",
         [](QVSessionHandle h, const TempDir &) { return QVGetWorkflowDataForJob_DIME(h, "J1", nullptr); }},
        {"set data: empty job",
         [file](QVSessionHandle h, const TempDir &d) { return QVSetWorkflowDataForJob(h, "", file(d).c_str()); }},
        {"set data: null path",
         [](QVSessionHandle h, const TempDir &) { return QVSetWorkflowDataForJob(h, "J1", nullptr); }},
        {"set data: missing path",
         [](QVSessionHandle h, const TempDir &d) { return QVSetWorkflowDataForJob(h, "J1", (d / "missing").c_str()); }},
        {"set data DIME: null job",
         [file](QVSessionHandle h, const TempDir &d) {
             return QVSetWorkflowDataForJob_DIME(h, nullptr, file(d).c_str());
         }},
        {"set data DIME: empty path",
         [](QVSessionHandle h, const TempDir &) { return QVSetWorkflowDataForJob_DIME(h, "J1", ""); }},
        {"set data DIME: missing path",
         [](QVSessionHandle h, const TempDir &d) {
             return QVSetWorkflowDataForJob_DIME(h, "J1", (d / "missing").c_str());
         }},
        {"workflow: empty workflow",
         [](QVSessionHandle h, const TempDir &) { return QVAddWorkflowToJob(h, "", "J1"); }},
        {"workflow: null job", [](QVSessionHandle h, const TempDir &) { return QVAddWorkflowToJob(h, "W", nullptr); }},
    };
}

// Each export with valid arguments, for the handle checks.
std::vector<BadArgRow> everyExport()
{
    // With arguments that pass their checks, a refusal can come from the handle alone. The table
    // is reused with a closed port and with a server that answers each call with a fault, so the
    // rows must also be able to get as far as sending.
    auto file = [](const TempDir &d) { return d / "local.pdf"; };
    return {
        {"QVAddFilesToQuarveJob",
         [](QVSessionHandle h, const TempDir &) { return QVAddFilesToQuarveJob(h, "J1", "f", 1, &gReserved); }},
        {"QVAddFilesToQuarveJobEx",
         [](QVSessionHandle h, const TempDir &) {
             return QVAddFilesToQuarveJobEx(h, "J1", "f", nullptr, 1, &gReserved);
         }},
        {"QVAddFilesToQuarveJob_DIME",
         [file](QVSessionHandle h, const TempDir &d) {
             return QVAddFilesToQuarveJob_DIME(h, "J1", file(d).c_str(), 1, &gReserved);
         }},
        {"QVAddFilesToQuarveJob_DIMEEx",
         [file](QVSessionHandle h, const TempDir &d) {
             return QVAddFilesToQuarveJob_DIMEEx(h, "J1", file(d).c_str(), nullptr, 1);
         }},
        {"QVGetJobOutputFile", [](QVSessionHandle h, const TempDir &) { return QVGetJobOutputFile(h, "J1", gPath); }},
        {"QVGetJobOutputFileEx",
         [file](QVSessionHandle h, const TempDir &d) {
             return QVGetJobOutputFileEx(h, "J1", file(d).c_str(), &gOverride);
         }},
        {"QVGetJobOutputFile_DIME",
         [file](QVSessionHandle h, const TempDir &d) { return QVGetJobOutputFile_DIME(h, "J1", file(d).c_str()); }},
        {"QVGetJobOutputFile_DIMEEx",
         [file](QVSessionHandle h, const TempDir &d) {
             return QVGetJobOutputFile_DIMEEx(h, "J1", file(d).c_str(), &gOverride);
         }},
        {"QVGetModulesForWorkflow",
         [](QVSessionHandle h, const TempDir &) { return QVGetModulesForWorkflow(h, "W", "f", "i"); }},
        {"QVGetModulesForWorkflow_DIME",
         [file](QVSessionHandle h, const TempDir &d) { return QVGetModulesForWorkflow_DIME(h, "W", file(d).c_str()); }},
        {"QVGetWorkflowDataForJob",
         [](QVSessionHandle h, const TempDir &) { return QVGetWorkflowDataForJob(h, "J1", "f", "i"); }},
        {"QVGetWorkflowDataForJob_DIME",
         [file](QVSessionHandle h, const TempDir &d) {
             return QVGetWorkflowDataForJob_DIME(h, "J1", file(d).c_str());
         }},
        {"QVSetWorkflowDataForJob",
         [file](QVSessionHandle h, const TempDir &d) { return QVSetWorkflowDataForJob(h, "J1", file(d).c_str()); }},
        {"QVSetWorkflowDataForJob_DIME",
         [file](QVSessionHandle h, const TempDir &d) {
             return QVSetWorkflowDataForJob_DIME(h, "J1", file(d).c_str());
         }},
        {"QVAddWorkflowToJob", [](QVSessionHandle h, const TempDir &) { return QVAddWorkflowToJob(h, "W", "J1"); }},
    };
}

TEST_F(Transfer, BadArgumentsSendNothing)
{
    // The file has to exist, or rows that test another argument could be refused for a missing
    // file and still pass. The rows with a missing path name a file that is not created.
    writeFile(dir_ / "local.pdf", "x");
    for (const BadArgRow &row : badArgRows()) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.call(h_, dir_), QV_ERR_INVALID_ARG);
    }
    // Looked at once after the loop: a request sent by whichever row would still be in the list,
    // as nothing in the loop forgets it.
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(trace_.Text(), "");
}

TEST_F(Transfer, NoHandleOrNoLoginSendsNothing)
{
    writeFile(dir_ / "local.pdf", "x");
    // Session number 0 stands for a session without a login. It points at the same scripted peer,
    // so a request that slipped through would show up in Sent().
    LocalSession unlogged("http://" + peer_.endpoint(), 0);
    for (const BadArgRow &row : everyExport()) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.call(nullptr, dir_), QV_ERR_INVALID_ARG);
        EXPECT_EQ(row.call(unlogged.Handle(), dir_), QV_ERR_INVALID_ARG);
    }
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(trace_.Text(), "");
}

// ---- the exports that send and receive only XML --------------------------------------------

struct XmlRow {
    // Doubles as the name expected in the trace line when the call fails.
    const char *exportName;
    const char *note;
    // The last argument receives what the caller finds in its output buffer. Exports without such
    // a buffer leave it empty.
    std::function<QVResult(QVSessionHandle, const TempDir &, std::string &seen)> call;
    const char *op;
    // The expected children in the order they are sent, with their types. A text may contain "@",
    // which is replaced by the folder before the comparison.
    std::vector<Child> children;
    std::string answer;
    QVResult expected;
    // Compared in the same way for rows with and without an output path, so an export that has
    // none is expected to leave an empty text.
    std::string seen;
    QVResult failedCall; // and a trace line under exportName
};

// After a success the buffer is read as a string. After a failure its first byte tells whether it
// was written to, which works because outputPath fills it with '#' before the call.
std::string showPath(QVResult r)
{
    return r == QV_OK ? std::string(gPath) : std::string(gPath[0] == '#' ? "untouched" : "changed");
}

QVResult outputPath(QVSessionHandle h, std::string &seen)
{
    // The fill leaves no terminating null, so gPath may be read as a string only once the export
    // has reported success and stored one.
    std::memset(gPath, '#', sizeof gPath);
    const QVResult r = QVGetJobOutputFile(h, "J1", gPath);
    seen = showPath(r);
    return r;
}

// A row of QVGetJobOutputFile for J1: the answer's body, the result and what the caller sees.
XmlRow outputRow(const char *note, const std::string &body, QVResult expected, const std::string &seen)
{
    // These rows differ in the answer's body and in what follows from it. The request and the
    // result of a failed call are the same for all of them, so they are fixed here.
    return {"QVGetJobOutputFile",
            note,
            [](QVSessionHandle h, const TempDir &, std::string &out) { return outputPath(h, out); },
            "GetJobOutputFile",
            {kSession7, Str("pszJobID", "J1")},
            answer("GetJobOutputFile", body),
            expected,
            seen,
            QV_ERR_CALL};
}

const std::vector<XmlRow> &xmlRows()
{
    // A path of 519 characters takes 520 bytes with its terminating null and is accepted; 520
    // characters are refused as a whole and not shortened. The strings are static so that the
    // lambdas can use them without a capture and long after this function returns.
    static const std::string path519(519, 'p'), path520(520, 'p');
    static const std::string name255(255, 'n');
    static const std::vector<XmlRow> rows = {
        {"QVAddFilesToQuarveJob",
         "result 1",
         [](QVSessionHandle h, const TempDir &, std::string &) {
             // The path belongs to the server and is sent as it stands. No such file exists where
             // the test runs, and the call must succeed all the same.
             return QVAddFilesToQuarveJob(h, "J1", "\\\\srv\\in\\a.pdf", 1, &gReserved);
         },
         "addFilesToJobfromMIS",
         {kSession7, Str("jobID", "J1"), Str("file", "\\\\srv\\in\\a.pdf"), FileType("eQV-EXECUTABLE")},
         resultAnswer("addFilesToJobfromMIS", 1),
         QV_OK,
         "",
         QV_ERR_CALL},
        {"QVAddFilesToQuarveJob",
         "result 0",
         [](QVSessionHandle h, const TempDir &, std::string &) {
             // The type -1 has a symbol of its own. A result of 0 is a refusal by the server in a
             // well-formed answer, so the export fails without a trace line, unlike a failed call.
             return QVAddFilesToQuarveJob(h, "J1", "f", -1, &gReserved);
         },
         "addFilesToJobfromMIS",
         {kSession7, Str("jobID", "J1"), Str("file", "f"), FileType("eQV-FileTypeNone")},
         resultAnswer("addFilesToJobfromMIS", 0),
         QV_ERR_FAILED,
         "",
         QV_ERR_CALL},
        {"QVAddFilesToQuarveJob",
         "result 2",
         [](QVSessionHandle h, const TempDir &, std::string &) {
             // 5 has no symbol and travels as digits. The server's 2 shows that success means
             // exactly 1 and not merely a number other than zero.
             return QVAddFilesToQuarveJob(h, "J1", "f", 5, &gReserved);
         },
         "addFilesToJobfromMIS",
         {kSession7, Str("jobID", "J1"), Str("file", "f"), FileType("5")},
         resultAnswer("addFilesToJobfromMIS", 2),
         QV_ERR_FAILED,
         "",
         QV_ERR_CALL},
        {"QVAddFilesToQuarveJobEx",
         "null name: the file name part",
         [](QVSessionHandle h, const TempDir &, std::string &) {
             // Both kinds of separator are recognised. In C:\in/a\b.pdf the last one is the
             // backslash, so the name sent is b.pdf. The uploads with a local file derive their
             // name differently on POSIX, as their own test shows.
             return QVAddFilesToQuarveJobEx(h, "J1", "C:\\in/a\\b.pdf", nullptr, 0, &gReserved);
         },
         "addFilesToJobfromMISEx",
         {kSession7, Str("jobID", "J1"), Str("file", "C:\\in/a\\b.pdf"), Str("actualFileName", "b.pdf"),
          FileType("eQV-INFORMATIVE")},
         resultAnswer("addFilesToJobfromMISEx", 1),
         QV_OK,
         "",
         QV_ERR_CALL},
        {"QVAddFilesToQuarveJobEx",
         "empty name sent empty",
         [](QVSessionHandle h, const TempDir &, std::string &) {
             // Null alone asks for the name part of the path. An empty string counts as given and
             // is sent as an empty element, not replaced by f.pdf.
             return QVAddFilesToQuarveJobEx(h, "J1", "/x/f.pdf", "", 1, &gReserved);
         },
         "addFilesToJobfromMISEx",
         {kSession7, Str("jobID", "J1"), Str("file", "/x/f.pdf"), Str("actualFileName", ""),
          FileType("eQV-EXECUTABLE")},
         resultAnswer("addFilesToJobfromMISEx", 0),
         QV_ERR_FAILED,
         "",
         QV_ERR_CALL},
        {"QVAddFilesToQuarveJobEx",
         "255-byte name",
         [](QVSessionHandle h, const TempDir &, std::string &) {
             // The longest name accepted, one byte under the length that the bad-argument table
             // expects to be refused.
             return QVAddFilesToQuarveJobEx(h, "J1", "f", name255.c_str(), 1, &gReserved);
         },
         "addFilesToJobfromMISEx",
         {kSession7, Str("jobID", "J1"), Str("file", "f"), Str("actualFileName", name255), FileType("eQV-EXECUTABLE")},
         resultAnswer("addFilesToJobfromMISEx", 1),
         QV_OK,
         "",
         QV_ERR_CALL},
        outputRow("path copied", "<pszJobOutputFile>\\\\srv\\out\\J1.pdf</pszJobOutputFile>", QV_OK,
                  "\\\\srv\\out\\J1.pdf"),
        outputRow("empty path copied", "<pszJobOutputFile></pszJobOutputFile>", QV_OK, ""),
        outputRow("no path at all", "", QV_ERR_FAILED, "untouched"),
        outputRow("519 bytes fit", "<pszJobOutputFile>" + path519 + "</pszJobOutputFile>", QV_OK, path519),
        outputRow("520 bytes do not", "<pszJobOutputFile>" + path520 + "</pszJobOutputFile>", QV_ERR_FAILED,
                  "untouched"),
        {"QVGetModulesForWorkflow",
         "all texts",
         [](QVSessionHandle h, const TempDir &, std::string &) {
             // The server's result is 0 and the export still gives QV_OK, because this call counts
             // as done once an answer has been read.
             return QVGetModulesForWorkflow(h, "WF", "C:\\web.xml", "C:\\img");
         },
         "GetWebDataForWorkflow",
         {kSession7, Str("pszWorkflowName", "WF"), Str("pszWebDataFile", "C:\\web.xml"), Str("imageDir", "C:\\img")},
         resultAnswer("GetWebDataForWorkflow", 0),
         QV_OK,
         "",
         QV_ERR_CALL},
        {"QVGetModulesForWorkflow",
         "null workflow and folder left out",
         [](QVSessionHandle h, const TempDir &, std::string &) {
             // Null texts leave their elements out of the request instead of sending them empty.
             // The answer carries no result at all and is accepted, which fits the row above: the
             // number does not matter.
             return QVGetModulesForWorkflow(h, nullptr, "w.xml", nullptr);
         },
         "GetWebDataForWorkflow",
         {kSession7, Str("pszWebDataFile", "w.xml")},
         answer("GetWebDataForWorkflow", ""),
         QV_OK,
         "",
         QV_ERR_CALL},
        {"QVGetWorkflowDataForJob",
         "all texts",
         [](QVSessionHandle h, const TempDir &, std::string &) {
             return QVGetWorkflowDataForJob(h, "J1", "w.xml", "img");
         },
         "GetWebDataForJob",
         {kSession7, Str("pszJobID", "J1"), Str("pszWebDataFile", "w.xml"), Str("imageDir", "img")},
         resultAnswer("GetWebDataForJob", 1),
         QV_OK,
         "",
         QV_ERR_CALL},
        {"QVGetWorkflowDataForJob",
         "job id not checked",
         [](QVSessionHandle h, const TempDir &, std::string &) {
             // Unlike the exports that refuse an empty job id, this one sends it on and leaves the
             // judgement to the server. The row keeps that difference in place.
             return QVGetWorkflowDataForJob(h, "", "w.xml", nullptr);
         },
         "GetWebDataForJob",
         {kSession7, Str("pszJobID", ""), Str("pszWebDataFile", "w.xml")},
         resultAnswer("GetWebDataForJob", 0),
         QV_OK,
         "",
         QV_ERR_CALL},
        {"QVSetWorkflowDataForJob",
         "a file",
         [](QVSessionHandle h, const TempDir &d, std::string &) {
             // The file must exist here although only its path is sent, as text. A failed call
             // gives QV_ERR_FAILED for this export, not the QV_ERR_CALL of its neighbours.
             return QVSetWorkflowDataForJob(h, "J1", (d / "local.pdf").c_str());
         },
         "SetWebDataForJob",
         {kSession7, Str("pszJobID", "J1"), Str("pszWebDataFile", "@/local.pdf")},
         resultAnswer("SetWebDataForJob", 0),
         QV_OK,
         "",
         QV_ERR_FAILED},
        {"QVSetWorkflowDataForJob",
         "a directory passes",
         [](QVSessionHandle h, const TempDir &d, std::string &) {
             // Only existence is checked, so a folder's path is sent just like a file's. The form
             // that uploads the content has to refuse a folder, and another test covers that.
             return QVSetWorkflowDataForJob(h, "J1", (d / "folder").c_str());
         },
         "SetWebDataForJob",
         {kSession7, Str("pszJobID", "J1"), Str("pszWebDataFile", "@/folder")},
         resultAnswer("SetWebDataForJob", 1),
         QV_OK,
         "",
         QV_ERR_FAILED},
        {"QVAddWorkflowToJob",
         "result 1",
         [](QVSessionHandle h, const TempDir &, std::string &) { return QVAddWorkflowToJob(h, "WF", "J1"); },
         "AttachWorkflowToJob",
         {kSession7, Str("jobID", "J1"), Str("hotfolder", "WF")},
         resultAnswer("AttachWorkflowToJob", 1),
         QV_OK,
         "",
         QV_ERR_CALL},
        {"QVAddWorkflowToJob",
         "result 0",
         [](QVSessionHandle h, const TempDir &, std::string &) { return QVAddWorkflowToJob(h, "WF", "J1"); },
         "AttachWorkflowToJob",
         {kSession7, Str("jobID", "J1"), Str("hotfolder", "WF")},
         resultAnswer("AttachWorkflowToJob", 0),
         QV_ERR_FAILED,
         "",
         QV_ERR_CALL},
    };
    return rows;
}

// "@" in an expected text stands for the test's folder.
std::string withDir(std::string text, const TempDir &d)
{
    // Replaces the first "@" alone, so a folder name that contains one itself is not expanded
    // again. With the folder /tmp/t, "@/local.pdf" becomes "/tmp/t/local.pdf"; a text without the
    // sign comes back unchanged.
    const size_t at = text.find('@');
    return at == std::string::npos ? text : text.replace(at, 1, d.Path());
}

// Runs the table once on the session's own context and once in copy mode, where a call works on a
// private copy. The results must be the same; only the place where an error stays may differ.
class XmlExports : public Transfer, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        Open(GetParam());
        // The rows of QVSetWorkflowDataForJob name this file and the folder below it; without them
        // the call would be refused before anything is sent.
        writeFile(dir_ / "local.pdf", "x");
        fs::create_directory(dir_ / "folder");
    }
};

TEST_P(XmlExports, EveryRowSendsItsChildrenAndGetsItsResult)
{
    for (const XmlRow &row : xmlRows()) {
        SCOPED_TRACE(std::string(row.exportName) + ": " + row.note);
        // The answer has to be queued before the call, since the export does not return until it
        // has read one or failed.
        peer_.push(row.answer);
        std::string seen;
        EXPECT_EQ(row.call(h_, dir_, seen), row.expected);
        EXPECT_EQ(seen, row.seen);
        const auto sent = Sent();
        // Guards the access to the first request below, and shows that the export made one call
        // and no second try.
        ASSERT_EQ(sent.size(), 1u);
        std::vector<Child> children = row.children;
        for (Child &c : children)
            c.text = withDir(c.text, dir_);
        // Comparing the serialized text checks names, types, values and order in one step, and
        // also that no further child was sent.
        EXPECT_EQ(childrenOf(sent[0], row.op), serialize(children));
        EXPECT_EQ(trace_.Text(), "");
        // One session serves the whole table, so requests must be dropped here or the count of the
        // next row would be off.
        Forget();
    }
}

TEST_P(XmlExports, AFailedCallGivesItsResultAndOneTraceLine)
{
    for (const XmlRow &row : xmlRows()) {
        SCOPED_TRACE(std::string(row.exportName) + ": " + row.note);
        // On the session's own context the error of the previous row would still be set. Clearing
        // it makes the check below speak about this row.
        h_->soap.error = SOAP_OK;
        peer_.push(kFault);
        std::string seen;
        EXPECT_EQ(row.call(h_, dir_, seen), row.failedCall);
        EXPECT_EQ(trace_.Text(), TraceRecorder::Lines(row.exportName));
        EXPECT_EQ(Sent().size(), 1u);
        // a call on a private copy leaves the session's context as it was
        EXPECT_EQ(h_->soap.error == SOAP_OK, GetParam());
        // The buffer must keep its old content when the call fails, so a caller never finds half a
        // result there.
        if (std::string(row.exportName) == "QVGetJobOutputFile")
            EXPECT_EQ(seen, "untouched");
        Forget();
    }
    // Takes away the last row's error, so that the session goes back to the fixture in the state
    // it had before the table.
    h_->soap.error = SOAP_OK;
}

INSTANTIATE_TEST_SUITE_P(OwnContextAndCopies, XmlExports, ::testing::Bool());

TEST(TransferNoServer, FailedConnectionsGiveEachExportItsResult)
{
    TempDir dir;
    writeFile(dir / "local.pdf", "x");
    // Nothing listens on that port, so each connection is refused. The session number 7 makes the
    // session count as logged in, and the exports therefore get as far as connecting.
    LocalSession session("http://127.0.0.1:" + std::to_string(closedPort()), 7);
    TraceRecorder trace;
    // Two names are kept because the trace line does not always carry the export's own:
    // QVGetJobOutputFile_DIMEEx is traced as QVGetJobOutputFile_DIME, and
    // QVGetModulesForWorkflow_DIME without its suffix. The two add-file forms with an upload are
    // not in this table, as they first go to another port.
    struct Expected {
        const char *exportName;
        QVResult result;
        const char *traced;
    } expected[] = {
        {"QVAddFilesToQuarveJob", QV_ERR_CALL, "QVAddFilesToQuarveJob"},
        {"QVAddFilesToQuarveJobEx", QV_ERR_CALL, "QVAddFilesToQuarveJobEx"},
        {"QVGetJobOutputFile", QV_ERR_CALL, "QVGetJobOutputFile"},
        {"QVGetJobOutputFileEx", QV_ERR_CALL, "QVGetJobOutputFileEx"},
        {"QVGetJobOutputFile_DIME", QV_ERR_CALL, "QVGetJobOutputFile_DIME"},
        {"QVGetJobOutputFile_DIMEEx", QV_ERR_FAILED, "QVGetJobOutputFile_DIME"},
        {"QVGetModulesForWorkflow", QV_ERR_CALL, "QVGetModulesForWorkflow"},
        {"QVGetModulesForWorkflow_DIME", QV_ERR_CALL, "QVGetModulesForWorkflow"},
        {"QVGetWorkflowDataForJob", QV_ERR_CALL, "QVGetWorkflowDataForJob"},
        {"QVGetWorkflowDataForJob_DIME", QV_ERR_CALL, "QVGetWorkflowDataForJob_DIME"},
        {"QVSetWorkflowDataForJob", QV_ERR_FAILED, "QVSetWorkflowDataForJob"},
        {"QVSetWorkflowDataForJob_DIME", QV_ERR_FAILED, "QVSetWorkflowDataForJob_DIME"},
        {"QVAddWorkflowToJob", QV_ERR_CALL, "QVAddWorkflowToJob"},
    };
    const auto rows = everyExport();
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.exportName);
        // The rows are found by name and not by position, so the two tables may be in different
        // order. The check after it keeps a misspelt name from being dereferenced.
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const BadArgRow &r) { return std::string(r.what) == e.exportName; });
        ASSERT_NE(row, rows.end());
        // The recorder is cleared before the call, so the comparison sees the lines of this export
        // alone.
        trace.Clear();
        EXPECT_EQ(row->call(session.Handle(), dir), e.result);
        EXPECT_EQ(trace.Text(), TraceRecorder::Lines(e.traced));
    }
    // The downloads were aimed at this very file or at names beside it. After the failures the
    // folder must hold it and nothing else, neither a partial file nor a temporary one.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"local.pdf"});
}

// ---- a copy of the server's output file --------------------------------------------------------

TEST_F(Transfer, OutputFileExCopiesTheNamedFileAndStoresTheOverride)
{
    // The size is no multiple of a usual block size, so a copy that dropped its last partial block
    // would be noticed.
    const std::string data = pattern(300001);
    // The path in the answer is opened from this side, so the server's file can simply lie in the
    // test's own folder. No bytes of it travel over the connection.
    writeFile(dir_ / "server-out.pdf", data);
    writeFile(dir_ / "mine.pdf", "old content");
    // An empty path leaves the element out, which is the answer of a server that has no output
    // file.
    auto record = [&](const std::string &options, const std::string &path) {
        return soapAnswer("<qv2:JobOutputFileRecord><options>" + options + "</options>" +
                          (path.empty() ? "" : "<pszJobOutputFile>" + path + "</pszJobOutputFile>") +
                          "</qv2:JobOutputFileRecord>");
    };
    // The three symbols map to 0, 1 and 2. Numbers without a symbol, 7 and -3, must be stored as 0
    // and not passed on to the caller.
    const std::pair<std::string, int> overrides[] = {
        {"QV-DEFAULT-PROCESS", 0}, {"QV-HOLD-JOB-OVERRIDE", 1}, {"QV-PRINT-JOB-OVERRIDE", 2}, {"7", 0}, {"-3", 0}};
    for (const auto &o : overrides) {
        SCOPED_TRACE(o.first);
        peer_.push(record(o.first, dir_ / "server-out.pdf"));
        // -99 is outside the values that can be stored, so it shows whether the export has written
        // to the pointer at all.
        int override = -99;
        EXPECT_EQ(QVGetJobOutputFileEx(h_, "J1", (dir_ / "mine.pdf").c_str(), &override), QV_OK);
        EXPECT_EQ(override, o.second);
        EXPECT_TRUE(readFile(dir_ / "mine.pdf") == data);
        // Without this reset the next row could pass on the content that the previous one had
        // copied.
        writeFile(dir_ / "mine.pdf", "old content");
    }
    ASSERT_EQ(Sent().size(), 5u);
    EXPECT_EQ(childrenOf(Sent()[0], "GetJobOutputFileEx"), serialize({kSession7, Str("pszJobID", "J1")}));

    // a null override pointer stores nothing and is no error
    peer_.push(record("QV-HOLD-JOB-OVERRIDE", dir_ / "server-out.pdf"));
    // The copy itself must still be made; the pointer is optional in both forms that return an
    // override.
    EXPECT_EQ(QVGetJobOutputFileEx(h_, "J1", (dir_ / "mine.pdf").c_str(), nullptr), QV_OK);

    // no copy: failed without a trace, the override untouched, the old file kept
    const std::pair<std::string, std::string> failing[] = {
        {"no path", ""}, {"missing file", dir_ / "nothing.pdf"}, {"a directory", dir_.Path()}};
    writeFile(dir_ / "mine.pdf", "old content");
    for (const auto &f : failing) {
        SCOPED_TRACE(f.first);
        peer_.push(record("QV-PRINT-JOB-OVERRIDE", f.second));
        int override = -99;
        EXPECT_EQ(QVGetJobOutputFileEx(h_, "J1", (dir_ / "mine.pdf").c_str(), &override), QV_ERR_FAILED);
        // The override is stored only after the copy has succeeded, so a caller cannot see a new
        // value together with an old file.
        EXPECT_EQ(override, -99);
        EXPECT_EQ(readFile(dir_ / "mine.pdf"), "old content");
    }
    peer_.push(record("QV-HOLD-JOB-OVERRIDE", dir_ / "server-out.pdf"));
    int override = -99;
    // The source is readable this time and the target's folder is missing. The failure must look
    // the same from outside, with the override untouched.
    EXPECT_EQ(QVGetJobOutputFileEx(h_, "J1", (dir_ / "no/such/dir.pdf").c_str(), &override), QV_ERR_FAILED);
    EXPECT_EQ(override, -99);
    EXPECT_EQ(trace_.Text(), "");
    // The folder holds the two files made by the test. A temporary file from one of the failed
    // copies would make the list longer.
    EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"mine.pdf", "server-out.pdf"}));
}

// ---- downloads ---------------------------------------------------------------------------------

struct DownloadRow {
    const char *exportName;
    // One signature for exports with and without an override; those without ignore the last
    // argument, and the test then checks that the variable kept its value.
    std::function<QVResult(QVSessionHandle, const char *path, int *override)> call;
    const char *responseElement; // what the server answers with
    const char *op;
    std::vector<Child> children;
    // The name in the trace line, which is not the export's own name in some of the rows.
    const char *traced;
    QVResult failedCall;
    // Says that the export stores an override. It also decides whether the scripted envelope
    // carries an options element, so answer and expectation stay in step.
    bool override;
};

const std::vector<DownloadRow> &downloadRows()
{
    // The order matters: later tests take the plain output download as element 0 and the form with
    // an override as element 1. New rows belong at the end.
    static const std::vector<DownloadRow> rows = {
        {"QVGetJobOutputFile_DIME",
         [](QVSessionHandle h, const char *p, int *) { return QVGetJobOutputFile_DIME(h, "J1", p); },
         "GetJobOutputFile-DIMEResponse",
         "GetJobOutputFile-DIME",
         {kSession7, Str("pszJobID", "J1")},
         "QVGetJobOutputFile_DIME",
         QV_ERR_CALL,
         false},
        {"QVGetJobOutputFile_DIMEEx",
         [](QVSessionHandle h, const char *p, int *o) { return QVGetJobOutputFile_DIMEEx(h, "J1", p, o); },
         "JobOutputFileRecord",
         "GetJobOutputFile-DIMEEx",
         {kSession7, Str("pszJobID", "J1")},
         "QVGetJobOutputFile_DIME",
         QV_ERR_FAILED,
         true},
        {"QVGetModulesForWorkflow_DIME",
         [](QVSessionHandle h, const char *p, int *) { return QVGetModulesForWorkflow_DIME(h, "WF", p); },
         "GetWebDataForWorkflow-DIMEResponse",
         "GetWebDataForWorkflow-DIME",
         {kSession7, Str("pszWorkflowName", "WF")},
         "QVGetModulesForWorkflow",
         QV_ERR_CALL,
         false},
        {"QVGetModulesForWorkflow_DIME, null workflow",
         [](QVSessionHandle h, const char *p, int *) { return QVGetModulesForWorkflow_DIME(h, nullptr, p); },
         "GetWebDataForWorkflow-DIMEResponse",
         "GetWebDataForWorkflow-DIME",
         {kSession7},
         "QVGetModulesForWorkflow",
         QV_ERR_CALL,
         false},
        {"QVGetWorkflowDataForJob_DIME",
         [](QVSessionHandle h, const char *p, int *) { return QVGetWorkflowDataForJob_DIME(h, "J1", p); },
         "GetWebDataForJob-DIMEResponse",
         "GetWebDataForJob-DIME",
         {kSession7, Str("pszJobID", "J1")},
         "QVGetWorkflowDataForJob_DIME",
         QV_ERR_CALL,
         false},
    };
    return rows;
}

std::string fileAnswerEnvelope(const DownloadRow &row, const std::string &fileElement)
{
    // This option is stored as 2, the number that the download test expects after a success.
    const std::string options = row.override ? "<options>QV-PRINT-JOB-OVERRIDE</options>" : "";
    return soapEnvelope("<qv2:" + std::string(row.responseElement) + ">" + options + fileElement +
                        "</qv2:" + row.responseElement + ">");
}

// How a download may go, and what it leaves.
enum class Outcome {
    kFile,       // QV_OK, the destination holds the attachment
    kNoFile,     // QV_ERR_FAILED without a trace: no file came, or it could not be written
    kFailedCall, // the export's failed-call result with its trace line
};
struct DownloadCase {
    const char *what;
    // Builds the complete HTTP answer from the row and the attachment's bytes, so one case can be
    // played for each export.
    std::function<std::string(const DownloadRow &, const std::string &data)> answer;
    // Together with the next flag this changes the circumstances and not the bytes: an answer that
    // is correct as built can still be cut or be aimed at a folder that is not there.
    bool cut;            // the answer stops in the middle
    bool intoMissingDir; // the destination's directory does not exist
    Outcome outcome;
};

// An HTTP answer whose Content-Length is off by `delta` from its body.
std::string misframed(const std::string &http, long delta)
{
    // "Content-Length: " has 16 characters, so this is the position of the first digit. The header
    // must be present. With 70500 and a delta of -1000 the answer says 69500, while the body keeps
    // its bytes.
    const size_t at = http.find("Content-Length: ") + 16;
    const size_t end = http.find("\r\n", at);
    return http.substr(0, at) + std::to_string(std::stol(http.substr(at, end - at)) + delta) + http.substr(end);
}

std::string fileAnswer(const DownloadRow &r, const std::string &data)
{
    // The link in the envelope and the id of the record are the same text here; the cases that
    // follow change one part of this answer at a time.
    return dimeAnswer(fileAnswerEnvelope(r, "<file href=\"cid:out1\"/>"), {{"cid:out1", data}});
}

// The same answer with another data length in the header of the file's record.
std::string withFileLength(std::string http, uint32_t length)
{
    // The id also occurs in the envelope as a link, so the search goes from the end to find the
    // one in the record. A DIME header is 12 bytes long and, without options, the id follows at
    // once, so 12 bytes back is its start.
    const size_t header = http.rfind("cid:out1") - 12;
    // The data length is the big-endian number in bytes 8 to 11 of the header. 4096 is stored as
    // 00 00 10 00. The data itself is not changed, so length and content disagree on purpose.
    for (int i = 0; i < 4; ++i)
        http[header + 8 + i] = static_cast<char>((length >> (8 * (3 - i))) & 0xFF);
    return http;
}

const std::vector<DownloadCase> &downloadCases()
{
    static const std::vector<DownloadCase> cases = {
        {"attachment", fileAnswer, false, false, Outcome::kFile},
        {"record id without cid:",
         [](const DownloadRow &r, const std::string &data) {
             // The link says cid:out1 and the record is called out1. Both spellings must lead to
             // the same attachment.
             return dimeAnswer(fileAnswerEnvelope(r, "<file href=\"cid:out1\"/>"), {{"out1", data}});
         },
         false, false, Outcome::kFile},
        {"chunked records",
         [](const DownloadRow &r, const std::string &data) {
             // With chunks of 20000 bytes the 70001 bytes come as three full records and one of
             // 10001. The file must hold them joined in order.
             return dimeAnswer(fileAnswerEnvelope(r, "<file href=\"cid:c\"/>"), {{"cid:c", data, 20000}});
         },
         false, false, Outcome::kFile},
        {"the second of two attachments",
         [](const DownloadRow &r, const std::string &data) {
             // The attachment is chosen by its id. A client that took the first one would write
             // the unrelated bytes and fail the content check.
             return dimeAnswer(fileAnswerEnvelope(r, "<file href=\"cid:b\"/>"),
                               {{"cid:a", "unrelated bytes"}, {"cid:b", data}});
         },
         false, false, Outcome::kFile},
        {"inline base64",
         [](const DownloadRow &r, const std::string &) {
             // A file sent inside the envelope is not an attachment and is not written to disk.
             // The answer itself is valid, so the result is a failure without a trace line.
             return httpResponse(200, fileAnswerEnvelope(r, "<file xsi:type=\"xsd:base64Binary\">aGVsbG8=</file>"));
         },
         false, false, Outcome::kNoFile},
        {"no file element",
         [](const DownloadRow &r, const std::string &) { return httpResponse(200, fileAnswerEnvelope(r, "")); }, false,
         false, Outcome::kNoFile},
        {"missing directory", fileAnswer, false, true, Outcome::kNoFile},
        {"cut in the attachment", fileAnswer, true, false, Outcome::kFailedCall},
        {"Content-Length short of the body",
         [](const DownloadRow &r, const std::string &data) { return misframed(fileAnswer(r, data), -1000); }, false,
         false, Outcome::kFailedCall},
        {"bytes after the last record",
         [](const DownloadRow &r, const std::string &data) {
             // The length is raised by 8, the number of characters added, so the HTTP framing is
             // right and the surplus lies within the body, behind the last DIME record.
             std::string http = fileAnswer(r, data) + "trailing";
             return misframed(http, 8);
         },
         false, false, Outcome::kFailedCall},
        {"last record claims fewer bytes than follow",
         [](const DownloadRow &r, const std::string &data) { return withFileLength(fileAnswer(r, data), 4096); }, false,
         false, Outcome::kFailedCall},
        {"a record that claims nearly 4 GiB",
         [](const DownloadRow &r, const std::string &data) { return withFileLength(fileAnswer(r, data), 0xFFFFFFF0u); },
         false, false, Outcome::kFailedCall},
        {"more records than a message may have",
         [](const DownloadRow &r, const std::string &data) {
             // The empty attachments alone use up the limit, and the envelope and the real file
             // come on top. The wanted file is last, so a client has to pass the limit to reach
             // it.
             std::vector<Attachment> many(qv::limits::kMaxDimeRecords, Attachment{"cid:e", ""});
             many.push_back({"cid:out1", data});
             return dimeAnswer(fileAnswerEnvelope(r, "<file href=\"cid:out1\"/>"), many);
         },
         false, false, Outcome::kFailedCall},
    };
    return cases;
}

class Downloads : public Transfer, public ::testing::WithParamInterface<bool> {
protected:
    // The parameter is copy mode. The session is opened once for each run and serves the whole
    // table of rows and cases.
    void SetUp() override { Open(GetParam()); }
};

TEST_P(Downloads, EachExportEachWayAnAnswerCanGo)
{
    const std::string data = pattern(70001); // past one receive buffer, not a multiple of 4
    for (const DownloadRow &row : downloadRows())
        for (const DownloadCase &c : downloadCases()) {
            SCOPED_TRACE(std::string(row.exportName) + ": " + c.what);
            // For the missing folder the target is a path whose parent is never created. The
            // download may neither create that folder nor fall back to another place.
            const std::string dest = c.intoMissingDir ? dir_ / "missing/out.pdf" : dir_ / "out.pdf";
            // Written even when the target lies elsewhere, so the folder is expected to hold
            // exactly this file after each case, and its old text proves that a failure did not
            // touch it.
            writeFile(dir_ / "out.pdf", "previous");
            Reply reply;
            reply.bytes = c.answer(row, data);
            // The connection closes 3000 bytes before the end. The attachment is about 70000 bytes
            // long and comes last, so the cut falls inside its data, after the envelope has been
            // read in full.
            if (c.cut)
                reply.closeAfterBytes = reply.bytes.size() - 3000;
            peer_.push(reply);
            int override = -99;
            const QVResult r = row.call(h_, dest.c_str(), &override);
            const bool failedCall = c.outcome == Outcome::kFailedCall;
            // Three outcomes and three results: a failed call gives what the row says, a file
            // gives QV_OK, and an answer without a usable file gives QV_ERR_FAILED for each export
            // alike.
            EXPECT_EQ(r, failedCall ? row.failedCall : c.outcome == Outcome::kFile ? QV_OK : QV_ERR_FAILED);
            EXPECT_EQ(trace_.Text(), failedCall ? TraceRecorder::Lines(row.traced) : "");
            // The contents are compared as a plain truth value, so a mismatch prints the size and
            // not 70000 bytes of binary data.
            if (c.outcome == Outcome::kFile)
                EXPECT_TRUE(readFile(dest) == data) << readFile(dest).size() << " bytes";
            else
                EXPECT_EQ(readFile(dir_ / "out.pdf"), "previous"); // neither replaced nor removed
            // 2 is the number for the option in the scripted envelope. It may appear only for the
            // export that returns an override and only when the file was written; in the other
            // cases the variable keeps -99.
            EXPECT_EQ(override, row.override && c.outcome == Outcome::kFile ? 2 : -99);
            EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out.pdf"}); // no temporary left
            const auto sent = Sent();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(childrenOf(sent[0], row.op), serialize(row.children));
            // In copy mode the transfer works on a private copy, so the session's own context
            // would say nothing about the hooks.
            if (!GetParam())
                ExpectHooksPutBack();
            Forget();
        }
}

TEST_P(Downloads, AFailedCallGivesItsResultAndLeavesNoFile)
{
    for (const DownloadRow &row : downloadRows()) {
        SCOPED_TRACE(row.exportName);
        h_->soap.error = SOAP_OK;
        peer_.push(kFault);
        int override = -99;
        EXPECT_EQ(row.call(h_, (dir_ / "out.pdf").c_str(), &override), row.failedCall);
        EXPECT_EQ(override, -99);
        EXPECT_EQ(trace_.Text(), TraceRecorder::Lines(row.traced));
        // No file existed before the call, so a target created too early or a temporary file would
        // be seen here.
        EXPECT_TRUE(dir_.Entries().empty());
        EXPECT_EQ(h_->soap.error == SOAP_OK, GetParam());
        Forget();
    }
    h_->soap.error = SOAP_OK;
}

INSTANTIATE_TEST_SUITE_P(OwnContextAndCopies, Downloads, ::testing::Bool());

#ifndef _WIN32 // POSIX only
// The answers are complete and correct and it is the disk that refuses them. The result must be
// QV_ERR_FAILED without a trace line, as the call itself succeeded.
TEST_F(Transfer, DiskTroubleFailsEveryDownloadAndLeavesNoFile)
{
    const std::string data = pattern(70001);
    ::mkdir((dir_ / "taken").c_str(), 0700);
    for (const DownloadRow &row : downloadRows()) {
        SCOPED_TRACE(row.exportName);
        // A fresh answer is built for each of the two attempts, because a queued reply is used up
        // by one call.
        auto attachment = [&] {
            return dimeAnswer(fileAnswerEnvelope(row, "<file href=\"cid:d\"/>"), {{"cid:d", data}});
        };
        int override = -99;
        // A directory where the file should go: the rename fails.
        peer_.push(attachment());
        EXPECT_EQ(row.call(h_, (dir_ / "taken").c_str(), &override), QV_ERR_FAILED);
        // The obstacle has to survive: a client that removed what stood in the way would delete
        // the user's folder.
        EXPECT_TRUE(fs::is_directory(dir_ / "taken"));
        EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"taken"});

        // A short write: files may not grow past 10000 bytes for a moment.
        struct rlimit saved;
        // Without the saved limit it could not be put back, and later tests would be unable to
        // write larger files, so the test stops here on failure.
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        // Only the soft limit is lowered. The hard limit stays, which allows an ordinary process
        // to raise it again afterwards.
        small.rlim_cur = 10000;
        // By default this signal ends the process when a file reaches the limit. Ignored, it lets
        // the write fail with an error that the export can report.
        void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
        peer_.push(attachment());
        // A value that no check expects. If the limit cannot be set, the call is skipped and the
        // comparison below fails, so the test does not pass without having tried.
        QVResult r = QV_ERR_EXCEPTION;
        if (::setrlimit(RLIMIT_FSIZE, &small) == 0) {
            // Nothing else happens between lowering and restoring the limit, since it holds for
            // the whole process and would hit the test's own output as well.
            r = row.call(h_, (dir_ / "short.pdf").c_str(), &override);
            ::setrlimit(RLIMIT_FSIZE, &saved);
        }
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(r, QV_ERR_FAILED);
        EXPECT_EQ(override, -99);
        EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"taken"}); // no partial file, no temporary
        EXPECT_EQ(trace_.Text(), "");
        // One request for each attempt: both failures came after a complete exchange and did not
        // lead to a repeated call.
        EXPECT_EQ(Sent().size(), 2u);
        Forget();
    }
}

#endif

TEST_F(Transfer, EveryExportRunsOnAPrivateCopyInCopyMode)
{
    // A fault on the session's own context stays there; one on a copy goes with it.
    Open(true);
    writeFile(dir_ / "local.pdf", "x");
    for (const BadArgRow &row : everyExport()) {
        if (std::string(row.what).find("_DIME") != std::string::npos && std::string(row.what).find("QVAddFiles") == 0)
            continue; // the add-file forms need the upload service (UploadServiceCut)
        SCOPED_TRACE(row.what);
        h_->soap.error = SOAP_OK;
        peer_.push(kFault);
        // The result is ignored, as other tests check it. What matters here is on which context
        // the fault was left.
        row.call(h_, dir_);
        EXPECT_EQ(h_->soap.error, SOAP_OK);
        // Shows that the call really went out. An export refused before sending would leave the
        // context without an error too and pass for the wrong reason.
        EXPECT_EQ(Sent().size(), 1u);
        Forget();
    }
}

TEST_F(Transfer, NullOverridePointerStoresNothing)
{
    // Element 1 is the form with an override, so the envelope carries an option that the export
    // has to drop.
    const DownloadRow &ex = downloadRows()[1];
    peer_.push(dimeAnswer(fileAnswerEnvelope(ex, "<file href=\"cid:o\"/>"), {{"cid:o", "data"}}));
    EXPECT_EQ(QVGetJobOutputFile_DIMEEx(h_, "J1", (dir_ / "out").c_str(), nullptr), QV_OK);
    EXPECT_EQ(readFile(dir_ / "out"), "data");
}

TEST_F(Transfer, DownloadReportsProgressUpToTheSize)
{
    Reports reports;
    ASSERT_EQ(QVSetProgressCallback(h_, &Reports::Record, &reports), QV_OK);
    // About 3 MiB in a single record, large enough for several reports. The odd remainder makes
    // sure that the last report covers a partial block.
    const std::string data = pattern(3 * 1024 * 1024 + 12345);
    const DownloadRow &row = downloadRows()[0];
    peer_.push(dimeAnswer(fileAnswerEnvelope(row, "<file href=\"cid:p\"/>"), {{"cid:p", data}}));
    ASSERT_EQ(QVGetJobOutputFile_DIME(h_, "J1", (dir_ / "p").c_str()), QV_OK);
    // The record's header announces the length, so the total is known from the first report on and
    // the last report must equal it.
    reports.Check(static_cast<long long>(data.size()), static_cast<long long>(data.size()), 3);

    // chunked records do not say the whole size
    Reports chunked;
    QVSetProgressCallback(h_, &Reports::Record, &chunked);
    // With 1 MiB per chunk there are three full records and one of 12345 bytes. The total is given
    // as -1 throughout, while the count runs on across the records up to the full size.
    peer_.push(dimeAnswer(fileAnswerEnvelope(row, "<file href=\"cid:p\"/>"), {{"cid:p", data, 1 << 20}}));
    ASSERT_EQ(QVGetJobOutputFile_DIME(h_, "J1", (dir_ / "p").c_str()), QV_OK);
    chunked.Check(-1, static_cast<long long>(data.size()), 2);

    // off again
    Reports none;
    // A null callback switches the reports off even though a user pointer is passed with it.
    QVSetProgressCallback(h_, nullptr, &none);
    peer_.push(dimeAnswer(fileAnswerEnvelope(row, "<file href=\"cid:p\"/>"), {{"cid:p", data}}));
    ASSERT_EQ(QVGetJobOutputFile_DIME(h_, "J1", (dir_ / "p").c_str()), QV_OK);
    EXPECT_TRUE(none.calls.empty());
}

#ifndef _WIN32 // POSIX only
// A server that makes a large DIME answer while it writes it, so that the
// test itself holds none of it.
class StreamingServer {
public:
    StreamingServer(std::string envelope, std::string id, size_t size)
        : envelope_(std::move(envelope)), id_(std::move(id)), size_(size)
    {
        // Close-on-exec keeps the socket out of child processes, which could otherwise hold the
        // port open after the test.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // The port is left at 0, so the system picks a free one, and getsockname then tells which.
        // Listening is complete before the constructor returns, so a client can connect at once.
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) || ::listen(fd_, 1) ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len))
            throw std::runtime_error("StreamingServer: no socket");
        port_ = ntohs(a.sin_port);
        // Started last, because Serve reads the envelope, the id, the size and the socket, which
        // must be set by then.
        thread_ = std::thread([this] { Serve(); });
    }
    ~StreamingServer()
    {
        // The thread uses the listening socket, so it is joined before that is closed. If no
        // client ever connects, the wait ends with the ten seconds allowed for the first
        // connection.
        thread_.join();
        ::close(fd_);
    }
    int Port() const { return port_; }

private:
    void Serve()
    {
        // One connection is served and then the thread ends. The time limit keeps a client that
        // never comes from blocking the destructor for good.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        // the request: its head, then as many bytes as it announces
        std::string in;
        char buf[65536];
        // npos means that the head is not complete yet. Once it is known, this holds the size of
        // the whole request.
        size_t want = std::string::npos;
        // The request may arrive in pieces of arbitrary size, so reading goes on until the
        // announced length is reached. The counter and the five seconds for each wait bound the
        // loop if the client stalls.
        for (int guard = 0; guard < 10000 && (want == std::string::npos || in.size() < want); ++guard) {
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 5000) != 1)
                break;
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, static_cast<size_t>(n));
            const size_t head = in.find("\r\n\r\n");
            if (head != std::string::npos && want == std::string::npos) {
                const HttpRequest r = parseRequest(in.substr(0, head + 4));
                // The body starts after the four bytes of the blank line. With the end of the head
                // at 200 and a length of 1000, reading stops at 1204 bytes. A missing header
                // counts as a body of no bytes.
                want = head + 4 + std::stoul(r.header("Content-Length").empty() ? "0" : r.header("Content-Length"));
            }
        }
        // The first record opens the message and carries the envelope; the second closes it and
        // carries the file. Both flags are needed for the client to accept the message as
        // complete.
        std::string first = dimeRecord(kMB, kTnfUri, "", kEnvelopeType, envelope_);
        std::string header = dimeRecord(kME, kTnfMedia, id_, kOctetStream, "");
        // built without data: its length is patched in, the data follows as it is made
        header[8] = static_cast<char>(size_ >> 24);
        // The length is big-endian, with the highest byte first. The 96 MiB of the memory test are
        // 0x06000000 and are stored as 06 00 00 00.
        header[9] = static_cast<char>((size_ >> 16) & 0xFF);
        header[10] = static_cast<char>((size_ >> 8) & 0xFF);
        header[11] = static_cast<char>(size_ & 0xFF);
        // DIME fills the data up to a multiple of four bytes. A remainder of 1 needs three bytes;
        // the outer modulo turns the 4 that a remainder of 0 would give into none.
        const size_t pad = (4 - size_ % 4) % 4;
        // The length has to be sent before the data exists, so it is added up from the parts,
        // padding included.
        const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/dime\r\nContent-Length: " +
                                 std::to_string(first.size() + header.size() + size_ + pad) + "\r\n\r\n";
        const std::string start = head + first + header;
        bool ok = sendAll(c, start.data(), start.size());
        // From one buffer: no allocation per block (a sanitizer's quarantine would count them all).
        for (size_t at = 0; ok && at < size_; at += sizeof buf) {
            // The last block may be shorter than the buffer. The pattern continues from the
            // absolute offset, so the blocks join to the same bytes that the reading side
            // computes.
            const size_t n = std::min(sizeof buf, size_ - at);
            for (size_t i = 0; i < n; ++i)
                buf[i] = patternByte(at + i);
            ok = sendAll(c, buf, n);
        }
        if (ok)
            sendAll(c, "\0\0\0", pad);
        ::shutdown(c, SHUT_WR);
        // The writing side is already shut, so the client sees the end. Closing while input is
        // still unread can reset the connection and take the tail of the answer with it, so
        // remaining input is read away first.
        for (int guard = 0; guard < 100; ++guard) { // until the client has closed
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 100) != 1 || ::recv(c, buf, sizeof buf, 0) <= 0)
                break;
        }
        ::close(c);
    }
    static bool sendAll(int fd, const char *p, size_t n)
    {
        // A send may take just part of the data, so the rest is offered again. The flag turns a
        // connection closed by the client into an error; otherwise the signal would end the
        // process.
        while (n) {
            const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    std::string envelope_, id_;
    size_t size_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The key includes its colon, as in "VmRSS:". The number after it is read past the blanks and ends
// before the unit. A key that is not found gives -1, which the test catches by demanding a
// positive start value.
long statusKiB(const char *key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (!line.compare(0, std::strlen(key), key))
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

TEST(TransferMemory, ALargeDownloadStreamsToDisk)
{
    // Four times the growth that the test allows, so a client that held the whole file in memory
    // could not stay below the limit.
    const size_t size = 96u << 20;
    TempDir dir;
    const DownloadRow &row = downloadRows()[0];
    // The server runs in this same process and its memory counts too. That is why it makes the
    // data block by block in one buffer.
    StreamingServer server(fileAnswerEnvelope(row, "<file href=\"cid:big\"/>"), "cid:big", size);
    LocalSession session("http://127.0.0.1:" + std::to_string(server.Port()), 7);
    // Peak resident size from here on: the kernel's high-water mark, reset
    // here (Linux 4.0 on); where it cannot be reset, the resident size is
    // sampled every millisecond instead.
    bool reset = false;
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        // A refused write shows in the stream's state only once the buffer has gone out, so it is
        // flushed before the state is read.
        clear.flush();
        reset = static_cast<bool>(clear);
    }
    // Taken after the server and the session exist, so their cost is part of the base and the
    // difference is that of the download.
    const long before = statusKiB("VmRSS:");
    std::atomic<bool> done{false};
    // Starts at the base value, so the difference is zero and not negative if no sample is higher.
    std::atomic<long> sampled{before};
    std::thread sampler;
    if (!reset)
        sampler = std::thread([&] {
            while (!done) {
                // One thread writes this value and the test reads it after joining that thread, so
                // loading and storing in two steps loses nothing.
                sampled = std::max(sampled.load(), statusKiB("VmRSS:"));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    const QVResult got = QVGetJobOutputFile_DIME(session.Handle(), "J1", (dir / "big.pdf").c_str());
    // The sampler is stopped and joined before the first ASSERT, which may leave the function:
    // destroying a thread that is still joinable ends the program.
    done = true;
    if (sampler.joinable())
        sampler.join();
    ASSERT_EQ(got, QV_OK);
    const long peak = reset ? statusKiB("VmHWM:") : sampled.load();
    // A missing entry in the status file would give -1 here and make the difference meaningless.
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, 24 * 1024) << "KiB more at the peak than before the download"
                                        << (reset ? "" : " (sampled)");

    struct stat st;
    ASSERT_EQ(::stat((dir / "big.pdf").c_str(), &st), 0);
    EXPECT_EQ(static_cast<size_t>(st.st_size), size);
    std::ifstream in(dir / "big.pdf", std::ios::binary);
    std::vector<char> buf(1 << 20);
    size_t at = 0, wrong = 0;
    // The last read usually fills only part of the buffer and puts the stream into a failed state,
    // so the count of bytes read decides whether there is still something to compare.
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i, ++at)
            wrong += buf[static_cast<size_t>(i)] != patternByte(at);
    }
    EXPECT_EQ(at, size);
    EXPECT_EQ(wrong, 0u);
}

#endif

// ---- uploads to the staging area ------------------------------------------------------------------

std::string stagingAnswer(const char *path)
{
    return pathAnswer("DimeFileUpload", path);
}

TEST_F(Transfer, StagingUploadIsOneDimeMessageRecordByRecord)
{
    // empty, shorter than a padding step, exact steps, past one buffer
    for (size_t size : {0, 1, 3, 4, 5, 70001}) {
        // The sizes 1, 3 and 5 need padding, while 0 and 4 need none. An empty file must still
        // travel as an attachment and not be left out.
        SCOPED_TRACE(size);
        const std::string data = pattern(size);
        writeFile(dir_ / "web.xml", data);
        // The export makes two calls in turn: the upload, whose answer names the path on the
        // server, and then the setting of that path for the job.
        peer_.push(stagingAnswer("D:\\staging\\web.xml"));
        peer_.push(resultAnswer("SetWebDataForJob", 1));
        ASSERT_EQ(QVSetWorkflowDataForJob_DIME(h_, "J1", (dir_ / "web.xml").c_str()), QV_OK);
        const auto sent = Sent();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_TRUE(sent[0].rfind("POST / HTTP/1.0\r\n", 0) == 0);
        const std::string children = checkDimeUpload(sent[0], "DimeFileUpload", data);
        // The job id in the upload is not J1 but the name of a staging folder that the client
        // makes up, so it can be checked by its form and not by its value.
        const std::string prefix = serialize({Str("name", "web.xml")}) + "<jobid xsi:type=\"xsd:string\">";
        ASSERT_EQ(children.compare(0, prefix.size(), prefix), 0) << children;
        const std::string staging = children.substr(prefix.size(), children.find('<', prefix.size()) - prefix.size());
        // Upper-case hexadecimal digits and nothing else, so the name is valid as a folder name
        // wherever the server runs.
        EXPECT_EQ(staging.find_first_not_of("0123456789ABCDEF"), std::string::npos) << staging;
        EXPECT_GE(staging.size(), 11u);
        // Putting the request together again from its checked parts shows that no further child
        // was sent, the session number included.
        EXPECT_EQ(children, prefix + staging + "</jobid><file href=\"cid:id1\"/>");
        // Now the caller's own job id and session appear, along with the server's path exactly as
        // the upload's answer gave it.
        EXPECT_EQ(childrenOf(sent[1], "SetWebDataForJob"),
                  serialize({kSession7, Str("pszJobID", "J1"), Str("pszWebDataFile", "D:\\staging\\web.xml")}));
        ExpectHooksPutBack();
        Forget();
    }
    EXPECT_EQ(trace_.Text(), "");
}

TEST_F(Transfer, EveryStagingUploadHasAFreshFolder)
{
    writeFile(dir_ / "web.xml", "x");
    std::vector<std::string> folders;
    // The same file, the same job and the same session twice, so a name derived from these alone
    // would come out equal.
    for (int i = 0; i < 2; ++i) {
        peer_.push(stagingAnswer("S"));
        peer_.push(resultAnswer("SetWebDataForJob", 1));
        ASSERT_EQ(QVSetWorkflowDataForJob_DIME(h_, "J1", (dir_ / "web.xml").c_str()), QV_OK);
        // The first record of the message is the envelope; the file's record follows it and is of
        // no interest here.
        const std::string children = childrenIn(dimeRequest(Sent()[0]).records.at(0).data, "DimeFileUpload");
        const size_t b = children.find("<jobid"), e = children.find("</jobid>");
        folders.push_back(children.substr(b, e - b));
        Forget();
    }
    EXPECT_NE(folders[0], folders[1]);
}

TEST_F(Transfer, SetWebDataByUploadResults)
{
    writeFile(dir_ / "web.xml", "<web/>");
    fs::create_directory(dir_ / "folder");
    // The same limit as for a path returned to the caller: 519 characters fit and 520 are refused,
    // although here the path is only passed on to the next call.
    const std::string path519(519, 'p'), path520(520, 'p');
    struct Case {
        const char *what;
        std::string local;
        // One answer for each expected call. A call too many finds no answer, and a call too few
        // leaves one over, which is checked below.
        std::vector<std::string> replies;
        QVResult expected;
        std::vector<std::string> ops;
        // A refused call leaves a trace line. A path that is missing or too long and a file that
        // cannot be sent are failures found on this side and leave none.
        bool traced;
    } cases[] = {
        {"done",
         dir_ / "web.xml",
         {stagingAnswer("S:/w"), resultAnswer("SetWebDataForJob", 0)},
         QV_OK,
         {"DimeFileUpload", "SetWebDataForJob"},
         false},
        {"519-byte server path",
         dir_ / "web.xml",
         {stagingAnswer(path519.c_str()), resultAnswer("SetWebDataForJob", 1)},
         QV_OK,
         {"DimeFileUpload", "SetWebDataForJob"},
         false},
        {"upload refused", dir_ / "web.xml", {kFault}, QV_ERR_FAILED, {"DimeFileUpload"}, true},
        {"no server path", dir_ / "web.xml", {stagingAnswer(nullptr)}, QV_ERR_FAILED, {"DimeFileUpload"}, false},
        {"empty server path", dir_ / "web.xml", {stagingAnswer("")}, QV_ERR_FAILED, {"DimeFileUpload"}, false},
        {"520-byte server path",
         dir_ / "web.xml",
         {stagingAnswer(path520.c_str())},
         QV_ERR_FAILED,
         {"DimeFileUpload"},
         false},
        {"setting refused",
         dir_ / "web.xml",
         {stagingAnswer("S:/w"), kFault},
         QV_ERR_FAILED,
         {"DimeFileUpload", "SetWebDataForJob"},
         true},
        {"a directory cannot be sent", dir_ / "folder", {}, QV_ERR_FAILED, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &r : c.replies)
            peer_.push(r);
        EXPECT_EQ(QVSetWorkflowDataForJob_DIME(h_, "J1", c.local.c_str()), c.expected);
        // In the cases without a usable server path the second call must not be made, or the job
        // would be pointed at nothing.
        EXPECT_EQ(operationsOf(Sent()), c.ops);
        EXPECT_EQ(trace_.Text(), c.traced ? TraceRecorder::Lines("QVSetWorkflowDataForJob_DIME") : "");
        EXPECT_EQ(peer_.pendingReplies(), 0u);
        // The local file has to be closed on the failing ways out as well; here the ways are
        // walked one by one.
        EXPECT_EQ(descriptorsOn(c.local), 0u);
        ExpectHooksPutBack();
        Forget();
    }
}

#ifndef _WIN32 // POSIX only
TEST_F(Transfer, AFileThatCannotBeReadSendsNothing)
{
    // Root reads any file: as root the call is made by a child that is not.
    ASSERT_TRUE(MakeTraversable(dir_.Path().c_str()));
    // The file exists and can be found by name but not opened, so the failure comes from the open
    // and not from the check for existence.
    const std::string locked = dir_ / "locked.xml";
    writeFile(locked, "x");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    // Counted before the call, since a connection that is made and dropped without a request would
    // not show in the list of requests.
    const size_t connections = peer_.connectionCount();
    // Where the call runs in a child, its memory is its own and only its result comes back. The
    // peer's counters in this process still show whether it has connected.
    EXPECT_EQ(RunUnprivileged([&] { return QVSetWorkflowDataForJob_DIME(h_, "J1", locked.c_str()); }), QV_ERR_FAILED);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(peer_.connectionCount(), connections);
}

#endif

TEST_F(Transfer, FilesOf2GiBOrMoreAreNotSent)
{
    writeFile(dir_ / "huge", "");
    // INT_MAX + 1 is exactly 2 GiB, the smallest size refused. The cast comes before the addition,
    // which would otherwise overflow an int. The file takes no real disk space.
    fs::resize_file(dir_ / "huge", static_cast<std::uintmax_t>(INT_MAX) + 1); // sparse
    EXPECT_EQ(QVSetWorkflowDataForJob_DIME(h_, "J1", (dir_ / "huge").c_str()), QV_ERR_FAILED);
    EXPECT_TRUE(Sent().empty());
    // The size can be refused after the file has been opened, and it must not stay open then.
    EXPECT_EQ(descriptorsOn(dir_ / "huge"), 0u);
}

TEST_F(Transfer, UploadReportsProgressUpToTheSize)
{
    Reports reports;
    ASSERT_EQ(QVSetProgressCallback(h_, &Reports::Record, &reports), QV_OK);
    const std::string data = pattern(3 * 1024 * 1024 + 777);
    // The size of the local file is known before sending, so the reports carry the true total from
    // the start, as for an unchunked download.
    writeFile(dir_ / "web.xml", data);
    peer_.push(stagingAnswer("S"));
    peer_.push(resultAnswer("SetWebDataForJob", 1));
    ASSERT_EQ(QVSetWorkflowDataForJob_DIME(h_, "J1", (dir_ / "web.xml").c_str()), QV_OK);
    reports.Check(static_cast<long long>(data.size()), static_cast<long long>(data.size()), 3);
}

TEST_F(Transfer, AFileThatShrinksWhileSentFailsTheUpload)
{
    // The file is cut to nothing at the first progress report: the runtime
    // then has fewer bytes than it announced.
    const std::string path = dir_ / "web.xml";
    writeFile(path, pattern(3 * 1024 * 1024));
    Reports reports;
    // Carries a failure of the cutting itself out of the callback, where it is turned into a
    // message below. Without it the test might blame the upload for a file that never shrank.
    std::error_code cut;
    reports.onReport = [&](long long) {
        // Cuts once: after the first report the size is already zero, and after an error nothing
        // more is tried.
        if (fs::file_size(path, cut) != 0 && !cut)
            fs::resize_file(path, 0, cut);
    };
    ASSERT_EQ(QVSetProgressCallback(h_, &Reports::Record, &reports), QV_OK);
    // One answer is enough, because the second call must not be made.
    peer_.push(stagingAnswer("S"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QVSetWorkflowDataForJob_DIME(h_, "J1", path.c_str()), QV_ERR_FAILED);
    EXPECT_FALSE(cut) << "the file could not be cut: " << cut.message();
    // The upload has to fail as soon as the bytes run out. A client that left the connection open
    // would sit until the other side gave up, and the result alone would not show that.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)); // not the peer's timeout
    EXPECT_EQ(trace_.Text(), TraceRecorder::Lines("QVSetWorkflowDataForJob_DIME"));
    // The loop accepts an empty list as well, since the peer need not have seen a complete request
    // from an upload that broke off.
    for (const std::string &r : Sent())
        EXPECT_EQ(operationOf(r), "DimeFileUpload"); // SetWebDataForJob never went out
    EXPECT_EQ(descriptorsOn(path), 0u);
}

TEST(TransferNoServer, NoDescriptorIsLeftWhenTheConnectionIsRefused)
{
    TempDir dir;
    writeFile(dir / "web.xml", pattern(5000));
    LocalSession session("http://127.0.0.1:" + std::to_string(closedPort()), 7);
    TraceRecorder trace;
    // The total count notices a socket left open just as well as a file. The check by name then
    // says whether it was the file.
    const size_t before = openDescriptors().size();
    // Repeated, so that a descriptor lost in each call adds up and is not mistaken for something
    // opened once and kept.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(QVSetWorkflowDataForJob_DIME(session.Handle(), "J1", (dir / "web.xml").c_str()), QV_ERR_FAILED);
    EXPECT_EQ(openDescriptors().size(), before);
    EXPECT_EQ(descriptorsOn(dir / "web.xml"), 0u);
    EXPECT_EQ(trace.Text(), TraceRecorder::Lines("QVSetWorkflowDataForJob_DIME", 3));
}

// ---- the upload service at port 18083 --------------------------------------------------------------

// Which relay each connection came to, in order: every call makes a
// connection of its own, so this is the order of the calls.
class CallLog {
public:
    // Called from the threads of two relays and read by the test, hence the lock around each
    // access.
    void Add(const std::string &name)
    {
        std::lock_guard<std::mutex> hold(lock_);
        names_.push_back(name);
    }
    std::vector<std::string> Names() const
    {
        // Returns a copy made under the lock, so the test can compare it while a relay is still
        // running.
        std::lock_guard<std::mutex> hold(lock_);
        return names_;
    }
    // Used after the session has been opened, to take the connections of that open out of the
    // order a test looks at.
    void Clear()
    {
        std::lock_guard<std::mutex> hold(lock_);
        names_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> names_;
};

// Forwards the connections made to host:<port> (0: any free port) to a
// scripted peer on host:<target>, one at a time; stops listening after
// `limit` connections.
class Relay {
public:
    // The listener and the scripted peer behind it share the host, so a session that knows only
    // the host and the fixed port reaches the peer through this relay.
    Relay(const std::string &host, int port, int target, std::string name, CallLog &log, size_t limit = SIZE_MAX)
        : target_(target), name_(std::move(name)), log_(log), limit_(limit)
    {
        ::inet_pton(AF_INET, host.c_str(), &host_);
        fd_ = platform::NewStreamSocket(false);
        // The tests bind the same fixed port one after another. Without address reuse, connections
        // of an earlier test that are still being wound up could keep the next bind from working.
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on), sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr = host_;
        a.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) || ::listen(fd_, 8) ||
            ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len)) {
            // A constructor cannot use ASSERT, so a failure leaves the port at 0 and starts no
            // thread. Listening() then gives false and the fixture stops with a message.
            platform::CloseSocket(fd_);
            fd_ = platform::kNoSocket;
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~Relay()
    {
        // The flag first, then the join, then the socket: Run may itself close the listener and
        // reset the field, so it must have ended before the field is read here.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ != platform::kNoSocket)
            platform::CloseSocket(fd_);
    }
    bool Listening() const { return port_ != 0; }
    int Port() const { return port_; }

private:
    void Run()
    {
        // The loop ends on request or after the last permitted connection. The short poll below it
        // makes sure that the flag is looked at about every 20 ms.
        for (size_t accepted = 0; !stop_ && accepted < limit_;) {
            platform::PollEntry p{fd_, POLLIN, 0};
            if (platform::Poll(&p, 1, 20) != 1)
                continue;
            const platform::Socket client = ::accept(fd_, nullptr, nullptr);
            if (client == platform::kNoSocket)
                continue;
            // The listener goes before the last connection is served, so a client that tries again
            // right after it is refused and not left waiting in the queue. Resetting the field
            // keeps the destructor from closing it twice.
            if (++accepted == limit_) { // later connections are refused
                platform::CloseSocket(fd_);
                fd_ = platform::kNoSocket;
            }
            // Entered before a byte is passed on. The client cannot have its answer yet, so once
            // an export has returned, its connections are already in the log.
            log_.Add(name_);
            // Served to the end before the next accept, so the log's order is also the order in
            // which the calls were carried out.
            Pump(client);
            platform::CloseSocket(client);
        }
    }
    void Pump(platform::Socket client)
    {
        const platform::Socket server = platform::NewStreamSocket(false);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr = host_;
        a.sin_port = htons(static_cast<uint16_t>(target_));
        // The caller closes the client's socket in any case, so here just the new one has to be
        // given back.
        if (::connect(server, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            platform::CloseSocket(server);
            return;
        }
        // Each direction ends on its own. A client may finish sending and still wait for the
        // answer, so the first end of data must not close the whole connection.
        bool up = true, down = true;
        char buf[65536];
        // Bounds a connection that neither side ends, so that a test fails instead of hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((up || down) && !stop_ && std::chrono::steady_clock::now() < deadline) {
            // A direction that has ended asks for no further input; otherwise its end of data
            // would be reported again at each turn.
            platform::PollEntry p[2] = {{client, static_cast<short>(up ? POLLIN : 0), 0},
                                        {server, static_cast<short>(down ? POLLIN : 0), 0}};
            if (platform::Poll(p, 2, 20) <= 0)
                continue;
            // Tested for any event and not just for input, so an error or a hang-up also leads to
            // the recv, whose result then ends the direction.
            if (up && p[0].revents) {
                const long n = ::recv(client, buf, sizeof buf, 0);
                // An end of data and a failed send are treated alike: the direction is finished,
                // and the other side is told by shutting its writing half.
                if (n <= 0 || !sendAll(server, buf, static_cast<size_t>(n))) {
                    up = false;
                    ::shutdown(server, platform::kShutWrite);
                }
            }
            // The same in the other direction. The loop goes on until both are done, so the last
            // part of an answer is not lost when the client's side ends first.
            if (down && p[1].revents) {
                const long n = ::recv(server, buf, sizeof buf, 0);
                if (n <= 0 || !sendAll(client, buf, static_cast<size_t>(n))) {
                    down = false;
                    ::shutdown(client, platform::kShutWrite);
                }
            }
        }
        platform::CloseSocket(server);
    }
    static bool sendAll(platform::Socket fd, const char *p, size_t n)
    {
        while (n) {
            // The amount accepted may be less than offered, so the pointer moves on and the rest
            // is sent again. A closed connection gives an error and must not raise a signal that
            // ends the test.
            const long w = ::send(fd, p, static_cast<int>(n), platform::kSendNoSignal);
            if (w <= 0)
                return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    in_addr host_{};
    platform::Socket fd_ = platform::kNoSocket;
    int port_ = 0;
    int target_;
    std::string name_;
    CallLog &log_;
    // With SIZE_MAX there is no limit in practice; a small number makes a service that disappears
    // in the middle of an export.
    size_t limit_;
    // Atomic because the destructor sets it from the test's thread while the relay's thread reads
    // it in both of its loops.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::string withPortAnswer(const char *path)
{
    return pathAnswer("DimeFileUpload-WithPort", path);
}

// Two relays stand before two scripted peers, one for the server of the session and one for the
// upload service on the same host. The log shows which was called when, and the peers show what
// was sent.
class UploadService : public ::testing::Test {
protected:
    void SetUp() override { Start(false); }
    void TearDown() override
    {
        // The handle is still null if Start stopped early. Otherwise closing is a call of its own
        // and needs an answer queued before it.
        if (h_) {
            caller_.push(resultAnswer("closeSession", 1));
            QVCloseSession(h_);
        }
        // The account is set without a session handle and so applies beyond this session. It is
        // put back so that the next test starts with the default.
        QVSetUploadAccount(nullptr, nullptr);
    }
    // Ends at its first failed ASSERT but cannot stop the test that called it, so tests that call
    // it themselves look at HasFatalFailure afterwards.
    void Start(bool copyPerCall, size_t uploadConnections = SIZE_MAX)
    {
        ASSERT_FALSE(host_.empty()) << "no loopback address with port " << qv::kUploadServicePort << " free";
        // The port is fixed because the client chooses it by itself; the session's address
        // supplies only the host. The session's own relay below may take a free port.
        uploadRelay_.reset(new Relay(host_, qv::kUploadServicePort, upload_.port(), "upload", log_, uploadConnections));
        ASSERT_TRUE(uploadRelay_->Listening()) << "port " << qv::kUploadServicePort << " of " << host_ << " is taken";
        callerRelay_.reset(new Relay(host_, 0, caller_.port(), "caller", log_));
        // Opening takes two calls, one for the version and one for the login, which gives session
        // 7.
        caller_.push(versionAnswer());
        caller_.push(loginAnswer(7));
        const std::string server = host_ + ":" + std::to_string(callerRelay_->Port());
        ASSERT_EQ(QVOpenSession(server.c_str(), "user", "pw", "deutsch", &h_, false, copyPerCall), QV_OK);
        log_.Clear();
        trace_.Clear();
        // Skips the two requests of the open, so the first CallerSent() of a test returns just
        // what the test itself caused.
        callerSeen_ = 2;
    }
    // The upload service's whole script: open, the upload's answer, close.
    void ScriptUpload(const std::string &uploadAnswer)
    {
        // The answers are used in the order they are pushed. The login gives 31 and not 7, so a
        // request that carried the wrong session would be noticed.
        upload_.push(versionAnswer());
        upload_.push(loginAnswer(31));
        upload_.push(uploadAnswer);
        upload_.push(resultAnswer("closeSession", 1));
    }
    std::vector<std::string> CallerSent()
    {
        // Returns what has come in since the previous call and moves the mark on. A test that
        // skips a call gets those requests mixed into the next result.
        const auto all = caller_.requests();
        std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(callerSeen_), all.end());
        callerSeen_ = all.size();
        return sent;
    }
    std::vector<std::string> UploadSent()
    {
        const auto all = upload_.requests();
        std::vector<std::string> sent(all.begin() + static_cast<std::ptrdiff_t>(uploadSeen_), all.end());
        uploadSeen_ = all.size();
        return sent;
    }
    // Returns the full path, ready to be passed to an export.
    std::string File(const std::string &name, const std::string &data)
    {
        writeFile(dir_ / name, data);
        return dir_ / name;
    }

    // The test's own loopback address: the session's host, so the upload
    // service's too; everything of the test listens there.
    const std::string host_ = LoopbackHostForThisTest(qv::kUploadServicePort);
    // Declared first, gone last: the relays use them until they are joined.
    ScriptedPeer caller_{host_.empty() ? "127.0.0.1" : host_}, upload_{host_.empty() ? "127.0.0.1" : host_};
    // The relays keep a reference to this, so it has to be declared before them and thus be
    // destroyed after them.
    CallLog log_;
    std::unique_ptr<Relay> uploadRelay_, callerRelay_;
    QVSessionHandle h_ = nullptr;
    // Marks how far each peer's list has been read. The lists themselves only grow.
    size_t callerSeen_ = 0, uploadSeen_ = 0;
    TraceRecorder trace_;
    TempDir dir_;
};

TEST_F(UploadService, OrderOfTheCallsAndWhereEachGoes)
{
    // 10007 leaves a remainder of 3 when divided by four, so the attachment ends with one byte of
    // padding.
    const std::string data = pattern(10007);
    const std::string path = File("report.pdf", data);
    ScriptUpload(withPortAnswer("D:\\upload\\J1\\report.pdf"));
    caller_.push(resultAnswer("addFilesToJobfromMIS", 1));
    ASSERT_EQ(QVAddFilesToQuarveJob_DIME(h_, "J1", path.c_str(), 1, &gReserved), QV_OK);

    // Four connections to the upload service and then one to the server: the upload session is
    // closed before the file is added to the job.
    EXPECT_EQ(log_.Names(), (std::vector<std::string>{"upload", "upload", "upload", "upload", "caller"}));
    const auto up = UploadSent();
    ASSERT_EQ(operationsOf(up), (std::vector<std::string>{"getQVSoapServerVer", "openSession",
                                                          "DimeFileUpload-WithPort", "closeSession"}));
    for (const std::string &r : up)
        EXPECT_EQ(parseRequest(r).header("Host"), host_ + ":18083");
    // Without another account the client logs in as guest with an empty password. The language is
    // taken from the caller's session and is not a default.
    EXPECT_EQ(childrenOf(up[1], "openSession"),
              serialize({Str("userName", "guest"), Str("passwd", ""), Str("UILanguage", "deutsch")}));
    // Here the job id itself is sent along, unlike the staging upload, which sends the name of a
    // made-up folder.
    EXPECT_EQ(checkDimeUpload(up[2], "DimeFileUpload-WithPort", data),
              serialize({Str("name", "report.pdf"), Str("jobid", "J1")}) + "<file href=\"cid:id1\"/>");
    // The session that is closed is the one the upload service opened, 31. Closing 7 would log out
    // the caller.
    EXPECT_EQ(childrenOf(up[3], "closeSession"), serialize({Int("session", 31)}));
    const auto added = CallerSent();
    ASSERT_EQ(added.size(), 1u);
    // The server is given the path that the upload's answer named. The local path means nothing to
    // it.
    EXPECT_EQ(childrenOf(added[0], "addFilesToJobfromMIS"),
              serialize({kSession7, Str("jobID", "J1"), Str("file", "D:\\upload\\J1\\report.pdf"),
                         FileType("eQV-EXECUTABLE")}));
    EXPECT_EQ(trace_.Text(), "");
    EXPECT_EQ(descriptorsOn(path), 0u);
}

TEST_F(UploadService, TheAccountCanBeChangedAndIsNeverTraced)
{
    ASSERT_EQ(QVSetUploadAccount("uploader", "s3cret"), QV_OK);
    const std::string path = File("a.pdf", "a");
    upload_.push(versionAnswer());
    upload_.push(loginAnswer(31));
    // The refusal makes sure that a trace line is written. With an empty trace, the search for the
    // password would prove nothing.
    upload_.push(kFault);
    upload_.push(resultAnswer("closeSession", 1));
    // The failure is that of the upload, so the login with the new account must have gone through
    // before it.
    EXPECT_EQ(QVAddFilesToQuarveJob_DIME(h_, "J1", path.c_str(), 1, &gReserved), QV_ERR_CALL);
    EXPECT_EQ(childrenOf(UploadSent()[1], "openSession"),
              serialize({Str("userName", "uploader"), Str("passwd", "s3cret"), Str("UILanguage", "deutsch")}));
    EXPECT_EQ(trace_.Text().find("s3cret"), std::string::npos);
}

TEST_F(UploadService, TheUploadSessionIsClosedOnEveryPathOnceOpened)
{
    fs::create_directory(dir_ / "folder");
    const std::string file = File("a.pdf", "abc");
    const std::string huge = File("huge", "");
    fs::resize_file(huge, static_cast<std::uintmax_t>(INT_MAX) + 1); // sparse
    // The three lists are the ways an upload can go: stopped by the login, closed without sending,
    // or complete. The session is closed in each case where the login succeeded.
    const std::vector<std::string> opened = {"getQVSoapServerVer", "openSession"};
    const std::vector<std::string> closedWithout = {"getQVSoapServerVer", "openSession", "closeSession"};
    const std::vector<std::string> all = {"getQVSoapServerVer", "openSession", "DimeFileUpload-WithPort",
                                          "closeSession"};
    struct Case {
        const char *what;
        std::string local;
        // Two scripts, because the add goes to the caller's server and not to the upload service.
        // An empty one says that no call may arrive there.
        std::vector<std::string> uploadReplies, callerReplies;
        QVResult expected;
        std::vector<std::string> uploadOps;
        bool added;
        // Kept as text, since the name in the line varies: a refused logout is traced as
        // QVCloseSession although the export itself succeeds.
        std::string traced;
    } cases[] = {
        {"upload refused",
         file,
         {versionAnswer(), loginAnswer(31), kFault, resultAnswer("closeSession", 1)},
         {},
         QV_ERR_CALL,
         all,
         false,
         TraceRecorder::Lines("QVAddFilesToQuarveJob_DIME")},
        {"missing file",
         dir_ / "missing.pdf",
         {versionAnswer(), loginAnswer(31), resultAnswer("closeSession", 1)},
         {},
         QV_ERR_FAILED,
         closedWithout,
         false,
         ""},
        {"a directory",
         dir_ / "folder",
         {versionAnswer(), loginAnswer(31), resultAnswer("closeSession", 1)},
         {},
         QV_ERR_FAILED,
         closedWithout,
         false,
         ""},
        {"2 GiB",
         huge,
         {versionAnswer(), loginAnswer(31), resultAnswer("closeSession", 1)},
         {},
         QV_ERR_FAILED,
         closedWithout,
         false,
         ""},
        {"add refused",
         file,
         {versionAnswer(), loginAnswer(31), withPortAnswer("S:/a.pdf"), resultAnswer("closeSession", 1)},
         {kFault},
         QV_ERR_CALL,
         all,
         true,
         TraceRecorder::Lines("QVAddFilesToQuarveJob_DIME")},
        {"add result 0",
         file,
         {versionAnswer(), loginAnswer(31), withPortAnswer("S:/a.pdf"), resultAnswer("closeSession", 1)},
         {resultAnswer("addFilesToJobfromMIS", 0)},
         QV_ERR_FAILED,
         all,
         true,
         ""},
        {"logout refused: ignored",
         file,
         {versionAnswer(), loginAnswer(31), withPortAnswer("S:/a.pdf"), kFault},
         {resultAnswer("addFilesToJobfromMIS", 1)},
         QV_OK,
         all,
         true,
         TraceRecorder::Lines("QVCloseSession")},
        {"login refused: the open's result",
         file,
         {versionAnswer(), loginAnswer(0)},
         {},
         QV_ERR_LOGIN,
         opened,
         false,
         ""},
        {"old upload service: the open's result",
         file,
         {versionAnswer("1.9")},
         {},
         QV_ERR_VERSION,
         {"getQVSoapServerVer"},
         false,
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &r : c.uploadReplies)
            upload_.push(r);
        for (const std::string &r : c.callerReplies)
            caller_.push(r);
        // A missing file, a folder and a file too large are noticed only after the login, so these
        // cases expect an open and a close with no upload between them.
        EXPECT_EQ(QVAddFilesToQuarveJob_DIME(h_, "J1", c.local.c_str(), 1, &gReserved), c.expected);
        EXPECT_EQ(operationsOf(UploadSent()), c.uploadOps);
        const auto added = CallerSent();
        // The add may be sent only after an upload that gave an answer; otherwise the job would
        // refer to a file the server never received.
        EXPECT_EQ(added.size(), c.added ? 1u : 0u);
        EXPECT_EQ(trace_.Text(), c.traced);
        // Nothing left over in either script means that the calls expected to be made were in fact
        // made.
        EXPECT_EQ(upload_.pendingReplies() + caller_.pendingReplies(), 0u);
        EXPECT_EQ(descriptorsOn(c.local), 0u);
        trace_.Clear();
    }
}

TEST_F(UploadService, NameAndTypeOfTheTwoForms)
{
#ifdef _WIN32
    // '\\' separates folders here too: a file b.pdf in a folder "in\a"
    fs::create_directories(dir_ / "in/a");
    const std::string mixed = dir_ / "in/a\\b.pdf";
#else
    fs::create_directory(dir_ / "C:\\in");
    // Two separators in one name show which of them count. On POSIX the backslash is an ordinary
    // character, so the upload's name is everything after the slash, "a\b.pdf", and the folder has
    // to exist under its odd name.
    const std::string mixed = dir_ / "C:\\in/a\\b.pdf"; // a file "a\b.pdf" in a folder "C:\in"
#endif
    writeFile(mixed, "mixed");
    struct Case {
        const char *what;
        // The calls refer to the path and the handle of this test, so they may run only while both
        // exist.
        std::function<QVResult()> call;
        std::string name;
        // An actual name turns the type into informative, whatever type the caller passed. Without
        // one, null or empty, the caller's type is kept.
        const char *type;
        std::string traced;
    } cases[] = {
        {"DIME: the upload base name",
         [&] { return QVAddFilesToQuarveJob_DIME(h_, "J1", mixed.c_str(), 1, &gReserved); }, "a\\b.pdf",
         "eQV-EXECUTABLE", "QVAddFilesToQuarveJob_DIME"},
        {"DIMEEx, actual name: that name, informative",
         [&] { return QVAddFilesToQuarveJob_DIMEEx(h_, "J1", mixed.c_str(), "Final.pdf", 1); }, "Final.pdf",
         "eQV-INFORMATIVE", "QVAddFilesToQuarveJob_DIMEEx"},
        {"DIMEEx, empty name: the base name and the caller's type",
         [&] { return QVAddFilesToQuarveJob_DIMEEx(h_, "J1", mixed.c_str(), "", 1); }, "a\\b.pdf", "eQV-EXECUTABLE",
         "QVAddFilesToQuarveJob_DIMEEx"},
        {"DIMEEx, null name: the base name and the caller's type",
         [&] { return QVAddFilesToQuarveJob_DIMEEx(h_, "J1", mixed.c_str(), nullptr, -1); }, "a\\b.pdf",
         "eQV-FileTypeNone", "QVAddFilesToQuarveJob_DIMEEx"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptUpload(withPortAnswer("S:/x"));
        caller_.push(resultAnswer("addFilesToJobfromMIS", 1));
        EXPECT_EQ(c.call(), QV_OK);
        const auto up = UploadSent();
        ASSERT_EQ(up.size(), 4u);
        // The name under test travels in the upload. The add request carries the server's path and
        // the type and has no child for the name.
        EXPECT_EQ(checkDimeUpload(up[2], "DimeFileUpload-WithPort", "mixed"),
                  serialize({Str("name", c.name), Str("jobid", "J1")}) + "<file href=\"cid:id1\"/>");
        const auto added = CallerSent();
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(
            childrenOf(added[0], "addFilesToJobfromMIS"),
            serialize({kSession7, Str("jobID", "J1"), Str("file", "S:/x"), {"filetype", "qv2:QVFileType", c.type}}));

        // a failed upload traces under the form's own name
        upload_.push(versionAnswer());
        upload_.push(loginAnswer(31));
        upload_.push(kFault);
        upload_.push(resultAnswer("closeSession", 1));
        // The same call a second time, now with a refused upload. The server's script stays empty,
        // since the add must not be reached.
        EXPECT_EQ(c.call(), QV_ERR_CALL);
        EXPECT_EQ(trace_.Text(), TraceRecorder::Lines(c.traced));
        // Called for its side effect: it moves the mark past the failed attempt, so the next case
        // again finds exactly four requests.
        UploadSent();
        trace_.Clear();
    }
}

TEST_F(UploadService, TheServerPathIsAddedAsItCame)
{
    // An empty file serves here, as the content does not matter, and it covers the smallest
    // attachment in passing.
    const std::string file = File("a.pdf", "");
    struct Case {
        // A missing path leaves the file element out and an empty one sends it empty, and in both
        // cases the add is still made. The staging upload treats the same two answers as failures.
        // In the last row the escaped character must come out escaped once and not twice.
        const char *path;
        std::vector<Child> children;
    } cases[] = {
        {nullptr, {kSession7, Str("jobID", "J1"), FileType("eQV-EXECUTABLE")}},
        {"", {kSession7, Str("jobID", "J1"), Str("file", ""), FileType("eQV-EXECUTABLE")}},
        {"\\\\srv\\in\\&amp;a.pdf",
         {kSession7, Str("jobID", "J1"), Str("file", "\\\\srv\\in\\&amp;a.pdf"), FileType("eQV-EXECUTABLE")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(none)");
        ScriptUpload(withPortAnswer(c.path));
        caller_.push(resultAnswer("addFilesToJobfromMIS", 1));
        EXPECT_EQ(QVAddFilesToQuarveJob_DIME(h_, "J1", file.c_str(), 1, &gReserved), QV_OK);
        // the empty file travelled as an attachment of no bytes
        checkDimeUpload(UploadSent().at(2), "DimeFileUpload-WithPort", "");
        EXPECT_EQ(childrenOf(CallerSent().at(0), "addFilesToJobfromMIS"), serialize(c.children));
    }
}

TEST_F(UploadService, ProgressReachesTheCallersCallback)
{
    Reports reports;
    // The callback is set on the caller's session, while the file travels on a session of its own
    // that the export opens. The setting has to be carried over for the reports to arrive.
    ASSERT_EQ(QVSetProgressCallback(h_, &Reports::Record, &reports), QV_OK);
    const std::string data = pattern(2 * 1024 * 1024 + 3);
    const std::string path = File("big.pdf", data);
    ScriptUpload(withPortAnswer("S:/big.pdf"));
    caller_.push(resultAnswer("addFilesToJobfromMIS", 1));
    ASSERT_EQ(QVAddFilesToQuarveJob_DIME(h_, "J1", path.c_str(), 1, &gReserved), QV_OK);
    reports.Check(static_cast<long long>(data.size()), static_cast<long long>(data.size()), 2);
}

TEST_F(UploadService, NotListeningGivesTheOpensResult)
{
    // Destroying the relay closes its listener, and from then on connections to that port are
    // refused.
    uploadRelay_.reset(); // nothing on 18083 now
    const std::string path = File("a.pdf", "a");
    EXPECT_EQ(QVAddFilesToQuarveJob_DIME(h_, "J1", path.c_str(), 1, &gReserved), QV_ERR_CALL);
    // The connection fails in the open of the upload session, so the line bears that function's
    // name and not the export's. There is just one, so the failure is not traced a second time.
    EXPECT_EQ(trace_.Text(), TraceRecorder::Lines("QVOpenSession"));
    // The reason is the system's own text (strerror's on POSIX; on Windows
    // the system's message, whose words differ between versions and wine).
    const std::string refused = "upload service: connect " + host_ + ":18083: ";
#ifdef _WIN32
    // The text is read from the caller's handle. It names the service and its address, because the
    // caller never saw the session that failed.
    EXPECT_EQ(std::string(QVGetLastErrorText(h_)).rfind(refused, 0), 0u) << QVGetLastErrorText(h_);
    EXPECT_GT(std::string(QVGetLastErrorText(h_)).size(), refused.size()) << "a reason follows";
#else
    EXPECT_EQ(std::string(QVGetLastErrorText(h_)), refused + "Connection refused");
#endif
    // Nothing went to the server either: an upload that cannot start must not lead to an add.
    EXPECT_TRUE(CallerSent().empty());
    EXPECT_TRUE(log_.Names().empty());
}

class UploadServiceCut : public UploadService {
protected:
    // Does nothing on purpose, so each test can call Start with its own settings. The base class
    // would already have taken the fixed port.
    void SetUp() override {}
};

TEST_F(UploadServiceCut, TheFileIsClosedWhenTheUploadCannotConnect)
{
    // The upload service takes the open's two connections, then refuses.
    Start(false, 2);
    // A failed ASSERT in Start ends only Start. Without this return the test would go on with a
    // session that was never opened.
    if (HasFatalFailure())
        return;
    const std::string path = File("a.pdf", pattern(100000));
    upload_.push(versionAnswer());
    upload_.push(loginAnswer(31));
    // Taken before the call, so a descriptor that was open from the start would not be blamed on
    // the export.
    const size_t before = descriptorsOn(path);
    // The login works and the third connection is refused, which is the moment when the local file
    // may already be open.
    EXPECT_EQ(QVAddFilesToQuarveJob_DIME(h_, "J1", path.c_str(), 1, &gReserved), QV_ERR_CALL);
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(descriptorsOn(path), 0u);
    // the logout was tried too, and failed the same way
    EXPECT_EQ(trace_.Text(),
              TraceRecorder::Lines("QVCloseSession") + TraceRecorder::Lines("QVAddFilesToQuarveJob_DIME"));
    // The failed upload must end the export before the server is told of a file.
    EXPECT_TRUE(CallerSent().empty());
}

TEST_F(UploadServiceCut, TheAddTravelsOnAPrivateCopyInCopyMode)
{
    Start(true);
    if (HasFatalFailure())
        return;
    const std::string path = File("a.pdf", "a");
    // The success and the refusal run on the same session, one after the other. After the refusal
    // the session has to be as usable as before.
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "done");
        h_->soap.error = SOAP_OK;
        ScriptUpload(withPortAnswer("S:/a.pdf"));
        caller_.push(refused ? kFault : resultAnswer("addFilesToJobfromMIS", 1));
        EXPECT_EQ(QVAddFilesToQuarveJob_DIME(h_, "J1", path.c_str(), 1, &gReserved), refused ? QV_ERR_CALL : QV_OK);
        // The fault of the add belongs to the copy and goes with it. With the session's own
        // context in use, the second round would leave its error here.
        EXPECT_EQ(h_->soap.error, SOAP_OK);
        // The add was sent in both rounds, so the clean context of the refused round does not come
        // from a call that was never made.
        EXPECT_EQ(CallerSent().size(), 1u);
    }
}

} // namespace
