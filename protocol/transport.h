// How every SOAP context of ours is set up, and how gSOAP's error numbers
// become the service's runtime error numbers.
#ifndef QV2_PROTOCOL_TRANSPORT_H
#define QV2_PROTOCOL_TRANSPORT_H

struct soap;
struct Namespace;

namespace qv {

extern const struct Namespace *const kNamespaces;

// Runtime error numbers as the library reports them (gSOAP numbers its own
// differently; RuntimeError translates).
enum RuntimeErrorNumber {
    kErrEof = -1,
    kErrOk = 0,
    kErrClientFault = 1,
    kErrServerFault = 2,
    kErrTagMismatch = 3,
    kErrType = 4,
    kErrSyntax = 5,
    kErrNoTag = 6,
    kErrIndexOutOfBounds = 7,
    kErrMustUnderstand = 8,
    kErrNamespace = 9,
    kErrObjectMismatch = 10,
    kErrFatal = 11,
    kErrOtherFault = 12,
    kErrNoMethod = 13,
    kErrGetMethod = 14,
    kErrOutOfMemory = 15,
    kErrRequired = 16,
    kErrDuplicateId = 17,
    kErrMissingId = 18,
    kErrHref = 19,
    kErrTcp = 20,
    kErrHttp = 21,
    kErrTls = 22,
    kErrCompression = 23,
    kErrDime = 24,
    kErrDimeEnd = 25,
    kErrVersionMismatch = 26,
    kErrDimeVersion = 27,
    kErrPlugin = 28,
};

// Puts our wire form on a context that holds the runtime's defaults (just
// constructed or soap_new'd): SOAP 1.1 RPC/encoded with our namespace table,
// HTTP/1.0, the XML declaration directly before the envelope, User-Agent
// "gSOAP/2.2", no Accept-Encoding, "application/dime; charset=us-ascii" for
// DIME requests, compressed answers refused; and the input limits
// (ApplyInputLimits, protocol/input_guard.h) on everything it receives.
void ApplyWireForm(struct soap *soap);

// The runtime error number of a failed call on `soap` (gSOAP's code `err`).
// A client fault that says the method is not implemented is kErrNoMethod.
int RuntimeError(struct soap *soap, int err);

} // namespace qv

#endif
