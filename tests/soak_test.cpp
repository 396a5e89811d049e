// A long run against qv2-sim on loopback: calls of every family (sessions,
// job control, lists, records and status, documents, creation, uploads and
// downloads, the catalogue, callback registrations) round after round, each
// round one session opened and closed, every other round on private copies
// from several threads.  Nothing may be lost and nothing may stay behind:
//   - under AddressSanitizer, LeakSanitizer checks the heap after the run
//     (and again at exit, as for every test executable);
//   - the resident size, the descriptors and the threads after the run are
//     those after the warm-up.  The resident size is printed before, after the
//     warm-up, every tenth of the run and after it; it is held flat only in a
//     build without sanitizers (within kFlatMiB): AddressSanitizer keeps freed
//     blocks in quarantine and ThreadSanitizer keeps its own history, both of
//     which grow by design for a long while.
// The plain build makes 100,000 calls; under AddressSanitizer 30,000 and
// under ThreadSanitizer 10,000, which keeps each run within a minute or two
// in CI.  QV2_SOAK_CALLS sets another count for a run by hand.
//
// Callback registrations start the library's listener on the fixed ports
// 18084-18094: this executable takes the ctest lock of the events_* tests
// (tests/CMakeLists.txt).
#include "sim_process.h"
#include "wire_helpers.h"

#include "core/session.h"
#include "qv2_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a predefined macro and Clang through __has_feature; both end in
// one QV2_SOAK_ name, which the rest of the file tests. The __has_feature test stands in an #if of
// its own because a compiler without it could not parse the call, even behind a defined() on the
// same line.
#  define QV2_SOAK_ASAN 1
#elif defined(__has_feature)
#  if __has_feature(address_sanitizer)
#    define QV2_SOAK_ASAN 1
#  endif
#endif
#if defined(__SANITIZE_THREAD__)
#  define QV2_SOAK_TSAN 1
#elif defined(__has_feature)
#  if __has_feature(thread_sanitizer)
#    define QV2_SOAK_TSAN 1
#  endif
#endif
#ifdef QV2_SOAK_ASAN
#  include <sanitizer/lsan_interface.h>
#endif

using namespace qvtest;
namespace fs = std::filesystem;

namespace {

#ifdef QV2_SIM_PATH

#  if defined(QV2_SOAK_ASAN)
// The default fixes the length of the warm-up and of the reporting steps too, since both are a
// tenth of the calls wanted: 30,000 gives steps of 3,000.
constexpr long kDefaultCalls = 30000;
constexpr const char *kBuild = "AddressSanitizer";
#  elif defined(QV2_SOAK_TSAN)
constexpr long kDefaultCalls = 10000;
constexpr const char *kBuild = "ThreadSanitizer";
#  else
constexpr long kDefaultCalls = 100000;
constexpr const char *kBuild = "plain";
#  endif
// Each of these threads makes 16 calls on the one session and job of the round, and writes only to
// local files that carry its own slot number.
constexpr int kThreads = 4;    // copy-mode callers in a round on private copies
constexpr double kFlatMiB = 8; // growth allowed after the warm-up (plain build)

// The environment variable counts only when it parses to a positive number: unset, not numeric,
// zero and negative values all end at the default, because atol gives 0 for text it cannot read.
long CallsWanted()
{
    const char *text = std::getenv("QV2_SOAK_CALLS");
    const long n = text ? std::atol(text) : 0;
    return n > 0 ? n : kDefaultCalls;
}

// The second field of statm is the resident set in pages, hence the multiplication by the page
// size. When the file cannot be opened or parsed the result is 0, not an error.
double ResidentMiB()
{
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Skips names that begin with a dot, so "." and ".." do not count. Gives -1 when the directory
// cannot be opened.
int EntriesIn(const char *dir)
{
    int n = 0;
    DIR *d = opendir(dir);
    if (!d)
        return -1;
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}
int Descriptors()
{
    // While EntriesIn reads /proc/self/fd, the directory it has open is itself listed there; with
    // 10 descriptors in use it counts 11, and the subtraction restores 10.
    return EntriesIn("/proc/self/fd") - 1;
} // less the directory's own
int Threads()
{
    // The kernel keeps one entry here per live thread, the main thread included.
    return EntriesIn("/proc/self/task");
}

// Every call made, by export, with what failed and how.
class Tally {
public:
    // Counts one call of `name` (of `family`); false, with the failure kept,
    // when it returned another result than `want`.
    bool Check(const char *family, const char *name, QVResult got, QVResult want = QV_OK)
    {
        // Counted before the lock is taken and whatever the result, so Total() can pace the run
        // without waiting for the mutex.
        ++total_;
        std::lock_guard<std::mutex> hold(lock_);
        // The key joins family and export, so an export called both normally and under "failures
        // on purpose" has two entries. Its expected failures then do not mix with its ordinary
        // calls in the printed table.
        Entry &e = byName_[std::string(family) + "/" + name];
        e.family = family;
        ++e.calls;
        if (got == want)
            return true;
        // The count goes on for every failure, but only the first three texts of an entry are
        // kept, so that an export failing all through a long run does not fill memory or bury the
        // other messages.
        ++e.failures;
        if (e.failures <= 3)
            failures_.push_back(std::string(name) + " returned " + QVResultName(got) + ", not " + QVResultName(want));
        return false;
    }
    // A wrong outcome that the result code did not show.
    void Wrong(const std::string &what)
    {
        // Adds to the failures but not to total_: a wrong outcome belongs to a call that Check has
        // already counted. Only the first ten texts are kept, while wrong_ counts them all.
        std::lock_guard<std::mutex> hold(lock_);
        ++wrong_;
        if (wrong_ <= 10)
            failures_.push_back(what);
    }
    long Total() const { return total_.load(); }
    long Failures() const
    {
        // Sums unexpected result codes and wrong outcomes, so a single bad call can add to both,
        // as when a creation export fails and Create then finds no job id.
        std::lock_guard<std::mutex> hold(lock_);
        long n = wrong_;
        for (const auto &e : byName_)
            n += e.second.failures;
        return n;
    }
    std::string FailureText() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::string s;
        for (const std::string &f : failures_)
            s += "  " + f + "\n";
        return s;
    }
    // Calls per family and the number of exports each covered.
    void Print() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Per family: first is the number of calls, second the number of entries, which is the
        // number of distinct exports called under that family.
        std::map<std::string, std::pair<long, int>> families;
        for (const auto &e : byName_) {
            families[e.second.family].first += e.second.calls;
            ++families[e.second.family].second;
        }
        for (const auto &f : families)
            std::printf("soak:   %-22s %7ld calls over %2d exports\n", f.first.c_str(), f.second.first,
                        f.second.second);
        std::fflush(stdout);
    }

private:
    struct Entry {
        std::string family;
        long calls = 0, failures = 0;
    };
    std::atomic<long> total_{0};
    // Guards byName_, failures_ and wrong_; total_ is atomic and stays outside it. Mutable because
    // the const readers lock it as well.
    mutable std::mutex lock_;
    std::map<std::string, Entry> byName_;
    std::vector<std::string> failures_;
    long wrong_ = 0;
};

// The job-status callbacks: each must come for a job registered at that
// moment, with the user value it was registered with.
struct Events {
    // Guards the set alone. The counters are atomic because the test reads them at the end without
    // taking this lock.
    std::mutex lock;
    std::set<std::string> registered;
    std::atomic<long> delivered{0}, stray{0};

    // The user pointer is the Events object handed to QVRegisterCB, so a wrong user value would
    // not find the set. The lookup and the count happen under one lock, so Add or Remove cannot
    // slip in between them.
    static void Callback(const QVJobInfo *info, void *user)
    {
        Events *self = static_cast<Events *>(user);
        std::lock_guard<std::mutex> hold(self->lock);
        if (self->registered.count(info->jobId))
            ++self->delivered;
        else
            ++self->stray;
    }
    void Add(const std::string &job)
    {
        // Has to run before QVRegisterCB; a callback arriving first would find no entry and count
        // as stray.
        std::lock_guard<std::mutex> hold(lock);
        registered.insert(job);
    }
    void Remove(const std::string &job)
    {
        std::lock_guard<std::mutex> hold(lock);
        registered.erase(job);
    }
};

// Trace lines of the failures the run provokes on purpose, counted and kept
// off standard error.
std::atomic<long> gTraceLines{0};
// Only a text that contains a line end is counted, and it counts once however many it holds. The
// counter is atomic because several caller threads can be making calls at the same time.
void CountTrace(const char *text, void *)
{
    if (std::strstr(text, "\r\n"))
        ++gTraceLines;
}

// The counting callbacks return 0 to let the enumeration go on; RefuseUser shows the other case.
// The counter is a plain int because each caller passes one from its own stack, not one shared
// between threads.
int KeepJob(int, const QVJobSummary *s, void *user)
{
    if (s->jobId)
        ++*static_cast<int *>(user);
    return 0;
}
int KeepRecord(const void *, void *user, unsigned, unsigned)
{
    ++*static_cast<int *>(user);
    return 0;
}
int KeepUser(const QVUserEntry *, void *user)
{
    ++*static_cast<int *>(user);
    return 0;
}
int RefuseUser(const QVUserEntry *, void *)
{
    // A nonzero return breaks off the enumeration, and QVListUsers must then answer
    // QV_ERR_CALLBACK, which the last case of OwnContextCall checks.
    return 1;
}
int KeepCategory(const QVTemplateCategory *, void *user, unsigned, unsigned)
{
    ++*static_cast<int *>(user);
    return 0;
}
int KeepTemplate(const QVTemplateItem *, void *user, unsigned, unsigned)
{
    ++*static_cast<int *>(user);
    return 0;
}
int KeepAudit(const QVAuditEntry *, void *user)
{
    ++*static_cast<int *>(user);
    return 0;
}
void CountProgress(long long, long long, void *user)
{
    // Atomic, unlike the counters above: every session of the fixture reports into the same
    // progressReports, and in a copy-mode round four threads transfer files at once.
    ++*static_cast<std::atomic<long> *>(user);
}

// Jobs the server has from its configuration. They are picked with op % 6, so the array must keep
// six entries.
const char *const kSeedJobs[] = {"J-1001", "J-1002", "J-1003", "J-1004", "J-1005", "J-1006"};

class Soak : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The example's accounts and jobs, with its sample paths made absolute.
        std::string example = readFile(std::string(QV2_SOURCE_DIR) + "/tools/sim/example.conf");
        // The configuration is written to a temporary directory, where paths relative to tools/sim
        // would no longer resolve. The loop replaces the two characters "./" after "= ", so with
        // the sources in /src a value "= ./a.pdf" becomes "= /src/tools/sim/a.pdf". The directory
        // ends in a slash for that reason, and other spellings of a relative path are left as they
        // are.
        const std::string simDir = std::string(QV2_SOURCE_DIR) + "/tools/sim/";
        for (size_t at = 0; (at = example.find("= ./", at)) != std::string::npos;)
            example.replace(at + 2, 2, simDir);
        writeFile(dir / "sim.conf", example);
        fs::create_directories(dir / "local");
        sim = std::make_unique<SimProcess>(QV2_SIM_PATH, QV2_SOURCE_DIR,
                                           std::vector<std::string>{"--config", dir / "sim.conf", "--staging",
                                                                    dir / "staging", "--output", dir / "output",
                                                                    "--threads", "8"});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no round runs without a
        // simulator, and its output shows why it did not start.
        ASSERT_TRUE(sim->Running()) << sim->Output();
        ASSERT_GT(sim->UploadPort(), 0);
        password = DemoPassword(QV2_SOURCE_DIR);
        endpoint = "http://" + sim->Server();

        // Files of three sizes to upload; the job's output is its first file.
        std::mt19937 rng(11);
        // The order matters, because other methods pick by index: sources[0] is empty, sources[1]
        // has 4,099 bytes and sources[2] 196,615. The generator's seed is fixed, so every run
        // uploads the same bytes.
        for (size_t size : {size_t(0), size_t(4096 + 3), size_t(192 * 1024 + 7)}) {
            std::string bytes(size, '\0');
            for (char &c : bytes)
                c = static_cast<char>(rng());
            const std::string path = dir / ("local/source-" + std::to_string(size) + ".bin");
            writeFile(path, bytes);
            sources.push_back({path, bytes});
        }
        writeFile(dir / "local/job.xml", "<Job><Pages>8</Pages></Job>");
        // CopyModeCall compares downloaded workflow data with this very text as a literal; change
        // both together.
        writeFile(dir / "local/web.xml", "<web>soak</web>");
        QVSetTraceSink(CountTrace, nullptr);
    }
    // The sink is set without a session, so it would outlast the test unless it were taken off
    // here.
    void TearDown() override { QVSetTraceSink(nullptr, nullptr); }

    struct Source {
        std::string path, bytes;
    };

    QVSessionHandle Open(bool copyPerCall)
    {
        // Gives nullptr when the open fails; Check has noted that already, and Round then leaves
        // early with nothing to close. The two settings below go through EXPECT_EQ, not the tally,
        // so they do not appear in the count of calls.
        QVSessionHandle h = nullptr;
        if (!tally.Check("sessions", "QVOpenSession",
                         QVOpenSession(sim->Server().c_str(), "demo", password.c_str(), "", &h, false, copyPerCall)))
            return nullptr;
        EXPECT_EQ(QVSetUploadService(h, nullptr, sim->UploadPort()), QV_OK);
        EXPECT_EQ(QVSetProgressCallback(h, CountProgress, &progressReports), QV_OK);
        return h;
    }

    // Whether `path` holds `bytes`, noting it when not.
    void Same(const std::string &what, const std::string &path, const std::string &bytes)
    {
        if (readFile(path) != bytes)
            tally.Wrong(what + ": " + path + " does not hold the expected bytes");
    }

    // A new job, made by one of the creation exports in turn; "" when none came.
    std::string Create(QVSessionHandle h, long round)
    {
        // Starts empty and stays so unless an export fills it in; the check after the switch
        // relies on that to catch a call that reports success but gives no id.
        char id[QV_JOB_ID_SIZE] = "";
        const std::string name = "Soak " + std::to_string(round);
        // Because odd rounds use copy mode, the JDF and duplicate variants (1 and 3) are run only
        // on copy-mode sessions, the other two only on sessions without it.
        switch (round % 4) {
        case 0: tally.Check("creation", "QVCreateNewJob", QVCreateNewJob(h, "Offset CMYK", id, name.c_str())); break;
        case 1:
            tally.Check("creation", "QVCreateNewJobfromJDF",
                        QVCreateNewJobfromJDF(h, "Offset CMYK", "<JDF ID=\"soak\"/>", "JID", "P1", name.c_str(),
                                              nullptr, "C1", nullptr, nullptr, 0, 0, 0, eQV_CHARGABLE, eQV_ORIGINAL,
                                              eQV_CUSTOMER_REQUEST, id));
            break;
        case 2:
            tally.Check("creation", "QVCreateNewJobEx",
                        QVCreateNewJobEx(h, "HF-Offset", name.c_str(), (dir / "local/job.xml").c_str(), id));
            break;
        default: {
            // Duplicating needs a job to copy, so this round makes two. If the first call fails,
            // the break leaves id empty and Round skips the work on the job.
            char source[QV_JOB_ID_SIZE] = "";
            if (!tally.Check("creation", "QVCreateNewJob", QVCreateNewJob(h, "Offset CMYK", source, name.c_str())))
                break;
            tally.Check("creation", "QVDuplicateJob",
                        QVDuplicateJob(h, source, "HF-Offset", (dir / "local/web.xml").c_str(), id, true));
            break;
        }
        }
        if (!*id)
            tally.Wrong("round " + std::to_string(round) + ": no job was created");
        return id;
    }

    // What any session may do, on its own context or on a private copy:
    // the calls that honour copyPerCall.  `slot` names the caller's own
    // local files.
    void CopyModeCall(QVSessionHandle h, const std::string &job, const Source &output, int op, int slot)
    {
        // Slot 2 gives local/t2, to which the cases add .out, .copy and so on. Threads of one
        // round run the same cases on the same job, and without separate names one could overwrite
        // a file while another compares it.
        const std::string local = dir / ("local/t" + std::to_string(slot));
        // Runs apart from the choice of case, which uses op % 16: op 0, 16 and 22 pick J-1001,
        // J-1005 and J-1005.
        const char *seed = kSeedJobs[op % 6];
        switch (op % 16) {
        case 0: {
            QVJobInfo info;
            if (tally.Check("lists/records/status", "QVGetJobInformation", QVGetJobInformation(h, seed, &info)) &&
                std::strcmp(info.jobId, seed) != 0)
                tally.Wrong(std::string("QVGetJobInformation gave ") + info.jobId + " for " + seed);
            break;
        }
        case 1: {
            // The status itself is not compared, since in a copy-mode round another thread may be
            // processing the same job.
            int code = -1;
            tally.Check("lists/records/status", "QVGetStatus", QVGetStatus(h, job.c_str(), &code));
            break;
        }
        case 2: {
            // A lower bound and not an exact number: the round's own job is on the server besides
            // the six configured ones.
            int n = 0;
            if (tally.Check("lists/records/status", "QVListMyJobs",
                            QVListMyJobs(h, 0, 0, 0, 0, 100, 0, 0, 1, KeepJob, &n)) &&
                n < 6)
                tally.Wrong("QVListMyJobs delivered " + std::to_string(n) + " jobs");
            break;
        }
        case 3: {
            const char *notes = nullptr;
            if (tally.Check("documents", "QVGetNotes", QVGetNotes(h, seed, &notes)) && op % 6 == 0 &&
                !(notes && std::strstr(notes, "<notes>")))
                tally.Wrong("QVGetNotes of J-1001 gave no notes");
            break;
        }
        case 4:
            tally.Check("documents", "QVSetNotes", QVSetNotes(h, job.c_str(), "<notes>soak &amp; more</notes>"));
            break;
        case 5: {
            int n = 0;
            tally.Check("documents", "QVGetAuditTrail", QVGetAuditTrail(h, seed, KeepAudit, &n));
            break;
        }
        case 6: {
            // Round has uploaded files before any of these calls, so an empty list is wrong. The
            // caller frees the array, and does so only when count says there are entries; free
            // does nothing with a null pointer.
            int count = 0;
            QVJobFileEntry *files = nullptr;
            if (tally.Check("documents", "QVGetJobFileList", QVGetJobFileList(h, job.c_str(), &count, &files)) &&
                count < 1)
                tally.Wrong("QVGetJobFileList of " + job + " gave " + std::to_string(count) + " files");
            std::free(count > 0 ? files : nullptr);
            break;
        }
        case 7: {
            const char *ticket = nullptr;
            tally.Check("documents", "QVGetJDFTicket", QVGetJDFTicket(h, nullptr, nullptr, 0, seed, &ticket));
            break;
        }
        case 8:
            // The comparison runs only after a successful download, so a failed call is not
            // reported a second time as wrong content. The files that case 13 adds do not disturb
            // it, as the output comes from the job's first file.
            if (tally.Check("file transfer: downloads", "QVGetJobOutputFile_DIME",
                            QVGetJobOutputFile_DIME(h, job.c_str(), (local + ".out").c_str())))
                Same("QVGetJobOutputFile_DIME", local + ".out", output.bytes);
            break;
        case 9: {
            int override = -1;
            if (tally.Check("file transfer: downloads", "QVGetJobOutputFile_DIMEEx",
                            QVGetJobOutputFile_DIMEEx(h, job.c_str(), (local + ".outex").c_str(), &override)))
                Same("QVGetJobOutputFile_DIMEEx", local + ".outex", output.bytes);
            break;
        }
        case 10: {
            int override = -1;
            if (tally.Check("file transfer: downloads", "QVGetJobOutputFileEx",
                            QVGetJobOutputFileEx(h, job.c_str(), (local + ".copy").c_str(), &override)))
                Same("QVGetJobOutputFileEx", local + ".copy", output.bytes);
            // A second form of the call, which fills a buffer with a path instead of writing a
            // local file; only its result code is checked.
            char path[QV_SERVER_PATH_SIZE] = "";
            tally.Check("file transfer: downloads", "QVGetJobOutputFile", QVGetJobOutputFile(h, job.c_str(), path));
            break;
        }
        case 11:
            tally.Check("file transfer: downloads", "QVGetModulesForWorkflow_DIME",
                        QVGetModulesForWorkflow_DIME(h, "Offset CMYK", (local + ".modules").c_str()));
            break;
        case 12:
            // The && keeps the download from running after a failed upload. All threads upload the
            // same content, so the comparison holds even when another thread's upload falls
            // between these two calls.
            if (tally.Check("file transfer: uploads", "QVSetWorkflowDataForJob_DIME",
                            QVSetWorkflowDataForJob_DIME(h, job.c_str(), (dir / "local/web.xml").c_str())) &&
                tally.Check("file transfer: downloads", "QVGetWorkflowDataForJob_DIME",
                            QVGetWorkflowDataForJob_DIME(h, job.c_str(), (local + ".web").c_str())))
                Same("QVGetWorkflowDataForJob_DIME", local + ".web", "<web>soak</web>");
            break;
        case 13:
            tally.Check("file transfer: uploads", "QVAddFilesToQuarveJob_DIMEEx",
                        QVAddFilesToQuarveJob_DIMEEx(h, job.c_str(), sources[1].path.c_str(),
                                                     ("extra-" + std::to_string(slot) + ".bin").c_str(), 0));
            break;
        case 14: {
            // One counter runs through both enumerations, so 6 is the sum of hot folders and
            // printers in the example configuration and must follow it. It also depends on
            // OwnContextCall removing the hot folder it adds.
            int n = 0;
            tally.Check("catalogue", "QVEnumWorkflows", QVEnumWorkflows(h, KeepRecord, &n));
            tally.Check("catalogue", "QVEnumNetworkPrinters", QVEnumNetworkPrinters(h, KeepRecord, &n));
            if (n != 6)
                tally.Wrong("the catalogue listed " + std::to_string(n) + " hot folders and printers, not 6");
            break;
        }
        default:
            tally.Check("file transfer: other", "QVAddWorkflowToJob", QVAddWorkflowToJob(h, "HF-Offset", job.c_str()));
            tally.Check("job control", "QVProcessJob", QVProcessJob(h, job.c_str()));
            break;
        }
    }

    // Calls on the session's own context only (no copyPerCall mark).
    void OwnContextCall(QVSessionHandle h, const std::string &job, int op)
    {
        // As 12 is a multiple of 6, the seed follows from the case: case 7, the only one that uses
        // it, always has index 1, J-1002.
        const char *seed = kSeedJobs[op % 6];
        switch (op % 12) {
        case 0:
            tally.Check("job control", "QVPauseJob", QVPauseJob(h, job.c_str()));
            tally.Check("job control", "QVResumeJob", QVResumeJob(h, job.c_str()));
            break;
        case 1:
            tally.Check("job control", "QVInteractJob", QVInteractJob(h, job.c_str()));
            tally.Check("job control", "QVApproveJob", QVApproveJob(h, job.c_str()));
            tally.Check("job control", "QVExecuteJob", QVExecuteJob(h, job.c_str()));
            break;
        case 2: {
            int n = 0;
            tally.Check("lists/records/status", "QVListAllJobs", QVListAllJobs(h, 0, 0, KeepJob, &n));
            tally.Check("lists/records/status", "QVGetTrackerJobRecords",
                        QVGetTrackerJobRecords(h, 0, -1, KeepJob, &n));
            break;
        }
        case 3: {
            int n = 0;
            tally.Check("lists/records/status", "QVGetLogJobRecords", QVGetLogJobRecords(h, 0, -1, KeepJob, &n));
            tally.Check("lists/records/status", "QVGetTrackerJobRecordsInHotFolder",
                        QVGetTrackerJobRecordsInHotFolder(h, 0, -1, "HF-Offset", KeepJob, &n));
            break;
        }
        case 4: {
            const char *xml = nullptr;
            // The text carries op, so op 16 sets <JobInfo><Soak>16</Soak></JobInfo>. An exact
            // comparison is possible because these calls run on one thread, after all copy-mode
            // callers have been joined; a null answer counts as wrong too.
            const std::string text = "<JobInfo><Soak>" + std::to_string(op) + "</Soak></JobInfo>";
            if (tally.Check("documents", "QVSetJobDetailXML", QVSetJobDetailXML(h, job.c_str(), 1, text.c_str())) &&
                tally.Check("documents", "QVGetJobDetailXML", QVGetJobDetailXML(h, job.c_str(), 1, &xml)) &&
                !(xml && text == xml))
                tally.Wrong("QVGetJobDetailXML did not give back what was set");
            break;
        }
        case 5: {
            const char *notes = nullptr;
            // The byte 0xE4 is not ASCII, and followed by a space it is not valid UTF-8 either, so
            // the comparison also shows whether 8-bit text and the entity come back unchanged. The
            // space also ends the hex escape, which would otherwise take in any hex digits after
            // it.
            const std::string text = "<notes>" + std::to_string(op) + " \xE4 &amp;</notes>";
            if (tally.Check("documents", "QVSetNotes", QVSetNotes(h, job.c_str(), text.c_str())) &&
                tally.Check("documents", "QVGetNotes", QVGetNotes(h, job.c_str(), &notes)) && !(notes && text == notes))
                tally.Wrong("QVGetNotes did not give back what was set");
            break;
        }
        case 6: {
            const char *ticket = nullptr;
            const std::string text = "<JDF ID=\"" + std::to_string(op) + "\"/>";
            if (tally.Check("documents", "QVSetJDFTicket",
                            QVSetJDFTicket(h, nullptr, nullptr, 0, job.c_str(), text.c_str())) &&
                tally.Check("documents", "QVGetJDFTicket",
                            QVGetJDFTicket(h, nullptr, nullptr, 0, job.c_str(), &ticket)) &&
                !(ticket && text == ticket))
                tally.Wrong("QVGetJDFTicket did not give back what was set");
            break;
        }
        case 7: {
            const char *comment = nullptr;
            tally.Check("documents", "QVSetCommentXML",
                        QVSetCommentXML(h, endpoint.c_str(), nullptr, SessionId(h), seed, "<Comment>soak</Comment>"));
            tally.Check("documents", "QVGetCommentXML",
                        QVGetCommentXML(h, endpoint.c_str(), nullptr, SessionId(h), seed, &comment));
            const QVAuditEntry entry = {"Soak", "Done", "t0", "t1"};
            tally.Check("documents", "QVSetAuditTrail", QVSetAuditTrail(h, job.c_str(), &entry, 1));
            tally.Check("documents", "QVGetJobUNCPath", QVGetJobUNCPath(h, job.c_str(), "\\\\srv\\jobs"));
            break;
        }
        case 8: {
            // Counts across both calls: 4 is the full user list plus the members of the caller's
            // own group or team, and has to follow the example configuration.
            int n = 0;
            tally.Check("catalogue", "QVListUsers", QVListUsers(h, KeepUser, &n));
            tally.Check("catalogue", "QVGetMyUserGroupTeamInfo", QVGetMyUserGroupTeamInfo(h, KeepUser, &n));
            if (n != 4)
                tally.Wrong("the user lists delivered " + std::to_string(n) + " users, not 4");
            tally.Check("catalogue", "QVReassignJobToUser", QVReassignJobToUser(h, job.c_str(), 1));
            break;
        }
        case 9: {
            // Both enumerations come before the additions, so 5 counts only what the example
            // provides: the categories plus the templates of "Booklets". The template and then the
            // category are deleted again, or the next round would list more.
            int n = 0;
            tally.Check("catalogue", "QVImpTMDB_OpenSession", QVImpTMDB_OpenSession(h));
            tally.Check("catalogue", "QVImpTMDB_EnumCategories", QVImpTMDB_EnumCategories(h, KeepCategory, &n));
            tally.Check("catalogue", "QVImpTMDB_EnumTemplates",
                        QVImpTMDB_EnumTemplates(h, "Booklets", nullptr, KeepTemplate, &n));
            tally.Check("catalogue", "QVImpTMDB_AddCategory", QVImpTMDB_AddCategory(h, "Soak"));
            const QVTemplateItem item{nullptr, "/srv/templates/soak.pjtf", 1, 2, "demo", 1};
            tally.Check("catalogue", "QVImpTMDB_AddTemplate", QVImpTMDB_AddTemplate(h, "Soak", &item));
            tally.Check("catalogue", "QVImpTMDB_DeleteTemplate", QVImpTMDB_DeleteTemplate(h, &item));
            tally.Check("catalogue", "QVImpTMDB_DeleteCategory", QVImpTMDB_DeleteCategory(h, "Soak"));
            tally.Check("catalogue", "QVImpTMDB_CloseSession", QVImpTMDB_CloseSession(h));
            if (n != 5)
                tally.Wrong("the template database listed " + std::to_string(n) + " entries, not 5");
            break;
        }
        case 10: {
            char path[] = "\\\\srv\\hot\\soak";
            tally.Check("catalogue", "QVEnableHotFolder", QVEnableHotFolder(h, "HF-Archive"));
            tally.Check("catalogue", "QVDisableHotFolder", QVDisableHotFolder(h, "HF-Archive"));
            // Added and removed within the case, because the catalogue count in CopyModeCall
            // allows for no hot folder beyond the configured ones.
            tally.Check("catalogue", "QVAddHotFolder", QVAddHotFolder(h, "HF-Soak", "Soak", "/srv/hf/soak.conf"));
            tally.Check("catalogue", "QVGetHotFolderUNCPath", QVGetHotFolderUNCPath(h, "HF-Soak", path));
            tally.Check("catalogue", "QVRemoveHotFolder", QVRemoveHotFolder(h, "HF-Soak"));
            break;
        }
        default:
            // Failures on purpose: their paths must release what they took.
            {
                QVJobInfo info;
                int n = 0;
                // Here the expected error is passed as the wanted result, so getting it is a
                // success for the tally, and a call that unexpectedly returns QV_OK is a failure.
                tally.Check("failures on purpose", "QVGetJobInformation", QVGetJobInformation(h, "no-such-job", &info),
                            QV_ERR_FAILED);
                tally.Check("failures on purpose", "QVListUsers", QVListUsers(h, RefuseUser, nullptr), QV_ERR_CALLBACK);
                tally.Check("failures on purpose", "QVImpTMDB_EnumTemplates",
                            QVImpTMDB_EnumTemplates(h, "No such category", nullptr, KeepTemplate, &n), QV_ERR_CALL);
                tally.Check("failures on purpose", "QVGetJobOutputFile_DIME",
                            QVGetJobOutputFile_DIME(h, "J-1002", (dir / "local/never.bin").c_str()), QV_ERR_CALL);
                tally.Check("failures on purpose", "QVAddFilesToQuarveJob_DIME",
                            QVAddFilesToQuarveJob_DIME(h, job.c_str(), (dir / "local/missing.bin").c_str(), 0, &n),
                            QV_ERR_FAILED);
            }
            break;
        }
    }

    static int SessionId(QVSessionHandle h) { return h->sessionId; }

    // One round: a session from open to close, with a job made, filled,
    // processed, watched, worked on and deleted.
    void Round(long round)
    {
        // Odd rounds open the session with copyPerCall and share it among threads; even rounds
        // make the same kinds of calls from this thread alone.
        const bool copyMode = round % 2 == 1;
        QVSessionHandle h = Open(copyMode);
        if (!h)
            return;
        // An empty id skips all work on a job, but the session is still closed at the end of the
        // round.
        const std::string job = Create(h, round);
        if (!job.empty()) {
            // Noted before registering, and forgotten only after the
            // registration ended: a callback the library delivers in
            // between is never counted as one for a job not registered.
            events.Add(job);
            tally.Check("events", "QVRegisterCB",
                        QVRegisterCB(h, job.c_str(), QV_EVENT_JOBSTATUS_CHANGE, Events::Callback, &events));
            // The output is a copy of the job's first file: the job XML of a
            // hot-folder job, else the first upload.
            const Source &upload = sources[1 + round % 2];
            const Source output =
                round % 4 == 2 ? Source{dir / "local/job.xml", readFile(dir / "local/job.xml")} : upload;
            int reserved = 0;
            // This upload must stay ahead of the empty one: the downloads are compared with the
            // job's first file. Both must precede QVProcessJob, since the later cases expect an
            // output to fetch.
            tally.Check("file transfer: uploads", "QVAddFilesToQuarveJob_DIME",
                        QVAddFilesToQuarveJob_DIME(h, job.c_str(), upload.path.c_str(), 0, &reserved));
            tally.Check("file transfer: uploads", "QVAddFilesToQuarveJob_DIMEEx",
                        QVAddFilesToQuarveJob_DIMEEx(h, job.c_str(), sources[0].path.c_str(), "empty.bin", 1));
            tally.Check("job control", "QVProcessJob", QVProcessJob(h, job.c_str()));

            if (copyMode) {
                // Thread t makes the calls t * 5 to t * 5 + 15, so each runs all 16 cases once but
                // starts elsewhere: at 0, 5, 10 and 15. Different exports therefore overlap on one
                // session. The lambda takes t by value because the loop goes on changing it; the
                // references stay valid because the threads are joined below.
                std::vector<std::thread> callers;
                for (int t = 0; t < kThreads; ++t)
                    callers.emplace_back([&, t] {
                        for (int i = 0; i < 16; ++i)
                            CopyModeCall(h, job, output, t * 5 + i, t);
                    });
                // The calls that follow use the session's own context, which is not for several
                // threads, so every caller must have finished first.
                for (std::thread &t : callers)
                    t.join();
            } else {
                for (int i = 0; i < 16; ++i)
                    CopyModeCall(h, job, output, int(round) + i, 0);
            }
            // Twelve consecutive values cover each case once per round, and starting from the
            // round number shifts the order: round 5 begins with case 5 and ends with case 4.
            for (int i = 0; i < 12; ++i)
                OwnContextCall(h, job, int(round) + i);

            // Once Remove has run, any further callback for this job counts as stray, including
            // one caused by the cancel, resubmit, close or delete below.
            tally.Check("events", "QVUnRegisterCB", QVUnRegisterCB(h, job.c_str(), QV_EVENT_JOBSTATUS_CHANGE));
            events.Remove(job);
            tally.Check("job control", "QVCancelJob", QVCancelJob(h, job.c_str()));
            tally.Check("job control", "QVResubmitJob", QVResubmitJob(h, 1, job.c_str()));
            // A closed job stays in the server's log: deleted too, so that the
            // lists keep their length from round to round.
            if (round % 2 == 0)
                tally.Check("job control", "QVCloseJob", QVCloseJob(h, job.c_str(), 0));
            tally.Check("job control", "QVDeleteJob", QVDeleteJob(h, job.c_str()));
        }
        // A failed login now and then.
        if (round % 8 == 0) {
            // Rounds 0, 8, 16 and so on. Round 0 belongs to the warm-up, so whatever a refused
            // login sets up once is already part of the baseline.
            QVSessionHandle refused = nullptr;
            tally.Check("failures on purpose", "QVOpenSession",
                        QVOpenSession(sim->Server().c_str(), "demo", "wrong", "", &refused, false, false),
                        QV_ERR_LOGIN);
        }
        tally.Check("sessions", "QVCloseSession", QVCloseSession(h));
    }

    // Declared first and so destroyed last: the simulator, whose configuration, staging and output
    // directories lie inside it, goes before it.
    TempDir dir;
    std::unique_ptr<SimProcess> sim;
    std::string password, endpoint;
    std::vector<Source> sources;
    Tally tally;
    Events events;
    std::atomic<long> progressReports{0};
};

TEST_F(Soak, CallsOfEveryFamilyLeaveNothingBehind)
{
    const long wanted = CallsWanted();
    // With 100,000 calls the step is 10,000: the warm-up runs to the first mark and the loop below
    // covers the nine from 20,000 to 100,000.
    const long step = wanted / 10;
    std::printf("soak: %s build, %ld calls, resident size every %ld calls\n", kBuild, wanted, step);
    const double before = ResidentMiB();
    std::printf("soak: before             RSS %7.1f MiB\n", before);

    // Warm-up: the first tenth, which starts the listener and the delivery
    // thread and fills the allocator's arenas and the runtime's caches.
    const auto started = std::chrono::steady_clock::now();
    long round = 0;
    // The count is tested between rounds only, so the total usually ends somewhat beyond the mark;
    // a round is never cut short, and no session is open when the figures are taken.
    while (tally.Total() < step)
        Round(round++);
    // Fatal, so that a run that already fails in its first tenth stops here and does not go on for
    // the other nine.
    ASSERT_EQ(tally.Failures(), 0) << tally.FailureText();
    const double warm = ResidentMiB();
    // The baseline for the exact comparisons at the end. Taken after the warm-up so that the
    // listener's socket and the library's own threads are in it and do not look like leaks.
    const int warmDescriptors = Descriptors(), warmThreads = Threads();
    std::printf("soak: after warm-up      RSS %7.1f MiB  (%ld calls, %d descriptors, %d threads)\n", warm,
                tally.Total(), warmDescriptors, warmThreads);
    std::fflush(stdout);

    // The highest of the samples taken at the marks; a rise and fall between two marks does not
    // show.
    double peak = warm;
    auto last = std::chrono::steady_clock::now();
    long lastCalls = tally.Total();
    for (long mark = 2 * step; mark <= wanted; mark += step) {
        while (tally.Total() < mark)
            Round(round++);
        const double now = ResidentMiB();
        peak = std::max(peak, now);
        const auto at = std::chrono::steady_clock::now();
        // The rate of the stretch since the previous mark, not of the whole run, so a gradual
        // slowdown shows from line to line.
        const double rate = double(tally.Total() - lastCalls) / std::chrono::duration<double>(at - last).count();
        last = at;
        lastCalls = tally.Total();
        std::printf("soak: %7ld calls        RSS %7.1f MiB  (%+.1f since warm-up; %.0f calls/s)\n", tally.Total(), now,
                    now - warm, rate);
        std::fflush(stdout);
    }
    // Taken before the wait below, so that the idle time does not enter the duration printed; the
    // warm-up does.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The sender of the last callbacks may keep its connection to the listener
    // open a moment (the simulator closes it after 2 s idle).
    int descriptors = Descriptors();
    // Waits at most 40 times 100 ms, 4 s, which leaves room beyond the 2 s idle limit, and stops
    // as soon as the count is back at the baseline. Descriptors that are really leaked stay open
    // and fail the comparison below.
    for (int i = 0; i < 40 && descriptors > warmDescriptors; ++i) {
        usleep(100 * 1000);
        descriptors = Descriptors();
    }
    const double after = ResidentMiB();
    std::printf("soak: after              RSS %7.1f MiB  (%+.1f since warm-up, peak %.1f)\n", after, after - warm,
                peak);
    std::printf("soak: %ld calls in %ld rounds (sessions opened and closed) in %.1f s; %d descriptors, %d threads\n",
                tally.Total(), round, seconds, descriptors, Threads());
    std::printf("soak: %ld callbacks delivered, %ld for jobs not registered, %ld progress reports, "
                "%ld trace lines of the failures made on purpose\n",
                events.delivered.load(), events.stray.load(), progressReports.load(), gTraceLines.load());
    tally.Print();

    // From here on the checks are EXPECT, so one run reports every kind of loss and not just the
    // first.
    EXPECT_EQ(tally.Failures(), 0) << tally.FailureText();
    EXPECT_EQ(events.stray.load(), 0) << "a callback came for a registration that had ended";
    // Without this a run in which no callback came at all would pass, since zero strays would then
    // prove nothing.
    EXPECT_GT(events.delivered.load(), 0) << "the simulator's callbacks never arrived";
    EXPECT_GT(progressReports.load(), 0);
    // Equality, not an upper limit: fewer descriptors than after the warm-up fail as well, as that
    // would mean something in the baseline had gone.
    EXPECT_EQ(descriptors, warmDescriptors) << "descriptors left open";
    EXPECT_EQ(Threads(), warmThreads) << "threads left running";
    // The downloads of all rounds went to this directory, those that failed on purpose included;
    // no name in it may still contain the marker of a partial file.
    for (const auto &entry : fs::directory_iterator(dir / "local"))
        EXPECT_EQ(entry.path().filename().string().find(".qv2-part"), std::string::npos) << entry.path();
#  if !defined(QV2_SOAK_ASAN) && !defined(QV2_SOAK_TSAN)
    // One-sided, so shrinking is fine. With 40.0 MiB after the warm-up, 47.5 at the end passes and
    // 48.5 fails.
    EXPECT_LE(after - warm, kFlatMiB) << "the resident size grows with the calls";
#  endif
#  ifdef QV2_SOAK_ASAN
    // Every session is closed: what the library still holds is its
    // process-wide state (the registry, the listener's context), reachable.
    const int leaks = __lsan_do_recoverable_leak_check();
    std::printf("soak: LeakSanitizer after the run: %s\n", leaks ? "LEAKS (see the report above)" : "nothing lost");
    EXPECT_EQ(leaks, 0);
#  endif
}

#else
// Stands in when the build defines no simulator path, so the test run shows a skipped test and not
// an executable without tests.
TEST(Soak, NeedsTheSimulator)
{
    GTEST_SKIP() << "qv2-sim is not built";
}
#endif

} // namespace
