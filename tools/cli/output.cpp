// Listings on standard output: JSON arrays and aligned tables.
#include "tools/cli/output.h"
#include "tools/cli/text.h"

#include <algorithm>
#include <cstdio>

namespace qv2cli {

// Items go out as they stand, so the caller must already have quoted and escaped them. The comma
// depends on a following item, because JSON allows none after the last.
void PrintJsonArray(const std::vector<std::string> &items)
{
    if (items.empty()) {
        std::puts("[]");
        return;
    }
    std::puts("[");
    for (size_t i = 0; i < items.size(); ++i)
        std::printf("  %s%s\n", items[i].c_str(), i + 1 < items.size() ? "," : "");
    std::puts("]");
}

// An aligned table; cells are already display texts.  Columns whose header
// is in `rightAligned` are numbers.
void PrintTable(const std::vector<std::string> &header, const std::vector<std::vector<std::string>> &rows,
                const std::vector<bool> &rightAligned)
{
    // Widths start from the headers, one per column. A row may be shorter than the header but not
    // longer, since its cells index this vector.
    std::vector<size_t> width(header.size());
    for (size_t c = 0; c < header.size(); ++c)
        width[c] = DisplayWidth(header[c]);
    for (const auto &row : rows)
        for (size_t c = 0; c < row.size(); ++c)
            width[c] = std::max(width[c], DisplayWidth(row[c]));
    auto line = [&](const std::vector<std::string> &cells) {
        std::string out;
        for (size_t c = 0; c < cells.size(); ++c) {
            // The widths were measured with DisplayWidth too, so this difference cannot fall below
            // zero.
            const std::string pad(width[c] - DisplayWidth(cells[c]), ' ');
            const bool last = c + 1 == cells.size();
            if (c)
                out += "  ";
            // A left-aligned last cell gets no padding, which keeps trailing blanks off the line.
            out += rightAligned[c] ? pad + cells[c] : cells[c] + (last ? "" : pad);
        }
        std::puts(out.c_str());
    };
    line(header);
    for (const auto &row : rows)
        line(row);
}

} // namespace qv2cli
