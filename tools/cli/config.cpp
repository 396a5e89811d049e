// The per-user configuration file: the settings a user would otherwise give
// every command (server, user, password file, TLS, timeout, ...), so that
// repeated commands need no options.  Options on the command line override
// it.  It never holds a password, only the name of a file that does; it is
// refused when someone else could have changed it (it decides which server
// gets the password), and the password file it names is refused when others
// may read it.
#include "cli.h"
#include "text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qv2cli {

namespace {

std::string Trim(const std::string &s)
{
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::string Home()
{
    const char *home = std::getenv("HOME");
    return home ? home : "";
}

// A path of the file relative to the configuration file's folder; "~/" is the home folder.
std::string Resolve(const std::string &path, const std::string &config)
{
    if (path.compare(0, 2, "~/") == 0)
        return Home() + path.substr(1);
    if (!path.empty() && path[0] == '/')
        return path;
    const size_t slash = config.find_last_of('/');
    return slash == std::string::npos ? path : config.substr(0, slash + 1) + path;
}

bool Boolean(const std::string &text, bool &value)
{
    for (const char *yes : {"yes", "true", "on", "1"})
        if (text == yes)
            return value = true;
    for (const char *no : {"no", "false", "off", "0"})
        if (text == no) {
            value = false;
            return true;
        }
    return false;
}

bool Whole(const std::string &text, int limit, int &value)
{
    return ParseInt(text, value) && value >= 0 && value <= limit;
}

const char kKnown[] = "server, user, password-file, tls, timeout, upload-port, language";

// One "key = value" line into `g`; false with `error`.
bool Setting(const std::string &key, const std::string &value, const std::string &path, GlobalOptions &g,
             std::string &error)
{
    if (key == "server")
        g.server = value;
    else if (key == "user")
        g.user = value;
    else if (key == "language")
        g.language = value;
    else if (key == "password-file") {
        if (value.empty()) {
            error = "password-file needs a file name";
            return false;
        }
        g.passwordFile = Resolve(value, path);
        g.passwordFileFromConfig = true;
    } else if (key == "tls") {
        if (!Boolean(value, g.tls)) {
            error = "tls is yes or no, not '" + value + "'";
            return false;
        }
    } else if (key == "timeout") {
        if (!Whole(value, 86400, g.timeoutSeconds)) {
            error = "timeout needs whole seconds (0: no timeout), not '" + value + "'";
            return false;
        }
    } else if (key == "upload-port") {
        if (!Whole(value, 65535, g.uploadPort)) {
            error = "upload-port needs a port number, not '" + value + "'";
            return false;
        }
    } else if (key == "password" || key == "passwd") {
        error = "a password is never kept in the configuration file: put it in a file of its own that only you "
                "can read, and name that file with password-file";
        return false;
    } else {
        error = "unknown setting '" + key + "' (known: " + std::string(kKnown) + ")";
        return false;
    }
    return true;
}

// Whether the file open as `fd` may be trusted: a regular file of this user
// (or root) that nobody else may write to.  Else the reason.
std::string Untrusted(int fd, mode_t forbidden, const char *whatOthersMayDo)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return std::strerror(errno);
    if (!S_ISREG(st.st_mode))
        return "it is not a regular file";
    if (st.st_uid != getuid() && st.st_uid != 0)
        return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    if (st.st_mode & forbidden) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        return std::string("others may ") + whatOthersMayDo + " it (mode " + mode + ")";
    }
    return "";
}

} // namespace

std::string ConfigPath()
{
    if (const char *named = std::getenv("QV2_CONFIG"))
        if (*named)
            return named;
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base = xdg && xdg[0] == '/' ? std::string(xdg) : Home().empty() ? "" : Home() + "/.config";
    if (base.empty())
        return "";
    const std::string path = base + "/qv2/config";
    return access(path.c_str(), F_OK) == 0 ? path : "";
}

int LoadConfig(GlobalOptions &g)
{
    const std::string path = ConfigPath();
    if (path.empty())
        return 0;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail(kExitConfig, "cannot read the configuration file " + LocalText(path) + ": " + std::strerror(errno));
    const std::string why = Untrusted(fd, S_IWGRP | S_IWOTH, "change");
    std::string text;
    if (why.empty()) {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < 65536)
            text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    if (!why.empty())
        return Fail(kExitConfig, "refusing the configuration file " + LocalText(path) + ": " + why, nullptr,
                    "it decides which server gets your password; make it yours alone (chmod go-w)");
    size_t at = 0;
    for (int line = 1; at < text.size(); ++line) {
        const size_t nl = text.find('\n', at);
        const std::string raw = Trim(text.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (raw.empty() || raw[0] == '#' || raw[0] == ';')
            continue;
        const size_t eq = raw.find('=');
        std::string error;
        if (eq == std::string::npos)
            error = "expected 'setting = value'";
        else
            Setting(Trim(raw.substr(0, eq)), Trim(raw.substr(eq + 1)), path, g, error);
        if (!error.empty())
            return Fail(kExitConfig, LocalText(path) + ":" + std::to_string(line) + ": " + error);
    }
    return 0;
}

int CheckPrivatePasswordFile(int fd, const std::string &path)
{
    const std::string why = Untrusted(fd, S_IRWXG | S_IRWXO, "read or change");
    if (why.empty())
        return 0;
    return Fail(kExitConfig,
                "refusing the password file " + LocalText(path) + " named by " + LocalText(ConfigPath()) + ": " + why,
                nullptr, "make it readable by you alone (chmod 600)");
}

} // namespace qv2cli
