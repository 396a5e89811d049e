#include "platform/files.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <string>

namespace qv::platform {
namespace {

// errno for the error of a Windows call, as the C runtime maps the same
// errors for its own functions.
int errnoOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return EINVAL;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    default: return EIO;
    }
}

// For a Windows call that just failed: false, with errno set.
bool failed()
{
    errno = errnoOf(GetLastError());
    return false;
}

} // namespace

std::string ErrorText(int error)
{
    char text[256] = {};
    if (strerror_s(text, sizeof text, error) != 0 || !*text)
        return "error " + std::to_string(error);
    return text;
}

bool PathExists(const char *path)
{
    return path && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// "N": not inherited by child processes (msvcrt's _O_NOINHERIT).
std::FILE *OpenRegularFile(const char *path, long long &size, unsigned *mode)
{
    if (!path || !*path) {
        errno = ENOENT;
        return nullptr;
    }
    std::FILE *f = std::fopen(path, "rbN");
    if (!f)
        return nullptr;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    LARGE_INTEGER length;
    BY_HANDLE_FILE_INFORMATION info;
    int why = 0;
    if (h == INVALID_HANDLE_VALUE)
        why = EBADF;
    else if (GetFileType(h) != FILE_TYPE_DISK)
        why = EINVAL;
    else if (!GetFileSizeEx(h, &length) || !GetFileInformationByHandle(h, &info))
        why = errnoOf(GetLastError());
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        why = EISDIR;
    if (why) {
        std::fclose(f);
        errno = why;
        return nullptr;
    }
    size = length.QuadPart;
    if (mode)
        *mode = 0777;
    return f;
}

// Both separators count, and a drive stays a drive: "C:\x\y" is in "C:\x",
// "C:\y" in "C:\", "C:y" in "C:".
std::string DirectoryOf(const std::string &path)
{
    const size_t sep = path.find_last_of("\\/");
    const bool drive = path.size() >= 2 && path[1] == ':';
    if (sep == std::string::npos)
        return drive ? path.substr(0, 2) : ".";
    if (sep == 0 || (drive && sep == 2))
        return path.substr(0, sep + 1);
    return path.substr(0, sep);
}

std::FILE *CreateUniqueFile(const std::string &directory, const char *prefix, std::string &name)
{
    const char last = directory.empty() ? '\0' : directory.back();
    const std::string base = directory + (last == '\\' || last == '/' || last == ':' ? "" : "\\") + prefix;
    for (int attempt = 0; attempt < 100; ++attempt) {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        char tail[40];
        std::snprintf(tail, sizeof tail, "%08lx%04x", static_cast<unsigned long>(now.LowPart ^ GetCurrentThreadId()),
                      static_cast<unsigned>(attempt * 7919u + GetCurrentProcessId()) & 0xFFFFu);
        const std::string candidate = base + tail;
        const int fd =
            _open(candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        std::FILE *f = _fdopen(fd, "wb");
        if (!f) {
            const int why = errno;
            _close(fd);
            DeleteFileA(candidate.c_str());
            errno = why;
            return nullptr;
        }
        name = candidate;
        return f;
    }
    return nullptr;
}

// Windows files have no permission bits of this kind.
bool SetCreatedFileMode(std::FILE *, unsigned)
{
    return true;
}

// rename() does not replace an existing file on Windows.  (Not named
// ReplaceFile: <windows.h> makes that ReplaceFileA.)
bool RenameReplacing(const char *from, const char *to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0 || failed();
}

bool RemoveFile(const char *path)
{
    return DeleteFileA(path) != 0 || failed();
}

} // namespace qv::platform
