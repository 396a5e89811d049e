// The private-profile reader (core/profile.cpp) on any file content.
#include "core/profile.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Made once per process and then reused by every input; mkstemp picks a unique name, so
    // fuzzers running side by side do not share a file.
    static const std::string path = [] {
        char tmpl[] = "/tmp/qv2-profile-fuzz-XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd >= 0)
            close(fd);
        return std::string(tmpl);
    }();
    // Opening with "wb" empties the file, so nothing of a longer earlier input remains.
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    const qv::Profile p = qv::Profile::Load(path);
    (void)p.Integer("SSL Client", "Server Auth", 0);
    (void)p.Text("Proxy", "Proxy Host", 31);
    (void)p.Has("", "");
    return 0;
}
