// Sending a local file to the server: the upload operations, the staging
// names and the account of the upload service.
#ifndef QV2_TRANSFER_UPLOAD_H
#define QV2_TRANSFER_UPLOAD_H

#include "transfer/progress.h"

#include <string>

struct soap;
struct QVSession;
struct qv2__base64Binary;

namespace qv {

class Call;

// A fresh name for a staging folder: a new UUID as its first 32-bit field,
// its two 16-bit fields and its eight last bytes, each in uppercase hex
// without leading zeros or separators ("%X" eleven times).
std::string MakeStagingName();
std::string FormatStagingName(const unsigned char (&uuid)[16]);

constexpr int kUploadServicePort = 18083;

// The upload service beside the server of `endpointUrl`: the URL without its
// scheme, up to and with its last colon, then the upload port
// ("https://host:18082" gives "host:18083").
std::string UploadServiceAddress(const std::string &endpointUrl);
// The same, with the session's override (QVSetUploadService) applied.
std::string UploadServiceAddress(QVSession &session);

struct UploadAccount {
    std::string user;
    std::string password;
};
// A copy of the process-wide account (QVSetUploadAccount).
UploadAccount CurrentUploadAccount();

enum class UploadStatus {
    kSent,       // the server answered; see the returned path
    kNotOpened,  // the local file cannot be sent; nothing went out
    kCallFailed, // the call failed (also: the file changed size while it was sent); see Call::Failed
};

// The two upload operations share one form: (name, jobid, file) -> filePath.
using UploadOperation = int (*)(struct soap *, const char *, const char *, char *name, char *jobid,
                                const ::qv2__base64Binary &file, char **filePath);

struct UploadOutcome {
    UploadStatus status = UploadStatus::kNotOpened;
    bool hasPath = false; // the answer named a path (perhaps empty)
    std::string serverPath;
    std::string problem; // kNotOpened: why ("open /d/a.pdf: No such file or directory")
};

// Streams `localPath` with `op` through `call` (its context, to its
// session's endpoint) under `name` for `jobId`; the file is closed and the
// context's hooks put back on every path.
UploadOutcome UploadFile(Call &call, UploadOperation op, const char *name, const char *jobId, const char *localPath,
                         const ProgressTarget &progress);

// DimeFileUpload (no session) of `localPath` under its upload base name into
// a fresh staging folder of the call's server.
UploadOutcome UploadToStaging(Call &call, const char *localPath, const ProgressTarget &progress);

} // namespace qv

#endif
