// The library's only diagnostic output.
#ifndef QV2_CORE_TRACE_H
#define QV2_CORE_TRACE_H

namespace qv {

// Writes "SOAP-Error-TraceSOAPFault:", `name` and "\r\n" as three pieces to
// the trace sink (standard error unless the host set one).  Cannot fail.
void TraceSOAPFault(const char *name) noexcept;

} // namespace qv

#endif
