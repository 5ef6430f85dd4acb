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

WINE = os.environ["VST3SCAN_WINE"]
WINESERVER = os.path.join(os.path.dirname(WINE), "wineserver")


def start():
    os.makedirs(os.environ["WINEPREFIX"], exist_ok=True)
    # Neither may hold ctest's pipes, which ctest reads until every holder has gone. The server
    # persists 60 s after the last scan, so that an interrupted run still ends its session; one
    # still running from such a run is used as it is.
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([WINESERVER, "-p60"], **quiet)
    subprocess.run([WINE, os.environ["VST3SCAN"]], timeout=120, **quiet)


def stop():
    subprocess.run([WINESERVER, "-k"])


if __name__ == "__main__":
    {"start": start, "stop": stop}[sys.argv[1]]()
