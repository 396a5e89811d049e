"""Python access to qv2_client, the client library of the prepress workflow
server, through ctypes: no compiled extension, only the installed shared
library (libqv2_client.so.2).

    import getpass, os, qv2_client

    password = os.environ.get("QV2_PASSWORD") or getpass.getpass()
    with qv2_client.Session("server7:18081", "demo", password) as session:
        job_id = session.create_complete_job("Offset CMYK", ["a.pdf", "b.pdf"], job_name="Spring")
        with session.watch(job_id) as events:
            session.process_job(job_id)
            for event in events.until_ended(timeout=600):
                print(event["status"], event["progress"])
        session.download_job_output(job_id, "spring.pdf")
        for job in session.list_all_jobs():
            print(job["jobId"], job["status"])

Every export of the library has a form here (see EXPORTS, which maps each C
function to its Python name); QVFreeMemory has none of its own, the module
releases what the library hands over with it.

Conventions:

- A session is a context manager: leaving the block unregisters its event
  callbacks and closes it (logs out).
- List calls are generators of dicts.  The library call runs when iteration
  begins and every record is copied out of it, so a generator that is not
  iterated sends nothing.
- The dicts have the keys and meanings of `qv2 --json`: a job list record is
  index, jobId, hotFolder, progress, statusFlags (the server's flag word as a
  number, None when it is not one), statusCode (the job status code the flags
  stand for), status (its name, "paused") and message; job_information() and
  events are the record of `qv2 job info --json` (status the name, statusCode
  the code, active); audit entries module, status, start, end; job files
  index, path, size; users userName, group, team, description, email; hot
  folders folderName, projectName, isEnabled, isConfigured (and printer,
  administrators, operators, guests, overwrite); template categories
  categoryName; templates templateName, templatePath, isPJTF, numSignatures,
  creatorText, bindingInfo.
  Changed in this version: "status" of a job list record was the flag word's
  text; it is now the status name, as qv2 prints it, and the flags are the
  number under "statusFlags".  Job information's "statusName" is now
  "status"; audit, file, user and printer keys follow qv2 as listed above.
- Every result other than QV_OK raises QVError, which carries the result code,
  its name ("QV_ERR_CALL"), the function and the library's text of why the
  call failed (QVGetLastErrorText, read on the calling thread right after the
  call; the result's description when the library gives no text).
  A function the loaded library lacks (an older library) raises
  NotImplementedError when it is called, never when the module loads.
- Callables handed to the library (event callbacks, the progress callback,
  the trace sinks) may be plain functions, lambdas or bound methods.  The
  module keeps what the library calls alive while the library may call it.
  An exception they raise never reaches the library: it goes to
  sys.unraisablehook (which prints it by default) and the library goes on;
  in a progress callback it also cancels the transfer.
- Texts are the library's 8-bit texts: str arguments are encoded with the
  session's encoding (ISO 8859-1 by default, the one that matches the
  server's character references byte for byte) and answers decoded with it.
  A character the encoding cannot hold raises UnicodeEncodeError before
  anything is sent.  bytes arguments are passed as they are.  Local paths are
  os.fsencode()d.

Threads (the library's rule): calls on one session must not overlap.  Use a
session per thread, or guard a shared one with a lock.  A session opened with
copy_per_call=True may overlap the calls marked "copyPerCall" in their
docstrings (each runs on a private copy of the session's context), not the
others.  cancel_transfer() may be called from any thread, and from inside the
progress callback.  Different sessions are independent.  Event callbacks run
on the library's delivery thread, one at a time, in the server's order; the
progress callback on the thread that runs the transfer; the wire trace sink
on the thread that made the call.  A callback must not call into the session
whose call is running (a progress callback may cancel it).

The library is looked up, in this order: the path given to load_library(),
the environment variable QV2_CLIENT_LIBRARY, the lib directory of the prefix
this module was installed in (PREFIX/share/qv2_client/python), the system's
library path (ctypes.util.find_library), then "libqv2_client.so.2".
"""

import atexit
import collections
import ctypes
import ctypes.util
import glob
import os
import queue
import sys
import threading
import traceback
import weakref

__all__ = [
    "QVError", "Session", "Contacts", "Registration", "EventQueue", "load_library", "library_version",
    "job_status_name", "job_status_of_flags", "job_active", "result_name", "result_description",
    "set_trace_sink", "set_wire_trace_sink", "set_default_timeouts", "set_default_keep_alive",
    "set_upload_account", "allow_callback_sender", "refused_event_count", "callback_port",
    "set_callback_address", "has", "EXPORTS",
    "QV_OK", "QV_ERR_FAILED", "QV_ERR_CALL", "QV_ERR_NOT_IMPLEMENTED", "QV_ERR_EXCEPTION",
    "QV_ERR_CALLBACK", "QV_ERR_INVALID_ARG", "QV_ERR_VERSION", "QV_ERR_LOGIN", "QV_ERR_UPLOAD",
    "QV_ERR_SOAP", "QV_EVENT_JOBSTATUS_CHANGE", "QV_WIRE_SENT", "QV_WIRE_RECEIVED",
    "QV_XML_JOBINFO", "QV_XML_JOBPLAN", "QV_XML_JOBFILES", "QV_XML_JOBNOTES",
    "QV_CHANNEL_PHONE", "QV_CHANNEL_EMAIL",
]

QV_OK = 0
QV_ERR_FAILED = 1
QV_ERR_CALL = 2
QV_ERR_NOT_IMPLEMENTED = 3
QV_ERR_EXCEPTION = 5
QV_ERR_CALLBACK = 6
QV_ERR_INVALID_ARG = 7
QV_ERR_VERSION = 8
QV_ERR_LOGIN = 9
QV_ERR_UPLOAD = 10
QV_ERR_SOAP = 11

QV_EVENT_JOBSTATUS_CHANGE = 0
QV_WIRE_SENT = 0
QV_WIRE_RECEIVED = 1
QV_XML_JOBINFO = 1
QV_XML_JOBPLAN = 2
QV_XML_JOBFILES = 3
QV_XML_JOBNOTES = 4
QV_CHANNEL_PHONE = 0
QV_CHANNEL_EMAIL = 1
# The names of the channel types (CChannelItem::Type), as qv2's contacts file spells them.
CHANNEL_TYPES = ("Phone", "Email", "Fax", "WWW", "JMF", "PrivateDirectory", "InstantMessaging")

QV_JOB_ID_SIZE = 260
QV_JOB_TEXT_SIZE = 260
QV_FILE_PATH_SIZE = 262
QV_SERVER_PATH_SIZE = 520

DEFAULT_ENCODING = "latin-1"

# Every C export and its Python form ("-": used inside the module only).
EXPORTS = {
    "QVOpenSession": "Session()", "QVOpenSessionInternal": "Session.internal()",
    "QVCloseSession": "Session.close()",
    "QVRegisterCB": "Session.register_callback() / Session.watch() / Session.events()",
    "QVUnRegisterCB": "Session.unregister_callback() / Registration.unregister()",
    "QVCloseJob": "Session.close_job()", "QVProcessJob": "Session.process_job()",
    "QVCancelJob": "Session.cancel_job()", "QVPauseJob": "Session.pause_job()",
    "QVResumeJob": "Session.resume_job()", "QVResubmitJob": "Session.resubmit_job()",
    "QVInteractJob": "Session.interact_job()", "QVDeleteJob": "Session.delete_job()",
    "QVApproveJob": "Session.approve_job()", "QVExecuteJob": "Session.execute_job()",
    "QVCreateNewJob": "Session.create_new_job()", "QVCreateNewJobfromJDF": "Session.create_job_from_jdf()",
    "QVCreateNewJobEx": "Session.create_job_ex()", "QVDuplicateJob": "Session.duplicate_job()",
    "QVCreateCompleteJob": "Session.create_complete_job()",
    "QVGetTrackerJobRecords": "Session.tracker_job_records()",
    "QVGetTrackerJobRecordsInHotFolder": "Session.tracker_job_records_in_hot_folder()",
    "QVGetLogJobRecords": "Session.log_job_records()", "QVListAllJobs": "Session.list_all_jobs()",
    "QVListMyJobs": "Session.list_my_jobs()", "QVGetJobInformation": "Session.job_information()",
    "QVGetStatus": "Session.status() / Session.job_status()",
    "QVGetJobDetailXML": "Session.job_detail_xml()", "QVSetJobDetailXML": "Session.set_job_detail_xml()",
    "QVGetJobUNCPath": "Session.send_job_unc_path()", "QVGetNotes": "Session.notes()",
    "QVSetNotes": "Session.set_notes()", "QVGetAuditTrail": "Session.audit_trail()",
    "QVSetAuditTrail": "Session.set_audit_trail()", "QVGetJDFTicket": "Session.jdf_ticket()",
    "QVSetJDFTicket": "Session.set_jdf_ticket()", "QVGetCommentXML": "Session.comment_xml()",
    "QVSetCommentXML": "Session.set_comment_xml()", "QVGetJobFileList": "Session.job_files()",
    "QVEnumWorkflows": "Session.workflows()", "QVEnumNetworkPrinters": "Session.network_printers()",
    "QVEnableHotFolder": "Session.enable_hot_folder()", "QVDisableHotFolder": "Session.disable_hot_folder()",
    "QVRemoveHotFolder": "Session.remove_hot_folder()", "QVAddHotFolder": "Session.add_hot_folder()",
    "QVGetHotFolderUNCPath": "Session.send_hot_folder_unc_path()", "QVListUsers": "Session.users()",
    "QVGetMyUserGroupTeamInfo": "Session.my_user_group_team_info()",
    "QVReassignJobToUser": "Session.reassign_job()",
    "QVImpTMDB_OpenSession": "Session.open_template_database() / Session.template_database()",
    "QVImpTMDB_CloseSession": "Session.close_template_database()",
    "QVImpTMDB_EnumCategories": "Session.template_categories()",
    "QVImpTMDB_AddCategory": "Session.add_template_category()",
    "QVImpTMDB_DeleteCategory": "Session.delete_template_category()",
    "QVImpTMDB_EnumTemplates": "Session.templates()", "QVImpTMDB_AddTemplate": "Session.add_template()",
    "QVImpTMDB_DeleteTemplate": "Session.delete_template()",
    "QVAddFilesToQuarveJob": "Session.add_file()", "QVAddFilesToQuarveJobEx": "Session.add_file_ex()",
    "QVAddFilesToQuarveJob_DIME": "Session.upload_file()",
    "QVAddFilesToQuarveJob_DIMEEx": "Session.upload_file_ex()",
    "QVGetJobOutputFile": "Session.job_output_path()", "QVGetJobOutputFileEx": "Session.copy_job_output()",
    "QVGetJobOutputFile_DIME": "Session.download_job_output()",
    "QVGetJobOutputFile_DIMEEx": "Session.download_job_output_ex()",
    "QVGetModulesForWorkflow": "Session.write_workflow_web_data()",
    "QVGetModulesForWorkflow_DIME": "Session.download_workflow_web_data()",
    "QVGetWorkflowDataForJob": "Session.write_job_web_data()",
    "QVGetWorkflowDataForJob_DIME": "Session.download_job_web_data()",
    "QVSetWorkflowDataForJob": "Session.set_job_web_data()",
    "QVSetWorkflowDataForJob_DIME": "Session.upload_job_web_data()",
    "QVAddWorkflowToJob": "Session.add_workflow_to_job()",
    "QVResultName": "result_name()", "QVResultDescription": "result_description()",
    "QVGetLastErrorText": "QVError (its text) / Session.last_error_text()",
    "QVSetTraceSink": "set_trace_sink()", "QVSetWireTraceSink": "set_wire_trace_sink()",
    "QVSetTimeouts": "Session.set_timeouts() / set_default_timeouts()",
    "QVSetKeepAlive": "Session.set_keep_alive() / set_default_keep_alive()",
    "QVCancelTransfer": "Session.cancel_transfer()", "QVSetUploadService": "Session.set_upload_service()",
    "QVIsJobActive": "job_active()", "QVJobStatusName": "job_status_name()",
    "QVJobStatusOfFlags": "job_status_of_flags()", "QVLibraryVersion": "library_version()",
    "QVFreeMemory": "- (releases the file list of Session.job_files())",
    "QVContactsCreate": "Contacts()", "QVContactsAddContact": "Contacts.add_contact()",
    "QVContactsAddChannel": "Contacts.add_channel()", "QVContactsFree": "Contacts.close()",
    "QVSetProgressCallback": "Session.set_progress_callback()",
    "QVSetUploadAccount": "set_upload_account()", "QVAllowCallbackSender": "allow_callback_sender()",
    "QVGetRefusedEventCount": "refused_event_count()",
    "QVGetCallbackPort": "callback_port()", "QVSetCallbackAddress": "set_callback_address()",
}

# ---- the C types ------------------------------------------------------------

_c_int = ctypes.c_int
_c_text = ctypes.c_char_p
_c_void = ctypes.c_void_p


class _JobSummary(ctypes.Structure):
    _fields_ = [("jobId", _c_text), ("hotFolder", _c_text), ("message", _c_text),
                ("progress", _c_int), ("status", _c_text)]


class _JobInfo(ctypes.Structure):
    _fields_ = [("jobNumber", _c_int), ("jobIndex", _c_int),
                ("jobId", ctypes.c_char * QV_JOB_TEXT_SIZE),
                ("owner", ctypes.c_char * QV_JOB_TEXT_SIZE),
                ("jobName", ctypes.c_char * QV_JOB_TEXT_SIZE),
                ("message", ctypes.c_char * QV_JOB_TEXT_SIZE),
                ("workflow", ctypes.c_char * QV_JOB_TEXT_SIZE),
                ("hotFolder", ctypes.c_char * QV_JOB_TEXT_SIZE),
                ("time", ctypes.c_char * QV_JOB_TEXT_SIZE),
                ("statusCode", _c_int),
                ("customer", ctypes.c_char * QV_JOB_TEXT_SIZE),
                ("dateTime", ctypes.c_char * QV_JOB_TEXT_SIZE),
                ("process", ctypes.c_char * QV_JOB_TEXT_SIZE),
                ("progress", _c_int)]


class _AuditEntry(ctypes.Structure):
    _fields_ = [("moduleName", _c_text), ("moduleStatus", _c_text),
                ("startTime", _c_text), ("endTime", _c_text)]


class _JobFileEntry(ctypes.Structure):
    _fields_ = [("fileIndex", _c_int), ("path", ctypes.c_char * QV_FILE_PATH_SIZE), ("fileSize", _c_int)]


class _WorkflowInfo(ctypes.Structure):
    _fields_ = [("folderName", _c_text), ("projectName", _c_text),
                ("isEnabled", _c_int), ("isConfigured", _c_int)]


class _NetworkPrinterInfo(ctypes.Structure):
    _fields_ = [("folderName", _c_text), ("projectName", _c_text),
                ("isEnabled", _c_int), ("isConfigured", _c_int), ("szNPName", _c_text),
                ("Administrators", _c_int), ("Operators", _c_int), ("Guests", _c_int),
                ("Overwrite", _c_int)]


class _UserEntry(ctypes.Structure):
    _fields_ = [("userName", _c_text), ("userGroup", _c_text), ("userTeam", _c_text),
                ("userDesc", _c_text), ("userEmail", _c_text)]


class _TemplateCategory(ctypes.Structure):
    _fields_ = [("categoryName", _c_text)]


class _TemplateItem(ctypes.Structure):
    _fields_ = [("templateName", _c_text), ("templatePath", _c_text), ("isPJTF", _c_int),
                ("numSignatures", _c_int), ("creatorText", _c_text), ("bindingInfo", _c_int)]


# The members of QVContactFields, in order; also the keyword names of Contacts.add_contact.
CONTACT_FIELDS = ("city", "country", "countryCode", "postalCode", "region", "street", "familyName", "firstName",
                  "jobTitle", "namePrefix", "organizationName", "organizationUnit")


class _ContactFields(ctypes.Structure):
    _fields_ = [(name, _c_text) for name in CONTACT_FIELDS]


_JobRecordCallback = ctypes.CFUNCTYPE(_c_int, _c_int, ctypes.POINTER(_JobSummary), _c_void)
_AuditCallback = ctypes.CFUNCTYPE(_c_int, ctypes.POINTER(_AuditEntry), _c_void)
_HotFolderCallback = ctypes.CFUNCTYPE(_c_int, _c_void, _c_void, ctypes.c_uint, ctypes.c_uint)
_UserCallback = ctypes.CFUNCTYPE(_c_int, ctypes.POINTER(_UserEntry), _c_void)
_CategoryCallback = ctypes.CFUNCTYPE(_c_int, ctypes.POINTER(_TemplateCategory), _c_void, ctypes.c_uint,
                                     ctypes.c_uint)
_TemplateCallback = ctypes.CFUNCTYPE(_c_int, ctypes.POINTER(_TemplateItem), _c_void, ctypes.c_uint, ctypes.c_uint)
_EventCallback = ctypes.CFUNCTYPE(None, ctypes.POINTER(_JobInfo), _c_void)
_ProgressCallback = ctypes.CFUNCTYPE(None, ctypes.c_longlong, ctypes.c_longlong, _c_void)
_WireTraceSink = ctypes.CFUNCTYPE(None, _c_int, _c_text, _c_void)
_TraceSink = ctypes.CFUNCTYPE(None, _c_text, _c_void)

_H = _c_void  # QVSessionHandle
_R = _c_int   # QVResult
_P = ctypes.POINTER
_T = _c_text

# Every function used here: name -> (result type, argument types).
_SIGNATURES = {
    "QVLibraryVersion": (_T, []),
    "QVFreeMemory": (None, [_c_void]),
    "QVResultName": (_T, [_R]),
    "QVResultDescription": (_T, [_R]),
    "QVGetLastErrorText": (_T, [_H]),
    "QVJobStatusName": (_T, [_c_int]),
    "QVJobStatusOfFlags": (_c_int, [ctypes.c_uint]),
    "QVIsJobActive": (ctypes.c_bool, [_H, _P(_JobInfo)]),
    "QVOpenSession": (_R, [_T, _T, _T, _T, _P(_H), ctypes.c_bool, ctypes.c_bool]),
    "QVOpenSessionInternal": (_R, [_T, _P(_H)]),
    "QVCloseSession": (_R, [_H]),
    "QVRegisterCB": (_R, [_H, _T, _c_int, _EventCallback, _c_void]),
    "QVUnRegisterCB": (_R, [_H, _T, _c_int]),
    "QVAllowCallbackSender": (_R, [_T]),
    "QVGetRefusedEventCount": (_R, [_P(ctypes.c_ulonglong)]),
    "QVGetCallbackPort": (_R, [_P(_c_int)]),
    "QVSetCallbackAddress": (_R, [_T, _c_int]),
    "QVCloseJob": (_R, [_H, _T, _c_int]),
    "QVProcessJob": (_R, [_H, _T]),
    "QVCancelJob": (_R, [_H, _T]),
    "QVPauseJob": (_R, [_H, _T]),
    "QVResumeJob": (_R, [_H, _T]),
    "QVResubmitJob": (_R, [_H, _c_int, _T]),
    "QVInteractJob": (_R, [_H, _T]),
    "QVDeleteJob": (_R, [_H, _T]),
    "QVApproveJob": (_R, [_H, _T]),
    "QVExecuteJob": (_R, [_H, _T]),
    "QVContactsCreate": (_c_void, []),
    "QVContactsAddContact": (_R, [_c_void, _P(_ContactFields)]),
    "QVContactsAddChannel": (_R, [_c_void, _c_int, _T]),
    "QVContactsFree": (None, [_c_void]),
    "QVCreateNewJob": (_R, [_H, _T, _c_void, _T]),
    "QVCreateNewJobfromJDF": (_R, [_H, _T, _T, _T, _T, _T, _T, _T, _T, _c_void, _c_int, _c_int, _c_int, _c_int,
                                   _c_int, _c_int, _c_void]),
    "QVCreateNewJobEx": (_R, [_H, _T, _T, _T, _c_void]),
    "QVDuplicateJob": (_R, [_H, _T, _T, _T, _c_void, ctypes.c_bool]),
    "QVCreateCompleteJob": (_R, [_H, _T, _T, _T, _T, _c_int, _c_void]),
    "QVGetTrackerJobRecords": (_R, [_H, _c_int, _c_int, _JobRecordCallback, _c_void]),
    "QVGetTrackerJobRecordsInHotFolder": (_R, [_H, _c_int, _c_int, _T, _JobRecordCallback, _c_void]),
    "QVGetLogJobRecords": (_R, [_H, _c_int, _c_int, _JobRecordCallback, _c_void]),
    "QVListAllJobs": (_R, [_H, _c_int, _c_int, _JobRecordCallback, _c_void]),
    "QVListMyJobs": (_R, [_H] + [_c_int] * 8 + [_JobRecordCallback, _c_void]),
    "QVGetJobInformation": (_R, [_H, _T, _P(_JobInfo)]),
    "QVGetStatus": (_R, [_H, _T, _P(_c_int)]),
    "QVGetJobDetailXML": (_R, [_H, _T, _c_int, _P(_T)]),
    "QVSetJobDetailXML": (_R, [_H, _T, _c_int, _T]),
    "QVGetJobUNCPath": (_R, [_H, _T, _T]),
    "QVGetNotes": (_R, [_H, _T, _P(_T)]),
    "QVSetNotes": (_R, [_H, _T, _T]),
    "QVGetAuditTrail": (_R, [_H, _T, _AuditCallback, _c_void]),
    "QVSetAuditTrail": (_R, [_H, _T, _P(_AuditEntry), ctypes.c_uint]),
    "QVGetJDFTicket": (_R, [_H, _T, _T, _c_int, _T, _P(_T)]),
    "QVSetJDFTicket": (_R, [_H, _T, _T, _c_int, _T, _T]),
    "QVGetCommentXML": (_R, [_H, _T, _T, _c_int, _T, _P(_T)]),
    "QVSetCommentXML": (_R, [_H, _T, _T, _c_int, _T, _T]),
    "QVGetJobFileList": (_R, [_H, _T, _P(_c_int), _P(_P(_JobFileEntry))]),
    "QVSetProgressCallback": (_R, [_H, _ProgressCallback, _c_void]),
    "QVSetUploadAccount": (_R, [_T, _T]),
    "QVAddFilesToQuarveJob": (_R, [_H, _T, _T, _c_int, _c_void]),
    "QVAddFilesToQuarveJobEx": (_R, [_H, _T, _T, _T, _c_int, _c_void]),
    "QVAddFilesToQuarveJob_DIME": (_R, [_H, _T, _T, _c_int, _c_void]),
    "QVAddFilesToQuarveJob_DIMEEx": (_R, [_H, _T, _T, _T, _c_int]),
    "QVGetJobOutputFile": (_R, [_H, _T, _c_void]),
    "QVGetJobOutputFileEx": (_R, [_H, _T, _T, _P(_c_int)]),
    "QVGetJobOutputFile_DIME": (_R, [_H, _T, _T]),
    "QVGetJobOutputFile_DIMEEx": (_R, [_H, _T, _T, _P(_c_int)]),
    "QVGetModulesForWorkflow": (_R, [_H, _T, _T, _T]),
    "QVGetModulesForWorkflow_DIME": (_R, [_H, _T, _T]),
    "QVGetWorkflowDataForJob": (_R, [_H, _T, _T, _T]),
    "QVGetWorkflowDataForJob_DIME": (_R, [_H, _T, _T]),
    "QVSetWorkflowDataForJob": (_R, [_H, _T, _T]),
    "QVSetWorkflowDataForJob_DIME": (_R, [_H, _T, _T]),
    "QVAddWorkflowToJob": (_R, [_H, _T, _T]),
    "QVEnumWorkflows": (_R, [_H, _HotFolderCallback, _c_void]),
    "QVEnumNetworkPrinters": (_R, [_H, _HotFolderCallback, _c_void]),
    "QVEnableHotFolder": (_R, [_H, _T]),
    "QVDisableHotFolder": (_R, [_H, _T]),
    "QVRemoveHotFolder": (_R, [_H, _T]),
    "QVAddHotFolder": (_R, [_H, _T, _T, _T]),
    "QVGetHotFolderUNCPath": (_R, [_H, _T, _T]),
    "QVListUsers": (_R, [_H, _UserCallback, _c_void]),
    "QVGetMyUserGroupTeamInfo": (_R, [_H, _UserCallback, _c_void]),
    "QVReassignJobToUser": (_R, [_H, _T, _c_int]),
    "QVImpTMDB_OpenSession": (_R, [_H]),
    "QVImpTMDB_CloseSession": (_R, [_H]),
    "QVImpTMDB_EnumCategories": (_R, [_H, _CategoryCallback, _c_void]),
    "QVImpTMDB_AddCategory": (_R, [_H, _T]),
    "QVImpTMDB_DeleteCategory": (_R, [_H, _T]),
    "QVImpTMDB_EnumTemplates": (_R, [_H, _T, _P(_c_int), _TemplateCallback, _c_void]),
    "QVImpTMDB_AddTemplate": (_R, [_H, _T, _P(_TemplateItem)]),
    "QVImpTMDB_DeleteTemplate": (_R, [_H, _P(_TemplateItem)]),
    "QVSetTraceSink": (None, [_TraceSink, _c_void]),
    "QVSetWireTraceSink": (None, [_WireTraceSink, _c_void]),
    "QVSetTimeouts": (_R, [_H, _c_int, _c_int]),
    "QVSetKeepAlive": (_R, [_H, ctypes.c_bool]),
    "QVCancelTransfer": (_R, [_H]),
    "QVSetUploadService": (_R, [_H, _T, _c_int]),
}

_lib = None
_load_lock = threading.Lock()


def _candidates(path):
    if path:
        yield path
    env = os.environ.get("QV2_CLIENT_LIBRARY")
    if env:
        yield env
    here = os.path.dirname(os.path.abspath(__file__))
    prefix = os.path.normpath(os.path.join(here, "..", "..", ".."))
    for pattern in ("lib/libqv2_client.so.2", "lib64/libqv2_client.so.2", "lib/*/libqv2_client.so.2"):
        for found in sorted(glob.glob(os.path.join(prefix, pattern))):
            yield found
    found = ctypes.util.find_library("qv2_client")
    if found:
        yield found
    yield "libqv2_client.so.2"


def load_library(path=None):
    """Loads the library (once; later calls return the loaded one) and returns
    the ctypes handle.  OSError when no candidate loads.  Functions the
    library lacks are left out (has() tells); calling their Python form
    raises NotImplementedError."""
    global _lib
    if _lib is not None:
        return _lib
    with _load_lock:
        if _lib is not None:
            return _lib
        errors = []
        for candidate in _candidates(path):
            try:
                lib = ctypes.CDLL(candidate)
                break
            except OSError as e:
                errors.append("%s: %s" % (candidate, e))
        else:
            raise OSError("qv2_client: the library could not be loaded (%s)" % "; ".join(errors))
        for name, (restype, argtypes) in _SIGNATURES.items():
            function = getattr(lib, name, None)
            if function is not None:
                function.restype = restype
                function.argtypes = argtypes
        _lib = lib
        return lib


def has(name):
    """Whether the loaded library exports the C function `name`."""
    return hasattr(load_library(), name)


# Kept under its old name: callers and tests may replace it.
_has = has


def _function(name):
    """The library's function `name`; NotImplementedError when it has none."""
    lib = load_library()
    if not _has(name):
        raise NotImplementedError("qv2_client: the loaded library (%s, version %s) has no %s"
                                  % (lib._name, library_version(), name))
    return getattr(lib, name)


def _bytes_text(raw):
    return raw if raw is not None else b""


# What sys.unraisablehook receives (its own type cannot be made from Python).
_UnraisableArgs = collections.namedtuple("_UnraisableArgs", "exc_type exc_value exc_traceback err_msg object")


def _report(what):
    """Hands the exception being handled to sys.unraisablehook: it must not
    pass into the library, which called us.  The default hook is given the
    same text as it would print itself."""
    try:
        kind, value, tb = sys.exc_info()
        message = "Exception ignored in qv2_client's call of " + what
        hook = sys.unraisablehook
        if hook is sys.__unraisablehook__:
            sys.stderr.write(message + ":\n" + "".join(traceback.format_exception(kind, value, tb)))
        else:
            hook(_UnraisableArgs(kind, value, tb, message, None))
    except BaseException:
        pass


# ---- results ----------------------------------------------------------------

def result_name(result):
    """The name of a result code ("QV_ERR_LOGIN"), "QV_UNKNOWN" for others."""
    return load_library().QVResultName(result).decode("ascii")


def result_description(result):
    """One line of English on a result code."""
    return _bytes_text(load_library().QVResultDescription(result)).decode(DEFAULT_ENCODING)


class QVError(Exception):
    """A QV function returned something other than QV_OK.

    result    the result code (int)
    name      its name, "QV_ERR_CALL"
    function  the library function that returned it, "QVPauseJob"
    text      why, from the library's last-error text, or else the result's
              description
    """

    def __init__(self, function, result, text):
        self.function = function
        self.result = result
        self.name = result_name(result)
        self.text = text
        Exception.__init__(self, "%s: %s: %s" % (function, self.name, text))


def _failure(function, result, handle, use_last_error=True):
    """The QVError of a failed call, with the text of why, read at once (it is
    valid only until the thread's next call on the session)."""
    lib = load_library()
    text = b""
    if use_last_error and _has("QVGetLastErrorText"):
        text = _bytes_text(lib.QVGetLastErrorText(handle))
    if not text:
        text = _bytes_text(lib.QVResultDescription(result))
    return QVError(function, result, text.decode(DEFAULT_ENCODING))


def _check_local(name, *args):
    """Calls a function that takes no session; QVError unless QV_OK."""
    result = _function(name)(*args)
    if result != QV_OK:
        raise _failure(name, result, None, use_last_error=False)


# ---- what needs no session --------------------------------------------------

def library_version():
    """The running library's version, "2.1.0"."""
    return load_library().QVLibraryVersion().decode("ascii")


def job_status_name(code):
    """The name of a job status code ("paused"), "unknown" for others."""
    return load_library().QVJobStatusName(code).decode("ascii")


def job_status_of_flags(flags):
    """The job status code a status flag word stands for."""
    return load_library().QVJobStatusOfFlags(flags & 0xFFFFFFFF)


def job_active(code):
    """Whether a job with this status code is still active."""
    info = _JobInfo()
    info.statusCode = code
    return bool(load_library().QVIsJobActive(None, ctypes.byref(info)))


def _status_flags(text):
    """The flag word's decimal text as a number, as qv2 reads it; None for a
    missing or malformed one (not digits only, or beyond 32 bits)."""
    if not text or not text.isdigit() or not text.isascii():
        return None
    flags = int(text)
    return flags if flags <= 0xFFFFFFFF else None


_TRACE_SINKS = {}  # "trace" / "wire" -> the ctypes function the library holds
# Sinks replaced or turned off: a call running on another thread may still be
# in one, so they are never released.
_OLD_SINKS = []


def set_trace_sink(sink):
    """Sends the library's trace lines to sink(text) (str pieces: a line is
    "SOAP-Error-TraceSOAPFault:" + function + "\\r\\n" in three calls) instead
    of standard error; None restores standard error.  For the whole process."""
    if sink is None:
        _function("QVSetTraceSink")(_TraceSink(), None)
        _OLD_SINKS.append(_TRACE_SINKS.pop("trace", None))
        return

    def deliver(text, user):
        try:
            sink(_bytes_text(text).decode(DEFAULT_ENCODING))
        except BaseException:
            _report("the trace sink")

    function = _TraceSink(deliver)
    _function("QVSetTraceSink")(function, None)
    _OLD_SINKS.append(_TRACE_SINKS.get("trace"))
    _TRACE_SINKS["trace"] = function


def set_wire_trace_sink(sink):
    """Sends every request and answer the library exchanges, on any session,
    to sink(direction, message): direction QV_WIRE_SENT or QV_WIRE_RECEIVED,
    message the HTTP head and XML as str (secrets masked, attachments named
    only).  Called on the thread that made the call.  None turns it off.  For
    the whole process; the sink must not call into the same session."""
    if sink is None:
        _function("QVSetWireTraceSink")(_WireTraceSink(), None)
        _OLD_SINKS.append(_TRACE_SINKS.pop("wire", None))
        return

    def deliver(direction, message, user):
        try:
            sink(direction, _bytes_text(message).decode(DEFAULT_ENCODING))
        except BaseException:
            _report("the wire trace sink")

    function = _WireTraceSink(deliver)
    _function("QVSetWireTraceSink")(function, None)
    _OLD_SINKS.append(_TRACE_SINKS.get("wire"))
    _TRACE_SINKS["wire"] = function


def set_default_timeouts(connect_seconds, io_seconds):
    """The timeouts of sessions opened afterwards (their open included); 0
    waits for ever, the default.  See Session.set_timeouts."""
    _check_local("QVSetTimeouts", None, int(connect_seconds), int(io_seconds))


def set_default_keep_alive(keep_alive):
    """Whether sessions opened afterwards keep their connection between calls."""
    _check_local("QVSetKeepAlive", None, bool(keep_alive))


def set_upload_account(user=None, password=None):
    """The account the DIME uploads (upload_file) log in with, for the whole
    process; None or "" restores "guest", a None password "".  Texts are
    ISO 8859-1."""
    _check_local("QVSetUploadAccount", _encode(user), _encode(password))


def allow_callback_sender(address):
    """Lets the callback listener serve events from address too (a numeric
    IPv4/IPv6 address or a host name), for the whole process."""
    _check_local("QVAllowCallbackSender", _encode(address))


def refused_event_count():
    """How many events the listener refused because 10,000 were waiting."""
    count = ctypes.c_ulonglong(0)
    _check_local("QVGetRefusedEventCount", ctypes.byref(count))
    return count.value


def callback_port():
    """The port the process's callback listener has bound, 0 when none.
    NotImplementedError with a library older than QVGetCallbackPort."""
    port = _c_int(0)
    _check_local("QVGetCallbackPort", ctypes.byref(port))
    return port.value


def set_callback_address(host=None, port=0):
    """What registrations announce to the server as this machine's listener:
    None or "" for the host and 0 for the port keep the defaults.
    NotImplementedError with a library older than QVSetCallbackAddress."""
    _check_local("QVSetCallbackAddress", _encode(host), int(port))


def _encode(text, encoding=DEFAULT_ENCODING):
    if text is None or isinstance(text, bytes):
        return text
    return text.encode(encoding)


# ---- contacts ---------------------------------------------------------------

class Contacts(object):
    """The contacts of a job for Session.create_job_from_jdf, built inside the
    library (QVContacts*).  A context manager; close() releases them.  Only
    the first contact is written into the document.  Used by one thread at a
    time.

        with qv2_client.Contacts() as contacts:
            contacts.add_contact(city="Berlin", familyName="Muster")
            contacts.add_channel(qv2_client.QV_CHANNEL_EMAIL, "m@example.com")
            session.create_job_from_jdf("Offset CMYK", jdf_desc_name="Cards", contacts=contacts)
    """

    def __init__(self, encoding=DEFAULT_ENCODING):
        self.encoding = encoding
        self._handle = _function("QVContactsCreate")()
        if not self._handle:
            raise MemoryError("qv2_client: QVContactsCreate gave no contacts")

    @classmethod
    def from_document(cls, document, encoding=DEFAULT_ENCODING):
        """One contact from a dict of the shape of qv2's contacts file:
        {"address": {...}, "person": {..., "channels": [{"type": "Email",
        "value": ...}]}, "company": {...}}, members named as CONTACT_FIELDS."""
        contacts = cls(encoding)
        try:
            fields = {}
            for part in ("address", "person", "company"):
                for key, value in (document.get(part) or {}).items():
                    if key == "channels" and part == "person":
                        continue
                    if key not in CONTACT_FIELDS:
                        raise ValueError("unknown member %r of %r" % (key, part))
                    fields[key] = value
            unknown = set(document) - {"address", "person", "company"}
            if unknown:
                raise ValueError("unknown members %s (address, person and company are known)" % sorted(unknown))
            contacts.add_contact(**fields)
            for channel in (document.get("person") or {}).get("channels", []):
                kind = channel.get("type")
                if kind not in CHANNEL_TYPES:
                    raise ValueError("unknown channel type %r" % (kind,))
                contacts.add_channel(CHANNEL_TYPES.index(kind), channel.get("value"))
        except BaseException:
            contacts.close()
            raise
        return contacts

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        self.close()
        return False

    def _live(self, name):
        if not self._handle:
            raise QVError(name, QV_ERR_INVALID_ARG, "the contacts are released")
        return self._handle

    def add_contact(self, **fields):
        """Appends a contact; keywords from CONTACT_FIELDS (city, country,
        countryCode, postalCode, region, street, familyName, firstName,
        jobTitle, namePrefix, organizationName, organizationUnit), the
        others empty."""
        unknown = set(fields) - set(CONTACT_FIELDS)
        if unknown:
            raise TypeError("add_contact: unknown fields %s" % sorted(unknown))
        record = _ContactFields(**{k: _encode(v, self.encoding) for k, v in fields.items()})
        result = _function("QVContactsAddContact")(self._live("QVContactsAddContact"), ctypes.byref(record))
        if result != QV_OK:
            raise _failure("QVContactsAddContact", result, None, use_last_error=False)

    def add_channel(self, channel_type, value):
        """Appends a channel (QV_CHANNEL_PHONE, QV_CHANNEL_EMAIL, or 2 to 6,
        kept unwritten) to the person of the contact added last."""
        result = _function("QVContactsAddChannel")(self._live("QVContactsAddChannel"), int(channel_type),
                                                   _encode(value, self.encoding))
        if result != QV_OK:
            raise _failure("QVContactsAddChannel", result, None, use_last_error=False)

    def close(self):
        handle, self._handle = self._handle, None
        if handle:
            _function("QVContactsFree")(handle)


# ---- event registrations ------------------------------------------------------

class Registration(object):
    """One QVRegisterCB registration of a session; a context manager that
    unregisters when its block ends.  As in the library, when registrations
    share a job and event type only the earliest one's callback is called."""

    def __init__(self, session, job_id, event_type, callback):
        self.session = session
        self.job_id = job_id
        self.event_type = event_type
        self.callback = callback
        self.active = True

    def unregister(self):
        """Ends the registration (once it returns its callback is not running
        and is never called again); a second call does nothing."""
        if self.active:
            self.session._unregister(self.job_id, self.event_type, self)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.unregister()
        else:
            try:
                self.unregister()
            except QVError:
                pass
        return False


class EventQueue(object):
    """The events of one job, queued as they arrive (Session.watch).  get()
    waits for the next; until_ended() yields them until one says the job is
    no longer active.  Registered when made; close() (or the end of the
    `with` block) unregisters."""

    def __init__(self, session, job_id, event_type):
        self._queue = queue.Queue()
        self.registration = session.register_callback(job_id, self._queue.put, event_type)

    def get(self, timeout=None):
        """The next event (a dict, as job_information); TimeoutError when none
        arrives within timeout seconds (None: waits for ever)."""
        try:
            return self._queue.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError("no event for %s within %s s" % (self.registration.job_id, timeout))

    def __iter__(self):
        while True:
            yield self.get()

    def until_ended(self, timeout=None):
        """Yields the events until, and with, the first whose job is no longer
        active; timeout bounds the wait for each (TimeoutError)."""
        while True:
            event = self.get(timeout)
            yield event
            if not event["active"]:
                return

    def close(self):
        self.registration.unregister()

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        return self.registration.__exit__(kind, value, traceback)


# Sessions with registrations, unregistered at exit: the delivery thread must
# not call into an interpreter that is shutting down.
_registered_sessions = weakref.WeakSet()
# Callbacks whose unregistration failed: the library may still call them.
_kept_forever = []


@atexit.register
def _unregister_at_exit():
    for session in list(_registered_sessions):
        try:
            session.unregister_all()
        except BaseException:
            pass
    for key in list(_TRACE_SINKS):
        try:
            (set_trace_sink if key == "trace" else set_wire_trace_sink)(None)
        except BaseException:
            pass


# ---- sessions ---------------------------------------------------------------

# Job control calls that take the job id only: method name -> function.
_JOB_ACTIONS = {
    "process_job": "QVProcessJob",
    "cancel_job": "QVCancelJob",
    "pause_job": "QVPauseJob",
    "resume_job": "QVResumeJob",
    "interact_job": "QVInteractJob",
    "delete_job": "QVDeleteJob",
    "approve_job": "QVApproveJob",
    "execute_job": "QVExecuteJob",
}
_COPY_PER_CALL_ACTIONS = {"QVProcessJob", "QVCancelJob", "QVDeleteJob"}

# The texts of a job's record in the order of `qv2 job info --json`.
_INFO_TEXTS = ("jobId", "jobName", "owner", "customer", "workflow", "hotFolder", "process", "message", "time",
               "dateTime")

# Hot folder records: (qv2's key, the member).
_WORKFLOW_KEYS = (("folderName", "folderName"), ("projectName", "projectName"), ("isEnabled", "isEnabled"),
                  ("isConfigured", "isConfigured"))
_PRINTER_KEYS = _WORKFLOW_KEYS + (("printer", "szNPName"), ("administrators", "Administrators"),
                                  ("operators", "Operators"), ("guests", "Guests"), ("overwrite", "Overwrite"))
_USER_KEYS = (("userName", "userName"), ("group", "userGroup"), ("team", "userTeam"),
              ("description", "userDesc"), ("email", "userEmail"))
_AUDIT_KEYS = (("module", "moduleName"), ("status", "moduleStatus"), ("start", "startTime"), ("end", "endTime"))
_TEMPLATE_KEYS = (("templateName", "templateName"), ("templatePath", "templatePath"), ("isPJTF", "isPJTF"),
                  ("numSignatures", "numSignatures"), ("creatorText", "creatorText"),
                  ("bindingInfo", "bindingInfo"))


class _Collector(object):
    """A record callback that copies records out and never lets an exception
    into the library: the first one stops the list (the callback returns
    non-zero) and is raised once the call returns."""

    def __init__(self, convert):
        self.convert = convert
        self.records = []
        self.error = None

    def __call__(self, *args):
        if self.error is not None:
            return 1
        try:
            self.records.append(self.convert(*args))
            return 0
        except BaseException as e:
            self.error = e
            return 1


class Session(object):
    """An open session.  Session(server, user, password) logs in; leave the
    `with` block, or call close(), to log out.  server is "host", "host:port",
    "http://host:port" or ":port" ("" means localhost:18081).  tls selects
    https; copy_per_call lets the calls marked copyPerCall overlap."""

    def __init__(self, server, user, password, language="", tls=False, copy_per_call=False,
                 encoding=DEFAULT_ENCODING, _handle=None):
        self.encoding = encoding
        self._handle = None
        self._registrations = []  # in the order they were made
        self._held = {}  # (job id, event type) -> the functions the library holds, in its order
        self._registrations_lock = threading.Lock()
        self._progress = []  # the progress functions set: a transfer running may use an older one
        if _handle is not None:
            self._handle = _handle
            return
        lib = load_library()
        handle = _H()
        result = lib.QVOpenSession(self._in(server), self._in(user), self._in(password), self._in(language),
                                   ctypes.byref(handle), bool(tls), bool(copy_per_call))
        if result != QV_OK:
            raise _failure("QVOpenSession", result, None)
        self._handle = handle.value

    @classmethod
    def internal(cls, server, encoding=DEFAULT_ENCODING):
        """A session without credentials (QVOpenSessionInternal)."""
        lib = load_library()
        handle = _H()
        encoded = server.encode(encoding) if isinstance(server, str) else server
        result = lib.QVOpenSessionInternal(encoded, ctypes.byref(handle))
        if result != QV_OK:
            raise _failure("QVOpenSessionInternal", result, None)
        return cls(None, None, None, encoding=encoding, _handle=handle.value)

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if self._handle is None:
            return False
        if kind is None:
            self.close()
        else:
            # The block's own exception is the one to see.
            try:
                self.close()
            except QVError:
                pass
        return False

    @property
    def closed(self):
        return self._handle is None

    def close(self):
        """Unregisters the session's event callbacks, logs out and releases
        the session; closing again does nothing.  Sessions without
        credentials are released and give no error."""
        if self._handle is None:
            return
        try:
            self.unregister_all()
        finally:
            handle, self._handle = self._handle, None
            result = load_library().QVCloseSession(handle)
            self._progress = []  # no transfer of this session runs any more
        if result not in (QV_OK, QV_ERR_INVALID_ARG):
            raise QVError("QVCloseSession", result, result_description(result))

    # -- helpers --

    def _in(self, text):
        if text is None or isinstance(text, bytes):
            return text
        return text.encode(self.encoding)

    def _out(self, raw):
        return None if raw is None else raw.decode(self.encoding)

    def _live(self, name):
        if self._handle is None:
            raise QVError(name, QV_ERR_INVALID_ARG, "the session is closed")
        return self._handle

    def _call(self, name, *args):
        function = _function(name)
        result = function(self._live(name), *args)
        if result != QV_OK:
            raise _failure(name, result, self._handle)

    def last_error_text(self):
        """Why this thread's last call on the session failed ("" after a
        success); QVError.text holds it already."""
        return _bytes_text(_function("QVGetLastErrorText")(self._handle)).decode(DEFAULT_ENCODING)

    def _job_info(self, info):
        record = {"jobNumber": info.jobNumber, "jobIndex": info.jobIndex}
        for name in _INFO_TEXTS:
            record[name] = self._out(getattr(info, name))
        record.update(progress=info.progress, statusCode=info.statusCode, status=job_status_name(info.statusCode),
                      active=bool(load_library().QVIsJobActive(None, ctypes.byref(info))))
        return record

    # -- settings --

    def set_timeouts(self, connect_seconds, io_seconds):
        """Seconds to make a connection and for each send and receive of the
        calls that start afterwards (0: for ever, the default).  A call that
        times out raises QVError whose text begins "timed out" (or says
        "connect HOST:PORT: timed out")."""
        self._call("QVSetTimeouts", int(connect_seconds), int(io_seconds))

    def set_keep_alive(self, keep_alive=True):
        """Whether the session's calls keep their connection between calls."""
        self._call("QVSetKeepAlive", bool(keep_alive))

    def set_upload_service(self, host=None, port=0):
        """Where upload_file and upload_file_ex reach the upload service:
        None or "" keeps the session's host, 0 keeps port 18083."""
        self._call("QVSetUploadService", self._in(host), int(port))

    def set_progress_callback(self, callback):
        """callback(done, total) for the session's uploads and downloads (total
        -1 when unknown), on the thread that runs the transfer, at most once
        per MiB or quarter second and once at the end of each file.  A true
        return value cancels the transfer (as cancel_transfer), and so does an
        exception (reported to sys.unraisablehook).  None turns it off."""
        if callback is None:
            self._call("QVSetProgressCallback", _ProgressCallback(), None)
            return
        handle = self._live("QVSetProgressCallback")

        def deliver(done, total, user):
            try:
                stop = callback(done, total)
            except BaseException:
                _report("the progress callback")
                stop = True
            if stop:
                load_library().QVCancelTransfer(handle)

        function = _ProgressCallback(deliver)
        self._call("QVSetProgressCallback", function, None)
        self._progress.append(function)

    def cancel_transfer(self):
        """Stops the uploads and downloads running on the session now; they
        raise QVError (text "cancelled").  Safe from any thread."""
        self._call("QVCancelTransfer")

    # -- event callbacks --

    def register_callback(self, job_id, callback, event_type=QV_EVENT_JOBSTATUS_CHANGE):
        """Calls callback(event) for each event of event_type on the job
        (copyPerCall), event a dict as job_information gives.  Runs on the
        library's delivery thread.  Returns the Registration (a context
        manager); the session's close() ends what is left."""
        key = (self._in(job_id), int(event_type))

        def deliver(info, user):
            try:
                event = self._job_info(info.contents)
                with self._registrations_lock:
                    # The library calls the earliest registration of the job and type.
                    target = next((r for r in self._registrations if r._key == key), None)
                if target is not None:
                    target.callback(event)
            except BaseException:
                _report("the event callback of %r" % (job_id,))

        function = _EventCallback(deliver)
        registration = Registration(self, job_id, event_type, callback)
        registration._key = key
        self._call("QVRegisterCB", key[0], key[1], function, None)
        with self._registrations_lock:
            self._registrations.append(registration)
            self._held.setdefault(key, []).append(function)
        _registered_sessions.add(self)
        return registration

    @property
    def registrations(self):
        """The session's registrations that have not ended, earliest first."""
        with self._registrations_lock:
            return list(self._registrations)

    def unregister_callback(self, job_id, event_type=QV_EVENT_JOBSTATUS_CHANGE):
        """Ends the session's earliest registration of job_id and event_type
        (copyPerCall)."""
        self._unregister(job_id, event_type, None)

    def _unregister(self, job_id, event_type, which):
        key = (self._in(job_id), int(event_type))
        name = "QVUnRegisterCB"
        result = _function(name)(self._live(name), key[0], key[1])
        with self._registrations_lock:
            matching = [r for r in self._registrations if r._key == key]
            ended = which if which is not None else (matching[0] if matching else None)
            if ended is not None:
                self._registrations.remove(ended)
                ended.active = False
            # The library let go of the earliest function of the key; on a
            # failure it may still hold it, which then lives on.
            held = self._held.get(key)
            function = held.pop(0) if held else None
            if held is not None and not held:
                del self._held[key]
            if result != QV_OK and function is not None:
                _kept_forever.append(function)
        if result != QV_OK:
            raise _failure(name, result, self._handle)

    def unregister_all(self):
        """Ends every registration made through this session."""
        first_error = None
        while self._registrations:
            registration = self._registrations[0]
            try:
                registration.unregister()
            except QVError as e:
                first_error = first_error or e
        _registered_sessions.discard(self)
        if first_error is not None:
            raise first_error

    def watch(self, job_id, event_type=QV_EVENT_JOBSTATUS_CHANGE):
        """Registers for the job's events at once and queues them: an
        EventQueue (a context manager).  Register before starting the job:

            with session.watch(job_id) as events:
                session.process_job(job_id)
                for event in events.until_ended(timeout=60): ...
        """
        return EventQueue(self, job_id, event_type)

    def events(self, job_id, timeout=None, event_type=QV_EVENT_JOBSTATUS_CHANGE):
        """A generator of the job's events until, and with, the first whose
        job is no longer active; TimeoutError when none comes for timeout
        seconds.  It registers when iteration begins and unregisters when it
        ends or is closed; use watch() to register before starting the job."""
        with self.watch(job_id, event_type) as events:
            for event in events.until_ended(timeout):
                yield event

    # -- job control --

    def close_job(self, job_id, status=0):
        self._call("QVCloseJob", self._in(job_id), status)

    def resubmit_job(self, user_id, job_id):
        self._call("QVResubmitJob", user_id, self._in(job_id))

    # -- job creation --

    def _create(self, name, *args):
        job_id = ctypes.create_string_buffer(QV_JOB_ID_SIZE)
        self._call(name, *(args + (job_id,)))
        return self._out(job_id.value)

    def create_new_job(self, workflow, job_name):
        """Makes a bare job of `workflow` named `job_name`; returns its id.
        copyPerCall."""
        job_id = ctypes.create_string_buffer(QV_JOB_ID_SIZE)
        self._call("QVCreateNewJob", self._in(workflow), job_id, self._in(job_name))
        return self._out(job_id.value)

    def create_job_from_jdf(self, workflow, jdf_ticket=None, jdf_job_id=None, jdf_job_part_id=None,
                            jdf_desc_name=None, comment_url=None, customer_id=None, comment_xml=None,
                            contacts=None, start_time=0, end_time=0, deadline=0, cost_type=-1, work_type=-1,
                            work_type_detail=-1):
        """A job from a JDF ticket (None texts are left out); contacts a
        Contacts (its job information is filled from customer_id,
        jdf_desc_name and deadline).  The kinds: -1 none, see the header's
        QVCostType, QVWorkType, QVWorkTypeDetail.  Returns the job's id."""
        handle = contacts._live("QVCreateNewJobfromJDF") if contacts is not None else None
        return self._create("QVCreateNewJobfromJDF", self._in(workflow), self._in(jdf_ticket),
                            self._in(jdf_job_id), self._in(jdf_job_part_id), self._in(jdf_desc_name),
                            self._in(comment_url), self._in(customer_id), self._in(comment_xml), handle,
                            int(start_time), int(end_time), int(deadline), int(cost_type), int(work_type),
                            int(work_type_detail))

    def create_job_ex(self, hot_folder, job_name, job_xml_file=None):
        """A job named job_name in hot_folder, with the local job XML file
        uploaded first when given; returns its id.  copyPerCall."""
        return self._create("QVCreateNewJobEx", self._in(hot_folder), self._in(job_name),
                            None if job_xml_file is None else os.fsencode(job_xml_file))

    def duplicate_job(self, source_job_id, hot_folder, web_data_file=None, remove_source=False):
        """A copy of the job in hot_folder (with the local web data file
        uploaded and set when given; remove_source deletes the source);
        returns the copy's id.  copyPerCall."""
        job_id = ctypes.create_string_buffer(QV_JOB_ID_SIZE)
        self._call("QVDuplicateJob", self._in(source_job_id), self._in(hot_folder),
                   None if web_data_file is None else os.fsencode(web_data_file), job_id, bool(remove_source))
        return self._out(job_id.value)

    def create_complete_job(self, workflow, files, jdf_ticket=None, job_name=None):
        """A job of workflow with the local files (a list of paths, uploaded in
        order) and a JDF ticket; returns its id.  A path that contains "|"
        cannot be passed (ValueError).  copyPerCall."""
        paths = [os.fsencode(f) for f in files]
        if any(b"|" in p for p in paths):
            raise ValueError("create_complete_job: a path holds '|', which separates the files")
        job_id = ctypes.create_string_buffer(QV_JOB_ID_SIZE)
        self._call("QVCreateCompleteJob", self._in(workflow), self._in(jdf_ticket), self._in(job_name),
                   b"|".join(paths), len(paths), job_id)
        return self._out(job_id.value)

    # -- job lists --

    def _summary(self, index, summary, user):
        s = summary.contents
        status_text = self._out(s.status)
        flags = _status_flags(status_text)
        code = job_status_of_flags(flags) if flags is not None else None
        return {"index": index, "jobId": self._out(s.jobId), "hotFolder": self._out(s.hotFolder),
                "progress": s.progress, "statusFlags": flags, "statusCode": code,
                "status": job_status_name(code) if code is not None else None, "message": self._out(s.message)}

    def _records(self, name, callback_type, convert, *args):
        collector = _Collector(convert)
        try:
            self._call(name, *(args + (callback_type(collector), None)))
        except QVError as e:
            if collector.error is None or e.result != QV_ERR_CALLBACK:
                raise
        if collector.error is not None:
            raise collector.error
        for record in collector.records:
            yield record

    def _job_list(self, name, *args):
        return self._records(name, _JobRecordCallback, self._summary, *args)

    def tracker_job_records(self, start=0, end=-1):
        """The server's active jobs from position start to end (end < 0: to
        the last), as dicts: index, jobId, hotFolder, progress, statusFlags,
        statusCode, status (the name), message."""
        return self._job_list("QVGetTrackerJobRecords", start, end)

    def tracker_job_records_in_hot_folder(self, hot_folder, start=0, end=-1):
        return self._job_list("QVGetTrackerJobRecordsInHotFolder", start, end, self._in(hot_folder))

    def log_job_records(self, start=0, end=-1):
        """The finished jobs from position start to end, as tracker_job_records."""
        return self._job_list("QVGetLogJobRecords", start, end)

    def list_all_jobs(self, start=0, count=0):
        """count jobs from position start (count 0: all that follow)."""
        return self._job_list("QVListAllJobs", start, count)

    def list_my_jobs(self, user_id=0, only_jobs_i_created=False, team=0, start=0, count=0, direction=0,
                     type_of_jobs=0, closed_jobs=False):
        """The session's user's jobs; closed_jobs adds the finished ones.
        copyPerCall."""
        return self._job_list("QVListMyJobs", user_id, int(bool(only_jobs_i_created)), team, start, count,
                              direction, type_of_jobs, int(bool(closed_jobs)))

    # -- records and status --

    def job_information(self, job_id):
        """The job's record as `qv2 job info --json` prints it: jobNumber,
        jobIndex, jobId, jobName, owner, customer, workflow, hotFolder,
        process, message, time, dateTime, progress, statusCode, status (the
        name) and active.  copyPerCall."""
        info = _JobInfo()
        self._call("QVGetJobInformation", self._in(job_id), ctypes.byref(info))
        return self._job_info(info)

    def status(self, job_id):
        """The job's status code (job_status_name names it).  copyPerCall."""
        code = _c_int(0)
        self._call("QVGetStatus", self._in(job_id), ctypes.byref(code))
        return code.value

    def job_status(self, job_id):
        """As `qv2 job status --json`: jobId, statusCode, status, active."""
        code = self.status(job_id)
        return {"jobId": job_id, "statusCode": code, "status": job_status_name(code), "active": job_active(code)}

    # -- documents --

    def _text_out(self, name, *args):
        text = _c_text()
        self._call(name, *(args + (ctypes.byref(text),)))
        return self._out(text.value)

    def job_detail_xml(self, job_id, blob_type):
        """blob_type: QV_XML_JOBINFO, _JOBPLAN, _JOBFILES, _JOBNOTES (1 to 4)."""
        return self._text_out("QVGetJobDetailXML", self._in(job_id), blob_type)

    def set_job_detail_xml(self, job_id, blob_type, xml):
        self._call("QVSetJobDetailXML", self._in(job_id), blob_type, self._in(xml))

    def send_job_unc_path(self, job_id, path):
        """Sends path as the job's uncPath (QVGetJobUNCPath; nothing comes back)."""
        self._call("QVGetJobUNCPath", self._in(job_id), self._in(path))

    def notes(self, job_id):
        """copyPerCall."""
        return self._text_out("QVGetNotes", self._in(job_id))

    def set_notes(self, job_id, notes_xml):
        """copyPerCall."""
        self._call("QVSetNotes", self._in(job_id), self._in(notes_xml))

    def jdf_ticket(self, job_id):
        """copyPerCall."""
        return self._text_out("QVGetJDFTicket", None, None, 0, self._in(job_id))

    def set_jdf_ticket(self, job_id, ticket):
        """copyPerCall."""
        self._call("QVSetJDFTicket", None, None, 0, self._in(job_id), self._in(ticket))

    def comment_xml(self, endpoint, job_id, soap_action=None, session_number=0):
        """The job's comment from endpoint (required), sent with session_number."""
        return self._text_out("QVGetCommentXML", self._in(endpoint), self._in(soap_action), int(session_number),
                              self._in(job_id))

    def set_comment_xml(self, endpoint, job_id, comment_xml, soap_action=None, session_number=0):
        self._call("QVSetCommentXML", self._in(endpoint), self._in(soap_action), int(session_number),
                   self._in(job_id), self._in(comment_xml))

    def audit_trail(self, job_id):
        """The job's audit trail: dicts of module, status, start, end.
        copyPerCall."""
        def convert(entry, user):
            e = entry.contents
            return {key: self._out(getattr(e, member)) for key, member in _AUDIT_KEYS}

        return self._records("QVGetAuditTrail", _AuditCallback, convert, self._in(job_id))

    def set_audit_trail(self, job_id, entries):
        """entries: dicts as audit_trail gives (checked, not sent: the server
        is asked for the trail).  copyPerCall."""
        array = (_AuditEntry * max(len(entries), 1))()
        for i, entry in enumerate(entries):
            for key, member in _AUDIT_KEYS:
                setattr(array[i], member, self._in(entry.get(key)))
        self._call("QVSetAuditTrail", self._in(job_id), array, len(entries))

    def job_files(self, job_id):
        """The job's files: dicts of index, path, size.  copyPerCall."""
        count = _c_int(-1)
        files = ctypes.POINTER(_JobFileEntry)()
        try:
            self._call("QVGetJobFileList", self._in(job_id), ctypes.byref(count), ctypes.byref(files))
            entries = [{"index": files[i].fileIndex, "path": self._out(files[i].path),
                        "size": files[i].fileSize} for i in range(count.value if files else 0)]
        finally:
            if files:
                load_library().QVFreeMemory(ctypes.cast(files, _c_void))
        for entry in entries:
            yield entry

    # -- adding files (all copyPerCall) --

    def add_file(self, job_id, server_path, file_type=-1):
        """Adds a file the server reads itself; file_type -1 none, 0
        informative, 1 executable."""
        reserved = _c_int(0)
        self._call("QVAddFilesToQuarveJob", self._in(job_id), self._in(server_path), int(file_type),
                   ctypes.byref(reserved))

    def add_file_ex(self, job_id, server_path, name=None, file_type=-1):
        """As add_file, the file named `name` in the job (None: the path's last part)."""
        reserved = _c_int(0)
        self._call("QVAddFilesToQuarveJobEx", self._in(job_id), self._in(server_path), self._in(name),
                   int(file_type), ctypes.byref(reserved))

    def upload_file(self, job_id, local_path, file_type=-1):
        """Uploads a local file to the upload service (set_upload_service,
        set_upload_account) and adds it to the job."""
        reserved = _c_int(0)
        self._call("QVAddFilesToQuarveJob_DIME", self._in(job_id), os.fsencode(local_path), int(file_type),
                   ctypes.byref(reserved))

    def upload_file_ex(self, job_id, local_path, name=None, file_type=-1):
        """As upload_file; with a name the file travels under it and is added
        as informative."""
        self._call("QVAddFilesToQuarveJob_DIMEEx", self._in(job_id), os.fsencode(local_path), self._in(name),
                   int(file_type))

    # -- job output (all copyPerCall) --

    def job_output_path(self, job_id):
        """The server's path of the job's output file."""
        path = ctypes.create_string_buffer(QV_SERVER_PATH_SIZE)
        self._call("QVGetJobOutputFile", self._in(job_id), path)
        return self._out(path.value)

    def copy_job_output(self, job_id, new_file_name):
        """Copies the output file the server names (readable here) to
        new_file_name; returns the override (0 default, 1 hold, 2 print)."""
        override = _c_int(0)
        self._call("QVGetJobOutputFileEx", self._in(job_id), os.fsencode(new_file_name), ctypes.byref(override))
        return override.value

    def download_job_output(self, job_id, local_path):
        """Streams the job's output file to local_path; QVError (and no file)
        when the server sent none."""
        self._call("QVGetJobOutputFile_DIME", self._in(job_id), os.fsencode(local_path))

    def download_job_output_ex(self, job_id, local_path):
        """As download_job_output; returns the override (0, 1, 2)."""
        override = _c_int(0)
        self._call("QVGetJobOutputFile_DIMEEx", self._in(job_id), os.fsencode(local_path), ctypes.byref(override))
        return override.value

    # -- workflow web data (all copyPerCall) --

    def write_workflow_web_data(self, workflow, server_file, image_dir=None):
        """Has the server write the workflow's web data to server_file."""
        self._call("QVGetModulesForWorkflow", self._in(workflow), self._in(server_file), self._in(image_dir))

    def download_workflow_web_data(self, workflow, local_path):
        self._call("QVGetModulesForWorkflow_DIME", self._in(workflow), os.fsencode(local_path))

    def write_job_web_data(self, job_id, server_file, image_dir=None):
        self._call("QVGetWorkflowDataForJob", self._in(job_id), self._in(server_file), self._in(image_dir))

    def download_job_web_data(self, job_id, local_path):
        self._call("QVGetWorkflowDataForJob_DIME", self._in(job_id), os.fsencode(local_path))

    def set_job_web_data(self, job_id, path):
        """Sets the job's web data from path (it must exist here too)."""
        self._call("QVSetWorkflowDataForJob", self._in(job_id), os.fsencode(path))

    def upload_job_web_data(self, job_id, local_path):
        """Uploads the local file and sets it as the job's web data."""
        self._call("QVSetWorkflowDataForJob_DIME", self._in(job_id), os.fsencode(local_path))

    def add_workflow_to_job(self, workflow, job_id):
        self._call("QVAddWorkflowToJob", self._in(workflow), self._in(job_id))

    # -- catalogue --

    def _folder_records(self, name, struct, keys):
        def convert(record, user, index, count):
            r = ctypes.cast(record, ctypes.POINTER(struct)).contents
            item = {}
            for key, member in keys:
                value = getattr(r, member)
                item[key] = value if isinstance(value, int) else self._out(value)
            return item

        return self._records(name, _HotFolderCallback, convert)

    def workflows(self):
        """The server's hot folders: folderName, projectName, isEnabled,
        isConfigured.  copyPerCall."""
        return self._folder_records("QVEnumWorkflows", _WorkflowInfo, _WORKFLOW_KEYS)

    def network_printers(self):
        """The hot folders with their network printers: as workflows, and
        printer, administrators, operators, guests, overwrite.  copyPerCall."""
        return self._folder_records("QVEnumNetworkPrinters", _NetworkPrinterInfo, _PRINTER_KEYS)

    def enable_hot_folder(self, hot_folder):
        self._call("QVEnableHotFolder", self._in(hot_folder))

    def disable_hot_folder(self, hot_folder):
        self._call("QVDisableHotFolder", self._in(hot_folder))

    def remove_hot_folder(self, hot_folder):
        self._call("QVRemoveHotFolder", self._in(hot_folder))

    def add_hot_folder(self, hot_folder, project_name, conf_file_path):
        self._call("QVAddHotFolder", self._in(hot_folder), self._in(project_name), self._in(conf_file_path))

    def send_hot_folder_unc_path(self, hot_folder, path):
        """Sends path as the hot folder's uncPath (QVGetHotFolderUNCPath;
        nothing comes back)."""
        self._call("QVGetHotFolderUNCPath", self._in(hot_folder), self._in(path))

    def _users(self, name):
        def convert(entry, user):
            e = entry.contents
            return {key: self._out(getattr(e, member)) for key, member in _USER_KEYS}

        return self._records(name, _UserCallback, convert)

    def users(self):
        """Every user of the server: userName, group, team, description, email."""
        return self._users("QVListUsers")

    def my_user_group_team_info(self):
        return self._users("QVGetMyUserGroupTeamInfo")

    def reassign_job(self, job_id, user_id):
        self._call("QVReassignJobToUser", self._in(job_id), int(user_id))

    # -- imposition templates --

    def open_template_database(self):
        self._call("QVImpTMDB_OpenSession")

    def close_template_database(self):
        self._call("QVImpTMDB_CloseSession")

    def template_database(self):
        """A context manager around open_template_database and
        close_template_database."""
        session = self

        class _Database(object):
            def __enter__(self):
                session.open_template_database()
                return session

            def __exit__(self, kind, value, traceback):
                try:
                    session.close_template_database()
                except QVError:
                    if kind is None:
                        raise
                return False

        return _Database()

    def template_categories(self):
        """The categories: dicts of categoryName."""
        def convert(category, user, index, count):
            return {"categoryName": self._out(category.contents.categoryName)}

        return self._records("QVImpTMDB_EnumCategories", _CategoryCallback, convert)

    def add_template_category(self, category_name):
        self._call("QVImpTMDB_AddCategory", self._in(category_name))

    def delete_template_category(self, category_name):
        self._call("QVImpTMDB_DeleteCategory", self._in(category_name))

    def templates(self, category_name, binding=None):
        """The templates of a category (binding: only that binding; None: all)."""
        def convert(item, user, index, count):
            t = item.contents
            return {key: (getattr(t, member) if isinstance(getattr(t, member), int)
                          else self._out(getattr(t, member))) for key, member in _TEMPLATE_KEYS}

        flt = None if binding is None else ctypes.byref(_c_int(int(binding)))
        return self._records("QVImpTMDB_EnumTemplates", _TemplateCallback, convert, self._in(category_name), flt)

    def _template(self, template_path, is_pjtf=False, num_signatures=0, creator_text=None, binding_info=0):
        return _TemplateItem(None, self._in(template_path), int(bool(is_pjtf)), int(num_signatures),
                             self._in(creator_text), int(binding_info))

    def add_template(self, category_name, template_path, num_signatures, is_pjtf=False, creator_text=None,
                     binding_info=0):
        item = self._template(template_path, is_pjtf, num_signatures, creator_text, binding_info)
        self._call("QVImpTMDB_AddTemplate", self._in(category_name), ctypes.byref(item))

    def delete_template(self, template_path):
        item = self._template(template_path)
        self._call("QVImpTMDB_DeleteTemplate", ctypes.byref(item))


def _job_action(method, function):
    def action(self, job_id):
        self._call(function, self._in(job_id))
    action.__name__ = method
    action.__doc__ = "Sends %s for the job.%s" % (function, "  copyPerCall." if function in _COPY_PER_CALL_ACTIONS
                                                  else "")
    return action


for _method, _function_name in _JOB_ACTIONS.items():
    setattr(Session, _method, _job_action(_method, _function_name))
del _method, _function_name
