"""A fresh environment, transaction and journal for the tests of vorx_dfile, and
open pyDFile objects on it."""
import vorx_dfile
from binding_fixture import BindingTest


class DfileTest(BindingTest):
    module = vorx_dfile

    def dfile(self, dbfile='dfile.db', nfiles=8):
        """A pyDFile open on dbfile with nfiles entries, created when missing."""
        record = vorx_dfile.pyDFile()
        record.dfile_open(self.env, nfiles, dbfile, True)
        return record
