#include "jobs/status.h"

#include "core/callframe.h"

#include "soapH.h"

#include <cstdlib>
#include <cstring>

namespace qv {
namespace {

struct FlagCode {
    unsigned flag;
    int code;
};

// Precedence matters: a job that is, say, both failed and waiting reports the
// flag that comes first here.
const FlagCode kFlagCodes[] = {
    {0x20000000u, 23}, {0x02000000u, 20}, {0x00400000u, 15}, {0x00200000u, 14}, {0x00000100u, 19},
    {0x00002000u, 12}, {0x00004000u, 13}, {0x00000400u, 11}, {0x00100000u, 10}, {0x00040000u, 9},
    {0x00000040u, 8},  {0x00000010u, 6},  {0x00000200u, 0},  {0x00000020u, 5},  {0x00000002u, 7},
    {0x00000004u, 1},  {0x00020000u, 4},  {0x00010000u, 3},  {0x00000001u, 2},
};

struct CodeInfo {
    int code;
    const char *name;
    bool active;
};

// What each code that MapJobStatusFlags gives means, for callers and the CLI.
const CodeInfo kCodeInfo[] = {
    {0, "queued", true},     {1, "done", false},      {2, "processing", true},
    {3, "waiting", true},    {4, "waiting", true},    {5, "waiting", true},
    {6, "waiting", true},    {7, "waiting", true},    {8, "waiting for approval", true},
    {9, "failed", false},    {10, "held", true},      {11, "paused", true},
    {12, "stopped", false},  {13, "stopped", false},  {14, "cancelled", false},
    {15, "status 15", true}, {19, "status 19", true}, {20, "status 20", true},
    {23, "status 23", true},
};

const CodeInfo *findCode(int code)
{
    for (const CodeInfo &c : kCodeInfo)
        if (c.code == code)
            return &c;
    return nullptr;
}

struct TextField {
    char (QVJobInfo::*to)[QV_JOB_TEXT_SIZE];
    char *qv2__JobRecord::*from;
};

// The record's texts as QVJobInfo holds them; the creator is not kept.
const TextField kTextFields[] = {
    {&QVJobInfo::jobId, &qv2__JobRecord::jobid},       {&QVJobInfo::owner, &qv2__JobRecord::userOwner},
    {&QVJobInfo::jobName, &qv2__JobRecord::jobName},   {&QVJobInfo::message, &qv2__JobRecord::message},
    {&QVJobInfo::workflow, &qv2__JobRecord::workflow}, {&QVJobInfo::hotFolder, &qv2__JobRecord::hotfolder},
    {&QVJobInfo::time, &qv2__JobRecord::time},         {&QVJobInfo::customer, &qv2__JobRecord::customer},
    {&QVJobInfo::dateTime, &qv2__JobRecord::datetime}, {&QVJobInfo::process, &qv2__JobRecord::process},
};

} // namespace

int MapJobStatusFlags(unsigned flags)
{
    for (const FlagCode &f : kFlagCodes)
        if (flags & f.flag)
            return f.code;
    return 0;
}

bool IsActiveStatusCode(int code)
{
    const CodeInfo *c = findCode(code);
    return !c || c->active;
}

unsigned ReadStatusFlags(const char *text)
{
    if (!text)
        return 0;
    // The server sends the word as a signed decimal; its low 32 bits are the flags.
    return static_cast<unsigned>(static_cast<unsigned long>(std::strtol(text, nullptr, 10)));
}

void CopyText(char *out, size_t size, const char *text)
{
    if (!size)
        return;
    const size_t n = text ? strnlen(text, size - 1) : 0;
    std::memcpy(out, text ? text : "", n);
    out[n] = '\0';
}

void FillJobInfo(QVJobInfo &info, const qv2__JobRecord &record)
{
    std::memset(&info, 0, sizeof info);
    info.jobNumber = record.jobnumber;
    info.jobIndex = record.jobIndex;
    for (const TextField &f : kTextFields)
        if (const char *text = record.*f.from)
            CopyText(info.*f.to, sizeof(info.*f.to), text);
    if (record.status)
        info.statusCode = MapJobStatusFlags(ReadStatusFlags(record.status));
    info.progress = record.progress < 0 || record.progress > 100 ? 0 : record.progress;
}

} // namespace qv

// A status code, not a result: its body cannot throw, so no result stands in for a caught exception.
extern "C" QV_API int QV_CALL QVJobStatusOfFlags(unsigned int flags)
{
    return qv::RunLocal<qv::LocalExport::QVJobStatusOfFlags>([&]() noexcept { return qv::MapJobStatusFlags(flags); });
}

extern "C" QV_API const char *QV_CALL QVJobStatusName(int statusCode)
{
    return qv::RunLocal<qv::LocalExport::QVJobStatusName>([&]() noexcept {
        const qv::CodeInfo *c = qv::findCode(statusCode);
        return c ? c->name : "unknown";
    });
}
