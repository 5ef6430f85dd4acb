# SPDX-License-Identifier: GPL-3.0-or-later
"""Running a program under test: exactly the arguments given (no shell), standard input empty unless
input is given, bounded in time, both output streams captured, and the moments around the run."""

import os
import re
import resource
import subprocess
import time

# How long a test waits for what it is waiting for before it fails: a bound, never a pace.
PATIENCE = 60

# Sanitizer run-times reserve far more address space than the scanner ever uses.
MEMORY_LIMIT = None if os.environ.get("VST3SCAN_SANITIZED") else 1 << 30


class Result:
    """What one run gave: stdout and stderr (bytes), status (minus the signal that ended it),
    started_ms and ended_ms, milliseconds since 1970 that enclose the run, and cpu_seconds, the
    processor time of the program and of the processes it waited for: what the run cost, which a
    busy machine does not stretch as it stretches the time the run took."""

    def __init__(self, stdout, stderr, status, started, ended, cpu_seconds):
        self.stdout, self.stderr, self.status = stdout, stderr, status
        self.started_ms, self.ended_ms = int(started * 1000), int(ended * 1000) + 1
        self.cpu_seconds = cpu_seconds
        # What else a failure message should say of the run (Windows: what Wine's server was doing).
        self.circumstances = ""

    def describe(self):
        """The run as a failure message shows it: its status, both streams whole, its circumstances."""
        return (f"status {self.status}; standard output {self.stdout!r}; standard error {self.stderr!r}"
                + (f"; {self.circumstances}" if self.circumstances else ""))

    @property
    def lines(self):
        """Standard error as text lines, each duration that ends a line masked as (D)."""
        text = self.stderr.decode("utf-8", "surrogateescape")
        return [re.sub(r" \(\d+\.\d{3} s\)$", " (D)", line) for line in text.splitlines()]


def limit_memory():
    """Bounds the address space of a child process (a preexec_fn), unless the sanitizers run in it."""
    if MEMORY_LIMIT is not None:
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))


def process_gone(pid):
    """True when the process no longer runs (a zombie no one reaps counts as gone), read from /proc."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def wait_until(condition, what, patience=PATIENCE):
    """Waits until the condition holds; fails, saying what it waited for, after patience seconds."""
    deadline = time.monotonic() + patience
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {patience} s for {what}")
        time.sleep(0.01)


def run(command, timeout=PATIENCE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options):
    """Runs the command, a list of arguments; options (cwd, env, input, preexec_fn...) go to
    subprocess.run."""
    if "input" not in options:
        options["stdin"] = subprocess.DEVNULL
    started, before = time.time(), processor_time_of_children()
    completed = subprocess.run(command, stdout=stdout, stderr=stderr, timeout=timeout, **options)
    return Result(completed.stdout, completed.stderr, completed.returncode, started, time.time(),
                  processor_time_of_children() - before)


def processor_time_of_children():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime
