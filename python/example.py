#!/usr/bin/env python3
"""Lists the jobs of a workflow server with their status and shows the notes
of the first one.

    python3 example.py SERVER USER
    QV2_PASSWORD=... python3 example.py 127.0.0.1:18081 demo

The password comes from the environment variable QV2_PASSWORD, or else is
asked for on the terminal.  Exits 1 with the library's reason when a call
fails.
"""

import getpass
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qv2_client  # noqa: E402


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    server, user = argv[1:]
    password = os.environ.get("QV2_PASSWORD")
    if password is None:
        try:
            password = getpass.getpass("password of %s: " % user)
        except (EOFError, KeyboardInterrupt):
            print("\nexample: no password given", file=sys.stderr)
            return 2
    print("library %s" % qv2_client.library_version())
    try:
        with qv2_client.Session(server, user, password) as session:
            first = None
            for job in session.list_all_jobs():
                info = session.job_information(job["jobId"])
                print("%-10s %-22s %3d%%  %s" % (job["jobId"], job["status"], job["progress"], info["jobName"]))
                first = first or job["jobId"]
            if first:
                print("notes of %s: %s" % (first, session.notes(first)))
    except qv2_client.QVError as e:
        print("example: %s failed: %s (%s)" % (e.function, e.name, e.text), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
