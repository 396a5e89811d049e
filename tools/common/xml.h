// XML escaping shared by the tools, the tests and the benchmarks.
#ifndef QV2_TOOLS_COMMON_XML_H
#define QV2_TOOLS_COMMON_XML_H

#include <string>

namespace qv2tools {

// Text escaped for an XML attribute value or content: & < > " and '.
std::string XmlEscape(const std::string &text);

} // namespace qv2tools

#endif
