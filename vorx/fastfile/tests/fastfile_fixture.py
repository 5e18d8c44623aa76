"""A fresh folder and journal for the tests of vorx_fastfile, and fast files in it."""
import os

import vorx
import vorx_fastfile
from binding_fixture import BindingTest


class FastFileTest(BindingTest):
    module = vorx_fastfile

    def path(self, name):
        return os.path.join(self.home, name)

    def fast_file(self, mode, name, foff=0, padoff=0, dwsize=4096, lazy=vorx_fastfile.FF_NORMAL):
        """A pyFastFile open on name in the folder."""
        ffile = vorx_fastfile.pyFastFile(dwsize, lazy)
        ffile.ffile_open(mode, self.path(name), foff, padoff)
        return ffile

    def records(self, reader):
        """Every record a reader gives until the end of its records."""
        records = []
        while True:
            try:
                records.append(reader.ffile_blobread())
            except vorx.vorx_error as e:
                self.assertEqual(e.errno, vorx.VORX_ENOENT)  # the end of the records
                return records
