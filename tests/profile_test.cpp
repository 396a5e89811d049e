// The configuration file reader: one table of files and questions, with the
// answers the platform's own reader gives. On Windows every row is also put
// to GetPrivateProfileStringA and GetPrivateProfileIntA, which must answer
// the same: the library reads with its own reader on both systems.
#include "core/profile.h"

#include "wire_helpers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#ifdef _WIN32
#  include <windows.h>
#endif

namespace {

// One question put to one file, with both answers. The default of -7 appears in no file, so a
// missing key (-7) stands apart from a value without digits (0).
struct Row {
    const char *what;
    const char *file;
    const char *section;
    const char *key;
    // Counts characters without the terminator: a limit of 4 cuts "abcdefgh" to "abcd", and the
    // Windows call gets a buffer of 5.
    size_t maxLength;
    const char *text; // Text(section, key, maxLength)
    int integer;      // Integer(section, key, -7)
};

// Numbers are read from the front of the text: "443abc" gives 443, and 0x1BB is 256 + 11 * 16 + 11
// = 443. 4294967299 is 2^32 + 3 and keeps its low 32 bits, 3. An empty value counts as missing for
// the number and gives the default.
const Row kRows[] = {
    {"a plain value", "[S]\nK=v\n", "S", "K", 31, "v", 0},
    {"sections and keys without regard to case", "[Ssl Client]\nca pem=x\n", "SSL CLIENT", "CA PEM", 31, "x", 0},
    {"blanks around key and value", "[S]\n  K  =   v w  \n", "S", "K", 31, "v w", 0},
    {"one pair of double quotes", "[S]\nK=\" v \"\n", "S", "K", 31, " v ", 0},
    {"one pair of single quotes", "[S]\nK=' v '\n", "S", "K", 31, " v ", 0},
    {"quotes that do not match stay", "[S]\nK=\"v'\n", "S", "K", 31, "\"v'", 0},
    {"the first of two keys", "[S]\nK=1\nK=2\n", "S", "K", 31, "1", 1},
    {"a key in another section", "[T]\nK=1\n[S]\nJ=2\n", "S", "K", 31, "", -7},
    {"a missing key", "[S]\nJ=1\n", "S", "K", 31, "", -7},
    {"an empty value: no number", "[S]\nK=\n", "S", "K", 31, "", -7},
    {"a hexadecimal number", "[S]\nK=0x1BB\n", "S", "K", 31, "0x1BB", 443},
    {"a negative number", "[S]\nK=-3\n", "S", "K", 31, "-3", -3},
    {"a signed number", "[S]\nK=+5\n", "S", "K", 31, "+5", 5},
    {"a comment line", "[S]\n;K=1\nK=2\n", "S", "K", 31, "2", 2},
    {"CR LF line ends", "[S]\r\nK=12\r\n", "S", "K", 31, "12", 12},
    {"a value cut to its buffer", "[S]\nK=abcdefgh\n", "S", "K", 4, "abcd", 0},
    {"digits then a tail", "[S]\nK=443abc\n", "S", "K", 31, "443abc", 443},
    {"no digits", "[S]\nK=abc\n", "S", "K", 31, "abc", 0},
    {"beyond 32 bits", "[S]\nK=4294967299\n", "S", "K", 31, "4294967299", 3},
    {"forty digits", "[S]\nK=0123456789012345678901234567890123456789\n", "S", "K", 40,
     "0123456789012345678901234567890123456789", -1103563954},
    {"blanks inside the section name", "[ S ]\nK=1\n", "S", "K", 31, "1", 1},
};

// Names the row in test lists (its bytes would otherwise, pointers and all).
void PrintTo(const Row &row, std::ostream *out)
{
    *out << row.what;
}

class ProfileRow : public ::testing::TestWithParam<Row> {};

TEST_P(ProfileRow, AnswersAsThePlatformsReader)
{
    const Row &row = GetParam();
    qvtest::TempDir dir;
    const std::string path = dir.Path() + "/profile.ini";
    // Binary mode keeps the row's line ends as written; on Windows a text stream would turn its
    // "\n" into "\r\n", and the rows would no longer differ in that.
    std::ofstream(path, std::ios::binary) << row.file;
    const qv::Profile profile = qv::Profile::Load(path);
    EXPECT_EQ(profile.Text(row.section, row.key, row.maxLength), row.text);
    EXPECT_EQ(profile.Integer(row.section, row.key, -7), row.integer);
#ifdef _WIN32
    std::string buffer(row.maxLength + 1, '\0');
    // The count returned leaves out the terminator, so substr(0, n) drops the zero bytes that fill
    // the rest of the buffer.
    const DWORD n =
        GetPrivateProfileStringA(row.section, row.key, "", &buffer[0], static_cast<DWORD>(buffer.size()), path.c_str());
    EXPECT_EQ(buffer.substr(0, n), row.text) << "GetPrivateProfileStringA";
    EXPECT_EQ(static_cast<int>(GetPrivateProfileIntA(row.section, row.key, -7, path.c_str())), row.integer)
        << "GetPrivateProfileIntA";
#endif
}

// The index serves as the name because GoogleTest allows letters, digits and underscores there,
// while the rows' descriptions contain blanks. Inserting a row renames those after it; appending
// does not.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileRow, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &info) { return "row" + std::to_string(info.index); });

} // namespace
