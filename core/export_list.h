// Every export of the library, once.  The call frames take their settings
// from here and the tests read the same list, so an export, its header block
// and its tests cannot drift apart.  A new export is one row.
//
// Exports that call the server: X(name, trace name, copy mode, result of a
// failed call, result of a bad argument, whether a failed call traces).
//   copy mode    kCopy: honours copyPerCall; kOwn: always the session's context
//   failed call  a result code (QV_OK where the answer is not examined), or
//                kTranslateError (MapSoapError of the runtime error);
//                composite exports give it for the steps that do not say
//                otherwise
// Exports that stay inside the library: L(name, session handle, result of a
// null handle).
//   session handle  kNoHandle: takes none; kHandleAsKey: takes one only as a
//                   key and never looks it up (a closed handle is never
//                   read); kLiveHandle: the frame finds the live session, a
//                   closed handle gives QV_ERR_INVALID_ARG
//   null handle     for kLiveHandle: a result code, or kProcessDefaults (the
//                   export sets the process's defaults); else kNotLookedUp
#ifndef QV2_CORE_EXPORT_LIST_H
#define QV2_CORE_EXPORT_LIST_H

// Expanded twice in core/exports.h: once into the enumerators of Export, once into kExportRows.
// Both follow the order of the rows, so an enumerator's value is the index of its settings:
// QVCloseSession is the third row, value 2, and SettingsOf reads kExportRows[2], which says kOwn
// and QV_ERR_FAILED. A row may go anywhere, since both expansions shift together. The constants in
// the columns are looked up where the list is expanded, so they must be declared before that
// point. Inside the list only block comments work: the backslashes join the lines, and a line
// comment would swallow the rows after it.
#define QV2_REMOTE_EXPORTS(X)                                                                                          \
  /* sessions */                                                                                                       \
  X(QVOpenSession, "QVOpenSession", kOwn, kTranslateError, QV_ERR_INVALID_ARG, kTraced)                                \
  X(QVOpenSessionInternal, "QVOpenSessionInternal", kOwn, kTranslateError, QV_ERR_INVALID_ARG, kTraced)                \
  X(QVCloseSession, "QVCloseSession", kOwn, QV_ERR_FAILED, QV_ERR_INVALID_ARG, kTraced)                                \
  /* events */                                                                                                         \
  X(QVRegisterCB, "QVRegisterCB", kCopy, QV_OK, QV_ERR_FAILED, kUntraced)                                              \
  X(QVUnRegisterCB, "QVUnRegisterCB", kCopy, QV_OK, QV_ERR_FAILED, kUntraced)                                          \
  /* job control */                                                                                                    \
  X(QVCloseJob, "QVCloseJob", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                          \
  X(QVProcessJob, "QVProcessJob", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                     \
  X(QVCancelJob, "QVCancelJob", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                       \
  X(QVPauseJob, "QVPauseJob", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                          \
  X(QVResumeJob, "QVResumeJob", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                        \
  X(QVResubmitJob, "QVResubmitJob", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                    \
  X(QVInteractJob, "QVInteractJob", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                    \
  X(QVDeleteJob, "QVDeleteJob", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                       \
  X(QVApproveJob, "QVApproveJob", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                      \
  X(QVExecuteJob, "QVExecuteJob", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                      \
  /* job creation */                                                                                                   \
  X(QVCreateNewJob, "QVCreateNewJob", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                 \
  X(QVCreateNewJobfromJDF, "QVCreateNewJobfromJDF", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                    \
  X(QVCreateNewJobEx, "QVCreateNewJobEx", kCopy, QV_ERR_FAILED, QV_ERR_INVALID_ARG, kTraced)                           \
  X(QVDuplicateJob, "QVDuplicateJob", kCopy, QV_ERR_FAILED, QV_ERR_INVALID_ARG, kTraced)                               \
  X(QVCreateCompleteJob, "QVCreateCompleteJob", kCopy, kTranslateError, QV_ERR_CALL, kTraced)                          \
  /* job lists, records and status */                                                                                  \
  X(QVGetTrackerJobRecords, "QVGetTrackerJobRecords", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                  \
  X(QVGetTrackerJobRecordsInHotFolder, "QVGetTrackerJobRecordsInHotFolder", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG,     \
    kTraced)                                                                                                           \
  X(QVGetLogJobRecords, "QVGetLogJobRecords", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                          \
  X(QVListAllJobs, "QVListAllJobs", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                    \
  X(QVListMyJobs, "QVListMyJobs", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                     \
  X(QVGetJobInformation, "QVGetJobInformation", kCopy, kTranslateError, QV_ERR_INVALID_ARG, kTraced)                   \
  X(QVGetStatus, "QVGetStatus", kCopy, kTranslateError, QV_ERR_CALL, kTraced)                                          \
  /* job documents */                                                                                                  \
  X(QVGetJobDetailXML, "QVGetJobDetailXML", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                            \
  X(QVSetJobDetailXML, "QVSetJobDetailXML", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                            \
  X(QVGetJobUNCPath, "QVGetJobUNCPath", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                \
  X(QVGetNotes, "QVGetNotes", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                         \
  X(QVSetNotes, "QVSetNotes", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                         \
  X(QVGetAuditTrail, "QVGetAuditTrail", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                               \
  X(QVSetAuditTrail, "QVSetAuditTrail", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                               \
  X(QVGetJDFTicket, "QVGetJDFTicket", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                 \
  X(QVSetJDFTicket, "QVSetJDFTicket", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                 \
  X(QVGetCommentXML, "QVGetCommentXML", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                \
  X(QVSetCommentXML, "QVSetCommentXML", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                \
  X(QVGetJobFileList, "QVGetJobFileList", kCopy, QV_ERR_FAILED, QV_ERR_INVALID_ARG, kUntraced)                         \
  /* catalogue */                                                                                                      \
  X(QVEnumWorkflows, "QVEnumWorkflows", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                               \
  X(QVEnumNetworkPrinters, "QVEnumNetworkPrinters", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                   \
  X(QVEnableHotFolder, "QVEnableHotFolder", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                            \
  X(QVDisableHotFolder, "QVDisableHotFolder", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                          \
  X(QVRemoveHotFolder, "QVRemoveHotFolder", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                            \
  X(QVAddHotFolder, "QVAddHotFolder", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                  \
  X(QVGetHotFolderUNCPath, "QVGetJobHotFolderPath", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                    \
  X(QVListUsers, "QVListUsers", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                                        \
  X(QVGetMyUserGroupTeamInfo, "QVGetMyUserGroupTeamInfo", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)              \
  X(QVReassignJobToUser, "QVReassignJobToUser", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                        \
  X(QVImpTMDB_OpenSession, "QVImpTMDB_OpenSession", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                    \
  X(QVImpTMDB_CloseSession, "QVImpTMDB_CloseSession", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                  \
  X(QVImpTMDB_EnumCategories, "QVImpTMDB_EnumCategories", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)              \
  X(QVImpTMDB_AddCategory, "QVImpTMDB_AddCategory", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                    \
  X(QVImpTMDB_DeleteCategory, "QVImpTMDB_DeleteCategory", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)              \
  X(QVImpTMDB_EnumTemplates, "QVImpTMDB_EnumTemplates", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                \
  X(QVImpTMDB_AddTemplate, "QVImpTMDB_AddTemplate", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                    \
  X(QVImpTMDB_DeleteTemplate, "QVImpTMDB_DeleteTemplate", kOwn, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)              \
  /* adding files */                                                                                                   \
  X(QVAddFilesToQuarveJob, "QVAddFilesToQuarveJob", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                   \
  X(QVAddFilesToQuarveJobEx, "QVAddFilesToQuarveJobEx", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)               \
  X(QVAddFilesToQuarveJob_DIME, "QVAddFilesToQuarveJob_DIME", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)         \
  X(QVAddFilesToQuarveJob_DIMEEx, "QVAddFilesToQuarveJob_DIMEEx", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)     \
  /* job output */                                                                                                     \
  X(QVGetJobOutputFile, "QVGetJobOutputFile", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                         \
  X(QVGetJobOutputFileEx, "QVGetJobOutputFileEx", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)                     \
  X(QVGetJobOutputFile_DIME, "QVGetJobOutputFile_DIME", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)               \
  X(QVGetJobOutputFile_DIMEEx, "QVGetJobOutputFile_DIME", kCopy, QV_ERR_FAILED, QV_ERR_INVALID_ARG, kTraced)           \
  /* workflow web data */                                                                                              \
  X(QVGetModulesForWorkflow, "QVGetModulesForWorkflow", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)               \
  X(QVGetModulesForWorkflow_DIME, "QVGetModulesForWorkflow", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)          \
  X(QVGetWorkflowDataForJob, "QVGetWorkflowDataForJob", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)               \
  X(QVGetWorkflowDataForJob_DIME, "QVGetWorkflowDataForJob_DIME", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)     \
  X(QVSetWorkflowDataForJob, "QVSetWorkflowDataForJob", kCopy, QV_ERR_FAILED, QV_ERR_INVALID_ARG, kTraced)             \
  X(QVSetWorkflowDataForJob_DIME, "QVSetWorkflowDataForJob_DIME", kCopy, QV_ERR_FAILED, QV_ERR_INVALID_ARG, kTraced)   \
  X(QVAddWorkflowToJob, "QVAddWorkflowToJob", kCopy, QV_ERR_CALL, QV_ERR_INVALID_ARG, kTraced)

// Becomes LocalExport and kLocalExportRows in core/exports.h, again with the row order as the
// index that RowOf uses. LocalRowsAgree checks the last two columns at compile time: a kLiveHandle
// row must give something other than kNotLookedUp, and a row of another kind must give exactly
// kNotLookedUp. So kLiveHandle with kProcessDefaults passes, while kNoHandle with
// QV_ERR_INVALID_ARG stops the build. kHandleAsKey suits exports that only compare the handle,
// such as QVGetLastErrorText, which uses it as a map key. The last row carries no backslash; a row
// added after it needs one put on the line before.
#define QV2_LOCAL_EXPORTS(L)                                                                                           \
  L(QVResultName, kNoHandle, kNotLookedUp)                                                                             \
  L(QVResultDescription, kNoHandle, kNotLookedUp)                                                                      \
  L(QVGetLastErrorText, kHandleAsKey, kNotLookedUp)                                                                    \
  L(QVSetTraceSink, kNoHandle, kNotLookedUp)                                                                           \
  L(QVSetWireTraceSink, kNoHandle, kNotLookedUp)                                                                       \
  L(QVSetTimeouts, kLiveHandle, kProcessDefaults)                                                                      \
  L(QVSetKeepAlive, kLiveHandle, kProcessDefaults)                                                                     \
  L(QVCancelTransfer, kLiveHandle, QV_ERR_INVALID_ARG)                                                                 \
  L(QVSetUploadService, kLiveHandle, QV_ERR_INVALID_ARG)                                                               \
  L(QVIsJobActive, kHandleAsKey, kNotLookedUp)                                                                         \
  L(QVJobStatusName, kNoHandle, kNotLookedUp)                                                                          \
  L(QVJobStatusOfFlags, kNoHandle, kNotLookedUp)                                                                       \
  L(QVLibraryVersion, kNoHandle, kNotLookedUp)                                                                         \
  L(QVFreeMemory, kNoHandle, kNotLookedUp)                                                                             \
  L(QVContactsCreate, kNoHandle, kNotLookedUp)                                                                         \
  L(QVContactsAddContact, kNoHandle, kNotLookedUp)                                                                     \
  L(QVContactsAddChannel, kNoHandle, kNotLookedUp)                                                                     \
  L(QVContactsFree, kNoHandle, kNotLookedUp)                                                                           \
  L(QVSetProgressCallback, kLiveHandle, QV_ERR_INVALID_ARG)                                                            \
  L(QVSetUploadAccount, kNoHandle, kNotLookedUp)                                                                       \
  L(QVAllowCallbackSender, kNoHandle, kNotLookedUp)                                                                    \
  L(QVGetRefusedEventCount, kNoHandle, kNotLookedUp)                                                                   \
  L(QVGetCallbackPort, kNoHandle, kNotLookedUp)                                                                        \
  L(QVSetCallbackAddress, kNoHandle, kNotLookedUp)

#endif
