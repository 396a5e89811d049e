#include "core/tls.h"

#include "core/profile.h"
#include "core/paths.h"

#include "soapH.h"

#include <arpa/inet.h>
#include <cstring>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace qv {
namespace {

void copyText(char (&dst)[32], const std::string &src)
{
    std::memset(dst, 0, sizeof dst);
    std::memcpy(dst, src.data(), src.size() < sizeof dst ? src.size() : sizeof dst - 1);
}

const char *orNull(const char *s) { return *s ? s : nullptr; }

bool isIpLiteral(const std::string &host)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

using CloseHook = int (*)(struct soap *);

// gSOAP's own closing of a connection, taken from a fresh context once.
CloseHook defaultClose()
{
    static const CloseHook hook = [] {
        struct soap probe;
        soap_init(&probe);
        const CloseHook h = probe.fclose;
        soap_done(&probe);
        return h;
    }();
    return hook;
}

// gSOAP closes a TLS connection by sending its close_notify and then waiting
// up to 5 s for the server's.  A server that stalled (the call has just timed
// out on it) never answers, so that wait came on top of the I/O timeout.  A
// client need not wait for the answering alert (RFC 8446, 6.1): our answers
// carry their own length, so nothing is cut short unseen.  Marked received,
// the close sends ours and ends at once, and the session stays resumable.
int closeWithoutAwaitingTheServer(struct soap *soap)
{
    if (soap->ssl)
        SSL_set_shutdown(soap->ssl, SSL_get_shutdown(soap->ssl) | SSL_RECEIVED_SHUTDOWN);
    return defaultClose()(soap);
}

} // namespace

std::string ClientConfigPath()
{
    const std::string exe = ExecutablePath();
    return GetDirectoryPart(exe.c_str(), true) + kClientConfigName;
}

ClientConfig ReadClientConfig(const std::string &path)
{
    const Profile p = Profile::Load(path);
    ClientConfig c;
    c.sslPort = p.Integer("SSL Client", "SSL Port", kDefaultTlsPort);
    // Verification stays on unless the file turns it off with a number that reads 0.
    if (p.Has("SSL Client", "Server Auth")) {
        const std::string v = p.Text("SSL Client", "Server Auth", 31);
        c.verifyServer = !(!v.empty() && v[0] >= '0' && v[0] <= '9' && p.Integer("SSL Client", "Server Auth", 1) == 0);
    }
    copyText(c.clientPem, p.Text("SSL Client", "Client PEM", 31));
    copyText(c.keyPassword, p.Text("SSL Client", "Password", 31));
    copyText(c.caPem, p.Text("SSL Client", "CA PEM", 31));
    copyText(c.proxyHost, p.Text("Proxy", "Proxy Host", 31));
    c.proxyPort = p.Integer("Proxy", "Proxy Port", 0);
    copyText(c.proxyUser, p.Text("Proxy", "User ID", 31));
    copyText(c.proxyPassword, p.Text("Proxy", "Password", 31));
    return c;
}

void ConfigureTls(struct soap *soap, const ClientConfig &cfg, const std::string &host)
{
    soap_set_imode(soap, SOAP_IO_KEEPALIVE);
    soap_set_omode(soap, SOAP_IO_KEEPALIVE);
    defaultClose();
    soap->fclose = closeWithoutAwaitingTheServer;

    soap->proxy_host = orNull(cfg.proxyHost);
    soap->proxy_port = cfg.proxyPort;
    soap->proxy_userid = orNull(cfg.proxyUser);
    soap->proxy_passwd = orNull(cfg.proxyPassword);

    unsigned short flags = SOAP_SSL_NO_AUTHENTICATION;
    if (cfg.verifyServer) {
        // gSOAP's own host comparison is looser than OpenSSL's; OpenSSL checks
        // the name during the handshake instead (set below).
        flags = SOAP_SSL_REQUIRE_SERVER_AUTHENTICATION | SOAP_SSL_SKIP_HOST_CHECK;
        if (*cfg.caPem)
            flags |= SOAP_SSL_NO_DEFAULT_CA_PATH; // trust the named CA file only
    }
    if (soap_ssl_client_context(soap, flags, orNull(cfg.clientPem), orNull(cfg.keyPassword), orNull(cfg.caPem),
                                nullptr, nullptr)
        != SOAP_OK) {
        // Drop the half-made TLS context: the runtime then builds it again at
        // connect time, fails the same way, and the call reports a TLS error.
        if (soap->ctx) {
            SSL_CTX_free(soap->ctx);
            soap->ctx = nullptr;
        }
        soap->error = SOAP_OK;
        return;
    }
    if (cfg.verifyServer && soap->ctx) {
        X509_VERIFY_PARAM *param = SSL_CTX_get0_param(soap->ctx);
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (isIpLiteral(host))
            X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        else
            X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    }
}

} // namespace qv
