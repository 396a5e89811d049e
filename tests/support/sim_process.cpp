/*
 * Starts a child program with its output sent to temporary files, and learns from those files
 * which ports it took. The constructor spawns it, then polls the stdout file until the awaited
 * lines appear, the child exits or ten seconds pass. A port_ of 0 afterwards means the start
 * failed, while a positive pid_ marks a child the destructor still has to stop and reap. The files
 * last as long as the object, so the output can be read at any time in between.
 */
#include "sim_process.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace qvtest {
namespace {

using Clock = std::chrono::steady_clock;

std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The port of the line "<prefix>HOST:PORT"; 0 when there is none yet. The
// host it names goes to *host when given.
int portAfter(const std::string &text, const std::string &prefix, std::string *host = nullptr)
{
    const size_t at = text.find(prefix);
    const size_t end = at == std::string::npos ? at : text.find('\n', at);
    if (end == std::string::npos)
        return 0;
    const std::string where = text.substr(at + prefix.size(), end - at - prefix.size());
    const size_t colon = where.rfind(':');
    if (colon == std::string::npos)
        return 0;
    if (host)
        *host = where.substr(0, colon);
    return std::atoi(where.c_str() + colon + 1);
}

} // namespace

SimProcess::SimProcess(const std::string &simPath, const std::string &sourceDir, std::vector<std::string> extra)
{
    // mkstemp fills in the X's in place, so this must be a writable array.
    char name[] = "/tmp/qv2-sim-out-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return;
    close(fd);
    out_ = name;

    std::vector<std::string> argv = {simPath, "--port", "0"};
    bool hasConfig = false;
    for (const std::string &a : extra)
        hasConfig = hasConfig || a == "--config";
    if (!hasConfig) {
        argv.push_back("--config");
        argv.push_back(sourceDir + "/tools/sim/example.conf");
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    // These pointers go into argv's own strings, so argv must not change from here until the
    // spawn; the null entry ends the list.
    std::vector<char *> args;
    for (std::string &a : argv)
        args.push_back(&a[0]);
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_TRUNC, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (out_ + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, simPath.c_str(), &actions, nullptr, args.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);

    // Ready once every listener has printed its line (the plain one comes first).
    const bool wantTls = [&] {
        for (const std::string &a : extra)
            if (a == "--cert")
                return true;
        return false;
    }();
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (pid_ > 0 && Clock::now() < deadline) {
        const std::string text = readAll(out_);
        port_ = portAfter(text, "qv2-sim listening on ", &host_);
        tlsPort_ = portAfter(text, "qv2-sim tls listening on ");
        uploadPort_ = portAfter(text, "qv2-sim upload listening on ");
        if (port_ > 0 && (!wantTls || tlsPort_ > 0))
            break;
        int status = 0;
        // The child has exited and is reaped here; clearing pid_ keeps the destructor from
        // signalling a number the system may reuse.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            port_ = 0;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Makes Running() false when TLS was asked for but never announced; pid_ stays set so the
    // destructor still stops the child.
    if (wantTls && !tlsPort_)
        port_ = 0;
}

SimProcess::~SimProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        // With WNOHANG, 0 means still running; SIGKILL follows after five seconds, and the
        // blocking wait then reaps the child.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!out_.empty()) {
        std::remove(out_.c_str());
        std::remove((out_ + ".err").c_str());
    }
}

std::string SimProcess::Output() const
{
    return readAll(out_) + readAll(out_ + ".err");
}

std::string DemoPassword(const std::string &sourceDir)
{
    std::string line;
    std::ifstream in(sourceDir + "/tools/sim/demo-password.txt");
    std::getline(in, line);
    // getline already drops the newline, so this mainly strips the '\r' of a CRLF file; a file
    // that can't be opened gives "".
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line;
}

} // namespace qvtest
