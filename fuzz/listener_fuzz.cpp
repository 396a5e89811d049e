// The callback listener's request reader: what a sender's bytes meet on the
// listener's context (wire form and input limits), read as the listener
// reads an ExecuteCallBack request.
#include "fuzz_context.h"
#include "jobs/status.h"

#include <cstdint>

using namespace qvfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzContext ctx(data, size);
    struct soap *soap = &ctx.soap;
    if (soap_begin_serve(soap) == SOAP_OK) {
        (void)soap_peek_element(soap);
        if (!soap_match_tag(soap, soap->tag, "qv2:ExecuteCallBack")) {
            struct qv2__ExecuteCallBack request;
            soap_default_qv2__ExecuteCallBack(soap, &request);
            if (soap_get_qv2__ExecuteCallBack(soap, &request, "qv2:ExecuteCallBack", nullptr) &&
                !soap_body_end_in(soap) && !soap_envelope_end_in(soap) && !soap_end_recv(soap)) {
                QVJobInfo info;
                qv::FillJobInfo(info, request.cbParamRef);
            }
        }
    }
    return 0;
}
