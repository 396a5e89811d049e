// The input guard's body checks and the wire trace's reading of a message,
// each fed the same bytes whole, in three pieces and a byte at a time: the
// verdict, and the trace's text, must not depend on where the pieces split.
// Input: a mode byte (bit 0: a DIME body), two bytes that place the cuts,
// then the body.
#include "core/wire.h"
#include "protocol/body_scan.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string verdictOf(bool dime, const std::string &body, const std::vector<size_t> &cuts)
{
    qv::BodyScan scan;
    scan.Start(dime);
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(body.size());
    for (size_t to : ends) {
        const auto v = scan.Feed(reinterpret_cast<const unsigned char *>(body.data()) + from, to - from);
        if (v != qv::BodyScan::kFine)
            return std::to_string(v);
        from = to;
    }
    return scan.Complete() ? "complete" : "not complete";
}

std::string traceOf(bool dime, const std::string &body, const std::vector<size_t> &cuts)
{
    const std::string head =
        std::string("HTTP/1.1 200 OK\r\nContent-Type: ") + (dime ? "application/dime" : "text/xml") + "\r\n\r\n";
    qv::WireMessage message;
    message.Feed(head.data(), head.size());
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(body.size());
    for (size_t to : ends) {
        message.Feed(body.data() + from, to - from);
        from = to;
    }
    return message.Finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const bool dime = data[0] & 1;
    const std::string body(reinterpret_cast<const char *>(data) + 3, size - 3);
    size_t a = body.empty() ? 0 : data[1] % (body.size() + 1), b = body.empty() ? 0 : data[2] % (body.size() + 1);
    if (a > b)
        std::swap(a, b);
    std::vector<size_t> everyByte;
    for (size_t at = 1; at < body.size() && body.size() <= 4096; ++at)
        everyByte.push_back(at);
    const std::string whole = verdictOf(dime, body, {});
    if (verdictOf(dime, body, {a, b}) != whole || verdictOf(dime, body, everyByte) != whole)
        __builtin_trap();
    const std::string trace = traceOf(dime, body, {});
    if (traceOf(dime, body, {a, b}) != trace || traceOf(dime, body, everyByte) != trace)
        __builtin_trap();
    return 0;
}
