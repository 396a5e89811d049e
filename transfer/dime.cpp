#include "transfer/dime.h"

#include "core/family_hooks.h"
#include "platform/files.h"
#include "platform/net.h"
#include "protocol/context_plugin.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace qv {

// What the hooks of a context need to find: a gSOAP plugin, so that each
// context (the session's own or a private copy) has its own, and a copy
// never inherits a transfer in progress.
struct ContextLink {
    DimeUpload *upload = nullptr;
    DimeDownload *download = nullptr;
    const void *attachment = nullptr;              // __ptr of the record whose id is restored
    int (*nextFinalSend)(struct soap *) = nullptr; // the hook ours replaced
};

namespace {

const char kLinkId[] = "qv2-transfer";
using TransferPlugin = ContextPlugin<ContextLink, kLinkId>;

ContextLink *findLink(struct soap *soap)
{
    return TransferPlugin::Find(soap);
}
// A context gets its link before any transfer state: the pool then asks
// whether a context is idle (nothing before that can be busy).
ContextLink *linkOf(struct soap *soap)
{
    SetTransferIdleCheck(DimeTransferIdle);
    return TransferPlugin::Attach(soap);
}

// gSOAP writes the attachment's href as the id it numbered ("cid:id1") but
// gives the DIME record that id without its "cid:" (also an id set
// explicitly), and no setting changes that; the server matches the two
// literally.  This runs when the count phase ends: the records are listed
// and the message length is not summed yet, so the length stays right.
int restoreAttachmentIds(struct soap *soap)
{
    ContextLink *link = findLink(soap);
    if (!link)
        return SOAP_OK;
    if (link->attachment && soap->dime_id_format && !std::strncmp(soap->dime_id_format, "cid:", 4)) {
        for (struct soap_multipart *c = soap->dime.first; c; c = c->next) {
            if (c->ptr != link->attachment || !c->id || !std::strncmp(c->id, "cid:", 4))
                continue;
            const size_t n = std::strlen(c->id) + 5;
            char *id = static_cast<char *>(soap_malloc(soap, n));
            if (!id)
                return soap->error = SOAP_EOM;
            std::memcpy(id, "cid:", 4);
            std::memcpy(id + 4, c->id, n - 4);
            c->id = id;
        }
    }
    return link->nextFinalSend ? link->nextFinalSend(soap) : SOAP_OK;
}

// ---- download hooks ----------------------------------------------------------

char discardSink;

void *dimeWriteOpen(struct soap *soap, const char *id, const char *, const char *)
{
    ContextLink *link = findLink(soap);
    // Never null: the runtime would then keep the attachment in memory.
    return link && link->download ? link->download->OpenRecord(id) : &discardSink;
}

// Whether the answer's envelope points at the record `id` (the references
// not yet resolved are those to attachments still to come).
bool referenced(struct soap *soap, const char *id)
{
    if (!id)
        return false;
    for (const struct soap_xlist *x = soap->xlist; x; x = x->next)
        if (!soap_match_cid(soap, x->id, id))
            return true;
    return false;
}

int dimeWrite(struct soap *soap, void *sink, const char *data, size_t size)
{
    ContextLink *link = findLink(soap);
    if (link && link->download)
        link->download->WriteRecord(sink, data, size);
    return SOAP_OK;
}

void dimeWriteClose(struct soap *soap, void *sink)
{
    ContextLink *link = findLink(soap);
    if (link && link->download)
        link->download->CloseRecord(sink);
}

} // namespace

bool DimeTransferIdle(struct soap *soap)
{
    const ContextLink *link = findLink(soap);
    return !link || (!link->upload && !link->download && !link->attachment && !link->nextFinalSend);
}

// ---- upload --------------------------------------------------------------------

int DimeOpenUploadFile(struct soap *soap, qv2__base64Binary *file, const char *path, std::string *why)
{
    std::string ignored;
    std::string &problem = why ? *why : ignored;
    const std::string name = path ? path : "";
    ContextLink *link = linkOf(soap);
    if (!link) {
        problem = "no memory to send " + name;
        return soap->error = SOAP_EOM;
    }
    long long size = 0;
    FILE *f = platform::OpenRegularFile(path, size);
    if (!f) {
        const int error = errno;
        problem =
            "open " + name + ": " + (error == EINVAL ? std::string("not a regular file") : platform::ErrorText(error));
        return soap_receiver_fault(soap, "Cannot open file", nullptr);
    }
    if (size > INT_MAX) {
        std::fclose(f);
        problem = name + " is " + std::to_string(size) + " bytes; an attachment carries less than 2 GiB";
        return soap_receiver_fault(soap, "File too large", nullptr);
    }
    // The runtime asks for small pieces; read the file in large ones.
    std::setvbuf(f, nullptr, _IOFBF, 1u << 20);
    // Option type 0, length 11, the text; no terminator travels.
    static const char kOption[] = "\x00\x00\x00\x0B"
                                  "Binary data";
    char *options = static_cast<char *>(soap_malloc(soap, sizeof kOption - 1));
    char *type = soap_strdup(soap, "application/octet-stream");
    if (!options || !type) {
        std::fclose(f);
        problem = "no memory to send " + name;
        return soap->error = SOAP_EOM;
    }
    std::memcpy(options, kOption, sizeof kOption - 1);

    file->__ptr = reinterpret_cast<unsigned char *>(f);
    file->__size = static_cast<int>(size);
    file->id = nullptr;
    file->type = type;
    file->options = options;

    soap->fdimereadopen = DimeReadOpen;
    soap->fdimeread = DimeRead;
    soap->fdimereadclose = DimeReadClose;
    if (soap->fpreparefinalsend != restoreAttachmentIds) {
        link->nextFinalSend = soap->fpreparefinalsend;
        soap->fpreparefinalsend = restoreAttachmentIds;
    }
    link->attachment = f;
    return SOAP_OK;
}

void *DimeReadOpen(struct soap *soap, void *handle, const char *, const char *, const char *)
{
    if (ContextLink *link = findLink(soap))
        if (link->upload)
            link->upload->Started();
    return handle;
}

size_t DimeRead(struct soap *soap, void *handle, char *buf, size_t len)
{
    const size_t got = std::fread(buf, 1, len, static_cast<FILE *>(handle));
    if (ContextLink *link = findLink(soap))
        if (link->upload)
            link->upload->Moved(len, got);
    return got;
}

void DimeReadClose(struct soap *soap, void *handle)
{
    if (ContextLink *link = findLink(soap)) {
        if (link->upload)
            link->upload->Closing(handle);
        if (link->attachment == handle)
            link->attachment = nullptr;
    }
    std::fclose(static_cast<FILE *>(handle));
}

DimeUpload::DimeUpload(struct soap *soap, const ProgressTarget &progress)
    : soap_(soap), link_(linkOf(soap)), meter_(progress), savedReadOpen_(soap->fdimereadopen),
      savedRead_(soap->fdimeread), savedReadClose_(soap->fdimereadclose), savedFinalSend_(soap->fpreparefinalsend)
{
    if (link_)
        link_->upload = this;
}

DimeUpload::~DimeUpload()
{
    if (file_)
        std::fclose(file_); // the runtime never began to stream it
    if (link_) {
        link_->upload = nullptr;
        link_->attachment = nullptr;
        link_->nextFinalSend = nullptr;
    }
    soap_->fdimereadopen = savedReadOpen_;
    soap_->fdimeread = savedRead_;
    soap_->fdimereadclose = savedReadClose_;
    soap_->fpreparefinalsend = savedFinalSend_;
}

int DimeUpload::Open(qv2__base64Binary *file, const char *path, std::string *why)
{
    if (!link_) {
        if (why)
            *why = "no memory to send " + std::string(path ? path : "");
        return soap_->error = SOAP_EOM;
    }
    const int rc = DimeOpenUploadFile(soap_, file, path, why);
    if (rc == SOAP_OK) {
        file_ = reinterpret_cast<FILE *>(file->__ptr);
        size_ = file->__size;
    }
    return rc;
}

void DimeUpload::Started()
{
    sent_ = 0;
    meter_.Begin(size_);
}

void DimeUpload::Moved(size_t asked, size_t got)
{
    sent_ += static_cast<long long>(got);
    if (got < asked && sent_ < size_)
        sourceCut_ = true;
    meter_.Advance(got);
}

void DimeUpload::Closing(void *handle)
{
    if (handle != file_)
        return;
    file_ = nullptr;
    meter_.End();
    // The runtime goes on after a short read with a message shorter than the
    // length it announced, and would wait for an answer the server cannot
    // give; with the receiving side shut, that wait ends at once.
    if (sourceCut_ && soap_valid_socket(soap_->socket))
        platform::AbandonAnswer(soap_->socket);
}

// ---- download --------------------------------------------------------------------

DimeDownload::DimeDownload(struct soap *soap, const char *destination, const ProgressTarget &progress)
    : soap_(soap), link_(linkOf(soap)), file_(destination), meter_(progress), savedWriteOpen_(soap->fdimewriteopen),
      savedWrite_(soap->fdimewrite), savedWriteClose_(soap->fdimewriteclose)
{
    // Without the link, the runtime keeps its default (in memory); Save then refuses.
    if (!link_)
        return;
    link_->download = this;
    soap_->fdimewriteopen = dimeWriteOpen;
    soap_->fdimewrite = dimeWrite;
    soap_->fdimewriteclose = dimeWriteClose;
}

DimeDownload::~DimeDownload()
{
    if (link_)
        link_->download = nullptr;
    soap_->fdimewriteopen = savedWriteOpen_;
    soap_->fdimewrite = savedWrite_;
    soap_->fdimewriteclose = savedWriteClose_;
}

void *DimeDownload::OpenRecord(const char *id)
{
    if (primaryTaken_ || !referenced(soap_, id))
        return &other_;
    primaryTaken_ = true;
    file_.Open(); // when it cannot be created, the record is drained all the same
    meter_.Begin((soap_->dime.flags & SOAP_DIME_CF) ? -1 : static_cast<long long>(soap_->dime.size));
    return &primary_;
}

void DimeDownload::WriteRecord(void *sink, const char *data, size_t size)
{
    if (sink != &primary_)
        return;
    if (file_.IsOpen())
        file_.Write(data, size);
    meter_.Advance(size);
}

void DimeDownload::CloseRecord(void *sink)
{
    if (sink != &primary_ || primaryClosed_)
        return;
    primaryClosed_ = true;
    file_.Close();
    meter_.End();
}

bool DimeDownload::Save(const qv2__base64Binary &file)
{
    if (file.id && primaryClosed_ && file.__ptr == reinterpret_cast<unsigned char *>(&primary_))
        return file_.Commit();
    file_.Discard();
    return false;
}

std::string DimeDownload::Problem() const
{
    if (!file_.Problem().empty())
        return file_.Problem();
    if (!link_)
        return "no memory to receive the file";
    return primaryTaken_ ? "the file attachment did not arrive whole"
                         : "the answer carries no file attachment (the file's content, if any, came inline)";
}

} // namespace qv
