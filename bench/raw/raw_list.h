/* The job list of latency_bench's reference client (imported by raw.h):
 * listAllJobs and its records as the service declares them, read by
 * gSOAP's own serializers.
 */

struct qv2__JobRecord {
    xsd__int jobnumber;
    xsd__int jobIndex;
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
    xsd__string datetime;
    xsd__int jobsBefore;
    xsd__int totalJobs;
    xsd__int notesPresent;
};

struct ArrayOfJobRecord { struct qv2__JobRecord *__ptr; int __size; };
struct qv2__listAllJobsResponse { struct ArrayOfJobRecord _return; };

int qv2__listAllJobs(xsd__int session, xsd__int start, xsd__int count, struct qv2__listAllJobsResponse *out);
