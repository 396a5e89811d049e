// The private contexts of one session's copy-mode calls, kept ready between
// calls so that a call does not copy the whole context (some 160 KiB) anew.
//
// What each call gets is what a fresh copy gave it:
// - the session's settings (modes, hooks, timeouts, limits, proxy, TLS
//   context, namespace table), as they are when the call starts;
// - no connection of the session's: a pooled context never had it.  Its
//   own is closed when the call returns, as a released copy's was, unless
//   the session keeps connections (KeepConnections): then a context that
//   comes back with its connection kept alive keeps it for the next call
//   (one that failed is closed), and the runtime closes one that the
//   server closed meanwhile before it sends;
// - no memory of an earlier call: what a call decoded is released
//   (soap_destroy, soap_end) when it returns, and a context that comes back
//   with a transfer still linked or a setting changed is not kept;
// - a context of its own: a context is handed to one call at a time, and
//   overlapping calls each get their own (a new copy when none is ready).
//
// Settings belong on the session's context, made between calls.  Every
// Take compares the settings a copy takes from it (SettingsPrint: every
// user-definable field of the runtime's context, texts by their address)
// with those the ready contexts were copied with; when they differ, the
// ready contexts are dropped and contexts still out are not taken back, so a
// setting made after the open (a timeout, a hook) reaches every later call.
// A change the print cannot see (a text changed in place behind the same
// address, a plugin's own data) is announced with SettingsChanged().
#ifndef QV2_CORE_CONTEXT_POOL_H
#define QV2_CORE_CONTEXT_POOL_H

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

struct soap;

namespace qv {

// One field of the runtime's context that a copy takes along: where it lies
// in struct soap.
struct SettingField {
    size_t offset;
    size_t size;
    const char *name;
};

// The settings of a context that a copy takes along, as bytes to compare.
class SettingsPrint {
public:
    static constexpr size_t kCapacity = 1024;

    static SettingsPrint Of(const struct soap &ctx);
    // The fields a print takes, in its order.
    static const SettingField *Fields(size_t *count);
    bool operator==(const SettingsPrint &other) const;
    bool operator!=(const SettingsPrint &other) const { return !(*this == other); }

private:
    unsigned char bytes_[kCapacity];
    size_t size_ = 0;
};

class ContextPool {
public:
    // The most contexts kept ready; more overlapping calls get copies that
    // are released when they return.
    static constexpr size_t kLimit = 8;

    // One call's context.  `ctx` null: no copy could be made.
    struct Lease {
        struct soap *ctx = nullptr;
        unsigned generation = 0;
    };

    explicit ContextPool(struct soap &origin);
    ~ContextPool(); // releases the ready contexts
    ContextPool(const ContextPool &) = delete;
    ContextPool &operator=(const ContextPool &) = delete;

    // A ready context, or a new copy of the session's context without its connection.
    Lease Take();
    // After the call: releases what it decoded and closes its connection,
    // then keeps the context ready or releases it.
    void Give(const Lease &lease) noexcept;
    // The session's settings changed in a way SettingsPrint cannot see: no
    // context copied before is used again.
    void SettingsChanged();
    // Whether contexts keep their own connection between calls; a change
    // drops the ready ones (SettingsChanged).
    void KeepConnections(bool keep);

    size_t Ready() const; // for the tests

private:
    // Contexts taken out of the pool, to be released outside its lock.
    struct Dropped {
        struct soap *contexts[kLimit];
        size_t count = 0;
        ~Dropped();
    };

    struct soap &origin_;
    mutable std::mutex lock_;
    // A ready context and the thread whose call gave it back: Take hands a
    // thread the context it used last when it can, whose memory (some
    // 200 KiB the runtime sweeps on every call) is still in that thread's
    // cache; and with its connection kept, one connection per thread.
    struct ReadyContext {
        struct soap *ctx;
        std::thread::id lastUser;
    };
    // The ready contexts and the settings they were copied with.
    struct Shelf {
        ReadyContext ready[kLimit];
        size_t count = 0;
        SettingsPrint settings;
        bool haveSettings = false;
    };
    // Made by the first Take: a session that never calls in copy mode has none.
    std::unique_ptr<Shelf> shelf_;
    unsigned generation_ = 0;                  // of the copies that may come back
    std::atomic<bool> keepConnections_{false}; // changed under lock_

    void dropReadyLocked(Dropped &into);
};

} // namespace qv

#endif
