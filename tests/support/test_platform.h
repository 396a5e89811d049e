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
#  include <cerrno>
#  include <fcntl.h>
#  include <pthread.h>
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
inline void CloseSocket(Socket s)
{
    ::closesocket(s);
}
inline int Poll(PollEntry *entries, unsigned count, int timeoutMs)
{
    return ::WSAPoll(entries, count, timeoutMs);
}
// Winsock is started once per process and left started.
inline bool StartSockets()
{
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}
inline int ProcessId()
{
    return static_cast<int>(::GetCurrentProcessId());
}
inline const char kPathSeparator = '\\';
#else
using Socket = int;
const Socket kNoSocket = -1;
using PollEntry = pollfd;
inline void CloseSocket(Socket s)
{
    ::close(s);
}
inline int Poll(PollEntry *entries, unsigned count, int timeoutMs)
{
    return ::poll(entries, count, timeoutMs);
}
inline bool StartSockets()
{
    return true;
}
inline int ProcessId()
{
    return static_cast<int>(::getpid());
}
inline const char kPathSeparator = '/';
#endif

// Socket calls that differ between the families. Errors are read through
// the Last* helpers: Winsock keeps them apart from errno.
#ifdef _WIN32
const int kSendNoSignal = 0; // no SIGPIPE on Windows
const int kShutWrite = SD_SEND;
inline int LastSocketError()
{
    return ::WSAGetLastError();
}
inline bool LastWouldBlock()
{
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
}
inline bool LastInterrupted()
{
    return ::WSAGetLastError() == WSAEINTR;
}
inline void SetNonBlocking(Socket s)
{
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}
inline Socket NewStreamSocket(bool nonBlocking)
{
    if (!StartSockets())
        return kNoSocket;
    const Socket s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s != kNoSocket && nonBlocking)
        SetNonBlocking(s);
    return s;
}
// From a non-blocking listener; the connection is non-blocking as well.
inline Socket AcceptNonBlocking(Socket listener)
{
    const Socket s = ::accept(listener, nullptr, nullptr);
    if (s != kNoSocket)
        SetNonBlocking(s);
    return s;
}
inline void IgnoreBrokenPipeInThisThread() {}
#else
const int kSendNoSignal = MSG_NOSIGNAL;
const int kShutWrite = SHUT_WR;
inline int LastSocketError()
{
    return errno;
}
inline bool LastWouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK;
}
inline bool LastInterrupted()
{
    return errno == EINTR;
}
inline void SetNonBlocking(Socket s)
{
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
}
inline Socket NewStreamSocket(bool nonBlocking)
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}
inline Socket AcceptNonBlocking(Socket listener)
{
    return ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}
// A write to a peer that has gone raises SIGPIPE; OpenSSL's socket writes
// cannot pass MSG_NOSIGNAL, so peer threads keep it blocked (pending signals
// die with the thread).
inline void IgnoreBrokenPipeInThisThread()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}
#endif

// A wake-up both ends of which poll like sockets: once woken, `r` stays
// readable. A pipe on POSIX; a connected loopback pair on Windows, where
// WSAPoll takes sockets only.
struct WakePair {
    Socket r = kNoSocket, w = kNoSocket;
    bool Open()
    {
#ifdef _WIN32
        const Socket l = NewStreamSocket(false);
        if (l == kNoSocket)
            return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        bool ok = ::bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::listen(l, 1) == 0 &&
                  ::getsockname(l, reinterpret_cast<sockaddr *>(&a), &len) == 0;
        if (ok) {
            w = NewStreamSocket(false);
            ok = w != kNoSocket && ::connect(w, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        }
        if (ok) {
            r = ::accept(l, nullptr, nullptr);
            ok = r != kNoSocket;
        }
        ::closesocket(l);
        if (!ok)
            Close();
        else
            SetNonBlocking(r), SetNonBlocking(w);
        return ok;
#else
        int p[2];
        if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        r = p[0];
        w = p[1];
        return true;
#endif
    }
    void Wake()
    {
        const char c = 1;
#ifdef _WIN32
        ::send(w, &c, 1, 0);
#else
        if (::write(w, &c, 1) < 0) {
        }
#endif
    }
    void Close()
    {
        if (r != kNoSocket)
            CloseSocket(r);
        if (w != kNoSocket)
            CloseSocket(w);
        r = w = kNoSocket;
    }
};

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
        const std::string dir =
            std::string(base) + stem + "-" + std::to_string(ProcessId()) + "-" + std::to_string(::GetTickCount() + i);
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
