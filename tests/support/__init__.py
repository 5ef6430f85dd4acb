# SPDX-License-Identifier: GPL-3.0-or-later
"""What every test suite of this tree shares: running a program and what it gave (runs), fixture
modules laid out as bundles (bundles), what the programs print as tests write it and read it back
(outputs), the scanner's suite base (scanner) and its Windows variant (windows), JUCE's own reading of
a plug-in list (list_probe), and what an install holds (install). CMake puts the folder above this
one on PYTHONPATH."""
