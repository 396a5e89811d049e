// Canned answers and request readers of the callback registration tests.
#pragma once

#include "canned.h"
#include "peer.h"

#include <cstdlib>
#include <string>

namespace qvtest {

inline std::string registerAnswer()
{
    return soapAnswer("<qv2:RegisterForEventResponse><dummy>0</dummy></qv2:RegisterForEventResponse>");
}
inline std::string unregisterAnswer()
{
    return soapAnswer("<qv2:UnRegisterForEventResponse><dummy>0</dummy></qv2:UnRegisterForEventResponse>");
}
inline std::string closeAnswer()
{
    return soapAnswer("<qv2:closeSessionResponse><result>1</result></qv2:closeSessionResponse>");
}

// The listener's answer to a callback it took.
inline const std::string kCallbackTaken =
    "<qv2:ExecuteCallBackResponse><dummy xsi:type=\"xsd:int\">0</dummy></qv2:ExecuteCallBackResponse>";

// The port a RegisterForEvent request announced, or -1.
inline int portAnnouncedIn(const std::string &raw)
{
    const std::string body = parseRequest(raw).body;
    const std::string tag = "<portNumber xsi:type=\"xsd:int\">";
    const size_t at = body.find(tag);
    return at == std::string::npos ? -1 : std::atoi(body.c_str() + at + tag.size());
}

} // namespace qvtest
