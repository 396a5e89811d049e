// Job creation: a bare job, a job from a JDF ticket with its contacts, a job
// in a hot folder with its job XML file, a copy of a job, and a job with all
// its files.  The last three are several steps on one call context; a step
// that failed is never undone.
#include "core/callframe.h"
#include "transfer/progress.h"
#include "transfer/upload.h"
#include "platform/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qv {
namespace {

constexpr int kDuplicationUser = 10000;

// The identifier of an answer, when the caller's buffer (QV_JOB_ID_SIZE) can
// take it: present, not empty, and with its NUL no longer than the buffer.
bool UsableJobId(const char *id)
{
    return HasText(id) && std::strlen(id) < QV_JOB_ID_SIZE;
}

// Copies a usable identifier into `out`; false, out untouched, otherwise.
bool DeliverJobId(const char *id, char *out)
{
    if (!UsableJobId(id))
        return false;
    if (out)
        std::memcpy(out, id, std::strlen(id) + 1);
    return true;
}

// Why an answered identifier is not usable.
std::string UnusableJobId(const char *id)
{
    if (!HasText(id))
        return "the server answered no job identifier";
    return "the job identifier the server answered is " + std::to_string(std::strlen(id)) + " bytes; at most " +
           std::to_string(QV_JOB_ID_SIZE - 1) + " fit";
}

// QV_OK with the identifier delivered, else QV_ERR_FAILED saying why.
QVResult DeliverJobIdOf(const Call &call, const char *id, char *out)
{
    return DeliverJobId(id, out) ? QV_OK : call.Refuse(QV_ERR_FAILED, UnusableJobId(id));
}

void TraceStep(const Call &call)
{
    TraceSOAPFault(call.Settings().traceName);
}

bool Exists(const char *path)
{
    return platform::PathExists(path);
}

// The server's path of an optional local file for QVCreateNewJobEx and
// QVDuplicateJob: "" when there is none to send (null, empty, nothing of
// that name here).  An upload that failed, a file that could not be opened
// (nothing went out for it) and a path that does not fit the server path
// buffer are traced, and the export goes on without the file.
std::string StagedCopy(Call &call, const char *localPath)
{
    if (!HasText(localPath) || !Exists(localPath))
        return {};
    const UploadOutcome sent = UploadToStaging(call, localPath, ProgressOf(call.Session()));
    if (sent.status != UploadStatus::kSent || sent.serverPath.size() >= QV_SERVER_PATH_SIZE) {
        TraceStep(call);
        return {};
    }
    return sent.serverPath;
}

// createNewJobfromJDF; the one answer rule of its two exports.
QVResult CreateFromJdf(Call &call, const char *workflow, const char *jdfTicket, const char *jdfJobID,
                       const char *jdfJobPartID, const char *jdfDescName, const char *commentURL,
                       const char *customerID, const char *commentXML, const char *contactXML, int startTime,
                       int endtime, int deadline, int costType, int workType, int wtDetail, char *out)
{
    char *jobId = nullptr;
    if (!call.Send(soap_call_qv2__createNewJobfromJDF, call.SessionId(), workflow, jdfTicket, jdfJobID, jdfJobPartID,
                   jdfDescName, commentURL, customerID, commentXML, contactXML, startTime, endtime, deadline, costType,
                   workType, wtDetail, &jobId))
        return call.Failed();
    return DeliverJobIdOf(call, jobId, out);
}

// The due date of the contacts: the deadline followed by three zeros, ""
// for none.
std::string DueDateText(int deadline)
{
    if (deadline <= 0)
        return {};
    char text[32];
    std::snprintf(text, sizeof text, "%d%03d", deadline, 0);
    return text;
}

struct FreeText {
    void operator()(unsigned char *p) const { std::free(p); }
};

// The pieces of a "|"-separated list, empty ones skipped.
std::vector<std::string> SplitFileList(const char *list)
{
    std::vector<std::string> tokens;
    std::string current;
    for (const char *p = list;; ++p) {
        if (*p == '|' || *p == '\0') {
            if (!current.empty())
                tokens.push_back(current);
            current.clear();
            if (!*p)
                break;
        } else {
            current += *p;
        }
    }
    return tokens;
}

} // namespace
} // namespace qv

using namespace qv;

extern "C" QV_API QVResult QV_CALL QVCreateNewJob(QVSessionHandle s, const char *workflow, char *jobId,
                                                  const char *jobName)
{
    return RunExport(s, Export::QVCreateNewJob, [&](Call &call) -> QVResult {
        if (!jobId)
            return call.Invalid();
        return CreateFromJdf(call, workflow, nullptr, nullptr, nullptr, jobName, nullptr, nullptr, nullptr, nullptr, 0,
                             0, 0, eQV_CostTypeNone, eQV_WorkTypeNone, eQV_WorkTypeDetailNone, jobId);
    });
}

extern "C" QV_API QVResult QV_CALL QVCreateNewJobfromJDF(QVSessionHandle s, const char *workflow, const char *jdfTicket,
                                                         const char *jdfJobID, const char *jdfJobPartID,
                                                         const char *jdfDescName, const char *commentURL,
                                                         const char *customerID, const char *commentXML,
                                                         CContacts *contacts, int startTime, int endtime, int deadline,
                                                         QVCostType costType, QVWorkType workType,
                                                         QVWorkTypeDetail wtDetail, char *jobId)
{
    return RunExport(s, Export::QVCreateNewJobfromJDF, [&](Call &call) -> QVResult {
        if (!jobId)
            return call.Invalid();
        std::unique_ptr<unsigned char, FreeText> contactXML;
        if (contacts) {
            contacts->m_extraInfo.m_strJobDueDate = DueDateText(deadline);
            contacts->m_extraInfo.m_strCustomerID = customerID ? customerID : "";
            contacts->m_extraInfo.m_strJobName = jdfDescName ? jdfDescName : "";
            contactXML.reset(contacts->WriteXMLtoMem(nullptr, 1024, 0));
        }
        const char *contactText = contactXML ? reinterpret_cast<const char *>(contactXML.get()) : "";
        return CreateFromJdf(call, workflow, jdfTicket, jdfJobID, jdfJobPartID, jdfDescName, commentURL, customerID,
                             commentXML, contactText, startTime, endtime, deadline, costType, workType, wtDetail,
                             jobId);
    });
}

extern "C" QV_API QVResult QV_CALL QVCreateNewJobEx(QVSessionHandle s, const char *hotFolder, const char *jobName,
                                                    const char *jobXmlFile, char *jobId)
{
    return RunExport(s, Export::QVCreateNewJobEx, [&](Call &call) -> QVResult {
        if (!HasText(hotFolder) || !HasText(jobName) || !jobId)
            return call.Invalid();
        const std::string serverPath = StagedCopy(call, jobXmlFile);
        char *created = nullptr;
        if (!call.Send(soap_call_qv2__createNewJobEx, call.SessionId(), jobName, hotFolder, serverPath.c_str(), nullptr,
                       nullptr, nullptr, nullptr, &created)) {
            jobId[0] = '\0';
            return call.Failed();
        }
        if (!HasText(created))
            return QV_OK;
        return DeliverJobIdOf(call, created, jobId);
    });
}

extern "C" QV_API QVResult QV_CALL QVDuplicateJob(QVSessionHandle s, const char *sourceJobId, const char *hotFolder,
                                                  const char *webDataFile, char *newJobId, bool removeSource)
{
    return RunExport(s, Export::QVDuplicateJob, [&](Call &call) -> QVResult {
        if (!HasText(hotFolder) || !newJobId)
            return call.Invalid();
        const std::string serverPath = StagedCopy(call, webDataFile);
        char *answered = nullptr;
        const bool sent = call.Send(soap_call_qv2__resubmitJobEx, call.SessionId(), kDuplicationUser, sourceJobId,
                                    hotFolder, &answered);
        if (!UsableJobId(answered)) {
            TraceStep(call);
            return call.Refuse(QV_ERR_FAILED, sent ? UnusableJobId(answered) : call.FailureText());
        }
        // Kept here: what the call decoded goes with the delete below.
        const std::string copy = answered;
        if (!serverPath.empty()) {
            int result = 0;
            if (!call.Send(soap_call_qv2__SetWebDataForJob, call.SessionId(), copy.c_str(), serverPath.c_str(),
                           &result))
                return call.Failed();
        }
        if (removeSource) {
            const QVResult deleted = QVDeleteJob(s, sourceJobId);
            if (deleted != QV_OK)
                return deleted;
        }
        DeliverJobId(copy.c_str(), newJobId);
        return QV_OK;
    });
}

extern "C" QV_API QVResult QV_CALL QVCreateCompleteJob(QVSessionHandle s, const char *workflow, const char *jdfTicket,
                                                       const char *jobName, const char *fileList, int fileCount,
                                                       char *jobId)
{
    return RunExport(s, Export::QVCreateCompleteJob, [&](Call &call) -> QVResult {
        if (!fileList || fileCount < 0)
            return call.Invalid();
        const std::vector<std::string> tokens = SplitFileList(fileList);
        const size_t count = static_cast<size_t>(fileCount);
        std::vector<std::string> paths(count);
        // At least one entry, so that an empty list still travels (with 0 items).
        std::vector<qv2__Filepath> entries(count ? count : 1);
        for (size_t i = 0; i < count && i < tokens.size(); ++i) {
            const UploadOutcome sent = UploadToStaging(call, tokens[i].c_str(), ProgressOf(call.Session()));
            if (sent.status != UploadStatus::kSent) {
                TraceStep(call);
                const std::string which = "file " + std::to_string(i + 1) + " of " + std::to_string(count) + ": ";
                return call.Refuse(QV_ERR_UPLOAD, sent.status == UploadStatus::kNotOpened
                                                      ? which + sent.problem + "; nothing was sent for it"
                                                      : which + "upload " + tokens[i] + ": " + call.FailureText());
            }
            if (sent.hasPath) {
                paths[i] = sent.serverPath;
                entries[i].filePath = &paths[i][0];
            }
        }
        ArrayOfFilepath files;
        files.__ptr = entries.data();
        files.__size = fileCount;
        char *created = nullptr;
        if (!call.Send(soap_call_qv2__createCompleteJob, call.SessionId(), workflow, jdfTicket, jobName, files,
                       &created))
            return call.Failed();
        return DeliverJobIdOf(call, created, jobId);
    });
}
