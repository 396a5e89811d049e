#include "tools/sim/text.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace qvsim {

std::string Trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

std::string Lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::vector<std::string> SplitBars(const std::string &value)
{
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    for (;;) {
        const auto bar = value.find('|', from);
        parts.push_back(Trim(value.substr(from, bar == std::string::npos ? std::string::npos : bar - from)));
        if (bar == std::string::npos)
            return parts;
        from = bar + 1;
    }
}

bool ParseNumber(const std::string &text, int low, int high, int *out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end || errno == ERANGE || v < low || v > high)
        return false;
    *out = static_cast<int>(v);
    return true;
}

bool ParseInt(const std::string &text, int *out) { return ParseNumber(text, INT_MIN, INT_MAX, out); }

} // namespace qvsim
