#include "tools/sim/request_reader.h"

#include "soapH.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace qvsim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kSlice{50}; // how often a wait looks at the limits

// The request this thread reads now.  A connection is served by one thread
// from start to end, so the state is the thread's.
struct Reader {
    RequestLimits limits;
    std::function<bool()> othersWaiting;
    Clock::time_point began, lastBytes;
    long long received = 0;

    // When the request must be in, as things stand.
    Clock::time_point deadline()
    {
        auto limit = limits.whole;
        if (othersWaiting && othersWaiting())
            limit = std::min(limit, limits.whileOthersWait);
        const auto allowance = std::chrono::microseconds(received * 1000000 / limits.allowanceBytesPerSecond);
        return began + limit + allowance;
    }

    size_t got(size_t n)
    {
        if (n > 0) {
            received += static_cast<long long>(n);
            lastBytes = Clock::now();
        }
        return n;
    }

    // Waits until `fd` is ready for `events`; false when the request's time
    // or the longest silence (`stall`, gSOAP's convention: seconds, or
    // microseconds when negative, 0 none) ran out first.
    bool wait(int fd, short events, int stall)
    {
        const Clock::time_point silentUntil = stall > 0   ? lastBytes + std::chrono::seconds(stall)
                                              : stall < 0 ? lastBytes + std::chrono::microseconds(-stall)
                                                          : Clock::time_point::max();
        for (;;) {
            const Clock::time_point now = Clock::now(), end = std::min(deadline(), silentUntil);
            if (now >= end)
                return false;
            const auto slice = std::min<Clock::duration>(end - now, kSlice);
            pollfd p{fd, events, 0};
            const int ready =
                ::poll(&p, 1, static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(slice).count()));
            if (ready > 0 || (ready < 0 && errno != EINTR))
                return true; // the read that follows says which
        }
    }
};

thread_local Reader tReader;

size_t receive(struct soap *soap, char *buf, size_t len)
{
    Reader &r = tReader;
    len = std::min<size_t>(len, INT_MAX);
    for (;;) {
        if (Clock::now() >= r.deadline())
            break;
        short want = POLLIN;
        if (soap->ssl) {
            ERR_clear_error();
            const int n = SSL_read(soap->ssl, buf, static_cast<int>(len));
            if (n > 0)
                return r.got(static_cast<size_t>(n));
            const int err = SSL_get_error(soap->ssl, n);
            if (err == SSL_ERROR_WANT_WRITE)
                want = POLLOUT; // renegotiation
            else if (err != SSL_ERROR_WANT_READ)
                break;
        } else {
            const ssize_t n = ::recv(soap->socket, buf, len, 0);
            if (n >= 0)
                return r.got(static_cast<size_t>(n));
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                soap->errnum = errno;
                return 0;
            }
        }
        if (!r.wait(soap->socket, want, soap->recv_timeout))
            break;
    }
    soap->errnum = 0; // the end of the input, as the runtime reports a timeout
    return 0;
}

} // namespace

void ReadWithinLimits(struct soap *soap, const RequestLimits &limits, std::function<bool()> othersWaiting)
{
    tReader = Reader{};
    tReader.limits = limits;
    tReader.othersWaiting = std::move(othersWaiting);
    StartRequest();
    soap->frecv = receive;
}

bool AcceptTls(struct soap *soap)
{
    StartRequest();
    if (!soap->ctx || !(soap->ssl = SSL_new(soap->ctx)) || SSL_set_fd(soap->ssl, soap->socket) != 1)
        return false;
    for (;;) {
        ERR_clear_error();
        const int r = SSL_accept(soap->ssl);
        if (r == 1)
            return true;
        const int err = SSL_get_error(soap->ssl, r);
        const short want = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (!want || !tReader.wait(soap->socket, want, soap->recv_timeout))
            return false;
    }
}

void StartRequest()
{
    tReader.began = tReader.lastBytes = Clock::now();
    tReader.received = 0;
}

} // namespace qvsim
