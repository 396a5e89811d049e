// The shared library as a host program meets it: what it exports, loading and
// unloading it, and where its trace goes.
#include "qv2_client.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <set>
#include <string>
#include <unistd.h>

// The module carries its own libstdc++, whose exception emergency pool,
// allocated while the module initialises, is never freed when it is unloaded.
// Leak checking would report that one block.  By the time it reports, the
// module is gone and the loader's own frames have names only where the
// system's debug symbols are installed, so the block is named by the module
// it was allocated from: the loader, running the module's initialisers.
extern "C" const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:ld-linux\n";
}

namespace {

int threadCount()
{
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    while (dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n;
}

// The exported classes of the contact model: their members, vtables and
// type information leave the library too, nothing else of C++.
const char *const kExportedClasses[] = {
    "CJobFile",  "CJobFileMemoryError", "CContactsFileError", "XMLObject",
    "CContacts", "CContactItem",        "CAddress",           "CPerson",
    "CCompany",  "CComChannels",        "CChannelItem",       "CExtraInfo",
};

// The class a demangled symbol belongs to ("CJobFile::Write(...)", "vtable
// for CJobFile"), or "" when it belongs to none of the exported classes.
std::string exportedClassOf(const std::string &demangled)
{
    for (const char *c : kExportedClasses) {
        const std::string name = c;
        for (const char *prefix : {"vtable for ", "typeinfo for ", "typeinfo name for "})
            if (demangled == prefix + name)
                return name;
        if (demangled.compare(0, name.size() + 2, name + "::") == 0)
            return name;
    }
    return "";
}

TEST(Library, ExportsOnlyTheQVFunctionsAndTheContactClasses)
{
    const std::string cmd = std::string("nm -D --defined-only ") + QV2_LIBRARY_PATH;
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[4096];
    int functions = 0;
    std::set<std::string> exported;
    while (fgets(line, sizeof line, p)) {
        std::string l(line);
        l.erase(l.find_last_not_of("\r\n") + 1);
        const std::string name = l.substr(l.rfind(' ') + 1);
        if (name.compare(0, 2, "QV") == 0) {
            ++functions;
            continue;
        }
        int status = -1;
        char *d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
        const std::string demangled = status == 0 && d ? d : name;
        std::free(d);
        EXPECT_NE(exportedClassOf(demangled), "") << "exported: " << l << " (" << demangled << ")";
        exported.insert(demangled);
    }
    EXPECT_EQ(pclose(p), 0);
    EXPECT_GT(functions, 0);
    // A class without its vtable or type information cannot be derived
    // from, caught or cast to in the calling program.
    for (const char *c : kExportedClasses) {
        for (const char *prefix : {"vtable for ", "typeinfo for ", "typeinfo name for "})
            EXPECT_EQ(exported.count(prefix + std::string(c)), 1u) << prefix << c;
        EXPECT_EQ(exportedClassOf(std::string(c) + "::f()"), c);
    }
    EXPECT_EQ(exportedClassOf("CJobFileX::f()"), "");
    EXPECT_EQ(exportedClassOf("std::__cxx11::list<CContactItem*>::clear()"), "");
    EXPECT_EQ(exportedClassOf("vtable for CJobFileX"), "");
}

TEST(Library, LoadAndUnloadStartNoThread)
{
    const int before = threadCount();
    void *lib = dlopen(QV2_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(threadCount(), before);
    auto name = reinterpret_cast<const char *(*)(int)>(dlsym(lib, "QVResultName"));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name(QV_ERR_VERSION), "QV_ERR_VERSION");
    auto open = reinterpret_cast<QVResult (*)(const char *, QVSessionHandle *)>(dlsym(lib, "QVOpenSessionInternal"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open("x", nullptr), QV_ERR_INVALID_ARG);
    EXPECT_EQ(dlclose(lib), 0);
    EXPECT_EQ(threadCount(), before);
}

TEST(Library, NullSinkRestoresStandardError)
{
    void *lib = dlopen(QV2_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto setSink = reinterpret_cast<void (*)(QVTraceSink, void *)>(dlsym(lib, "QVSetTraceSink"));
    auto open = reinterpret_cast<QVResult (*)(const char *, QVSessionHandle *)>(dlsym(lib, "QVOpenSessionInternal"));
    ASSERT_TRUE(setSink && open);

    // A server that is not there: one failed call, one trace line.
    char path[] = "/tmp/qv2-stderr-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    fflush(stderr);
    const int saved = dup(2);
    dup2(fd, 2);
    std::string captured;
    static std::string sunk;
    setSink([](const char *t, void *) { sunk += t; }, nullptr);
    QVSessionHandle h = nullptr;
    EXPECT_EQ(open("127.0.0.1:1", &h), QV_ERR_CALL);
    setSink(nullptr, nullptr);
    EXPECT_EQ(open("127.0.0.1:1", &h), QV_ERR_CALL);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    char buf[256];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        captured.append(buf, static_cast<size_t>(n));
    close(fd);
    unlink(path);
    EXPECT_EQ(sunk, "SOAP-Error-TraceSOAPFault:QVOpenSessionInternal\r\n");
    EXPECT_EQ(captured, "SOAP-Error-TraceSOAPFault:QVOpenSessionInternal\r\n");
    dlclose(lib);
}

} // namespace
