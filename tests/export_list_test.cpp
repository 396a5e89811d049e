// The list of exports against what the library exports and what the header
// says of each: a function added without its row, a row without its
// function, or a header note that disagrees with the frame's settings fails.
#include "core/exports.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

namespace {

std::string readAll(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string &header()
{
    static const std::string text = readAll(QV2_SOURCE_DIR "/include/qv2_client.h");
    return text;
}

// The declaration of `name`: from "QV_API" to the end of the line with its ';'.
std::string declarationOf(const std::string &name, size_t *at = nullptr)
{
    std::smatch m;
    const std::regex decl("QV_API[^;]*?\\b" + name + "\\(");
    if (!std::regex_search(header(), m, decl))
        return {};
    const size_t begin = static_cast<size_t>(m.position(0));
    const size_t end = header().find('\n', header().find(';', begin));
    if (at)
        *at = begin;
    return header().substr(begin, end - begin);
}

// The comment block that ends right above `at` (declarations between skipped).
std::string commentAbove(size_t at)
{
    const size_t close = header().rfind("*/", at);
    const size_t open = close == std::string::npos ? close : header().rfind("/*", close);
    return open == std::string::npos ? std::string() : header().substr(open, close - open);
}

// The declaration names the calling convention right before the function's
// name, so a caller whose compiler defaults to another still calls correctly.
bool hasCallingConvention(const std::string &decl, const std::string &name)
{
    return std::regex_search(decl, std::regex("^QV_API [^;(]*[ *]QV_CALL " + name + "\\("));
}

TEST(ExportList, EveryRowIsDeclaredAndItsCopyModeMarked)
{
    std::set<std::string> names;
    for (const qv::ExportRow &row : qv::kExportRows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(names.insert(row.name).second) << "listed twice";
        size_t at = 0;
        const std::string decl = declarationOf(row.name, &at);
        ASSERT_FALSE(decl.empty()) << "not declared in the header";
        EXPECT_TRUE(hasCallingConvention(decl, row.name)) << decl;
        EXPECT_EQ(decl.find("copyPerCall */") != std::string::npos, row.settings.copyMode) << decl;
        if (std::string(row.settings.traceName) != row.name)
            EXPECT_NE(commentAbove(at).find(std::string("\"") + row.settings.traceName + "\""), std::string::npos)
                << "the header does not say that it traces as " << row.settings.traceName;
    }
    for (const qv::LocalExportRow &row : qv::kLocalExportRows) {
        const char *name = row.name;
        EXPECT_TRUE(names.insert(name).second) << name << " listed twice";
        const std::string decl = declarationOf(name);
        EXPECT_FALSE(decl.empty()) << name;
        EXPECT_TRUE(hasCallingConvention(decl, name)) << decl;
    }
}

// Every function the header exports and every callback type it declares
// carries QV_CALL, also those no row lists.
TEST(ExportList, EveryDeclarationNamesItsCallingConvention)
{
    const std::regex exported("^QV_API [^;(]*\\(", std::regex::ECMAScript | std::regex::multiline);
    const std::regex callback("typedef[^;(]*\\([^;)]*\\*\\s*(\\w+)\\)\\s*\\(");
    size_t declarations = 0;
    for (std::sregex_iterator it(header().begin(), header().end(), exported), end; it != end;
         ++it, ++declarations)
        EXPECT_TRUE(std::regex_search(it->str(), std::regex("[ *]QV_CALL QV\\w+\\($"))) << it->str();
    EXPECT_GT(declarations, 0u);
    size_t callbacks = 0;
    for (std::sregex_iterator it(header().begin(), header().end(), callback), end; it != end; ++it, ++callbacks)
        EXPECT_NE(it->str().find("(QV_CALL *"), std::string::npos) << it->str();
    EXPECT_GT(callbacks, 0u);
}

// The results every export of a kind gives by convention: a failed call is translated, QV_ERR_CALL or QV_ERR_FAILED.
TEST(ExportList, RowsFollowTheConventions)
{
    for (const qv::ExportRow &row : qv::kExportRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(std::string(row.name).rfind("QV", 0), 0u);
        EXPECT_TRUE(row.settings.failedCall == qv::kTranslateError || row.settings.failedCall == QV_ERR_CALL ||
                    row.settings.failedCall == QV_ERR_FAILED);
        EXPECT_TRUE(row.settings.badArgument == QV_ERR_INVALID_ARG || row.settings.badArgument == QV_ERR_CALL ||
                    row.settings.badArgument == QV_ERR_FAILED);
    }
}

TEST(ExportList, TheLibraryExportsExactlyTheListedFunctions)
{
    std::set<std::string> listed;
    for (const qv::ExportRow &row : qv::kExportRows)
        listed.insert(row.name);
    for (const qv::LocalExportRow &row : qv::kLocalExportRows)
        listed.insert(row.name);

    FILE *nm = ::popen("nm -D --defined-only '" QV2_LIBRARY_PATH "'", "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> exported;
    char line[1024];
    while (std::fgets(line, sizeof line, nm)) {
        char type = 0;
        char symbol[900] = {};
        if (std::sscanf(line, "%*s %c %899s", &type, symbol) == 2 && type == 'T' && !std::strncmp(symbol, "QV", 2))
            exported.insert(symbol);
    }
    ASSERT_EQ(::pclose(nm), 0);
    EXPECT_EQ(exported, listed);
}

} // namespace
