#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::platform {
namespace {

// The process's umask without changing it (umask() would, for every thread).
mode_t currentUmask()
{
    mode_t mask = 022;
    if (FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (!std::strncmp(line, "Umask:", 6)) {
                mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8)) & 0777;
                break;
            }
        std::fclose(status);
    }
    return mask;
}

} // namespace

bool PathExists(const char *path)
{
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

std::FILE *OpenRegularFile(const char *path, long long &size, unsigned *mode)
{
    std::FILE *f = path && *path ? std::fopen(path, "rbe") : nullptr;
    struct stat st;
    if (!f || ::fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (f)
            std::fclose(f);
        return nullptr;
    }
    size = static_cast<long long>(st.st_size);
    if (mode)
        *mode = static_cast<unsigned>(st.st_mode & 0777);
    return f;
}

// Only "/" separates: a "\" is part of a Linux file name.
std::string DirectoryOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::FILE *CreateUniqueFile(const std::string &directory, const char *prefix, std::string &name)
{
    std::string pattern = directory + "/" + prefix + "XXXXXX";
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    const int fd = ::mkostemp(text.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return nullptr;
    std::FILE *f = ::fdopen(fd, "wb");
    if (!f) {
        ::close(fd);
        ::unlink(text.data());
        return nullptr;
    }
    name.assign(text.data());
    return f;
}

bool SetCreatedFileMode(std::FILE *f, unsigned limit)
{
    return ::fchmod(fileno(f), 0666 & ~currentUmask() & (limit & 0777)) == 0;
}

bool RenameReplacing(const char *from, const char *to) { return std::rename(from, to) == 0; }

bool RemoveFile(const char *path) { return ::unlink(path) == 0; }

} // namespace qv::platform
