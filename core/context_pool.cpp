#include "core/context_pool.h"

#include "core/keep_alive.h"

#include "core/family_hooks.h"

#include "soapH.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace qv {

// ---- the settings a copy takes along ------------------------------------------

namespace {

// Every field of the runtime's context that a program sets and the runtime
// only reads; what changes with each message or connection (the mode of the
// message under way, the encoding style a generated call sets, the
// endpoint, the socket, buffers and decoded data) is not a setting.
//
// Reviewed against the struct soap of this gSOAP release: another release
// may add a setting (a hook, a TLS option) that this list would miss, and a
// setting made after the open would then not reach the ready contexts.
// tests/settings_print_test.cpp fails when a field the library sets on a
// session's context is missing here.
static_assert(GSOAP_VERSION == 208124,
              "kSettings lists the settings of gSOAP 2.8.124's struct soap: compare struct soap of this release "
              "(stdsoap2.h) with kSettings, add the fields a program sets, run settings_print_test, then "
              "update this number");

#define QV2_SETTING(field)                                                                                             \
  SettingField                                                                                                         \
  {                                                                                                                    \
    offsetof(struct soap, field), sizeof(soap::field), #field                                                          \
  }
constexpr SettingField kSettings[] = {
    QV2_SETTING(imode),
    QV2_SETTING(omode),
    QV2_SETTING(float_format),
    QV2_SETTING(double_format),
    QV2_SETTING(long_double_format),
    QV2_SETTING(dime_id_format),
    QV2_SETTING(recv_maxlength),
    QV2_SETTING(recv_timeout),
    QV2_SETTING(send_timeout),
    QV2_SETTING(transfer_timeout),
    QV2_SETTING(connect_timeout),
    QV2_SETTING(accept_timeout),
    QV2_SETTING(socket_flags),
    QV2_SETTING(connect_flags),
    QV2_SETTING(connect_retry),
    QV2_SETTING(bind_flags),
    QV2_SETTING(bind_inet6),
    QV2_SETTING(bind_v6only),
    QV2_SETTING(accept_flags),
    QV2_SETTING(sndbuf),
    QV2_SETTING(rcvbuf),
    QV2_SETTING(linger_time),
    QV2_SETTING(maxlevel),
    QV2_SETTING(maxlength),
    QV2_SETTING(maxoccurs),
    QV2_SETTING(http_version),
    QV2_SETTING(http_content),
    QV2_SETTING(http_extra_header),
    QV2_SETTING(actor),
    QV2_SETTING(lang),
    QV2_SETTING(namespaces),
    QV2_SETTING(user),
    QV2_SETTING(bearer),
    QV2_SETTING(userid),
    QV2_SETTING(passwd),
    QV2_SETTING(authrealm),
    // hooks
    QV2_SETTING(fpost),
    QV2_SETTING(fget),
    QV2_SETTING(fput),
    QV2_SETTING(fpatch),
    QV2_SETTING(fdel),
    QV2_SETTING(fopt),
    QV2_SETTING(fhead),
    QV2_SETTING(fform),
    QV2_SETTING(fposthdr),
    QV2_SETTING(fresponse),
    QV2_SETTING(fparse),
    QV2_SETTING(fparsehdr),
    QV2_SETTING(fheader),
    QV2_SETTING(fresolve),
    QV2_SETTING(fconnect),
    QV2_SETTING(fdisconnect),
    QV2_SETTING(fclosesocket),
    QV2_SETTING(fshutdownsocket),
    QV2_SETTING(fopen),
    QV2_SETTING(faccept),
    QV2_SETTING(fclose),
    QV2_SETTING(fsend),
    QV2_SETTING(frecv),
    QV2_SETTING(fpoll),
    QV2_SETTING(fseterror),
    QV2_SETTING(fencoding),
    QV2_SETTING(fignore),
    QV2_SETTING(fserveloop),
    QV2_SETTING(fplugin),
    QV2_SETTING(fsvalidate),
    QV2_SETTING(fwvalidate),
    QV2_SETTING(feltbegin),
    QV2_SETTING(feltendin),
    QV2_SETTING(feltbegout),
    QV2_SETTING(feltendout),
    QV2_SETTING(fprepareinitsend),
    QV2_SETTING(fprepareinitrecv),
    QV2_SETTING(fpreparesend),
    QV2_SETTING(fpreparerecv),
    QV2_SETTING(fpreparefinalsend),
    QV2_SETTING(fpreparefinalrecv),
    QV2_SETTING(ffiltersend),
    QV2_SETTING(ffilterrecv),
    QV2_SETTING(fdimereadopen),
    QV2_SETTING(fdimewriteopen),
    QV2_SETTING(fdimereadclose),
    QV2_SETTING(fdimewriteclose),
    QV2_SETTING(fdimeread),
    QV2_SETTING(fdimewrite),
    QV2_SETTING(fmimereadopen),
    QV2_SETTING(fmimewriteopen),
    QV2_SETTING(fmimereadclose),
    QV2_SETTING(fmimewriteclose),
    QV2_SETTING(fmimeread),
    QV2_SETTING(fmimewrite),
    // TLS
    QV2_SETTING(fsslauth),
    QV2_SETTING(fsslverify),
    QV2_SETTING(ctx),
    QV2_SETTING(dhfile),
    QV2_SETTING(randfile),
    QV2_SETTING(ssl_flags),
    QV2_SETTING(keyfile),
    QV2_SETTING(keyid),
    QV2_SETTING(password),
    QV2_SETTING(cafile),
    QV2_SETTING(capath),
    QV2_SETTING(crlfile),
    // the connection's settings
    QV2_SETTING(prolog),
    QV2_SETTING(override_host),
    QV2_SETTING(override_port),
    QV2_SETTING(tcp_keep_alive),
    QV2_SETTING(tcp_keep_idle),
    QV2_SETTING(tcp_keep_intvl),
    QV2_SETTING(tcp_keep_cnt),
    QV2_SETTING(max_keep_alive),
    QV2_SETTING(proxy_http_version),
    QV2_SETTING(proxy_host),
    QV2_SETTING(proxy_port),
    QV2_SETTING(proxy_userid),
    QV2_SETTING(proxy_passwd),
    QV2_SETTING(cookie_domain),
    QV2_SETTING(cookie_path),
    QV2_SETTING(cookie_max),
    QV2_SETTING(client_addr),
    QV2_SETTING(client_addr_ipv6),
    QV2_SETTING(client_port),
    QV2_SETTING(client_interface),
    QV2_SETTING(z_dict),
    QV2_SETTING(z_dict_len),
    QV2_SETTING(z_level),
};
#undef QV2_SETTING

constexpr size_t printBytes()
{
    size_t n = 0;
    for (const SettingField &f : kSettings)
        n += f.size;
    return n;
}
static_assert(printBytes() <= SettingsPrint::kCapacity, "SettingsPrint::kCapacity is too small for kSettings");

} // namespace

const SettingField *SettingsPrint::Fields(size_t *count)
{
    *count = sizeof kSettings / sizeof kSettings[0];
    return kSettings;
}

SettingsPrint SettingsPrint::Of(const struct soap &c)
{
    SettingsPrint p;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&c);
    for (const SettingField &f : kSettings) {
        std::memcpy(p.bytes_ + p.size_, bytes + f.offset, f.size);
        p.size_ += f.size;
    }
    return p;
}

bool SettingsPrint::operator==(const SettingsPrint &other) const
{
    return size_ == other.size_ && !std::memcmp(bytes_, other.bytes_, size_);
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
    bool clean = (kept || !soap_valid_socket(ctx->socket)) && TransferIdle(ctx) && !ctx->alist && !ctx->clist &&
                 !ctx->header && !ctx->fault && !ctx->dime.list && !ctx->dime.first && !ctx->mime.list &&
                 !ctx->mime.first && !ctx->xlist;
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
