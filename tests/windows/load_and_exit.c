/*
 * A process that registered for callbacks ends at once, whether it returns
 * from main with the DLL still loaded (the listener and delivery threads
 * running) or unloads the DLL first with FreeLibrary.
 *
 *   load_and_exit exit|unload SERVER USER PASSWORD
 * Built twice: linked with the import library for "exit", and with
 * -DLOAD_BY_HAND (no import of the DLL, so FreeLibrary unloads it) for
 * "unload".  Prints "ending at MS" (milliseconds since 1970) as its last line; the
 * caller compares that with the time the process was gone.
 */
#include "qv2_client.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

static void QV_CALL OnJobEvent(const QVJobInfo *info, void *user)
{
    (void)info;
    (void)user;
}

static long long MillisecondsSince1970(void)
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const unsigned long long ticks = ((unsigned long long)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
    return (long long)((ticks - 116444736000000000ULL) / 10000ULL);
}

typedef QVResult(QV_CALL *OpenSessionFn)(const char *, const char *, const char *, const char *, QVSessionHandle *,
                                         bool, bool);
typedef QVResult(QV_CALL *RegisterFn)(QVSessionHandle, const char *, int, QVEventCallback, void *);
typedef QVResult(QV_CALL *CloseSessionFn)(QVSessionHandle);

#ifdef LOAD_BY_HAND
/* Registers through the DLL's own entry points, loaded by hand. */
static int RegisterThenUnload(const char *server, const char *user, const char *password)
{
    HMODULE dll = LoadLibraryA("qv2_client.dll");
    if (!dll) {
        fprintf(stderr, "load_and_exit: LoadLibrary failed (%lu)\n", GetLastError());
        return 1;
    }
    OpenSessionFn open = (OpenSessionFn)(void (*)(void))GetProcAddress(dll, "QVOpenSession");
    RegisterFn reg = (RegisterFn)(void (*)(void))GetProcAddress(dll, "QVRegisterCB");
    CloseSessionFn close = (CloseSessionFn)(void (*)(void))GetProcAddress(dll, "QVCloseSession");
    if (!open || !reg || !close) {
        fprintf(stderr, "load_and_exit: an export is missing\n");
        return 1;
    }
    QVSessionHandle session = NULL;
    QVResult r = open(server, user, password, "en", &session, false, false);
    if (r != QV_OK) {
        fprintf(stderr, "load_and_exit: QVOpenSession gave %d\n", r);
        return 1;
    }
    r = reg(session, "J-1001", QV_EVENT_JOBSTATUS_CHANGE, OnJobEvent, NULL);
    if (r != QV_OK) {
        fprintf(stderr, "load_and_exit: QVRegisterCB gave %d\n", r);
        return 1;
    }
    close(session);
    const long long before = MillisecondsSince1970();
    if (!FreeLibrary(dll)) {
        fprintf(stderr, "load_and_exit: FreeLibrary failed (%lu)\n", GetLastError());
        return 1;
    }
    printf("unloaded in %lld ms\n", MillisecondsSince1970() - before);
    return 0;
}
#endif

#ifndef LOAD_BY_HAND
/* Registers and leaves everything running: the process's end must not wait. */
static int RegisterThenReturn(const char *server, const char *user, const char *password)
{
    QVSessionHandle session = NULL;
    QVResult r = QVOpenSession(server, user, password, "en", &session, false, false);
    if (r != QV_OK) {
        fprintf(stderr, "load_and_exit: QVOpenSession: %s\n", QVResultName(r));
        return 1;
    }
    r = QVRegisterCB(session, "J-1001", QV_EVENT_JOBSTATUS_CHANGE, OnJobEvent, NULL);
    if (r != QV_OK) {
        fprintf(stderr, "load_and_exit: QVRegisterCB: %s\n", QVGetLastErrorText(session));
        return 1;
    }
    printf("registered; returning from main\n");
    return 0;
}
#endif

int main(int argc, char **argv)
{
    if (argc != 5 || (strcmp(argv[1], "exit") != 0 && strcmp(argv[1], "unload") != 0)) {
        fprintf(stderr, "usage: load_and_exit exit|unload SERVER USER PASSWORD\n");
        return 2;
    }
#ifdef LOAD_BY_HAND
    const int status = strcmp(argv[1], "unload") == 0 ? RegisterThenUnload(argv[2], argv[3], argv[4]) : 2;
#else
    const int status = strcmp(argv[1], "exit") == 0 ? RegisterThenReturn(argv[2], argv[3], argv[4]) : 2;
#endif
    printf("ending at %lld\n", MillisecondsSince1970());
    fflush(stdout);
    return status;
}
