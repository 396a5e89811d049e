"""The Python module against qv2-sim on ephemeral loopback ports.

Run by ctest as: python3 -m unittest -v test_qv2_client, with
QV2_CLIENT_LIBRARY (the library to load), QV2_SIM_PATH (the simulator),
QV2_CLI_PATH (qv2, whose --json output the dicts match) and QV2_SOURCE_DIR
(for its example configuration and the demo password) set.

The event callbacks need the library's listener, which binds the fixed ports
18084-18094 on all interfaces: ctest runs this test in a network namespace of
its own where the build can make one (tests/support/in_own_network.cpp), and
otherwise under the lock the other listener tests take.
"""

import inspect
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest


sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qv2_client as qv  # noqa: E402

SOURCE_DIR = os.environ["QV2_SOURCE_DIR"]
SIM_PATH = os.environ["QV2_SIM_PATH"]
CLI_PATH = os.environ["QV2_CLI_PATH"]
PASSWORD_FILE = os.path.join(SOURCE_DIR, "tools", "sim", "demo-password.txt")
# Generous bounds: the machine may be loaded.
WAIT = 60
CONFIG = os.path.join(SOURCE_DIR, "tools", "sim", "example.conf")
with open(os.path.join(SOURCE_DIR, "tools", "sim", "demo-password.txt")) as _f:
    PASSWORD = _f.readline().rstrip("\r\n")


def config_jobs():
    """The ids of the jobs of the example configuration, in its order."""
    with open(CONFIG) as f:
        return re.findall(r"^\[job ([^\]]+)\]", f.read(), re.M)


class Simulator(object):
    """qv2-sim on 127.0.0.1, ephemeral ports for the service and the upload
    service; step_ms > 0 runs started jobs through their workflow steps."""

    def __init__(self, step_ms=0):
        self.dir = tempfile.mkdtemp(prefix="qv2-py-")
        self.staging = os.path.join(self.dir, "staging")
        self.output = os.path.join(self.dir, "output")
        os.mkdir(self.staging)
        os.mkdir(self.output)
        self.process = subprocess.Popen(
            [SIM_PATH, "--config", CONFIG, "--port", "0", "--staging", self.staging, "--output", self.output,
             "--workflow-step-ms", str(step_ms)],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, universal_newlines=True)
        lines = [self.process.stdout.readline(), self.process.stdout.readline()]
        match = re.match(r"qv2-sim listening on (127\.0\.0\.1:\d+)", lines[0])
        upload = re.match(r"qv2-sim upload listening on 127\.0\.0\.1:(\d+)", lines[1])
        if not match or not upload:
            self.stop()
            raise RuntimeError("qv2-sim did not start: %r" % (lines,))
        self.server = match.group(1)
        self.upload_port = int(upload.group(1))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.communicate(timeout=20)
        shutil.rmtree(self.dir, ignore_errors=True)


class WithSimulator(unittest.TestCase):
    step_ms = 0

    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator(cls.step_ms)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()

    def open(self, **kwargs):
        return qv.Session(self.sim.server, "demo", PASSWORD, **kwargs)

    def assertQVError(self, name, call, *args):
        with self.assertRaises(qv.QVError) as caught:
            call(*args)
        self.assertEqual(caught.exception.name, name)
        self.assertEqual(caught.exception.result, getattr(qv, name))
        self.assertTrue(caught.exception.text)
        return caught.exception

    def path(self, name, content=None):
        """A file of the test's own in a fresh folder (written when content is given)."""
        folder = tempfile.mkdtemp(dir=self.sim.dir)
        path = os.path.join(folder, name)
        if content is not None:
            with open(path, "wb") as f:
                f.write(content)
        return path


class Unraisable(object):
    """Collects what reaches sys.unraisablehook while the block runs."""

    def __enter__(self):
        self.seen = []
        self._saved = sys.unraisablehook
        sys.unraisablehook = self.seen.append
        return self

    def __exit__(self, *exc):
        sys.unraisablehook = self._saved
        return False


class LibraryInfo(unittest.TestCase):
    def test_version_is_the_headers(self):
        with open(os.path.join(SOURCE_DIR, "include", "qv2_client.h")) as f:
            header = f.read()
        parts = [re.search(r"#define QV2_CLIENT_VERSION_%s (\d+)" % p, header).group(1)
                 for p in ("MAJOR", "MINOR", "PATCH")]
        self.assertEqual(qv.library_version(), ".".join(parts))

    def test_status_names_and_activity(self):
        self.assertEqual(qv.job_status_name(11), "paused")
        self.assertEqual(qv.job_status_name(99), "unknown")
        self.assertFalse(qv.job_active(1))
        self.assertTrue(qv.job_active(11))
        self.assertEqual(qv.result_name(qv.QV_ERR_LOGIN), "QV_ERR_LOGIN")


class Sessions(WithSimulator):
    def test_context_manager_logs_in_and_out(self):
        with self.open() as session:
            self.assertFalse(session.closed)
            self.assertTrue(list(session.list_all_jobs()))
        self.assertTrue(session.closed)
        session.close()  # again: nothing happens
        error = self.assertQVError("QV_ERR_INVALID_ARG", session.pause_job, "J-1001")
        self.assertIn("closed", error.text)

    def test_leaving_with_an_exception_closes_and_keeps_it(self):
        with self.assertRaises(KeyError):
            with self.open() as session:
                raise KeyError("mine")
        self.assertTrue(session.closed)

    def test_refused_login_carries_name_and_text(self):
        error = self.assertQVError("QV_ERR_LOGIN", qv.Session, self.sim.server, "demo", "wrong")
        self.assertEqual(error.function, "QVOpenSession")
        self.assertIn("QV_ERR_LOGIN", str(error))

    def test_unreachable_server_says_why(self):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]  # closed again when the block ends
        error = self.assertQVError("QV_ERR_CALL", qv.Session, "127.0.0.1:%d" % port, "demo", PASSWORD)
        if hasattr(qv.load_library(), "QVGetLastErrorText"):
            self.assertIn(str(port), error.text)

    def test_internal_session(self):
        with qv.Session.internal(self.sim.server) as session:
            self.assertTrue(session.status("J-1001") >= 0)


class Lists(WithSimulator):
    def test_list_calls_are_generators_of_dicts(self):
        with self.open() as session:
            for listing in (session.list_all_jobs(), session.tracker_job_records(), session.log_job_records(),
                            session.list_my_jobs(closed_jobs=True), session.workflows(), session.users()):
                self.assertTrue(inspect.isgenerator(listing))
            jobs = list(session.list_all_jobs())
        self.assertEqual([j["jobId"] for j in jobs], config_jobs())
        self.assertEqual([j["index"] for j in jobs], list(range(len(jobs))))
        for job in jobs:
            self.assertEqual(set(job), {"index", "jobId", "hotFolder", "message", "progress", "statusFlags",
                                        "statusCode", "status"})
            self.assertIsInstance(job["progress"], int)
            # The flag word as a number, the code it stands for and that code's name.
            self.assertEqual(job["statusCode"], qv.job_status_of_flags(job["statusFlags"]))
            self.assertEqual(job["status"], qv.job_status_name(job["statusCode"]))
        self.assertEqual(jobs[0]["statusFlags"], 0x401)  # J-1001: running, paused
        self.assertEqual(jobs[0]["status"], "paused")

    def test_a_generator_not_iterated_sends_nothing(self):
        with self.open() as session:
            listing = session.list_all_jobs()
        # The session is closed: only now does the call run, and fail.
        self.assertQVError("QV_ERR_INVALID_ARG", list, listing)

    def test_ranges_and_partitions(self):
        with self.open() as session:
            everything = [j["jobId"] for j in session.list_all_jobs()]
            self.assertEqual([j["jobId"] for j in session.list_all_jobs(1, 2)], everything[1:3])
            tracker = {j["jobId"] for j in session.tracker_job_records()}
            log = {j["jobId"] for j in session.log_job_records()}
            mine_active = {j["jobId"] for j in session.list_my_jobs()}
            mine_all = {j["jobId"] for j in session.list_my_jobs(closed_jobs=True)}
            active = {j for j in everything if session.job_information(j)["active"]}
        self.assertEqual(tracker, active)
        self.assertEqual(log, set(everything) - active)
        self.assertTrue(mine_active <= mine_all)
        self.assertTrue(mine_active <= active)

    def test_hot_folder_list(self):
        with self.open() as session:
            folder = session.job_information("J-1001")["hotFolder"]
            jobs = list(session.tracker_job_records_in_hot_folder(folder))
            self.assertTrue(jobs)
            self.assertTrue(all(j["hotFolder"] == folder for j in jobs))
            self.assertQVError("QV_ERR_INVALID_ARG", list, session.tracker_job_records_in_hot_folder(""))

    def test_catalogue_lists(self):
        with self.open() as session:
            folders = list(session.workflows())
            printers = list(session.network_printers())
            users = list(session.users())
            me = list(session.my_user_group_team_info())
        self.assertTrue(folders)
        self.assertEqual(set(folders[0]), {"folderName", "projectName", "isEnabled", "isConfigured"})
        self.assertTrue(all(isinstance(f["folderName"], str) for f in folders))
        self.assertTrue(all("printer" in p and "administrators" in p for p in printers))
        self.assertIn("demo", [u["userName"] for u in users])
        self.assertTrue(me)


class Jobs(WithSimulator):
    def test_pause_and_resume_change_the_status(self):
        with self.open() as session:
            session.pause_job("J-1002")
            code = session.status("J-1002")
            self.assertEqual(qv.job_status_name(code), "paused")
            info = session.job_information("J-1002")
            self.assertEqual(info["status"], "paused")
            self.assertEqual(info["statusCode"], code)
            session.resume_job("J-1002")
            self.assertNotEqual(qv.job_status_name(session.status("J-1002")), "paused")

    def test_job_information(self):
        with self.open() as session:
            info = session.job_information("J-1003")
        self.assertEqual(info["jobId"], "J-1003")
        self.assertEqual(info["jobName"], "Poster A1")
        self.assertEqual(info["owner"], "demo")
        self.assertEqual(info["progress"], 100)
        self.assertIsInstance(info["jobNumber"], int)

    def test_a_server_fault_carries_its_text(self):
        with self.open() as session:
            error = self.assertQVError("QV_ERR_CALL", session.notes, "J-NONE")
            self.assertEqual(error.function, "QVGetNotes")
            if hasattr(qv.load_library(), "QVGetLastErrorText"):
                self.assertIn("no such job", error.text)
            # A translating call gives the server's fault as QV_ERR_FAILED.
            self.assertQVError("QV_ERR_FAILED", session.job_information, "J-NONE")

    def test_without_last_error_text_the_description_is_the_text(self):
        saved = qv._has
        qv._has = lambda name: False if name == "QVGetLastErrorText" else saved(name)
        try:
            with self.open() as session:
                error = self.assertQVError("QV_ERR_CALL", session.notes, "J-NONE")
        finally:
            qv._has = saved
        description = qv.load_library().QVResultDescription(qv.QV_ERR_CALL).decode()
        self.assertEqual(error.text, description)

    def test_create_a_job(self):
        with self.open() as session:
            job_id = session.create_new_job("Offset CMYK", "From Python")
            self.assertTrue(job_id)
            self.assertEqual(session.job_information(job_id)["jobName"], "From Python")
            self.assertIn(job_id, [j["jobId"] for j in session.list_all_jobs()])


class Documents(WithSimulator):
    def test_notes_travel_as_8_bit_texts(self):
        notes = "<notes><note>Caf\u00e9 cr\u00e8me \u00a9 & \u00ff</note></notes>"
        with self.open() as session:
            session.set_notes("J-1004", notes)
            self.assertEqual(session.notes("J-1004"), notes)
            # A character outside the encoding is refused before anything is sent.
            with self.assertRaises(UnicodeEncodeError):
                session.set_notes("J-1004", "\u20ac")
            self.assertEqual(session.notes("J-1004"), notes)

    def test_other_encodings_are_the_callers_choice(self):
        with self.open(encoding="cp1252") as session:
            session.set_notes("J-1005", "<n>\u20ac</n>")  # the byte 0x80
        with self.open() as session:
            self.assertEqual(session.notes("J-1005"), "<n>\x80</n>")

    def test_ticket_detail_audit_and_files(self):
        with self.open() as session:
            session.set_jdf_ticket("J-1001", '<JDF ID="J-1001" Type="Combined"/>')
            self.assertEqual(session.jdf_ticket("J-1001"), '<JDF ID="J-1001" Type="Combined"/>')
            self.assertIn("<JobPlan>", session.job_detail_xml("J-1001", 2))
            trail = session.audit_trail("J-1001")
            self.assertTrue(inspect.isgenerator(trail))
            trail = list(trail)
            self.assertEqual(trail[0]["module"], "Preflight")
            self.assertEqual(set(trail[0]), {"module", "status", "start", "end"})
            files = list(session.job_files("J-1001"))
        self.assertEqual([f["path"] for f in files], ["/srv/in/brochure.pdf", "/srv/in/cover.pdf"])
        self.assertEqual([f["size"] for f in files], [1048576, 524288])

    def test_output_download(self):
        target = os.path.join(self.sim.dir, "poster.txt")
        with self.open() as session:
            session.process_job("J-1003")
            session.download_job_output("J-1003", target)
        with open(os.path.join(SOURCE_DIR, "tools", "sim", "sample", "poster-a1.txt"), "rb") as f:
            expected = f.read()
        with open(target, "rb") as f:
            self.assertEqual(f.read(), expected)


class Example(WithSimulator):
    def run_example(self, user, env):
        example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "example.py")
        # A session of its own: no terminal to ask on even when the tests run in one.
        return subprocess.run([sys.executable, example, self.sim.server, user], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                              timeout=WAIT, start_new_session=True)

    def test_the_example_script_runs(self):
        env = dict(os.environ, QV2_PASSWORD=PASSWORD)
        done = self.run_example("demo", env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout, r"J-1001 +paused ")
        self.assertIn("library 2.1.0", done.stdout)
        failed = self.run_example("nobody", env)
        self.assertEqual(failed.returncode, 1)
        self.assertIn("QV_ERR_LOGIN", failed.stderr)

    def test_without_the_variable_the_example_asks(self):
        env = dict(os.environ)
        env.pop("QV2_PASSWORD", None)
        # No terminal to ask on: getpass falls back to standard input, here empty.
        asked = self.run_example("demo", env)
        self.assertIn("password of demo", asked.stderr + asked.stdout)
        self.assertIn("no password given", asked.stderr)
        self.assertEqual(asked.returncode, 2)


def exported_names():
    """Every export of the library, from core/export_list.h."""
    with open(os.path.join(SOURCE_DIR, "core", "export_list.h")) as f:
        text = f.read()
    return re.findall(r"\b[XL]\((QV\w+)", text)


class Exports(unittest.TestCase):
    def test_every_export_has_a_python_form(self):
        exports = exported_names()
        self.assertIn("QVRegisterCB", exports)
        self.assertIn("QVGetRefusedEventCount", exports)
        for name in exports:
            self.assertIn(name, qv.EXPORTS, name)
        for name, form in qv.EXPORTS.items():
            if form.startswith("-"):
                continue
            for part in form.split(" / "):
                target = qv
                for attribute in part.split(" (")[0].replace("()", "").split("."):
                    target = getattr(target, attribute, None)
                    self.assertIsNotNone(target, "%s: %s" % (name, part))
            if name in qv._SIGNATURES:
                self.assertTrue(qv.has(name), name)

    def test_a_function_the_library_lacks_is_named_when_called(self):
        saved = qv._has
        qv._has = lambda name: False if name == "QVSetUploadAccount" else saved(name)
        try:
            with self.assertRaises(NotImplementedError) as caught:
                qv.set_upload_account("guest", "")
        finally:
            qv._has = saved
        self.assertIn("QVSetUploadAccount", str(caught.exception))


class SameAsQv2Json(WithSimulator):
    """The dicts carry the keys and values of `qv2 --json`."""

    def qv2(self, *args):
        home = tempfile.mkdtemp(dir=self.sim.dir)
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home)
        env.pop("QV2_CONFIG", None)
        done = subprocess.run([CLI_PATH, "--server", self.sim.server, "--user", "demo", "--password-file",
                               PASSWORD_FILE, "--json"] + list(args), env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, universal_newlines=True, timeout=WAIT)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)

    def test_the_listings(self):
        with self.open() as session:
            cases = [
                (["jobs", "--all"], list(session.list_all_jobs())),
                (["jobs", "--tracker"], list(session.tracker_job_records())),
                (["jobs", "--log"], list(session.log_job_records())),
                (["job", "audit", "J-1001"], list(session.audit_trail("J-1001"))),
                (["job", "files", "J-1001"], list(session.job_files("J-1001"))),
                (["users"], list(session.users())),
                (["me"], list(session.my_user_group_team_info())),
                (["hotfolders"], list(session.workflows())),
                (["printers"], list(session.network_printers())),
            ]
        for args, records in cases:
            with self.subTest(args=args):
                self.assertTrue(records)
                self.assertEqual(self.qv2(*args), records)

    def test_one_job(self):
        with self.open() as session:
            for job_id in ("J-1001", "J-1003"):
                with self.subTest(job=job_id):
                    self.assertEqual(self.qv2("job", "info", job_id), session.job_information(job_id))
                    self.assertEqual(self.qv2("job", "status", job_id), session.job_status(job_id))


class Flow(WithSimulator):
    """A job made with two files, followed through its callbacks to its end,
    its output fetched and the job listed."""

    step_ms = 50

    def test_create_register_process_wait_fetch_list(self):
        first = self.path("first.txt", b"the first file\n" * 100)
        second = self.path("second.txt", b"the second file\n")
        with self.open() as session:
            job_id = session.create_complete_job("Offset CMYK", [first, second], job_name="From Python")
            files = list(session.job_files(job_id))
            self.assertEqual([os.path.basename(f["path"]) for f in files], ["first.txt", "second.txt"])
            with session.watch(job_id) as events:
                self.assertTrue(events.registration.active)
                session.process_job(job_id)
                seen = list(events.until_ended(timeout=WAIT))
            self.assertFalse(events.registration.active)
            self.assertEqual(session.registrations, [])
            last = seen[-1]
            self.assertEqual((last["jobId"], last["status"], last["progress"], last["active"]),
                             (job_id, "done", 100, False))
            self.assertEqual(set(last), set(session.job_information(job_id)))
            self.assertTrue(all(e["active"] for e in seen[:-1]))
            progress = [e["progress"] for e in seen]
            self.assertEqual(progress, sorted(progress))
            target = self.path("output.txt")
            session.download_job_output(job_id, target)
            with open(target, "rb") as f, open(first, "rb") as g:
                self.assertEqual(f.read(), g.read())
            listed = [j for j in session.list_all_jobs() if j["jobId"] == job_id]
            self.assertEqual(len(listed), 1)
            self.assertEqual((listed[0]["status"], listed[0]["statusCode"], listed[0]["progress"]), ("done", 1, 100))
            self.assertTrue(listed[0]["statusFlags"] & 0x4)
            self.assertIn(job_id, [j["jobId"] for j in session.log_job_records()])

    def test_the_events_generator_registers_as_iteration_begins(self):
        with self.open() as session, self.open() as starter:
            job_id = session.create_new_job("Offset CMYK", "Generator")

            def start_once_registered():
                deadline = time.monotonic() + WAIT
                while not session.registrations and time.monotonic() < deadline:
                    time.sleep(0.01)
                starter.process_job(job_id)

            events = session.events(job_id, timeout=WAIT)
            self.assertTrue(inspect.isgenerator(events))
            self.assertEqual(session.registrations, [])  # nothing before iteration
            thread = threading.Thread(target=start_once_registered)
            thread.start()
            try:
                seen = list(events)
            finally:
                thread.join()
            self.assertEqual(seen[-1]["status"], "done")
            self.assertEqual(session.registrations, [])

    def test_a_job_that_does_not_move_times_out(self):
        with self.open() as session:
            job_id = session.create_new_job("Offset CMYK", "Still")
            with session.watch(job_id) as events:
                with self.assertRaises(TimeoutError):
                    events.get(timeout=0.2)
            self.assertFalse(events.registration.active)

    def test_adding_files(self):
        local = self.path("local.txt", b"uploaded\n")
        other = self.path("other.txt", b"uploaded under a name\n")
        with self.open() as session:
            job_id = session.create_new_job("Offset CMYK", "Files")
            session.set_upload_service("127.0.0.1", self.sim.upload_port)
            session.upload_file(job_id, local)
            session.upload_file_ex(job_id, other, name="renamed.txt")
            session.add_file(job_id, "/srv/in/server.pdf", file_type=1)
            session.add_file_ex(job_id, "/srv/in/server2.pdf", name="named.pdf")
            files = list(session.job_files(job_id))
            self.assertEqual([os.path.basename(f["path"]) for f in files],
                             ["local.txt", "renamed.txt", "server.pdf", "server2.pdf"])
            self.assertEqual(files[0]["size"], len(b"uploaded\n"))
            # An upload service that is not there: the upload's own failure.
            session.set_upload_service("127.0.0.1", closed_port())
            error = self.assertQVError("QV_ERR_CALL", session.upload_file, job_id, local)
            self.assertIn("connect", error.text)
            self.assertQVError("QV_ERR_INVALID_ARG", session.set_upload_service, "127.0.0.1", 70000)
            qv.set_upload_account("guest", "")
            qv.set_upload_account()

    def test_more_ways_to_make_a_job(self):
        with self.open() as session:
            ex = session.create_job_ex("HF-Offset", "In a hot folder")
            self.assertEqual(session.job_information(ex)["jobName"], "In a hot folder")
            copy = session.duplicate_job(ex, "HF-Digital")
            self.assertNotEqual(copy, ex)
            self.assertEqual(session.job_information(copy)["hotFolder"], "HF-Digital")
            self.assertQVError("QV_ERR_UPLOAD", session.create_complete_job, "Offset CMYK",
                               [self.path("missing.txt")])
            with self.assertRaises(ValueError):
                session.create_complete_job("Offset CMYK", ["a|b"])


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]  # closed again when the block ends


class Callbacks(WithSimulator):
    """Event callbacks: plain functions, bound methods, and what they raise."""

    step_ms = 50

    def follow(self, session, register):
        """Makes a job, registers through `register`, processes the job and
        waits until an event says it ended; the registration."""
        job_id = session.create_new_job("Offset CMYK", "Callbacks")
        ended = threading.Event()
        registration = register(job_id, ended)
        session.process_job(job_id)
        self.assertTrue(ended.wait(WAIT), "the job's end did not arrive")
        return registration

    def test_a_plain_function(self):
        seen = []
        with self.open() as session:
            def register(job_id, ended):
                def on_event(event):
                    seen.append(event)
                    if not event["active"]:
                        ended.set()
                return session.register_callback(job_id, on_event)

            registration = self.follow(session, register)
            self.assertTrue(registration.active)
            registration.unregister()
            self.assertFalse(registration.active)
            registration.unregister()  # again: nothing
        self.assertEqual(seen[-1]["status"], "done")
        self.assertTrue(all(e["jobId"] == seen[0]["jobId"] for e in seen))

    def test_a_bound_method(self):
        class Watcher(object):
            def __init__(self, ended):
                self.ended, self.seen = ended, []

            def on_event(self, event):
                self.seen.append(event["status"])
                if not event["active"]:
                    self.ended.set()

        watchers = []
        with self.open() as session:
            def register(job_id, ended):
                watchers.append(Watcher(ended))
                return session.register_callback(job_id, watchers[-1].on_event)

            with self.follow(session, register) as registration:
                pass
            self.assertFalse(registration.active)
        self.assertEqual(watchers[0].seen[-1], "done")

    def test_what_a_callback_raises_is_reported_and_delivery_goes_on(self):
        calls = []
        with Unraisable() as hook, self.open() as session:
            def register(job_id, ended):
                def on_event(event):
                    calls.append(event)
                    if not event["active"]:
                        ended.set()
                    raise RuntimeError("raised by the callback")
                return session.register_callback(job_id, on_event)

            self.follow(session, register)
        self.assertGreater(len(calls), 1)
        self.assertEqual(len(hook.seen), len(calls))
        self.assertIsInstance(hook.seen[0].exc_value, RuntimeError)
        self.assertIn("event callback", hook.seen[0].err_msg)

    def test_closing_the_session_ends_its_registrations(self):
        session = self.open()
        job_id = session.create_new_job("Offset CMYK", "Closed")
        registrations = [session.register_callback(job_id, lambda event: None) for _ in range(2)]
        self.assertEqual(session.registrations, registrations)
        session.close()
        self.assertFalse(any(r.active for r in registrations))
        self.assertEqual(session.registrations, [])

    def test_registrations_of_one_job_end_in_any_order(self):
        with self.open() as session:
            job_id = session.create_new_job("Offset CMYK", "Two")
            first = session.register_callback(job_id, lambda event: None)
            second = session.register_callback(job_id, lambda event: None)
            first.unregister()
            self.assertEqual(session.registrations, [second])
            second.unregister()
            # Nothing left to end: the library's refusal.
            error = self.assertQVError("QV_ERR_FAILED", session.unregister_callback, job_id)
            self.assertEqual(error.function, "QVUnRegisterCB")

    def test_listener_settings(self):
        qv.allow_callback_sender("127.0.0.1")
        self.assertQVError("QV_ERR_INVALID_ARG", qv.allow_callback_sender, "")
        self.assertEqual(qv.refused_event_count(), 0)


class CallbackAddress(WithSimulator):
    step_ms = 50

    def test_the_bound_port_and_the_announced_address(self):
        with self.open() as session:
            job_id = session.create_new_job("Offset CMYK", "Announced")
            with session.watch(job_id):
                port = qv.callback_port()
            self.assertTrue(18084 <= port <= 18094, port)
            try:
                # Announced where nothing listens: the server's calls go there, none arrives.
                qv.set_callback_address("127.0.0.1", closed_port())
                with session.watch(job_id) as events:
                    session.pause_job(job_id)
                    with self.assertRaises(TimeoutError):
                        events.get(timeout=1)
                # Announced as the listener itself: they arrive.
                qv.set_callback_address("127.0.0.1", port)
                with session.watch(job_id) as events:
                    session.process_job(job_id)
                    self.assertEqual(list(events.until_ended(WAIT))[-1]["status"], "done")
            finally:
                qv.set_callback_address(None, 0)
        self.assertQVError("QV_ERR_INVALID_ARG", qv.set_callback_address, "127.0.0.1", 70000)
        self.assertQVError("QV_ERR_INVALID_ARG", qv.set_callback_address, "no spaces", 0)


class MissingCallbackAddress(unittest.TestCase):
    def test_the_module_loads_and_names_what_is_missing(self):
        saved = qv._has
        qv._has = lambda name: name not in ("QVGetCallbackPort", "QVSetCallbackAddress") and saved(name)
        try:
            for call, args, name in ((qv.callback_port, (), "QVGetCallbackPort"),
                                     (qv.set_callback_address, ("localhost", 0), "QVSetCallbackAddress")):
                with self.assertRaises(NotImplementedError) as caught:
                    call(*args)
                self.assertIn(name, str(caught.exception))
        finally:
            qv._has = saved


class Transfers(WithSimulator):
    """Progress and cancel of a download of some MiB."""

    SIZE = 24 << 20

    @classmethod
    def setUpClass(cls):
        WithSimulator.setUpClass()
        big = os.path.join(cls.sim.dir, "big.bin")
        with open(big, "wb") as f:
            f.write(os.urandom(1 << 20) * (cls.SIZE >> 20))
        with qv.Session(cls.sim.server, "demo", PASSWORD) as session:
            cls.job_id = session.create_complete_job("Offset CMYK", [big], job_name="Big")
            session.process_job(cls.job_id)

    def assertNothingLeft(self, target):
        self.assertEqual(os.listdir(os.path.dirname(target)), [])

    def test_progress_reaches_the_size(self):
        calls = []
        target = self.path("big.out")
        with self.open() as session:
            session.set_progress_callback(lambda done, total: calls.append((done, total)))
            session.download_job_output(self.job_id, target)
            session.set_progress_callback(None)
            session.download_job_output(self.job_id, target)  # no more calls
        self.assertEqual(os.path.getsize(target), self.SIZE)
        self.assertGreater(len(calls), 1)
        self.assertEqual(calls[-1][0], self.SIZE)
        done = [c[0] for c in calls]
        self.assertEqual(done, sorted(done))

    def test_a_true_return_cancels(self):
        calls = []
        target = self.path("big.out")
        with self.open() as session:
            session.set_progress_callback(lambda done, total: calls.append(done) or True)
            error = self.assertQVError("QV_ERR_CALL", session.download_job_output, self.job_id, target)
        self.assertIn("cancelled", error.text)
        self.assertLess(calls[0], self.SIZE)
        self.assertNothingLeft(target)

    def test_an_exception_cancels_and_is_reported(self):
        class Meter(object):
            def on_progress(self, done, total):
                raise ValueError("raised by the meter")

        target = self.path("big.out")
        with Unraisable() as hook, self.open() as session:
            session.set_progress_callback(Meter().on_progress)
            error = self.assertQVError("QV_ERR_CALL", session.download_job_output, self.job_id, target)
        self.assertIn("cancelled", error.text)
        self.assertIsInstance(hook.seen[0].exc_value, ValueError)
        self.assertIn("progress callback", hook.seen[0].err_msg)
        self.assertNothingLeft(target)

    def test_cancel_from_another_thread(self):
        started, cancelled = threading.Event(), threading.Event()
        target = self.path("big.out")

        def on_progress(done, total):
            started.set()
            cancelled.wait(WAIT)  # the transfer stands still until the other thread has cancelled

        with self.open() as session:
            def cancel():
                if started.wait(WAIT):
                    session.cancel_transfer()
                cancelled.set()

            thread = threading.Thread(target=cancel)
            thread.start()
            session.set_progress_callback(on_progress)
            try:
                error = self.assertQVError("QV_ERR_CALL", session.download_job_output, self.job_id, target)
            finally:
                thread.join()
            self.assertIn("cancelled", error.text)
            # Only that transfer: the next one runs whole.
            session.set_progress_callback(None)
            session.download_job_output(self.job_id, target)
        self.assertEqual(os.path.getsize(target), self.SIZE)

    def test_the_other_output_calls(self):
        with self.open() as session:
            path = session.job_output_path(self.job_id)
            self.assertTrue(path.endswith(".bin"), path)
            target = self.path("copy.bin")
            self.assertEqual(session.copy_job_output(self.job_id, target), 0)
            self.assertEqual(os.path.getsize(target), self.SIZE)
            target = self.path("dime.bin")
            self.assertEqual(session.download_job_output_ex(self.job_id, target), 0)
            self.assertEqual(os.path.getsize(target), self.SIZE)
            # A job without output: no file.
            target = self.path("none.bin")
            self.assertQVError("QV_ERR_CALL", session.download_job_output, "J-1002", target)
            self.assertFalse(os.path.exists(target))


class SilentServer(object):
    """A listener on 127.0.0.1 that takes connections and never answers."""

    def __enter__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(8)
        self.address = "127.0.0.1:%d" % self.socket.getsockname()[1]
        return self

    def __exit__(self, *exc):
        self.socket.close()
        return False


class Settings(WithSimulator):
    def test_timeouts_bound_a_silent_server(self):
        with SilentServer() as silent:
            qv.set_default_timeouts(1, 1)
            try:
                error = self.assertQVError("QV_ERR_CALL", qv.Session, silent.address, "demo", PASSWORD)
            finally:
                qv.set_default_timeouts(0, 0)
            self.assertIn("timed out", error.text)
            # One session's own timeouts reach its upload session too.
            local = self.path("local.txt", b"x")
            with self.open() as session:
                job_id = session.create_new_job("Offset CMYK", "Timeouts")
                session.set_timeouts(1, 1)
                session.set_upload_service("127.0.0.1", int(silent.address.split(":")[1]))
                error = self.assertQVError("QV_ERR_CALL", session.upload_file, job_id, local)
                self.assertIn("timed out", error.text)
                self.assertQVError("QV_ERR_INVALID_ARG", session.set_timeouts, -1, 0)

    def test_keep_alive_and_the_wire_trace(self):
        messages = []
        qv.set_wire_trace_sink(lambda direction, message: messages.append((direction, message)))
        try:
            with self.open() as session:
                session.set_keep_alive(True)
                session.status("J-1001")
                kept = messages[-2:]
                session.set_keep_alive(False)
                session.status("J-1001")
                closed = messages[-2:]
        finally:
            qv.set_wire_trace_sink(None)
        self.assertEqual([d for d, _ in kept], [qv.QV_WIRE_SENT, qv.QV_WIRE_RECEIVED])
        self.assertRegex(kept[0][1], r"(?i)connection: keep-alive")
        self.assertRegex(closed[0][1], r"(?i)connection: close")
        login = [m for d, m in messages if d == qv.QV_WIRE_SENT and "passwd" in m]
        self.assertTrue(login)
        self.assertNotIn(PASSWORD, login[0])
        self.assertIn("***", login[0])
        count = len(messages)
        with self.open() as session:
            session.status("J-1001")
        self.assertEqual(len(messages), count)  # off again
        qv.set_default_keep_alive(False)

    def test_the_trace_sink_gets_the_failure_lines(self):
        pieces = []
        qv.set_trace_sink(pieces.append)
        try:
            with self.open() as session:
                self.assertQVError("QV_ERR_CALL", session.notes, "J-NONE")
                with Unraisable() as hook:
                    qv.set_trace_sink(lambda text: 1 / 0)
                    self.assertQVError("QV_ERR_CALL", session.notes, "J-NONE")
        finally:
            qv.set_trace_sink(None)
        self.assertEqual("".join(pieces), "SOAP-Error-TraceSOAPFault:QVGetNotes\r\n")
        self.assertEqual(len(pieces), 3)
        self.assertIsInstance(hook.seen[0].exc_value, ZeroDivisionError)


class JobContacts(WithSimulator):
    def test_a_jdf_job_with_contacts(self):
        with self.open() as session, qv.Contacts() as contacts:
            contacts.add_contact(city="Berlin", familyName="Muster", organizationName="ACME & Co")
            contacts.add_channel(qv.QV_CHANNEL_EMAIL, "m@example.com")
            contacts.add_channel(qv.QV_CHANNEL_PHONE, "+49 30 1234")
            job_id = session.create_job_from_jdf("Offset CMYK", jdf_ticket='<JDF ID="x"/>', jdf_desc_name="Cards",
                                                 customer_id="C-7", contacts=contacts, deadline=12)
            document = session.job_detail_xml(job_id, qv.QV_XML_JOBINFO)
            self.assertEqual(session.jdf_ticket(job_id), '<JDF ID="x"/>')
            self.assertEqual(session.job_information(job_id)["jobName"], "Cards")
        for piece in ("<City>Berlin</City>", "<FamilyName>Muster</FamilyName>",
                      "<OrganizationName>ACME & Co</OrganizationName>", "<Email>m@example.com</Email>",
                      "<Phone>+49 30 1234</Phone>", "<CustomerID>C-7</CustomerID>", "<JobName>Cards</JobName>",
                      "<jobDueDate>12000</jobDueDate>"):
            self.assertIn(piece, document)

    def test_the_document_form_of_qv2(self):
        document = {"address": {"city": "Paris"}, "person": {"firstName": "Ana", "channels": [
            {"type": "Email", "value": "ana@example.com"}]}, "company": {"organizationUnit": "Prepress"}}
        with self.open() as session, qv.Contacts.from_document(document) as contacts:
            job_id = session.create_job_from_jdf("Offset CMYK", jdf_desc_name="Doc", contacts=contacts)
            xml = session.job_detail_xml(job_id, qv.QV_XML_JOBINFO)
        for piece in ("<City>Paris</City>", "<FirstName>Ana</FirstName>", "<Email>ana@example.com</Email>",
                      "<OrganizationUnit>Prepress</OrganizationUnit>"):
            self.assertIn(piece, xml)
        with self.assertRaises(ValueError):
            qv.Contacts.from_document({"person": {"channels": [{"type": "Pigeon", "value": "x"}]}})

    def test_refusals(self):
        with qv.Contacts() as contacts:
            error = self.assertQVError("QV_ERR_INVALID_ARG", contacts.add_channel, qv.QV_CHANNEL_EMAIL, "x")
            self.assertEqual(error.function, "QVContactsAddChannel")
            with self.assertRaises(TypeError):
                contacts.add_contact(town="Rome")
        self.assertQVError("QV_ERR_INVALID_ARG", lambda: contacts.add_contact(city="Rome"))


class Catalogue(WithSimulator):
    def test_single_calls_and_documents(self):
        with self.open() as session:
            session.set_job_detail_xml("J-1002", qv.QV_XML_JOBPLAN, "<JobPlan><Step>Python</Step></JobPlan>")
            self.assertEqual(session.job_detail_xml("J-1002", qv.QV_XML_JOBPLAN),
                             "<JobPlan><Step>Python</Step></JobPlan>")
            session.send_job_unc_path("J-1002", "\\\\server\\jobs\\J-1002")
            session.set_audit_trail("J-1002", [{"module": "Preflight", "status": "Done"}])
            self.assertQVError("QV_ERR_INVALID_ARG", session.set_audit_trail, "J-1002", [])
            # The comment calls go to the endpoint given, with the session number given.
            error = self.assertQVError("QV_ERR_CALL", session.comment_xml, "http://%s" % self.sim.server, "J-1001")
            self.assertIn("invalid session", error.text)
            self.assertQVError("QV_ERR_INVALID_ARG", session.comment_xml, "", "J-1001")
            session.add_workflow_to_job("Digital proof", "J-1002")
            self.assertEqual(session.job_information("J-1002")["hotFolder"], "HF-Digital")
            target = self.path("webdata.xml")
            session.download_workflow_web_data("Offset CMYK", target)
            self.assertTrue(os.path.getsize(target))
            session.upload_job_web_data("J-1002", target)
            session.download_job_web_data("J-1002", self.path("job-webdata.xml"))
            self.assertQVError("QV_ERR_INVALID_ARG", session.set_job_web_data, "J-1002", self.path("missing.xml"))
            session.reassign_job("J-1002", 5)
            self.assertQVError("QV_ERR_INVALID_ARG", session.reassign_job, "J-1002", 0)
            self.assertQVError("QV_ERR_INVALID_ARG", session.enable_hot_folder, "")
            self.assertQVError("QV_ERR_INVALID_ARG", session.add_hot_folder, "HF", "", "/x.conf")
            self.assertQVError("QV_ERR_INVALID_ARG", session.add_template_category, "")
            self.assertQVError("QV_ERR_INVALID_ARG", session.add_template, "Cat", "", 4)
            self.assertQVError("QV_ERR_INVALID_ARG", session.delete_template, "")
            self.assertQVError("QV_ERR_INVALID_ARG", list, session.templates(""))
            self.assertQVError("QV_ERR_INVALID_ARG", session.delete_template_category, "")
            self.assertQVError("QV_ERR_INVALID_ARG", session.disable_hot_folder, "")
            self.assertQVError("QV_ERR_INVALID_ARG", session.remove_hot_folder, "")


if __name__ == "__main__":
    unittest.main()
