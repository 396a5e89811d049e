// The callback registry: registrations, the queue of pending events, the
// delivery thread, and stopping both threads when the library goes.
#include "events/registry.h"

#include "platform/net.h"
#include "platform/process.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>

#include <openssl/crypto.h>

namespace qv {

CallbackRegistry::CallbackRegistry()
{
    for (std::atomic<platform::Socket> &s : connectionSockets_)
        s = platform::kNoSocket;
}

CallbackRegistry::~CallbackRegistry()
{
    StopThreads();
}

namespace {

// At exit the threads stop before OpenSSL's own exit handler (registered
// when the first context was made, so before this one, and run after it)
// has shut OpenSSL down: a thread that ended after that would leave its
// OpenSSL state behind.  Registered for this module, so it runs, or is
// dropped, when the library is unloaded; the registry's destructor stops
// the threads then anyway.
void stopThreadsAtExit()
{
    Callbacks().StopThreads();
}

// How long the delivery thread, having delivered all, looks out for the
// next event before it sleeps.  A server sends events back to back; going
// to sleep after each and being woken for the next costs both the listener
// and the delivery thread more than this short wait does, in which the
// delivery thread gives its processor up to any other thread that wants it.
constexpr std::chrono::microseconds kDeliveryLinger{200};

// Whether `counter` moved within kDeliveryLinger.
bool MovesSoon(const std::atomic<uint64_t> &counter)
{
    const uint64_t seen = counter;
    const auto end = std::chrono::steady_clock::now() + kDeliveryLinger;
    do {
        std::this_thread::yield();
        if (counter != seen)
            return true;
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

} // namespace

bool CallbackRegistry::Register(QVEventCallback callback, int eventType, const char *jobId, void *userValue,
                                int sessionId, const std::vector<std::string> &senders, bool loopback)
{
    auto registration = std::make_unique<CallbackRegistration>();
    registration->callback = callback;
    registration->eventType = eventType;
    std::memset(registration->jobId, 0, sizeof registration->jobId);
    std::strncpy(registration->jobId, jobId, kJobIdLimit);
    registration->userValue = userValue;
    registration->sessionId = sessionId;

    std::unique_lock<std::mutex> hold(lock_);
    senders_.insert(senders.begin(), senders.end());
    loopbackSenders_ = loopbackSenders_ || loopback;
    registration->serial = nextSerial_++;
    registrations_.push_back(std::move(registration));

    // The first registration starts the threads; so does the next one after
    // a start that could bind no port (that listener has ended: it takes no
    // lock after its ready signal, so it can be joined here).
    std::thread stale;
    if (!stopped_ && listenerStartPending_.exchange(false)) {
        static std::once_flag exitHandler;
        std::call_once(exitHandler, [] { platform::OnExitOfModule(stopThreadsAtExit); });
        if (listener_.joinable())
            listener_.join();
        listenerRunning_ = true;
        try {
            listener_ = std::thread(ListenerThread, std::ref(*this));
        } catch (const std::system_error &) {
            listenerRunning_ = false;
            listenerStartPending_ = true;
            return false;
        }
        listenerReady_.Wait();
        if (listenerRunning_) {
            try {
                delivery_ = std::thread(&CallbackRegistry::DeliveryLoop, this);
                deliveryId_ = delivery_.get_id();
                deliveryBegun_.Wait(); // as the listener's threads (ListenerThread)
                boundPort_ = listenerPort_.load();
            } catch (const std::system_error &) {
                // Without delivery there is no point in listening: stop it
                // (joined once the lock is released: it may be serving a
                // call, which takes the lock), and let the next registration
                // try again.
                listenerRunning_ = false;
                {
                    std::lock_guard<std::mutex> sockets(socketLock_);
                    ShutDownSockets();
                }
                stale = std::move(listener_);
                listenerStartPending_ = true;
            }
        }
    }
    const bool running = listenerRunning_;
    hold.unlock();
    if (stale.joinable())
        stale.join();
    return running;
}

bool CallbackRegistry::Unregister(int sessionId, const char *jobId, int eventType)
{
    std::unique_lock<std::mutex> hold(lock_);
    for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
        const CallbackRegistration &r = **it;
        if (r.sessionId != sessionId || r.eventType != eventType || std::strcmp(r.jobId, jobId) != 0)
            continue;
        const uint64_t serial = r.serial;
        registrations_.erase(it);
        // A call already handed to the callback ends before the caller may
        // free what its user value points to.
        if (std::this_thread::get_id() != deliveryId_)
            delivered_.wait(hold, [&] { return delivering_ != serial; });
        return true;
    }
    return false;
}

EventTicket CallbackRegistry::ReserveJobEvent(int eventType, const char *jobId)
{
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = 0; i < registrations_.size(); ++i) {
        const CallbackRegistration &r = *registrations_[i];
        if (r.eventType != eventType || std::strcmp(r.jobId, jobId) != 0)
            continue;
        if (pending_.size() >= kPendingEventLimit) {
            ++refusedEvents_;
            return {QueueOutcome::kQueueFull, 0};
        }
        const uint64_t place = nextPlace_++;
        pending_.push_back(PendingEvent{place, static_cast<int>(i), r.serial, false, {}});
        return {QueueOutcome::kQueued, place};
    }
    return {QueueOutcome::kNoRegistration, 0};
}

void CallbackRegistry::QueueJobEvent(const EventTicket &ticket, const QVJobInfo &info)
{
    if (ticket.outcome != QueueOutcome::kQueued)
        return;
    PackedJobInfo packed = PackJobInfo(info);
    std::lock_guard<std::mutex> hold(lock_);
    // Places still being filled are few (one per serving thread), near the back.
    for (auto it = pending_.rbegin(); it != pending_.rend(); ++it)
        if (it->place == ticket.place) {
            it->job = std::move(packed);
            it->ready = true;
            break;
        }
    ++eventsFilled_;
    wakeEvent_.Signal();
}

void CallbackRegistry::DeliveryLoop()
{
    deliveryBegun_.Signal();
    while (listenerRunning_) {
        std::unique_lock<std::mutex> hold(lock_);
        if (pending_.empty() || !pending_.front().ready) {
            hold.unlock();
            if (!MovesSoon(eventsFilled_))
                wakeEvent_.Wait();
            continue;
        }
        const PendingEvent event = std::move(pending_.front());
        pending_.pop_front();
        // The registration the event was queued for: at its position unless
        // registrations before it went meanwhile; gone, the event is dropped.
        const CallbackRegistration *target = nullptr;
        const size_t index = static_cast<size_t>(event.registrationIndex);
        if (index < registrations_.size() && registrations_[index]->serial == event.registrationSerial) {
            target = registrations_[index].get();
        } else {
            for (const auto &r : registrations_)
                if (r->serial == event.registrationSerial)
                    target = r.get();
        }
        if (!target)
            continue;
        const QVEventCallback callback = target->callback;
        void *const user = target->userValue;
        delivering_ = target->serial;
        hold.unlock();
        QVJobInfo info;
        UnpackJobInfo(event.job, &info);
        try {
            callback(&info, user);
        } catch (...) {
            // A C++ callback's exception ends that call, not the delivery.
        }
        hold.lock();
        delivering_ = 0;
        delivered_.notify_all();
    }
    OPENSSL_thread_stop(); // a callback may have made TLS calls on this thread
    platform::ThreadEnds();
}

bool CallbackRegistry::SenderAllowed(const std::string &address)
{
    bool loopback = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (senders_.count(address))
            return true;
        loopback = loopbackSenders_;
    }
    return loopback && IsLoopbackOrLocal(address);
}

void CallbackRegistry::AllowSender(const std::string &address)
{
    std::lock_guard<std::mutex> hold(lock_);
    senders_.insert(address);
}

void CallbackRegistry::SetCallbackAddress(const CallbackAddress &address)
{
    std::lock_guard<std::mutex> hold(lock_);
    announced_ = address;
}

CallbackAddress CallbackRegistry::AnnouncedAddress()
{
    std::lock_guard<std::mutex> hold(lock_);
    return announced_;
}

void CallbackRegistry::InheritCallbackAddress(const CallbackRegistry &parent)
{
    announced_ = parent.announced_;
    announced_.host[kCallbackHostLimit] = '\0';
}

void CallbackRegistry::StopThreads()
{
    if (platform::ProcessExiting() || stopped_.exchange(true))
        return;
    std::thread listener, delivery;
    {
        std::lock_guard<std::mutex> hold(lock_);
        listener = std::move(listener_);
        delivery = std::move(delivery_);
    }
    listenerRunning_ = false;
    boundPort_ = 0;
    wakeEvent_.Signal();
    {
        std::lock_guard<std::mutex> sockets(socketLock_);
        ShutDownSockets();
    }
    for (std::thread *t : {&listener, &delivery}) {
        if (!t->joinable())
            continue;
        if (t->get_id() == std::this_thread::get_id())
            t->detach(); // the process exits from inside a callback
        else
            platform::JoinThread(*t);
    }
}

void CallbackRegistry::ListenerFailed()
{
    listenerRunning_ = false;
    listenerStartPending_ = true;
    listenerReady_.Signal();
}

void CallbackRegistry::ListenerBound(platform::Socket listening, int port)
{
    {
        std::lock_guard<std::mutex> sockets(socketLock_);
        listeningSocket_ = listening;
    }
    if (listenerRunning_)
        listenerPort_ = port;
}

void CallbackRegistry::ListenerReady()
{
    listenerReady_.Signal();
}

void CallbackRegistry::ServingConnection(int index, platform::Socket s)
{
    std::lock_guard<std::mutex> sockets(socketLock_);
    connectionSockets_[index] = s;
}

bool CallbackRegistry::CloseListenerSocket(platform::Socket s)
{
    std::lock_guard<std::mutex> sockets(socketLock_);
    for (std::atomic<platform::Socket> &listed : connectionSockets_)
        if (listed == s)
            listed = platform::kNoSocket;
    if (listeningSocket_ == s)
        listeningSocket_ = platform::kNoSocket;
    return platform::CloseSocket(s);
}

void CallbackRegistry::ShutDownSockets()
{
    if (listeningSocket_ != platform::kNoSocket) {
        platform::ShutDown(listeningSocket_);
        platform::WakeAcceptors(listeningSocket_, kServingThreads);
    }
    for (const std::atomic<platform::Socket> &s : connectionSockets_)
        if (s != platform::kNoSocket)
            platform::ShutDown(s);
}

void CallbackRegistry::CloseInheritedSockets()
{
    const auto closeListed = [](std::atomic<platform::Socket> &s) {
        const platform::Socket fd = s.exchange(platform::kNoSocket);
        if (fd != platform::kNoSocket)
            platform::CloseSocket(fd);
    };
    closeListed(listeningSocket_);
    for (std::atomic<platform::Socket> &s : connectionSockets_)
        closeListed(s);
}

bool IsLoopbackOrLocal(const std::string &address)
{
    if (address == "127.0.0.1" || address == "::1")
        return true;
    for (const std::string &own : platform::LocalAddresses())
        if (own == address)
            return true;
    return false;
}

} // namespace qv
