// Where each request of a connection ends, followed in the bytes as they are
// received, so that the listener never waits for bytes beyond the end of
// the request it serves: the runtime, reading a body that ends before its
// envelope does, would read on past its Content-Length and wait there for
// the stall timeout; with this it meets the end of the request at once.
#ifndef QV2_EVENTS_REQUEST_FRAMES_H
#define QV2_EVENTS_REQUEST_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

class RequestFrames {
public:
    // Follows `n` more bytes of the connection.
    void Feed(const char *bytes, size_t n);

    // Requests received whole so far.  Once one is not framed by a
    // Content-Length (chunked, or read to the close), none is counted
    // again: Framed() turns false and nothing is held back any more.
    uint64_t Complete() const { return complete_; }
    bool Framed() const { return state_ != kUnframed; }

private:
    enum State { kHead, kBody, kUnframed };
    void EndOfHead();

    // A head longer than this is not followed (the runtime refuses it).
    static constexpr size_t kHeadLimit = 64 * 1024;

    State state_ = kHead;
    std::string head_;
    uint64_t bodyLeft_ = 0;
    uint64_t complete_ = 0;
};

} // namespace qv

#endif
