# SPDX-License-Identifier: GPL-3.0-or-later
"""The README's minimal host ("A minimal host"), laid out from the README's own text, so that the two
cannot drift, and built the two ways a host adds vst3scan: add_subdirectory of this tree, and
find_package of an install of this build."""

import os
import re
import shutil
import subprocess

SOURCE = os.environ["VST3SCAN_SOURCE"]
BUILD = os.environ["VST3SCAN_BUILD"]
CMAKE = os.environ["CMAKE"]
READMEHOST_DIR = os.environ["VST3SCAN_READMEHOST_DIR"]

WAYS_IN = ["subdirectory", "package"]
PREFIX = os.path.join(READMEHOST_DIR, "prefix")

# No optimisation and no debug information: the host is built for a few scans, and compiling JUCE is
# what costs.
CHEAP_DEBUG = ["-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g0", "-DCMAKE_C_FLAGS_DEBUG=-O0 -g0"]


def minimal_host_files():
    """CMakeLists.txt and Main.cpp: the cmake and the cpp block of the README's minimal host."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    section = re.split(r"\n##+ ", readme.split("\n### A minimal host\n", 1)[1], 1)[0]
    blocks = dict(re.findall(r"^`([\w.]+)`:\n\n```\w+\n(.*?)^```$", section, re.MULTILINE | re.DOTALL))
    assert sorted(blocks) == ["CMakeLists.txt", "Main.cpp"], sorted(blocks)
    return blocks


def source_dir(way):
    return os.path.join(READMEHOST_DIR, way, "source")


def build_dir(way):
    return os.path.join(READMEHOST_DIR, way, "build")


def host_executable(way):
    return os.path.join(build_dir(way), "MyHost_artefacts", "Debug", "MyHost")


def built_scanner(way):
    """The scanner the host came with: the one its build made, or the one installed."""
    if way == "subdirectory":
        return os.path.join(build_dir(way), "vst3scan", "vst3scan_artefacts", "Debug", "vst3scan")
    return os.path.join(PREFIX, "bin", "vst3scan")


def lay_out(folder, files, way):
    """The host's source folder: the files, and for add_subdirectory this tree as vst3scan/."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, text in files.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    if way == "subdirectory":
        os.symlink(SOURCE, os.path.join(folder, "vst3scan"))


def run(arguments):
    """Runs a build tool, which must succeed; returns what it printed, or raises with it."""
    completed = subprocess.run(arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    output = completed.stdout.decode(errors="replace")
    if completed.returncode != 0:
        raise RuntimeError(f"{arguments} ended with status {completed.returncode}:\n{output}")
    return output


def configure(source, build, options):
    """Configures a clean build folder."""
    shutil.rmtree(build, ignore_errors=True)
    return run([CMAKE, "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF",
                "-DCMAKE_PREFIX_PATH=" + PREFIX, *options])


def install_package():
    shutil.rmtree(PREFIX, ignore_errors=True)
    run([CMAKE, "--install", BUILD, "--prefix", PREFIX])
