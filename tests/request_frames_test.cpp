// How the listener follows where each request of a connection ends: by its
// Content-Length, whatever pieces the bytes come in, and not at all once a
// request is framed otherwise.
#include "events/request_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string request(const std::string &body, const std::string &head = "")
{
    return "POST / HTTP/1.1\r\nHost: x\r\n" + head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

struct Case {
    const char *what;
    std::string bytes;
    uint64_t complete; // requests whole at the end
    bool framed;
};

TEST(RequestFrames, CountsTheRequestsThatArrivedWhole)
{
    const std::string one = request("<a/>");
    const Case cases[] = {
        {"nothing yet", "", 0, true},
        {"a head alone", "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n", 0, true},
        {"one whole", one, 1, true},
        {"one short of its length", one.substr(0, one.size() - 1), 0, true},
        {"two on one connection", one + request("<bb/>"), 2, true},
        {"two and the head of a third", one + one + "POST / HTTP/1.1\r\n", 2, true},
        {"an empty body", request(""), 1, true},
        {"the length in other letters, blanks around it", "POST / HTTP/1.1\r\ncontent-LENGTH:   3 \r\n\r\nabc", 1,
         true},
        {"a body that is not XML", request("not XML at all"), 1, true},
        {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n<a/>\r\n0\r\n\r\n", 0, false},
        {"no length (read to the close)", "POST / HTTP/1.0\r\nHost: x\r\n\r\n<a/>", 0, false},
        {"a length that is no number", "POST / HTTP/1.1\r\nContent-Length: 4x\r\n\r\n<a/>", 0, false},
        {"a length of 19 digits", "POST / HTTP/1.1\r\nContent-Length: 1000000000000000000\r\n\r\n", 0, false},
        {"whole, then one not framed", one + "POST / HTTP/1.0\r\n\r\n", 1, false},
        {"a head beyond 64 KiB", "POST / HTTP/1.1\r\nX: " + std::string(70000, 'a'), 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // All at once, and a byte at a time: the same.
        for (size_t piece : {c.bytes.size() + 1, size_t(1)}) {
            qv::RequestFrames frames;
            for (size_t at = 0; at < c.bytes.size(); at += piece)
                frames.Feed(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
            EXPECT_EQ(frames.Complete(), c.complete) << "in pieces of " << piece;
            EXPECT_EQ(frames.Framed(), c.framed) << "in pieces of " << piece;
        }
    }
}

} // namespace
