// The simulator's side of job-status callbacks, without SOAP: the
// registrations clients made with RegisterForEvent, and the simulated
// workflow that moves a started job through its steps to completion.
#ifndef QV2_SIM_EVENTS_STORE_H
#define QV2_SIM_EVENTS_STORE_H

#include "tools/sim/store.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvsim {

// Where a registration asked to be called back: the announced host name and
// port, and the numeric address the registration came from (used when that
// name does not resolve).  One target is one client listener.
struct CallbackTarget {
    std::string host;
    int port = 0;
    std::string peer;

    bool operator<(const CallbackTarget &o) const
    {
        return host != o.host ? host < o.host : port != o.port ? port < o.port : peer < o.peer;
    }
    bool operator==(const CallbackTarget &o) const { return host == o.host && port == o.port && peer == o.peer; }
};

struct EventRegistration {
    int session = 0;
    std::string jobId;
    int eventType = 0;
    CallbackTarget target;
};

// Registrations in the order they came.  A client may register the same
// session, job and event type more than once (the library keeps one
// registration per call); each is kept, UnRegisterForEvent removes one, and
// a job's change is still sent once per listener.
class EventRegistrations {
public:
    // False when `limit` distinct targets are known and this one is new.
    bool Add(const EventRegistration &r, size_t limit);
    // Removes the earliest registration of (session, job id, event type);
    // false when there is none.  Job ids compare byte for byte.
    bool Remove(int session, const std::string &jobId, int eventType);
    // The distinct targets registered for (job id, event type), in the order
    // of their first registration.
    std::vector<CallbackTarget> TargetsFor(const std::string &jobId, int eventType) const;
    size_t Size() const;

private:
    mutable std::mutex lock_;
    std::vector<EventRegistration> list_;
};

// One step of the simulated workflow: the progress it reaches and its process text.
struct WorkflowStep {
    int progress;
    const char *process;
};
constexpr WorkflowStep kWorkflowSteps[] = {
    {20, "Preflight"}, {45, "Normalize"}, {70, "Impose"}, {90, "RIP"}, {100, "Output"},
};

// Moves every job that is started (processed, executed, resubmitted) or
// resumed, and so running, one step of kWorkflowSteps every `stepTime`, the
// last step completing it; a paused job waits, a cancelled or closed one is
// left.  Told of the store's changes through Changed, which the store's
// change listener calls (under the store's lock: it only takes its own).
class WorkflowRunner {
public:
    WorkflowRunner(JobStore &jobs, std::chrono::milliseconds stepTime);
    ~WorkflowRunner(); // stops the thread
    WorkflowRunner(const WorkflowRunner &) = delete;
    WorkflowRunner &operator=(const WorkflowRunner &) = delete;

    void Changed(const Job &job);
    // Jobs it follows now.
    size_t Following() const;

private:
    struct Run {
        size_t step = 0; // the next step, an index of kWorkflowSteps
        std::chrono::steady_clock::time_point due;
    };
    void loop();

    JobStore &jobs_;
    const std::chrono::milliseconds stepTime_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::map<std::string, Run> runs_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace qvsim

#endif
