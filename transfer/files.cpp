/*
 * Writes a file under a temporary name and renames it over the destination once every step has
 * succeeded; the copy function sends a local file down the same path. Open, Write, Close and
 * Commit run in that order on shared state: the stream, the temporary name, a failed flag and the
 * first problem text. Once the flag is set, Write refuses data and Commit ends in Discard, which
 * removes the temporary.
 */
#include "transfer/files.h"

#include "transfer/progress.h"

#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <vector>

namespace qv {

// The first failure is the one worth telling; the ones it caused are not.
bool ReplacingFile::fail(const char *step, int error)
{
    if (problem_.empty())
        problem_ = std::string(step) + " " + destination_ + ": " + platform::ErrorText(error);
    failed_ = true;
    // The constant false lets callers record a failure and pass it on in one expression, as in `ok
    // || fail(...)`.
    return false;
}

bool ReplacingFile::Open()
{
    // Any earlier temporary must go first: temp_ is about to be reused, and its old file would
    // stay behind.
    Discard();
    failed_ = false;
    problem_.clear();
    if (destination_.empty()) {
        problem_ = "no file name to write to";
        // failed_ stays false here, yet Write and Close still refuse, because file_ is null and
        // temp_ is empty.
        return false;
    }
    // A short fixed name: the destination's own may already be as long as a name can be.
    file_ = platform::CreateUniqueFile(platform::DirectoryOf(destination_), ".qv2-part-", temp_);
    return file_ != nullptr || fail("create a file beside", errno);
}

bool ReplacingFile::Write(const void *data, size_t size)
{
    if (failed_ || !file_)
        return false;
    if (size && std::fwrite(data, 1, size, file_) != size)
        fail("write", errno);
    return !failed_;
}

bool ReplacingFile::Close()
{
    if (file_) {
        // The finished file looks like one created normally, within the limit.
        if (std::fflush(file_) != 0)
            fail("write", errno);
        else if (!platform::SetCreatedFileMode(file_, modeLimit_))
            fail("set the permissions of", errno);
        // The stream is closed even when the flush failed, so the handle is not leaked, and an
        // error that shows up only at closing still counts.
        if (std::fclose(file_) != 0)
            fail("write", errno);
        file_ = nullptr;
    }
    if (temp_.empty() && problem_.empty())
        problem_ = "no file was created for " + destination_;
    return !failed_ && !temp_.empty();
}

bool ReplacingFile::Commit()
{
    // fail() returns false, so `!fail(...)` is always true; it sits in the condition to record
    // errno before Discard can change it.
    if (!Close() || (!platform::RenameReplacing(temp_.c_str(), destination_.c_str()) && !fail("replace", errno))) {
        Discard();
        return false;
    }
    // The name is given up after the rename; otherwise the destructor's Discard would still try to
    // remove it.
    temp_.clear();
    return true;
}

void ReplacingFile::Discard()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        platform::RemoveFile(temp_.c_str());
        temp_.clear();
    }
}

bool CopyFileReplacing(const char *source, const char *destination, ProgressMeter *meter, std::string *why)
{
    std::string ignored;
    std::string &problem = why ? *why : ignored;
    if (!source || !*source || !destination || !*destination) {
        problem = "no file to copy, or no place to copy it to";
        return false;
    }
    long long size = 0;
    unsigned mode = 0;
    std::FILE *in = platform::OpenRegularFile(source, size, &mode);
    if (!in) {
        problem = "open " + std::string(source) + ": " + platform::ErrorText(errno);
        return false;
    }
    ReplacingFile out(destination, mode);
    bool ok = out.Open();
    if (ok && meter)
        meter->Begin(size);
    std::vector<char> buffer(ok ? 256 * 1024 : 0);
    std::setvbuf(in, nullptr, _IONBF, 0); // read straight into the large buffer
    while (ok) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0) {
            // A count of 0 means either the end of the file or a read error, and only ferror tells
            // them apart.
            ok = !std::ferror(in);
            if (!ok)
                problem = "read " + std::string(source) + ": " + platform::ErrorText(errno);
            break;
        }
        ok = out.Write(buffer.data(), static_cast<size_t>(n));
        if (meter) {
            meter->Advance(static_cast<size_t>(n));
            // A copy stops like a download when the session's transfers are cancelled.
            if (ok && meter->Cancelled()) {
                problem = "the copy to " + std::string(destination) + " was cancelled";
                ok = false;
            }
        }
    }
    std::fclose(in);
    // The final report comes before the rename, so the callback also gets it when the copy failed
    // partway.
    if (meter)
        meter->End();
    if (ok && out.Commit())
        return true;
    if (problem.empty())
        problem = out.Problem();
    return false;
}

} // namespace qv
