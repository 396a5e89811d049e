// qv2-sim started for one test on ephemeral loopback ports, stopped and reaped
// when the object goes. It listens on 127.0.0.1 unless `extra` has a --bind.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace qvtest {

class SimProcess {
public:
    // `simPath` is the built qv2-sim; `extra` are further arguments (a
    // --config is added when none is given).
    SimProcess(const std::string &simPath, const std::string &sourceDir, std::vector<std::string> extra = {});
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    bool Running() const { return port_ > 0; }
    int Port() const { return port_; }
    int TlsPort() const { return tlsPort_; }
    int UploadPort() const { return uploadPort_; }
    const std::string &Host() const { return host_; } // the address it listens on
    std::string Server() const { return host_ + ":" + std::to_string(port_); }
    std::string Output() const; // what it printed so far

private:
    std::string out_;
    std::string host_ = "127.0.0.1";
    pid_t pid_ = -1;
    int port_ = 0, tlsPort_ = 0, uploadPort_ = 0;
};

// The demo account's password, as the example configuration sets it.
std::string DemoPassword(const std::string &sourceDir);

} // namespace qvtest
