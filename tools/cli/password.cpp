// The password: the first line of the password file (--password-file, or
// password-file in the configuration file, which must then be private), or a
// prompt without echo when standard input is a terminal.  It is never taken from the command
// line and never printed.
#include "cli.h"
#include "text.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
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

int ReadFromFile(const GlobalOptions &global, std::string &password)
{
    const std::string &path = global.passwordFile;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail(kExitNoInput, "cannot read the password file " + LocalText(path) + ": " + std::strerror(errno));
    if (global.passwordFileFromConfig)
        if (int rc = CheckPrivatePasswordFile(fd, path)) {
            close(fd);
            return rc;
        }
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < 65536)
        text.append(buf, static_cast<size_t>(n));
    const int error = n < 0 ? errno : 0;
    explicit_bzero(buf, sizeof buf);
    close(fd);
    if (error) {
        Wipe(text);
        return Fail(kExitNoInput, "cannot read the password file " + LocalText(path) + ": " + std::strerror(error));
    }
    // The first line; a file written on Windows ends it with CR LF.
    password.assign(text, 0, text.find('\n'));
    Wipe(text);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return 0;
}

int ReadFromTerminal(const GlobalOptions &global, std::string &password)
{
    if (tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
        return Fail(kExitNoInput, std::string("cannot read the terminal: ") + std::strerror(errno));
    struct sigaction restore {
    }, previous[sizeof kRestoreSignals / sizeof kRestoreSignals[0]];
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
    if (!got)
        return Fail(kExitNoInput, "no password entered");
    return 0;
}

} // namespace

int ReadPassword(const GlobalOptions &global, std::string &password)
{
    password.clear();
    int rc;
    if (!global.passwordFile.empty())
        rc = ReadFromFile(global, password);
    else if (isatty(STDIN_FILENO))
        rc = ReadFromTerminal(global, password);
    else
        return Fail(kExitUsage, "no password: give --password-file FILE (or password-file in " +
                                    std::string(ConfigPath().empty() ? "~/.config/qv2/config" : ConfigPath()) +
                                    "), or run qv2 from a terminal to be asked");
    if (rc)
        return rc;
    // Typed or stored as UTF-8; it travels as the server's 8-bit text.
    std::string wire, error;
    const bool fits = ToWireText(password, wire, error);
    Wipe(password);
    if (!fits) {
        Wipe(wire);
        return Fail(kExitDataErr, "the password has a character that the server's texts (ISO 8859-1) cannot hold, "
                                  "or is not UTF-8");
    }
    password.swap(wire);
    return 0;
}

void Wipe(std::string &secret)
{
    if (!secret.empty())
        explicit_bzero(&secret[0], secret.size());
    secret.clear();
}

} // namespace qv2cli
