/* Preprocessed (never compiled) to list the library's exports: every row of
   core/export_list.h becomes one QV2_EXPORT_NAME token followed by its name. */
#include "core/export_list.h"
#define QV2_DEF_ROW(name, ...)   QV2_EXPORT_NAME name
#define QV2_DEF_LOCAL(name, ...) QV2_EXPORT_NAME name
QV2_REMOTE_EXPORTS(QV2_DEF_ROW)
QV2_LOCAL_EXPORTS(QV2_DEF_LOCAL)
