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
