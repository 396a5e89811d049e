// Text helpers that need nothing else of the library: the tools take them
// from here too (tools/common/text.h), so the header stays free of the rest.
#ifndef QV2_CORE_TEXT_H
#define QV2_CORE_TEXT_H

#include <cctype>
#include <string>

namespace qv {

// `s` without the white space at its ends.
inline std::string Trim(const std::string &s)
{
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

// `s` with its ASCII letters in lower case.
inline std::string Lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace qv

#endif
