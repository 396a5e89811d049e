/* The workflow server's web service, as soapcpp2 input.
 *
 * SOAP 1.1, RPC style, SOAP encoding, prefix qv2 = "urn:QuarveServer".
 * Generated at build time with: soapcpp2 -1 -e -t -L -w -x
 *
 * Naming rules of the generator that matter here:
 *   qv2__name      element or type qv2:name
 *   a_b            XML name a-b (child names such as module-name)
 *   _return        child "return"
 *   struct ArrayOfX { X *__ptr; int __size; }  SOAP-encoded array of X
 *
 * Texts and enumerations have serializers of our own (protocol/wire_types.cpp):
 * texts escape every byte outside printable ASCII as a decimal character
 * reference and leave null texts out; enumerations write their symbol, a
 * value without one as a decimal number, and read a symbol or any integer.
 */

//gsoap qv2 service name:      QuarveServer
//gsoap qv2 service namespace: urn:QuarveServer
//gsoap qv2 service style:     rpc
//gsoap qv2 service encoding:  encoded
//gsoap qv2 schema namespace:  urn:QuarveServer

extern typedef char *xsd__string;

/* Integers read any of the integer types a server may name (int, short,
 * byte and their unsigned forms). */
extern typedef int xsd__int;

/* An integer child written without xsi:type (DeleteFileFromJob). */
typedef int _untypedInt;

/* ---- enumerations: 32-bit integers in memory, symbols on the wire ---- */

extern typedef int qv2__JobStatusOveride;
// Extern tells the generator to write no serializer for the type, so each of these names needs its
// own in wire_types.cpp or the program does not link. Here the type serves only the options field
// of qv2__JobOutputFileRecord.
extern typedef int qv2__AddCallBackType;
// The first argument of the three event operations, ahead of session.
extern typedef int qv2__JobDetailXMLBlobType;
extern typedef int qv2__QVSortItem;
extern typedef int qv2__QVFileType;
// To the compiler this type, qv2__QVWorkTypeDetail and qv2__QVCostType are all plain int.
// createNewJobfromJDF takes the three in a row, cost type first, and two swapped arguments compile
// without a word and go out under the wrong child names.
extern typedef int qv2__QVWorkType;
extern typedef int qv2__QVWorkTypeDetail;
extern typedef int qv2__QVCostType;

/* ---- attachment ---- */

struct qv2__base64Binary {
    // The generator takes a struct for an attachment by these names and this order: pointer, size,
    // then id, type and options. Renaming or moving one turns the file into something else on the
    // wire. The struct does not own the bytes; a sender must keep them alive until the call
    // returns.
    unsigned char *__ptr;
    // A signed 32-bit count, so 2,147,483,647 bytes is the largest file it can describe, the same
    // bound as kMaxAttachmentBytes.
    xsd__int __size;
    // These three are plain char pointers, not xsd__string, because they describe the DIME record
    // and are not child elements. Setting id or type makes the runtime send the bytes as a DIME
    // attachment; with both null they go inline as base64 text.
    char *id;
    char *type;
    // Not an ordinary C string: a DIME option starts with a two-byte type and a two-byte length,
    // which may hold zero bytes, so strlen does not measure it.
    char *options;
};

/* ---- records ---- */

struct qv2__JobRecord {
    // This record travels in three ways: as an item of the job lists, as the whole answer of
    // getJobInformation, and as the argument of ExecuteCallBack. A field added, renamed or removed
    // changes all three messages.
    xsd__int jobnumber;
    xsd__int jobIndex;
    // The operations on a job name it by a text such as this one, never by an integer like
    // jobnumber or jobIndex.
    xsd__string jobid;
    xsd__string userCreator;
    xsd__string userOwner;
    xsd__string jobName;
    xsd__string message;
    xsd__string workflow;
    xsd__string hotfolder;
    xsd__string time;
    xsd__string process;
    xsd__string status;
    xsd__int progress;
    xsd__int endOFRecords;
    xsd__int filecount;
    xsd__string customer;
    // Carried as text, like time above; nothing at this level checks or converts its format.
    xsd__string datetime;
    xsd__int jobsBefore;
    xsd__int totalJobs;
    xsd__int notesPresent;
};

struct qv2__UserRecord {
    xsd__int userID;
    xsd__int qvgroupType;
    xsd__string userName;
    xsd__string userGroup;
    xsd__string userTeam;
    xsd__string userDesc;
    xsd__string userEmail;
};

struct qv2__HotFolder {
    xsd__string folderName;
    xsd__string projectName;
    xsd__string owner;
    xsd__string targetServer;
    xsd__string targetServerMsg;
    xsd__int isEnabled;
    xsd__int isConfigured;
};

struct qv2__WrkflwNPProps {
    xsd__string szNPName;
    xsd__int EnableNP;
    xsd__int Administrators;
    xsd__int Operators;
    xsd__int Guests;
    xsd__int Overwrite;
};

struct qv2__HotFolder2 {
    xsd__string folderName;
    xsd__string projectName;
    xsd__string owner;
    xsd__int isEnabled;
    xsd__int isConfigured;
    // Held by value, so its struct must be declared first. It gives the seven levels that limits.h
    // counts: envelope, body, getHotFolders2Response, return, item, wfkflwNPProps, szNPName. The
    // field's spelling is the child's name on the wire.
    struct qv2__WrkflwNPProps wfkflwNPProps;
};

struct qv2__FileInfo {
    xsd__int fileIndex;
    xsd__string filePath;
    // 32 bits signed: a size of 3 GiB, 3,221,225,472, does not fit.
    xsd__int fileSize;
    xsd__int editflag;
};

struct qv2__AuditRecord {
    // The single underscore becomes a hyphen, so the child read here is module-name, and the next
    // ones are module-status, start-time and end-time. A name with a real underscore would have to
    // be written with _USCORE.
    xsd__string module_name;
    xsd__string module_status;
    xsd__string start_time;
    xsd__string end_time;
};

struct qv2__NoteRecord {
    xsd__string note;
    xsd__string userName;
};

struct qv2__JobOutputFileRecord {
    // An enumeration and a child element of its own, unrelated to the options pointer inside file,
    // which belongs to the DIME record.
    qv2__JobStatusOveride options;
    struct qv2__base64Binary file;
    xsd__string pszJobOutputFile;
};

struct qv2__ImposeTemplateCategoryRecord {
    xsd__string categoryName;
};

struct qv2__ImposeTemplateItemRecord {
    xsd__string templateName;
    xsd__string templatePath;
    xsd__int isPJTF;
    xsd__int numSignatures;
    xsd__string creatorText;
    xsd__int bindingInfo;
};

struct qv2__Filepath {
    xsd__string filePath;
};

struct qv2__UserInfo {
    // Part of the answer's data, apart from the call's own return value: a Login can come back
    // without a runtime error and still has this field to be looked at.
    xsd__int pbSuccess;
    xsd__int qvUserID;
    xsd__string qvUserName;
    xsd__string desc;
    xsd__string email;
    xsd__string ntDomainName;
    xsd__string ntUserName;
    xsd__int qvGroupType;
    xsd__int bEmailNotify;
};

struct qv2__MISMetaData {
    xsd__string MISID;
    xsd__string PartID;
    xsd__string CommentURL;
};

struct qv2__jobCount {
    xsd__int no_ActiveJobs;
    xsd__int no_FailedJobs;
    xsd__int no_NewJobsCreatedToday;
    xsd__int no_NewJobs;
    xsd__int no_CompletedJobs;
    // The wire name is no-CompeltedJobsToday, spelled as here. Children are matched by name, so
    // another spelling would no longer find the value.
    xsd__int no_CompeltedJobsToday;
    xsd__int no_Jobs;
};

struct qv2__PreviewData {
    xsd__string previewfilePath;
    xsd__string modUID;
    xsd__string modPath;
    xsd__int totalnumPage;
};

struct qv2__PreflightData {
    xsd__string preflightfilePath;
    xsd__int totalnumPage;
};

/* ---- SOAP-encoded arrays ---- */

struct ArrayOfJobRecord { struct qv2__JobRecord *__ptr; int __size; };
// The generator knows an encoded array by a __ptr followed by an int __size. Three users go out
// with the arrayType qv2:UserRecord[3]. Walk the items by __size and not by testing __ptr; arrays
// that were read belong to the context and last until it is cleaned with soap_destroy and
// soap_end.
struct ArrayOfUserRecord { struct qv2__UserRecord *__ptr; int __size; };
struct ArrayOfHotFolder { struct qv2__HotFolder *__ptr; int __size; };
struct ArrayOfHotFolder2 { struct qv2__HotFolder2 *__ptr; int __size; };
struct ArrayOfFileInfo { struct qv2__FileInfo *__ptr; int __size; };
struct ArrayOfAuditRecord { struct qv2__AuditRecord *__ptr; int __size; };
struct ArrayOfImposeTemplateCategoryRecord { struct qv2__ImposeTemplateCategoryRecord *__ptr; int __size; };
struct ArrayOfImposeTemplateItemRecord { struct qv2__ImposeTemplateItemRecord *__ptr; int __size; };
struct ArrayOfFilepath { struct qv2__Filepath *__ptr; int __size; };
struct ArrayOfPreviewData { struct qv2__PreviewData *__ptr; int __size; };
struct ArrayOfPreflightData { struct qv2__PreflightData *__ptr; int __size; };
// The lower-case j follows the item type qv2__jobCount; XML names are case-sensitive.
struct ArrayOfjobCount { struct qv2__jobCount *__ptr; int __size; };

/* The file list of createCompleteJob, written with xsi:type "SOAP-ENC:Array"
 * (gSOAP's array writer leaves it out) and read as an ArrayOfFilepath. */
extern typedef struct ArrayOfFilepath FilepathArray;

/* ---- answers whose one child is an array named "return", or a file ---- */

struct qv2__getTrackerJobRecordsResponse { struct ArrayOfJobRecord _return; };
// Same content as the struct above, yet not interchangeable: the struct's name gives the answer
// element, here qv2:getTrackerJobRecordsInHotFolderResponse, and the input guard refuses another
// operation's element. The wrapper is needed because the generator takes a struct passed as last
// parameter for the answer element itself, which would leave no place for the child "return".
struct qv2__getTrackerJobRecordsInHotFolderResponse { struct ArrayOfJobRecord _return; };
struct qv2__getLogJobRecordsResponse { struct ArrayOfJobRecord _return; };
struct qv2__listAllJobsResponse { struct ArrayOfJobRecord _return; };
struct qv2__listMyJobsResponse { struct ArrayOfJobRecord _return; };
struct qv2__listMyJobsExResponse { struct ArrayOfJobRecord _return; };
struct qv2__getAuditTrailResponse { struct ArrayOfAuditRecord _return; };
struct qv2__setAuditTrailResponse { struct ArrayOfAuditRecord _return; };
// The child is named aof here, not "return" as in the other list answers.
struct qv2__GetJobFileListResponse { struct ArrayOfFileInfo aof; };
struct qv2__getHotFoldersResponse { struct ArrayOfHotFolder _return; };
struct qv2__getHotFolders2Response { struct ArrayOfHotFolder2 _return; };
struct qv2__listUsersResponse { struct ArrayOfUserRecord _return; };
struct qv2__getMyUserGroupTeamInfoResponse { struct ArrayOfUserRecord _return; };
struct qv2__listImposeTemplateCategoryNamesResponse { struct ArrayOfImposeTemplateCategoryRecord _return; };
struct qv2__listImposeTemplateItemsResponse { struct ArrayOfImposeTemplateItemRecord _return; };
struct qv2__getPreviewDataResponse { struct ArrayOfPreviewData _return; };
struct qv2__getPreflightInformationResponse { struct ArrayOfPreflightData _return; };
struct qv2__getJobCountDataResponse { struct ArrayOfjobCount _return; };
// By the underscore rule the element is qv2:GetJobOutputFile-DIMEResponse. Its child file refers
// to the attachment, and the runtime fills __ptr and __size from the DIME record.
struct qv2__GetJobOutputFile_DIMEResponse { struct qv2__base64Binary file; };
struct qv2__GetWebDataForWorkflow_DIMEResponse { struct qv2__base64Binary file; };
struct qv2__GetWebDataForJob_DIMEResponse { struct qv2__base64Binary file; };
struct qv2__DimeFileDownloadResponse { struct qv2__base64Binary file; };

/* ---- sessions ---- */

int qv2__getQVSoapServerVer(xsd__string *soapServerVer);
// In every operation the last parameter is the answer and those before it are sent. When it points
// to a simple type, the generator makes the answer struct itself and uses the parameter's name for
// the child: here openSessionResponse with a child session. Renaming an output parameter therefore
// changes the protocol.
int qv2__openSession(xsd__string userName, xsd__string passwd, xsd__string UILanguage, xsd__int *session);
int qv2__openSessionInternal(xsd__int *session);
// Two outcomes to keep apart: the int the call returns is the runtime's error, 0 when an answer
// was read, while the server's own verdict is in result.
int qv2__closeSession(xsd__int session, xsd__int *result);

/* ---- job control ---- */

int qv2__removeJob(xsd__int session, xsd__string jobid, xsd__int status, xsd__int *result);
// The child is jobID here and jobid in removeJob and cancelJob. The difference in case is part of
// the wire format, so the names must not be made uniform.
int qv2__processJob(xsd__int session, xsd__string jobID, xsd__int *result);
int qv2__cancelJob(xsd__int session, xsd__string jobid, xsd__int *result);
int qv2__pauseJob(xsd__int session, xsd__string jobid, xsd__int *result);
int qv2__resumeJob(xsd__int session, xsd__string jobid, xsd__int *result);
int qv2__resubmitJob(xsd__int session, xsd__int userid, xsd__string jobid, xsd__int *result);
int qv2__interactJob(xsd__int session, xsd__string jobid, xsd__int *result);
int qv2__deleteJob(xsd__int session, xsd__string jobid, xsd__int *result);
int qv2__approveJob(xsd__int session, xsd__string jobid, xsd__string szApprModUID, xsd__string szPrevModResFile, xsd__int bApproved, xsd__int *result);
int qv2__executeJob(xsd__int session, xsd__string jobid, xsd__int *result);

/* ---- job creation ---- */

int qv2__createNewJobfromJDF(xsd__int session, xsd__string workflow, xsd__string jdfTicket, xsd__string jdfJobID,
    xsd__string jdfJobPartID, xsd__string jdfDescName, xsd__string commentURL, xsd__string customerID,
    xsd__string commentXML, xsd__string contactXML, xsd__int startTime, xsd__int endtime, xsd__int deadline,
    qv2__QVCostType costType, qv2__QVWorkType workType, qv2__QVWorkTypeDetail wtDetail, xsd__string *jobID);
// notesXML and jobXML are texts, so the markup in them travels as character data and not as child
// elements, and each counts against kMaxTextBytes.
int qv2__createNewJobEx(xsd__int session, xsd__string jobName, xsd__string hotfolder, xsd__string xmlFilePath,
    xsd__string notesXML, xsd__string jobXML, xsd__string customer, xsd__string datetime, xsd__string *jobid);
// Answers with a text in newjobID, where resubmitJob answers with an integer result.
int qv2__resubmitJobEx(xsd__int session, xsd__int userid, xsd__string jobid, xsd__string hotfolder, xsd__string *newjobID);
// The list is passed by value, but only the pointer and the count are copied. For two files, __ptr
// leads to two qv2__Filepath records and __size is 2; both records and their texts must live until
// the call returns.
int qv2__createCompleteJob(xsd__int session, xsd__string workflow, xsd__string jdfTicket, xsd__string jobname,
    FilepathArray arrFiles, xsd__string *jobID);
// Takes no session, unlike most operations; only name and jobid go with the file.
int qv2__DimeFileUpload(xsd__string name, xsd__string jobid, struct qv2__base64Binary file, xsd__string *filePath);

/* ---- job lists, records and status ---- */

int qv2__getTrackerJobRecords(xsd__int session, xsd__int start, xsd__int end, struct qv2__getTrackerJobRecordsResponse *out);
int qv2__getTrackerJobRecordsInHotFolder(xsd__int session, xsd__int start, xsd__int end, xsd__string hotfolder,
    struct qv2__getTrackerJobRecordsInHotFolderResponse *out);
int qv2__getLogJobRecords(xsd__int session, xsd__int start, xsd__int end, struct qv2__getLogJobRecordsResponse *out);
// The third number is sent as count, where getTrackerJobRecords sends end. Both are ints, so
// arguments carried over from one to the other compile without a warning.
int qv2__listAllJobs(xsd__int session, xsd__int start, xsd__int count, struct qv2__listAllJobsResponse *out);
// Nine integers in a row: only their order tells them apart, so check a call against this list
// argument by argument.
int qv2__listMyJobs(xsd__int session, xsd__int userID, xsd__int onlyJobsICreated, xsd__int team, xsd__int start, xsd__int count,
    xsd__int direction, xsd__int TypeofJobs, xsd__int closedJobsflag, struct qv2__listMyJobsResponse *out);
// The record is the answer element itself: its fields are the element's direct children, with no
// "return" or out between them.
int qv2__getJobInformation(xsd__int session, xsd__string jobid, struct qv2__JobRecord *out);

/* ---- job documents ---- */

int qv2__GetJobDetailXML(xsd__int session, xsd__string jobid, qv2__JobDetailXMLBlobType param1, xsd__string *jobXML);
// param1 is the child's real name on the wire, and GetJobDetailXML uses the same one.
int qv2__SetJobDetailXML(xsd__int session, xsd__string jobid, qv2__JobDetailXMLBlobType param1, xsd__string jobInfoXML, xsd__int *result);
// uncPath is an input despite its place near the end: it is no pointer to a text, so nothing comes
// back through it, only through result.
int qv2__getJobUNCPath(xsd__int session, xsd__string jobid, xsd__string uncPath, xsd__int *result);
int qv2__getNotes(xsd__int session, xsd__string jobid, xsd__string *notesXML);
// A null notesXML is left out of the request altogether, so the server sees no such child.
int qv2__setNotesXML(xsd__int session, xsd__string jobid, xsd__string notesXML, xsd__int *result);
int qv2__getAuditTrail(xsd__int session, xsd__string jobid, struct qv2__getAuditTrailResponse *out);
// Sends only session and jobid, no records. Its answer is an audit list like that of
// getAuditTrail, so there is no result to test.
int qv2__setAuditTrail(xsd__int session, xsd__string jobid, struct qv2__setAuditTrailResponse *out);
int qv2__GetJDFTicket(xsd__int session, xsd__string jobid, xsd__string *jdfTicket);
int qv2__SetJDFTicket(xsd__int session, xsd__string jobid, xsd__string jdfTicket, xsd__int *result);
int qv2__GetCommentXML(xsd__int session, xsd__string jobid, xsd__string *commentXML);
int qv2__SetCommentXML(xsd__int session, xsd__string jobid, xsd__string commentXML, xsd__int *result);
int qv2__GetJobFileList(xsd__int session, xsd__string jobid, struct qv2__GetJobFileListResponse *out);

/* ---- adding files ---- */

int qv2__addFilesToJobfromMIS(xsd__int session, xsd__string jobID, xsd__string file, qv2__QVFileType filetype, xsd__int *result);
int qv2__addFilesToJobfromMISEx(xsd__int session, xsd__string jobID, xsd__string file, xsd__string actualFileName,
    qv2__QVFileType filetype, xsd__int *result);
// Same parameters as DimeFileUpload; only the operation's name, DimeFileUpload-WithPort on the
// wire, tells the two apart.
int qv2__DimeFileUpload_WithPort(xsd__string name, xsd__string jobid, struct qv2__base64Binary file, xsd__string *filePath);

/* ---- job output ---- */

int qv2__GetJobOutputFile(xsd__int session, xsd__string pszJobID, xsd__string *pszJobOutputFile);
int qv2__GetJobOutputFileEx(xsd__int session, xsd__string pszJobID, struct qv2__JobOutputFileRecord *out);
int qv2__GetJobOutputFile_DIME(xsd__int session, xsd__string pszJobID, struct qv2__GetJobOutputFile_DIMEResponse *out);
// Answers with the same record as GetJobOutputFileEx, so options, file and pszJobOutputFile are
// direct children of the answer element.
int qv2__GetJobOutputFile_DIMEEx(xsd__int session, xsd__string pszJobID, struct qv2__JobOutputFileRecord *out);

/* ---- workflow web data ---- */

int qv2__GetWebDataForWorkflow(xsd__int session, xsd__string pszWorkflowName, xsd__string pszWebDataFile, xsd__string imageDir, xsd__int *result);
int qv2__GetWebDataForWorkflow_DIME(xsd__int session, xsd__string pszWorkflowName, struct qv2__GetWebDataForWorkflow_DIMEResponse *out);
int qv2__GetWebDataForJob(xsd__int session, xsd__string pszJobID, xsd__string pszWebDataFile, xsd__string imageDir, xsd__int *result);
int qv2__GetWebDataForJob_DIME(xsd__int session, xsd__string pszJobID, struct qv2__GetWebDataForJob_DIMEResponse *out);
int qv2__SetWebDataForJob(xsd__int session, xsd__string pszJobID, xsd__string pszWebDataFile, xsd__int *result);
int qv2__AttachWorkflowToJob(xsd__int session, xsd__string jobID, xsd__string hotfolder, xsd__int *result);

/* ---- workflows, printers, hot folders ---- */

int qv2__getHotFolders(xsd__int session, struct qv2__getHotFoldersResponse *out);
// Items of another type than those of getHotFolders: qv2__HotFolder2 has no targetServer or
// targetServerMsg and adds the nested properties, so the two lists cannot share code that reads
// items.
int qv2__getHotFolders2(xsd__int session, struct qv2__getHotFolders2Response *out);
int qv2__enableHotFolder(xsd__int session, xsd__string hotfolder, xsd__int *result);
int qv2__disableHotFolder(xsd__int session, xsd__string hotfolder, xsd__int *result);
int qv2__removeHotFolder(xsd__int session, xsd__string hotfolder, xsd__int *result);
int qv2__addHotFolder(xsd__int session, xsd__string hotfolder, xsd__string projectName, xsd__string confFileUNCPath, xsd__int *result);
// As in getJobUNCPath, uncPath is sent and not filled in.
int qv2__getHotFolderUNCPath(xsd__int session, xsd__string hotfolder, xsd__string uncPath, xsd__int *result);

/* ---- users and teams ---- */

int qv2__listUsers(xsd__int session, struct qv2__listUsersResponse *out);
int qv2__getMyUserGroupTeamInfo(xsd__int session, struct qv2__getMyUserGroupTeamInfoResponse *out);
// jobid comes before userid here; resubmitJob has them the other way round.
int qv2__reassignJobToUser(xsd__int session, xsd__string jobid, xsd__int userid, xsd__int *result);

/* ---- imposition template database ---- */

int qv2__openImposeTemplateSession(xsd__int session, xsd__int *result);
int qv2__closeImposeTemplateSession(xsd__int session, xsd__int *result);
int qv2__listImposeTemplateCategoryNames(xsd__int session, struct qv2__listImposeTemplateCategoryNamesResponse *out);
int qv2__addImposeTemplateCategory(xsd__int session, xsd__string newCategoryName, xsd__int *result);
int qv2__removeImposeTemplateCategory(xsd__int session, xsd__string existingCategoryName, xsd__int *result);
int qv2__listImposeTemplateItems(xsd__int session, xsd__string existingCategoryName, xsd__int iFilterByBinding,
    struct qv2__listImposeTemplateItemsResponse *out);
// The last four inputs bear the names of fields in qv2__ImposeTemplateItemRecord, the record that
// listImposeTemplateItems returns.
int qv2__addImposeTemplateItem(xsd__int session, xsd__string existingCategoryName, xsd__string templateFileFullPathName,
    xsd__int isPJTF, xsd__int numSignatures, xsd__string creatorText, xsd__int bindingInfo, xsd__int *result);
int qv2__removeImposeTemplateItem(xsd__int session, xsd__string existingTemplateFileFullPathName, xsd__int *result);

/* ---- events ---- */

int qv2__RegisterForEvent(qv2__AddCallBackType event, xsd__int session, xsd__string jobID, xsd__string ipAddress,
    xsd__int portNumber, xsd__int *dummy);
// event stands before session, against the order of the other operations. Both are ints, so
// swapping them compiles and sends each value under the other's name.
int qv2__UnRegisterForEvent(qv2__AddCallBackType event, xsd__int session, xsd__string jobID, xsd__int *dummy);
// The job record is an input by value, so its fields sit one level down, inside a child
// cbParamRef. In getJobInformation the same record is the answer element itself.
int qv2__ExecuteCallBack(qv2__AddCallBackType event, struct qv2__JobRecord cbParamRef, xsd__int *dummy);

/* ---- operations that no export sends ---- */

int qv2__getPreviewData(xsd__int session, xsd__string jobid, xsd__int pageToConvert, xsd__string jpegFilepath,
    xsd__string pdfpath, struct qv2__getPreviewDataResponse *out);
int qv2__getPreflightInformation(xsd__int session, xsd__string jobid, xsd__int pageToConvert, xsd__string jpegFilepath,
    xsd__string pdfpath, struct qv2__getPreflightInformationResponse *out);
// The operation's name and its child's name are spelled differently, and both are wire names to be
// kept as they stand.
int qv2__IsPreflighInfoAvailable(xsd__int session, xsd__string jobid, xsd__int *bPreflightInfoAvailable);
int qv2__Login(xsd__int session, xsd__string pszNTUserName, xsd__string pszNTDomainName, xsd__string pszPassword,
    struct qv2__UserInfo *out);
int qv2__getServerStatus(xsd__int session, xsd__string pszServerName, xsd__string *serverStatus);
int qv2__createNewJobFromRTS(xsd__int session, xsd__int userid, xsd__string jobName, xsd__string hotfolder,
    xsd__string notesXML, xsd__string jobXML, xsd__string jobid, xsd__string filesForUpload, xsd__string customer,
    xsd__string datetime, xsd__string MISID, xsd__string MISPartID, xsd__int processJob, xsd__string *returnJOBID);
// The inputs are those of createNewJobFromRTS, in the same order; the answer is an integer result
// and not the text returnJOBID.
int qv2__createNewJob(xsd__int session, xsd__int userid, xsd__string jobName, xsd__string hotfolder,
    xsd__string notesXML, xsd__string jobXML, xsd__string jobid, xsd__string filesForUpload, xsd__string customer,
    xsd__string datetime, xsd__string MISID, xsd__string MISPartID, xsd__int processJob, xsd__int *result);
// The inputs of createNewJob again, except that the part is sent as PartID and not as MISPartID.
int qv2__editJob(xsd__int session, xsd__int userid, xsd__string jobName, xsd__string hotfolder,
    xsd__string notesXML, xsd__string jobXML, xsd__string jobid, xsd__string filesForUpload, xsd__string customer,
    xsd__string datetime, xsd__string MISID, xsd__string PartID, xsd__int processJob, xsd__int *result);
// files is one text, not an array as in createCompleteJob.
int qv2__addFilesToJob(xsd__int session, xsd__string jobID, xsd__string files, xsd__int *result);
// listMyJobs with three more inputs at the end: sortItem, isAscending and pszSearchXML. It needs
// its own answer struct because the answer element carries the operation's name.
int qv2__listMyJobsEx(xsd__int session, xsd__int userID, xsd__int onlyJobsICreated, xsd__int team, xsd__int start, xsd__int count,
    xsd__int direction, xsd__int TypeofJobs, xsd__int closedJobsflag, qv2__QVSortItem sortItem, xsd__int isAscending,
    xsd__string pszSearchXML, struct qv2__listMyJobsExResponse *out);
// Giving lFileIndex the type xsd__int would compile just as well but put an xsi:type on the child.
int qv2__DeleteFileFromJob(xsd__int session, xsd__string pszJobID, _untypedInt lFileIndex, xsd__int *result);
int qv2__GetJobAcctInfoXML(xsd__int session, xsd__string jobid, xsd__string *jobAcctInfoXML);
int qv2__SetJobAcctInfoXML(xsd__int session, xsd__string jobid, xsd__string jobAcctInfoXML, xsd__int *result);
int qv2__getDefaultJobName(xsd__int session, xsd__string *defaultJobName);
int qv2__isMISEnabled(xsd__int session, xsd__int *misEnabled);
int qv2__getMISMetaData(xsd__int session, xsd__string jobid, struct qv2__MISMetaData *out);
int qv2__GetAuditTrailXMLPath(xsd__int session, xsd__string pszJobID, xsd__string *pszAudiTrailXMLFile);
// The counts come as an array, so read __size before touching the first qv2__jobCount; an empty
// list has none.
int qv2__getJobCountData(xsd__int session, xsd__int userid, struct qv2__getJobCountDataResponse *out);
// Takes a name and no session; the file comes back as in the other DIME answers, in the child
// file.
int qv2__DimeFileDownload(xsd__string name, struct qv2__DimeFileDownloadResponse *out);
