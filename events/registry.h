// Job-status callbacks: the process-wide registry of registrations, the queue
// of events waiting for delivery, the delivery thread, and what the listener
// thread (events/listener.cpp) shares with them.
#ifndef QV2_EVENTS_REGISTRY_H
#define QV2_EVENTS_REGISTRY_H

#include "qv2_client.h"
#include "events/pending_event.h"
#include "platform/net.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qv {

constexpr int kFirstListenerPort = 18084;
constexpr int kListenerPortCount = 11;     // 18084 to 18094
constexpr size_t kJobIdLimit = 255;        // bytes of a registration's job identifier
constexpr size_t kCallbackHostLimit = 255; // bytes of an announced host (a DNS name has at most 253)
// Connections the listener serves at the same time, each on a thread of its
// own: a sender that trickles its request holds one of them, not the others.
constexpr int kServingThreads = 4;
// Events waiting for delivery at most; beyond that the listener answers a
// fault and counts the event as refused.  An event costs about what its texts
// take (PendingEvent), at most about 2.6 KiB: the queue stays within 26 MiB.
constexpr size_t kPendingEventLimit = 10000;

// An automatically resetting event: Signal lets one Wait through, now or
// later; signals do not add up.
class AutoResetEvent {
public:
    void Signal()
    {
        std::lock_guard<std::mutex> hold(lock_);
        signalled_ = true;
        cv_.notify_one();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> hold(lock_);
        cv_.wait(hold, [this] { return signalled_; });
        signalled_ = false;
    }

private:
    std::mutex lock_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

// One successful QVRegisterCB.
struct CallbackRegistration {
    QVEventCallback callback;
    int eventType;
    char jobId[kJobIdLimit + 1];
    void *userValue;
    int sessionId;
    uint64_t serial; // names this registration for as long as the process runs
};

// One event waiting for delivery: the position of the registration it matched
// when it was queued, that registration's serial (the position alone may name
// another registration by the time it is delivered), and the job's
// information, packed (events/pending_event.cpp): a QVJobInfo is filled from
// it only at delivery.
// A place is taken in arrival order before the sender is answered and
// filled after (`ready`): delivery waits at a place not yet filled.
struct PendingEvent {
    uint64_t place;
    int registrationIndex;
    uint64_t registrationSerial;
    bool ready;
    PackedJobInfo job;
};

// Where registrations tell the server to call back (QVSetCallbackAddress):
// host "" for this machine's name, port 0 for the port the listener bound.
// Fixed-size, so that a child made with fork() can copy it whatever state
// the parent's threads left it in.
struct CallbackAddress {
    char host[kCallbackHostLimit + 1] = {};
    int port = 0;
};

// What ReserveJobEvent made of an event.
enum class QueueOutcome {
    kQueued,
    kNoRegistration, // dropped: nobody waits for it
    kQueueFull,      // refused: kPendingEventLimit events wait already
};

// A place in the queue, held for an event until its sender has its answer.
struct EventTicket {
    QueueOutcome outcome;
    uint64_t place;
};

// The process-wide registry.  One lock guards the registrations, the pending
// events and the senders allowed to call back; it is never held together
// with another lock of the library, nor across a remote call or a callback.
class CallbackRegistry {
public:
    CallbackRegistry();
    ~CallbackRegistry(); // stops the threads first (StopThreads), then frees what is left
    CallbackRegistry(const CallbackRegistry &) = delete;
    CallbackRegistry &operator=(const CallbackRegistry &) = delete;

    // Appends a registration; the first (and the first after the listener
    // could bind no port) starts the listener and waits until it has bound a
    // port or given up, then starts the delivery thread.  `senders` are the
    // addresses the session's server resolves to (numeric); `loopback` when
    // one of them is a loopback address.  True when the listener runs: the
    // registration is then to be announced at ListenerPort().
    bool Register(QVEventCallback callback, int eventType, const char *jobId, void *userValue, int sessionId,
                  const std::vector<std::string> &senders, bool loopback);

    // Removes the first registration of (session, job id, event type); false
    // when none matches.  When it returns, the registration's callback is not
    // running and will not be called again (unless it is the caller: a
    // callback may unregister itself).
    bool Unregister(int sessionId, const char *jobId, int eventType);

    // The listener's side, in two steps so that a sender has its answer
    // before the event can reach a callback (which may end the process):
    // ReserveJobEvent takes the next place in the queue for the first
    // registration of (event type, job id), or finds none, or refuses the
    // event when the queue is full; QueueJobEvent then fills the place with
    // `info`.  Places keep arrival order: a sender that waits for each answer
    // has its events delivered in the order it sent them, on any connection.
    EventTicket ReserveJobEvent(int eventType, const char *jobId);
    void QueueJobEvent(const EventTicket &ticket, const QVJobInfo &info);

    // Events refused because the queue was full, since the process started.
    uint64_t RefusedEventCount() const { return refusedEvents_.load(); }

    // Whether the listener may serve a call from `address` (numeric text).
    bool SenderAllowed(const std::string &address);
    void AllowSender(const std::string &address);

    // The port registrations announce, and the first the listener tries
    // when it starts: the one it bound last, kFirstListenerPort before.
    int ListenerPort() const { return listenerPort_.load(); }

    // The port the listener has bound and serves on, 0 while none (not
    // started yet, no port of the range free, or stopped).
    int BoundPort() const { return boundPort_.load(); }

    // What registrations made from now on announce (see CallbackAddress).
    void SetCallbackAddress(const CallbackAddress &address);
    CallbackAddress AnnouncedAddress();
    // In a child made with fork(): the parent's setting, read without its
    // lock (the child has one thread; the parent's may have held it).
    void InheritCallbackAddress(const CallbackRegistry &parent);

    // Stops and joins both threads: the delivery thread is woken and ends
    // without delivering what is still queued; the listener is woken at once
    // (its sockets are shut down).  Used at unload; no export may run then.
    // Does nothing once the process is exiting with its threads already
    // killed (Windows: platform::ProcessExiting).
    void StopThreads();

    // ---- the listener thread's side (ListenerThread) ----
    // Whether the listener is to go on serving.
    bool ListenerRunning() const { return listenerRunning_.load(); }
    // The listener has ended without serving (no context, no port free):
    // the next registration starts another.  Wakes Register.
    void ListenerFailed();
    // The listener has bound `port` with the socket `listening`, which is
    // listed; ListenerPort is `port` from now on, unless stopped meanwhile.
    void ListenerBound(platform::Socket listening, int port);
    // The listener serves, with all its serving threads begun: wakes Register.
    void ListenerReady();

    // The listener's sockets are listed, so that StopThreads can wake its
    // threads: the listening one and the connection each serving thread
    // holds.  Listed after the socket is made, under a lock taken alone.
    // ServingConnection lists `s` as serving thread `index`'s connection;
    // CloseListenerSocket closes a socket of the listener's under that
    // lock, after taking it off the list, so that StopThreads never meets a
    // socket that has been closed and perhaps reused meanwhile (true when
    // the system closed it).
    void ServingConnection(int index, platform::Socket s);
    bool CloseListenerSocket(platform::Socket s);

    // In a child made with fork(): closes the child's copies of the parent's
    // listener sockets (the parent's stay open).  No lock: the child has one
    // thread, and a socket is listed only while it is open.
    void CloseInheritedSockets();

private:
    void DeliveryLoop();
    void ShutDownSockets(); // with socketLock_ held

    std::mutex lock_;
    std::vector<std::unique_ptr<CallbackRegistration>> registrations_;
    std::deque<PendingEvent> pending_;
    uint64_t nextPlace_ = 1;
    std::atomic<uint64_t> refusedEvents_{0};
    AutoResetEvent wakeEvent_;
    std::atomic<uint64_t> eventsFilled_{0}; // counts QueueJobEvent's filled places, for DeliveryLoop's short wait
    AutoResetEvent deliveryBegun_;          // DeliveryLoop has begun to run
    uint64_t nextSerial_ = 1;
    uint64_t delivering_ = 0; // serial whose callback runs now, 0 for none
    std::condition_variable delivered_;
    std::set<std::string> senders_;
    bool loopbackSenders_ = false;
    CallbackAddress announced_;
    std::atomic<int> boundPort_{0};

    std::thread listener_;
    std::thread delivery_;
    std::thread::id deliveryId_;
    std::atomic<bool> stopped_{false};

    std::atomic<bool> listenerRunning_{true};
    std::atomic<bool> listenerStartPending_{true};
    std::atomic<int> listenerPort_{kFirstListenerPort};
    AutoResetEvent listenerReady_; // ListenerReady or ListenerFailed
    std::mutex socketLock_;
    std::atomic<platform::Socket> listeningSocket_{platform::kNoSocket};
    std::atomic<platform::Socket> connectionSockets_[kServingThreads]; // kNoSocket for none
};

// The registry of this process (core/lifecycle.cpp, events/process_registry.h).
CallbackRegistry &Callbacks();

// The listener thread's entry (events/listener.cpp): binds, tells the
// registry (ListenerReady, or ListenerFailed), serves connections with
// kServingThreads - 1 threads of its own besides itself, and joins them
// before it ends.
void ListenerThread(CallbackRegistry &registry);

// Whether a numeric address is a loopback address or one of this machine's own.
bool IsLoopbackOrLocal(const std::string &address);

} // namespace qv

#endif
