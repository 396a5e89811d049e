// DIME attachments to and from disk: gSOAP's write hooks stream what a request
// carries into temporaries of the staging directory, its read hooks stream
// the files an answer names.  Neither side holds a whole file in memory.
#include "tools/sim/service.h"

#include "soapH.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace qvsim {
namespace {

constexpr size_t kReadAhead = 256 * 1024;

// The raw pointer handed to the runtime stays owned by conn.incoming until EndRequest. A record
// comes back even when no file could be opened; its failed flag makes write count the bytes and
// drop them.
void *writeOpen(struct soap *soap, const char *, const char *, const char *)
{
    Connection &conn = ConnectionOf(soap);
    std::unique_ptr<Incoming> in(new Incoming);
    if (conn.drainOnly) {
        in->failed = true;
        Incoming *handle = in.get();
        conn.incoming.push_back(std::move(in));
        return handle;
    }
    const std::string dir = conn.state->files.IncomingDir();
    std::string temp = dir + "/part-XXXXXX";
    // mkostemp replaces the X's in place, so temp holds the real path only after the call. The
    // empty check comes first, as "/part-XXXXXX" would land in the root directory.
    const int fd = dir.empty() ? -1 : ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd >= 0) {
        ::fchmod(fd, 0644);
        in->fd = fd;
        in->temp = temp;
    } else {
        in->failed = true; // still drained, so the answer can say what went wrong
    }
    Incoming *handle = in.get();
    conn.incoming.push_back(std::move(in));
    return handle;
}

int write(struct soap *, void *handle, const char *data, size_t size)
{
    Incoming *in = static_cast<Incoming *>(handle);
    in->size += static_cast<long long>(size);
    while (!in->failed && size) {
        const ssize_t n = ::write(in->fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            in->failed = true;
            break;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    // A disk error is kept in the record and not returned, so the runtime goes on reading the rest
    // of the message.
    return SOAP_OK;
}

void writeClose(struct soap *, void *handle)
{
    Incoming *in = static_cast<Incoming *>(handle);
    // close can be the first call to report a failed write, so its result counts too.
    if (in->fd >= 0 && ::close(in->fd) != 0)
        in->failed = true;
    // Keeps EndRequest from closing a number that may by then belong to another file.
    in->fd = -1;
}

// Compares addresses only, as the handle may point to something that is no Outgoing at all.
bool ours(Connection &conn, const void *handle)
{
    for (const auto &out : conn.outgoing)
        if (out.get() == handle)
            return true;
    return false;
}

// Null for an attachment of ours it is not: the runtime then sends the
// record's bytes from memory (generated web data).
void *readOpen(struct soap *soap, void *handle, const char *, const char *, const char *)
{
    Connection &conn = ConnectionOf(soap);
    if (!ours(conn, handle))
        return nullptr;
    Outgoing *out = static_cast<Outgoing *>(handle);
    // Starts from the top, so a record can be sent more than once. A null with soap->error set is
    // a failure, unlike the plain null above.
    if (::lseek(out->fd, 0, SEEK_SET) != 0) {
        soap->error = SOAP_EOF;
        return nullptr;
    }
    out->at = out->len = 0;
    out->buf.resize(kReadAhead);
    return out;
}

// 0 at the end or on an error: the runtime then fails the answer as cut short.
size_t read(struct soap *, void *handle, char *buf, size_t len)
{
    Outgoing *out = static_cast<Outgoing *>(handle);
    // Refills only once the buffer is used up, so a call may give less than asked: with 262144
    // bytes buffered, requests of 100000 get 100000, 100000 and 62144, and the fourth reads the
    // file again.
    if (out->at == out->len) {
        ssize_t n;
        do
            n = ::read(out->fd, out->buf.data(), out->buf.size());
        while (n < 0 && errno == EINTR);
        if (n <= 0)
            return 0;
        out->at = 0;
        out->len = static_cast<size_t>(n);
    }
    const size_t n = std::min(len, out->len - out->at);
    std::memcpy(buf, out->buf.data() + out->at, n);
    out->at += n;
    return n;
}

void readClose(struct soap *, void *handle)
{
    Outgoing *out = static_cast<Outgoing *>(handle);
    // swap gives the memory back, which clear would not; the descriptor stays open until
    // EndRequest.
    std::vector<char>().swap(out->buf);
}

bool isOperation(struct soap *soap, const char *name)
{
    return !soap_match_tag(soap, soap->tag, name);
}

} // namespace

// Invalidates the pointers given out by writeOpen, IncomingOf and OpenOutgoing. Descriptors are
// closed here for parts cut off before writeClose, and a temporary whose record still names it is
// deleted.
void Connection::EndRequest()
{
    for (auto &in : incoming) {
        if (in->fd >= 0)
            ::close(in->fd);
        if (!in->temp.empty())
            ::unlink(in->temp.c_str());
    }
    incoming.clear();
    for (auto &out : outgoing)
        if (out->fd >= 0)
            ::close(out->fd);
    outgoing.clear();
}

void InstallDimeHooks(struct soap *soap)
{
    soap->fdimewriteopen = writeOpen;
    soap->fdimewrite = write;
    soap->fdimewriteclose = writeClose;
    soap->fdimereadopen = readOpen;
    soap->fdimeread = read;
    soap->fdimereadclose = readClose;
}

// An upload connection takes the upload and the session calls around it; other connections take
// everything but the upload.
bool ServedHere(struct soap *soap, const Connection &conn)
{
    if (!conn.uploadService)
        return !isOperation(soap, "qv2:DimeFileUpload-WithPort");
    return isOperation(soap, "qv2:getQVSoapServerVer") || isOperation(soap, "qv2:openSession") ||
           isOperation(soap, "qv2:DimeFileUpload-WithPort") || isOperation(soap, "qv2:closeSession");
}

Incoming *IncomingOf(Connection &conn, const void *ptr)
{
    for (auto &in : conn.incoming)
        if (in.get() == ptr)
            return in.get();
    return nullptr;
}

Outgoing *OpenOutgoing(Connection &conn, const std::string &path, long long *size, std::string *error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Checks the opened descriptor and not the path, so the file tested is the file sent.
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = "cannot read " + path;
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    // The attachment record counts its size in 32 bits.
    if (st.st_size > INT_MAX) {
        *error = "file too large: " + path;
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<Outgoing> out(new Outgoing);
    out->fd = fd;
    *size = static_cast<long long>(st.st_size);
    conn.outgoing.push_back(std::move(out));
    return conn.outgoing.back().get();
}

} // namespace qvsim
