// The settings of every export, made from the one list in export_list.h.
#ifndef QV2_CORE_EXPORTS_H
#define QV2_CORE_EXPORTS_H

#include "qv2_client.h"
#include "core/export_list.h"

#include <cstddef>

namespace qv {

// failedCall value of the exports that translate the runtime error.
constexpr int kTranslateError = -1;

constexpr bool kCopy = true;
constexpr bool kOwn = false;
constexpr bool kTraced = true;
constexpr bool kUntraced = false;

struct ExportSettings {
    const char *traceName;
    bool copyMode;                // honours copyContextPerCall
    int failedCall = QV_ERR_CALL; // result of a failed call, or kTranslateError
    int badArgument = QV_ERR_INVALID_ARG;
    bool traceFailedCall = true;
};

enum class Export {
#define QV2_EXPORT_ID(name, ...) name,
    QV2_REMOTE_EXPORTS(QV2_EXPORT_ID)
#undef QV2_EXPORT_ID
};

struct ExportRow {
    const char *name;
    ExportSettings settings;
};

inline constexpr ExportRow kExportRows[] = {
#define QV2_EXPORT_ROW(name, trace, copy, failed, bad, traced) {#name, {trace, copy, failed, bad, traced}},
    QV2_REMOTE_EXPORTS(QV2_EXPORT_ROW)
#undef QV2_EXPORT_ROW
};

// How a local export takes its session handle (the second column of an L row).
enum class HandleUse {
    kNoHandle,    // takes none
    kHandleAsKey, // takes one only as a key: never looked up, never read
    kLiveHandle,  // the frame finds the live session; a closed handle is a bad argument
};
constexpr HandleUse kNoHandle = HandleUse::kNoHandle;
constexpr HandleUse kHandleAsKey = HandleUse::kHandleAsKey;
constexpr HandleUse kLiveHandle = HandleUse::kLiveHandle;

// Null-handle values of an L row that are no result code.
constexpr int kProcessDefaults = -2; // a null handle sets the process's defaults
constexpr int kNotLookedUp = -3;     // the export looks no handle up

struct LocalExportRow {
    const char *name;
    HandleUse handle;
    int nullHandle; // for kLiveHandle: the result of a null handle, or kProcessDefaults
};

enum class LocalExport {
#define QV2_LOCAL_ID(name, ...) name,
    QV2_LOCAL_EXPORTS(QV2_LOCAL_ID)
#undef QV2_LOCAL_ID
};

inline constexpr LocalExportRow kLocalExportRows[] = {
#define QV2_LOCAL_ROW(name, handle, nullHandle) {#name, handle, nullHandle},
    QV2_LOCAL_EXPORTS(QV2_LOCAL_ROW)
#undef QV2_LOCAL_ROW
};

constexpr bool LocalRowsAgree()
{
    for (const LocalExportRow &row : kLocalExportRows)
        if ((row.handle == kLiveHandle) == (row.nullHandle == kNotLookedUp))
            return false;
    return true;
}
static_assert(LocalRowsAgree(), "a live-handle row names what a null handle gives; no other row does");

constexpr const LocalExportRow &RowOf(LocalExport e)
{
    return kLocalExportRows[static_cast<size_t>(e)];
}

// The index in `rows` (a table of a family's exports, each row naming its
// Export as `which`) of the one row of `which`; N when it has none or two.
template <class Row, size_t N>
constexpr size_t RowIndexOf(const Row (&rows)[N], Export which)
{
    size_t found = N;
    for (size_t i = 0; i < N; ++i)
        if (rows[i].which == which) {
            if (found != N)
                return N;
            found = i;
        }
    return found;
}

constexpr const ExportSettings &SettingsOf(Export e)
{
    return kExportRows[static_cast<size_t>(e)].settings;
}

} // namespace qv

#endif
