// Files as DIME attachments: uploads stream from the local file through
// gSOAP's DIME read hooks, downloads stream into a file through its write
// hooks, so that neither ever sits whole in memory.
#ifndef QV2_TRANSFER_DIME_H
#define QV2_TRANSFER_DIME_H

#include "transfer/files.h"
#include "transfer/progress.h"

#include "soapH.h"

#include <cstdio>
#include <string>

namespace qv {

struct ContextLink;

// Fills `file` as the attachment record of the local file `path` and installs
// the read hooks below on `soap`: __ptr is the open FILE* ("rb"), __size its
// size, id null (the runtime numbers it), type "application/octet-stream",
// options the DIME option element 00 00 00 0B "Binary data".  Returns 0, or
// the error of a receiver fault ("Cannot open file"; "File too large" from
// 2 GiB on, as __size is a 32-bit count), `file` then untouched.  Only
// regular files open: a directory would fail in the middle of the upload.
// `why`, when given, then says what went wrong with the file and the system's
// reason ("open /d/a.pdf: No such file or directory").
int DimeOpenUploadFile(struct soap *soap, qv2__base64Binary *file, const char *path, std::string *why = nullptr);

// True when no upload or download is linked to `soap` and none of our
// attachment state is left on it: what a context that serves another call
// must be (core/context_pool.h).
bool DimeTransferIdle(struct soap *soap);

// The read hooks: the handle is the FILE*; DimeRead gives up to len bytes, 0
// at the end or on an error; DimeReadClose closes the file.
void *DimeReadOpen(struct soap *soap, void *handle, const char *id, const char *type, const char *options);
size_t DimeRead(struct soap *soap, void *handle, char *buf, size_t len);
void DimeReadClose(struct soap *soap, void *handle);

// One upload on a context, for the length of one call: reports progress,
// closes the file on every path (the runtime closes it only once it began to
// stream it) and puts back the hooks it changed.
class DimeUpload {
public:
    DimeUpload(struct soap *soap, const ProgressTarget &progress);
    ~DimeUpload();
    DimeUpload(const DimeUpload &) = delete;
    DimeUpload &operator=(const DimeUpload &) = delete;

    // DimeOpenUploadFile on this upload's context.
    int Open(qv2__base64Binary *file, const char *path, std::string *why = nullptr);
    // The file gave fewer bytes than its size (it changed while it was sent);
    // the call was then cut short and must count as failed.
    bool SourceCut() const { return sourceCut_; }

    // For the hooks.
    void Started();
    void Moved(size_t asked, size_t got);
    void Closing(void *handle);

private:
    struct soap *soap_;
    ContextLink *link_;
    ProgressMeter meter_;
    FILE *file_ = nullptr;
    long long size_ = 0;
    long long sent_ = 0;
    bool sourceCut_ = false;

    void *(*savedReadOpen_)(struct soap *, void *, const char *, const char *, const char *);
    size_t (*savedRead_)(struct soap *, void *, char *, size_t);
    void (*savedReadClose_)(struct soap *, void *);
    int (*savedFinalSend_)(struct soap *);
};

// One download on a context, for the length of one call: the first
// attachment the answer's envelope refers to streams into a ReplacingFile
// beside `destination` (a destination that cannot be created, or a failed
// write, still drains it, so the call itself is not disturbed); any other
// attachment is read and dropped.  Hooks are put back and an unsaved file
// removed when it goes.
class DimeDownload {
public:
    DimeDownload(struct soap *soap, const char *destination, const ProgressTarget &progress);
    ~DimeDownload();
    DimeDownload(const DimeDownload &) = delete;
    DimeDownload &operator=(const DimeDownload &) = delete;

    // After a call that succeeded: replaces the destination when `file` is
    // the attachment that streamed here, whole.  False otherwise (inline
    // content, no file could be written); the temporary is then removed.
    bool Save(const qv2__base64Binary &file);
    // Why Save refused: the file's own failure, or an answer without the file.
    std::string Problem() const;

    // For the hooks.
    void *OpenRecord(const char *id);
    void WriteRecord(void *sink, const char *data, size_t size);
    void CloseRecord(void *sink);

private:
    struct soap *soap_;
    ContextLink *link_;
    ReplacingFile file_;
    ProgressMeter meter_;
    char primary_ = 0; // addresses only: the handles the runtime passes back
    char other_ = 0;
    bool primaryTaken_ = false;
    bool primaryClosed_ = false;

    void *(*savedWriteOpen_)(struct soap *, const char *, const char *, const char *);
    int (*savedWrite_)(struct soap *, void *, const char *, size_t);
    void (*savedWriteClose_)(struct soap *, void *);
};

} // namespace qv

#endif
