# SPDX-License-Identifier: GPL-3.0-or-later
"""A module's binary that is not a regular file: refused without being opened for reading, so that
a FIFO cannot block the scanner."""

import os
import unittest

from support.scanner import LOAD_FAILED, ScanTest


class BinaryThatIsNotARegularFile(ScanTest):
    def test_is_a_load_failure_at_once(self):
        def fifo(path):
            os.mkfifo(path)

        def folder(path):
            os.mkdir(path)

        def link_to_a_fifo(path):
            os.mkfifo(path + ".fifo")
            os.symlink(os.path.basename(path) + ".fifo", path)

        def character_device(path):
            os.symlink("/dev/zero", path)

        for make in [fifo, folder, link_to_a_fifo, character_device]:
            with self.subTest(make.__name__):
                bundle = os.path.join(self.dir, make.__name__ + ".vst3")
                os.makedirs(os.path.dirname(self.binary_of(bundle)))
                make(self.binary_of(bundle))
                # The run's own time-out (10 s) would show a scanner blocked on the FIFO.
                self.assertOutput([bundle], LOAD_FAILED, 0)

    def test_a_module_path_that_is_a_fifo(self):
        path = os.path.join(self.dir, "X.vst3")
        os.mkfifo(path)
        self.assertOutput([path], LOAD_FAILED, 0)


if __name__ == "__main__":
    unittest.main()
