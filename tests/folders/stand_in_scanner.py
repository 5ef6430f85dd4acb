#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A stand-in for vst3scan, given to vst3scan-folders with --scanner.

What it does is chosen by the module's file name: the part before the first '-' or '.', so that
"segv.vst3" and "segv-2.vst3" both crash. Every call is logged first, as one JSON array of its
arguments a line, to the file named by VST3SCAN_STAND_IN_LOG (if set); helper processes it starts
append their process ids to VST3SCAN_STAND_IN_PIDS, and so does the stand-in itself.

  ok (or any other name)  a report of one plug-in named after the module
  noise     lines of a plug-in's own chatter (one with "<?xml" inside it), then the report
  xmlnoise  an XML document of a plug-in's own (its settings, say), then the report
  chatter   30,000 lines of a plug-in's chatter, then the report
  trailing  the report, then a line a plug-in writes as it is unloaded
  big       a report of 400 plug-ins, far over 64 KiB
  truncated the first half of a report
  fail      the load-failure line, status 0
  exit0     nothing at all, status 0
  garbage   a line that is neither a report nor an ERROR line, status 0
  exit1     "ERROR: Plugin file does not exist: PATH", status 1
  exit2     "ERROR: Unsupported format or architecture mismatch.", status 2
  exit3     nothing, status 3 (as a plug-in that ends the process while it is opened)
  exit7     a report, then status 7
  segv      part of a report, then killed by SIGSEGV
  abort     killed by SIGABRT
  hang      sleeps for an hour
  sleep     sleeps VST3SCAN_STAND_IN_SLEEP seconds (default 0.3), then the report
  wait      waits until the file named by VST3SCAN_STAND_IN_GO exists, or that name followed by '.'
            and the module's file name (harness.FolderTest.release), then the report
  helper    starts a helper that keeps standard output open and sleeps for an hour, then the report
  helperhang  starts such a helper, then sleeps for an hour itself
  setsid    starts a helper in a session of its own (out of the scanner's group) that sleeps for an
            hour, then the report
  setsidhang  starts such a helper, then sleeps for an hour itself
  deep      a report nested 50,000 elements deep
  laughs    a report of 150 bytes with an internal entity of ten references to another
  external  a report whose document type names a file (/etc/hostname) as its entities
  headers   64,000 lines of a plug-in's own small XML documents, then the report
  many      a report of 10,001 plug-ins
  impostor  a report of one plug-in whose file is ok.vst3 beside the module
  otherformat  a report of one plug-in of another format (LV2) of this module
  nonascii  a report holding an element whose name is not ASCII, then 100,000 start tags in a value
  instruction  a document holding a processing instruction and then text inside an element
  surrogate  a report of one plug-in whose name is a character reference to a surrogate
  poison    the start of the load-failure line with a UTF-8 surrogate and a code past U+10FFFF in it
  openline  a plug-in's words with no line end, then the report, on the line it left open
  openfail  a plug-in's words with no line end, then the load-failure line
  flood     80 MiB to standard output and to standard error, then the report

A report's infoUpdateTime is the module's fileTime plus one second, so that runs are repeatable.
"""

import json
import os
import signal
import subprocess
import sys
import time
import zlib

LOAD_FAILED = "ERROR: Failed to load (Dependencies missing, license issue, or broken binary)."


def log(name, text):
    path = os.environ.get(name)
    if path:
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
        try:
            os.write(fd, text.encode("utf-8", "surrogateescape"))
        finally:
            os.close(fd)


def escape(text):
    out = []
    for c in text:
        if c in '&<>"^`' or not (32 <= ord(c) < 127):
            out.append({"&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;"}.get(c, "&#%d;" % ord(c)))
        else:
            out.append(c)
    return "".join(out)


def plugin(module, name, index=0):
    file_time = int(os.stat(module).st_mtime) * 1000
    unique_id = zlib.crc32(f"{name}#{index}".encode())
    return (f'  <PLUGIN name="{escape(name)}" format="VST3" category="Fx" manufacturer="Stand-in Audio"\r\n'
            f'          version="1.0.{index}" file="{escape(module)}" uniqueId="{unique_id:x}"\r\n'
            f'          isInstrument="0" fileTime="{file_time:x}" infoUpdateTime="{file_time + 1000:x}"\r\n'
            f'          numInputs="2" numOutputs="2" isShell="0" hasARAExtension="0"\r\n'
            f'          uid="{unique_id ^ 0x5A5A5A5A:x}"/>\r\n')


def report(module, plugins):
    return ('<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<SCAN_RESULT>\r\n' + "".join(plugins)
            + "</SCAN_RESULT>\r\n\n")


def out(text):
    sys.stdout.buffer.write(text.encode("utf-8", "surrogateescape"))
    sys.stdout.buffer.flush()


def start_helper():
    helper = subprocess.Popen(["sleep", "3600"], stdin=subprocess.DEVNULL, stdout=sys.stdout, stderr=subprocess.DEVNULL)
    log("VST3SCAN_STAND_IN_PIDS", f"{helper.pid}\n")
    return helper


def start_session_helper():
    helper = subprocess.Popen(["sleep", "3600"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, start_new_session=True)
    log("VST3SCAN_STAND_IN_PIDS", f"{helper.pid}\n")
    return helper


def wait_to_go(module):
    go = os.environ["VST3SCAN_STAND_IN_GO"]
    while not (os.path.exists(go) or os.path.exists(go + "." + os.path.basename(module))):
        time.sleep(0.01)


def main():
    log("VST3SCAN_STAND_IN_LOG", json.dumps(sys.argv) + "\n")
    log("VST3SCAN_STAND_IN_PIDS", f"{os.getpid()}\n")

    module = sys.argv[1] if len(sys.argv) > 1 else ""
    base = os.path.basename(module)
    kind = base.split("-")[0].split(".")[0].lower()
    name = os.path.splitext(base)[0]
    one = lambda: report(module, [plugin(module, "Stand-in " + name)])

    if kind == "noise":
        out("Loading the plug-in...\nlicence check <?xml version='1.0'?> not yet\n   <?xml indented is chatter too\n"
            "ERROR: chatter that looks like a message\n" + one())
    elif kind == "xmlnoise":
        out('<?xml version="1.0" encoding="UTF-8"?>\n<SETTINGS theme="dark"/>\n' + one())
    elif kind == "chatter":
        out("".join(f"debug: voice {i} allocated\n" for i in range(30000)) + one())
    elif kind == "trailing":
        out(one() + "plug-in unloaded, goodbye\n")
    elif kind == "big":
        text = report(module, [plugin(module, f"Stand-in {name} {i:03d}", i) for i in range(400)])
        assert len(text) > 64 * 1024
        out(text)
    elif kind == "truncated":
        text = one()
        out(text[: len(text) // 2])
    elif kind == "fail":
        out(LOAD_FAILED + "\n")
    elif kind == "exit0":
        pass
    elif kind == "garbage":
        out("this is neither a report nor a message\n")
    elif kind == "exit1":
        out("ERROR: Plugin file does not exist: " + module + "\n")
        sys.exit(1)
    elif kind == "exit2":
        out("ERROR: Unsupported format or architecture mismatch.\n")
        sys.exit(2)
    elif kind == "exit3":
        sys.exit(3)
    elif kind == "exit7":
        out(one())
        sys.exit(7)
    elif kind == "segv":
        out(one()[:100])
        os.kill(os.getpid(), signal.SIGSEGV)
    elif kind == "abort":
        os.abort()
    elif kind == "hang":
        time.sleep(3600)
    elif kind == "sleep":
        time.sleep(float(os.environ.get("VST3SCAN_STAND_IN_SLEEP", "0.3")))
        out(one())
    elif kind == "wait":
        wait_to_go(module)
        out(one())
    elif kind == "helper":
        start_helper()
        out(one())
        os._exit(0)
    elif kind == "helperhang":
        start_helper()
        time.sleep(3600)
    elif kind == "setsid":
        start_session_helper()
        out(one())
        os._exit(0)
    elif kind == "setsidhang":
        start_session_helper()
        time.sleep(3600)
    elif kind == "deep":
        out('<?xml version="1.0" encoding="UTF-8"?>\r\n\r\n<SCAN_RESULT>\r\n' + "<x>" * 50000 + "</x>" * 50000
            + plugin(module, "Stand-in " + name) + "</SCAN_RESULT>\r\n\n")
    elif kind == "laughs":
        out('<?xml version="1.0"?>\n<!DOCTYPE SCAN_RESULT [<!ENTITY a0 "lol"><!ENTITY a1 "'
            + "&a0;" * 10 + '">]><SCAN_RESULT a="&a1;"/>\n')
    elif kind == "external":
        out('<?xml version="1.0"?>\n<!DOCTYPE SCAN_RESULT SYSTEM "/etc/hostname">\n<SCAN_RESULT>\r\n'
            + plugin(module, "X").replace('name="X"', 'name="&secret;"') + "</SCAN_RESULT>\r\n\n")
    elif kind == "otherformat":
        out(one().replace('format="VST3"', 'format="LV2"'))
    elif kind == "nonascii":
        out('<?xml version="1.0"?><SCAN_RESULT><a\u0080 v="' + "<x>" * 100000 + '"/></SCAN_RESULT>\n')
    elif kind == "instruction":
        out('<?xml version="1.0"?><R><?x?>b</R>\n')
    elif kind == "surrogate":
        out(one().replace('name="Stand-in ' + name + '"', 'name="&#xD800;"'))
    elif kind == "poison":
        sys.stdout.buffer.write(b"ERROR: Failed to load (\xed\xa0\x80 \xf4\x90\x80\x80)\n")
    elif kind == "openline":
        out("noise" + one())
    elif kind == "openfail":
        out("noise" + LOAD_FAILED + "\n")
    elif kind == "headers":
        out('<?xml version="1.0"?><settings/>\n' * 64000 + one())
    elif kind == "many":
        out(report(module, [plugin(module, f"Stand-in {name} {i:05d}", i) for i in range(10001)]))
    elif kind == "impostor":
        other = os.path.join(os.path.dirname(module), "ok.vst3")
        out(report(module, [plugin(module, "Stand-in ok").replace(f'file="{escape(module)}"', f'file="{escape(other)}"')]))
    elif kind == "flood":
        chunk = "x" * (1024 * 1024 - 1) + "\n"
        for _ in range(80):
            sys.stdout.write(chunk)
            sys.stderr.write(chunk)
        sys.stdout.flush()
        out(one())
    else:
        out(one())


if __name__ == "__main__":
    main()
