// The operations the simulator answers from its store.  Each one is called by
// the generated dispatcher (soapServer.cpp) with the request already decoded.
#include "tools/sim/service.h"

#include "soapH.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace qvsim {

// The gSOAP context's user pointer must already hold a Connection when an operation runs: the cast
// is unchecked, and the session check, the notes and the file transfers depend on it.
Connection &ConnectionOf(struct soap *soap)
{
    return *static_cast<Connection *>(soap->user);
}

// Answers with a sender fault, which blames the request, where the failures in the operations
// below are receiver faults. The runtime copies the text, so the local string may go out of scope
// on return.
int NotImplemented(struct soap *soap, const char *qname)
{
    const std::string text =
        std::string("Method '") + qname + "' not implemented: method name or namespace not recognized";
    return soap_sender_fault(soap, text.c_str(), nullptr);
}

// Zero means the session is known and the caller may go on. Anything else is a fault already set
// in the context, which the caller must return at once. `user` may be left out when the caller has
// no use for the name.
int CheckSession(struct soap *soap, int session, std::string *user)
{
    Connection &conn = ConnectionOf(soap);
    // Noted before the lookup, so a refused session number is on record too.
    conn.note.hasSession = true;
    conn.note.session = session;
    if (!conn.state->sessions.Lookup(session, user))
        return soap_receiver_fault(soap, "invalid session", nullptr);
    return SOAP_OK;
}

namespace {

// Copies into memory owned by the soap context, so an answer may point to it after the operation's
// local Job or string is gone. The copy ends at the first NUL byte, as c_str() is read as a C
// string.
char *text(struct soap *soap, const std::string &s)
{
    return soap_strdup(soap, s.c_str());
}

int noSuchJob(struct soap *soap)
{
    return soap_receiver_fault(soap, "no such job", nullptr);
}

// A refusal by the store is an ordinary answer with result 0 and SOAP_OK, not a fault. This
// overwrites the note's detail, so a caller with more to say must append after the call.
int answerResult(struct soap *soap, int *result, bool ok)
{
    *result = ok ? 1 : 0;
    note(soap).detail = ok ? "result=1" : "result=0";
    return SOAP_OK;
}

// The position and totals come from the row, the rest from the job. Strings are duplicated into
// the context, so `row` may be destroyed before the answer is written.
void fillRecord(struct soap *soap, qv2__JobRecord &r, const JobRow &row, bool last)
{
    const Job &j = row.job;
    r.jobnumber = j.number;
    r.jobIndex = row.index;
    r.jobid = text(soap, j.id);
    r.userCreator = text(soap, j.creator);
    r.userOwner = text(soap, j.owner);
    r.jobName = text(soap, j.name);
    r.message = text(soap, j.message);
    r.workflow = text(soap, j.workflow);
    r.hotfolder = text(soap, j.hotfolder);
    r.time = text(soap, j.time);
    r.process = text(soap, j.process);
    // The status travels as decimal text although the store holds a number; a status of 3 is sent
    // as "3".
    r.status = text(soap, std::to_string(j.status));
    r.progress = j.progress;
    // Marks the end of a list for the client: three rows carry 0, 0, 1.
    r.endOFRecords = last ? 1 : 0;
    r.filecount = static_cast<int>(j.files.size());
    r.customer = text(soap, j.customer);
    r.datetime = text(soap, j.datetime);
    r.jobsBefore = row.jobsBefore;
    r.totalJobs = row.totalJobs;
    // Tells the client whether getNotes would bring any text, without sending the notes in the
    // list.
    r.notesPresent = j.notes.empty() ? 0 : 1;
}

// Turns store rows into the response array. An empty list is a valid answer with size 0 and a null
// pointer, not a fault.
int answerRows(struct soap *soap, ArrayOfJobRecord &out, const std::vector<JobRow> &rows)
{
    out.__size = static_cast<int>(rows.size());
    out.__ptr = nullptr;
    if (!rows.empty()) {
        // The context owns the array and releases it with the rest of the answer, so nothing here
        // deletes it.
        out.__ptr = soap_new_qv2__JobRecord(soap, out.__size);
        if (!out.__ptr)
            return soap->error = SOAP_EOM;
        // The last row is found by i + 1 == size, because i is unsigned and counts from 0: with
        // three rows, i = 2 is the last.
        for (size_t i = 0; i < rows.size(); ++i)
            fillRecord(soap, out.__ptr[i], rows[i], i + 1 == rows.size());
    }
    note(soap).detail = "records=" + std::to_string(rows.size());
    return SOAP_OK;
}

// Same shape as answerRows: a job with no entries yields size 0 and a null pointer, and the
// strings are copied because `trail` belongs to the caller's local Job.
int answerAudit(struct soap *soap, ArrayOfAuditRecord &out, const std::vector<AuditEntry> &trail)
{
    out.__size = static_cast<int>(trail.size());
    out.__ptr = nullptr;
    if (!trail.empty()) {
        out.__ptr = soap_new_qv2__AuditRecord(soap, out.__size);
        if (!out.__ptr)
            return soap->error = SOAP_EOM;
        for (size_t i = 0; i < trail.size(); ++i) {
            out.__ptr[i].module_name = text(soap, trail[i].moduleName);
            out.__ptr[i].module_status = text(soap, trail[i].moduleStatus);
            out.__ptr[i].start_time = text(soap, trail[i].startTime);
            out.__ptr[i].end_time = text(soap, trail[i].endTime);
        }
    }
    note(soap).detail = "entries=" + std::to_string(trail.size());
    return SOAP_OK;
}

// The job control operations: session check, then one store change.
int control(struct soap *soap, int session, const char *jobid, Control what, int *result)
{
    // The session comes first, so a bad session faults before the store is touched and `result` is
    // left unset.
    if (int err = CheckSession(soap, session))
        return err;
    // What the store refuses comes back as result 0, so the client sees no "no such job" fault
    // from the control operations.
    return answerResult(soap, result, state(soap).jobs.Apply(str(jobid), what));
}

// Reads one job for a document getter; a fault when there is none.
int readJob(struct soap *soap, int session, const char *jobid, Job *job)
{
    // With both a bad session and a bad job id, the client gets the session fault.
    if (int err = CheckSession(soap, session))
        return err;
    if (!state(soap).jobs.Find(str(jobid), job))
        return noSuchJob(soap);
    return SOAP_OK;
}

} // namespace
} // namespace qvsim

using namespace qvsim;

// ---- sessions ----------------------------------------------------------------

int qv2__getQVSoapServerVer(struct soap *soap, char **soapServerVer)
{
    *soapServerVer = text(soap, state(soap).versionText);
    // No session is asked for, so a client can read the version before it logs in.
    return SOAP_OK;
}

// A refused login is not a fault: the call succeeds with session 0, and the client has to test for
// that number.
int qv2__openSession(struct soap *soap, char *userName, char *passwd, char *UILanguage, int *session)
{
    SimState &s = state(soap);
    const bool ok = s.accounts.Check(userName, passwd);
    *session = ok ? s.sessions.Open(str(userName)) : 0;
    note(soap).hasSession = true;
    note(soap).session = *session;
    // The user name and the refusal go into the note; the password is left out.
    note(soap).detail = "user=" + str(userName) + (ok ? "" : " login refused");
    return SOAP_OK;
}

// Takes no credentials: the session is opened under an empty user name without the account check
// that openSession makes.
int qv2__openSessionInternal(struct soap *soap, int *session)
{
    *session = state(soap).sessions.Open(std::string());
    note(soap).hasSession = true;
    note(soap).session = *session;
    return SOAP_OK;
}

// CheckSession is bypassed, so the note is filled by hand here. A number that Close turns down
// gives result 0 instead of the "invalid session" fault.
int qv2__closeSession(struct soap *soap, int session, int *result)
{
    note(soap).hasSession = true;
    note(soap).session = session;
    return answerResult(soap, result, state(soap).sessions.Close(session));
}

// ---- job control ----------------------------------------------------------------

int qv2__removeJob(struct soap *soap, int session, char *jobid, int status, int *result)
{
    // Closes the job rather than deleting it, which is deleteJob's work; `status` has no effect.
    return control(soap, session, jobid, Control::Close, result);
}

// Also makes the job's output from its first input file (see MakeJobOutput).
int qv2__processJob(struct soap *soap, int session, char *jobID, int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    Job job;
    // An unknown job is answered with result 0, while the failures to make the output below are
    // faults that carry a reason.
    if (!state(soap).jobs.Find(str(jobID), &job))
        return answerResult(soap, result, false);
    std::string path, error;
    const std::string outputDir = state(soap).files.Output();
    if (outputDir.empty())
        return soap_receiver_fault(soap, "cannot make the output", "no output directory");
    // The output is made before the job changes state, so a failure here leaves the stored job as
    // it was.
    if (!MakeJobOutput(job, outputDir, &path, &error))
        return soap_receiver_fault(soap, ("cannot make the output: " + error).c_str(), nullptr);
    // The order matters: SetOutput runs only if the store accepted the Process step, so a refused
    // job does not get a new output path.
    const bool ok = state(soap).jobs.Apply(job.id, Control::Process) && state(soap).jobs.SetOutput(job.id, path);
    answerResult(soap, result, ok);
    // Appended after answerResult, which would otherwise overwrite it; the detail reads "result=1
    // output=<path>".
    note(soap).detail += " output=" + path;
    return SOAP_OK;
}

int qv2__cancelJob(struct soap *soap, int session, char *jobid, int *result)
{
    return control(soap, session, jobid, Control::Cancel, result);
}

int qv2__pauseJob(struct soap *soap, int session, char *jobid, int *result)
{
    return control(soap, session, jobid, Control::Pause, result);
}

int qv2__resumeJob(struct soap *soap, int session, char *jobid, int *result)
{
    return control(soap, session, jobid, Control::Resume, result);
}

// `userid` has no effect: the session and the job id decide the outcome.
int qv2__resubmitJob(struct soap *soap, int session, int userid, char *jobid, int *result)
{
    return control(soap, session, jobid, Control::Resubmit, result);
}

int qv2__interactJob(struct soap *soap, int session, char *jobid, int *result)
{
    return control(soap, session, jobid, Control::Interact, result);
}

int qv2__executeJob(struct soap *soap, int session, char *jobid, int *result)
{
    return control(soap, session, jobid, Control::Execute, result);
}

int qv2__deleteJob(struct soap *soap, int session, char *jobid, int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    // Deletion has a store call of its own instead of a Control value, so it does not go through
    // control().
    return answerResult(soap, result, state(soap).jobs.Delete(str(jobid)));
}

// Any nonzero `bApproved` counts as approval. `szPrevModResFile` is not used.
int qv2__approveJob(struct soap *soap, int session, char *jobid, char *szApprModUID, char *szPrevModResFile,
                    int bApproved, int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    return answerResult(soap, result, state(soap).jobs.Approve(str(jobid), str(szApprModUID), bApproved != 0));
}

// ---- job lists and records ----------------------------------------------------------

int qv2__getTrackerJobRecords(struct soap *soap, int session, int start, int end,
                              struct qv2__getTrackerJobRecordsResponse *out)
{
    if (int err = CheckSession(soap, session))
        return err;
    // The null pointer stands for no hot folder filter; the next operation passes a folder through
    // the same parameter.
    return answerRows(soap, out->_return, state(soap).jobs.Tracker(start, end, nullptr));
}

int qv2__getTrackerJobRecordsInHotFolder(struct soap *soap, int session, int start, int end, char *hotfolder,
                                         struct qv2__getTrackerJobRecordsInHotFolderResponse *out)
{
    if (int err = CheckSession(soap, session))
        return err;
    // Kept in a named local because Tracker takes its address, which must stay valid during the
    // call.
    const std::string folder = str(hotfolder);
    return answerRows(soap, out->_return, state(soap).jobs.Tracker(start, end, &folder));
}

int qv2__getLogJobRecords(struct soap *soap, int session, int start, int end, struct qv2__getLogJobRecordsResponse *out)
{
    if (int err = CheckSession(soap, session))
        return err;
    return answerRows(soap, out->_return, state(soap).jobs.Log(start, end));
}

// The second number is a count here, as in listMyJobs, whereas the tracker and log operations take
// an end position.
int qv2__listAllJobs(struct soap *soap, int session, int start, int count, struct qv2__listAllJobsResponse *out)
{
    if (int err = CheckSession(soap, session))
        return err;
    return answerRows(soap, out->_return, state(soap).jobs.All(start, count));
}

// userID, team, direction and TypeofJobs do not narrow the list: the session's user does.
int qv2__listMyJobs(struct soap *soap, int session, int userID, int onlyJobsICreated, int team, int start, int count,
                    int direction, int TypeofJobs, int closedJobsflag, struct qv2__listMyJobsResponse *out)
{
    std::string user;
    // The session check also yields the user name that Mine selects by, so it has to succeed
    // before the query.
    if (int err = CheckSession(soap, session, &user))
        return err;
    return answerRows(soap, out->_return,
                      state(soap).jobs.Mine(user, onlyJobsICreated != 0, closedJobsflag != 0, start, count));
}

int qv2__getJobInformation(struct soap *soap, int session, char *jobid, struct qv2__JobRecord *out)
{
    if (int err = CheckSession(soap, session))
        return err;
    JobRow row;
    // Fills the job and its index in one lookup; the remaining row fields are set by hand below,
    // as no list query is involved.
    if (!state(soap).jobs.Find(str(jobid), &row.job, &row.index))
        return noSuchJob(soap);
    // The index doubles as the number of jobs ahead: for index 4 in a store of 10, the record says
    // jobsBefore 4 and totalJobs 10.
    row.jobsBefore = row.index;
    row.totalJobs = static_cast<int>(state(soap).jobs.Size());
    // A single record is also the end of its list, hence the true.
    fillRecord(soap, *out, row, true);
    return SOAP_OK;
}

// ---- job documents ------------------------------------------------------------------

int qv2__GetJobDetailXML(struct soap *soap, int session, char *jobid, int param1, char **jobXML)
{
    Job job;
    // The job is looked up before the blob number is checked, so an unknown job is reported first.
    if (int err = readJob(soap, session, jobid, &job))
        return err;
    // Blob numbers start at 1 while the array starts at 0: 1 reads details[0], and
    // kDetailBlobCount reads the last element. 0 and kDetailBlobCount + 1 are refused here, before
    // the subtraction.
    if (param1 < 1 || param1 > kDetailBlobCount)
        return soap_receiver_fault(soap, "invalid XML blob type", nullptr);
    *jobXML = text(soap, job.details[static_cast<size_t>(param1 - 1)]);
    return SOAP_OK;
}

int qv2__SetJobDetailXML(struct soap *soap, int session, char *jobid, int param1, char *jobInfoXML, int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    // The blob number is passed on as the client sent it, counted from 1; no subtraction is made
    // here, unlike in the getter.
    return answerResult(soap, result, state(soap).jobs.SetDetail(str(jobid), param1, str(jobInfoXML)));
}

int qv2__getJobUNCPath(struct soap *soap, int session, char *jobid, char *uncPath, int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    // Reports just whether the job exists: the null pointer says its contents are not wanted, and
    // `uncPath` is ignored.
    return answerResult(soap, result, state(soap).jobs.Find(str(jobid), nullptr));
}

int qv2__getNotes(struct soap *soap, int session, char *jobid, char **notesXML)
{
    Job job;
    // The job is read into a local, and text() then copies what the answer needs, so the answer
    // does not point into the store. The other document getters work the same way.
    if (int err = readJob(soap, session, jobid, &job))
        return err;
    *notesXML = text(soap, job.notes);
    return SOAP_OK;
}

int qv2__setNotesXML(struct soap *soap, int session, char *jobid, char *notesXML, int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    // Notes that end up empty in the store make fillRecord report notesPresent as 0.
    return answerResult(soap, result, state(soap).jobs.SetNotes(str(jobid), str(notesXML)));
}

int qv2__getAuditTrail(struct soap *soap, int session, char *jobid, struct qv2__getAuditTrailResponse *out)
{
    Job job;
    if (int err = readJob(soap, session, jobid, &job))
        return err;
    return answerAudit(soap, out->_return, job.audit);
}

// No entries travel with the request; the answer is the job's trail as it stands.
int qv2__setAuditTrail(struct soap *soap, int session, char *jobid, struct qv2__setAuditTrailResponse *out)
{
    Job job;
    if (int err = readJob(soap, session, jobid, &job))
        return err;
    return answerAudit(soap, out->_return, job.audit);
}

int qv2__GetJDFTicket(struct soap *soap, int session, char *jobid, char **jdfTicket)
{
    Job job;
    if (int err = readJob(soap, session, jobid, &job))
        return err;
    *jdfTicket = text(soap, job.jdf);
    return SOAP_OK;
}

int qv2__SetJDFTicket(struct soap *soap, int session, char *jobid, char *jdfTicket, int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    // The ticket is handed to the store as plain text; it is not parsed here.
    return answerResult(soap, result, state(soap).jobs.SetJdf(str(jobid), str(jdfTicket)));
}

int qv2__GetCommentXML(struct soap *soap, int session, char *jobid, char **commentXML)
{
    Job job;
    if (int err = readJob(soap, session, jobid, &job))
        return err;
    *commentXML = text(soap, job.comment);
    return SOAP_OK;
}

int qv2__SetCommentXML(struct soap *soap, int session, char *jobid, char *commentXML, int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    return answerResult(soap, result, state(soap).jobs.SetComment(str(jobid), str(commentXML)));
}

// Lists paths, sizes and edit flags. The display name given to addFilesToJobfromMISEx is not part
// of the answer.
int qv2__GetJobFileList(struct soap *soap, int session, char *jobid, struct qv2__GetJobFileListResponse *out)
{
    Job job;
    if (int err = readJob(soap, session, jobid, &job))
        return err;
    out->aof.__size = static_cast<int>(job.files.size());
    out->aof.__ptr = nullptr;
    if (!job.files.empty()) {
        out->aof.__ptr = soap_new_qv2__FileInfo(soap, out->aof.__size);
        if (!out->aof.__ptr)
            return soap->error = SOAP_EOM;
        for (size_t i = 0; i < job.files.size(); ++i) {
            // Indexes start at 0 and follow the stored order, so three files get 0, 1 and 2.
            out->aof.__ptr[i].fileIndex = static_cast<int>(i);
            out->aof.__ptr[i].filePath = text(soap, job.files[i].path);
            out->aof.__ptr[i].fileSize = job.files[i].size;
            out->aof.__ptr[i].editflag = job.files[i].editFlag;
        }
    }
    note(soap).detail = "files=" + std::to_string(job.files.size());
    return SOAP_OK;
}

// ---- files: uploads ----------------------------------------------------------------------

namespace {

// Stores the request's attachment as <staging>/<folder>/<name>; the absolute path in *filePath.
int storeUpload(struct soap *soap, const char *name, const char *folder, const qv2__base64Binary &file, char **filePath)
{
    Connection &conn = ConnectionOf(soap);
    // Non-null when the attachment was streamed to a temporary file as it arrived; null when there
    // is none or it came inline in the request. The code below splits on this.
    Incoming *in = IncomingOf(conn, file.__ptr);
    std::string safe;
    // Both names come from the client and become parts of a path, so they are checked before
    // anything is done on disk. From here on `safe` is used, not `name`.
    if (!SafeFileName(str(name), &safe))
        return soap_receiver_fault(soap, "invalid file name", nullptr);
    if (!SafeFolderName(str(folder)))
        return soap_receiver_fault(soap, "invalid job id", nullptr);
    // No streamed attachment and no inline bytes means the request brought no file at all.
    if (!in && !file.__ptr)
        return soap_receiver_fault(soap, "no file", nullptr);
    // A streamed attachment must have arrived without failure and still have its temporary file;
    // an empty `temp` means there is nothing left to move.
    if (in && (in->failed || in->temp.empty()))
        return soap_receiver_fault(soap, "cannot store the file", nullptr);
    const std::string staging = state(soap).files.Staging();
    if (staging.empty())
        return soap_receiver_fault(soap, "cannot store the file", "no staging directory");
    const std::string dir = staging + "/" + folder;
    // With staging "/s", folder "12" and name "a.pdf", the target is "/s/12/a.pdf".
    const std::string target = dir + "/" + safe;
    std::string error;
    // The folder has to exist first, as neither the rename nor the write below creates it.
    if (!MakeDirectory(dir, &error))
        return soap_receiver_fault(soap, "cannot store the file", error.c_str());
    long long size;
    if (in) {
        // Moves the file without copying its bytes, which works only when the temporary file is on
        // the same file system as the staging directory. A file already at the target is replaced.
        if (::rename(in->temp.c_str(), target.c_str()) != 0)
            return soap_receiver_fault(soap, "cannot store the file", nullptr);
        // The file now lives at the target, so the entry must stop naming it; the test for an
        // empty `temp` above would also refuse to store it a second time.
        in->temp.clear();
        size = in->size;
    } else {
        // Sent inline as base64: it is in memory already.
        const std::string bytes(reinterpret_cast<const char *>(file.__ptr), file.__size > 0 ? file.__size : 0);
        if (!WriteFile(target, bytes, &error))
            return soap_receiver_fault(soap, "cannot store the file", error.c_str());
        size = static_cast<long long>(bytes.size());
    }
    *filePath = text(soap, target);
    note(soap).detail = "stored=" + target + " bytes=" + std::to_string(size);
    return SOAP_OK;
}

// Fits a size into the int that the protocol carries. A negative size, meaning no usable file,
// becomes 0, and a large one is capped: 3 GiB (3221225472) is reported as 2147483647.
int fileSizeField(const std::string &path)
{
    const long long size = RegularFileSize(path);
    return size < 0 ? 0 : size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

int addFile(struct soap *soap, int session, const char *jobID, const char *file, const char *shownName, int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    // A missing or empty path is answered with result 0 after the session check, not with a fault.
    if (!file || !*file)
        return answerResult(soap, result, false);
    FileEntry entry;
    entry.path = file;
    // Measured once, when the file is added, and stored with the entry. A path that gives no size
    // is still added, with size 0.
    entry.size = fileSizeField(entry.path);
    // The plain variant passes a null name, which str() accepts.
    entry.name = str(shownName);
    return answerResult(soap, result, state(soap).jobs.AddFile(str(jobID), entry));
}

// ---- files: downloads ------------------------------------------------------------------------

// An attachment record for `path`, streamed from disk when the answer is sent.
int attachFile(struct soap *soap, const std::string &path, qv2__base64Binary *file)
{
    long long size = 0;
    std::string error;
    // Opened now rather than at sending time, so an unreadable file can still be answered with a
    // fault.
    Outgoing *out = OpenOutgoing(ConnectionOf(soap), path, &size, &error);
    if (!out)
        return soap_receiver_fault(soap, "cannot read the file", error.c_str());
    if (size == 0) {
        // The runtime cannot stream an empty attachment of a known size; there is nothing to stream.
        file->__ptr = static_cast<unsigned char *>(soap_malloc(soap, 1));
    } else {
        // This is a handle, not file data: the runtime passes it to the streaming callbacks, so
        // nothing may read __size bytes from it.
        file->__ptr = reinterpret_cast<unsigned char *>(out);
    }
    file->__size = static_cast<int>(size);
    // With an id and a type set, the runtime sends the content as a DIME attachment rather than as
    // base64 inside the XML.
    file->id = text(soap, "cid:qv2-sim-file");
    file->type = text(soap, "application/octet-stream");
    file->options = nullptr;
    note(soap).detail = "sent=" + path + " bytes=" + std::to_string(size);
    return SOAP_OK;
}

// An attachment of generated bytes, sent from memory.
void attachText(struct soap *soap, const std::string &content, qv2__base64Binary *file)
{
    // One byte more than the content, for the terminator; empty content thus still gets a non-null
    // pointer. The context owns the memory, so it outlives `content` until the answer is sent.
    file->__ptr = static_cast<unsigned char *>(soap_malloc(soap, content.size() + 1));
    std::memcpy(file->__ptr, content.c_str(), content.size() + 1);
    // The terminator is not counted: 5 characters take 6 bytes of memory but are sent as 5.
    file->__size = static_cast<int>(content.size());
    file->id = text(soap, "cid:qv2-sim-file");
    file->type = text(soap, "text/xml");
    file->options = nullptr;
    note(soap).detail = "sent=generated bytes=" + std::to_string(content.size());
}

// For the operations that send the output itself: a job not yet given an output is a fault here,
// whereas GetJobOutputFile answers with an empty path.
int readJobWithOutput(struct soap *soap, int session, const char *jobid, Job *job)
{
    if (int err = readJob(soap, session, jobid, job))
        return err;
    if (job->output.empty())
        return soap_receiver_fault(soap, "no output", nullptr);
    return SOAP_OK;
}

// A web data file named in the configuration or by SetWebDataForJob, else generated.
int attachWebData(struct soap *soap, const std::string &file, const std::string &generated, qv2__base64Binary *out)
{
    // A named file wins over the generated text, and if it cannot be read the answer is a fault;
    // there is no fallback to the generated text.
    if (!file.empty())
        return attachFile(soap, file, out);
    attachText(soap, generated, out);
    return SOAP_OK;
}

// The web data written to `target` when it is inside the output directory;
// any other path is left alone (the client names it; we write nowhere else).
int writeWebData(struct soap *soap, const char *target, const std::string &file, const std::string &generated,
                 int *result)
{
    const std::string inside = state(soap).files.InsideOutput(str(target));
    if (inside.empty()) {
        // The client gets result 1 although nothing was written; just the note's detail, "result=1
        // not written", tells the difference.
        answerResult(soap, result, true);
        note(soap).detail += " not written";
        return SOAP_OK;
    }
    std::string error;
    // A failed write or copy becomes result 0, with the reason kept in the note and not sent to
    // the client.
    const bool ok = file.empty() ? WriteFile(inside, generated, &error) : CopyFile(file, inside, &error);
    answerResult(soap, result, ok);
    note(soap).detail += ok ? " written=" + inside : " " + error;
    return SOAP_OK;
}

// Null when the job's workflow is not in the table. The callers pass the pointer straight to
// JobWebData, which therefore has to accept null.
const Workflow *workflowOf(struct soap *soap, const Job &job)
{
    return state(soap).workflows.Find(job.workflow);
}

} // namespace

// The request carries no session number, so no session is checked. The job id just names the
// staging folder: the job is not looked up and the file is not added to it, which takes a separate
// addFilesToJobfromMIS call with the returned path.
int qv2__DimeFileUpload(struct soap *soap, char *name, char *jobid, struct qv2__base64Binary file, char **filePath)
{
    return storeUpload(soap, name, jobid, file, filePath);
}

// Served on the upload listener only (see ServedHere).
int qv2__DimeFileUpload_WithPort(struct soap *soap, char *name, char *jobid, struct qv2__base64Binary file,
                                 char **filePath)
{
    return storeUpload(soap, name, jobid, file, filePath);
}

int qv2__addFilesToJobfromMIS(struct soap *soap, int session, char *jobID, char *file, int filetype, int *result)
{
    // No display name comes with this variant, and `filetype` is ignored in both.
    return addFile(soap, session, jobID, file, nullptr, result);
}

int qv2__addFilesToJobfromMISEx(struct soap *soap, int session, char *jobID, char *file, char *actualFileName,
                                int filetype, int *result)
{
    return addFile(soap, session, jobID, file, actualFileName, result);
}

// ---- job output ---------------------------------------------------------------------------------

int qv2__GetJobOutputFile(struct soap *soap, int session, char *pszJobID, char **pszJobOutputFile)
{
    Job job;
    if (int err = readJob(soap, session, pszJobID, &job))
        return err;
    *pszJobOutputFile = text(soap, job.output);
    return SOAP_OK;
}

int qv2__GetJobOutputFileEx(struct soap *soap, int session, char *pszJobID, struct qv2__JobOutputFileRecord *out)
{
    Job job;
    if (int err = readJob(soap, session, pszJobID, &job))
        return err;
    out->options = job.override;
    // Cleared so that the answer has a null pointer and size 0: this variant gives the path alone,
    // and the DIME one sends the bytes.
    out->file = qv2__base64Binary{};
    out->pszJobOutputFile = text(soap, job.output);
    return SOAP_OK;
}

int qv2__GetJobOutputFile_DIME(struct soap *soap, int session, char *pszJobID,
                               struct qv2__GetJobOutputFile_DIMEResponse *out)
{
    Job job;
    // Must come before attachFile, which would otherwise be asked to open an empty path.
    if (int err = readJobWithOutput(soap, session, pszJobID, &job))
        return err;
    return attachFile(soap, job.output, &out->file);
}

int qv2__GetJobOutputFile_DIMEEx(struct soap *soap, int session, char *pszJobID, struct qv2__JobOutputFileRecord *out)
{
    Job job;
    if (int err = readJobWithOutput(soap, session, pszJobID, &job))
        return err;
    out->options = job.override;
    out->pszJobOutputFile = text(soap, job.output);
    // Last, because its return value is the operation's: a file that cannot be opened turns the
    // whole answer into a fault.
    return attachFile(soap, job.output, &out->file);
}

// ---- web data ------------------------------------------------------------------------------------

int qv2__GetWebDataForWorkflow(struct soap *soap, int session, char *pszWorkflowName, char *pszWebDataFile,
                               char *imageDir, int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    const Workflow *w = state(soap).workflows.Find(str(pszWorkflowName));
    // This operation has a result field, so an unknown workflow is result 0; the DIME variant has
    // none and must answer with a fault.
    if (!w)
        return answerResult(soap, result, false);
    // The generated text is built on each call, even when the workflow names a file and the text
    // goes unused. `imageDir` has no effect.
    return writeWebData(soap, pszWebDataFile, w->webdata, WorkflowWebData(*w), result);
}

int qv2__GetWebDataForWorkflow_DIME(struct soap *soap, int session, char *pszWorkflowName,
                                    struct qv2__GetWebDataForWorkflow_DIMEResponse *out)
{
    if (int err = CheckSession(soap, session))
        return err;
    const Workflow *w = state(soap).workflows.Find(str(pszWorkflowName));
    if (!w)
        return soap_receiver_fault(soap, "no such workflow", nullptr);
    return attachWebData(soap, w->webdata, WorkflowWebData(*w), &out->file);
}

int qv2__GetWebDataForJob(struct soap *soap, int session, char *pszJobID, char *pszWebDataFile, char *imageDir,
                          int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    Job job;
    // Find is called directly instead of through readJob, so that an unknown job gives result 0
    // and not a fault.
    if (!state(soap).jobs.Find(str(pszJobID), &job))
        return answerResult(soap, result, false);
    return writeWebData(soap, pszWebDataFile, job.webdata, JobWebData(job, workflowOf(soap, job)), result);
}

int qv2__GetWebDataForJob_DIME(struct soap *soap, int session, char *pszJobID,
                               struct qv2__GetWebDataForJob_DIMEResponse *out)
{
    Job job;
    if (int err = readJob(soap, session, pszJobID, &job))
        return err;
    return attachWebData(soap, job.webdata, JobWebData(job, workflowOf(soap, job)), &out->file);
}

int qv2__SetWebDataForJob(struct soap *soap, int session, char *pszJobID, char *pszWebDataFile, int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    // The path is stored without being opened; a file that cannot be read shows up when the job's
    // web data is next asked for.
    return answerResult(soap, result, state(soap).jobs.SetWebData(str(pszJobID), str(pszWebDataFile)));
}

// `hotfolder` names a hot folder, or else a workflow (the library sends either).
int qv2__AttachWorkflowToJob(struct soap *soap, int session, char *jobID, char *hotfolder, int *result)
{
    if (int err = CheckSession(soap, session))
        return err;
    const std::string name = str(hotfolder);
    const WorkflowTable &table = state(soap).workflows;
    // Hot folders are tried first, so a name that fits both a hot folder and a workflow is taken
    // as the hot folder.
    const Workflow *w = table.ByHotfolder(name);
    std::string folder = name;
    // The assignment inside the condition is intended: the workflow table is searched only when no
    // hot folder matched. If "Proof" is a workflow whose hot folder is "in", `folder` changes from
    // "Proof" to "in".
    if (!w && (w = table.Find(name)) != nullptr)
        folder = w->hotfolder;
    if (!w)
        return answerResult(soap, result, false);
    // The job gets both names whichever one the client sent, so its hot folder and workflow agree
    // with the table.
    return answerResult(soap, result, state(soap).jobs.Attach(str(jobID), folder, w->name));
}
