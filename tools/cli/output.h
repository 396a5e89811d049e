// Listings on standard output (qv2_cli_core): JSON arrays and aligned tables.
#ifndef QV2_CLI_OUTPUT_H
#define QV2_CLI_OUTPUT_H

#include <string>
#include <vector>

namespace qv2cli {

// A JSON array of already formatted items, one a line.
void PrintJsonArray(const std::vector<std::string> &items);

// An aligned table; cells are already display texts.  Columns marked in
// `rightAligned` are numbers.
void PrintTable(const std::vector<std::string> &header, const std::vector<std::vector<std::string>> &rows,
                const std::vector<bool> &rightAligned);

} // namespace qv2cli

#endif
