// Texts of the simulator's configuration and command line: white space,
// case, "A | B | C" lists and whole numbers.  No SOAP here.
#ifndef QV2_SIM_TEXT_H
#define QV2_SIM_TEXT_H

#include "tools/common/text.h"

#include <string>
#include <vector>

namespace qvsim {

// White space at the ends and case, as the other tools treat them.
using qv2tools::Lower;
using qv2tools::Trim;

// The parts of a value between its '|', each trimmed; the whole value, trimmed,
// when it has none.
std::vector<std::string> SplitBars(const std::string &value);

// A whole decimal number from `low` to `high` and nothing else, in *out.
bool ParseNumber(const std::string &text, int low, int high, int *out);

// The same for any int.
bool ParseInt(const std::string &text, int *out);

} // namespace qvsim

#endif
