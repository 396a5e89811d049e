/*
 * Flattens a job's fixed-size texts into one string of NUL-ended pieces and spreads them out
 * again. Both directions walk the same table, so position alone tells which text is which.
 */
#include "events/pending_event.h"

#include <cstring>

namespace qv {
namespace {

using TextField = char (QVJobInfo::*)[QV_JOB_TEXT_SIZE];

// A text field missing from this table comes back empty after unpacking.
const TextField kTexts[] = {&QVJobInfo::jobId,    &QVJobInfo::owner,     &QVJobInfo::jobName, &QVJobInfo::message,
                            &QVJobInfo::workflow, &QVJobInfo::hotFolder, &QVJobInfo::time,    &QVJobInfo::customer,
                            &QVJobInfo::dateTime, &QVJobInfo::process};

} // namespace

PackedJobInfo PackJobInfo(const QVJobInfo &info)
{
    PackedJobInfo packed;
    packed.jobNumber = info.jobNumber;
    packed.jobIndex = info.jobIndex;
    packed.statusCode = info.statusCode;
    packed.progress = info.progress;
    size_t size = 0;
    // Counts each text with its NUL, so "abc" takes 4 bytes and an empty text 1.
    for (TextField f : kTexts)
        size += strnlen(info.*f, QV_JOB_TEXT_SIZE - 1) + 1;
    packed.texts.reserve(size); // one block of just this size
    for (TextField f : kTexts) {
        packed.texts.append(info.*f, strnlen(info.*f, QV_JOB_TEXT_SIZE - 1));
        packed.texts.push_back('\0');
    }
    return packed;
}

void UnpackJobInfo(const PackedJobInfo &packed, QVJobInfo *info)
{
    std::memset(info, 0, sizeof *info);
    info->jobNumber = packed.jobNumber;
    info->jobIndex = packed.jobIndex;
    info->statusCode = packed.statusCode;
    info->progress = packed.progress;
    const char *at = packed.texts.c_str();
    const char *const end = at + packed.texts.size();
    for (TextField f : kTexts) {
        // A default-made PackedJobInfo holds no texts; the fields then stay zeroed.
        if (at >= end)
            break;
        const size_t n = strnlen(at, static_cast<size_t>(end - at));
        // Copies at most QV_JOB_TEXT_SIZE - 1 bytes, so the memset's last zero still ends the
        // text.
        std::memcpy(info->*f, at, n < QV_JOB_TEXT_SIZE ? n : QV_JOB_TEXT_SIZE - 1);
        at += n + 1;
    }
}

} // namespace qv
