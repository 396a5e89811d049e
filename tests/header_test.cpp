// The exported header as its users' compilers meet it: a C program sees the
// C interface only, a C++ program also the contact classes, and neither
// draws a warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

const char kCProgram[] = R"(#include "qv2_client.h"

int main(void)
{
    QVResult result = QV_OK;
    QVSessionHandle session = NULL;
    if (QVOpenSessionInternal("localhost", &session) != QV_OK)
        return 1;
    result = QVCloseSession(session);
    return QVResultName(result) == NULL;
}
)";

const char kCxxProgram[] = R"(#include "qv2_client.h"

int main()
{
    CContacts contacts;
    CJobFile file;
    contacts.WriteXML(file);
    return QVResultName(QV_OK) == nullptr || file.GetLength() == 0;
}
)";

struct CompileCase {
    const char *name;
    const char *compiler;
    const char *flags;
    const char *extension;
    const char *source;
};

TEST(LibraryHeader, CompilesCleanlyAsCAndCxx)
{
    const CompileCase cases[] = {
        {"C99", "cc", "-std=c99 -Wall -Werror", ".c", kCProgram},
        {"C99, strict", "cc", "-std=c99 -Wall -Wextra -pedantic-errors -Werror", ".c", kCProgram},
        {"C11", "cc", "-std=c11 -Wall -Wextra -Werror", ".c", kCProgram},
        {"C++17, strict", "c++", "-std=c++17 -Wall -Wextra -pedantic-errors -Werror", ".cpp", kCxxProgram},
    };
    char templ[] = "/tmp/qv2-header-XXXXXX";
    const char *dir = mkdtemp(templ);
    ASSERT_NE(dir, nullptr);
    for (const CompileCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = std::string(dir) + "/program" + c.extension;
        std::ofstream(source) << c.source;
        const std::string cmd = std::string(c.compiler) + " " + c.flags + " -fsyntax-only -I" QV2_SOURCE_DIR
                                "/include " + source + " 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string output;
        char buf[512];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) != 0;)
            output.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << cmd << "\n" << output;
        EXPECT_EQ(output, "");
        unlink(source.c_str());
    }
    rmdir(dir);
}

} // namespace
