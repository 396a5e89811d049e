/*
 * Turns the texts of lists and bounded whole numbers into values; ParseInt hands its work to
 * ParseNumber.
 */
#include "tools/sim/text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qvsim {

std::vector<std::string> SplitBars(const std::string &value)
{
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    for (;;) {
        const auto bar = value.find('|', from);
        parts.push_back(Trim(value.substr(from, bar == std::string::npos ? std::string::npos : bar - from)));
        if (bar == std::string::npos)
            return parts;
        // After a final '|' this equals the length, where substr still gives "": "A|" yields "A"
        // and "".
        from = bar + 1;
    }
}

bool ParseNumber(const std::string &text, int low, int high, int *out)
{
    // strtol would read "" as 0 with nothing left over.
    if (text.empty())
        return false;
    char *end = nullptr;
    // strtol sets errno on overflow but never clears it.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end || errno == ERANGE || v < low || v > high)
        return false;
    *out = static_cast<int>(v);
    return true;
}

bool ParseInt(const std::string &text, int *out)
{
    return ParseNumber(text, INT_MIN, INT_MAX, out);
}

} // namespace qvsim
