#include "transfer/files.h"

#include "transfer/progress.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv {
namespace {

// Local paths: only "/" separates (a "\" is part of a Linux file name).
std::string directoryOf(const std::string &path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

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

bool writeAll(int fd, const char *p, size_t n)
{
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

} // namespace

bool ReplacingFile::Open()
{
    Discard();
    failed_ = false;
    if (destination_.empty())
        return false;
    // A short fixed name: the destination's own may already be as long as a name can be.
    std::string pattern = directoryOf(destination_) + "/.qv2-part-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
        return false;
    fd_ = fd;
    temp_.assign(name.data());
    return true;
}

bool ReplacingFile::Write(const void *data, size_t size)
{
    if (failed_ || fd_ < 0)
        return false;
    if (!writeAll(fd_, static_cast<const char *>(data), size))
        failed_ = true;
    return !failed_;
}

bool ReplacingFile::Close()
{
    if (fd_ >= 0) {
        // The finished file looks like one created normally, within the limit.
        if (::fchmod(fd_, 0666 & ~currentUmask() & modeLimit_) != 0)
            failed_ = true;
        if (::close(fd_) != 0)
            failed_ = true;
        fd_ = -1;
    }
    return !failed_ && !temp_.empty();
}

bool ReplacingFile::Commit()
{
    if (!Close() || std::rename(temp_.c_str(), destination_.c_str()) != 0) {
        Discard();
        return false;
    }
    temp_.clear();
    return true;
}

void ReplacingFile::Discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

bool CopyFileReplacing(const char *source, const char *destination, ProgressMeter *meter)
{
    if (!source || !*source || !destination || !*destination)
        return false;
    const int in = ::open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    ReplacingFile out(destination, static_cast<unsigned>(st.st_mode & 0777));
    bool ok = out.Open();
    if (ok && meter)
        meter->Begin(static_cast<long long>(st.st_size));
    std::vector<char> buffer(ok ? 256 * 1024 : 0);
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = out.Write(buffer.data(), static_cast<size_t>(n));
        if (meter) {
            meter->Advance(static_cast<size_t>(n));
            // A copy stops like a download when the session's transfers are cancelled.
            ok = ok && !meter->Cancelled();
        }
    }
    ::close(in);
    if (meter)
        meter->End();
    return ok && out.Commit();
}

} // namespace qv
