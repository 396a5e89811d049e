// The DIME reader of a download: the answer streams into a file through the
// library's write hooks (transfer/dime.cpp), as QVGetJobOutputFile_DIME does.
#include "fuzz_context.h"
#include "transfer/dime.h"

#include <cstdint>
#include <string>
#include <unistd.h>

using namespace qvfuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string dir = [] {
        char tmpl[] = "/tmp/qv2-dime-fuzz-XXXXXX";
        return std::string(mkdtemp(tmpl) ? tmpl : "/tmp");
    }();
    const std::string path = dir + "/out.bin";
    FuzzContext ctx(data, size);
    {
        qv::DimeDownload sink(&ctx.soap, path.c_str(), qv::ProgressTarget{});
        qv2__GetJobOutputFile_DIMEResponse answer{};
        char job[] = "J1";
        if (soap_call_qv2__GetJobOutputFile_DIME(&ctx.soap, kEndpoint, nullptr, 7, job, &answer) == SOAP_OK)
            sink.Save(answer.file);
    }
    ::unlink(path.c_str());
    return 0;
}
