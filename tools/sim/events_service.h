// Job-status callbacks of the simulator: RegisterForEvent and
// UnRegisterForEvent record registrations; every change of a job's status
// is sent as ExecuteCallBack to each listener registered for the job, by a
// sender thread per listener over one kept-alive connection.
#ifndef QV2_SIM_EVENTS_SERVICE_H
#define QV2_SIM_EVENTS_SERVICE_H

#include "tools/sim/events_store.h"

#include <chrono>
#include <memory>

namespace qvsim {

struct SimState;

class EventHub {
public:
    // Listens to the store's changes until it goes.  With a `stepTime`
    // above 0, a started job also runs through the simulated workflow
    // (WorkflowRunner), a step every stepTime.  `verbose`: a log line per
    // callback sent.
    EventHub(SimState &state, std::chrono::milliseconds stepTime, bool verbose);
    ~EventHub(); // leaves the store, then stops the workflow and the senders
    EventHub(const EventHub &) = delete;
    EventHub &operator=(const EventHub &) = delete;

    // False when the simulator calls back too many listeners already.
    bool Register(const EventRegistration &r);
    bool Unregister(int session, const std::string &jobId, int eventType);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace qvsim

#endif
