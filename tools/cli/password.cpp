// The password: the first line of --password-file, or a prompt without echo
// when standard input is a terminal.  It is never taken from the command
// line and never printed.
#include "cli.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string.h>
#include <termios.h>
#include <unistd.h>

namespace qv2cli {

namespace {

struct termios savedTerminal;
volatile sig_atomic_t echoOff = 0;
const int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

// A signal during the prompt must not leave the terminal without echo.
extern "C" void RestoreAndReraise(int sig)
{
    if (echoOff)
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    signal(sig, SIG_DFL);
    raise(sig);
}

int ReadFromFile(const std::string &path, std::string &password)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qv2: cannot read the password file %s: %s\n", path.c_str(), std::strerror(errno));
        return kExitNoInput;
    }
    std::getline(in, password);
    if (in.bad()) {
        std::fprintf(stderr, "qv2: cannot read the password file %s\n", path.c_str());
        return kExitNoInput;
    }
    // A file written on Windows ends its line with CR LF.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return 0;
}

int ReadFromTerminal(const GlobalOptions &global, std::string &password)
{
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
        std::fprintf(stderr, "qv2: cannot read the terminal: %s\n", std::strerror(errno));
        return kExitNoInput;
    }
    struct sigaction restore {}, previous[sizeof kRestoreSignals / sizeof kRestoreSignals[0]];
    restore.sa_handler = RestoreAndReraise;
    sigemptyset(&restore.sa_mask);
    for (size_t i = 0; i < sizeof kRestoreSignals / sizeof kRestoreSignals[0]; ++i)
        sigaction(kRestoreSignals[i], &restore, &previous[i]);

    // Echo goes off before the prompt shows, and nothing typed is flushed:
    // an answer typed as soon as the prompt appears is neither echoed nor lost.
    struct termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    echoOff = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    std::fprintf(stderr, "Password for %s: ", global.user.c_str());
    std::fflush(stderr);
    const bool got = static_cast<bool>(std::getline(std::cin, password));
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    echoOff = 0;

    for (size_t i = 0; i < sizeof kRestoreSignals / sizeof kRestoreSignals[0]; ++i)
        sigaction(kRestoreSignals[i], &previous[i], nullptr);
    if (!got) {
        std::fprintf(stderr, "qv2: no password entered\n");
        return kExitNoInput;
    }
    return 0;
}

} // namespace

int ReadPassword(const GlobalOptions &global, std::string &password)
{
    password.clear();
    if (!global.passwordFile.empty())
        return ReadFromFile(global.passwordFile, password);
    if (isatty(STDIN_FILENO))
        return ReadFromTerminal(global, password);
    std::fprintf(stderr, "qv2: no password: give --password-file FILE, or run qv2 from a terminal to be asked\n");
    return kExitUsage;
}

void Wipe(std::string &secret)
{
    if (!secret.empty())
        explicit_bzero(&secret[0], secret.size());
    secret.clear();
}

} // namespace qv2cli
