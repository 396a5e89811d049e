// A session record made by hand and handed to the library as if an open had
// returned it: not logged in, or aimed at a closed port.  Nothing is sent
// when it goes.
#pragma once

#include "core/session.h"
#include "protocol/transport.h"

#include <memory>
#include <string>

namespace qvtest {

class LocalSession {
public:
    LocalSession(const std::string &url, int id) : record_(std::make_shared<QVSession>())
    {
        qv::ApplyWireForm(&record_->soap);
        record_->endpointUrl = url;
        record_->sessionId = id;
        handle_ = qv::LiveSessions::Add(record_);
    }
    ~LocalSession() { qv::LiveSessions::Remove(handle_); }
    LocalSession(const LocalSession &) = delete;
    LocalSession &operator=(const LocalSession &) = delete;

    QVSessionHandle Handle() const { return handle_; }
    const std::string &Url() const { return record_->endpointUrl; }

private:
    qv::SessionRef record_;
    QVSessionHandle handle_;
};

} // namespace qvtest
