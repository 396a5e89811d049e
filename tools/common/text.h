// Text helpers shared by the tools, the tests and the benchmarks.
#ifndef QV2_TOOLS_COMMON_TEXT_H
#define QV2_TOOLS_COMMON_TEXT_H

#include <string>

namespace qv2tools {

// `s` without the white space at its ends.
std::string Trim(const std::string &s);

// `s` with its ASCII letters in lower case.
std::string Lower(std::string s);

} // namespace qv2tools

#endif
