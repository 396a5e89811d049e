/*
 * Counts the requests that have arrived whole by splitting the byte stream into heads and bodies.
 * Bytes gather in head_ up to a blank line; that head's Content-Length then says how many body
 * bytes to skip, and the count rises when none are left. State lasts between calls, so a piece may
 * end anywhere.
 */
#include "events/request_frames.h"
#include "core/text.h"

#include <algorithm>
#include <cstdlib>

namespace qv {
namespace {

// The value of header `name` (lower case, with its colon) in `head` (lower
// case), without the blanks around it; "" when it is absent.
std::string HeaderValue(const std::string &head, const std::string &name)
{
    // The newline in front ties the name to the start of a line, so the same text within another
    // header's value does not match.
    const size_t at = head.find("\n" + name);
    if (at == std::string::npos)
        return "";
    size_t begin = at + 1 + name.size();
    size_t end = head.find('\r', begin);
    if (end == std::string::npos)
        end = head.size();
    while (begin < end && (head[begin] == ' ' || head[begin] == '\t'))
        ++begin;
    while (end > begin && (head[end - 1] == ' ' || head[end - 1] == '\t'))
        --end;
    return head.substr(begin, end - begin);
}

} // namespace

void RequestFrames::Feed(const char *bytes, size_t n)
{
    size_t i = 0;
    while (i < n && state_ != kUnframed) {
        if (state_ == kBody) {
            // A piece may run past this body: with 10 bytes left and 25 received, 10 are taken and
            // the other 15 start the next head.
            const uint64_t take = std::min<uint64_t>(bodyLeft_, n - i);
            bodyLeft_ -= take;
            i += static_cast<size_t>(take);
            if (bodyLeft_ == 0) {
                ++complete_;
                state_ = kHead;
            }
            continue;
        }
        head_.push_back(bytes[i++]);
        if (head_.size() > kHeadLimit)
            state_ = kUnframed;
        else if (head_.size() >= 4 && head_.compare(head_.size() - 4, 4, "\r\n\r\n") == 0)
            EndOfHead();
    }
}

void RequestFrames::EndOfHead()
{
    const std::string head = Lower(head_);
    head_.clear();
    const std::string length = HeaderValue(head, "content-length:");
    const bool chunked = HeaderValue(head, "transfer-encoding:").find("chunked") != std::string::npos;
    // At most 18 digits stay below 2^64, so the conversion below cannot overflow.
    if (chunked || length.empty() || length.size() > 18 ||
        length.find_first_not_of("0123456789") != std::string::npos) {
        state_ = kUnframed;
        return;
    }
    bodyLeft_ = std::strtoull(length.c_str(), nullptr, 10);
    if (bodyLeft_ == 0)
        ++complete_;
    else
        state_ = kBody;
}

} // namespace qv
