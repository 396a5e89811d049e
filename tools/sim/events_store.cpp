/*
 * Keeps the list of which client listeners want a job's event, and runs one thread that walks
 * running jobs through kWorkflowSteps. The two halves share no data, and each has its own mutex.
 * The runner works in a circle with the store: Changed enters a running job, loop calls
 * JobStore::Step when it is due, and the store's listener reports that change to Changed, which
 * picks the following step. Changed arrives under the store's lock, so loop must not hold lock_
 * while it calls Step, or the two could deadlock.
 */
#include "tools/sim/events_store.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace qvsim {

// ---- registrations --------------------------------------------------------------

bool EventRegistrations::Add(const EventRegistration &r, size_t limit)
{
    std::lock_guard<std::mutex> hold(lock_);
    std::set<CallbackTarget> targets;
    for (const EventRegistration &e : list_)
        targets.insert(e.target);
    // The limit counts distinct targets, not registrations: with a limit of 2 and A and B known, A
    // may register again but C is refused.
    if (!targets.count(r.target) && targets.size() >= limit)
        return false;
    list_.push_back(r);
    return true;
}

bool EventRegistrations::Remove(int session, const std::string &jobId, int eventType)
{
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find_if(list_.begin(), list_.end(), [&](const EventRegistration &e) {
        return e.session == session && e.eventType == eventType && e.jobId == jobId;
    });
    if (it == list_.end())
        return false;
    list_.erase(it);
    return true;
}

std::vector<CallbackTarget> EventRegistrations::TargetsFor(const std::string &jobId, int eventType) const
{
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<CallbackTarget> targets;
    for (const EventRegistration &e : list_)
        if (e.eventType == eventType && e.jobId == jobId &&
            std::find(targets.begin(), targets.end(), e.target) == targets.end())
            targets.push_back(e.target);
    return targets;
}

size_t EventRegistrations::Size() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return list_.size();
}

// ---- the simulated workflow ---------------------------------------------------------

WorkflowRunner::WorkflowRunner(JobStore &jobs, std::chrono::milliseconds stepTime)
    : jobs_(jobs), stepTime_(stepTime), thread_([this] { loop(); })
{
}

// Setting stop_ under the lock keeps loop from missing the wake between its test and its wait. The
// join lasts until a Step in progress returns, so jobs_ must still exist here.
WorkflowRunner::~WorkflowRunner()
{
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void WorkflowRunner::Changed(const Job &job)
{
    const bool running = IsActive(job.status) && (job.status & kBitRunning) && !(job.status & kBitPaused);
    if (!running)
        return; // a paused job keeps its place; a finished one is dropped at its next step
    // The next step is the first beyond the job's progress: a restart from 0 begins again.
    size_t next = 0;
    // A job at progress 45 passes 20 and 45 and goes on with index 2, progress 70.
    while (next < std::size(kWorkflowSteps) && kWorkflowSteps[next].progress <= job.progress)
        ++next;
    // Progress 100 on a job still running would give index 5, past the end; it gets the last step
    // again.
    if (next == std::size(kWorkflowSteps))
        next = std::size(kWorkflowSteps) - 1;
    std::lock_guard<std::mutex> hold(lock_);
    auto found = runs_.find(job.id);
    if (found == runs_.end()) {
        runs_[job.id] = Run{next, std::chrono::steady_clock::now() + stepTime_};
        wake_.notify_all();
    } else {
        // The due time is left alone, so changes, also those from the runner's own steps, do not
        // put off the next step.
        found->second.step = next;
    }
}

size_t WorkflowRunner::Following() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return runs_.size();
}

// Takes the steps that are due with its own lock released: a step changes the
// store, whose change listener calls Changed.
void WorkflowRunner::loop()
{
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_) {
        if (runs_.empty()) {
            wake_.wait(hold);
            continue;
        }
        auto earliest = std::min_element(runs_.begin(), runs_.end(),
                                         [](const auto &a, const auto &b) { return a.second.due < b.second.due; });
        const auto now = std::chrono::steady_clock::now();
        if (earliest->second.due > now) {
            wake_.wait_until(hold, earliest->second.due);
            continue;
        }
        const std::string id = earliest->first;
        const size_t step = earliest->second.step;
        // Counted from now, not from the old due time, so a late step shifts the later ones
        // instead of bunching them.
        earliest->second.due = now + stepTime_;
        hold.unlock();
        const bool last = step + 1 == std::size(kWorkflowSteps);
        const StepOutcome outcome = jobs_.Step(id, kWorkflowSteps[step].progress, kWorkflowSteps[step].process, last);
        hold.lock();
        // Done with it, unless a restart came meanwhile (Changed moved its step).
        auto it = runs_.find(id);
        // If a restart set the step to 0 while step 4 was completing, 0 differs from 4 and the job
        // stays. Other outcomes keep it too, to be tried again after stepTime.
        if ((outcome == StepOutcome::Gone || (outcome == StepOutcome::Advanced && last)) && it != runs_.end() &&
            it->second.step == step)
            runs_.erase(it);
    }
}

} // namespace qvsim
