#!/usr/bin/env python3
"""How long a real client waits for qv2-sim while slow clients hold its threads.

Starts the built qv2-sim on an ephemeral port, opens TRICKLERS connections that
each send a whole request a byte a second, waits a moment so that they are
taken first, then times `qv2 ... jobs` against the same simulator.

  bench/slow_clients_bench.py BUILD_DIR [--threads N] [--tricklers N]
                                  [--limit S] [-- SIM_OPTION ...]

Prints one line: the threads, the tricklers and the seconds until `qv2 jobs`
was answered, or "no answer within S s".
"""
import argparse
import os
import re
import socket
import subprocess
import sys
import threading
import time

SIM = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tools", "sim")

ENVELOPE = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" '
    'xmlns:qv2="urn:QuarveServer"><SOAP-ENV:Body><qv2:getQVSoapServerVer/>'
    '</SOAP-ENV:Body></SOAP-ENV:Envelope>'
)
REQUEST = (
    'POST / HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n'
    'Content-Length: %d\r\n\r\n%s' % (len(ENVELOPE), ENVELOPE)
).encode()


def trickle(port, stop):
    """Sends REQUEST a byte a second until it is sent, the server ends the
    connection, or `stop` is set."""
    try:
        with socket.create_connection(("127.0.0.1", port)) as s:
            for b in REQUEST:
                if stop.is_set():
                    return
                s.sendall(bytes([b]))
                stop.wait(1.0)
    except OSError:
        pass  # cut by the server


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--threads", type=int, default=None)
    ap.add_argument("--tricklers", type=int, default=2)
    ap.add_argument("--limit", type=float, default=60.0)
    ap.add_argument("sim_options", nargs="*")
    a = ap.parse_args()

    sim_cmd = [os.path.join(a.build, "tools/sim/qv2-sim"), "--config", os.path.join(SIM, "example.conf"),
               "--port", "0", "--upload-port", "0"]
    if a.threads:
        sim_cmd += ["--threads", str(a.threads)]
    sim_cmd += a.sim_options
    sim = subprocess.Popen(sim_cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        m = re.search(r"listening on [0-9.]+:([0-9]+)", sim.stdout.readline())
        if not m:
            sys.exit("qv2-sim did not start")
        port = int(m.group(1))

        stop = threading.Event()
        tricklers = [threading.Thread(target=trickle, args=(port, stop), daemon=True) for _ in range(a.tricklers)]
        for t in tricklers:
            t.start()
        time.sleep(1.5)  # every trickler has sent its first bytes and been taken

        qv2 = [os.path.join(a.build, "tools/cli/qv2"), "--server", "127.0.0.1:%d" % port, "--user", "demo",
               "--password-file", os.path.join(SIM, "demo-password.txt"), "--timeout", str(int(a.limit) + 5),
               "-q", "jobs"]
        t0 = time.monotonic()
        try:
            done = subprocess.run(qv2, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                  timeout=a.limit)
            took = time.monotonic() - t0
            outcome = "answered in %.1f s" % took if done.returncode == 0 else \
                "failed after %.1f s: %s" % (took, done.stderr.strip())
        except subprocess.TimeoutExpired:
            outcome = "no answer within %.0f s" % a.limit
        stop.set()
        print("threads=%s tricklers=%d: qv2 jobs %s" % (a.threads or "default", a.tricklers, outcome))
    finally:
        sim.terminate()
        sim.wait(10)


if __name__ == "__main__":
    main()
