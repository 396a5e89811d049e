/*
 * Turns client-given names into paths and puts files on disk. Names are reduced to one plain path
 * part before they are joined to a directory, and file contents go through openTemporary and
 * finish, so a reader finds the old file or the complete new one, not a half-written one.
 * FileArea::Setup takes no lock and has to finish before other threads ask for directories; those
 * it was not given are made by ready() on the first request and removed by the destructor.
 * Functions with an error argument fill it when they return false.
 */
#include "tools/sim/files.h"
#include "tools/common/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

namespace qvsim {
namespace {

constexpr size_t kCopyBuffer = 256 * 1024;

// Reads errno, so it has to run before a cleanup call such as close can overwrite it.
std::string errnoText(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

// "a.pdf" gives ".", "/a.pdf" gives "/" and "/out/a.pdf" gives "/out", so the result can be opened
// as a directory in each case.
std::string dirOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string &path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Resolves links and "..", which needs an existing directory. On failure the result is empty and
// errno is still that of realpath, which Setup reports.
std::string realDir(const std::string &dir)
{
    char *real = ::realpath(dir.c_str(), nullptr);
    if (!real)
        return std::string();
    std::string out = real;
    std::free(real);
    return out;
}

// A temporary beside `to`, for a rename into place when it is complete.
int openTemporary(const std::string &to, std::string *temp)
{
    *temp = dirOf(to) + "/.part-" + FileNamePart(baseOf(to)).substr(0, 100) + "-XXXXXX";
    // mkostemp overwrites the six X in place, hence the writable buffer. With the name cut to 100
    // bytes the whole is at most 6 + 100 + 7 = 113 bytes, well below the usual limit of 255.
    const int fd = ::mkostemp(&(*temp)[0], O_CLOEXEC);
    // mkostemp creates the file readable by its owner only; the finished file should be readable
    // by others too.
    if (fd >= 0)
        ::fchmod(fd, 0644);
    return fd;
}

// Takes over the descriptor and the temporary: afterwards the one is closed and the other renamed
// or unlinked. `ok` says whether the writing before went well.
bool finish(int fd, const std::string &temp, const std::string &to, bool ok, std::string *error)
{
    // close stands first in the condition so that it runs even after a failed write; its own error
    // counts only when there is no earlier message to keep.
    if (::close(fd) != 0 && ok) {
        ok = false;
        *error = errnoText("cannot write " + to);
    }
    if (ok && ::rename(temp.c_str(), to.c_str()) != 0) {
        ok = false;
        *error = errnoText("cannot store " + to);
    }
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

std::string modulesXml(const std::vector<std::string> &modules)
{
    std::string xml;
    for (size_t i = 0; i < modules.size(); ++i)
        xml += "  <Module index=\"" + std::to_string(i) + "\" name=\"" + XmlEscape(modules[i]) + "\"/>\n";
    return xml;
}

} // namespace

bool SafeFileName(const std::string &raw, std::string *out)
{
    const auto cut = raw.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? raw : raw.substr(cut + 1);
    // "docs\a.pdf" has become "a.pdf" here, while "docs/" leaves nothing and is refused. A NUL
    // byte would cut the name short once it is passed on through c_str().
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos)
        return false;
    *out = name;
    return true;
}

bool SafeFolderName(const std::string &raw)
{
    // The length 3 makes the NUL byte part of the set; without it the literal would end there and
    // only the slashes would be looked for.
    return !raw.empty() && raw[0] != '.' && raw.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Works byte by byte and keeps the length: "a b/c.pdf" becomes "a_b_c.pdf", and a two-byte UTF-8
// letter becomes "__". An empty name becomes "_", so out[0] exists below.
std::string FileNamePart(const std::string &raw)
{
    std::string out = raw.empty() ? "_" : raw;
    for (char &c : out) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '-';
        if (!plain)
            c = '_';
    }
    if (out[0] == '.')
        out[0] = '_';
    return out;
}

std::string Extension(const std::string &name)
{
    const auto dot = name.find_last_of('.');
    // The difference counts the dot, so 1 to 15 characters may follow it. "a." has none, and
    // ".profile" is a name, not an extension.
    if (dot == std::string::npos || dot == 0 || name.size() - dot < 2 || name.size() - dot > 16)
        return std::string();
    for (size_t i = dot + 1; i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return std::string();
    }
    return name.substr(dot);
}

// ---- the directories ----------------------------------------------------------------

FileArea::~FileArea()
{
    // Set only by ready(), so directories given to Setup are not removed. The error_code form
    // keeps a failed removal from throwing out of the destructor.
    if (!freshRoot_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(freshRoot_, ignored);
    }
}

bool MakeDirectory(const std::string &dir, std::string *error)
{
    // Trying mkdir first and looking only after EEXIST also accepts a directory that another
    // process makes at the same moment.
    if (::mkdir(dir.c_str(), 0755) == 0)
        return true;
    struct stat st;
    if (errno == EEXIST && ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    *error = errno == EEXIST ? dir + " is not a directory" : errnoText("cannot make " + dir);
    return false;
}

bool FileArea::Setup(const std::string &staging, const std::string &output, std::string *error)
{
    // An empty name only marks the directory as fresh and leaves the making to ready(). A given
    // one is stored resolved, the form InsideOutput compares with.
    auto take = [&](const std::string &given, bool *fresh, std::string *out) {
        *fresh = given.empty();
        if (*fresh)
            return true;
        if (!MakeDirectory(given, error))
            return false;
        *out = realDir(given);
        if (out->empty()) {
            *error = errnoText("cannot resolve " + given);
            return false;
        }
        return true;
    };
    const char *tmp = std::getenv("TMPDIR");
    tmpBase_ = tmp && *tmp ? tmp : "/tmp";
    return take(staging, &freshStaging_, &staging_) && take(output, &freshOutput_, &output_) &&
           (freshStaging_ || MakeDirectory(staging_ + "/.incoming", error));
}

bool FileArea::ready() const
{
    // The making is tried once: a failure is remembered and then empties both getters, even for a
    // directory that was given.
    if (made_ || failed_ || (!freshStaging_ && !freshOutput_))
        return !failed_;
    std::string templ = tmpBase_ + "/qv2-sim-XXXXXX";
    std::string error;
    if (!::mkdtemp(&templ[0])) {
        failed_ = true;
        return false;
    }
    // The temporary base may itself be a link, so the root is resolved to match the resolved paths
    // in InsideOutput.
    freshRoot_ = realDir(templ);
    if (freshRoot_.empty())
        freshRoot_ = templ;
    auto make = [&](bool fresh, const char *name, std::string *out) {
        if (!fresh)
            return true;
        *out = freshRoot_ + "/" + name;
        return MakeDirectory(*out, &error);
    };
    // Stops at the first failure; freshRoot_ is set already, so the destructor still removes what
    // was made.
    failed_ = !make(freshStaging_, "staging", &staging_) || !make(freshOutput_, "output", &output_) ||
              (freshStaging_ && !MakeDirectory(staging_ + "/.incoming", &error));
    made_ = true;
    return !failed_;
}

std::string FileArea::Staging() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return ready() ? staging_ : std::string();
}

std::string FileArea::Output() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return ready() ? output_ : std::string();
}

std::string FileArea::IncomingDir() const
{
    // Staging() takes lock_ itself; locking here as well would deadlock, as the mutex is not
    // recursive.
    const std::string staging = Staging();
    return staging.empty() ? staging : staging + "/.incoming";
}

std::string FileArea::InsideOutput(const std::string &path) const
{
    std::string output;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (freshOutput_ && !made_)
            return std::string(); // nothing is inside a directory that is not there yet
        output = failed_ ? std::string() : output_;
    }
    std::string base;
    // The comparison with baseOf refuses a backslash in the last part: for "/out/a\b.pdf"
    // SafeFileName gives "b.pdf", which is not the file the path names.
    if (output.empty() || path.empty() || path[0] != '/' || !SafeFileName(path, &base) || base != baseOf(path))
        return std::string();
    const std::string dir = realDir(dirOf(path));
    // The added slash makes the match end at a whole directory name: with output "/out", the first
    // five characters of "/out2" differ from "/out/".
    if (dir.empty() || (dir != output && dir.compare(0, output.size() + 1, output + "/") != 0))
        return std::string();
    return dir + "/" + base;
}

// ---- copies ---------------------------------------------------------------------------

bool CopyFile(const std::string &from, const std::string &to, std::string *error)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = errnoText("cannot read " + from);
        return false;
    }
    std::string temp;
    const int out = openTemporary(to, &temp);
    if (out < 0) {
        *error = errnoText("cannot write beside " + to);
        ::close(in);
        return false;
    }
    std::vector<char> buf(kCopyBuffer);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ok = false;
            *error = errnoText("cannot read " + from);
            // Leaves the loop instead of returning, so that both descriptors are closed and finish
            // removes the temporary.
            break;
        }
        if (n == 0)
            break;
        if (!qv2tools::WriteAll(out, buf.data(), static_cast<size_t>(n))) {
            ok = false;
            *error = errnoText("cannot write " + to);
            break;
        }
    }
    ::close(in);
    return finish(out, temp, to, ok, error);
}

bool WriteFile(const std::string &to, const std::string &content, std::string *error)
{
    std::string temp;
    const int out = openTemporary(to, &temp);
    if (out < 0) {
        *error = errnoText("cannot write beside " + to);
        return false;
    }
    const bool ok = qv2tools::WriteAll(out, content.data(), content.size());
    if (!ok)
        *error = errnoText("cannot write " + to);
    return finish(out, temp, to, ok, error);
}

// Follows symbolic links. An empty file gives 0, so callers have to test for >= 0 to find out
// whether the file exists.
long long RegularFileSize(const std::string &path)
{
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<long long>(st.st_size);
}

bool MakeJobOutput(const Job &job, const std::string &outputDir, std::string *path, std::string *error)
{
    // The name depends on the job id and extension: id "J 1" with first file "a.pdf" gives
    // "J_1-output.pdf", and a second run replaces it.
    const std::string stem = outputDir + "/" + FileNamePart(job.id) + "-output";
    if (!job.files.empty() && RegularFileSize(job.files[0].path) >= 0) {
        const FileEntry &first = job.files[0];
        std::string shown;
        // With the whole path as fallback, a dot in a directory name does no harm: Extension
        // refuses a slash after the last dot.
        if (!SafeFileName(first.name.empty() ? first.path : first.name, &shown))
            shown = first.path;
        *path = stem + Extension(shown);
        return CopyFile(first.path, *path, error);
    }
    std::string text = "qv2-sim output of job " + job.id + " (" + job.name + ")\n";
    text += job.files.empty() ? "no input file\n" : "first input file " + job.files[0].path + " is not on this host\n";
    text += "made " + NowText() + "\n";
    *path = stem + ".txt";
    return WriteFile(*path, text, error);
}

std::string WorkflowWebData(const Workflow &workflow)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<WebData workflow=\"" + XmlEscape(workflow.name) +
           "\" hotfolder=\"" + XmlEscape(workflow.hotfolder) + "\">\n" + modulesXml(workflow.modules) + "</WebData>\n";
}

std::string JobWebData(const Job &job, const Workflow *workflow)
{
    std::vector<std::string> modules;
    if (workflow)
        modules = workflow->modules;
    // Without a workflow, or with one that lists no modules, the job's audit entries supply the
    // names, in their order and with repeats.
    if (modules.empty())
        for (const AuditEntry &a : job.audit)
            modules.push_back(a.moduleName);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<WebData job=\"" + XmlEscape(job.id) + "\" workflow=\"" +
           XmlEscape(job.workflow) + "\" hotfolder=\"" + XmlEscape(job.hotfolder) + "\">\n" + modulesXml(modules) +
           "</WebData>\n";
}

} // namespace qvsim
