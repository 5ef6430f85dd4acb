# SPDX-License-Identifier: GPL-3.0-or-later
"""Installs this build into a prefix of its own and builds the test host against that prefix alone:
find_package(vst3scan) and vst3scan::host, as another project would."""

import os
import shutil
import subprocess

BUILD = os.environ["VST3SCAN_BUILD"]
CMAKE = os.environ["CMAKE"]
PROJECT = os.environ["VST3SCAN_HOST_PROJECT"]
HOST_DIR = os.environ["VST3SCAN_HOST_DIR"]

prefix = os.path.join(HOST_DIR, "prefix")
shutil.rmtree(prefix, ignore_errors=True)
subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)

# A Debug host: JUCE's debug and release objects refuse to link together, so a host of either kind
# must compile the module itself, which this proves for the kind hosts are developed in. Without
# debug information, which the test does not use and which makes JUCE's compile slower.
build = os.path.join(HOST_DIR, "build")
generator = ["-G", "Ninja"] if shutil.which("ninja") else []
subprocess.run([CMAKE, "-S", PROJECT, "-B", build, *generator, "-DCMAKE_BUILD_TYPE=Debug",
                "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g0", "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF"], check=True)
subprocess.run([CMAKE, "--build", build], check=True)
