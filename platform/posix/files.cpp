/*
 * Answers questions about local files and makes new ones through POSIX calls, reporting failure by
 * return value and errno. CreateUniqueFile, SetCreatedFileMode and RenameReplacing fit together: a
 * file can be written under a temporary name, given its permissions, then moved over its target.
 * The temporary file must be on the target's file system, since rename cannot cross to another;
 * DirectoryOf gives a fitting directory.
 */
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
    // Kept when /proc cannot be read or has no Umask line.
    mode_t mask = 022;
    if (FILE *status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status))
            if (!std::strncmp(line, "Umask:", 6)) {
                // The value is octal: "Umask:\t0022" gives 022, strtoul skipping the tab.
                mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8)) & 0777;
                break;
            }
        std::fclose(status);
    }
    return mask;
}

// strerror_r comes in two forms (GNU's gives the text, XSI's fills the buffer).
[[maybe_unused]] const char *errorWords(int rc, const char *buffer)
{
    return rc == 0 ? buffer : nullptr;
}
// The return type of strerror_r picks the overload, so the other one stays unused.
[[maybe_unused]] const char *errorWords(const char *text, const char *)
{
    return text;
}

} // namespace

std::string ErrorText(int error)
{
    char buffer[256] = {};
    const char *text = errorWords(strerror_r(error, buffer, sizeof buffer), buffer);
    return text && *text ? text : "error " + std::to_string(error);
}

bool PathExists(const char *path)
{
    struct stat st;
    return path && ::stat(path, &st) == 0;
}

std::FILE *OpenRegularFile(const char *path, long long &size, unsigned *mode)
{
    if (!path || !*path) {
        errno = ENOENT;
        return nullptr;
    }
    std::FILE *f = std::fopen(path, "rbe");
    if (!f)
        return nullptr;
    struct stat st;
    // Checked on the open stream, not the path, so the answer is about the very file that will be
    // read. fopen alone would accept a directory for reading.
    int why = ::fstat(fileno(f), &st) != 0 ? errno : 0;
    if (!why && !S_ISREG(st.st_mode))
        why = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (why) {
        std::fclose(f);
        // Set after fclose, which may change errno itself.
        errno = why;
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
    // mkostemp writes the final name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    const int fd = ::mkostemp(text.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return nullptr;
    std::FILE *f = ::fdopen(fd, "wb");
    if (!f) {
        const int why = errno;
        ::close(fd);
        ::unlink(text.data());
        errno = why;
        return nullptr;
    }
    name.assign(text.data());
    return f;
}

bool SetCreatedFileMode(std::FILE *f, unsigned limit)
{
    // fchmod ignores the umask, so it is applied by hand: umask 022 gives 0644, and a limit of
    // 0600 cuts that to 0600.
    return ::fchmod(fileno(f), 0666 & ~currentUmask() & (limit & 0777)) == 0;
}

bool RenameReplacing(const char *from, const char *to)
{
    return std::rename(from, to) == 0;
}

bool RemoveFile(const char *path)
{
    return ::unlink(path) == 0;
}

} // namespace qv::platform
