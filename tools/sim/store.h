// The simulator's state: accounts, sessions and the job store, all in memory
// and safe to use from several connection threads at once.
#ifndef QV2_SIM_STORE_H
#define QV2_SIM_STORE_H

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qvsim {

// ---- status flag word --------------------------------------------------------
//
// The server reports a job's state as a word of flag bits; the client library
// turns it into a status code by the first bit set, in this order (highest
// priority first).  Codes 1, 9, 12, 13 and 14 mean "no longer active".
struct StatusBit {
    uint32_t bit;
    int code;
};
constexpr StatusBit kStatusBits[] = {
    {0x20000000u, 23}, {0x02000000u, 20}, {0x00400000u, 15}, {0x00200000u, 14}, {0x00000100u, 19},
    {0x00002000u, 12}, {0x00004000u, 13}, {0x00000400u, 11}, {0x00100000u, 10}, {0x00040000u, 9},
    {0x00000040u, 8},  {0x00000010u, 6},  {0x00000200u, 0},  {0x00000020u, 5},  {0x00000002u, 7},
    {0x00000004u, 1},  {0x00020000u, 4},  {0x00010000u, 3},  {0x00000001u, 2},
};

// The bits the simulator itself sets and clears.
constexpr uint32_t kBitRunning = 0x00000001u;      // code 2
constexpr uint32_t kBitDone = 0x00000004u;         // code 1, closed or completed
constexpr uint32_t kBitWaitApproval = 0x00000040u; // code 8
constexpr uint32_t kBitPaused = 0x00000400u;       // code 11
constexpr uint32_t kBitFailed = 0x00040000u;       // code 9
constexpr uint32_t kBitCancelled = 0x00200000u;    // code 14
constexpr uint32_t kBitNew = 0x00000200u;          // code 0, made and not started yet

// The status code of a flag word, -1 when no known bit is set.
int StatusCode(uint32_t flags);
// False for the "no longer active" codes; a word without known bits is active.
bool IsActive(uint32_t flags);

// ---- jobs -------------------------------------------------------------------

struct FileEntry {
    std::string path;
    int size = 0;
    int editFlag = 0;
    std::string name; // the name shown for it; "" = the last part of path
};

struct AuditEntry {
    std::string moduleName, moduleStatus, startTime, endTime;
};

constexpr int kDetailBlobCount = 4; // blob types 1..4

struct Job {
    std::string id;
    int number = 0;
    std::string name, owner, creator, workflow, hotfolder, message, time, datetime, process;
    uint32_t status = 0;
    int progress = 0;
    std::string customer;
    std::vector<FileEntry> files;
    std::string notes;
    std::array<std::string, kDetailBlobCount> details; // index = blob type - 1
    std::vector<AuditEntry> audit;
    std::string jdf, comment, output;
    int override = 0;    // what GetJobOutputFileEx answers: 0 default, 1 hold, 2 print
    std::string webdata; // the job's web data file on this host, "" = generated
};

// A workflow: its hot folder, the modules its web data names, and a web
// data file of its own ("" = generated).
struct Workflow {
    std::string name, hotfolder, webdata;
    std::vector<std::string> modules;
};

// The workflows of the configuration and those only named by jobs; fixed
// after start-up, so no lock.
class WorkflowTable {
public:
    WorkflowTable() = default;
    WorkflowTable(std::vector<Workflow> declared, const std::vector<struct Job> &jobs);
    const Workflow *Find(const std::string &name) const;
    const Workflow *ByHotfolder(const std::string &hotfolder) const;

private:
    std::vector<Workflow> list_;
};

// One job as a list answers it: a copy, its position in the store, and where
// it stands among the jobs the list selected.
struct JobRow {
    Job job;
    int index = 0;      // position in the store, counting from 0
    int jobsBefore = 0; // selected jobs ahead of this one
    int totalJobs = 0;  // selected jobs in all
};

enum class Control {
    Process,  // processJob
    Execute,  // executeJob
    Resubmit, // resubmitJob
    Cancel,   // cancelJob
    Pause,    // pauseJob
    Resume,   // resumeJob
    Interact, // interactJob
    Close,    // removeJob
};

// What one step of a simulated workflow found (JobStore::Step).
enum class StepOutcome {
    Advanced, // the step was made
    Waiting,  // the job is paused: try again later
    Gone,     // the job is no longer running (or no longer there)
};

class JobStore {
public:
    JobStore() = default;
    explicit JobStore(std::vector<Job> jobs) : jobs_(std::move(jobs)) {}

    // Called with a job, its position and the store's size after a change of
    // its status, progress or message (Apply, Step).  It runs under the
    // store's lock, so that changes reach it in the order they were made; it
    // must not call the store.  Set before the store is shared, or cleared
    // (null) before the listener goes.
    using ChangeListener = std::function<void(const Job &job, int index, int total)>;
    void SetChangeListener(ChangeListener listener);
    // One step of a running job's workflow: the new progress and process
    // text; `last` completes the job (done, progress 100).
    StepOutcome Step(const std::string &id, int progress, const std::string &process, bool last);

    size_t Size() const;
    // A copy of the job and its position; false for an unknown id.
    bool Find(const std::string &id, Job *job, int *index = nullptr) const;

    // Applies a state change; false for an unknown id.
    bool Apply(const std::string &id, Control what);
    // Records an approval (or refusal) and clears the waiting-for-approval bit.
    bool Approve(const std::string &id, const std::string &moduleUid, bool approved);
    bool Delete(const std::string &id);
    // Gives the job to another owner.
    bool SetOwner(const std::string &id, const std::string &owner);
    // Adds a job made by a client under a fresh number (one above the highest
    // in the store or made before, from 2001 on) and the id "J-<number>";
    // returns the id.  As a server does, it never hands out the id of a job
    // that was deleted: a late callback of that job must not look like one
    // of the new job.
    std::string Create(Job job);

    // Documents.  Setters return false for an unknown id (or blob type).
    bool SetDetail(const std::string &id, int blobType, const std::string &xml);
    bool SetNotes(const std::string &id, const std::string &xml);
    bool SetJdf(const std::string &id, const std::string &ticket);
    bool SetComment(const std::string &id, const std::string &xml);
    bool SetOutput(const std::string &id, const std::string &path);
    bool SetWebData(const std::string &id, const std::string &path);
    bool AddFile(const std::string &id, const FileEntry &file);
    // Puts the job into a hot folder and its workflow.
    bool Attach(const std::string &id, const std::string &hotfolder, const std::string &workflow);

    // Active jobs whose position is in [start, end] (end < 0: no upper
    // bound), optionally only those of one hot folder.
    std::vector<JobRow> Tracker(int start, int end, const std::string *hotfolder) const;
    // Finished jobs whose position is in [start, end].
    std::vector<JobRow> Log(int start, int end) const;
    // `count` jobs from position `start` (count <= 0: all that follow).
    std::vector<JobRow> All(int start, int count) const;
    // The jobs `user` owns (and, with onlyCreated, created), finished ones
    // only with withClosed, paged by start/count over that selection.
    std::vector<JobRow> Mine(const std::string &user, bool onlyCreated, bool withClosed, int start, int count) const;

private:
    Job *find(const std::string &id);
    template <typename Pred>
    std::vector<JobRow> select(Pred keep, int start, int count) const;

    void changed(const Job &job);

    mutable std::mutex lock_;
    std::vector<Job> jobs_;
    std::set<std::string> deleted_; // ids Create must not hand out again
    int lastMade_ = 0;              // the number Create gave last
    ChangeListener onChange_;
};

// Local time as the audit trail writes it: "YYYY-MM-DD HH:MM:SS".
std::string NowText();

// ---- accounts and sessions ------------------------------------------------------

struct Account {
    std::string name;
    std::string salt;                     // hashed in front of the password, as written
    std::array<unsigned char, 32> digest; // SHA-256 of salt + password
};

class SessionTable {
public:
    // Numbers start from a random base in 1000..9999 and count up; never 0.
    SessionTable();
    explicit SessionTable(int firstNumber) : next_(firstNumber) {}

    int Open(const std::string &user);
    bool Close(int session);
    // Whether the session is open; its user ("" for internal sessions).
    bool Lookup(int session, std::string *user = nullptr) const;

private:
    mutable std::mutex lock_;
    int next_;
    std::map<int, std::string> open_;
};

class AccountTable {
public:
    AccountTable() = default;
    explicit AccountTable(std::vector<Account> accounts) : accounts_(std::move(accounts)) {}
    // Whether `user` exists and `password` (null: empty) hashes to its digest.
    bool Check(const char *user, const char *password) const;

private:
    std::vector<Account> accounts_;
};

} // namespace qvsim

#endif
