// The few system calls the tests need, for POSIX and for Windows (where the
// tests run under wine): sockets, a directory of their own, the environment,
// the program's own directory, and a child program run to its end within a
// bound. The library's own OS layer is not used here: the tests check it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <winsock2.h>
#  include <ws2tcpip.h>
#  include <windows.h>
#else
#  include <arpa/inet.h>
#  include <fcntl.h>
#  include <netinet/in.h>
#  include <poll.h>
#  include <signal.h>
#  include <spawn.h>
#  include <sys/socket.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char **environ;
#endif

namespace qvtest {
namespace platform {

#ifdef _WIN32
using Socket = SOCKET;
const Socket kNoSocket = INVALID_SOCKET;
using PollEntry = WSAPOLLFD;
inline void CloseSocket(Socket s) { ::closesocket(s); }
inline int Poll(PollEntry *entries, unsigned count, int timeoutMs) { return ::WSAPoll(entries, count, timeoutMs); }
// Winsock is started once per process and left started.
inline bool StartSockets()
{
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
inline int ProcessId() { return static_cast<int>(::GetCurrentProcessId()); }
inline const char kPathSeparator = '\\';
#else
using Socket = int;
const Socket kNoSocket = -1;
using PollEntry = pollfd;
inline void CloseSocket(Socket s) { ::close(s); }
inline int Poll(PollEntry *entries, unsigned count, int timeoutMs) { return ::poll(entries, count, timeoutMs); }
inline bool StartSockets() { return true; }
inline int ProcessId() { return static_cast<int>(::getpid()); }
inline const char kPathSeparator = '/';
#endif

// The variable's value; `otherwise` when it is not set.
inline std::string Env(const char *name, const std::string &otherwise = "")
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : otherwise;
}

// A new, empty directory under the system's temporary directory, named from
// `stem`; "" when none could be made.
inline std::string MakeTempDir(const std::string &stem)
{
#ifdef _WIN32
    char base[MAX_PATH + 1];
    const DWORD n = ::GetTempPathA(sizeof base, base);
    if (n == 0 || n > MAX_PATH)
        return "";
    for (unsigned i = 0; i < 1000; ++i) {
        const std::string dir = std::string(base) + stem + "-" + std::to_string(ProcessId()) + "-" +
                                std::to_string(::GetTickCount() + i);
        if (::CreateDirectoryA(dir.c_str(), nullptr))
            return dir;
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            return "";
    }
    return "";
#else
    std::string name = "/tmp/" + stem + "-XXXXXX";
    return ::mkdtemp(&name[0]) ? name : "";
#endif
}

// The directory of the running program, without a trailing separator.
inline std::string ProgramDir()
{
#ifdef _WIN32
    char path[MAX_PATH + 1];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
    std::string p(path, n < sizeof path ? n : 0);
#else
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string p(path, n > 0 ? static_cast<size_t>(n) : 0);
#endif
    const size_t cut = p.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : p.substr(0, cut);
}

// What a child program run by RunChild did.
struct ChildResult {
    bool started = false;
    bool exitedInTime = false; // false: it was killed at the bound
    int exitCode = -1;
    std::chrono::milliseconds took{0};
};

// Runs `program` with `args` and waits for it up to `boundMs`; a child still
// running then is killed. Its standard streams are the caller's.
inline ChildResult RunChild(const std::string &program, const std::vector<std::string> &args, int boundMs)
{
    ChildResult r;
    const auto start = std::chrono::steady_clock::now();
#ifdef _WIN32
    std::string line = "\"" + program + "\"";
    for (const std::string &a : args)
        line += " \"" + a + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessA(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return r;
    r.started = true;
    r.exitedInTime = ::WaitForSingleObject(pi.hProcess, static_cast<DWORD>(boundMs)) == WAIT_OBJECT_0;
    if (!r.exitedInTime) {
        ::TerminateProcess(pi.hProcess, 255);
        ::WaitForSingleObject(pi.hProcess, INFINITE);
    }
    DWORD code = 0;
    if (r.exitedInTime && ::GetExitCodeProcess(pi.hProcess, &code))
        r.exitCode = static_cast<int>(code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
#else
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> ptrs;
    for (std::string &a : argv)
        ptrs.push_back(&a[0]);
    ptrs.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, ptrs.data(), environ) != 0)
        return r;
    r.started = true;
    int status = 0;
    const auto deadline = start + std::chrono::milliseconds(boundMs);
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            r.exitedInTime = true;
            r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
#endif
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return r;
}

} // namespace platform
} // namespace qvtest
