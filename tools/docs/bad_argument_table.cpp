// Prints README's table of what a bad argument gives, from the one list of
// exports (core/export_list.h), so that the two cannot drift apart:
//   qv2_bad_argument_table > table.md
// cmake/readme_table.cmake compares it with README.md and rewrites it there.
#include "qv2_client.h"

#include "core/export_list.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Row {
    const char *name;
    const char *result; // the bad-argument result's name
    int value;
};

const Row kRows[] = {
#define QV2_BAD_ARGUMENT_ROW(name, trace, copy, failed, bad, traced) {#name, #bad, bad},
    QV2_REMOTE_EXPORTS(QV2_BAD_ARGUMENT_ROW)
#undef QV2_BAD_ARGUMENT_ROW
};

} // namespace

int main()
{
    // One line per result; the rarest first, as those are the ones to look for.
    std::map<int, std::vector<const Row *>> byValue;
    for (const Row &row : kRows)
        byValue[row.value].push_back(&row);
    std::vector<const std::vector<const Row *> *> groups;
    for (const auto &entry : byValue)
        groups.push_back(&entry.second);
    for (size_t i = 1; i < groups.size(); ++i)
        for (size_t j = i; j > 0 && groups[j]->size() < groups[j - 1]->size(); --j)
            std::swap(groups[j], groups[j - 1]);

    std::printf("| Result of a bad argument | Functions |\n");
    std::printf("|---|---|\n");
    for (const std::vector<const Row *> *group : groups) {
        std::string names;
        for (const Row *row : *group)
            names += (names.empty() ? "`" : ", `") + std::string(row->name) + "`";
        std::printf("| `%s` (%d) | %s |\n", group->front()->result, group->front()->value, names.c_str());
    }
    std::printf("\nA bad argument is a null handle or one that is not open, a session that is not logged\n"
                "in, or a required argument that is null, empty or out of range; nothing is sent.\n"
                "The functions that stay inside the library (no server call) are not listed: those that\n"
                "return a `QVResult` give `QV_ERR_INVALID_ARG` for a bad argument, or take none that\n"
                "can be.\n");
    return 0;
}
