// Ctrl-C (SIGINT) and SIGTERM while a session is open: its transfers stop,
// the library removes what a download had written, and qv2 exits 130.  The
// handler only notes the signal and wakes a thread of ours through a pipe;
// that thread makes the library call, which a handler may not.
//
// Signals come in twos and threes (a second Ctrl-C; `timeout` signals qv2
// and then its whole process group): while a transfer runs, each one stops
// it again, so that qv2 never ends with a temporary file of a download left
// behind.  Outside a transfer there is nothing to remove, and a repeated
// signal ends qv2 at once, as it would without us (a call that hangs can
// still be left).  Our thread takes the signals, so that no call is cut
// short by one and the handler always runs at once.
#include "cli.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace qv2cli {

namespace {

// Atomics, not volatile flags: the handler may run on any thread, and twice.
std::atomic<bool> interrupted{false};
// Transfers running now (TransferInterrupt::Busy); read by the handler.
std::atomic<int> transfersRunning{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free, "the handler uses them");
int wakeFds[2] = {-1, -1};

// What the handler asks of our thread.
constexpr char kCancel = 'c', kEndOnSigint = 'I', kEndOnSigterm = 'T', kQuit = 'q';

extern "C" void Qv2CliTransferSignal(int sig)
{
    const int saved = errno;
    const bool repeated = interrupted.exchange(true);
    const char c = !repeated || transfersRunning.load() > 0 ? kCancel : sig == SIGINT ? kEndOnSigint : kEndOnSigterm;
    // Never blocks: with the pipe full, a wake-up is pending already.
    if (wakeFds[1] >= 0)
        (void)!write(wakeFds[1], &c, 1);
    errno = saved;
}

// Ends qv2 by the signal's default action, as if we had never caught it.
void EndBy(int sig)
{
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    kill(getpid(), sig);
}

// One byte into the pipe, waiting while it is full.
void Send(char c)
{
    while (write(wakeFds[1], &c, 1) < 0 && (errno == EINTR || errno == EAGAIN)) {
        pollfd p{wakeFds[1], POLLOUT, 0};
        poll(&p, 1, 10);
    }
}

} // namespace

sigset_t BothSignals()
{
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGINT);
    sigaddset(&both, SIGTERM);
    return both;
}

struct TransferInterrupt::Watch {
    QVSessionHandle session;
    std::thread thread;
    struct sigaction oldInt {
    }, oldTerm{};
    sigset_t oldMask;
};

TransferInterrupt::TransferInterrupt(QVSessionHandle session)
{
    if (wakeFds[0] < 0) {
        if (pipe2(wakeFds, O_CLOEXEC) != 0)
            return; // no pipe: the signals keep their default, ending qv2 at once
        fcntl(wakeFds[1], F_SETFL, fcntl(wakeFds[1], F_GETFL) | O_NONBLOCK);
    }
    watch_ = new Watch{session, {}, {}, {}, {}};
    Watch *w = watch_;
    // The signals go to our thread, waiting in read(), never to a thread in
    // the middle of a call (nor do they cut its system calls short).  Threads
    // the work starts inherit this mask.
    const sigset_t both = BothSignals();
    pthread_sigmask(SIG_BLOCK, &both, &w->oldMask);
    w->thread = std::thread([w, both] {
        pthread_sigmask(SIG_UNBLOCK, &both, nullptr);
        for (;;) {
            char c = 0;
            const ssize_t n = read(wakeFds[0], &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || c == kQuit)
                return;
            if (c == kEndOnSigint || c == kEndOnSigterm)
                EndBy(c == kEndOnSigint ? SIGINT : SIGTERM);
            else
                QVCancelTransfer(w->session);
        }
    });
    struct sigaction sa {};
    sa.sa_handler = Qv2CliTransferSignal;
    // Neither interrupts the other's handler.
    sa.sa_mask = both;
    sigaction(SIGINT, &sa, &w->oldInt);
    sigaction(SIGTERM, &sa, &w->oldTerm);
}

TransferInterrupt::~TransferInterrupt()
{
    if (!watch_)
        return;
    sigaction(SIGINT, &watch_->oldInt, nullptr);
    sigaction(SIGTERM, &watch_->oldTerm, nullptr);
    Send(kQuit);
    watch_->thread.join();
    // A signal held back meanwhile now takes its default course: the work is done.
    pthread_sigmask(SIG_SETMASK, &watch_->oldMask, nullptr);
    delete watch_;
}

bool TransferInterrupt::Interrupted()
{
    return interrupted.load();
}

TransferInterrupt::Busy::Busy()
{
    transfersRunning.fetch_add(1);
}

TransferInterrupt::Busy::~Busy()
{
    transfersRunning.fetch_sub(1);
}

} // namespace qv2cli
