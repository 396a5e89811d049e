// The job creation operations: each makes a real job in the store, under a
// fresh id, so that the job, transfer and event operations work on it.  An
// unknown workflow, hot folder or source job gets an answer without a job id
// (the client's "did not succeed"), an unknown session a server fault.
#include "tools/sim/service.h"

#include "soapH.h"

#include <climits>
#include <fstream>
#include <iterator>
#include <string>

namespace qvsim {
namespace {

SimState &state(struct soap *soap) { return *ConnectionOf(soap).state; }
RequestNote &note(struct soap *soap) { return ConnectionOf(soap).note; }
std::string str(const char *p) { return p ? p : ""; }

constexpr size_t kMaxJobXml = 1 << 20;

// The session's user; a fault for a session that is not open.
int sessionUser(struct soap *soap, int session, std::string *user)
{
    note(soap).hasSession = true;
    note(soap).session = session;
    if (!state(soap).sessions.Lookup(session, user))
        return soap_receiver_fault(soap, "invalid session", nullptr);
    return SOAP_OK;
}

// A new job of `user` in `workflow`, not started yet.
Job freshJob(const std::string &user, const Workflow &workflow, const std::string &name)
{
    Job job;
    job.name = name;
    job.owner = job.creator = user;
    job.workflow = workflow.name;
    job.hotfolder = workflow.hotfolder;
    job.status = kBitNew;
    job.message = "Created";
    job.datetime = NowText();
    job.time = job.datetime.substr(0, 16);
    return job;
}

// A file the client named by a path here (an upload's server path).
FileEntry fileEntry(const std::string &path)
{
    FileEntry entry;
    entry.path = path;
    const long long size = RegularFileSize(path);
    entry.size = size < 0 ? 0 : size > INT_MAX ? INT_MAX : static_cast<int>(size);
    return entry;
}

// The content of an uploaded file of the staging area; "" for any other path.
std::string stagedText(struct soap *soap, const std::string &path)
{
    const std::string staging = state(soap).files.Staging();
    if (staging.empty() || path.compare(0, staging.size() + 1, staging + "/") != 0 ||
        path.find("/../") != std::string::npos)
        return {};
    const long long size = RegularFileSize(path);
    if (size < 0 || static_cast<unsigned long long>(size) > kMaxJobXml)
        return {};
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Stores the job and answers its id.
int answerCreated(struct soap *soap, Job job, char **jobID)
{
    const std::string id = state(soap).jobs.Create(std::move(job));
    *jobID = soap_strdup(soap, id.c_str());
    note(soap).detail = "created=" + id;
    return SOAP_OK;
}

int answerNone(struct soap *soap, const std::string &why, char **jobID)
{
    *jobID = nullptr;
    note(soap).detail = "not created: " + why;
    return SOAP_OK;
}

} // namespace
} // namespace qvsim

using namespace qvsim;

int qv2__createNewJobfromJDF(struct soap *soap, int session, char *workflow, char *jdfTicket, char *jdfJobID,
                             char *jdfJobPartID, char *jdfDescName, char *commentURL, char *customerID,
                             char *commentXML, char *contactXML, int startTime, int endtime, int deadline,
                             int costType, int workType, int wtDetail, char **jobID)
{
    std::string user;
    if (int err = sessionUser(soap, session, &user))
        return err;
    const Workflow *w = state(soap).workflows.Find(str(workflow));
    if (!w)
        return answerNone(soap, "no workflow " + str(workflow), jobID);
    std::string name = str(jdfDescName);
    if (name.empty())
        name = str(jdfJobID);
    Job job = freshJob(user, *w, name);
    job.jdf = str(jdfTicket);
    job.customer = str(customerID);
    job.comment = str(commentXML);
    job.details[0] = str(contactXML); // blob type 1, the job info
    return answerCreated(soap, std::move(job), jobID);
}

int qv2__createNewJobEx(struct soap *soap, int session, char *jobName, char *hotfolder, char *xmlFilePath,
                        char *notesXML, char *jobXML, char *customer, char *datetime, char **jobid)
{
    std::string user;
    if (int err = sessionUser(soap, session, &user))
        return err;
    const Workflow *w = state(soap).workflows.ByHotfolder(str(hotfolder));
    if (!w)
        return answerNone(soap, "no hot folder " + str(hotfolder), jobid);
    Job job = freshJob(user, *w, str(jobName));
    job.customer = str(customer);
    job.notes = str(notesXML);
    const std::string xmlPath = str(xmlFilePath);
    if (!xmlPath.empty()) {
        job.files.push_back(fileEntry(xmlPath));
        job.details[0] = stagedText(soap, xmlPath);
    }
    if (jobXML && *jobXML)
        job.details[0] = jobXML;
    return answerCreated(soap, std::move(job), jobid);
}

// A copy of the source job in another hot folder: its files, documents and
// customer, not its state, output or trail.
int qv2__resubmitJobEx(struct soap *soap, int session, int userid, char *jobid, char *hotfolder, char **newjobID)
{
    std::string user;
    if (int err = sessionUser(soap, session, &user))
        return err;
    Job source;
    if (!state(soap).jobs.Find(str(jobid), &source))
        return answerNone(soap, "no job " + str(jobid), newjobID);
    const Workflow *w = state(soap).workflows.ByHotfolder(str(hotfolder));
    if (!w)
        return answerNone(soap, "no hot folder " + str(hotfolder), newjobID);
    Job job = freshJob(user, *w, source.name);
    job.customer = source.customer;
    job.files = source.files;
    job.notes = source.notes;
    job.details = source.details;
    job.jdf = source.jdf;
    job.comment = source.comment;
    job.webdata = source.webdata;
    return answerCreated(soap, std::move(job), newjobID);
}

int qv2__createCompleteJob(struct soap *soap, int session, char *workflow, char *jdfTicket, char *jobname,
                           struct ArrayOfFilepath arrFiles, char **jobID)
{
    std::string user;
    if (int err = sessionUser(soap, session, &user))
        return err;
    const Workflow *w = state(soap).workflows.Find(str(workflow));
    if (!w)
        return answerNone(soap, "no workflow " + str(workflow), jobID);
    Job job = freshJob(user, *w, str(jobname));
    job.jdf = str(jdfTicket);
    for (int i = 0; arrFiles.__ptr && i < arrFiles.__size; ++i)
        if (arrFiles.__ptr[i].filePath && *arrFiles.__ptr[i].filePath)
            job.files.push_back(fileEntry(arrFiles.__ptr[i].filePath));
    return answerCreated(soap, std::move(job), jobID);
}
