# SPDX-License-Identifier: GPL-3.0-or-later
"""Starts or stops the Wine session the Windows suite runs in: `wine_session.py start|stop`.

A scan under a Wine that is not running yet waits about three seconds for Wine's helper processes to
let go of its standard output. So the suite first starts the prefix's wineserver, kept alive while
the tests run, and one warm-up run of the scanner that brings the helpers up with no pipe of a test;
the prefix itself is made on first use. Afterwards the session is ended.
"""

import os
import subprocess
import sys

from support.windows import WINE, WINESERVER, wineserver_state


def start():
    os.makedirs(os.environ["WINEPREFIX"], exist_ok=True)
    # Neither may hold ctest's pipes, which ctest reads until every holder has gone. The server
    # persists 60 s after the last scan, so that an interrupted run still ends its session; one
    # still running from such a run is used as it is.
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    server = subprocess.run([WINESERVER, "-p60"], **quiet)
    print(f"wineserver -p60: status {server.returncode}; {wineserver_state()}")
    # What the warm-up printed goes to a file, which Wine's helpers may hold open as they like.
    with open(os.path.join(os.environ["WINEPREFIX"], "warm-up.txt"), "w+b") as output:
        warm_up = subprocess.run([WINE, os.environ["VST3SCAN"]], timeout=300, stdin=subprocess.DEVNULL,
                                 stdout=output, stderr=output)
        output.seek(0)
        print(f"warm-up run: status {warm_up.returncode}; output {output.read()!r}; {wineserver_state()}")


def stop():
    subprocess.run([WINESERVER, "-k"])


if __name__ == "__main__":
    {"start": start, "stop": stop}[sys.argv[1]]()
