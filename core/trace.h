// The library's only diagnostic output.
#ifndef QV2_CORE_TRACE_H
#define QV2_CORE_TRACE_H

namespace qv {

// Writes "SOAP-Error-TraceSOAPFault:", `name` and "\r\n" as three pieces to
// the trace sink; unless the host set one, to standard error
// (on Windows to the debugger's output).  Cannot fail.
void TraceSOAPFault(const char *name) noexcept;

} // namespace qv

#endif
