// What the library says of itself without a server: its version, and the
// job status codes with their names, held against the header's table.
#include "jobs/status.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(LibraryVersion, IsTheProjectVersionAndTheHeaderMacros)
{
    const std::string macros = std::to_string(QV2_CLIENT_VERSION_MAJOR) + "." +
                               std::to_string(QV2_CLIENT_VERSION_MINOR) + "." +
                               std::to_string(QV2_CLIENT_VERSION_PATCH);
    EXPECT_EQ(macros, QV2_PROJECT_VERSION);
    ASSERT_NE(QVLibraryVersion(), nullptr);
    EXPECT_STREQ(QVLibraryVersion(), QV2_PROJECT_VERSION);
}

struct StatusRow {
    unsigned flag; // 0 for the "(none)" row
    int code;
    std::string name;
    bool active;
};

// The rows of the status table beside QVGetStatus in the header, in order.
std::vector<StatusRow> headerStatusTable()
{
    std::ifstream in(QV2_SOURCE_DIR "/include/qv2_client.h");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::regex row(R"re(\n \*   (0x[0-9a-f]{8}|\(none\)) +(\d+)   "([^"]+)" +(yes|no)\b)re");
    std::vector<StatusRow> rows;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator(); ++it) {
        const std::smatch &m = *it;
        rows.push_back({m[1] == "(none)" ? 0u : static_cast<unsigned>(std::stoul(m[1], nullptr, 16)), std::stoi(m[2]),
                        m[3], m[4] == "yes"});
    }
    return rows;
}

bool activeCode(int code)
{
    QVJobInfo info{};
    info.statusCode = code;
    return QVIsJobActive(nullptr, &info);
}

TEST(JobStatusNames, TheHeaderTableIsWhatTheLibraryDoes)
{
    const std::vector<StatusRow> rows = headerStatusTable();
    ASSERT_EQ(rows.size(), 20u) << "19 flags and the row for none";
    unsigned lower = 0; // every flag of the rows below the current one
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        SCOPED_TRACE(row->code);
        EXPECT_STREQ(QVJobStatusName(row->code), row->name.c_str());
        EXPECT_EQ(activeCode(row->code), row->active);
        if (!row->flag) {
            EXPECT_EQ(qv::MapJobStatusFlags(0), row->code);
            continue;
        }
        // Listed in precedence order: a flag wins over every flag listed below it.
        EXPECT_EQ(qv::MapJobStatusFlags(row->flag), row->code);
        EXPECT_EQ(qv::MapJobStatusFlags(row->flag | lower), row->code);
        lower |= row->flag;
    }
    // No other bit gives a code.
    EXPECT_EQ(qv::MapJobStatusFlags(~lower), 0);
}

TEST(JobStatusNames, EveryCodeHasANameAndOthersAreUnknown)
{
    const std::set<int> codes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 19, 20, 23};
    for (int code = -2; code < 40; ++code) {
        SCOPED_TRACE(code);
        const char *name = QVJobStatusName(code);
        ASSERT_NE(name, nullptr);
        if (codes.count(code))
            EXPECT_STRNE(name, "unknown");
        else
            EXPECT_STREQ(name, "unknown");
    }
    EXPECT_STREQ(QVJobStatusName(11), "paused");
    EXPECT_STREQ(QVJobStatusName(9), "failed");
    EXPECT_STREQ(QVJobStatusName(1), "done");
}

} // namespace
