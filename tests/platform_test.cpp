// The library's OS layer (platform/), case by case, with what each system
// should make of a case: the same file builds and runs on Linux and on
// Windows.  Only the standard library is used besides the layer itself.
#include "core/family_hooks.h"
#include "platform/files.h"
#include "platform/net.h"
#include "platform/process.h"
#include "transfer/dime.h"
#include "transfer/files.h"
#include "transfer/upload.h"

#include "soapH.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// Chosen by the preprocessor but read as an ordinary value, so the answers for both systems stay
// compiled side by side and a case picks one with ?:.
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// A directory of its own under the system's temporary one, removed after.
class Scratch {
public:
    Scratch()
    {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = fs::temp_directory_path() / ("qv2-platform-" + std::to_string(stamp));
        fs::create_directories(path_);
    }
    ~Scratch()
    {
        std::error_code ignored;
        // The error_code overload reports a failed removal instead of throwing. A destructor is
        // noexcept by default, so a throw here would end the whole test program.
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string &name) const { return (path_ / name).string(); }
    std::string Path() const { return path_.string(); }
    // Counts direct entries without descending: a subdirectory holding two files still counts as
    // one.
    size_t Count() const { return static_cast<size_t>(std::distance(fs::directory_iterator(path_), {})); }

private:
    fs::path path_;
};

void writeBytes(const std::string &path, const std::string &bytes)
{
    // The stream is a temporary, closed at the end of this statement, so the bytes are on file
    // before the caller goes on. Binary mode keeps Windows from turning "\n" into "\r\n".
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string readBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(PlatformFiles, DirectoryOfAPath)
{
    // On POSIX a backslash is an ordinary character of a name, so "a\b\out.pdf" has no directory
    // part and gives "."; Windows cuts at the last separator of either kind, and "a/b\c" gives
    // "a/b". A root keeps its separator: "/out.pdf" gives "/" and "C:\y" gives "C:\", while "C:y"
    // gives "C:", the current directory of that drive.
    struct Case {
        const char *path;
        const char *posix;
        const char *windows;
    } cases[] = {
        {"out.pdf", ".", "."},          {"dir/out.pdf", "dir", "dir"},
        {"/out.pdf", "/", "/"},         {"/a/b/out.pdf", "/a/b", "/a/b"},
        {"a\\b\\out.pdf", ".", "a\\b"}, {"C:\\x\\y", ".", "C:\\x"},
        {"C:\\y", ".", "C:\\"},         {"C:y", ".", "C:"},
        {"C:/x/y", "C:/x", "C:/x"},     {"a/b\\c", "a", "a/b"},
        {"a\\b/c", "a\\b", "a\\b"},     {"\\\\server\\share\\f", ".", "\\\\server\\share"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(qv::platform::DirectoryOf(c.path), kWindows ? c.windows : c.posix) << c.path;
}

TEST(PlatformFiles, ReplaceTakesThePlaceOfAnExistingFile)
{
    Scratch dir;
    writeBytes(dir / "new", "new");
    writeBytes(dir / "old", "old");
    EXPECT_TRUE(qv::platform::RenameReplacing((dir / "new").c_str(), (dir / "old").c_str()));
    EXPECT_EQ(readBytes(dir / "old"), "new");
    EXPECT_FALSE(fs::exists(dir / "new"));
    // A source that does not exist must fail without harming the target, which the next check
    // reads again.
    EXPECT_FALSE(qv::platform::RenameReplacing((dir / "missing").c_str(), (dir / "old").c_str()));
    EXPECT_EQ(readBytes(dir / "old"), "new");
}

TEST(PlatformFiles, UniqueFilesAreBinaryAndBesideEachOther)
{
    Scratch dir;
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        std::string name;
        std::FILE *f = qv::platform::CreateUniqueFile(dir.Path(), ".part-", name);
        ASSERT_NE(f, nullptr);
        // Bytes go out as they are: no line ends are translated.
        ASSERT_EQ(std::fwrite("a\nb\r\n\x1a", 1, 6, f), 6u);
        // Closing comes before reading back, since the six bytes may still sit in the stream's
        // buffer.
        EXPECT_EQ(std::fclose(f), 0);
        EXPECT_EQ(fs::path(name).parent_path(), fs::path(dir.Path()));
        // rfind with position 0 can match at the very start alone, so this asks whether the name
        // begins with the prefix.
        EXPECT_EQ(fs::path(name).filename().string().rfind(".part-", 0), 0u) << name;
        EXPECT_EQ(readBytes(name), std::string("a\nb\r\n\x1a"));
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 20u);
    // As many entries as names: nothing else was left beside the files on the way.
    EXPECT_EQ(dir.Count(), 20u);
    std::string name;
    EXPECT_EQ(qv::platform::CreateUniqueFile(dir / "missing", ".part-", name), nullptr);
}

TEST(PlatformFiles, OnlyRegularFilesOpenForReading)
{
    Scratch dir;
    // 4099 line feeds would grow on a write, or shrink on a read, that translated line ends, so
    // both the reported size and the count read show binary handling.
    writeBytes(dir / "f.bin", std::string(4099, '\n'));
    fs::create_directory(dir / "sub");
    long long size = -1;
    std::FILE *f = qv::platform::OpenRegularFile((dir / "f.bin").c_str(), size);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(size, 4099);
    char buf[5000];
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 4099u); // binary: every byte as it is
    std::fclose(f);
    // The directory matters on Linux, where fopen in read mode succeeds on one and the failure
    // would come at the first read.
    for (const std::string &path : {dir / "sub", dir / "missing", std::string()})
        EXPECT_EQ(qv::platform::OpenRegularFile(path.c_str(), size), nullptr) << path;

    EXPECT_TRUE(qv::platform::PathExists((dir / "f.bin").c_str()));
    EXPECT_TRUE(qv::platform::PathExists((dir / "sub").c_str()));
    EXPECT_FALSE(qv::platform::PathExists((dir / "missing").c_str()));
    EXPECT_FALSE(qv::platform::PathExists(nullptr));
}

// A download whose destination names its directory with "\" (a Windows
// caller's path) is written beside it there, never in the current directory.
TEST(PlatformFiles, AReplacingFileIsWrittenInItsDestinationsDirectory)
{
    Scratch dir;
    fs::create_directory(dir / "sub");
    const std::string dest = dir.Path() + (kWindows ? "\\sub\\out.pdf" : "/sub/out.pdf");
    writeBytes(dest, "old");
    qv::ReplacingFile f(dest.c_str());
    ASSERT_TRUE(f.Open());
    ASSERT_TRUE(f.Write("new\n", 4));
    // Before the commit the directory holds two files, the old destination and the one being
    // written; the next line shows that nothing landed one level up. The commit brings it back to
    // one.
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(dir / "sub"), {})), 2u);
    EXPECT_EQ(dir.Count(), 1u);
    ASSERT_TRUE(f.Commit());
    EXPECT_EQ(readBytes(dest), "new\n");
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(dir / "sub"), {})), 1u);
}

TEST(PlatformProcess, GuidsAreFreshAndRandom)
{
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        // Zeroed first, so a call that reports success without filling the bytes fails the version
        // check: 0 >> 4 is 0, not 4.
        unsigned char g[16] = {};
        ASSERT_TRUE(qv::platform::NewGuid(g));
        EXPECT_EQ(g[6] >> 4, 4) << "a random GUID";
        // The top two bits must be binary 10, so the byte lies between 0x80 and 0xBF; 0xBF >> 6 is
        // 2.
        EXPECT_EQ(g[8] >> 6, 2) << "of the standard variant";
        names.insert(qv::FormatStagingName(g));
    }
    EXPECT_EQ(names.size(), 50u);
}

TEST(PlatformProcess, TheExecutableIsFound)
{
    const std::string exe = qv::platform::ExecutablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(fs::is_regular_file(exe)) << exe;
    EXPECT_NE(fs::path(exe).filename().string().find("platform_test"), std::string::npos) << exe;
}

TEST(PlatformProcess, AThreadKeyHoldsOneValuePerThread)
{
    // Static because the key takes a plain function pointer: the lambda can capture no local, but
    // it can name a static.
    static int ended = 0;
    qv::platform::ThreadKey key([](void *) { ++ended; });
    ASSERT_TRUE(key.Valid());
    EXPECT_EQ(key.Get(), nullptr);
    int mine = 0, theirs = 0;
    ASSERT_TRUE(key.Set(&mine));
    // The value is released as the thread ends, and join returns after that, so the plain counter
    // can be read without a lock.
    std::thread([&] {
        EXPECT_EQ(key.Get(), nullptr);
        EXPECT_TRUE(key.Set(&theirs));
        EXPECT_EQ(key.Get(), &theirs);
    }).join();
    EXPECT_EQ(ended, 1) << "the other thread's value was freed when it ended";
    EXPECT_EQ(key.Get(), &mine);
    key.Delete();
    EXPECT_FALSE(key.Valid());
    EXPECT_EQ(ended, 1) << "deleting the key frees no value";
}

TEST(PlatformProcess, NotExitingWhileTestsRun)
{
    EXPECT_FALSE(qv::platform::ProcessExiting());
}

TEST(PlatformNet, IpLiterals)
{
    for (const char *yes : {"127.0.0.1", "10.1.2.3", "::1", "fe80::1", "::ffff:10.0.0.1"})
        EXPECT_TRUE(qv::platform::IsIpLiteral(yes)) << yes;
    // "[::1]" is the bracketed form of a URL, not the address itself, and "10.1.2" is refused
    // although older parsers take three-part addresses.
    for (const char *no : {"", "localhost", "10.1.2", "1.2.3.4.5", "::g", "[::1]"})
        EXPECT_FALSE(qv::platform::IsIpLiteral(no)) << no;
}

TEST(PlatformNet, NumericHostsResolveToThemselves)
{
    EXPECT_EQ(qv::platform::Resolve("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
    EXPECT_TRUE(qv::platform::Resolve("").empty());
    EXPECT_FALSE(qv::platform::HostName().empty());
}

TEST(PlatformNet, TheMachinesOwnAddressesIncludeLoopback)
{
    const std::vector<std::string> own = qv::platform::LocalAddresses();
    EXPECT_NE(std::find(own.begin(), own.end(), "127.0.0.1"), own.end());
    for (const std::string &a : own)
        EXPECT_TRUE(qv::platform::IsIpLiteral(a)) << a;
}

// The transfers tell the context pool when a context holds a transfer's
// state, also in a program linked with the static library that never
// touched a transfer before.
TEST(FamilyHooks, ATransferHoldsItsContextUntilItEnds)
{
    Scratch dir;
    writeBytes(dir / "f.bin", "data");
    struct soap *soap = soap_new();
    ASSERT_NE(soap, nullptr);
    EXPECT_TRUE(qv::TransferIdle(soap));
    qv2__base64Binary file{};
    ASSERT_EQ(qv::DimeOpenUploadFile(soap, &file, (dir / "f.bin").c_str()), SOAP_OK);
    EXPECT_FALSE(qv::TransferIdle(soap)) << "an attachment waits to be sent";
    // The opened file travels in __ptr as the handle. Opening and closing it through the read
    // functions ends the upload without sending a message.
    void *h = qv::DimeReadOpen(soap, file.__ptr, nullptr, nullptr, nullptr);
    qv::DimeReadClose(soap, h);
    // Order matters: the first two calls release what hangs on the context, and soap_free then
    // frees the context itself.
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
}
