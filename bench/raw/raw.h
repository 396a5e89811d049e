/* The reference client of latency_bench, as soapcpp2 input: the five
 * operations it sends (the job list in raw_list.h), with gSOAP's own serializers for texts and integers
 * (none of the library's custom wire types), generated into the build
 * directory with the file prefix "raw" so that nothing meets the library's
 * generated code.
 *
 * Generated at build time with: soapcpp2 -1 -e -t -C -L -w -x -p raw
 */

//gsoap qv2 service name:      QuarveServer
//gsoap qv2 service namespace: urn:QuarveServer
//gsoap qv2 service style:     rpc
//gsoap qv2 service encoding:  encoded
//gsoap qv2 schema namespace:  urn:QuarveServer

typedef char *xsd__string;
typedef int xsd__int;

int qv2__getQVSoapServerVer(xsd__string *soapServerVer);
int qv2__openSession(xsd__string userName, xsd__string passwd, xsd__string UILanguage, xsd__int *session);
int qv2__pauseJob(xsd__int session, xsd__string jobid, xsd__int *result);
int qv2__closeSession(xsd__int session, xsd__int *result);

#import "raw_list.h"
