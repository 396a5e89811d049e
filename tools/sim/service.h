// What the service functions share: the simulator's state, reached through
// the `user` pointer of each connection's gSOAP context.
#ifndef QV2_SIM_SERVICE_H
#define QV2_SIM_SERVICE_H

#include "tools/sim/catalogue_store.h"
#include "tools/sim/files.h"
#include "tools/sim/store.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

struct soap;

namespace qvsim {

class EventHub;

struct SimState {
    SimState() = default;
    SimState(std::string version, std::vector<Account> accountList, std::vector<Job> jobList,
             std::vector<Workflow> workflowList = {})
        : versionText(std::move(version)), accounts(std::move(accountList)),
          workflows(std::move(workflowList), jobList), jobs(std::move(jobList))
    {
    }

    std::string versionText = "2.01";
    AccountTable accounts;
    SessionTable sessions;
    WorkflowTable workflows;
    JobStore jobs;
    FileArea files;
    CatalogueStore catalogue;
    EventHub *events = nullptr; // job-status callbacks (events_service.h); null: off
};

// What one request reports for its log line; reset before every request.
struct RequestNote {
    bool hasSession = false;
    int session = 0;
    std::string detail; // e.g. "result=1", never a password
};

// An attachment of a request, streamed into a temporary of the staging
// directory as it arrives; an operation that keeps it renames it into place.
struct Incoming {
    std::string temp; // "" once stored or when it could not be made
    int fd = -1;
    long long size = 0;
    bool failed = false; // a write went wrong: drained, not stored
};

// A file an answer sends as an attachment, read from disk as it is sent.
struct Outgoing {
    int fd = -1;
    std::vector<char> buf; // reads ahead in large blocks; the runtime asks for small ones
    size_t at = 0, len = 0;
};

struct Connection {
    SimState *state = nullptr;
    RequestNote note;
    bool uploadService = false; // the upload listener: only its own operations
    bool drainOnly = false;     // attachments of a refused request are read and dropped
    std::vector<std::unique_ptr<Incoming>> incoming;
    std::vector<std::unique_ptr<Outgoing>> outgoing;

    Connection() = default;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    ~Connection() { EndRequest(); }
    // Closes this request's files and removes the temporaries nobody stored.
    void EndRequest();
};

// The connection of a context whose `user` is a Connection.
Connection &ConnectionOf(struct soap *soap);

// What a handler reaches through its context: the simulator's state and the
// request's log note; a request's text, null read as empty.
inline SimState &state(struct soap *soap)
{
    return *ConnectionOf(soap).state;
}
inline RequestNote &note(struct soap *soap)
{
    return ConnectionOf(soap).note;
}
inline std::string str(const char *p)
{
    return p ? p : "";
}

// The fault gSOAP's dispatcher sends for an operation it does not know.
int NotImplemented(struct soap *soap, const char *qname);

// Notes the request's session and looks it up, its user in *user when asked.
// An unknown session gets a server fault, as the real server gives.
int CheckSession(struct soap *soap, int session, std::string *user = nullptr);

// Streams DIME attachments of `soap` (whose `user` is a Connection) to and
// from disk through the Incoming and Outgoing records above.
void InstallDimeHooks(struct soap *soap);

// Whether the element just peeked (soap->tag) names an operation the
// connection's listener serves: the upload listener serves its four, the
// others all but DimeFileUpload-WithPort.
bool ServedHere(struct soap *soap, const Connection &conn);

// The request's attachment record `ptr` stands for, null when it is none of ours.
Incoming *IncomingOf(Connection &conn, const void *ptr);
// Opens `path` to be sent; null with *error when it cannot be.
Outgoing *OpenOutgoing(Connection &conn, const std::string &path, long long *size, std::string *error);

} // namespace qvsim

#endif
