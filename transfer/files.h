// Local files written as a whole or not at all.
#ifndef QV2_TRANSFER_FILES_H
#define QV2_TRANSFER_FILES_H

#include <cstddef>
#include <cstdio>
#include <string>

namespace qv {

class ProgressMeter;

// A file written under a temporary name beside its destination (same
// directory, so the final rename cannot cross file systems; unique name; mode
// 0600 until it is complete; either separator on Windows), which replaces
// the destination only on Commit, in one step on every system.
// Anything not committed is removed.  The finished file gets the mode of a
// file created normally (0666 less the umask), and no permission bit that
// `modeLimit` lacks: a copy is never more open than its source.
// Problem() says what failed first, with the system's reason.
class ReplacingFile {
public:
    explicit ReplacingFile(const char *destination, unsigned modeLimit = 0777)
        : destination_(destination ? destination : ""), modeLimit_(modeLimit & 0777)
    {
    }
    ~ReplacingFile() { Discard(); }
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    bool Open(); // false when the temporary cannot be created
    bool IsOpen() const { return file_ != nullptr; }
    // False once anything failed; later writes are dropped, Commit refuses.
    bool Write(const void *data, size_t size);
    bool Close();  // ends writing; the file waits for Commit
    bool Commit(); // renames over the destination (closing first)
    void Discard();
    // The first failure ("write /d/out.pdf: No space left on device"); "" when none.
    const std::string &Problem() const { return problem_; }

private:
    bool fail(const char *step, int error);

    std::string destination_;
    std::string temp_;
    unsigned modeLimit_;
    std::FILE *file_ = nullptr;
    bool failed_ = false;
    std::string problem_;
};

// Copies `source` to `destination`, replacing it; a streaming copy through a
// ReplacingFile, which takes no permission the source does not have.  False,
// and the destination untouched, on any failure, and when `meter`'s transfer
// is cancelled (QVCancelTransfer); `why`, when given, then says what failed.
bool CopyFileReplacing(const char *source, const char *destination, ProgressMeter *meter, std::string *why = nullptr);

} // namespace qv

#endif
