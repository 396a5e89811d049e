// The library as a Windows program uses it, against a qv2-sim that the
// runner (tools/windows/test.sh) started natively beside wine, in the same
// network namespace. The runner says where through the environment:
//   QV2_SIM_ADDRESS   HOST:PORT of the plain service (upload service on 18083)
//   QV2_SIM_TLS_PORT  the TLS service's port (certificate for localhost)
//   QV2_SIM_CA        the CA that signed it; QV2_SIM_OTHER_CA an unrelated one
//   QV2_SIM_PASSWORD  the demo account's password
//   QV2_SIM_STAGING   where the simulator keeps uploaded files
// Paths are as this program sees them (Z:\... under wine). Only the public
// C interface is used.
#include "test_platform.h"

#include "qv2_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace qvtest;
namespace pf = qvtest::platform;

namespace {

using Clock = std::chrono::steady_clock;

// Binary mode keeps CR LF and ^Z bytes as they are on disk. A file that cannot be opened yields an
// empty string, so a missing download shows up as a failed comparison in the caller.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is a temporary, so it is flushed and closed when the statement ends and the library
// can open the file right after the call. Existing content is replaced.
void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string join(const std::string &dir, const std::string &name)
{
    return dir + pf::kPathSeparator + name;
}

class WindowsE2e : public ::testing::Test {
protected:
    // A skip returns from here before the directory is made. The test body then does not run, but
    // TearDown still does and finds no sessions to close.
    void SetUp() override
    {
        server = pf::Env("QV2_SIM_ADDRESS");
        password = pf::Env("QV2_SIM_PASSWORD");
        if (server.empty() || password.empty())
            GTEST_SKIP() << "QV2_SIM_ADDRESS and QV2_SIM_PASSWORD are not set (tools/windows/test.sh sets them)";
        dir = pf::MakeTempDir("qv2-win-e2e");
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        // Every handle that Open recorded is closed here, so a test must not close one itself.
        // Sessions opened by calling QVOpenSession directly are not in the list and need their own
        // close.
        for (QVSessionHandle h : open)
            EXPECT_EQ(QVCloseSession(h), QV_OK);
    }
    // A failure is recorded without ending the test, and null is returned, so callers assert on
    // the handle before using it. The error text is read with a null session because a failed open
    // leaves no handle to ask.
    QVSessionHandle Open(bool copyPerCall = false)
    {
        QVSessionHandle h = nullptr;
        EXPECT_EQ(QVOpenSession(server.c_str(), "demo", password.c_str(), "", &h, false, copyPerCall), QV_OK)
            << QVGetLastErrorText(nullptr);
        if (h)
            open.push_back(h);
        return h;
    }
    std::string server, password, dir;
    std::vector<QVSessionHandle> open;
};

std::vector<std::string> jobIds(QVSessionHandle h)
{
    std::vector<std::string> ids;
    // The lambda captures nothing, so that it converts to the C callback type; the vector reaches
    // it through the user pointer. A null id is stored as an empty string, since a std::string
    // cannot be built from null.
    auto collect = [](int, const QVJobSummary *s, void *user) {
        static_cast<std::vector<std::string> *>(user)->push_back(s->jobId ? s->jobId : "");
        return 0;
    };
    EXPECT_EQ(QVListAllJobs(h, 0, 100, collect, &ids), QV_OK);
    return ids;
}

TEST_F(WindowsE2e, SessionsAndTheirLastErrors)
{
    QVSessionHandle h = Open();
    ASSERT_NE(h, nullptr);
    // This has to come before the failing opens below, which put their own text where a null
    // session's error is read.
    EXPECT_STREQ(QVGetLastErrorText(nullptr), "");

    QVSessionHandle bad = nullptr;
    EXPECT_EQ(QVOpenSession(server.c_str(), "demo", "wrong", "", &bad, false, false), QV_ERR_LOGIN);
    EXPECT_EQ(bad, nullptr);
    // nothing listens on port 1 of loopback: the system's reason, with the address
    EXPECT_EQ(QVOpenSession("127.0.0.1:1", "demo", password.c_str(), "", &bad, false, false), QV_ERR_CALL);
    const std::string refused = QVGetLastErrorText(nullptr);
    EXPECT_NE(refused.find("127.0.0.1:1"), std::string::npos) << refused;

    QVJobInfo info;
    EXPECT_EQ(QVGetJobInformation(h, "no-such-job", &info), QV_ERR_FAILED);
    // The failed call belonged to an open session, so its text is read through that handle and not
    // through null as for the failed opens.
    EXPECT_NE(std::string(QVGetLastErrorText(h)).find("server fault"), std::string::npos) << QVGetLastErrorText(h);
    EXPECT_STRNE(QVResultName(QV_ERR_CALL), "");
}

TEST_F(WindowsE2e, JobsFamily)
{
    QVSessionHandle h = Open();
    ASSERT_NE(h, nullptr);
    const std::vector<std::string> ids = jobIds(h);
    // The job used is ids[1], so two entries are the least that makes the index valid.
    ASSERT_GE(ids.size(), 2u);
    const std::string job = ids[1];

    int code = -1;
    ASSERT_EQ(QVPauseJob(h, job.c_str()), QV_OK);
    ASSERT_EQ(QVGetStatus(h, job.c_str(), &code), QV_OK);
    EXPECT_EQ(code, 11);
    ASSERT_EQ(QVResumeJob(h, job.c_str()), QV_OK);
    ASSERT_EQ(QVGetStatus(h, job.c_str(), &code), QV_OK);
    // Only leaving the paused status, 11, is required; which status a resumed job takes is left
    // open.
    EXPECT_NE(code, 11);

    QVJobInfo info;
    ASSERT_EQ(QVGetJobInformation(h, job.c_str(), &info), QV_OK);
    EXPECT_EQ(std::string(info.jobId), job);

    // The bytes are chosen to be damaged easily on the way: a lone 0xE4 is not valid UTF-8, the
    // markup characters and quotes need escaping in XML, and an XML parser turns an unescaped CR
    // LF into LF. The notes must come back byte for byte.
    const std::string notes = "<notes>\xE4 & \"x\"\r\n</notes>";
    ASSERT_EQ(QVSetNotes(h, job.c_str(), notes.c_str()), QV_OK);
    const char *back = nullptr;
    ASSERT_EQ(QVGetNotes(h, job.c_str(), &back), QV_OK);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), notes);
}

TEST_F(WindowsE2e, CreationAndCatalogueFamilies)
{
    QVSessionHandle h = Open(true);
    ASSERT_NE(h, nullptr);
    std::vector<std::string> folders;
    // The record arrives as an untyped pointer. The cast to QVWorkflowInfo fits only because this
    // callback is handed to QVEnumWorkflows.
    auto collect = [](const void *record, void *user, unsigned, unsigned) {
        const char *name = static_cast<const QVWorkflowInfo *>(record)->folderName;
        static_cast<std::vector<std::string> *>(user)->push_back(name ? name : "");
        return 0;
    };
    ASSERT_EQ(QVEnumWorkflows(h, collect, &folders), QV_OK);
    EXPECT_FALSE(folders.empty());

    // Zeroed first, so that a call which reports success without writing an id is caught by the
    // check for an empty string.
    char jobId[QV_JOB_ID_SIZE] = {};
    ASSERT_EQ(QVCreateNewJob(h, "Offset CMYK", jobId, "made on Windows"), QV_OK) << QVGetLastErrorText(h);
    EXPECT_STRNE(jobId, "");
    const std::vector<std::string> ids = jobIds(h);
    EXPECT_NE(std::find(ids.begin(), ids.end(), std::string(jobId)), ids.end()) << jobId;

    int users = 0;
    auto countUser = [](const QVUserEntry *, void *user) {
        ++*static_cast<int *>(user);
        return 0;
    };
    ASSERT_EQ(QVListUsers(h, countUser, &users), QV_OK);
    EXPECT_GT(users, 0);
}

// The client configuration file beside this program names the CA by its
// Windows path; the server's certificate is verified against it.
TEST_F(WindowsE2e, TlsWithAVerifiedServerCertificate)
{
    const std::string tlsPort = pf::Env("QV2_SIM_TLS_PORT"), ca = pf::Env("QV2_SIM_CA"),
                      otherCa = pf::Env("QV2_SIM_OTHER_CA");
    ASSERT_FALSE(tlsPort.empty() || ca.empty() || otherCa.empty());
    // The configuration lies beside the program and not in the test's own directory, so it would
    // affect later TLS opens in this process if it stayed behind.
    const std::string ini = join(pf::ProgramDir(), "qvsslclient.ini");
    struct Case {
        const char *what;
        std::string caPem;
        QVResult expected;
    } cases[] = {
        {"the CA that signed it", ca, QV_OK},
        {"an unrelated CA", otherCa, QV_ERR_CALL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The file is rewritten before each open. Only the CA differs between the cases, so the
        // second can fail as expected only if the library takes the new CA and does not keep the
        // one from the first.
        writeFile(ini, "[SSL Client]\r\nSSL Port=" + tlsPort + "\r\nCA PEM=" + c.caPem + "\r\n");
        QVSessionHandle h = nullptr;
        // The host must be localhost, the name the certificate was issued for. No port is given
        // here; it comes from the SSL Port entry just written.
        EXPECT_EQ(QVOpenSession("localhost", "demo", password.c_str(), "", &h, true, false), c.expected)
            << QVGetLastErrorText(nullptr);
        if (h) {
            EXPECT_GE(jobIds(h).size(), 1u);
            // This session was not opened through Open, so TearDown does not know it.
            EXPECT_EQ(QVCloseSession(h), QV_OK);
        } else {
            EXPECT_STRNE(QVGetLastErrorText(nullptr), "");
        }
    }
    // The checks inside the loop do not end the test when they fail, so the removal is reached
    // after a failed case too.
    std::remove(ini.c_str());
}

class WindowsTransfer : public WindowsE2e {
protected:
    void SetUp() override
    {
        WindowsE2e::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be asked for here before a session is opened.
        if (IsSkipped() || HasFatalFailure())
            return;
        h = Open(true);
        ASSERT_NE(h, nullptr);
        // The fixed seed gives the same payload in every run, so a failure can be repeated.
        std::mt19937 rng(7);
        payload.resize(4 * 1024 * 1024 + 13); // progress is reported each MiB: room to cancel
        for (char &c : payload)
            c = static_cast<char>(rng());
        // Bytes a text-mode write would change: CR LF, a lone LF, ^Z.
        payload.replace(0, 6, "\r\n\n\x1a\r\r", 6);
        source = join(dir, "source.bin");
        writeFile(source, payload);
    }
    QVSessionHandle h = nullptr;
    std::string payload, source;
};

TEST_F(WindowsTransfer, UploadAndDownloadByteForByteAlsoOverAnExistingFile)
{
    int reserved = 0;
    ASSERT_EQ(QVAddFilesToQuarveJob_DIME(h, "J-E2E", source.c_str(), 0, &reserved), QV_OK) << QVGetLastErrorText(h);
    const std::string staging = pf::Env("QV2_SIM_STAGING");
    if (!staging.empty()) {
        // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of over 4 MiB.
        EXPECT_TRUE(readFile(join(join(staging, "J-E2E"), "source.bin")) == payload);
    }
    ASSERT_EQ(QVProcessJob(h, "J-E2E"), QV_OK);

    const std::string fresh = join(dir, "output.bin"), existing = join(dir, "existing.bin");
    ASSERT_EQ(QVGetJobOutputFile_DIME(h, "J-E2E", fresh.c_str()), QV_OK) << QVGetLastErrorText(h);
    EXPECT_TRUE(readFile(fresh) == payload);

    // 5 MiB is 5242880 bytes and the payload 4194317, so a download that overwrote the file
    // without shortening it would leave 1048563 bytes of 'x' at the end.
    writeFile(existing, std::string(5 * 1024 * 1024, 'x')); // longer than the download
    ASSERT_EQ(QVGetJobOutputFile_DIME(h, "J-E2E", existing.c_str()), QV_OK) << QVGetLastErrorText(h);
    EXPECT_TRUE(readFile(existing) == payload);

    ASSERT_EQ(QVSetWorkflowDataForJob_DIME(h, "J-E2E", source.c_str()), QV_OK);
    const std::string webData = join(dir, "webdata.bin");
    ASSERT_EQ(QVGetWorkflowDataForJob_DIME(h, "J-E2E", webData.c_str()), QV_OK);
    EXPECT_TRUE(readFile(webData) == payload);
}

TEST_F(WindowsTransfer, CancelFromTheProgressCallbackLeavesTheDestinationAlone)
{
    int reserved = 0;
    ASSERT_EQ(QVAddFilesToQuarveJob_DIME(h, "J-E2E", source.c_str(), 0, &reserved), QV_OK);
    ASSERT_EQ(QVProcessJob(h, "J-E2E"), QV_OK);
    const std::string dest = join(dir, "kept.bin");
    writeFile(dest, "before");
    // Set only after the upload and the processing, so that the download is the transfer it
    // cancels. The user pointer is the address of the fixture's handle, which outlives the call.
    QVSetProgressCallback(
        h, [](long long, long long, void *user) { QVCancelTransfer(*static_cast<QVSessionHandle *>(user)); }, &h);
    EXPECT_EQ(QVGetJobOutputFile_DIME(h, "J-E2E", dest.c_str()), QV_ERR_CALL);
    EXPECT_NE(std::string(QVGetLastErrorText(h)).find("cancelled"), std::string::npos) << QVGetLastErrorText(h);
    QVSetProgressCallback(h, nullptr, nullptr);
    // The old content must survive whole: neither emptied when the transfer began nor replaced by
    // the part that had arrived.
    EXPECT_TRUE(readFile(dest) == "before");
}

// A listener that takes connections into its backlog and never answers.
TEST_F(WindowsE2e, AServerThatNeverAnswersTimesOut)
{
    ASSERT_TRUE(pf::StartSockets());
    const pf::Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, pf::kNoSocket);
    // The port stays 0, so bind picks a free one, and getsockname below reads back which it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ASSERT_EQ(::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr), 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    // The system completes connections for a listening socket without accept being called. The
    // client therefore connects and then waits for a reply, unlike the refused connection to port
    // 1 in the session test.
    ASSERT_EQ(::listen(s, 8), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(s, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const std::string silent = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    // No session exists yet, so the limits are set with a null handle and before the open they are
    // to bound. They are put back to 0 below, so that later tests do not inherit them.
    ASSERT_EQ(QVSetTimeouts(nullptr, 2, 1), QV_OK);
    QVSessionHandle h = nullptr;
    const auto start = Clock::now();
    EXPECT_EQ(QVOpenSession(silent.c_str(), "demo", password.c_str(), "", &h, false, false), QV_ERR_CALL);
    const auto took = Clock::now() - start;
    const std::string text = QVGetLastErrorText(nullptr);
    // Searching backwards from position 0 can match only at the start, so this requires the text
    // to begin with "timed out".
    EXPECT_EQ(text.rfind("timed out", 0), 0u) << text;
    EXPECT_LT(took, std::chrono::seconds(30)); // bounded, generously
    EXPECT_EQ(QVSetTimeouts(nullptr, 0, 0), QV_OK);
    pf::CloseSocket(s);
}

// Events for a job arrive through the library's listener from the
// simulator, an allowed sender (it is the server the registration went to).
TEST_F(WindowsE2e, CallbacksArriveThroughTheListener)
{
    QVSessionHandle h = Open();
    ASSERT_NE(h, nullptr);
    const std::vector<std::string> ids = jobIds(h);
    ASSERT_GE(ids.size(), 3u);
    const std::string job = ids[2];
    // Shared between the test's thread and the thread the library delivers on, so jobs is touched
    // only with m held.
    struct Seen {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::string> jobs;
    } seen;
    ASSERT_EQ(QVRegisterCB(
                  h, job.c_str(), QV_EVENT_JOBSTATUS_CHANGE,
                  [](const QVJobInfo *info, void *user) {
                      auto *s = static_cast<Seen *>(user);
                      std::lock_guard<std::mutex> lock(s->m);
                      // A null id becomes an empty string, which then fails the comparison with
                      // the expected job.
                      s->jobs.push_back(info->jobId ? info->jobId : "");
                      s->cv.notify_all();
                  },
                  &seen),
              QV_OK);
    ASSERT_EQ(QVPauseJob(h, job.c_str()), QV_OK);
    {
        std::unique_lock<std::mutex> lock(seen.m);
        // The wait releases the lock so that the callback can add its entry. An event delivered
        // before the wait began satisfies the condition at once, so no notification can be missed.
        EXPECT_TRUE(seen.cv.wait_for(lock, std::chrono::seconds(30), [&] { return !seen.jobs.empty(); }))
            << "no event for " << job;
        for (const std::string &j : seen.jobs)
            EXPECT_EQ(j, job);
    }
    // Unregistered before the resume and before seen goes out of scope, because the registration
    // holds a pointer to that local.
    EXPECT_EQ(QVUnRegisterCB(h, job.c_str(), QV_EVENT_JOBSTATUS_CHANGE), QV_OK);
    EXPECT_EQ(QVResumeJob(h, job.c_str()), QV_OK);
    // Starts at 1 so that a call which leaves it unwritten fails the check for 0.
    unsigned long long refused = 1;
    EXPECT_EQ(QVGetRefusedEventCount(&refused), QV_OK);
    EXPECT_EQ(refused, 0u);
}

// A program that registered for callbacks and returns from main at once
// ends: the listener and the delivery thread do not hold it, neither before
// nor after it served the server.
TEST_F(WindowsE2e, AProgramThatRegisteredExitsAtOnce)
{
#ifdef _WIN32
    const std::string child = join(pf::ProgramDir(), "register_and_exit.exe");
#else
    const std::string child = join(pf::ProgramDir(), "register_and_exit");
#endif
    // The first element spells out its type because the bare inner braces give the compiler
    // nothing to deduce the list's element type from.
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"--after-event"}, {"--port-taken"}}) {
        SCOPED_TRACE(args.empty() ? "registered only" : args[0]);
        // The child itself waits up to 30 s for its event, so the limit of 60000 ms leaves room
        // for that and still catches one that hangs on exit.
        const pf::ChildResult r = pf::RunChild(child, args, 60000);
        ASSERT_TRUE(r.started) << child;
        EXPECT_TRUE(r.exitedInTime) << "still running after 60 s";
        // A nonzero code names the step that failed in the child: 2 open, 3 register, 4 pause or
        // resume, 5 no event, 6 no port to hold.
        EXPECT_EQ(r.exitCode, 0);
        std::printf("register_and_exit %s took %lld ms\n", args.empty() ? "" : args[0].c_str(),
                    static_cast<long long>(r.took.count()));
    }
}

// With no sink set, the line of a failed call goes where the system's
// tools look: the debugger output on Windows, standard error elsewhere.
#ifdef _WIN32
class DebuggerOutput {
public:
    // Takes the debugger's side of the OutputDebugString exchange. The named events and the buffer
    // must exist before the program writes a line, or that line is dropped, so the object is
    // created ahead of the call under test.
    DebuggerOutput()
    {
        ready_ = ::CreateEventA(nullptr, FALSE, FALSE, "DBWIN_BUFFER_READY");
        data_ = ::CreateEventA(nullptr, FALSE, FALSE, "DBWIN_DATA_READY");
        map_ = ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "DBWIN_BUFFER");
        view_ = map_ ? static_cast<const char *>(::MapViewOfFile(map_, FILE_MAP_READ, 0, 0, 4096)) : nullptr;
        // Started in the constructor's body, when the members declared after reader_ that the
        // thread uses are already initialised.
        if (ready_ && data_ && view_)
            reader_ = std::thread([this] { Read(); });
    }
    // The order matters: the reader uses the view and the events until it is joined, so they are
    // released only afterwards. It notices stop_ after one wait of at most 100 ms.
    ~DebuggerOutput()
    {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        if (view_)
            ::UnmapViewOfFile(view_);
        for (HANDLE x : {map_, data_, ready_})
            if (x)
                ::CloseHandle(x);
    }
    bool Ready() const { return view_ != nullptr; }
    std::string Text()
    {
        std::lock_guard<std::mutex> lock(m_);
        return text_;
    }

private:
    // Signalling ready_ lets one writer fill the buffer; data_ then says it is filled. Ready is
    // signalled again only after the text is copied, so a writer cannot overwrite it during the
    // copy.
    void Read()
    {
        ::SetEvent(ready_);
        while (!stop_) {
            if (::WaitForSingleObject(data_, 100) != WAIT_OBJECT_0)
                continue;
            {
                std::lock_guard<std::mutex> lock(m_);
                // The buffer begins with the writer's process id as a DWORD, and the text follows,
                // at most 4092 bytes of it. The id is not looked at, so other processes' output
                // may be mixed in. Pieces are appended because a line may come in several writes.
                text_ += std::string(view_ + sizeof(DWORD), strnlen(view_ + sizeof(DWORD), 4096 - sizeof(DWORD)));
            }
            ::SetEvent(ready_);
        }
    }
    HANDLE ready_ = nullptr, data_ = nullptr, map_ = nullptr;
    const char *view_ = nullptr;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex m_;
    std::string text_;
};
#endif

TEST_F(WindowsE2e, AFailedCallsLineGoesToTheSystemsOutput)
{
    QVSessionHandle h = Open();
    ASSERT_NE(h, nullptr);
    QVJobInfo info;
#ifdef _WIN32
    DebuggerOutput out;
    ASSERT_TRUE(out.Ready());
    EXPECT_EQ(QVGetJobInformation(h, "no-such-job", &info), QV_ERR_FAILED);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // The reader thread collects the text on its own time, so the test polls until a line end has
    // arrived or 10 s have passed.
    while (out.Text().find("\r\n") == std::string::npos && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string text = out.Text();
#else
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(QVGetJobInformation(h, "no-such-job", &info), QV_ERR_FAILED);
    const std::string text = ::testing::internal::GetCapturedStderr();
#endif
    EXPECT_NE(text.find("SOAP-Error-TraceSOAPFault:"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\n"), std::string::npos) << text;
}

} // namespace
