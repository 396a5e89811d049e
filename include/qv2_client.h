/*
 * qv2_client: client library for the prepress workflow server.
 *
 * Every function below that talks to the server takes the session handle
 * first, sends one or more SOAP operations to the session's endpoint and
 * returns a QVResult.  Nothing is ever thrown out of the library.
 *
 * Ownership, in short:
 *   - a QVSessionHandle is the library's from a successful open until
 *     QVCloseSession returns;
 *   - texts handed back by pointer (const char **) belong to the library and
 *     stay valid until the session is closed;
 *   - texts passed in are only read.
 *
 * Threads: calls on one session must not overlap, except calls that run on a
 * private copy of the session's context (sessions opened with copyPerCall)
 * and say so below.  Different sessions are independent.
 */
#ifndef QV2_CLIENT_H
#define QV2_CLIENT_H

#include <stdbool.h>
#include <stddef.h>

#if defined(_WIN32)
#  define QV_API __declspec(dllexport)
#elif defined(__GNUC__)
#  define QV_API __attribute__((visibility("default")))
#else
#  define QV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------ */

typedef int QVResult;

#define QV_OK                  0  /* success */
#define QV_ERR_FAILED          1  /* the server answered, but the operation did not succeed */
#define QV_ERR_CALL            2  /* the remote call could not be completed */
#define QV_ERR_NOT_IMPLEMENTED 3  /* the server does not implement the operation */
#define QV_ERR_EXCEPTION       5  /* an exception was caught inside the library */
#define QV_ERR_CALLBACK        6  /* a record callback returned non-zero (all records were delivered) */
#define QV_ERR_INVALID_ARG     7  /* bad handle or argument; for translating calls also an unreadable answer */
#define QV_ERR_VERSION         8  /* the server's interface version is not compatible */
#define QV_ERR_LOGIN           9  /* the server refused the login */
#define QV_ERR_UPLOAD         10  /* uploading one of a job's files failed */
#define QV_ERR_SOAP           11  /* any other failure reported by the SOAP layer */

/* Symbolic name of a result code ("QV_ERR_LOGIN"), or "QV_UNKNOWN". Never null. */
QV_API const char *QVResultName(QVResult result);

/* One-line English explanation of a result code. Never null. */
QV_API const char *QVResultDescription(QVResult result);

/* ---- Sessions ---------------------------------------------------------- */

/* Opaque handle to an open session. */
typedef struct QVSession *QVSessionHandle;

/*
 * Opens a session: builds the endpoint from `server` ("host", "host:port",
 * "http://host:port", "\\host", ":port"; null or empty gives
 * "http://localhost:18081"), asks the server for its interface version
 * (2.x with x >= 1 is required), logs in and stores the handle in *session.
 *
 * tls selects https (default port 18082, or "SSL Port" of qvsslclient.ini
 * beside the executable, which also holds certificates and the proxy).  The
 * server's certificate and host name are verified unless that file says
 * "Server Auth=0".  copyPerCall makes the calls that allow it run on a
 * private copy of the session's context, so that they may overlap.
 * An empty or null language logs in as "english".
 *
 * Returns QV_OK; QV_ERR_INVALID_ARG (null session pointer, no user name,
 * null password pointer, endpoint too long), QV_ERR_CALL (server
 * unreachable, HTTP or TLS failure), QV_ERR_VERSION, QV_ERR_LOGIN, or the
 * translated SOAP failure of the login.  On failure *session is null.
 */
QV_API QVResult QVOpenSession(const char *server, const char *userName, const char *password,
                              const char *language, QVSessionHandle *session, bool tls,
                              bool copyPerCall);

/*
 * Opens a plain session without credentials, for programs that run beside
 * the server.  Returns QV_OK, QV_ERR_INVALID_ARG, QV_ERR_VERSION,
 * QV_ERR_FAILED (the server answered session 0) or the translated SOAP
 * failure (QV_ERR_NOT_IMPLEMENTED when the server lacks the version call).
 */
QV_API QVResult QVOpenSessionInternal(const char *server, QVSessionHandle *session);

/*
 * Logs out (only sessions opened with QVOpenSession and still registered)
 * and releases the session; the handle is invalid afterwards.
 * Returns QV_OK after a logout, QV_ERR_FAILED when the logout call failed,
 * QV_ERR_INVALID_ARG for a null handle or a session that was never logged
 * in with credentials (released all the same), QV_ERR_EXCEPTION.
 */
QV_API QVResult QVCloseSession(QVSessionHandle session);

/* ---- Job control --------------------------------------------------------
 * Each sends one operation for the job `jobId` (required, not empty) and
 * returns QV_OK, QV_ERR_INVALID_ARG (null handle, session not logged in,
 * no job id; nothing is sent), QV_ERR_CALL (the call failed, any reason) or
 * QV_ERR_EXCEPTION.  QVCloseJob and QVProcessJob also return QV_ERR_FAILED
 * when the server's result is not 1; the others do not look at it.
 * QVProcessJob, QVCancelJob and QVDeleteJob honour copyPerCall.
 */
QV_API QVResult QVCloseJob(QVSessionHandle session, const char *jobId, int status);   /* removeJob */
QV_API QVResult QVProcessJob(QVSessionHandle session, const char *jobId);
QV_API QVResult QVCancelJob(QVSessionHandle session, const char *jobId);
QV_API QVResult QVPauseJob(QVSessionHandle session, const char *jobId);
QV_API QVResult QVResumeJob(QVSessionHandle session, const char *jobId);
QV_API QVResult QVResubmitJob(QVSessionHandle session, int userId, const char *jobId);
QV_API QVResult QVInteractJob(QVSessionHandle session, const char *jobId);
QV_API QVResult QVDeleteJob(QVSessionHandle session, const char *jobId);
/* Always approves (bApproved 1), naming no module and no previous result file. */
QV_API QVResult QVApproveJob(QVSessionHandle session, const char *jobId);
QV_API QVResult QVExecuteJob(QVSessionHandle session, const char *jobId);

/* ---- Job lists, records and status ------------------------------------- */

/* One record of a job list, valid only during the callback.  Texts are null
 * when the server left them out; status is the raw status flag word. */
typedef struct QVJobSummary {
    const char *jobId;
    const char *hotFolder;
    const char *message;
    int progress;          /* as the server sent it, not clamped */
    const char *status;
} QVJobSummary;

/* Called once per record, index counting 0, 1, 2 ... in the server's order.
 * A non-zero return makes the list call return QV_ERR_CALLBACK; every record
 * is still delivered. */
typedef int (*QVJobRecordCallback)(int index, const QVJobSummary *summary, void *user);

/* List calls: QV_OK, QV_ERR_CALLBACK, QV_ERR_INVALID_ARG (null handle,
 * session not logged in, null callback, empty hot folder), QV_ERR_CALL,
 * QV_ERR_EXCEPTION.  The server gives start, end and count their meaning.
 * Only QVListMyJobs honours copyPerCall. */
QV_API QVResult QVGetTrackerJobRecords(QVSessionHandle session, int start, int end,
                                       QVJobRecordCallback callback, void *user);
QV_API QVResult QVGetTrackerJobRecordsInHotFolder(QVSessionHandle session, int start, int end,
                                                  const char *hotFolder, QVJobRecordCallback callback,
                                                  void *user);
QV_API QVResult QVGetLogJobRecords(QVSessionHandle session, int start, int end,
                                   QVJobRecordCallback callback, void *user);
QV_API QVResult QVListAllJobs(QVSessionHandle session, int start, int count,
                              QVJobRecordCallback callback, void *user);
QV_API QVResult QVListMyJobs(QVSessionHandle session, int userID, int onlyJobsICreated, int team,
                             int start, int count, int direction, int TypeofJobs, int closedJobsflag,
                             QVJobRecordCallback callback, void *user);

#define QV_JOB_TEXT_SIZE 260

/* A job's information.  Each text holds at most 259 bytes and a NUL; longer
 * server texts are cut to fit. */
typedef struct QVJobInfo {
    int jobNumber;
    int jobIndex;
    char jobId[QV_JOB_TEXT_SIZE];
    char owner[QV_JOB_TEXT_SIZE];
    char jobName[QV_JOB_TEXT_SIZE];
    char message[QV_JOB_TEXT_SIZE];
    char workflow[QV_JOB_TEXT_SIZE];
    char hotFolder[QV_JOB_TEXT_SIZE];
    char time[QV_JOB_TEXT_SIZE];
    int statusCode;        /* job status code, see QVIsJobActive */
    char customer[QV_JOB_TEXT_SIZE];
    char dateTime[QV_JOB_TEXT_SIZE];
    char process[QV_JOB_TEXT_SIZE];
    int progress;          /* 0 to 100; values outside become 0 */
} QVJobInfo;

/* Fills *info with the server's record of jobId (copyPerCall honoured).
 * Returns QV_OK; QV_ERR_INVALID_ARG for bad arguments, or when the answer is
 * for another job id (compared case-sensitively; *info is filled anyway);
 * on a failed call the translated error (QV_ERR_CALL for connection, HTTP
 * or TLS failures, QV_ERR_FAILED for a server fault, QV_ERR_NOT_IMPLEMENTED,
 * QV_ERR_INVALID_ARG for an unreadable answer, QV_ERR_SOAP), *info untouched. */
QV_API QVResult QVGetJobInformation(QVSessionHandle session, const char *jobId, QVJobInfo *info);

/* Stores the job's status code in *statusCode (copyPerCall honoured).
 * Bad arguments give QV_ERR_CALL; an answer without job name, or for another
 * job id, gives QV_ERR_INVALID_ARG; a failed call its translated error. */
QV_API QVResult QVGetStatus(QVSessionHandle session, const char *jobId, int *statusCode);

/* Whether the job of a filled record is still active: false for status codes
 * 1, 9, 12, 13 and 14.  The handle is not used; nothing is sent. */
QV_API bool QVIsJobActive(QVSessionHandle session, const QVJobInfo *info);

/* ---- Job documents -------------------------------------------------------
 * Texts received by pointer (const char **) belong to the library and stay
 * valid until the session is closed; a null pointer means the server sent
 * none.  Bad arguments give QV_ERR_INVALID_ARG, a failed call QV_ERR_CALL.
 */

/* Blob types of the detail XML calls: 1 job info, 2 job plan, 3 job files, 4 job notes. */
#define QV_XML_JOBINFO  1
#define QV_XML_JOBPLAN  2
#define QV_XML_JOBFILES 3
#define QV_XML_JOBNOTES 4

QV_API QVResult QVGetJobDetailXML(QVSessionHandle session, const char *jobId, int blobType, const char **xml);
/* xml must not be empty; the server's result is not examined. */
QV_API QVResult QVSetJobDetailXML(QVSessionHandle session, const char *jobId, int blobType, const char *xml);
/* Sends `path` as uncPath; nothing comes back (the result is not examined). */
QV_API QVResult QVGetJobUNCPath(QVSessionHandle session, const char *jobId, const char *path);
QV_API QVResult QVGetNotes(QVSessionHandle session, const char *jobId, const char **notesXml);
/* QV_ERR_FAILED when the server's result is 0. */
QV_API QVResult QVSetNotes(QVSessionHandle session, const char *jobId, const char *notesXml);

/* One audit-trail entry, valid only during the callback. */
typedef struct QVAuditEntry {
    const char *moduleName;
    const char *moduleStatus;
    const char *startTime;
    const char *endTime;
} QVAuditEntry;
/* A non-zero return makes QVGetAuditTrail return QV_ERR_CALLBACK; every entry is still delivered. */
typedef int (*QVAuditCallback)(const QVAuditEntry *entry, void *user);

QV_API QVResult QVGetAuditTrail(QVSessionHandle session, const char *jobId, QVAuditCallback callback, void *user);
/* The entries are checked (not null, count not 0) but do not travel: the
 * server is asked for the job's trail, which is read and dropped. */
QV_API QVResult QVSetAuditTrail(QVSessionHandle session, const char *jobId, const QVAuditEntry *entries,
                                unsigned int count);

/* The JDF ticket calls use the session's own endpoint and session number;
 * endpoint, soapAction and sessionNumber are not used. */
QV_API QVResult QVGetJDFTicket(QVSessionHandle session, const char *endpoint, const char *soapAction,
                               int sessionNumber, const char *jobId, const char **ticket);
/* QV_ERR_FAILED when the server's result is 0. */
QV_API QVResult QVSetJDFTicket(QVSessionHandle session, const char *endpoint, const char *soapAction,
                               int sessionNumber, const char *jobId, const char *ticket);

/* The comment calls go to `endpoint` (required; a null or empty one gives
 * QV_ERR_INVALID_ARG), with the HTTP header SOAPAction when soapAction is not
 * null, and send sessionNumber as the session; the handle gives only its
 * context and must be logged in. */
QV_API QVResult QVGetCommentXML(QVSessionHandle session, const char *endpoint, const char *soapAction,
                                int sessionNumber, const char *jobId, const char **commentXml);
/* QV_ERR_FAILED when the server's result is 0. */
QV_API QVResult QVSetCommentXML(QVSessionHandle session, const char *endpoint, const char *soapAction,
                                int sessionNumber, const char *jobId, const char *commentXml);

#define QV_FILE_PATH_SIZE 262

/* One file of a job; path holds at most 261 bytes (longer ones are cut) and is zero-filled. */
typedef struct QVJobFileEntry {
    int fileIndex;
    char path[QV_FILE_PATH_SIZE];
    int fileSize;
} QVJobFileEntry;

/*
 * The job's files.  *count is set to -1 first; after a completed call it is
 * the number of files and, when that is above 0, *files points to an array
 * the caller releases with free().  With no files *files is left as it was.
 * Returns QV_OK, QV_ERR_INVALID_ARG, QV_ERR_FAILED (the call failed, or the
 * array could not be allocated: then *count is -1 and *files untouched),
 * QV_ERR_EXCEPTION.  count must not be null.
 */
QV_API QVResult QVGetJobFileList(QVSessionHandle session, const char *jobId, int *count, QVJobFileEntry **files);

/* ---- File transfer ------------------------------------------------------
 * Whole files travel as DIME attachments.  Uploads stream from the local
 * file; downloads stream into a temporary file beside the destination (same
 * directory, unique name, mode 0600 while it is written), which replaces the
 * destination only when the server's answer carried the file as an
 * attachment.  An inline answer, a destination that cannot be created or
 * written, and a failed or cut answer leave no file and no temporary file.
 * A finished file gets the mode a newly created one would (0666 less the
 * umask).  Local files of 2 GiB or more are not uploaded (the service counts
 * sizes in 32 bits).
 *
 * Every function here that talks to the server honours copyPerCall.  Bad
 * arguments (null handle, session not logged in, then the checks each
 * function names, in that order) give QV_ERR_INVALID_ARG and send nothing.
 */

/* Size of the buffers that receive a server path: at most 519 bytes and a NUL. */
#define QV_SERVER_PATH_SIZE 520

/* Bytes moved so far by the session's current upload or download (also the
 * copy of QVGetJobOutputFileEx); total is -1 when unknown.  Called on the thread that runs the transfer, at most once
 * per MiB moved or per quarter second, whichever comes first, and once at the
 * end of each file; done never decreases within one file. */
typedef void (*QVProgressCallback)(long long done, long long total, void *user);

/* Sets the session's progress callback; a null callback turns it off.
 * Transfers that start afterwards use it, also on private copies.
 * Returns QV_OK, or QV_ERR_INVALID_ARG for a null handle. */
QV_API QVResult QVSetProgressCallback(QVSessionHandle session, QVProgressCallback callback, void *user);

/* The account with which the DIME add-file functions log in to the upload
 * service, for the whole process.  A null or empty user restores "guest", a
 * null password "" (the defaults).  Neither is ever traced.  Returns QV_OK,
 * or QV_ERR_EXCEPTION when out of memory (the account is then unchanged). */
QV_API QVResult QVSetUploadAccount(const char *user, const char *password);

/* Adding files to a job.  Checks: jobId, then the file (a server path for the
 * first two, a local file for the DIME ones) not null or empty, then
 * `reserved` (not used) not null where the function has it.  A failed call
 * gives QV_ERR_CALL; otherwise QV_OK when the server's result is 1, else
 * QV_ERR_FAILED.  fileType: -1 none, 0 informative, 1 executable. */
QV_API QVResult QVAddFilesToQuarveJob(QVSessionHandle session, const char *jobId, const char *file, int fileType,
                                      void *reserved);

/* actualFileName is the name the file gets in the job: null gives the file
 * name part of `file` (behind its last "\" or "/"), "" is sent as it is.  A
 * name of 256 bytes or more is refused with QV_ERR_INVALID_ARG (not cut). */
QV_API QVResult QVAddFilesToQuarveJobEx(QVSessionHandle session, const char *jobId, const char *file,
                                        const char *actualFileName, int fileType, void *reserved);

/* Uploads the local file to the upload service, port 18083 of the session's
 * host over plain HTTP, logged in with the account of QVSetUploadAccount and
 * the session's language, under the name behind the path's last "/" (or,
 * without one, its last "\"); logs out of the upload service, then adds the
 * server's copy to the job through this session.  Returns the open's own
 * result when the upload service cannot be opened; QV_ERR_FAILED when the
 * local file cannot be read, is not a regular file or has 2 GiB or more (no
 * file is sent); QV_ERR_CALL when the upload or the add fails (also when the
 * file changed size while it was sent). */
QV_API QVResult QVAddFilesToQuarveJob_DIME(QVSessionHandle session, const char *jobId, const char *localPath,
                                           int fileType, void *reserved);

/* The same without `reserved`.  When actualFileName is neither null nor
 * empty the file travels under that name and is added as informative (type
 * 0) whatever fileType says; otherwise as QVAddFilesToQuarveJob_DIME. */
QV_API QVResult QVAddFilesToQuarveJob_DIMEEx(QVSessionHandle session, const char *jobId, const char *localPath,
                                             const char *actualFileName, int fileType);

/* Job output.  Checks: jobId, then the output buffer or path (not null, not
 * empty).  The override values: 0 default, 1 hold, 2 print (anything else
 * the server sends is stored as 0); a null override pointer stores nothing. */

/* Copies the server's path of the job's output file, whole (also an empty
 * one), into outPath, which holds QV_SERVER_PATH_SIZE bytes.  QV_ERR_FAILED,
 * outPath untouched, when the answer names no file at all or the path does
 * not fit; QV_ERR_CALL for a failed call. */
QV_API QVResult QVGetJobOutputFile(QVSessionHandle session, const char *jobId, char *outPath);

/* Copies the output file the server names (a path this machine can read) to
 * newFileName, replacing it, and stores the override.  QV_ERR_FAILED without
 * a trace, override untouched, when no file is named or the copy fails;
 * QV_ERR_CALL for a failed call. */
QV_API QVResult QVGetJobOutputFileEx(QVSessionHandle session, const char *jobId, const char *newFileName,
                                     int *override);

/* Downloads the output file to localPath.  QV_OK whenever the server
 * answered, also when the answer carried no attachment or the file could not
 * be written (see above: then there is no file); QV_ERR_CALL for a failed
 * call. */
QV_API QVResult QVGetJobOutputFile_DIME(QVSessionHandle session, const char *jobId, const char *localPath);

/* The same, storing the override.  A failed call gives QV_ERR_FAILED and
 * traces as "QVGetJobOutputFile_DIME". */
QV_API QVResult QVGetJobOutputFile_DIMEEx(QVSessionHandle session, const char *jobId, const char *localPath,
                                          int *override);

/* Workflow web data. */

/* Has the server write a workflow's web data to webDataFile (a server path;
 * the only check) with its images in imageDir; a null workflow or imageDir
 * is left out.  QV_OK once answered (the result is not examined),
 * QV_ERR_CALL for a failed call. */
QV_API QVResult QVGetModulesForWorkflow(QVSessionHandle session, const char *workflow, const char *webDataFile,
                                        const char *imageDir);

/* Downloads a workflow's web data to localPath (the only check), as
 * QVGetJobOutputFile_DIME does.  Failed calls trace as "QVGetModulesForWorkflow". */
QV_API QVResult QVGetModulesForWorkflow_DIME(QVSessionHandle session, const char *workflow, const char *localPath);

/* The same two for a job's web data; jobId is not checked. */
QV_API QVResult QVGetWorkflowDataForJob(QVSessionHandle session, const char *jobId, const char *webDataFile,
                                        const char *imageDir);
QV_API QVResult QVGetWorkflowDataForJob_DIME(QVSessionHandle session, const char *jobId, const char *localPath);

/* Sets a job's web data from webDataFile, sent as a path.  Checks: jobId,
 * webDataFile not empty, and a file or directory of that name exists here.
 * QV_OK once answered (the result is not examined); a failed call gives
 * QV_ERR_FAILED. */
QV_API QVResult QVSetWorkflowDataForJob(QVSessionHandle session, const char *jobId, const char *webDataFile);

/* Uploads the local file (same checks) to the server's staging area under a
 * fresh name, then sets the job's web data from the server's copy.
 * QV_ERR_FAILED when the file cannot be read, is not a regular file or has
 * 2 GiB or more (nothing is sent), when the upload fails (traced), when the
 * server names no copy or a path of QV_SERVER_PATH_SIZE bytes or more
 * (nothing more is sent), or when setting fails (traced). */
QV_API QVResult QVSetWorkflowDataForJob_DIME(QVSessionHandle session, const char *jobId, const char *localPath);

/* Attaches the workflow to the job; both required, workflow checked first.
 * QV_OK when the server's result is 1, else QV_ERR_FAILED; QV_ERR_CALL for a
 * failed call. */
QV_API QVResult QVAddWorkflowToJob(QVSessionHandle session, const char *workflow, const char *jobId);

/* ---- Diagnostics ------------------------------------------------------- */

/*
 * Every failed remote call and every caught exception writes one line,
 * "SOAP-Error-TraceSOAPFault:" + the function's name + "\r\n", as three
 * pieces.  By default they go to standard error; a sink receives each piece
 * instead.  A null sink restores standard error.  Nothing else is written.
 */
typedef void (*QVTraceSink)(const char *text, void *user);
QV_API void QVSetTraceSink(QVTraceSink sink, void *user);

#ifdef __cplusplus
}
#endif

#endif /* QV2_CLIENT_H */
