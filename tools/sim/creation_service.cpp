// The job creation operations: each makes a real job in the store, under a
// fresh id, so that the job, transfer and event operations work on it.  An
// unknown workflow, hot folder or source job gets an answer without a job id
// (the client's "did not succeed"), an unknown session a server fault.
#include "tools/sim/service.h"

#include "soapH.h"

#include <climits>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace qvsim {
namespace {

constexpr size_t kMaxJobXml = 1 << 20;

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

// How a creation names the workflow its job goes to.
enum class Target { kWorkflow, kHotFolder };

// A new job of the session's user, named `name`, in the workflow named `key`
// or fed by the hot folder `key`.  None when the session is not open (*answer
// is a fault then) or there is no such workflow (*answer is the answer
// without a job id).
std::optional<Job> newJob(struct soap *soap, int session, Target by, const char *key, const std::string &name,
                          char **jobID, int *answer)
{
    std::string user;
    if ((*answer = CheckSession(soap, session, &user)))
        return std::nullopt;
    const bool byName = by == Target::kWorkflow;
    const Workflow *w = byName ? state(soap).workflows.Find(str(key)) : state(soap).workflows.ByHotfolder(str(key));
    if (!w) {
        *answer = answerNone(soap, (byName ? "no workflow " : "no hot folder ") + str(key), jobID);
        return std::nullopt;
    }
    return freshJob(user, *w, name);
}

} // namespace
} // namespace qvsim

using namespace qvsim;

int qv2__createNewJobfromJDF(struct soap *soap, int session, char *workflow, char *jdfTicket, char *jdfJobID,
                             char *jdfJobPartID, char *jdfDescName, char *commentURL, char *customerID,
                             char *commentXML, char *contactXML, int startTime, int endtime, int deadline, int costType,
                             int workType, int wtDetail, char **jobID)
{
    std::string name = str(jdfDescName);
    if (name.empty())
        name = str(jdfJobID);
    int answer = SOAP_OK;
    std::optional<Job> job = newJob(soap, session, Target::kWorkflow, workflow, name, jobID, &answer);
    if (!job)
        return answer;
    job->jdf = str(jdfTicket);
    job->customer = str(customerID);
    job->comment = str(commentXML);
    job->details[0] = str(contactXML); // blob type 1, the job info
    return answerCreated(soap, std::move(*job), jobID);
}

int qv2__createNewJobEx(struct soap *soap, int session, char *jobName, char *hotfolder, char *xmlFilePath,
                        char *notesXML, char *jobXML, char *customer, char *datetime, char **jobid)
{
    int answer = SOAP_OK;
    std::optional<Job> job = newJob(soap, session, Target::kHotFolder, hotfolder, str(jobName), jobid, &answer);
    if (!job)
        return answer;
    job->customer = str(customer);
    job->notes = str(notesXML);
    const std::string xmlPath = str(xmlFilePath);
    if (!xmlPath.empty()) {
        job->files.push_back(fileEntry(xmlPath));
        job->details[0] = stagedText(soap, xmlPath);
    }
    if (jobXML && *jobXML)
        job->details[0] = jobXML;
    return answerCreated(soap, std::move(*job), jobid);
}

// A copy of the source job in another hot folder: its files, documents and
// customer, not its state, output or trail.
int qv2__resubmitJobEx(struct soap *soap, int session, int userid, char *jobid, char *hotfolder, char **newjobID)
{
    std::string user;
    if (int err = CheckSession(soap, session, &user))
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
    int answer = SOAP_OK;
    std::optional<Job> job = newJob(soap, session, Target::kWorkflow, workflow, str(jobname), jobID, &answer);
    if (!job)
        return answer;
    job->jdf = str(jdfTicket);
    for (int i = 0; arrFiles.__ptr && i < arrFiles.__size; ++i)
        if (arrFiles.__ptr[i].filePath && *arrFiles.__ptr[i].filePath)
            job->files.push_back(fileEntry(arrFiles.__ptr[i].filePath));
    return answerCreated(soap, std::move(*job), jobID);
}
