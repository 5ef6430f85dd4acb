# SPDX-License-Identifier: GPL-3.0-or-later
"""--format json and --progress json: the document of a cold run, of a warm one and of --failed,
each valid against the published schema (support.json_schema) and compared with the list of the same
knowledge and with the outcomes; names that are not UTF-8 or hold control characters; the output
files a document may replace; the progress lines of a run with a crash and a time limit; and the
README's examples of a host that reads them."""

import datetime
import os
import queue
import re
import subprocess
import threading
import unittest

from harness import FOLDERS, LIMIT, SCANNER, STAND_IN, FolderTest
from support.json_schema import SchemaChecks, parse_json
from support.outputs import EMPTY_LIST, parse_list
from support.runs import PATIENCE

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
LOAD_FAILED = "ERROR: Failed to load (Dependencies missing, license issue, or broken binary)."
NOT_OURS = "it is not a JSON document of vst3scan-folders"


def iso_time(hex_milliseconds):
    """The list's hexadecimal time as ISO 8601 UTC with milliseconds."""
    milliseconds = int(hex_milliseconds, 16)
    seconds = datetime.datetime.fromtimestamp(milliseconds // 1000, datetime.timezone.utc)
    return seconds.strftime("%Y-%m-%dT%H:%M:%S") + f".{milliseconds % 1000:03d}Z"


def plugin_of_list(attributes):
    """What the document holds of a plug-in the list holds: every field, in its JSON type."""
    a = dict(attributes)
    return {
        "name": a["name"], "descriptiveName": a.get("descriptiveName", a["name"]), "format": a["format"],
        "category": a["category"], "categories": a["category"].split("|") if a["category"] else [],
        "manufacturer": a["manufacturer"], "version": a["version"], "file": a["file"],
        "uniqueId": int(a["uniqueId"], 16), "uniqueIdHex": a["uniqueId"], "isInstrument": a["isInstrument"] == "1",
        "fileTime": iso_time(a["fileTime"]), "fileTimeHex": a["fileTime"],
        "infoUpdateTime": iso_time(a["infoUpdateTime"]), "infoUpdateTimeHex": a["infoUpdateTime"],
        "numInputs": int(a["numInputs"]), "numOutputs": int(a["numOutputs"]), "isShell": a["isShell"] == "1",
        "hasARAExtension": a["hasARAExtension"] == "1", "uid": int(a["uid"], 16), "uidHex": a["uid"],
    }


def plugin_key(plugin):
    return plugin["file"], plugin["name"], plugin["uniqueId"]


def module(path, outcome, text, failed=False, blacklisted=False, from_cache=False, limit=LIMIT, **more):
    """A module as the document gives it, without its plug-ins and the time its scan took."""
    return {"path": path, "outcome": outcome, "outcomeText": text, **more, "failed": failed, "blacklisted": blacklisted,
            **({"timeLimitMs": limit * 1000} if limit else {}), "fromCache": from_cache}


class JsonTest(SchemaChecks, FolderTest):
    def version(self):
        return self.run_folders(["--version"], scanner=None, cache=False).stdout.decode().split()[1]

    def outcomes(self, document):
        """The modules without their plug-ins and scan times, each of which must be a whole number
        where the module was scanned."""
        modules = []
        for entry in document["modules"]:
            entry = {key: value for key, value in entry.items() if key != "plugins"}
            if entry["outcome"] != "passedOver":
                self.assertIsInstance(entry.pop("scanTimeMs"), int)
            modules.append(entry)
        return modules


class Documents(JsonTest):
    def test_cold_warm_and_failed_documents_hold_what_the_list_holds(self):
        effect, suite = self.bundle("Effect"), self.bundle("Suite")
        crash, failing = self.bundle("CrashesOnEntry"), self.bundle("EntryFails")
        instrument = self.bundle("Instrument", folder=os.path.join(self.tree, "Vendor"))
        document_file = os.path.join(self.dir, "run.json")

        cold = self.run_folders(["--format", "json", "-o", document_file, "-t", str(LIMIT), self.tree])
        self.assertEqual((cold.status, cold.stdout, cold.lines[-1]),
                         (2, b"", f"vst3scan-folders: document written to {document_file}"), cold.stderr)
        first = self.document(self.read(document_file))
        self.assertEqual({key: value for key, value in first.items() if key != "modules"}, {
            "program": "vst3scan-folders", "formatVersion": 1, "version": self.version(), "scanner": SCANNER,
            "failedOnly": False, "searched": [self.tree], "foldersPassedOver": []})
        self.assertEqual(self.outcomes(first), [
            module(crash, "crashed", "crashed (SIGSEGV)", detail="SIGSEGV", failed=True, blacklisted=True),
            module(effect, "described", "described"),
            module(failing, "failedToLoad", "failed to load", detail=LOAD_FAILED,
                   reason="Contents/x86_64-linux/EntryFails.so: ModuleEntry returned false", failed=True),
            module(suite, "described", "described"),
            module(instrument, "described", "described")])
        self.assertEqual([[plugin["file"] for plugin in entry["plugins"]] for entry in first["modules"]],
                         [[], [effect], [], [suite] * 3, [instrument]])
        for plugin in (plugin for entry in first["modules"] for plugin in entry["plugins"]):
            self.assertMadeInRun(plugin["infoUpdateTimeHex"], cold)

        # The list of the same knowledge (a warm run): every plug-in in both, field for field, and
        # the modules blacklisted there are those the document says are.
        listed = self.run_folders(["-o", self.list, self.tree])
        self.assertEqual(listed.status, 2, listed.stderr)
        plugins, blacklisted = parse_list(self.read(self.list))
        self.assertEqual(sorted((plugin for entry in first["modules"] for plugin in entry["plugins"]), key=plugin_key),
                         sorted(map(plugin_of_list, plugins), key=plugin_key))
        self.assertEqual(blacklisted, [entry["path"] for entry in first["modules"] if entry["blacklisted"]])

        # Warm: the same, every module from the cache; --format list is the list, byte for byte.
        warm = self.run_folders(["--format", "json", self.tree])
        self.assertEqual(warm.status, 2, warm.stderr)
        self.assertEqual(self.document(warm.stdout),
                         dict(first, modules=[dict(entry, fromCache=True) for entry in first["modules"]]))
        self.assertEqual(self.run_folders(["--format", "list", self.tree]).stdout, self.read(self.list))

        # --failed: the failed modules alone, under the folder named.
        remembered = self.failed(["--format", "json", self.tree])
        self.assertEqual((remembered.status, remembered.stderr), (2, b""))
        self.assertEqual(self.document(remembered.stdout), dict(
            first, failedOnly=True, modules=[dict(entry, fromCache=True) for entry in first["modules"] if entry["failed"]]))
        remembered = self.failed(["--format", "json", os.path.join(self.tree, "Vendor")])
        self.assertEqual((remembered.status, self.document(remembered.stdout)["modules"]), (0, []))

    def test_every_outcome_and_names_with_quotes_controls_or_not_utf8(self):
        # The name a host's parsing of "OUTCOME: PATH" lines breaks on, with characters JSON escapes.
        odd = self.stand_in_bundle('ok-"quoted" back\\slash: colon, caf\u00e9, a bell\x07 and\na line')
        ok, failing, segv = self.stand_in_bundle("ok"), self.stand_in_bundle("fail"), self.stand_in_bundle("segv")
        hang, exit2, exit7 = self.stand_in_bundle("hang"), self.stand_in_bundle("exit2"), self.stand_in_bundle("exit7")
        self.stand_in_bundle(os.fsdecode(b"caf\xe9"))
        self.stand_in_bundle("ok-inside", folder=os.path.join(self.tree, os.fsdecode(b"vend\xff")))
        escaped, folder = f"{self.tree}/caf\\xe9.vst3", f"{self.tree}/vend\\xff"

        result = self.stand_in(["--format", "json", "-t", str(LIMIT), "-j", "8", self.tree])
        self.assertEqual(result.status, 2, result.stderr)
        document = self.document(result.stdout)
        self.assertEqual(document["foldersPassedOver"], [folder])
        self.assertEqual(self.outcomes(document), [
            module(exit2, "notAModule", "not a module (ERROR: Unsupported format or architecture mismatch.)",
                   detail="ERROR: Unsupported format or architecture mismatch."),
            module(exit7, "crashed", "crashed (exit status 7)", detail="exit status 7", failed=True, blacklisted=True),
            module(failing, "failedToLoad", "failed to load", detail=LOAD_FAILED, failed=True),
            module(hang, "timedOut", f"timed out after {LIMIT} s", detail=f"{LIMIT} s", failed=True, blacklisted=True),
            module(odd, "described", "described"),
            module(ok, "described", "described"),
            module(segv, "crashed", "crashed (SIGSEGV)", detail="SIGSEGV", failed=True, blacklisted=True),
            module(escaped, "passedOver", "passed over, as its name is not valid UTF-8", failed=True, limit=0)])
        self.assertEqual([[(plugin["name"], plugin["file"]) for plugin in entry["plugins"]] for entry in document["modules"]],
                         [[], [], [], [], [("Stand-in " + os.path.basename(odd)[:-5], odd)], [("Stand-in ok", ok)], [], []])

        remembered = self.failed(["--format", "json", self.tree])
        self.assertEqual([(entry["path"], entry["outcome"], entry["fromCache"]) for entry in self.document(remembered.stdout)["modules"]],
                         [(exit7, "crashed", True), (failing, "failedToLoad", True), (hang, "timedOut", True),
                          (segv, "crashed", True), (escaped, "passedOver", True)])

    def test_failed_without_a_cache_gives_a_document_of_no_module(self):
        result = self.failed(["--format", "json", self.tree])
        self.assertEqual((result.status, result.stderr), (0, b""))
        self.assertEqual(self.document(result.stdout)["modules"], [])
        self.assertFalse(os.path.exists(self.cache))

    def test_progress_goes_with_a_scan_only(self):
        result = self.failed(["--progress", "json", self.tree])
        self.assertEqual((result.status, result.stdout, result.lines[0]),
                         (1, b"", "vst3scan-folders: option '--progress' does nothing with --failed"))


class OutputFile(JsonTest):
    def test_a_document_replaces_only_a_document_of_this_program(self):
        self.stand_in_bundle("ok")
        target = os.path.join(self.dir, "out.json")
        # Warm, so that every run below writes the same document.
        for _ in range(2):
            self.assertEqual(self.stand_in(["-q", "--format", "json", "-o", target, self.tree]).status, 0)
        ours = self.read(target)
        self.calls()

        refused = [
            ("a plug-in list", EMPTY_LIST),
            ("another program's JSON", b'{"program": "another", "formatVersion": 1}\n'),
            ("this program's name below the top", b'{"modules": [{"program": "vst3scan-folders"}]}'),
            ("an array", b'[{"program": "vst3scan-folders"}]'),
            ("a document cut short", ours[:-20]),
            ("a document nested deeper than any of ours",
             b'{"program": "vst3scan-folders", "x": ' + b"[" * 100000 + b"]" * 100000 + b"}"),
            ("text that is not UTF-8", b'{"program": "vst3scan-folders", "x": "caf\xe9"}'),
        ]
        for what, content in refused:
            with self.subTest(what):
                self.write(target, content)
                result = self.stand_in(["--format", "json", "-o", target, self.tree])
                self.assertEqual((result.status, result.stdout, result.stderr.decode()),
                                 (1, b"", f"vst3scan-folders: cannot read {target}: {NOT_OURS}, and is left as it is\n"))
                self.assertEqual((self.read(target), self.calls()), (content, []))

        for what, content in [("an empty file", b""), ("a document of this program", b'{"program": "vst3scan-folders"}')]:
            with self.subTest(what):
                self.write(target, content)
                written = self.stand_in(["--format", "json", "-o", target, self.tree])
                self.assertEqual((written.status, written.lines[-1]), (0, f"vst3scan-folders: document written to {target}"))
                self.assertEqual(self.read(target), ours)
                again = self.stand_in(["--format", "json", "-o", target, self.tree])
                self.assertEqual((again.status, again.lines[-1]), (0, f"vst3scan-folders: document unchanged: {target}"))

        # And the other way: a list does not replace a document.
        result = self.stand_in(["-o", target, self.tree])
        self.assertEqual((result.status, result.stderr.decode()),
                         (1, f"vst3scan-folders: cannot read {target}: it is not a plug-in list, and is left as it is\n"))
        self.assertEqual(self.read(target), ours)

    def test_a_document_changed_into_something_else_during_the_run_is_left_as_it_is(self):
        self.stand_in_bundle("wait")
        target = os.path.join(self.dir, "out.json")
        run = self.start_folders(["--format", "json", "-o", target, self.tree], scanner=STAND_IN)
        self.wait_until(lambda: self.started() == 1, "the scan to start")
        self.write(target, EMPTY_LIST)
        self.release()
        _, stderr = run.communicate(timeout=PATIENCE)
        self.assertEqual(run.returncode, 3, stderr)
        self.assertEqual(stderr.decode().splitlines()[-1],
                         f"vst3scan-folders: cannot write the document to {target}: it was changed during the run, and {NOT_OURS}")
        self.assertEqual(self.read(target), EMPTY_LIST)


class ProgressLines(JsonTest):
    def test_a_run_with_a_crash_and_a_time_limit_tells_each_step_in_order(self):
        segv, hang, wait = self.stand_in_bundle("segv"), self.stand_in_bundle("hang"), self.stand_in_bundle("wait")
        ok = self.stand_in_bundle("ok")
        self.assertEqual(self.stand_in(["-q", ok]).status, 0)    # one module known already
        run = self.start_folders(["--format", "json", "--progress", "json", "-t", str(LIMIT), "-j", "3", self.tree],
                                 scanner=STAND_IN)
        lines = queue.Queue()

        def read_lines():
            for line in iter(run.stderr.readline, b""):
                lines.put(line)
            lines.put(None)

        reader = threading.Thread(target=read_lines)
        reader.start()
        self.addCleanup(reader.join)

        # Each line arrives as it is written: the waiting module's start is told while it runs.
        seen = []
        while not seen or parse_json(seen[-1]) != {"event": "moduleStarted", "path": wait}:
            line = lines.get(timeout=PATIENCE)
            self.assertIsNotNone(line, b"".join(seen))
            seen.append(line)
        self.release()
        seen += iter(lambda: lines.get(timeout=PATIENCE), None)
        document = run.stdout.read()
        self.assertEqual(run.wait(timeout=PATIENCE), 2)

        events = self.progress_lines(b"".join(seen))
        self.assertEqual(events[0], {"event": "started", "found": 4, "fromCache": 1, "toScan": 3})
        self.assertEqual(events[-1], {"event": "ended", "status": 2})
        started = [event["path"] for event in events if event["event"] == "moduleStarted"]
        finished = [event for event in events if event["event"] == "moduleFinished"]
        self.assertEqual(sorted(started), [hang, segv, wait])
        self.assertEqual([event["done"] for event in finished], [1, 2, 3])
        for event in finished:
            self.assertLess(events.index({"event": "moduleStarted", "path": event["path"]}), events.index(event))
            self.assertEqual(event["toScan"], 3)
        self.assertEqual(sorted((event["path"], event["outcome"], event["outcomeText"], event.get("detail"), event["failed"],
                                 event["blacklisted"], event["plugins"], event["timeLimitMs"]) for event in finished), [
            (hang, "timedOut", f"timed out after {LIMIT} s", f"{LIMIT} s", True, True, 0, LIMIT * 1000),
            (segv, "crashed", "crashed (SIGSEGV)", "SIGSEGV", True, True, 0, LIMIT * 1000),
            (wait, "described", "described", None, False, False, 1, LIMIT * 1000)])
        self.assertEqual([event["text"] for event in events if event["event"] == "message"], [
            "4 modules found: 1 from the cache, 3 scanned; 2 plug-ins listed",
            f"timed out after {LIMIT} s: {hang} (--retry -t {4 * LIMIT} {hang} gives it longer)",
            f"crashed (SIGSEGV): {segv}",
            "failed: 1 crashed, 1 timed out (--retry scans them again)",
            "document written to standard output"])
        self.assertEqual(len(self.document(document)["modules"]), 4)

    def test_quiet_leaves_the_errors_and_the_end(self):
        self.stand_in_bundle("ok")
        self.assertEqual(self.stand_in(["-q", "--progress", "json", self.tree]).stderr, b'{"event":"ended","status":0}\n')
        result = self.stand_in(["-q", "--progress", "json", os.path.join(self.dir, "missing")])
        self.assertEqual(self.progress_lines(result.stderr), [
            {"event": "message", "text": f"cannot read {self.dir}/missing: No such file or directory"},
            {"event": "ended", "status": 1}])


class ReadmeExamples(JsonTest):
    """The README's Python program and shell script that read the document, laid out from the README's
    own text and run on a folder."""

    def readme_blocks(self):
        with open(README, encoding="utf-8") as f:
            section = re.split(r"\n##+ ", f.read().split("\n### Reading the document from a host\n", 1)[1], 1)[0]
        blocks = dict(re.findall(r"^`([\w.]+)`:\n\n```\w+\n(.*?)^```$", section, re.MULTILINE | re.DOTALL))
        self.assertEqual(sorted(blocks), ["plugins.py", "plugins.sh"])
        return blocks

    def run_example(self, command):
        completed = subprocess.run(command, cwd=self.dir, env=self.env, capture_output=True, timeout=PATIENCE,
                                   stdin=subprocess.DEVNULL)
        self.assertEqual((completed.returncode, completed.stderr), (0, b""), completed.stdout)
        return completed.stdout.decode().splitlines()

    def test_the_python_program_and_the_jq_script_show_the_plugins_and_the_failures(self):
        effect, crash = self.bundle("Effect"), self.bundle("CrashesOnEntry")
        self.env["PATH"] = os.path.dirname(FOLDERS) + os.pathsep + self.env["PATH"]
        for name, text in self.readme_blocks().items():
            self.write(os.path.join(self.dir, name), text.encode())

        # The progress lines come in the order the scans end, which is the machine's.
        lines = self.run_example(["python3", "plugins.py", self.tree])
        self.assertEqual([line[:6] for line in lines[:2]], ["[1/2] ", "[2/2] "])
        self.assertEqual(sorted(line[6:] for line in lines[:2]), [f"crashed (SIGSEGV): {crash}", f"described: {effect}"])
        self.assertEqual(lines[2:], [f"failed: crashed (SIGSEGV): {crash}", f"Fixture Effect by Fixture Audio (Fx): {effect}"])

        self.assertEqual(self.run_example(["bash", "plugins.sh", self.tree]),
                         [f"Fixture Effect\tFixture Audio\t{effect}", f"crashed (SIGSEGV): {crash}"])


if __name__ == "__main__":
    unittest.main()
