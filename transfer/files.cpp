#include "transfer/files.h"

#include "transfer/progress.h"

#include "platform/files.h"

#include <cstdio>
#include <vector>

namespace qv {

bool ReplacingFile::Open()
{
    Discard();
    failed_ = false;
    if (destination_.empty())
        return false;
    // A short fixed name: the destination's own may already be as long as a name can be.
    file_ = platform::CreateUniqueFile(platform::DirectoryOf(destination_), ".qv2-part-", temp_);
    return file_ != nullptr;
}

bool ReplacingFile::Write(const void *data, size_t size)
{
    if (failed_ || !file_)
        return false;
    if (size && std::fwrite(data, 1, size, file_) != size)
        failed_ = true;
    return !failed_;
}

bool ReplacingFile::Close()
{
    if (file_) {
        // The finished file looks like one created normally, within the limit.
        if (std::fflush(file_) != 0 || !platform::SetCreatedFileMode(file_, modeLimit_))
            failed_ = true;
        if (std::fclose(file_) != 0)
            failed_ = true;
        file_ = nullptr;
    }
    return !failed_ && !temp_.empty();
}

bool ReplacingFile::Commit()
{
    if (!Close() || !platform::RenameReplacing(temp_.c_str(), destination_.c_str())) {
        Discard();
        return false;
    }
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

bool CopyFileReplacing(const char *source, const char *destination, ProgressMeter *meter)
{
    if (!source || !*source || !destination || !*destination)
        return false;
    long long size = 0;
    unsigned mode = 0;
    std::FILE *in = platform::OpenRegularFile(source, size, &mode);
    if (!in)
        return false;
    ReplacingFile out(destination, mode);
    bool ok = out.Open();
    if (ok && meter)
        meter->Begin(size);
    std::vector<char> buffer(ok ? 256 * 1024 : 0);
    std::setvbuf(in, nullptr, _IONBF, 0); // read straight into the large buffer
    while (ok) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n == 0) {
            ok = !std::ferror(in);
            break;
        }
        ok = out.Write(buffer.data(), static_cast<size_t>(n));
        if (meter) {
            meter->Advance(static_cast<size_t>(n));
            // A copy stops like a download when the session's transfers are cancelled.
            ok = ok && !meter->Cancelled();
        }
    }
    std::fclose(in);
    if (meter)
        meter->End();
    return ok && out.Commit();
}

} // namespace qv
