// What the service functions share: the simulator's state, reached through
// the `user` pointer of each connection's gSOAP context.
#ifndef QV2_SIM_SERVICE_H
#define QV2_SIM_SERVICE_H

#include "tools/sim/store.h"

#include <string>
#include <utility>
#include <vector>

struct soap;

namespace qvsim {

struct SimState {
    SimState() = default;
    SimState(std::string version, std::vector<Account> accountList, std::vector<Job> jobList)
        : versionText(std::move(version)), accounts(std::move(accountList)), jobs(std::move(jobList)) {}

    std::string versionText = "2.01";
    AccountTable accounts;
    SessionTable sessions;
    JobStore jobs;
};

// What one request reports for its log line; reset before every request.
struct RequestNote {
    bool hasSession = false;
    int session = 0;
    std::string detail; // e.g. "result=1", never a password
};

struct Connection {
    SimState *state = nullptr;
    RequestNote note;
};

// The connection of a context whose `user` is a Connection.
Connection &ConnectionOf(struct soap *soap);

// The fault gSOAP's dispatcher sends for an operation it does not know.
int NotImplemented(struct soap *soap, const char *qname);

} // namespace qvsim

#endif
