#include "core/tls.h"

#include "core/profile.h"
#include "core/paths.h"

#include "soapH.h"

#include "platform/net.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace qv {
namespace {

const char *orNull(const std::string &s)
{
    return s.empty() ? nullptr : s.c_str();
}

constexpr const char *kSslSection = "SSL Client";
constexpr const char *kProxySection = "Proxy";

bool allDigits(const std::string &text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A port as the file may write it: decimal digits only, 1 to 65535.
bool readPort(const std::string &text, int &port)
{
    if (!allDigits(text))
        return false;
    long n = 0;
    for (char c : text) {
        n = n * 10 + (c - '0');
        if (n > 65535)
            return false;
    }
    if (n == 0)
        return false;
    port = static_cast<int>(n);
    return true;
}

std::string keyName(const char *section, const char *key)
{
    return std::string("[") + section + "] " + key;
}

bool isIpLiteral(const std::string &host)
{
    return platform::IsIpLiteral(host);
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

// Every value is read through Profile::Text or Profile::Integer alone (see
// core/profile.h), with the rules below on top, so that the same rules over
// GetPrivateProfileStringA and GetPrivateProfileIntA read a file alike.
std::string ReadClientConfig(const std::string &path, ClientConfig &config)
{
    const Profile p = Profile::Load(path);
    ClientConfig c;
    std::string problem;
    auto refuse = [&](const std::string &why) {
        if (problem.empty())
            problem = path + ": " + why;
    };

    // One character more than the original's buffer held: a longer value is
    // refused, not judged by its first 31 characters.
    const std::string port = p.Text(kSslSection, "SSL Port", kConfigTextLimit + 1);
    if (!port.empty() && (port.size() > kConfigTextLimit || !readPort(port, c.sslPort)))
        refuse(keyName(kSslSection, "SSL Port") + " is \"" + port.substr(0, kConfigTextLimit) +
               (port.size() > kConfigTextLimit ? "..." : "") + "\", which is no port (1 to 65535)");

    const std::string auth = p.Text(kSslSection, "Server Auth", kConfigTextLimit);
    if (allDigits(auth) && auth.find_first_not_of('0') == std::string::npos)
        c.verifyServer = false;

    auto readPath = [&](const char *key, std::string &into) {
        into = p.Text(kSslSection, key, kConfigPathLimit + 1);
        if (into.size() > kConfigPathLimit) {
            refuse(keyName(kSslSection, key) + " is longer than the " + std::to_string(kConfigPathLimit) +
                   " characters a path may have");
            into.clear();
        }
    };
    readPath("Client PEM", c.clientPem);
    readPath("CA PEM", c.caPem);

    c.keyPassword = p.Text(kSslSection, "Password", kConfigTextLimit);
    c.proxyHost = p.Text(kProxySection, "Proxy Host", kConfigTextLimit);
    c.proxyPort = p.Integer(kProxySection, "Proxy Port", 0);
    c.proxyUser = p.Text(kProxySection, "User ID", kConfigTextLimit);
    c.proxyPassword = p.Text(kProxySection, "Password", kConfigTextLimit);
    config = std::move(c);
    return problem;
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
        if (!cfg.caPem.empty())
            flags |= SOAP_SSL_NO_DEFAULT_CA_PATH; // trust the named CA file only
    }
    if (soap_ssl_client_context(soap, flags, orNull(cfg.clientPem), orNull(cfg.keyPassword), orNull(cfg.caPem), nullptr,
                                nullptr) != SOAP_OK) {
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
