// A scripted sender for the library's callback listener: connects to a port
// on loopback (optionally from a chosen source address of 127.0.0.0/8),
// writes exact HTTP requests and reads the answers byte for byte.
#pragma once

#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qvtest {

class CallbackSender {
public:
    explicit CallbackSender(int port, const std::string &source = "")
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0)
            return;
        if (!source.empty()) {
            sockaddr_in from = {};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source.c_str(), &from.sin_addr);
            if (::bind(fd_, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0) {
                close();
                return;
            }
        }
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
            close();
    }
    ~CallbackSender() { close(); }
    CallbackSender(const CallbackSender &) = delete;
    CallbackSender &operator=(const CallbackSender &) = delete;

    bool connected() const { return fd_ >= 0; }

    // Sends `body` as a SOAP POST (HTTP/1.0, or HTTP/1.1, which stays open, when asked to keep it alive) and returns the whole answer (head and
    // body), "" when none came within 5 s.
    std::string exchange(const std::string &body, bool keepAlive = false)
    {
        std::string request = std::string("POST / HTTP/") + (keepAlive ? "1.1" : "1.0") +
                              "\r\nHost: localhost\r\nContent-Type: text/xml; charset=utf-8\r\n";
        request += "Content-Length: " + std::to_string(body.size()) + "\r\nSOAPAction: \"\"\r\n\r\n" + body;
        return exchangeRaw(request);
    }

    std::string exchangeRaw(const std::string &request)
    {
        if (fd_ < 0 || ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return "";
        return readAnswer();
    }

    // Whether the listener closed the connection (within 2 s).
    bool closedByPeer()
    {
        char c;
        return fd_ < 0 || (readable(2000) && ::recv(fd_, &c, 1, 0) <= 0);
    }

private:
    bool readable(int ms)
    {
        pollfd p = {fd_, POLLIN, 0};
        return ::poll(&p, 1, ms) > 0;
    }

    // One HTTP answer: by its Content-Length, else up to the close.
    std::string readAnswer()
    {
        std::string in;
        size_t want = std::string::npos;
        char buf[4096];
        for (int rounds = 0; rounds < 1000; ++rounds) {
            const size_t headEnd = in.find("\r\n\r\n");
            if (headEnd != std::string::npos && want == std::string::npos) {
                const std::string head = in.substr(0, headEnd);
                size_t at = head.find("Content-Length:");
                if (at == std::string::npos)
                    at = head.find("content-length:");
                if (at != std::string::npos)
                    want = headEnd + 4 + std::stoul(head.substr(at + 15));
            }
            if (want != std::string::npos && in.size() >= want)
                return in.substr(0, want);
            if (!readable(5000))
                return in;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return in;
            in.append(buf, static_cast<size_t>(n));
        }
        return in;
    }

    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
};

// A qv2:ExecuteCallBack request body: the event child as written and the
// record's children.
inline std::string executeCallBack(const std::string &recordChildren,
                                   const std::string &event = "kQV-EVENT-JOBSTATUS-CHANGE")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
           "xmlns:qv2=\"urn:QuarveServer\"><SOAP-ENV:Body "
           "SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><qv2:ExecuteCallBack>"
           "<event xsi:type=\"qv2:AddCallBackType\">" +
           event + "</event><cbParamRef xsi:type=\"qv2:JobRecord\">" + recordChildren +
           "</cbParamRef></qv2:ExecuteCallBack></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The record children of a job.
inline std::string jobRecord(const std::string &jobId, int progress = 10, const std::string &status = "1")
{
    return "<jobnumber xsi:type=\"xsd:int\">12</jobnumber><jobIndex xsi:type=\"xsd:int\">3</jobIndex>"
           "<jobid xsi:type=\"xsd:string\">" +
           jobId + "</jobid><status xsi:type=\"xsd:string\">" + status + "</status><progress xsi:type=\"xsd:int\">" +
           std::to_string(progress) + "</progress>";
}

} // namespace qvtest
