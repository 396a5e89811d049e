// The longer help of the commands (command_details.cpp), for the command
// table.
#ifndef QV2_CLI_COMMAND_DETAILS_H
#define QV2_CLI_COMMAND_DETAILS_H

namespace qv2cli {

extern const char kJobsDetails[];
extern const char kDocumentDetails[];
extern const char kAddFileDetails[];
extern const char kOutputDetails[];
extern const char kWebDataDetails[];
extern const char kCreateDetails[];
extern const char kDuplicateDetails[];
extern const char kHotFolderPathDetails[];
extern const char kTemplateDetails[];
extern const char kWatchDetails[];
extern const char kWaitDetails[];
extern const char kTransferDetails[];

} // namespace qv2cli

#endif
