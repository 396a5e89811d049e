// Job status codes and job records, shared by the job exports and the event
// listener.
#ifndef QV2_JOBS_STATUS_H
#define QV2_JOBS_STATUS_H

#include "qv2_client.h"

#include <cstddef>

struct qv2__JobRecord;

namespace qv {

// The status code of a server status flag word: the first flag set, in the
// server's order of precedence, decides; no known flag gives 0.
int MapJobStatusFlags(unsigned flags);

// False for the codes of jobs that are no longer active (1, 9, 12, 13, 14);
// codes MapJobStatusFlags never gives count as active.
bool IsActiveStatusCode(int code);

// The flag word of a status text, read as strtol reads decimals (blanks, a
// sign, digits up to the first non-digit); null or no digits give 0.
unsigned ReadStatusFlags(const char *text);

// Copies at most size-1 bytes of `text` (null counts as "") and a NUL into
// `out`; nothing beyond that is written.
void CopyText(char *out, size_t size, const char *text);

// Fills `info` (cleared first) from a server record.
void FillJobInfo(QVJobInfo &info, const qv2__JobRecord &record);

} // namespace qv

#endif
