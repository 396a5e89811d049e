/* The reference server of callback_bench, as soapcpp2 input: the one
 * operation of the library's callback listener, ExecuteCallBack, with the
 * same message form and record as protocol/qv2.h declares them, but gSOAP's
 * own serializers for texts, integers and the event enumeration (none of the
 * library's custom wire types).  Generated at build time into the build
 * directory with the file prefix and C++ namespace "rawcb", so that nothing
 * meets the library's generated code linked into the same program.
 *
 * Generated with: soapcpp2 -1 -e -t -S -L -w -x -p rawcb -q rawcb
 */

//gsoap qv2 service name:      QuarveServer
//gsoap qv2 service namespace: urn:QuarveServer
//gsoap qv2 service style:     rpc
//gsoap qv2 service encoding:  encoded
//gsoap qv2 schema namespace:  urn:QuarveServer

typedef char *xsd__string;
typedef int xsd__int;

enum qv2__AddCallBackType { kQV_EVENT_JOBSTATUS_CHANGE };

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

int qv2__ExecuteCallBack(enum qv2__AddCallBackType event, struct qv2__JobRecord cbParamRef, xsd__int *dummy);
