/*
 * A Windows caller of qv2_client.dll in C: opens a session, creates a job,
 * registers for its status events, processes it, waits until it is done,
 * downloads its output and closes.
 *
 *   submit_job SERVER USER PASSWORD WORKFLOW OUTPUT-FILE [tls]
 *   submit_job 127.0.0.1:18081 demo demo-pass-2026 "Offset CMYK" out.txt
 * With "tls" the session is https; qvsslclient.ini beside the program names
 * the CA to verify the server with ([SSL Client] CA PEM=...).
 *
 * Built from the zip alone:
 *   i686-w64-mingw32-gcc -I include submit_job.c -L lib -lqv2_client -o submit_job.exe
 * Exits 0 when the job completed and its output is on disk, 1 otherwise.
 */
#include "qv2_client.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

/* What the callbacks tell the main thread. */
struct JobEvents {
    CRITICAL_SECTION lock;
    HANDLE done; /* set once the job is no longer active */
    int events;
    int lastProgress;
    int lastStatus;
};

static void QV_CALL OnJobEvent(const QVJobInfo *info, void *user)
{
    struct JobEvents *e = (struct JobEvents *)user;
    EnterCriticalSection(&e->lock);
    e->events++;
    e->lastProgress = info->progress;
    e->lastStatus = info->statusCode;
    LeaveCriticalSection(&e->lock);
    printf("event: job %s %s, %d%% (%s)\n", info->jobId, QVJobStatusName(info->statusCode), info->progress,
           info->message);
    fflush(stdout);
    if (!QVIsJobActive(NULL, info))
        SetEvent(e->done);
}

static int Failed(const char *what, QVResult r, QVSessionHandle session)
{
    fprintf(stderr, "submit_job: %s: %s (%s)\n", what, QVResultName(r),
            session ? QVGetLastErrorText(session) : QVResultDescription(r));
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 6 && !(argc == 7 && strcmp(argv[6], "tls") == 0)) {
        fprintf(stderr, "usage: submit_job SERVER USER PASSWORD WORKFLOW OUTPUT-FILE [tls]\n");
        return 2;
    }
    const bool tls = argc == 7;
    const char *server = argv[1], *user = argv[2], *password = argv[3], *workflow = argv[4], *output = argv[5];
    printf("qv2_client %s\n", QVLibraryVersion());

    struct JobEvents events;
    memset(&events, 0, sizeof events);
    InitializeCriticalSection(&events.lock);
    events.done = CreateEventA(NULL, TRUE, FALSE, NULL);
    events.lastStatus = -1;

    QVSessionHandle session = NULL;
    QVResult r = QVOpenSession(server, user, password, "en", &session, tls, false);
    if (r != QV_OK)
        return Failed("QVOpenSession", r, NULL);

    char jobId[QV_JOB_TEXT_SIZE] = "";
    int status = 1;
    r = QVCreateNewJob(session, workflow, jobId, "submitted from Windows");
    if (r != QV_OK) {
        Failed("QVCreateNewJob", r, session);
        goto close;
    }
    printf("created job %s\n", jobId);

    r = QVRegisterCB(session, jobId, QV_EVENT_JOBSTATUS_CHANGE, OnJobEvent, &events);
    if (r != QV_OK) {
        Failed("QVRegisterCB", r, session);
        goto close;
    }
    r = QVProcessJob(session, jobId);
    if (r != QV_OK) {
        Failed("QVProcessJob", r, session);
        goto unregister;
    }
    /* Generous: the callbacks come from the server's own pace. */
    if (WaitForSingleObject(events.done, 60000) != WAIT_OBJECT_0) {
        fprintf(stderr, "submit_job: job %s did not finish (%d events)\n", jobId, events.events);
        goto unregister;
    }
    r = QVGetJobOutputFile_DIME(session, jobId, output);
    if (r != QV_OK) {
        Failed("QVGetJobOutputFile_DIME", r, session);
        goto unregister;
    }
    printf("job %s: %s after %d events; output in %s\n", jobId, QVJobStatusName(events.lastStatus), events.events,
           output);
    status = 0;

unregister:
    QVUnRegisterCB(session, jobId, QV_EVENT_JOBSTATUS_CHANGE);
close:
    r = QVCloseSession(session);
    if (r != QV_OK && status == 0)
        status = Failed("QVCloseSession", r, NULL);
    CloseHandle(events.done);
    DeleteCriticalSection(&events.lock);
    return status;
}
