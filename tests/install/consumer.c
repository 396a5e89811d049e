/* A program of another project: built against an installed qv2_client (with
 * pkg-config, with find_package, or with the source tree added), it checks the
 * library's version against the header's and runs a short session against
 * qv2-sim.  Usage: consumer SERVER USER PASSWORD-FILE.  Prints one line per
 * step; exits 0 only when every step gave what it should. */
#include <qv2_client.h>

#include <stdio.h>
#include <string.h>

static int failures;

static void check(int ok, const char *what, const char *detail)
{
    printf("%s %s%s%s\n", ok ? "ok" : "FAILED", what, detail ? ": " : "", detail ? detail : "");
    if (!ok)
        ++failures;
}

static int countRecord(int index, const QVJobSummary *summary, void *user)
{
    int *count = (int *)user;
    (void)index;
    if (summary->jobId)
        ++*count;
    return 0;
}

int main(int argc, char **argv)
{
    char version[32], password[256] = "";
    QVSessionHandle session = NULL;
    QVResult r;
    FILE *f;
    int jobs = 0, status = -1;

    if (argc != 4) {
        fprintf(stderr, "usage: consumer SERVER USER PASSWORD-FILE\n");
        return 2;
    }
    f = fopen(argv[3], "r");
    if (!f || !fgets(password, sizeof password, f)) {
        fprintf(stderr, "consumer: cannot read %s\n", argv[3]);
        return 2;
    }
    fclose(f);
    password[strcspn(password, "\r\n")] = '\0';

    snprintf(version, sizeof version, "%d.%d.%d", QV2_CLIENT_VERSION_MAJOR, QV2_CLIENT_VERSION_MINOR,
             QV2_CLIENT_VERSION_PATCH);
    check(strcmp(QVLibraryVersion(), version) == 0, "library version is the header's", QVLibraryVersion());

    r = QVOpenSession(argv[1], argv[2], "wrong password", "", &session, false, false);
    check(r == QV_ERR_LOGIN && session == NULL, "a wrong password is refused", QVResultName(r));

    r = QVOpenSession(argv[1], argv[2], password, "", &session, false, false);
    check(r == QV_OK, "open", r == QV_OK ? NULL : QVGetLastErrorText(NULL));
    if (r != QV_OK)
        return 1;

    r = QVListAllJobs(session, 0, 0, countRecord, &jobs);
    check(r == QV_OK && jobs > 0, "list all jobs", QVResultName(r));
    printf("jobs: %d\n", jobs);

    r = QVPauseJob(session, "J-1002");
    check(r == QV_OK, "pause J-1002", QVResultName(r));
    r = QVGetStatus(session, "J-1002", &status);
    check(r == QV_OK && strcmp(QVJobStatusName(status), "paused") == 0, "J-1002 is paused", QVJobStatusName(status));
    r = QVResumeJob(session, "J-1002");
    check(r == QV_OK, "resume J-1002", QVResultName(r));

    r = QVCloseSession(session);
    check(r == QV_OK, "close", QVResultName(r));
    return failures ? 1 : 0;
}
