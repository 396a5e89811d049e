// The client configuration file and the TLS and proxy settings it gives.
#ifndef QV2_CORE_TLS_H
#define QV2_CORE_TLS_H

#include <string>

struct soap;

namespace qv {

constexpr int kDefaultTlsPort = 18082;
constexpr const char *kClientConfigName = "qvsslclient.ini";

// The settings of "qvsslclient.ini".  Each text is held in a 32-byte buffer,
// so at most 31 characters of it are used; an empty text is no setting.
struct ClientConfig {
    int sslPort = kDefaultTlsPort;
    bool verifyServer = true; // off only for an explicit "Server Auth=0"
    char clientPem[32] = {};
    char keyPassword[32] = {};
    char caPem[32] = {};
    char proxyHost[32] = {};
    int proxyPort = 0;
    char proxyUser[32] = {};
    char proxyPassword[32] = {};
};

// The configuration file's path: the running executable's directory,
// separator included, followed by the file name.
std::string ClientConfigPath();

// Reads the file anew; a missing file or key gives the defaults.
ClientConfig ReadClientConfig(const std::string &path);

// Keep-alive, proxy and TLS settings for a session context.  `cfg` must
// outlive the context (the runtime keeps pointers to its texts).  The server
// certificate is verified and its host name checked against `host` unless
// cfg.verifyServer is false.  A failure to load the files is not reported
// here: it surfaces as a TLS error of the first call.
void ConfigureTls(struct soap *soap, const ClientConfig &cfg, const std::string &host);

} // namespace qv

#endif
