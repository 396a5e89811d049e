// The list of exports against what the library exports and what the header
// says of each: a function added without its row, a row without its
// function, or a header block whose bad-argument result, failed-call result
// or copy mode disagrees with the frame's settings fails.
#include "core/exports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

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

// The fields of a function's block, in the order every block gives them.
const std::vector<std::string> kFields = {"Sends",       "Checks",    "Returns", "Bad argument",
                                          "Failed call", "Copy mode", "Threads"};

// The comment that ends right above `at`, with nothing but blanks between.
std::string blockAbove(size_t at)
{
    const size_t close = header().rfind("*/", at);
    if (close == std::string::npos || header().find_first_not_of(" \t\n", close + 2) != at)
        return {};
    const size_t open = header().rfind("/*", close);
    return open == std::string::npos ? std::string() : header().substr(open, close - open);
}

// A block's fields: "Name: text" lines, each continued by the more deeply
// indented lines under it, joined by single blanks.
struct Block {
    std::vector<std::string> order;
    std::map<std::string, std::string> fields;
};

Block parseBlock(const std::string &text)
{
    Block block;
    const std::regex field("^ \\* ([A-Z][a-z]+(?: [a-z]+)?): +(.*)$");
    const std::regex more("^ \\* {3,}(.*)$");
    std::string *last = nullptr;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(begin, end - begin);
        std::smatch m;
        if (std::regex_match(line, m, field) &&
            std::find(kFields.begin(), kFields.end(), m[1].str()) != kFields.end()) {
            block.order.push_back(m[1]);
            last = &block.fields[m[1]];
            *last = m[2];
        } else if (last && std::regex_match(line, m, more)) {
            *last += " " + m[2].str();
        } else {
            last = nullptr;
        }
        begin = end + 1;
    }
    return block;
}

// The block right above the declaration of `name`; fails the test when the
// function has none or its fields are not the usual ones in the usual order.
Block blockOf(const std::string &name)
{
    size_t at = 0;
    if (declarationOf(name, &at).empty()) {
        ADD_FAILURE() << name << " is not declared in the header";
        return {};
    }
    const Block block = parseBlock(blockAbove(at));
    EXPECT_EQ(block.order, kFields) << "the block above " << name;
    return block;
}

bool startsWith(const std::string &text, const std::string &prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The declaration names the calling convention right before the function's
// name, so a caller whose compiler defaults to another still calls correctly.
bool hasCallingConvention(const std::string &decl, const std::string &name)
{
    return std::regex_search(decl, std::regex("^QV_API [^;(]*[ *]QV_CALL " + name + "\\("));
}

TEST(ExportList, EveryRowIsDeclared)
{
    std::set<std::string> names;
    for (const qv::ExportRow &row : qv::kExportRows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(names.insert(row.name).second) << "listed twice";
        const std::string decl = declarationOf(row.name);
        ASSERT_FALSE(decl.empty()) << "not declared in the header";
        EXPECT_TRUE(hasCallingConvention(decl, row.name)) << decl;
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
    for (std::sregex_iterator it(header().begin(), header().end(), exported), end; it != end; ++it, ++declarations)
        EXPECT_TRUE(std::regex_search(it->str(), std::regex("[ *]QV_CALL QV\\w+\\($"))) << it->str();
    EXPECT_GT(declarations, 0u);
    size_t callbacks = 0;
    for (std::sregex_iterator it(header().begin(), header().end(), callback), end; it != end; ++it, ++callbacks)
        EXPECT_NE(it->str().find("(QV_CALL *"), std::string::npos) << it->str();
    EXPECT_GT(callbacks, 0u);
}

// Each remote export's block states the results and the copy mode of its
// row: the bad-argument result, the failed-call result (a result name, or
// "the translated error"), whether a failed call traces, the trace name when
// it is not the export's own, and the copy mode.
TEST(ExportList, EachBlockStatesItsRow)
{
    for (const qv::ExportRow &row : qv::kExportRows) {
        SCOPED_TRACE(row.name);
        const qv::ExportSettings &settings = row.settings;
        Block block = blockOf(row.name);
        EXPECT_TRUE(startsWith(block.fields["Bad argument"], QVResultName(settings.badArgument)))
            << block.fields["Bad argument"];
        const std::string failed = block.fields["Failed call"];
        if (settings.failedCall == qv::kTranslateError)
            EXPECT_TRUE(startsWith(failed, "the translated error")) << failed;
        else
            EXPECT_TRUE(startsWith(failed, QVResultName(settings.failedCall))) << failed;
        EXPECT_EQ(failed.find("not traced") == std::string::npos, settings.traceFailedCall) << failed;
        if (std::string(settings.traceName) != row.name)
            EXPECT_NE(failed.find(std::string("traced as \"") + settings.traceName + "\""), std::string::npos)
                << "the block does not say that it traces as " << settings.traceName;
        EXPECT_EQ(block.fields["Copy mode"], settings.copyMode ? "copyPerCall" : "the session's own context");
    }
}

// Each local export's block says that nothing is sent, and what its row says
// of the handle: the result of a null handle, or that a null one sets the
// process's defaults.
TEST(ExportList, EachLocalBlockStatesItsRow)
{
    for (const qv::LocalExportRow &row : qv::kLocalExportRows) {
        SCOPED_TRACE(row.name);
        Block block = blockOf(row.name);
        EXPECT_EQ(block.fields["Failed call"], "none");
        EXPECT_EQ(block.fields["Copy mode"], "none (nothing is sent)");
        if (row.handle != qv::kLiveHandle)
            continue;
        EXPECT_TRUE(startsWith(block.fields["Checks"], "a live session")) << block.fields["Checks"];
        EXPECT_TRUE(startsWith(block.fields["Bad argument"], QVResultName(QV_ERR_INVALID_ARG)))
            << "a closed handle: " << block.fields["Bad argument"];
        const bool defaults = block.fields["Checks"].find("null session: the process's default") != std::string::npos;
        EXPECT_EQ(defaults, row.nullHandle == qv::kProcessDefaults) << block.fields["Checks"];
        if (row.nullHandle != qv::kProcessDefaults)
            EXPECT_TRUE(startsWith(block.fields["Bad argument"], QVResultName(row.nullHandle)));
    }
}

// Every function the header declares has its row.
TEST(ExportList, EveryDeclarationHasItsRow)
{
    std::set<std::string> listed;
    for (const qv::ExportRow &row : qv::kExportRows)
        listed.insert(row.name);
    for (const qv::LocalExportRow &row : qv::kLocalExportRows)
        listed.insert(row.name);
    const std::regex exported("^QV_API [^;(]*[ *]QV_CALL (QV\\w+)\\(", std::regex::ECMAScript | std::regex::multiline);
    for (std::sregex_iterator it(header().begin(), header().end(), exported), end; it != end; ++it)
        EXPECT_EQ(listed.count((*it)[1]), 1u) << (*it)[1] << " has no row";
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
