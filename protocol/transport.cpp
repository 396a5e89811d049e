#include "protocol/transport.h"

#include "platform/net.h"
#include "protocol/input_guard.h"
#include "soapH.h"

#include <cstring>

namespace qv {
namespace {

using HeaderHook = int (*)(struct soap *, const char *, const char *);

struct DefaultHooks {
    HeaderHook post;
    HeaderHook parse;
};

// gSOAP's own header writer and reader, taken from a fresh context once.
const DefaultHooks &defaults()
{
    static const DefaultHooks hooks = [] {
        struct soap probe;
        soap_init(&probe);
        DefaultHooks h{probe.fposthdr, probe.fparsehdr};
        soap_done(&probe);
        return h;
    }();
    return hooks;
}

// The server expects the request header of the 2.2 runtime: its User-Agent,
// no compression offer (we send and accept none), and the DIME content type
// with its charset.
int postHeader(struct soap *soap, const char *key, const char *val)
{
    if (key && val) {
        if (!std::strcmp(key, "User-Agent"))
            val = "gSOAP/2.2";
        else if (!std::strcmp(key, "Accept-Encoding"))
            return SOAP_OK;
        else if (!std::strcmp(key, "Content-Type") && !std::strcmp(val, "application/dime"))
            val = "application/dime; charset=us-ascii";
    }
    return defaults().post(soap, key, val);
}

// We offer no compression, so a compressed answer is refused rather than
// inflated by the runtime's optional zlib support.
int parseHeader(struct soap *soap, const char *key, const char *val)
{
    if (key && val && !soap_tag_cmp(key, "Content-Encoding") &&
        (!soap_tag_cmp(val, "gzip*") || !soap_tag_cmp(val, "deflate*") || !soap_tag_cmp(val, "x-gzip*"))) {
        // The runtime would report a header error by the answer's HTTP status;
        // forgetting the status keeps the compression error itself.
        soap->status = 0;
        return soap->error = SOAP_ZLIB_ERROR;
    }
    return defaults().parse(soap, key, val);
}

bool saysNotImplemented(struct soap *soap)
{
    const char **text = soap_faultstring(soap);
    return text && *text && !std::strncmp(*text, "Method '", 8) && std::strstr(*text, "not implemented");
}

} // namespace

void ApplyWireForm(struct soap *soap)
{
    soap_set_namespaces(soap, kNamespaces);
    soap->http_version = "1.0";
    soap->prolog = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    soap->fposthdr = postHeader;
    soap->fparsehdr = parseHeader;
    // A peer that goes away mid-send is a failed call, not a signal that ends the host program.
    soap->socket_flags = platform::NoSignalSendFlags();
    // gSOAP pins the socket buffers at 64 KiB, which caps a file transfer's
    // window; the kernel's own sizing moves whole files faster.
    soap->sndbuf = 0;
    soap->rcvbuf = 0;
    ApplyInputLimits(soap);
}

int RuntimeError(struct soap *soap, int err)
{
    switch (err) {
    case SOAP_OK: return kErrOk;
    case SOAP_EOF: return kErrEof;
    case SOAP_CLI_FAULT: return saysNotImplemented(soap) ? kErrNoMethod : kErrClientFault;
    case SOAP_SVR_FAULT: return kErrServerFault;
    case SOAP_TAG_MISMATCH: return kErrTagMismatch;
    case SOAP_TYPE: return kErrType;
    case SOAP_SYNTAX_ERROR:
    // The runtime's own limits (protocol/limits.h): a message that crosses one is malformed.
    case SOAP_LEVEL:
    case SOAP_OCCURS:
    case SOAP_LENGTH:
    case SOAP_END_TAG:
    case SOAP_UTF_ERROR: return kErrSyntax;
    case SOAP_NO_TAG: return kErrNoTag;
    case SOAP_IOB: return kErrIndexOutOfBounds;
    case SOAP_MUSTUNDERSTAND: return kErrMustUnderstand;
    case SOAP_NAMESPACE: return kErrNamespace;
    case SOAP_USER_ERROR: return kErrObjectMismatch;
    case SOAP_FATAL_ERROR: return kErrFatal;
    case SOAP_FAULT: return kErrOtherFault;
    case SOAP_NO_METHOD: return kErrNoMethod;
    case SOAP_GET_METHOD:
    case SOAP_PUT_METHOD:
    case SOAP_PATCH_METHOD:
    case SOAP_DEL_METHOD:
    case SOAP_HTTP_METHOD: return kErrGetMethod;
    case SOAP_EOM:
    case SOAP_MOE: return kErrOutOfMemory;
    case SOAP_NULL:
    case SOAP_REQUIRED: return kErrRequired;
    case SOAP_DUPLICATE_ID: return kErrDuplicateId;
    case SOAP_MISSING_ID: return kErrMissingId;
    case SOAP_HREF: return kErrHref;
    case SOAP_UDP_ERROR:
    case SOAP_TCP_ERROR: return kErrTcp;
    case SOAP_HTTP_ERROR: return kErrHttp;
    case SOAP_SSL_ERROR: return kErrTls;
    case SOAP_ZLIB_ERROR: return kErrCompression;
    case SOAP_DIME_ERROR:
    case SOAP_DIME_HREF: return kErrDime;
    case SOAP_DIME_END: return kErrDimeEnd;
    case SOAP_VERSIONMISMATCH: return kErrVersionMismatch;
    case SOAP_DIME_MISMATCH: return kErrDimeVersion;
    case SOAP_PLUGIN_ERROR: return kErrPlugin;
    default:
        // gSOAP reports an answer it could not read by the HTTP status it came
        // with.  The statuses that carry SOAP mean the body was neither the
        // expected element nor a readable fault; any other is an HTTP error.
        if (err == 200 || err == 400 || err == 500)
            return kErrTagMismatch;
        if (err >= 100 && err < 600)
            return kErrHttp;
        return kErrFatal;
    }
}

} // namespace qv
