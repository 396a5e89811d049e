// RegisterForEvent, UnRegisterForEvent, and the senders that call the
// registered listeners back with ExecuteCallBack.
#include "tools/sim/events_service.h"

#include "protocol/transport.h"
#include "soapH.h"
#include "tools/sim/service.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace qvsim {
namespace {

constexpr int kJobStatusChange = 0;  // AddCallBackType "kQV-EVENT-JOBSTATUS-CHANGE"
// Every listener costs a thread and a connection, so their number is capped. Register() applies
// the limit to the senders and hands it to the registrations as well.
constexpr size_t kMaxListeners = 64; // distinct listeners called back
constexpr size_t kMaxQueued = 10000; // events waiting per listener; the oldest go first
// A Sender's destructor waits for the call in progress, so these timeouts also affect how long a
// shutdown takes.
constexpr int kConnectTimeoutSeconds = 3;
constexpr int kIoTimeoutSeconds = 5;
// An idle connection is closed after this: the library's listener serves
// one connection at a time, and another sender may be waiting for it.
constexpr auto kIdleClose = std::chrono::seconds(2);
// While a listener cannot be reached, one attempt per this; the events
// between are dropped.
constexpr auto kRetryLost = std::chrono::seconds(1);

std::string numericAddress(const sockaddr *a)
{
    char buf[INET6_ADDRSTRLEN] = {};
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(a)->sin_addr, buf, sizeof buf);
    else if (a->sa_family == AF_INET6) {
        const in6_addr &v6 = reinterpret_cast<const sockaddr_in6 *>(a)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&v6))
            inet_ntop(AF_INET, &v6.s6_addr[12], buf, sizeof buf);
        else
            inet_ntop(AF_INET6, &v6, buf, sizeof buf);
    }
    return buf;
}

// An address `host` resolves to, IPv4 first (the listener binds every
// interface; IPv4 reaches it whether it is dual-stack or not); "" when it
// does not resolve.
std::string resolve(const std::string &host)
{
    if (host.empty())
        return "";
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0)
        return "";
    std::string v4, v6;
    // Keeps the first address of each family, in the resolver's order; the choice between the
    // families waits until the list is done.
    for (const addrinfo *a = list; a; a = a->ai_next) {
        const std::string text = numericAddress(a->ai_addr);
        if (a->ai_family == AF_INET && v4.empty())
            v4 = text;
        else if (a->ai_family == AF_INET6 && v6.empty())
            v6 = text;
    }
    freeaddrinfo(list);
    return v4.empty() ? v6 : v4;
}

std::string endpointOf(const std::string &address, int port)
{
    const bool v6 = address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string describe(const CallbackTarget &t)
{
    return t.host + ":" + std::to_string(t.port) + " (registered from " + t.peer + ")";
}

// Holds its own copy of the job, so the sender thread reports the state at the time of the change,
// even if the job has moved on since.
struct Event {
    int type = kJobStatusChange;
    Job job;
    int index = 0, total = 0;
};

// Calls one listener back, in the order the events came, over one
// kept-alive connection that it opens again when the listener closed it.
class Sender {
public:
    Sender(const CallbackTarget &target, bool verbose) : target_(target), verbose_(verbose), thread_([this] { loop(); })
    {
    }
    ~Sender()
    {
        {
            // The flag is set under the lock so that the loop cannot miss it between testing its
            // condition and going to sleep. The loop looks at the flag before the queue, so events
            // still waiting are discarded.
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    // Runs on the thread that changed the job and does not wait for the network, because the loop
    // lets go of lock_ while it sends. A full queue loses its oldest event, so the newest state
    // still gets through.
    void Push(Event e)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (queue_.size() >= kMaxQueued) {
            queue_.pop_front();
            ++dropped_;
        }
        queue_.push_back(std::move(e));
        wake_.notify_one();
    }

private:
    // The soap context is made, used and freed on this thread alone, so it needs no lock.
    void loop()
    {
        struct soap *soap = soap_new();
        if (!soap) {
            std::fprintf(stderr, "qv2-sim: no memory to call back %s\n", describe(target_).c_str());
            return;
        }
        qv::ApplyWireForm(soap);
        soap_set_imode(soap, SOAP_IO_KEEPALIVE);
        soap_set_omode(soap, SOAP_IO_KEEPALIVE);
        soap->http_version = "1.1"; // a kept-alive request is HTTP/1.1 to every runtime
        soap->connect_timeout = kConnectTimeoutSeconds;
        soap->send_timeout = kIoTimeoutSeconds;
        soap->recv_timeout = kIoTimeoutSeconds;
        // Counts the connections it opens, for the log.
        soap->user = this;
        // The library's own hook is kept and called by the replacement after counting. A plain
        // function pointer cannot capture anything, so the lambda finds its Sender through
        // soap->user.
        open_ = soap->fopen;
        soap->fopen = [](struct soap *s, const char *endpoint, const char *host, int port) {
            Sender &self = *static_cast<Sender *>(s->user);
            ++self.connections_;
            return self.open_(s, endpoint, host, port);
        };
        std::unique_lock<std::mutex> hold(lock_);
        while (!stop_) {
            if (queue_.empty()) {
                // False means that the idle time passed with no event and no stop, so the
                // connection is given up. Either way the loop starts over and tests stop_ again.
                if (!wake_.wait_for(hold, kIdleClose, [this] { return stop_ || !queue_.empty(); })) {
                    hold.unlock();
                    if (soap_valid_socket(soap->socket))
                        soap_force_closesock(soap);
                    hold.lock();
                }
                continue;
            }
            // Moved out before the lock is released, as Push() may change the queue while the call
            // is under way.
            Event e = std::move(queue_.front());
            queue_.pop_front();
            hold.unlock();
            send(soap, e);
            hold.lock();
        }
        hold.unlock();
        // The order matters: managed objects and temporary data go first, then the context that
        // owns them.
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap); // closes the connection
    }

    void send(struct soap *soap, const Event &e)
    {
        // Taken before the call, so the retry time counts from the start of a failed attempt, not
        // from its end.
        const auto now = std::chrono::steady_clock::now();
        if (lost_ && now - lastFailure_ < kRetryLost) {
            ++droppedWhileLost_;
            return;
        }
        // While the connection lives, its endpoint is reused. For a new one a host that does not
        // resolve is replaced by the address the registration came from.
        if (!soap_valid_socket(soap->socket) || endpoint_.empty()) {
            // Each new connection looks the name up again.
            std::string address = resolve(target_.host);
            if (address.empty())
                address = target_.peer;
            endpoint_ = endpointOf(address, target_.port);
        }
        qv2__JobRecord r;
        // Gives each field a defined value first, so that those not set below are not sent as
        // garbage.
        soap_default_qv2__JobRecord(soap, &r);
        const Job &j = e.job;
        // The copies belong to the soap context and last until soap_end() after the call.
        auto text = [soap](const std::string &s) { return soap_strdup(soap, s.c_str()); };
        r.jobnumber = j.number;
        r.jobIndex = e.index;
        r.jobid = text(j.id);
        r.userCreator = text(j.creator);
        r.userOwner = text(j.owner);
        r.jobName = text(j.name);
        r.message = text(j.message);
        r.workflow = text(j.workflow);
        r.hotfolder = text(j.hotfolder);
        r.time = text(j.time);
        r.process = text(j.process);
        // The flag word travels as decimal text: 1025 is sent as "1025".
        r.status = text(std::to_string(j.status));
        r.progress = j.progress;
        r.endOFRecords = 1;
        r.filecount = static_cast<int>(j.files.size());
        r.customer = text(j.customer);
        r.datetime = text(j.datetime);
        r.jobsBefore = e.index;
        r.totalJobs = e.total;
        r.notesPresent = j.notes.empty() ? 0 : 1;
        int dummy = 0;
        const int rc = soap_call_qv2__ExecuteCallBack(soap, endpoint_.c_str(), nullptr, e.type, r, &dummy);
        std::string why;
        if (rc != SOAP_OK) {
            // The fault text lives in the context's memory, so it is copied before the clean-up
            // below releases it.
            const char **fs = soap_faultstring(soap);
            why = fs && *fs ? *fs : "error " + std::to_string(rc);
            // An invalid socket makes the next send() resolve the host and connect again.
            soap_force_closesock(soap);
        }
        soap_destroy(soap);
        soap_end(soap);
        if (rc != SOAP_OK) {
            lastFailure_ = now;
            // Only the change from reachable to lost is logged, not each further failure.
            if (!lost_)
                std::fprintf(
                    stderr,
                    "qv2-sim: callback to %s at %s failed: %s; the listener is lost, events for it are dropped\n",
                    describe(target_).c_str(), endpoint_.c_str(), why.c_str());
            lost_ = true;
            return;
        }
        if (lost_) {
            std::fprintf(stderr, "qv2-sim: callback to %s reached again (%llu events dropped meanwhile)\n",
                         describe(target_).c_str(), static_cast<unsigned long long>(droppedWhileLost_));
            lost_ = false;
            droppedWhileLost_ = 0;
        }
        if (verbose_)
            std::fprintf(stderr, "qv2-sim: ExecuteCallBack job=%s status=%u progress=%d to %s ok connection=%lu\n",
                         j.id.c_str(), j.status, j.progress, endpoint_.c_str(), connections_);
    }

    const CallbackTarget target_;
    const bool verbose_;
    // Guards the queue, the stop flag and the drop count, which the pushing threads share with the
    // sender thread.
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Event> queue_;
    unsigned long long dropped_ = 0;
    bool stop_ = false;
    // The sender thread's own.
    std::string endpoint_;
    bool lost_ = false;
    unsigned long long droppedWhileLost_ = 0;
    std::chrono::steady_clock::time_point lastFailure_;
    SOAP_SOCKET (*open_)(struct soap *, const char *, const char *, int) = nullptr;
    unsigned long connections_ = 0;
    std::thread thread_; // last: starts when the rest is ready
};

} // namespace

// Locks are taken in one order: the store's, then `lock`, then a Sender's own. Calling into the
// store while holding `lock` would turn that order round and could deadlock.
struct EventHub::Impl {
    SimState &state;
    bool verbose;
    EventRegistrations registrations;
    std::mutex lock; // guards senders
    std::map<CallbackTarget, std::unique_ptr<Sender>> senders;
    std::unique_ptr<WorkflowRunner> runner;

    Impl(SimState &s, bool v) : state(s), verbose(v) {}

    // Under the store's lock: the order of the changes is the order of the events.
    void changed(const Job &job, int index, int total)
    {
        // The runner hears of each change, whether or not a listener is registered for the job.
        if (runner)
            runner->Changed(job);
        const std::vector<CallbackTarget> targets = registrations.TargetsFor(job.id, kJobStatusChange);
        if (targets.empty())
            return;
        std::lock_guard<std::mutex> hold(lock);
        for (const CallbackTarget &t : targets) {
            auto found = senders.find(t);
            if (found != senders.end())
                found->second->Push(Event{kJobStatusChange, job, index, total});
        }
    }
};

EventHub::EventHub(SimState &state, std::chrono::milliseconds stepTime, bool verbose) : impl_(new Impl(state, verbose))
{
    // A step time of zero or less leaves out the runner. It is set before the change listener is
    // installed, because changed() reads the pointer without taking `lock`.
    if (stepTime.count() > 0)
        impl_->runner.reset(new WorkflowRunner(state.jobs, stepTime));
    Impl *impl = impl_.get();
    state.jobs.SetChangeListener([impl](const Job &job, int index, int total) { impl->changed(job, index, total); });
}

EventHub::~EventHub()
{
    // Taken down in reverse: the store lets go of the hub first, then the runner stops, and last
    // the senders are joined. Holding `lock` during the joins is fine because sender threads do
    // not take it.
    impl_->state.jobs.SetChangeListener(nullptr);
    impl_->runner.reset();
    std::lock_guard<std::mutex> hold(impl_->lock);
    impl_->senders.clear();
}

// The sender is there before the registration: no change finds one without the other.
bool EventHub::Register(const EventRegistration &r)
{
    std::lock_guard<std::mutex> hold(impl_->lock);
    auto found = impl_->senders.find(r.target);
    const bool fresh = found == impl_->senders.end();
    // A target that already has a sender passes at the limit, as it needs no new thread.
    if (fresh && impl_->senders.size() >= kMaxListeners)
        return false;
    if (fresh)
        impl_->senders.emplace(r.target, std::unique_ptr<Sender>(new Sender(r.target, impl_->verbose)));
    if (impl_->registrations.Add(r, kMaxListeners))
        return true;
    // Undoes only what this call created; an older sender may be serving other registrations.
    if (fresh)
        impl_->senders.erase(r.target);
    return false;
}

bool EventHub::Unregister(int session, const std::string &jobId, int eventType)
{
    // Only the registration goes. The sender stays until the hub is destroyed and is used again if
    // the same target registers later.
    return impl_->registrations.Remove(session, jobId, eventType);
}

} // namespace qvsim

using namespace qvsim;

namespace {

// An open session, and the callbacks on.
int checkEventSession(struct soap *soap, int session)
{
    // The session is checked first, so an unknown one gets its own fault even when callbacks are
    // off.
    if (int err = CheckSession(soap, session))
        return err;
    if (!ConnectionOf(soap).state->events)
        return soap_receiver_fault(soap, "callbacks are off", nullptr);
    return SOAP_OK;
}

// The numeric address of the connection's other end.
std::string peerOf(struct soap *soap)
{
    // Large enough for an IPv4 or IPv6 address, whichever family the connection has.
    sockaddr_storage addr = {};
    socklen_t len = sizeof addr;
    if (getpeername(soap->socket, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return "";
    return numericAddress(reinterpret_cast<const sockaddr *>(&addr));
}

} // namespace

int qv2__RegisterForEvent(struct soap *soap, int event, int session, char *jobID, char *ipAddress, int portNumber,
                          int *dummy)
{
    if (int err = checkEventSession(soap, session))
        return err;
    if (portNumber < 1 || portNumber > 65535)
        return soap_sender_fault(soap, "invalid port number", nullptr);
    EventRegistration r;
    r.session = session;
    r.jobId = str(jobID);
    r.eventType = event;
    r.target.host = str(ipAddress);
    r.target.port = portNumber;
    // Kept as the way back to the client when the host it names does not resolve here.
    r.target.peer = peerOf(soap);
    Connection &conn = ConnectionOf(soap);
    if (!conn.state->events->Register(r))
        return soap_receiver_fault(soap, "too many listeners", nullptr);
    *dummy = 0;
    conn.note.detail = "job=" + r.jobId + " event=" + std::to_string(event) + " listener=" + describe(r.target);
    return SOAP_OK;
}

int qv2__UnRegisterForEvent(struct soap *soap, int event, int session, char *jobID, int *dummy)
{
    if (int err = checkEventSession(soap, session))
        return err;
    // Removing a registration that does not exist is still answered with success; only the log
    // note tells the difference.
    const bool removed = ConnectionOf(soap).state->events->Unregister(session, str(jobID), event);
    *dummy = 0;
    ConnectionOf(soap).note.detail = "job=" + str(jobID) + (removed ? " removed" : " no such registration");
    return SOAP_OK;
}
