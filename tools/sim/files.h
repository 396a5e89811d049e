// The simulator's files on disk: the staging directory uploads land in, the
// output directory processed jobs write to, and the helpers that keep
// client-named paths inside them.  No SOAP here.
#ifndef QV2_SIM_FILES_H
#define QV2_SIM_FILES_H

#include "tools/common/xml.h"
#include "tools/sim/store.h"

#include <mutex>
#include <string>

namespace qvsim {

// The last part of a client's file name (after the last / or \); false for
// "", "." and "..", which would not name a file inside a directory.
bool SafeFileName(const std::string &raw, std::string *out);

// A staging folder (job id or staging name) used as one directory level:
// not empty, no / or \, no leading dot (".", ".." and our own ".incoming").
bool SafeFolderName(const std::string &raw);

// `raw` with every byte outside [A-Za-z0-9._-] and a leading dot made "_".
std::string FileNamePart(const std::string &raw);

// The extension of a file name ("b.pdf" -> ".pdf"); "" when there is none
// or it is not a plain short one.
std::string Extension(const std::string &name);

// Text escaped for an XML attribute value or content.
using qv2tools::XmlEscape;

class FileArea {
public:
    FileArea() = default;
    ~FileArea();
    FileArea(const FileArea &) = delete;
    FileArea &operator=(const FileArea &) = delete;

    // Uses the directories given (made now if missing); for those left empty,
    // fresh ones under $TMPDIR are made on first use and removed by the
    // destructor, so a simulator that never touches a file leaves nothing.
    bool Setup(const std::string &staging, const std::string &output, std::string *error);

    // Absolute, without a trailing /; "" when a fresh directory cannot be made.
    std::string Staging() const;
    std::string Output() const;
    std::string IncomingDir() const; // partial uploads

    // The absolute path of a client-named file when it lies directly in the
    // output directory or below it, else "".  Makes no directory.
    std::string InsideOutput(const std::string &path) const;

private:
    bool ready() const; // makes the fresh directories once; lock_ held

    mutable std::mutex lock_;
    mutable std::string staging_, output_; // fresh ones are filled in on first use
    bool freshStaging_ = false, freshOutput_ = false;
    std::string tmpBase_;
    mutable bool made_ = false, failed_ = false;
    mutable std::string freshRoot_; // what the destructor removes
};

// Makes `dir` (one level) unless it is a directory already; a symbolic link is refused.
bool MakeDirectory(const std::string &dir, std::string *error);

// Copies `from` to `to` through a temporary beside `to`, a buffer at a time.
bool CopyFile(const std::string &from, const std::string &to, std::string *error);

// Writes `content` to `to` through a temporary beside it.
bool WriteFile(const std::string &to, const std::string &content, std::string *error);

// The size of a regular file here, -1 when there is none.
long long RegularFileSize(const std::string &path);

// Makes the output of `job` in `outputDir`: a copy of its first file when
// that is here, else a short generated text.  The path in *path.
bool MakeJobOutput(const Job &job, const std::string &outputDir, std::string *path, std::string *error);

// Generated web data: a small XML document naming the modules.
std::string WorkflowWebData(const Workflow &workflow);
std::string JobWebData(const Job &job, const Workflow *workflow);

} // namespace qvsim

#endif
