// The frame of the exports that download one file as a DIME attachment.
#ifndef QV2_TRANSFER_FETCH_H
#define QV2_TRANSFER_FETCH_H

#include "core/callframe.h"
#include "transfer/dime.h"
#include "transfer/progress.h"

namespace qv {

// Override values as the caller receives them: hold and print kept, all else default.
inline int OverrideOf(int options)
{
    return options == 1 || options == 2 ? options : 0;
}

inline void StoreOverride(const qv2__JobOutputFileRecord &answer, int *override)
{
    if (override)
        *override = OverrideOf(answer.options);
}
template <class Answer>
void StoreOverride(const Answer &, int *)
{
}

// An operation (session, key, answer with a `file` attachment).
template <class Answer>
using FetchOperation = int (*)(struct soap *, const char *, const char *, int, char *, Answer *);

// Checks the key (when it is checked) and the local path, then sends `op`
// with the answer's attachment streaming to `localPath`.  QV_OK only when the
// file is there, whole: an answer without an attachment (inline content, a
// record without id), a destination that cannot be created or a write that
// falls short is QV_ERR_FAILED, and no partial file is left.
template <class Answer>
QVResult FetchFile(QVSessionHandle handle, Export which, bool checkKey, const char *key, const char *localPath,
                   FetchOperation<Answer> op, int *override = nullptr)
{
    return RunExport(handle, which, [&](Call &call) -> QVResult {
        if ((checkKey && !HasText(key)) || !HasText(localPath))
            return call.Invalid();
        Answer answer{};
        const ProgressTarget progress = ProgressOf(call.Session());
        const WireTransfer transfer(call.Context(), progress.cancelEpoch, progress.cancelAt);
        DimeDownload sink(call.Context(), localPath, progress);
        if (!call.Send(op, call.SessionId(), key, &answer))
            return call.Failed();
        if (!sink.Save(answer.file))
            return call.Refuse(QV_ERR_FAILED, sink.Problem());
        StoreOverride(answer, override);
        return QV_OK;
    });
}

} // namespace qv

#endif
