/*
 * Trims and lowercases text byte by byte; each char becomes unsigned first, since a negative value
 * is undefined for isspace and tolower.
 */
#include "tools/common/text.h"

#include <cctype>

namespace qv2tools {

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

} // namespace qv2tools
