/*
 * qv2_client: client library for the prepress workflow server.
 *
 * Every function below that talks to the server takes the session handle
 * first, sends one or more SOAP operations to the session's endpoint and
 * returns a QVResult.  Nothing is ever thrown out of a QV function (the
 * contact classes at the end of this header throw as they document).
 *
 * Ownership, in short:
 *   - a QVSessionHandle is the library's from a successful open until
 *     QVCloseSession returns.  A handle the library did not hand out, or has
 *     already released, is refused with the function's bad-argument result
 *     (QV_ERR_INVALID_ARG, or the value the function names) and never read;
 *   - texts handed back by pointer (const char **) belong to the library and
 *     stay valid until the session is closed.  They are the only memory a
 *     session keeps between calls: whatever else a call received is released
 *     when it returns;
 *   - texts passed in are only read.
 *
 * Texts are 8-bit, NUL-terminated, in the server's code page (ISO 8859-1 to
 * the server's XML parser): every byte is sent as the character of the same
 * value, bytes below 32 and above 127 as decimal character references
 * ("&#233;" for the byte 0xE9), so nothing is converted to or from UTF-8.
 * Answers come back the same way: a character from U+0001 to U+00FF arrives
 * as the byte of its value.  A program that works in UTF-8 converts its
 * texts to ISO 8859-1 before a call and back after it.
 *
 * Threads: calls on one session must not overlap, except the functions
 * whose copy mode is copyPerCall on a session opened with copyPerCall: each
 * then runs on a private copy of the session's context, with its own
 * connection, and they may overlap one another (not a call of another copy
 * mode).  Different sessions are independent.
 *
 * Each function has one block above its declaration, with these fields in
 * this order:
 *   Sends         the operations it sends, with what they carry
 *   Checks        what it checks before anything is sent, in that order
 *                 (after the handle: a live session, logged in)
 *   Returns       its results other than the two below
 *   Bad argument  the result of a failed check ("none": it checks nothing
 *                 that fails)
 *   Failed call   the result of a remote call that failed ("the translated
 *                 error": by the runtime's error, as QVGetJobInformation
 *                 lists), and whether it writes a trace line
 *   Copy mode     copyPerCall, the session's own context, or none (nothing
 *                 is sent)
 *   Threads       which threads may call it, and when
 */
#ifndef QV2_CLIENT_H
#define QV2_CLIENT_H

#include <stdbool.h>
#include <stddef.h>

/*
 * QV_API marks what the library exports.  On Windows a program that uses the
 * DLL imports it; the library exports it while it is built
 * (QV2_BUILDING_LIBRARY), and a program linked with the static library
 * defines QV2_STATIC so that nothing is imported.
 *
 * QV_CALL is the calling convention of every function and callback of this
 * header: __cdecl on Windows, whatever a program's own default (/Gz, /Gr,
 * -mrtd), so that 32-bit callers push and pop the arguments as the library
 * does.  A callback handed to the library must be declared with QV_CALL.
 */
#if defined(_WIN32)
#  if defined(QV2_STATIC)
#    define QV_API
#  elif defined(QV2_BUILDING_LIBRARY)
#    define QV_API __declspec(dllexport)
#  else
#    define QV_API __declspec(dllimport)
#  endif
#  define QV_CALL __cdecl
#elif defined(__GNUC__)
#  define QV_API __attribute__((visibility("default")))
#  define QV_CALL
#else
#  define QV_API
#  define QV_CALL
#endif

/* The version of this header; QVLibraryVersion() gives that of the library
 * that is running. */
#define QV2_CLIENT_VERSION_MAJOR 2
#define QV2_CLIENT_VERSION_MINOR 1
#define QV2_CLIENT_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

/*
 * The running library's version as "MAJOR.MINOR.PATCH" ("2.1.0"): the three
 * macros above of the header it was built with.
 *
 * Sends:        nothing.
 * Checks:       nothing.
 * Returns:      the version text; never null.
 * Bad argument: none
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      any thread, at any time.
 */
QV_API const char *QV_CALL QVLibraryVersion(void);

/* ---- Memory handed to the caller ---------------------------------------- */

/*
 * Releases memory the library allocated and handed over to the caller: the
 * array of QVGetJobFileList, the text of CContacts::WriteXMLtoMem and the
 * storage of CJobFile::Detach.  The library allocates that memory with malloc
 * of its own C runtime: a program built against another runtime (another
 * compiler, or a C runtime linked statically) must release it here; one that
 * shares the library's runtime may still call free().
 *
 * Sends:        nothing.
 * Checks:       nothing: a null pointer does nothing; any pointer the library
 *               did not hand over must not be passed.
 * Returns:      nothing.
 * Bad argument: none
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      any thread.
 */
QV_API void QV_CALL QVFreeMemory(void *memory);

/* ---- Result codes ------------------------------------------------------
 * QV_ERR_CALL is what most functions return for any failed call: the
 * connection, HTTP or TLS failed, the answer could not be read, or the
 * server answered with a SOAP fault.  Only the functions that translate the
 * SOAP layer's error (QVOpenSession, QVOpenSessionInternal,
 * QVGetJobInformation, QVGetStatus and the last step of
 * QVCreateCompleteJob) keep it for connection, HTTP and TLS failures and
 * tell the others apart: QV_ERR_FAILED for a server fault, QV_ERR_INVALID_ARG
 * for an unreadable answer, QV_ERR_NOT_IMPLEMENTED, QV_ERR_SOAP.  A bad
 * argument gives QV_ERR_INVALID_ARG, except QV_ERR_CALL from
 * QVCreateCompleteJob and QVGetStatus and QV_ERR_FAILED from QVRegisterCB
 * and QVUnRegisterCB.  QVGetLastErrorText says what happened either way.
 */

typedef int QVResult;

/* clang-format off */
#define QV_OK                  0  /* success */
#define QV_ERR_FAILED          1  /* the server answered, but the operation did not succeed */
#define QV_ERR_CALL            2  /* the call failed: connection, HTTP or TLS; for most functions also an
                                     unreadable answer or a server fault */
#define QV_ERR_NOT_IMPLEMENTED 3  /* the server does not implement the operation */
#define QV_ERR_EXCEPTION       5  /* an exception was caught inside the library */
#define QV_ERR_CALLBACK        6  /* a record callback returned non-zero (all records were delivered) */
#define QV_ERR_INVALID_ARG     7  /* bad handle or argument; for translating calls also an unreadable answer */
#define QV_ERR_VERSION         8  /* the server's interface version is not compatible */
#define QV_ERR_LOGIN           9  /* the server refused the login */
#define QV_ERR_UPLOAD         10  /* uploading one of a job's files failed */
#define QV_ERR_SOAP           11  /* any other failure reported by the SOAP layer */
/* clang-format on */

/*
 * Symbolic name of a result code ("QV_ERR_LOGIN").
 *
 * Sends:        nothing.
 * Checks:       nothing.
 * Returns:      the name, or "QV_UNKNOWN"; never null.
 * Bad argument: none
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      any thread.
 */
QV_API const char *QV_CALL QVResultName(QVResult result);

/*
 * One-line English explanation of a result code.
 *
 * Sends:        nothing.
 * Checks:       nothing.
 * Returns:      the text ("unknown result code" for a code without one); never
 *               null.
 * Bad argument: none
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      any thread.
 */
QV_API const char *QV_CALL QVResultDescription(QVResult result);

/* ---- Sessions ---------------------------------------------------------- */

/* Opaque handle to an open session. */
typedef struct QVSession *QVSessionHandle;

/*
 * Why the calling thread's last call on `session` failed, for a log or a
 * person: the step and the reason -- the host and port tried with the system's
 * reason ("connect 127.0.0.1:18081: Connection refused"), the TLS failure, the
 * HTTP status, or the server's fault ("server fault: no such job").  The
 * result codes stay the contract; the texts may change.
 *
 * Sends:        nothing.
 * Checks:       nothing: the handle is only a key and is never read, so a
 *               closed one is safe; a null session gives why the calling
 *               thread's last open failed.
 * Returns:      the text, empty when that call succeeded; never null; valid
 *               until the thread's next call on the same session (or next
 *               open).
 * Bad argument: none
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      each thread has its own texts.
 */
QV_API const char *QV_CALL QVGetLastErrorText(QVSessionHandle session);

/*
 * Opens a session: builds the endpoint from `server` ("host", "host:port",
 * "http://host:port", "\\host", ":port"; null or empty gives
 * "http://localhost:18081"), asks the server for its interface version (2.x
 * with x >= 1 is required), logs in and stores the handle in *session.  tls
 * selects https (default port 18082, or "SSL Port" of qvsslclient.ini beside
 * the executable, which also holds certificates and the proxy; the file is
 * read anew at every TLS open).  The server's certificate and host name are
 * verified unless that file says "Server Auth=0" (a value of digits that reads
 * 0; "0x1", "-0" or "no" leave verification on).  A value the open cannot use
 * -- an "SSL Port" that is no port from 1 to 65535, a "CA PEM" or "Client PEM"
 * path longer than the system's paths -- fails the open with QV_ERR_CALL
 * before anything is sent, and QVGetLastErrorText(NULL) names the key.  The
 * paths are used whole; the other texts of the file (passwords, proxy host and
 * user) at most 31 characters of each.  copyPerCall makes the functions marked
 * so run on a private copy of the session's context, so that they may overlap.
 * An empty or null language logs in as "english".
 *
 * Sends:        getQVSoapServerVer, then openSession (user name, password,
 *               language).
 * Checks:       session pointer not null, a user name, a password pointer, an
 *               endpoint of at most 255 bytes; a qvsslclient.ini the open can
 *               use.
 * Returns:      QV_OK; QV_ERR_VERSION (an incompatible version, or a version
 *               call that failed other than as a call failure); QV_ERR_LOGIN
 *               (the server answered session 0); QV_ERR_CALL (a
 *               qvsslclient.ini the open cannot use); an exception caught
 *               inside gives QV_ERR_INVALID_ARG, its text in
 *               QVGetLastErrorText(NULL).  On failure *session is null.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  the translated error (QV_ERR_CALL for an unreachable server,
 *               HTTP or TLS failure)
 * Copy mode:    the session's own context
 * Threads:      any thread; each open makes an independent session.
 */
QV_API QVResult QV_CALL QVOpenSession(const char *server, const char *userName, const char *password,
                                      const char *language, QVSessionHandle *session, bool tls, bool copyPerCall);

/*
 * Opens a plain session without credentials, for programs that run beside the
 * server; it is not registered, so QVCloseSession sends no logout for it.
 *
 * Sends:        getQVSoapServerVer, then openSessionInternal.
 * Checks:       session pointer not null, an endpoint of at most 255 bytes.
 * Returns:      QV_OK; QV_ERR_VERSION (an incompatible version); QV_ERR_FAILED
 *               (the server answered session 0); an exception caught inside
 *               gives QV_ERR_INVALID_ARG, its text in QVGetLastErrorText(NULL).
 *               On failure *session is null.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  the translated error (QV_ERR_NOT_IMPLEMENTED when the server
 *               lacks the version call)
 * Copy mode:    the session's own context
 * Threads:      any thread; each open makes an independent session.
 */
QV_API QVResult QV_CALL QVOpenSessionInternal(const char *server, QVSessionHandle *session);

/*
 * Logs out (only sessions opened with QVOpenSession and still registered) and
 * releases the session; the handle is invalid afterwards, also when the logout
 * failed.
 *
 * Sends:        closeSession.
 * Checks:       a live session, logged in with credentials and still
 *               registered (one that is not is released all the same).
 * Returns:      QV_OK after a logout; QV_ERR_EXCEPTION (an exception caught
 *               inside: the session is then not released).
 * Bad argument: QV_ERR_INVALID_ARG
 * Failed call:  QV_ERR_FAILED
 * Copy mode:    the session's own context
 * Threads:      no other call on the session may run or follow.
 */
QV_API QVResult QV_CALL QVCloseSession(QVSessionHandle session);

/* ---- Job control -------------------------------------------------------- */

/*
 * Removes the job; `status` travels as the removal's status.
 *
 * Sends:        removeJob (jobId, status).
 * Checks:       jobId not empty.
 * Returns:      QV_OK; QV_ERR_FAILED when the server's result is not 1;
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVCloseJob(QVSessionHandle session, const char *jobId, int status);

/*
 * Sends:        processJob (jobId).
 * Checks:       jobId not empty.
 * Returns:      QV_OK; QV_ERR_FAILED when the server's result is not 1;
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVProcessJob(QVSessionHandle session, const char *jobId);

/*
 * Sends:        cancelJob (jobId).
 * Checks:       jobId not empty.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVCancelJob(QVSessionHandle session, const char *jobId);

/*
 * Sends:        pauseJob (jobId).
 * Checks:       jobId not empty.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVPauseJob(QVSessionHandle session, const char *jobId);

/*
 * Sends:        resumeJob (jobId).
 * Checks:       jobId not empty.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVResumeJob(QVSessionHandle session, const char *jobId);

/*
 * Sends:        resubmitJob (userId, then jobId).
 * Checks:       jobId not empty.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVResubmitJob(QVSessionHandle session, int userId, const char *jobId);

/*
 * Sends:        interactJob (jobId).
 * Checks:       jobId not empty.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVInteractJob(QVSessionHandle session, const char *jobId);

/*
 * Sends:        deleteJob (jobId).
 * Checks:       jobId not empty.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVDeleteJob(QVSessionHandle session, const char *jobId);

/*
 * Sends:        approveJob (jobId), always approving (bApproved 1), naming no
 *               module and no previous result file.
 * Checks:       jobId not empty.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVApproveJob(QVSessionHandle session, const char *jobId);

/*
 * Sends:        executeJob (jobId).
 * Checks:       jobId not empty.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVExecuteJob(QVSessionHandle session, const char *jobId);

/* ---- Job creation ------------------------------------------------------
 * Each gives the new job's identifier in `jobId`, a caller buffer of at least
 * QV_JOB_ID_SIZE bytes: identifiers of up to 259 bytes are copied with their
 * NUL; an answer whose identifier is longer counts as one without an
 * identifier (QV_ERR_FAILED, the buffer untouched).  Files are uploaded to
 * the server's staging area first (DimeFileUpload, no session; on the same
 * context as the rest of the call, also a private copy) and named by the
 * server's path of them.  A failed step is not undone: files uploaded stay
 * on the server, a job made stays.  A failed upload writes the trace line of
 * a failed call.
 */

#define QV_JOB_ID_SIZE 260

/* The kinds of work of a job; the "none" members travel as
 * "eQV-CostTypeNone", "eQV-WorkTypeNone", "eQV-WorkTypeDetailNone", other
 * values without a symbol as decimal numbers (any int may be passed). */
typedef enum QVCostType {
    eQV_CostTypeNone = -1,
    eQV_CHARGABLE = 0,
    eQV_NONCHARGABLE = 1,
    eQV_CostTypeAnyInt = 0x7FFFFFFF /* not a kind: makes every int a value of the type */
} QVCostType;
typedef enum QVWorkType {
    eQV_WorkTypeNone = -1,
    eQV_ORIGINAL = 0,
    eQV_ALTERATION = 1,
    eQV_REWORK = 2,
    eQV_WorkTypeAnyInt = 0x7FFFFFFF /* as above */
} QVWorkType;
typedef enum QVWorkTypeDetail {
    eQV_WorkTypeDetailNone = -1,
    eQV_CUSTOMER_REQUEST = 0,
    eQV_INTERNAL_CHANGE = 1,
    eQV_RESOURCE_DAMAGED = 2,
    eQV_EQUIPMENT_MALFUNCTION = 3,
    eQV_USER_ERROR = 4,
    eQV_WorkTypeDetailAnyInt = 0x7FFFFFFF /* as above */
} QVWorkTypeDetail;

/* The contacts of a job.  A C++ program built with the library's compiler
 * may build them with the contact classes at the end of this header; every
 * program, C or C++ of any compiler, can build them with the QVContacts
 * functions below, which keep the object inside the library.  NULL: no
 * contacts. */
#ifdef __cplusplus
class CContacts;
#else
typedef struct CContacts CContacts;
#endif

/* One contact for QVContactsAddContact: its address, person and company
 * texts (the members of CAddress, CPerson and CCompany of the same names).
 * A null text is written as an empty element. */
typedef struct QVContactFields {
    const char *city;
    const char *country;
    const char *countryCode;
    const char *postalCode;
    const char *region;
    const char *street;
    const char *familyName;
    const char *firstName;
    const char *jobTitle;
    const char *namePrefix;
    const char *organizationName;
    const char *organizationUnit;
} QVContactFields;

/* Channel types of QVContactsAddChannel (CChannelItem::Type); only these two
 * are written into the document, other types 2 to 6 are kept unwritten. */
#define QV_CHANNEL_PHONE 0
#define QV_CHANNEL_EMAIL 1

/*
 * Contacts built by the library, for QVCreateNewJobfromJDF: the same object,
 * and so the same document, as a CContacts that a C++ program fills with
 * one CContactItem per QVContactsAddContact and one CChannelItem in the
 * item's person per QVContactsAddChannel.  The job information is filled
 * by QVCreateNewJobfromJDF, as for any CContacts.
 */

/*
 * An empty contact set, built by the library (see above).
 *
 * Sends:        nothing.
 * Checks:       nothing.
 * Returns:      the set, or NULL when memory is short; it never throws.
 * Bad argument: none
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      any thread; a set is used by one thread at a time.
 */
QV_API CContacts *QV_CALL QVContactsCreate(void);

/*
 * Appends a contact with the texts of `fields` (NULL: all empty); only the
 * first contact of a set is written to the document.  The texts are copied.
 *
 * Sends:        nothing.
 * Checks:       contacts not null.
 * Returns:      QV_OK; QV_ERR_EXCEPTION when memory is short (nothing is
 *               added); it never throws.
 * Bad argument: QV_ERR_INVALID_ARG
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      a set is used by one thread at a time.
 */
QV_API QVResult QV_CALL QVContactsAddContact(CContacts *contacts, const QVContactFields *fields);

/*
 * Appends a channel of `channelType` with the text `value` (NULL: empty) to
 * the person of the contact added last.  The text is copied.
 *
 * Sends:        nothing.
 * Checks:       contacts not null, a set with a contact.
 * Returns:      QV_OK; QV_ERR_EXCEPTION when memory is short (nothing is
 *               added); it never throws.
 * Bad argument: QV_ERR_INVALID_ARG
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      a set is used by one thread at a time.
 */
QV_API QVResult QV_CALL QVContactsAddChannel(CContacts *contacts, int channelType, const char *value);

/*
 * Releases a set of QVContactsCreate with everything added to it.
 *
 * Sends:        nothing.
 * Checks:       nothing: NULL does nothing.
 * Returns:      nothing.
 * Bad argument: none
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      a set is used by one thread at a time.
 */
QV_API void QV_CALL QVContactsFree(CContacts *contacts);

/*
 * A bare job of `workflow` named `jobName`.
 *
 * Sends:        createNewJobfromJDF with only workflow and jdfDescName, zero
 *               times, the three kinds "none"; a null workflow or name is left
 *               out.
 * Checks:       jobId not null.
 * Returns:      QV_OK; QV_ERR_FAILED when the answer has no identifier;
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVCreateNewJob(QVSessionHandle session, const char *workflow, char *jobId, const char *jobName);

/*
 * A job from a JDF ticket.  With contacts the caller's object is changed
 * first: its m_extraInfo gets the customer (customerID, "" for null), the job
 * name (jdfDescName, "" for null) and the due date (deadline * 1000 as decimal
 * text, "" for a deadline of 0 or less), and its document (WriteXMLtoMem) is
 * sent; without contacts an empty contactXML is sent.
 *
 * Sends:        createNewJobfromJDF, every argument as the child of its name
 *               (null texts are left out), contacts as contactXML.
 * Checks:       jobId not null; no other.
 * Returns:      QV_OK; QV_ERR_FAILED when the answer has no identifier;
 *               QV_ERR_EXCEPTION, also when writing the contacts fails.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVCreateNewJobfromJDF(QVSessionHandle session, const char *workflow, const char *jdfTicket,
                                              const char *jdfJobID, const char *jdfJobPartID, const char *jdfDescName,
                                              const char *commentURL, const char *customerID, const char *commentXML,
                                              CContacts *contacts, int startTime, int endtime, int deadline,
                                              QVCostType costType, QVWorkType workType, QVWorkTypeDetail wtDetail,
                                              char *jobId);

/*
 * A job named `jobName` in `hotFolder`, with the job XML file `jobXmlFile`
 * when that is given and exists here.  An upload that fails, a file that
 * cannot be read and a server path of QV_SERVER_PATH_SIZE bytes or more are
 * traced and the job is made without the file.
 *
 * Sends:        the job XML file to the staging area (when given), then
 *               createNewJobEx with its server path as xmlFilePath ("" without
 *               one).
 * Checks:       hotFolder, jobName not empty; jobId not null.
 * Returns:      QV_OK once answered, jobId written only when the answer has an
 *               identifier; QV_ERR_FAILED, jobId untouched, when that
 *               identifier is too long; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_FAILED, with "" in jobId
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVCreateNewJobEx(QVSessionHandle session, const char *hotFolder, const char *jobName,
                                         const char *jobXmlFile, char *jobId);

/*
 * A copy of the job `sourceJobId` in `hotFolder`.  Nothing is deleted before
 * the copy exists.
 *
 * Sends:        resubmitJobEx as user 10000; with `webDataFile` given and
 *               existing here, that file to the staging area first (a failure
 *               is traced and the copy is made without it) and
 *               SetWebDataForJob for the copy; with removeSource then a
 *               QVDeleteJob call for the source.
 * Checks:       hotFolder not empty, newJobId not null.
 * Returns:      QV_OK with newJobId written only when every step succeeded;
 *               QV_ERR_FAILED (traced) when the answer has no usable
 *               identifier or setting the web data fails (the copy stays); the
 *               result of QVDeleteJob when that fails; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_FAILED
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVDuplicateJob(QVSessionHandle session, const char *sourceJobId, const char *hotFolder,
                                       const char *webDataFile, char *newJobId, bool removeSource);

/*
 * A job of `workflow` with a JDF ticket and `fileCount` files.  A failed step
 * is not undone.
 *
 * Sends:        the local paths of `fileList`, separated by "|" (empty pieces
 *               skipped), to the staging area in order, one per entry (entries
 *               without a path are sent without filePath, paths beyond
 *               fileCount are ignored); then createCompleteJob.
 * Checks:       fileList not null, fileCount not negative; jobId may be null.
 * Returns:      QV_OK; QV_ERR_UPLOAD (traced) when a file cannot be read or
 *               its upload fails: nothing more is uploaded and no job is made;
 *               QV_ERR_FAILED when the answer has no usable identifier;
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_CALL (nothing is sent)
 * Failed call:  the translated error of the creating call (as
 *               QVGetJobInformation)
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVCreateCompleteJob(QVSessionHandle session, const char *workflow, const char *jdfTicket,
                                            const char *jobName, const char *fileList, int fileCount, char *jobId);

/* ---- Job lists, records and status ------------------------------------- */

/* One record of a job list, valid only during the callback.  Texts are null
 * when the server left them out; status is the raw status flag word. */
typedef struct QVJobSummary {
    const char *jobId;
    const char *hotFolder;
    const char *message;
    int progress; /* as the server sent it, not clamped */
    const char *status;
} QVJobSummary;

/* Called once per record, index counting 0, 1, 2 ... in the server's order.
 * A non-zero return makes the list call return QV_ERR_CALLBACK; every record
 * is still delivered. */
typedef int(QV_CALL *QVJobRecordCallback)(int index, const QVJobSummary *summary, void *user);

/* The list calls send their integers as they are, each as the request child
 * of its name, and check none of them: what they select is the server's to
 * decide (tools/sim/README.md says how qv2-sim reads them). */

/*
 * The active jobs from position `start` to position `end`.
 *
 * Sends:        getTrackerJobRecords (start, end), as they are.
 * Checks:       callback not null.
 * Returns:      QV_OK (also for an empty answer, with no callback);
 *               QV_ERR_CALLBACK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time; the callback runs on the
 *               calling thread.
 */
QV_API QVResult QV_CALL QVGetTrackerJobRecords(QVSessionHandle session, int start, int end,
                                               QVJobRecordCallback callback, void *user);

/*
 * The same for the jobs of one hot folder.
 *
 * Sends:        getTrackerJobRecordsInHotFolder (start, end, hotFolder), as
 *               they are.
 * Checks:       hotFolder not empty, callback not null.
 * Returns:      QV_OK (also for an empty answer, with no callback);
 *               QV_ERR_CALLBACK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time; the callback runs on the
 *               calling thread.
 */
QV_API QVResult QV_CALL QVGetTrackerJobRecordsInHotFolder(QVSessionHandle session, int start, int end,
                                                          const char *hotFolder, QVJobRecordCallback callback,
                                                          void *user);

/*
 * The finished jobs from position `start` to `end`.
 *
 * Sends:        getLogJobRecords (start, end), as they are.
 * Checks:       callback not null.
 * Returns:      QV_OK (also for an empty answer, with no callback);
 *               QV_ERR_CALLBACK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time; the callback runs on the
 *               calling thread.
 */
QV_API QVResult QV_CALL QVGetLogJobRecords(QVSessionHandle session, int start, int end, QVJobRecordCallback callback,
                                           void *user);

/*
 * Up to `count` jobs from position `start`.
 *
 * Sends:        listAllJobs (start, count), as they are.
 * Checks:       callback not null.
 * Returns:      QV_OK (also for an empty answer, with no callback);
 *               QV_ERR_CALLBACK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time; the callback runs on the
 *               calling thread.
 */
QV_API QVResult QV_CALL QVListAllJobs(QVSessionHandle session, int start, int count, QVJobRecordCallback callback,
                                      void *user);

/*
 * Up to `count` jobs of a user from position `start`; what the other numbers
 * select is the server's to decide.
 *
 * Sends:        listMyJobs, every integer as the request child of its name, as
 *               it is.
 * Checks:       callback not null.
 * Returns:      QV_OK (also for an empty answer, with no callback);
 *               QV_ERR_CALLBACK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls; the callback runs on the calling thread.
 */
QV_API QVResult QV_CALL QVListMyJobs(QVSessionHandle session, int userID, int onlyJobsICreated, int team, int start,
                                     int count, int direction, int TypeofJobs, int closedJobsflag,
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
    int statusCode; /* job status code, see QVIsJobActive */
    char customer[QV_JOB_TEXT_SIZE];
    char dateTime[QV_JOB_TEXT_SIZE];
    char process[QV_JOB_TEXT_SIZE];
    int progress; /* 0 to 100; values outside become 0 */
} QVJobInfo;

/*
 * Fills *info with the server's record of jobId.
 *
 * Sends:        getJobInformation (jobId).
 * Checks:       jobId not empty, info not null.
 * Returns:      QV_OK; QV_ERR_INVALID_ARG when the answer is for another job
 *               id (compared case-sensitively; *info is filled anyway);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  the translated error (QV_ERR_CALL for connection, HTTP or TLS
 *               failures, QV_ERR_FAILED for a server fault,
 *               QV_ERR_NOT_IMPLEMENTED, QV_ERR_INVALID_ARG for an unreadable
 *               answer, QV_ERR_SOAP), *info untouched
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVGetJobInformation(QVSessionHandle session, const char *jobId, QVJobInfo *info);

/*
 * Job status codes: QVGetStatus, QVJobInfo.statusCode, event callbacks.
 * The server sends a word of status flags (QVJobSummary.status, as decimal
 * text); the first flag of this table that is set gives the code, and a word
 * with none of them gives 0.  QVJobStatusName gives the name.
 *
 *   flag        code  name                   active
 *   0x20000000   23   "status 23"            yes
 *   0x02000000   20   "status 20"            yes
 *   0x00400000   15   "status 15"            yes
 *   0x00200000   14   "cancelled"            no
 *   0x00000100   19   "status 19"            yes
 *   0x00002000   12   "stopped"              no
 *   0x00004000   13   "stopped"              no
 *   0x00000400   11   "paused"               yes
 *   0x00100000   10   "held"                 yes
 *   0x00040000    9   "failed"               no
 *   0x00000040    8   "waiting for approval" yes
 *   0x00000010    6   "waiting"              yes
 *   0x00000200    0   "queued"               yes
 *   0x00000020    5   "waiting"              yes
 *   0x00000002    7   "waiting"              yes
 *   0x00000004    1   "done"                 no
 *   0x00020000    4   "waiting"              yes
 *   0x00010000    3   "waiting"              yes
 *   0x00000001    2   "processing"           yes
 *   (none)        0   "queued"               yes
 */

/*
 * Stores the job's status code in *statusCode.
 *
 * Sends:        getJobInformation (jobId).
 * Checks:       jobId not empty, statusCode not null.
 * Returns:      QV_OK; QV_ERR_INVALID_ARG for an answer without job name, or
 *               for another job id; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_CALL (nothing is sent)
 * Failed call:  the translated error (as QVGetJobInformation)
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVGetStatus(QVSessionHandle session, const char *jobId, int *statusCode);

/*
 * The name of a job status code in the table above ("paused").
 *
 * Sends:        nothing.
 * Checks:       nothing.
 * Returns:      the name, or "unknown" for a code the table does not hold;
 *               never null.
 * Bad argument: none
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      any thread.
 */
QV_API const char *QV_CALL QVJobStatusName(int statusCode);

/*
 * The job status code of a status flag word (QVJobSummary.status read as a
 * number), by the table above.
 *
 * Sends:        nothing.
 * Checks:       nothing.
 * Returns:      the status code.
 * Bad argument: none
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      any thread.
 */
QV_API int QV_CALL QVJobStatusOfFlags(unsigned int flags);

/*
 * Whether the job of a filled record is still active: false for status codes
 * 1, 9, 12, 13 and 14 (see the table above).
 *
 * Sends:        nothing.
 * Checks:       nothing: the handle is not used; a null info gives false.
 * Returns:      true or false.
 * Bad argument: none
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      any thread.
 */
QV_API bool QV_CALL QVIsJobActive(QVSessionHandle session, const QVJobInfo *info);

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

/*
 * One of the job's detail documents (blobType, see above) into *xml.
 *
 * Sends:        GetJobDetailXML (jobId, blobType).
 * Checks:       jobId not empty, blobType 1 to 4, xml not null.
 * Returns:      QV_OK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVGetJobDetailXML(QVSessionHandle session, const char *jobId, int blobType, const char **xml);

/*
 * Sends:        SetJobDetailXML (jobId, blobType, xml).
 * Checks:       jobId not empty, blobType 1 to 4, xml not empty.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVSetJobDetailXML(QVSessionHandle session, const char *jobId, int blobType, const char *xml);

/*
 * Sends `path` as uncPath; nothing comes back into it.
 *
 * Sends:        getJobUNCPath (jobId, path).
 * Checks:       jobId not empty, path not null.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVGetJobUNCPath(QVSessionHandle session, const char *jobId, const char *path);

/*
 * The job's notes into *notesXml.
 *
 * Sends:        getNotes (jobId).
 * Checks:       jobId not empty, notesXml not null.
 * Returns:      QV_OK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVGetNotes(QVSessionHandle session, const char *jobId, const char **notesXml);

/*
 * Sends:        setNotesXML (jobId, notesXml).
 * Checks:       jobId not empty, notesXml not null.
 * Returns:      QV_OK; QV_ERR_FAILED when the server's result is 0;
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVSetNotes(QVSessionHandle session, const char *jobId, const char *notesXml);

/* One audit-trail entry, valid only during the callback. */
typedef struct QVAuditEntry {
    const char *moduleName;
    const char *moduleStatus;
    const char *startTime;
    const char *endTime;
} QVAuditEntry;
/* A non-zero return makes QVGetAuditTrail return QV_ERR_CALLBACK; every entry is still delivered. */
typedef int(QV_CALL *QVAuditCallback)(const QVAuditEntry *entry, void *user);

/*
 * The job's audit trail, one callback per entry.
 *
 * Sends:        getAuditTrail (jobId).
 * Checks:       jobId not empty, callback not null.
 * Returns:      QV_OK; QV_ERR_CALLBACK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls; the callback runs on the calling thread.
 */
QV_API QVResult QV_CALL QVGetAuditTrail(QVSessionHandle session, const char *jobId, QVAuditCallback callback,
                                        void *user);

/*
 * The entries are checked but do not travel: the server is asked for the job's
 * trail, which is read and dropped.
 *
 * Sends:        setAuditTrail (jobId).
 * Checks:       jobId not empty, entries not null, count not 0.
 * Returns:      QV_OK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVSetAuditTrail(QVSessionHandle session, const char *jobId, const QVAuditEntry *entries,
                                        unsigned int count);

/*
 * The job's JDF ticket into *ticket; endpoint, soapAction and sessionNumber
 * are not used: the session's own endpoint and session number are.
 *
 * Sends:        GetJDFTicket (jobId).
 * Checks:       jobId not empty, ticket not null.
 * Returns:      QV_OK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVGetJDFTicket(QVSessionHandle session, const char *endpoint, const char *soapAction,
                                       int sessionNumber, const char *jobId, const char **ticket);

/*
 * endpoint, soapAction and sessionNumber are not used: the session's own
 * endpoint and session number are.
 *
 * Sends:        SetJDFTicket (jobId, ticket).
 * Checks:       jobId not empty, ticket not null.
 * Returns:      QV_OK; QV_ERR_FAILED when the server's result is 0;
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVSetJDFTicket(QVSessionHandle session, const char *endpoint, const char *soapAction,
                                       int sessionNumber, const char *jobId, const char *ticket);

/*
 * The job's comment document into *commentXml, from the comment service at
 * `endpoint`; the handle gives only its context and must be logged in.
 *
 * Sends:        GetCommentXML (jobId) to `endpoint`, with the HTTP header
 *               SOAPAction when soapAction is not null, and sessionNumber as
 *               the session.
 * Checks:       jobId not empty, endpoint not empty, commentXml not null.
 * Returns:      QV_OK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVGetCommentXML(QVSessionHandle session, const char *endpoint, const char *soapAction,
                                        int sessionNumber, const char *jobId, const char **commentXml);

/*
 * As QVGetCommentXML, setting the document.
 *
 * Sends:        SetCommentXML (jobId, commentXml) to `endpoint`, as
 *               QVGetCommentXML.
 * Checks:       jobId not empty, endpoint not empty, commentXml not null.
 * Returns:      QV_OK; QV_ERR_FAILED when the server's result is 0;
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVSetCommentXML(QVSessionHandle session, const char *endpoint, const char *soapAction,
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
 * the number of files and, when that is above 0, *files points to an array the
 * caller releases with QVFreeMemory.  With no files *files is left as it was.
 *
 * Sends:        GetJobFileList (jobId).
 * Checks:       count not null (QV_ERR_INVALID_ARG before the handle is looked
 *               at), jobId not empty, files not null.
 * Returns:      QV_OK; QV_ERR_FAILED also when the array could not be
 *               allocated (*count -1, *files untouched); QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_FAILED, not traced
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVGetJobFileList(QVSessionHandle session, const char *jobId, int *count,
                                         QVJobFileEntry **files);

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
typedef void(QV_CALL *QVProgressCallback)(long long done, long long total, void *user);

/*
 * Sets the session's progress callback; a null callback turns it off.
 * Transfers that start afterwards use it, also on private copies.
 *
 * Sends:        nothing.
 * Checks:       a live session.
 * Returns:      QV_OK.
 * Bad argument: QV_ERR_INVALID_ARG
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      any thread, also while the session's calls run.
 */
QV_API QVResult QV_CALL QVSetProgressCallback(QVSessionHandle session, QVProgressCallback callback, void *user);

/*
 * The account with which the DIME add-file functions log in to the upload
 * service, for the whole process.  A null or empty user restores "guest", a
 * null password "" (the defaults).  Neither is ever traced.
 *
 * Sends:        nothing.
 * Checks:       nothing.
 * Returns:      QV_OK; QV_ERR_EXCEPTION when out of memory (the account is
 *               then unchanged).
 * Bad argument: none
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      any thread; uploads that start afterwards use it.
 */
QV_API QVResult QV_CALL QVSetUploadAccount(const char *user, const char *password);

/*
 * Adds the server file `file` to the job.  fileType: -1 none, 0 informative, 1
 * executable.
 *
 * Sends:        addFilesToJobfromMIS (jobId, file, fileType).
 * Checks:       jobId, file not empty, reserved (not used) not null.
 * Returns:      QV_OK when the server's result is 1, else QV_ERR_FAILED;
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVAddFilesToQuarveJob(QVSessionHandle session, const char *jobId, const char *file,
                                              int fileType, void *reserved);

/*
 * As QVAddFilesToQuarveJob; actualFileName is the name the file gets in the
 * job: null gives the file name part of `file` (behind its last "\" or "/"),
 * "" is sent as it is.
 *
 * Sends:        addFilesToJobfromMISEx (jobId, file, name, fileType).
 * Checks:       jobId, file not empty, reserved not null, a name of less than
 *               256 bytes (not cut).
 * Returns:      QV_OK when the server's result is 1, else QV_ERR_FAILED;
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVAddFilesToQuarveJobEx(QVSessionHandle session, const char *jobId, const char *file,
                                                const char *actualFileName, int fileType, void *reserved);

/*
 * Uploads the local file to the upload service, port 18083 of the session's
 * host over plain HTTP (see QVSetUploadService), logged in with the account of
 * QVSetUploadAccount and the session's language, under the name behind the
 * path's last "/" (or, without one, its last "\"); logs out of the upload
 * service, then adds the server's copy to the job through this session.
 *
 * Sends:        to the upload service an open (as QVOpenSession),
 *               DimeFileUpload_WithPort with the file and closeSession; then
 *               addFilesToJobfromMIS on this session.
 * Checks:       jobId, localPath not empty, reserved not null.
 * Returns:      QV_OK when the server's result is 1, else QV_ERR_FAILED; the
 *               open's own result when the upload service cannot be opened;
 *               QV_ERR_FAILED when the local file cannot be read, is not a
 *               regular file or has 2 GiB or more (no file is sent);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL, also for a failed upload and a file that changed
 *               size while it was sent
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls; QVCancelTransfer may stop it from any
 *               thread.
 */
QV_API QVResult QV_CALL QVAddFilesToQuarveJob_DIME(QVSessionHandle session, const char *jobId, const char *localPath,
                                                   int fileType, void *reserved);

/*
 * As QVAddFilesToQuarveJob_DIME without `reserved`.  When actualFileName is
 * neither null nor empty the file travels under that name and is added as
 * informative (type 0) whatever fileType says.
 *
 * Sends:        as QVAddFilesToQuarveJob_DIME.
 * Checks:       jobId, localPath not empty.
 * Returns:      as QVAddFilesToQuarveJob_DIME.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls; QVCancelTransfer may stop it from any
 *               thread.
 */
QV_API QVResult QV_CALL QVAddFilesToQuarveJob_DIMEEx(QVSessionHandle session, const char *jobId, const char *localPath,
                                                     const char *actualFileName, int fileType);

/* Job output.  Checks: jobId, then the output buffer or path (not null, not
 * empty).  The override values: 0 default, 1 hold, 2 print (anything else
 * the server sends is stored as 0); a null override pointer stores nothing. */

/*
 * Copies the server's path of the job's output file, whole (also an empty
 * one), into outPath, which holds QV_SERVER_PATH_SIZE bytes.
 *
 * Sends:        GetJobOutputFile (jobId).
 * Checks:       jobId not empty, outPath not null.
 * Returns:      QV_OK; QV_ERR_FAILED, outPath untouched, when the answer names
 *               no file at all or the path does not fit; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVGetJobOutputFile(QVSessionHandle session, const char *jobId, char *outPath);

/*
 * Copies the output file the server names (a path this machine can read) to
 * newFileName, replacing it, and stores the override (0 default, 1 hold, 2
 * print; anything else the server sends is stored as 0; a null override stores
 * nothing).
 *
 * Sends:        GetJobOutputFileEx (jobId).
 * Checks:       jobId, newFileName not empty.
 * Returns:      QV_OK; QV_ERR_FAILED without a trace, override untouched, when
 *               no file is named or the copy fails; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVGetJobOutputFileEx(QVSessionHandle session, const char *jobId, const char *newFileName,
                                             int *override);

/*
 * Downloads the output file to localPath.
 *
 * Sends:        GetJobOutputFile_DIME (jobId); the file comes back as an
 *               attachment.
 * Checks:       jobId, localPath not empty.
 * Returns:      QV_OK once the file is there, whole; QV_ERR_FAILED without a
 *               trace, and no file, when the answer carried no attachment
 *               (inline content, no file element) or the file could not be
 *               created or written in full; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls; QVCancelTransfer may stop it from any
 *               thread.
 */
QV_API QVResult QV_CALL QVGetJobOutputFile_DIME(QVSessionHandle session, const char *jobId, const char *localPath);

/*
 * As QVGetJobOutputFile_DIME, storing the override (as QVGetJobOutputFileEx).
 *
 * Sends:        GetJobOutputFile_DIMEEx (jobId).
 * Checks:       jobId, localPath not empty.
 * Returns:      as QVGetJobOutputFile_DIME.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_FAILED, traced as "QVGetJobOutputFile_DIME"
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls; QVCancelTransfer may stop it from any
 *               thread.
 */
QV_API QVResult QV_CALL QVGetJobOutputFile_DIMEEx(QVSessionHandle session, const char *jobId, const char *localPath,
                                                  int *override);

/* Workflow web data. */

/*
 * Has the server write a workflow's web data to webDataFile (a server path)
 * with its images in imageDir.
 *
 * Sends:        GetWebDataForWorkflow (workflow, webDataFile, imageDir); a
 *               null workflow or imageDir is left out.
 * Checks:       webDataFile not empty (the only check).
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVGetModulesForWorkflow(QVSessionHandle session, const char *workflow, const char *webDataFile,
                                                const char *imageDir);

/*
 * Downloads a workflow's web data to localPath, as QVGetJobOutputFile_DIME
 * does.
 *
 * Sends:        GetWebDataForWorkflow_DIME (workflow).
 * Checks:       localPath not empty (the only check).
 * Returns:      as QVGetJobOutputFile_DIME.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL, traced as "QVGetModulesForWorkflow"
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls; QVCancelTransfer may stop it from any
 *               thread.
 */
QV_API QVResult QV_CALL QVGetModulesForWorkflow_DIME(QVSessionHandle session, const char *workflow,
                                                     const char *localPath);

/*
 * As QVGetModulesForWorkflow for a job's web data.
 *
 * Sends:        GetWebDataForJob (jobId, webDataFile, imageDir).
 * Checks:       webDataFile not empty; jobId is not checked.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVGetWorkflowDataForJob(QVSessionHandle session, const char *jobId, const char *webDataFile,
                                                const char *imageDir);

/*
 * As QVGetModulesForWorkflow_DIME for a job's web data.
 *
 * Sends:        GetWebDataForJob_DIME (jobId).
 * Checks:       localPath not empty; jobId is not checked.
 * Returns:      as QVGetJobOutputFile_DIME.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls; QVCancelTransfer may stop it from any
 *               thread.
 */
QV_API QVResult QV_CALL QVGetWorkflowDataForJob_DIME(QVSessionHandle session, const char *jobId, const char *localPath);

/*
 * Sets a job's web data from webDataFile, sent as a path.
 *
 * Sends:        SetWebDataForJob (jobId, webDataFile).
 * Checks:       jobId, webDataFile not empty, and a file or directory of that
 *               name exists here.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_FAILED
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVSetWorkflowDataForJob(QVSessionHandle session, const char *jobId, const char *webDataFile);

/*
 * Uploads the local file to the server's staging area under a fresh name, then
 * sets the job's web data from the server's copy.
 *
 * Sends:        DimeFileUpload with the file, then SetWebDataForJob with the
 *               server's path of it.
 * Checks:       as QVSetWorkflowDataForJob, for localPath.
 * Returns:      QV_OK once answered; QV_ERR_FAILED when the file cannot be
 *               read, is not a regular file or has 2 GiB or more (nothing is
 *               sent), or when the server names no copy or a path of
 *               QV_SERVER_PATH_SIZE bytes or more (nothing more is sent);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_FAILED (traced), for the upload and for the setting
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls; QVCancelTransfer may stop it from any
 *               thread.
 */
QV_API QVResult QV_CALL QVSetWorkflowDataForJob_DIME(QVSessionHandle session, const char *jobId, const char *localPath);

/*
 * Attaches the workflow to the job.
 *
 * Sends:        AttachWorkflowToJob (jobId, workflow).
 * Checks:       workflow, then jobId, not empty.
 * Returns:      QV_OK when the server's result is 1, else QV_ERR_FAILED;
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls.
 */
QV_API QVResult QV_CALL QVAddWorkflowToJob(QVSessionHandle session, const char *workflow, const char *jobId);

/* ---- Job-status callbacks ---------------------------------------------- */

/* The event types of QVRegisterCB. */
#define QV_EVENT_JOBSTATUS_CHANGE 0 /* "kQV-EVENT-JOBSTATUS-CHANGE": the job's status or progress changed */

/* Called with a job's information when an event arrives for a registration:
 * on the library's delivery thread, one call at a time, in the order the
 * server sent the events, never while the library holds a lock.  *info is
 * valid only during the call; user is the value given to QVRegisterCB. */
typedef void(QV_CALL *QVEventCallback)(const QVJobInfo *info, void *user);

/*
 * Registers callback for events of eventType on the job jobId (compared byte
 * for byte, case-sensitively) and asks the server to call this machine (its
 * host name) back at the library's listener, or where QVSetCallbackAddress
 * says.  The first registration of the process starts the listener, which
 * binds the first free port of 18084 to 18094 on all interfaces
 * (QVGetCallbackPort tells which), and the delivery thread.  When no port can be bound
 * the registration is recorded but not announced, and no callback is called;
 * the next registration tries the ports again.  When several registrations
 * share a job and an event type, only the earliest receives the events.  A
 * registration outlives its session: it ends with QVUnRegisterCB or when the
 * library is unloaded.  The listener serves only the servers registrations
 * were announced to (the addresses their endpoints resolve to when
 * registering, and this machine's loopback and own addresses when one of them
 * is on loopback), over IPv4 or IPv6; other senders get a fault as soon as
 * they connect, before anything they send is read.  QVAllowCallbackSender adds
 * further addresses.  Up to four senders are served at once; each has 5 s for
 * a whole request.  At most 10,000 events wait for delivery (an event costs
 * about what its texts take, 2.6 KiB at most); while that many wait, a further
 * event is not taken: its sender gets a fault and QVGetRefusedEventCount
 * counts it.
 *
 * Sends:        RegisterForEvent (eventType, jobId, this machine's host and
 *               the listener's port).
 * Checks:       a session logged in by QVOpenSession, callback not null, jobId
 *               not null and at most 255 bytes (refused, not cut).
 * Returns:      QV_OK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_FAILED (nothing is sent)
 * Failed call:  QV_OK (the answer is not examined), not traced
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls; callbacks run on the library's delivery
 *               thread.
 */
QV_API QVResult QV_CALL QVRegisterCB(QVSessionHandle session, const char *jobId, int eventType,
                                     QVEventCallback callback, void *user);

/*
 * Removes the session's earliest registration of jobId (exact bytes) and
 * eventType.  Once it returns, that registration's callback is not running and
 * is never called again (a callback may unregister itself).
 *
 * Sends:        UnRegisterForEvent (eventType, jobId); its answer is not
 *               examined.
 * Checks:       a session logged in by QVOpenSession, a registration that
 *               matches (nothing is sent without one).
 * Returns:      QV_OK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_FAILED (nothing is sent)
 * Failed call:  QV_OK (the answer is not examined), not traced
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls; also from inside a callback.
 */
QV_API QVResult QV_CALL QVUnRegisterCB(QVSessionHandle session, const char *jobId, int eventType);

/*
 * Lets the listener serve callbacks from address as well, for the whole
 * process: a numeric IPv4 or IPv6 address or a host name (each address it
 * resolves to now), for a server behind address translation or with several
 * addresses.  By default only the servers that registrations were announced to
 * are served.
 *
 * Sends:        nothing (a host name is resolved).
 * Checks:       address not empty, a name that resolves.
 * Returns:      QV_OK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      any thread.
 */
QV_API QVResult QV_CALL QVAllowCallbackSender(const char *address);

/*
 * Stores in *port the port the process's callback listener has bound and
 * serves on: 0 before the first registration (also in a child made with
 * fork(), until it registers), and when none of 18084 to 18094 could be
 * bound; QVRegisterCB returns QV_OK all the same, but no callback comes until
 * a later registration finds a free port.
 *
 * Sends:        nothing.
 * Checks:       port not null.
 * Returns:      QV_OK.
 * Bad argument: QV_ERR_INVALID_ARG
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      any thread.
 */
QV_API QVResult QV_CALL QVGetCallbackPort(int *port);

/*
 * Sets where later registrations tell the server to call back, for the whole
 * process: host and port are sent as "RegisterForEvent"'s ipAddress and
 * portNumber in place of this machine's name and the listener's port, for a
 * server that reaches the listener only through address translation, a
 * container's published port or a forwarder.  The listener itself still
 * binds as QVRegisterCB says; whatever host:port announces must lead to it,
 * and calls that arrive through a forwarder come from the forwarder's
 * address, which QVAllowCallbackSender lets in where needed.  A null or empty
 * host restores this machine's name, port 0 the listener's port;
 * registrations already made are not announced again.
 *
 * Sends:        nothing.
 * Checks:       host at most 255 bytes of letters, digits and . - _ : % (a
 *               host name or a numeric IPv4 or IPv6 address, without
 *               brackets); port 0 to 65535.  A refused setting leaves the
 *               previous one.
 * Returns:      QV_OK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      any thread; a registration made at the same time announces
 *               the old or the new setting whole.
 */
QV_API QVResult QV_CALL QVSetCallbackAddress(const char *host, int port);

/*
 * Stores in *count the number of events the listener refused since the process
 * started because 10,000 events were waiting for delivery already (their
 * senders got a fault).
 *
 * Sends:        nothing.
 * Checks:       count not null.
 * Returns:      QV_OK.
 * Bad argument: QV_ERR_INVALID_ARG
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      any thread.
 */
QV_API QVResult QV_CALL QVGetRefusedEventCount(unsigned long long *count);

/* ---- Server catalogue --------------------------------------------------
 * Hot folders and their network printers, users and teams, and the
 * imposition template database.  Bad arguments (null handle, session not
 * logged in, then the checks each function names, in that order) give
 * QV_ERR_INVALID_ARG and send nothing; a failed call gives QV_ERR_CALL and
 * one trace line; QV_ERR_EXCEPTION as everywhere.  The single calls return
 * QV_OK once the server answered: its result is not examined, so a refusal
 * (an unknown name, say) is not seen.
 *
 * Record lists hand each record of the answer to the callback, in the
 * server's order, as a structure valid only during that call; its texts point
 * into the answer (copy what you keep) and are null when the server left
 * them out.  A non-zero return makes the list return QV_ERR_CALLBACK, but the
 * remaining records are still delivered.  Where a callback receives an index
 * and a count, index counts 0, 1, 2 ... and count is the number of records
 * in the answer.  user is passed through unchanged.
 */

/* One hot folder (getHotFolders). */
typedef struct QVWorkflowInfo {
    const char *folderName;
    const char *projectName;
    int isEnabled;
    int isConfigured;
} QVWorkflowInfo;

/* One hot folder with the properties of its network printer (getHotFolders2). */
typedef struct QVNetworkPrinterInfo {
    const char *folderName;
    const char *projectName;
    int isEnabled;
    int isConfigured;
    const char *szNPName; /* the network printer's name */
    int Administrators;   /* access flags, as the server sends them */
    int Operators;
    int Guests;
    int Overwrite;
} QVNetworkPrinterInfo;

/* record is a const QVWorkflowInfo * from QVEnumWorkflows and a const
 * QVNetworkPrinterInfo * from QVEnumNetworkPrinters. */
typedef int(QV_CALL *QVHotFolderEnumProc)(const void *record, void *user, unsigned int index, unsigned int count);

/*
 * The hot folders, each as a const QVWorkflowInfo *.
 *
 * Sends:        getHotFolders.
 * Checks:       callback not null.
 * Returns:      QV_OK; QV_ERR_CALLBACK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls; the callback runs on the calling thread.
 */
QV_API QVResult QV_CALL QVEnumWorkflows(QVSessionHandle session, QVHotFolderEnumProc callback, void *user);

/*
 * The hot folders with their network printers, each as a const
 * QVNetworkPrinterInfo *.
 *
 * Sends:        getHotFolders2.
 * Checks:       callback not null.
 * Returns:      QV_OK; QV_ERR_CALLBACK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    copyPerCall
 * Threads:      on a copyPerCall session it may overlap the session's other
 *               copyPerCall calls; the callback runs on the calling thread.
 */
QV_API QVResult QV_CALL QVEnumNetworkPrinters(QVSessionHandle session, QVHotFolderEnumProc callback, void *user);

/*
 * Sends:        enableHotFolder (hotFolder).
 * Checks:       hotFolder not empty.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVEnableHotFolder(QVSessionHandle session, const char *hotFolder);

/*
 * Sends:        disableHotFolder (hotFolder).
 * Checks:       hotFolder not empty.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVDisableHotFolder(QVSessionHandle session, const char *hotFolder);

/*
 * Sends:        removeHotFolder (hotFolder).
 * Checks:       hotFolder not empty.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVRemoveHotFolder(QVSessionHandle session, const char *hotFolder);

/*
 * Sends:        addHotFolder (hotFolder, projectName, confFilePath).
 * Checks:       hotFolder, projectName, confFilePath not empty, in this order.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVAddHotFolder(QVSessionHandle session, const char *hotFolder, const char *projectName,
                                       const char *confFilePath);

/*
 * Sends `path` ("" is accepted) as the hot folder's uncPath; path is only
 * read: nothing comes back into it.
 *
 * Sends:        getHotFolderUNCPath (hotFolder, path).
 * Checks:       hotFolder not empty, path not null.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL, traced as "QVGetJobHotFolderPath"
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVGetHotFolderUNCPath(QVSessionHandle session, const char *hotFolder, char *path);

/* One user (listUsers, getMyUserGroupTeamInfo); the server's user id and
 * group type are not passed on. */
typedef struct QVUserEntry {
    const char *userName;
    const char *userGroup;
    const char *userTeam;
    const char *userDesc;
    const char *userEmail;
} QVUserEntry;

/* Receives neither index nor count. */
typedef int(QV_CALL *QVUserEnumProc)(const QVUserEntry *entry, void *user);

/*
 * Every user of the server.
 *
 * Sends:        listUsers.
 * Checks:       callback not null.
 * Returns:      QV_OK; QV_ERR_CALLBACK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time; the callback runs on the
 *               calling thread.
 */
QV_API QVResult QV_CALL QVListUsers(QVSessionHandle session, QVUserEnumProc callback, void *user);

/*
 * What the server says of the calling user's own user, group and team.
 *
 * Sends:        getMyUserGroupTeamInfo.
 * Checks:       callback not null.
 * Returns:      QV_OK; QV_ERR_CALLBACK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time; the callback runs on the
 *               calling thread.
 */
QV_API QVResult QV_CALL QVGetMyUserGroupTeamInfo(QVSessionHandle session, QVUserEnumProc callback, void *user);

/*
 * Gives the job to the user `userId`.
 *
 * Sends:        reassignJobToUser (jobId, userId); negative ids are sent as
 *               they are.
 * Checks:       jobId not empty, userId not 0.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVReassignJobToUser(QVSessionHandle session, const char *jobId, int userId);

/* One template category. */
typedef struct QVTemplateCategory {
    const char *categoryName;
} QVTemplateCategory;

/* One imposition template: delivered by QVImpTMDB_EnumTemplates (isPJTF as
 * 1 or 0), read by QVImpTMDB_AddTemplate (all but templateName, which is not
 * sent; a null creatorText is left out) and QVImpTMDB_DeleteTemplate
 * (templatePath only). */
typedef struct QVTemplateItem {
    const char *templateName;
    const char *templatePath; /* the template file's full path: its key */
    int isPJTF;
    int numSignatures;
    const char *creatorText;
    int bindingInfo;
} QVTemplateItem;

typedef int(QV_CALL *QVTemplateCategoryEnumProc)(const QVTemplateCategory *category, void *user, unsigned int index,
                                                 unsigned int count);
typedef int(QV_CALL *QVTemplateItemEnumProc)(const QVTemplateItem *item, void *user, unsigned int index,
                                             unsigned int count);

/* The template database's session on the server.  The library keeps no note
 * of it: the other template calls do not need it, and closing the library's
 * session does not close it. */

/*
 * Opens the template database's session on the server (see above).
 *
 * Sends:        openImposeTemplateSession.
 * Checks:       nothing beyond the session.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVImpTMDB_OpenSession(QVSessionHandle session);

/*
 * Closes the template database's session on the server.
 *
 * Sends:        closeImposeTemplateSession.
 * Checks:       nothing beyond the session.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVImpTMDB_CloseSession(QVSessionHandle session);

/*
 * The template categories.
 *
 * Sends:        listImposeTemplateCategoryNames.
 * Checks:       callback not null.
 * Returns:      QV_OK; QV_ERR_CALLBACK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time; the callback runs on the
 *               calling thread.
 */
QV_API QVResult QV_CALL QVImpTMDB_EnumCategories(QVSessionHandle session, QVTemplateCategoryEnumProc callback,
                                                 void *user);

/*
 * Sends:        addImposeTemplateCategory (categoryName).
 * Checks:       categoryName not empty.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVImpTMDB_AddCategory(QVSessionHandle session, const char *categoryName);

/*
 * Sends:        removeImposeTemplateCategory (categoryName).
 * Checks:       categoryName not empty.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVImpTMDB_DeleteCategory(QVSessionHandle session, const char *categoryName);

/*
 * The templates of a category whose binding is *bindingFilter; the filter is
 * only read.
 *
 * Sends:        listImposeTemplateItems (categoryName, *bindingFilter, or -1
 *               (no filter) for a null one).
 * Checks:       categoryName not empty, callback not null.
 * Returns:      QV_OK; QV_ERR_CALLBACK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time; the callback runs on the
 *               calling thread.
 */
QV_API QVResult QV_CALL QVImpTMDB_EnumTemplates(QVSessionHandle session, const char *categoryName, int *bindingFilter,
                                                QVTemplateItemEnumProc callback, void *user);

/*
 * Sends:        addImposeTemplateItem (categoryName and the item's members but
 *               templateName; a null creatorText is left out).
 * Checks:       categoryName not empty, item not null, its templatePath not
 *               empty, its numSignatures not 0.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVImpTMDB_AddTemplate(QVSessionHandle session, const char *categoryName,
                                              const QVTemplateItem *item);

/*
 * Sends:        removeImposeTemplateItem (the item's templatePath).
 * Checks:       item not null, its templatePath not empty.
 * Returns:      QV_OK once answered (the server's result is not examined);
 *               QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG (nothing is sent)
 * Failed call:  QV_ERR_CALL
 * Copy mode:    the session's own context
 * Threads:      one call on the session at a time.
 */
QV_API QVResult QV_CALL QVImpTMDB_DeleteTemplate(QVSessionHandle session, const QVTemplateItem *item);

/* ---- Wire trace, timeouts, cancel ---------------------------------------- */

/*
 * The wire trace, for the whole process: with a sink set, every request the
 * library sends and every answer it receives, on any session, private copy
 * or upload session (the open's version call and login included), reaches
 * the sink as one text per message, on the thread that made the call, once
 * the call returns (a request already when its answer begins).  The text is
 * the HTTP head and the XML as they travelled, a chunked body joined; each
 * DIME attachment is one line "[DIME attachment "ID" TYPE: N bytes]", never
 * its bytes; at most 64 KiB of XML per message is kept, the rest counted
 * ("[N more bytes not shown]"), so a trace never holds a large transfer.
 * Secrets are masked as "***": the values of Authorization and
 * Proxy-Authorization headers and the content of password elements (the
 * login's passwd).  The TLS key password never travels and is never traced.
 * Off by default; a null sink turns it off.  The sink must not call back
 * into the library on the same session.
 */
#define QV_WIRE_SENT     0
#define QV_WIRE_RECEIVED 1
typedef void(QV_CALL *QVWireTraceSink)(int direction, const char *message, void *user);

/*
 * Sets the process's wire trace sink (see above); a null sink turns the trace
 * off.
 *
 * Sends:        nothing.
 * Checks:       nothing.
 * Returns:      nothing.
 * Bad argument: none
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      any thread; the sink must not call back into the library on
 *               the same session.
 */
QV_API void QV_CALL QVSetWireTraceSink(QVWireTraceSink sink, void *user);

/*
 * Timeouts of the session's calls, in seconds: connectSeconds for making a
 * connection, ioSeconds for each send and each receive, that is the longest
 * the peer may take to accept or deliver the next bytes (a transfer that keeps
 * moving never times out; there is no total).  0 waits for ever, the default:
 * calls block until the peer answers or the connection fails.  They apply to
 * the calls that start afterwards, on the session's context, its private
 * copies and the upload session of the DIME add-files.  A call that times out
 * fails as its function documents for a failed call (QV_ERR_CALL for most);
 * QVGetLastErrorText then begins "timed out" (or says "connect HOST:PORT:
 * timed out").
 *
 * Sends:        nothing.
 * Checks:       a live session or null (null session: the process's defaults
 *               for sessions opened afterwards, their open included); no
 *               negative value.
 * Returns:      QV_OK.
 * Bad argument: QV_ERR_INVALID_ARG
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      between the session's calls.
 */
QV_API QVResult QV_CALL QVSetTimeouts(QVSessionHandle session, int connectSeconds, int ioSeconds);

/*
 * Whether the session's calls keep their connection alive between calls (HTTP
 * keep-alive both ways: the request asks for it, a server that agrees keeps
 * the connection open for the next call).  Off by default: a plain session
 * then opens a connection for every call and sends "Connection: close", as
 * always; a TLS session keeps its own context's connection alive either way.
 * On, a plain session keeps its connection, and in copy mode (copyPerCall)
 * each of the session's private contexts keeps its own, plain or TLS; a
 * context whose connection died is closed before it serves another call.  A
 * kept connection that the server closed while idle is noticed before the next
 * request goes out, which then goes on a new connection.  When the server
 * closes it as the request is sent, so that nothing of the answer arrived, the
 * call is sent once more on a new connection; never when the connection was
 * new, when any byte of the answer had arrived, when the call timed out or was
 * cancelled, or when it carried a file.  QVGetLastErrorText says so when that
 * second attempt fails too ("the server closed the kept connection ...").  The
 * setting applies to the calls that start afterwards, on the session's
 * context, its private copies and the upload session of the DIME add-files.
 *
 * Sends:        nothing.
 * Checks:       a live session or null (null session: the process's default
 *               for sessions opened afterwards).
 * Returns:      QV_OK.
 * Bad argument: QV_ERR_INVALID_ARG
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      between the session's calls.
 */
QV_API QVResult QV_CALL QVSetKeepAlive(QVSessionHandle session, bool keepAlive);

/*
 * Stops the uploads and downloads running on the session at this moment (on
 * any of its contexts, also the upload session of the DIME add-files);
 * transfers started later are not affected.  A stopped download leaves neither
 * the destination nor its temporary file changed or behind; a stopped upload
 * ends its request cut short.  The transfer's function fails as for a failed
 * call (QV_ERR_CALL for most; QV_ERR_FAILED for QVGetJobOutputFile_DIMEEx) and
 * QVGetLastErrorText says "cancelled".  It takes effect at the next bytes, or
 * within a tenth of a second while the peer sends nothing.
 *
 * Sends:        nothing.
 * Checks:       a live session.
 * Returns:      QV_OK.
 * Bad argument: QV_ERR_INVALID_ARG
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      any thread, also inside the progress callback (not from a
 *               signal handler).
 */
QV_API QVResult QV_CALL QVCancelTransfer(QVSessionHandle session);

/*
 * Where the session's DIME add-files reach the upload service: by default the
 * session's host and port 18083.  A null or empty host keeps the session's
 * host; port 0 keeps 18083.
 *
 * Sends:        nothing.
 * Checks:       a live session, a port of 0 to 65535, a host of at most 200
 *               bytes.
 * Returns:      QV_OK; QV_ERR_EXCEPTION.
 * Bad argument: QV_ERR_INVALID_ARG
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      between the session's calls.
 */
QV_API QVResult QV_CALL QVSetUploadService(QVSessionHandle session, const char *host, int port);

/* ---- Limits -------------------------------------------------------------
 * What the library reads from a server (and the callback listener from a
 * sender) is bounded; a message that crosses a bound is malformed and fails
 * the call like any unreadable answer (runtime error 5; 24 for DIME framing,
 * 17 for an id given twice, 19 for a reference to a reference):
 *   elements nested more than 64 deep; more than 64 attributes and namespace
 *   declarations on one element; an array that declares, offsets, positions
 *   or holds more than 250,000 items, or whose numbers are not whole numbers;
 *   one text, or any run of characters between two tags, of more than 32 MiB;
 *   a message of more than 512 MiB without its attachments; an attachment of
 *   2 GiB or more; more than 16 records (65,536 chunks) in one DIME message.
 * Never accepted: a DTD or entity declaration, a NUL character (also as a
 * character reference), an end tag that does not match its start tag, bytes
 * after the message's end (its root element, its last DIME record or its
 * Content-Length), an answer element other than the operation's (runtime
 * error 3), an attachment on an answer that carries no file.  Children in any
 * order, unknown children and missing children stay tolerated.
 */

/* ---- Diagnostics ------------------------------------------------------- */

/*
 * Every failed remote call and every caught exception writes one line,
 * "SOAP-Error-TraceSOAPFault:" + the function's name + "\r\n", as three
 * pieces.  By default they go to standard error; a sink receives each piece
 * instead.  A null sink restores standard error.  Nothing else is written.
 */
typedef void(QV_CALL *QVTraceSink)(const char *text, void *user);

/*
 * Sets where the trace lines go (see above); a null sink restores standard
 * error.
 *
 * Sends:        nothing.
 * Checks:       nothing.
 * Returns:      nothing.
 * Bad argument: none
 * Failed call:  none
 * Copy mode:    none (nothing is sent)
 * Threads:      any thread.
 */
QV_API void QV_CALL QVSetTraceSink(QVTraceSink sink, void *user);

#ifdef __cplusplus
}
#endif

/* ---- Contact XML model (C++ only) -------------------------------------- */

#ifdef __cplusplus

/*
 * A job's contacts as a tree of objects that write themselves as one XML
 * document, root element JOBINFO.  The calling program builds the tree,
 * setting the public members directly, and obtains the text in memory
 * (CContacts::WriteXMLtoMem) or in a file (CContacts::WriteXML(path)).
 *
 * Everything is written as plain 8-bit text through CJobFile::WriteString,
 * one call per tag, per value and per fixed empty element, with nothing
 * between: no line breaks, no indentation, no attributes.  Values are written
 * byte for byte, up to their first NUL byte: markup characters are not
 * escaped and no character set is converted; an empty value gives an empty
 * element.  Every element is present, empty ones included.
 *
 * Ownership: a CContacts owns the contact items added to it and a
 * CComChannels the channel items added to it; their destructors delete every
 * non-null entry, in list order.  Create items with new (the classes carry
 * the library's own operator new and delete, so items allocated by the
 * calling program and deleted by the library meet the same heap), add each
 * item once and to one owner only.  Null entries are skipped by writing and
 * by the destructors.  The owners cannot be copied.
 *
 * Threads: nothing locks; one tree and one CJobFile are used by one thread
 * at a time.
 *
 * Failures are exceptions, never result codes: CJobFileMemoryError (a
 * std::bad_alloc) when storage cannot be had or a fixed-size buffer is full,
 * CContactsFileError when the document file cannot be written.
 *
 * On Windows an exception cannot pass between the DLL and the calling
 * program (each has its own unwinder, the 32-bit one at least), so there
 * every member that raises is inline: the library reports the failure
 * (the member's NoThrow form, a CWriteFailure code) and the program's own
 * code throws it, so a Windows program catches every failure these classes
 * raise, as elsewhere.  The virtual operations a derived class overrides are
 * then the NoThrow forms (WriteNoThrow and WriteStringNoThrow of CJobFile,
 * WriteXMLNoThrow and WriteXMLTagNoThrow of XMLObject), reporting a failure
 * by their result; elsewhere they are Write, WriteString, WriteXML and
 * WriteXMLTag, and the NoThrow forms are plain members over them.  What a
 * Windows program cannot catch is only an exception its own override throws
 * while the library calls it: an override called by the library (the
 * storage hooks included) must not throw on Windows.
 */

#  include <cstddef>
#  include <cstdint>

#  if defined(_WIN32)
#    define QV2_CONTACTS_RAISE_IN_CALLER 1
#  endif
#  include <list>
#  include <new>
#  include <stdexcept>
#  include <string>

/* The out-of-memory exception of CJobFile: raised when storage cannot be
 * allocated or grown (also when a size would overflow), and when a write
 * would pass the end of a fixed-size caller buffer (grow-by 0).  What was
 * written before the failing write stays in the file. */
class QV_API CJobFileMemoryError : public std::bad_alloc {
public:
    enum Reason {
        kNoStorage,      /* storage could not be allocated or grown */
        kFixedBufferFull /* the write would pass the end of a fixed-size buffer */
    };
    explicit CJobFileMemoryError(Reason reason) noexcept;
    ~CJobFileMemoryError() override;
    const char *what() const noexcept override;
    Reason GetReason() const noexcept;

private:
    Reason m_reason;
};

/* The file form of CContacts::WriteXML could not create, write or close its
 * file.  GetPath() names the file, GetError() holds the errno value. */
class QV_API CContactsFileError : public std::runtime_error {
public:
    CContactsFileError(const std::string &path, int error);
    ~CContactsFileError() override;
    const std::string &GetPath() const noexcept;
    int GetError() const noexcept;

private:
    std::string m_path;
    int m_error;
};

/* What the NoThrow forms of the contact classes report instead of raising:
 * kDone, or the failure the throwing form raises (kOther: any other
 * exception, from a program's override).  Raise throws, in the code that
 * calls it, what a NoThrow form reported. */
struct CWriteFailure {
    enum Code { kDone, kNoStorage, kBufferFull, kFileFailed, kOther };
    static void Raise(int failure, const std::string &path = std::string(), int error = 0)
    {
        switch (failure) {
        case kDone: return;
        case kNoStorage: throw CJobFileMemoryError(CJobFileMemoryError::kNoStorage);
        case kBufferFull: throw CJobFileMemoryError(CJobFileMemoryError::kFixedBufferFull);
        case kFileFailed: throw CContactsFileError(path, error);
        default: throw std::runtime_error("the contacts could not be written");
        }
    }
};

/*
 * A growable file in memory: a byte buffer with a position, a content length
 * (GetLength), a capacity (GetBufferSize) and a grow-by step.
 *
 * Growth: when a write of n bytes at position p needs more than the capacity
 * c, the capacity becomes c + k * grow-by for the smallest whole k that makes
 * it at least p + n.  A default file starts with no storage and a grow-by of
 * 1024, so its first write allocates the smallest multiple of 1024 that holds
 * it.  The file's own storage comes from malloc and realloc and is released
 * with free: a detached buffer belongs to its receiver, who releases it with
 * QVFreeMemory (or free, sharing the library's C runtime).
 *
 * Caller buffer (the second constructor and Attach), size bytes at buffer:
 *   - grow-by > 0: the content starts empty and the capacity is size.  A
 *     write that needs more room moves the content into new storage of the
 *     file; the caller's buffer is left as it was and stays the caller's
 *     while the file lives.  Detach hands back the storage in use; if that is
 *     no longer the caller's buffer, Detach releases the caller's buffer with
 *     free (so it must come from malloc), and only the pointer returned is
 *     valid afterwards.  Closed or destroyed without a detach, the file frees
 *     only storage of its own: the caller's buffer is then still the caller's.
 *   - grow-by 0: a file of fixed size whose content is the whole buffer from
 *     the start (its length is size before anything is written); writes
 *     overwrite it from position 0, and a write that would pass its end
 *     raises CJobFileMemoryError (kFixedBufferFull) and writes nothing.
 *   - a null buffer: size and grow-by are ignored; the file is a default one.
 * A caller's buffer is never freed by Close or the destructor.
 *
 * After Detach or Close the file is empty, with no storage, and may be
 * written again; its next write allocates new storage (a file that was of
 * fixed size then grows by 1024).
 */
class QV_API CJobFile {
public:
    CJobFile();
    CJobFile(unsigned char *buffer, unsigned int size, unsigned int growBy);
    /* Closes the file (see Close). */
    virtual ~CJobFile();
    CJobFile(const CJobFile &) = delete;
    CJobFile &operator=(const CJobFile &) = delete;

    /* Copies count bytes at the position, growing storage as needed, moves
     * the position and extends the length when the position passes it.  A
     * position beyond the length (after Seek) is reached by zero bytes.  A
     * count of 0 or a null pointer writes nothing.  Raises
     * CJobFileMemoryError; the file is then as it was before the call. */
#  if defined(QV2_CONTACTS_RAISE_IN_CALLER)
    void Write(const void *data, std::size_t count) { CWriteFailure::Raise(WriteNoThrow(data, count)); }
    /* The file's write operation, which a derived file overrides here. */
    virtual int WriteNoThrow(const void *data, std::size_t count) noexcept;
#  else
    virtual void Write(const void *data, std::size_t count);
    /* Write, reporting a CWriteFailure code instead of raising. */
    int WriteNoThrow(const void *data, std::size_t count) noexcept;
#  endif
    /* Copies up to count bytes from the position and moves it; returns the
     * number copied, 0 at the end of the content. */
    virtual std::size_t Read(void *buffer, std::size_t count);
    /* Sets the position, which may lie beyond the length. */
    virtual void Seek(std::size_t position);
    virtual std::size_t GetPosition() const;
    virtual std::size_t GetLength() const;
    /* Frees the file's own storage and empties the file; a caller's buffer
     * is left to the caller. */
    virtual void Close();

    void SeekToBegin();
    void SeekToEnd();
    /* Capacity of the storage in use, 0 when the file holds none. */
    std::size_t GetBufferSize() const;
    /* Closes the file, then makes the caller's buffer its storage under the
     * caller-buffer rules above. */
    void Attach(unsigned char *buffer, unsigned int size, unsigned int growBy);
    /* Hands the storage over (null if the file holds none) and leaves the
     * file empty; see the caller-buffer rules for a caller's buffer. */
    unsigned char *Detach();

protected:
    /* Storage hooks, by default malloc, realloc and free.  An override must
     * return storage that free releases (or null for a failure, which the
     * file turns into CJobFileMemoryError); the destructor releases with
     * free. */
    virtual void *Alloc(std::size_t bytes);
    virtual void *Realloc(void *block, std::size_t bytes);
    virtual void Free(void *block);

public:
    /* Writes the bytes of text up to, not including, its terminating NUL at
     * the position through the virtual Write; nothing is converted, escaped
     * or appended.  A null pointer or an empty string writes nothing.  Every
     * piece the contact classes write goes through here. */
#  if defined(QV2_CONTACTS_RAISE_IN_CALLER)
    void WriteString(const char *text) { CWriteFailure::Raise(WriteStringNoThrow(text)); }
    /* Overridden here by a derived file; writes through WriteNoThrow. */
    virtual int WriteStringNoThrow(const char *text) noexcept;
#  else
    virtual void WriteString(const char *text);
    /* WriteString, reporting a CWriteFailure code instead of raising. */
    int WriteStringNoThrow(const char *text) noexcept;
#  endif

private:
    void Append(const void *data, std::size_t count);
    void Grow(std::size_t needed);
    void Reset();

    unsigned char *m_buffer;       /* storage in use, or null */
    unsigned char *m_callerBuffer; /* the attached caller's buffer, or null */
    std::size_t m_capacity;
    std::size_t m_length;
    std::size_t m_position;
    unsigned int m_growBy;
    bool m_ownsBuffer; /* m_buffer is the file's own storage */
};

/*
 * An object that writes its own XML into a CJobFile.  WriteXML writes the
 * whole element: the concrete classes call WriteXMLTag(file, 1) first and
 * WriteXMLTag(file, 0) last, their own elements between.  WriteXMLTag writes
 * the opening wrapper tag when open is non-zero and the closing one when it
 * is 0; a class without a wrapper element writes nothing.
 */
class QV_API XMLObject {
public:
    XMLObject();
    virtual ~XMLObject();
#  if defined(QV2_CONTACTS_RAISE_IN_CALLER)
    void WriteXML(CJobFile &file) { CWriteFailure::Raise(WriteXMLNoThrow(file)); }
    void WriteXMLTag(CJobFile &file, int open) { CWriteFailure::Raise(WriteXMLTagNoThrow(file, open)); }
    /* The two operations a class overrides here, reporting a CWriteFailure
     * code instead of raising. */
    virtual int WriteXMLNoThrow(CJobFile &file) noexcept = 0;
    virtual int WriteXMLTagNoThrow(CJobFile &file, int open) noexcept = 0;
#    define QV2_XML_WRITERS                                                                                            \
      int WriteXMLNoThrow(CJobFile &file) noexcept override;                                                           \
      int WriteXMLTagNoThrow(CJobFile &file, int open) noexcept override
#  else
    virtual void WriteXML(CJobFile &file) = 0;
    virtual void WriteXMLTag(CJobFile &file, int open) = 0;
    /* The two above, reporting a CWriteFailure code instead of raising. */
    int WriteXMLNoThrow(CJobFile &file) noexcept;
    int WriteXMLTagNoThrow(CJobFile &file, int open) noexcept;
#    define QV2_XML_WRITERS                                                                                            \
      void WriteXML(CJobFile &file) override;                                                                          \
      void WriteXMLTag(CJobFile &file, int open) override
#  endif

    /* Objects created with new live on the library's heap, whichever module
     * creates or deletes them. */
#  if defined(QV2_CONTACTS_RAISE_IN_CALLER)
    static void *operator new(std::size_t bytes)
    {
        void *block = NewNoThrow(bytes);
        if (!block)
            throw std::bad_alloc();
        return block;
    }
#  else
    static void *operator new(std::size_t bytes);
#  endif
    /* operator new, null when memory is short. */
    static void *NewNoThrow(std::size_t bytes) noexcept;
    static void operator delete(void *block) noexcept;
    static void *operator new(std::size_t, void *place) noexcept { return place; }
    static void operator delete(void *, void *) noexcept {}
};

/* City, Country, CountryCode, PostalCode, Region, Street, in this order.
 * No wrapper element.  The reserved members are never written. */
class QV_API CAddress : public XMLObject {
public:
    CAddress();
    ~CAddress() override;
    QV2_XML_WRITERS;

    std::string m_strCity;
    std::string m_strCountry;
    std::string m_strCountryCode;
    std::string m_strReserved1;
    std::string m_strPostalCode;
    std::string m_strRegion;
    std::string m_strStreet;
    std::string m_strReserved2;
};

/*
 * One communication channel.  WriteXML writes "<Phone>" value "</Phone>" for
 * type 0 and "<Email>" value "</Email>" for type 1, nothing for any other
 * type, and no wrapper.  A new item has no type (-1): set m_nChannelType.
 * m_usages and m_strReserved are never written.
 */
class QV_API CChannelItem : public XMLObject {
public:
    enum Type { kPhone = 0, kEmail = 1, kFax = 2, kWWW = 3, kJMF = 4, kPrivateDirectory = 5, kInstantMessaging = 6 };

    CChannelItem();
    ~CChannelItem() override;
    /* WriteXMLTag: "<CHANNEL_ITEM>" / "</CHANNEL_ITEM>"; WriteXML does not
     * use it. */
    QV2_XML_WRITERS;
    /* "<Channel_type>", the type's name ("Phone", "Email", "Fax", "WWW",
     * "JMF", "PrivateDirectory", "InstantMessaging"; nothing for a number
     * outside 0 to 6), "</Channel_type>".  For callers that assemble their
     * own XML; no WriteXML calls it. */
#  if defined(QV2_CONTACTS_RAISE_IN_CALLER)
    void WriteChannelType(CJobFile &file) { CWriteFailure::Raise(WriteChannelTypeNoThrow(file)); }
#  else
    void WriteChannelType(CJobFile &file);
#  endif
    int WriteChannelTypeNoThrow(CJobFile &file) noexcept;
    /* "<CHANNEL_USAGE></CHANNEL_USAGE>", m_usages not consulted; as above. */
#  if defined(QV2_CONTACTS_RAISE_IN_CALLER)
    void WriteChannelUsage(CJobFile &file) { CWriteFailure::Raise(WriteChannelUsageNoThrow(file)); }
#  else
    void WriteChannelUsage(CJobFile &file);
#  endif
    int WriteChannelUsageNoThrow(CJobFile &file) noexcept;

    std::int32_t m_nChannelType;
    std::string m_strValue;
    std::list<std::string> m_usages;
    std::string m_strReserved;
};

/* The channels of a person, written in list order; no wrapper element.
 * Owns its items (see Ownership above). */
class QV_API CComChannels : public XMLObject {
public:
    CComChannels();
    ~CComChannels() override;
    CComChannels(const CComChannels &) = delete;
    CComChannels &operator=(const CComChannels &) = delete;
    QV2_XML_WRITERS;
    /* Appends the item and takes ownership of it; the pointer is not tested.
     * Should the list fail to grow (std::bad_alloc), the item stays the
     * caller's. */
#  if defined(QV2_CONTACTS_RAISE_IN_CALLER)
    void AddChannelItem(CChannelItem *item) { CWriteFailure::Raise(AddChannelItemNoThrow(item)); }
#  else
    void AddChannelItem(CChannelItem *item);
#  endif
    int AddChannelItemNoThrow(CChannelItem *item) noexcept;

    std::list<CChannelItem *> m_channelItems;
};

/* FamilyName, FirstName, JobTitle, NamePrefix, then the channels.  No
 * wrapper element.  The reserved members are never written. */
class QV_API CPerson : public XMLObject {
public:
    CPerson();
    ~CPerson() override;
    QV2_XML_WRITERS;

    std::string m_strReserved1;
    std::string m_strFamilyName;
    std::string m_strFirstName;
    std::string m_strJobTitle;
    std::string m_strNamePrefix;
    std::string m_strReserved2;
    CComChannels m_comChannels;
};

/* OrganizationName, OrganizationUnit.  No wrapper element. */
class QV_API CCompany : public XMLObject {
public:
    CCompany();
    ~CCompany() override;
    QV2_XML_WRITERS;

    std::string m_strOrganizationName;
    std::string m_strOrganizationUnit;
};

/* One contact: address, person, company, in this order; no wrapper element.
 * m_contactTypes is never written. */
class QV_API CContactItem : public XMLObject {
public:
    CContactItem();
    ~CContactItem() override;
    QV2_XML_WRITERS;
    /* "<CONTACT_TYPE></CONTACT_TYPE>", m_contactTypes not consulted.  For
     * callers that assemble their own XML; no WriteXML calls it. */
#  if defined(QV2_CONTACTS_RAISE_IN_CALLER)
    void WriteContactType(CJobFile &file) { CWriteFailure::Raise(WriteContactTypeNoThrow(file)); }
#  else
    void WriteContactType(CJobFile &file);
#  endif
    int WriteContactTypeNoThrow(CJobFile &file) noexcept;

    std::list<std::string> m_contactTypes;
    CAddress m_address;
    CPerson m_person;
    CCompany m_company;
};

/* The job information: CustomerID, JobName, jobDueDate, then the empty
 * elements additionaljobinstruction, SpotColors, Color_Cyan, Color_Magenta,
 * Color_Black, Color_Yellow.  No wrapper element. */
class QV_API CExtraInfo : public XMLObject {
public:
    CExtraInfo();
    ~CExtraInfo() override;
    QV2_XML_WRITERS;

    std::string m_strCustomerID;
    std::string m_strJobName;
    std::string m_strJobDueDate;
};

/*
 * The root.  The document is <?xml version="1.0" encoding="UTF-8"?>, then
 * "<JOBINFO>", the first non-null contact item only (items after it stay in
 * the list and die with it, but are not written), the job information and
 * "</JOBINFO>".  Every write of the same members gives the same text.
 */
class QV_API CContacts : public XMLObject {
public:
    CContacts();
    ~CContacts() override;
    CContacts(const CContacts &) = delete;
    CContacts &operator=(const CContacts &) = delete;
    /* Appends the item and takes ownership of it; the pointer is not tested.
     * Should the list fail to grow (std::bad_alloc), the item stays the
     * caller's. */
#  if defined(QV2_CONTACTS_RAISE_IN_CALLER)
    void AddContactItem(CContactItem *item) { CWriteFailure::Raise(AddContactItemNoThrow(item)); }
#  else
    void AddContactItem(CContactItem *item);
#  endif
    int AddContactItemNoThrow(CContactItem *item) noexcept;
    /* WriteXMLTag: "<JOBINFO>" / "</JOBINFO>". */
    QV2_XML_WRITERS;
#  if defined(QV2_CONTACTS_RAISE_IN_CALLER)
    using XMLObject::WriteXML;
#  else
    using XMLObject::WriteXMLNoThrow;
#  endif

    /*
     * WriteXMLtoMem: the document followed by one NUL byte, in memory that
     * becomes the caller's: release it with QVFreeMemory.  With a null
     * buffer, size and growBy are ignored and new storage is returned.  With
     * a buffer, it is attached under CJobFile's caller-buffer rules: grow-by
     * 0 returns the buffer itself, which must hold the text and its NUL;
     * grow-by > 0 returns the buffer or, when the document outgrew it, new
     * storage, in which case the buffer has been released with free (it must
     * come from malloc) and must not be used again.  On CJobFileMemoryError
     * the buffer passed in is not freed and is still the caller's; it may
     * hold the part of the document written into it before the failure.
     *
     * WriteXML(path): writes the document (no NUL) into the file at path,
     * created or replaced, as text: each line feed in the document is stored
     * as carriage return and line feed.  Raises CContactsFileError when the
     * file cannot be created, written or closed, CJobFileMemoryError when the
     * document cannot be built (the file is then not touched).
     */
#  if defined(QV2_CONTACTS_RAISE_IN_CALLER)
    unsigned char *WriteXMLtoMem(unsigned char *buffer, unsigned int size, unsigned int growBy)
    {
        unsigned char *text = nullptr;
        CWriteFailure::Raise(WriteXMLtoMemNoThrow(buffer, size, growBy, &text));
        return text;
    }
    void WriteXML(const std::string &path)
    {
        int error = 0;
        const int failure = WriteXMLNoThrow(path, &error); // before error is read
        CWriteFailure::Raise(failure, path, error);
    }
#  else
    unsigned char *WriteXMLtoMem(unsigned char *buffer, unsigned int size, unsigned int growBy);
    void WriteXML(const std::string &path);
#  endif

    /* The two writes above, reporting instead of throwing: kWriteDone, or
     * the failure the write would raise (kWriteOther: any other exception,
     * from a program's override).  WriteXMLtoMemNoThrow stores the text in
     * *text (null on a failure), WriteXMLNoThrow the errno value of a file
     * failure in *error. */
    enum WriteFailure {
        kWriteDone = CWriteFailure::kDone,
        kWriteNoStorage = CWriteFailure::kNoStorage,
        kWriteBufferFull = CWriteFailure::kBufferFull,
        kWriteFileFailed = CWriteFailure::kFileFailed,
        kWriteOther = CWriteFailure::kOther
    };
    int WriteXMLtoMemNoThrow(unsigned char *buffer, unsigned int size, unsigned int growBy,
                             unsigned char **text) noexcept;
    int WriteXMLNoThrow(const std::string &path, int *error) noexcept;

    std::list<CContactItem *> m_contactItems;
    CExtraInfo m_extraInfo;
};

#endif /* __cplusplus */

#endif /* QV2_CLIENT_H */
