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
    bool copyMode;                  // honours copyContextPerCall
    int failedCall = QV_ERR_CALL;   // result of a failed call, or kTranslateError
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

inline constexpr const char *kLocalExportNames[] = {
#define QV2_LOCAL_NAME(name) #name,
    QV2_LOCAL_EXPORTS(QV2_LOCAL_NAME)
#undef QV2_LOCAL_NAME
};

constexpr const ExportSettings &SettingsOf(Export e) { return kExportRows[static_cast<size_t>(e)].settings; }

} // namespace qv

#endif
