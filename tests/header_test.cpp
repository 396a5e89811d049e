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

// Includes nothing but the library header, so NULL and every type used here must come through
// qv2_client.h itself. The program is checked with -fsyntax-only and is not linked or run.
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

// The extension decides which language the compiler driver assumes, and the flags go into a shell
// command unquoted, so one string can hold several options.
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
    // mkdtemp replaces the X's in this array and returns a pointer to it, so the array must be
    // writable and outlive dir.
    char templ[] = "/tmp/qv2-header-XXXXXX";
    const char *dir = mkdtemp(templ);
    ASSERT_NE(dir, nullptr);
    for (const CompileCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = std::string(dir) + "/program" + c.extension;
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before the compiler opens it.
        std::ofstream(source) << c.source;
        const std::string cmd =
            std::string(c.compiler) + " " + c.flags + " -fsyntax-only -I" QV2_SOURCE_DIR "/include " + source + " 2>&1";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string output;
        char buf[512];
        // Reads to end of file before pclose; closing early could kill a compiler that is still
        // writing its messages.
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) != 0;)
            output.append(buf, n);
        EXPECT_EQ(pclose(p), 0) << cmd << "\n" << output;
        // A diagnostic that leaves the exit status at 0 would pass the check above, so silence is
        // required as well.
        EXPECT_EQ(output, "");
        // rmdir removes empty directories only, so the source has to go first.
        unlink(source.c_str());
    }
    rmdir(dir);
}

// A 32-bit Windows caller whose compiler defaults to __stdcall (-mrtd, like
// MSVC's /Gz) still sees every function and callback as __cdecl, and a
// program that uses the DLL imports the functions while one linked with the
// static library (QV2_STATIC) calls them directly.
const char kStdcallCaller[] = R"(#include "qv2_client.h"
#define CDECL(a, b) _Static_assert(__builtin_types_compatible_p(__typeof__(a), b), #a " is __cdecl")
CDECL(&QVCloseSession, QVResult (__cdecl *)(QVSessionHandle));
CDECL(&QVLibraryVersion, const char *(__cdecl *)(void));
CDECL(&QVFreeMemory, void (__cdecl *)(void *));
CDECL(QVTraceSink, void (__cdecl *)(const char *, void *));
CDECL(QVEventCallback, void (__cdecl *)(const QVJobInfo *, void *));

int main(void) { return QVCloseSession(NULL) + (QVLibraryVersion() == NULL); }
)";

std::string run(const std::string &cmd)
{
    FILE *p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return "cannot run " + cmd;
    std::string output;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) != 0;)
        output.append(buf, n);
    const int status = pclose(p);
    // Success returns the bare output and failure a text that is not empty, so comparing with ""
    // tests both the exit status and silence.
    return status == 0 ? output : "failed: " + cmd + "\n" + output;
}

TEST(LibraryHeader, WindowsCallersCallCdeclAndImportFromTheDll)
{
    const std::string cc = "i686-w64-mingw32-gcc-posix";
    // The cross compiler is optional: the skip leaves the test here, before a temporary directory
    // exists.
    if (system(("command -v " + cc + " >/dev/null").c_str()) != 0)
        GTEST_SKIP() << cc << " is not installed";
    char templ[] = "/tmp/qv2-header-XXXXXX";
    const char *dir = mkdtemp(templ);
    ASSERT_NE(dir, nullptr);
    const std::string source = std::string(dir) + "/caller.c";
    const std::string object = std::string(dir) + "/caller.o";
    std::ofstream(source) << kStdcallCaller;
    struct Case {
        const char *defines;
        // On 32-bit Windows a __cdecl name gets a leading underscore, and a DLL import adds __imp_
        // before that. Under __stdcall the one pointer argument would make it _QVCloseSession@4.
        const char *symbol;
    } const cases[] = {{"", "__imp__QVCloseSession"}, {"-DQV2_STATIC", "_QVCloseSession"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.defines);
        const std::string built = run(cc + " -mrtd -std=c11 -Wall -Wextra -Werror " + c.defines +
                                      " -I" QV2_SOURCE_DIR "/include -c " + source + " -o " + object);
        ASSERT_EQ(built, "");
        const std::string symbols = run("i686-w64-mingw32-nm " + object);
        // nm marks an undefined symbol with U. The newline after the name ends the match there, so
        // a name with an @4 suffix is not accepted.
        EXPECT_NE(symbols.find(std::string(" U ") + c.symbol + "\n"), std::string::npos) << symbols;
        unlink(object.c_str());
    }
    unlink(source.c_str());
    rmdir(dir);
}

} // namespace
