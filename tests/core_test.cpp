// Pure functions of the core: endpoint building, version check, error
// tables, the profile reader and the path helpers.
#include "test_platform.h"
#include "context.h"
#include "core/profile.h"
#include "core/result.h"
#include "core/session.h"
#include "core/tls.h"
#include "protocol/transport.h"
#include "transfer/paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>

namespace {

// One row of the URL table. server is the caller's text, which may be null, and defaultPort is
// used when that text holds no port the builder accepts.
struct EndpointCase {
    const char *server;
    bool tls;
    const char *defaultPort;
    const char *expected; // null: the build fails
};

TEST(BuildEndpointUrl, ExamplesAndEdges)
{
    // With a host name in front, a six-digit port is dropped for the default. A server that starts
    // with a colon is not held to this: ":123456789" keeps all nine digits and ":" keeps an empty
    // port.
    const std::string sixDigits = "server7:123456";
    const std::string longHost(260, 'h');
    const EndpointCase cases[] = {
        {"server7", false, "18081", "http://server7:18081"},
        {"server7", true, "18082", "https://server7:18082"},
        {"HTTP://server7:8080", false, "18081", "http://server7:8080"},
        {"\\\\server7", false, "18081", "http://server7:18081"},
        {sixDigits.c_str(), false, "18081", "http://server7:18081"},
        {"server7:8080/path", false, "18081", "http://server7:18081"},
        {":8080", false, "18081", "http://localhost:8080"},
        {"", true, "18082", "http://localhost:18081"},
        {nullptr, true, "18082", "http://localhost:18081"},
        // the other scheme is not recognised: its colon splits it
        {"https://server7", false, "18081", "http://https:18081"},
        {"hTTpS://server7:443", true, "18082", "https://server7:443"},
        {"server7:", false, "18081", "http://server7:18081"},
        {":", false, "18081", "http://localhost:"},
        {":123456789", false, "18081", "http://localhost:123456789"},
        {longHost.c_str(), false, "18081", nullptr},
    };
    for (const EndpointCase &c : cases) {
        // The marker text shows that a failed build leaves the caller's string as it was, not
        // emptied or half written.
        std::string url = "untouched";
        const bool ok = qv::BuildEndpointUrl(c.server, c.tls, c.defaultPort, url);
        SCOPED_TRACE(c.server ? c.server : "(null)");
        if (c.expected) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(url, c.expected);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(url, "untouched");
        }
    }
}

TEST(BuildEndpointUrl, LimitIs255Characters)
{
    std::string url;
    const std::string host255(255 - std::string("http://:18081").size(), 'a');
    EXPECT_TRUE(qv::BuildEndpointUrl(host255.c_str(), false, "18081", url));
    EXPECT_EQ(url.size(), 255u);
    EXPECT_FALSE(qv::BuildEndpointUrl((host255 + "a").c_str(), false, "18081", url));
}

// The major number must be 2 and the minor at least 1. The minor is compared as a number: "2.01"
// counts as 1 and "2.10" as 10. A leading blank or plus sign and text after the digits are
// accepted, while a minor without digits, as in "2.x", is refused.
TEST(IsServerVersionCompatible, Table)
{
    const std::pair<const char *, bool> cases[] = {
        {"2.01", true}, {"2.1", true},  {"2.5", true},      {"2.10", true},  {" 2.01", true}, {"+2.01", true},
        {"2.0", false}, {"2", false},   {"1.9", false},     {"3.0", false},  {"", false},     {nullptr, false},
        {"2.x", false}, {"abc", false}, {"2.01beta", true}, {"-2.1", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qv::IsServerVersionCompatible(c.first), c.second) << (c.first ? c.first : "(null)");
}

// Every runtime error the library knows, and numbers beyond them, with the
// result a translating export gives for it.
TEST(MapSoapError, EveryRuntimeNumber)
{
    // Connection failures (TCP, HTTP, TLS) become QV_ERR_CALL, and malformed or mistyped XML
    // becomes QV_ERR_INVALID_ARG. Numbers outside the table fall back to QV_ERR_SOAP. A bare 404
    // is such a number here, because RuntimeError folds HTTP statuses into one code beforehand.
    const std::pair<int, QVResult> cases[] = {
        {qv::kErrEof, QV_ERR_SOAP},
        {qv::kErrOk, QV_OK},
        {qv::kErrClientFault, QV_ERR_SOAP},
        {qv::kErrServerFault, QV_ERR_FAILED},
        {qv::kErrTagMismatch, QV_ERR_INVALID_ARG},
        {qv::kErrType, QV_ERR_INVALID_ARG},
        {qv::kErrSyntax, QV_ERR_INVALID_ARG},
        {qv::kErrNoTag, QV_ERR_SOAP},
        {qv::kErrIndexOutOfBounds, QV_ERR_SOAP},
        {qv::kErrMustUnderstand, QV_ERR_SOAP},
        {qv::kErrNamespace, QV_ERR_SOAP},
        {qv::kErrObjectMismatch, QV_ERR_SOAP},
        {qv::kErrFatal, QV_ERR_SOAP},
        {qv::kErrOtherFault, QV_ERR_SOAP},
        {qv::kErrNoMethod, QV_ERR_NOT_IMPLEMENTED},
        {qv::kErrGetMethod, QV_ERR_SOAP},
        {qv::kErrOutOfMemory, QV_ERR_SOAP},
        {qv::kErrRequired, QV_ERR_SOAP},
        {qv::kErrDuplicateId, QV_ERR_SOAP},
        {qv::kErrMissingId, QV_ERR_SOAP},
        {qv::kErrHref, QV_ERR_SOAP},
        {qv::kErrTcp, QV_ERR_CALL},
        {qv::kErrHttp, QV_ERR_CALL},
        {qv::kErrTls, QV_ERR_CALL},
        {qv::kErrCompression, QV_ERR_SOAP},
        {qv::kErrDime, QV_ERR_SOAP},
        {qv::kErrDimeEnd, QV_ERR_SOAP},
        {qv::kErrVersionMismatch, QV_ERR_SOAP},
        {qv::kErrDimeVersion, QV_ERR_SOAP},
        {qv::kErrPlugin, QV_ERR_SOAP},
        {qv::kErrPlugin + 1, QV_ERR_SOAP},
        {-7, QV_ERR_SOAP},
        {404, QV_ERR_SOAP},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qv::MapSoapError(c.first), c.second) << "runtime error " << c.first;
}

// The left column uses gSOAP's symbols because their values belong to that library, while the
// right column spells out the numbers this library must keep. HTTP statuses such as 404 and 301
// give 21, the same as SOAP_HTTP_ERROR.
TEST(RuntimeError, TranslatesGsoapCodesBySymbol)
{
    qvtest::BareContext bare;
    struct soap &ctx = bare.soap;
    const std::pair<int, int> cases[] = {
        {SOAP_OK, 0},
        {SOAP_EOF, -1},
        {SOAP_CLI_FAULT, 1},
        {SOAP_SVR_FAULT, 2},
        {SOAP_TAG_MISMATCH, 3},
        {SOAP_TYPE, 4},
        {SOAP_SYNTAX_ERROR, 5},
        {SOAP_NO_TAG, 6},
        {SOAP_IOB, 7},
        {SOAP_MUSTUNDERSTAND, 8},
        {SOAP_NAMESPACE, 9},
        {SOAP_FAULT, 12},
        {SOAP_NO_METHOD, 13},
        {SOAP_GET_METHOD, 14},
        {SOAP_EOM, 15},
        {SOAP_REQUIRED, 16},
        {SOAP_DUPLICATE_ID, 17},
        {SOAP_MISSING_ID, 18},
        {SOAP_HREF, 19},
        {SOAP_TCP_ERROR, 20},
        {SOAP_HTTP_ERROR, 21},
        {SOAP_SSL_ERROR, 22},
        {SOAP_ZLIB_ERROR, 23},
        {SOAP_DIME_ERROR, 24},
        {SOAP_DIME_END, 25},
        {SOAP_VERSIONMISMATCH, 26},
        {SOAP_DIME_MISMATCH, 27},
        {SOAP_PLUGIN_ERROR, 28},
        {404, 21},
        {301, 21},
        {SOAP_ERR, 11},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qv::RuntimeError(&ctx, c.first), c.second) << "gSOAP code " << c.first;
}

TEST(ResultNames, EveryCodeHasNameAndText)
{
    // 4 is left out because it has no name, as checked below. A new result code has to be added
    // here by hand to be covered.
    const int codes[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11};
    for (int c : codes) {
        EXPECT_STRNE(QVResultName(c), "QV_UNKNOWN");
        // The std::string makes this compare text; two plain char pointers would be compared by
        // address.
        EXPECT_NE(std::string(QVResultDescription(c)), "");
    }
    EXPECT_STREQ(QVResultName(QV_ERR_LOGIN), "QV_ERR_LOGIN");
    EXPECT_STREQ(QVResultName(4), "QV_UNKNOWN");
    EXPECT_STREQ(QVResultName(-1), "QV_UNKNOWN");
}

// Gives a test its own profile file in the working directory. The process id in the name keeps
// test processes that run side by side from overwriting each other's file.
class ProfileFile : public ::testing::Test {
protected:
    std::string path = "profile_test_" + std::to_string(qvtest::platform::ProcessId()) + ".ini";
    // Binary mode keeps the mix of "\r\n" and "\n" as written on every platform. The temporary
    // stream closes at the end of the statement, so the text is on disk before Load reads it.
    void Write(const std::string &text) { std::ofstream(path, std::ios::binary) << text; }
    void TearDown() override { std::remove(path.c_str()); }
};

TEST_F(ProfileFile, PrivateProfileRules)
{
    Write("; comment\n"
          "Orphan=1\n"
          "[SSL Client]\r\n"
          "SSL Port = 443abc\r\n"
          "server auth=-1\n"
          "Empty=\n"
          "Quoted = \"  spaced  \"\n"
          "Long=0123456789012345678901234567890123456789\n"
          "Dup=first\n"
          "Dup=second\n"
          "[proxy]\n"
          "Password=proxy-secret\n");
    const qv::Profile p = qv::Profile::Load(path);
    // Reading stops at the first character that is no digit, so "443abc" gives 443.
    EXPECT_EQ(p.Integer("SSL Client", "SSL Port", 18082), 443);
    EXPECT_EQ(p.Integer("ssl client", "Server Auth", 7), -1); // signed, as the system reads it
    EXPECT_EQ(p.Integer("SSL Client", "Empty", 7), 7);        // an empty value is no number
    EXPECT_EQ(p.Integer("SSL Client", "Missing", 7), 7);
    EXPECT_EQ(p.Integer("Nowhere", "Orphan", 5), 5); // keys before a section are ignored
    EXPECT_EQ(p.Text("SSL Client", "Quoted", 31), "  spaced  ");
    // The last argument limits the length: 31 of the 40 digits come back.
    EXPECT_EQ(p.Text("SSL Client", "Long", 31), "0123456789012345678901234567890");
    // The first of two equal keys wins.
    EXPECT_EQ(p.Text("SSL Client", "Dup", 31), "first");
    EXPECT_EQ(p.Text("Proxy", "Password", 31), "proxy-secret");
    EXPECT_EQ(p.Text("SSL Client", "Password", 31), "");        // the same key, another section
    // The value wraps instead of giving the default: the low 32 bits are 3191403342, which as a
    // signed number is 3191403342 - 4294967296 = -1103563954.
    EXPECT_EQ(p.Integer("SSL Client", "Long", 0), -1103563954); // its first 29 characters, in 32 bits
}

TEST(ClientConfigPath, BesideTheExecutable)
{
    const std::string exe = qv::ExecutablePath();
    ASSERT_FALSE(exe.empty());
    // The executable's path as the system gives it: '/' on POSIX, '\\' on Windows.
    const size_t cut = exe.rfind(qvtest::platform::kPathSeparator);
    // Without a separator, cut + 1 would wrap to 0 and the check below would compare against the
    // bare file name.
    ASSERT_NE(cut, std::string::npos) << exe;
    EXPECT_EQ(qv::ClientConfigPath(), exe.substr(0, cut + 1) + "qvsslclient.ini");
}

TEST(Paths, DirectoryAndFileParts)
{
    // The flag decides whether the closing separator stays. A path without one has an empty
    // directory part either way it is cut here.
    EXPECT_EQ(qv::GetDirectoryPart("C:\\Apps\\tool.exe", true), "C:\\Apps\\");
    EXPECT_EQ(qv::GetDirectoryPart("C:\\Apps\\tool.exe", false), "C:\\Apps");
    EXPECT_EQ(qv::GetDirectoryPart("/usr/bin/qv2", true), "/usr/bin/");
    EXPECT_EQ(qv::GetDirectoryPart("tool", true), "");
    EXPECT_STREQ(qv::GetFileNamePart("C:\\in/a\\b.pdf"), "b.pdf");
    EXPECT_STREQ(qv::GetFileNamePart("tool"), "tool");
    // Unlike GetFileNamePart, this cuts at the last '/' when there is one, even if a backslash
    // follows, so "a\\b.pdf" stays whole. Only a path without '/' is cut at its last backslash.
    EXPECT_EQ(qv::GetUploadBaseName("C:\\in/a\\b.pdf"), "a\\b.pdf");
    EXPECT_EQ(qv::GetUploadBaseName("C:\\jobs\\cover.pdf"), "cover.pdf");
    EXPECT_EQ(qv::GetUploadBaseName("plain.pdf"), "plain.pdf");
    const char *text = "a/b\\c";
    // Addresses are compared, so the result must point into text itself: the backslash at index 3,
    // not the slash at index 1.
    EXPECT_EQ(qv::FindLastOfAny(text, "\\/"), text + 3);
    EXPECT_EQ(qv::FindLastOfAny(text, "x"), nullptr);
}

} // namespace
