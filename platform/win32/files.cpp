#include "platform/files.h"

#include <windows.h>
// <windows.h> names ReplaceFileA this way; ours is platform::ReplaceFile.
#undef ReplaceFile

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace qv::platform {

bool PathExists(const char *path) { return path && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

// "N": not inherited by child processes (msvcrt's _O_NOINHERIT).
std::FILE *OpenRegularFile(const char *path, long long &size, unsigned *mode)
{
    std::FILE *f = path && *path ? std::fopen(path, "rbN") : nullptr;
    if (!f)
        return nullptr;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    LARGE_INTEGER length;
    if (h == INVALID_HANDLE_VALUE || GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &length)) {
        std::fclose(f);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        std::fclose(f);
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
        const int fd = _open(candidate.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY | _O_NOINHERIT,
                             _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        std::FILE *f = _fdopen(fd, "wb");
        if (!f) {
            _close(fd);
            DeleteFileA(candidate.c_str());
            return nullptr;
        }
        name = candidate;
        return f;
    }
    return nullptr;
}

// Windows files have no permission bits of this kind.
bool SetCreatedFileMode(std::FILE *, unsigned) { return true; }

// rename() does not replace an existing file on Windows.  (Not named
// ReplaceFile: <windows.h> makes that ReplaceFileA.)
bool RenameReplacing(const char *from, const char *to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const char *path) { return DeleteFileA(path) != 0; }

} // namespace qv::platform
