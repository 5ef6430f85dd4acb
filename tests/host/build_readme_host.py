# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds the README's minimal host one way in (add_subdirectory or find_package), from a clean build
folder, building only the host's target: build_readme_host.py subdirectory|package"""

import sys

import readme_host

way = sys.argv[1]
assert way in readme_host.WAYS_IN, way

if way == "package":
    readme_host.install_package()

readme_host.lay_out(readme_host.source_dir(way), readme_host.minimal_host_files(), way)
print(readme_host.configure(readme_host.source_dir(way), readme_host.build_dir(way), readme_host.CHEAP_DEBUG))
print(readme_host.run([readme_host.CMAKE, "--build", readme_host.build_dir(way), "--target", "MyHost"]))
