"""Python access to qv2_client, the client library of the prepress workflow
server, through ctypes: no compiled extension, only the installed shared
library (libqv2_client.so.2).

    import qv2_client

    with qv2_client.Session("server7:18081", "demo", password) as session:
        for job in session.list_all_jobs():
            print(job["jobId"], job["status"])
        session.pause_job("J-1001")
        code = session.status("J-1001")
        print(qv2_client.job_status_name(code))        # "paused"

Conventions:

- A session is a context manager: leaving the block closes it (and logs out).
- List calls are generators of dicts.  The library call runs when iteration
  begins and every record is copied out of it, so a generator that is not
  iterated sends nothing.
- Every result other than QV_OK raises QVError, which carries the result code,
  its name ("QV_ERR_CALL"), the function and the library's text of why the
  call failed (QVGetLastErrorText; the result's description when the library
  has no such function or gives no text).
- Texts are the library's 8-bit texts: str arguments are encoded with the
  session's encoding (ISO 8859-1 by default, the one that matches the
  server's character references byte for byte) and answers decoded with it.
  A character the encoding cannot hold raises UnicodeEncodeError before
  anything is sent.  bytes arguments are passed as they are.

The library is looked up, in this order: the path given to load_library(),
the environment variable QV2_CLIENT_LIBRARY, the lib directory of the prefix
this module was installed in (PREFIX/share/qv2_client/python), the system's
library path (ctypes.util.find_library), then "libqv2_client.so.2".
"""

import ctypes
import ctypes.util
import glob
import os

__all__ = [
    "QVError", "Session", "load_library", "library_version", "job_status_name", "job_active",
    "result_name", "QV_OK", "QV_ERR_FAILED", "QV_ERR_CALL", "QV_ERR_NOT_IMPLEMENTED",
    "QV_ERR_EXCEPTION", "QV_ERR_CALLBACK", "QV_ERR_INVALID_ARG", "QV_ERR_VERSION",
    "QV_ERR_LOGIN", "QV_ERR_UPLOAD", "QV_ERR_SOAP",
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

QV_JOB_ID_SIZE = 260
QV_JOB_TEXT_SIZE = 260
QV_FILE_PATH_SIZE = 262

DEFAULT_ENCODING = "latin-1"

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


_JobRecordCallback = ctypes.CFUNCTYPE(_c_int, _c_int, ctypes.POINTER(_JobSummary), _c_void)
_AuditCallback = ctypes.CFUNCTYPE(_c_int, ctypes.POINTER(_AuditEntry), _c_void)
_HotFolderCallback = ctypes.CFUNCTYPE(_c_int, _c_void, _c_void, ctypes.c_uint, ctypes.c_uint)
_UserCallback = ctypes.CFUNCTYPE(_c_int, ctypes.POINTER(_UserEntry), _c_void)

_H = _c_void  # QVSessionHandle
_R = _c_int   # QVResult

# Every function used here: name -> (result type, argument types).
_SIGNATURES = {
    "QVLibraryVersion": (_c_text, []),
    "QVResultName": (_c_text, [_R]),
    "QVResultDescription": (_c_text, [_R]),
    "QVGetLastErrorText": (_c_text, [_H]),
    "QVJobStatusName": (_c_text, [_c_int]),
    "QVIsJobActive": (ctypes.c_bool, [_H, ctypes.POINTER(_JobInfo)]),
    "QVOpenSession": (_R, [_c_text, _c_text, _c_text, _c_text, ctypes.POINTER(_H), ctypes.c_bool, ctypes.c_bool]),
    "QVOpenSessionInternal": (_R, [_c_text, ctypes.POINTER(_H)]),
    "QVCloseSession": (_R, [_H]),
    "QVCloseJob": (_R, [_H, _c_text, _c_int]),
    "QVProcessJob": (_R, [_H, _c_text]),
    "QVCancelJob": (_R, [_H, _c_text]),
    "QVPauseJob": (_R, [_H, _c_text]),
    "QVResumeJob": (_R, [_H, _c_text]),
    "QVResubmitJob": (_R, [_H, _c_int, _c_text]),
    "QVInteractJob": (_R, [_H, _c_text]),
    "QVDeleteJob": (_R, [_H, _c_text]),
    "QVApproveJob": (_R, [_H, _c_text]),
    "QVExecuteJob": (_R, [_H, _c_text]),
    "QVCreateNewJob": (_R, [_H, _c_text, ctypes.c_char_p, _c_text]),
    "QVGetTrackerJobRecords": (_R, [_H, _c_int, _c_int, _JobRecordCallback, _c_void]),
    "QVGetTrackerJobRecordsInHotFolder": (_R, [_H, _c_int, _c_int, _c_text, _JobRecordCallback, _c_void]),
    "QVGetLogJobRecords": (_R, [_H, _c_int, _c_int, _JobRecordCallback, _c_void]),
    "QVListAllJobs": (_R, [_H, _c_int, _c_int, _JobRecordCallback, _c_void]),
    "QVListMyJobs": (_R, [_H] + [_c_int] * 8 + [_JobRecordCallback, _c_void]),
    "QVGetJobInformation": (_R, [_H, _c_text, ctypes.POINTER(_JobInfo)]),
    "QVGetStatus": (_R, [_H, _c_text, ctypes.POINTER(_c_int)]),
    "QVGetJobDetailXML": (_R, [_H, _c_text, _c_int, ctypes.POINTER(_c_text)]),
    "QVGetNotes": (_R, [_H, _c_text, ctypes.POINTER(_c_text)]),
    "QVSetNotes": (_R, [_H, _c_text, _c_text]),
    "QVGetJDFTicket": (_R, [_H, _c_text, _c_text, _c_int, _c_text, ctypes.POINTER(_c_text)]),
    "QVSetJDFTicket": (_R, [_H, _c_text, _c_text, _c_int, _c_text, _c_text]),
    "QVGetAuditTrail": (_R, [_H, _c_text, _AuditCallback, _c_void]),
    "QVGetJobFileList": (_R, [_H, _c_text, ctypes.POINTER(_c_int), ctypes.POINTER(ctypes.POINTER(_JobFileEntry))]),
    "QVGetJobOutputFile_DIME": (_R, [_H, _c_text, _c_text]),
    "QVEnumWorkflows": (_R, [_H, _HotFolderCallback, _c_void]),
    "QVEnumNetworkPrinters": (_R, [_H, _HotFolderCallback, _c_void]),
    "QVListUsers": (_R, [_H, _UserCallback, _c_void]),
    "QVGetMyUserGroupTeamInfo": (_R, [_H, _UserCallback, _c_void]),
}

# Functions the module works without (a library older than they are).
_OPTIONAL = {"QVGetLastErrorText"}

_lib = None
_libc = None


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
    the ctypes handle.  OSError when no candidate loads."""
    global _lib, _libc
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
        try:
            function = getattr(lib, name)
        except AttributeError:
            if name in _OPTIONAL:
                continue
            raise
        function.restype = restype
        function.argtypes = argtypes
    _libc = ctypes.CDLL(None)
    _libc.free.argtypes = [_c_void]
    _libc.free.restype = None
    _lib = lib
    return lib


def _has(name):
    return hasattr(load_library(), name)


def _bytes_text(raw):
    return raw if raw is not None else b""


# ---- results ----------------------------------------------------------------

def result_name(result):
    """The name of a result code ("QV_ERR_LOGIN"), "QV_UNKNOWN" for others."""
    return load_library().QVResultName(result).decode("ascii")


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


def _failure(function, result, handle):
    """The QVError of a failed call, with the text of why, read at once (it is
    valid only until the next call on the session)."""
    lib = load_library()
    text = b""
    if _has("QVGetLastErrorText"):
        text = _bytes_text(lib.QVGetLastErrorText(handle))
    if not text:
        text = _bytes_text(lib.QVResultDescription(result))
    return QVError(function, result, text.decode(DEFAULT_ENCODING))


# ---- what needs no session --------------------------------------------------

def library_version():
    """The running library's version, "2.1.0"."""
    return load_library().QVLibraryVersion().decode("ascii")


def job_status_name(code):
    """The name of a job status code ("paused"), "unknown" for others."""
    return load_library().QVJobStatusName(code).decode("ascii")


def job_active(code):
    """Whether a job with this status code is still active."""
    info = _JobInfo()
    info.statusCode = code
    return bool(load_library().QVIsJobActive(None, ctypes.byref(info)))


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

_INFO_TEXTS = ("jobId", "owner", "jobName", "message", "workflow", "hotFolder", "time", "customer",
               "dateTime", "process")


class Session(object):
    """An open session.  Session(server, user, password) logs in; leave the
    `with` block, or call close(), to log out.  server is "host", "host:port",
    "http://host:port" or ":port" ("" means localhost:18081)."""

    def __init__(self, server, user, password, language="", tls=False, copy_per_call=False,
                 encoding=DEFAULT_ENCODING, _handle=None):
        self.encoding = encoding
        self._handle = None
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
        """Logs out and releases the session; closing again does nothing.
        Sessions without credentials are released and give no error."""
        handle, self._handle = self._handle, None
        if handle is None:
            return
        result = load_library().QVCloseSession(handle)
        if result not in (QV_OK, QV_ERR_INVALID_ARG):
            raise QVError("QVCloseSession", result,
                          _bytes_text(load_library().QVResultDescription(result)).decode(DEFAULT_ENCODING))

    # -- helpers --

    def _in(self, text):
        if text is None or isinstance(text, bytes):
            return text
        return text.encode(self.encoding)

    def _out(self, raw):
        return None if raw is None else raw.decode(self.encoding)

    def _call(self, name, *args):
        if self._handle is None:
            raise QVError(name, QV_ERR_INVALID_ARG, "the session is closed")
        result = getattr(load_library(), name)(self._handle, *args)
        if result != QV_OK:
            raise _failure(name, result, self._handle)

    # -- job control --

    def close_job(self, job_id, status=0):
        self._call("QVCloseJob", self._in(job_id), status)

    def resubmit_job(self, user_id, job_id):
        self._call("QVResubmitJob", user_id, self._in(job_id))

    # -- job creation --

    def create_new_job(self, workflow, job_name):
        """Makes a bare job of `workflow` named `job_name`; returns its id."""
        job_id = ctypes.create_string_buffer(QV_JOB_ID_SIZE)
        self._call("QVCreateNewJob", self._in(workflow), job_id, self._in(job_name))
        return self._out(job_id.value)

    # -- job lists --

    def _job_list(self, name, *args):
        records = []

        def collect(index, summary, user):
            s = summary.contents
            records.append({"index": index, "jobId": self._out(s.jobId), "hotFolder": self._out(s.hotFolder),
                            "message": self._out(s.message), "progress": s.progress,
                            "status": self._out(s.status)})
            return 0

        self._call(name, *(args + (_JobRecordCallback(collect), None)))
        for record in records:
            yield record

    def tracker_job_records(self, start=0, end=-1):
        """The server's active jobs from position start to end (end < 0: to
        the last), as dicts: index, jobId, hotFolder, message, progress and
        status (the raw flag word, as text)."""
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
        """The session's user's jobs; closed_jobs adds the finished ones."""
        return self._job_list("QVListMyJobs", user_id, int(bool(only_jobs_i_created)), team, start, count,
                              direction, type_of_jobs, int(bool(closed_jobs)))

    # -- records and status --

    def job_information(self, job_id):
        """The job's record as a dict (the fields of QVJobInfo, and
        statusName)."""
        info = _JobInfo()
        self._call("QVGetJobInformation", self._in(job_id), ctypes.byref(info))
        record = {name: self._out(getattr(info, name)) for name in _INFO_TEXTS}
        record.update(jobNumber=info.jobNumber, jobIndex=info.jobIndex, statusCode=info.statusCode,
                      statusName=job_status_name(info.statusCode), progress=info.progress,
                      active=bool(load_library().QVIsJobActive(None, ctypes.byref(info))))
        return record

    def status(self, job_id):
        """The job's status code (job_status_name names it)."""
        code = _c_int(0)
        self._call("QVGetStatus", self._in(job_id), ctypes.byref(code))
        return code.value

    # -- documents --

    def _text_out(self, name, *args):
        text = _c_text()
        self._call(name, *(args + (ctypes.byref(text),)))
        return self._out(text.value)

    def job_detail_xml(self, job_id, blob_type):
        """blob_type: 1 job info, 2 job plan, 3 job files, 4 job notes."""
        return self._text_out("QVGetJobDetailXML", self._in(job_id), blob_type)

    def notes(self, job_id):
        return self._text_out("QVGetNotes", self._in(job_id))

    def set_notes(self, job_id, notes_xml):
        self._call("QVSetNotes", self._in(job_id), self._in(notes_xml))

    def jdf_ticket(self, job_id):
        return self._text_out("QVGetJDFTicket", None, None, 0, self._in(job_id))

    def set_jdf_ticket(self, job_id, ticket):
        self._call("QVSetJDFTicket", None, None, 0, self._in(job_id), self._in(ticket))

    def audit_trail(self, job_id):
        """The job's audit trail: dicts of moduleName, moduleStatus,
        startTime, endTime."""
        entries = []

        def collect(entry, user):
            e = entry.contents
            entries.append({name: self._out(getattr(e, name)) for name, _ in _AuditEntry._fields_})
            return 0

        self._call("QVGetAuditTrail", self._in(job_id), _AuditCallback(collect), None)
        for entry in entries:
            yield entry

    def job_files(self, job_id):
        """The job's files: dicts of fileIndex, path, fileSize."""
        count = _c_int(-1)
        files = ctypes.POINTER(_JobFileEntry)()
        self._call("QVGetJobFileList", self._in(job_id), ctypes.byref(count), ctypes.byref(files))
        entries = []
        if count.value > 0 and files:
            try:
                entries = [{"fileIndex": files[i].fileIndex, "path": self._out(files[i].path),
                            "fileSize": files[i].fileSize} for i in range(count.value)]
            finally:
                _libc.free(ctypes.cast(files, _c_void))
        for entry in entries:
            yield entry

    # -- transfer --

    def download_job_output(self, job_id, local_path):
        """Streams the job's output file to local_path (QVGetJobOutputFile_DIME).
        The library reports success also when the server sent no file: then
        local_path does not exist afterwards."""
        self._call("QVGetJobOutputFile_DIME", self._in(job_id), os.fsencode(local_path))

    # -- catalogue --

    def _hot_folders(self, name, struct, fields):
        records = []

        def collect(record, user, index, count):
            r = ctypes.cast(record, ctypes.POINTER(struct)).contents
            item = {}
            for field in fields:
                value = getattr(r, field)
                item[field] = self._out(value) if isinstance(value, bytes) or value is None else value
            records.append(item)
            return 0

        self._call(name, _HotFolderCallback(collect), None)
        for record in records:
            yield record

    def workflows(self):
        """The server's hot folders: folderName, projectName, isEnabled, isConfigured."""
        return self._hot_folders("QVEnumWorkflows", _WorkflowInfo, [f for f, _ in _WorkflowInfo._fields_])

    def network_printers(self):
        """The hot folders with their network printers' properties."""
        return self._hot_folders("QVEnumNetworkPrinters", _NetworkPrinterInfo,
                                 [f for f, _ in _NetworkPrinterInfo._fields_])

    def _users(self, name):
        records = []

        def collect(entry, user):
            e = entry.contents
            records.append({field: self._out(getattr(e, field)) for field, _ in _UserEntry._fields_})
            return 0

        self._call(name, _UserCallback(collect), None)
        for record in records:
            yield record

    def users(self):
        """Every user of the server: userName, userGroup, userTeam, userDesc, userEmail."""
        return self._users("QVListUsers")

    def my_user_group_team_info(self):
        return self._users("QVGetMyUserGroupTeamInfo")


def _job_action(function):
    def action(self, job_id):
        self._call(function, self._in(job_id))
    action.__name__ = [k for k, v in _JOB_ACTIONS.items() if v == function][0]
    action.__doc__ = "Sends %s for the job." % function
    return action


for _method, _function in _JOB_ACTIONS.items():
    setattr(Session, _method, _job_action(_function))
del _method, _function
