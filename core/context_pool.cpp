#include "core/context_pool.h"

#include "core/keep_alive.h"

#include "core/family_hooks.h"

#include "soapH.h"

#include <cstring>
#include <new>

namespace qv {

// ---- the settings a copy takes along ------------------------------------------

template <class T> void SettingsPrint::add(const T &value)
{
    if (size_ + sizeof value > sizeof bytes_) {
        overflow_ = true;
        return;
    }
    std::memcpy(bytes_ + size_, &value, sizeof value);
    size_ += sizeof value;
}

// Every field of the runtime's context that a program sets and the runtime
// only reads; what changes with each message or connection (the mode of the
// message under way, the encoding style a generated call sets, the
// endpoint, the socket, buffers and decoded data) is not a setting.
SettingsPrint SettingsPrint::Of(const struct soap &c)
{
    SettingsPrint p;
    p.add(c.imode);
    p.add(c.omode);
    p.add(c.float_format);
    p.add(c.double_format);
    p.add(c.long_double_format);
    p.add(c.dime_id_format);
    p.add(c.recv_maxlength);
    p.add(c.recv_timeout);
    p.add(c.send_timeout);
    p.add(c.transfer_timeout);
    p.add(c.connect_timeout);
    p.add(c.accept_timeout);
    p.add(c.socket_flags);
    p.add(c.connect_flags);
    p.add(c.connect_retry);
    p.add(c.bind_flags);
    p.add(c.bind_inet6);
    p.add(c.bind_v6only);
    p.add(c.accept_flags);
    p.add(c.sndbuf);
    p.add(c.rcvbuf);
    p.add(c.linger_time);
    p.add(c.maxlevel);
    p.add(c.maxlength);
    p.add(c.maxoccurs);
    p.add(c.http_version);
    p.add(c.http_content);
    p.add(c.http_extra_header);
    p.add(c.actor);
    p.add(c.lang);
    p.add(c.namespaces);
    p.add(c.user);
    p.add(c.bearer);
    p.add(c.userid);
    p.add(c.passwd);
    p.add(c.authrealm);
    // hooks
    p.add(c.fpost);
    p.add(c.fget);
    p.add(c.fput);
    p.add(c.fpatch);
    p.add(c.fdel);
    p.add(c.fopt);
    p.add(c.fhead);
    p.add(c.fform);
    p.add(c.fposthdr);
    p.add(c.fresponse);
    p.add(c.fparse);
    p.add(c.fparsehdr);
    p.add(c.fheader);
    p.add(c.fresolve);
    p.add(c.fconnect);
    p.add(c.fdisconnect);
    p.add(c.fclosesocket);
    p.add(c.fshutdownsocket);
    p.add(c.fopen);
    p.add(c.faccept);
    p.add(c.fclose);
    p.add(c.fsend);
    p.add(c.frecv);
    p.add(c.fpoll);
    p.add(c.fseterror);
    p.add(c.fencoding);
    p.add(c.fignore);
    p.add(c.fserveloop);
    p.add(c.fplugin);
    p.add(c.fsvalidate);
    p.add(c.fwvalidate);
    p.add(c.feltbegin);
    p.add(c.feltendin);
    p.add(c.feltbegout);
    p.add(c.feltendout);
    p.add(c.fprepareinitsend);
    p.add(c.fprepareinitrecv);
    p.add(c.fpreparesend);
    p.add(c.fpreparerecv);
    p.add(c.fpreparefinalsend);
    p.add(c.fpreparefinalrecv);
    p.add(c.ffiltersend);
    p.add(c.ffilterrecv);
    p.add(c.fdimereadopen);
    p.add(c.fdimewriteopen);
    p.add(c.fdimereadclose);
    p.add(c.fdimewriteclose);
    p.add(c.fdimeread);
    p.add(c.fdimewrite);
    p.add(c.fmimereadopen);
    p.add(c.fmimewriteopen);
    p.add(c.fmimereadclose);
    p.add(c.fmimewriteclose);
    p.add(c.fmimeread);
    p.add(c.fmimewrite);
    // TLS
    p.add(c.fsslauth);
    p.add(c.fsslverify);
    p.add(c.ctx);
    p.add(c.dhfile);
    p.add(c.randfile);
    p.add(c.ssl_flags);
    p.add(c.keyfile);
    p.add(c.keyid);
    p.add(c.password);
    p.add(c.cafile);
    p.add(c.capath);
    p.add(c.crlfile);
    // the connection's settings
    p.add(c.prolog);
    p.add(c.override_host);
    p.add(c.override_port);
    p.add(c.tcp_keep_alive);
    p.add(c.tcp_keep_idle);
    p.add(c.tcp_keep_intvl);
    p.add(c.tcp_keep_cnt);
    p.add(c.max_keep_alive);
    p.add(c.proxy_http_version);
    p.add(c.proxy_host);
    p.add(c.proxy_port);
    p.add(c.proxy_userid);
    p.add(c.proxy_passwd);
    p.add(c.cookie_domain);
    p.add(c.cookie_path);
    p.add(c.cookie_max);
    p.add(c.client_addr);
    p.add(c.client_addr_ipv6);
    p.add(c.client_port);
    p.add(c.client_interface);
    p.add(c.z_dict);
    p.add(c.z_dict_len);
    p.add(c.z_level);
    return p;
}

bool SettingsPrint::operator==(const SettingsPrint &other) const
{
    return !overflow_ && !other.overflow_ && size_ == other.size_ && !std::memcmp(bytes_, other.bytes_, size_);
}

// ---- the pool --------------------------------------------------------------------

namespace {

// A copy of the session's settings that shares nothing of its connection:
// the runtime's copy takes the socket along, and the copy would then read,
// write and finally close the session's descriptor.
struct soap *copyWithoutConnection(struct soap &session)
{
    struct soap *copy = soap_copy(&session);
    if (!copy)
        return nullptr;
    copy->socket = SOAP_INVALID_SOCKET;
    copy->master = SOAP_INVALID_SOCKET;
    copy->sendsk = SOAP_INVALID_SOCKET;
    copy->recvsk = SOAP_INVALID_SOCKET;
    copy->keep_alive = 0;
#ifdef WITH_OPENSSL
    copy->ssl = nullptr;
    copy->bio = nullptr;
    copy->session = nullptr;
    copy->session_host[0] = '\0';
#endif
    return copy;
}

// Releases everything a context holds, as the frame released its copies.
void release(struct soap *ctx)
{
    DropConnection(ctx);
    soap_destroy(ctx);
    soap_end(ctx);
    soap_free(ctx);
}

// The end of one call on a private context: nothing it decoded, no error,
// and no connection unless `keep` and the connection is still open.  True
// when it may serve another call: nothing of a transfer is left linked to it
// (core/family_hooks.h) and the runtime holds no message state of it.
bool endCall(struct soap *ctx, const struct soap &origin, bool keep)
{
    soap_destroy(ctx);
    soap_end(ctx);
    // The frame may set the stall timeouts on each call's context; the
    // context goes back with the session's.
    ctx->connect_timeout = origin.connect_timeout;
    ctx->send_timeout = origin.send_timeout;
    ctx->recv_timeout = origin.recv_timeout;
    ctx->transfer_timeout = origin.transfer_timeout;
    const bool kept = keep && ctx->error == SOAP_OK && ConnectionKept(ctx);
    if (!kept)
        DropConnection(ctx);
    ctx->error = SOAP_OK;
    bool clean = (kept || !soap_valid_socket(ctx->socket)) && TransferIdle(ctx) && !ctx->alist &&
                 !ctx->clist && !ctx->header && !ctx->fault && !ctx->dime.list && !ctx->dime.first &&
                 !ctx->mime.list && !ctx->mime.first && !ctx->xlist;
#ifdef WITH_OPENSSL
    clean = clean && (kept || (!ctx->ssl && !ctx->bio));
#endif
    return clean;
}

} // namespace

ContextPool::Dropped::~Dropped()
{
    for (size_t i = 0; i < count; ++i)
        release(contexts[i]);
}

ContextPool::ContextPool(struct soap &origin) : origin_(origin) {}

ContextPool::~ContextPool()
{
    Dropped all;
    dropReadyLocked(all);
}

void ContextPool::dropReadyLocked(Dropped &into)
{
    ++generation_;
    if (!shelf_)
        return;
    for (size_t i = 0; i < shelf_->count; ++i)
        into.contexts[i] = shelf_->ready[i].ctx;
    into.count = shelf_->count;
    shelf_->count = 0;
}

ContextPool::Lease ContextPool::Take()
{
    const SettingsPrint now = SettingsPrint::Of(origin_);
    Dropped dropped; // released after the lock
    Lease lease;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!shelf_)
            shelf_.reset(new (std::nothrow) Shelf); // none: each call gets a copy of its own
        if (shelf_ && (!shelf_->haveSettings || shelf_->settings != now)) {
            dropReadyLocked(dropped);
            shelf_->settings = now;
            shelf_->haveSettings = true;
        }
        lease.generation = generation_;
        if (shelf_ && shelf_->count) {
            Shelf &s = *shelf_;
            const std::thread::id me = std::this_thread::get_id();
            size_t pick = s.count - 1;
            for (size_t i = 0; i < s.count; ++i)
                if (s.ready[i].lastUser == me)
                    pick = i;
            lease.ctx = s.ready[pick].ctx;
            s.ready[pick] = s.ready[--s.count];
        }
    }
    if (!lease.ctx)
        lease.ctx = copyWithoutConnection(origin_);
    return lease;
}

void ContextPool::Give(const Lease &lease) noexcept
{
    if (!lease.ctx)
        return;
    // Read without the lock: a context of an older generation is released
    // below, its connection with it.
    const bool clean = endCall(lease.ctx, origin_, keepConnections_.load(std::memory_order_relaxed));
    const SettingsPrint print = SettingsPrint::Of(*lease.ctx);
    bool kept = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        Shelf *s = shelf_.get();
        if (s && clean && lease.generation == generation_ && s->haveSettings && print == s->settings &&
            s->count < kLimit) {
            s->ready[s->count++] = ReadyContext{lease.ctx, std::this_thread::get_id()};
            kept = true;
        }
    }
    if (!kept)
        release(lease.ctx);
}

void ContextPool::SettingsChanged()
{
    Dropped dropped;
    std::lock_guard<std::mutex> hold(lock_);
    dropReadyLocked(dropped);
    if (shelf_)
        shelf_->haveSettings = false;
}

void ContextPool::KeepConnections(bool keep)
{
    Dropped dropped;
    std::lock_guard<std::mutex> hold(lock_);
    if (keep == keepConnections_.load())
        return;
    keepConnections_.store(keep);
    dropReadyLocked(dropped);
    if (shelf_)
        shelf_->haveSettings = false;
}

size_t ContextPool::Ready() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return shelf_ ? shelf_->count : 0;
}

} // namespace qv
