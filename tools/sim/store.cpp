/*
 * Keeps the simulator's jobs, workflows, sessions and accounts in memory and answers queries and
 * commands on them. Jobs sit in one vector searched by id, and a job's position there is the index
 * handed to callers. Apply puts a job into the running state, Step then moves it forward until its
 * last step, and both report through changed. The public methods of the job and session tables
 * hold their own table's lock_ for their work, while the private find and changed rely on the
 * caller holding it. WorkflowTable is filled once from declared workflows and the jobs' own data.
 */
#include "tools/sim/store.h"

#include "tools/sim/password.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <random>

namespace qvsim {

// Several bits may be set at once, so the order of kStatusBits is the priority: the first entry
// that matches gives the code. With no known bit set the result is -1.
int StatusCode(uint32_t flags)
{
    for (const StatusBit &s : kStatusBits)
        if (flags & s.bit)
            return s.code;
    return -1;
}

// Judges only the one code StatusCode picks, not each bit, so a lower-priority bit has no say.
// Unknown flags (-1) count as active.
bool IsActive(uint32_t flags)
{
    switch (StatusCode(flags)) {
    case 1:
    case 9:
    case 12:
    case 13:
    case 14: return false;
    default: return true;
    }
}

std::string NowText()
{
    const std::time_t now = std::time(nullptr);
    // localtime_r fills this local struct, whereas localtime would share one static buffer between
    // threads.
    std::tm local{};
    localtime_r(&now, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

// ---- job store -----------------------------------------------------------------

namespace {

// Every bit whose code means "no longer active": a restart clears them all.
constexpr uint32_t kInactiveBits = 0x00000004u | 0x00040000u | 0x00002000u | 0x00004000u | 0x00200000u;

// One clock reading fills both time fields, so they are equal even if the second turns over during
// the call.
void addAudit(Job &job, const std::string &module, const std::string &status)
{
    const std::string now = NowText();
    job.audit.push_back({module, status, now, now});
}

// A job that is already running keeps its progress unless fromScratch is set: at 40 percent,
// Execute leaves 40 and Resubmit gives 0. One that was not running begins at 0 either way.
void start(Job &job, bool fromScratch)
{
    // Must be read before the bits below change, or every job would look as if it had been
    // running.
    const bool wasRunning = IsActive(job.status) && (job.status & kBitRunning);
    // Clearing the pause bit matters too: Step would otherwise go on answering Waiting.
    job.status &= ~(kInactiveBits | kBitPaused | kBitNew); // a new job is new no longer
    job.status |= kBitRunning;
    if (fromScratch || !wasRunning)
        job.progress = 0;
    job.message = "Processing";
}

} // namespace

size_t JobStore::Size() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return jobs_.size();
}

// Call with lock_ held. The pointer leads into jobs_, so adding or erasing a job can invalidate
// it; don't keep it after the lock is released.
Job *JobStore::find(const std::string &id)
{
    for (Job &j : jobs_)
        if (j.id == id)
            return &j;
    return nullptr;
}

// Hands out a copy, which stays usable after the lock is gone. Either output may be null, and both
// are left untouched when the id is unknown. The index holds only until an earlier job is deleted.
bool JobStore::Find(const std::string &id, Job *job, int *index) const
{
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = 0; i < jobs_.size(); ++i)
        if (jobs_[i].id == id) {
            if (job)
                *job = jobs_[i];
            if (index)
                *index = static_cast<int>(i);
            return true;
        }
    return false;
}

void JobStore::SetChangeListener(ChangeListener listener)
{
    std::lock_guard<std::mutex> hold(lock_);
    onChange_ = std::move(listener);
}

// Runs the listener with lock_ held, so the listener must not call back into this store:
// std::mutex is not recursive. The index comes from pointer subtraction, hence job must be an
// element of jobs_ and not a copy.
void JobStore::changed(const Job &job)
{
    if (onChange_)
        onChange_(job, static_cast<int>(&job - jobs_.data()), static_cast<int>(jobs_.size()));
}

// Gone covers an unknown, inactive or not running job. Waiting leaves a paused job as it was, so
// the same step can be offered again later.
StepOutcome JobStore::Step(const std::string &id, int progress, const std::string &process, bool last)
{
    std::lock_guard<std::mutex> hold(lock_);
    Job *job = find(id);
    if (!job || !IsActive(job->status) || !(job->status & kBitRunning))
        return StepOutcome::Gone;
    if (job->status & kBitPaused)
        return StepOutcome::Waiting;
    job->progress = progress;
    job->process = process;
    job->message = "Processing: " + process;
    // The last step ends at 100 whatever progress was passed. With the running bit cleared, a
    // further Step returns Gone.
    if (last) {
        job->status &= ~kBitRunning;
        job->status |= kBitDone;
        job->progress = 100;
        job->message = "Completed";
        addAudit(*job, process, "Completed");
    }
    // Comes after the completion block, so the listener sees the final state in a single call.
    changed(*job);
    return StepOutcome::Advanced;
}

// Returns whether the job exists, not whether anything changed.
bool JobStore::Apply(const std::string &id, Control what)
{
    std::lock_guard<std::mutex> hold(lock_);
    Job *job = find(id);
    if (!job)
        return false;
    // The job is edited in place, so these copies are needed to tell afterwards whether the
    // command had an effect.
    const uint32_t statusBefore = job->status;
    const int progressBefore = job->progress;
    const std::string messageBefore = job->message;
    switch (what) {
    case Control::Process: start(*job, false); break;
    case Control::Execute:
        start(*job, false);
        addAudit(*job, "Execute", "Started");
        break;
    case Control::Resubmit:
        start(*job, true);
        addAudit(*job, "Resubmit", "Resubmitted");
        break;
    case Control::Cancel:
        // Without the running bit, the next Step answers Gone and the job's progress stays where
        // it was.
        job->status &= ~(kBitRunning | kBitPaused);
        job->status |= kBitCancelled;
        job->message = "Cancelled";
        break;
    case Control::Pause:
        // The running bit stays set, so Resume continues from the same progress.
        job->status |= kBitPaused;
        job->message = "Paused";
        break;
    case Control::Resume:
        job->status &= ~kBitPaused;
        if (job->status & kBitRunning)
            job->message = "Processing";
        break;
    case Control::Interact: addAudit(*job, "Interact", "Interaction requested"); break;
    case Control::Close:
        // Sets the same done bit as a last Step, but leaves progress alone and writes no audit
        // entry.
        job->status &= ~(kBitRunning | kBitPaused);
        job->status |= kBitDone;
        job->message = "Closed";
        break;
    }
    // A start is told even when it changes nothing: the job's workflow runs (again).
    const bool started = what == Control::Process || what == Control::Execute || what == Control::Resubmit;
    // Pausing a job twice notifies once, since the second call alters nothing. Audit entries are
    // not compared, so Interact alone stays silent.
    if (started || job->status != statusBefore || job->progress != progressBefore || job->message != messageBefore)
        changed(*job);
    return true;
}

// Either verdict ends the wait. Which one was given is recorded only in the audit trail, under
// "Approval" when moduleUid is empty.
bool JobStore::Approve(const std::string &id, const std::string &moduleUid, bool approved)
{
    std::lock_guard<std::mutex> hold(lock_);
    Job *job = find(id);
    if (!job)
        return false;
    job->status &= ~kBitWaitApproval;
    addAudit(*job, moduleUid.empty() ? "Approval" : moduleUid, approved ? "Approved" : "Rejected");
    return true;
}

bool JobStore::Delete(const std::string &id)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job &j) { return j.id == id; });
    if (it == jobs_.end())
        return false;
    // Remembered so that Create does not hand the id out again. This must precede the erase, which
    // destroys the job that `it` points to.
    deleted_.insert(it->id);
    jobs_.erase(it);
    return true;
}

// Any id or number already in the passed job is overwritten. Numbering goes on from the highest of
// 2000, lastMade_ and the numbers in the store: if that is 2005, the job becomes J-2006.
std::string JobStore::Create(Job job)
{
    std::lock_guard<std::mutex> hold(lock_);
    int highest = std::max(2000, lastMade_);
    for (const Job &j : jobs_)
        highest = std::max(highest, j.number);
    std::string id;
    // A stored job's id need not agree with its number, so the id itself is checked as well, and a
    // taken or deleted one moves on to the next number.
    do
        id = "J-" + std::to_string(job.number = ++highest);
    while (find(id) || deleted_.count(id));
    lastMade_ = job.number;
    job.id = id;
    jobs_.push_back(std::move(job));
    return jobs_.back().id;
}

// Like the setters that follow, returns false for an unknown id, replaces the old value and does
// not call the change listener.
bool JobStore::SetOwner(const std::string &id, const std::string &owner)
{
    std::lock_guard<std::mutex> hold(lock_);
    Job *j = find(id);
    if (j)
        j->owner = owner;
    return j != nullptr;
}

// blobType counts from 1, so type 1 lands in details[0]. The range check keeps the index inside
// the array.
bool JobStore::SetDetail(const std::string &id, int blobType, const std::string &xml)
{
    if (blobType < 1 || blobType > kDetailBlobCount)
        return false;
    std::lock_guard<std::mutex> hold(lock_);
    Job *job = find(id);
    if (!job)
        return false;
    job->details[static_cast<size_t>(blobType - 1)] = xml;
    return true;
}

bool JobStore::SetNotes(const std::string &id, const std::string &xml)
{
    std::lock_guard<std::mutex> hold(lock_);
    Job *job = find(id);
    if (!job)
        return false;
    job->notes = xml;
    return true;
}

bool JobStore::SetJdf(const std::string &id, const std::string &ticket)
{
    std::lock_guard<std::mutex> hold(lock_);
    Job *job = find(id);
    if (!job)
        return false;
    job->jdf = ticket;
    return true;
}

bool JobStore::SetComment(const std::string &id, const std::string &xml)
{
    std::lock_guard<std::mutex> hold(lock_);
    Job *job = find(id);
    if (!job)
        return false;
    job->comment = xml;
    return true;
}

bool JobStore::SetOutput(const std::string &id, const std::string &path)
{
    std::lock_guard<std::mutex> hold(lock_);
    Job *job = find(id);
    if (!job)
        return false;
    job->output = path;
    return true;
}

bool JobStore::SetWebData(const std::string &id, const std::string &path)
{
    std::lock_guard<std::mutex> hold(lock_);
    Job *job = find(id);
    if (!job)
        return false;
    job->webdata = path;
    return true;
}

// Appends without looking for duplicates, so adding the same file twice lists it twice.
bool JobStore::AddFile(const std::string &id, const FileEntry &file)
{
    std::lock_guard<std::mutex> hold(lock_);
    Job *job = find(id);
    if (!job)
        return false;
    job->files.push_back(file);
    return true;
}

// Both values change under one lock, so no reader sees the new folder with the old workflow. Empty
// strings overwrite as well.
bool JobStore::Attach(const std::string &id, const std::string &hotfolder, const std::string &workflow)
{
    std::lock_guard<std::mutex> hold(lock_);
    Job *job = find(id);
    if (!job)
        return false;
    job->hotfolder = hotfolder;
    job->workflow = workflow;
    return true;
}

// The jobs `keep` selects, then the page [start, start + count) of them.
template <typename Pred>
std::vector<JobRow> JobStore::select(Pred keep, int start, int count) const
{
    // The lock is held while `keep` runs, so a predicate must not call the store's locking
    // methods.
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<int> picked;
    for (size_t i = 0; i < jobs_.size(); ++i)
        if (keep(jobs_[i], static_cast<int>(i)))
            picked.push_back(static_cast<int>(i));
    const int total = static_cast<int>(picked.size());
    const int from = std::max(0, start);
    // A count of 0 or less means up to the end. The sum is made in long long because start plus a
    // huge count could overflow int. With 7 matches, start 5 and count 10, `to` is 7 and two rows
    // come back; a start past the end gives none.
    const int to =
        count <= 0 ? total : static_cast<int>(std::min<long long>(total, static_cast<long long>(from) + count));
    std::vector<JobRow> rows;
    for (int k = from; k < to; ++k) {
        JobRow row;
        row.job = jobs_[static_cast<size_t>(picked[static_cast<size_t>(k)])];
        row.index = picked[static_cast<size_t>(k)];
        // Counts matches, including those on earlier pages, while index is the position in the
        // whole store. If jobs 2, 4 and 9 match, the last row has index 9 and jobsBefore 2.
        row.jobsBefore = k;
        row.totalJobs = total;
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {

// Both ends are inclusive, and a negative end means no upper limit: 0 to 3 covers four jobs.
bool inRange(int index, int start, int end)
{
    return index >= start && (end < 0 || index <= end);
}

} // namespace

// start and end limit store positions, not results, so 0 to 9 may yield fewer than ten rows. A
// null hotfolder accepts any folder, while a pointer to an empty string picks only jobs without
// one.
std::vector<JobRow> JobStore::Tracker(int start, int end, const std::string *hotfolder) const
{
    return select(
        [&](const Job &j, int i) {
            return inRange(i, start, end) && IsActive(j.status) && (!hotfolder || j.hotfolder == *hotfolder);
        },
        0, 0);
}

// The counterpart of Tracker: over the same range and with no hot folder given there, each job
// appears in exactly one of the two.
std::vector<JobRow> JobStore::Log(int start, int end) const
{
    return select([&](const Job &j, int i) { return inRange(i, start, end) && !IsActive(j.status); }, 0, 0);
}

std::vector<JobRow> JobStore::All(int start, int count) const
{
    return select([](const Job &, int) { return true; }, start, count);
}

// start and count page through the matches here. An empty user gets nothing, as it would otherwise
// match jobs without an owner. onlyCreated narrows the owned jobs and does not add jobs the user
// created but someone else owns.
std::vector<JobRow> JobStore::Mine(const std::string &user, bool onlyCreated, bool withClosed, int start,
                                   int count) const
{
    return select(
        [&](const Job &j, int) {
            return !user.empty() && j.owner == user && (!onlyCreated || j.creator == user) &&
                   (withClosed || IsActive(j.status));
        },
        start, count);
}

// ---- workflows -------------------------------------------------------------------

WorkflowTable::WorkflowTable(std::vector<Workflow> declared, const std::vector<Job> &jobs) : list_(std::move(declared))
{
    // Workflows without modules of their own take those of their jobs'
    // audit trails; one that only jobs name gets the first hot folder they use.
    std::vector<bool> ownModules;
    // Recorded before any job is read. Testing for empty modules later would let the first job's
    // modules pass for declared ones and shut out those of later jobs.
    for (const Workflow &w : list_)
        ownModules.push_back(!w.modules.empty());
    for (const Job &j : jobs) {
        if (j.workflow.empty())
            continue;
        size_t i = 0;
        while (i < list_.size() && list_[i].name != j.workflow)
            ++i;
        if (i == list_.size()) {
            list_.push_back(Workflow{j.workflow, j.hotfolder, std::string(), {}});
            // Keeps ownModules in step with list_, as both are indexed by i.
            ownModules.push_back(false);
        } else if (list_[i].hotfolder.empty()) {
            list_[i].hotfolder = j.hotfolder;
        }
        if (ownModules[i])
            continue;
        // Taken only after the possible push_back above, which may move the elements. Modules keep
        // the order of first appearance: A, B, A gives A, B.
        std::vector<std::string> &mods = list_[i].modules;
        for (const AuditEntry &a : j.audit)
            if (!a.moduleName.empty() && std::find(mods.begin(), mods.end(), a.moduleName) == mods.end())
                mods.push_back(a.moduleName);
    }
}

const Workflow *WorkflowTable::Find(const std::string &name) const
{
    for (const Workflow &w : list_)
        if (w.name == name)
            return &w;
    return nullptr;
}

// An empty folder is refused, since it would match a workflow that has none. If several share a
// folder, the first in the list wins.
const Workflow *WorkflowTable::ByHotfolder(const std::string &hotfolder) const
{
    if (hotfolder.empty())
        return nullptr;
    for (const Workflow &w : list_)
        if (w.hotfolder == hotfolder)
            return &w;
    return nullptr;
}

// ---- sessions and accounts --------------------------------------------------------

SessionTable::SessionTable()
{
    std::random_device rd;
    // Starts between 1000 and 9999, so session numbers usually begin elsewhere after a restart.
    next_ = 1000 + static_cast<int>(rd() % 9000);
}

int SessionTable::Open(const std::string &user)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Wraps to 1, never 0, and skips numbers still open.
    for (;;) {
        if (next_ <= 0)
            next_ = 1;
        const int n = next_;
        // Tested before adding, because INT_MAX + 1 would overflow. The counter moves on even past
        // a number in use, so a closed number returns only after a full wrap.
        next_ = n == INT_MAX ? 1 : n + 1;
        if (!open_.count(n)) {
            open_[n] = user;
            return n;
        }
    }
}

bool SessionTable::Close(int session)
{
    std::lock_guard<std::mutex> hold(lock_);
    return open_.erase(session) != 0;
}

// `user` may be null to test only whether the session is open, and is not written when it isn't.
bool SessionTable::Lookup(int session, std::string *user) const
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = open_.find(session);
    if (it == open_.end())
        return false;
    if (user)
        *user = it->second;
    return true;
}

// A null password counts as empty, and a null user matches no account. The loop doesn't stop at a
// match, so the last of several accounts with the same name counts.
bool AccountTable::Check(const char *user, const char *password) const
{
    const std::string pass = password ? password : "";
    const Account *match = nullptr;
    if (user)
        for (const Account &a : accounts_)
            if (a.name == user)
                match = &a;
    // Hash even for an unknown user, so both cases take about as long.
    const Digest got = Sha256((match ? match->salt : std::string()) + pass);
    const Digest none{};
    // The digest comparison stands first so that it runs for unknown users too; `&& match` then
    // refuses them whatever it returned.
    return SameDigest(got, match ? match->digest : none) && match;
}

} // namespace qvsim
