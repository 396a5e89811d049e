// The client configuration file and the TLS and proxy settings it gives.
#ifndef QV2_CORE_TLS_H
#define QV2_CORE_TLS_H

#include <climits>
#include <cstddef>
#include <string>

struct soap;

namespace qv {

constexpr int kDefaultTlsPort = 18082;
constexpr const char *kClientConfigName = "qvsslclient.ini";

// The original client read each text of the file into a 32-byte buffer and
// used at most 31 characters of it.  The key password and the proxy's host,
// user and password keep that cut: a file that worked with that client gives
// the same settings.
// The two paths are read whole, up to the longest path the system takes: a
// cut path names another file.
constexpr size_t kConfigTextLimit = 31;
constexpr size_t kConfigPathLimit = PATH_MAX - 1;

// The settings of "qvsslclient.ini"; an empty text is no setting.
struct ClientConfig {
    int sslPort = kDefaultTlsPort;
    bool verifyServer = true; // off only for "Server Auth=0"
    std::string clientPem;    // whole
    std::string caPem;        // whole
    std::string keyPassword;  // at most kConfigTextLimit characters, as the rest
    std::string proxyHost;
    int proxyPort = 0;
    std::string proxyUser;
    std::string proxyPassword;
};

// The configuration file's path: the running executable's directory,
// separator included, followed by the file name.
std::string ClientConfigPath();

// Reads the file anew; a missing file or key gives the defaults.  Returns
// why no TLS session can be opened with the file ("" when one can): the
// first value that is refused, named by its key.  Refused are an `SSL Port`
// that is not a port (decimal digits only, at most kConfigTextLimit of them,
// 1 to 65535; an empty value is no setting) and a path longer than
// kConfigPathLimit.  `Server Auth` turns verification off only when it
// is written as decimal digits only and reads 0 ("0", "00"); anything else
// ("0x1", "-0", "no", an empty value) leaves it on.
std::string ReadClientConfig(const std::string &path, ClientConfig &config);

// Keep-alive, proxy and TLS settings for a session context.  `cfg` must
// outlive the context unchanged (the runtime keeps pointers to its texts).
// The server certificate is verified and its host name checked against
// `host` unless cfg.verifyServer is false.  A failure to load the files is not reported
// here: it surfaces as a TLS error of the first call.
void ConfigureTls(struct soap *soap, const ClientConfig &cfg, const std::string &host);

} // namespace qv

#endif
