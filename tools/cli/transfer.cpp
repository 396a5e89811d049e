// The file-transfer commands: adding files to a job, job output, web data,
// attaching a workflow; and the progress bar they show on a terminal.
#include "cli.h"
#include "progress.h"
#include "text.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv2cli {

namespace {

// ---- progress -------------------------------------------------------------

double Now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int TerminalWidth()
{
    winsize ws{};
    // One column short of the edge, so that the cursor never wraps.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1)
        return ws.ws_col - 1;
    return 79;
}

// The bar's label in printable ASCII, so that cutting it never splits a character.
std::string AsciiLabel(const std::string &text)
{
    std::string out;
    for (unsigned char c : text)
        out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    return out;
}

std::string BaseName(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Runs inside the library: nothing may be thrown through it.
void OnProgress(long long done, long long total, void *user) noexcept
{
    try {
        static_cast<FilesProgress *>(user)->Update(done, total, Now());
    } catch (...) {
    }
}

// Runs one transfer call; on a terminal, unless --quiet or --no-progress,
// with a bar on stderr for each file, labelled with the name it moves.
// Otherwise no callback is registered at all, so nothing can be drawn.
template <typename Call>
QVResult Transfer(QVSessionHandle s, const std::vector<std::string> &labels, Call call)
{
    const TransferInterrupt::Busy busy;
    if (!isatty(STDERR_FILENO) || !ShowProgress())
        return call();
    std::vector<std::string> printable;
    for (const std::string &l : labels)
        printable.push_back(AsciiLabel(l));
    FilesProgress bar(stderr, printable, TerminalWidth(), Now());
    QVSetProgressCallback(s, OnProgress, &bar);
    const QVResult r = call();
    QVSetProgressCallback(s, nullptr, nullptr);
    bar.Finish();
    return r;
}

template <typename Call>
QVResult Transfer(QVSessionHandle s, const std::string &label, Call call)
{
    return Transfer(s, std::vector<std::string>{label}, call);
}

// ---- local files ------------------------------------------------------------

// 0 when `path` is a regular file we can read and small enough to travel;
// else kExitNoInput after saying why.
int CheckUploadable(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        const int error = errno;
        if (fd >= 0)
            close(fd);
        return Fail(kExitNoInput, "cannot read " + LocalText(path) + ": " + std::strerror(error));
    }
    close(fd);
    if (!S_ISREG(st.st_mode))
        return Fail(kExitNoInput, LocalText(path) + " is not a regular file");
    // The attachment counts its size in 32 bits.
    if (st.st_size > INT_MAX)
        return Fail(kExitNoInput, LocalText(path) + " has 2 GiB or more; files that large cannot be sent");
    // The file travels under its own name, byte for byte: a name beyond
    // ASCII would arrive as other characters in the server's 8-bit texts.
    for (unsigned char c : BaseName(path))
        if (c >= 0x80)
            return Fail(kExitDataErr, "cannot send " + LocalText(path) +
                                          " under its own name: the server's texts are ISO 8859-1 and the name is "
                                          "not plain ASCII; rename the file (or give --name where the command has it)");
    return 0;
}

// 0 when a file can be made at `path`: not a directory, in a directory we
// may write to (the library writes a temporary beside it).  Else
// kExitCantCreate after saying why.
int CheckWritable(const std::string &path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return Fail(kExitCantCreate, LocalText(path) + " is a directory");
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const char *why = nullptr;
    if (stat(dir.c_str(), &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
        why = "not in a directory";
    else if (access(dir.c_str(), W_OK | X_OK) != 0)
        why = std::strerror(errno);
    if (why)
        return Fail(kExitCantCreate, "cannot create " + LocalText(path) + ": " + why);
    return 0;
}

// The size of the regular file at `path`, 0 when there is none.
long long SizeOf(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : 0;
}

// A DIME download into `to`: the library answers QV_OK only once the file is
// there, whole.  0 with the size in `bytes`, or an exit status after saying why.
template <typename Call>
int Download(QVSessionHandle s, const std::string &what, const std::string &to, long long &bytes, Call call)
{
    const QVResult r = Transfer(s, "download " + BaseName(to), call);
    if (r != QV_OK)
        return Report(what.c_str(), r);
    bytes = SizeOf(to);
    return 0;
}

// The rest of the file open as `fd` on stdout, a piece at a time: as it is
// (a line feed added when it does not end with one), or as the body of a JSON
// string.  Stops early when qv2 is interrupted.  0, or an exit status after
// saying why.
int CopyToStdout(int fd, bool json)
{
    std::vector<char> buffer(256 * 1024);
    std::string escaped;
    char last = '\n';
    bool any = false;
    for (;;) {
        if (TransferInterrupt::Interrupted())
            return 0; // WithSession says so
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Fail(kExitNoInput, std::string("cannot read the download back: ") + std::strerror(errno));
        if (n == 0)
            break;
        const size_t got = static_cast<size_t>(n);
        if (json) {
            escaped.clear();
            AppendJsonEscaped(buffer.data(), got, escaped);
            std::fwrite(escaped.data(), 1, escaped.size(), stdout);
        } else {
            std::fwrite(buffer.data(), 1, got, stdout);
        }
        any = true;
        last = buffer[got - 1];
        if (std::ferror(stdout))
            break;
    }
    if (!json && any && last != '\n')
        std::fputc('\n', stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        return Fail(kExitCantCreate, std::string("cannot write to standard output: ") + std::strerror(errno));
    return 0;
}

// A download into a private temporary directory, then written to stdout (or
// as JSON under `key`) as it is read back, so that memory stays flat however
// large it is.  The file is removed before it is read: nothing is left behind
// however qv2 ends.
template <typename Call>
int DownloadToStdout(const Context &ctx, QVSessionHandle s, const std::string &what, const std::string &jobId,
                     const char *key, Call call)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv2-XXXXXX";
    if (!mkdtemp(&dir[0]))
        return Fail(kExitCantCreate, std::string("cannot make a temporary directory: ") + std::strerror(errno));
    const std::string file = dir + "/" + key;
    int fd = -1;
    int rc;
    {
        // Until the file is gone, a repeated signal must not end qv2.
        const TransferInterrupt::Busy busy;
        long long bytes = 0;
        rc = Download(s, what, file, bytes, [&] { return call(file); });
        if (rc == 0 && (fd = open(file.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
            rc = Fail(kExitNoInput, "cannot read " + LocalText(file) + ": " + std::strerror(errno));
        unlink(file.c_str());
        rmdir(dir.c_str());
    }
    if (rc)
        return rc;
    if (ctx.global.json)
        std::fputs(("{" + JsonString("jobId") + ": " + JsonString(jobId) + ", " + JsonString(key) + ": \"").c_str(),
                   stdout);
    rc = CopyToStdout(fd, ctx.global.json);
    close(fd);
    // Cut short, the string stays open: nothing reads it as the whole.
    if (ctx.global.json && rc == 0 && !TransferInterrupt::Interrupted())
        std::fputs("\"}\n", stdout);
    return rc;
}

// ---- shared pieces --------------------------------------------------------------

struct FileType {
    const char *name;
    int code;
};
const FileType kFileTypes[] = {{"informative", 0}, {"executable", 1}, {"none", -1}};

const char *FileTypeName(int code)
{
    for (const FileType &t : kFileTypes)
        if (t.code == code)
            return t.name;
    return "?";
}

const char *OverrideMeaning(int value)
{
    switch (value) {
    case 0: return "default";
    case 1: return "hold";
    case 2: return "print";
    default: return "unknown";
    }
}

// The --to value, checked.  False after a message.
bool Destination(const Context &ctx, const Parsed &p, const std::string *&to, int &exitStatus)
{
    to = p.Value("to");
    if (!to)
        return true;
    if (to->empty()) {
        exitStatus = UsageError(ctx, "--to needs a file name");
        return false;
    }
    return (exitStatus = CheckWritable(*to)) == 0;
}

void PrintSaved(const Context &ctx, const char *idKey, const std::string &id, const std::string &to, long long bytes,
                const int *override)
{
    if (ctx.global.json) {
        JsonObject o;
        o.Text(idKey, id).Raw("file", JsonUtf8(to)).Int("bytes", static_cast<long>(bytes));
        if (override)
            o.Int("override", *override).Text("overrideMeaning", OverrideMeaning(*override));
        std::puts(o.Str().c_str());
        return;
    }
    std::printf("saved %s (%lld bytes)\n", LocalText(to).c_str(), bytes);
    if (override)
        std::printf("override: %d (%s)\n", *override, OverrideMeaning(*override));
}

std::string AbsolutePath(const std::string &path)
{
    if (!path.empty() && path[0] == '/')
        return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return path;
    return std::string(cwd) + "/" + path;
}

} // namespace

QVResult WithProgress(QVSessionHandle s, const std::vector<std::string> &labels, const std::function<QVResult()> &call)
{
    return Transfer(s, labels, call);
}

std::string UploadLabel(const std::string &path)
{
    return "upload " + BaseName(path);
}

int CheckUploadableFile(const std::string &path)
{
    return CheckUploadable(path);
}

// ---- the commands -------------------------------------------------------------------

int RunJobAddFile(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    const std::string &path = p.positional[1];
    int type = 0;
    if (const std::string *name = p.Value("type")) {
        const FileType *found = nullptr;
        for (const FileType &t : kFileTypes)
            if (*name == t.name)
                found = &t;
        if (!found)
            return UsageError(ctx, "unknown --type " + *name + " (informative, executable or none)");
        type = found->code;
    }
    const std::string *name = p.Value("name");
    const bool upload = p.Has("upload");
    if (upload) {
        if (int rc = CheckUploadable(path))
            return rc;
        if (name && !name->empty() && type != 0)
            Note("a file uploaded under --name is added as informative");
    }
    return WithSession(ctx, [&](QVSessionHandle s) {
        int reserved = 0; // the exports check that this pointer is not null; it is not used
        QVResult r;
        if (!upload)
            r = QVAddFilesToQuarveJobEx(s, id.c_str(), path.c_str(), name ? name->c_str() : nullptr, type, &reserved);
        else if (name)
            r = Transfer(s, "upload " + DisplayText(name->c_str()), [&] {
                return QVAddFilesToQuarveJob_DIMEEx(s, id.c_str(), path.c_str(), name->c_str(), type);
            });
        else
            r = Transfer(s, "upload " + BaseName(path),
                         [&] { return QVAddFilesToQuarveJob_DIME(s, id.c_str(), path.c_str(), type, &reserved); });
        if (r != QV_OK)
            return Report(("job add-file " + id).c_str(), r);
        if (ctx.global.json)
            std::puts(JsonObject()
                          .Text("jobId", id)
                          .Raw("file", upload ? JsonUtf8(path) : JsonString(path))
                          .Text("name", name ? name->c_str() : nullptr)
                          .Text("type", FileTypeName(type))
                          .Bool("upload", upload)
                          .Text("result", QVResultName(r))
                          .Str()
                          .c_str());
        else
            Confirm("added " + (upload ? LocalText(path) : DisplayText(path.c_str())) + " to " +
                        DisplayText(id.c_str()),
                    r);
        return 0;
    });
}

int RunJobOutput(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    const bool dime = p.Has("dime"), ex = p.Has("ex");
    const std::string *to = nullptr;
    int rc = 0;
    if (!p.Has("to") && (dime || ex))
        return UsageError(ctx, "--dime and --ex go with --to FILE");
    if (ex && !dime)
        return UsageError(ctx, "--ex goes with --dime (without --dime the override is always shown)");
    if (!Destination(ctx, p, to, rc))
        return rc;
    const std::string what = "job output " + id;
    return WithSession(ctx, [&](QVSessionHandle s) {
        if (!to) {
            char path[QV_SERVER_PATH_SIZE] = "";
            const QVResult r = QVGetJobOutputFile(s, id.c_str(), path);
            if (r != QV_OK)
                return Report(what.c_str(), r);
            if (ctx.global.json)
                std::puts(JsonObject().Text("jobId", id).Text("path", path).Str().c_str());
            else
                std::puts(DisplayText(path).c_str());
            return 0;
        }
        int override = 0;
        long long bytes = 0;
        if (!dime) {
            const QVResult r = Transfer(s, "copy " + BaseName(*to),
                                        [&] { return QVGetJobOutputFileEx(s, id.c_str(), to->c_str(), &override); });
            if (r != QV_OK)
                return Report(what.c_str(), r);
            PrintSaved(ctx, "jobId", id, *to, SizeOf(*to), &override);
            return 0;
        }
        const int status =
            ex ? Download(s, what, *to, bytes,
                          [&] { return QVGetJobOutputFile_DIMEEx(s, id.c_str(), to->c_str(), &override); })
               : Download(s, what, *to, bytes, [&] { return QVGetJobOutputFile_DIME(s, id.c_str(), to->c_str()); });
        if (status == 0)
            PrintSaved(ctx, "jobId", id, *to, bytes, ex ? &override : nullptr);
        return status;
    });
}

int RunWorkflowData(Context &ctx, const Parsed &p)
{
    const std::string &name = p.positional[0];
    const std::string *to = nullptr;
    int rc = 0;
    if (!p.Has("to"))
        return UsageError(ctx, "--to FILE is required");
    if (!Destination(ctx, p, to, rc))
        return rc;
    return WithSession(ctx, [&](QVSessionHandle s) {
        long long bytes = 0;
        const int status = Download(s, "workflow data " + name, *to, bytes,
                                    [&] { return QVGetModulesForWorkflow_DIME(s, name.c_str(), to->c_str()); });
        if (status == 0)
            PrintSaved(ctx, "workflow", name, *to, bytes, nullptr);
        return status;
    });
}

int RunJobWebData(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    const std::string *set = p.Value("set");
    const bool upload = p.Has("upload");
    if (set && p.Has("to"))
        return UsageError(ctx, "choose one of --to and --set");
    if (upload && !set)
        return UsageError(ctx, "--upload goes with --set FILE");
    if (set && set->empty())
        return UsageError(ctx, "--set needs a file name");
    const std::string *to = nullptr;
    int rc = 0;
    if (!Destination(ctx, p, to, rc))
        return rc;
    std::string setPath;
    if (set) {
        if (upload) {
            if ((rc = CheckUploadable(*set)) != 0)
                return rc;
            setPath = *set;
        } else {
            // The server opens this path; the library wants it here as well.
            struct stat st {};
            if (stat(set->c_str(), &st) != 0)
                return Fail(kExitNoInput, "cannot find " + LocalText(*set) + ": " + std::strerror(errno));
            setPath = AbsolutePath(*set);
        }
    }
    const std::string what = "job webdata " + id;
    return WithSession(ctx, [&](QVSessionHandle s) {
        if (set) {
            const QVResult r =
                upload ? Transfer(s, "upload " + BaseName(setPath),
                                  [&] { return QVSetWorkflowDataForJob_DIME(s, id.c_str(), setPath.c_str()); })
                       : QVSetWorkflowDataForJob(s, id.c_str(), setPath.c_str());
            if (r != QV_OK)
                return Report(what.c_str(), r);
            if (ctx.global.json)
                std::puts(JsonObject()
                              .Text("jobId", id)
                              .Text("action", "set webdata")
                              .Raw("file", JsonUtf8(setPath))
                              .Bool("upload", upload)
                              .Text("result", QVResultName(r))
                              .Str()
                              .c_str());
            else
                ConfirmAnswered("set the webdata of " + DisplayText(id.c_str()), r); // result not read
            return 0;
        }
        if (!to)
            return DownloadToStdout(ctx, s, what, id, "webdata", [&](const std::string &file) {
                return QVGetWorkflowDataForJob_DIME(s, id.c_str(), file.c_str());
            });
        long long bytes = 0;
        const int status =
            Download(s, what, *to, bytes, [&] { return QVGetWorkflowDataForJob_DIME(s, id.c_str(), to->c_str()); });
        if (status == 0)
            PrintSaved(ctx, "jobId", id, *to, bytes, nullptr);
        return status;
    });
}

int RunJobAttachWorkflow(Context &ctx, const Parsed &p)
{
    const std::string &id = p.positional[0];
    const std::string &workflow = p.positional[1];
    return WithSession(ctx, [&](QVSessionHandle s) {
        const QVResult r = QVAddWorkflowToJob(s, workflow.c_str(), id.c_str());
        if (r != QV_OK)
            return Report(("job attach-workflow " + id).c_str(), r);
        if (ctx.global.json)
            std::puts(JsonObject()
                          .Text("jobId", id)
                          .Text("action", "attach workflow")
                          .Text("workflow", workflow)
                          .Text("result", QVResultName(r))
                          .Str()
                          .c_str());
        else
            Confirm("attached the workflow " + DisplayText(workflow.c_str()) + " to " + DisplayText(id.c_str()), r);
        return 0;
    });
}

} // namespace qv2cli
