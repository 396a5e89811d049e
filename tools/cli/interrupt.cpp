// Ctrl-C (SIGINT) and SIGTERM while a session is open: its transfers stop,
// the library removes what a download had written, and qv2 exits 130.  The
// handler only notes the signal and wakes a thread of ours through a pipe;
// that thread makes the library call, which a handler may not.
#include "cli.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace qv2cli {

namespace {

volatile sig_atomic_t interrupted = 0;
int wakeFds[2] = {-1, -1};

extern "C" void Qv2CliTransferSignal(int)
{
    const int saved = errno;
    interrupted = 1;
    const char c = 'c';
    if (wakeFds[1] >= 0)
        (void)!write(wakeFds[1], &c, 1);
    errno = saved;
}

} // namespace

struct TransferInterrupt::Watch {
    QVSessionHandle session;
    std::thread thread;
    struct sigaction oldInt {}, oldTerm {};
};

TransferInterrupt::TransferInterrupt(QVSessionHandle session)
{
    if (wakeFds[0] < 0 && pipe2(wakeFds, O_CLOEXEC) != 0)
        return; // no pipe: the signals keep their default, ending qv2 at once
    watch_ = new Watch{session, {}, {}, {}};
    Watch *w = watch_;
    w->thread = std::thread([w] {
        for (;;) {
            char c = 0;
            const ssize_t n = read(wakeFds[0], &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0 || c == 'q')
                return;
            QVCancelTransfer(w->session);
        }
    });
    struct sigaction sa {};
    sa.sa_handler = Qv2CliTransferSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND; // a second Ctrl-C ends qv2 at once
    sigaction(SIGINT, &sa, &w->oldInt);
    sigaction(SIGTERM, &sa, &w->oldTerm);
}

TransferInterrupt::~TransferInterrupt()
{
    if (!watch_)
        return;
    sigaction(SIGINT, &watch_->oldInt, nullptr);
    sigaction(SIGTERM, &watch_->oldTerm, nullptr);
    const char q = 'q';
    (void)!write(wakeFds[1], &q, 1);
    watch_->thread.join();
    delete watch_;
}

bool TransferInterrupt::Interrupted() { return interrupted != 0; }

} // namespace qv2cli
