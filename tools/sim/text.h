// Texts of the simulator's configuration and command line: white space,
// case, "A | B | C" lists and whole numbers.  No SOAP here.
#ifndef QV2_SIM_TEXT_H
#define QV2_SIM_TEXT_H

#include <string>
#include <vector>

namespace qvsim {

// `s` without the white space at its ends.
std::string Trim(const std::string &s);

// `s` with its ASCII letters in lower case.
std::string Lower(std::string s);

// The parts of a value between its '|', each trimmed; the whole value, trimmed,
// when it has none.
std::vector<std::string> SplitBars(const std::string &value);

// A whole decimal number from `low` to `high` and nothing else, in *out.
bool ParseNumber(const std::string &text, int low, int high, int *out);

// The same for any int.
bool ParseInt(const std::string &text, int *out);

} // namespace qvsim

#endif
