// Canned server answers and a trace recorder shared by the wire tests.
#pragma once

#include "peer.h"
#include "qv2_client.h"

#include <mutex>
#include <string>
#include <vector>

namespace qvtest {

inline std::string soapAnswer(const std::string &inner, int status = 200, bool keepAlive = false)
{
    return httpResponse(status, soapEnvelope(inner), "text/xml; charset=utf-8", keepAlive);
}

inline std::string versionAnswer(const std::string &version = "2.01", bool keepAlive = false)
{
    return soapAnswer("<qv2:getQVSoapServerVerResponse><soapServerVer>" + version +
                          "</soapServerVer></qv2:getQVSoapServerVerResponse>",
                      200, keepAlive);
}

inline std::string loginAnswer(int session, const char *op = "openSession", bool keepAlive = false)
{
    return soapAnswer(std::string("<qv2:") + op + "Response><session>" + std::to_string(session) +
                          "</session></qv2:" + op + "Response>",
                      200, keepAlive);
}

inline std::string resultAnswer(const std::string &op, int result, bool keepAlive = false)
{
    return soapAnswer("<qv2:" + op + "Response><result>" + std::to_string(result) + "</result></qv2:" + op +
                          "Response>",
                      200, keepAlive);
}

inline std::string notImplementedFault(const std::string &op)
{
    return soapFault("SOAP-ENV:Client",
                     "Method 'qv2:" + op + "' not implemented: method name or namespace not recognized");
}

// Collects the library's trace pieces for one test.
class TraceRecorder {
public:
    TraceRecorder() { QVSetTraceSink(&TraceRecorder::Sink, this); }
    ~TraceRecorder() { QVSetTraceSink(nullptr, nullptr); }
    TraceRecorder(const TraceRecorder &) = delete;
    TraceRecorder &operator=(const TraceRecorder &) = delete;

    std::string Text() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        std::string all;
        for (const std::string &p : pieces_)
            all += p;
        return all;
    }
    std::vector<std::string> Pieces() const
    {
        std::lock_guard<std::mutex> hold(lock_);
        return pieces_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> hold(lock_);
        pieces_.clear();
    }
    // The trace text of `count` failed calls of `name`.
    static std::string Lines(const std::string &name, int count = 1)
    {
        std::string s;
        for (int i = 0; i < count; ++i)
            s += "SOAP-Error-TraceSOAPFault:" + name + "\r\n";
        return s;
    }

private:
    static void Sink(const char *text, void *user)
    {
        auto *self = static_cast<TraceRecorder *>(user);
        std::lock_guard<std::mutex> hold(self->lock_);
        self->pieces_.emplace_back(text);
    }
    mutable std::mutex lock_;
    std::vector<std::string> pieces_;
};

// A session logged in (as session `id`) against `peer`; the two requests of
// the open are recorded before the test's own.
inline QVSessionHandle openOn(ScriptedPeer &peer, int id = 7, bool copyPerCall = false)
{
    peer.push(versionAnswer());
    peer.push(loginAnswer(id));
    QVSessionHandle h = nullptr;
    if (QVOpenSession(peer.endpoint().c_str(), "user", "pw", "", &h, false, copyPerCall) != QV_OK)
        return nullptr;
    return h;
}

// Closes a session that openOn opened, with the server's answer queued.
inline QVResult closeOn(ScriptedPeer &peer, QVSessionHandle h)
{
    peer.push(resultAnswer("closeSession", 1));
    return QVCloseSession(h);
}

// A port on which nothing listens.
int closedPort();

} // namespace qvtest
