// The answer readers of every family: the first byte picks the operation,
// the rest is the server's whole HTTP answer.
#include "fuzz_context.h"

#include <cstdint>

using namespace qvfuzz;

namespace {

// The context's send hook drops the request, so one text serves for all the text arguments that
// are not null.
char kJob[] = "J1";

// Makes one generated client call, which writes its request into the discarding send hook and then
// parses the fuzzer's bytes as that operation's answer. The results are not read here; the
// runtime's error code is what comes back.
int call(struct soap *s, unsigned pick)
{
    // Bytes from 14 on wrap around: 14 picks case 0 again and 255 picks case 3, as 255 = 18 * 14 +
    // 3. make_seeds.cpp writes these numbers as selector bytes, so renumbering the cases needs the
    // same change there.
    switch (pick % 14) {
    case 0: {
        int r;
        return soap_call_qv2__closeSession(s, kEndpoint, nullptr, 7, &r);
    }
    case 1: {
        int r;
        return soap_call_qv2__pauseJob(s, kEndpoint, nullptr, 7, kJob, &r);
    }
    case 2: {
        char *v;
        return soap_call_qv2__getQVSoapServerVer(s, kEndpoint, nullptr, &v);
    }
    case 3: {
        qv2__JobRecord r;
        return soap_call_qv2__getJobInformation(s, kEndpoint, nullptr, 7, kJob, &r);
    }
    case 4: {
        qv2__listAllJobsResponse r;
        return soap_call_qv2__listAllJobs(s, kEndpoint, nullptr, 7, 0, 9, &r);
    }
    case 5: {
        qv2__GetJobFileListResponse r;
        return soap_call_qv2__GetJobFileList(s, kEndpoint, nullptr, 7, kJob, &r);
    }
    case 6: {
        qv2__getAuditTrailResponse r;
        return soap_call_qv2__getAuditTrail(s, kEndpoint, nullptr, 7, kJob, &r);
    }
    case 7: {
        char *n;
        return soap_call_qv2__getNotes(s, kEndpoint, nullptr, 7, kJob, &n);
    }
    case 8: {
        qv2__JobOutputFileRecord r;
        return soap_call_qv2__GetJobOutputFileEx(s, kEndpoint, nullptr, 7, kJob, &r);
    }
    case 9: {
        qv2__getHotFolders2Response r;
        return soap_call_qv2__getHotFolders2(s, kEndpoint, nullptr, 7, &r);
    }
    case 10: {
        qv2__listUsersResponse r;
        return soap_call_qv2__listUsers(s, kEndpoint, nullptr, 7, &r);
    }
    case 11: {
        qv2__listImposeTemplateItemsResponse r;
        return soap_call_qv2__listImposeTemplateItems(s, kEndpoint, nullptr, 7, kJob, 0, &r);
    }
    case 12: {
        char *id;
        return soap_call_qv2__createNewJobEx(s, kEndpoint, nullptr, 7, kJob, kJob, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, &id);
    }
    default: {
        int d;
        return soap_call_qv2__UnRegisterForEvent(s, kEndpoint, nullptr, 0, 7, kJob, &d);
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Without a first byte there is no operation to pick, and size - 1 would wrap around.
    if (!size)
        return 0;
    // The selector byte is kept out of the answer; an input of one byte gives an empty answer.
    FuzzContext ctx(data + 1, size - 1);
    const int rc = call(&ctx.soap, data[0]);
    (void)qv::RuntimeError(&ctx.soap, rc);
    return 0;
}
