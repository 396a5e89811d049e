// Operations the simulator does not answer yet.  Each gets the fault gSOAP's
// own dispatcher sends for a method it does not know, so the client sees the
// same thing as from a server without the operation.  To implement one, delete
// its line here and define the function in service.cpp.
#include "tools/sim/service.h"

#include "soapH.h"

// Expands to a whole function definition, so a use takes no semicolon. The variable arguments
// carry the operation's parameters after soap, commas included, and must match the generated
// declaration type for type: a differing list would define another C++ overload and leave the
// declared one without a body. xmlName has to be a string literal, because it is joined to "qv2:"
// at compile time. The body hands back what NotImplemented returns as the operation's result and
// reads or writes none of the other parameters, so the output keeps whatever the caller put there.
#define QV2_NOT_YET(op, xmlName, ...)                                                                                  \
  int qv2__##op(struct soap *soap, __VA_ARGS__)                                                                        \
  {                                                                                                                    \
    return qvsim::NotImplemented(soap, "qv2:" xmlName);                                                                \
  }

// As an example, this line becomes qv2__ExecuteCallBack(struct soap *soap, int event, struct
// qv2__JobRecord cbParamRef, int *dummy), which returns NotImplemented(soap,
// "qv2:ExecuteCallBack"). By gSOAP's convention the last parameter of each entry is the answer and
// those before it are the request. No entry looks at its session, so a closed or unknown session
// number gets the same fault as an open one. An entry left here beside a real definition with the
// same parameters would define the function twice and fail at link time.
QV2_NOT_YET(ExecuteCallBack, "ExecuteCallBack", int event, struct qv2__JobRecord cbParamRef, int *dummy)
QV2_NOT_YET(getPreviewData, "getPreviewData", int session, char *jobid, int pageToConvert, char *jpegFilepath,
            char *pdfpath, struct qv2__getPreviewDataResponse *out)
QV2_NOT_YET(getPreflightInformation, "getPreflightInformation", int session, char *jobid, int pageToConvert,
            char *jpegFilepath, char *pdfpath, struct qv2__getPreflightInformationResponse *out)
QV2_NOT_YET(IsPreflighInfoAvailable, "IsPreflighInfoAvailable", int session, char *jobid, int *bPreflightInfoAvailable)
QV2_NOT_YET(Login, "Login", int session, char *pszNTUserName, char *pszNTDomainName, char *pszPassword,
            struct qv2__UserInfo *out)
QV2_NOT_YET(getServerStatus, "getServerStatus", int session, char *pszServerName, char **serverStatus)
QV2_NOT_YET(createNewJobFromRTS, "createNewJobFromRTS", int session, int userid, char *jobName, char *hotfolder,
            char *notesXML, char *jobXML, char *jobid, char *filesForUpload, char *customer, char *datetime,
            char *MISID, char *MISPartID, int processJob, char **returnJOBID)
QV2_NOT_YET(createNewJob, "createNewJob", int session, int userid, char *jobName, char *hotfolder, char *notesXML,
            char *jobXML, char *jobid, char *filesForUpload, char *customer, char *datetime, char *MISID,
            char *MISPartID, int processJob, int *result)
QV2_NOT_YET(editJob, "editJob", int session, int userid, char *jobName, char *hotfolder, char *notesXML, char *jobXML,
            char *jobid, char *filesForUpload, char *customer, char *datetime, char *MISID, char *PartID,
            int processJob, int *result)
QV2_NOT_YET(addFilesToJob, "addFilesToJob", int session, char *jobID, char *files, int *result)
QV2_NOT_YET(listMyJobsEx, "listMyJobsEx", int session, int userID, int onlyJobsICreated, int team, int start, int count,
            int direction, int TypeofJobs, int closedJobsflag, int sortItem, int isAscending, char *pszSearchXML,
            struct qv2__listMyJobsExResponse *out)
QV2_NOT_YET(DeleteFileFromJob, "DeleteFileFromJob", int session, char *pszJobID, int lFileIndex, int *result)
QV2_NOT_YET(GetJobAcctInfoXML, "GetJobAcctInfoXML", int session, char *jobid, char **jobAcctInfoXML)
QV2_NOT_YET(SetJobAcctInfoXML, "SetJobAcctInfoXML", int session, char *jobid, char *jobAcctInfoXML, int *result)
QV2_NOT_YET(getDefaultJobName, "getDefaultJobName", int session, char **defaultJobName)
QV2_NOT_YET(isMISEnabled, "isMISEnabled", int session, int *misEnabled)
QV2_NOT_YET(getMISMetaData, "getMISMetaData", int session, char *jobid, struct qv2__MISMetaData *out)
QV2_NOT_YET(GetAuditTrailXMLPath, "GetAuditTrailXMLPath", int session, char *pszJobID, char **pszAudiTrailXMLFile)
QV2_NOT_YET(getJobCountData, "getJobCountData", int session, int userid, struct qv2__getJobCountDataResponse *out)
QV2_NOT_YET(DimeFileDownload, "DimeFileDownload", char *name, struct qv2__DimeFileDownloadResponse *out)
