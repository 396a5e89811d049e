"""The Python module against qv2-sim on an ephemeral loopback port.

Run by ctest as: python3 -m unittest -v test_qv2_client, with
QV2_CLIENT_LIBRARY (the library to load), QV2_SIM_PATH (the simulator) and
QV2_SOURCE_DIR (for its example configuration and the demo password) set.
"""

import inspect
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qv2_client as qv  # noqa: E402

SOURCE_DIR = os.environ["QV2_SOURCE_DIR"]
SIM_PATH = os.environ["QV2_SIM_PATH"]
CONFIG = os.path.join(SOURCE_DIR, "tools", "sim", "example.conf")
with open(os.path.join(SOURCE_DIR, "tools", "sim", "demo-password.txt")) as _f:
    PASSWORD = _f.readline().rstrip("\r\n")


def config_jobs():
    """The ids of the jobs of the example configuration, in its order."""
    with open(CONFIG) as f:
        return re.findall(r"^\[job ([^\]]+)\]", f.read(), re.M)


class Simulator(object):
    """qv2-sim on 127.0.0.1, an ephemeral port, no upload service."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="qv2-py-")
        self.staging = os.path.join(self.dir, "staging")
        self.output = os.path.join(self.dir, "output")
        os.mkdir(self.staging)
        os.mkdir(self.output)
        self.process = subprocess.Popen(
            [SIM_PATH, "--config", CONFIG, "--port", "0", "--upload-port", "0",
             "--staging", self.staging, "--output", self.output],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
        line = self.process.stdout.readline()
        match = re.match(r"qv2-sim listening on (127\.0\.0\.1:\d+)", line)
        if not match:
            self.stop()
            raise RuntimeError("qv2-sim did not start: %r %s" % (line, self.process.stderr.read()))
        self.server = match.group(1)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.communicate(timeout=20)
        shutil.rmtree(self.dir, ignore_errors=True)


class WithSimulator(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sim = Simulator()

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
            self.assertEqual(set(job), {"index", "jobId", "hotFolder", "message", "progress", "status"})
            self.assertIsInstance(job["progress"], int)
            int(job["status"])  # the raw flag word, as decimal text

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
        self.assertTrue(all("szNPName" in p for p in printers))
        self.assertIn("demo", [u["userName"] for u in users])
        self.assertTrue(me)


class Jobs(WithSimulator):
    def test_pause_and_resume_change_the_status(self):
        with self.open() as session:
            session.pause_job("J-1002")
            code = session.status("J-1002")
            self.assertEqual(qv.job_status_name(code), "paused")
            info = session.job_information("J-1002")
            self.assertEqual(info["statusName"], "paused")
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
            self.assertEqual(trail[0]["moduleName"], "Preflight")
            self.assertEqual(set(trail[0]), {"moduleName", "moduleStatus", "startTime", "endTime"})
            files = list(session.job_files("J-1001"))
        self.assertEqual([f["path"] for f in files], ["/srv/in/brochure.pdf", "/srv/in/cover.pdf"])
        self.assertEqual([f["fileSize"] for f in files], [1048576, 524288])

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
    def test_the_example_script_runs(self):
        example = os.path.join(os.path.dirname(os.path.abspath(__file__)), "example.py")
        password_file = os.path.join(SOURCE_DIR, "tools", "sim", "demo-password.txt")
        done = subprocess.run([sys.executable, example, self.sim.server, "demo", password_file],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("J-1001", done.stdout)
        self.assertIn("library 2.1.0", done.stdout)
        failed = subprocess.run([sys.executable, example, self.sim.server, "nobody", password_file],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True,
                                timeout=60)
        self.assertEqual(failed.returncode, 1)
        self.assertIn("QV_ERR_LOGIN", failed.stderr)


if __name__ == "__main__":
    unittest.main()
